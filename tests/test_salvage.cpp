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

namespace {

// The CSV lines of a salvaging export of `db`; `code` the error of the
// open when it fails instead (Io when it does not).
std::vector<std::string> salvagedLines(const fs::path& db, const fs::path& out, pdx::Error::Code& code)
{
    pdx::OpenOptions o;
    o.salvage = true;
    code = pdx::Error::Code::Io;
    try {
        return csvLines(*pdx::Table::open(db, o), out);
    } catch (const pdx::Error& e) {
        code = e.code();
        return {};
    }
}

// Every salvaged record is one of the intact table's, and none comes twice.
void expectNoneInvented(const std::vector<std::string>& got, const std::vector<std::string>& original)
{
    std::vector<std::string> seen;
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_NE(std::find(original.begin() + 1, original.end(), got[i]), original.end()) << "invented: " << got[i];
        EXPECT_EQ(std::find(seen.begin(), seen.end(), got[i]), seen.end()) << "twice: " << got[i];
        seen.push_back(got[i]);
    }
}

// A chain that breaks without a pointer out of range: a block zeroed, a
// block header zeroed, a next pointer cleared, a previous pointer that
// names another block, a header size that puts the blocks where none is.
// The normal read fails naming the damage (it used to end the chain there,
// with a blank record for a zeroed header); salvage keeps exactly the
// records of the blocks that agree with the chain or their neighbours.
TEST(Salvage, ABrokenChainIsDamageAndSalvageInventsNoRecord)
{
    struct BrokenCase {
        const char* name;
        std::function<void(const TableLayout&)> damage;
        pdx::Error::Code normal;   // the normal read's error
        pdx::Error::Code salvaged; // salvage's error (Io: salvage reads)
        int lostFrom, lostTo;      // records salvage loses (1-based, inclusive; 0: none)
        Damage::Kind kind;         // the first finding
        std::uint64_t block;
    };
    const auto zeroBlock = [](const TableLayout& l) {
        patchFile(l.dbPath, l.blockOffset(chainBlock(l, 5)), std::string(l.blockSize, '\0'));
    };
    const auto zeroHeader = [](const TableLayout& l) {
        patchFile(l.dbPath, l.blockOffset(chainBlock(l, 5)), std::string(6, '\0'));
    };
    const auto endEarly = [](const TableLayout& l) { patchU16(l.dbPath, l.blockOffset(chainBlock(l, 4)), 0); };
    const auto wrongPrev = [](const TableLayout& l) {
        patchU16(l.dbPath, l.blockOffset(chainBlock(l, 5)) + 2, chainBlock(l, 1));
    };
    const auto zeroFirstHeader = [](const TableLayout& l) {
        patchFile(l.dbPath, l.blockOffset(chainBlock(l, 0)), std::string(6, '\0'));
    };
    const auto headerSize = [](int delta) {
        return [delta](const TableLayout& l) {
            patchU16(l.dbPath, 0x02, static_cast<std::uint16_t>(static_cast<int>(l.headerSize) + delta));
        };
    };
    const BrokenCase cases[] = {
        {"zeroed block", zeroBlock, pdx::Error::Code::DamagedBlocks, pdx::Error::Code::Io, 26, 30,
         Damage::Kind::ChainBroken, 6},
        {"zeroed block header", zeroHeader, pdx::Error::Code::DamagedBlocks, pdx::Error::Code::Io, 26, 30,
         Damage::Kind::ChainBroken, 6},
        {"zeroed header of the first block", zeroFirstHeader, pdx::Error::Code::DamagedBlocks, pdx::Error::Code::Io, 1,
         5, Damage::Kind::ChainBroken, 1},
        {"next pointer cleared", endEarly, pdx::Error::Code::DamagedBlocks, pdx::Error::Code::Io, 0, 0,
         Damage::Kind::ChainBroken, 5},
        // Block 6 names block 2 before it: the chain stops at block 5, and
        // the file order walk takes blocks 5 to 8, each of which a
        // neighbour names back.
        {"wrong previous pointer", wrongPrev, pdx::Error::Code::DamagedBlocks, pdx::Error::Code::Io, 0, 0,
         Damage::Kind::ChainBroken, 5},
        {"header size into the header's padding", headerSize(-0x400), pdx::Error::Code::DamagedHeader,
         pdx::Error::Code::DamagedHeader, 0, 0, Damage::Kind::ChainBroken, 0},
        {"header size a record further", headerSize(36), pdx::Error::Code::DamagedHeader,
         pdx::Error::Code::DamagedHeader, 0, 0, Damage::Kind::ChainBroken, 0},
        {"header size a block further", headerSize(2048), pdx::Error::Code::DamagedHeader,
         pdx::Error::Code::DamagedHeader, 0, 0, Damage::Kind::ChainBroken, 0},
        {"header size an odd step further", headerSize(0x1F1), pdx::Error::Code::DamagedHeader,
         pdx::Error::Code::DamagedHeader, 0, 0, Damage::Kind::ChainBroken, 0},
    };
    TempDir dir;
    const TableLayout good = writeFixture(dir / "GOOD.DB");
    const std::vector<std::string> original = csvLines(*pdx::Table::open(good.dbPath), dir / "good.csv");
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const TableLayout l = writeFixture(d / "T.DB");
        c.damage(l);
        try {
            const auto t = pdx::Table::open(l.dbPath);
            csvLines(*t, d / "normal.csv");
            ADD_FAILURE() << "no error";
        } catch (const pdx::Error& e) {
            EXPECT_EQ(e.code(), c.normal) << e.what();
        }

        pdx::Error::Code code{};
        const std::vector<std::string> got = salvagedLines(l.dbPath, d / "salvaged.csv", code);
        EXPECT_EQ(code, c.salvaged);
        expectNoneInvented(got, original);
        if (c.salvaged != pdx::Error::Code::Io)
            continue;
        // The records of the blocks that agree, the chain's first, then
        // those found in file order.
        std::vector<std::string> want(original.begin(), original.begin() + 1);
        for (int r = 1; r <= kRecords; ++r)
            if (r < c.lostFrom || r > c.lostTo)
                want.push_back(original[static_cast<std::size_t>(r)]);
        EXPECT_EQ(got, want);
        pdx::OpenOptions o;
        o.salvage = true;
        const auto t = pdx::Table::open(l.dbPath, o);
        ASSERT_FALSE(t->damage().empty());
        EXPECT_EQ(t->damage().front().kind, c.kind) << pdx::describeDamage(t->damage().front());
        EXPECT_EQ(t->damage().front().block, c.block) << pdx::describeDamage(t->damage().front());
        EXPECT_EQ(pdx::recordsLost(t->damage()), std::uint64_t(c.lostFrom ? c.lostTo - c.lostFrom + 1 : 0));
    }
}

