// SPDX-License-Identifier: MIT
// Export into an Excel workbook (.xlsx), one sheet per table, written row by
// row so that memory does not grow with the table:
//
//   Short, Long, Autoincrement, Number   numbers
//   Currency                             numbers shown with two decimals
//   BCD                                  a number shown with the field's
//                                        decimals when 15 significant digits
//                                        hold it exactly, else its text
//   Date / Time / Timestamp              Excel dates shown as yyyy-mm-dd /
//                                        hh:mm:ss / yyyy-mm-dd hh:mm:ss (a
//                                        date before 1900-03-01, which Excel
//                                        cannot show, as the CSV's text)
//   Logical                              TRUE / FALSE
//   Alpha, Memo, Formatted memo          text, cut at 32,767 characters (and
//                                        at a NUL); control characters as
//                                        Excel's escapes _x0001_ ... _x001F_
//   Bytes, Binary, Graphic, OLE          the text "(binary N bytes)"
//   a blank value                        an empty cell
//
// Row 1 holds the field names, bold, frozen, with an autofilter. A table of
// more records than a sheet holds goes on over "NAME (2)", "NAME (3)" ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/output_target.h"
#include "output/csv.h"
#include "output/result_rows.h"
#include "format/paradox.h"

namespace pdx {

// A sheet name Excel takes, distinct from `taken` (ignoring ASCII case),
// which gains it: at most 31 characters, none of []:*?/\ (each becomes
// '_'), no apostrophe at either end, not empty; a name taken gets " (2)",
// " (3)" ...
std::string sheetName(std::string_view name, std::vector<std::string>& taken);

class ZipWriter;

struct XlsxOptions {
    // Records on one sheet (below the header row).
    std::uint32_t recordsPerSheet = 1048575;
};

// A workbook being written to an output target: under a hidden name in the
// target's folder, given the target's name by close() (or copied into a
// character device or FIFO under the name, see PathOutput). It is a zip
// archive (output/zip_writer.h) of a few small parts and one part per sheet,
// each sheet's XML written row by row as the records are read and
// compressed meanwhile on two other threads; text goes in the cells
// themselves (inline strings), so memory stays flat. Numbers are written
// with the engine's shortest text that reads back as the same double.
class XlsxExport {
public:
    // Refuses early what the target's naming would refuse
    // (OutputTarget::refuseTaken) and starts the workbook (written by
    // close()). Throws EngineError for the target, std::runtime_error naming
    // the target for the workbook.
    explicit XlsxExport(const OutputTarget& target, const XlsxOptions& options = {});
    ~XlsxExport();
    XlsxExport(const XlsxExport&) = delete;
    XlsxExport& operator=(const XlsxExport&) = delete;

    // Writes `table` on new sheets named after `name`. Throws pdx::Error on
    // a read failure (the sheet keeps the rows before it; a table changed
    // while it was read, Table::verifyUnchanged, fails after its last row),
    // std::runtime_error on a write failure, EngineError when the target is
    // a file that `table`'s export reads (then the whole export is
    // refused(): close() names no file).
    void addTable(const Table& table, std::string_view name, const Progress& progress = {});

    // Writes the rows of a query's result on new sheets named after
    // `name`: numbers as numbers, text as text (the text of dates, times
    // and BCD too), logical columns TRUE / FALSE, blobs "(binary N bytes)".
    // The caller refuses the files the rows are read from. Throws as
    // addTable.
    void addRows(ResultRows& rows, std::string_view name);

    // Whether the target was refused for a table: nothing is to be named.
    bool refused() const { return refused_; }

    // Text values cut at Excel's limit so far.
    std::uint64_t cutTexts() const { return cut_; }

    // Writes the workbook out, flushes it to disk and gives it the target's
    // name. Throws (then no file is left).
    void close();

private:
    // Starts the part of the sheet last named in sheets_, its header row
    // `names` in bold; `filter` the sheet's autofilter range ("A1:Q4"), or
    // empty for none; `widths` its columns' widths, or empty.
    void beginSheet(const std::vector<std::string>& names,
                    const std::vector<double>& widths, const std::string& filter);
    // Ends the sheet's part.
    void endSheet();
    // The same, when the export already failed: a second failure is not
    // reported.
    void endSheetAfterFailure() noexcept;

    OutputTarget target_;
    std::unique_ptr<PathOutput> file_; // the hidden file written
    int fd_ = -1;
    std::unique_ptr<ZipWriter> zip_;
    std::string path_; // the target's, for messages
    bool refused_ = false;
    bool inSheet_ = false;
    XlsxOptions options_;
    std::vector<std::string> sheets_;
    std::vector<std::string> filters_; // by sheet: its autofilter's range, or empty
    std::vector<std::string> columns_; // column letters: "A", "B" ...
    std::vector<char> scratch_;         // decoded text
    std::uint64_t cut_ = 0;
};

} // namespace pdx
