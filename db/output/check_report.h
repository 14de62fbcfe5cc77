// SPDX-License-Identifier: MIT
// A folder's health report (format/table_check.h) as people and scripts
// read it: aligned text for a terminal, JSON, CSV.
#pragma once

#include <string>

#include "format/table_check.h"

namespace pdx {

// The version of the JSON layout, its "pdxbrowser_check" member: raised
// when a member changes meaning or goes, not when one is added.
inline constexpr int kCheckJsonVersion = 1;

// One line a table (name, version, code page, records, blocks, password,
// blob file, primary index, status), its problems indented below it, then
// the folder's own problems and a summary; in the user's language.
std::string checkReportText(const FolderHealth& health);

// {"pdxbrowser_check": 1, "folder": ..., "healthy": ..., "tables": [...],
// "lock_files": [...], "problems": [...]}: names and codes in English,
// messages in English, UTF-8 (bytes that are not are written as U+FFFD).
std::string checkReportJson(const FolderHealth& health);

// One line a table, then one a problem of the folder (its table empty):
// UTF-8, a line of column names first, LF line ends, messages in English.
std::string checkReportCsv(const FolderHealth& health);

} // namespace pdx
