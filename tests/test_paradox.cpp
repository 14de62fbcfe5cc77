// SPDX-License-Identifier: MIT
// The table reader: field types and blanks, the block chain, blob values,
// code pages, and broken files. Fixtures are written by the test writer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "format/crypt.h"
#include "format/paradox.h"
#include "same_text.h"
#include "table_writer.h"
#include "temp_dir.h"
#include "format/value.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using pdx::Error;
using pdx::FieldType;

namespace {

// Every value of a record as text; blank values as "<blank>".
std::vector<std::string> rowText(pdx::TableReader& r, const std::uint8_t* rec)
{
    // formatValue reports whether the value is present and, if so, leaves its text in s. The one
    // buffer serves every field, so each present value is copied into the row before the next
    // field is formatted.
    std::vector<std::string> row;
    std::string s;
    for (std::size_t i = 0; i < r.table().fields().size(); ++i)
        row.push_back(pdx::formatValue(r, rec, i, s) ? s : "<blank>");
    return row;
}

// Reads every record by index through record(i), not by walking blocks, so it tests the reader's
// lookup from a record number to its block. Any error from a cut or lost record reaches the
// caller.
std::vector<std::vector<std::string>> allRows(pdx::TableReader& r)
{
    std::vector<std::vector<std::string>> rows;
    for (std::uint64_t i = 0; i < r.table().recordCount(); ++i)
        rows.push_back(rowText(r, r.record(i)));
    return rows;
}

// Field `field` of record `rec`, field 0 by default, with the same "<blank>" marker as rowText.
// Errors from record() or formatValue are not caught here, so tests can wrap a call in try and
// check the error code and message.
std::string firstValue(pdx::TableReader& r, std::uint64_t rec, std::size_t field = 0)
{
    std::string s;
    return pdx::formatValue(r, r.record(rec), field, s) ? s : "<blank>";
}

// Walks the table block by block in chain order, as an export does:
// fn(reader, records, count) for each block; stops when fn returns false.
// Throws at the first record cut off by the end of the file, after fn has
// had the records before it.
template <class Fn>
void forEachBlock(const pdx::Table& t, Fn&& fn)
{
    // One reader serves the whole walk. block(b, count, ...) returns the records of the b-th block
    // in chain order and sets count to how many it holds.
    pdx::TableReader r(t);
    for (std::size_t b = 0; b < r.blockCount(); ++b) {
        std::uint32_t count = 0;
        const std::uint8_t* recs = r.block(b, count, r.blockCount());
        // Returning false ends the walk before that block is checked, so fn can stop early without
        // running into a damaged block.
        if (!fn(r, recs, count))
            return;
        // The whole-block check comes after fn, so fn gets the records that lie in the file before
        // the walk throws for the cut part. In the truncation test, the number of records walked
        // then matches the readable prefix exactly.
        r.checkBlockWhole(b);
    }
}

// The same upper-case hex that formatValue gives Binary values: bytes "ab" become "6162".
// BlobValuesOfEverySizeClass compares the Binary field's text with it.
std::string hexOf(std::string_view s)
{
    std::string out;
    pdx::appendHex(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), out);
    return out;
}

// BROKEN.DB: 10 records (Name, When) in three 1 KiB blocks of at most 4
// records, chained 1, 2, 3; the broken-file cases damage it.
TableLayout writeBrokenCandidate(const TempDir& dir)
{
    TableOptions opt;
    opt.blockSizeCode = 1;
    opt.recordsPerBlock = 4;
    std::vector<std::vector<Value>> recs;
    // Each record gets a distinct date, 2000-01-01 to 2000-01-10. A 10-byte Alpha plus a 4-byte
    // Date make the 14-byte record that the "record size unlike the fields" case names in its
    // message.
    for (int i = 0; i < 10; ++i)
        recs.push_back({Value::text("row" + std::to_string(i)), Value::date(2000, 1, 1 + i)});
    return writeTable(dir / "BROKEN.DB", {{"Name", FieldType::Alpha, 10}, {"When", FieldType::Date}}, recs, opt);
}

// One field of each listed type. Where a type takes a size, the number after it is that size,
// except for BCD, where it is the scale. The test checks that the BCD field comes back with
// scale() 2 and a stored length of 17.
const std::vector<FieldSpec> kAllTypes = {
    {"Alpha", FieldType::Alpha, 20},   {"Date", FieldType::Date},
    {"Short", FieldType::Short},       {"Long", FieldType::Long},
    {"Currency", FieldType::Currency}, {"Number", FieldType::Number},
    {"Logical", FieldType::Logical},   {"Memo", FieldType::Memo, 15},
    {"Binary", FieldType::Binary, 10}, {"FMemo", FieldType::FormattedMemo, 10},
    {"OLE", FieldType::OLE, 10},       {"Graphic", FieldType::Graphic, 10},
    {"Time", FieldType::Time},         {"Timestamp", FieldType::Timestamp},
    {"Auto", FieldType::AutoIncrement}, {"BCD", FieldType::BCD, 2},
    {"Bytes", FieldType::Bytes, 4},
};

TEST(Reader, EveryTypeWithValuesZerosAndBlanks)
{
    TempDir dir;
    // 3000 bytes is far more than a 15-byte Memo field holds, so this value can only come from the
    // blob file. The table opened without its blob file below fails on exactly this value.
    const std::string longMemo(3000, 'm');
    // The layout keeps the written paths (dbPath, mbPath), so the same bytes can be read again
    // from memory.
    const auto layout = writeTable(dir / "TYPES.DB", kAllTypes,
               {
                   {Value::text("Hello"), Value::date(1996, 5, 4), Value::integer(-1), Value::integer(-2),
                    Value::number(12.34), Value::number(100.5), Value::logical(true), Value::text(longMemo),
                    Value::bytes("\x01\x02\xFF"), Value::text(formattedMemo("rich")), Value::bytes(withOlePrefix("ole!")),
                    Value::bytes(withGraphicPrefix("BMxx")), Value::time(49530250),
                    Value::timestamp(1996, 5, 4, 13, 45, 30), Value::integer(7), Value::bcd("-12345.67"),
                    Value::bytes(std::string("\x00\x10\x00\xAB", 4))},
                   // Zero, false, midnight: all present, none blank.
                   {Value::text("x"), Value::date(1, 1, 1), Value::integer(0), Value::integer(0), Value::number(0),
                    Value::number(0), Value::logical(false), Value::text("m"), Value::bytes(std::string(1, '\0')),
                    Value::text("plain"), Value::bytes("o"), Value::bytes("g"), Value::time(0), Value::timestamp(86400000.0),
                    Value::integer(1), Value::bcd("0"), Value::bytes(std::string("\0\0\0\1", 4))},
                   std::vector<Value>(kAllTypes.size(), Value::blank()),
               });

    auto t = pdx::Table::open(dir / "TYPES.DB");
    pdx::TableReader rd(*t);
    ASSERT_EQ(t->fields().size(), kAllTypes.size());
    for (std::size_t i = 0; i < kAllTypes.size(); ++i) {
        EXPECT_EQ(t->fields()[i].name, kAllTypes[i].name);
        EXPECT_EQ(t->fields()[i].type, kAllTypes[i].type);
    }
    // The BCD spec asked for 2 and gets it back as the scale. The stored field is 17 bytes long
    // whatever the spec's number.
    EXPECT_EQ(t->fields()[15].scale(), 2);
    EXPECT_EQ(t->fields()[15].length, 17);
    ASSERT_EQ(t->recordCount(), 3u);

    // The time 49530250 ms is 13 h (46800000) plus 45 min (2700000) plus 30250 ms, so it reads
    // 13:45:30.250. A timestamp of 86400000 ms, one day, reads as 0001-01-01 00:00:00. BCD 0 shows
    // as "0.00" because of its scale of 2. The OLE and Graphic values show in hex without their
    // prefixes.
    const std::vector<std::vector<std::string>> expected = {
        {"Hello", "1996-05-04", "-1", "-2", "12.34", "100.5", "TRUE", longMemo, "0102FF", "rich", "6F6C6521",
         "424D7878", "13:45:30.250", "1996-05-04 13:45:30", "7", "-12345.67", "001000AB"},
        {"x", "0001-01-01", "0", "0", "0", "0", "FALSE", "m", "00", "plain", "6F", "67", "00:00:00",
         "0001-01-01 00:00:00", "1", "0.00", "00000001"},
        std::vector<std::string>(kAllTypes.size(), "<blank>"),
    };
    EXPECT_EQ(allRows(rd), expected);

    // The same bytes held in memory read the same. Without the blob file
    // only a value stored there fails, and the message names the table.
    const std::string db = readFileBytes(layout.dbPath), mb = readFileBytes(layout.mbPath);
    // Opened from bytes in memory. The name given is the one that error messages carry, and the
    // blob bytes come as the third argument.
    auto inMemory = pdx::Table::open("TYPES.DB", db, mb);
    pdx::TableReader mr(*inMemory);
    EXPECT_EQ(allRows(mr), expected);
    // Only the table's bytes, with no blob file. The name MEM.DB is the one from which the missing
    // blob file's name MEM.MB in the message is formed.
    auto noMb = pdx::Table::open("MEM.DB", db);
    pdx::TableReader nr(*noMb);
    // Record 1's one-byte memo lies in the record itself, since a 15-byte Memo field keeps 5 bytes
    // of value before its 10-byte descriptor. It reads with no blob file at all.
    EXPECT_EQ(firstValue(nr, 1, 7), "m");
    try {
        firstValue(nr, 0, 7);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Error::Code::BlobMissing);
        // rfind(..., 0) == 0 means the message starts with this text: the table's name first, then
        // the problem.
        EXPECT_EQ(std::string(e.what()).rfind("MEM.DB: the blob file MEM.MB is missing", 0), 0u) << e.what();
    }
}

