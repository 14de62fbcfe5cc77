// SPDX-License-Identifier: MIT
// The values of a table's records taken out of their stored form, without
// Python: the module reads records into these with the interpreter's lock
// released, and makes Python objects of them (or fills arrays with them)
// afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/paradox.h"

namespace pdx::python {

// What a value holds, whatever type stores it.
enum class CellKind : std::uint8_t {
    Blank,
    Int,       // i
    Float,     // d
    Bool,      // i: 0 or 1
    Text,      // text: UTF-8
    Bytes,     // text: the raw bytes
    Bcd,       // text: the exact decimal, with exactly the field's decimals
    Date,      // i: day number, 1 = 0001-01-01
    Time,      // i: milliseconds since midnight
    Timestamp, // d: stored milliseconds, days counted as for Date
};

struct Cell {
    CellKind kind = CellKind::Blank;
    std::int64_t i = 0;
    double d = 0;
    std::string text;
};

// The kind of the values of a field (Blank never).
CellKind cellKindOf(const Field& f);

// Reads field `field` of record `rec` into `cell`, reusing its string.
// Blob values are read through `reader`; throws pdx::Error as the reader
// does.
void readCell(TableReader& reader, const std::uint8_t* rec, std::size_t field, Cell& cell);

// Civil date of a day number in years 1 to 9999; false outside them.
bool civilDate(std::int64_t day, int& year, int& month, int& dayOfMonth);
constexpr std::int64_t kLastDay = 3652059; // 9999-12-31
constexpr std::int64_t kMsPerDay = 86'400'000;
// Day number of 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 719163;

// A stored timestamp as whole milliseconds split into a day number and the
// milliseconds of that day, as the engine's text form rounds it; false
// when the value is not a finite number near the years 1 to 9999.
bool splitTimestamp(double storedMs, std::int64_t& day, std::int64_t& msOfDay);

// The engine's text form of a value that is no Python date or time (a day
// number outside the years 1 to 9999, a time of day past midnight): what
// the CSV export writes for it.
std::string oddText(const Cell& cell);

} // namespace pdx::python
