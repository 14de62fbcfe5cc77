// SPDX-License-Identifier: MIT
// The CSV layout of an export.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "output/csv.h"
#include "output/csv_tuning.h"
#include "same_text.h"
#include "table_writer.h"
#include "temp_dir.h"
#include "format/value.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using pdx::FieldType;

namespace {

std::string exportCsv(pdx::Table& t, const fs::path& out, const pdx::Progress& progress = {},
                      const pdx::CsvOptions& options = {})
{
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + out.string());
    try {
        pdx::writeCsv(t, fd, out.filename().string(), progress, options);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return readFileBytes(out);
}

TEST(Csv, Layout)
{
    TempDir dir;
    writeTable(dir / "LAYOUT.DB",
               {{"Name \"quoted\"", FieldType::Alpha, 20},
                {"Count", FieldType::Short},
                {"Price", FieldType::Currency},
                {"Notes", FieldType::Memo, 11},
                {"Raw", FieldType::Bytes, 2},
                {"Flag", FieldType::Logical},
                {"Amount", FieldType::BCD, 2},
                {"When", FieldType::Timestamp}},
               {
                   {Value::text("say \"hi\""), Value::integer(-3), Value::number(0.1), Value::text("line 1\r\nline 2\nend"),
                    Value::bytes("\x0a\xbc"), Value::logical(true), Value::bcd("12.5"),
                    Value::timestamp(2020, 2, 1, 1, 0, 1, 5)},
                   {Value::text("a,b"), Value::integer(0), Value::number(1e21), Value::text("\"\""), Value::blank(),
                    Value::logical(false), Value::bcd("-0.01"), Value::blank()},
                   {Value::blank(), Value::blank(), Value::blank(), Value::blank(), Value::blank(), Value::blank(),
                    Value::blank(), Value::blank()},
               });
    auto t = pdx::Table::open(dir / "LAYOUT.DB");
    const std::string expected =
        "\xEF\xBB\xBF"
        "\"Name \"\"quoted\"\"\",\"Count\",\"Price\",\"Notes\",\"Raw\",\"Flag\",\"Amount\",\"When\"\r\n"
        "\"say \"\"hi\"\"\",-3,0.1,\"line 1\r\nline 2\nend\",\"0ABC\",TRUE,12.50,2020-02-01 01:00:01.005\r\n"
        "\"a,b\",0,1e+21,\"\"\"\"\"\",,FALSE,-0.01,\r\n"
        ",,,,,,,\r\n";
    EXPECT_EQ(exportCsv(*t, dir / "out.csv"), expected);

    // Other separators and line ends; without the mark or the names.
    pdx::CsvOptions tabs;
    tabs.separator = '\t';
    tabs.lineEnd = pdx::LineEnd::Lf;
    tabs.byteOrderMark = false;
    EXPECT_EQ(exportCsv(*t, dir / "out.csv", {}, tabs),
              "\"Name \"\"quoted\"\"\"\t\"Count\"\t\"Price\"\t\"Notes\"\t\"Raw\"\t\"Flag\"\t\"Amount\"\t\"When\"\n"
              "\"say \"\"hi\"\"\"\t-3\t0.1\t\"line 1\r\nline 2\nend\"\t\"0ABC\"\tTRUE\t12.50\t2020-02-01 01:00:01.005\n"
              "\"a,b\"\t0\t1e+21\t\"\"\"\"\"\"\t\tFALSE\t-0.01\t\n"
              "\t\t\t\t\t\t\t\n");
    pdx::CsvOptions bare;
    bare.separator = ';';
    bare.lineEnd = pdx::LineEnd::Cr;
    bare.headerLine = false;
    EXPECT_EQ(exportCsv(*t, dir / "out.csv", {}, bare),
              "\xEF\xBB\xBF"
              "\"say \"\"hi\"\"\";-3;0.1;\"line 1\r\nline 2\nend\";\"0ABC\";TRUE;12.50;2020-02-01 01:00:01.005\r"
              "\"a,b\";0;1e+21;\"\"\"\"\"\";;FALSE;-0.01;\r"
              ";;;;;;;\r");
    // A separator that a value can hold is refused before anything is written.
    for (char c : {'"', '.', '-', '+', ':', ' ', '0', 'e', 'T', '\n', '\r', '\0', '\x80'}) {
        pdx::CsvOptions bad;
        bad.separator = c;
        EXPECT_THROW(exportCsv(*t, dir / "bad.csv", {}, bad), std::invalid_argument) << int(c);
        EXPECT_EQ(readFileBytes(dir / "bad.csv"), "");
    }
}

TEST(Csv, BlankBcdIsEmptyAndZeroIsZero)
{
    // A BCD value is blank when bit 6 of its first byte is clear (all zeros,
    // or 06 00 ... as in a real table); zero has it set. The CSV writer and
    // the value text used by the grid agree.
    struct Case {
        const char* hex;
        const char* text;
    } cases[] = {
        {"06", ""},
        {"00", ""},
        {"c6", "0.000000"},
        {"46 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff", "0.000000"},
        {"c6 00 00 00 00 00 00 00 00 00 00 00 00 00 12 50 00", "0.125000"},
    };
    TempDir dir;
    std::vector<std::vector<Value>> records;
    for (const Case& c : cases)
        records.push_back({Value::raw(hexBytes(c.hex)), Value::integer(1)});
    writeTable(dir / "BCD.DB", {{"Amount", FieldType::BCD, 6}, {"N", FieldType::Short}}, records);
    auto t = pdx::Table::open(dir / "BCD.DB");
    pdx::TableReader rd(*t);
    std::string expected = "\xEF\xBB\xBF\"Amount\",\"N\"\r\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        expected.append(cases[i].text).append(",1\r\n");
        std::string text;
        EXPECT_EQ(pdx::formatValue(rd, rd.record(i), 0, text), *cases[i].text != 0) << cases[i].hex;
        EXPECT_EQ(text, cases[i].text);
    }
    EXPECT_EQ(exportCsv(*t, dir / "out.csv"), expected);
}

