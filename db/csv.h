// The CSV layout every export writes: UTF-8 with a byte-order mark, CR LF
// after every line, comma separated; line 1 the quoted field names, then one
// line per record in table order. A blank value is empty; text values and
// the hexadecimal of binary values are quoted with inner quotes doubled;
// everything else is written unquoted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "paradox.h"

namespace pdx {

// Called now and then during an export with the records written so far.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Streams `table` as CSV to the file descriptor `fd`; memory does not grow
// with the table. `outName` names the output in error messages. Throws
// Error on a read failure and std::system_error on a write failure.
void writeCsv(const Table& table, int fd, const std::string& outName, const Progress& progress = {});

// Appends `text` as one quoted CSV value.
void appendQuoted(std::string_view text, std::string& out);

} // namespace pdx
