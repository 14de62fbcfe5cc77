// SPDX-License-Identifier: MIT
// The loadable SQLite extension: registers the module "paradox" on the
// connection that loads it (paradox_vtab.h).
//
//   sqlite3 shell:  .load /usr/lib/x86_64-linux-gnu/pdxbrowser/pdxsqlite
//   Python:         con.enable_load_extension(True); con.load_extension(path)
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <cstdio>

#include "paradox_vtab.h"

namespace {

int init(sqlite3* db, char** err, const sqlite3_api_routines* api)
{
    SQLITE_EXTENSION_INIT2(api);
    const int rc = pdx::sqlite::registerParadoxModule(db);
    if (rc != SQLITE_OK && err) {
        char code[24];
        std::snprintf(code, sizeof code, "%d", rc);
        *err = sqlite3_mprintf("paradox: cannot register the module: %s (%s)", sqlite3_errstr(rc), code);
    }
    return rc;
}

} // namespace

// The entry point SQLite finds by the file's name (pdxsqlite.so), and the
// one it tries when the name gives none.
extern "C" __attribute__((visibility("default"))) int sqlite3_pdxsqlite_init(
    sqlite3* db, char** err, const sqlite3_api_routines* api)
{
    return init(db, err, api);
}

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(
    sqlite3* db, char** err, const sqlite3_api_routines* api)
{
    return init(db, err, api);
}