TEST(Csv, EmptyTableHasTheHeaderLineOnly)
{
    TempDir dir;
    writeTable(dir / "EMPTY.DB", {{"A", FieldType::Alpha, 5}, {"B", FieldType::Long}}, {});
    auto t = pdx::Table::open(dir / "EMPTY.DB");
    EXPECT_EQ(exportCsv(*t, dir / "out.csv"), "\xEF\xBB\xBF\"A\",\"B\"\r\n");
}

TEST(Csv, ManyBlocksStreamInTableOrderWithProgress)
{
    TempDir dir;
    const int n = 100000;
    TableOptions opt;
    opt.blockSizeCode = 4;
    {
        TableWriter w(dir / "BIG.DB", {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 12}, {"Memo", FieldType::Memo, 11}},
                      opt);
        for (int i = 0; i < n; ++i)
            w.addRecord({Value::integer(i), Value::text(std::string("n").append(std::to_string(i))),
                         i % 1000 == 0 ? Value::text(std::string(3000, 'x')) : Value::blank()});
        w.finish();
    }
    auto t = pdx::Table::open(dir / "BIG.DB");
    ASSERT_EQ(t->recordCount(), std::uint64_t(n));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const std::string csv = exportCsv(*t, dir / "big.csv", [&](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
    });

    std::string expected = "\xEF\xBB\xBF\"Id\",\"Name\",\"Memo\"\r\n";
    for (int i = 0; i < n; ++i) {
        expected += std::to_string(i) + ",\"n" + std::to_string(i) + "\",";
        if (i % 1000 == 0)
            expected += "\"" + std::string(3000, 'x') + "\"";
        expected += "\r\n";
    }
    EXPECT_EQ(csv.size(), expected.size());
    EXPECT_TRUE(sameText(expected, csv));

    ASSERT_GE(calls.size(), 2u);
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].first, calls[i - 1].first);
    EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t(n), std::uint64_t(n)));
}

TEST(Csv, WriteFailureIsReported)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    writeTable(dir / "FULL.DB", {{"A", FieldType::Alpha, 5}}, {{Value::text("x")}});
    auto t = pdx::Table::open(dir / "FULL.DB");
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    try {
        pdx::writeCsv(*t, fd, "out.csv");
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("out.csv"), std::string::npos) << e.what();
    }
    ::close(fd);
}

TEST(Csv, ReadFailureMidwayIsAPdxError)
{
    TempDir dir;
    TableOptions opt;
    opt.writeMb = false;
    writeTable(dir / "NOMB.DB", {{"Memo", FieldType::Memo, 11}}, {{Value::text("x")}, {Value::text("long text")}}, opt);
    auto t = pdx::Table::open(dir / "NOMB.DB");
    EXPECT_THROW(exportCsv(*t, dir / "out.csv"), pdx::Error);
}

