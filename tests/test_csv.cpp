// The CSV layout of an export.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "csv.h"
#include "table_writer.h"
#include "value.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using pdx::FieldType;

namespace {

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "pdx_csv_XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

std::string exportCsv(pdx::Table& t, const fs::path& out, const pdx::Progress& progress = {})
{
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + out.string());
    try {
        pdx::writeCsv(t, fd, out.filename().string(), progress);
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
            w.addRecord({Value::integer(i), Value::text("n" + std::to_string(i)),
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
    EXPECT_TRUE(csv == expected);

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
