// SPDX-License-Identifier: MIT
// Moving tables into SQL databases: a neutral description of a table's SQL
// form (columns, primary key, and the indexes and constraints that the
// structure reader adds), the names each SQL dialect can hold, the DDL of
// each dialect, and the values of the records in the forms the loaders and
// the scripts send (PostgreSQL's COPY text, MariaDB's LOAD DATA text, SQL
// literals).
//
// Column types per dialect:
//
//   Paradox            PostgreSQL                MariaDB/MySQL       SQLite
//   Alpha              varchar(n)                VARCHAR(n)          TEXT
//   Memo, Fmt. memo    text                      LONGTEXT            TEXT
//   Short              smallint                  SMALLINT            INTEGER
//   Long               integer                   INT                 INTEGER
//   Autoincrement      integer identity          INT AUTO_INCREMENT  INTEGER
//   Number, Currency   double precision          DOUBLE              REAL
//   BCD (scale s)      numeric(32,s)             DECIMAL(32,s) *     TEXT (exact)
//   Date               date                      DATE                TEXT
//   Time               time(3)                   TIME(3)             TEXT
//   Timestamp          timestamp(3)              DATETIME(3)         TEXT
//   Logical            boolean                   BOOLEAN             INTEGER
//   Bytes, Binary,
//   Graphic, OLE       bytea                     LONGBLOB            BLOB
//
// * MariaDB keeps at most 30 digits after the point: a BCD field with a
//   larger scale is VARCHAR(40) holding the exact digits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/paradox.h"
#include "format/structure.h"

