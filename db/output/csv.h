// SPDX-License-Identifier: MIT
// The CSV layout every export writes unless told otherwise: UTF-8 with a
// byte-order mark, CR LF after every line, comma separated; line 1 the
// quoted field names, then one line per record in table order. A blank
// value is empty; text values and the hexadecimal of binary values are
// quoted with inner quotes doubled; everything else is written unquoted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format/paradox.h"
#include "output/text_encoder.h"

namespace pdx {

// Called now and then during an export with the records written so far.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;


enum class LineEnd : std::uint8_t { CrLf, Lf, Cr };

// The shape of the text: lines of separated values (CSV, TSV), or JSON.
// JSON is UTF-8 without a byte-order mark, an object per record with the
// field names as keys: numbers as numbers (a double that is no finite
// number as the string "inf", "-inf" or "nan"), BCD values as strings with
// the field's decimals, dates, times and timestamps as ISO 8601 strings
// ("2024-01-31", "13:45:00", "2024-01-31T13:45:00.250"), logical values
// as true and false, binary values in base64, text as strings; a blank
// value is null. Json is one array of those objects, one a line, ending
// with "]" and LF; Ndjson is the objects alone, each on a line ended by LF.
// The separator, line end, header line and byte-order mark are not used.
enum class TextLayout : std::uint8_t { Delimited, Json, Ndjson };

class BlobFolder;

// How the text output is laid out. The defaults are the layout above.
struct CsvOptions {
    // Between the values of a line: a character no unquoted value holds
    // (not a letter, digit, space, '"', '-', '+', '.' or ':', nor a line
    // break or a byte above 0x7F).
    char separator = ',';
    LineEnd lineEnd = LineEnd::CrLf; // after every line, the last one too
    bool byteOrderMark = true;       // the encoding's mark at the start (CP932 has none)
    TextEncoding encoding = TextEncoding::Utf8;
    bool headerLine = true;          // line 1 the quoted field names
    // A character the encoding cannot hold: false, written as '?' and
    // counted; true, the export fails with UnmappableCharacter.
    bool strict = false;
    // The output is a file the caller makes durable once it is whole: what
    // is written is flushed to the disk as the export goes on, so that
    // little is left for that last flush. Output only; the bytes are the
    // same.
    bool durable = false;
    TextLayout layout = TextLayout::Delimited;
    // Where blob values go as files of their own (output/blob_files.h),
    // their cells holding the files' paths; none: in the cells.
    std::shared_ptr<const BlobFolder> blobs;
    // The records written, in this order (table record numbers, each below
    // the table's record count); nullptr: every record in table order.
    const std::vector<std::uint32_t>* rows = nullptr;
};

// What an export did besides writing its bytes.
struct CsvResult {
    std::uint64_t replaced = 0; // characters written as '?'
};

// Streams `table` as CSV to the file descriptor `fd`; memory does not grow
// with the table. `outName` names the output in error messages. Throws
// Error on a read failure (after the last record, when the table was
// changed while it was read: Table::verifyUnchanged), std::system_error on
// a write failure and
// std::invalid_argument for a separator the options may not have.
CsvResult writeCsv(const Table& table, int fd, const std::string& outName, const Progress& progress = {},
              const CsvOptions& options = {});

// Appends `text` as one quoted CSV value.
void appendQuoted(std::string_view text, std::string& out);

} // namespace pdx