// Field bytes as stored, decoded: the worked examples of the format.
TEST(Reader, DecodesStoredBytes)
{
    // One stored field: its type, its size (the scale for BCD, 0 where the type fixes it), the
    // bytes as hex, and the text the reader must give.
    struct Case {
        FieldType type;
        int size;
        const char* hex;
        const char* text;
    };
    const Case cases[] = {
        {FieldType::Date, 0, "80 0b 1e cf", "1996-05-04"},
        {FieldType::Date, 0, "80 00 00 01", "0001-01-01"},
        {FieldType::Date, 0, "80 37 b9 db", "9999-12-31"},
        {FieldType::Date, 0, "00 00 00 00", "<blank>"},
        {FieldType::Short, 0, "80 01", "1"},
        {FieldType::Short, 0, "7f ff", "-1"},
        {FieldType::Short, 0, "ff ff", "32767"},
        {FieldType::Short, 0, "80 00", "0"},
        {FieldType::Short, 0, "00 00", "<blank>"},
        {FieldType::Long, 0, "80 00 01 00", "256"},
        {FieldType::Long, 0, "7f ff ff fe", "-2"},
        {FieldType::Long, 0, "00 00 00 01", "-2147483647"},
        {FieldType::AutoIncrement, 0, "80 00 00 01", "1"},
        {FieldType::Currency, 0, "c0 28 ae 14 7a e1 47 ae", "12.34"},
        {FieldType::Currency, 0, "3f d7 51 eb 85 1e b8 51", "-12.34"},
        {FieldType::Number, 0, "c0 59 20 00 00 00 00 00", "100.5"},
        {FieldType::Number, 0, "80 00 00 00 00 00 00 00", "0"},
        {FieldType::Number, 0, "00 00 00 00 00 00 00 00", "<blank>"},
        {FieldType::Logical, 0, "81", "TRUE"},
        {FieldType::Logical, 0, "80", "FALSE"},
        {FieldType::Logical, 0, "00", "<blank>"},
        {FieldType::Time, 0, "82 f3 c5 8a", "13:45:30.250"},
        {FieldType::Time, 0, "80 00 00 00", "00:00:00"},
        {FieldType::Timestamp, 0, "c2 cc a2 4f e0 14 48 00", "1996-05-04 13:45:30"},
        {FieldType::Timestamp, 0, "c1 94 99 70 00 00 00 00", "0001-01-01 00:00:00"},
        {FieldType::Alpha, 20, "48 65 6c 6c 6f 00 41", "Hello"},
        {FieldType::Alpha, 20, "47 72 fc df 65", "Gr\u00fc\u00dfe"},
        {FieldType::Alpha, 3, "61 62 63", "abc"}, // full length, no terminator
        {FieldType::Alpha, 3, "00 62 63", "<blank>"},
        {FieldType::BCD, 2, "c2 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 23", "1.23"},
        {FieldType::BCD, 2, "42 ff ff ff ff ff ff ff ff ff ff ff ff ff ff fe dc", "-1.23"},
        {FieldType::BCD, 0, "c0", "0"},
        {FieldType::BCD, 32, "e0 12 29 99 99 99 99 99 99 98 0b 00 e0 00 00 bf 4a",
         "0.12299999999999999800000000000000"},
        {FieldType::Bytes, 3, "00 00 01", "000001"},
        {FieldType::Bytes, 3, "00 00 00", "<blank>"},
    };
    std::vector<FieldSpec> fields;
    std::vector<Value> values;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each case becomes a field of its own (c0, c1, ...) in a single record, so one table
        // holds every case.
        fields.push_back({std::string("c").append(std::to_string(i)), cases[i].type, cases[i].size});
        // Value::raw puts these exact bytes into the field, bypassing the writer's own encoding,
        // so the reader is tested on bytes as another program could have stored them.
        values.push_back(Value::raw(hexBytes(cases[i].hex)));
    }
    TempDir dir;
    writeTable(dir / "BYTES.DB", fields, {values});
    auto t = pdx::Table::open(dir / "BYTES.DB");
    pdx::TableReader rd(*t);
    ASSERT_EQ(t->recordCount(), 1u);
    // One call decodes every case. The type and hex in the failure message tell which case
    // differs.
    const auto row = rowText(rd, rd.record(0));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(row[i], cases[i].text) << fieldTypeName(cases[i].type) << " " << cases[i].hex;
}

// Records 0..n-1 as "r<i>" in an A8 field, written through the given knobs.
std::vector<std::string> readAll(const pdx::Table& t)
{
    // Field 0 of every record by index through one reader, the random-access counterpart of
    // readByBlocks.
    pdx::TableReader r(t);
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < t.recordCount(); ++i)
        out.push_back(firstValue(r, i));
    return out;
}

// Field 0 of every record in chain order, block by block. Records lie recordSize() apart in a
// block, so record k begins at recs + k * recordSize().
std::vector<std::string> readByBlocks(const pdx::Table& t)
{
    std::vector<std::string> out;
    std::string s;
    forEachBlock(t, [&](pdx::TableReader& r, const std::uint8_t* recs, std::uint32_t count) {
        for (std::uint32_t k = 0; k < count; ++k)
            out.push_back(pdx::formatValue(r, recs + k * t.recordSize(), 0, s) ? s : "<blank>");
        return true;
    });
    return out;
}

// The expected Name values r0 to r(n-1).
std::vector<std::string> names(int n)
{
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i)
        v.push_back(std::string("r").append(std::to_string(i)));
    return v;
}

