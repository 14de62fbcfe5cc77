// SPDX-License-Identifier: MIT
// The form of every fuzz input, shared by the targets, the seed writer and
// the replay: a u32 (little-endian) length of the .DB bytes, the .DB bytes,
// then the .MB bytes (none: the table has no .MB beside it). A length past
// the end of the input takes the whole rest as .DB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "format/paradox.h"

namespace pdx::fuzz {

struct TableBytes {
    std::string_view db;
    std::string_view mb; // empty: no .MB file
};

inline TableBytes splitInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return {};
    std::size_t dbLen = 0;
    for (int i = 0; i < 4; ++i)
        dbLen |= std::size_t(data[i]) << (8 * i);
    const char* p = reinterpret_cast<const char*>(data) + 4;
    size -= 4;
    if (dbLen > size)
        dbLen = size;
    return {std::string_view(p, dbLen), std::string_view(p + dbLen, size - dbLen)};
}

inline std::string joinInput(std::string_view db, std::string_view mb)
{
    std::string s;
    const auto n = static_cast<std::uint32_t>(db.size());
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((n >> (8 * i)) & 0xFF);
    s += db;
    s += mb;
    return s;
}

// Opens the table held in `bytes`. Throws pdx::Error as Table::open does.
std::unique_ptr<Table> openTable(const TableBytes& bytes);

} // namespace pdx::fuzz
