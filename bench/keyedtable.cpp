// SPDX-License-Identifier: MIT
// Writes a keyed table with a primary index for the SQL benchmark
// (bench/sqlbench.py): KEYED.DB, a Long key 1, 2, ... N and an Alpha name,
// in 32 KiB blocks, and KEYED.PX over its data blocks.
//
//   keyedtable FOLDER N
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "table_writer.h"

using namespace pdx::test;
using pdx::FieldType;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: keyedtable FOLDER N\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const long n = std::atol(argv[2]);
    TableOptions options;
    options.keyFields = 1;
    options.blockSizeCode = 32;
    const std::vector<FieldSpec> fields = {{"ID", FieldType::Long, 4}, {"Name", FieldType::Alpha, 20}};
    TableWriter w(folder / "KEYED.DB", fields, options);
    for (long i = 1; i <= n; ++i)
        w.addRecord({Value::integer(i), Value::text("name " + std::to_string(i))});
    const TableLayout layout = w.finish();
    const std::uint32_t perBlock = (layout.blockSize - 6) / layout.recordSize;
    std::vector<std::pair<std::string, std::uint16_t>> entries;
    for (std::size_t b = 0; b < layout.chain.size(); ++b)
        entries.emplace_back(encodeInt32(static_cast<std::int64_t>(b * perBlock + 1)), layout.chain[b]);
    writePrimaryIndex(folder / "KEYED.PX", fields[0], entries);
    return 0;
}
