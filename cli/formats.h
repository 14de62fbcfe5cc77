// SPDX-License-Identifier: MIT
// pdxexport's output formats: CSV and TSV (with their encodings, line ends
// and header line), JSON and NDJSON, SQLite databases and Excel workbooks.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/output_target.h"
#include "format/paradox.h"
#include "output/csv.h"

namespace cli {

enum class Format { Csv, Tsv, Sqlite, Xlsx, Json, Ndjson, Sql };

// The options of the text formats and the format itself, as the command
// line gives them.
struct FormatOptions {
    Format format = Format::Csv;
    pdx::CsvOptions csv;
};

// The value of --format, --encoding or --eol taken into `options`. Throws
// std::invalid_argument with a usage message for a bad value.
void setFormat(const std::string& value, FormatOptions& options);
void setEncoding(const std::string& value, FormatOptions& options);
void setLineEnd(const std::string& value, FormatOptions& options);

// Whether the format is JSON or NDJSON.
inline bool isJson(Format f) { return f == Format::Json || f == Format::Ndjson; }

// The file extension of a format's output (".csv", ".tsv").
const char* formatExtension(Format f);

// A line on standard error, "pdxexport: MESSAGE".
void say(const std::string& message);
// The message of a failure with the innermost cause after it. An output
// whose name is taken, found early or when the file is named (another
// export took the name meanwhile), says what --force would do, whatever
// the format.
std::string describe(const std::exception& e);
// What the user reads when the output `path` is a file that exists, or a
// folder.
std::string existsMessage(const std::string& path);
std::string isAFolderMessage(const std::string& path);

// Reports the characters a text export wrote as '?' for `table`.
void reportReplaced(const std::string& table, const pdx::CsvResult& result, const pdx::CsvOptions& csv);

// Reports the characters of `table` that did not decode in its code page
// (`replaced` U+FFFD), with the page that reads them when `suggested` is
// one (0: none). For a page without a converter (`pageKnown` false), which
// has its own warning, only when there is a page to suggest.
void reportUndecoded(const std::string& table, std::uint64_t replaced, int codePage, int suggested, bool pageKnown);
// The same for a table whose text has been read: its count, and the guess
// made from a sample of its text when the count is not 0.
void reportUndecoded(const std::string& table, const pdx::Table& t);

// Opens a table of the folder by name. Throws.
using TableOpener = std::function<std::unique_ptr<pdx::Table>(const std::string& name)>;

// Writes the tables `names` into one database or workbook at `target`
// (format Sqlite or Xlsx), which appears only complete. A table that cannot
// be opened or read is reported and left out; a target that is a file one
// of the tables reads fails the whole export, and no file is written.
// Returns the exit status.
int exportToDatabase(Format format, const std::vector<std::string>& names, const TableOpener& open,
                     const pdx::OutputTarget& target);

} // namespace cli
