// SPDX-License-Identifier: MIT
// Loading tables straight into a database server: PostgreSQL through
// libpq's COPY, MariaDB/MySQL through LOAD DATA LOCAL INFILE fed from the
// records as they are read (no file in between).
//
// Each table is made, loaded and given its keys in a transaction of its
// own, so that a table that fails leaves nothing behind and the others
// stay; or, with singleTransaction, all of them in one (MariaDB cannot undo
// a CREATE TABLE: there the tables that the run made are dropped again).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "format/paradox.h"
#include "output/sql_migrate.h"

namespace pdx {

struct ServerLoadOptions {
    IfTableExists ifExists = IfTableExists::Fail;
    bool singleTransaction = false;
    bool strict = false; // fail a table whose structure's rule the server refuses
};

// A failure that the user's command caused (a password on the command line,
// a URI that cannot be read): pdxexport reports it as a usage error.
class ServerUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A connection to a database server, loading one table after another.
class ServerLoader {
public:
    virtual ~ServerLoader() = default;
    virtual SqlDialect dialect() const = 0;
    // Where it loads, for messages ("PostgreSQL database pdx").
    virtual std::string where() const = 0;
    // Starts the run (the transaction of singleTransaction).
    virtual void begin() = 0;
    // Makes `form` (unless appending), loads the records of `table` into it
    // and adds its keys, indexes and constraints (a rule's statement that
    // the server refuses makes the rule LeftOut with the server's reason,
    // or with strict fails the table). On failure the table's work is undone (in its
    // transaction, or, with singleTransaction, the whole run's) and the
    // error is thrown with the table's name in its message.
    virtual void load(const Table& table, SqlTable& form, const Progress& progress) = 0;
    // Adds the foreign keys of a table loaded before (SqlDdl::foreignKeys),
    // once every table of the run has its keys. One that the server
    // refuses is LeftOut with the server's reason; nothing else is undone.
    virtual void addForeignKeys(SqlTable& form) = 0;
    // Ends the run: commits singleTransaction's transaction.
    virtual void finish() = 0;
    // Undoes what a singleTransaction run did so far.
    virtual void abandon() = 0;
};

// Connects to PostgreSQL by a libpq connection string or URI (password from
// PGPASSWORD, ~/.pgpass or a service file; never in the string). Throws
// ServerUsageError for a string that cannot be read or that holds a
// password, std::runtime_error when the connection fails.
std::unique_ptr<ServerLoader> connectPostgreSql(const std::string& conninfo, const ServerLoadOptions& options);

// Connects to MariaDB/MySQL by a URI mysql://USER@HOST[:PORT]/DB or
// mariadb://..., with ?socket=PATH for a Unix socket (password from
// MYSQL_PWD or the [client] group of the option files; never in the URI).
std::unique_ptr<ServerLoader> connectMySql(const std::string& uri, const ServerLoadOptions& options);

// Whether `target` names a server: postgresql://, postgres://, mysql://,
// mariadb://, or a libpq key=value string ("dbname=x host=y").
bool isPostgreSqlTarget(const std::string& target);
bool isMySqlTarget(const std::string& target);

} // namespace pdx
