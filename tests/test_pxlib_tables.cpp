// SPDX-License-Identifier: MIT
// Tables written by pxlib, an independent Paradox writer (tests/pxlib/
// pxfixtures.c), read by our reader. The known values below mirror what
// that program writes; a few raw bytes are checked first, so that a failure
// tells whether pxlib wrote something unexpected or the reader misread it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/codepage.h"
#include "format/crypt.h"
#include "output/csv.h"
#include "format/paradox.h"
#include "table_writer.h"
#include "temp_dir.h"
#include "format/value.h"

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::test::hexBytes;
using pdx::test::readFileBytes;

namespace {

#ifdef PDX_PXFIXTURES
// Path of the program that writes the pxlib tables, set by the build; without it the null below
// makes SetUp skip every test in the suite.
constexpr const char* kFixtureProgram = PDX_PXFIXTURES;
#else
constexpr const char* kFixtureProgram = nullptr;
#endif

// Runs pxfixtures once for the whole suite into one shared temporary directory; each test then
// opens the tables it wrote there by name.
class PxlibTables : public ::testing::Test {
protected:
    // This can't fail a test, so it only records the outcome; SetUp checks that outcome before
    // each test.
    static void SetUpTestSuite()
    {
        if (!kFixtureProgram)
            return;
        // Allocated with new so the directory outlives each test; TearDownTestSuite removes it.
        dir_ = new pdx::test::TempDir;
        // pxlib leaks a little; a sanitizer build must not fail the run for it.
        const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 '" + std::string(kFixtureProgram) + "' '" + dir_->str() + "'";
        // The shell status is only stored, so a failed run fails every test with the message in
        // SetUp instead of stopping the suite here.
        status_ = std::system(cmd.c_str());
    }
    static void TearDownTestSuite()
    {
        // Also reached when the program was never run; dir_ is then still null and the delete does
        // nothing.
        delete dir_;
        dir_ = nullptr;
    }
    // The order matters: skip first when there is no program, and only then check the directory
    // and the exit status.
    void SetUp() override
    {
        if (!kFixtureProgram)
            GTEST_SKIP() << "pxlib not found: pxfixtures was not built";
        ASSERT_NE(dir_, nullptr);
        ASSERT_EQ(status_, 0) << "pxfixtures failed";
    }

    // Names are relative to the fixture directory; Table::open throws pdx::Error on a table it
    // refuses.
    static std::unique_ptr<pdx::Table> open(const std::string& name) { return pdx::Table::open(*dir_ / name); }

    // Exports the table through a raw descriptor into one out.csv that each call truncates and
    // overwrites, then returns that file's bytes.
    static std::string csvOf(pdx::Table& t)
    {
        const fs::path out = *dir_ / "out.csv";
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a function
        // that returns a value.
        EXPECT_GE(fd, 0);
        pdx::writeCsv(t, fd, out.string());
        ::close(fd);
        // Read only after close, so everything writeCsv wrote is in the file.
        return readFileBytes(out);
    }

