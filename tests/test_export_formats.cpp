// SPDX-License-Identifier: MIT
// The export formats, each read back by a reader of its own: SQLite
// databases through the sqlite3 library, workbooks through Python's
// openpyxl, CP932 and UTF-16 text through iconv.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "output/csv.h"
#include "output/export_sqlite.h"
#include "output/export_xlsx.h"
#include "output/text_encoder.h"
#include "output/unit_transcoder.h"
#include "table_writer.h"
#include "temp_dir.h"
#include "format/codepage.h"
#include "format/value.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using pdx::FieldType;

namespace {

const fs::path kCorpus = PDX_SHARED_DIR "/corpus";

// A new file `path` as an export's target.
pdx::OutputTarget outputAt(const fs::path& path)
{
    return pdx::OutputTarget::forPath(path.string(), pdx::ReplacePolicy::refuse());
}

std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command; its exit status, its standard output in `out`.
int shell(const std::string& cmd, std::string* out = nullptr)
{
    TempDir t;
    const int st = std::system((cmd + " >" + shellQuote((t / "o").string()) + " 2>" + shellQuote((t / "e").string()))
                                   .c_str());
    if (out)
        *out = readFileBytes(t / "o") + readFileBytes(t / "e");
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A table with every field type: values, blanks and names that SQLite
// takes as one.
fs::path everyTypeTable(const fs::path& dir)
{
    const fs::path p = dir / "Every.DB";
    TableOptions o;
    o.codePage = 932;
    writeTable(p,
        {{"Name", FieldType::Alpha, 12}, {"NAME", FieldType::Short}, {"L", FieldType::Long},
         {"Auto", FieldType::AutoIncrement}, {"Num", FieldType::Number}, {"Cur", FieldType::Currency},
         {"Ok", FieldType::Logical}, {"Big", FieldType::BCD, 2}, {"Day", FieldType::Date}, {"At", FieldType::Time},
         {"Stamp", FieldType::Timestamp}, {"Memo", FieldType::Memo, 11}, {"Fmt", FieldType::FormattedMemo, 11},
         {"Bin", FieldType::Binary, 10}, {"Pic", FieldType::Graphic, 10}, {"Raw", FieldType::Bytes, 3},
         {"name", FieldType::Alpha, 4}},
        {
            {Value::text("\x93\xfa\x96\x7b 007"), Value::integer(-7), Value::integer(123456789), Value::integer(1),
             Value::number(0.1), Value::number(1234.5), Value::logical(true),
             Value::bcd("12345678901234567890123.45"), Value::date(2024, 2, 29), Value::time(3723004),
             Value::timestamp(2001, 9, 9, 1, 46, 40, 250), Value::text("line\r\nnext"),
             Value::text(formattedMemo("rich")), Value::bytes(std::string("\x00\x01\xff", 3)),
             Value::bytes(withGraphicPrefix("GIF89a")), Value::bytes("ab\x01"), Value::text("x")},
            {Value::text("0012"), Value::integer(0), Value::integer(-1), Value::integer(2), Value::number(-2.5e300),
             Value::number(-0.01), Value::logical(false), Value::bcd("-0.5"), Value::date(1899, 12, 31),
             Value::time(0), Value::timestamp(1850, 1, 1, 0, 0, 0), Value::text(""), Value::blank(), Value::blank(),
             Value::blank(), Value::blank(), Value::blank()},
            {Value::blank(), Value::blank(), Value::blank(), Value::integer(3), Value::blank(), Value::blank(),
             Value::blank(), Value::blank(), Value::blank(), Value::blank(), Value::blank(), Value::blank(),
             Value::blank(), Value::blank(), Value::blank(), Value::blank(), Value::blank()},
        },
        o);
    return p;
}

std::string hexOf(const void* p, std::size_t n)
{
    std::string s;
    pdx::appendHex(static_cast<const std::uint8_t*>(p), n, s);
    return s;
}

struct Db {
    sqlite3* db = nullptr;
    explicit Db(const fs::path& p) { EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK); }
    ~Db() { sqlite3_close(db); }
    // The rows of a query, each value as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> r;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                r.push_back(t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : "NULL");
            }
            out.push_back(r);
        }
        sqlite3_finalize(st);
        return out;
    }
};

