// SPDX-License-Identifier: MIT
// pdxexport --query: SQL over the tables of a folder, through SQLite's own
// engine. Every table of the folder is a read-only virtual table (the
// module "paradox", sqlite/paradox_vtab.h) under its SQL name, the name
// the SQLite export gives it; a table is opened when a statement first
// names it. The result is written in the export's formats
// (output/result_rows.h says how its values are written).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/output_target.h"
#include "format/paradox.h"
#include "formats.h"

namespace cli {

// A statement SQLite refuses (exit status 2): the message says where, by
// line and column of what the user wrote.
class SqlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder's tables by the names SQL gives them: in `tables` order,
// "sqlite_..." names get a leading "_", and names equal but for ASCII case
// get "_2", "_3" ... (as the SQLite export names its tables).
std::vector<std::string> sqlTableNames(const std::vector<std::string>& tables);

// What the shortcuts ask of one table: --columns, --where, --order-by,
// --limit (each empty when not given).
struct Shortcuts {
    std::string columns, where, orderBy, limit;
    bool any() const { return !columns.empty() || !where.empty() || !orderBy.empty() || !limit.empty(); }
};

// The statement.
struct Query {
    std::string sql;
    // Where each shortcut's own text lies in `sql`, so that an error in it
    // is placed in what the user wrote: (option, start, length).
    struct Part {
        std::string option;
        std::size_t start = 0, length = 0;
    };
    std::vector<Part> parts;
};

// SELECT over the table `sqlName` with the shortcuts: --columns a list of
// column names (each quoted as an identifier), the others SQL of their own.
// Throws SqlError for a --limit that is no number.
Query shortcutQuery(const std::string& sqlName, const Shortcuts& s);

// Opens a table of the folder (as tables() names it). Throws.
using QueryOpener = std::function<std::unique_ptr<pdx::Table>(const std::string& table)>;

// Runs `query` over the folder's `tables` and writes its result in
// `format` to `target`, or to standard output when there is none (CSV and
// TSV only); `resultName` names the result's table or sheet. `done` is
// called for every table that was opened, after the result is written.
// Throws SqlError for a statement SQLite refuses or one that writes,
// EngineError and others for what fails in reading or writing.
pdx::CsvResult runQuery(const Query& query, const std::vector<std::string>& tables, const QueryOpener& open,
    const FormatOptions& format, const std::optional<pdx::OutputTarget>& target, const std::string& resultName,
    const std::function<void(const std::string& table, const pdx::Table&)>& done);

} // namespace cli