    // Inline statics shared by every test of the suite.
    static inline pdx::test::TempDir* dir_ = nullptr;
    // Starts at -1, so a suite that never ran the program can't pass the status check.
    static inline int status_ = -1;
};

// formatValue fills s and returns false for a blank field, which becomes "<blank>"; s is reused
// across fields, so a field's text is only taken when formatValue reports a value.
std::vector<std::string> rowText(const pdx::Table& t, std::uint64_t index)
{
    pdx::TableReader r(t);
    std::vector<std::string> row;
    const std::uint8_t* rec = r.record(index);
    std::string s;
    for (std::size_t i = 0; i < t.fields().size(); ++i)
        row.push_back(pdx::formatValue(r, rec, i, s) ? s : "<blank>");
    return row;
}

// The field's bytes exactly as stored, cut at its offset and length, so a check can tell what
// pxlib wrote apart from how the reader decodes it.
std::string rawField(const pdx::Table& t, std::uint64_t index, std::size_t field)
{
    pdx::TableReader r(t);
    const std::uint8_t* rec = r.record(index);
    const pdx::Field& f = t.fields()[field];
    return std::string(reinterpret_cast<const char*>(rec + f.offset), f.length);
}

// The contents pxfixtures writes into blob fields.
std::string memoText(int len)
{
    // The line is 49 characters and repeats cyclically, so memoText(52) ends with "Mem".
    static const std::string line = "Memo text 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
    std::string s;
    for (int i = 0; i < len; ++i)
        s.push_back(line[i % line.size()]);
    return s;
}

// Byte i is (i * seed + 7) mod 256; for example, seed 3 gives 7, 10, 13 and so on.
std::string binaryData(int len, int seed)
{
    std::string s;
    for (int i = 0; i < len; ++i)
        s.push_back(static_cast<char>((i * seed + 7) & 0xFF));
    return s;
}

// The UTF-8 byte order mark that every expected export starts with.
const std::string kBom = "\xEF\xBB\xBF";

TEST_F(PxlibTables, ScalarTypesInBothVersions)
{
    const std::vector<std::pair<std::string, FieldType>> fields = {
        {"Name", FieldType::Alpha},     {"Count", FieldType::Short}, {"Big", FieldType::Long},
        {"Price", FieldType::Number},   {"Cost", FieldType::Currency}, {"Flag", FieldType::Logical},
        {"Born", FieldType::Date},      {"At", FieldType::Time},     {"Stamp", FieldType::Timestamp},
        {"Id", FieldType::AutoIncrement}, {"Raw", FieldType::Bytes},
    };
    const std::string expectedCsv = kBom +
        "\"Name\",\"Count\",\"Big\",\"Price\",\"Cost\",\"Flag\",\"Born\",\"At\",\"Stamp\",\"Id\",\"Raw\"\r\n"
        "\"Hello\",1,256,100.5,12.34,TRUE,1996-05-04,13:45:30.250,1996-05-04 13:45:30,1,\"000102030405\"\r\n"
        "\"Gr\u00FC\u00DFe \"\"q\"\", x\",-1,-2,0.1,-12.34,FALSE,0001-01-01,00:00:00,0001-01-01 00:00:00,2,"
        "\"FFFEFDFCFBFA\"\r\n"
        ",,,,,,,,,3,\r\n"
        "\"ABCDEFGHIJKLMNOPQRST\",32767,2147483647,1e+21,1234567.5,TRUE,9999-12-31,23:59:59.999,"
        "9999-12-31 23:59:59.999,4,\"800000000001\"\r\n"
        "\"0\",0,0,0,-3,FALSE,2000-02-29,00:00:01,2020-02-01 01:00:01,5,\"000000000007\"\r\n";

    // The two files differ only in version id, and both must export to the same CSV.
    for (const auto& [file, version] : {std::pair<std::string, int>{"TYPES5.DB", 0x0B}, {"TYPES7.DB", 0x0C}}) {
        SCOPED_TRACE(file);
        auto t = open(file);
        EXPECT_EQ(t->versionId(), version);
        EXPECT_EQ(t->codePage(), 1252);
        ASSERT_EQ(t->fields().size(), fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(t->fields()[i].name, fields[i].first);
            EXPECT_EQ(t->fields()[i].type, fields[i].second);
        }
        ASSERT_EQ(t->recordCount(), 5u);

        // What pxlib stored, in the encodings of the format notes.
        EXPECT_EQ(rawField(*t, 0, 6), hexBytes("80 0b 1e cf"));
        // Raw bytes are checked before the CSV, so a failure shows whether the stored bytes or
        // their decoding differ.
        EXPECT_EQ(rawField(*t, 0, 7), hexBytes("82 f3 c5 8a"));
        EXPECT_EQ(rawField(*t, 0, 8), hexBytes("c2 cc a2 4f e0 14 48 00"));
        EXPECT_EQ(rawField(*t, 1, 4), hexBytes("3f d7 51 eb 85 1e b8 51"));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Field 9 is skipped because it holds 3 even in the otherwise blank row.
            if (i == 9) // the autoincrement is never blank
                continue;
            // A blank field is all zero bytes over its whole length.
            EXPECT_EQ(rawField(*t, 2, i), std::string(t->fields()[i].length, '\0')) << "blank field " << i;
        }

        EXPECT_EQ(csvOf(*t), expectedCsv);
    }
}

