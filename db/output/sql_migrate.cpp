// SPDX-License-Identifier: MIT
#include "output/sql_migrate.h"

#include <algorithm>
#include <cstring>

#include "files/names.h"
#include "format/codepage.h"
#include "format/value.h"
#include "format/value_text.h"

namespace pdx {

const char* sqlDialectName(SqlDialect d)
{
    switch (d) {
    case SqlDialect::PostgreSql: return "postgresql";
    case SqlDialect::MySql: return "mysql";
    case SqlDialect::Sqlite: return "sqlite";
    }
    return "?";
}

// --- Names ------------------------------------------------------------------

namespace {

// Bytes of the UTF-8 character that starts with `c`.
std::size_t utf8Length(unsigned char c)
{
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

// `s` cut to at most `bytes` bytes and `chars` characters, at a character's
// end.
std::string cutName(std::string_view s, std::size_t bytes, std::size_t chars)
{
    std::size_t at = 0, n = 0;
    while (at < s.size() && n < chars) {
        const std::size_t len = std::min(utf8Length(static_cast<unsigned char>(s[at])), s.size() - at);
        if (at + len > bytes)
            break;
        at += len;
        ++n;
    }
    return std::string(s.substr(0, at));
}

} // namespace

std::string SqlNames::fit(std::string_view name, const char* empty, std::vector<std::string>& taken) const
{
    std::string s(name);
    std::size_t bytes = std::string::npos, chars = std::string::npos;
    bool foldCase = true;
    switch (dialect_) {
    case SqlDialect::PostgreSql:
        bytes = 63;
        foldCase = false;
        break;
    case SqlDialect::MySql:
        chars = 64;
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        break;
    case SqlDialect::Sqlite:
        if (lowerAscii(s).rfind("sqlite_", 0) == 0)
            s.insert(0, "_");
        break;
    }
    // A NUL cannot be in an SQL name.
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    if (s.empty())
        s = empty;
    std::string candidate = cutName(s, bytes, chars);
    const auto key = [&](const std::string& c) { return foldCase ? lowerAscii(c) : c; };
    for (int n = 2; std::find(taken.begin(), taken.end(), key(candidate)) != taken.end(); ++n) {
        const std::string suffix = "_" + std::to_string(n);
        candidate = cutName(s, bytes == std::string::npos ? bytes : bytes - suffix.size(),
                        chars == std::string::npos ? chars : chars - suffix.size())
            + suffix;
    }
    taken.push_back(key(candidate));
    return candidate;
}

std::string SqlNames::table(std::string_view name)
{
    return fit(name, "table", tables_);
}

std::vector<std::string> SqlNames::columns(const std::vector<std::string>& names) const
{
    std::vector<std::string> taken, out;
    for (const std::string& n : names)
        out.push_back(fit(n, "field", taken));
    return out;
}

SqlTable describeForSql(const Table& table, const std::string& tableName, const SqlNames& names,
    std::vector<SqlRename>* renames)
{
    SqlTable t;
    t.name = tableName;
    const std::vector<Field>& fields = table.fields();
    std::vector<std::string> sourceNames;
    for (const Field& f : fields)
        sourceNames.push_back(f.name);
    const std::vector<std::string> columns = names.columns(sourceNames);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        SqlColumn c;
        c.name = columns[i];
        c.sourceName = fields[i].name;
        c.type = fields[i].type;
        c.length = fields[i].length;
        c.scale = fields[i].scale();
        c.identity = fields[i].type == FieldType::AutoIncrement;
        if (renames && c.name != c.sourceName)
            renames->push_back({tableName, c.sourceName, c.name});
        t.columns.push_back(std::move(c));
    }
    for (int i = 0; i < table.keyFieldCount() && static_cast<std::size_t>(i) < fields.size(); ++i)
        t.primaryKey.push_back(static_cast<std::size_t>(i));
    if (std::any_of(t.columns.begin(), t.columns.end(), [](const SqlColumn& c) { return c.identity; }))
        t.identityNext = table.autoIncrementNext();
    return t;
}

// --- DDL --------------------------------------------------------------------

std::string SqlDdl::quote(std::string_view name) const
{
    const char q = dialect_ == SqlDialect::MySql ? '`' : '"';
    std::string out(1, q);
    for (char c : name) {
        out.push_back(c);
        if (c == q)
            out.push_back(q);
    }
    out.push_back(q);
    return out;
}

namespace {

// MariaDB's DECIMAL holds at most 30 digits after the point.
constexpr int kMySqlMaxScale = 30;

} // namespace

std::string SqlDdl::columnType(const SqlColumn& c) const
{
    const bool pg = dialect_ == SqlDialect::PostgreSql;
    const bool my = dialect_ == SqlDialect::MySql;
    if (dialect_ == SqlDialect::Sqlite) {
        switch (fieldTypeInfo(c.type).kind) {
        case ValueKind::Integer:
        case ValueKind::Logical: return "INTEGER";
        case ValueKind::Double: return "REAL";
        case ValueKind::Binary: return "BLOB";
        default: return "TEXT";
        }
    }
    switch (c.type) {
    case FieldType::Alpha: return (pg ? "varchar(" : "VARCHAR(") + std::to_string(c.length) + ")";
    case FieldType::Memo:
    case FieldType::FormattedMemo: return pg ? "text" : "LONGTEXT";
    case FieldType::Short: return pg ? "smallint" : "SMALLINT";
    case FieldType::Long: return pg ? "integer" : "INT";
    case FieldType::AutoIncrement: return pg ? "integer GENERATED BY DEFAULT AS IDENTITY" : "INT AUTO_INCREMENT";
    case FieldType::Number:
    case FieldType::Currency: return pg ? "double precision" : "DOUBLE";
    case FieldType::BCD:
        if (my && c.scale > kMySqlMaxScale)
            return "VARCHAR(40)";
        return (pg ? "numeric(32," : "DECIMAL(32,") + std::to_string(c.scale) + ")";
    case FieldType::Date: return pg ? "date" : "DATE";
    case FieldType::Time: return pg ? "time(3)" : "TIME(3)";
    case FieldType::Timestamp: return pg ? "timestamp(3)" : "DATETIME(3)";
    case FieldType::Logical: return pg ? "boolean" : "BOOLEAN";
    case FieldType::Bytes:
    case FieldType::Binary:
    case FieldType::Graphic:
    case FieldType::OLE: return pg ? "bytea" : "LONGBLOB";
    }
    return pg ? "text" : "LONGTEXT";
}

std::string SqlDdl::columnList(const SqlTable& t) const
{
    std::string s = "(";
    for (std::size_t i = 0; i < t.columns.size(); ++i)
        s += (i ? ", " : "") + quote(t.columns[i].name);
    return s + ")";
}

bool SqlDdl::keysAtCreate(const SqlTable&) const
{
    // MariaDB's tables are stored in primary key order (a key added later
    // rebuilds the table) and an AUTO_INCREMENT column must be a key when
    // the table is made; SQLite cannot add a primary key to a table.
    return dialect_ != SqlDialect::PostgreSql;
}

std::string SqlDdl::dropTable(const SqlTable& t) const
{
    return "DROP TABLE IF EXISTS " + quote(t.name);
}

namespace {

std::string keyList(const SqlDdl& ddl, const SqlTable& t, const std::vector<std::size_t>& cols)
{
    std::string s = "(";
    for (std::size_t i = 0; i < cols.size(); ++i)
        s += (i ? ", " : "") + ddl.quote(t.columns[cols[i]].name);
    return s + ")";
}

} // namespace

std::string SqlDdl::createTable(const SqlTable& t) const
{
    std::string s = "CREATE TABLE " + quote(t.name) + " (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const SqlColumn& c = t.columns[i];
        s += (i ? ",\n  " : "\n  ") + quote(c.name) + " " + columnType(c);
        if (c.notNull && !(c.identity && dialect_ == SqlDialect::PostgreSql))
            s += " NOT NULL";
        if (c.defaultLiteral)
            s += " DEFAULT " + *c.defaultLiteral;
    }
    if (keysAtCreate(t)) {
        if (!t.primaryKey.empty())
            s += ",\n  PRIMARY KEY " + keyList(*this, t, t.primaryKey);
        // An AUTO_INCREMENT column outside the primary key needs a key of
        // its own.
        for (std::size_t i = 0; i < t.columns.size(); ++i)
            if (dialect_ == SqlDialect::MySql && t.columns[i].identity
                && std::find(t.primaryKey.begin(), t.primaryKey.end(), i) == t.primaryKey.end())
                s += ",\n  KEY " + keyList(*this, t, {i});
        if (dialect_ == SqlDialect::Sqlite)
            for (const SqlCheck& c : t.checks)
                s += ",\n  CONSTRAINT " + quote(c.name) + " CHECK (" + c.expression + ")";
    }
    s += "\n)";
    if (dialect_ == SqlDialect::MySql)
        s += " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin";
    return s;
}

