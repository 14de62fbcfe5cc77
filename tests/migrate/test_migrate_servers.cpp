// SPDX-License-Identifier: MIT
// pdxexport --to against real servers (started by with_servers.sh): a table
// that fails is undone and the others stay, --single-transaction keeps
// none, tables that exist, the identity's next value, names the dialect
// cannot hold, a server that goes away during a load, and the rules of
// the tables' structure files in each server's catalog (broken ones NOT
// VALID or left out, --report, --strict).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encoding.h"
#include "rules_fixture.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using pdx::FieldType;

namespace {

struct Result {
    int status = -1;
    std::string err;
};

std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Result pdxexport(const std::vector<std::string>& args)
{
    TempDir tmp;
    std::string cmd = shellQuote(PDX_PDXEXPORT);
    for (const std::string& a : args)
        cmd += " " + shellQuote(a);
    cmd += " 2>" + shellQuote((tmp / "err").string());
    Result r;
    const int w = std::system(cmd.c_str());
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    std::ifstream f(tmp / "err");
    std::stringstream ss;
    ss << f.rdbuf();
    r.err = ss.str();
    return r;
}

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// One database per test: a PostgreSQL schema and a MariaDB database of the
// test's name.
std::string testName()
{
    std::string n = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : n)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n;
}

class Pg {
public:
    Pg()
    {
        conn_ = PQconnectdb(("host=" + env("PDX_PG_SOCKDIR") + " user=" + env("PDX_PG_USER") + " dbname=pdx").c_str());
        if (PQstatus(conn_) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(conn_));
        PQclear(PQexec(conn_, "SET client_min_messages = warning"));
    }
    ~Pg() { PQfinish(conn_); }
    // The first column of every row; throws on an error.
    std::vector<std::string> query(const std::string& sql)
    {
        PGresult* r = PQexec(conn_, sql.c_str());
        const ExecStatusType s = PQresultStatus(r);
        if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) {
            const std::string why = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error(why);
        }
        std::vector<std::string> out;
        for (int i = 0; i < PQntuples(r); ++i)
            out.push_back(PQgetisnull(r, i, 0) ? "NULL" : PQgetvalue(r, i, 0));
        PQclear(r);
        return out;
    }
    std::string one(const std::string& sql)
    {
        const std::vector<std::string> v = query(sql);
        return v.empty() ? "" : v.front();
    }

private:
    PGconn* conn_;
};

class My {
public:
    explicit My(const std::string& db = "")
    {
        conn_ = mysql_init(nullptr);
        if (!mysql_real_connect(conn_, "localhost", "root", nullptr, db.empty() ? nullptr : db.c_str(), 0,
                env("PDX_MY_SOCKET").c_str(), 0))
            throw std::runtime_error(mysql_error(conn_));
        mysql_set_character_set(conn_, "utf8mb4");
    }
    ~My() { mysql_close(conn_); }
    std::vector<std::string> query(const std::string& sql)
    {
        if (mysql_query(conn_, sql.c_str()) != 0)
            throw std::runtime_error(mysql_error(conn_));
        std::vector<std::string> out;
        if (MYSQL_RES* r = mysql_store_result(conn_)) {
            while (MYSQL_ROW row = mysql_fetch_row(r))
                out.push_back(row[0] ? row[0] : "NULL");
            mysql_free_result(r);
        }
        return out;
    }
    std::string one(const std::string& sql)
    {
        const std::vector<std::string> v = query(sql);
        return v.empty() ? "" : v.front();
    }

private:
    MYSQL* conn_;
};

class MigrateServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (env("PDX_PG_SOCKDIR").empty() || env("PDX_MY_SOCKET").empty())
            GTEST_SKIP() << "no servers (run under with_servers.sh)";
        db = testName();
        pg.query("DROP SCHEMA IF EXISTS " + db + " CASCADE; CREATE SCHEMA " + db);
        My().query("DROP DATABASE IF EXISTS " + db);
        My().query("CREATE DATABASE " + db + " CHARACTER SET utf8mb4");
    }
    // The URIs of the test's databases, both dialects.
    std::vector<std::string> targets() const
    {
        return {"postgresql:///pdx?host=" + env("PDX_PG_SOCKDIR") + "&user=" + env("PDX_PG_USER")
                    + "&options=-csearch_path%3D" + db,
            "mariadb://root@localhost/" + db + "?socket=" + env("PDX_MY_SOCKET")};
    }
    // The first column of `sql` in the database of `target`.
    std::vector<std::string> query(const std::string& target, const std::string& sql)
    {
        if (target.starts_with("postgresql"))
            return pg.query("SET search_path = " + db + "; " + sql);
        return My(db).query(sql);
    }
    std::string one(const std::string& target, const std::string& sql)
    {
        const std::vector<std::string> v = query(target, sql);
        return v.empty() ? "" : v.front();
    }
    std::string q(const std::string& target, const std::string& name) const
    {
        return target.starts_with("postgresql") ? "\"" + name + "\"" : "`" + name + "`";
    }

    Pg pg;
    std::string db;
    TempDir dir;
};

// GOOD: three keyed records; DUP: a keyed table whose key repeats, which
// no server takes as a primary key.
void writeGoodAndDuplicate(const TempDir& dir)
{
    TableOptions keyed;
    keyed.keyFields = 1;
    {
        TableWriter w(dir / "GOOD.DB", {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 10}}, keyed);
        for (int i = 1; i <= 3; ++i)
            w.addRecord({Value::integer(i), Value::text("n" + std::to_string(i))});
    }
    TableWriter w(dir / "DUP.DB", {{"Id", FieldType::Long}}, keyed);
    w.addRecord({Value::integer(1)});
    w.addRecord({Value::integer(1)});
}

