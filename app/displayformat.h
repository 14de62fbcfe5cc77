// SPDX-License-Identifier: MIT
// How the grid writes dates, times and money: the grid's context menu gains
// a submenu "表示形式" with the choices "標準" (the texts the CSV has, at
// first) and "日本式" (2024/04/01, 2024/04/01 12:30:00, ¥1,234; see
// browse/cell_text.h), and the entry "表示どおりにコピー", which copies the
// selection as the grid shows it. The choice holds for every table until
// the window closes. The CSV export, "コピー" (Ctrl+C) and the sort keep to
// the values' standard texts.
#pragma once

#include <QString>

#include "cellvalue.h"

class TForm1;

namespace displayformat {

// Adds the submenu and the copy entry to the grid's context menu (after
// gridcopy::install, which makes that menu).
void install(TForm1& form);

// Shows the grid's dates, times and money in `style`, as the submenu does.
void choose(TForm1& form, cellvalue::Style style);

// Texts of the menu.
extern const QString kMenu;        // "表示形式"
extern const QString kStandard;    // "標準"
extern const QString kJapanese;    // "日本式"
extern const QString kCopyAsShown; // "表示どおりにコピー"

} // namespace displayformat