TEST_F(PxlibTables, BlobValuesOfEverySize)
{
    // Lengths pxfixtures writes per record (0 = blank).
    const int memoLen[] = {0, 10, 20, 21, 100, 555, 2048, 2049, 9626, 5000};
    // Record 6 has a blank binary value next to a memo of exactly 2048 bytes.
    const int dataLen[] = {0, 1, 16, 300, 2048, 3000, 0, 2049, 10000, 17};
    const char* fmt[] = {nullptr, "short", "formatted memo text", nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, "x"};

    // pxlib does not pad the last single-blob block: the reader must not
    // expect whole 4 KiB units at the end of the file.
    EXPECT_NE(fs::file_size(*dir_ / "MEMO.MB") % 4096, 0u);

    auto t = open("MEMO.DB");
    ASSERT_EQ(t->fields().size(), 4u);
    EXPECT_EQ(t->fields()[1].type, FieldType::Memo);
    EXPECT_EQ(t->fields()[2].type, FieldType::Binary);
    EXPECT_EQ(t->fields()[3].type, FieldType::FormattedMemo);
    ASSERT_EQ(t->recordCount(), 10u);

    pdx::TableReader rd(*t);
    for (std::uint64_t r = 0; r < 10; ++r) {
        SCOPED_TRACE("record " + std::to_string(r));
        const std::uint8_t* rec = rd.record(r);
        // Where pxlib put the values: leader, suballocated slot or single block.
        const std::string memoDesc = rawField(*t, r, 1).substr(20);
        const unsigned memoIndex = static_cast<std::uint8_t>(memoDesc[0]);
        // Otherwise the first byte is 0xFF exactly above 2048 bytes: 2048 takes a slot, while 2049
        // takes a single block.
        if (memoLen[r] <= 20)
            EXPECT_EQ(memoDesc.substr(0, 4), std::string(4, '\0'));
        else
            EXPECT_EQ(memoIndex == 0xFF, memoLen[r] > 2048);

        // The length comes from the stored value and is 0 for a blank record.
        EXPECT_EQ(rd.blobLength(rec, 1), static_cast<std::uint64_t>(memoLen[r]));
        // The seed is r + 3, matching pxfixtures, so record 0 starts 7, 10, 13 (its length is 0,
        // so the value is blank).
        const std::string data = binaryData(dataLen[r], int(r) + 3);
        std::string dataHex;
        pdx::appendHex(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), dataHex);
        // The first column is the autoincrement, which counts from 1.
        const std::vector<std::string> expected = {std::to_string(r + 1),
                                                   memoLen[r] ? memoText(memoLen[r]) : "<blank>",
                                                   dataLen[r] ? dataHex : "<blank>", fmt[r] ? fmt[r] : "<blank>"};
        EXPECT_EQ(rowText(*t, r), expected);
        // The raw bytes are compared as well as their hex text.
        EXPECT_EQ(rd.blob(rec, 2), data);
    }
}

TEST_F(PxlibTables, Cp932TextAndFieldNames)
{
    auto t = open("JAPAN.DB");
    EXPECT_EQ(t->codePage(), 932);
    EXPECT_EQ(t->versionId(), 0x0B);
    ASSERT_EQ(t->fields().size(), 3u);
    // The field names must be decoded from CP932, just as the values are.
    EXPECT_EQ(t->fields()[0].name, "\u540D\u524D"); // 名前
    EXPECT_EQ(t->fields()[1].name, "\u8AAD\u307F"); // 読み
    ASSERT_EQ(t->recordCount(), 5u);

    // pxlib recoded the UTF-8 input: 表示 and ソフト carry 0x5C trail bytes.
    EXPECT_EQ(rawField(*t, 0, 0).substr(0, 5), hexBytes("95 5c 8e a6 00"));
    EXPECT_EQ(rawField(*t, 1, 0).substr(0, 7), hexBytes("83 5c 83 74 83 67 00"));

    // Record 2 has a blank reading; the third column counts 1 to 5.
    const std::vector<std::vector<std::string>> expected = {
        {"\u8868\u793A", "\u3072\u3087\u3046\u3058", "1"},
        {"\u30BD\u30D5\u30C8", "\u305D\u3075\u3068", "2"},
        {"\u2460\uFF5E\uFF3C", "<blank>", "3"},
        {"\u7E8A\u2170\uFFE2", "abc", "4"},
        {"\uFF8A\uFF9F\uFF97\uFF84\uFF9E\uFF6F\uFF78\uFF7D", "\u3071\u3089\u3069\u3063\u304F\u3059", "5"},
    };
    for (std::uint64_t r = 0; r < expected.size(); ++r)
        EXPECT_EQ(rowText(*t, r), expected[r]) << "record " << r;
}

// The Korean text pxlib recoded into CP949 (through iconv) exports as the
// text it was given, the extension's characters of CP949 included.
TEST_F(PxlibTables, Cp949TextExportsAsGiven)
{
    auto t = open("KOREA.DB");
    EXPECT_EQ(t->codePage(), 949);
    // Code page 949 must have a decoder, or the export below could not give back the text.
    EXPECT_TRUE(t->decoder().known());
    ASSERT_EQ(t->recordCount(), 4u);
    EXPECT_EQ(rawField(*t, 0, 0).substr(0, 13), hexBytes("c4 c9 c0 cc be c6 c0 cc bf a1 bd ba 00"));
    EXPECT_EQ(rawField(*t, 2, 0).substr(0, 9), hexBytes("8c 63 b9 e6 b0 a2 c7 cf 00"));
    EXPECT_EQ(rawField(*t, 3, 0).substr(0, 7), hexBytes("4b 69 6d 20 c1 64 00"));

    // The blank address of the second record is an empty field between commas.
    EXPECT_EQ(csvOf(*t), kBom +
        "\"\uC774\uB984\",\"\uC8FC\uC18C\",\"No\"\r\n"
        "\"\uCF00\uC774\uC544\uC774\uC5D0\uC2A4\",\"\uC11C\uC6B8\uD2B9\uBCC4\uC2DC \uC911\uAD6C\",1\r\n"
        "\"\uD64D\uAE38\uB3D9\",,2\r\n"
        "\"\uB620\uBC29\uAC01\uD558\",\"\uBD80\uC0B0 (Busan)\",3\r\n"
        "\"Kim \uD58F\",\"\uC81C\uC8FC\uB3C4\",4\r\n");
}