TEST(Reader, FollowsTheChainNotThePhysicalOrderOrTheHeaderCount)
{
    TempDir dir;
    // 1 KiB blocks of at most 5 records. The header's record count of 3 is left wrong on purpose,
    // so the reader must count from the blocks themselves.
    TableOptions opt;
    opt.blockSizeCode = 1;
    opt.recordsPerBlock = 5;
    opt.numRecords = 3; // stale
    // Chain blocks 4, 1, 6, 2, 3 and a free block 5 with old records.
    opt.blockNumbers = {4, 1, 6, 2, 3, 5};
    TableWriter w(dir / "CHAIN.DB", {{"Name", FieldType::Alpha, 8}}, opt);
    const auto want = names(17);
    int next = 0;
    // Block 4 gets r0 to r4.
    for (int i = 0; i < 5; ++i)
        w.addRecord({Value::text(want[next++])});
    // Block 1 gets r5 and r6, then the first endBlock closes it part full.
    for (int i = 0; i < 2; ++i) // a partly filled block mid-chain
        w.addRecord({Value::text(want[next++])});
    w.endBlock();
    // This second endBlock closes block 6 with no records in it.
    w.endBlock(); // an empty block in the chain
    // The remaining ten records fill blocks 2 and 3 with five each, so the chain holds 5 + 2 + 0 +
    // 5 + 5 = 17 records.
    while (next < 17)
        w.addRecord({Value::text(want[next++])});
    // A free block full of old values; it is not in the chain, so neither "stale" value should
    // appear in any read.
    w.addFreeBlock({"stale-1", "stale-2"});
    const TableLayout layout = w.finish();
    ASSERT_EQ(layout.chain.size(), 5u);

    auto t = pdx::Table::open(dir / "CHAIN.DB");
    pdx::TableReader rd(*t);
    // 17, the sum over the chain's blocks, not the 3 the header says.
    EXPECT_EQ(t->recordCount(), 17u);
    EXPECT_EQ(readAll(*t), want);
    EXPECT_EQ(readByBlocks(*t), want);
    // Random access across blocks in both directions.
    for (std::uint64_t i : {16u, 0u, 7u, 6u, 12u, 5u, 16u})
        EXPECT_EQ(firstValue(rd, i), want[i]);
    // Index 17 is one past the last record and throws out_of_range. The Error type is for damage
    // to the file.
    EXPECT_THROW(rd.record(17), std::out_of_range);
}

