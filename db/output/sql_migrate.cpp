// SPDX-License-Identifier: MIT
#include "output/sql_migrate.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "files/i18n.h"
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
    std::string n = fit(name, "table", tables_);
    constraints_.push_back(tables_.back());
    return n;
}

std::string SqlNames::constraint(std::string_view name)
{
    return fit(name, "index", constraints_);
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

namespace {

// A comment's words on one line, without what would end a comment or a
// string.
std::string oneLine(std::string_view s)
{
    std::string out;
    for (char c : s)
        out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    return out;
}

// An SQL string literal of plain text ('' for a quote; MySQL's backslash
// doubled).
std::string plainLiteral(std::string_view v, SqlDialect d)
{
    std::string out = "'";
    for (char c : v) {
        if (c == '\'')
            out += "''";
        else if (c == '\\' && d == SqlDialect::MySql)
            out += "\\\\";
        else if (c != '\0')
            out.push_back(c);
    }
    return out + "'";
}

} // namespace

std::string SqlDdl::createTable(const SqlTable& t) const
{
    const bool sqlite = dialect_ == SqlDialect::Sqlite;
    const bool my = dialect_ == SqlDialect::MySql;
    // Parts of the statement; SQLite's lookups follow their column as a
    // "--" comment that ends the line (sqlite_master keeps it).
    std::vector<std::string> parts;
    std::vector<std::string> notes;
    for (const SqlColumn& c : t.columns) {
        std::string s = quote(c.name) + " " + columnType(c);
        // NOT NULL comes after the data but in SQLite, which cannot add it.
        if (c.notNull && sqlite)
            s += " NOT NULL";
        if (c.defaultLiteral)
            s += " DEFAULT " + *c.defaultLiteral;
        if (my && !c.comment.empty())
            s += " COMMENT " + plainLiteral(c.comment, dialect_);
        parts.push_back(std::move(s));
        notes.push_back(sqlite && !c.comment.empty() ? " -- " + oneLine(c.comment) : std::string());
    }
    if (keysAtCreate(t)) {
        if (!t.primaryKey.empty())
            parts.push_back("PRIMARY KEY " + keyList(*this, t, t.primaryKey));
        // An AUTO_INCREMENT column outside the primary key needs a key of
        // its own.
        for (std::size_t i = 0; i < t.columns.size(); ++i)
            if (my && t.columns[i].identity
                && std::find(t.primaryKey.begin(), t.primaryKey.end(), i) == t.primaryKey.end())
                parts.push_back("KEY " + keyList(*this, t, {i}));
        if (sqlite) {
            for (const SqlCheck& c : t.checks)
                parts.push_back("CONSTRAINT " + quote(c.name) + " CHECK (" + c.expression + ")");
            // Not enforced unless PRAGMA foreign_keys=ON: the order of
            // loading does not matter.
            for (const SqlForeignKey& f : t.foreignKeys) {
                std::string refs;
                for (std::size_t i = 0; i < f.refColumns.size(); ++i)
                    refs += (i ? ", " : "") + quote(f.refColumns[i]);
                parts.push_back("CONSTRAINT " + quote(f.name) + " FOREIGN KEY " + keyList(*this, t, f.columns)
                    + " REFERENCES " + quote(f.refTable) + " (" + refs + ")"
                    + (f.onUpdate.empty() ? "" : " ON UPDATE " + f.onUpdate));
            }
        }
    }
    notes.resize(parts.size());
    std::string s = "CREATE TABLE " + quote(t.name) + " (";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        s += (i ? "\n  " : "\n  ") + parts[i];
        if (i + 1 < parts.size())
            s += ",";
        s += notes[i];
    }
    s += "\n)";
    if (my)
        s += " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin";
    return s;
}

namespace {

// Columns of a text type: a case-insensitive index compares their lower
// case.
bool textColumn(const SqlColumn& c)
{
    return fieldTypeInfo(c.type).kind == ValueKind::Text;
}

// Columns MySQL indexes by a prefix only.
bool mySqlLongColumn(const SqlColumn& c)
{
    return fieldTypeInfo(c.type).blob != BlobForm::None || fieldTypeInfo(c.type).kind == ValueKind::Binary;
}

} // namespace