// A 3.0 table's header has exactly the bytes it uses: a header size rounded
// up to a kilobyte is damage of the header, never a table of blank records.
TEST(Salvage, A30HeaderSizeRoundedUpIsDamageOfTheHeader)
{
    TempDir d;
    TableOptions o;
    o.versionId = 3;
    o.recordsPerBlock = kPerBlock;
    std::vector<std::vector<Value>> recs;
    for (int i = 1; i <= kRecords; ++i)
        recs.push_back({Value::integer(i), Value::text("name " + std::to_string(i))});
    const TableLayout l = writeTable(d / "OLD.DB", {{"Id", FieldType::Short}, {"Name", FieldType::Alpha, 12}}, recs, o);
    ASSERT_NE(l.headerSize % 256, 0u);
    EXPECT_EQ(pdx::Table::open(l.dbPath)->recordCount(), std::uint64_t(kRecords));
    for (const std::uint32_t size : {(l.headerSize + 0xFF) & ~0xFFu, (l.headerSize + 0x3FF) & ~0x3FFu, 0x800u}) {
        SCOPED_TRACE(size);
        patchU16(l.dbPath, 0x02, static_cast<std::uint16_t>(size));
        for (const bool salvage : {false, true}) {
            pdx::OpenOptions opt;
            opt.salvage = salvage;
            try {
                const auto t = pdx::Table::open(l.dbPath, opt);
                ADD_FAILURE() << t->recordCount() << " records";
            } catch (const pdx::Error& e) {
                EXPECT_EQ(e.code(), pdx::Error::Code::DamagedHeader) << e.what();
            }
        }
    }
}

