// SPDX-License-Identifier: MIT
// Saving the records the grid shows: the grid's context menu entry
// "表示中のレコードを保存…" writes the shown records (a filter's, in the
// grid's order) as CSV, laid out as "CSV で保存" writes a table and through
// the same writer: the save dialog, the database folder refused, the
// question before an existing file is replaced (which is replaced in one
// step, and only that file), the progress box with "キャンセル", and the
// file appearing only complete.
#pragma once

#include <QString>

class TForm1;

namespace viewsave {

// Asks for a file name and writes the shown records there.
void save(TForm1& form);

extern const QString kMenuEntry; // "表示中のレコードを保存…"

} // namespace viewsave
