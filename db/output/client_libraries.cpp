// SPDX-License-Identifier: MIT
#define PDX_CLIENT_LIBRARIES_LOADER
#include "output/client_libraries.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "files/i18n.h"

namespace pdx {

namespace {

// Opens the library `soname` and fills `table` with its functions. The
// library stays loaded for the rest of the run.
template <class Table, class Fill>
Table load(const char* soname, Fill fill)
{
    void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    const auto fail = [&](const char* why) {
        throw std::runtime_error(trf("the client library %s cannot be used (%s)",
                                     {soname, why ? why : tr("unknown")}));
    };
    if (!lib)
        fail(::dlerror());
    Table table;
    fill(table, [&](auto& f, const char* name) {
        f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(lib, name));
        if (!f)
            fail(::dlerror());
    });
    return table;
}

} // namespace

// Loaded at the first call; a failure is thrown again at the next.
const LibPq& libPq()
{
    static const LibPq lib = load<LibPq>(PDX_LIBPQ_SONAME, [](LibPq& t, const auto& get) {
#define PDX_CLIENT_LOAD(name) get(t.name, #name);
        PDX_LIBPQ_FUNCTIONS(PDX_CLIENT_LOAD)
#undef PDX_CLIENT_LOAD
    });
    return lib;
}

const LibMariaDb& libMariaDb()
{
    static const LibMariaDb lib = load<LibMariaDb>(PDX_MARIADB_SONAME, [](LibMariaDb& t, const auto& get) {
#define PDX_CLIENT_LOAD(name) get(t.name, #name);
        PDX_MARIADB_FUNCTIONS(PDX_CLIENT_LOAD)
#undef PDX_CLIENT_LOAD
    });
    return lib;
}

} // namespace pdx
