// SPDX-License-Identifier: MIT
// The test table writer against the byte layouts of the Paradox format notes
// (header, block headers, field encodings, blob placement). The reader's
// tests do the round trips; these check the bytes themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "format/crypt.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace {

using namespace pdx::test;
using pdx::FieldType;
namespace fs = std::filesystem;

class TableWriterTest : public ::testing::Test {
protected:
    // Wraps std::string::substr, so an offset past the end throws std::out_of_range and a range
    // running past the end comes back short; either way the EXPECT fails instead of reading
    // outside the file.
    static std::string at(const std::string& file, std::size_t off, std::size_t n) { return file.substr(off, n); }

    TempDir tmp;
    // Members are initialised in declaration order, so tmp must stay declared before dir, or dir
    // would copy the path of a TempDir not yet built.
    const fs::path dir = tmp.path;
};

std::uint16_t u16(const std::string& s, std::size_t off)
{
    // Reads a little-endian 16-bit word. Each char goes through uint8_t first so that bytes of
    // 0x80 and up are not sign-extended; for example "e4 04" gives 0x04E4.
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[off]) | static_cast<std::uint8_t>(s[off + 1]) << 8);
}

TEST_F(TableWriterTest, FiveXHeaderMatchesTheAnnotatedExample)
{
    TableOptions o;
    o.versionId = 0x0B;
    o.tableName = "VERTEST";
    const auto l = writeTable(dir / "VERTEST.DB",
                              {{"Name", FieldType::Alpha, 10},
                               {"Born", FieldType::Date},
                               {"Count", FieldType::Short},
                               {"Price", FieldType::Number}},
                              {{Value::text("a"), Value::date(2000, 1, 1), Value::integer(1), Value::number(1.5)},
                               {Value::blank(), Value::blank(), Value::blank(), Value::blank()},
                               {Value::text("c"), Value::blank(), Value::integer(3), Value::blank()}},
                              o);
    const std::string f = readFileBytes(dir / "VERTEST.DB");
    // Three records of 24 bytes fit one 2048-byte block, so the file is the 0x800-byte header plus
    // exactly one block.
    ASSERT_EQ(f.size(), 0x800u + 2048);
    EXPECT_EQ(l.headerSize, 0x800u);
    EXPECT_EQ(at(f, 0, 0x12), hexBytes("18 00 00 08 02 02 03 00 00 00 01 00 01 00 01 00 01 00"));
    EXPECT_EQ(at(f, 0x21, 8), hexBytes("04 00 00 00 00 ff 00 ff"));
    EXPECT_EQ(f[0x39], 0x0B);
    EXPECT_EQ(at(f, 0x58, 8), hexBytes("0b 01 0b 01 00 00 00 00"));
    // Here no codePage option is set, so these two bytes are the writer's default; the next test
    // shows the same word taking 932 as "a4 03".
    EXPECT_EQ(at(f, 0x6A, 2), hexBytes("e4 04"));
    EXPECT_EQ(at(f, 0x78, 8), hexBytes("01 0a 02 04 03 02 06 08"));
    EXPECT_EQ(at(f, 0x94, 79), "VERTEST" + std::string(72, '\0'));
    EXPECT_EQ(at(f, 0xE3, 22), std::string("Name\0Born\0Count\0Price\0", 22));
    EXPECT_EQ(at(f, 0xF9, 17), hexBytes("01 00 02 00 03 00 04 00") + std::string("ANSIINTL\0", 9));
    // Block 1: next 0, prev 0, last record at 2 * 24.
    EXPECT_EQ(at(f, 0x800, 6), hexBytes("00 00 00 00 30 00"));
}

