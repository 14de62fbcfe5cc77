// SPDX-License-Identifier: MIT
// The database servers' client libraries (libpq, the MariaDB client
// library), loaded when a load into a server starts, not when a program
// starts: with the libraries they bring (TLS, Kerberos, LDAP) they added
// about 7 MiB of memory and a few milliseconds to every run of pdxexport,
// whatever it was asked to do.
//
// A file that calls them includes the library's own header, then this one:
// each function the loaders call is then a pointer loaded by name from the
// library at the first use of either table. Add a function here when a
// loader starts calling it (the program no longer links the libraries, so
// one missing here fails the link).
#pragma once

#include <libpq-fe.h>
#include <mysql.h>

#define PDX_LIBPQ_FUNCTIONS(X) \
    X(PQclear) \
    X(PQconnectdb) \
    X(PQconninfoFree) \
    X(PQconninfoParse) \
    X(PQdb) \
    X(PQerrorMessage) \
    X(PQexec) \
    X(PQexecParams) \
    X(PQfinish) \
    X(PQfreemem) \
    X(PQgetResult) \
    X(PQgetvalue) \
    X(PQgetisnull) \
    X(PQntuples) \
    X(PQputCopyData) \
    X(PQputCopyEnd) \
    X(PQresultErrorField) \
    X(PQresultErrorMessage) \
    X(PQresultStatus) \
    X(PQsetClientEncoding) \
    X(PQstatus)

#define PDX_MARIADB_FUNCTIONS(X) \
    X(mysql_close) \
    X(mysql_errno) \
    X(mysql_error) \
    X(mysql_fetch_row) \
    X(mysql_free_result) \
    X(mysql_init) \
    X(mysql_num_rows) \
    X(mysql_optionsv) \
    X(mysql_query) \
    X(mysql_real_connect) \
    X(mysql_real_escape_string) \
    X(mysql_real_query) \
    X(mysql_set_local_infile_default) \
    X(mysql_set_local_infile_handler) \
    X(mysql_store_result) \
    X(mysql_warning_count)

namespace pdx {

#define PDX_CLIENT_POINTER(name) decltype(&::name) name = nullptr;
struct LibPq {
    PDX_LIBPQ_FUNCTIONS(PDX_CLIENT_POINTER)
};
struct LibMariaDb {
    PDX_MARIADB_FUNCTIONS(PDX_CLIENT_POINTER)
};
#undef PDX_CLIENT_POINTER

// The loaded library. Throws std::runtime_error naming the library when it
// cannot be loaded or lacks a function (again at every call).
const LibPq& libPq();
const LibMariaDb& libMariaDb();

} // namespace pdx

#ifndef PDX_CLIENT_LIBRARIES_LOADER
#define PDX_CLIENT_CALL_PQ(name) (::pdx::libPq().name)
#define PDX_CLIENT_CALL_MARIADB(name) (::pdx::libMariaDb().name)
// Each call goes through the loaded table.
#define PQclear PDX_CLIENT_CALL_PQ(PQclear)
#define PQconnectdb PDX_CLIENT_CALL_PQ(PQconnectdb)
#define PQconninfoFree PDX_CLIENT_CALL_PQ(PQconninfoFree)
#define PQconninfoParse PDX_CLIENT_CALL_PQ(PQconninfoParse)
#define PQdb PDX_CLIENT_CALL_PQ(PQdb)
#define PQerrorMessage PDX_CLIENT_CALL_PQ(PQerrorMessage)
#define PQexec PDX_CLIENT_CALL_PQ(PQexec)
#define PQexecParams PDX_CLIENT_CALL_PQ(PQexecParams)
#define PQfinish PDX_CLIENT_CALL_PQ(PQfinish)
#define PQfreemem PDX_CLIENT_CALL_PQ(PQfreemem)
#define PQgetResult PDX_CLIENT_CALL_PQ(PQgetResult)
#define PQgetvalue PDX_CLIENT_CALL_PQ(PQgetvalue)
#define PQgetisnull PDX_CLIENT_CALL_PQ(PQgetisnull)
#define PQntuples PDX_CLIENT_CALL_PQ(PQntuples)
#define PQputCopyData PDX_CLIENT_CALL_PQ(PQputCopyData)
#define PQputCopyEnd PDX_CLIENT_CALL_PQ(PQputCopyEnd)
#define PQresultErrorField PDX_CLIENT_CALL_PQ(PQresultErrorField)
#define PQresultErrorMessage PDX_CLIENT_CALL_PQ(PQresultErrorMessage)
#define PQresultStatus PDX_CLIENT_CALL_PQ(PQresultStatus)
#define PQsetClientEncoding PDX_CLIENT_CALL_PQ(PQsetClientEncoding)
#define PQstatus PDX_CLIENT_CALL_PQ(PQstatus)
#define mysql_close PDX_CLIENT_CALL_MARIADB(mysql_close)
#define mysql_errno PDX_CLIENT_CALL_MARIADB(mysql_errno)
#define mysql_error PDX_CLIENT_CALL_MARIADB(mysql_error)
#define mysql_fetch_row PDX_CLIENT_CALL_MARIADB(mysql_fetch_row)
#define mysql_free_result PDX_CLIENT_CALL_MARIADB(mysql_free_result)
#define mysql_init PDX_CLIENT_CALL_MARIADB(mysql_init)
#define mysql_num_rows PDX_CLIENT_CALL_MARIADB(mysql_num_rows)
#define mysql_optionsv PDX_CLIENT_CALL_MARIADB(mysql_optionsv)
#define mysql_query PDX_CLIENT_CALL_MARIADB(mysql_query)
#define mysql_real_connect PDX_CLIENT_CALL_MARIADB(mysql_real_connect)
#define mysql_real_escape_string PDX_CLIENT_CALL_MARIADB(mysql_real_escape_string)
#define mysql_real_query PDX_CLIENT_CALL_MARIADB(mysql_real_query)
#define mysql_set_local_infile_default PDX_CLIENT_CALL_MARIADB(mysql_set_local_infile_default)
#define mysql_set_local_infile_handler PDX_CLIENT_CALL_MARIADB(mysql_set_local_infile_handler)
#define mysql_store_result PDX_CLIENT_CALL_MARIADB(mysql_store_result)
#define mysql_warning_count PDX_CLIENT_CALL_MARIADB(mysql_warning_count)
#endif
