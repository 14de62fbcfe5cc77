// SPDX-License-Identifier: MIT
// Fitting the grid's columns to what they show: a double click on the
// border at the right of a column title fits that column, and "列幅を自動調整"
// in the grid's context menu fits every column.
//
// The grid's model reads its table lazily, so a column is measured over the
// rows in view and a bounded sample of rows around them (the view's
// resize precision), never over the whole table; each cell is measured as
// the grid's delegate shows it, and the title counts too. A column is made
// no wider than the grid's visible area, so that one long memo does not
// push every other column out of sight.
#pragma once

#include <QString>

class QTableView;
class TForm1;

namespace gridfit {

// Rows measured at most for one column, those in view included.
inline constexpr int kSampleRows = 1000;

// The width column `column` of `grid` needs for its title and the cells
// measured, at most the width of the grid's visible area.
int fittedWidth(const QTableView& grid, int column);
void fitColumn(QTableView& grid, int column);
void fitAllColumns(QTableView& grid);

// Sets up the grid of `form`: the double click on a title's border and the
// context menu's entry (after the copy commands' menu exists).
void install(TForm1& form);

extern const QString kFitColumns; // "列幅を自動調整"

} // namespace gridfit