TEST_F(TableWriterTest, HeaderLayoutFollowsTheVersion)
{
    struct V {
        int id;
        std::size_t base, tableName;
        bool numbersAndSortOrder;
    };
    const V versions[] = {{3, 0x58, 79, false}, {4, 0x58, 79, false}, {9, 0x78, 79, true},
                          {0x0B, 0x78, 79, true}, {0x0C, 0x78, 261, true}};
    for (const V& v : versions) {
        TableOptions o;
        o.versionId = v.id;
        o.codePage = 932;
        o.sortOrderName = "ascii";
        o.passwordKey = 0x0A25E09A;
        const fs::path p = dir / ("V" + std::to_string(v.id) + ".DB");
        const auto l = writeTable(p, {{"A", FieldType::Alpha, 4}, {"B", FieldType::Short}}, {{Value::text("x"), Value::integer(2)}}, o);
        const std::string f = readFileBytes(p);
        SCOPED_TRACE(v.id);
        // Field names follow a fixed run whose length varies only with the table-name width. For
        // version 3 this is 0x58 + 12 + 4 + 79 = 183, and for 0x0C it is 0x78 + 12 + 4 + 261 =
        // 397.
        const std::size_t names = v.base + 6 * 2 + 4 + v.tableName;
        EXPECT_EQ(at(f, v.base, 4), hexBytes("01 04 03 02"));
        EXPECT_EQ(at(f, names, 4), std::string("A\0B\0", 4));
        // The 4 covers "A\0B\0". Versions with field numbers and a sort order add the four bytes
        // "01 00 02 00" and the six bytes of "ascii\0".
        const std::size_t used = names + 4 + (v.numbersAndSortOrder ? 4 + 6 : 0);
        // Only version 3 gets a header cut to what it uses (183 + 4 = 187 bytes); every other
        // version is padded to 0x800.
        EXPECT_EQ(l.headerSize, v.id == 3 ? used : 0x800u);
        EXPECT_EQ(u16(f, 0x02), l.headerSize);
        if (v.numbersAndSortOrder) {
            EXPECT_EQ(at(f, names + 4, 10), hexBytes("01 00 02 00") + std::string("ascii\0", 6));
            EXPECT_EQ(at(f, 0x25, 4), hexBytes("00 ff 00 ff"));
            // From version 9 on, passwordKey 0x0A25E09A is written little-endian at 0x5C, and 0x25
            // holds "00 ff 00 ff"; versions 3 and 4 take the key at 0x25 itself (see the else
            // branch).
            EXPECT_EQ(at(f, 0x5C, 4), hexBytes("9a e0 25 0a"));
            // codePage 932 is 0x03A4, stored little-endian.
            EXPECT_EQ(at(f, 0x6A, 2), hexBytes("a4 03"));
        } else {
            EXPECT_EQ(at(f, 0x25, 4), hexBytes("9a e0 25 0a"));
        }
        // The first record follows the 6-byte block header: "x" padded to the Alpha width of 4,
        // then Short 2 as "80 02".
        EXPECT_EQ(at(f, l.headerSize + 6, 6), hexBytes("78 00 00 00 80 02"));
    }
}

TEST_F(TableWriterTest, BlockHeadersMatchTheExamples)
{
    // 1000 records of 16 bytes in 2 KiB blocks: 7 full blocks of 127 and 111.
    TableWriter w(dir / "MANY.DB", {{"V", FieldType::Alpha, 16}});
    for (int i = 0; i < 1000; ++i)
        w.addRecord({Value::text("row" + std::to_string(i))});
    const auto l = w.finish();
    const std::string f = readFileBytes(dir / "MANY.DB");
    ASSERT_EQ(l.chain.size(), 8u);
    // Block 1 links forward to block 2 and back to nothing. Its last record offset is 126 * 16 =
    // 2016 = 0x07E0, since 127 records sit in each full block.
    EXPECT_EQ(at(f, l.blockOffset(1), 6), hexBytes("02 00 00 00 e0 07"));
    // The eighth block holds 1000 - 7 * 127 = 111 records, so its last offset is 110 * 16 = 1760 =
    // 0x06E0; it links back to block 7 and forward to nothing.
    EXPECT_EQ(at(f, l.blockOffset(8), 6), hexBytes("00 00 07 00 e0 06"));
    // Record 110 of block 8 is record 999 overall; its Alpha value is padded with NULs.
    EXPECT_EQ(at(f, l.blockOffset(8) + 6 + 110 * 16, 7), std::string("row999\0", 7));
    EXPECT_EQ(f.size(), l.headerSize + 8 * 2048u);
    // The 1000 records (0x03E8) and the eight chained blocks appear in the count words at 0x06.
    EXPECT_EQ(at(f, 0x06, 12), hexBytes("e8 03 00 00 08 00 08 00 01 00 08 00"));
}