std::vector<std::string> SqlDdl::afterData(const SqlTable& t) const
{
    std::vector<std::string> out;
    const std::string table = quote(t.name);
    if (!keysAtCreate(t) && !t.primaryKey.empty())
        out.push_back("ALTER TABLE " + table + " ADD PRIMARY KEY " + keyList(*this, t, t.primaryKey));
    for (const SqlIndex& i : t.indexes)
        out.push_back(std::string(i.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + quote(i.name) + " ON "
            + table + " " + keyList(*this, t, i.columns));
    if (dialect_ != SqlDialect::Sqlite) {
        for (const SqlCheck& c : t.checks)
            out.push_back("ALTER TABLE " + table + " ADD CONSTRAINT " + quote(c.name) + " CHECK (" + c.expression + ")");
        for (const SqlForeignKey& f : t.foreignKeys) {
            std::string refs;
            for (std::size_t i = 0; i < f.refColumns.size(); ++i)
                refs += (i ? ", " : "") + quote(f.refColumns[i]);
            out.push_back("ALTER TABLE " + table + " ADD CONSTRAINT " + quote(f.name) + " FOREIGN KEY "
                + keyList(*this, t, f.columns) + " REFERENCES " + quote(f.refTable) + " (" + refs + ")");
        }
    }
    if (t.identityNext > 0) {
        for (const SqlColumn& c : t.columns) {
            if (!c.identity)
                continue;
            if (dialect_ == SqlDialect::PostgreSql)
                out.push_back("ALTER TABLE " + table + " ALTER COLUMN " + quote(c.name) + " RESTART WITH "
                    + std::to_string(t.identityNext));
            else if (dialect_ == SqlDialect::MySql)
                out.push_back("ALTER TABLE " + table + " AUTO_INCREMENT = " + std::to_string(t.identityNext));
            break;
        }
    }
    return out;
}

std::string mySqlInfileColumns(const SqlDdl& ddl, const SqlTable& t, std::string& setClause)
{
    std::string s = "(";
    setClause.clear();
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        s += i ? ", " : "";
        if (fieldTypeInfo(t.columns[i].type).kind == ValueKind::Binary) {
            const std::string var = "@v" + std::to_string(i);
            s += var;
            setClause += (setClause.empty() ? " SET " : ", ") + ddl.quote(t.columns[i].name) + " = UNHEX(" + var + ")";
        } else {
            s += ddl.quote(t.columns[i].name);
        }
    }
    return s + ")";
}

