// SPDX-License-Identifier: MIT
// Knobs of the CSV writer, for the tests and the benchmark: the bytes are
// the same whatever they are set to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/csv.h"

namespace pdx::detail {

struct CsvTuning {
    // Threads that read, format and write, each taking the next share of
    // the table when ready for one; the calling thread is one of them.
    unsigned threads = 1;
    // Table bytes (whole blocks, at least one) in one share.
    std::size_t shareBytes = 256 * 1024;
    // Output buffer of each thread: the CSV bytes of a share, as a rule.
    std::size_t chunkBytes = 512 * 1024;
    // Above 1: a share is this part of one block's records (shareBytes is
    // then not used), for tables whose blob values make a block's text far
    // longer than a buffer.
    unsigned blockParts = 1;
    // Into a regular file: its writeback is started every writebackBytes
    // written and, where the caller makes the file durable (durable in the
    // options), it is flushed (fdatasync) on a thread of its own every
    // flushBytes.
    std::uint64_t writebackBytes = 8 << 20;
    std::uint64_t flushBytes = 32 << 20;
};

// The tuning writeCsv uses for `table` on this machine.
CsvTuning defaultCsvTuning(const Table& table);

CsvResult writeCsv(const Table& table, int fd, const std::string& outName, const Progress& progress, const CsvTuning& tuning,
              const CsvOptions& options = {});

} // namespace pdx::detail