TEST_F(TableWriterTest, KnobsShapeTheChain)
{
    TableOptions o;
    o.recordsPerBlock = 2;
    // The writer takes block numbers from this list in order. 3 and 1 receive the records, 5 goes
    // to the free block, and 2 goes to the empty closing block.
    o.blockNumbers = {3, 1, 5, 2}; // chain blocks 3 -> 1 -> (free 5) -> 2
    // The overridden count is written as is, even though only 3 records are added; 99 is 0x63 at
    // 0x06.
    o.numRecords = 99;
    o.unusedFill = 0xEE;
    TableWriter w(dir / "K.DB", {{"V", FieldType::Short}}, o);
    for (int i = 1; i <= 3; ++i)
        w.addRecord({Value::integer(i)});
    // The free block takes the next number, 5, and stays out of the chain, as l.freeBlocks shows.
    w.addFreeBlock({encodeInt16(77)});
    w.endBlock();
    // The first endBlock closes the block holding record 3. The second closes block 2 with no
    // records, so it becomes the chain's last block.
    w.endBlock(); // empty block 2 closes the chain
    const auto l = w.finish();
    const std::string f = readFileBytes(dir / "K.DB");
    EXPECT_EQ((std::vector<std::uint16_t>{3, 1, 2}), l.chain);
    EXPECT_EQ((std::vector<std::uint16_t>{5}), l.freeBlocks);
    EXPECT_EQ(at(f, 0x06, 12), hexBytes("63 00 00 00 03 00 05 00 03 00 02 00"));
    EXPECT_EQ(at(f, 0x4D, 2), hexBytes("05 00"));
    // recordsPerBlock 2 puts records 1 and 2 in block 3. Its header reads next 1, prev 0, last
    // offset 2 (the second 2-byte record). The unused bytes after the records are filled with
    // 0xEE.
    EXPECT_EQ(at(f, l.blockOffset(3), 12), hexBytes("01 00 00 00 02 00 80 01 80 02 ee ee"));
    EXPECT_EQ(at(f, l.blockOffset(1), 10), hexBytes("02 00 03 00 00 00 80 03 ee ee"));
    // An empty block stores minus the record size, -2 = 0xFFFE, as its last offset.
    EXPECT_EQ(at(f, l.blockOffset(2), 8), hexBytes("00 00 01 00 fe ff ee ee"));
    // The free block holds 77 encoded as "80 4d", yet it has no links and a last offset of -2.
    EXPECT_EQ(at(f, l.blockOffset(5), 10), hexBytes("00 00 00 00 fe ff 80 4d ee ee"));
    // Block 4 was never assigned: zeros.
    EXPECT_EQ(at(f, l.blockOffset(4), 6), std::string(6, '\0'));
    // The file ends with block 5, the highest number used. Unassigned block 4, in between, is
    // written as zeros.
    EXPECT_EQ(f.size(), l.blockOffset(5) + l.blockSize);
}

TEST_F(TableWriterTest, EmptyBlockInsideTheChainHasNegativeLastOffset)
{
    TableWriter w(dir / "E.DB", {{"V", FieldType::Alpha, 16}});
    w.addRecord({Value::text("a")});
    w.endBlock();
    w.endBlock();
    w.addRecord({Value::text("b")});
    const auto l = w.finish();
    const std::string f = readFileBytes(dir / "E.DB");
    // The middle block sits between blocks 1 and 3 and holds no record, so its last offset is -16
    // (0xFFF0), minus the 16-byte record size.
    EXPECT_EQ(at(f, l.blockOffset(2), 6), hexBytes("03 00 01 00 f0 ff"));
}

TEST_F(TableWriterTest, EmptyTableHasNoBlocks)
{
    const auto l = writeTable(dir / "Z.DB", {{"V", FieldType::Long}}, {});
    const std::string f = readFileBytes(dir / "Z.DB");
    // With no records, no block is written at all; the file is header only and the count words at
    // 0x06 stay zero.
    EXPECT_EQ(f.size(), l.headerSize);
    EXPECT_EQ(at(f, 0x06, 12), std::string(12, '\0'));
}