// --- Rows -------------------------------------------------------------------

SqlRows::SqlRows(const Table& table, SqlDialect dialect, SqlRowForm form)
    : table_(table), dialect_(dialect), form_(form), reader_(table)
{
    blocks_ = reader_.blockCount();
}

SqlRows::~SqlRows() = default;

namespace {

const char kHex[] = "0123456789abcdef";

void appendHexBytes(std::string_view v, std::string& out)
{
    for (unsigned char c : v) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
}

// Text in COPY's or LOAD DATA's text format.
void appendCopyText(std::string_view v, bool mySql, std::string& out)
{
    for (char c : v) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0':
            if (mySql)
                out += "\\0";
            break; // PostgreSQL's text holds no NUL
        default: out.push_back(c);
        }
    }
}

// A quoted SQL string. The shells read scripts by lines and may drop a CR
// before a line end: MySQL's strings escape CR and LF, SQLite's (which
// have no escapes) give a text holding a CR as its bytes.
void appendLiteral(std::string_view v, SqlDialect d, std::string& out)
{
    if (d == SqlDialect::Sqlite && v.find('\r') != std::string_view::npos) {
        out += "CAST(X'";
        appendHexBytes(v, out);
        out += "' AS TEXT)";
        return;
    }
    out.push_back('\'');
    for (char c : v) {
        if (c == '\'')
            out += d == SqlDialect::MySql ? "\\'" : "''";
        else if (c == '\\' && d == SqlDialect::MySql)
            out += "\\\\";
        else if (c == '\r' && d == SqlDialect::MySql)
            out += "\\r";
        else if (c == '\n' && d == SqlDialect::MySql)
            out += "\\n";
        else if (c == '\0') {
            if (d == SqlDialect::MySql)
                out += "\\0";
        } else
            out.push_back(c);
    }
    out.push_back('\'');
}

} // namespace

