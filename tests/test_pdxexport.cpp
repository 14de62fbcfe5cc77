// pdxexport end to end: the built binary run on small folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "csv.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q.push_back(c);
    }
    return q + "'";
}

std::set<std::string> entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

class PdxexportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = tmp.path / "db";
        out = tmp.path / "out";
        fs::create_directories(db);
        fs::create_directories(out);
        makeTable(db / "Beta.DB", 3);
        makeTable(db / "alpha.db", 2);
        makeTable(db / "Gamma.DB", 1);
        // An index file and a non-table .DB are not tables.
        makeTable(db / "index.DB", 1);
        patchFile(db / "index.DB", 4, std::string(1, '\1'));
        writeFileBytes(db / "other.DB", "not a table at all, just text that is long enough to be checked");
    }

    static void makeTable(const fs::path& file, int n)
    {
        std::vector<std::vector<Value>> recs;
        for (int i = 0; i < n; ++i)
            recs.push_back({Value::text(file.stem().string() + " " + std::to_string(i)), Value::integer(i)});
        writeTable(file, {{"Name", pdx::FieldType::Alpha, 20}, {"N", pdx::FieldType::Long}}, recs);
    }

    // The CSV the writer makes for `table`, to compare with.
    std::string csvOf(const fs::path& table)
    {
        const fs::path f = tmp.path / "reference.csv";
        auto t = pdx::Table::open(table);
        const int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pdx::writeCsv(*t, fd, f.string());
        close(fd);
        std::string bytes = readFileBytes(f);
        fs::remove(f);
        return bytes;
    }

    Result run(const std::vector<std::string>& args)
    {
        std::string cmd = shellQuote(PDX_PDXEXPORT);
        for (const auto& a : args)
            cmd += " " + shellQuote(a);
        const fs::path o = tmp.path / "stdout", e = tmp.path / "stderr";
        cmd += " >" + shellQuote(o.string()) + " 2>" + shellQuote(e.string()) + " </dev/null";
        const int st = std::system(cmd.c_str());
        Result r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = readFileBytes(o);
        r.err = readFileBytes(e);
        fs::remove(o);
        fs::remove(e);
        return r;
    }

    TempDir tmp;
    fs::path db, out;
};