// A table whose header was last written when the chain was shorter (a
// query answer written half): salvage follows the chain to its end in the
// file, whatever the header's block and record counts say, and says both.
TEST(Salvage, FollowsTheChainPastAStaleHeaderToTheEndOfTheFile)
{
    static constexpr int kBlocks = 60, kStaleBlocks = 40, kAll = kBlocks * kPerBlock, kStale = kStaleBlocks * kPerBlock;
    const auto write = [](const fs::path& db) {
        TableOptions o;
        o.recordsPerBlock = kPerBlock;
        o.numRecords = kStale;
        TableWriter w(db, {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 12}}, o);
        for (int i = 1; i <= kAll; ++i)
            w.addRecord({Value::integer(i), Value::text("name " + std::to_string(i))});
        TableLayout l = w.finish();
        for (const std::size_t at : {0x0A, 0x0C, 0x3A})
            patchU16(l.dbPath, at, kStaleBlocks);
        patchU16(l.dbPath, 0x10, l.chain.at(kStaleBlocks - 1));
        return l;
    };
    TempDir d;
    const TableLayout l = write(d / "_QSQ1.DB");
    ASSERT_EQ(l.chain.size(), std::size_t(kBlocks));
    try {
        pdx::Table::open(l.dbPath);
        ADD_FAILURE() << "the normal read took the stale header";
    } catch (const pdx::Error& e) {
        EXPECT_EQ(e.code(), pdx::Error::Code::DamagedBlocks) << e.what();
    }

    pdx::OpenOptions o;
    o.salvage = true;
    {
        const auto t = pdx::Table::open(l.dbPath, o);
        const std::vector<std::string> got = csvLines(*t, d / "all.csv");
        ASSERT_EQ(got.size(), std::size_t(kAll + 1));
        for (int i = 1; i <= kAll; ++i)
            EXPECT_EQ(got[static_cast<std::size_t>(i)], std::to_string(i) + ",\"name " + std::to_string(i) + "\"");
        const std::string report = pdx::damageReport(t->damage());
        EXPECT_NE(report.find(",record-count-differs,,,0,,\"the header says 200 records, the blocks hold 300\""),
                  std::string::npos) << report;
        EXPECT_NE(report.find(",block-count-differs,,,0,,\"the header says 40 blocks, the file holds 60\""),
                  std::string::npos) << report;
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3) << report;
        EXPECT_EQ(pdx::recordsLost(t->damage()), 0u);
    }

    // The chain breaks past the header's count: the blocks after the break
    // are found in file order all the same, to the end of the file.
    TempDir d2;
    const TableLayout b = write(d2 / "_QSQ2.DB");
    patchFile(b.dbPath, b.blockOffset(b.chain.at(49)), std::string(6, '\0'));
    const auto t = pdx::Table::open(b.dbPath, o);
    const std::vector<std::string> got = csvLines(*t, d2 / "broken.csv");
    EXPECT_EQ(got.size(), std::size_t(kAll - kPerBlock + 1));
    EXPECT_EQ(got.back(), std::to_string(kAll) + ",\"name " + std::to_string(kAll) + "\"");
    bool taken = false;
    for (const Damage& f : t->damage())
        taken = taken || (f.kind == Damage::Kind::BlockTaken && f.block == b.chain.at(50));
    EXPECT_TRUE(taken) << pdx::damageReport(t->damage());
}

// A record count in the header unlike the chain's is a finding, not damage:
// the normal read reads every record and names it; salvage names it and
// loses nothing.
TEST(Salvage, AStaleRecordCountIsAFindingOnly)
{
    struct CountCase {
        const char* name;
        int records;           // records written
        bool emptyBlock;       // the chain is one empty block
        std::uint32_t header;  // the header's count
    };
    const CountCase cases[] = {{"too high", 40, false, 50}, {"too low", 40, false, 30}, {"empty block", 0, true, 3}};
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        TableOptions o;
        o.recordsPerBlock = kPerBlock;
        o.numRecords = c.header;
        TableWriter w(d / "T.DB", {{"Id", FieldType::Long}}, o);
        for (int i = 1; i <= c.records; ++i)
            w.addRecord({Value::integer(i)});
        if (c.emptyBlock)
            w.endBlock();
        const TableLayout l = w.finish();
        const std::string detail = "the header says " + std::to_string(c.header) + " records, the blocks hold "
            + std::to_string(c.records);
        for (const bool salvage : {false, true}) {
            pdx::OpenOptions opt;
            opt.salvage = salvage;
            const auto t = pdx::Table::open(l.dbPath, opt);
            EXPECT_EQ(t->recordCount(), std::uint64_t(c.records));
            EXPECT_EQ(t->headerRecordCount(), c.header);
            EXPECT_EQ(csvLines(*t, d / "t.csv").size(), std::size_t(c.records + 1));
            const std::vector<Damage> found = t->damage();
            ASSERT_EQ(found.size(), 1u) << pdx::damageReport(found);
            EXPECT_EQ(found[0].kind, Damage::Kind::RecordCountDiffers);
            EXPECT_EQ(found[0].detail, detail);
            EXPECT_EQ(found[0].recordsLost, 0u);
        }
    }
}

} // namespace