namespace pdx {

enum class SqlDialect { PostgreSql, MySql, Sqlite };

// The dialect's name as the options give it ("postgresql", "mysql",
// "sqlite").
const char* sqlDialectName(SqlDialect d);

// One column of a table's SQL form.
struct SqlColumn {
    std::string name;       // as the dialect holds it (sqlNames)
    std::string sourceName; // the Paradox field's name
    FieldType type{};
    std::uint16_t length = 0; // Alpha: characters
    int scale = 0;            // BCD
    bool notNull = false;
    std::optional<std::string> defaultLiteral; // an SQL literal, as the dialect writes it
    bool identity = false;                     // an Autoincrement field
    std::string comment;                       // a table lookup, said in words ("" none)
};

// An index on columns (positions in SqlTable::columns).
struct SqlIndex {
    std::string name;
    std::vector<std::size_t> columns;
    bool unique = false;
    std::vector<bool> descending; // per column (empty: all ascending)
    bool caseInsensitive = false; // text columns compare without letter case
    int rule = -1;                // the SqlTable::rules entry it carries
};

// A check on one column's values, as an SQL expression of the column.
struct SqlCheck {
    std::string name;
    std::string expression;
    bool notValid = false; // PostgreSQL: for new rows only (rows loaded break it)
    int rule = -1;
};

// Columns that refer to another table's key.
struct SqlForeignKey {
    std::string name;
    std::vector<std::size_t> columns;
    std::string refTable;
    std::vector<std::string> refColumns;
    std::string onUpdate; // "CASCADE", "RESTRICT" ("": the dialect's default)
    bool notValid = false;
    int rule = -1;
};

// One rule of a table's structure files and what became of it in SQL.
enum class SqlRuleKind { Index, NotNull, Default, Check, ForeignKey, Lookup };
enum class SqlRuleState {
    Carried,  // in the database as it is
    NotValid, // PostgreSQL: a constraint for new rows; rows loaded break it
    LeftOut,  // not in the database (why says so)
};

struct SqlRule {
    SqlRuleKind kind = SqlRuleKind::Index;
    std::string name;                 // the SQL name of its index or constraint ("" for a column's own)
    std::string text;                 // what it says, in SQL terms, for messages and the report
    std::vector<std::size_t> columns; // positions in SqlTable::columns
    SqlRuleState state = SqlRuleState::Carried;
    std::uint64_t violations = 0;     // rows that break it
    bool counted = true;              // false: its rows could not be checked
    std::string why;                  // why it is left out or not checked (English)
    // Index: unique, case-insensitive, descending per column.
    bool unique = false;
    bool caseInsensitive = false;
    std::vector<bool> descending;
    // Default: the literal; Check: the bounds (literals; empty: none).
    std::string literal, minimum, maximum;
    // Stored values of the bounds and the default, in the record's form.
    std::string minimumRaw, maximumRaw;
    // ForeignKey: the master by its Paradox name and its SQL form's names.
    std::string master, refTable;
    std::vector<std::size_t> masterFields; // 0-based fields of the master
    std::vector<std::string> refColumns;
    bool cascade = false;
};

// A table's SQL form. The primary key comes from the table's header;
// indexes, checks and foreign keys are filled in from the table's
// structure files when they are read.
struct SqlTable {
    std::string name;       // as the dialect holds it
    std::string sourceName; // the Paradox table's name
    std::vector<SqlColumn> columns;
    std::vector<std::size_t> primaryKey;
    std::vector<SqlIndex> indexes;
    std::vector<SqlCheck> checks;
    std::vector<SqlForeignKey> foreignKeys;
    // The value an identity column continues from: the header's next
    // value, raised past the largest value loaded (0: none known).
    std::int64_t identityNext = 0;
    // The rules of the structure files (addStructure), whatever became of
    // them; the slots above hold those that are carried.
    std::vector<SqlRule> rules;
};

// A name that the dialect could not hold as it is, and what it became.
struct SqlRename {
    std::string table; // the Paradox table ("" when the table itself was renamed)
    std::string from, to;
};

// The names of a dialect: every table and column name kept as it is, quoted,
// unless the dialect cannot hold it:
//   PostgreSQL  longer than 63 bytes: cut at a character's end;
//   MySQL       longer than 64 characters: cut; trailing spaces dropped;
//               names the same but for letter case are the same name;
//   SQLite      names the same but for ASCII case are the same name;
//               "sqlite_" at the start gains "_" before it;
//   all         an empty name becomes "table" or "field".
// A name taken already gets "_2", "_3" ... (cut further to make room).
class SqlNames {
public:
    explicit SqlNames(SqlDialect dialect) : dialect_(dialect) {}
    // The name of a table, distinct from the tables named before.
    std::string table(std::string_view name);
    // The names of a table's columns, distinct among themselves.
    std::vector<std::string> columns(const std::vector<std::string>& names) const;
    // The name of an index or a constraint, distinct from every one named
    // before and from the tables (PostgreSQL and SQLite keep indexes
    // beside the tables, and PostgreSQL's constraints hold index names).
    std::string constraint(std::string_view name);
    SqlDialect dialect() const { return dialect_; }

private:
    std::string fit(std::string_view name, const char* empty, std::vector<std::string>& taken) const;
    SqlDialect dialect_;
    std::vector<std::string> tables_; // the keys of the names taken
    std::vector<std::string> constraints_;
};

// The SQL form of `table`, named `tableName` (already fitted by SqlNames),
// its columns fitted as SqlNames::columns does. Renamed columns are added
// to `renames`.
SqlTable describeForSql(const Table& table, const std::string& tableName, const SqlNames& names,
    std::vector<SqlRename>* renames = nullptr);

// The tables of one run, for the links between them: each table's Paradox
// name (as the folder names it) and its SQL name, and how to open one.
struct SqlRunTables {
    std::vector<std::pair<std::string, std::string>> names; // Paradox name, SQL name
    std::function<std::unique_ptr<Table>(const std::string&)> open;
    // The SQL name of a Paradox table of the run (matched without letter
    // case), empty when it is not in the run.
    std::string sqlName(const std::string& paradoxName) const;
};

// Adds the rules of the table's structure files to `form` (its indexes,
// required fields, defaults, minimum and maximum, links to masters of the
// run and lookups), every one Carried for now, or LeftOut with the reason
// when the dialect cannot hold it. Index and constraint names come from
// `names`. Then checkRules counts the rows that break them.
void addStructure(SqlTable& form, const Table& table, const TableStructure& structure, SqlNames& names,
    const SqlRunTables& run);

// Reads the records of `table` and counts for each rule of `form` the rows
// that break it (blank where required; below the minimum or above the
// maximum; a value repeated under a unique index; a link to no master
// record, the master's keys held in memory), then settles each rule for
// the dialect: one that no row breaks is Carried; a broken one is NotValid
// in PostgreSQL (a constraint for new rows; a unique index is LeftOut) and
// LeftOut in the others. Fills the slots (notNull, defaultLiteral, comment,
// indexes, checks, foreignKeys) with what is carried. Throws pdx::Error on
// a read failure of `table`; a master that cannot be read leaves its link
// uncounted (NotValid in PostgreSQL, else LeftOut).
void checkRules(const Table& table, SqlTable& form, SqlDialect dialect, const SqlRunTables& run);

// Words of the report: "index", "not-null", "default", "check",
// "foreign-key", "lookup"; "carried", "not-valid", "left-out".
const char* sqlRuleKindName(SqlRuleKind kind);
const char* sqlRuleStateName(SqlRuleState state);

// Whether a rule is left out or weakened because rows break it.
inline bool brokenRule(const SqlRule& r)
{
    return r.violations > 0 || !r.counted;
}

// An SQL statement of the DDL and the rule it carries (-1: none).
struct SqlStatement {
    std::string sql;
    int rule = -1;
};

// The DDL of a dialect, from a table's neutral form. Statements come
// without the closing semicolon.
class SqlDdl {
public:
    explicit SqlDdl(SqlDialect dialect) : dialect_(dialect) {}
    std::string quote(std::string_view name) const;
    std::string columnType(const SqlColumn& c) const;
    std::string dropTable(const SqlTable& t) const;
    // CREATE TABLE with the columns and their defaults (MySQL: and their
    // comments) and, where the dialect wants them at creation — MySQL with
    // an identity column, SQLite always — the keys; SQLite, which cannot
    // add constraints later, also its NOT NULL, CHECK and FOREIGN KEY, and
    // a column's comment as "--" after it.
    std::string createTable(const SqlTable& t) const;
    // What follows the data: primary key, indexes, NOT NULL, checks,
    // comments, the identity's next value. The foreign keys come last of
    // all, after every table's keys (foreignKeys).
    std::vector<std::string> afterData(const SqlTable& t) const;
    std::vector<SqlStatement> afterDataStatements(const SqlTable& t) const;
    std::vector<SqlStatement> foreignKeys(const SqlTable& t) const;
    // The list of quoted column names, "(a, b, c)".
    std::string columnList(const SqlTable& t) const;

private:
    bool keysAtCreate(const SqlTable& t) const;
    SqlDialect dialect_;
};

// How the rows of a table are written.
enum class SqlRowForm {
    PgCopyText,   // COPY's text format: tab between values, \N for NULL
    MySqlInfile,  // LOAD DATA's default format; binary values in hex
    SqlLiterals,  // "(v1, v2, ...)" as an INSERT's VALUES list
};

// The records of a table, encoded row by row for one dialect and form.
// Blob and text values are decoded to UTF-8. The source reads the table
// through its own reader.
class SqlRows {
public:
    SqlRows(const Table& table, SqlDialect dialect, SqlRowForm form);
    ~SqlRows();
    SqlRows(const SqlRows&) = delete;
    SqlRows& operator=(const SqlRows&) = delete;

