// SPDX-License-Identifier: MIT
// Going to a record: Ctrl+G asks for a record number in a small box
// ("レコードへ移動", "レコード番号 (1〜N):", OK / キャンセル), and the current cell
// moves to that record in the same column, scrolled into view.
#pragma once

#include <QString>

class QTableView;
class TForm1;

namespace gotorecord {

// Makes record `number` (1 for the first) of the grid the current cell in
// the current column (the first when there is none) and scrolls it into
// view. Returns false, changing nothing, when there is no such record.
bool goTo(QTableView& grid, int number);

// Asks for the record number and goes there; nothing when the grid shows
// no records or the box is cancelled.
void ask(TForm1& form);

// Adds Ctrl+G to the window of `form`.
void install(TForm1& form);

extern const QString kTitle; // "レコードへ移動"
// "レコード番号 (1〜N):" for a table of `records` records.
QString prompt(int records);

} // namespace gotorecord
