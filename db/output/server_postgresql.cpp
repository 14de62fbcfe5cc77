// SPDX-License-Identifier: MIT
// PostgreSQL through libpq: COPY ... FROM STDIN in the text format, fed in
// chunks as the records are read.
#include <libpq-fe.h>

#include "output/client_libraries.h"

#include <stdexcept>

#include "files/i18n.h"
#include "output/csv.h"
#include "output/server_load.h"

namespace pdx {

bool isPostgreSqlTarget(const std::string& target)
{
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0
        || (target.find('=') != std::string::npos && target.find("://") == std::string::npos);
}

namespace {

constexpr std::size_t kChunk = 256 * 1024;

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

class PostgreSqlLoader final : public ServerLoader {
public:
    PostgreSqlLoader(const std::string& conninfo, const ServerLoadOptions& options) : options_(options)
    {
        char* err = nullptr;
        PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &err);
        if (!parsed) {
            const std::string why = err ? trimmed(err) : "?";
            PQfreemem(err);
            throw ServerUsageError(trf("cannot read the connection string: %s", {why}));
        }
        bool password = false;
        for (PQconninfoOption* o = parsed; o->keyword; ++o)
            if (std::string_view(o->keyword) == "password" && o->val && *o->val)
                password = true;
        PQconninfoFree(parsed);
        if (password)
            throw ServerUsageError(tr("the connection string holds a password: give it in PGPASSWORD, ~/.pgpass or a "
                                      "service file instead"));
        conn_ = PQconnectdb(conninfo.c_str());
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            const std::string why = conn_ ? trimmed(PQerrorMessage(conn_)) : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw std::runtime_error(trf("cannot connect to PostgreSQL: %s", {why}));
        }
        PQsetClientEncoding(conn_, "UTF8");
        exec("SET standard_conforming_strings = on");
        exec("SET client_min_messages = warning");
    }
    ~PostgreSqlLoader() override { PQfinish(conn_); }

    SqlDialect dialect() const override { return SqlDialect::PostgreSql; }
    std::string where() const override { return std::string("PostgreSQL database ") + PQdb(conn_); }

    void begin() override
    {
        if (options_.singleTransaction)
            exec("BEGIN");
    }

    void load(const Table& table, SqlTable& form, const Progress& progress) override
    {
        const SqlDdl ddl(SqlDialect::PostgreSql);
        const std::string name = ddl.quote(form.name);
        try {
            if (!options_.singleTransaction)
                exec("BEGIN");
            const bool exists = tableExists(form.name);
            if (exists && options_.ifExists == IfTableExists::Fail)
                throw std::runtime_error(
                    trf("the table \"%s\" exists already (--replace drops it, --append adds to it)", {form.name}));
            if (options_.ifExists == IfTableExists::Replace && exists)
                exec(ddl.dropTable(form));
            const bool create = !(exists && options_.ifExists == IfTableExists::Append);
            if (create)
                exec(ddl.createTable(form));
            copy(table, form, ddl, progress);
            if (create)
                for (const SqlStatement& s : ddl.afterDataStatements(form))
                    rule(form, s);
            if (!options_.singleTransaction)
                exec("COMMIT");
        } catch (...) {
            if (!options_.singleTransaction && PQstatus(conn_) == CONNECTION_OK)
                PQclear(PQexec(conn_, "ROLLBACK"));
            throw;
        }
    }

    void addForeignKeys(SqlTable& form) override
    {
        const SqlDdl ddl(SqlDialect::PostgreSql);
        for (const SqlStatement& s : ddl.foreignKeys(form)) {
            if (options_.singleTransaction) {
                rule(form, s, false);
                continue;
            }
            try {
                exec(s.sql);
            } catch (const std::exception& e) {
                if (PQstatus(conn_) != CONNECTION_OK)
                    throw;
                leaveOut(form, s.rule, e.what());
            }
        }
    }

    void finish() override
    {
        if (options_.singleTransaction)
            exec("COMMIT");
    }

    void abandon() override
    {
        if (options_.singleTransaction && PQstatus(conn_) == CONNECTION_OK)
            PQclear(PQexec(conn_, "ROLLBACK"));
    }

private:
    static void leaveOut(SqlTable& form, int rule, const std::string& why)
    {
        if (rule < 0 || static_cast<std::size_t>(rule) >= form.rules.size())
            return;
        form.rules[static_cast<std::size_t>(rule)].state = SqlRuleState::LeftOut;
        form.rules[static_cast<std::size_t>(rule)].why = trf("the server refused it: %s", {why});
    }

