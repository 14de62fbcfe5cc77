// SPDX-License-Identifier: MIT
// Finding a text among a table's values as the grid shows them (the grid
// form of browse/cell_text.h): cell by cell in reading order from a given
// cell, forward or back, over all columns or some, going on from the other
// end of the table when it reaches one. The window's find bar asks, shows
// the progress and offers the cancel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browse/cell_text.h"

namespace pdx {
class Table;
}

namespace pdx::browse {

// Whether a cell's text (UTF-8) holds the text looked for, with or without
// regard to case. Without, both are compared by Unicode's simple case
// folding, character by character (as Qt's QString compares without case).
// One matcher serves one thread at a time; copies are independent.
class TextMatcher {
public:
    TextMatcher(std::string_view needle, bool caseSensitive);
    bool matches(std::string_view text);
    // False when no text made only of the characters of `alphabet` (ASCII)
    // can hold the text looked for.
    bool possibleIn(std::string_view alphabet) const;

private:
    bool findAsciiFolded(std::string_view text) const;
    bool findFolded(std::string_view text);

    std::string bytes_;            // the needle in UTF-8
    bool bytewise_ = false;        // bytes compare exactly
    std::string asciiFolded_;      // the folded needle, when it is ASCII
    bool asciiNeedle_ = false;
    std::u32string folded_;        // the folded needle
    std::u32string buffer_;        // the text folded, kept from value to value
};

// Unicode's simple case folding of one character (C and S of
// CaseFolding.txt), as QChar::toCaseFolded folds.
char32_t foldCase(char32_t c);

// How far a search is, and whether it should stop: supplied by the one who
// waits for it. Called from the search's threads.
class SearchProgress {
public:
    virtual ~SearchProgress() = default;
    virtual void setTotal(std::uint64_t rows) = 0;
    virtual void setDone(std::uint64_t rows) = 0;
    virtual bool cancelled() const = 0;
};

// A cell found: its row and column (-1 for none), and whether the search
// went on from the other end of the table to reach it.
struct SearchHit {
    int row = -1;
    int column = -1;
    bool wrapped = false;
};

// Where a search looks: `columns` (field indexes, in reading order) of the
// table's first `rows` records, from the cell after (or before) the one in
// row `startRow` and column columns[startIndex]; startRow < 0 starts before
// the first (forward) or after the last (back) cell.
struct SearchScope {
    int rows = 0;
    std::vector<int> columns;
    int startRow = -1;
    int startIndex = 0;
    bool forward = true;
    // The style the grid writes dates, times and money in: the texts
    // searched are those shown.
    cells::Style style = cells::Style::Standard;
    // Row r is the table's record (*order)[r] (the order the grid shows;
    // at least `rows` long), or record r without an order.
    const std::vector<std::uint32_t>* order = nullptr;
};

// The first cell in `scope` whose grid text `matcher` matches. A record
// that cannot be read shows the grid's error marker in every column.
// Long tables are read on several threads; the result is that of a search
// cell by cell. Returns no cell when `progress` was cancelled; an error of
// the search (std::bad_alloc, say) is thrown.
SearchHit searchTable(const pdx::Table& table, const SearchScope& scope, const TextMatcher& matcher,
                      SearchProgress& progress);

} // namespace pdx::browse
