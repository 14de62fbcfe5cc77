// SPDX-License-Identifier: MIT
// The primary index (NAME.PX) of a keyed table, read only as far as a seek
// on the key's first field needs: from the root down to the data block
// where records whose first field is at least a value may begin.
//
// Every block and entry is checked against the file's bounds; an index
// that does not match its table (another key, a protected table's
// scrambled index, a damaged header) is not used. What it names is only a
// hint: the virtual table checks the block it leads to against the
// table's records before it trusts it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "format/paradox.h"

namespace pdx::sqlite {

class KeyIndex {
public:
    // The index beside `table` (NAME.PX, any case of the extension), or
    // nullptr when there is none or it cannot serve: the table has no key,
    // its first key field is not a number (Short, Long, Autoincrement,
    // Number, Currency), or the index does not match the table.
    static std::unique_ptr<KeyIndex> open(const Table& table);

    // The number of the data block where records whose first key field is
    // `value` or more may begin: the block of the last entry of each level
    // whose key is below `value` (the first entry when none is). nullopt
    // when the index cannot be read there.
    std::optional<std::uint16_t> blockFor(double value) const;

    // The first key field of the raw record `rec` as a number; nullopt when
    // it is blank.
    std::optional<double> keyOf(const std::uint8_t* rec) const;

private:
    KeyIndex() = default;
    std::unique_ptr<ByteSource> file_;
    std::uint32_t headerSize_ = 0, blockSize_ = 0, recordSize_ = 0, keyBytes_ = 0;
    std::uint16_t root_ = 0;
    std::uint8_t levels_ = 0;
    Field first_; // the first key field
};

} // namespace pdx::sqlite