void SqlRows::appendValue(std::size_t i, const std::uint8_t* rec, std::string& out)
{
    const Field& f = table_.fields()[i];
    const FieldTypeInfo& t = f.info();
    const std::uint8_t* raw = rec + f.offset;
    const bool literal = form_ == SqlRowForm::SqlLiterals;
    const auto null = [&] { out += literal ? "NULL" : "\\N"; };
    const auto text = [&](std::string_view v) {
        if (literal)
            appendLiteral(v, dialect_, out);
        else
            appendCopyText(v, form_ == SqlRowForm::MySqlInfile, out);
    };
    const auto bytes = [&](std::string_view v) {
        if (form_ == SqlRowForm::PgCopyText) {
            out += "\\\\x";
            appendHexBytes(v, out);
        } else if (form_ == SqlRowForm::MySqlInfile) {
            appendHexBytes(v, out);
        } else if (dialect_ == SqlDialect::PostgreSql) {
            out += "'\\x";
            appendHexBytes(v, out);
            out += "'::bytea";
        } else {
            out += "X'";
            appendHexBytes(v, out);
            out += "'";
        }
    };
    const TextDecoder& decoder = table_.decoder();
    if (t.blob != BlobForm::None) {
        if (reader_.blobLength(rec, i) == 0)
            return null();
        std::string_view v = reader_.blob(rec, i);
        if (t.kind == ValueKind::Text) {
            if (t.blob == BlobForm::RichText)
                v = formattedMemoText(v);
            scratch_.clear();
            decoder.appendUtf8(reinterpret_cast<const std::uint8_t*>(v.data()), v.size(), scratch_);
            return text(scratch_);
        }
        return bytes(v);
    }
    char buf[64];
    char* e = nullptr;
    switch (t.kind) {
    case ValueKind::Text: {
        const void* nul = std::memchr(raw, 0, f.length);
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - raw) : f.length;
        if (n == 0)
            return null();
        scratch_.clear();
        decoder.appendUtf8(raw, n, scratch_);
        return text(scratch_);
    }
    case ValueKind::Binary:
        if (isBlank(raw, f.length))
            return null();
        return bytes(std::string_view(reinterpret_cast<const char*>(raw), f.length));
    case ValueKind::Integer: {
        if (f.length == 2 ? (raw[0] | raw[1]) == 0 : (raw[0] | raw[1] | raw[2] | raw[3]) == 0)
            return null();
        const std::int64_t v = f.length == 2 ? text::decodeInt16(raw) : text::decodeInt32(raw);
        if (f.type == FieldType::AutoIncrement)
            identityMax_ = std::max(identityMax_, v);
        e = text::writeInt(v, buf);
        out.append(buf, e);
        return;
    }
    case ValueKind::Double:
        if (isBlank(raw, 8))
            return null();
        e = text::writeDouble(text::decodeDouble(raw), buf);
        out.append(buf, e);
        return;
    case ValueKind::Logical: {
        if (raw[0] == 0)
            return null();
        const bool v = (raw[0] ^ 0x80) != 0;
        if (form_ == SqlRowForm::PgCopyText)
            out += v ? "t" : "f";
        else if (form_ == SqlRowForm::MySqlInfile || dialect_ == SqlDialect::Sqlite)
            out += v ? "1" : "0";
        else
            out += v ? "TRUE" : "FALSE";
        return;
    }
    case ValueKind::Bcd:
        if (isBlankBcd(raw))
            return null();
        e = text::writeBcd(raw, f.scale(), buf);
        // Exact digits: bare numbers where the column is numeric, text in
        // SQLite (and in a MariaDB column too wide for DECIMAL, which takes
        // the same quoted).
        if (literal && dialect_ == SqlDialect::Sqlite)
            appendLiteral(std::string_view(buf, static_cast<std::size_t>(e - buf)), dialect_, out);
        else
            out.append(buf, e);
        return;
    case ValueKind::Date:
        if ((raw[0] | raw[1] | raw[2] | raw[3]) == 0)
            return null();
        e = text::writeDate(text::decodeInt32(raw), buf);
        break;
    case ValueKind::Time:
        if ((raw[0] | raw[1] | raw[2] | raw[3]) == 0)
            return null();
        e = text::writeTime(text::decodeInt32(raw), buf);
        break;
    case ValueKind::Timestamp:
        if (isBlank(raw, 8))
            return null();
        e = text::writeTimestamp(text::decodeDouble(raw), buf);
        break;
    }
    if (literal)
        appendLiteral(std::string_view(buf, static_cast<std::size_t>(e - buf)), dialect_, out);
    else
        out.append(buf, e);
}