TEST_F(TableWriterTest, ValuesAreEncodedAsInTheExamples)
{
    struct C {
        FieldSpec field;
        Value value;
        const char* hex;
    };
    // Integers are big-endian with the top bit flipped: 1 gives 0x0001, stored as 80 01, and -1
    // gives 0xFFFF, stored as 7f ff. Blanks are all zeros. Floating values set the top bit when
    // positive and invert every bit when negative: 12.34 is 0x4028AE147AE147AE, and -12.34 is its
    // complement. BCD starts with 0xC0 or 0x40 plus the scale, and negatives complement each digit
    // nibble from 15, so 0123 becomes fedc. ts2 and ts3 match, which places 1 Jan of year 1 at
    // 86,400,000 ms.
    const C cases[] = {
        {{"d1", FieldType::Date}, Value::date(1996, 5, 4), "80 0b 1e cf"},
        {{"d2", FieldType::Date}, Value::date(1, 1, 1), "80 00 00 01"},
        {{"d3", FieldType::Date}, Value::date(9999, 12, 31), "80 37 b9 db"},
        {{"d4", FieldType::Date}, Value::date(100, 1, 1), "80 00 8d 40"},
        {{"s1", FieldType::Short}, Value::integer(1), "80 01"},
        {{"s2", FieldType::Short}, Value::integer(-1), "7f ff"},
        {{"s3", FieldType::Short}, Value::integer(32767), "ff ff"},
        {{"s4", FieldType::Short}, Value::blank(), "00 00"},
        {{"i1", FieldType::Long}, Value::integer(256), "80 00 01 00"},
        {{"i2", FieldType::Long}, Value::integer(-2), "7f ff ff fe"},
        {{"i3", FieldType::Long}, Value::integer(-2147483647), "00 00 00 01"},
        {{"c1", FieldType::Currency}, Value::number(12.34), "c0 28 ae 14 7a e1 47 ae"},
        {{"c2", FieldType::Currency}, Value::number(-12.34), "3f d7 51 eb 85 1e b8 51"},
        {{"n1", FieldType::Number}, Value::number(100.5), "c0 59 20 00 00 00 00 00"},
        {{"n2", FieldType::Number}, Value::number(0.0), "80 00 00 00 00 00 00 00"},
        {{"n3", FieldType::Number}, Value::blank(), "00 00 00 00 00 00 00 00"},
        {{"l1", FieldType::Logical}, Value::logical(true), "81"},
        {{"l2", FieldType::Logical}, Value::logical(false), "80"},
        {{"l3", FieldType::Logical}, Value::blank(), "00"},
        {{"t1", FieldType::Time}, Value::time(49530250), "82 f3 c5 8a"},
        {{"t2", FieldType::Time}, Value::time(0), "80 00 00 00"},
        {{"ts1", FieldType::Timestamp}, Value::timestamp(1996, 5, 4, 13, 45, 30), "c2 cc a2 4f e0 14 48 00"},
        {{"ts2", FieldType::Timestamp}, Value::timestamp(1, 1, 1, 0, 0, 0), "c1 94 99 70 00 00 00 00"},
        {{"ts3", FieldType::Timestamp}, Value::timestamp(86400000.0), "c1 94 99 70 00 00 00 00"},
        {{"a1", FieldType::AutoIncrement}, Value::integer(1), "80 00 00 01"},
        {{"h1", FieldType::Alpha, 8}, Value::text("Hello"), "48 65 6c 6c 6f 00 00 00"},
        {{"h2", FieldType::Alpha, 5}, Value::text("Gr\xfc\xdf" "e"), "47 72 fc df 65"},
        {{"b1", FieldType::BCD, 2}, Value::bcd("1.23"), "c2 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 23"},
        {{"b2", FieldType::BCD, 2}, Value::bcd("-1.23"), "42 ff ff ff ff ff ff ff ff ff ff ff ff ff ff fe dc"},
        {{"b3", FieldType::BCD, 0}, Value::bcd("1"), "c0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
        {{"b4", FieldType::BCD, 2}, Value::bcd("12345.67"), "c2 00 00 00 00 00 00 00 00 00 00 00 00 01 23 45 67"},
        {{"b5", FieldType::BCD, 2}, Value::bcd("-0.01"), "42 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff fe"},
        {{"b6", FieldType::BCD, 0}, Value::bcd("0."), "c0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {{"b7", FieldType::BCD, 32}, Value::bcd("0.123"), "e0 12 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {{"b8", FieldType::BCD, 3}, Value::integer(-5), "43 ff ff ff ff ff ff ff ff ff ff ff ff ff ff af ff"},
        {{"b9", FieldType::BCD, 1}, Value::blank(), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {{"y1", FieldType::Bytes, 4}, Value::bytes(std::string("\0\x01", 2)), "00 01 00 00"},
        {{"r1", FieldType::Long}, Value::raw(std::string("\x12\x34", 2)), "12 34 00 00"},
    };
    // The cases become one wide record with one field each, in case order, so fieldOffsets[i]
    // locates case i.
    std::vector<FieldSpec> fields;
    std::vector<Value> values;
    for (const C& c : cases) {
        fields.push_back(c.field);
        values.push_back(c.value);
    }
    const auto l = writeTable(dir / "VALUES.DB", fields, {values});
    const std::string f = readFileBytes(dir / "VALUES.DB");
    // The single record starts right after block 1's 6-byte header.
    const std::size_t rec = l.blockOffset(1) + 6;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string want = hexBytes(cases[i].hex);
        EXPECT_EQ(at(f, rec + l.fieldOffsets[i], want.size()), want) << cases[i].field.name;
    }
    // The last case, r1, is a 4-byte Long, so the record ends 4 bytes after its offset.
    EXPECT_EQ(l.recordSize, l.fieldOffsets.back() + 4);
}

TEST_F(TableWriterTest, RejectsValuesThatDoNotFit)
{
    // Scale 2 keeps two decimals, so a third nonzero digit throws; trailing zeros beyond the scale
    // are dropped (next line).
    EXPECT_THROW(encodeBcd("1.234", 2), std::invalid_argument);
    EXPECT_EQ(encodeBcd("1.230", 2), encodeBcd("1.23", 2));
    // 33 digits exceed the 16 digit bytes, which hold 32 nibbles.
    EXPECT_THROW(encodeBcd("123456789012345678901234567890123", 0), std::invalid_argument);
    EXPECT_THROW(encodeBcd("1e5", 0), std::invalid_argument);
    // -32768 is 0x8000, and with the top bit flipped it would encode as 00 00, the same bytes as a
    // blank Short.
    EXPECT_THROW(encodeInt16(-32768), std::invalid_argument);
    TableWriter w(dir / "R.DB", {{"A", FieldType::Alpha, 3}, {"S", FieldType::Short}});
    EXPECT_THROW(w.addRecord({Value::text("abcd"), Value::blank()}), std::invalid_argument);
    EXPECT_THROW(w.addRecord({Value::text("abc"), Value::logical(true)}), std::invalid_argument);
    // A record needs one value per field; one value for two fields throws.
    EXPECT_THROW(w.addRecord({Value::text("abc")}), std::invalid_argument);
    // A Memo field ends in a 10-byte descriptor (see the blob test), which a width of 9 cannot
    // hold.
    EXPECT_THROW(TableWriter(dir / "S.DB", {{"M", FieldType::Memo, 9}}), std::invalid_argument);
}

TEST_F(TableWriterTest, BlobsGoToLeaderSuballocatedOrSingleBlocks)
{
    const std::string text555(555, 'm');
    std::string bin3000(3000, '\0');
    for (std::size_t i = 0; i < bin3000.size(); ++i)
        bin3000[i] = static_cast<char>(i * 7);
    TableWriter w(dir / "types.db", {{"M", FieldType::Memo, 30}, {"B", FieldType::Binary, 10}});
    w.addRecord({Value::text("abcdefghij"), Value::blank()});
    w.addRecord({Value::text(text555), Value::bytes(bin3000)});
    w.addRecord({Value::text(std::string(100, 'x')), Value::bytes(std::string(2048, 'y'))});
    w.addRecord({Value::text(std::string(20, 'z')), Value::bytes(std::string(16, 'q'))});
    w.addRecord({Value::blank(), Value::bytes(std::string(2048, 'w'))});
    const auto l = w.finish();
    EXPECT_EQ(l.mbPath, dir / "types.mb");
    const std::string db = readFileBytes(dir / "types.db");
    const std::string mb = readFileBytes(dir / "types.mb");
    // Returns n bytes of field fld in record rec. Every record here sits in block 1.
    auto field = [&](int rec, int fld, std::size_t n) {
        return at(db, l.blockOffset(1) + 6 + rec * l.recordSize + l.fieldOffsets[fld], n);
    };

    // In the leader: nothing in the .MB.
    EXPECT_EQ(field(0, 0, 30), "abcdefghij" + std::string(10, '\0') + hexBytes("00 00 00 00 0a 00 00 00 00 00"));
    EXPECT_EQ(field(0, 1, 10), std::string(10, '\0'));
    // Exactly 20 bytes still fit the leader: the length is 0x14 and the offset 0.
    EXPECT_EQ(field(3, 0, 30), std::string(20, 'z') + hexBytes("00 00 00 00 14 00 00 00 00 00"));

    // 555 bytes: first slot (0x3F) of the suballocated block at 0x1000, as in
    // the real example; the leader holds the first bytes.
    EXPECT_EQ(field(1, 0, 30), std::string(20, 'm') + hexBytes("3f 10 00 00 2b 02 00 00 01 00"));
    EXPECT_EQ(at(mb, 0x1000, 3), hexBytes("03 01 00"));
    // Slot entries are 5 bytes after a 12-byte block head, so slot 0x3F is at 0x1000 + 12 + 315 =
    // 0x1147. 0x15 = 21 units of 16 bytes puts the data at 0x1150. It spans 0x23 = 35 units (555 /
    // 16 rounded up), with 555 mod 16 = 11 bytes used in the last unit.
    EXPECT_EQ(at(mb, 0x1147, 5), hexBytes("15 23 01 00 0b"));
    EXPECT_EQ(at(mb, 0x1150, 555), text555);
    // 3000 bytes: a single-blob block after the suballocated one.
    EXPECT_EQ(field(1, 1, 10), hexBytes("ff 20 00 00 b8 0b 00 00 02 00"));
    // The first byte tells the block kind (00 for the file header, 03 for suballocated, 02 for
    // single). 0x0BB8 = 3000, and the data follows at 0x2009.
    EXPECT_EQ(at(mb, 0x2000, 9), hexBytes("02 01 00 b8 0b 00 00 02 00"));
    EXPECT_EQ(at(mb, 0x2009, 3000), bin3000);
    // 100 bytes: next slot, data right after the 555 bytes (35 units).
    EXPECT_EQ(field(2, 0, 30).substr(20), hexBytes("3e 10 00 00 64 00 00 00 03 00"));
    // Slot 0x3E starts at unit 56 = 21 + 35, which is 0x380 bytes into the block. It spans 7
    // units, 100 mod 16 = 4.
    EXPECT_EQ(at(mb, 0x1000 + 12 + 5 * 0x3E, 5), hexBytes("38 07 03 00 04"));
    EXPECT_EQ(at(mb, 0x1380, 100), std::string(100, 'x'));
    // 2048 bytes (the largest suballocated value, last unit full) still fits
    // the first block (units 63-190), and so do 16 bytes in a 0-byte leader.
    EXPECT_EQ(field(2, 1, 10), hexBytes("3d 10 00 00 00 08 00 00 04 00"));
    // Starts at unit 63 = 56 + 7 and spans 0x80 = 128 units; a full last unit is written as 16,
    // not 0.
    EXPECT_EQ(at(mb, 0x1000 + 12 + 5 * 0x3D, 5), hexBytes("3f 80 04 00 10"));
    EXPECT_EQ(field(3, 1, 10), hexBytes("3c 10 00 00 10 00 00 00 05 00"));
    // Binary width 10 leaves a 0-byte leader, so even 16 bytes go to the .MB, at unit 191 = 63 +
    // 128.
    EXPECT_EQ(at(mb, 0x1000 + 12 + 5 * 0x3C, 5), hexBytes("bf 01 05 00 10"));
    // A second 2048-byte value does not: a new suballocated block at 0x3000.
    EXPECT_EQ(field(4, 1, 10), hexBytes("3f 30 00 00 00 08 00 00 06 00"));
    // Slots are handed out downward from 0x3F within each suballocated block.
    EXPECT_EQ(at(mb, 0x3000 + 12 + 5 * 0x3F, 5), hexBytes("15 80 06 00 10"));
    EXPECT_EQ(at(mb, 0x3150, 2048), std::string(2048, 'w'));

    EXPECT_EQ(at(mb, 0, 3), hexBytes("00 01 00"));
    // Four 4096-byte blocks in all: the header, two suballocated blocks and the single-blob block.
    EXPECT_EQ(mb.size(), 4u * 4096);
}

TEST_F(TableWriterTest, SuballocatedBlockHoldsAtMost64Values)
{
    TableWriter w(dir / "S.DB", {{"M", FieldType::Memo, 11}});
    for (int i = 0; i < 65; ++i)
        w.addRecord({Value::text("value " + std::to_string(i))});
    const auto l = w.finish();
    const std::string db = readFileBytes(dir / "S.DB");
    // Memo width 11 is a 1-byte leader plus the descriptor, so the descriptor starts at byte 1 of
    // the record.
    auto desc = [&](int rec) { return at(db, l.blockOffset(1) + 6 + rec * l.recordSize + 1, 4); };
    EXPECT_EQ(desc(0), hexBytes("3f 10 00 00"));
    // Record 63 takes slot 0, the last of 64, and record 64 opens a new suballocated block at
    // 0x2000.
    EXPECT_EQ(desc(63), hexBytes("00 10 00 00"));
    EXPECT_EQ(desc(64), hexBytes("3f 20 00 00"));
}

TEST_F(TableWriterTest, BlobValueHelpers)
{
    // The Graphic prefix is 01 00 00 01 plus the payload length as 32 bits little-endian; OLE uses
    // 01 00 00 02.
    EXPECT_EQ(withGraphicPrefix("BM12"), hexBytes("01 00 00 01 04 00 00 00") + "BM12");
    EXPECT_EQ(withOlePrefix("x"), hexBytes("01 00 00 02 01 00 00 00") + "x");
    const std::string fm = formattedMemo("Hi");
    EXPECT_EQ(fm.substr(0, 8), hexBytes("07 00 00 00 03 00 00 00"));
    // The text starts 44 bytes in and is NUL-terminated.
    EXPECT_EQ(fm.substr(44, 3), std::string("Hi\0", 3));
    EXPECT_NE(fm.find("Arial"), std::string::npos);

    // The leader of a Graphic stored in the .MB holds the image, not the prefix.
    const std::string image = "BM" + std::string(100, 'i');
    const auto l = writeTable(dir / "G.DB", {{"G", FieldType::Graphic, 14}}, {{Value::bytes(withGraphicPrefix(image))}});
    const std::string db = readFileBytes(dir / "G.DB");
    // Graphic width 14 gives a 4-byte leader that holds the first image bytes, with the descriptor
    // at byte 4.
    EXPECT_EQ(at(db, l.blockOffset(1) + 6, 4), "BMii");
    // The stored length is 0x6E = 110, which is the 102-byte image plus the 8-byte prefix, even
    // though the leader skips the prefix.
    EXPECT_EQ(at(db, l.blockOffset(1) + 6 + 8, 4), hexBytes("6e 00 00 00"));
}

TEST_F(TableWriterTest, FileHelpersPatchAndTruncate)
{
    writeFileBytes(dir / "f", "abcdef");
    patchFile(dir / "f", 1, "XY");
    patchU16(dir / "f", 4, 0x0102);
    // patchU16 writes 0x0102 low byte first.
    EXPECT_EQ(readFileBytes(dir / "f"), "aXYd\x02\x01");
    patchU32(dir / "f", 0, 0x41424344);
    truncateFile(dir / "f", 3);
    // 0x41424344 little-endian is "DCBA", cut to 3 bytes.
    EXPECT_EQ(readFileBytes(dir / "f"), "DCB");
    // Offset 2 plus 2 bytes runs past the 3-byte file, and patchFile throws rather than extending
    // it.
    EXPECT_THROW(patchFile(dir / "f", 2, "ab"), std::out_of_range);
}

TEST_F(TableWriterTest, ProtectedTableIsThePlainTableScrambled)
{
    // The same table written plain and with a password: the headers differ
    // only in the key word, every block of the protected .DB (free block
    // included) and the whole protected .MB unscramble to the plain bytes.
    const std::vector<FieldSpec> fields = {{"Id", FieldType::Short}, {"Note", FieldType::Memo, 30}};
    std::vector<std::vector<Value>> records;
    // Lengths 0 and 5 fit the 20-byte leader, and the others land in suballocated slots or
    // single-blob blocks.
    const std::size_t lengths[] = {0, 5, 700, 1400, 2100, 2800, 3500, 4900, 600}; // leader, slots, single blocks
    for (std::size_t i = 0; i < std::size(lengths); ++i)
        records.push_back({Value::integer(int(i)), Value::text(std::string(lengths[i], char('a' + i)))});
    const std::uint32_t key = pdx::passwordKey(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>("geheim"), 6));
    const pdx::Scrambler s(key);

    for (int version : {3, 4, 9, 0x0B, 0x0C}) {
        SCOPED_TRACE(version);
        const fs::path plainDir = dir / ("plain" + std::to_string(version));
        const fs::path secretDir = dir / ("secret" + std::to_string(version));
        fs::create_directories(plainDir);
        fs::create_directories(secretDir);
        const auto write = [&](const fs::path& folder, const std::string& password) {
            TableOptions o;
            o.versionId = version;
            o.blockSizeCode = 1;
            o.recordsPerBlock = 4;
            o.password = password;
            TableWriter w(folder / "T.DB", fields, o);
            for (const auto& r : records)
                w.addRecord(r);
            w.addFreeBlock({std::string(42, 'z')});
            return w.finish();
        };
        const TableLayout plainLayout = write(plainDir, "");
        const TableLayout l = write(secretDir, "geheim");
        // Nine records at 4 per block make 3 data blocks, and the free block is the 4th.
        ASSERT_EQ(l.fileBlocks, 4);

        const std::string plain = readFileBytes(plainLayout.dbPath);
        std::string secret = readFileBytes(l.dbPath);
        ASSERT_EQ(secret.size(), plain.size());
        // Matches the header test: 0x5C for versions 9 and up, 0x25 for versions 3 and 4.
        const std::size_t keyAt = version >= 5 ? 0x5C : 0x25;
        EXPECT_EQ(u16(secret, keyAt) | std::uint32_t(u16(secret, keyAt + 2)) << 16, key);
        // With the key word zeroed, the protected header equals the plain one byte for byte.
        EXPECT_EQ(secret.substr(0, keyAt) + std::string(4, '\0') + secret.substr(keyAt + 4, l.headerSize - keyAt - 4),
                  plain.substr(0, l.headerSize));
        if (version >= 5) {
            EXPECT_EQ(at(secret, 0x25, 4), hexBytes("00 ff 00 ff"));
        }
        // Each block must differ from its plain form. It is then unscrambled in place with its own
        // block number, so after the loop secret should equal plain past the header.
        for (std::uint16_t b = 1; b <= l.fileBlocks; ++b) {
            const std::uint64_t off = l.blockOffset(b);
            EXPECT_NE(secret.substr(off, l.blockSize), plain.substr(off, l.blockSize)) << "block " << b;
            s.unscrambleDbBlock(reinterpret_cast<std::uint8_t*>(secret.data() + off), l.blockSize, b);
        }
        EXPECT_EQ(secret.substr(l.headerSize), plain.substr(l.headerSize));

        const std::string plainMb = readFileBytes(plainLayout.mbPath);
        std::string mb = readFileBytes(l.mbPath);
        ASSERT_EQ(mb.size(), plainMb.size());
        ASSERT_EQ(mb.size() % 4096, 0u);
        // Even the .MB header block is scrambled, so the whole file is passed to unscrambleMb at
        // once.
        EXPECT_NE(mb.substr(0, 3), plainMb.substr(0, 3)) << "header block scrambled";
        s.unscrambleMb(reinterpret_cast<std::uint8_t*>(mb.data()), mb.size());
        EXPECT_EQ(mb, plainMb);
    }

    TableOptions both;
    both.password = "x";
    both.passwordKey = 1;
    // A password and an explicit passwordKey together are rejected.
    EXPECT_THROW(writeTable(dir / "BAD.DB", fields, {}, both), std::invalid_argument);
}

} // namespace