TEST_F(PxlibTables, ManyBlocksExportInOrder)
{
    auto t = open("MANY.DB");
    ASSERT_EQ(t->recordCount(), 3000u);
    // The expected rows are built here: the id is i + 1, the name is row%04d, and the amount is i
    // * 0.25 in to_chars' shortest form.
    std::string expected = kBom + "\"Id\",\"Name\",\"Amount\"\r\n";
    char buf[64];
    for (int i = 0; i < 3000; ++i) {
        expected += std::to_string(i + 1);
        // For i = 2 this writes ,"row0002", and to_chars then writes 0.5, so the line is
        // 3,"row0002",0.5.
        std::snprintf(buf, sizeof buf, ",\"row%04d\",", i);
        expected += buf;
        const auto res = std::to_chars(buf, buf + sizeof buf, i * 0.25);
        expected.append(buf, res.ptr);
        expected += "\r\n";
    }
    EXPECT_EQ(csvOf(*t), expected);
}

TEST_F(PxlibTables, KeyedAndEmptyTables)
{
    auto keyed = open("KEYED.DB");
    EXPECT_EQ(csvOf(*keyed), kBom + "\"Code\",\"Qty\"\r\n\"AA01\",10\r\n\"AB02\",20\r\n\"BX10\",30\r\n\"ZZ99\",40\r\n");

    auto empty = open("EMPTY.DB");
    EXPECT_EQ(empty->recordCount(), 0u);
    // An empty table still exports its header line.
    EXPECT_EQ(csvOf(*empty), kBom + "\"Only\"\r\n");
}

TEST_F(PxlibTables, ProtectedTablesReadWithTheirPassword)
{
    // pxlib's protected tables hold the rows of MANY.DB: with the password
    // they export as its first rows; without it, or with another, they
    // are refused by kind.
    using pdx::bytes::le32;
    const std::string many = csvOf(*open("MANY.DB"));
    struct Case {
        const char* file;
        std::string_view password;
        int rows;
    };
    // Each file holds as many of MANY.DB's first rows as rows gives.
    for (const Case& c : {Case{"SECRET7.DB", "Paradox-Passwort", 300}, Case{"SECRET5.DB", "x", 4}}) {
        SCOPED_TRACE(c.file);
        const std::string f = readFileBytes(*dir_ / c.file);
        const auto* p = reinterpret_cast<const std::uint8_t*>(f.data());
        const pdx::Password password(c.password);
        // le32 reads these header fields little-endian; the key stored at 0x5C must match the one
        // passwordKey derives.
        EXPECT_EQ(le32(p + 0x25), 0xFF00FF00u);
        EXPECT_EQ(le32(p + 0x5C), pdx::passwordKey(password));

        pdx::OpenOptions o;
        o.password = &password;
        auto t = pdx::Table::open(*dir_ / c.file, o);
        // Each pass moves past one more CRLF, so rows + 1 passes keep the BOM, the header and the
        // first rows lines; with rows = 4, that is five lines.
        std::size_t end = 0;
        for (int line = 0; line <= c.rows; ++line)
            end = many.find("\r\n", end) + 2;
        EXPECT_EQ(csvOf(*t), many.substr(0, end));

        // This differs from the real password only in the case of one letter.
        const pdx::Password wrong("paradox-passwort");
        // A null password stands for none given and must fail with NeedsPassword; the wrong one
        // must fail with WrongPassword.
        for (const pdx::Password* pw : {static_cast<const pdx::Password*>(nullptr), &wrong}) {
            o.password = pw;
            try {
                pdx::Table::open(*dir_ / c.file, o);
                ADD_FAILURE() << "opened";
            } catch (const pdx::Error& e) {
                EXPECT_EQ(e.code(), pw ? pdx::Error::Code::WrongPassword : pdx::Error::Code::NeedsPassword);
            }
        }
    }
}

} // namespace
