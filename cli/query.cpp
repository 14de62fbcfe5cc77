// SPDX-License-Identifier: MIT
#include "query.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <regex>
#include <utility>

#include "files/i18n.h"
#include "files/names.h"
#include "output/export_sqlite.h"
#include "output/export_xlsx.h"
#include "output/result_rows.h"
#include "output/sql_value.h"
#include "output/text_output.h"
#include "paradox_vtab.h"

namespace cli {

namespace {

// Strips leading and trailing whitespace; each char is cast to unsigned char because std::isspace
// on a negative char is undefined. shortcutQuery uses it on each name in --columns.
std::string trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return std::string(s);
}

// Wraps the text in single quotes and doubles each quote inside, so it's becomes 'it''s'. runQuery
// uses it to pass a table's path as the argument of the paradox module.
std::string sqlString(std::string_view s)
{
    std::string q = "'";
    for (char c : s) {
        q.push_back(c);
        if (c == '\'')
            q.push_back('\'');
    }
    q.push_back('\'');
    return q;
}

// The characters (not bytes) of `text` before byte `offset` on its line,
// and the line: both counted from 1.
std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view text, std::size_t offset)
{
    std::size_t line = 1, column = 1;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: for "éa" and
    // offset 3, the lead byte of é gives column 2, its second byte is skipped, and 'a' gives
    // column 3.
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

// SQLite's refusal of `query` as the user reads it: where in what they
// wrote, when SQLite says where.
SqlError sqlError(const Query& query, const std::string& message, int offset)
{
    if (offset >= 0) {
        const auto at = static_cast<std::size_t>(offset);
        // SQLite's offset is into query.sql; the part whose span holds it, counting one past its
        // end, names the option the user typed. --columns text was rebuilt from names, so no
        // column in it is reported. Other parts report the column within the option's own text.
        for (const Query::Part& p : query.parts) {
            if (at >= p.start && at <= p.start + p.length) {
                if (p.option == "--columns")
                    return SqlError(pdx::trf("%s: %s", {p.option, message}));
                const std::string part = query.sql.substr(p.start, p.length);
                const std::size_t column = lineAndColumn(part, at - p.start).second;
                return SqlError(pdx::trf("%s: SQL error at column %s: %s", {p.option, std::to_string(column), message}));
            }
        }
        // With no parts the user wrote the whole SQL, so line and column count in it. An offset in
        // generated text, such as " FROM ", falls through to the bare message.
        if (query.parts.empty()) {
            const auto [line, column] = lineAndColumn(query.sql, at);
            return SqlError(pdx::trf("SQL error at line %s, column %s: %s",
                {std::to_string(line), std::to_string(column), message}));
        }
    }
    return SqlError(pdx::trf("SQL error: %s", {message}));
}

// Closes the connection when runQuery leaves, whether by return or by throw.
struct Database {
    sqlite3* db = nullptr;
    ~Database() { sqlite3_close_v2(db); }
};

// Finalizes the statement when it goes out of scope; a failed prepare leaves stmt null.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// The rows of a prepared statement.
class StatementRows : public pdx::ResultRows {
public:
    // db and stmt are borrowed: both must outlive this object and are not closed by it.
    StatementRows(sqlite3* db, sqlite3_stmt* stmt, std::vector<pdx::ResultColumn> columns)
        : db_(db), stmt_(stmt), columns_(std::move(columns))
    {
    }
    const std::vector<pdx::ResultColumn>& columns() const override { return columns_; }
    // Each call moves to the next row; any result other than a row or the end throws with the
    // connection's message.
    bool next() override
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(sqlite3_errmsg(db_));
    }
    // Text and blob pointers point into SQLite's memory and stay valid only until the next step. A
    // NULL column leaves the default SqlValue.
    pdx::SqlValue value(std::size_t column) override
    {
        const int i = static_cast<int>(column);
        pdx::SqlValue v;
        switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            v.kind = pdx::SqlValue::Kind::Integer;
            v.integer = sqlite3_column_int64(stmt_, i);
            break;
        case SQLITE_FLOAT:
            v.kind = pdx::SqlValue::Kind::Real;
            v.real = sqlite3_column_double(stmt_, i);
            break;
        case SQLITE_TEXT:
            v.kind = pdx::SqlValue::Kind::Text;
            v.data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
            v.size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
            break;
        case SQLITE_BLOB:
            v.kind = pdx::SqlValue::Kind::Blob;
            v.data = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
            v.size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
            break;
        default: break;
        }
        return v;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    std::vector<pdx::ResultColumn> columns_;
};

} // namespace