// The longest prefix of a TEXT or BLOB column that a MySQL index takes.
constexpr int kMySqlIndexPrefix = 255;

std::vector<SqlStatement> SqlDdl::afterDataStatements(const SqlTable& t) const
{
    std::vector<SqlStatement> out;
    const std::string table = quote(t.name);
    const bool pg = dialect_ == SqlDialect::PostgreSql;
    const bool my = dialect_ == SqlDialect::MySql;
    if (!keysAtCreate(t) && !t.primaryKey.empty())
        out.push_back({"ALTER TABLE " + table + " ADD PRIMARY KEY " + keyList(*this, t, t.primaryKey)});
    for (const SqlIndex& i : t.indexes) {
        std::string cols = "(";
        for (std::size_t k = 0; k < i.columns.size(); ++k) {
            const SqlColumn& c = t.columns[i.columns[k]];
            std::string col = quote(c.name);
            if (i.caseInsensitive && textColumn(c)) {
                if (pg)
                    col = "lower(" + col + ")";
                else if (dialect_ == SqlDialect::Sqlite)
                    col += " COLLATE NOCASE";
            }
            if (my && mySqlLongColumn(c))
                col += "(" + std::to_string(kMySqlIndexPrefix) + ")";
            if (k < i.descending.size() && i.descending[k])
                col += " DESC";
            cols += (k ? ", " : "") + col;
        }
        cols += ")";
        out.push_back({std::string(i.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + quote(i.name) + " ON "
                + table + " " + cols,
            i.rule});
    }
    if (dialect_ != SqlDialect::Sqlite) {
        for (std::size_t k = 0; k < t.columns.size(); ++k) {
            const SqlColumn& c = t.columns[k];
            if (!c.notNull || (pg && c.identity))
                continue;
            int rule = -1;
            for (std::size_t r = 0; r < t.rules.size(); ++r)
                if (t.rules[r].kind == SqlRuleKind::NotNull && t.rules[r].columns == std::vector<std::size_t>{k})
                    rule = static_cast<int>(r);
            if (pg) {
                out.push_back({"ALTER TABLE " + table + " ALTER COLUMN " + quote(c.name) + " SET NOT NULL", rule});
            } else {
                // MySQL states the whole column again.
                std::string def = quote(c.name) + " " + columnType(c) + " NOT NULL";
                if (c.defaultLiteral)
                    def += " DEFAULT " + *c.defaultLiteral;
                if (!c.comment.empty())
                    def += " COMMENT " + plainLiteral(c.comment, dialect_);
                out.push_back({"ALTER TABLE " + table + " MODIFY COLUMN " + def, rule});
            }
        }
        for (const SqlCheck& c : t.checks)
            out.push_back({"ALTER TABLE " + table + " ADD CONSTRAINT " + quote(c.name) + " CHECK (" + c.expression
                    + ")" + (c.notValid && pg ? " NOT VALID" : ""),
                c.rule});
    }
    if (pg) {
        for (std::size_t k = 0; k < t.columns.size(); ++k) {
            if (t.columns[k].comment.empty())
                continue;
            int rule = -1;
            for (std::size_t r = 0; r < t.rules.size(); ++r)
                if (t.rules[r].kind == SqlRuleKind::Lookup && t.rules[r].columns == std::vector<std::size_t>{k})
                    rule = static_cast<int>(r);
            out.push_back({"COMMENT ON COLUMN " + table + "." + quote(t.columns[k].name) + " IS "
                    + plainLiteral(t.columns[k].comment, dialect_),
                rule});
        }
    }
    if (t.identityNext > 0) {
        for (const SqlColumn& c : t.columns) {
            if (!c.identity)
                continue;
            if (pg)
                out.push_back({"ALTER TABLE " + table + " ALTER COLUMN " + quote(c.name) + " RESTART WITH "
                    + std::to_string(t.identityNext)});
            else if (my)
                out.push_back({"ALTER TABLE " + table + " AUTO_INCREMENT = " + std::to_string(t.identityNext)});
            break;
        }
    }
    return out;
}

std::vector<std::string> SqlDdl::afterData(const SqlTable& t) const
{
    std::vector<std::string> out;
    for (SqlStatement& s : afterDataStatements(t))
        out.push_back(std::move(s.sql));
    return out;
}

std::vector<SqlStatement> SqlDdl::foreignKeys(const SqlTable& t) const
{
    std::vector<SqlStatement> out;
    if (dialect_ == SqlDialect::Sqlite)
        return out; // in CREATE TABLE
    for (const SqlForeignKey& f : t.foreignKeys) {
        std::string refs;
        for (std::size_t i = 0; i < f.refColumns.size(); ++i)
            refs += (i ? ", " : "") + quote(f.refColumns[i]);
        out.push_back({"ALTER TABLE " + quote(t.name) + " ADD CONSTRAINT " + quote(f.name) + " FOREIGN KEY "
                + keyList(*this, t, f.columns) + " REFERENCES " + quote(f.refTable) + " (" + refs + ")"
                + (f.onUpdate.empty() ? "" : " ON UPDATE " + f.onUpdate)
                + (f.notValid && dialect_ == SqlDialect::PostgreSql ? " NOT VALID" : ""),
            f.rule});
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
    if (options.ifExists != IfTableExists::Append) {
        for (const SqlTable& t : done)
            for (const std::string& s : ddl.afterData(t))
                out += s + ";\n";
        // The links once every master has its key.
        for (const SqlTable& t : done)
            for (const SqlStatement& s : ddl.foreignKeys(t))
                out += s.sql + ";\n";
    }
    if (d == SqlDialect::Sqlite || options.singleTransaction)
        out += "COMMIT;\n";
    if (d == SqlDialect::MySql)
        out += "SET SESSION foreign_key_checks = 1;\n";
    sink(out);
}

// --- Structure ----------------------------------------------------------------

std::string SqlRunTables::sqlName(const std::string& paradoxName) const
{
    const std::string key = lowerAscii(paradoxName);
    for (const auto& [from, to] : names)
        if (lowerAscii(from) == key)
            return to;
    return {};
}

namespace {

// A value of a field whose value lies in the record, as text: the text the
// rows carry (value_text.h), the same for equal values of fields of one
// kind. nullopt when blank.
std::optional<std::string> storedText(const Table& table, std::size_t i, const std::uint8_t* raw)
{
    const Field& f = table.fields()[i];
    const FieldTypeInfo& t = f.info();
    char buf[64];
    char* e = buf;
    switch (t.kind) {
    case ValueKind::Text: {
        const void* nul = std::memchr(raw, 0, f.length);
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - raw) : f.length;
        if (n == 0)
            return std::nullopt;
        std::string out;
        table.decoder().appendUtf8(raw, n, out);
        return out;
    }
    case ValueKind::Binary:
        if (isBlank(raw, f.length))
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(raw), f.length);
    case ValueKind::Integer:
        if (f.length == 2 ? (raw[0] | raw[1]) == 0 : (raw[0] | raw[1] | raw[2] | raw[3]) == 0)
            return std::nullopt;
        e = text::writeInt(f.length == 2 ? text::decodeInt16(raw) : text::decodeInt32(raw), buf);
        break;
    case ValueKind::Double:
        if (isBlank(raw, 8))
            return std::nullopt;
        e = text::writeDouble(text::decodeDouble(raw), buf);
        break;
    case ValueKind::Logical:
        if (raw[0] == 0)
            return std::nullopt;
        return std::string((raw[0] ^ 0x80) != 0 ? "1" : "0");
    case ValueKind::Bcd:
        if (isBlankBcd(raw))
            return std::nullopt;
        e = text::writeBcd(raw, f.scale(), buf);
        break;
    case ValueKind::Date:
        if ((raw[0] | raw[1] | raw[2] | raw[3]) == 0)
            return std::nullopt;
        e = text::writeDate(text::decodeInt32(raw), buf);
        break;
    case ValueKind::Time:
        if ((raw[0] | raw[1] | raw[2] | raw[3]) == 0)
            return std::nullopt;
        e = text::writeTime(text::decodeInt32(raw), buf);
        break;
    case ValueKind::Timestamp:
        if (isBlank(raw, 8))
            return std::nullopt;
        e = text::writeTimestamp(text::decodeDouble(raw), buf);
        break;
    }
    return std::string(buf, e);
}

// The SQL literal of a value in its text form (storedText), typed as the
// dialect's column of the field holds it.
std::string literalOf(const SqlColumn& c, const std::string& v, SqlDialect d)
{
    const ValueKind kind = fieldTypeInfo(c.type).kind;
    const bool sqlite = d == SqlDialect::Sqlite;
    std::string out;
    switch (kind) {
    case ValueKind::Integer:
    case ValueKind::Double: return v;
    case ValueKind::Logical: return sqlite ? v : v == "1" ? "TRUE" : "FALSE";
    case ValueKind::Bcd:
        // Exact digits: a number where the column is numeric, text where
        // the column holds the digits as text.
        if (sqlite || (d == SqlDialect::MySql && c.scale > kMySqlMaxScale))
            appendLiteral(v, d, out);
        else
            out = v;
        return out;
    case ValueKind::Date:
    case ValueKind::Time:
    case ValueKind::Timestamp:
        appendLiteral(v, d, out);
        if (sqlite)
            return out;
        return (kind == ValueKind::Date ? "DATE " : kind == ValueKind::Time ? "TIME " : "TIMESTAMP ") + out;
    case ValueKind::Binary:
        out = d == SqlDialect::PostgreSql ? "'\\x" : "X'";
        appendHexBytes(v, out);
        return out + (d == SqlDialect::PostgreSql ? "'::bytea" : "'");
    case ValueKind::Text: appendLiteral(v, d, out); return out;
    }
    return out;
}

// Compares two decimal numbers in text ("-12.50", "3", "0.125").
int compareDecimal(std::string_view a, std::string_view b)
{
    const bool na = !a.empty() && a[0] == '-', nb = !b.empty() && b[0] == '-';
    if (na)
        a.remove_prefix(1);
    if (nb)
        b.remove_prefix(1);
    const auto isZero = [](std::string_view s) { return s.find_first_not_of("0.") == std::string_view::npos; };
    const int sa = isZero(a) ? 0 : na ? -1 : 1, sb = isZero(b) ? 0 : nb ? -1 : 1;
    if (sa != sb)
        return sa < sb ? -1 : 1;
    const auto split = [](std::string_view s) {
        const std::size_t dot = s.find('.');
        std::string_view i = s.substr(0, dot), f = dot == std::string_view::npos ? "" : s.substr(dot + 1);
        while (!i.empty() && i[0] == '0')
            i.remove_prefix(1);
        return std::pair<std::string, std::string>(i, f);
    };
    auto [ia, fa] = split(a);
    auto [ib, fb] = split(b);
    int c = ia.size() != ib.size() ? (ia.size() < ib.size() ? -1 : 1) : ia.compare(ib) < 0 ? -1 : ia.compare(ib) > 0;
    if (c == 0) {
        const std::size_t n = std::max(fa.size(), fb.size());
        fa.resize(n, '0');
        fb.resize(n, '0');
        c = fa.compare(fb) < 0 ? -1 : fa.compare(fb) > 0;
    }
    return sa < 0 ? -c : c;
}

// Compares two values of field `i` as stored in the record (neither blank).
int compareStored(const Table& table, std::size_t i, const std::uint8_t* a, const std::uint8_t* b)
{
    const Field& f = table.fields()[i];
    const auto cmp = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    switch (f.info().kind) {
    case ValueKind::Integer:
        return f.length == 2 ? cmp(text::decodeInt16(a), text::decodeInt16(b))
                             : cmp(text::decodeInt32(a), text::decodeInt32(b));
    case ValueKind::Double:
    case ValueKind::Timestamp: return cmp(text::decodeDouble(a), text::decodeDouble(b));
    case ValueKind::Date:
    case ValueKind::Time: return cmp(text::decodeInt32(a), text::decodeInt32(b));
    case ValueKind::Logical: return cmp(a[0], b[0]);
    case ValueKind::Bcd: {
        char x[64], y[64];
        char* ex = text::writeBcd(a, f.scale(), x);
        char* ey = text::writeBcd(b, f.scale(), y);
        return compareDecimal(std::string_view(x, static_cast<std::size_t>(ex - x)),
            std::string_view(y, static_cast<std::size_t>(ey - y)));
    }
    case ValueKind::Text:
    case ValueKind::Binary: {
        // Text compares by its UTF-8 bytes, as a binary collation does.
        const std::optional<std::string> x = storedText(table, i, a), y = storedText(table, i, b);
        return cmp(x.value_or(""), y.value_or(""));
    }
    }
    return 0;
}

const char* ruleKindName(SqlRuleKind k)
{
    switch (k) {
    case SqlRuleKind::Index: return "index";
    case SqlRuleKind::NotNull: return "not-null";
    case SqlRuleKind::Default: return "default";
    case SqlRuleKind::Check: return "check";
    case SqlRuleKind::ForeignKey: return "foreign-key";
    case SqlRuleKind::Lookup: return "lookup";
    }
    return "?";
}

// The most memory the values of one rule may take while its rows are
// counted (a master's keys to find rows without a master, a unique index's
// values to find repeated ones), reckoned as the values' bytes and 64 bytes
// for each; beyond, the rule's rows are not counted.
constexpr std::uint64_t kMostKeyBytes = 256ull << 20;
constexpr std::uint64_t kKeyOverhead = 64;

} // namespace