// Checks the SQL table `sqlName` of `dbFile` against the table: the row
// count, each value's type and each value's text against the CSV's.
void expectSameAsCsv(const fs::path& dbFile, const std::string& sqlName, const pdx::Table& table)
{
    Db db(dbFile);
    EXPECT_EQ(db.rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    sqlite3_stmt* st = nullptr;
    std::string quoted = "\"";
    for (char c : sqlName)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    ASSERT_EQ(sqlite3_prepare_v2(db.db, ("SELECT * FROM " + quoted + " ORDER BY rowid").c_str(), -1, &st, nullptr),
              SQLITE_OK) << sqlite3_errmsg(db.db);
    pdx::TableReader reader(table);
    std::uint64_t n = 0;
    std::string want;
    for (; sqlite3_step(st) == SQLITE_ROW; ++n) {
        ASSERT_LT(n, table.recordCount());
        const std::uint8_t* rec = reader.record(n);
        for (std::size_t i = 0; i < table.fields().size(); ++i) {
            const pdx::Field& f = table.fields()[i];
            const int c = static_cast<int>(i);
            SCOPED_TRACE("record " + std::to_string(n) + ", field " + f.name);
            const bool present = pdx::formatValue(reader, rec, i, want);
            const int type = sqlite3_column_type(st, c);
            if (!present) {
                EXPECT_EQ(type, SQLITE_NULL);
                continue;
            }
            std::string got;
            switch (f.info().kind) {
            case pdx::ValueKind::Integer:
                EXPECT_EQ(type, SQLITE_INTEGER);
                got = std::to_string(sqlite3_column_int64(st, c));
                break;
            case pdx::ValueKind::Logical:
                EXPECT_EQ(type, SQLITE_INTEGER);
                got = sqlite3_column_int(st, c) ? "TRUE" : "FALSE";
                break;
            case pdx::ValueKind::Double:
                EXPECT_EQ(type, SQLITE_FLOAT);
                pdx::appendDouble(sqlite3_column_double(st, c), got);
                break;
            case pdx::ValueKind::Binary:
                EXPECT_EQ(type, SQLITE_BLOB);
                got = hexOf(sqlite3_column_blob(st, c), static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
                break;
            default:
                EXPECT_EQ(type, SQLITE_TEXT);
                got.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                           static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
            }
            EXPECT_EQ(got, want);
        }
    }
    sqlite3_finalize(st);
    EXPECT_EQ(n, table.recordCount());
}

TEST(ExportSqlite, EveryTypeReadsBackAsTheCsvValues)
{
    TempDir dir;
    auto t = pdx::Table::open(everyTypeTable(dir.path));
    const fs::path out = dir / "out.sqlite";
    {
        pdx::SqliteExport db(outputAt(out));
        EXPECT_EQ(db.addTable(*t, "Every"), "Every");
        EXPECT_EQ(db.addTable(*t, "EVERY"), "EVERY_2"); // SQLite takes them as one name
        db.close();
    }
    expectSameAsCsv(out, "Every", *t);
    expectSameAsCsv(out, "EVERY_2", *t);

    Db db(out);
    std::vector<std::vector<std::string>> columns;
    for (auto& r : db.rows("PRAGMA table_info(\"Every\")"))
        columns.push_back({r[1], r[2]});
    EXPECT_EQ(columns, (std::vector<std::vector<std::string>>{
        {"Name", "TEXT"}, {"NAME_2", "INTEGER"}, {"L", "INTEGER"}, {"Auto", "INTEGER"}, {"Num", "REAL"},
        {"Cur", "REAL"}, {"Ok", "INTEGER"}, {"Big", "TEXT"}, {"Day", "TEXT"}, {"At", "TEXT"}, {"Stamp", "TEXT"},
        {"Memo", "TEXT"}, {"Fmt", "TEXT"}, {"Bin", "BLOB"}, {"Pic", "BLOB"}, {"Raw", "BLOB"}, {"name_3", "TEXT"}}));
    // The forms SQLite's date functions read, the exact BCD digits kept as text.
    EXPECT_EQ(db.rows("SELECT date(Day, '+1 day'), time(At), datetime(Stamp), typeof(Big), Big, hex(Pic) FROM Every "
                      "WHERE rowid = 1"),
        (std::vector<std::vector<std::string>>{
            {"2024-03-01", "01:02:03", "2001-09-09 01:46:40", "text", "12345678901234567890123.45", "474946383961"}}));
}

TEST(ExportSqlite, NamesSqliteTakesAsOneGetSuffixes)
{
    EXPECT_EQ(pdx::distinctSqlNames({"a", "A", "a_2", "b", "", "", "A"}),
              (std::vector<std::string>{"a", "A_2", "a_2_2", "b", "field", "field_2", "A_3"}));
}

class ExportCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = tmp / "db";
        fs::create_directories(db);
        everyTypeTable(db);
        writeTable(db / "Small.DB", {{"Id", FieldType::Long}, {"Text", FieldType::Alpha, 10}},
                   {{Value::integer(1), Value::text("a\tb")}, {Value::integer(2), Value::text("z")}});
        writeTable(db / "Broken.DB", {{"Id", FieldType::Long}}, std::vector<std::vector<Value>>(40, {Value::integer(5)}));
        truncateFile(db / "Broken.DB", 0x70);
    }

    int run(const std::vector<std::string>& args, std::string* out = nullptr)
    {
        std::string cmd = shellQuote(PDX_PDXEXPORT);
        for (const auto& a : args)
            cmd += " " + shellQuote(a);
        return shell(cmd, out);
    }

    TempDir tmp;
    fs::path db;
};

