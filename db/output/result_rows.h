// SPDX-License-Identifier: MIT
// The rows of a query's result (pdxexport --query), written in the export's
// formats. A column that comes straight from a Paradox field knows the
// field's kind, and its values are written as the table's export writes
// them: in CSV dates, times, timestamps and BCD as their text unquoted,
// logical values TRUE / FALSE, numbers in their shortest text; in SQLite
// with the field's column type. A column computed by the query is written
// by its values' SQL types: integers and reals as numbers (reals in their
// shortest text), text quoted, blobs as quoted hexadecimal, NULL empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/output_target.h"
#include "format/field_type.h"
#include "output/csv.h"
#include "output/sql_value.h"

namespace pdx {

struct ResultColumn {
    std::string name;
    std::optional<ValueKind> kind; // the field's, when the column is one
    std::string sqlType;           // its declared type ("" when none)
};

// Rows read one after the other; a value lives until the next value or row.
class ResultRows {
public:
    virtual ~ResultRows() = default;
    virtual const std::vector<ResultColumn>& columns() const = 0;
    // Moves to the next row; false after the last. Throws on failure.
    virtual bool next() = 0;
    virtual SqlValue value(std::size_t column) = 0;
};

// Writes `rows` as CSV into `fd` (`outName` in messages), laid out as
// `options` say (the byte-order mark, the header line of column names,
// separator, line end, encoding). Throws std::system_error on a write
// failure, UnmappableCharacter when strict.
CsvResult writeResultCsv(ResultRows& rows, int fd, const std::string& outName, const CsvOptions& options);

// The same to an output target, which is made only complete and checked
// as an export's (OutputTarget::refuseTaken; the caller refuses the
// tables' files first). Throws EngineError with the cause nested.
CsvResult writeResultText(ResultRows& rows, const OutputTarget& target, const CsvOptions& options);

} // namespace pdx
