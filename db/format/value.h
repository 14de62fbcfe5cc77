// SPDX-License-Identifier: MIT
// The text form of field values, shared by the CSV writer and the grid.
//
//   Short, Long, Autoincrement   decimal, '-' for negatives
//   Number, Currency             shortest text that reads back to the same double
//   BCD                          exact fixed point with exactly the field's scale
//   Date / Time / Timestamp      YYYY-MM-DD / HH:MM:SS[.mmm] / both
//   Logical                      TRUE / FALSE
//   Alpha, Memo, Formatted memo  the text, decoded to UTF-8
//   Bytes, Binary, OLE, Graphic  uppercase hexadecimal
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/paradox.h"

namespace pdx {

// Writes the text of field `field` of record `rec` (read through `reader`)
// into `out`, replacing its content. Returns false for a blank value (then
// `out` is empty). Blob values are read through the reader. Throws Error
// when a blob value cannot be read.
bool formatValue(TableReader& reader, const std::uint8_t* rec, std::size_t field, std::string& out);

// Building blocks, exposed for the tests and the grid.
bool isBlank(const std::uint8_t* raw, std::size_t n);
void appendDate(std::int32_t days, std::string& out);          // day 1 = 0001-01-01
void appendTime(std::int64_t msOfDay, std::string& out);       // HH:MM:SS[.mmm]
void appendDouble(double v, std::string& out);                 // shortest round trip
// Appends the BCD value of a 17-byte field with the given scale.
void appendBcd(const std::uint8_t* raw17, int scale, std::string& out);
// A BCD value is blank when bit 6 of its first byte is clear. Written
// values, zero included (C0 00 ...), have it set; blank ones are all zeros
// or, as seen in a real table, 06 00 ...
inline bool isBlankBcd(const std::uint8_t* raw17)
{
    return (raw17[0] & 0x40) == 0;
}
void appendHex(const std::uint8_t* bytes, std::size_t n, std::string& out);
// Plain text of a formatted-memo value (the text inside its rich-text form,
// or the whole value when it is not in that form), still in the table's
// code page.
std::string_view formattedMemoText(std::string_view value);

} // namespace pdx