TEST_F(ExportCli, SqliteAllLeavesOutAFailingTable)
{
    const fs::path out = tmp / "all.sqlite";
    std::string err;
    EXPECT_EQ(run({"--all", "--format", "sqlite", db.string(), out.string()}, &err), 1);
    EXPECT_NE(err.find("Broken"), std::string::npos) << err;
    Db d(out);
    EXPECT_EQ(d.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::vector<std::string>>{{"Every"}, {"Small"}}));
    auto every = pdx::Table::open(db / "Every.DB");
    expectSameAsCsv(out, "Every", *every);

    // One table: no file when it fails; an existing file is kept without
    // --force and replaced with it.
    const fs::path one = tmp / "one.sqlite";
    EXPECT_EQ(run({"--format=sqlite", db.string(), "Broken", one.string()}, &err), 1);
    EXPECT_FALSE(fs::exists(one));
    writeFileBytes(one, "old");
    EXPECT_EQ(run({"--format", "sqlite", db.string(), "Small", one.string()}, &err), 1);
    EXPECT_EQ(readFileBytes(one), "old");
    EXPECT_EQ(run({"--format", "sqlite", "--force", db.string(), "Small", one.string()}, &err), 0) << err;
    EXPECT_EQ(Db(one).rows("SELECT Id, Text FROM Small"),
              (std::vector<std::vector<std::string>>{{"1", "a\tb"}, {"2", "z"}}));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.path))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"db", "all.sqlite", "one.sqlite"}));
}

// Text encodings: CP932 and UTF-16 read back through iconv are the UTF-8
// export; TSV quotes a value holding a tab.
TEST_F(ExportCli, EncodingsReadBackThroughIconv)
{
    TableOptions o;
    o.codePage = 932;
    // Kanji, half-width kana, the NEC row 13 (circled 1, Roman I) and an IBM
    // extension character.
    writeTable(db / "Jp.DB", {{"\x96\xbc\x91\x4f", FieldType::Alpha, 40}, {"N", FieldType::Short}},
               {{Value::text("\x93\xfa\x96\x7b\xb1\xb2 \x87\x40\x87\x54 \xfa\x5c \x81\x5f"), Value::integer(1)},
                {Value::text("plain \"q\""), Value::blank()}},
               o);
    const std::string d = db.string();
    std::string err;
    for (const char* table : {"Jp", "Every", "Small"}) {
        SCOPED_TRACE(table);
        const std::string utf8 = (tmp / "u8.csv").string();
        ASSERT_EQ(run({"-f", "--encoding", "utf-8-nobom", d, table, utf8}, &err), 0) << err;
        for (const auto& [enc, iconvName] : {std::pair{"cp932", "CP932"}, std::pair{"utf-16le", "UTF-16"}}) {
            const std::string f = (tmp / "enc.csv").string();
            ASSERT_EQ(run({"-f", "--encoding", enc, d, table, f}, &err), 0) << err;
            EXPECT_EQ(err, "");
            std::string back;
            ASSERT_EQ(shell("iconv -f " + std::string(iconvName) + " -t UTF-8 " + shellQuote(f), &back), 0) << back;
            EXPECT_EQ(back, readFileBytes(utf8)) << enc;
        }
    }
    EXPECT_EQ(readFileBytes(tmp / "enc.csv").substr(0, 4), std::string("\xFF\xFE\"\0", 4)); // UTF-16 mark

    EXPECT_EQ(run({"--format", "tsv", "--eol", "lf", "--no-header", d, "Small"}, &err), 0);
    EXPECT_EQ(err, "1\t\"a\tb\"\n2\t\"z\"\n"); // headerless: no byte-order mark
}