// Readers of their own, one per thread, over one open table: each sees the
// whole table, records and blob values, whatever the others do meanwhile.
TEST(Reader, SeveralReadersOnSeveralThreads)
{
    TempDir dir;
    TableOptions opt;
    opt.blockSizeCode = 1;
    // Chain order unlike the physical order, so reads ahead stop and restart.
    opt.blockNumbers = {1, 2, 3, 7, 8, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    std::vector<std::vector<Value>> recs;
    std::vector<std::string> memos;
    for (int i = 0; i < 600; ++i) {
        // Memo lengths vary. Every seventh record gets 300 + i bytes (record 0: 300, record 7:
        // 307), the rest i % 20 bytes. So record 20 has an empty memo and is written blank, while
        // record 21 has 321 bytes.
        memos.push_back(std::string(i % 7 == 0 ? 300 + i : i % 20, static_cast<char>('a' + i % 26)));
        recs.push_back({Value::integer(i), memos.back().empty() ? Value::blank() : Value::text(memos.back())});
    }
    // A Long and a 21-byte Memo field. The long memos go to the blob file and the short ones stay
    // in the record, so the threads read both kinds.
    writeTable(dir / "MANY.DB", {{"Id", FieldType::Long}, {"Note", FieldType::Memo, 21}}, recs, opt);
    auto t = pdx::Table::open(dir / "MANY.DB");
    ASSERT_EQ(t->recordCount(), 600u);

    const auto walk = [&](pdx::TableReader& r, bool byBlocks, std::vector<std::string>& out) {
        // Field 1 of each record, as raw blob text, so blank memos give an empty string and the
        // list lines up with memos.
        const auto note = [&](const std::uint8_t* rec) { out.push_back(std::string(r.blob(rec, 1))); };
        if (byBlocks) {
            for (std::size_t b = 0; b < r.blockCount(); ++b) {
                std::uint32_t n = 0;
                const std::uint8_t* blockRecs = r.block(b, n, r.blockCount());
                // The count block() returns must agree with blockRecordCount() for the same block.
                EXPECT_EQ(n, r.blockRecordCount(b));
                for (std::uint32_t k = 0; k < n; ++k)
                    note(blockRecs + k * t->recordSize());
            }
        } else {
            // i-- > 0 visits 599 down to 0. The reverse below restores ascending order for the
            // comparison.
            for (std::uint64_t i = 600; i-- > 0;)
                note(r.record(i));
            std::reverse(out.begin(), out.end());
        }
    };
    std::vector<std::string> got[4];
    {
        std::vector<std::thread> threads;
        // Even-numbered threads walk blocks in chain order and odd-numbered ones read backwards by
        // index. Each thread has its own TableReader over the shared Table, and each repeats its
        // walk three times, clearing its list first, so only the last pass is compared.
        for (int k = 0; k < 4; ++k)
            threads.emplace_back([&, k] {
                pdx::TableReader r(*t);
                for (int rep = 0; rep < 3; ++rep) {
                    got[k].clear();
                    walk(r, k % 2 == 0, got[k]);
                }
            });
        for (auto& th : threads)
            th.join();
    }
    // Every thread's last pass must equal the written memos line for line, whatever order it read
    // in.
    for (const auto& g : got)
        EXPECT_TRUE(sameLines(memos, g));
}

// Many blocks in an order of their own, with free blocks among them, then
// the same file cut inside a block header far down the chain.
TEST(Reader, ManyBlocksInAnyPhysicalOrder)
{
    TempDir dir;
    TableOptions opt;
    opt.blockSizeCode = 1;
    opt.recordsPerBlock = 3;
    // 1 KiB blocks of 3 records: 300 chain blocks for 900 records, plus 20 free blocks.
    const int chainBlocks = 300, freeBlocks = 20;
    for (int i = 0; i < chainBlocks + freeBlocks; ++i)
        opt.blockNumbers.push_back(static_cast<std::uint16_t>(1 + (i * 97) % (chainBlocks + freeBlocks)));
    TableWriter w(dir / "SCRAMBLE.DB", {{"Name", FieldType::Alpha, 8}}, opt);
    const auto want = names(3 * chainBlocks);
    for (const auto& n : want) {
        w.addRecord({Value::text(n)});
        // &n - &want[0] is n's index. After the record with index 400, the 20 free blocks are
        // written, so they take numbers in the middle of the sequence.
        if (&n - &want[0] == 400)
            for (int k = 0; k < freeBlocks; ++k)
                w.addFreeBlock({"stale"});
    }
    const TableLayout layout = w.finish();
    // 900 records at 3 per block make exactly 300 chain blocks.
    ASSERT_EQ(layout.chain.size(), std::size_t(chainBlocks));

    auto t = pdx::Table::open(layout.dbPath);
    EXPECT_EQ(readAll(*t), want);
    EXPECT_EQ(readByBlocks(*t), want);

    // Cut in the header of the chain's block 250: the 249 blocks before it
    // read whole (wherever they are in the file, as long as they lie before
    // the cut), the block is lost.
    const std::uint16_t cutAt = layout.chain[249];
    // Two bytes into the 6-byte header of that block, so the block's header is incomplete and all
    // of its records are lost.
    truncateFile(layout.dbPath, layout.blockOffset(cutAt) + 2);
    auto cut = pdx::Table::open(layout.dbPath);
    pdx::TableReader cutRd(*cut);
    std::uint64_t before = 0;
    // Counts the records before the first chain block numbered above cutAt. Blocks with a higher
    // number lie further into the file, past the cut, so only the chain's prefix below it is sure
    // to read. Each such block adds its 3 records.
    for (int i = 0; i < 249; ++i)
        if (layout.chain[i] > cutAt)
            break;
        else
            before += 3;
    for (std::uint64_t i = 0; i < before; ++i)
        EXPECT_EQ(firstValue(cutRd, i), want[i]) << i;
    // The last record lies in a lost block or one beyond the cut, so reading it fails with Error
    // rather than returning bad bytes.
    EXPECT_THROW(cutRd.record(cut->recordCount() - 1), Error);
}

TEST(Reader, EmptyTables)
{
    TempDir dir;
    // No records at all: the walk must call nothing and yield an empty list.
    writeTable(dir / "NONE.DB", {{"Name", FieldType::Alpha, 8}}, {});
    auto t = pdx::Table::open(dir / "NONE.DB");
    EXPECT_EQ(t->recordCount(), 0u);
    EXPECT_EQ(readByBlocks(*t), std::vector<std::string>{});

    // A chain whose only block holds nothing.
    TableWriter w(dir / "HOLLOW.DB", {{"Name", FieldType::Alpha, 8}});
    // endBlock with no records gives a chain with one block that holds nothing. The count must
    // still be 0.
    w.endBlock();
    w.finish();
    auto h = pdx::Table::open(dir / "HOLLOW.DB");
    EXPECT_EQ(h->recordCount(), 0u);
}

TEST(Reader, LastBlockCutShortAfterItsRecordsStillReads)
{
    TempDir dir;
    TableOptions opt;
    // The larger block size makes the last block's unused tail big, so cutting it off leaves a
    // file much shorter than its blocks would take.
    opt.blockSizeCode = 4;
    std::vector<std::vector<Value>> recs;
    for (const auto& n : names(300))
        recs.push_back({Value::text(n)});
    const auto layout = writeTable(dir / "SHORT.DB", {{"Name", FieldType::Alpha, 20}}, recs, opt);
    const std::uint16_t last = layout.chain.back();
    // A block has a 6-byte header followed by whole records, so the records per block are
    // (blockSize - 6) / recordSize. With 4096-byte blocks and 20-byte records that is 204, and 300
    // % 204 leaves 96 in the last block. The assert makes sure the last block is not full, so the
    // cut below really removes space.
    const std::uint64_t recsInLast = 300 % ((layout.blockSize - 6) / layout.recordSize);
    ASSERT_GT(recsInLast, 0u);
    // Cut right after the last record.
    truncateFile(layout.dbPath, layout.blockOffset(last) + 6 + recsInLast * layout.recordSize);
    auto t = pdx::Table::open(layout.dbPath);
    EXPECT_EQ(readAll(*t), names(300));
}

TEST(Reader, TableVersionsFrom30To7)
{
    // Each version id in this list is written and must read back with the same id.
    for (int version : {3, 4, 5, 9, 0x0A, 0x0B, 0x0C}) {
        SCOPED_TRACE(version);
        TempDir dir;
        TableOptions opt;
        opt.versionId = version;
        opt.codePage = 1252;
        // Versions 3, 4, 5, 9, 10, 11 and 12 get 0, 1, 2, 0, 1, 2 and 0 key fields.
        opt.keyFields = version % 3; // keyed by 0, 1 or 2 fields
        writeTable(dir / "VER.DB",
                   {{"Name", FieldType::Alpha, 10}, {"Born", FieldType::Date}, {"Count", FieldType::Short},
                    {"Price", FieldType::Number}},
                   {{Value::text("Anna"), Value::date(1996, 5, 4), Value::integer(3), Value::number(2.5)},
                    {Value::blank(), Value::blank(), Value::integer(-4), Value::blank()}},
                   opt);
        auto t = pdx::Table::open(dir / "VER.DB");
        pdx::TableReader rd(*t);
        EXPECT_EQ(t->versionId(), version);
        EXPECT_EQ(t->keyFieldCount(), version % 3);
        // The fourth field's name checks that the field names after the descriptors are found at
        // the right place for each version.
        EXPECT_EQ(t->fields()[3].name, "Price");
        // The second record is blank except its Short, so blanks and a negative value are both
        // checked for every version.
        EXPECT_EQ(allRows(rd), (std::vector<std::vector<std::string>>{{"Anna", "1996-05-04", "3", "2.5"},
                                                                     {"<blank>", "<blank>", "-4", "<blank>"}}));
    }
}

TEST(Reader, CodePagesOfNamesAndText)
{
    struct Case {
        int version;
        int codePage;
        const char* sortOrder;
        const char* nameHex;
        const char* valueHex;
        int expectCodePage;
        const char* name;
        const char* value;
    };
    // Each case writes its own field name and value bytes; valueHex goes into both an Alpha and a
    // Memo field. expectCodePage is the code page the reader must settle on, which differs from
    // the written one for code page 0 and for the 3.x versions.
    const Case cases[] = {
        // CP932 with Microsoft's mapping: 名前, then ～ (81 60) and ① (87 40).
        {0x0C, 932, "ANSIINTL", "96 bc 91 4f", "81 60 87 40 95 5c", 932, "\u540d\u524d", "\uff5e\u2460\u8868"},
        // A value cut inside a double-byte character.
        {0x0C, 932, "ANSIINTL", "41", "41 82", 932, "A", "A\ufffd"},
        {0x0C, 1252, "ANSIINTL", "47 72 fc df 65", "e9", 1252, "Gr\u00fc\u00dfe", "\u00e9"},
        {0x0B, 437, "intl", "82", "81", 437, "\u00e9", "\u00fc"},
        // Korean and traditional Chinese: 이름 / 케이아, 姓名 / 資料庫.
        {0x0C, 949, "ANSIINTL", "c0 cc b8 a7", "c4 c9 c0 cc be c6", 949, "\uc774\ub984", "\ucf00\uc774\uc544"},
        {0x0C, 950, "ANSIINTL", "a9 6d a6 57", "b8 ea ae c6 ae 77", 950, "\u59d3\u540d", "\u8cc7\u6599\u5eab"},
        // A code page nothing decodes: ASCII, the rest U+FFFD.
        {0x0C, 12345, "ANSIINTL", "41 81", "41 c4 c9", 12345, "A\ufffd", "A\ufffd\ufffd"},
        // Code page 0: the sort-order name decides.
        {0x0C, 0, "DBWINUS0", "e9", "e9", 1252, "\u00e9", "\u00e9"},
        {0x0C, 0, "nosuchorder", "41", "81 60", 932, "A", "\uff5e"},
        // 3.x tables carry no code page: read as CP932.
        {3, 1252, "", "96 bc 91 4f", "81 60", 932, "\u540d\u524d", "\uff5e"},
        {4, 1252, "", "41", "83 5c", 932, "A", "\u30bd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameHex);
        SCOPED_TRACE(c.codePage);
        TempDir dir;
        TableOptions opt;
        opt.versionId = c.version;
        opt.codePage = c.codePage;
        opt.sortOrderName = c.sortOrder;
        // The field name itself is raw bytes in the table's code page, so names are decoded like
        // values.
        writeTable(dir / "CP.DB", {{hexBytes(c.nameHex), FieldType::Alpha, 10}, {"Memo", FieldType::Memo, 11}},
                   {{Value::text(hexBytes(c.valueHex)), Value::text(hexBytes(c.valueHex))}}, opt);
        auto t = pdx::Table::open(dir / "CP.DB");
        pdx::TableReader rd(*t);
        // For code page 0 the sort-order name decides, and for versions 3 and 4 the written code
        // page is ignored, as the cases show.
        EXPECT_EQ(t->codePage(), c.expectCodePage);
        EXPECT_EQ(t->fields()[0].name, c.name);
        EXPECT_EQ(firstValue(rd, 0, 0), c.value);
        // The Memo holds the same bytes as the Alpha field and must decode to the same text, so
        // blob values are converted with the same code page.
        EXPECT_EQ(firstValue(rd, 0, 1), c.value);
    }
}

TEST(Reader, BlobValuesOfEverySizeClass)
{
    // Leader of 20 bytes; values in the leader, in suballocated blocks (up to
    // 2048 bytes, whole 16-byte units or not) and in single-value blocks.
    const std::size_t sizes[] = {0, 1, 19, 20, 21, 100, 2032, 2047, 2048, 2049, 4087, 4088, 9626, 65536, 65537, 200000};
    TempDir dir;
    std::vector<std::vector<Value>> recs;
    std::vector<std::string> memos;
    for (std::size_t n : sizes) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += static_cast<char>('a' + (i * 7 + n) % 26);
        memos.push_back(s);
        // An empty value is written blank. Its blob length must still come back as 0, and its text
        // as "<blank>".
        recs.push_back({n == 0 ? Value::blank() : Value::text(s), n == 0 ? Value::blank() : Value::bytes(s)});
    }
    writeTable(dir / "memo.db", {{"M", FieldType::Memo, 30}, {"B", FieldType::Binary, 30}}, recs);
    auto t = pdx::Table::open(dir / "memo.db");
    pdx::TableReader rd(*t);
    ASSERT_EQ(t->recordCount(), std::size(sizes));
    std::string blob;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::uint8_t* rec = rd.record(i);
        // blobLength is checked apart from the value, because it comes from the descriptor alone.
        EXPECT_EQ(rd.blobLength(rec, 0), sizes[i]);
        blob = rd.blob(rec, 0);
        EXPECT_EQ(blob, memos[i]);
        blob = rd.blob(rec, 1);
        EXPECT_EQ(blob, memos[i]);
        EXPECT_EQ(firstValue(rd, i, 0), sizes[i] == 0 ? "<blank>" : memos[i]);
        // The Binary field shows in hex, the Memo field as text, from the same stored bytes.
        EXPECT_EQ(firstValue(rd, i, 1), sizes[i] == 0 ? "<blank>" : hexOf(memos[i]));
    }
}