bool SqlRows::next(std::string& out)
{
    while (inBlock_ >= blockCount_) {
        if (finished_)
            return false;
        if (recs_)
            reader_.checkBlockWhole(block_++);
        if (block_ >= blocks_) {
            // Records read from a table rewritten meanwhile may mix two
            // states: then none of them counts.
            table_.verifyUnchanged();
            finished_ = true;
            recs_ = nullptr;
            return false;
        }
        blockCount_ = 0;
        recs_ = reader_.block(block_, blockCount_, blocks_);
        inBlock_ = 0;
    }
    const std::uint8_t* rec = recs_ + std::size_t(inBlock_++) * table_.recordSize();
    const bool literal = form_ == SqlRowForm::SqlLiterals;
    const char separator = form_ == SqlRowForm::SqlLiterals ? ',' : '\t';
    if (literal)
        out.push_back('(');
    for (std::size_t i = 0; i < table_.fields().size(); ++i) {
        if (i)
            out.push_back(separator);
        appendValue(i, rec, out);
    }
    out.push_back(literal ? ')' : '\n');
    ++done_;
    return true;
}

// --- Scripts ----------------------------------------------------------------

void writeSqlScript(const std::vector<const Table*>& tables, const std::vector<SqlTable>& forms,
    const SqlScriptOptions& options, const SqlSink& sink,
    const std::function<void(std::size_t, std::uint64_t, std::uint64_t)>& progress)
{
    const SqlDialect d = options.dialect;
    const SqlDdl ddl(d);
    std::string out;
    switch (d) {
    case SqlDialect::PostgreSql:
        out += "-- Paradox tables for psql -f\n"
               "\\set ON_ERROR_STOP on\n"
               "SET client_encoding = 'UTF8';\n"
               "SET standard_conforming_strings = on;\n";
        if (options.singleTransaction)
            out += "BEGIN;\n";
        break;
    case SqlDialect::MySql:
        out += "-- Paradox tables for the mariadb or mysql client\n"
               "SET NAMES utf8mb4;\n"
               "SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO,STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION';\n"
               "SET SESSION time_zone = '+00:00';\n"
               "SET SESSION foreign_key_checks = 0;\n";
        if (options.singleTransaction)
            out += "START TRANSACTION;\n";
        break;
    case SqlDialect::Sqlite:
        out += "-- Paradox tables for sqlite3\n"
               "PRAGMA foreign_keys = OFF;\n"
               "BEGIN;\n";
        break;
    }
    std::vector<SqlTable> done(forms);
    if (options.ifExists != IfTableExists::Append) {
        for (const SqlTable& t : forms) {
            out += "\n";
            if (options.ifExists == IfTableExists::Replace)
                out += ddl.dropTable(t) + ";\n";
            out += ddl.createTable(t) + ";\n";
        }
    }
    sink(out);
    out.clear();
    constexpr std::size_t kFlush = 256 * 1024;
    for (std::size_t n = 0; n < tables.size(); ++n) {
        const SqlTable& t = forms[n];
        SqlRows rows(*tables[n], d, d == SqlDialect::PostgreSql ? SqlRowForm::PgCopyText : SqlRowForm::SqlLiterals);
        const std::string head = d == SqlDialect::PostgreSql
            ? "\nCOPY " + ddl.quote(t.name) + " " + ddl.columnList(t) + " FROM stdin;\n"
            : "INSERT INTO " + ddl.quote(t.name) + " " + ddl.columnList(t) + " VALUES\n";
        if (d == SqlDialect::PostgreSql) {
            out += head;
            while (rows.next(out)) {
                if (out.size() >= kFlush) {
                    sink(out);
                    out.clear();
                    if (progress)
                        progress(n, rows.done(), rows.total());
                }
            }
            out += "\\.\n";
        } else {
            out += "\n";
            std::size_t statementStart = std::string::npos;
            std::string row;
            while (true) {
                row.clear();
                const bool more = rows.next(row);
                const bool open = statementStart != std::string::npos;
                if (open && (!more || out.size() - statementStart + row.size() > options.insertBytes)) {
                    out += ";\n";
                    statementStart = std::string::npos;
                }
                if (!more)
                    break;
                if (statementStart == std::string::npos) {
                    if (out.size() >= kFlush) {
                        sink(out);
                        out.clear();
                        if (progress)
                            progress(n, rows.done(), rows.total());
                    }
                    statementStart = out.size();
                    out += head;
                } else {
                    out += ",\n";
                }
                out += row;
            }
        }
        done[n].identityNext = std::max<std::int64_t>(t.identityNext, rows.identityMax() > 0 ? rows.identityMax() + 1 : 0);
        if (progress)
            progress(n, rows.done(), rows.total());
    }
    out += "\n";
    if (options.ifExists != IfTableExists::Append)
        for (const SqlTable& t : done)
            for (const std::string& s : ddl.afterData(t))
                out += s + ";\n";
    if (d == SqlDialect::Sqlite || options.singleTransaction)
        out += "COMMIT;\n";
    if (d == SqlDialect::MySql)
        out += "SET SESSION foreign_key_checks = 1;\n";
    sink(out);
}

} // namespace pdx
