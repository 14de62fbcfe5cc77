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
//   Alpha, Memo, Formatted memo          text, cut at 32,767 characters
//   Bytes, Binary, Graphic, OLE          the text "(binary N bytes)"
//   a blank value                        an empty cell
//
// Row 1 holds the field names, bold, frozen, with an autofilter. A table of
// more records than a sheet holds goes on over "NAME (2)", "NAME (3)" ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/csv.h"
#include "format/paradox.h"

struct lxw_workbook;
struct lxw_format;

namespace pdx {

// A sheet name Excel takes, distinct from `taken` (ignoring ASCII case),
// which gains it: at most 31 characters, none of []:*?/\ (each becomes
// '_'), no apostrophe at either end, not empty; a name taken gets " (2)",
// " (3)" ...
std::string sheetName(std::string_view name, std::vector<std::string>& taken);

struct XlsxOptions {
    // Records on one sheet (below the header row).
    std::uint32_t recordsPerSheet = 1048575;
};

class XlsxExport {
public:
    // Starts the workbook `path` (written by close()). Throws
    // std::runtime_error.
    explicit XlsxExport(const std::string& path, const XlsxOptions& options = {});
    ~XlsxExport();
    XlsxExport(const XlsxExport&) = delete;
    XlsxExport& operator=(const XlsxExport&) = delete;

    // Writes `table` on new sheets named after `name`. Throws pdx::Error on
    // a read failure (the sheet keeps the rows before it) and
    // std::runtime_error on a write failure.
    void addTable(const Table& table, std::string_view name, const Progress& progress = {});

    // Text values cut at Excel's limit so far.
    std::uint64_t cutTexts() const { return cut_; }

    // Writes the workbook out. Throws std::runtime_error.
    void close();

private:
    lxw_workbook* wb_ = nullptr;
    std::string path_;
    XlsxOptions options_;
    std::vector<std::string> sheets_;
    std::uint64_t cut_ = 0;
    lxw_format* bold_ = nullptr;
    lxw_format* currency_ = nullptr;
    lxw_format* date_ = nullptr;
    lxw_format* time_ = nullptr;
    lxw_format* timestamp_ = nullptr;
    std::vector<lxw_format*> bcd_; // by scale
};

} // namespace pdx
