// SPDX-License-Identifier: MIT
// Choosing the records of a table whose values meet conditions, as the
// window's filter bar asks: each condition names a column (or every
// column), an operator and the value(s) to compare with; the conditions
// are combined by "all" or "any".
//
// Values are compared in their column's type: numbers (integers, floating
// point, BCD, money) by value, dates, times and timestamps by time, logical
// values FALSE before TRUE, text in Japanese order (ICU's collator for
// ja_JP, as the sort compares it) and for equality with or without regard
// to case. The value typed is read as the grid shows values in either
// display style: 1234.5 or ¥1,234.50 (commas allowed), 2024-04-01 or
// 2024/4/1, 12:30 or 12:30:00.250, "2024/04/01 12:30:00" (a date alone is
// its midnight), TRUE or FALSE (any case).
//
// Contains compares the text the grid shows (its display style) as the
// find bar does: with or without regard to case. Blank and NotBlank look
// at whether a value is stored. A blank value meets no other operator but
// NotEqual (which is "not Equal"); a value that cannot be read meets none
// but NotEqual and NotBlank.
//
// A condition over every column holds when its operator holds in some
// column where the typed value can be read, except NotEqual (no column
// equal) and Blank (every column blank).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "browse/cell_text.h"
#include "browse/table_search.h"

namespace pdx {
class Table;
}

namespace pdx::browse {

enum class FilterOp {
    Contains,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    Between, // from `value` to `value2`, both included
    Blank,
    NotBlank,
};

// Whether `op` takes a value (Between takes two).
bool takesValue(FilterOp op);

struct FilterCondition {
    int column = -1; // a field index; -1 for every column
    FilterOp op = FilterOp::Contains;
    std::string value;  // UTF-8
    std::string value2; // the upper end of Between
};

struct FilterRequest {
    std::vector<FilterCondition> conditions;
    bool any = false;           // true: some condition holds; false: all
    bool caseSensitive = false; // Contains and text Equal
    // How the grid writes dates, times and money: Contains looks at the
    // text shown.
    cells::Style style = cells::Style::Standard;
};

// A value that cannot be read in the type of its column.
class FilterValueError : public std::runtime_error {
public:
    enum class Problem {
        Missing,  // no value where the operator needs one
        Unreadable, // not a value of the column's type
        NotComparable, // the column's values (binary) cannot be compared so
    };
    FilterValueError(std::size_t conditionIndex, int whichValue, Problem what, pdx::FieldType columnType)
        : std::runtime_error("filter value"), condition(conditionIndex), which(whichValue), problem(what),
          type(columnType)
    {
    }
    std::size_t condition; // index in FilterRequest::conditions
    int which;             // 1: value, 2: value2
    Problem problem;
    pdx::FieldType type;   // the column's type (of the first column for every column)
};

// The conditions made ready for one table. Throws FilterValueError for a
// value that cannot be read, std::out_of_range for a column beyond the
// table's fields.
class RecordFilter {
public:
    RecordFilter(const pdx::Table& table, const FilterRequest& request);
    ~RecordFilter();
    RecordFilter(const RecordFilter&) = delete;
    RecordFilter& operator=(const RecordFilter&) = delete;

    const pdx::Table& table() const { return table_; }

    // Reads and tests records; one per thread.
    class Tester {
    public:
        explicit Tester(const RecordFilter& filter);
        ~Tester();
        // Whether record `row` of the table meets the filter. A record that
        // cannot be read has the grid's error marker in every column.
        bool matches(std::uint64_t row);

    private:
        struct State;
        std::unique_ptr<State> state_;
    };

    struct Compiled;

private:
    const pdx::Table& table_;
    std::unique_ptr<Compiled> compiled_;
};

// The rows of the table's first `rows` records that meet `filter`, in
// table order. Read on every core; `progress` is told the records done and
// may cancel (the result is then empty and progress.cancelled() true). An
// error of reading (other than a record that cannot be read) is thrown.
std::vector<std::uint32_t> filterRows(const RecordFilter& filter, std::uint64_t rows, SearchProgress& progress);

} // namespace pdx::browse