TEST_F(ExportCli, CharacterOutsideCp932IsQuestionMarkOrAnError)
{
    TableOptions o;
    o.codePage = 65001;
    writeTable(db / "Ko.DB", {{"T", FieldType::Alpha, 30}},
               {{Value::text("\xed\x95\x9c \xe2\x82\xac ok")}, {Value::text("\xe6\x97\xa5")}}, o);
    const fs::path out = tmp / "ko.csv";
    std::string err;
    EXPECT_EQ(run({"--encoding", "cp932", db.string(), "Ko", out.string()}, &err), 0) << err;
    EXPECT_EQ(readFileBytes(out), "\"T\"\r\n\"? ? ok\"\r\n\"\x93\xfa\"\r\n");
    EXPECT_NE(err.find("2 characters not in CP932"), std::string::npos) << err;

    fs::remove(out);
    EXPECT_EQ(run({"--encoding", "cp932", "--strict", db.string(), "Ko", out.string()}, &err), 1);
    EXPECT_NE(err.find("U+D55C"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(out));
}

// Where several CP932 byte pairs read as one character, the one Windows
// writes is taken.
TEST(TextEncoder, Cp932TakesWindowsFormOfDuplicates)
{
    struct Case {
        const char* utf8;
        const char* cp932;
    } cases[] = {
        {"\xe2\x89\x92", "\x81\xe0"}, // U+2252: JIS X 0208, not the NEC row 13 (87 90)
        {"\xe2\x85\xa0", "\x87\x54"}, // U+2160 Roman I: NEC row 13, not IBM (FA 4A)
        {"\xef\xbf\xa2", "\x81\xca"}, // U+FFE2 not sign: JIS X 0208, not FA 54 / EE F9
        {"\xe2\x85\xb0", "\xfa\x40"}, // U+2170 small roman i: IBM, not NEC-selected (EE EF)
        {"\xe7\xba\x8a", "\xfa\x5c"}, // U+7E8A: IBM, not NEC-selected (ED 40)
        {"\xef\xbd\xb1", "\xb1"},      // half-width katakana A
        {"a\\~", "a\\~"},               // ASCII as it is
    };
    pdx::TextEncoder enc(pdx::TextEncoding::Cp932, true);
    for (const auto& c : cases) {
        std::string out;
        enc.append(c.utf8, out);
        EXPECT_EQ(out, c.cp932) << c.utf8;
    }
    std::string euro;
    EXPECT_THROW(enc.append("\xe2\x82\xac", euro), pdx::UnmappableCharacter); // the euro sign
}

// Text written into CP932 through the table of a code page's units gives
// the bytes decoding to UTF-8 and encoding that gives, with the same counts
// (U+FFFD of the table's decoder, '?' of the encoder) and the same failure
// when strict: every single byte and every lead and trail pair of each
// page, then random runs heavy in lead bytes cut into pieces at random.
TEST(TextEncoder, UnitsIntoCp932AsThroughUtf8)
{
    std::mt19937 rng(932);
    for (int cp : {932, 936, 949, 950, 1252, 1251, 437, 1255, 874}) {
        SCOPED_TRACE("code page " + std::to_string(cp));
        const auto shared = pdx::TextDecoder::forCodePage(cp);
        ASSERT_TRUE(shared->known());
        const auto units = pdx::UnitTranscoder::forDecoder(*shared, pdx::TextEncoding::Cp932);
        ASSERT_NE(units, nullptr);
        EXPECT_EQ(pdx::UnitTranscoder::forDecoder(*shared, pdx::TextEncoding::Utf16Le), nullptr);

        // The long way and the units' way over the same bytes, each with
        // a counting decoder and an encoder of its own.
        const auto compare = [&](const std::string& bytes, std::size_t piece) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
            std::string longWay, unitWay;
            const auto d1 = pdx::TextDecoder::counting(shared), d2 = pdx::TextDecoder::counting(shared);
            pdx::TextEncoder e1(pdx::TextEncoding::Cp932, false), e2(pdx::TextEncoding::Cp932, false);
            for (std::size_t at = 0; at < bytes.size();) {
                const std::size_t k = std::min(piece, bytes.size() - at);
                const bool more = at + k < bytes.size();
                std::size_t used1 = 0, used2 = 0;
                std::string u8(3 * k + 8, '\0'), out(3 * k + 8, '\0');
                char* e = d1->writeUtf8(p + at, k, u8.data(), more, &used1);
                longWay += std::string(out.data(), e1.encode(u8.data(), static_cast<std::size_t>(e - u8.data()), out.data()));
                std::string direct(2 * k + 8, '\0');
                char* f = units->write(p + at, k, direct.data(), *d2, e2, more, &used2);
                unitWay.append(direct.data(), f);
                ASSERT_EQ(used1, used2) << "at " << at;
                at += used1;
            }
            ASSERT_EQ(unitWay, longWay);
            EXPECT_EQ(d2->replaced(), d1->replaced());
            EXPECT_EQ(e2.replaced(), e1.replaced());
            // Strict: both fail, or neither.
            pdx::TextEncoder s1(pdx::TextEncoding::Cp932, true), s2(pdx::TextEncoding::Cp932, true);
            std::string u8(3 * bytes.size() + 8, '\0'), out(3 * bytes.size() + 8, '\0');
            bool threw1 = false, threw2 = false;
            try {
                char* e = d1->writeUtf8(p, bytes.size(), u8.data());
                s1.encode(u8.data(), static_cast<std::size_t>(e - u8.data()), out.data());
            } catch (const pdx::UnmappableCharacter&) {
                threw1 = true;
            }
            try {
                units->write(p, bytes.size(), out.data(), *d2, s2);
            } catch (const pdx::UnmappableCharacter&) {
                threw2 = true;
            }
            EXPECT_EQ(threw1, threw2);
        };

        std::string every;
        for (unsigned a = 0; a < 256; ++a) {
            every += static_cast<char>(a);
            every += ' ';
            for (unsigned b = 0x30; b < 256; ++b) {
                every += static_cast<char>(a);
                every += static_cast<char>(b);
                every += '|';
            }
        }
        compare(every, every.size());
        const unsigned char leadish[] = {0x81, 0x87, 0x88, 0x9F, 0xA1, 0xDF, 0xE0, 0xED, 0xEE, 0xFA, 0xFC, 0xFD, 0x80, 0xA0, 0xFF};
        for (int run = 0; run < 200; ++run) {
            std::string bytes(1 + rng() % 64, '\0');
            for (char& ch : bytes)
                ch = static_cast<char>(rng() % 3 == 0 ? leadish[rng() % sizeof leadish] : rng() % 256);
            compare(bytes, bytes.size());
            compare(bytes, 2 + rng() % 7);
        }
    }
}

