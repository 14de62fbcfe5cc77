// SPDX-License-Identifier: MIT
// MariaDB/MySQL through the MariaDB client library: LOAD DATA LOCAL INFILE
// whose "file" is a handler that encodes the records as the server reads.
#include <mysql.h>

#include "output/client_libraries.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "files/i18n.h"
#include "output/csv.h"
#include "output/server_load.h"

namespace pdx {

bool isMySqlTarget(const std::string& target)
{
    return target.rfind("mysql://", 0) == 0 || target.rfind("mariadb://", 0) == 0;
}

namespace {

std::string percentDecoded(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// mysql://USER@HOST[:PORT]/DB[?socket=PATH]
struct MySqlUri {
    std::string user, host, db, socket;
    unsigned port = 0;
};

MySqlUri parseUri(const std::string& uri)
{
    MySqlUri u;
    std::string rest = uri.substr(uri.find("://") + 3);
    if (const std::size_t q = rest.find('?'); q != std::string::npos) {
        std::string query = rest.substr(q + 1);
        rest.erase(q);
        std::size_t at = 0;
        while (at <= query.size()) {
            std::size_t end = query.find('&', at);
            if (end == std::string::npos)
                end = query.size();
            const std::string item = query.substr(at, end - at);
            const std::size_t eq = item.find('=');
            const std::string key = item.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : percentDecoded(item.substr(eq + 1));
            if (key == "socket")
                u.socket = value;
            else if (key == "password")
                throw ServerUsageError(
                    tr("the URI holds a password: give it in MYSQL_PWD or an option file ([client] password=) instead"));
            else if (!key.empty())
                throw ServerUsageError(trf("unknown URI parameter \"%s\" (socket)", {key}));
            at = end + 1;
        }
    }
    std::string authority = rest;
    if (const std::size_t slash = rest.find('/'); slash != std::string::npos) {
        authority = rest.substr(0, slash);
        u.db = percentDecoded(rest.substr(slash + 1));
    }
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        const std::string userinfo = authority.substr(0, at);
        authority.erase(0, at + 1);
        if (userinfo.find(':') != std::string::npos)
            throw ServerUsageError(
                tr("the URI holds a password: give it in MYSQL_PWD or an option file ([client] password=) instead"));
        u.user = percentDecoded(userinfo);
    }
    if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos && authority.find(']') == std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        authority.erase(colon);
        char* end = nullptr;
        const unsigned long p = std::strtoul(port.c_str(), &end, 10);
        if (port.empty() || *end || p == 0 || p > 65535)
            throw ServerUsageError(trf("bad port \"%s\" in the URI", {port}));
        u.port = static_cast<unsigned>(p);
    }
    u.host = percentDecoded(authority);
    if (u.db.empty())
        throw ServerUsageError(tr("the URI names no database (mysql://USER@HOST/DATABASE)"));
    return u;
}

bool connectionLost(unsigned err)
{
    return err == 2006 || err == 2013 || err == 2055; // gone away, lost during query, lost
}

// The records as LOAD DATA LOCAL's file.
struct InfileFeed {
    SqlRows* rows = nullptr;
    std::string buf;
    std::size_t at = 0;
    bool more = true;
    std::exception_ptr error;
    const Progress* progress = nullptr;
};

int infileInit(void** ptr, const char*, void* userdata)
{
    *ptr = userdata;
    return 0;
}

int infileRead(void* ptr, char* out, unsigned int len)
{
    auto* f = static_cast<InfileFeed*>(ptr);
    try {
        while (f->at == f->buf.size() && f->more) {
            f->buf.clear();
            f->at = 0;
            while (f->buf.size() < 64 * 1024 && (f->more = f->rows->next(f->buf)))
                ;
            if (f->progress && *f->progress)
                (*f->progress)(f->rows->done(), f->rows->total());
        }
        const std::size_t n = std::min<std::size_t>(len, f->buf.size() - f->at);
        std::memcpy(out, f->buf.data() + f->at, n);
        f->at += n;
        return static_cast<int>(n);
    } catch (...) {
        f->error = std::current_exception();
        return -1;
    }
}

void infileEnd(void*) {}

int infileError(void* ptr, char* msg, unsigned int len)
{
    auto* f = static_cast<InfileFeed*>(ptr);
    std::string why = "the table could not be read";
    if (f->error) {
        try {
            std::rethrow_exception(f->error);
        } catch (const std::exception& e) {
            why = e.what();
        }
    }
    std::snprintf(msg, len, "%s", why.c_str());
    return 2000; // CR_UNKNOWN_ERROR
}

class MySqlLoader final : public ServerLoader {
public:
    MySqlLoader(const std::string& uri, const ServerLoadOptions& options) : options_(options)
    {
        const MySqlUri u = parseUri(uri);
        db_ = u.db;
        conn_ = mysql_init(nullptr);
        if (!conn_)
            throw std::runtime_error("cannot connect to MariaDB: out of memory");
        const unsigned int on = 1;
        mysql_optionsv(conn_, MYSQL_OPT_LOCAL_INFILE, &on);
        mysql_optionsv(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        mysql_optionsv(conn_, MYSQL_READ_DEFAULT_GROUP, "client");
        const char* password = std::getenv("MYSQL_PWD");
        if (!mysql_real_connect(conn_, u.host.empty() ? nullptr : u.host.c_str(),
                u.user.empty() ? nullptr : u.user.c_str(), password, u.db.c_str(), u.port,
                u.socket.empty() ? nullptr : u.socket.c_str(), 0)) {
            const std::string why = mysql_error(conn_);
            mysql_close(conn_);
            conn_ = nullptr;
            throw std::runtime_error(trf("cannot connect to MariaDB: %s", {why}));
        }
        exec("SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO,STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION'");
        exec("SET SESSION time_zone = '+00:00'");
        exec("SET SESSION foreign_key_checks = 0");
    }
    ~MySqlLoader() override
    {
        if (conn_)
            mysql_close(conn_);
    }

    SqlDialect dialect() const override { return SqlDialect::MySql; }
    std::string where() const override { return "MariaDB database " + db_; }

    void begin() override {}

    void load(const Table& table, SqlTable& form, const Progress& progress) override
    {
        const SqlDdl ddl(SqlDialect::MySql);
        bool created = false;
        try {
            const bool exists = tableExists(form.name);
            if (exists && options_.ifExists == IfTableExists::Fail)
                throw std::runtime_error(
                    trf("the table \"%s\" exists already (--replace drops it, --append adds to it)", {form.name}));
            if (options_.ifExists == IfTableExists::Replace && exists)
                exec(ddl.dropTable(form));
            const bool create = !(exists && options_.ifExists == IfTableExists::Append);
            if (create) {
                exec(ddl.createTable(form));
                created = true;
                createdTables_.push_back(form);
            }
            exec("START TRANSACTION");
            loadData(table, form, ddl, progress);
            exec("COMMIT");
            if (create)
                for (const SqlStatement& s : ddl.afterDataStatements(form))
                    rule(form, s, true);
        } catch (...) {
            if (conn_ && !connectionLost(mysql_errno(conn_))) {
                mysql_query(conn_, "ROLLBACK");
                // A table of its own is undone by dropping it; with
                // singleTransaction abandon() drops every one.
                if (created && !options_.singleTransaction) {
                    mysql_query(conn_, ddl.dropTable(form).c_str());
                    createdTables_.pop_back();
                }
            }
            throw;
        }
    }

    void addForeignKeys(SqlTable& form) override
    {
        const SqlDdl ddl(SqlDialect::MySql);
        for (const SqlStatement& s : ddl.foreignKeys(form))
            rule(form, s, false);
    }

    void finish() override {}

    void abandon() override
    {
        if (!conn_ || connectionLost(mysql_errno(conn_)))
            return;
        const SqlDdl ddl(SqlDialect::MySql);
        for (const SqlTable& t : createdTables_)
            mysql_query(conn_, ddl.dropTable(t).c_str());
        createdTables_.clear();
    }

private:
    // A statement of a rule: one the server refuses leaves the rule out
    // with the server's reason (with strict, for a table being loaded, the
    // failure stands).
    void rule(SqlTable& form, const SqlStatement& s, bool strictFails)
    {
        if (s.rule < 0) {
            exec(s.sql);
            return;
        }
        try {
            exec(s.sql);
        } catch (const std::exception& e) {
            if (connectionLost(mysql_errno(conn_)) || (options_.strict && strictFails)
                || static_cast<std::size_t>(s.rule) >= form.rules.size())
                throw;
            SqlRule& r = form.rules[static_cast<std::size_t>(s.rule)];
            r.state = SqlRuleState::LeftOut;
            r.why = trf("the server refused it: %s", {e.what()});
        }
    }

    std::runtime_error failure() const
    {
        const std::string why = mysql_error(conn_);
        if (connectionLost(mysql_errno(conn_)))
            return std::runtime_error(trf("the connection to MariaDB was lost: %s", {why}));
        return std::runtime_error(why);
    }

    void exec(const std::string& sql)
    {
        if (mysql_real_query(conn_, sql.data(), sql.size()) != 0)
            throw failure();
        if (MYSQL_RES* r = mysql_store_result(conn_))
            mysql_free_result(r);
    }

    bool tableExists(const std::string& name)
    {
        std::string escaped(name.size() * 2 + 1, '\0');
        escaped.resize(mysql_real_escape_string(conn_, escaped.data(), name.data(), name.size()));
        const std::string sql = "SELECT 1 FROM information_schema.tables WHERE table_schema = DATABASE() AND "
                                "table_name = '" + escaped + "'";
        if (mysql_real_query(conn_, sql.data(), sql.size()) != 0)
            throw failure();
        MYSQL_RES* r = mysql_store_result(conn_);
        if (!r)
            throw failure();
        const bool found = mysql_num_rows(r) > 0;
        mysql_free_result(r);
        return found;
    }

    // The first warning the last statement left, as an error: LOAD DATA
    // LOCAL turns bad values and duplicate keys into warnings and goes on.
    void refuseWarnings()
    {
        if (mysql_warning_count(conn_) == 0)
            return;
        std::string why = "LOAD DATA gave warnings";
        if (mysql_query(conn_, "SHOW WARNINGS LIMIT 1") == 0) {
            if (MYSQL_RES* r = mysql_store_result(conn_)) {
                if (MYSQL_ROW row = mysql_fetch_row(r); row && row[2])
                    why = row[2];
                mysql_free_result(r);
            }
        }
        throw std::runtime_error(why);
    }

    void loadData(const Table& table, SqlTable& form, const SqlDdl& ddl, const Progress& progress)
    {
        SqlRows rows(table, SqlDialect::MySql, SqlRowForm::MySqlInfile);
        InfileFeed feed;
        feed.rows = &rows;
        feed.progress = &progress;
        mysql_set_local_infile_handler(conn_, infileInit, infileRead, infileEnd, infileError, &feed);
        std::string set;
        const std::string columns = mySqlInfileColumns(ddl, form, set);
        const std::string sql = "LOAD DATA LOCAL INFILE 'pdxexport' INTO TABLE " + ddl.quote(form.name)
            + " CHARACTER SET utf8mb4 FIELDS TERMINATED BY '\\t' ESCAPED BY '\\\\' LINES TERMINATED BY '\\n' "
            + columns + set;
        const int rc = mysql_real_query(conn_, sql.data(), sql.size());
        mysql_set_local_infile_default(conn_);
        if (feed.error)
            std::rethrow_exception(feed.error);
        if (rc != 0)
            throw failure();
        refuseWarnings();
        if (feed.more) // the server stopped reading early
            throw std::runtime_error("LOAD DATA ended before the last record");
        if (rows.identityMax() > 0 && rows.identityMax() + 1 > form.identityNext)
            form.identityNext = rows.identityMax() + 1;
    }

    ServerLoadOptions options_;
    MYSQL* conn_ = nullptr;
    std::string db_;
    std::vector<SqlTable> createdTables_;
};

} // namespace

std::unique_ptr<ServerLoader> connectMySql(const std::string& uri, const ServerLoadOptions& options)
{
    return std::make_unique<MySqlLoader>(uri, options);
}

} // namespace pdx