TEST(Reader, GraphicAndOlePrefixIsDroppedOnlyWhenItsLengthMatches)
{
    TempDir dir;
    const std::string image = "BM" + std::string(3000, 'i');
    std::string wrongLength = withGraphicPrefix("abc");
    // Byte 4 changes inside the Graphic prefix, so the length it records no longer agrees with the
    // value. The prefix is then kept as part of the value.
    wrongLength[4] = 9;
    writeTable(dir / "PIC.DB", {{"G", FieldType::Graphic, 10}, {"O", FieldType::OLE, 20}},
               {{Value::bytes(withGraphicPrefix(image)), Value::bytes(withOlePrefix("Paradox Document"))},
                {Value::bytes(image), Value::bytes("tiny")},
                {Value::bytes(wrongLength), Value::bytes(withOlePrefix(""))}});
    auto t = pdx::Table::open(dir / "PIC.DB");
    pdx::TableReader rd(*t);
    std::string v;
    v = rd.blob(rd.record(0), 0);
    EXPECT_EQ(v, image);
    v = rd.blob(rd.record(0), 1);
    EXPECT_EQ(v, "Paradox Document");
    v = rd.blob(rd.record(1), 0);
    EXPECT_EQ(v, image);
    v = rd.blob(rd.record(1), 1);
    EXPECT_EQ(v, "tiny");
    v = rd.blob(rd.record(2), 0);
    EXPECT_EQ(v, wrongLength);
    v = rd.blob(rd.record(2), 1);
    EXPECT_EQ(v, "");
}

TEST(Reader, BlobFileFoundInAnyCase)
{
    TempDir dir;
    const std::string memo(500, 'q');
    auto layout = writeTable(dir / "Case.DB", {{"M", FieldType::Memo, 11}}, {{Value::text(memo)}});
    // Both the base name and the extension change case. The reader must still find the blob file
    // next to Case.DB.
    fs::rename(layout.mbPath, dir / "cASE.mB");
    auto t = pdx::Table::open(dir / "Case.DB");
    pdx::TableReader rd(*t);
    EXPECT_EQ(firstValue(rd, 0), memo);
}

TEST(Reader, MissingBlobFileFailsOnlyTheValuesThatNeedIt)
{
    TempDir dir;
    TableOptions opt;
    // No blob file is written, but the descriptors in the records are.
    opt.writeMb = false;
    writeTable(dir / "NOMB.DB", {{"Id", FieldType::Short}, {"Notes", FieldType::Memo, 20}},
               {{Value::integer(1), Value::text("short")}, {Value::integer(2), Value::text(std::string(300, 'x'))}},
               opt);
    auto t = pdx::Table::open(dir / "NOMB.DB");
    pdx::TableReader rd(*t);
    // "short" fits in the 10 bytes that a 20-byte Memo field keeps in the record, so it reads
    // without a blob file.
    EXPECT_EQ(firstValue(rd, 0, 1), "short");
    // The length of the 300-byte value comes from its descriptor, so it is known even though the
    // blob file is missing.
    EXPECT_EQ(rd.blobLength(rd.record(1), 1), 300u);
    try {
        firstValue(rd, 1, 1);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Error::Code::BlobMissing);
        EXPECT_NE(std::string(e.what()).find("NOMB.MB is missing"), std::string::npos) << e.what();
        // The message names the field as well as the file, so the failing value can be found.
        EXPECT_NE(std::string(e.what()).find("Notes"), std::string::npos) << e.what();
    }
    // The other fields of that record still read.
    EXPECT_EQ(firstValue(rd, 1, 0), "2");
}