// Python's openpyxl describes a workbook: per sheet its name, frozen cell,
// filter range and whether A1 is bold; per cell its type, number format
// and value (long text by its length).
// Debian's Python, where python3-openpyxl installs (another python3 may
// come first on PATH).
std::string python()
{
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

std::string describeWorkbook(const fs::path& file)
{
    const char* script = R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    print("sheet", ws.title, ws.freeze_panes, ws.auto_filter.ref, ws["A1"].font.b)
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            v = c.value
            if isinstance(v, str) and len(v) > 40:
                v = "len=%d" % len(v)
            print(c.coordinate, c.data_type, c.number_format, repr(v))
)PY";
    TempDir t;
    writeFileBytes(t / "d.py", script);
    std::string out;
    EXPECT_EQ(shell(python() + " " + shellQuote((t / "d.py").string()) + " " + shellQuote(file.string()), &out), 0) << out;
    return out;
}

bool haveOpenpyxl()
{
    return shell(python() + " -c 'import openpyxl'") == 0;
}

TEST(ExportXlsx, CellsTypesFormatsAndSheets)
{
    if (!haveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    TempDir dir;
    auto t = pdx::Table::open(everyTypeTable(dir.path));
    const fs::path out = dir / "out.xlsx";
    pdx::XlsxExport wb(outputAt(out));
    wb.addTable(*t, "Every");
    wb.addTable(*t, "a[b]:c*d?e/f\\g and a name far too long for a sheet");
    wb.close();
    const std::string d = describeWorkbook(out);
    const char* expected[] = {
        "sheet Every A2 A1:Q4 True\n",
        "A1 s General 'Name'\n",
        "A2 s General '日本 007'\n",
        "B2 n General -7\n",
        "D2 n General 1\n",
        "E2 n General 0.1\n",
        "F2 n #,##0.00 1234.5\n",
        "G2 b General True\n",
        "H2 s General '12345678901234567890123.45'\n",
        "I2 d yyyy-mm-dd datetime.datetime(2024, 2, 29, 0, 0)\n",
        "J2 d hh:mm:ss datetime.time(1, 2, 3, 4000)\n",
        "K2 d yyyy-mm-dd hh:mm:ss datetime.datetime(2001, 9, 9, 1, 46, 40, 250000)\n",
        // A CR goes as the XML escape _x000D_, which Excel reads as CR.
        "L2 s General 'line_x000D_\\nnext'\n",
        "M2 s General 'rich'\n",
        "N2 s General '(binary 3 bytes)'\n",
        "O2 s General '(binary 6 bytes)'\n",
        "P2 s General '(binary 3 bytes)'\n",
        "A3 s General '0012'\n",
        "E3 n General -2.5e+300\n",
        "G3 b General False\n",
        "H3 n 0.00 -0.5\n",
        "I3 s General '1899-12-31'\n",
        "K3 s General '1850-01-01 00:00:00'\n",
        "sheet a_b__c_d_e_f_g and a name far t A2 A1:Q4 True\n",
    };
    for (const char* line : expected)
        EXPECT_NE(d.find(line), std::string::npos) << line << "in:\n" << d;
    EXPECT_EQ(d.find("A4 "), std::string::npos) << d; // a blank record: no cells but the counter
}

TEST(ExportXlsx, SplitsAtTheRowLimitAndCutsLongText)
{
    if (!haveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    TempDir dir;
    const std::string longText(40000, 'x');
    writeTable(dir / "Long.DB", {{"N", FieldType::Long}, {"M", FieldType::Memo, 11}},
               {{Value::integer(1), Value::text(longText)}, {Value::integer(2), Value::blank()},
                {Value::integer(3), Value::text("short")}, {Value::integer(4), Value::text(longText)},
                {Value::integer(5), Value::blank()}});
    auto t = pdx::Table::open(dir / "Long.DB");
    const fs::path out = dir / "out.xlsx";
    pdx::XlsxOptions o;
    o.recordsPerSheet = 2;
    pdx::XlsxExport wb(outputAt(out), o);
    wb.addTable(*t, "Long (2)"); // the name the second sheet would take
    wb.addTable(*t, "Long");
    EXPECT_EQ(wb.cutTexts(), 4u);
    wb.close();
    const std::string d = describeWorkbook(out);
    std::vector<std::string> sheets;
    for (std::size_t p = d.find("sheet "); p != std::string::npos; p = d.find("\nsheet ", p + 1))
        sheets.push_back(d.substr(p + (d[p] == '\n'), d.find('\n', p + 1) - p - (d[p] == '\n')));
    EXPECT_EQ(sheets, (std::vector<std::string>{"sheet Long (2) A2 A1:B3 True", "sheet Long (2) (2) A2 A1:B3 True",
                                                "sheet Long (2) (3) A2 A1:B2 True", "sheet Long A2 A1:B3 True",
                                                "sheet Long (3) A2 A1:B3 True", "sheet Long (4) A2 A1:B2 True"}))
        << d;
    EXPECT_NE(d.find("B2 s General 'len=32767'"), std::string::npos) << d;
}

// Text that XML must escape, or cannot hold at all, reads back as the
// workbooks of earlier versions gave it: entities for & < >, the escape
// _xHHHH_ for control characters (which Excel reads as the character),
// white space at either end kept, and a memo's text up to a NUL.
TEST(ExportXlsx, TextXmlCannotHoldAsItIs)
{
    if (!haveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    TempDir dir;
    writeTable(dir / "Esc.DB", {{"A&<b>", FieldType::Alpha, 40}, {"M", FieldType::Memo, 11}},
               {{Value::text("a & b <c> \"q\""), Value::text(" lead\ttab\x01\x1f trail ")},
                {Value::text("x\x7fy]]>"), Value::text(std::string("before\0after", 12))}});
    auto t = pdx::Table::open(dir / "Esc.DB");
    const fs::path out = dir / "out.xlsx";
    pdx::XlsxExport wb(outputAt(out));
    wb.addTable(*t, "Esc");
    wb.close();
    const std::string d = describeWorkbook(out);
    const char* expected[] = {
        "A1 s General 'A&<b>'\n",
        "A2 s General 'a & b <c> \"q\"'\n",
        "B2 s General ' lead\\ttab_x0001__x001F_ trail '\n",
        "A3 s General 'x\\x7fy]]>'\n",
        "B3 s General 'before'\n",
    };
    for (const char* line : expected)
        EXPECT_NE(d.find(line), std::string::npos) << line << "in:\n" << d;
}

TEST(ExportXlsx, SheetNames)
{
    std::vector<std::string> taken;
    EXPECT_EQ(pdx::sheetName("'quoted'", taken), "_quoted_");
    EXPECT_EQ(pdx::sheetName("", taken), "Sheet");
    EXPECT_EQ(pdx::sheetName("SHEET", taken), "SHEET (2)");
    const std::string kanji = "\xe8\xa1\xa8"; // one character, three bytes
    std::string longName;
    for (int i = 0; i < 40; ++i)
        longName += kanji;
    std::string cut;
    for (int i = 0; i < 31; ++i)
        cut += kanji;
    EXPECT_EQ(pdx::sheetName(longName, taken), cut);
    EXPECT_EQ(pdx::sheetName(longName, taken), cut.substr(0, 27 * 3) + " (2)");
}

// Every table of the corpus exports in every format.
TEST(ExportCorpus, EveryTableInEveryFormat)
{
    if (!fs::is_directory(kCorpus))
        GTEST_SKIP() << kCorpus << " is not there";
    TempDir dir;
    pdx::SqliteExport db(outputAt(dir / "all.sqlite"));
    pdx::XlsxExport wb(outputAt(dir / "all.xlsx"));
    int tables = 0;
    for (const auto& e : fs::recursive_directory_iterator(kCorpus)) {
        if (!pdx::hasTableExtension(e.path()))
            continue;
        std::unique_ptr<pdx::Table> t;
        try {
            t = pdx::Table::open(e.path());
        } catch (const pdx::Error& err) {
            continue; // refused tables (protected, not tables) are the reader's tests
        }
        SCOPED_TRACE(e.path().string());
        ++tables;
        const std::string name = e.path().stem().string();
        EXPECT_NO_THROW(db.addTable(*t, name));
        EXPECT_NO_THROW(wb.addTable(*t, name));
        for (auto enc : {pdx::TextEncoding::Cp932, pdx::TextEncoding::Utf16Le}) {
            pdx::CsvOptions o;
            o.encoding = enc;
            o.separator = enc == pdx::TextEncoding::Cp932 ? '\t' : ',';
            const int fd = ::open((dir / "t.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            EXPECT_NO_THROW(pdx::writeCsv(*t, fd, "t.csv", {}, o));
            ::close(fd);
        }
    }
    EXPECT_GT(tables, 0);
    EXPECT_NO_THROW(db.close());
    EXPECT_NO_THROW(wb.close());
    Db check(dir / "all.sqlite");
    EXPECT_EQ(check.rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
}

} // namespace
