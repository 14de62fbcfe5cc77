// SPDX-License-Identifier: MIT
// The rows of a table in the order of one field's values, as the window's
// grid sorts them when a column title is clicked.
//
// Numbers, dates, times, timestamps and logical values sort by value, text
// (Alpha, memos) in Japanese order as ICU's collator for ja_JP compares it
// (the collator behind the window's QCollator), binary values by their size
// (what the grid shows of them). Equal values keep the table's order, in
// both directions; blank values, and values that cannot be read, come
// last, in the table's order.
//
// A compact key of 11 bytes is made for every record (for text, the
// beginning of its collation key) and those are sorted; records whose keys
// tie there are read again for more of their keys: whole, when they are
// few, else the next 11 bytes, pass by pass. Memory: 16 bytes per record
// while sorting, 4 more while records are read again, then 4 bytes per
// record for the order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pdx {
class Table;
}

namespace pdx::browse {

// Rows of a table in the order of one field's values.
struct RowOrder {
    std::vector<std::uint32_t> rows;        // table rows, in the order shown
    std::uint32_t valued = 0;               // rows[0, valued) have a value; the blank ones follow
    std::vector<std::uint64_t> groupStarts; // bit i set: rows[i] starts a run of equal values
    bool startsGroup(std::size_t i) const { return (groupStarts[i / 64] >> (i % 64)) & 1u; }
};

// Between the sorting thread and the one that waits for it.
struct SortControl {
    std::atomic<bool> cancel{false};
    std::atomic<std::uint32_t> permille{0}; // how far the sort is
};

// Thrown by sortRows when SortControl::cancel was set.
struct SortCancelled {};

// Knobs, for the tests: the order is the same whatever they are.
struct SortTuning {
    // Memory that the whole keys of records whose first key bytes tie may
    // take at once; the records beyond it are read again for more bytes.
    std::size_t wholeKeyBudget = std::size_t(32) << 20;
};

// The rows of `table` in ascending order of field `field`. Throws
// SortCancelled, pdx::Error when the table cannot be read at all,
// std::bad_alloc.
RowOrder sortRows(const pdx::Table& table, std::size_t field, SortControl& control, const SortTuning& tuning = {});

// The same rows the other way round: the runs of equal values in reverse
// order, each run keeping the table's order, the blank rows still last.
RowOrder reversed(const RowOrder& order);

} // namespace pdx::browse