// Writes `t` with the given tuning into a file and returns its bytes; a
// failure comes back in `error` with the bytes written before it.
std::string exportTuned(pdx::Table& t, const fs::path& out, const pdx::detail::CsvTuning& tuning,
                        std::string* error = nullptr)
{
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + out.string());
    try {
        pdx::CsvOptions options;
        options.durable = true; // flushed on the way, where the tuning says
        pdx::detail::writeCsv(t, fd, out.filename().string(), {}, tuning, options);
    } catch (const pdx::Error& e) {
        if (!error)
            throw;
        *error = e.what();
    }
    ::close(fd);
    return readFileBytes(out);
}

std::vector<pdx::detail::CsvTuning> tunings()
{
    std::vector<pdx::detail::CsvTuning> v;
    for (unsigned threads : {1u, 2u, 3u})
        for (std::size_t chunk : {std::size_t(1), std::size_t(512 * 1024)})
            for (unsigned parts : {1u, 3u}) {
                pdx::detail::CsvTuning t;
                t.threads = threads;
                t.shareBytes = 1; // one block a share: many shares, many turns
                t.chunkBytes = chunk; // 1: the smallest buffer, full in every line
                t.blockParts = parts; // 3: a share is a third of a block's records
                if (chunk > 1) {
                    // Writeback and flushes on the way, while the threads write.
                    t.writebackBytes = 16 * 1024;
                    t.flushBytes = 64 * 1024;
                }
                v.push_back(t);
            }
    return v;
}

// A CP932 table with many small blocks: text that needs decoding and
// quoting, memos of every size class (some far larger than an output
// buffer, split between buffers inside double-byte characters), binary
// values and blanks.
TEST(Csv, SameBytesWhateverTheThreadsAndBuffers)
{
    TempDir dir;
    TableOptions opt;
    opt.codePage = 932;
    opt.blockSizeCode = 1;
    const std::string kana = "\x82\xa0\x82\xa2\x22\x83\x41"; // あい"ア
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < 400; ++i) {
        std::string memo;
        if (i % 50 == 7)
            for (int k = 0; memo.size() < 30000u + i; ++k)
                memo += (k % 11 == 0) ? std::string("\"x\r\n") : kana;
        else if (i % 3 == 0)
            memo = kana + std::to_string(i);
        if (i % 97 == 5)
            memo += "\x82"; // a lead byte with no trail byte at the very end
        recs.push_back({Value::integer(i), i % 5 == 0 ? Value::blank() : Value::text(i % 2 ? kana : "plain " + std::to_string(i)),
                        memo.empty() ? Value::blank() : Value::text(memo),
                        i % 4 == 0 ? Value::blank() : Value::bytes(std::string(i % 3 == 0 ? 5000 : 7, static_cast<char>(i)))});
    }
    writeTable(dir / "MIX.DB", {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 10}, {"Memo", FieldType::Memo, 20},
                                {"Bin", FieldType::Binary, 10}},
               recs, opt);
    auto t = pdx::Table::open(dir / "MIX.DB");

    // The expected bytes, value by value through formatValue.
    std::string expected = "\xEF\xBB\xBF\"Id\",\"Name\",\"Memo\",\"Bin\"\r\n";
    std::string v;
    pdx::TableReader rd(*t);
    for (std::uint64_t r = 0; r < t->recordCount(); ++r) {
        const std::uint8_t* rec = rd.record(r);
        for (std::size_t f = 0; f < 4; ++f) {
            if (f > 0)
                expected += ',';
            if (pdx::formatValue(rd, rec, f, v)) {
                if (f == 0)
                    expected += v;
                else
                    pdx::appendQuoted(v, expected);
            }
        }
        expected += "\r\n";
    }
    ASSERT_NE(expected.find("\xEF\xBF\xBD"), std::string::npos); // U+FFFD of the lone lead byte
    for (const auto& tuning : tunings()) {
        SCOPED_TRACE(testing::Message() << tuning.threads << " threads, buffer " << tuning.chunkBytes << ", "
                                        << tuning.blockParts << " parts a block");
        EXPECT_TRUE(sameText(expected, exportTuned(*t, dir / "out.csv", tuning)));
    }
}

