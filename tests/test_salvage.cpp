// SPDX-License-Identifier: MIT
// Damaged tables: what opening and reading them finds, and what a salvaging
// export keeps (exactly the intact records, nothing made up).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "output/csv.h"
#include "output/damage_report.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using pdx::Damage;
using pdx::FieldType;

namespace {

constexpr int kRecords = 40;
constexpr int kPerBlock = 5; // 8 blocks
constexpr int kLongMemo = 7; // the one record whose memo lies in the .MB
const std::string kMemo = "a memo longer than its leader";
const std::string kLeader = kMemo.substr(0, 10);

TableLayout writeFixture(const fs::path& db)
{
    TableOptions o;
    o.recordsPerBlock = kPerBlock;
    TableWriter w(db, {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 12}, {"Notes", FieldType::Memo, 20}}, o);
    for (int i = 1; i <= kRecords; ++i)
        w.addRecord({Value::integer(i), Value::text("name " + std::to_string(i)),
                     Value::text(i == kLongMemo ? kMemo : "short")});
    return w.finish();
}

std::vector<std::string> csvLines(const pdx::Table& t, const fs::path& out)
{
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + out.string());
    try {
        pdx::writeCsv(t, fd, "out.csv");
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    const std::string text = readFileBytes(out);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

struct Case {
    const char* name;
    std::function<void(const TableLayout&)> damage;
    pdx::Error::Code normalFailure; // the error without salvage
    bool normalFails;
    int keptFirst, keptLast;        // records kept (1-based, inclusive; the rest is lost)
    bool memoCut;                   // record kLongMemo keeps only its leader
    Damage::Kind kind;              // the first finding
    std::uint64_t block, firstRecord, lost;
    const char* field;
};

std::uint16_t chainBlock(const TableLayout& l, int i) { return l.chain.at(static_cast<std::size_t>(i)); }

const Case kCases[] = {
    {"cut in a record",
     [](const TableLayout& l) { truncateFile(l.dbPath, l.blockOffset(chainBlock(l, 7)) + 6 + 2 * l.recordSize + 3); },
     pdx::Error::Code::Truncated, true, 1, 37, false, Damage::Kind::RecordsCut, 8, 38, 3, ""},
    {"cut in a block header",
     [](const TableLayout& l) { truncateFile(l.dbPath, l.blockOffset(chainBlock(l, 7)) + 3); },
     pdx::Error::Code::Truncated, true, 1, 35, false, Damage::Kind::BlockPastEnd, 8, 36, 5, ""},
    {"chain pointing out of range",
     [](const TableLayout& l) { patchU16(l.dbPath, l.blockOffset(chainBlock(l, 2)), 200); },
     pdx::Error::Code::DamagedBlocks, true, 1, 40, false, Damage::Kind::ChainOutOfRange, 3, 16, 0, ""},
    {"chain loop",
     [](const TableLayout& l) { patchU16(l.dbPath, l.blockOffset(chainBlock(l, 2)), chainBlock(l, 1)); },
     pdx::Error::Code::DamagedBlocks, true, 1, 40, false, Damage::Kind::ChainLoop, 3, 16, 0, ""},
    {"missing .MB", [](const TableLayout& l) { fs::remove(l.mbPath); }, pdx::Error::Code::BlobMissing, true, 1,
     40, true, Damage::Kind::BlobFileMissing, 0, 0, 0, "Notes"},
    {"damaged .MB block",
     [](const TableLayout& l) { patchFile(l.mbPath, 4096, std::string(1, '\x04')); },
     pdx::Error::Code::BlobDamaged, true, 1, 40, true, Damage::Kind::BlobUnreadable, 2, kLongMemo, 0, "Notes"},
    {"header record count too high", [](const TableLayout& l) { patchU32(l.dbPath, 0x06, 50); },
     pdx::Error::Code::Io, false, 1, 40, false, Damage::Kind::RecordCountDiffers, 0, 0, 0, ""},
    {"header record count too low", [](const TableLayout& l) { patchU32(l.dbPath, 0x06, 30); },
     pdx::Error::Code::Io, false, 1, 40, false, Damage::Kind::RecordCountDiffers, 0, 0, 0, ""},
};

TEST(Salvage, KeepsExactlyTheIntactRecordsAndNamesTheDamage)
{
    TempDir dir;
    const TableLayout good = writeFixture(dir / "GOOD.DB");
    ASSERT_FALSE(good.mbPath.empty());
    const std::vector<std::string> original = csvLines(*pdx::Table::open(good.dbPath), dir / "good.csv");
    ASSERT_EQ(original.size(), std::size_t(kRecords + 1));

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const TableLayout l = writeFixture(d / "T.DB");
        c.damage(l);

        // Without salvage: the damage fails the export, naming it.
        if (c.normalFails) {
            try {
                const auto t = pdx::Table::open(l.dbPath);
                csvLines(*t, d / "normal.csv");
                ADD_FAILURE() << "no error";
            } catch (const pdx::Error& e) {
                EXPECT_EQ(e.code(), c.normalFailure) << e.what();
                EXPECT_EQ(e.facts().file, "T.DB");
            }
        }

        pdx::OpenOptions o;
        o.salvage = true;
        const auto t = pdx::Table::open(l.dbPath, o);
        const std::vector<std::string> got = csvLines(*t, d / "salvaged.csv");
        std::vector<std::string> want(original.begin(), original.begin() + 1);
        for (int r = c.keptFirst; r <= c.keptLast; ++r) {
            std::string line = original[static_cast<std::size_t>(r)];
            if (c.memoCut && r == kLongMemo)
                line.replace(line.find(kMemo), kMemo.size(), kLeader);
            want.push_back(line);
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(t->recordCount(), std::uint64_t(c.keptLast - c.keptFirst + 1));

        const std::vector<Damage> found = t->damage();
        ASSERT_FALSE(found.empty());
        const Damage& f = found.front();
        EXPECT_EQ(f.kind, c.kind) << pdx::describeDamage(f);
        EXPECT_EQ(f.table, "T.DB");
        EXPECT_EQ(f.block, c.block) << pdx::describeDamage(f);
        EXPECT_EQ(f.firstRecord, c.firstRecord) << pdx::describeDamage(f);
        EXPECT_EQ(f.recordsLost, c.lost) << pdx::describeDamage(f);
        EXPECT_EQ(f.field, c.field);
        EXPECT_EQ(pdx::recordsLost(found), std::uint64_t(kRecords - (c.keptLast - c.keptFirst + 1)));
    }
}

TEST(Salvage, ABrokenChainTakesOnlyBlocksWithASaneHeader)
{
    TempDir d;
    const TableLayout l = writeFixture(d / "T.DB");
    patchU16(l.dbPath, l.blockOffset(chainBlock(l, 2)), 200);  // the chain breaks after block 3
    patchU16(l.dbPath, l.blockOffset(chainBlock(l, 5)) + 4, 7); // block 6: a record offset no record has
    pdx::OpenOptions o;
    o.salvage = true;
    const auto t = pdx::Table::open(l.dbPath, o);
    EXPECT_EQ(t->recordCount(), std::uint64_t(kRecords - kPerBlock));
    bool bad = false, taken = false;
    for (const Damage& f : t->damage()) {
        bad = bad || (f.kind == Damage::Kind::BadBlockHeader && f.block == 6);
        taken = taken || (f.kind == Damage::Kind::BlockTaken && f.block == 7);
    }
    EXPECT_TRUE(bad);
    EXPECT_TRUE(taken);
    EXPECT_EQ(pdx::recordsLost(t->damage()), std::uint64_t(kPerBlock));
    // The report: one line per finding after the column names.
    const std::string report = pdx::damageReport(t->damage());
    EXPECT_EQ(report.rfind("\"table\",\"kind\",\"block\",\"first record\",\"records lost\",\"field\",\"detail\"\n", 0), 0u);
    EXPECT_NE(report.find("\"T.DB\",chain-out-of-range,3,16,5,,"), std::string::npos) << report;
}

} // namespace
