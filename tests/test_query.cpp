// SPDX-License-Identifier: MIT
// pdxexport --query and its shortcuts (--columns, --where, --order-by,
// --limit): the built binary run on small folders and on the corpus.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "format/paradox.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

// Root of the shared sample tables; the tests that use it skip themselves when the folder is
// absent.
const fs::path kCorpus = PDX_SHARED_DIR "/corpus";

// Outcome of one run of the binary: its exit code, or -1 when it did not exit normally (for
// example when a signal ended it), plus the full text of its stdout and stderr.
struct Result {
    int status = -1;
    std::string out, err;
};

// Wraps s in single quotes for the shell so that spaces, double quotes and semicolons reach the
// binary unchanged. Each single quote inside becomes '\'' (close the quote, add an escaped quote,
// reopen), so it's turns into 'it'\''s'.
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

// Fixture: each test gets its own temporary folder holding two Paradox tables, and runs the built
// binary through the shell.
class QueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = tmp / "db";
        fs::create_directory(folder);
        // Orders has one column of each kind the export prints differently. Rows 2 and 3 leave
        // different columns blank, and "Bob \"B\"" checks that quotes inside text are doubled in
        // the output.
        writeTable(folder / "Orders.DB",
            {{"No", pdx::FieldType::Long, 4}, {"Customer", pdx::FieldType::Alpha, 12},
                {"Total", pdx::FieldType::Number, 8}, {"Paid", pdx::FieldType::Logical, 1},
                {"Day", pdx::FieldType::Date, 4}, {"Exact", pdx::FieldType::BCD, 2}, {"Code", pdx::FieldType::Bytes, 2}},
            {{Value::integer(1), Value::text("Ann"), Value::number(0.1), Value::logical(true),
                 Value::date(2024, 1, 31), Value::bcd("12.5"), Value::bytes("\x01\xAB")},
                {Value::integer(2), Value::text("Bob \"B\""), Value::number(1e21), Value::logical(false),
                    Value::blank(), Value::bcd("-0.25"), Value::blank()},
                {Value::integer(3), Value::text("Ann"), Value::blank(), Value::blank(), Value::date(1999, 12, 31),
                    Value::blank(), Value::bytes("\xFF\x00")}});
        // Customers is joined on Name = Customer; both customers in Orders have a match, and Ann
        // has two orders.
        writeTable(folder / "Customers.DB", {{"Name", pdx::FieldType::Alpha, 12}, {"City", pdx::FieldType::Alpha, 12}},
            {{Value::text("Ann"), Value::text("Oslo")}, {Value::text("Bob \"B\""), Value::text("Kyoto")}});
    }

    // Quotes the binary's path and each argument, then sends stdout and stderr to files under tmp.
    // Both files are read back before returning because the next call overwrites them. Stdin comes
    // from /dev/null, so the binary reads no terminal input.
    Result run(const std::vector<std::string>& args)
    {
        std::string cmd = shellQuote(PDX_PDXEXPORT);
        for (const auto& a : args)
            cmd += " " + shellQuote(a);
        const fs::path o = tmp / "stdout", e = tmp / "stderr";
        cmd += " >" + shellQuote(o.string()) + " 2>" + shellQuote(e.string()) + " </dev/null";
        const int st = std::system(cmd.c_str());
        Result r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = readFileBytes(o);
        r.err = readFileBytes(e);
        return r;
    }

    TempDir tmp;
    fs::path folder;
};

// Bytes that start the default CSV output; the utf-8-nobom run below leaves them off.
const std::string kBom = "\xEF\xBB\xBF";

