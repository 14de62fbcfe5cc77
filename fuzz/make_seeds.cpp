// SPDX-License-Identifier: MIT
// Writes the seed inputs of the fuzz targets: small tables made by the
// project's table writer (every field type, several versions, multi-block
// chains, blob values of each size class, a keyed table, an empty one, one
// of many blocks),
// each packed as fuzz_input.h describes. The committed corpus
// (fuzz/corpus/<target>/) is this program's output:
//   fuzz_seeds fuzz/corpus/table fuzz/corpus/csv
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "table_writer.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using pdx::FieldType;

namespace {

std::string packed(const TableLayout& l)
{
    return pdx::fuzz::joinInput(readFileBytes(l.dbPath), l.mbPath.empty() ? std::string() : readFileBytes(l.mbPath));
}

std::vector<FieldSpec> allTypes()
{
    return {{"Alpha", FieldType::Alpha, 12},   {"Date", FieldType::Date},
            {"Short", FieldType::Short},       {"Long", FieldType::Long},
            {"Currency", FieldType::Currency}, {"Number", FieldType::Number},
            {"Logical", FieldType::Logical},   {"Memo", FieldType::Memo, 14},
            {"Binary", FieldType::Binary, 10}, {"FMemo", FieldType::FormattedMemo, 10},
            {"OLE", FieldType::OLE, 10},       {"Graphic", FieldType::Graphic, 10},
            {"Time", FieldType::Time},         {"Stamp", FieldType::Timestamp},
            {"Auto", FieldType::AutoIncrement}, {"BCD", FieldType::BCD, 2},
            {"Bytes", FieldType::Bytes, 3}};
}

std::vector<Value> allTypesRecord(int i, std::size_t memoLen)
{
    return {Value::text("row" + std::to_string(i)), Value::date(1990 + i, 1 + i % 12, 1 + i % 28),
            Value::integer(i - 3), Value::integer(100000 * i - 7), Value::number(i * 1.25),
            Value::number(-i / 3.0), Value::logical(i % 2 == 0), Value::text(std::string(memoLen, 'm')),
            Value::bytes(std::string(i + 1, '\x5a')), Value::text(formattedMemo("rich " + std::to_string(i))),
            Value::bytes(withOlePrefix("ole")), Value::bytes(withGraphicPrefix("BM" + std::string(i, 'g'))),
            Value::time(3600000 * i + 250), Value::timestamp(2020, 2, 1, i, 0, 1),
            Value::integer(i + 1), Value::bcd(std::to_string(i) + ".5" + std::to_string(i % 10)),
            Value::bytes(std::string("\x00\x01", 2))};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SEED_DIR...\n", argv[0]);
        return 2;
    }
    std::string tmpl = (fs::temp_directory_path() / "pdx_seeds_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = tmpl;

    struct Seed {
        const char* name;
        std::function<TableLayout(const fs::path&)> make;
    };
    const std::vector<Seed> seeds = {
        {"types7", [](const fs::path& p) {
             std::vector<std::vector<Value>> recs;
             for (int i = 0; i < 4; ++i)
                 recs.push_back(allTypesRecord(i, i == 3 ? 40 : 4));
             recs.push_back(std::vector<Value>(17, Value::blank()));
             return writeTable(p, allTypes(), recs);
         }},
        {"types5_cp932", [](const fs::path& p) {
             TableOptions o;
             o.versionId = 0x0B;
             o.codePage = 932;
             o.blockSizeCode = 1;
             return writeTable(p, {{hexBytes("96 bc 91 4f"), FieldType::Alpha, 8}, {"M", FieldType::Memo, 11}},
                               {{Value::text(hexBytes("81 60 87 40")), Value::text(hexBytes("95 5c 83 5c 41"))},
                                {Value::blank(), Value::text(std::string(3000, 'x'))}},
                               o);
         }},
        {"v30", [](const fs::path& p) {
             TableOptions o;
             o.versionId = 3;
             o.blockSizeCode = 1;
             return writeTable(p,
                               {{"Name", FieldType::Alpha, 10}, {"Born", FieldType::Date},
                                {"Count", FieldType::Short}, {"Price", FieldType::Currency}},
                               {{Value::text("Anna"), Value::date(1996, 5, 4), Value::integer(3), Value::number(2.5)},
                                {Value::blank(), Value::blank(), Value::integer(-4), Value::blank()}},
                               o);
         }},
        {"chain", [](const fs::path& p) {
             TableOptions o;
             o.blockSizeCode = 1;
             o.recordsPerBlock = 3;
             o.numRecords = 2;
             o.blockNumbers = {3, 1, 5, 2, 4};
             TableWriter w(p, {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 6}}, o);
             for (int i = 0; i < 5; ++i)
                 w.addRecord({Value::integer(i), Value::text("n" + std::to_string(i))});
             w.endBlock();
             for (int i = 5; i < 9; ++i)
                 w.addRecord({Value::integer(i), Value::text("n" + std::to_string(i))});
             w.addFreeBlock({std::string("stale")});
             return w.finish();
         }},
        {"v35", [](const fs::path& p) {
             TableOptions o;
             o.versionId = 4;
             o.blockSizeCode = 1;
             return writeTable(p,
                               {{"N", FieldType::Number}, {"L", FieldType::Logical}, {"M", FieldType::Memo, 12},
                                {"G", FieldType::Graphic, 10}},
                               {{Value::number(-0.1), Value::logical(true), Value::text("short"),
                                 Value::bytes(withGraphicPrefix("BM" + std::string(60, 'p')))},
                                {Value::number(1e300), Value::blank(), Value::text(std::string(100, 'n')), Value::blank()}},
                               o);
         }},
        {"many_blocks", [](const fs::path& p) {
             // Enough blocks that opening reads their headers in one batch.
             TableOptions o;
             o.blockSizeCode = 1;
             o.recordsPerBlock = 1;
             std::vector<std::vector<Value>> recs;
             for (int i = 0; i < 70; ++i)
                 recs.push_back({Value::integer(i), Value::text("r" + std::to_string(i))});
             return writeTable(p, {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 8}}, recs, o);
         }},
        {"keyed9", [](const fs::path& p) {
             TableOptions o;
             o.versionId = 9;
             o.keyFields = 1;
             o.blockSizeCode = 1;
             o.codePage = 437;
             return writeTable(p, {{"Key", FieldType::Short}, {"Text", FieldType::Alpha, 5}, {"Flag", FieldType::Logical}},
                               {{Value::integer(1), Value::text("\x82"), Value::logical(true)},
                                {Value::integer(2), Value::text("abcde"), Value::logical(false)}},
                               o);
         }},
        {"blobs", [](const fs::path& p) {
             TableOptions o;
             o.blockSizeCode = 1;
             std::vector<std::vector<Value>> recs;
             for (std::size_t n : {0, 5, 20, 21, 2048, 2049, 5000})
                 recs.push_back({Value::text(std::string(n, 'q')), Value::bytes(std::string(n / 2, 'b'))});
             return writeTable(p, {{"M", FieldType::Memo, 30}, {"B", FieldType::Binary, 10}}, recs, o);
         }},
        {"empty", [](const fs::path& p) { return writeTable(p, {{"A", FieldType::Alpha, 4}}, {}); }},
        {"protected", [](const fs::path& p) {
             // Opened by the targets with the password "fuzz".
             TableOptions o;
             o.blockSizeCode = 1;
             o.recordsPerBlock = 2;
             o.password = "fuzz";
             std::vector<std::vector<Value>> recs;
             for (std::size_t n : {0, 7, 40, 300, 2100, 5000})
                 recs.push_back({Value::integer(int(n)), Value::text(std::string(n, 'p'))});
             return writeTable(p, {{"N", FieldType::Long}, {"M", FieldType::Memo, 20}}, recs, o);
         }},
    };
    for (int i = 1; i < argc; ++i)
        fs::create_directories(argv[i]);
    for (const auto& s : seeds) {
        const fs::path dir = work / s.name;
        fs::create_directories(dir);
        const std::string seed = packed(s.make(dir / "SEED.DB"));
        for (int i = 1; i < argc; ++i)
            writeFileBytes(fs::path(argv[i]) / s.name, seed);
    }
    fs::remove_all(work);
    return 0;
}