const char* sqlRuleKindName(SqlRuleKind k)
{
    return ruleKindName(k);
}

const char* sqlRuleStateName(SqlRuleState s)
{
    switch (s) {
    case SqlRuleState::Carried: return "carried";
    case SqlRuleState::NotValid: return "not-valid";
    case SqlRuleState::LeftOut: return "left-out";
    }
    return "?";
}

void addStructure(SqlTable& form, const Table& table, const TableStructure& structure, SqlNames& names,
    const SqlRunTables& run)
{
    const SqlDialect d = names.dialect();
    const SqlDdl ddl(d);
    const std::vector<Field>& fields = table.fields();
    const auto col = [&](std::size_t i) { return ddl.quote(form.columns[i].name); };
    for (const SecondaryIndex& x : structure.indexes) {
        SqlRule r;
        r.kind = SqlRuleKind::Index;
        r.unique = x.unique;
        r.caseInsensitive = x.caseInsensitive;
        bool anyDescending = false;
        for (const IndexField& f : x.fields)
            anyDescending = anyDescending || f.descending;
        std::string cols;
        for (const IndexField& f : x.fields) {
            if (f.field >= fields.size())
                continue;
            r.columns.push_back(f.field);
            r.descending.push_back(f.descending || (x.descending && !anyDescending));
            cols += (cols.empty() ? "" : ", ") + col(f.field) + (r.descending.back() ? " DESC" : "");
        }
        if (r.columns.empty())
            continue;
        r.name = names.constraint(form.name + "_" + x.name);
        r.text = std::string(x.unique ? "UNIQUE " : "") + "INDEX (" + cols + ")"
            + (x.caseInsensitive ? " case-insensitive" : "");
        if (d == SqlDialect::MySql && x.unique)
            for (std::size_t c : r.columns)
                if (mySqlLongColumn(form.columns[c])) {
                    r.state = SqlRuleState::LeftOut;
                    r.why = trf("MySQL indexes only the first %s characters of a TEXT or BLOB column: a unique index there "
                                "would refuse values that differ beyond them",
                        {std::to_string(kMySqlIndexPrefix)});
                }
        form.rules.push_back(std::move(r));
    }
    // The fields that a link covers: their lookups are the link's.
    std::vector<bool> linked(fields.size(), false);
    for (const Reference& ref : structure.references)
        for (std::size_t f : ref.childFields)
            if (f < linked.size())
                linked[f] = true;
    for (const FieldRules& fr : structure.rules) {
        if (fr.field >= fields.size())
            continue;
        const std::size_t i = fr.field;
        const SqlColumn& c = form.columns[i];
        const bool blob = fieldTypeInfo(c.type).blob != BlobForm::None;
        if (fr.required && !c.identity) {
            SqlRule r;
            r.kind = SqlRuleKind::NotNull;
            r.columns = {i};
            r.text = col(i) + " NOT NULL";
            // PostgreSQL holds NOT NULL for new rows only as a check.
            if (d == SqlDialect::PostgreSql)
                r.name = names.constraint(form.name + "_" + c.name + "_not_null");
            form.rules.push_back(std::move(r));
        }
        const auto value = [&](const std::optional<RuleValue>& v) -> std::optional<std::string> {
            if (!v || v->blank || blob || v->raw.size() != fields[i].length)
                return std::nullopt;
            std::optional<std::string> text
                = storedText(table, i, reinterpret_cast<const std::uint8_t*>(v->raw.data()));
            if (!text)
                return std::nullopt;
            return literalOf(c, *text, d);
        };
        if (const std::optional<std::string> def = value(fr.defaultValue); def && !c.identity) {
            SqlRule r;
            r.kind = SqlRuleKind::Default;
            r.columns = {i};
            // SQLite takes an expression as a default only in parentheses.
            r.literal = d == SqlDialect::Sqlite && def->rfind("CAST(", 0) == 0 ? "(" + *def + ")" : *def;
            r.text = col(i) + " DEFAULT " + r.literal;
            form.rules.push_back(std::move(r));
        }
        const std::optional<std::string> lo = value(fr.minimum), hi = value(fr.maximum);
        if (lo || hi) {
            SqlRule r;
            r.kind = SqlRuleKind::Check;
            r.columns = {i};
            r.name = names.constraint(form.name + "_" + c.name + "_check");
            // SQLite holds BCD as its digits in text: compared as numbers.
            const std::string subject = d == SqlDialect::Sqlite && fieldTypeInfo(c.type).kind == ValueKind::Bcd
                ? "CAST(" + col(i) + " AS NUMERIC)"
                : col(i);
            const auto bound = [&](const std::string& lit) {
                return d == SqlDialect::Sqlite && fieldTypeInfo(c.type).kind == ValueKind::Bcd
                    ? lit.substr(1, lit.size() - 2)
                    : lit;
            };
            if (lo) {
                r.minimum = bound(*lo);
                r.minimumRaw = fr.minimum->raw;
                r.text = subject + " >= " + r.minimum;
            }
            if (hi) {
                r.maximum = bound(*hi);
                r.maximumRaw = fr.maximum->raw;
                r.text += (r.text.empty() ? "" : " AND ") + subject + " <= " + r.maximum;
            }
            form.rules.push_back(std::move(r));
        }
        if (fr.lookup && !linked[i]) {
            SqlRule r;
            r.kind = SqlRuleKind::Lookup;
            r.columns = {i};
            const std::string target = fr.lookup->table.resolved.empty() ? fr.lookup->table.stored
                                                                          : fr.lookup->table.resolved;
            r.literal = "lookup: a value of the first field of the table \"" + target + "\"";
            r.text = col(i) + " " + r.literal;
            form.rules.push_back(std::move(r));
        }
    }
    for (const Reference& ref : structure.references) {
        SqlRule r;
        r.kind = SqlRuleKind::ForeignKey;
        r.cascade = ref.update == UpdateRule::Cascade;
        r.master = ref.other.resolved.empty() ? ref.other.stored : ref.other.resolved;
        r.masterFields = ref.masterFields;
        std::string cols;
        for (std::size_t f : ref.childFields)
            if (f < fields.size()) {
                r.columns.push_back(f);
                cols += (cols.empty() ? "" : ", ") + col(f);
            }
        r.name = names.constraint(form.name + "_" + (ref.name.empty() ? r.master : ref.name) + "_fkey");
        r.text = "FOREIGN KEY (" + cols + ") REFERENCES " + r.master + (r.cascade ? " ON UPDATE CASCADE"
                                                                                  : " ON UPDATE RESTRICT");
        r.refTable = ref.other.resolved.empty() ? std::string() : run.sqlName(ref.other.resolved);
        if (r.columns.size() != ref.childFields.size() || r.columns.size() != ref.masterFields.size()
            || r.columns.empty()) {
            r.state = SqlRuleState::LeftOut;
            r.why = tr("the link's fields do not match the tables");
        } else if (r.refTable.empty()) {
            r.state = SqlRuleState::LeftOut;
            r.why = trf("the master table %s is not among the tables of this run", {r.master});
        } else {
            std::unique_ptr<Table> master;
            try {
                master = run.open ? run.open(ref.other.resolved) : nullptr;
            } catch (const std::exception& e) {
                r.why = trf("the master table cannot be opened: %s", {e.what()});
            }
            if (!master) {
                r.state = SqlRuleState::LeftOut;
                if (r.why.empty())
                    r.why = tr("the master table cannot be opened");
            } else {
                // The master's SQL names, as its own form gets them.
                std::vector<std::string> masterNames;
                for (const Field& f : master->fields())
                    masterNames.push_back(f.name);
                const std::vector<std::string> masterColumns = names.columns(masterNames);
                std::vector<std::size_t> key;
                for (int k = 0; k < master->keyFieldCount(); ++k)
                    key.push_back(static_cast<std::size_t>(k));
                std::vector<std::size_t> sorted = ref.masterFields;
                std::sort(sorted.begin(), sorted.end());
                if (sorted != key) {
                    r.state = SqlRuleState::LeftOut;
                    r.why = tr("the master's fields are not its primary key");
                } else {
                    for (std::size_t f : ref.masterFields)
                        r.refColumns.push_back(masterColumns[f]);
                }
            }
        }
        form.rules.push_back(std::move(r));
    }
}