TEST_F(QueryTest, ColumnsFromTablesPrintAsTheExportPrintsThem)
{
    // SELECT * writes what the table's export writes, byte for byte.
    const Result plain = run({folder.string(), "Orders"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // (A plain SELECT * is the export itself; with a WHERE it goes through
    // SQLite's rows.)
    const Result all = run({"--query", "SELECT * FROM orders", folder.string()});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, plain.out);
    const Result rows = run({"--query", "SELECT * FROM orders WHERE 1", folder.string()});
    ASSERT_EQ(rows.status, 0) << rows.err;
    EXPECT_EQ(rows.out, plain.out);
    // Default CSV: the header and text fields are quoted, lines end in CRLF, and blanks are empty
    // fields. Exact prints with two decimals (12.5 becomes 12.50), Bytes print as hex digits, and
    // 1e21 prints as 1e+21.
    EXPECT_EQ(all.out,
        kBom + "\"No\",\"Customer\",\"Total\",\"Paid\",\"Day\",\"Exact\",\"Code\"\r\n"
               "1,\"Ann\",0.1,TRUE,2024-01-31,12.50,\"01AB\"\r\n"
               "2,\"Bob \"\"B\"\"\",1e+21,FALSE,,-0.25,\r\n"
               "3,\"Ann\",,,1999-12-31,,\"FF00\"\r\n");
    // Computed columns by their SQL type; a join keeps the forms of its
    // tables' columns.
    const Result computed = run({"--query",
        "SELECT o.Day, c.City, o.Paid, o.Paid + 0 AS n, o.Total * 2 AS twice, upper(o.Customer) AS u, o.Code, "
        "o.Day || '' AS t\nFROM Orders o JOIN Customers c ON c.Name = o.Customer ORDER BY o.No",
        "--eol", "lf", "--encoding", "utf-8-nobom", folder.string()});
    ASSERT_EQ(computed.status, 0) << computed.err;
    // Day, Paid and Code keep the table's forms through the join. Paid + 0 is a plain number: 1,
    // 0, or empty for a blank. Total * 2 gives 0.2 and 2e+21. Day || '' is text, so it is quoted,
    // and it is empty for the blank Day because NULL || '' stays NULL. ORDER BY o.No gives Ann,
    // Bob, Ann, and the third row gets Oslo from Ann's match.
    EXPECT_EQ(computed.out,
        "\"Day\",\"City\",\"Paid\",\"n\",\"twice\",\"u\",\"Code\",\"t\"\n"
        "2024-01-31,\"Oslo\",TRUE,1,0.2,\"ANN\",\"01AB\",\"2024-01-31\"\n"
        ",\"Kyoto\",FALSE,0,2e+21,\"BOB \"\"B\"\"\",,\n"
        "1999-12-31,\"Oslo\",,,,\"ANN\",\"FF00\",\"1999-12-31\"\n");
}

TEST_F(QueryTest, ShortcutsMakeTheQueryOverOneTable)
{
    // Trace: the WHERE keeps all three rows (rows 1 and 2 have a Total, row 3 has No = 3). No DESC
    // orders them 3, 2, 1, and LIMIT 2 leaves 3 and 2. TSV still quotes text and ends lines with
    // CRLF.
    const Result r = run({"--columns", "Customer, No", "--where", "Total IS NOT NULL OR No = 3", "--order-by",
        "No DESC", "--limit", "2", "--format", "tsv", "--no-header", folder.string(), "orders"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"Ann\"\t3\r\n\"Bob \"\"B\"\"\"\t2\r\n");
    // A name with a quote is one identifier, not SQL.
    const Result odd = run({"--columns", "No\" FROM Orders; --", folder.string(), "Orders"});
    EXPECT_EQ(odd.status, 2);
    EXPECT_NE(odd.err.find("no such column"), std::string::npos) << odd.err;
    // A --limit that is not a number, and --where combined with --query or with --all, are usage
    // errors with status 2.
    EXPECT_EQ(run({"--limit", "ten", folder.string(), "Orders"}).status, 2);
    EXPECT_EQ(run({"--where", "No = 1", "--query", "SELECT 1", folder.string()}).status, 2);
    EXPECT_EQ(run({"--where", "No = 1", "--all", folder.string(), (tmp / "out").string()}).status, 2);
}

TEST_F(QueryTest, SqlErrorsSayWhereAndExitWithTwo)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--where", "No = = 1", folder.string(), "Orders"}, "--where: SQL error at column 6: near \"=\": syntax error"},
        {{"--where", "Nope > 1", folder.string(), "Orders"}, "--where: SQL error at column 1: no such column: Nope"},
        {{"--order-by", "No,, Total", folder.string(), "Orders"}, "--order-by: SQL error at column 4"},
        {{"--query", "SELECT No\nFROM Orders\nWHERE Totl > 1", folder.string()},
            "SQL error at line 3, column 7: no such column: Totl"},
        {{"--query", "SELECT * FROM Missing", folder.string()}, "SQL error: no such table: Missing"},
        {{"--query", "SELECT 1; SELECT 2", folder.string()}, "one statement only"},
        {{"--query", "DELETE FROM Orders", folder.string()}, "a query only reads"},
        {{"--query", "ATTACH 'x.db' AS x", folder.string()}, "SQL error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The refused ATTACH must leave no x.db in the table folder.
    EXPECT_FALSE(fs::exists(folder / "x.db"));
}

TEST_F(QueryTest, EveryFormatWritesTheResult)
{
    const std::string sql = "SELECT No, Customer, Day, Paid FROM Orders WHERE No < 3 ORDER BY No";
    // CSV and TSV to files, checked as an export's output.
    const fs::path csv = tmp / "out.csv", tsv = tmp / "out.tsv";
    ASSERT_EQ(run({"--query", sql, folder.string(), csv.string()}).status, 0);
    // Written to a file, the CSV starts with kBom and keeps the CRLF form seen on stdout.
    EXPECT_EQ(readFileBytes(csv), kBom + "\"No\",\"Customer\",\"Day\",\"Paid\"\r\n1,\"Ann\",2024-01-31,TRUE\r\n2,\"Bob \"\"B\"\"\",,FALSE\r\n");
    ASSERT_EQ(run({"--query", sql, "--format", "tsv", "--encoding", "utf-16le", folder.string(), tsv.string()}).status, 0);
    // UTF-16LE TSV: two leading bytes, then the header's opening quote and N, each followed by a
    // zero byte.
    EXPECT_EQ(readFileBytes(tsv).substr(0, 6), std::string("\xFF\xFE\"\0N\0", 6));
    // The same command again finds the output file already there, so without --force it exits 1
    // and the message names that option.
    const Result again = run({"--query", sql, folder.string(), csv.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    // Never over a table's file.
    const std::string tableFile = readFileBytes(folder / "Orders.DB");
    // Even with --force, writing onto the table's own file fails and leaves its bytes unchanged.
    EXPECT_NE(run({"--query", sql, "--force", folder.string(), (folder / "Orders.DB").string()}).status, 0);
    EXPECT_EQ(readFileBytes(folder / "Orders.DB"), tableFile);
    // SQLite: the columns typed as the export types them.
    const fs::path db = tmp / "out.sqlite";
    ASSERT_EQ(run({"--query", sql, "--format", "sqlite", folder.string(), db.string()}).status, 0);
    sqlite3* s = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &s, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Returns two rows. The first lists the names and types of the output table, which is named
    // query. The second joins every row's values through quote(), so text appears in single quotes
    // and a blank appears as NULL.
    ASSERT_EQ(sqlite3_prepare_v2(s,
                  "SELECT group_concat(name || ' ' || type, ', ') FROM pragma_table_info('query') UNION ALL "
                  "SELECT group_concat(quote(No) || quote(Customer) || quote(Day) || quote(Paid), ';') FROM query",
                  -1, &st, nullptr),
        SQLITE_OK);
    std::vector<std::string> got;
    while (sqlite3_step(st) == SQLITE_ROW)
        got.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(s);
    // Day is stored as TEXT in the export's date form and Paid as INTEGER 1 or 0; row 2's blank
    // Day becomes NULL.
    EXPECT_EQ(got, (std::vector<std::string>{"No INTEGER, Customer TEXT, Day TEXT, Paid INTEGER",
                       "1'Ann''2024-01-31'1;2'Bob \"B\"'NULL0"}));
    // A workbook.
    const fs::path xlsx = tmp / "out.xlsx";
    // The shortcut options also feed the xlsx writer. The workbook must begin with PK, the start
    // of every zip archive, which an xlsx file is.
    const Result wb = run({"--where", "No = 1", "--format", "xlsx", folder.string(), "Orders", xlsx.string()});
    ASSERT_EQ(wb.status, 0) << wb.err;
    EXPECT_EQ(readFileBytes(xlsx).substr(0, 2), "PK");
    // Databases and workbooks need a file.
    EXPECT_EQ(run({"--query", sql, "--format", "sqlite", folder.string()}).status, 2);
}

TEST_F(QueryTest, ProtectedAndDamagedTablesFollowTheCommandLine)
{
    const fs::path dir = kCorpus / "paradoxdriver" / "encrypt";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << dir << " is not there";
    // Without a password the run exits 1 and the message mentions a password.
    const Result refused = run({"--query", "SELECT * FROM encrypted", dir.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("password"), std::string::npos) << refused.err;
    const Result r = run({"--query", "SELECT * FROM encrypted", "--password-file", (dir / "password.txt").string(),
        dir.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // With --password-file, the query's output equals the stored expected CSV byte for byte.
    EXPECT_EQ(r.out, readFileBytes(dir / "encrypted.with-password.csv"));
}

TEST_F(QueryTest, SalvageReadsWhatADamagedTableHolds)
{
    std::vector<std::vector<Value>> records;
    for (int i = 1; i <= 30; ++i)
        records.push_back({Value::integer(i)});
    TableOptions options;
    options.recordsPerBlock = 10;
    // 30 records of one Long field at 10 per block, so the chain holds three blocks.
    const TableLayout layout = writeTable(folder / "Cut.DB", {{"N", pdx::FieldType::Long, 4}}, records, options);
    // Cuts the file inside the last block so that only its first two records remain whole: 10 + 10
    // + 2 = 22 readable records.
    truncateFile(layout.dbPath, layout.blockOffset(layout.chain.back()) + 6 + 2 * layout.recordSize);
    // Without --salvage, the damage is an error with status 1.
    EXPECT_EQ(run({"--query", "SELECT count(*), sum(N) FROM Cut", folder.string()}).status, 1);
    const Result r = run({"--query", "SELECT count(*), sum(N) FROM Cut", "--salvage", "--no-header", folder.string()});
    EXPECT_EQ(r.status, 3) << r.err;
    // With --salvage the query sees records 1 to 22, whose sum is 22 * 23 / 2 = 253, and the run
    // exits with status 3.
    EXPECT_EQ(r.out, "22,253\r\n");
}

// Every corpus table with an expected CSV: SELECT * through --query (and
// through SQLite's rows, not the export's shortcut) writes that CSV.
TEST(QueryCorpus, SelectAllWritesTheExpectedCsv)
{
    if (!fs::is_directory(kCorpus))
        GTEST_SKIP() << kCorpus << " is not there";
    const TempDir tmp;
    int seen = 0;
    // Each file ending in .expected.csv names a table by the part before that suffix; the table is
    // read from the file's own folder.
    for (const auto& e : fs::recursive_directory_iterator(kCorpus)) {
        const std::string name = e.path().filename().string();
        const std::string suffix = ".expected.csv";
        // Skips files that do not end in the suffix or have nothing before it.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string stem = name.substr(0, name.size() - suffix.size());
        SCOPED_TRACE(e.path().lexically_relative(kCorpus).string());
        const fs::path out = tmp / "out.csv";
        // Clears the previous table's output so that the run never finds an existing file.
        fs::remove(out);
        // Makes the stem an SQL identifier in double quotes, doubling any double quote inside it,
        // so that names with spaces or quotes still work.
        std::string q = "\"";
        for (char c : stem)
            q += c == '"' ? std::string("\"\"") : std::string(1, c);
        q += "\"";
        // The WHERE 1 sends the rows through SQLite instead of the plain SELECT * path. Stderr is
        // thrown away, so a failure shows only as the exit code.
        const std::string cmd = shellQuote(PDX_PDXEXPORT) + " --query " + shellQuote("SELECT * FROM " + q + " WHERE 1") + " "
            + shellQuote(e.path().parent_path().string()) + " " + shellQuote(out.string()) + " 2>/dev/null";
        const int st = std::system(cmd.c_str());
        ASSERT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 0);
        EXPECT_EQ(readFileBytes(out), readFileBytes(e.path()));
        ++seen;
    }
    // At least 41 tables must have been compared, so a loop that matched nothing cannot pass.
    EXPECT_GT(seen, 40);
}

} // namespace