// A failure (a damaged blob value, a record cut off) ends the export with
// its message: what was written before is the start of the table's CSV,
// nothing after the failing record is written, and of two failures the one
// earlier in the table is reported, whichever thread meets its own first.
TEST(Csv, FailureEndsTheExportAtItsPlaceInTableOrder)
{
    TempDir dir;
    TableOptions opt;
    opt.blockSizeCode = 1; // 42 records a block, one block a share below
    const auto memo = [](int i) {
        if (i == 40 || i == 43)
            return std::string(3000, i == 40 ? 'a' : 'c');
        std::string s = "m";
        return s.append(std::to_string(i));
    };
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < 300; ++i)
        recs.push_back({Value::integer(i), Value::text(memo(i))});
    const auto layout = writeTable(dir / "BAD.DB", {{"Id", FieldType::Long}, {"Memo", FieldType::Memo, 20}}, recs, opt);
    std::string full = "\xEF\xBB\xBF\"Id\",\"Memo\"\r\n";
    for (int i = 0; i < 300; ++i)
        full += std::to_string(i) + ",\"" + memo(i) + "\"\r\n";
    {
        auto whole = pdx::Table::open(layout.dbPath);
        ASSERT_TRUE(sameText(full, exportCsv(*whole, dir / "whole.csv")));
    }

    // The values of records 40 (near the end of the first share) and 43
    // (near the start of the second) are the .MB's two blocks: make their
    // types unknown. And cut the file inside the last record.
    patchFile(layout.mbPath, 4096, "\x07");
    patchFile(layout.mbPath, 8192, "\x08");
    const std::uint64_t inLast = 300 - (layout.chain.size() - 1) * ((layout.blockSize - 6) / layout.recordSize);
    truncateFile(layout.dbPath, layout.blockOffset(layout.chain.back()) + 6 + (inLast - 1) * layout.recordSize + 3);
    auto t = pdx::Table::open(layout.dbPath);
    ASSERT_EQ(t->recordCount(), 300u);

    const auto check = [&](const char* message, const char* firstLineNotWritten) {
        for (const auto& tuning : tunings()) {
            SCOPED_TRACE(testing::Message() << tuning.threads << " threads, buffer " << tuning.chunkBytes << ", "
                                        << tuning.blockParts << " parts a block");
            std::string error;
            const std::string out = exportTuned(*t, dir / "out.csv", tuning, &error);
            EXPECT_NE(error.find(message), std::string::npos) << error;
            EXPECT_TRUE(sameText(full.substr(0, out.size()), out));
            EXPECT_LT(out.size(), full.find(firstLineNotWritten));
        }
    };
    check("BAD.MB: damaged blob file: field \"Memo\" of BAD.DB points to a block of type 7", "\r\n41,");
    patchFile(layout.mbPath, 4096, "\x02");
    check("points to a block of type 8", "\r\n44,");
    patchFile(layout.mbPath, 8192, "\x02");
    check("BAD.DB: truncated file: record 300 is cut off", "\r\n299,");
}

// A write that fails on any thread ends the export with the system's error.
TEST(Csv, WriteFailureOnAnyThreadIsReported)
{
    TempDir dir;
    TableOptions opt;
    opt.blockSizeCode = 1;
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < 20000; ++i)
        recs.push_back({Value::text("row " + std::to_string(i))});
    writeTable(dir / "PIPE.DB", {{"A", FieldType::Alpha, 20}}, recs, opt);
    auto t = pdx::Table::open(dir / "PIPE.DB");
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
    for (const auto& tuning : tunings()) {
        SCOPED_TRACE(testing::Message() << tuning.threads << " threads, buffer " << tuning.chunkBytes << ", "
                                        << tuning.blockParts << " parts a block");
        // A reader that takes the first bytes and goes away.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread reader([&] {
            char buf[4096];
            ssize_t got = 0;
            while (got < 10000) {
                const ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n <= 0)
                    break;
                got += n;
            }
            ::close(fds[0]);
        });
        try {
            pdx::detail::writeCsv(*t, fds[1], "out.csv", {}, tuning);
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EPIPE);
            EXPECT_NE(std::string(e.what()).find("out.csv: write failed"), std::string::npos) << e.what();
        }
        reader.join();
        ::close(fds[1]);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(Csv, AppendQuoted)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"\"", "\"\"\"\""},
        {"a\"b\"", "\"a\"\"b\"\"\""},
        {"x\r\ny", "\"x\r\ny\""},
    };
    for (const auto& c : cases) {
        std::string s = "<";
        pdx::appendQuoted(c.in, s);
        EXPECT_EQ(s, std::string("<") + c.out) << c.in;
    }
}

} // namespace
