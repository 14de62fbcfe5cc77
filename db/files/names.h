// SPDX-License-Identifier: MIT
// Names of files and tables: ASCII case folding, the extensions the engine
// knows, and the text driver's spelling of a file name.
//
// Case is folded for ASCII letters only; every other byte (UTF-8 text
// included) compares as it stands, so that two names match the same way on
// every machine.
#pragma once

#include <string>
#include <string_view>

namespace pdx {

inline constexpr std::string_view kTableExtension = ".DB";
inline constexpr std::string_view kBlobExtension = ".MB";

constexpr char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view s);

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Whether the file name `file` ends in `ext` (given with its dot), ASCII
// case ignored.
bool hasExtension(std::string_view file, std::string_view ext);

// Whether the file name `file` ends in the table extension (.DB, any case).
bool hasTableExtension(std::string_view file);

// Whether the file name `file` has the extension of a file of a Paradox
// folder (any case): a table .DB, a blob file .MB, an index .PX, .Xnn,
// .Ynn, .XGn, .YGn, validity checks .VAL, lock and network control files
// .LCK and .NET, view settings .TV and .TVF, a family list .FAM, image
// settings .SET, forms .F, .F1-.F14 and reports .R, .R1-.R14. Such a name
// beside a table would be taken for its file.
bool hasParadoxExtension(std::string_view file);

// A text table is named by its file name with every '.' written as '#'
// ("sales.csv" is the table "sales#csv"), so that the name holds no dot.
std::string textTableName(std::string_view fileName);
// The file name of the text table `name`: every '#' read as '.'.
std::string textTableFileName(std::string_view name);

// `name` written as a bracketed identifier, every ']' doubled ("[a]]b]"):
// how statements and messages write a table's name.
std::string bracketName(std::string_view name);

} // namespace pdx