    // A statement of a rule, inside the transaction: one the server refuses
    // is undone to the savepoint before it and its rule left out (with
    // strict, and for the table's own keys, the failure stands).
    void rule(SqlTable& form, const SqlStatement& s, bool strictFails = true)
    {
        if (s.rule < 0) {
            exec(s.sql);
            return;
        }
        exec("SAVEPOINT pdx_rule");
        try {
            exec(s.sql);
        } catch (const std::exception& e) {
            if (PQstatus(conn_) != CONNECTION_OK || (options_.strict && strictFails))
                throw;
            exec("ROLLBACK TO SAVEPOINT pdx_rule");
            leaveOut(form, s.rule, e.what());
        }
        exec("RELEASE SAVEPOINT pdx_rule");
    }

    // The failure of the last command; the server gone says so.
    std::runtime_error failure(const std::string& why) const
    {
        if (PQstatus(conn_) != CONNECTION_OK)
            return std::runtime_error(trf("the connection to PostgreSQL was lost: %s", {why}));
        return std::runtime_error(why);
    }

    void exec(const std::string& sql)
    {
        PGresult* r = PQexec(conn_, sql.c_str());
        const ExecStatusType s = PQresultStatus(r);
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            const std::string why = trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
            PQclear(r);
            throw failure(why.empty() ? trimmed(PQerrorMessage(conn_)) : why);
        }
        PQclear(r);
    }

    bool tableExists(const std::string& name)
    {
        const char* params[] = {name.c_str()};
        PGresult* r = PQexecParams(conn_,
            "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
            "WHERE n.nspname = current_schema() AND c.relname = $1",
            1, nullptr, params, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            const std::string why = trimmed(PQerrorMessage(conn_));
            PQclear(r);
            throw failure(why);
        }
        const bool found = PQntuples(r) > 0;
        PQclear(r);
        return found;
    }

    void copy(const Table& table, SqlTable& form, const SqlDdl& ddl, const Progress& progress)
    {
        exec_copy_start("COPY " + ddl.quote(form.name) + " " + ddl.columnList(form) + " FROM STDIN");
        SqlRows rows(table, SqlDialect::PostgreSql, SqlRowForm::PgCopyText);
        std::string buf;
        buf.reserve(kChunk + 4096);
        try {
            bool more = true;
            while (more) {
                more = rows.next(buf);
                if (buf.size() >= kChunk || (!more && !buf.empty())) {
                    if (PQputCopyData(conn_, buf.data(), static_cast<int>(buf.size())) != 1)
                        throw failure(trimmed(PQerrorMessage(conn_)));
                    buf.clear();
                    if (progress)
                        progress(rows.done(), rows.total());
                }
            }
        } catch (const std::exception& e) {
            if (PQstatus(conn_) == CONNECTION_OK) {
                PQputCopyEnd(conn_, "the table could not be read");
                while (PGresult* r = PQgetResult(conn_))
                    PQclear(r);
            }
            throw;
        }
        if (PQputCopyEnd(conn_, nullptr) != 1)
            throw failure(trimmed(PQerrorMessage(conn_)));
        std::string why;
        while (PGresult* r = PQgetResult(conn_)) {
            if (PQresultStatus(r) != PGRES_COMMAND_OK && why.empty())
                why = trimmed(PQresultErrorMessage(r));
            PQclear(r);
        }
        if (!why.empty() || PQstatus(conn_) != CONNECTION_OK)
            throw failure(why.empty() ? trimmed(PQerrorMessage(conn_)) : why);
        if (rows.identityMax() > 0 && rows.identityMax() + 1 > form.identityNext)
            form.identityNext = rows.identityMax() + 1;
    }

    void exec_copy_start(const std::string& sql)
    {
        PGresult* r = PQexec(conn_, sql.c_str());
        if (PQresultStatus(r) != PGRES_COPY_IN) {
            const std::string why = trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
            PQclear(r);
            throw failure(why.empty() ? trimmed(PQerrorMessage(conn_)) : why);
        }
        PQclear(r);
    }

    ServerLoadOptions options_;
    PGconn* conn_ = nullptr;
};

} // namespace

std::unique_ptr<ServerLoader> connectPostgreSql(const std::string& conninfo, const ServerLoadOptions& options)
{
    return std::make_unique<PostgreSqlLoader>(conninfo, options);
}

} // namespace pdx