namespace {

// Whether field `i` of the record is NULL in SQL.
bool nullValue(TableReader& reader, const Table& table, std::size_t i, const std::uint8_t* rec)
{
    const Field& f = table.fields()[i];
    if (f.info().blob != BlobForm::None)
        return reader.blobLength(rec, i) == 0;
    return !storedText(table, i, rec + f.offset).has_value();
}

// The values of `fields` of a record as one key; nullopt when one is NULL.
std::optional<std::string> keyOf(TableReader& reader, const Table& table, const std::vector<std::size_t>& fields,
    const std::uint8_t* rec, bool foldCase)
{
    std::string key;
    for (std::size_t i : fields) {
        const Field& f = table.fields()[i];
        std::optional<std::string> v;
        if (f.info().blob != BlobForm::None) {
            if (reader.blobLength(rec, i) != 0)
                v = std::string(reader.blob(rec, i));
        } else {
            v = storedText(table, i, rec + f.offset);
        }
        if (!v)
            return std::nullopt;
        if (foldCase && f.info().kind == ValueKind::Text)
            v = lowerAscii(*v);
        key += std::to_string(v->size()) + ":" + *v;
    }
    return key;
}

// Reads every record of `table`, handing each to `each`.
template <typename Each>
void eachRecord(const Table& table, TableReader& reader, Each&& each)
{
    const std::size_t blocks = reader.blockCount();
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint32_t count = 0;
        const std::uint8_t* recs = reader.block(b, count, blocks);
        for (std::uint32_t r = 0; r < count; ++r)
            each(recs + std::size_t(r) * table.recordSize());
        reader.checkBlockWhole(b);
    }
    table.verifyUnchanged();
}

} // namespace

