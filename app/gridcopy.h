// SPDX-License-Identifier: MIT
// Selecting and copying in the grid: ranges of cells, whole rows (a click on
// the row indicator) and whole columns (a click on a title); Ctrl+C copies
// the selection as tab-separated text, and a context menu offers "コピー",
// "見出し付きでコピー" (with the field names first) and "すべて選択".
//
// The copied text is what spreadsheets read when it is pasted: one line per
// row holding a selected cell, one value per column holding one, a tab
// between values, "\n" after each line. A value holding a tab, a double
// quote or a line break is written in double quotes with its quotes doubled.
// Memo text keeps its line breaks; binary values are copied as the grid
// shows them.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "background.h"
#include "cellvalue.h"

class QAction;
class TForm1;

namespace pdx {
class Table;
}

namespace gridcopy {

// A rectangle of grid cells, bounds included.
struct Block {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
};

// The text for the cells in `blocks` of `table` (with the field names of
// the copied columns on the first line when `withTitles`), or nothing when
// `progress` was cancelled. Dates, times and money are written in `style`.
// Row r of the blocks is the table's record (*order)[r], or record r
// without an order. Reads through a cursor of its own, so it may run on any
// thread.
std::optional<std::string> selectionText(const pdx::Table& table, const std::vector<Block>& blocks, bool withTitles,
                                         BackgroundWork::Progress& progress,
                                         cellvalue::Style style = cellvalue::Style::Standard,
                                         const std::vector<std::uint32_t>* order = nullptr);

// Appends `value` to `out` as one value of tab-separated text.
void appendValue(std::string& out, std::string_view value);

// Sets up the grid of `form`: extended selection, row and column selection
// by the headers, the copy commands and the context menu.
void install(TForm1& form);

// Copies the grid's selection to the clipboard (with a line of field names
// first when `withTitles`). A large selection is copied with progress and
// can be cancelled; then the clipboard keeps what it held. Dates, times and
// money are written in `style`.
void copySelection(TForm1& form, bool withTitles, cellvalue::Style style = cellvalue::Style::Standard);

// Texts of the context menu and the progress dialog.
extern const QString kCopy;           // "コピー"
extern const QString kCopyWithTitles; // "見出し付きでコピー"
extern const QString kSelectAll;      // "すべて選択"
extern const QString kCopying;        // "コピーしています…"

} // namespace gridcopy
