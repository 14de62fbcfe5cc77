// pdxexport end to end: the built binary run on small folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
    fs::create_directories(outdir);
    writeFileBytes(outdir / "Beta.csv", "old");
    Result r = run({"--all", db.string(), outdir.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pdxexport: Broken: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Broken.DB"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Beta.csv\" exists (--force replaces it)"), std::string::npos) << r.err;
    EXPECT_EQ(entries(outdir), (std::set<std::string>{"alpha.csv", "Beta.csv", "Gamma.csv"}));
    EXPECT_EQ(readFileBytes(outdir / "alpha.csv"), csvOf(db / "alpha.db"));
    EXPECT_EQ(readFileBytes(outdir / "Beta.csv"), "old");

    // With --force every file is replaced; the broken table still fails.
    r = run({"--force", "--all", db.string(), outdir.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFileBytes(outdir / "Beta.csv"), csvOf(db / "Beta.DB"));
    EXPECT_EQ(readFileBytes(outdir / "Gamma.csv"), csvOf(db / "Gamma.DB"));
    EXPECT_EQ(entries(outdir), (std::set<std::string>{"alpha.csv", "Beta.csv", "Gamma.csv"}));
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
