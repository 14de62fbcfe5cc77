// SPDX-License-Identifier: MIT
// The SQLite module "paradox": Paradox tables as read-only virtual tables.
//
//   CREATE VIRTUAL TABLE t USING paradox('/path/ORDERS.DB'
//       [, password_file='/path/pw'] [, codepage=932] [, salvage=1]);
//   SELECT * FROM t WHERE rowid BETWEEN 10 AND 20;
//
// Columns are named and typed as the SQLite export names and types them
// (output/sql_value.h) and hold the values it stores. rowid is the record's
// position in the table (the first is 1), as in the export's tables. The
// table is opened by the engine's reader, once, when the virtual table is
// made; its files stay open (and pinned) for as long as it is.
//
// A scan decodes only the columns a statement asks for, when it asks;
// COUNT(*) reads no values. rowid = N and rowid ranges go straight to their
// records; on a table with a primary key whose first field is a number, =,
// <, <=, >, >= on that field start at the data block the primary index
// (NAME.PX) names and stop after the last record that can match.
//
// The same module answers as a table-valued function, one row per value
// (SQLite fixes such a function's columns before it sees its argument):
//
//   SELECT record, field, value FROM paradox('/path/ORDERS.DB' [, 'codepage=932' ...]);
//
// Writes are refused.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "format/paradox.h"

struct sqlite3;

namespace pdx::sqlite {

// Opens the table a virtual table names: `argument` its first argument
// (unquoted), `options` those the rest give. Throws.
using TableOpener =
    std::function<std::shared_ptr<const Table>(const std::string& argument, const OpenOptions& options)>;

// Registers the module "paradox" on `db`; `open` opens the tables (by
// default Table::open of the argument as a path). Returns an SQLite result
// code.
int registerParadoxModule(sqlite3* db, TableOpener open = {});

} // namespace pdx::sqlite