// A name starting with "sqlite_" in any case gets a leading underscore, so "SQLITE_x" becomes
// "_SQLITE_x". runQuery pairs the result with tables by index.
std::vector<std::string> sqlTableNames(const std::vector<std::string>& tables)
{
    std::vector<std::string> names;
    for (std::string n : tables) {
        // SQLite keeps names beginning with "sqlite_" for itself.
        if (pdx::lowerAscii(n).rfind("sqlite_", 0) == 0)
            n.insert(0, "_");
        names.push_back(std::move(n));
    }
    return pdx::distinctSqlNames(names);
}

Query shortcutQuery(const std::string& sqlName, const Shortcuts& s)
{
    // Builds SELECT … FROM table from the options. Each part records where an option's text sits
    // in q.sql, so sqlError can point back into what the user typed.
    Query q;
    q.sql = "SELECT ";
    if (s.columns.empty()) {
        q.sql += "*";
    } else {
        const std::size_t start = q.sql.size();
        std::size_t from = 0;
        bool first = true;
        for (;;) {
            // Splits the list on commas. When no comma is left, comma - from wraps, so substr
            // takes the rest. For "a, b" the names are "a" and "b", each quoted and joined by ",
            // ".
            const std::size_t comma = s.columns.find(',', from);
            const std::string name = trimmed(std::string_view(s.columns).substr(from, comma - from));
            if (!first)
                q.sql += ", ";
            first = false;
            q.sql += pdx::quoteSqlIdentifier(name);
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        q.parts.push_back({"--columns", start, q.sql.size() - start});
    }
    q.sql += " FROM " + pdx::quoteSqlIdentifier(sqlName);
    const auto add = [&](const char* keyword, const char* option, const std::string& text) {
        if (text.empty())
            return;
        q.sql += keyword;
        // The part starts after the keyword, so an offset into the WHERE or ORDER BY text is an
        // offset into the user's own text. That text goes in as it was written.
        q.parts.push_back({option, q.sql.size(), text.size()});
        q.sql += text;
    };
    add(" WHERE ", "--where", s.where);
    add(" ORDER BY ", "--order-by", s.orderBy);
    if (!s.limit.empty()) {
        // Digits only and at most 18 of them, so the value fits a 64-bit integer; "10x" is refused
        // here rather than by SQLite.
        if (s.limit.find_first_not_of("0123456789") != std::string::npos || s.limit.size() > 18)
            throw SqlError(pdx::trf("--limit takes a number of rows, not \"%s\"", {s.limit}));
        q.sql += " LIMIT " + s.limit;
    }
    return q;
}

pdx::CsvResult runQuery(const Query& query, const std::vector<std::string>& tables, const QueryOpener& open,
    const FormatOptions& format, const std::optional<pdx::OutputTarget>& target, const std::string& resultName,
    const std::function<void(const std::string& table, const pdx::Table&)>& done)
{
    // SELECT * of one table, as text: the table's own export writes it, on
    // every core, with the same bytes the statement's rows would give.
    if (format.format == Format::Csv || format.format == Format::Tsv) {
        // Matches SELECT * FROM one table, with an optional semicolon. The name may be bare or
        // double-quoted, with "" standing for a quote inside.
        static const std::regex whole(R"re(^\s*select\s+\*\s+from\s+(?:"((?:[^"]|"")+)"|([A-Za-z_][A-Za-z0-9_]*))\s*;?\s*$)re",
            std::regex::icase);
        std::smatch m;
        if (std::regex_match(query.sql, m, whole)) {
            std::string name = m[1].matched ? m[1].str() : m[2].str();
            // Turns each "" back into a single quote character, so "a""b" gives a"b.
            for (std::size_t q = name.find("\"\""); q != std::string::npos; q = name.find("\"\"", q + 1))
                name.erase(q, 1);
            const std::vector<std::string> sqlNames = sqlTableNames(tables);
            // Compares names case-insensitively. When no folder table matches, control falls
            // through to SQLite.
            for (std::size_t i = 0; i < sqlNames.size(); ++i) {
                if (pdx::lowerAscii(sqlNames[i]) != pdx::lowerAscii(name))
                    continue;
                const std::unique_ptr<pdx::Table> t = open(tables[i]);
                const pdx::CsvResult r = target
                    ? pdx::writeTextTable(*t, *target, {}, format.csv)
                    : pdx::writeCsv(*t, STDOUT_FILENO, "standard output", {}, format.csv);
                // done is called after the table has been written.
                if (done)
                    done(tables[i], *t);
                return r;
            }
        }
    }

    Database d;
    // An in-memory connection holds nothing but the virtual tables made below.
    if (sqlite3_open_v2(":memory:", &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error(d.db ? sqlite3_errmsg(d.db) : "cannot start SQLite");
    // Nothing but the folder's tables: no other database file, no
    // extension, no change to the schema's own tables.
    sqlite3_limit(d.db, SQLITE_LIMIT_ATTACHED, 0);
    // Defensive mode stops statements from altering the schema tables or the database file
    // directly.
    sqlite3_db_config(d.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // "name" is always a name, never a string that stands in for a column
    // that is not there.
    sqlite3_db_config(d.db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(d.db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // The authorizer refuses ATTACH and DETACH, in addition to the limit of zero attached
    // databases.
    sqlite3_set_authorizer(
        d.db,
        [](void*, int action, const char*, const char*, const char*, const char*) {
            return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);

    const std::vector<std::string> names = sqlTableNames(tables);
    // Lower-cased keys let "Orders" and "orders" find the same table, as SQLite does.
    std::map<std::string, std::size_t> byName; // lower-cased SQL name -> table
    for (std::size_t i = 0; i < names.size(); ++i)
        byName.emplace(pdx::lowerAscii(names[i]), i);
    std::vector<std::pair<std::string, std::shared_ptr<const pdx::Table>>> opened;
    std::map<std::string, std::shared_ptr<const pdx::Table>> bySqlName; // lower-cased
    // Records each table the module opens, so its kinds of fields can be read and done called once
    // the output is written.
    const pdx::sqlite::TableOpener opener = [&](const std::string& table, const pdx::OpenOptions&) {
        std::shared_ptr<const pdx::Table> t(open(table));
        opened.emplace_back(table, t);
        return t;
    };
    if (pdx::sqlite::registerParadoxModule(d.db, opener) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(d.db));

    // A table becomes a virtual table when the statement first names it.
    Statement st;
    const char* tail = nullptr;
    // Each failed prepare that names a folder table not yet created adds that table in temp and
    // tries again. Any other error, or a table already added, ends the loop with a throw.
    for (;;) {
        // query_only is turned back on before each prepare, since creating a table needs it off.
        sqlite3_exec(d.db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
        if (sqlite3_prepare_v3(d.db, query.sql.c_str(), static_cast<int>(query.sql.size()), 0, &st.stmt, &tail)
            == SQLITE_OK)
            break;
        const std::string message = sqlite3_errmsg(d.db);
        const int offset = sqlite3_error_offset(d.db);
        const std::string missing = "no such table: ";
        if (message.rfind(missing, 0) == 0) {
            std::string name = message.substr(missing.size());
            // A qualified name such as main.x or temp.x is looked up as x.
            for (const char* schema : {"main.", "temp."})
                if (pdx::lowerAscii(name).rfind(schema, 0) == 0)
                    name.erase(0, std::string_view(schema).size());
            const auto it = byName.find(pdx::lowerAscii(name));
            if (it != byName.end() && !bySqlName.count(it->first)) {
                const std::string& sqlName = names[it->second];
                const std::string create = "CREATE VIRTUAL TABLE temp." + pdx::quoteSqlIdentifier(sqlName)
                    + " USING paradox(" + sqlString(tables[it->second]) + ")";
                // Creating a virtual table writes the temp schema, which query_only would refuse.
                sqlite3_exec(d.db, "PRAGMA query_only=0", nullptr, nullptr, nullptr);
                char* err = nullptr;
                const std::size_t before = opened.size();
                if (sqlite3_exec(d.db, create.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
                    const std::string why = err ? err : sqlite3_errmsg(d.db);
                    sqlite3_free(err);
                    throw std::runtime_error(why);
                }
                // bySqlName gains the table only if the module opened it during the CREATE.
                if (opened.size() > before)
                    bySqlName.emplace(it->first, opened.back().second);
                continue;
            }
        }
        throw sqlError(query, message, offset);
    }
    // SQL of only whitespace or comments prepares with no error and no statement.
    if (!st.stmt)
        throw SqlError(pdx::tr("SQL error: the query holds no statement"));
    // One statement only, and one that reads.
    for (const char* p = tail; p && *p; ++p) {
        if (!std::isspace(static_cast<unsigned char>(*p))) {
            Statement rest;
            const char* restTail = nullptr;
            sqlite3_prepare_v3(d.db, p, -1, 0, &rest.stmt, &restTail);
            if (rest.stmt || sqlite3_errcode(d.db) != SQLITE_OK)
                throw sqlError(query, pdx::tr("one statement only"), static_cast<int>(p - query.sql.c_str()));
            break;
        }
    }
    // SQLite judges whether the statement writes; query_only alone would only catch that while it
    // runs.
    if (!sqlite3_stmt_readonly(st.stmt))
        throw sqlError(query, pdx::tr("the statement would write; a query only reads"), -1);

    // Each column, and the field it comes from when it comes straight
    // from one.
    std::vector<pdx::ResultColumn> columns;
    // Reads each column's name and declared type, and where it comes from, before any row is
    // stepped.
    const int n = sqlite3_column_count(st.stmt);
    for (int i = 0; i < n; ++i) {
        pdx::ResultColumn c;
        const char* name = sqlite3_column_name(st.stmt, i);
        c.name = name ? name : "";
        const char* table = sqlite3_column_table_name(st.stmt, i);
        const char* origin = sqlite3_column_origin_name(st.stmt, i);
        const char* schema = sqlite3_column_database_name(st.stmt, i);
        // Only columns taken straight from a temp virtual table are looked up. The origin name is
        // matched against the field names made distinct the same way, so index k names fields[k].
        if (table && origin && schema && std::string_view(schema) == "temp") {
            if (const auto t = bySqlName.find(pdx::lowerAscii(table)); t != bySqlName.end()) {
                const std::vector<pdx::Field>& fields = t->second->fields();
                std::vector<std::string> fieldNames;
                for (const pdx::Field& f : fields)
                    fieldNames.push_back(f.name);
                const std::vector<std::string> sqlNames = pdx::distinctSqlNames(fieldNames);
                for (std::size_t k = 0; k < sqlNames.size(); ++k)
                    if (pdx::lowerAscii(sqlNames[k]) == pdx::lowerAscii(origin))
                        c.kind = fields[k].info().kind;
            }
        }
        // The field's own kind sets the SQL type. Otherwise the declared type is used, and an
        // expression column has none.
        if (c.kind)
            c.sqlType = pdx::sqlColumnType(*c.kind);
        else if (const char* decl = sqlite3_column_decltype(st.stmt, i))
            c.sqlType = decl;
        columns.push_back(std::move(c));
    }

    // rows borrows the connection and statement, which d and st close after the output is written.
    StatementRows rows(d.db, st.stmt, std::move(columns));
    pdx::CsvResult result;
    switch (format.format) {
    case Format::Csv:
    case Format::Tsv:
        if (target)
            result = pdx::writeResultText(rows, *target, format.csv);
        else
            result = pdx::writeResultCsv(rows, STDOUT_FILENO, "standard output", format.csv);
        break;
    case Format::Sqlite: {
        // The export writes to *target, so the caller supplies one for the sqlite and xlsx
        // formats.
        pdx::SqliteExport db(*target);
        db.addRows(rows, resultName);
        db.close();
        break;
    }
    case Format::Xlsx: {
        pdx::XlsxExport wb(*target);
        wb.addRows(rows, resultName);
        wb.close();
        // cutTexts counts the text values shortened to fit a cell; one warning reports them all.
        if (wb.cutTexts())
            say(pdx::trnf("warning: %s text value longer than 32,767 characters cut there (a cell holds no more)",
                          "warning: %s text values longer than 32,767 characters cut there (a cell holds no more)",
                          wb.cutTexts(), {std::to_string(wb.cutTexts())}));
        break;
    }
    case Format::Json:
    case Format::Ndjson:
    case Format::Sql:
        // Refused on the command line before any table is opened.
        throw std::logic_error("a query's result is written as csv, tsv, sqlite or xlsx");
    }
    // done is called once per opened table, in the order the statement opened them, after all
    // output is written.
    for (const auto& [table, t] : opened)
        if (done)
            done(table, *t);
    return result;
}

} // namespace cli
