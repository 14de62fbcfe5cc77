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
