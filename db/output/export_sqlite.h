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

#include <string>
#include <string_view>
#include <vector>

#include "output/csv.h"
#include "format/paradox.h"

struct sqlite3;

namespace pdx {

// The names as SQL gets them: each made distinct from the ones before it,
// ignoring ASCII case, by a suffix "_N" (the smallest N from 2 that makes
// it new); an empty name becomes "field".
std::vector<std::string> distinctSqlNames(const std::vector<std::string>& names);

// A database being written. The file at `path` is created when missing
// (an empty file is taken as an empty database). Built for a fresh file
// that no one else uses: no journal on disk, no syncs until close().
class SqliteExport {
public:
    // Throws std::runtime_error naming `path`.
    explicit SqliteExport(const std::string& path);
    ~SqliteExport();
    SqliteExport(const SqliteExport&) = delete;
    SqliteExport& operator=(const SqliteExport&) = delete;

    // Writes every record of `table` into a new SQL table named `name`
    // (made distinct from the tables before it as above), in one
    // transaction: when anything fails, nothing of it stays. Returns the
    // SQL table's name. Throws pdx::Error on a read failure,
    // std::runtime_error on a database failure.
    std::string addTable(const Table& table, std::string_view name, const Progress& progress = {});

    // Closes the database, its bytes flushed to disk. Throws on failure.
    void close();

private:
    sqlite3* db_ = nullptr;
    std::string path_;
    std::vector<std::string> tables_;
};

} // namespace pdx