    // Appends the next record's row to `out` (with the line end of the
    // text forms). False when there is none left: then the table has been
    // checked to be unchanged since it was opened. Throws pdx::Error.
    bool next(std::string& out);
    std::uint64_t done() const { return done_; }
    std::uint64_t total() const { return table_.recordCount(); }
    // The largest value of an Autoincrement field read so far (0: none).
    std::int64_t identityMax() const { return identityMax_; }

private:
    void appendValue(std::size_t field, const std::uint8_t* rec, std::string& out);
    const Table& table_;
    SqlDialect dialect_;
    SqlRowForm form_;
    TableReader reader_;
    std::size_t block_ = 0, blocks_ = 0;
    std::uint32_t inBlock_ = 0, blockCount_ = 0;
    const std::uint8_t* recs_ = nullptr;
    std::uint64_t done_ = 0;
    std::int64_t identityMax_ = 0;
    std::string scratch_;
    bool finished_ = false;
};

// For MySQL's LOAD DATA: the column list with "@vN" in place of binary
// columns and the SET clause that turns their hex into bytes ("" when
// there are none).
std::string mySqlInfileColumns(const SqlDdl& ddl, const SqlTable& t, std::string& setClause);

// What a migration does with a table that exists.
enum class IfTableExists { Fail, Replace, Append };

struct SqlScriptOptions {
    SqlDialect dialect = SqlDialect::PostgreSql;
    IfTableExists ifExists = IfTableExists::Fail;
    bool singleTransaction = false;
    std::size_t insertBytes = 256 * 1024; // the most bytes of one multi-row INSERT
};

// The bytes of a script, in order, to a sink.
using SqlSink = std::function<void(std::string_view)>;

// Writes a script for the dialect's own shell (psql, mariadb, sqlite3)
// that makes `tables` and loads their rows: the tables, then the data
// (PostgreSQL: COPY ... FROM stdin blocks; the others: multi-row INSERTs of
// at most insertBytes), then the keys. `names` gives their SQL names.
// Throws pdx::Error on a read failure.
void writeSqlScript(const std::vector<const Table*>& tables, const std::vector<SqlTable>& forms,
    const SqlScriptOptions& options, const SqlSink& sink,
    const std::function<void(std::size_t table, std::uint64_t done, std::uint64_t total)>& progress = {});

} // namespace pdx