TEST(Reader, DamagedBlobFileIsAnError)
{
    struct Case {
        const char* what;
        std::function<void(const TableLayout&)> damage;
        const char* message;
    };
    // Record 0 holds a 100-byte memo (suballocated), record 1 a 5000-byte
    // memo (single-value block). The descriptor sits at the end of the field.
    const auto descriptor = [](const TableLayout& l, int rec) {
        return l.blockOffset(l.chain[0]) + 6 + std::uint64_t(rec) * l.recordSize + 1;
    };
    const Case cases[] = {
        {"pointer past the end",
         [&](const TableLayout& l) { patchU32(l.dbPath, descriptor(l, 0), 0x00FFF000u); }, "points to byte"},
        {"pointer to the header block",
         [&](const TableLayout& l) { patchU32(l.dbPath, descriptor(l, 1), 0x000000FFu); }, "points to byte 0"},
        {"length unlike the slot",
         [&](const TableLayout& l) { patchU32(l.dbPath, descriptor(l, 0) + 4, 101); }, "holds 100 bytes"},
        {"length unlike the single block",
         [&](const TableLayout& l) { patchU32(l.dbPath, descriptor(l, 1) + 4, 5001); }, "holds 5000 bytes"},
        {"length beyond its single block (both length words agree)",
         [&](const TableLayout& l) {
             // Rebuilds the little-endian pointer from its four bytes, highest first. Its low byte
             // is the slot (as 0x40 gives "slot 64" below), so masking that byte off gives the
             // offset of the value's block.
             const std::string db = readFileBytes(l.dbPath);
             const std::uint64_t at = descriptor(l, 1);
             std::uint32_t ptr = 0;
             for (int i = 3; i >= 0; --i)
                 ptr = ptr << 8 | static_cast<std::uint8_t>(db[at + i]);
             patchU32(l.dbPath, at + 4, 3000000000u);
             // The block's own length word, at byte 3 of the block, is set to the same huge
             // length. The two lengths then agree, and only the check against the block's size can
             // refuse the value.
             patchU32(l.mbPath, (ptr & 0xFFFFFF00u) + 3, 3000000000u);
         },
         "has room for 8183 bytes"},
        {"slot number too large",
         [&](const TableLayout& l) { patchFile(l.dbPath, descriptor(l, 0), "\x40"); }, "slot 64"},
        {"truncated blob file",
         [&](const TableLayout& l) { truncateFile(l.mbPath, 4096 + 50); }, "but the file has"},
        {"blob file cut to nothing", [&](const TableLayout& l) { truncateFile(l.mbPath, 0); }, "but the file has 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Record 0's 100-byte memo goes into a shared block and record 1's 5000-byte memo into a
        // block of its own, so each case breaks one of the two reads.
        auto layout = writeTable(dir / "DMG.DB", {{"M", FieldType::Memo, 11}},
                                 {{Value::text(std::string(100, 'a'))}, {Value::text(std::string(5000, 'b'))}});
        c.damage(layout);
        auto t = pdx::Table::open(dir / "DMG.DB");
        pdx::TableReader rd(*t);
        std::string v;
        try {
            // Both reads share one try block. Whichever value the case damaged throws, and a case
            // where neither read fails is reported.
            v = rd.blob(rd.record(0), 0);
            v = rd.blob(rd.record(1), 0);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::BlobDamaged) << e.what();
            // Every blob error starts with the blob file's name, not the table's.
            EXPECT_EQ(std::string(e.what()).rfind("DMG.MB: damaged blob file", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Reader, NeverWritesIntoTheFolder)
{
    TempDir dir;
    auto layout = writeTable(dir / "RO.DB", {{"M", FieldType::Memo, 11}}, {{Value::text(std::string(500, 'z'))}});
    // The files become read-only, and the folder below takes away write access, so the checks
    // after the read show the folder's names and bytes unchanged.
    fs::permissions(layout.dbPath, fs::perms::owner_read, fs::perm_options::replace);
    fs::permissions(layout.mbPath, fs::perms::owner_read, fs::perm_options::replace);
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    const auto before = readFileBytes(layout.dbPath) + readFileBytes(layout.mbPath);
    {
        auto t = pdx::Table::open(layout.dbPath);
        pdx::TableReader rd(*t);
        EXPECT_EQ(firstValue(rd, 0), std::string(500, 'z'));
    }
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path))
        names.insert(e.path().filename().string());
    // Exactly the two table files remain, so the reader leaves no other file in the folder.
    EXPECT_EQ(names, (std::set<std::string>{"RO.DB", "RO.MB"}));
    // The bytes of both files must be unchanged.
    EXPECT_TRUE(sameBytes(before, readFileBytes(layout.dbPath) + readFileBytes(layout.mbPath)));
}

TEST(Reader, FileShrinkingAfterOpenIsAnErrorNotACrash)
{
    TempDir dir;
    TableOptions opt;
    opt.recordsPerBlock = 10;
    std::vector<std::vector<Value>> recs;
    for (const auto& n : names(40))
        recs.push_back({Value::text(n)});
    auto layout = writeTable(dir / "SHRINK.DB", {{"Name", FieldType::Alpha, 8}}, recs, opt);
    auto t = pdx::Table::open(layout.dbPath);
    pdx::TableReader rd(*t);
    // The table is opened first and cut afterwards, so the record count from the header still
    // claims 40. Only the header and 100 bytes of blocks are left.
    truncateFile(layout.dbPath, layout.headerSize + 100);
    // Record 39 lies in the fourth block, now gone. The reader must throw Error instead of reading
    // past the shortened file.
    EXPECT_THROW(rd.record(39), Error);
}

// A file cut inside its data blocks still opens: the records wholly in the
// file read normally, the block chain counts the rest, and reading a cut
// or lost record fails with a message that names the file and the record.
TEST(Reader, TruncatedDataOpensAndFailsAtTheFirstCutRecord)
{
    struct Case {
        const char* what;
        std::function<void(const TableLayout&)> damage;
        // Record numbers in messages count from 1, so record index 8 is "record 9".
        std::uint64_t count;    // records the table then counts
        std::uint64_t readable; // records before the first that fails
        const char* message;
    };
    // Ten records, four to a block: blocks 1, 2 and 3 hold 4, 4 and 2.
    const auto blockAt = [](const TableLayout& l, int chainIndex) { return l.blockOffset(l.chain[chainIndex]); };
    const Case cases[] = {
        {"cut inside the last record",
         [&](const TableLayout& l) { truncateFile(l.dbPath, blockAt(l, 2) + 6 + l.recordSize + 5); }, 10, 9,
         "BROKEN.DB: truncated file: record 10 is cut off: it ends at byte "},
        {"cut between records of a middle block",
         [&](const TableLayout& l) { truncateFile(l.dbPath, blockAt(l, 1) + 6 + l.recordSize); }, 10, 5,
         "BROKEN.DB: truncated file: record 6 is cut off"},
        {"cut inside a block header",
         [&](const TableLayout& l) { truncateFile(l.dbPath, blockAt(l, 2) + 3); }, 10, 8,
         "BROKEN.DB: truncated file: record 9 is lost: its block 3 would start at byte "},
        {"a lost block with a stale record count in the header",
         [&](const TableLayout& l) {
             // Block 3 is removed entirely, and then the header's record count is set to 3.
             truncateFile(l.dbPath, blockAt(l, 2));
             patchU32(l.dbPath, 0x06, 3);
         },
         // The counts are named as what they are: the header's, and
         // those of the blocks the file holds.
         9, 8, "record 9 is lost: its block 3 would start at byte 4096 but the file has only 4096 bytes (the header "
               "says 3 records, the blocks in the file hold 8)"},
        {"every block past the end",
         [](const TableLayout& l) {
             // Both header words are set to block 40, which lies far past the end of the file, so
             // not one record is readable.
             patchU16(l.dbPath, 0x0C, 40);
             patchU16(l.dbPath, 0x0E, 40);
         },
         10, 0, "BROKEN.DB: truncated file: record 1 is lost: its block 40 would start at byte "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Each case starts from a fresh, whole BROKEN.DB.
        const auto layout = writeBrokenCandidate(dir);
        // The offsets of the cases assume the chain is blocks 1, 2, 3, in this order.
        ASSERT_EQ(layout.chain, (std::vector<std::uint16_t>{1, 2, 3}));
        c.damage(layout);
        auto t = pdx::Table::open(layout.dbPath);
        pdx::TableReader rd(*t);
        ASSERT_EQ(t->recordCount(), c.count);
        // Runs a read that must throw Truncated with this case's message.
        const auto expectCut = [&](const std::function<void()>& read) {
            try {
                read();
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_EQ(e.code(), Error::Code::Truncated);
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        };
        // Record by record, in any order: the good ones before and after a
        // failed read.
        expectCut([&] { rd.record(c.readable); });
        // The records before the failing one still read after the failure, so one failed read does
        // not spoil the reader.
        for (std::uint64_t i = 0; i < c.readable; ++i)
            EXPECT_EQ(firstValue(rd, i), "row" + std::to_string(i));
        // Every record from the first failure on fails too, not only the first.
        for (std::uint64_t i = c.readable; i < c.count; ++i)
            EXPECT_THROW(rd.record(i), Error) << i;
        // Walking the blocks: every good record, then the error.
        std::vector<std::string> walked;
        // The block walk must fail with the same message as the read by index.
        expectCut([&] {
            forEachBlock(*t, [&](pdx::TableReader& r, const std::uint8_t* recs, std::uint32_t n) {
                for (std::uint32_t k = 0; k < n; ++k)
                    walked.push_back(rowText(r, recs + k * t->recordSize())[0]);
                return true;
            });
        });
        // Exactly the readable records reach the callback before the walk throws.
        EXPECT_EQ(walked.size(), c.readable);
    }
}

// Broken files: each case damages a good three-block table and expects a
// clean error whose message names the file and the problem.
TEST(Reader, BrokenFilesAreRefusedWithAClearMessage)
{
    using Code = Error::Code;
    struct Case {
        const char* what;
        std::function<void(const TableLayout&)> damage;
        Code code;
        const char* message;
    };
    // Start of a chain block's 6-byte header. Its first word is the number of the next block, as
    // the looping cases show. The word at +4 is the one the record-count checks read.
    const auto blockHeader = [](const TableLayout& l, int chainIndex) { return l.blockOffset(l.chain[chainIndex]); };
    const Case cases[] = {
        {"zero-length file", [](const TableLayout& l) { truncateFile(l.dbPath, 0); }, Code::NotParadox,
         "not a Paradox table: the file is empty"},
        {"a few bytes", [](const TableLayout& l) { truncateFile(l.dbPath, 40); }, Code::NotParadox, "only 40 bytes"},
        {"text file", [](const TableLayout& l) { writeFileBytes(l.dbPath, std::string(3000, 'A')); },
         Code::NotParadox, "not a Paradox table"},
        {"garbage",
         [](const TableLayout& l) {
             std::string g(5000, '\0');
             for (std::size_t i = 0; i < g.size(); ++i)
                 g[i] = static_cast<char>((i * 2654435761u) >> 13);
             writeFileBytes(l.dbPath, g);
         },
         Code::NotParadox, "not a Paradox table"},
        {"truncated header", [](const TableLayout& l) { truncateFile(l.dbPath, l.headerSize / 2); }, Code::Truncated,
         "truncated file: the header needs"},
        {"looping chain", [&](const TableLayout& l) { patchU16(l.dbPath, blockHeader(l, 2), 2); },
         Code::DamagedBlocks, "looping block chain: block 3 leads back to block 2"},
        {"chain pointing to itself", [&](const TableLayout& l) { patchU16(l.dbPath, blockHeader(l, 0), 1); },
         Code::DamagedBlocks, "looping block chain"},
        {"next block out of range", [&](const TableLayout& l) { patchU16(l.dbPath, blockHeader(l, 1), 9); },
         Code::DamagedBlocks, "block pointer out of range: block 2 points to block 9 but the table has 3 blocks"},
        {"first block out of range", [](const TableLayout& l) { patchU16(l.dbPath, 0x0E, 4); },
         Code::DamagedBlocks, "the header names block 4"},
        {"too many records in a block", [&](const TableLayout& l) { patchU16(l.dbPath, blockHeader(l, 0) + 4, 0x7FF8); },
         Code::DamagedBlocks, "bad record count: block 1 claims"},
        {"last offset not on a record", [&](const TableLayout& l) { patchU16(l.dbPath, blockHeader(l, 0) + 4, 3); },
         Code::DamagedBlocks, "bad record count: block 1"},
        {"primary index", [](const TableLayout& l) { patchFile(l.dbPath, 0x04, "\x01"); }, Code::IndexFile,
         "a Paradox index file, not a table"},
        {"secondary index", [](const TableLayout& l) { patchFile(l.dbPath, 0x04, "\x08"); }, Code::IndexFile,
         "index file"},
        {"unknown file type", [](const TableLayout& l) { patchFile(l.dbPath, 0x04, "\x09"); }, Code::NotParadox,
         "file type byte 0x09"},
        {"protected", [](const TableLayout& l) { patchU32(l.dbPath, 0x5C, 0x0A25E09Au); }, Code::NeedsPassword,
         "the table is password-protected; it needs a password"},
        {"version 13", [](const TableLayout& l) { patchFile(l.dbPath, 0x39, "\x0d"); }, Code::Unsupported,
         "unsupported Paradox file version id 13"},
        {"version byte not Paradox", [](const TableLayout& l) { patchFile(l.dbPath, 0x39, "\x41"); },
         Code::NotParadox, "version byte 0x41"},
        {"block size 0", [](const TableLayout& l) { patchFile(l.dbPath, 0x05, std::string(1, '\0')); }, Code::NotParadox,
         "block size code 0"},
        {"block size 33", [](const TableLayout& l) { patchFile(l.dbPath, 0x05, "\x21"); }, Code::NotParadox,
         "block size code 33"},
        {"unknown field type", [](const TableLayout& l) { patchFile(l.dbPath, 0x78 + 2, "\x07"); }, Code::Unsupported,
         "unknown field type 0x07 in field 2"},
        {"impossible field size", [](const TableLayout& l) { patchFile(l.dbPath, 0x78 + 3, "\x05"); },
         Code::DamagedHeader, "field 2 of type Date has the impossible size 5"},
        {"record size unlike the fields", [](const TableLayout& l) { patchU16(l.dbPath, 0x00, 99); },
         Code::DamagedHeader, "the fields take 14 bytes but the record size is 99"},
        {"record size 0", [](const TableLayout& l) { patchU16(l.dbPath, 0x00, 0); }, Code::DamagedHeader,
         "record size is 0"},
        {"no fields", [](const TableLayout& l) { patchU16(l.dbPath, 0x21, 0); }, Code::DamagedHeader, "0 fields"},
        {"too many key fields", [](const TableLayout& l) { patchU16(l.dbPath, 0x23, 3); }, Code::DamagedHeader,
         "3 key fields"},
        {"header size beyond the file", [](const TableLayout& l) { patchU16(l.dbPath, 0x02, 0xF000); },
         Code::Truncated, "the header needs 61440 bytes"},
        {"header size too small", [](const TableLayout& l) { patchU16(l.dbPath, 0x02, 0x100); },
         Code::DamagedHeader, "header size 256 is too small"},
        {"field names past the header",
         [](const TableLayout& l) { patchFile(l.dbPath, 0x100, std::string(l.headerSize - 0x100, 'n')); },
         Code::DamagedHeader, "field names run past the end of the header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto layout = writeBrokenCandidate(dir);
        ASSERT_EQ(layout.chain, (std::vector<std::uint16_t>{1, 2, 3}));
        c.damage(layout);
        const std::string bytes = readFileBytes(layout.dbPath);
        // From the file and from the same bytes in memory alike.
        for (bool inMemory : {false, true}) {
            try {
                // The same damaged bytes open from the file and from memory. Both must fail with
                // the same code and message.
                auto t = inMemory ? pdx::Table::open("BROKEN.DB", bytes) : pdx::Table::open(layout.dbPath);
                ADD_FAILURE() << "opened";
            } catch (const Error& e) {
                const std::string msg = e.what();
                EXPECT_EQ(e.code(), c.code) << msg;
                // Every message starts with the file name and a colon.
                EXPECT_EQ(msg.rfind("BROKEN.DB: ", 0), 0u) << msg;
                EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
            }
        }
        // A folder lists the file exactly when the reader takes it for a
        // table, damaged or not.
        if (bytes.size() >= pdx::kFixedHeaderSize) {
            // looksLikeTableHeader must agree with the reader. It accepts every case except the
            // non-tables and index files, even when the table is damaged further in.
            EXPECT_EQ(pdx::looksLikeTableHeader(reinterpret_cast<const std::uint8_t*>(bytes.data())),
                      c.code != Code::NotParadox && c.code != Code::IndexFile);
        }
    }
}

// Opens `file` with `password`; the code of the error it throws, or
// nothing when it opens.
std::optional<Error::Code> openError(const fs::path& file, const pdx::Password* password, std::string* message = nullptr)
{
    pdx::OpenOptions o;
    // nullptr means no password is given, which openError's callers use to test refusal.
    o.password = password;
    try {
        pdx::Table::open(file, o);
        return std::nullopt;
    } catch (const Error& e) {
        // The message is kept only when asked for, so tests can check what an error says.
        if (message)
            *message = e.what();
        return e.code();
    }
}

TEST(Reader, ProtectedTablesReadLikeThePlainTable)
{
    // The same records written plain and protected, over blocks numbered
    // past 255 and out of file order (the chain still has runs of blocks
    // that follow in the file), with memos in the leader, in shared blocks,
    // in blocks of their own and beyond the reader's blob window.
    const std::vector<FieldSpec> fields = {
        {"Id", FieldType::Long}, {"Name", FieldType::Alpha, 12}, {"Note", FieldType::Memo, 20}};
    std::vector<std::vector<Value>> records;
    // Memo lengths cycle through these, plus i % 7. With 300-byte and larger values, the memos
    // land in the record, in shared blocks, in blocks of their own, and in the 70000-byte class
    // past the blob window.
    const std::size_t lengths[] = {0, 10, 300, 3000, 70000, 40};
    for (int i = 0; i < 600; ++i)
        records.push_back({Value::integer(i), Value::text("n" + std::to_string(i)),
                           Value::text(std::string(lengths[i % 6] + i % 7, char('a' + i % 26)))});
    // 600 records at 2 per block need 300 blocks. They are numbered 1 to 150 in order, then 300
    // down to 151, so numbers above 255 occur and half the chain runs backwards through the file.
    std::vector<std::uint16_t> numbers;
    for (std::uint16_t b = 1; b <= 150; ++b)
        numbers.push_back(b);
    for (std::uint16_t b = 300; b > 150; --b)
        numbers.push_back(b);
    // The wrong password differs only in the case of its first letter, so the check must be
    // case-sensitive.
    const pdx::Password password("geheim"), wrong("Geheim");

    for (int version : {3, 4, 9, 0x0B, 0x0C}) {
        SCOPED_TRACE(version);
        TempDir dir;
        const auto write = [&](const fs::path& folder, const std::string& pw) {
            fs::create_directories(folder);
            TableOptions o;
            o.versionId = version;
            o.blockSizeCode = 1;
            o.recordsPerBlock = 2;
            o.blockNumbers = numbers;
            o.password = pw;
            return writeTable(folder / "T.DB", fields, records, o);
        };
        // The same records and block numbers, without a password. The plain table gives the
        // expected rows.
        const TableLayout plain = write(dir / "plain", "");
        const TableLayout secret = write(dir / "secret", "geheim");

        auto expectedTable = pdx::Table::open(plain.dbPath);
        pdx::TableReader expected(*expectedTable);
        const auto want = allRows(expected);
        ASSERT_EQ(want.size(), records.size());

        pdx::OpenOptions o;
        o.password = &password;
        auto t = pdx::Table::open(secret.dbPath, o);
        pdx::TableReader r(*t);
        EXPECT_EQ(allRows(r), want);
        // Block by block, in runs, from the file and from memory.
        const std::string db = readFileBytes(secret.dbPath), mb = readFileBytes(secret.mbPath);
        // The protected bytes opened from memory with the same options must read the same, and
        // must leave the caller's string as it was.
        auto inMemory = pdx::Table::open("T.DB", db, mb, o);
        for (const pdx::Table* table : {t.get(), inMemory.get()}) {
            std::vector<std::vector<std::string>> rows;
            forEachBlock(*table, [&](pdx::TableReader& br, const std::uint8_t* recs, std::uint32_t count) {
                for (std::uint32_t i = 0; i < count; ++i)
                    rows.push_back(rowText(br, recs + i * table->recordSize()));
                return true;
            });
            EXPECT_EQ(rows, want);
        }
        // Unscrambling must work on a copy of the bytes, not on the caller's string.
        EXPECT_EQ(db, readFileBytes(secret.dbPath)) << "the memory source is left as it was";

        // Refused by kind; no message holds the password.
        std::string message;
        // No password for a protected table: NeedsPassword, with a message that names only the
        // table.
        EXPECT_EQ(openError(secret.dbPath, nullptr, &message), Error::Code::NeedsPassword);
        EXPECT_EQ(message, "T.DB: the table is password-protected; it needs a password");
        // A default-constructed password counts as none and gets NeedsPassword, not WrongPassword.
        const pdx::Password blank;
        EXPECT_EQ(openError(secret.dbPath, &blank), Error::Code::NeedsPassword);
        EXPECT_EQ(openError(secret.dbPath, &wrong, &message), Error::Code::WrongPassword);
        EXPECT_EQ(message, "T.DB: wrong password");
        // A password given to a plain table is not needed and does no harm.
        EXPECT_EQ(openError(plain.dbPath, &wrong), std::nullopt);
    }
}

TEST(Reader, ProtectedTablesCutInsideAChunk)
{
    TempDir dir;
    const pdx::Password password("pw");
    pdx::OpenOptions o;
    o.password = &password;
    TableOptions opt;
    opt.blockSizeCode = 1;
    opt.password = "pw";
    // n records with a Long id and a memo of `memo` bytes. rows(30, 0) gives blank memos, so only
    // the .DB file matters for the first part.
    const auto rows = [](int n, std::size_t memo) {
        std::vector<std::vector<Value>> out;
        for (int i = 0; i < n; ++i)
            out.push_back({Value::integer(i), Value::text(std::string(memo, 'm'))});
        return out;
    };
    const std::vector<FieldSpec> fields = {{"Id", FieldType::Long}, {"Note", FieldType::Memo, 20}};

    // .DB: 30 records of 24 bytes in block 1; the file cut 600 bytes into
    // the block keeps the records wholly in its first two chunks
    // (6 + 21 * 24 = 510 <= 512), though 24 records are in the file.
    const TableLayout l = writeTable(dir / "C.DB", fields, rows(30, 0), opt);
    // The file now ends 600 bytes into block 1. The existing comment explains why only the first
    // 21 records read.
    truncateFile(l.dbPath, l.blockOffset(1) + 600);
    {
        auto t = pdx::Table::open(l.dbPath, o);
        // The count still says 30, because the truncated records are counted but fail when read.
        EXPECT_EQ(t->recordCount(), 30u);
        pdx::TableReader r(*t);
        // Index 20 is the 21st record, the last one in the first two chunks.
        EXPECT_EQ(firstValue(r, 20), "20");
        try {
            // Index 21, "record 22" in the message, lies in the third chunk, which is in the file
            // only in part.
            r.record(21);
            ADD_FAILURE() << "read";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::Truncated) << e.what();
            EXPECT_NE(std::string(e.what()).find("record 22 is cut off"), std::string::npos) << e.what();
        }
    }
    // Less than a chunk of the block: the block is lost.
    truncateFile(l.dbPath, l.blockOffset(1) + 200);
    {
        auto t = pdx::Table::open(l.dbPath, o);
        pdx::TableReader r(*t);
        // Only 200 bytes of the block remain, less than one chunk, so even the first record is
        // lost.
        EXPECT_THROW(r.record(0), Error);
    }

    // .MB: one value in a block of its own, the file cut after the value
    // but inside the value's last chunk. Plain, it reads; protected, the
    // chunk cannot be unscrambled. Through the blob window and beyond it.
    for (std::size_t len : {5000, 70000}) {
        SCOPED_TRACE(len);
        const fs::path sub = dir / std::to_string(len);
        fs::create_directories(sub);
        const TableLayout m = writeTable(sub / "M.DB", fields, rows(1, len), opt);
        // For len 5000, end is 9105, and 9105 % 256 is 145.
        const std::uint64_t end = 4096 + 9 + len; // the value's block follows the header block
        // If the value ended exactly on a 256-byte boundary, the cut below would leave that
        // value's chunks whole, and the case would test nothing.
        ASSERT_NE(end % 256, 0u);
        // end | 255 fills the low 8 bits. For 9105 that gives 9215: the whole value stays in the
        // file, but its last chunk, which ends at 9216, is one byte short.
        truncateFile(m.mbPath, (end | 255));
        auto t = pdx::Table::open(m.dbPath, o);
        pdx::TableReader r(*t);
        try {
            firstValue(r, 0, 1);
            ADD_FAILURE() << "read";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::Truncated) << e.what();
            // The error names the blob file, since the table file itself is whole.
            EXPECT_EQ(std::string(e.what()).rfind("M.MB: truncated file", 0), 0u) << e.what();
        }
    }
}

TEST(Reader, ANonAsciiPasswordIsTakenInTheTablesCodePage)
{
    // 秘密 in CP932; typed as UTF-8 it opens the table as well.
    TempDir dir;
    TableOptions opt;
    opt.codePage = 932;
    opt.sortOrderName = "ANSIINTL";
    opt.password = "\x94\xe9\x96\xa7";
    const TableLayout l = writeTable(dir / "J.DB", {{"A", FieldType::Alpha, 4}}, {{Value::text("x")}}, opt);
    // The raw code-page bytes and the same two characters typed as UTF-8 must both open. Another
    // second character, or a UTF-8 sequence cut short, must be refused as wrong.
    const pdx::Password raw(opt.password), utf8("\u79d8\u5bc6"), other("\u79d8\u871c"), broken("\xe7\xa7");
    EXPECT_EQ(openError(l.dbPath, &raw), std::nullopt);
    EXPECT_EQ(openError(l.dbPath, &utf8), std::nullopt);
    EXPECT_EQ(openError(l.dbPath, &other), Error::Code::WrongPassword);
    // Broken UTF-8 gives WrongPassword rather than another error.
    EXPECT_EQ(openError(l.dbPath, &broken), Error::Code::WrongPassword);
}

TEST(Reader, FilesThatCannotBeOpened)
{
    TempDir dir;
    // A missing file and a folder both fail as Io errors, before any format check.
    for (const fs::path& p : {dir / "MISSING.DB", dir.path}) {
        try {
            pdx::Table::open(p);
            ADD_FAILURE() << p;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::Io) << e.what();
            // The message names the path that failed to open.
            EXPECT_NE(std::string(e.what()).find(p.filename().string()), std::string::npos) << e.what();
        }
    }
}

TEST(Reader, TableExtensionInAnyCase)
{
    EXPECT_TRUE(pdx::hasTableExtension("a/B.DB"));
    EXPECT_TRUE(pdx::hasTableExtension("b.db"));
    EXPECT_TRUE(pdx::hasTableExtension("c.Db"));
    EXPECT_FALSE(pdx::hasTableExtension("d.PX"));
    // A bare "DB" has no extension, so it is not a table name.
    EXPECT_FALSE(pdx::hasTableExtension("DB"));
    // Only the whole extension counts; "dbx" merely starts with "db".
    EXPECT_FALSE(pdx::hasTableExtension("e.dbx"));
}

} // namespace
