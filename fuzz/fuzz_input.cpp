// Tables from fuzz inputs, opened straight from the input's bytes: no file
// is written, so the fuzzer runs at memory speed and leaves nothing behind.
#include "fuzz_input.h"

#include <optional>

namespace pdx::fuzz {

std::unique_ptr<Table> openTable(const TableBytes& bytes)
{
    std::optional<std::string_view> mb;
    if (!bytes.mb.empty())
        mb = bytes.mb;
    return Table::open("FUZZ.DB", bytes.db, mb);
}

} // namespace pdx::fuzz
