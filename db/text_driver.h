// The text driver: writes a table as a CSV file into a folder.
//
// The file appears only complete: it is written under a temporary name in
// the same folder (created exclusively), flushed to disk, then given its
// name by an operation that fails when the name exists, so an existing file
// is never replaced, not even by a file that appears meanwhile; unless the
// caller asks for a replacement, which is then atomic. On any failure the
// temporary file is removed and nothing is left. No side file (schema.ini
// or other) is written.
#pragma once

#include <string>
#include <string_view>

#include "csv.h"
#include "paradox.h"

namespace ado {

// The file name of the text table `name` (pdx::textTableFileName).
// Throws EADOError when the result cannot name a file of a folder.
std::string textFileName(std::string_view name);

// What writing a file does when its name exists.
enum class IfExists { Refuse, Replace };

// Writes `table` as CSV, laid out as `options` say, to `folder`/`fileName`.
// Throws EADOError: "the table already exists" when the file exists and
// `ifExists` is Refuse; the failure from below nested inside it when
// reading or writing fails.
void writeTextTable(pdx::Table& table, const std::string& folder, const std::string& fileName,
    const pdx::Progress& progress = {}, const pdx::CsvOptions& options = {}, IfExists ifExists = IfExists::Refuse);

// Gives the file `from` of `folder` the name `to` (both names in that
// folder). With `replace` an existing `to` is replaced atomically; without
// it an existing `to` is an error and stays untouched. Throws EADOError.
void renameInFolder(const std::string& folder, const std::string& from, const std::string& to, bool replace);

} // namespace ado
