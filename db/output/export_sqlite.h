// SPDX-License-Identifier: MIT
// Export into an SQLite database: one SQL table per Paradox table, with the
// field names as column names and types that keep the values:
//
//   Alpha, Memo, Formatted memo       TEXT (the plain text of a formatted memo)
//   Short, Long, Autoincrement        INTEGER
//   Logical                           INTEGER 0 / 1
//   Number, Currency                  REAL
//   BCD                               TEXT, the exact digits as in the CSV
//   Date / Time / Timestamp           TEXT YYYY-MM-DD / HH:MM:SS[.mmm] / both
//   Bytes, Binary, Graphic, OLE       BLOB (Graphic and OLE without their prefix)
//   a blank value                     NULL
//
// Names that SQLite takes as the same (it ignores ASCII case) get "_2",
// "_3" ... appended, in field order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/output_target.h"

#include "output/csv.h"
#include "output/result_rows.h"
#include "output/sql_migrate.h"
#include "output/sql_value.h"
#include "format/paradox.h"

struct sqlite3;

namespace pdx {

// A database being written to an output target: under a hidden name in
// the target's folder, given the target's name by close(), so that it
// appears only complete (and never when the export fails or is dropped);
// a character device or FIFO under the target's name gets the complete
// database copied into it (PathOutput).
// Built for that fresh file that no one else uses: no journal on disk, no
// syncs until close().
class SqliteExport {
public:
    // Refuses early what the target's naming would refuse
    // (OutputTarget::refuseTaken) and starts the database. Throws
    // EngineError for the target, std::runtime_error naming the target for
    // the database.
    explicit SqliteExport(const OutputTarget& target);
    ~SqliteExport();
    SqliteExport(const SqliteExport&) = delete;
    SqliteExport& operator=(const SqliteExport&) = delete;

    // Writes every record of `table` into a new SQL table named `name`
    // (made distinct from the tables before it as above), in one
    // transaction: when anything fails, nothing of it stays. Returns the
    // SQL table's name. Throws pdx::Error on a read failure (a table
    // changed while it was read among them, Table::verifyUnchanged),
    // std::runtime_error on a database failure, EngineError when the
    // target is a file that `table`'s export reads (then the whole export
    // is refused(): close() names no file).
    std::string addTable(const Table& table, std::string_view name, const Progress& progress = {});

    // Writes the rows of a query's result into a new SQL table named
    // `name` (made distinct as above), columns typed as `rows` says, in one
    // transaction. The caller refuses the files the rows are read from.
    // Throws as addTable.
    std::string addRows(ResultRows& rows, std::string_view name);

    // Carries the structure of the tables: `tables` are the export's tables
    // in order (named as addTable will name them), and `settle` adds a
    // table's structure to its SQL form and settles its rules (addStructure
    // and checkRules; it may throw to fail the table). A table with rules
    // is then made by SqlDdl (its NOT NULL, DEFAULT, CHECK and FOREIGN KEY
    // in CREATE TABLE) and gets its indexes after its rows; one without
    // stays as before. Its primary key is made either way (below).
    using Settle = std::function<void(const Table&, SqlTable&, SqlNames&, const SqlRunTables&)>;
    void carryStructure(const std::vector<std::string>& tables, std::function<std::unique_ptr<Table>(const std::string&)> open,
        Settle settle);
    // The SQL form of the last table added (its rules among it).
    const SqlTable& lastForm() const { return lastForm_; }
    // Whether the last table added was made without its primary key: its
    // rows repeat a key value, or leave the one INTEGER key column (the
    // rowid, which SQLite would number) blank.
    bool keyLeftOut() const { return keyLeftOut_; }

    // Whether the target was refused for a table: nothing is to be named.
    bool refused() const { return refused_; }

    // Closes the database, flushes it to disk and gives it the target's
    // name. Throws on failure (then no file is left).
    void close();

private:
    OutputTarget target_;
    std::unique_ptr<PathOutput> file_; // the hidden file written
    sqlite3* db_ = nullptr;
    std::string path_; // the target's, for messages
    bool refused_ = false;
    std::optional<SqlRunTables> run_;
    SqlNames names_{SqlDialect::Sqlite};
    Settle settle_;
    SqlTable lastForm_;
    bool keyLeftOut_ = false;
    std::vector<std::string> tables_;
};

} // namespace pdx