void checkRules(const Table& table, SqlTable& form, SqlDialect dialect, const SqlRunTables& run)
{
    const SqlDdl ddl(dialect);
    std::vector<SqlRule>& rules = form.rules;
    // What each rule needs while the records are read.
    std::vector<std::unordered_set<std::string>> seen(rules.size());
    std::vector<std::unordered_set<std::string>> masterKeys(rules.size());
    std::vector<bool> active(rules.size(), false);
    std::vector<std::uint64_t> held(rules.size(), 0); // the bytes each rule's values take
    for (std::size_t n = 0; n < rules.size(); ++n) {
        SqlRule& r = rules[n];
        if (r.state == SqlRuleState::LeftOut)
            continue;
        switch (r.kind) {
        case SqlRuleKind::Index: active[n] = r.unique; break;
        case SqlRuleKind::NotNull:
        case SqlRuleKind::Check: active[n] = true; break;
        case SqlRuleKind::ForeignKey: {
            if (!run.open) {
                r.counted = false;
                r.why = tr("the master table cannot be opened");
                break;
            }
            try {
                const std::unique_ptr<Table> master = run.open(r.master);
                TableReader mr(*master);
                bool tooMany = false;
                eachRecord(*master, mr, [&](const std::uint8_t* rec) {
                    if (tooMany)
                        return;
                    if (std::optional<std::string> k = keyOf(mr, *master, r.masterFields, rec, false)) {
                        held[n] += k->size() + kKeyOverhead;
                        masterKeys[n].insert(std::move(*k));
                        tooMany = held[n] > kMostKeyBytes;
                    }
                });
                if (tooMany) {
                    masterKeys[n] = {};
                    r.counted = false;
                    r.why = tr("too many master records to look for rows without one");
                    break;
                }
                active[n] = true;
            } catch (const std::exception& e) {
                r.counted = false;
                r.why = trf("the master table cannot be read: %s", {e.what()});
            }
            break;
        }
        case SqlRuleKind::Default:
        case SqlRuleKind::Lookup: break;
        }
    }
    if (std::find(active.begin(), active.end(), true) != active.end()) {
        TableReader reader(table);
        eachRecord(table, reader, [&](const std::uint8_t* rec) {
            for (std::size_t n = 0; n < rules.size(); ++n) {
                if (!active[n])
                    continue;
                SqlRule& r = rules[n];
                switch (r.kind) {
                case SqlRuleKind::NotNull:
                    if (nullValue(reader, table, r.columns[0], rec))
                        ++r.violations;
                    break;
                case SqlRuleKind::Check: {
                    const std::size_t i = r.columns[0];
                    const std::uint8_t* raw = rec + table.fields()[i].offset;
                    if (nullValue(reader, table, i, rec))
                        break;
                    const auto* lo = reinterpret_cast<const std::uint8_t*>(r.minimumRaw.data());
                    const auto* hi = reinterpret_cast<const std::uint8_t*>(r.maximumRaw.data());
                    if ((!r.minimum.empty() && compareStored(table, i, raw, lo) < 0)
                        || (!r.maximum.empty() && compareStored(table, i, raw, hi) > 0))
                        ++r.violations;
                    break;
                }
                case SqlRuleKind::Index: {
                    // MySQL's tables compare text exactly (utf8mb4_bin).
                    const bool fold = r.caseInsensitive && dialect != SqlDialect::MySql;
                    if (std::optional<std::string> k = keyOf(reader, table, r.columns, rec, fold)) {
                        held[n] += k->size() + kKeyOverhead;
                        if (!seen[n].insert(std::move(*k)).second)
                            ++r.violations;
                    }
                    if (held[n] > kMostKeyBytes) {
                        active[n] = false;
                        seen[n] = {};
                        r.counted = false;
                        r.why = tr("too many records to look for repeated values");
                    }
                    break;
                }
                case SqlRuleKind::ForeignKey:
                    if (std::optional<std::string> k = keyOf(reader, table, r.columns, rec, false))
                        if (!masterKeys[n].count(*k))
                            ++r.violations;
                    break;
                default: break;
                }
            }
        });
    }
    // Settle each rule for the dialect and fill the slots.
    for (std::size_t n = 0; n < rules.size(); ++n) {
        SqlRule& r = rules[n];
        const int rule = static_cast<int>(n);
        if (r.state != SqlRuleState::LeftOut && brokenRule(r)) {
            const bool weaken = dialect == SqlDialect::PostgreSql && r.kind != SqlRuleKind::Index;
            r.state = weaken ? SqlRuleState::NotValid : SqlRuleState::LeftOut;
        }
        if (r.state == SqlRuleState::LeftOut)
            continue;
        switch (r.kind) {
        case SqlRuleKind::Index:
            form.indexes.push_back({r.name, r.columns, r.unique, r.descending, r.caseInsensitive, rule});
            break;
        case SqlRuleKind::NotNull:
            if (r.state == SqlRuleState::NotValid)
                form.checks.push_back({r.name, ddl.quote(form.columns[r.columns[0]].name) + " IS NOT NULL", true, rule});
            else
                form.columns[r.columns[0]].notNull = true;
            break;
        case SqlRuleKind::Default: form.columns[r.columns[0]].defaultLiteral = r.literal; break;
        case SqlRuleKind::Check:
            form.checks.push_back({r.name, r.text, r.state == SqlRuleState::NotValid, rule});
            break;
        case SqlRuleKind::ForeignKey: {
            SqlForeignKey f;
            f.name = r.name;
            f.columns = r.columns;
            f.refTable = r.refTable;
            f.refColumns = r.refColumns;
            f.onUpdate = r.cascade ? "CASCADE" : "RESTRICT";
            f.notValid = r.state == SqlRuleState::NotValid;
            f.rule = rule;
            form.foreignKeys.push_back(std::move(f));
            break;
        }
        case SqlRuleKind::Lookup: form.columns[r.columns[0]].comment = r.literal; break;
        }
    }
}

} // namespace pdx