TEST_F(MigrateServers, AFailedTableIsUndoneAndTheOthersStay)
{
    writeGoodAndDuplicate(dir);
    for (const std::string& t : targets()) {
        SCOPED_TRACE(t);
        const Result r = pdxexport({"--to", t, "--all", dir.str()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("DUP: not loaded: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("1 of 2 tables failed"), std::string::npos) << r.err;
        EXPECT_EQ(one(t, "SELECT count(*) FROM " + q(t, "GOOD")), "3");
        EXPECT_EQ(query(t, "SELECT table_name FROM information_schema.tables WHERE table_name = 'DUP' AND table_schema = '" + db + "'").size(), 0u);
    }
}

TEST_F(MigrateServers, OneTransactionKeepsNoTableWhenOneFails)
{
    writeGoodAndDuplicate(dir);
    for (const std::string& t : targets()) {
        SCOPED_TRACE(t);
        const Result r = pdxexport({"--to", t, "--all", "--single-transaction", dir.str()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("no table was kept"), std::string::npos) << r.err;
        EXPECT_EQ(query(t, "SELECT table_name FROM information_schema.tables WHERE table_name IN ('GOOD', 'DUP') AND table_schema = '" + db + "'")
                      .size(),
            0u);
    }
    fs::remove(dir / "DUP.DB");
    for (const std::string& t : targets()) {
        EXPECT_EQ(pdxexport({"--to", t, "--all", "--single-transaction", dir.str()}).status, 0);
        EXPECT_EQ(one(t, "SELECT count(*) FROM " + q(t, "GOOD")), "3");
    }
}

TEST_F(MigrateServers, ATableThatExistsIsAnErrorUnlessReplacedOrAppendedTo)
{
    {
        TableWriter w(dir / "LOG.DB", {{"Line", FieldType::Alpha, 10}});
        w.addRecord({Value::text("a")});
        w.addRecord({Value::text("b")});
    }
    for (const std::string& t : targets()) {
        SCOPED_TRACE(t);
        ASSERT_EQ(pdxexport({"--to", t, dir.str(), "LOG"}).status, 0);
        const Result again = pdxexport({"--to", t, dir.str(), "LOG"});
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
        EXPECT_EQ(one(t, "SELECT count(*) FROM " + q(t, "LOG")), "2") << "the table that was there is left alone";
        EXPECT_EQ(pdxexport({"--to", t, "--append", dir.str(), "LOG"}).status, 0);
        EXPECT_EQ(one(t, "SELECT count(*) FROM " + q(t, "LOG")), "4");
        EXPECT_EQ(pdxexport({"--to", t, "--replace", dir.str(), "LOG"}).status, 0);
        EXPECT_EQ(one(t, "SELECT count(*) FROM " + q(t, "LOG")), "2");
    }
    EXPECT_EQ(pdxexport({"--to", targets()[0], "--replace", "--append", dir.str(), "LOG"}).status, 2);
}

TEST_F(MigrateServers, TheIdentityContinuesFromTheTablesNextValue)
{
    TableOptions keyed;
    keyed.keyFields = 1;
    TableLayout layout;
    {
        TableWriter w(dir / "SEQ.DB", {{"Id", FieldType::AutoIncrement}, {"Name", FieldType::Alpha, 10}}, keyed);
        w.addRecord({Value::integer(1), Value::text("a")});
        w.addRecord({Value::integer(5), Value::text("b")});
        layout = w.finish();
    }
    // The header's next value: 41 (records 6 to 40 were deleted).
    {
        std::fstream f(layout.dbPath, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x49);
        const char next[4] = {41, 0, 0, 0};
        f.write(next, 4);
    }
    for (const std::string& t : targets()) {
        SCOPED_TRACE(t);
        const Result r = pdxexport({"--to", t, dir.str(), "SEQ"});
        ASSERT_EQ(r.status, 0) << r.err;
        query(t, "INSERT INTO " + q(t, "SEQ") + " (" + q(t, "Name") + ") VALUES ('c')");
        EXPECT_EQ(one(t, "SELECT " + q(t, "Id") + " FROM " + q(t, "SEQ") + " WHERE " + q(t, "Name") + " = 'c'"), "41");
        EXPECT_EQ(query(t, "SELECT column_name FROM information_schema.key_column_usage WHERE table_name = 'SEQ' AND table_schema = '" + db + "'"),
            std::vector<std::string>{"Id"});
    }
}

TEST_F(MigrateServers, NamesTheDialectCannotHoldAreChangedAndSaid)
{
    // Japanese names in CP932; a field name of 30 characters is 90 bytes in
    // UTF-8, more than PostgreSQL's 63; "Code" and "CODE" are one name to
    // MariaDB.
    const std::string longName = [] {
        std::string s;
        for (int i = 0; i < 30; ++i)
            s += "\xE5\x90\x8D"; // 名
        return s;
    }();
    TableOptions o;
    o.codePage = 932;
    o.sortOrderName = "japanese";
    {
        TableWriter w(dir / "T.DB",
            {{toCp932("商品"), FieldType::Alpha, 20}, {toCp932(longName), FieldType::Long}, {"Code", FieldType::Short},
             {"CODE", FieldType::Short}},
            o);
        w.addRecord({Value::text(toCp932("茶")), Value::integer(7), Value::integer(1), Value::integer(2)});
    }
    const std::string pgLong = longName.substr(0, 63);
    for (const std::string& t : targets()) {
        SCOPED_TRACE(t);
        const Result r = pdxexport({"--to", t, dir.str(), "T"});
        ASSERT_EQ(r.status, 0) << r.err;
        const bool pgTarget = t.starts_with("postgresql");
        std::vector<std::string> columns = query(t,
            "SELECT column_name FROM information_schema.columns WHERE table_name = 'T' AND table_schema = '" + db
                + "' ORDER BY ordinal_position");
        const std::vector<std::string> expected = pgTarget
            ? std::vector<std::string>{"商品", pgLong, "Code", "CODE"}
            : std::vector<std::string>{"商品", longName, "Code", "CODE_2"};
        EXPECT_EQ(columns, expected);
        if (pgTarget)
            EXPECT_NE(r.err.find("T: field \"" + longName + "\" is \"" + pgLong + "\" in postgresql"), std::string::npos)
                << r.err;
        else
            EXPECT_NE(r.err.find("T: field \"CODE\" is \"CODE_2\" in mysql"), std::string::npos) << r.err;
        EXPECT_EQ(one(t, "SELECT " + q(t, "商品") + " FROM " + q(t, "T")), "茶");
    }
}

TEST_F(MigrateServers, AServerThatGoesAwayIsAnErrorNamingTheTable)
{
    {
        TableWriter w(dir / "BIG.DB", {{"Id", FieldType::Long}, {"Text", FieldType::Alpha, 200}});
        const std::string text(200, 'x');
        for (int i = 0; i < 300000; ++i)
            w.addRecord({Value::integer(i), Value::text(text)});
    }
    for (const std::string& t : targets()) {
        SCOPED_TRACE(t);
        const bool pgTarget = t.starts_with("postgresql");
        // Ends the load's session from another one as soon as it runs.
        std::thread killer([&] {
            for (int i = 0; i < 600; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (pgTarget) {
                    Pg other;
                    if (other.one("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE query LIKE "
                                  "'COPY \"BIG\"%' AND application_name = '' AND pid <> pg_backend_pid()")
                        != "0")
                        return;
                } else {
                    My other;
                    const std::string id = other.one("SELECT id FROM information_schema.processlist WHERE info LIKE "
                                                     "'LOAD DATA%' AND db = '" + db + "'");
                    if (!id.empty()) {
                        other.query("KILL " + id);
                        return;
                    }
                }
            }
        });
        const Result r = pdxexport({"--to", t, dir.str(), "BIG"});
        killer.join();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("BIG: not loaded: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(pgTarget ? "connection to PostgreSQL was lost" : "connection to MariaDB was lost"),
            std::string::npos)
            << r.err;
    }
}

TEST_F(MigrateServers, PasswordsAreNeverTakenFromTheCommandLine)
{
    {
        TableWriter w(dir / "T.DB", {{"A", FieldType::Short}});
    }
    for (const std::string& t : {std::string("postgresql://u:secret@localhost/pdx"),
             std::string("mariadb://u:secret@localhost/pdx"), std::string("host=/tmp password=secret dbname=pdx")}) {
        SCOPED_TRACE(t);
        const Result r = pdxexport({"--to", t, dir.str(), "T"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("holds a password"), std::string::npos) << r.err;
    }
}

std::string readFile(const fs::path& p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Every rule of the structure files, as the catalog of each server shows it.
TEST_F(MigrateServers, TheStructureIsInTheCatalogOfEachServer)
{
    writeRulesTables(dir.path, false);
    for (const std::string& t : targets()) {
        SCOPED_TRACE(t);
        const Result r = pdxexport({"--to", t, "--all", dir.str()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        if (t.starts_with("postgresql")) {
            const std::string index = one(t, "SELECT indexdef FROM pg_indexes WHERE schemaname = '" + db
                    + "' AND indexname = 'ITEMS_ByName'");
            EXPECT_NE(index.find("CREATE UNIQUE INDEX"), std::string::npos) << index;
            EXPECT_NE(index.find("lower((\"Name\")::text) DESC"), std::string::npos) << index;
            EXPECT_EQ(one(t, "SELECT is_nullable FROM information_schema.columns WHERE table_schema = '" + db
                    + "' AND table_name = 'ITEMS' AND column_name = 'Name'"), "NO");
            EXPECT_EQ(one(t, "SELECT column_default FROM information_schema.columns WHERE table_schema = '" + db
                    + "' AND table_name = 'ITEMS' AND column_name = 'Price'"), "1.50");
            EXPECT_EQ(one(t, "SELECT column_default FROM information_schema.columns WHERE table_schema = '" + db
                    + "' AND table_name = 'ITEMS' AND column_name = 'Day'"), "'2024-02-29'::date");
            EXPECT_EQ(one(t, "SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = '\"ITEMS\"'::regclass AND conname = 'ITEMS_Qty_check'"),
                "CHECK (((\"Qty\" >= 1) AND (\"Qty\" <= 9)))");
            EXPECT_EQ(one(t, "SELECT confupdtype::text || convalidated::text FROM pg_constraint WHERE conrelid = '\"ITEMS\"'::regclass AND conname = "
                             "'ITEMS_codes_fkey'"), "ctrue");
            EXPECT_NE(one(t, "SELECT col_description('\"ITEMS\"'::regclass, 7)").find("lookup"), std::string::npos);
        } else {
            EXPECT_EQ(one(t, "SELECT non_unique FROM information_schema.statistics WHERE table_schema = '" + db
                    + "' AND index_name = 'ITEMS_ByName'"), "0");
            EXPECT_EQ(one(t, "SELECT is_nullable FROM information_schema.columns WHERE table_schema = '" + db
                    + "' AND table_name = 'ITEMS' AND column_name = 'Name'"), "NO");
            EXPECT_EQ(one(t, "SELECT column_default FROM information_schema.columns WHERE table_schema = '" + db
                    + "' AND table_name = 'ITEMS' AND column_name = 'Price'"), "1.50");
            EXPECT_NE(one(t, "SELECT check_clause FROM information_schema.check_constraints WHERE "
                             "constraint_schema = '" + db + "' AND constraint_name = 'ITEMS_Qty_check'"),
                "");
            EXPECT_EQ(one(t, "SELECT update_rule FROM information_schema.referential_constraints WHERE "
                             "constraint_schema = '" + db + "' AND constraint_name = 'ITEMS_codes_fkey'"),
                "CASCADE");
            EXPECT_NE(one(t, "SELECT column_comment FROM information_schema.columns WHERE table_schema = '" + db
                          + "' AND table_name = 'ITEMS' AND column_name = 'Ref'").find("lookup"),
                std::string::npos);
        }
    }
}

// Rows that break the rules all load; PostgreSQL keeps the constraints NOT
// VALID, MariaDB leaves them out, each says so and the report lists them.
// --strict fails the table instead and keeps nothing of it.
TEST_F(MigrateServers, BrokenRulesKeepEveryRowAndStrictFailsTheTable)
{
    writeRulesTables(dir.path, true);
    TempDir out;
    for (const std::string& t : targets()) {
        SCOPED_TRACE(t);
        const bool pgTarget = t.starts_with("postgresql");
        const fs::path report = out / (pgTarget ? "pg.txt" : "my.txt");
        const Result r = pdxexport({"--to", t, "--all", "--report", report.string(), dir.str()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(one(t, "SELECT count(*) FROM " + q(t, "ITEMS")), "4");
        const std::string text = readFile(report);
        if (pgTarget) {
            EXPECT_EQ(one(t, "SELECT convalidated::text FROM pg_constraint WHERE conrelid = '\"ITEMS\"'::regclass AND conname = 'ITEMS_Qty_check'"),
                "false");
            EXPECT_EQ(one(t, "SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = '\"ITEMS\"'::regclass AND conname = "
                             "'ITEMS_Name_not_null'"),
                "CHECK ((\"Name\" IS NOT NULL)) NOT VALID");
            EXPECT_EQ(one(t, "SELECT convalidated::text FROM pg_constraint WHERE conrelid = '\"ITEMS\"'::regclass AND conname = 'ITEMS_codes_fkey'"),
                "false");
            EXPECT_EQ(one(t, "SELECT count(*) FROM pg_indexes WHERE schemaname = '" + db + "' AND indexname = 'ITEMS_ByName'"), "0");
            EXPECT_NE(r.err.find("added NOT VALID: 2 rows break it"), std::string::npos) << r.err;
            EXPECT_NE(text.find("ITEMS\tcheck\tITEMS_Qty_check\tnot-valid\t2\t"), std::string::npos) << text;
            EXPECT_NE(text.find("ITEMS\tindex\tITEMS_ByName\tleft-out\t1\t"), std::string::npos) << text;
            EXPECT_NE(text.find("ITEMS\tforeign-key\tITEMS_codes_fkey\tnot-valid\t1\t"), std::string::npos) << text;
            // New rows are held to the rules.
            EXPECT_THROW(query(t, "INSERT INTO \"ITEMS\" (\"Id\", \"Qty\") VALUES (9, 50)"), std::runtime_error);
        } else {
            EXPECT_EQ(one(t, "SELECT count(*) FROM information_schema.check_constraints WHERE constraint_schema = '"
                    + db + "'"), "0");
            EXPECT_EQ(one(t, "SELECT count(*) FROM information_schema.referential_constraints WHERE "
                             "constraint_schema = '" + db + "'"), "0");
            EXPECT_EQ(one(t, "SELECT is_nullable FROM information_schema.columns WHERE table_schema = '" + db
                    + "' AND table_name = 'ITEMS' AND column_name = 'Name'"), "YES");
            EXPECT_NE(r.err.find("warning: ITEMS: `Qty` >= 1 AND `Qty` <= 9 left out: 2 rows break it"),
                std::string::npos) << r.err;
            EXPECT_NE(text.find("ITEMS\tcheck\tITEMS_Qty_check\tleft-out\t2\t"), std::string::npos) << text;
            EXPECT_NE(text.find("ITEMS\tnot-null\t\tleft-out\t1\t"), std::string::npos) << text;
            // The binary collation keeps "Ann" and "ann" apart: the index stays.
            EXPECT_NE(text.find("ITEMS\tindex\tITEMS_ByName\tcarried\t0\t"), std::string::npos) << text;
        }
        query(t, "DROP TABLE " + q(t, "ITEMS"));
        const fs::path strictReport = out / (pgTarget ? "pg-strict.txt" : "my-strict.txt");
        const Result strict = pdxexport({"--to", t, "--strict", "--report", strictReport.string(), dir.str(), "ITEMS"});
        EXPECT_EQ(strict.status, 1);
        EXPECT_NE(strict.err.find("ITEMS: not loaded: --strict: "), std::string::npos) << strict.err;
        // The report lists the table that failed by its broken rules.
        const std::string failed = readFile(strictReport);
        EXPECT_NE(failed.find(std::string("ITEMS\tcheck\tITEMS_Qty_check\t") + (pgTarget ? "not-valid" : "left-out")
                      + "\t2\t"),
            std::string::npos)
            << failed;
        EXPECT_NE(failed.find("--strict failed the table\n"), std::string::npos) << failed;
        EXPECT_EQ(one(t, pgTarget ? "SELECT count(*) FROM pg_tables WHERE schemaname = '" + db + "' AND tablename = 'ITEMS'"
                                  : "SELECT count(*) FROM information_schema.tables WHERE table_schema = '" + db
                            + "' AND table_name = 'ITEMS'"),
            "0");
    }
}

// A script loaded by the dialect's own client gives the catalog that the
// direct load gives, broken rules included.
TEST_F(MigrateServers, AScriptGivesTheSameRulesAsTheDirectLoad)
{
    writeRulesTables(dir.path, true);
    const std::string scripted = db + "_s";
    pg.query("DROP SCHEMA IF EXISTS " + scripted + " CASCADE; CREATE SCHEMA " + scripted);
    My().query("DROP DATABASE IF EXISTS " + scripted);
    My().query("CREATE DATABASE " + scripted + " CHARACTER SET utf8mb4");
    TempDir out;
    for (const std::string& t : targets()) {
        SCOPED_TRACE(t);
        const bool pgTarget = t.starts_with("postgresql");
        ASSERT_EQ(pdxexport({"--to", t, "--all", dir.str()}).status, 0);
        const fs::path script = out / (pgTarget ? "pg.sql" : "my.sql");
        ASSERT_EQ(pdxexport({"--format", "sql", "--dialect", pgTarget ? "postgresql" : "mysql", dir.str(),
                      script.string()})
                      .status,
            0);
        const std::string client = pgTarget
            ? "PGOPTIONS=-csearch_path=" + scripted + " psql -X -q -h " + shellQuote(env("PDX_PG_SOCKDIR")) + " -U "
                + shellQuote(env("PDX_PG_USER")) + " -d pdx -f " + shellQuote(script.string())
            : "mariadb --no-defaults -S " + shellQuote(env("PDX_MY_SOCKET")) + " -u root " + scripted + " < "
                + shellQuote(script.string());
        ASSERT_EQ(std::system((client + " >/dev/null 2>&1").c_str()), 0) << client;
        const auto rules = [&](const std::string& schema) {
            if (pgTarget)
                return pg.query("SELECT c.conname || ' ' || c.contype::text || ' ' || c.convalidated::text FROM pg_constraint c "
                                "JOIN pg_namespace n ON n.oid = c.connamespace WHERE n.nspname = '" + schema
                    + "' UNION ALL SELECT indexname FROM pg_indexes WHERE schemaname = '" + schema + "' ORDER BY 1");
            return My().query("SELECT concat_ws(' ', table_name, index_name, non_unique) FROM "
                              "information_schema.statistics WHERE table_schema = '" + schema
                + "' UNION ALL SELECT concat_ws(' ', table_name, column_name, is_nullable, column_default) FROM "
                  "information_schema.columns WHERE table_schema = '" + schema
                + "' UNION ALL SELECT constraint_name FROM information_schema.table_constraints WHERE "
                  "constraint_schema = '" + schema + "' ORDER BY 1");
        };
        const std::vector<std::string> direct = rules(db);
        EXPECT_EQ(direct, rules(scripted));
        EXPECT_GT(direct.size(), 3u);
    }
}

// A minimum, maximum and default on a field of every type whose value lies
// in the record: each server takes the literals, the rows keep the rules,
// and a row outside them is refused.
TEST_F(MigrateServers, RulesOnEveryTypeAreTakenAndHold)
{
    const std::size_t rules = writeTypesTable(dir.path);
    TempDir out;
    for (const std::string& t : targets()) {
        SCOPED_TRACE(t);
        const fs::path report = out / "r.txt";
        const Result r = pdxexport({"--to", t, "--force", "--report", report.string(), dir.str(), "TYPES"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string text = readFile(report);
        EXPECT_EQ(text.find("left-out"), std::string::npos) << text;
        const bool pgTarget = t.starts_with("postgresql");
        EXPECT_EQ(one(t, pgTarget ? "SELECT count(*) FROM pg_constraint WHERE conrelid = '\"TYPES\"'::regclass AND "
                                    "contype = 'c'"
                                  : "SELECT count(*) FROM information_schema.check_constraints WHERE "
                                    "constraint_schema = '" + db + "'"),
            std::to_string(rules));
        // A new row takes every default and keeps every rule.
        query(t, "INSERT INTO " + q(t, "TYPES") + " (" + q(t, "Id") + ") VALUES (2)");
        EXPECT_EQ(one(t, "SELECT " + q(t, "A") + " FROM " + q(t, "TYPES") + " WHERE " + q(t, "Id") + " = 2"), "it's");
        EXPECT_EQ(one(t, "SELECT " + q(t, "B") + " FROM " + q(t, "TYPES") + " WHERE " + q(t, "Id") + " = 2"), "1.50");
        EXPECT_THROW(query(t, "INSERT INTO " + q(t, "TYPES") + " (" + q(t, "Id") + ", " + q(t, "D") + ") VALUES (3, "
                         + "DATE '1980-01-01')"),
            std::runtime_error);
    }
}

} // namespace
