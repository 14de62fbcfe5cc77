// Knobs of the CSV writer, for the tests and the benchmark: the bytes are
// the same whatever they are set to.
#pragma once

#include <cstddef>
#include <string>

#include "csv.h"

namespace pdx::detail {

struct CsvTuning {
    // Threads that read and format, each on every n-th share of the table,
    // while the calling thread writes; 0 formats on the calling thread.
    unsigned formatters = 0;
    // Table bytes (whole blocks, at least one) in one share.
    std::size_t shareBytes = 256 * 1024;
    // CSV bytes handed to one write.
    std::size_t chunkBytes = 256 * 1024;
};

// The tuning writeCsv uses for `table` on this machine.
CsvTuning defaultCsvTuning(const Table& table);

void writeCsv(Table& table, int fd, const std::string& outName, const Progress& progress, const CsvTuning& tuning);

} // namespace pdx::detail
