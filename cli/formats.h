// pdxexport's output formats: CSV and TSV (with their encodings, line ends
// and header line), SQLite databases and Excel workbooks.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/csv.h"
#include "format/paradox.h"

namespace cli {

enum class Format { Csv, Tsv, Sqlite, Xlsx };

// The options of the text formats and the format itself, as the command
// line gives them.
struct FormatOptions {
    Format format = Format::Csv;
    pdx::CsvOptions csv;
};

// Takes one option of the formats at argv[i] (moving i past its value);
// false when argv[i] is none of them. Throws std::invalid_argument with a
// usage message for a bad value.
bool parseFormatOption(int argc, char** argv, int& i, FormatOptions& options);

// The file extension of a format's output (".csv", ".tsv").
const char* formatExtension(Format f);

// A line on standard error, "pdxexport: MESSAGE".
void say(const std::string& message);
// While it lives, what say() is given on this thread is kept in `lines`
// instead, so that work done on several threads can be reported in order.
class KeepSaid {
public:
    explicit KeepSaid(std::vector<std::string>& lines);
    ~KeepSaid();
    KeepSaid(const KeepSaid&) = delete;
    KeepSaid& operator=(const KeepSaid&) = delete;

private:
    std::vector<std::string>* previous_;
};
// The message of a failure with the innermost cause after it.
std::string describe(const std::exception& e);

// Reports the characters a text export wrote as '?' for `table`.
void reportReplaced(const std::string& table, const pdx::CsvResult& result, const pdx::CsvOptions& csv);

// An output path split into its folder (".", where it names none) and its
// file name; throws pdx::EngineError when it names no file ("", ".", "..",
// a path ending in '/').
struct OutputPath {
    std::string folder;
    std::string name;
};
OutputPath splitOutputPath(const std::string& output);

// Opens a table of the folder by name. Throws.
using TableOpener = std::function<std::unique_ptr<pdx::Table>(const std::string& name)>;

// Writes the tables `names` into one database or workbook `output` (format
// Sqlite or Xlsx), which appears only complete and replaces an existing
// file only with `force`. A table that cannot be opened or read is reported
// and left out. Returns the exit status.
int exportToDatabase(Format format, const std::vector<std::string>& names, const TableOpener& open,
                     const std::string& output, bool force);

} // namespace cli