TEST_F(PdxexportTest, ListsTables)
{
    const Result r = run({"--list", db.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "alpha\nBeta\nGamma\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(PdxexportTest, ExportsToAFileAndToStandardOutput)
{
    const std::string expected = csvOf(db / "Beta.DB");
    Result r = run({db.string(), "beta", (out / "b.csv").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // no progress when standard error is no terminal
    EXPECT_EQ(readFileBytes(out / "b.csv"), expected);

    for (const char* dash : {"-", ""}) {
        std::vector<std::string> args = {db.string(), "Beta"};
        if (*dash)
            args.push_back(dash);
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    // A name the text driver cannot carry ('#') is still written as given.
    r = run({db.string(), "Beta", (out / "a#b.c.csv").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(out / "a#b.c.csv"), expected);
    EXPECT_EQ(entries(out), (std::set<std::string>{"b.csv", "a#b.c.csv"}));
}

TEST_F(PdxexportTest, ReplacesAnExistingFileOnlyWithForce)
{
    for (const char* name : {"x.csv", "x#y.csv"}) {
        SCOPED_TRACE(name);
        const fs::path target = out / name;
        writeFileBytes(target, "old");
        Result r = run({db.string(), "Gamma", target.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("pdxexport: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
        EXPECT_EQ(readFileBytes(target), "old");

        r = run({"--force", db.string(), "Gamma", target.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFileBytes(target), csvOf(db / "Gamma.DB"));
    }
    // A failed replacement keeps the old file.
    writeFileBytes(out / "x.csv", "old");
    Result r = run({"-f", db.string(), "Nobody", (out / "x.csv").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFileBytes(out / "x.csv"), "old");
    EXPECT_EQ(entries(out), (std::set<std::string>{"x.csv", "x#y.csv"}));
}

TEST_F(PdxexportTest, AllSkipsAndReportsABrokenTable)
{
    makeTable(db / "Broken.DB", 40);
    truncateFile(db / "Broken.DB", 0x70);
    const fs::path outdir = out / "all";
    const Result r = run({"--all", db.string(), outdir.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pdxexport: Broken: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Broken.DB"), std::string::npos) << r.err;
    EXPECT_EQ(entries(outdir), (std::set<std::string>{"alpha.csv", "Beta.csv", "Gamma.csv"}));
    EXPECT_EQ(readFileBytes(outdir / "alpha.csv"), csvOf(db / "alpha.db"));
}

TEST_F(PdxexportTest, FailuresAndUsageErrors)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string d = db.string();
    const Case cases[] = {
        {{}, 2, "no folder given"},
        {{d}, 2, "no table given"},
        {{d, "Beta", "x", "y"}, 2, "too many arguments"},
        {{"--list"}, 2, "--list takes one folder"},
        {{"--list", d, "x"}, 2, "--list takes one folder"},
        {{"--all", d}, 2, "--all takes"},
        {{"--list", "--all", d}, 2, "do not go together"},
        {{"--frobnicate", d, "Beta"}, 2, "unknown option"},
        {{"--codepage", "klingon", d, "Beta"}, 2, "unknown code page"},
        {{"--codepage=", d, "Beta"}, 2, "--codepage"},
        {{d, "Beta", "--codepage"}, 2, "--codepage needs a code page"},
        {{(tmp.path / "nope").string(), "Beta"}, 1, "does not exist"},
        {{d, "Nobody"}, 1, "there is no table \"Nobody\" in the folder"},
        {{d, "../db/Beta"}, 1, "is not a table name"},
        {{d, "other"}, 1, "other.DB"},
        {{d, "Beta", (out / "missing" / "b.csv").string()}, 1, "does not exist"},
        {{d, "Beta", out.string() + "/"}, 1, "names a folder"},
        {{d, "Beta", out.string()}, 1, "is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind("pdxexport: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(entries(out).empty());

    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: pdxexport", 0), 0u) << help.out;
}

const std::string kBom = "\xEF\xBB\xBF";

// Korean (949) and traditional Chinese (950) tables as such programs write
// them: field names, Alpha text and memos (in the .MB) in the table's code
// page. The Big5 text has 0x5C trail bytes.
TEST_F(PdxexportTest, WritesKoreanAndTraditionalChineseText)
{
    struct Case {
        int codePage;
        std::string name1, name2, text, memo;
        std::string expected;
    };
    const std::string seoul = "\xbc\xad\xbf\xef\xc6\xaf\xba\xb0\xbd\xc3 "; // 서울특별시
    const std::string taiwan = "\xbb\x4f\xc6\x57\xb8\xea\xae\xc6\xae\x77 "; // 臺灣資料庫
    std::string koreanMemo, chineseMemo, koreanMemoUtf8, chineseMemoUtf8;
    for (int i = 0; i < 6; ++i) {
        koreanMemo += seoul;
        koreanMemoUtf8 += "\uC11C\uC6B8\uD2B9\uBCC4\uC2DC ";
        chineseMemo += taiwan;
        chineseMemoUtf8 += "\u81FA\u7063\u8CC7\u6599\u5EAB ";
    }
    const Case cases[] = {
        {949, "\xc0\xcc\xb8\xa7", "\xba\xf1\xb0\xed", "\xc4\xc9\xc0\xcc\xbe\xc6\xc0\xcc\xbf\xa1\xbd\xba", koreanMemo,
         kBom + "\"\uC774\uB984\",\"\uBE44\uACE0\"\r\n\"\uCF00\uC774\uC544\uC774\uC5D0\uC2A4\",\"" + koreanMemoUtf8 + "\"\r\n"},
        {950, "\xa6\x57\xba\xd9", "\xb3\xc6\xb5\xf9", "\xb3\x5c\xa5\x5c\xbb\x5c", chineseMemo,
         kBom + "\"\u540D\u7A31\",\"\u5099\u8A3B\"\r\n\"\u8A31\u529F\u84CB\",\"" + chineseMemoUtf8 + "\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        const std::string name = "T" + std::to_string(c.codePage);
        TableOptions o;
        o.codePage = c.codePage;
        writeTable(db / (name + ".DB"), {{c.name1, pdx::FieldType::Alpha, 20}, {c.name2, pdx::FieldType::Memo, 20}},
                   {{Value::text(c.text), Value::text(c.memo)}}, o);
        const Result r = run({db.string(), name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.expected);
    }
}

// --codepage decodes every table of the run in the page given, field names
// included, whatever the table says; a number and the names agree.
TEST_F(PdxexportTest, CodePageOptionOverridesTheTablesOwn)
{
    // Russian text in a table marked 1252, as real files have it.
    writeTable(db / "Russian.DB", {{"\xc8\xec\xff", pdx::FieldType::Alpha, 20}},
               {{Value::text("\xcf\xf0\xe8\xe2\xe5\xf2")}});
    const std::string cyrillic = kBom + "\"\u0418\u043C\u044F\"\r\n\"\u041F\u0440\u0438\u0432\u0435\u0442\"\r\n";
    for (const std::vector<std::string>& option :
         {std::vector<std::string>{"--codepage", "cp1251"}, {"--codepage=1251"}, {"--codepage", "Windows-1251"}}) {
        std::vector<std::string> args = option;
        args.insert(args.end(), {db.string(), "Russian"});
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, cyrillic) << option[0];
    }
    // Without the option the table's own page reads the bytes as Latin.
    EXPECT_EQ(run({db.string(), "Russian"}).out,
              kBom + "\"\u00C8\u00EC\u00FF\"\r\n\"\u00CF\u00F0\u00E8\u00E2\u00E5\u00F2\"\r\n");

    // --all: every table of the run, the ASCII ones unchanged.
    const fs::path outdir = tmp.path / "all";
    const Result r = run({"--codepage", "1251", "--all", db.string(), outdir.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(outdir / "Russian.csv"), cyrillic);
    EXPECT_EQ(readFileBytes(outdir / "Beta.csv"), csvOf(db / "Beta.DB"));
}

// A code page without a converter: the table is written with ASCII as
// ASCII and U+FFFD for the rest, one warning names the table and the page,
// and the run still succeeds.
TEST_F(PdxexportTest, WarnsOnceAboutACodePageWithoutAConverter)
{
    TableOptions o;
    o.codePage = 4242;
    writeTable(db / "Odd.DB", {{"N\xe4me", pdx::FieldType::Alpha, 20}}, {{Value::text("ab\xc4\xc9")}, {Value::text("\x80z")}}, o);
    const Result r = run({db.string(), "Odd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBom + "\"N\uFFFDme\"\r\n\"ab\uFFFD\uFFFD\"\r\n\"\uFFFDz\"\r\n");
    EXPECT_EQ(r.err.rfind("pdxexport: warning: Odd: code page 4242 ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // The same table read in a page that can be decoded: no warning.
    const Result over = run({"--codepage", "1252", db.string(), "Odd"});
    EXPECT_EQ(over.status, 0);
    EXPECT_EQ(over.err, "");
}

// Every corpus table with an expected CSV, exported folder by folder.
// A reader that stops early (a pager, `head`) must not kill the program by
// a signal: the failed write is reported and the exit status says failure.
TEST_F(PdxexportTest, AClosedPipeIsAFailureNotASignal)
{
    std::vector<std::vector<Value>> recs(5000, {Value::text(std::string(90, 'x'))});
    writeTable(db / "Big.DB", {{"Text", pdx::FieldType::Alpha, 100}}, recs);
    const std::string cmd = "bash -c " + shellQuote(shellQuote(PDX_PDXEXPORT) + " " + shellQuote(db.string())
                                                     + " Big 2>/dev/null | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}");
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
}

TEST(PdxexportCorpus, WritesTheExpectedBytes)
{
    const fs::path corpus = fs::path(PDX_SHARED_DIR) / "corpus";
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    TempDir tmp;
    int compared = 0;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        if (!e.is_directory())
            continue;
        std::vector<fs::path> expected;
        for (const auto& f : fs::directory_iterator(e.path()))
            if (f.path().string().ends_with(".expected.csv"))
                expected.push_back(f.path());
        if (expected.empty())
            continue;
        const fs::path outdir = tmp.path / std::to_string(compared);
        const std::string cmd = shellQuote(PDX_PDXEXPORT) + " --all " + shellQuote(e.path().string()) + " "
            + shellQuote(outdir.string()) + " 2>/dev/null";
        std::system(cmd.c_str()); // tables without an expected CSV may fail
        for (const fs::path& x : expected) {
            const std::string table = x.filename().string().substr(0, x.filename().string().size() - 13);
            SCOPED_TRACE(x.string());
            EXPECT_EQ(readFileBytes(outdir / (table + ".csv")), readFileBytes(x));
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

} // namespace
