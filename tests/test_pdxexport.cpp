// SPDX-License-Identifier: MIT
// pdxexport end to end: the built binary run on small folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/csv.h"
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

// A table of five records with memos of up to 400 bytes (in its .MB),
// protected with `password` where one is given.
void writeMemoTable(const fs::path& path, const std::string& password = {})
{
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < 5; ++i)
        recs.push_back({Value::integer(i), Value::text(std::string(100 * i, char('a' + i)))});
    TableOptions o;
    o.password = password;
    writeTable(path, {{"Id", pdx::FieldType::Long}, {"Note", pdx::FieldType::Memo, 20}}, recs, o);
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
    std::string csvOf(const fs::path& table, const pdx::CsvOptions& options = {})
    {
        const fs::path f = tmp.path / "reference.csv";
        auto t = pdx::Table::open(table);
        const int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pdx::writeCsv(*t, fd, f.string(), {}, options);
        close(fd);
        std::string bytes = readFileBytes(f);
        fs::remove(f);
        return bytes;
    }

    // Runs pdxexport with `args`, the environment variables `env`
    // ("NAME=value ...", shell-quoted) and `input` on standard input; its
    // standard output goes to `stdoutTo` when given.
    Result run(const std::vector<std::string>& args, const std::string& env = "", const std::string& input = "",
        const std::string& stdoutTo = "")
    {
        std::string cmd = env + (env.empty() ? "" : " ") + shellQuote(PDX_PDXEXPORT);
        for (const auto& a : args)
            cmd += " " + shellQuote(a);
        const fs::path o = tmp.path / "stdout", e = tmp.path / "stderr", i = tmp.path / "stdin";
        writeFileBytes(i, input);
        cmd += " >" + shellQuote(stdoutTo.empty() ? o.string() : stdoutTo) + " 2>" + shellQuote(e.string()) + " <"
            + shellQuote(i.string());
        const int st = std::system(cmd.c_str());
        Result r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (stdoutTo.empty())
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

// A table file whose name gives no table name ("..DB": "." names none) is
// left out of every listing with a note, never the end of it.
TEST_F(PdxexportTest, ListingsLeaveOutAFileWhoseNameNamesNoTable)
{
    makeTable(db / "..DB", 1);
    makeTable(db / "...db", 1);
    const std::string notes = "pdxexport: ..DB: left out: \".\" is not a table name: a table is named by its file's name, never by a path\n"
                              "pdxexport: ...db: left out: \"..\" is not a table name: a table is named by its file's name, never by a path\n";
    Result r = run({"--list", db.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "alpha\nBeta\nGamma\n");
    EXPECT_EQ(r.err, notes);

    r = run({"--count", "--all", db.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "alpha\t2\nBeta\t3\nGamma\t1\n");
    EXPECT_EQ(r.err, notes);

    r = run({"--all", "--format", "sqlite", db.string(), (out / "all.sqlite").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, notes);
    EXPECT_EQ(entries(out), std::set<std::string>{"all.sqlite"});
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

// --count: one table's number of records; with --all every table's name,
// a tab and its number, in the order of --list, a table that cannot be
// opened reported and skipped. A protected table needs its password.
TEST_F(PdxexportTest, CountPrintsTheNumberOfRecords)
{
    const std::string d = db.string();
    writeTable(db / "Empty.DB", {{"N", pdx::FieldType::Long}}, {});
    writeMemoTable(db / "Locked.DB", "secret");
    Result r = run({"--count", d, "beta"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run({d, "--count", "Empty"}).out, "0\n");
    EXPECT_EQ(run({"--count", d, "Locked"}, "PDXEXPORT_PASSWORD=secret").out, "5\n");

    r = run({"--count", "--all", d}, "PDXEXPORT_PASSWORD=secret");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "alpha\t2\nBeta\t3\nEmpty\t0\nGamma\t1\nLocked\t5\n");

    makeTable(db / "Broken.DB", 40);
    truncateFile(db / "Broken.DB", 0x70);
    r = run({"--count", "--all", d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "alpha\t2\nBeta\t3\nEmpty\t0\nGamma\t1\n");
    EXPECT_NE(r.err.find("pdxexport: Broken: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pdxexport: Locked: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 of 6 tables failed"), std::string::npos) << r.err;

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--count", d}, {"--count", d, "Beta", "x"}, {"--count", "--all", d, "x"}, {"--count", "--list", d}}) {
        SCOPED_TRACE(args.back());
        r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
    }
}

// --all exports tables on several threads into files named together at
// the end of each batch: every file is whole, a table's own file is never
// its target, and what each table says comes in table order.
TEST_F(PdxexportTest, AllReportsInTableOrderAndNeverWritesOverATable)
{
    std::vector<std::string> expectFailed;
    for (int i = 0; i < 40; ++i) {
        const std::string name = (i < 10 ? "T0" : "T") + std::to_string(i);
        makeTable(db / (name + ".DB"), i * 7);
        if (i == 5 || i == 17 || i == 33) {
            truncateFile(db / (name + ".DB"), 0x70);
            expectFailed.push_back(name);
        }
    }
    const fs::path outdir = out / "all";
    fs::create_directories(outdir);
    // A name in the output folder that is a second name of a table's file.
    fs::create_hard_link(db / "T21.DB", outdir / "T21.csv");
    const std::string t21 = readFileBytes(db / "T21.DB");
    expectFailed.insert(expectFailed.begin() + 2, "T21");

    const Result r = run({"--force", "--all", db.string(), outdir.string()});
    EXPECT_EQ(r.status, 1);
    std::size_t at = 0;
    for (const std::string& name : expectFailed) {
        const std::size_t found = r.err.find("pdxexport: " + name + ": ", at);
        ASSERT_NE(found, std::string::npos) << name << " in order in:\n" << r.err;
        at = found + 1;
    }
    EXPECT_NE(r.err.find("T21.csv\" is a file of the table being read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4 of 43 tables failed"), std::string::npos) << r.err;
    EXPECT_EQ(readFileBytes(db / "T21.DB"), t21);
    for (const auto& e : fs::directory_iterator(db)) {
        const std::string stem = e.path().stem().string();
        if (e.path().extension() != ".DB" && e.path().extension() != ".db")
            continue;
        const bool fails = std::find(expectFailed.begin(), expectFailed.end(), stem) != expectFailed.end();
        if (stem == "index" || stem == "other" || stem == "T21")
            continue;
        SCOPED_TRACE(stem);
        EXPECT_EQ(fs::exists(outdir / (stem + ".csv")), !fails);
        if (!fails) {
            EXPECT_EQ(readFileBytes(outdir / (stem + ".csv")), csvOf(e.path()));
        }
    }
    for (const auto& e : fs::directory_iterator(outdir))
        EXPECT_NE(e.path().filename().string()[0], '.') << "a hidden file left: " << e.path();

    // With few files allowed open, the batches are smaller; the outcome is
    // the same.
    fs::remove_all(outdir);
    const Result few = run({"--all", db.string(), outdir.string()}, "ulimit -n 24;");
    EXPECT_EQ(few.status, 1);
    EXPECT_NE(few.err.find("3 of 43 tables failed"), std::string::npos) << few.err;
    EXPECT_EQ(readFileBytes(outdir / "T39.csv"), csvOf(db / "T39.DB"));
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
        {{"--all", d, "-"}, 2, "--all writes to an output folder, not to standard output"},
        {{"--all", "--format", "sqlite", d, "-"}, 2, "--all writes to an output file, not to standard output"},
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
    EXPECT_FALSE(fs::exists("-"));

    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: pdxexport", 0), 0u) << help.out;
}

// TABLE as a shell user types it: any case of the name and of its
// extension finds the one table it means; a name that finds none is
// answered with the nearest tables of the folder; a name that two tables
// answer to is refused, naming both, and the exact file name picks one.
TEST_F(PdxexportTest, TableNamesAreFoundInAnyCaseAndMisspellingsAnswered)
{
    makeTable(db / "ZIPCODES.DB", 4);
    const std::string d = db.string();
    const std::string zip = csvOf(db / "ZIPCODES.DB");
    for (const char* name : {"ZIPCODES", "zipcodes.db", "ZIPCODES.DB", "ZipCodes", "zipcodes.Db", "ALPHA.DB"}) {
        SCOPED_TRACE(name);
        const Result r = run({d, name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(name) == "ALPHA.DB" ? csvOf(db / "alpha.db") : zip);
    }
    // The other ways to name a table take the same names.
    Result r = run({"--count", d, "zipcodes.db"});
    EXPECT_EQ(r.out, "4\n") << r.err;
    r = run({"--format=sqlite", d, "zipcodes.db", (out / "z.sqlite").string()});
    EXPECT_EQ(r.status, 0) << r.err;

    for (int i = 1; i <= 4; ++i)
        makeTable(db / ("Tab" + std::to_string(i) + ".DB"), 1);
    struct Case {
        std::string name, suggestion; // "" when none
    };
    const Case cases[] = {
        {"ZIPCODE", "; did you mean ZIPCODES?"},
        {"zipcdoes", "; did you mean ZIPCODES?"}, // two letters swapped
        {"zipcode.db", "; did you mean ZIPCODES?"},
        {"Alpah", "; did you mean alpha?"},
        {"beat", "; did you mean Beta?"},
        {"Tab", "; did you mean Tab1, Tab2, Tab3?"}, // at most three
        {"Tab0", "; did you mean Tab1, Tab2, Tab3?"},
        {"indx", ""},   // index.DB is no table: never offered
        {"Nobody", ""}, // nothing near
        {"Z", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r = run({d, c.name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pdxexport: there is no table \"" + c.name + "\" in the folder \"" + d + "\"" + c.suggestion
            + "\n");
    }

    // STATES.DB and states.db: each --list name and each exact file name
    // finds its own file; any other spelling answers to both and is refused.
    const fs::path two = tmp.path / "two";
    fs::create_directories(two);
    makeTable(two / "STATES.DB", 1);
    makeTable(two / "states.db", 2);
    EXPECT_EQ(run({"--list", two.string()}).out, "STATES\nstates\n");
    for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
             {"STATES", "STATES.DB"}, {"states", "states.db"}, {"STATES.DB", "STATES.DB"}, {"states.db", "states.db"}}) {
        SCOPED_TRACE(name);
        r = run({two.string(), name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, csvOf(two / file));
    }
    for (const std::string name : {"States", "states.DB", "STATES.db"}) {
        SCOPED_TRACE(name);
        for (const std::vector<std::string>& args : {std::vector<std::string>{two.string(), name},
                 {"--count", two.string(), name}, {"--format=xlsx", two.string(), name, (out / "s.xlsx").string()}}) {
            r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "pdxexport: \"" + name + "\" names more than one table in the folder \"" + two.string()
                    + "\" (STATES.DB, states.db); give the exact file name to pick one\n");
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(entries(out), std::set<std::string>{"z.sqlite"});
}

// pdxexport started as a child process of its own, standard output and
// error into files of the test's folder, with a file-size limit when asked.
class Child {
public:
    Child(const fs::path& dir, const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY)
        : out_(dir / "child.out"), err_(dir / "child.err")
    {
        std::vector<std::string> all{PDX_PDXEXPORT};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            if (dup2(o, 1) < 0 || dup2(e, 2) < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(o);
        close(e);
    }
    ~Child()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    pid_t pid() const { return pid_; }
    int wait()
    {
        if (status_ < 0)
            waitpid(pid_, &status_, 0);
        return status_;
    }
    std::string err() const { return readFileBytes(err_); }

    // Whether the process holds a file of `dir` open (a file it writes
    // there), not the folder itself.
    bool writesIn(const fs::path& dir) const
    {
        std::error_code ec;
        const std::string prefix = dir.string() + "/";
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
            const fs::path target = fs::read_symlink(fd.path(), ec);
            if (!ec && target.string().rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

TEST_F(PdxexportTest, NeverWritesOverATable)
{
    writeTable(db / "Memo.DB", {{"Id", pdx::FieldType::Long}, {"Note", pdx::FieldType::Memo, 20}},
        {{Value::integer(1), Value::text(std::string(300, 'm'))}});
    ASSERT_TRUE(fs::exists(db / "Memo.MB"));
    writeFileBytes(db / "Memo.PX", "primary index");
    fs::create_hard_link(db / "Memo.MB", out / "link.csv");
    fs::create_symlink(db / "Memo.DB", out / "sym.csv");
    std::map<std::string, std::string> before;
    for (const auto& f : fs::directory_iterator(db))
        before[f.path().filename().string()] = readFileBytes(f.path());

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string d = db.string();
    const std::string itsFile = "is a file of the table being read";
    const std::string paradoxName = "its extension is a Paradox file's";
    const Case cases[] = {
        {{"--force", d, "Memo", d + "/Memo.DB"}, itsFile},
        {{"--force", d, "Memo", d + "/Memo.MB"}, itsFile},
        {{"--force", d, "Memo", d + "/Memo.PX"}, paradoxName},
        {{"--force", d, "Memo", out.string() + "/link.csv"}, itsFile},
        {{"--force", d, "Memo", out.string() + "/sym.csv"}, itsFile},
        // New names that would shadow or join a table's files.
        {{d, "alpha", d + "/alpha.DB"}, paradoxName},
        {{d, "Beta", d + "/memo.mb"}, paradoxName},
        {{d, "Beta", d + "/Beta.x02"}, paradoxName},
        {{"--force", d, "Beta", d + "/../db/Beta.Val"}, paradoxName},
        // Every file of a table's family, not only .DB.
        {{d, "Beta", d + "/Beta.TV"}, paradoxName},
        {{d, "Beta", d + "/beta.tvf"}, paradoxName},
        {{d, "Beta", d + "/Beta.FAM"}, paradoxName},
        {{d, "Beta", d + "/Beta.set"}, paradoxName},
        {{d, "Beta", d + "/Beta.XG0"}, paradoxName},
        {{d, "Beta", d + "/Beta.yg1"}, paradoxName},
        {{"--format=sqlite", d, "Beta", d + "/Beta.F1"}, paradoxName},
        {{"--format=xlsx", d, "Beta", d + "/Beta.R"}, paradoxName},
        {{"--all", "--format=sqlite", d, d + "/All.PX"}, paradoxName},
        // Without --force too, and before saying that the name is taken.
        {{d, "Memo", d + "/Memo.DB"}, itsFile},
        {{d, "Memo", out.string() + "/link.csv"}, itsFile},
        {{d, "Memo", d + "/Memo.PX"}, paradoxName},
        {{"--format=sqlite", d, "Memo", out.string() + "/sym.csv"}, itsFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.args.back()), std::string::npos) << r.err;
    }
    std::map<std::string, std::string> after;
    for (const auto& f : fs::directory_iterator(db))
        after[f.path().filename().string()] = readFileBytes(f.path());
    EXPECT_EQ(after, before);
    EXPECT_EQ(entries(out), (std::set<std::string>{"link.csv", "sym.csv"}));
    // A CSV name in the table's folder is written as any other.
    EXPECT_EQ(run({d, "Beta", d + "/Beta.csv"}).status, 0);
}

// A database or a workbook goes through the same checked target: never
// over a file of a table it reads, nor under a Paradox file's name in the
// tables' folder, not even with --force; the whole export is refused and
// nothing is written.
TEST_F(PdxexportTest, DatabasesAndWorkbooksNeverWriteOverATable)
{
    fs::create_hard_link(db / "Beta.DB", out / "link.sqlite");
    std::map<std::string, std::string> before;
    for (const auto& f : fs::directory_iterator(db))
        before[f.path().filename().string()] = readFileBytes(f.path());
    const std::string d = db.string();
    const std::string itsFile = "is a file of the table being read";
    const std::string paradoxName = "its extension is a Paradox file's";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--force", "--format=sqlite", d, "Beta", d + "/Beta.DB"}, itsFile},
        {{"--force", "--format=sqlite", d, "Beta", d + "/Gamma.DB"}, paradoxName},
        {{"--force", "--format=xlsx", "--all", d, d + "/New.MB"}, paradoxName},
        {{"--force", "--format=sqlite", "--all", d, (out / "link.sqlite").string()}, itsFile},
        {{"--force", "--format=xlsx", d, "Beta", (out / "link.sqlite").string()}, itsFile},
        // Without --force: what the file is, not that it exists.
        {{"--format=sqlite", d, "Beta", d + "/Beta.DB"}, itsFile},
        {{"--format=xlsx", "--all", d, (out / "link.sqlite").string()}, itsFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    std::map<std::string, std::string> after;
    for (const auto& f : fs::directory_iterator(db))
        after[f.path().filename().string()] = readFileBytes(f.path());
    EXPECT_EQ(after, before);
    EXPECT_EQ(entries(out), std::set<std::string>{"link.sqlite"});
    EXPECT_EQ(fs::hard_link_count(db / "Beta.DB"), 2u);

    // A new name, and the same with a file there and no --force.
    Result r = run({"--format=sqlite", d, "Beta", (out / "b.sqlite").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"--format=sqlite", d, "Beta", (out / "b.sqlite").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdxexport: \"" + (out / "b.sqlite").string() + "\" exists (--force replaces it)\n");
    EXPECT_EQ(entries(out), (std::set<std::string>{"link.sqlite", "b.sqlite"}));
}

// Killed while it writes, an export leaves no file of any name, and the
// old file it was replacing stays whole.
TEST_F(PdxexportTest, AKilledExportLeavesNothingBehind)
{
    {
        TableWriter w(db / "Big.DB", {{"Text", pdx::FieldType::Alpha, 120}, {"N", pdx::FieldType::Long}});
        const Value text = Value::text(std::string(110, 'x'));
        for (int i = 0; i < 400000; ++i)
            w.addRecord({text, Value::integer(i)});
    }
    for (const int sig : {SIGKILL, SIGTERM}) {
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(sig == SIGKILL ? "SIGKILL" : "SIGTERM") + (replacing ? ", replacing" : ""));
            std::vector<std::string> args{db.string(), "Big", (out / "big.csv").string()};
            if (replacing)
                args.insert(args.begin(), "--force");
            // The signal goes as soon as the export has its new file open; on
            // a busy machine the export may still finish first: then again.
            int status = 0;
            for (int attempt = 0; attempt < 5; ++attempt) {
                fs::remove_all(out);
                fs::create_directories(out);
                if (replacing)
                    writeFileBytes(out / "big.csv", "old");
                Child child(tmp.path, args);
                const auto start = std::chrono::steady_clock::now();
                while (!child.writesIn(out) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
                    ;
                kill(child.pid(), sig);
                status = child.wait();
                if (WIFSIGNALED(status))
                    break;
            }
            ASSERT_TRUE(WIFSIGNALED(status)) << "the export always ended before the signal";
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_EQ(entries(out), replacing ? std::set<std::string>{"big.csv"} : std::set<std::string>{});
            if (replacing) {
                EXPECT_EQ(readFileBytes(out / "big.csv"), "old");
            }
        }
    }
}

// Stops `child` while it holds a file of `dir` open (one it writes there).
// False when it ended first, or got past its file before it stopped; it
// then runs on to its end.
bool stopWhileWriting(Child& child, const fs::path& dir)
{
    const auto start = std::chrono::steady_clock::now();
    siginfo_t info {};
    while (!child.writesIn(dir)) {
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
            return false;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
            return false;
    }
    kill(child.pid(), SIGSTOP);
    if (waitid(P_PID, static_cast<id_t>(child.pid()), &info, WSTOPPED | WEXITED | WNOWAIT) != 0
        || info.si_code != CLD_STOPPED)
        return false;
    if (child.writesIn(dir))
        return true;
    kill(child.pid(), SIGCONT);
    return false;
}

// An output that another export takes first, or whose folder goes away
// while the table is written, or a folder that takes no file: the message
// says what happened to the output, in every format.
TEST_F(PdxexportTest, OutputsLostOrRefusedSayWhatHappenedToThem)
{
    {
        TableWriter w(db / "Big.DB", {{"Text", pdx::FieldType::Alpha, 120}, {"N", pdx::FieldType::Long}});
        const Value text = Value::text(std::string(110, 'x'));
        for (int i = 0; i < 300000; ++i)
            w.addRecord({text, Value::integer(i)});
    }
    const std::string d = db.string();

    // Two exports to one new name at once: the one that names its file
    // second leaves the other's file and says that the output exists.
    for (const std::string format : {"csv", "sqlite"}) {
        SCOPED_TRACE(format);
        const fs::path target = out / ("big." + format);
        bool raced = false;
        for (int attempt = 0; attempt < 5 && !raced; ++attempt) {
            fs::remove(target);
            Child child(tmp.path, {"--format", format, d, "Big", target.string()});
            if (!stopWhileWriting(child, out)) {
                child.wait();
                continue;
            }
            raced = true;
            const Result first = run({"--format", format, d, "Beta", target.string()});
            EXPECT_EQ(first.status, 0) << first.err;
            const std::string firstBytes = readFileBytes(target);
            kill(child.pid(), SIGCONT);
            const int status = child.wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_EQ(child.err(), "pdxexport: \"" + target.string() + "\" exists (--force replaces it)\n");
            EXPECT_EQ(readFileBytes(target), firstBytes);
        }
        ASSERT_TRUE(raced) << "the export always ended before it could be stopped";
        fs::remove(target);
    }
    EXPECT_TRUE(entries(out).empty());

    // The output folder removed while the export writes into it.
    const fs::path sub = out / "sub";
    const std::vector<std::vector<std::string>> removedWhileWriting = {
        {d, "Big", (sub / "big.csv").string()},
        {"--all", d, sub.string()},
        {"--format=sqlite", d, "Big", (sub / "big.sqlite").string()},
        {"--format=xlsx", d, "Big", (sub / "big.xlsx").string()},
    };
    for (const std::vector<std::string>& args : removedWhileWriting) {
        SCOPED_TRACE(args.front());
        bool removed = false;
        for (int attempt = 0; attempt < 5 && !removed; ++attempt) {
            fs::remove_all(sub);
            fs::create_directories(sub);
            Child child(tmp.path, args);
            if (!stopWhileWriting(child, sub)) {
                child.wait();
                continue;
            }
            removed = true;
            fs::remove_all(sub);
            kill(child.pid(), SIGCONT);
            const int status = child.wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            const std::string err = child.err();
            EXPECT_NE(err.find("the folder \"" + sub.string() + "\" no longer exists"), std::string::npos) << err;
            EXPECT_EQ(err.find("not permitted"), std::string::npos) << err;
        }
        ASSERT_TRUE(removed) << "the export always ended before it could be stopped";
        EXPECT_FALSE(fs::exists(sub));
    }

    // --all into a folder that takes no file: one error, before any table.
    // Root writes anywhere: it runs the export as nobody.
    std::string asUser;
    if (geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0) {
        asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        fs::permissions(tmp.path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    if (geteuid() != 0 || !asUser.empty()) {
        const fs::path ro = out / "ro";
        fs::create_directories(ro);
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read
                | fs::perms::others_exec);
        for (const std::string format : {"csv", "sqlite"}) {
            const fs::path to = format == "csv" ? ro : ro / "all.sqlite";
            const Result r = run({"--all", "--format", format, d, to.string()}, asUser);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.find("pdxexport: "), 0u) << r.err;
            EXPECT_EQ(r.err.find("pdxexport: ", 1), std::string::npos) << "more than one message:\n" << r.err;
            EXPECT_NE(r.err.find(ro.string()), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        }
        fs::permissions(ro, fs::perms::owner_all);
        EXPECT_TRUE(entries(ro).empty());
    }

    // --all without --force: a name in the output folder that is a table's
    // file is said to be one, not to exist.
    const fs::path all = out / "all";
    fs::create_directories(all);
    fs::create_hard_link(db / "Beta.DB", all / "Beta.csv");
    const Result r = run({"--all", d, all.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pdxexport: Beta: \"" + (all / "Beta.csv").string()
                  + "\" is a file of the table being read, and a table is never written over\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("exists"), std::string::npos) << r.err;
}

TEST_F(PdxexportTest, AFileSizeLimitIsAnErrorWithAMessage)
{
    std::vector<std::vector<Value>> recs(2000, {Value::text(std::string(90, 'x'))});
    writeTable(db / "Big.DB", {{"Text", pdx::FieldType::Alpha, 100}}, recs);
    writeFileBytes(out / "old.csv", "old");
    for (const std::string name : {"new.csv", "old.csv"}) {
        SCOPED_TRACE(name);
        const std::string target = (out / name).string();
        Child child(tmp.path, {"--force", db.string(), "Big", target}, 4096);
        const int status = child.wait();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = child.err();
        EXPECT_NE(err.find(target), std::string::npos) << err;
        EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
        EXPECT_EQ(err.find(".tmp"), std::string::npos) << err;
        EXPECT_EQ(entries(out), std::set<std::string>{"old.csv"});
        EXPECT_EQ(readFileBytes(out / "old.csv"), "old");
    }
}

TEST_F(PdxexportTest, ListEscapesControlCharactersOrEndsNamesWithNul)
{
    for (const char* name : {"two\nlines", "tab\there", "back\\slash", "bell\a", "c1\xC2\x9B", "\xE6\x97\xA5"})
        makeTable(db / (std::string(name) + ".DB"), 1);
    Result r = run({"--list", db.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "alpha\nback\\\\slash\nbell\\x07\nBeta\nc1\\xC2\\x9B\nGamma\ntab\\there\ntwo\\nlines\n\xE6\x97\xA5\n");
    r = run({"--list", "--null", db.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    static const char nulSeparated[] = "alpha\0back\\slash\0bell\a\0Beta\0c1\xC2\x9B\0Gamma\0tab\there\0two\nlines\0\xE6\x97\xA5";
    EXPECT_EQ(r.out, std::string(nulSeparated, sizeof nulSeparated));
    EXPECT_EQ(run({"--null", db.string(), "Beta"}).status, 2);
    // A name read back from --list finds its table.
    r = run({db.string(), "two\nlines"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(PdxexportTest, ArgumentsAfterDoubleDashAreNames)
{
    makeTable(db / "--all.DB", 2);
    const std::string d = db.string();
    Result r = run({d, "--all"});
    EXPECT_EQ(r.status, 2); // taken for the option
    r = run({"--", d, "--all", (out / "-x.csv").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(out / "-x.csv"), csvOf(db / "--all.DB"));
    r = run({"--list", "--", d});
    EXPECT_EQ(r.out, "--all\nalpha\nBeta\nGamma\n");
    EXPECT_NE(run({"--help"}).out.find("  --  "), std::string::npos);
}

// Options are read as GNU tools read them: short options grouped, a value
// after '=' or as the next argument, a long option shortened to a
// beginning that is its alone, '--' ending the options.
TEST_F(PdxexportTest, OptionsAreReadAsGnuToolsReadThem)
{
    const std::string d = db.string();
    pdx::CsvOptions tsv;
    tsv.separator = '\t';
    tsv.lineEnd = pdx::LineEnd::Lf;
    tsv.byteOrderMark = false;
    const std::string expected = csvOf(db / "Beta.DB", tsv);
    ASSERT_NE(expected, csvOf(db / "Beta.DB"));
    const std::vector<std::vector<std::string>> spellings = {
        {"--format=tsv", "--eol=lf", "--encoding=utf-8-nobom"},
        {"--format", "tsv", "--eol", "lf", "--encoding", "utf-8-nobom"},
        {"--form=tsv", "--eo", "lf", "--enc=utf-8-nobom"},
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.front());
        std::vector<std::string> args = spelling;
        args.insert(args.end(), {d, "Beta"});
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    // Options after the names too, and -f grouped with another letter.
    writeFileBytes(out / "x.tsv", "old");
    Result r = run({d, "Beta", (out / "x.tsv").string(), "--format=tsv", "--eol", "lf", "--encoding=utf-8-nobom",
        "-ff"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(out / "x.tsv"), expected);
    r = run({"-fh"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("usage: pdxexport", 0), 0u) << r.out;

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case usage[] = {
        {{"--fo", "csv", d, "Beta"}, "ambiguous option \"--fo\" (--force, --format)"},
        {{"--n", d, "Beta"}, "ambiguous option \"--n\" (--null, --no-header)"},
        {{"-fz", d, "Beta"}, "unknown option \"-z\""},
        {{"--forc=yes", d, "Beta"}, "\"--forc\" takes no value"},
        {{"--no-header=1", d, "Beta"}, "\"--no-header\" takes no value"},
        {{d, "Beta", "--eol"}, "--eol needs a value"},
        {{"--form=pdf", d, "Beta"}, "unknown format \"pdf\" (csv, tsv, json, ndjson, sqlite, xlsx, sql)"},
        {{d, "-t"}, "unknown option \"-t\""},
        // Options of csv and tsv given with a format they do not apply to.
        {{"--no-header", "--format", "sqlite", d, "Beta", (out / "x.sqlite").string()},
            "--no-header goes with --format csv or tsv only"},
        {{"--format=xlsx", d, "Beta", (out / "x.xlsx").string(), "--eol", "lf"},
            "--eol goes with --format csv or tsv only"},
        // --strict goes with --format sqlite too: for the rules of the tables' structure.
        {{"--format=xlsx", "--all", "--strict", d, (out / "x.xlsx").string()},
            "--strict goes with --format csv or tsv only"},
        {{"--encoding=cp932", "--format=xlsx", "--all", d, (out / "x.xlsx").string()},
            "--encoding goes with --format csv or tsv only"},
    };
    for (const Case& c : usage) {
        SCOPED_TRACE(c.message);
        r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "pdxexport: " + c.message + "\nTry 'pdxexport --help'.\n");
    }

    // After '--' a name that starts with '-' is a name.
    makeTable(db / "-t.DB", 2);
    r = run({"--force", "--", d, "-t", (out / "-t.csv").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(out / "-t.csv"), csvOf(db / "-t.DB"));
}

// The options are described in full in the man page and once a line in
// --help; the bash completion offers each. An option added to the program
// and missing from either, or one still documented after it went, fails
// here.
TEST_F(PdxexportTest, HelpManPageAndCompletionKnowTheSameOptions)
{
    const fs::path packaging = fs::path(PDX_SOURCE_DIR) / "packaging";
    const std::string man = readFileBytes(packaging / "pdxexport.1.scd.in");
    const std::string completion = readFileBytes(packaging / "pdxexport.bash-completion");
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(completion.empty());
    const Result help = run({"--help"});
    ASSERT_EQ(help.status, 0);

    // The options of --help: the first word(s) of each line "  -x, --name".
    std::set<std::string> fromHelp;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  -"))
            continue;
        std::istringstream words(line);
        for (std::string w; words >> w && w.starts_with("-");) {
            w = w.substr(0, w.find_first_of(",="));
            fromHelp.insert(w);
        }
    }
    // The man page's: every "*--name*" or "*-x*" of a line of the OPTIONS
    // section that heads an entry (its text follows, indented).
    std::set<std::string> fromMan;
    const std::size_t from = man.find("# OPTIONS"), to = man.find("\n# ", from + 1);
    std::vector<std::string> manLines;
    std::istringstream section(man.substr(from, to - from));
    for (std::string line; std::getline(section, line);)
        manLines.push_back(line);
    for (std::size_t i = 0; i + 1 < manLines.size(); ++i) {
        const std::string& line = manLines[i];
        if (!manLines[i + 1].starts_with("\t"))
            continue;
        for (std::size_t at = 0; line.compare(at, 2, "*-") == 0;) {
            const std::size_t end = line.find('*', at + 1);
            fromMan.insert(line.substr(at + 1, end - at - 1));
            at = line.find('*', end + 1);
            if (at == std::string::npos)
                break;
        }
    }
    EXPECT_GT(fromHelp.size(), 10u);
    EXPECT_EQ(fromHelp, fromMan);
    for (const std::string& o : fromHelp) {
        SCOPED_TRACE(o);
        EXPECT_NE(completion.find(" " + o + (o.size() > 2 ? "" : " ")), std::string::npos);
    }
}

// --version and -V: the version of the project (its CMakeLists.txt's
// project() line) and the licence, on standard output, status 0, whatever
// else the command line holds.
TEST_F(PdxexportTest, VersionNamesTheProjectsVersionAndLicence)
{
    const std::string cmake = readFileBytes(fs::path(PDX_SOURCE_DIR) / "CMakeLists.txt");
    const std::size_t at = cmake.find("VERSION ", cmake.find("project("));
    ASSERT_NE(at, std::string::npos);
    const std::string version = cmake.substr(at + 8, cmake.find_first_of(" )", at + 8) - at - 8);
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"--vers"},
             {"--version", "--all", db.string()}}) {
        SCOPED_TRACE(args.front());
        const Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out.starts_with("pdxexport " + version + "\n")) << r.out;
        EXPECT_NE(r.out.find("MIT License"), std::string::npos) << r.out;
    }
}

// The output's name and folder are checked before the table is even
// opened: a table that cannot be read shows that no record was.
TEST_F(PdxexportTest, AnOutputThatCannotBeWrittenIsRefusedBeforeReading)
{
    makeTable(db / "Broken.DB", 40);
    truncateFile(db / "Broken.DB", 0x70);
    const std::string d = db.string();
    struct Case {
        std::string output, message;
    };
    const Case cases[] = {
        {(out / std::string(256, 'n')).string(), "256 bytes long"},
        {(out / "missing" / "x.csv").string(), "does not exist"},
        {(db / "Beta.DB" / "x.csv").string(), "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = run({d, "Broken", c.output});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Broken.DB"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(entries(out).empty());

    // --all: a table whose CSV name would be too long is reported, the
    // others are written.
    const std::string longest(252, 'L');
    writeTable(db / (longest + ".DB"), {{"N", pdx::FieldType::Long}}, {{Value::integer(1)}});
    fs::remove(db / "Broken.DB");
    const Result r = run({"--all", d, out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(longest + ": cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(entries(out), (std::set<std::string>{"alpha.csv", "Beta.csv", "Gamma.csv"}));
}

TEST_F(PdxexportTest, AWriteErrorOnStandardOutputIsAFailure)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string d = db.string();
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"--list", d}, {"--list", "--null", d},
             {d, "Beta"}, {d, "Beta", "-"}}) {
        SCOPED_TRACE(args.front());
        const Result r = run(args, "", "", "/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    }
}

const std::string kBom = "\xEF\xBB\xBF";

// The byte-order mark: UTF-8 output with a header line starts with it;
// a headerless one goes to a program and has none, unless --encoding
// utf-8 asks for it. The same to a file and to standard output.
TEST_F(PdxexportTest, HeaderlessUtf8HasNoByteOrderMarkUnlessAskedFor)
{
    const std::string d = db.string();
    const std::string rows = "\"Beta 0\",0\r\n\"Beta 1\",1\r\n\"Beta 2\",2\r\n";
    const std::string header = "\"Name\",\"N\"\r\n";
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    const Case cases[] = {
        {{}, kBom + header + rows},
        {{"--no-header"}, rows},
        {{"--no-header", "--encoding", "utf-8"}, kBom + rows},
        {{"--encoding", "utf-8", "--no-header"}, kBom + rows},
        {{"--no-header", "--encoding", "utf-8-nobom"}, rows},
        {{"--no-header", "--format", "tsv"}, "\"Beta 0\"\t0\r\n\"Beta 1\"\t1\r\n\"Beta 2\"\t2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {d, "Beta"});
        const Result toStdout = run(args);
        EXPECT_EQ(toStdout.status, 0) << toStdout.err;
        EXPECT_EQ(toStdout.out, c.expected);
        args.push_back((out / "b.csv").string());
        args.insert(args.begin(), "--force");
        const Result toFile = run(args);
        EXPECT_EQ(toFile.status, 0) << toFile.err;
        EXPECT_EQ(readFileBytes(out / "b.csv"), c.expected);
    }
    // UTF-16 keeps its mark without a header too.
    const Result utf16 = run({"--no-header", "--encoding", "utf-16le", d, "Beta"});
    EXPECT_EQ(utf16.out.substr(0, 2), "\xFF\xFE");
}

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

// A reader that stops early (a pager, `head`) ends the program as it ends
// other tools: by SIGPIPE, with nothing on standard error. The read end is
// closed after the first bytes, while the export still has most of the
// table to write; the program is started with SIGPIPE ignored, as some
// parents leave it, which must not turn into a message.
TEST_F(PdxexportTest, AClosedPipeEndsTheProgramQuietlyBySigpipe)
{
    std::vector<std::vector<Value>> recs(5000, {Value::text(std::string(90, 'x'))});
    writeTable(db / "Big.DB", {{"Text", pdx::FieldType::Alpha, 100}}, recs);
    const fs::path errFile = tmp.path / "stderr";
    for (const auto& args : std::vector<std::vector<std::string>>{{db.string(), "Big"}, {db.string(), "Big", "-"}}) {
        SCOPED_TRACE(args.front());
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::vector<std::string> argStore = {PDX_PDXEXPORT};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGPIPE, SIG_IGN);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fds[1], 1);
            dup2(err, 2);
            close(fds[0]);
            close(fds[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        char first[10];
        EXPECT_GT(read(fds[0], first, sizeof first), 0);
        close(fds[0]);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGPIPE) << st;
        EXPECT_EQ(readFileBytes(errFile), "");
    }
}

// Every corpus table with an expected CSV, exported folder by folder.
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
        // Tables without an expected CSV may fail (status 1); the program
        // itself must end by exit, not by a signal.
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << cmd;
        for (const fs::path& x : expected) {
            const std::string table = x.filename().string().substr(0, x.filename().string().size() - 13);
            SCOPED_TRACE(x.string());
            EXPECT_EQ(readFileBytes(outdir / (table + ".csv")), readFileBytes(x));
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

TEST_F(PdxexportTest, ProtectedTablesTakeTheirPasswordFromAFileOrTheEnvironment)
{
    // Secret is protected (with memos in its .MB); its plain twin gives the
    // CSV to expect.
    const fs::path sdb = tmp.path / "sdb", twin = tmp.path / "twin";
    fs::create_directories(sdb);
    fs::create_directories(twin);
    makeTable(sdb / "Plain.DB", 2);
    writeMemoTable(sdb / "Secret.DB", "s3cret");
    writeMemoTable(twin / "Secret.DB");
    const std::string want = csvOf(twin / "Secret.DB");
    writeFileBytes(tmp.path / "pw", "s3cret\r\nsecond line\n");

    const std::string secret = (out / "s.csv").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string env, input;
    };
    for (const Case& c : {Case{"file", {"--password-file", (tmp.path / "pw").string(), sdb.string(), "Secret", secret}, "", ""},
                          Case{"standard input", {"--password-file=-", sdb.string(), "Secret", secret}, "", "s3cret\n"},
                          Case{"environment", {sdb.string(), "Secret", secret}, "PDXEXPORT_PASSWORD=s3cret", ""}}) {
        SCOPED_TRACE(c.what);
        fs::remove(secret);
        const Result r = run(c.args, c.env, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFileBytes(secret), want);
    }
    fs::remove(secret);

    // Refused by kind, no file left, the password in no message.
    Result r = run({sdb.string(), "Secret", secret}, "PDXEXPORT_PASSWORD=S3cret");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Secret.DB: wrong password"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("3cret"), std::string::npos) << r.err;
    r = run({sdb.string(), "Secret", secret}); // standard input is no terminal: nobody to ask
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it needs a password"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(secret));

    // --list needs none; --all uses the one password for every table.
    r = run({"--list", sdb.string()});
    EXPECT_EQ(r.out, "Plain\nSecret\n");
    const fs::path all = tmp.path / "all";
    r = run({"--all", sdb.string(), all.string()}, "PDXEXPORT_PASSWORD=nope");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(entries(all), std::set<std::string>{"Plain.csv"});
    EXPECT_NE(r.err.find("Secret: cannot open the table [Secret]: Secret.DB: wrong password"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 2 tables failed"), std::string::npos) << r.err;
    r = run({"--force", "--all", "--password-file", (tmp.path / "pw").string(), sdb.string(), all.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(all / "Secret.csv"), want);

    // A password file that cannot be read is a usage error, as a missing
    // file argument is; nothing is read or written.
    writeFileBytes(tmp.path / "locked", "s3cret\n");
    fs::permissions(tmp.path / "locked", fs::perms::none);
    struct Bad {
        fs::path file;
        std::string why;
    };
    for (const Bad& b : {Bad{tmp.path / "none", "cannot open the password file \"" + (tmp.path / "none").string()
                                 + "\": No such file or directory"},
             Bad{tmp.path / "locked", "cannot open the password file \"" + (tmp.path / "locked").string()
                     + "\": Permission denied"},
             Bad{tmp.path, "cannot read the password from \"" + tmp.path.string() + "\": Is a directory"}}) {
        SCOPED_TRACE(b.file);
        if (b.file == tmp.path / "locked" && geteuid() == 0)
            continue; // root reads it all the same
        for (const std::vector<std::string>& args : {std::vector<std::string>{sdb.string(), "Secret", secret},
                 {"--all", sdb.string(), all.string()}, {"--count", sdb.string(), "Secret"}}) {
            std::vector<std::string> withFile{"--password-file", b.file.string()};
            withFile.insert(withFile.end(), args.begin(), args.end());
            r = run(withFile);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "pdxexport: " + b.why + "\nTry 'pdxexport --help'.\n");
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_FALSE(fs::exists(secret));
    EXPECT_EQ(run({sdb.string(), "Secret", "--password-file"}).status, 2);
}

} // namespace

// On a terminal, --all asks for the password once, when the first table
// that needs it comes, and uses the answer for every other protected table.
TEST_F(PdxexportTest, AllAsksForThePasswordOnceOnATerminal)
{
    for (const char* name : {"S1.DB", "S2.DB", "S3.DB"})
        writeMemoTable(db / name, "s3cret");
    const fs::path twin = tmp.path / "twin";
    fs::create_directories(twin);
    writeMemoTable(twin / "S.DB");
    const fs::path outdir = out / "all";

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(PDX_PDXEXPORT, PDX_PDXEXPORT, "--all", db.c_str(), outdir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string said;
    char buf[512];
    bool answered = false;
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break; // EIO once the child has gone
        said.append(buf, static_cast<std::size_t>(n));
        if (!answered && said.find("Password for S1: ") != std::string::npos) {
            ASSERT_EQ(write(master, "s3cret\n", 7), 7);
            answered = true;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_EQ(said.find("Password for"), said.rfind("Password for")) << said;
    EXPECT_EQ(said.find("s3cret"), std::string::npos) << said; // no echo
    for (const char* name : {"S1.csv", "S2.csv", "S3.csv"})
        EXPECT_EQ(readFileBytes(outdir / name), csvOf(twin / "S.DB")) << name;
    EXPECT_EQ(readFileBytes(outdir / "Beta.csv"), csvOf(db / "Beta.DB"));
}

TEST_F(PdxexportTest, SalvageWritesTheReadableRecordsReportsAndExitsThree)
{
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < 300; ++i)
        recs.push_back({Value::text("r" + std::to_string(i)), Value::integer(i)});
    const TableLayout l = writeTable(db / "Cut.DB", {{"Name", pdx::FieldType::Alpha, 20}, {"N", pdx::FieldType::Long}}, recs);
    truncateFile(l.dbPath, l.blockOffset(l.chain.back()) + 2);

    Result r = run({db.string(), "Cut", (out / "cut.csv").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("truncated file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out / "cut.csv"));

    r = run({"--salvage", "--report", (out / "report.csv").string(), db.string(), "Cut", (out / "cut.csv").string()});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Cut.DB: block-past-end, block " + std::to_string(l.chain.back())), std::string::npos) << r.err;
    pdx::OpenOptions o;
    o.salvage = true;
    const auto t = pdx::Table::open(l.dbPath, o);
    const std::string report = readFileBytes(out / "report.csv");
    EXPECT_NE(report.find("\"Cut.DB\",block-past-end," + std::to_string(l.chain.back())), std::string::npos) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2);
    EXPECT_LT(t->recordCount(), 300u);
    const std::string csv = readFileBytes(out / "cut.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), static_cast<long>(t->recordCount() + 1));

    // The report is an output like the export's: never a file of the
    // tables' folder with a Paradox name, never the export's own output,
    // an existing file only with --force; the files stay as they were.
    const std::string table = readFileBytes(l.dbPath);
    writeFileBytes(out / "old.csv", "old");
    struct Case {
        fs::path report;
        std::vector<std::string> extra;
        int status;
    };
    const std::vector<Case> cases = {
        {l.dbPath, {}, 1}, {l.dbPath, {"--force"}, 1}, {db / "NEW.DB", {}, 1}, {db / "Cut.MB", {"--force"}, 1},
        {out / "cut2.csv", {"--force"}, 2}, {out / "old.csv", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report.string());
        std::vector<std::string> args = c.extra;
        for (const std::string& a : std::vector<std::string>{"--salvage", "--report", c.report.string(), db.string(), "Cut", (out / "cut2.csv").string()})
            args.push_back(a);
        const Result refused = run(args);
        EXPECT_EQ(refused.status, c.status) << refused.err;
        EXPECT_FALSE(fs::exists(out / "cut2.csv"));
    }
    EXPECT_EQ(readFileBytes(l.dbPath), table);
    EXPECT_FALSE(fs::exists(db / "NEW.DB"));
    EXPECT_FALSE(fs::exists(db / "Cut.MB"));
    EXPECT_EQ(readFileBytes(out / "old.csv"), "old");
    r = run({"--force", "--salvage", "--report", (out / "old.csv").string(), db.string(), "Cut", (out / "cut2.csv").string()});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(readFileBytes(out / "old.csv"), report);

    // An intact table with --salvage: exit 0, nothing reported.
    r = run({"--salvage", db.string(), "Beta", (out / "b.csv").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// A record count in the header unlike the blocks' is said in one line, and
// the export is whole: exit 0, with or without --salvage, alone or in --all.
TEST_F(PdxexportTest, AStaleRecordCountIsOneLineAndExitZero)
{
    TableOptions o;
    o.numRecords = 7;
    writeTable(db / "Stale.DB", {{"N", pdx::FieldType::Long}}, {{Value::integer(1)}, {Value::integer(2)}}, o);
    const std::string line = "pdxexport: warning: Stale.DB: the header says 7 records, the blocks hold 2\n";

    Result r = run({db.string(), "Stale", (out / "s.csv").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(readFileBytes(out / "s.csv"), "\xEF\xBB\xBF\"N\"\r\n1\r\n2\r\n");
    r = run({"--count", db.string(), "Stale"});
    EXPECT_EQ(r.out, "2\n");
    EXPECT_EQ(r.err, line);
    r = run({"--all", db.string(), (out / "all").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, line);

    r = run({"--salvage", "--report", (out / "report.csv").string(), db.string(), "Stale", (out / "s2.csv").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pdxexport: Stale.DB: record-count-differs, 0 records lost: the header says 7 records, the blocks hold 2\n");
    EXPECT_EQ(readFileBytes(out / "report.csv"),
              "\"table\",\"kind\",\"block\",\"first record\",\"records lost\",\"field\",\"detail\"\n"
              "\"Stale.DB\",record-count-differs,,,0,,\"the header says 7 records, the blocks hold 2\"\n");
    EXPECT_EQ(readFileBytes(out / "s2.csv"), readFileBytes(out / "s.csv"));
}

namespace {

// Reads a FIFO to its end on a thread of its own, as a program at the
// other end of a shell's pipe would.
class FifoReader {
public:
    explicit FifoReader(fs::path fifo) : fifo_(std::move(fifo))
    {
        thread_ = std::thread([this] {
            const int fd = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
            char buf[65536];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
                bytes_.append(buf, static_cast<std::size_t>(n));
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~FifoReader() { finish(); }
    // What came through, once the writer is done (a reader still waiting
    // for a writer that never came is let go).
    const std::string& finish()
    {
        if (thread_.joinable()) {
            if (const int w = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0)
                ::close(w);
            thread_.join();
        }
        return bytes_;
    }

private:
    fs::path fifo_;
    std::string bytes_;
    std::thread thread_;
};

// The names of `dir` and the folders in it, recursively, that start with '.'.
std::vector<std::string> hiddenEntries(const fs::path& dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().rfind('.', 0) == 0)
            found.push_back(fs::relative(it->path(), dir).string());
    return found;
}

// Whether `bytes` is a whole zip file: it ends with its end-of-directory
// record (a workbook has no comment).
bool wholeZip(const std::string& bytes)
{
    return bytes.size() >= 22 && bytes.compare(bytes.size() - 22, 4, "PK\x05\x06") == 0;
}

} // namespace

// A character device or a FIFO under the output's name is written into, as
// the shell's `>` writes into it, with or without --force, and stays what
// it is; a folder is refused; a symbolic link is replaced as a name (with
// --force), and what it leads to is left alone. Databases and workbooks
// are made whole in $TMPDIR first and copied in; nothing stays there.
TEST_F(PdxexportTest, WritesIntoADeviceOrAFifoAndReplacesALinkAsAName)
{
    const std::string d = db.string();
    const fs::path scratch = tmp.path / "scratch";
    fs::create_directories(scratch);
    const std::string env = "TMPDIR=" + shellQuote(scratch.string());
    const std::string csv = csvOf(db / "Beta.DB");
    struct Format {
        std::vector<std::string> args; // the target comes last
        std::string head;              // what the output starts with
    };
    const Format formats[] = {
        {{d, "Beta"}, csv},
        {{"--format=tsv", d, "Beta"}, csv.substr(0, 3) + "\"Name\"\t"},
        {{"--format=sqlite", d, "Beta"}, std::string("SQLite format 3\0", 16)},
        {{"--format=xlsx", d, "Beta"}, "PK\x03\x04"},
        {{"--format=sqlite", "--all", d}, std::string("SQLite format 3\0", 16)},
        {{"--salvage", "--report", "@", d, "Beta", (out / "b.csv").string()}, "\"table\","},
    };
    const fs::path fifo = out / "fifo";
    for (const Format& f : formats) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(f.args[0] + (force ? " --force" : ""));
            fs::remove_all(out);
            fs::create_directories(out);
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            std::vector<std::string> args = f.args;
            const bool report = args[0] == "--salvage";
            if (report)
                args[2] = fifo.string();
            else
                args.push_back(fifo.string());
            if (force)
                args.insert(args.begin(), "--force");
            FifoReader reader(fifo);
            Result r = run(args, env);
            const std::string got = reader.finish();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(got.substr(0, f.head.size()), f.head);
            EXPECT_TRUE(fs::is_fifo(fifo));
            const std::set<std::string> left = report ? std::set<std::string>{"fifo", "b.csv"} : std::set<std::string>{"fifo"};
            EXPECT_EQ(entries(out), left);
            EXPECT_EQ(entries(scratch), std::set<std::string>{});

            // /dev/null takes the output and stays the device it is.
            args.back() = "/dev/null";
            if (report)
                args[args.size() - 4] = "/dev/null", args.back() = (out / "c.csv").string();
            r = run(args, env);
            EXPECT_EQ(r.status, 0) << r.err;
            struct stat st {};
            ASSERT_EQ(stat("/dev/null", &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            EXPECT_EQ(entries(scratch), std::set<std::string>{});
        }
    }

    // With --all into a folder, a FIFO under a table's file name takes that
    // table; the other tables' files are written as ever.
    fs::remove_all(out);
    fs::create_directories(out);
    ASSERT_EQ(mkfifo((out / "Beta.csv").c_str(), 0600), 0);
    {
        FifoReader reader(out / "Beta.csv");
        const Result r = run({"--all", d, out.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(reader.finish(), csv);
    }
    EXPECT_TRUE(fs::is_fifo(out / "Beta.csv"));
    EXPECT_EQ(readFileBytes(out / "Gamma.csv"), csvOf(db / "Gamma.DB"));

    // A folder takes no file; a link is a name like any other.
    fs::remove_all(out);
    fs::create_directories(out / "folder");
    writeFileBytes(out / "aim", "aim");
    for (const Format& f : formats) {
        SCOPED_TRACE(f.args[0]);
        const bool report = f.args[0] == "--salvage";
        const auto withTarget = [&](const fs::path& target, bool force) {
            std::vector<std::string> args = f.args;
            if (report)
                args[2] = target.string();
            else
                args.push_back(target.string());
            if (force)
                args.insert(args.begin(), "--force");
            return args;
        };
        Result r = run(withTarget(out / "folder", true));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
        fs::remove(out / "link");
        fs::create_symlink(out / "aim", out / "link");
        r = run(withTarget(out / "link", false));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(fs::is_symlink(out / "link"));
        r = run(withTarget(out / "link", true));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::is_symlink(out / "link"));
        EXPECT_EQ(readFileBytes(out / "link").substr(0, f.head.size()), f.head);
        EXPECT_EQ(readFileBytes(out / "aim"), "aim");
        fs::remove(out / "b.csv");
    }
    EXPECT_EQ(entries(out), (std::set<std::string>{"aim", "folder", "link"}));
    EXPECT_EQ(entries(out / "folder"), std::set<std::string>{});
}

// A file replaced with --force keeps the old file's permission bits (a
// private file stays private), its owner and group where the program may
// set them (here, running as root, always); its other hard links keep the
// old data.
TEST_F(PdxexportTest, AReplacedFileKeepsItsModeOwnerAndGroupAndOtherLinksTheOldData)
{
    const std::string d = db.string();
    const bool root = geteuid() == 0;
    struct Format {
        std::vector<std::string> args; // "@" is the target
        std::string head;
    };
    const Format formats[] = {
        {{d, "Beta", "@"}, csvOf(db / "Beta.DB")},
        {{"--format=tsv", d, "Beta", "@"}, ""},
        {{"--format=sqlite", d, "Beta", "@"}, std::string("SQLite format 3\0", 16)},
        {{"--format=xlsx", "--all", d, "@"}, "PK\x03\x04"},
        {{"--salvage", "--report", "@", d, "Beta", (out / "b.csv").string()}, "\"table\","},
    };
    const fs::path target = out / "old", other = out / "other";
    for (const Format& f : formats) {
        for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
            SCOPED_TRACE(f.args[0] + " " + std::to_string(mode));
            fs::remove_all(out);
            fs::create_directories(out);
            writeFileBytes(target, "old");
            ASSERT_EQ(chmod(target.c_str(), mode), 0);
            if (root) {
                ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
            }
            fs::create_hard_link(target, other);
            std::vector<std::string> args{"--force"};
            for (const std::string& a : f.args)
                args.push_back(a == "@" ? target.string() : a);
            const Result r = run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            struct stat st {};
            ASSERT_EQ(lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(st.st_nlink, 1u);
            if (root) {
                EXPECT_EQ(st.st_uid, 65534u);
                EXPECT_EQ(st.st_gid, 65534u);
            }
            const std::string now = readFileBytes(target);
            EXPECT_NE(now, "old");
            EXPECT_EQ(now.substr(0, f.head.size()), f.head);
            EXPECT_EQ(readFileBytes(other), "old");
        }
    }
    // A new file is made as any other: the old one's mode is no one's else.
    fs::remove_all(out);
    fs::create_directories(out);
    ASSERT_EQ(run({d, "Beta", (out / "new.csv").string()}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat((out / "new.csv").c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A database or a workbook that a file-size limit stops fails with a
// message that names it, status 1, no file under its name (an old one
// stays whole), no temporary file anywhere, and none of the library's own
// lines.
TEST_F(PdxexportTest, ADatabaseOrWorkbookOverAFileSizeLimitFailsCleanly)
{
    std::vector<std::vector<Value>> recs;
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int k = 0; k < 90; ++k) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17; // text that does not compress
            text.push_back(static_cast<char>('!' + x % 90));
        }
        recs.push_back({Value::text(text)});
    }
    writeTable(db / "Big.DB", {{"Text", pdx::FieldType::Alpha, 100}}, recs);
    const fs::path scratch = tmp.path / "scratch";
    fs::create_directories(scratch);
    ASSERT_EQ(setenv("TMPDIR", scratch.c_str(), 1), 0);
    for (const std::string format : {"sqlite", "xlsx"}) {
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(format + (replacing ? ", replacing" : ""));
            fs::remove_all(out);
            fs::create_directories(out);
            const fs::path target = out / ("big." + format);
            if (replacing)
                writeFileBytes(target, "old");
            Child child(tmp.path, {"--force", "--format=" + format, db.string(), "Big", target.string()}, 65536);
            const int status = child.wait();
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 1);
            const std::string err = child.err();
            EXPECT_NE(err.find(target.string()), std::string::npos) << err;
            EXPECT_EQ(err.find("[ERROR]"), std::string::npos) << err;
            EXPECT_EQ(err.find(".tmp"), std::string::npos) << err;
            EXPECT_EQ(err.rfind("pdxexport: ", 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_EQ(entries(out), replacing ? std::set<std::string>{target.filename().string()} : std::set<std::string>{});
            if (replacing) {
                EXPECT_EQ(readFileBytes(target), "old");
            }
            EXPECT_EQ(entries(scratch), std::set<std::string>{});
        }
    }
    unsetenv("TMPDIR");
}

// Signals at random moments of every kind of export (a table as CSV, a
// database, a workbook, each with --all, and the report): every final name
// holds the whole old file or the whole new one, and after a signal that
// the program handles (SIGINT, SIGTERM, SIGHUP, SIGPIPE) no hidden file or
// folder is left. SIGKILL cannot be handled: what it leaves is counted,
// not judged. The moments spread over one run's length, measured first.
TEST_F(PdxexportTest, ASignalAtAnyMomentLeavesTheOldOrTheNewFileAndNoDebris)
{
    {
        TableWriter w(db / "Big.DB", {{"Text", pdx::FieldType::Alpha, 60}, {"N", pdx::FieldType::Long}});
        for (int i = 0; i < 2500; ++i)
            w.addRecord({Value::text("record " + std::to_string(i * 7919) + std::string(40, 'x')), Value::integer(i)});
    }
    const std::string d = db.string(), o = out.string();
    struct Job {
        std::string name;
        std::vector<std::string> args;
    };
    const Job jobs[] = {
        {"csv", {"--force", d, "Big", o + "/big.csv"}},
        {"sqlite", {"--force", "--format=sqlite", d, "Big", o + "/big.sqlite"}},
        {"xlsx", {"--force", "--format=xlsx", d, "Big", o + "/big.xlsx"}},
        {"csv --all", {"--force", "--all", d, o + "/all"}},
        {"tsv --all", {"--force", "--format=tsv", "--all", d, o + "/all"}},
        {"sqlite --all", {"--force", "--format=sqlite", "--all", d, o + "/all.sqlite"}},
        {"xlsx --all", {"--force", "--format=xlsx", "--all", d, o + "/all.xlsx"}},
        {"report", {"--force", "--salvage", "--report", o + "/report.csv", d, "Big", o + "/r.csv"}},
        {"ndjson", {"--force", "--format=ndjson", d, "Big", o + "/big.ndjson"}},
        {"json --all", {"--force", "--format=json", "--all", d, o + "/all"}},
        {"sql script", {"--force", "--format=sql", "--dialect=sqlite", d, "Big", o + "/big.sql"}},
        {"query", {"--force", "--query", "SELECT N, Text FROM Big ORDER BY N DESC", d, o + "/q.csv"}},
        {"check report", {"--force", "--check", "--report", o + "/check.csv", d}},
        {"rules report", {"--force", "--format=sqlite", "--report", o + "/rules.tsv", d, "Big", o + "/rules.sqlite"}},
    };
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGKILL};
    std::random_device seeder;
    const unsigned seed = seeder();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int kills = 0, finished = 0, killDebris = 0;
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.name);
        // The new files, and how long one run takes.
        fs::remove_all(out);
        fs::create_directories(out);
        const auto start = std::chrono::steady_clock::now();
        {
            Child child(tmp.path, job.args);
            ASSERT_EQ(child.wait(), 0) << child.err();
        }
        const auto length = std::chrono::steady_clock::now() - start;
        std::map<fs::path, std::string> fresh;
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file())
                fresh[fs::relative(e.path(), out)] = readFileBytes(e.path());
        ASSERT_FALSE(fresh.empty());
        const auto whole = [&](const fs::path& name, const std::string& bytes) {
            const std::string& want = fresh.at(name);
            // A workbook holds the moment it was made, which its compressed
            // size follows by a few bytes: whole, and of about the size.
            if (name.extension() == ".xlsx")
                return wholeZip(bytes) && bytes.size() + 64 > want.size() && bytes.size() < want.size() + 64;
            return bytes == want;
        };
        for (const int sig : signals) {
            SCOPED_TRACE(strsignal(sig));
            for (int attempt = 0; attempt < 2; ++attempt) {
                fs::remove_all(out);
                fs::create_directories(out);
                for (const auto& [name, bytes] : fresh) {
                    fs::create_directories((out / name).parent_path());
                    writeFileBytes(out / name, "old " + name.string());
                }
                const auto delay = std::uniform_int_distribution<long long>(
                    0, std::chrono::duration_cast<std::chrono::microseconds>(length).count() * 6 / 5)(random);
                Child child(tmp.path, job.args);
                std::this_thread::sleep_for(std::chrono::microseconds(delay));
                kill(child.pid(), sig);
                const int status = child.wait();
                const bool killed = WIFSIGNALED(status);
                if (killed) {
                    EXPECT_EQ(WTERMSIG(status), sig);
                    ++kills;
                } else {
                    EXPECT_EQ(WEXITSTATUS(status), 0) << child.err();
                    ++finished;
                }
                for (const auto& [name, bytes] : fresh) {
                    const std::string now = readFileBytes(out / name);
                    EXPECT_TRUE(now == "old " + name.string() || whole(name, now))
                        << name << " holds " << now.size() << " bytes, after " << delay << " us";
                    if (!killed) {
                        EXPECT_TRUE(whole(name, now)) << name;
                    }
                }
                const std::vector<std::string> hidden = hiddenEntries(out);
                if (sig == SIGKILL)
                    killDebris += !hidden.empty();
                else
                    EXPECT_EQ(hidden, std::vector<std::string>{}) << "after " << delay << " us";
            }
        }
    }
    RecordProperty("kills", kills);
    RecordProperty("finished", finished);
    std::printf("%d runs ended by a signal, %d finished first; debris after SIGKILL in %d\n", kills, finished, killDebris);
    EXPECT_GT(kills, finished);
}

// The messages in the user's language: Japanese under a Japanese locale,
// English under C; the status and the bytes written the same under both.
// The locale is made for the test (localedef needs no root with a folder
// of its own and LOCPATH), so the machine needs none installed.
class PdxexportLocaleTest : public PdxexportTest {
protected:
    static void SetUpTestSuite()
    {
        locales = new TempDir;
        const std::string cmd = "localedef -c -i ja_JP -f UTF-8 " + shellQuote((locales->path / "ja_JP.UTF-8").string())
            + " >/dev/null 2>&1";
        // localedef's status is not trusted: it fails on warnings (-c makes
        // it write the locale anyway); whether the locale is there decides.
        [[maybe_unused]] const int status = std::system(cmd.c_str());
        made = fs::exists(locales->path / "ja_JP.UTF-8" / "LC_CTYPE");
    }
    static void TearDownTestSuite()
    {
        delete locales;
        locales = nullptr;
    }
    void SetUp() override
    {
        if (!made)
            GTEST_SKIP() << "localedef could not make ja_JP.UTF-8 (Debian package locales: its ja_JP and UTF-8 sources)";
        PdxexportTest::SetUp();
    }

    // The environment of a run under LANG=`lang`, nothing else of the
    // caller's locale left over.
    static std::string underLang(const std::string& lang)
    {
        return "LOCPATH=" + shellQuote(locales->path.string()) + " LC_ALL= LC_MESSAGES= LC_CTYPE= LANGUAGE= LANG=" + lang;
    }

    static inline TempDir* locales = nullptr;
    static inline bool made = false;
};

TEST_F(PdxexportLocaleTest, MessagesAreJapaneseUnderAJapaneseLocaleAndEnglishUnderC)
{
    const std::string ja = underLang("ja_JP.UTF-8"), c = underLang("C");
    writeFileBytes(out / "taken.csv", "old");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string japanese, english;
    } cases[] = {
        {{db.string(), "Nobody"}, 1, "に表「Nobody」はありません", "there is no table \"Nobody\" in the folder"},
        {{db.string()}, 2, "pdxexport: 表が指定されていません\n詳しくは 'pdxexport --help' を実行してください．\n",
         "pdxexport: no table given\nTry 'pdxexport --help'.\n"},
        {{"--frobnicate", db.string()}, 2, "pdxexport: 不明なオプション「--frobnicate」です",
         "pdxexport: unknown option \"--frobnicate\""},
        {{db.string(), "Gamma", (out / "taken.csv").string()}, 1, "」は既にあります (--force を付けると置き換えます)",
         "taken.csv\" exists (--force replaces it)"},
        {{"--count", db.string(), "other"}, 1, ": Paradox の表ではありません", ": not a Paradox table"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.back());
        Result r = run(k.args, ja);
        EXPECT_EQ(r.status, k.status) << r.err;
        EXPECT_NE(r.err.find(k.japanese), std::string::npos) << r.err;
        r = run(k.args, c);
        EXPECT_EQ(r.status, k.status) << r.err;
        EXPECT_NE(r.err.find(k.english), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFileBytes(out / "taken.csv"), "old");

    // The help: Japanese words, the option names as they are.
    const Result help = run({"--help"}, ja);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("使い方: pdxexport [OPTIONS]", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\n  --password-file=FILE "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("このヘルプを表示する"), std::string::npos) << help.out;
}

TEST_F(PdxexportLocaleTest, WritesTheSameBytesUnderEitherLocale)
{
    const std::string ja = underLang("ja_JP.UTF-8"), c = underLang("C");
    const std::vector<std::vector<std::string>> options = {{}, {"--format", "tsv"}, {"--encoding", "cp932"}};
    for (const auto& o : options) {
        std::vector<std::string> args = o;
        args.insert(args.end(), {db.string(), "Beta"});
        const Result inJapanese = run(args, ja), inC = run(args, c);
        EXPECT_EQ(inJapanese.status, 0) << inJapanese.err;
        EXPECT_EQ(inC.status, 0) << inC.err;
        EXPECT_EQ(inJapanese.out, inC.out);
        EXPECT_FALSE(inC.out.empty());
    }
    Result r = run({"--all", db.string(), (out / "ja").string()}, ja);
    r = run({"--all", db.string(), (out / "c").string()}, c);
    for (const char* f : {"alpha.csv", "Beta.csv", "Gamma.csv"})
        EXPECT_EQ(readFileBytes(out / "ja" / f), readFileBytes(out / "c" / f)) << f;

    // A damaged table: the findings in Japanese on standard error, the
    // report (a data file like the export) in English under both.
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < 300; ++i)
        recs.push_back({Value::text("r" + std::to_string(i)), Value::integer(i)});
    const TableLayout l = writeTable(db / "Cut.DB", {{"Name", pdx::FieldType::Alpha, 20}, {"N", pdx::FieldType::Long}}, recs);
    truncateFile(l.dbPath, l.blockOffset(l.chain.back()) + 2);
    std::map<std::string, std::string> report, csv;
    for (const auto& [name, env] : {std::pair{"ja", ja}, std::pair{"c", c}}) {
        r = run({"--salvage", "--report", (out / name / "report.csv").string(), db.string(), "Cut",
                 (out / name / "cut.csv").string()}, env);
        EXPECT_EQ(r.status, 3) << r.err;
        report[name] = readFileBytes(out / name / "report.csv");
        csv[name] = readFileBytes(out / name / "cut.csv");
        const std::string lost = std::string(name) == "ja" ? "件のレコードが失われました: ブロックは " : " records lost: the block would start at byte ";
        EXPECT_NE(r.err.find("Cut.DB: block-past-end"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(lost), std::string::npos) << r.err;
    }
    EXPECT_EQ(report["ja"], report["c"]);
    EXPECT_NE(report["c"].find("the block would start at byte"), std::string::npos) << report["c"];
    EXPECT_EQ(csv["ja"], csv["c"]);
}
