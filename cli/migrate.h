// SPDX-License-Identifier: MIT
// pdxexport's migrations: tables loaded straight into PostgreSQL or
// MariaDB/MySQL (--to), or written as an SQL script for a dialect's own
// shell (--format sql --dialect).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/output_target.h"
#include "formats.h"
#include "output/server_load.h"
#include "output/sql_migrate.h"

namespace cli {

// The rules of the tables' structure files in a migration or an SQLite
// export: --strict fails a table whose rule rows break, --report lists
// what became of every rule.
struct StructureRun {
    bool strict = false;
    std::string reportPath;
    std::optional<pdx::OutputTarget> report; // made before any table is read
    std::vector<std::pair<std::string, pdx::SqlRule>> rules; // table, rule
    // Opens a master table to read its keys: quietly (its own load says
    // what there is to say) and without asking for a password.
    TableOpener openMaster;
};
extern StructureRun structureRun;

// Adds the structure of `t` to `form` and settles its rules
// (pdx::addStructure, pdx::checkRules). With structureRun.strict, throws
// when rows break one.
void carryStructure(const pdx::Table& t, pdx::SqlTable& form, pdx::SqlNames& names, const pdx::SqlRunTables& run);
// Warns of the rules of `form` that are left out or NOT VALID, and keeps
// them all for the report.
void sayRules(const std::string& table, const pdx::SqlTable& form);
// Writes the report when one was asked for; false (said) when it fails.
bool writeStructureReport();

// The value of --dialect. Throws std::invalid_argument with a usage message.
pdx::SqlDialect parseDialect(const std::string& value);

// Loads the tables `names` into the server that `uri` names. A table that
// fails is reported and undone, the others stay (status 1); with
// singleTransaction the first failure undoes them all. Throws
// pdx::ServerUsageError for a URI that cannot be used, std::runtime_error
// when the server cannot be reached.
int migrateToServer(const std::string& uri, const std::vector<std::string>& names, const TableOpener& open,
    const pdx::ServerLoadOptions& options);

// Writes the SQL script of the tables `names` for `options.dialect` to
// `target` (nullopt: standard output). Returns the exit status.
int writeSqlScript(const std::vector<std::string>& names, const TableOpener& open,
    const pdx::SqlScriptOptions& options, const std::optional<pdx::OutputTarget>& target);

} // namespace cli
