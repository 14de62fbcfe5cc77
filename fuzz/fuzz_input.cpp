// SPDX-License-Identifier: MIT
// Tables from fuzz inputs, opened straight from the input's bytes: no file
// is written, so the fuzzer runs at memory speed and leaves nothing behind.
#include "fuzz_input.h"

#include <optional>

#include "format/crypt.h"

namespace pdx::fuzz {

std::unique_ptr<Table> openTable(const TableBytes& bytes)
{
    std::optional<std::string_view> mb;
    if (!bytes.mb.empty())
        mb = bytes.mb;
    // Protected inputs open with the password of the "protected" seed, so
    // that the unscrambling of blocks and blob files is fuzzed too.
    static const Password password("fuzz");
    OpenOptions options;
    options.password = &password;
    return Table::open("FUZZ.DB", bytes.db, mb, options);
}

} // namespace pdx::fuzz
