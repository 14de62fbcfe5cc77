// SPDX-License-Identifier: MIT
// The structure of tables as one JSON document (pdxexport --describe):
// fields, key, indexes, validity checks, lookups, referential integrity,
// findings. The layout is versioned by the member "pdxbrowser_describe" at
// the top and described in the README ("Describing tables").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/paradox.h"
#include "format/structure.h"

namespace pdx {

// One table to describe: the open table with its structure, or the error
// that kept it from opening.
struct DescribedTable {
    std::string name;          // as the folder's listing names it
    std::string file;          // its file name
    const Table* table = nullptr; // nullptr: `error` says why
    const TableStructure* structure = nullptr;
    std::string error;
};

// The field names of another table of the folder (a link's other end), or
// nullopt when it cannot be read; only asked for tables a link resolves to.
using FieldNamesOf = std::function<std::optional<std::vector<std::string>>(const std::string& table)>;

// The document for `tables` of `folder`, ending with a newline. Text is
// UTF-8; strings that are not valid UTF-8 (a file name) have U+FFFD in
// place of what does not decode.
std::string describeJson(const std::string& folder, const std::vector<DescribedTable>& tables,
                         const FieldNamesOf& fieldNamesOf);

// The version of the layout the document has.
inline constexpr int kDescribeLayoutVersion = 1;

// A string as a JSON string literal, quotes included.
std::string jsonString(std::string_view s);

} // namespace pdx
