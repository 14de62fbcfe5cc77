// SPDX-License-Identifier: MIT
// The SQL forms of a migration without a server: names each dialect can
// hold, the DDL, and every value in COPY text, LOAD DATA text and SQL
// literals.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/paradox.h"
#include "output/sql_migrate.h"
#include "rules_fixture.h"
#include "table_writer.h"
#include "temp_dir.h"

using namespace pdx;
using namespace pdx::test;

namespace {

std::string repeat(std::string_view s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(SqlNames, EachDialectKeepsWhatItCanAndMakesTheRestUnique)
{
    const std::string jp = repeat("\xE5\x90\x8D", 30); // 名 x 30: 90 bytes
    struct Case {
        SqlDialect dialect;
        std::vector<std::string> in, out;
    } cases[] = {
        // PostgreSQL: 63 bytes, cut at a character's end; case matters.
        {SqlDialect::PostgreSql, {"Name", "NAME", repeat("a", 70), repeat("a", 64), jp, ""},
         {"Name", "NAME", repeat("a", 63), repeat("a", 61) + "_2", repeat("\xE5\x90\x8D", 21), "field"}},
        // MySQL: 64 characters, trailing spaces dropped, case ignored.
        {SqlDialect::MySql, {"Name", "NAME", "Code  ", jp + jp + jp, "x"},
         {"Name", "NAME_2", "Code", repeat("\xE5\x90\x8D", 64), "x"}},
        // SQLite: ASCII case ignored, its own prefix avoided.
        {SqlDialect::Sqlite, {"a", "A", "sqlite_x", "Ab"}, {"a", "A_2", "_sqlite_x", "Ab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sqlDialectName(c.dialect));
        EXPECT_EQ(SqlNames(c.dialect).columns(c.in), c.out);
    }
    SqlNames tables(SqlDialect::MySql);
    EXPECT_EQ(tables.table("Orders"), "Orders");
    EXPECT_EQ(tables.table("ORDERS"), "ORDERS_2");
}

// A table with one field of each kind, a row of values that need escaping
// and a blank row.
struct Fixture {
    TempDir dir;
    std::unique_ptr<Table> table;
    Fixture()
    {
        TableOptions o;
        o.keyFields = 1;
        TableWriter w(dir / "T.DB",
            {{"Id", FieldType::AutoIncrement}, {"Name", FieldType::Alpha, 20}, {"Amount", FieldType::BCD, 2},
             {"Day", FieldType::Date}, {"At", FieldType::Time}, {"Stamp", FieldType::Timestamp},
             {"Ok", FieldType::Logical}, {"Raw", FieldType::Bytes, 3}, {"Note", FieldType::Memo, 11},
             {"Price", FieldType::Number}},
            o);
        w.addRecord({Value::integer(7), Value::text("a'b\\c\td"), Value::bcd("-12.50"), Value::date(2024, 2, 29),
            Value::time(3723004), Value::timestamp(2001, 2, 3, 4, 5, 6, 70), Value::logical(true),
            Value::bytes(std::string("\x00\xff\x10", 3)), Value::text("line1\nline2"), Value::number(0.1)});
        w.addRecord({Value::integer(9), Value::blank(), Value::blank(), Value::blank(), Value::blank(),
            Value::blank(), Value::logical(false), Value::blank(), Value::blank(), Value::blank()});
        w.finish();
        table = Table::open(dir / "T.DB");
    }
    std::vector<std::string> rows(SqlDialect d, SqlRowForm f) const
    {
        SqlRows r(*table, d, f);
        std::vector<std::string> out;
        std::string s;
        while (r.next(s)) {
            out.push_back(s);
            s.clear();
        }
        EXPECT_EQ(r.identityMax(), 9);
        return out;
    }
};

TEST(SqlRows, EveryValueInEveryForm)
{
    const Fixture f;
    EXPECT_EQ(f.rows(SqlDialect::PostgreSql, SqlRowForm::PgCopyText),
        (std::vector<std::string>{
            "7\ta'b\\\\c\\td\t-12.50\t2024-02-29\t01:02:03.004\t2001-02-03 04:05:06.070\tt\t\\\\x00ff10\t"
            "line1\\nline2\t0.1\n",
            "9\t\\N\t\\N\t\\N\t\\N\t\\N\tf\t\\N\t\\N\t\\N\n"}));
    EXPECT_EQ(f.rows(SqlDialect::MySql, SqlRowForm::MySqlInfile),
        (std::vector<std::string>{
            "7\ta'b\\\\c\\td\t-12.50\t2024-02-29\t01:02:03.004\t2001-02-03 04:05:06.070\t1\t00ff10\t"
            "line1\\nline2\t0.1\n",
            "9\t\\N\t\\N\t\\N\t\\N\t\\N\t0\t\\N\t\\N\t\\N\n"}));
    EXPECT_EQ(f.rows(SqlDialect::MySql, SqlRowForm::SqlLiterals),
        (std::vector<std::string>{
            "(7,'a\\'b\\\\c\td',-12.50,'2024-02-29','01:02:03.004','2001-02-03 04:05:06.070',TRUE,X'00ff10',"
            "'line1\\nline2',0.1)",
            "(9,NULL,NULL,NULL,NULL,NULL,FALSE,NULL,NULL,NULL)"}));
    EXPECT_EQ(f.rows(SqlDialect::Sqlite, SqlRowForm::SqlLiterals),
        (std::vector<std::string>{
            "(7,'a''b\\c\td','-12.50','2024-02-29','01:02:03.004','2001-02-03 04:05:06.070',1,X'00ff10',"
            "'line1\nline2',0.1)",
            "(9,NULL,NULL,NULL,NULL,NULL,0,NULL,NULL,NULL)"}));
}

TEST(SqlDdl, KeysWhereEachDialectWantsThemAndTheIdentityContinues)
{
    const Fixture f;
    const SqlNames pgNames(SqlDialect::PostgreSql);
    SqlTable t = describeForSql(*f.table, "T", pgNames);
    ASSERT_EQ(t.primaryKey, std::vector<std::size_t>{0});
    t.identityNext = 10;
    const SqlDdl pg(SqlDialect::PostgreSql);
    const std::string create = pg.createTable(t);
    EXPECT_NE(create.find("\"Id\" integer GENERATED BY DEFAULT AS IDENTITY"), std::string::npos) << create;
    EXPECT_NE(create.find("\"Amount\" numeric(32,2)"), std::string::npos) << create;
    EXPECT_EQ(create.find("PRIMARY KEY"), std::string::npos) << "PostgreSQL adds the key after the data";
    EXPECT_EQ(pg.afterData(t), (std::vector<std::string>{"ALTER TABLE \"T\" ADD PRIMARY KEY (\"Id\")",
                                   "ALTER TABLE \"T\" ALTER COLUMN \"Id\" RESTART WITH 10"}));

    const SqlDdl my(SqlDialect::MySql);
    const std::string myCreate = my.createTable(t);
    EXPECT_NE(myCreate.find("`Id` INT AUTO_INCREMENT"), std::string::npos) << myCreate;
    EXPECT_NE(myCreate.find("PRIMARY KEY (`Id`)"), std::string::npos) << myCreate;
    EXPECT_EQ(my.afterData(t), (std::vector<std::string>{"ALTER TABLE `T` AUTO_INCREMENT = 10"}));

    // Indexes come after the data; the foreign keys after every table's
    // keys.
    t.indexes.push_back({"T_Name", {1}, false, {}, false, -1});
    t.foreignKeys.push_back({"T_fk", {1}, "Other", {"Code"}, "", false, -1});
    const std::vector<std::string> after = pg.afterData(t);
    EXPECT_NE(std::find(after.begin(), after.end(), "CREATE INDEX \"T_Name\" ON \"T\" (\"Name\")"), after.end());
    const std::vector<SqlStatement> fks = pg.foreignKeys(t);
    ASSERT_EQ(fks.size(), 1u);
    EXPECT_EQ(fks[0].sql, "ALTER TABLE \"T\" ADD CONSTRAINT \"T_fk\" FOREIGN KEY (\"Name\") REFERENCES \"Other\" (\"Code\")");
}

TEST(SqlScript, MySqlInsertsStayWithinTheirBoundAndTheIdentityFollowsTheData)
{
    TempDir dir;
    TableWriter w(dir / "N.DB", {{"Id", FieldType::AutoIncrement}, {"Text", FieldType::Alpha, 50}});
    for (int i = 1; i <= 1000; ++i)
        w.addRecord({Value::integer(i), Value::text(repeat("x", 40))});
    w.finish();
    const auto t = Table::open(dir / "N.DB");
    SqlNames names(SqlDialect::MySql);
    const std::vector<SqlTable> forms{describeForSql(*t, names.table("N"), names)};
    SqlScriptOptions o;
    o.dialect = SqlDialect::MySql;
    o.insertBytes = 4096;
    std::string script;
    writeSqlScript({t.get()}, forms, o, [&](std::string_view s) { script += s; });
    std::size_t inserts = 0, rows = 0;
    for (std::size_t at = 0; (at = script.find("INSERT INTO", at)) != std::string::npos; ++at) {
        const std::size_t end = script.find(";\n", at);
        EXPECT_LE(end - at, 4096u);
        ++inserts;
        for (std::size_t r = at; (r = script.find("(", r + 1)) < end;)
            ++rows;
    }
    EXPECT_EQ(rows, 1000u + inserts); // each row, and the column list of each INSERT
    EXPECT_GT(inserts, 10u);
    EXPECT_NE(script.find("ALTER TABLE `N` AUTO_INCREMENT = 1001;"), std::string::npos);
}

// --- The structure's rules -------------------------------------------------

TEST(SqlNames, ConstraintNamesFitTheDialectAndStayDistinctFromTablesAndEachOther)
{
    SqlNames pg(SqlDialect::PostgreSql);
    const std::string longTable = repeat("t", 60);
    EXPECT_EQ(pg.table(longTable), longTable);
    EXPECT_EQ(pg.table("Items_ByName"), "Items_ByName");
    // 63 bytes at most; a name taken (by an index or a table) gets "_2".
    EXPECT_EQ(pg.constraint(longTable + "_ByName"), repeat("t", 60) + "_By");
    EXPECT_EQ(pg.constraint(longTable + "_ByName"), repeat("t", 60) + "__2");
    EXPECT_EQ(pg.constraint("Items_ByName"), "Items_ByName_2");
    SqlNames my(SqlDialect::MySql);
    EXPECT_EQ(my.constraint("Items_fkey"), "Items_fkey");
    EXPECT_EQ(my.constraint("ITEMS_FKEY"), "ITEMS_FKEY_2"); // MySQL ignores the case of names
}

struct RulesRun {
    TempDir dir;
    std::unique_ptr<Table> items;
    SqlRunTables run;
    explicit RulesRun(bool broken, std::vector<std::string> tables = {"CODES", "ITEMS"})
    {
        writeRulesTables(dir.path, broken);
        items = Table::open(dir / "ITEMS.DB");
        for (const std::string& t : tables)
            run.names.emplace_back(t, t);
        run.open = [this](const std::string& name) { return Table::open(dir / (name + ".DB")); };
    }
    SqlTable form(SqlDialect d) const
    {
        SqlNames names(d);
        for (const auto& [from, to] : run.names)
            names.table(from);
        SqlTable t = describeForSql(*items, "ITEMS", names);
        t.sourceName = "ITEMS";
        addStructure(t, *items, readStructure(*items), names, run);
        checkRules(*items, t, d, run);
        return t;
    }
};

const SqlRule* ruleOf(const SqlTable& t, SqlRuleKind k)
{
    for (const SqlRule& r : t.rules)
        if (r.kind == k)
            return &r;
    return nullptr;
}

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += x + ";\n";
    return s;
}

// Rows that keep every rule: each rule in the DDL of each dialect, where
// the dialect takes it.
TEST(SqlStructure, EveryRuleInTheDdlOfEachDialect)
{
    const RulesRun r(false);
    struct Case {
        SqlDialect dialect;
        std::vector<std::string> create, after, foreignKeys;
    } cases[] = {
        {SqlDialect::PostgreSql,
         {"\"Price\" numeric(32,2) DEFAULT 1.50", "\"Day\" date DEFAULT DATE '2024-02-29'"},
         {"CREATE UNIQUE INDEX \"ITEMS_ByName\" ON \"ITEMS\" (lower(\"Name\") DESC);",
          "ALTER TABLE \"ITEMS\" ALTER COLUMN \"Name\" SET NOT NULL;",
          "ALTER TABLE \"ITEMS\" ADD CONSTRAINT \"ITEMS_Qty_check\" CHECK (\"Qty\" >= 1 AND \"Qty\" <= 9);",
          "COMMENT ON COLUMN \"ITEMS\".\"Ref\" IS 'lookup: a value of the first field of the table \"OTHER.DB\"';"},
         {"ALTER TABLE \"ITEMS\" ADD CONSTRAINT \"ITEMS_codes_fkey\" FOREIGN KEY (\"Code\") REFERENCES \"CODES\" "
          "(\"Code\") ON UPDATE CASCADE"}},
        {SqlDialect::MySql,
         {"`Price` DECIMAL(32,2) DEFAULT 1.50", "`Day` DATE DEFAULT DATE '2024-02-29'",
          "`Ref` VARCHAR(6) COMMENT 'lookup: a value of the first field of the table \"OTHER.DB\"'"},
         {"CREATE UNIQUE INDEX `ITEMS_ByName` ON `ITEMS` (`Name` DESC);",
          "ALTER TABLE `ITEMS` MODIFY COLUMN `Name` VARCHAR(10) NOT NULL;",
          "ALTER TABLE `ITEMS` ADD CONSTRAINT `ITEMS_Qty_check` CHECK (`Qty` >= 1 AND `Qty` <= 9);"},
         {"ALTER TABLE `ITEMS` ADD CONSTRAINT `ITEMS_codes_fkey` FOREIGN KEY (`Code`) REFERENCES `CODES` (`Code`) "
          "ON UPDATE CASCADE"}},
        // SQLite cannot add constraints to a table: all in CREATE TABLE.
        {SqlDialect::Sqlite,
         {"\"Name\" TEXT NOT NULL,", "\"Price\" TEXT DEFAULT '1.50'", "\"Day\" TEXT DEFAULT '2024-02-29'",
          "\"Ref\" TEXT, -- lookup: a value of the first field of the table \"OTHER.DB\"\n",
          "CONSTRAINT \"ITEMS_Qty_check\" CHECK (\"Qty\" >= 1 AND \"Qty\" <= 9)",
          "CONSTRAINT \"ITEMS_codes_fkey\" FOREIGN KEY (\"Code\") REFERENCES \"CODES\" (\"Code\") ON UPDATE CASCADE"},
         {"CREATE UNIQUE INDEX \"ITEMS_ByName\" ON \"ITEMS\" (\"Name\" COLLATE NOCASE DESC);"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sqlDialectName(c.dialect));
        const SqlTable t = r.form(c.dialect);
        for (const SqlRule& rule : t.rules) {
            EXPECT_EQ(rule.state, SqlRuleState::Carried) << rule.text << ": " << rule.why;
            EXPECT_EQ(rule.violations, 0u) << rule.text;
        }
        const SqlDdl ddl(c.dialect);
        const std::string create = ddl.createTable(t);
        for (const std::string& part : c.create)
            EXPECT_NE(create.find(part), std::string::npos) << part << "\nin\n" << create;
        const std::string after = joined(ddl.afterData(t));
        for (const std::string& part : c.after)
            EXPECT_NE(after.find(part), std::string::npos) << part << "\nin\n" << after;
        std::vector<std::string> fks;
        for (const SqlStatement& s : ddl.foreignKeys(t))
            fks.push_back(s.sql);
        EXPECT_EQ(fks, c.foreignKeys);
    }
}

// Rows that break the rules: counted, and the rule weakened (PostgreSQL)
// or left out; the data is the same either way.
TEST(SqlStructure, BrokenRulesAreCountedAndSettledForEachDialect)
{
    const RulesRun r(true);
    struct Expect {
        SqlRuleKind kind;
        std::uint64_t rows;
        SqlRuleState state;
    };
    struct Case {
        SqlDialect dialect;
        std::vector<Expect> rules;
    } cases[] = {
        {SqlDialect::PostgreSql,
         {{SqlRuleKind::Index, 1, SqlRuleState::LeftOut}, {SqlRuleKind::NotNull, 1, SqlRuleState::NotValid},
          {SqlRuleKind::Check, 2, SqlRuleState::NotValid}, {SqlRuleKind::ForeignKey, 1, SqlRuleState::NotValid},
          {SqlRuleKind::Default, 0, SqlRuleState::Carried}}},
        // MySQL's tables compare text exactly: "Ann" and "ann" differ.
        {SqlDialect::MySql,
         {{SqlRuleKind::Index, 0, SqlRuleState::Carried}, {SqlRuleKind::NotNull, 1, SqlRuleState::LeftOut},
          {SqlRuleKind::Check, 2, SqlRuleState::LeftOut}, {SqlRuleKind::ForeignKey, 1, SqlRuleState::LeftOut}}},
        {SqlDialect::Sqlite,
         {{SqlRuleKind::Index, 1, SqlRuleState::LeftOut}, {SqlRuleKind::NotNull, 1, SqlRuleState::LeftOut},
          {SqlRuleKind::Check, 2, SqlRuleState::LeftOut}, {SqlRuleKind::ForeignKey, 1, SqlRuleState::LeftOut}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sqlDialectName(c.dialect));
        const SqlTable t = r.form(c.dialect);
        for (const Expect& e : c.rules) {
            const SqlRule* rule = ruleOf(t, e.kind);
            ASSERT_NE(rule, nullptr) << sqlRuleKindName(e.kind);
            EXPECT_EQ(rule->violations, e.rows) << rule->text;
            EXPECT_EQ(rule->state, e.state) << rule->text;
        }
        const SqlDdl ddl(c.dialect);
        const std::string all = ddl.createTable(t) + joined(ddl.afterData(t));
        if (c.dialect == SqlDialect::PostgreSql) {
            EXPECT_NE(all.find("ADD CONSTRAINT \"ITEMS_Name_not_null\" CHECK (\"Name\" IS NOT NULL) NOT VALID"),
                std::string::npos) << all;
            EXPECT_NE(all.find("CHECK (\"Qty\" >= 1 AND \"Qty\" <= 9) NOT VALID"), std::string::npos) << all;
            EXPECT_EQ(all.find("SET NOT NULL"), std::string::npos) << all;
            ASSERT_EQ(ddl.foreignKeys(t).size(), 1u);
            EXPECT_NE(ddl.foreignKeys(t)[0].sql.find("ON UPDATE CASCADE NOT VALID"), std::string::npos);
        } else {
            EXPECT_EQ(all.find("NOT NULL"), std::string::npos) << all;
            EXPECT_EQ(all.find("CHECK"), std::string::npos) << all;
            EXPECT_TRUE(ddl.foreignKeys(t).empty());
            EXPECT_EQ(all.find("FOREIGN KEY"), std::string::npos) << all;
        }
        // A default is never broken by rows.
        EXPECT_NE(all.find("DEFAULT"), std::string::npos) << all;
    }
}

// A link to a master outside the run is left out; so is a unique index
// that MySQL could hold only on a prefix of a long column.
TEST(SqlStructure, WhatADialectOrTheRunCannotHoldIsLeftOutWithItsReason)
{
    const RulesRun r(false, {"ITEMS"});
    const SqlTable t = r.form(SqlDialect::PostgreSql);
    const SqlRule* fk = ruleOf(t, SqlRuleKind::ForeignKey);
    ASSERT_NE(fk, nullptr);
    EXPECT_EQ(fk->state, SqlRuleState::LeftOut);
    EXPECT_NE(fk->why.find("CODES"), std::string::npos) << fk->why;
    EXPECT_TRUE(t.foreignKeys.empty());

    TempDir dir;
    const std::vector<FieldSpec> fields{{"Id", FieldType::Long}, {"Note", FieldType::Memo, 10}};
    writeTable(dir / "M.DB", fields, {{Value::integer(1), Value::text("a")}});
    IndexSpec ix;
    ix.fields = {2};
    ix.name = "ByNote";
    ix.unique = true;
    writeIndexFile(dir / "M.DB", fields, 0, ix);
    const auto m = Table::open(dir / "M.DB");
    for (const bool unique : {true, false}) {
        SqlNames names(SqlDialect::MySql);
        SqlTable form = describeForSql(*m, names.table("M"), names);
        TableStructure s = readStructure(*m);
        ASSERT_EQ(s.indexes.size(), 1u);
        s.indexes[0].unique = unique;
        addStructure(form, *m, s, names, {});
        checkRules(*m, form, SqlDialect::MySql, {});
        const std::string after = joined(SqlDdl(SqlDialect::MySql).afterData(form));
        if (unique) {
            EXPECT_EQ(form.rules[0].state, SqlRuleState::LeftOut);
            EXPECT_EQ(after.find("INDEX"), std::string::npos) << after;
        } else {
            EXPECT_NE(after.find("CREATE INDEX `M_ByNote` ON `M` (`Note`(255));"), std::string::npos) << after;
        }
    }
}

// A script carries the structure as a direct load does: the links after
// every table's keys, the broken rules as the dialect settles them.
TEST(SqlScript, TheStructureFollowsTheDataAndTheLinksComeLast)
{
    const RulesRun r(true);
    const auto codes = Table::open(r.dir / "CODES.DB");
    SqlNames names(SqlDialect::PostgreSql);
    for (const auto& [from, to] : r.run.names)
        names.table(from);
    std::vector<SqlTable> forms{describeForSql(*r.items, "ITEMS", names), describeForSql(*codes, "CODES", names)};
    addStructure(forms[0], *r.items, readStructure(*r.items), names, r.run);
    checkRules(*r.items, forms[0], SqlDialect::PostgreSql, r.run);
    SqlScriptOptions o;
    o.dialect = SqlDialect::PostgreSql;
    std::string script;
    writeSqlScript({r.items.get(), codes.get()}, forms, o, [&](std::string_view s) { script += s; });
    const std::size_t copy = script.rfind("\\.\n");
    const std::size_t masterKey = script.find("ALTER TABLE \"CODES\" ADD PRIMARY KEY");
    const std::size_t check = script.find("CHECK (\"Qty\" >= 1 AND \"Qty\" <= 9) NOT VALID");
    const std::size_t fk = script.find("FOREIGN KEY (\"Code\") REFERENCES \"CODES\" (\"Code\") ON UPDATE CASCADE NOT VALID");
    ASSERT_NE(fk, std::string::npos) << script;
    EXPECT_LT(copy, check);
    EXPECT_LT(masterKey, fk);
    EXPECT_EQ(script.find("ITEMS_ByName"), std::string::npos) << "a unique index that rows break is left out";
}

} // namespace

namespace {

struct CliRun {
    int status = -1;
    std::string err;
};

CliRun runPdxexport(const std::string& args, const std::filesystem::path& errFile)
{
    const int w = std::system((std::string("'") + PDX_PDXEXPORT + "' " + args + " 2>'" + errFile.string() + "'").c_str());
    CliRun r;
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    std::ifstream f(errFile);
    r.err.assign(std::istreambuf_iterator<char>(f), {});
    return r;
}

// The options of migrations go together as they should, and a script is an
// output like the others: named when whole, an existing file kept without
// --force.
TEST(SqlScript, OptionsAndTheOutputFile)
{
    TempDir dir;
    {
        TableWriter w(dir / "A.DB", {{"X", FieldType::Short}});
        w.addRecord({Value::integer(1)});
    }
    const std::string d = "'" + dir.str() + "'";
    const std::string err = (dir / "err").string();
    struct Case {
        std::string args;
        std::string message;
    } usage[] = {
        {"--dialect sqlite " + d + " A", "--dialect goes with --format sql"},
        {"--format sql " + d + " A -", "--format sql needs --dialect"},
        {"--format sql --dialect sqlite --replace --append " + d + " A -", "--replace and --append do not go together"},
        {"--format xlsx --to postgresql:///x " + d + " A", "--to and --format do not go together"},
        {"--replace " + d + " A", "--replace goes with --to or --format sql"},
        {"--format sql --dialect oracle " + d + " A -", "unknown dialect \"oracle\""},
        {"--format sql --dialect mysql --no-header " + d + " A -", "--no-header goes with --format csv or tsv only"},
        {"--to postgresql:///x " + d, "--to takes a folder and a table, or a folder with --all"},
        {"--count --to postgresql:///x " + d + " A", "--count does not go with --to or --format sql"},
        {"--report r.txt --format xlsx --all " + d + " x.xlsx", "--report goes with --salvage, --to, --format sql"},
        {"--report '" + (dir / "s.sql").string() + "' --format sql --dialect sqlite " + d + " '" + (dir / "s.sql").string()
                + "'",
            "--report names the export's own output"},
        {"--report '" + (dir / "s.db3").string() + "' --format sqlite --all " + d + " '" + (dir / "s.db3").string()
                + "'",
            "--report names the export's own output"},
    };
    for (const Case& c : usage) {
        SCOPED_TRACE(c.args);
        const CliRun r = runPdxexport(c.args, err);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const std::string out = (dir / "out" / "a.sql").string();
    std::filesystem::create_directory(dir / "out");
    ASSERT_EQ(runPdxexport("--format sql --dialect sqlite " + d + " '" + out + "'", err).status, 0);
    std::ifstream f(out);
    const std::string script((std::istreambuf_iterator<char>(f)), {});
    EXPECT_NE(script.find("INSERT INTO \"A\" (\"X\") VALUES\n(1);"), std::string::npos) << script;
    const CliRun again = runPdxexport("--format sql --dialect sqlite " + d + " '" + out + "'", err);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
    EXPECT_EQ(runPdxexport("--force --format sql --dialect sqlite " + d + " A '" + out + "'", err).status, 0);
    // Never over a file of the tables' folder.
    EXPECT_NE(runPdxexport("--force --format sql --dialect sqlite " + d + " A " + "'" + (dir / "A.DB").string() + "'",
                  err).status,
        0);
    EXPECT_TRUE(std::filesystem::exists(dir / "A.DB"));
}

// The rows of the first column of `sql` in the SQLite database `db`.
std::vector<std::string> sqliteColumn(sqlite3* db, const std::string& sql)
{
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* v = sqlite3_column_text(st, 0);
        out.push_back(v ? reinterpret_cast<const char*>(v) : "NULL");
    }
    sqlite3_finalize(st);
    return out;
}

struct SqliteFile {
    sqlite3* db = nullptr;
    explicit SqliteFile(const std::filesystem::path& p)
    {
        EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    }
    ~SqliteFile() { sqlite3_close(db); }
};

// --format sqlite carries the rules as the SQLite script does; rows that
// break one are kept and the rule left out (warned, reported); --strict
// fails that table (the export) or the whole script.
TEST(SqlScript, TheSqliteExportCarriesTheRulesAsTheScriptDoes)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "ok");
    std::filesystem::create_directory(dir / "broken");
    writeRulesTables(dir / "ok", false);
    writeRulesTables(dir / "broken", true);
    const std::string err = (dir / "err").string();
    const auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };

    // Whole rules: the export and the script give the same indexes,
    // columns and links, and the rules hold for new rows.
    ASSERT_EQ(runPdxexport("--format sqlite --all " + q(dir / "ok") + " " + q(dir / "ok.sqlite"), err).status, 0);
    ASSERT_EQ(runPdxexport("--format sql --dialect sqlite " + q(dir / "ok") + " " + q(dir / "ok.sql"), err).status, 0);
    std::ifstream f(dir / "ok.sql");
    const std::string script((std::istreambuf_iterator<char>(f)), {});
    const SqliteFile exported(dir / "ok.sqlite"), loaded(dir / "fromscript.sqlite");
    ASSERT_EQ(sqlite3_exec(loaded.db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(loaded.db);
    for (const std::string& sql :
        {std::string("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            std::string("SELECT \"from\" || ' ' || \"table\" || ' ' || \"to\" || ' ' || on_update FROM "
                        "pragma_foreign_key_list('ITEMS')"),
            std::string("SELECT name || ' ' || \"notnull\" || ' ' || coalesce(dflt_value, '') FROM "
                        "pragma_table_info('ITEMS')")}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(sqliteColumn(exported.db, sql), sqliteColumn(loaded.db, sql));
    }
    EXPECT_EQ(sqliteColumn(exported.db, "SELECT \"from\" || ' ' || \"table\" || ' ' || on_update FROM "
                                        "pragma_foreign_key_list('ITEMS')"),
        std::vector<std::string>{"Code CODES CASCADE"});
    EXPECT_NE(sqlite3_exec(exported.db, "INSERT INTO \"ITEMS\" (\"Id\", \"Name\", \"Qty\") VALUES (7, 'x', 10)",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_NE(sqlite3_exec(exported.db, "INSERT INTO \"ITEMS\" (\"Id\", \"Name\") VALUES (8, 'ANN')", nullptr,
                  nullptr, nullptr),
        SQLITE_OK)
        << "the unique index ignores case";
    EXPECT_EQ(sqliteColumn(exported.db, "SELECT count(*) FROM \"ITEMS\""), std::vector<std::string>{"2"});

    // Broken rules: every row, the rules left out, said and reported.
    const CliRun r = runPdxexport("--format sqlite --all --report " + q(dir / "r.txt") + " " + q(dir / "broken") + " "
            + q(dir / "b.sqlite"),
        err);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: ITEMS: \"Qty\" >= 1 AND \"Qty\" <= 9 left out: 2 rows break it"), std::string::npos)
        << r.err;
    std::ifstream rf(dir / "r.txt");
    const std::string report((std::istreambuf_iterator<char>(rf)), {});
    EXPECT_EQ(report.rfind("table\trule\tname\tstate\trows\twhat\twhy\n", 0), 0u) << report;
    EXPECT_NE(report.find("ITEMS\tcheck\tITEMS_Qty_check\tleft-out\t2\t"), std::string::npos) << report;
    EXPECT_NE(report.find("ITEMS\tdefault\t\tcarried\t0\t"), std::string::npos) << report;
    {
        const SqliteFile b(dir / "b.sqlite");
        EXPECT_EQ(sqliteColumn(b.db, "SELECT count(*) FROM \"ITEMS\""), std::vector<std::string>{"4"});
        const std::string create = sqliteColumn(b.db, "SELECT sql FROM sqlite_master WHERE name = 'ITEMS'").at(0);
        EXPECT_EQ(create.find("CHECK"), std::string::npos) << create;
        EXPECT_EQ(create.find("FOREIGN KEY"), std::string::npos) << create;
        EXPECT_NE(create.find("DEFAULT '1.50'"), std::string::npos) << create;
    }

    // --strict: the export keeps the other tables, the script is not written.
    const CliRun strict = runPdxexport("--strict --format sqlite --all --report " + q(dir / "sr.txt") + " "
            + q(dir / "broken") + " " + q(dir / "s.sqlite"), err);
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("--strict: "), std::string::npos) << strict.err;
    // The report names the table that failed by its broken rules.
    {
        std::ifstream sr(dir / "sr.txt");
        const std::string text((std::istreambuf_iterator<char>(sr)), {});
        EXPECT_NE(text.find("ITEMS\tcheck\tITEMS_Qty_check\tleft-out\t2\t\"Qty\" >= 1 AND \"Qty\" <= 9\t--strict failed "
                            "the table\n"),
            std::string::npos)
            << text;
        EXPECT_NE(text.find("ITEMS\tnot-null\t"), std::string::npos) << text;
        EXPECT_EQ(text.find("ITEMS\tdefault\t"), std::string::npos) << "only the broken rules: " << text;
    }
    {
        const SqliteFile s(dir / "s.sqlite");
        EXPECT_EQ(sqliteColumn(s.db, "SELECT name FROM sqlite_master WHERE type = 'table'"),
            std::vector<std::string>{"CODES"});
    }
    const CliRun script2 = runPdxexport("--strict --format sql --dialect postgresql " + q(dir / "broken") + " "
            + q(dir / "s.sql"), err);
    EXPECT_EQ(script2.status, 1);
    EXPECT_NE(script2.err.find("ITEMS: --strict: "), std::string::npos) << script2.err;
    EXPECT_NE(script2.err.find("2 rows break \"Qty\" >= 1 AND \"Qty\" <= 9"), std::string::npos) << script2.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "s.sql"));
    const CliRun script3 = runPdxexport("--strict --report " + q(dir / "sr2.txt") + " --format sql --dialect mysql "
            + q(dir / "broken") + " " + q(dir / "s.sql"), err);
    EXPECT_EQ(script3.status, 1);
    std::ifstream sr2(dir / "sr2.txt");
    const std::string text2((std::istreambuf_iterator<char>(sr2)), {});
    EXPECT_NE(text2.find("ITEMS\tcheck\tITEMS_Qty_check\tleft-out\t2\t"), std::string::npos) << text2;
}

// The SQLite export makes every keyed table's primary key as the script
// does: with PRAGMA foreign_keys=ON a link's master has a key to refer to
// (else SQLite says "foreign key mismatch" on every write to the child).
TEST(SqlScript, TheSqliteExportsLinksHoldWithForeignKeysOn)
{
    TempDir dir;
    writeRulesTables(dir.path, false);
    const std::string err = (dir / "err").string();
    const auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
    ASSERT_EQ(runPdxexport("--format sqlite --all " + q(dir.path) + " " + q(dir / "e.sqlite"), err).status, 0);
    ASSERT_EQ(runPdxexport("--format sql --dialect sqlite " + q(dir.path) + " " + q(dir / "s.sql"), err).status, 0);
    std::ifstream f(dir / "s.sql");
    const std::string script((std::istreambuf_iterator<char>(f)), {});
    const SqliteFile exported(dir / "e.sqlite"), loaded(dir / "s.sqlite");
    ASSERT_EQ(sqlite3_exec(loaded.db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(loaded.db);
    for (const char* t : {"CODES", "ITEMS"}) {
        const std::string sql = std::string("SELECT name FROM pragma_table_info('") + t + "') WHERE pk > 0 ORDER BY pk";
        EXPECT_EQ(sqliteColumn(exported.db, sql), sqliteColumn(loaded.db, sql)) << t;
        EXPECT_EQ(sqliteColumn(exported.db, sql).size(), 1u) << t;
    }
    ASSERT_EQ(sqlite3_exec(exported.db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqliteColumn(exported.db, "SELECT count(*) FROM pragma_foreign_key_check"),
        std::vector<std::string>{"0"});
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(exported.db, "INSERT INTO \"ITEMS\" (\"Id\", \"Name\", \"Qty\", \"Code\") VALUES (5, 'Cy', 2, 'BB')",
                  nullptr, nullptr, &msg),
        SQLITE_OK)
        << (msg ? msg : "");
    sqlite3_free(msg);
    msg = nullptr;
    // A row with no master is refused for that reason, not for the key.
    EXPECT_NE(sqlite3_exec(exported.db, "INSERT INTO \"ITEMS\" (\"Id\", \"Name\", \"Qty\", \"Code\") VALUES (6, 'Di', 2, 'QQ')",
                  nullptr, nullptr, &msg),
        SQLITE_OK);
    EXPECT_EQ(std::string(msg ? msg : ""), "FOREIGN KEY constraint failed");
    sqlite3_free(msg);
    // The cascade reaches the child.
    EXPECT_EQ(sqlite3_exec(exported.db, "UPDATE \"CODES\" SET \"Code\" = 'CC' WHERE \"Code\" = 'BB'", nullptr,
                  nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(exported.db);
    EXPECT_EQ(sqliteColumn(exported.db, "SELECT \"Code\" FROM \"ITEMS\" WHERE \"Id\" IN (2, 5) ORDER BY 1"),
        (std::vector<std::string>{"CC", "CC"}));
}

// A keyed table whose rows repeat a key value (a damaged table) or leave
// the one INTEGER key column blank (SQLite would number it) keeps every row
// as it is, without its primary key, and says so.
TEST(SqlScript, TheSqliteExportLeavesOutAKeyThatRowsBreak)
{
    struct Case {
        const char* what;
        FieldSpec key;
        std::vector<std::vector<Value>> rows;
        std::vector<std::string> keys; // the key column as read back
    } cases[] = {
        {"a repeated Long", {"K", FieldType::Long}, {{Value::integer(1), Value::text("a")}, {Value::integer(1), Value::text("b")}},
            {"1", "1"}},
        {"a repeated Alpha", {"K", FieldType::Alpha, 4}, {{Value::text("x"), Value::text("a")}, {Value::text("x"), Value::text("b")}},
            {"x", "x"}},
        {"a blank Long", {"K", FieldType::Long}, {{Value::blank(), Value::text("a")}, {Value::integer(5), Value::text("b")}},
            {"NULL", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TableOptions keyed;
        keyed.keyFields = 1;
        writeTable(dir / "T.DB", {c.key, {"V", FieldType::Alpha, 4}}, c.rows, keyed);
        const std::string err = (dir / "err").string();
        const CliRun r = runPdxexport("--format sqlite '" + dir.str() + "' T '" + (dir / "t.sqlite").string() + "'", err);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning: T: primary key left out"), std::string::npos) << r.err;
        const SqliteFile f(dir / "t.sqlite");
        EXPECT_EQ(sqliteColumn(f.db, "SELECT \"K\" FROM \"T\" ORDER BY \"V\""), c.keys);
        EXPECT_EQ(sqliteColumn(f.db, "SELECT count(*) FROM pragma_table_info('T') WHERE pk > 0"),
            std::vector<std::string>{"0"});
    }
}

// A minimum, maximum and default on every type: SQLite takes the CREATE
// TABLE, a new row gets the defaults, and a row outside a range is refused.
TEST(SqlScript, SqliteTakesTheRulesOfEveryType)
{
    TempDir dir;
    const std::size_t rules = writeTypesTable(dir.path);
    const std::string err = (dir / "err").string();
    const CliRun r = runPdxexport("--format sqlite '" + dir.str() + "' TYPES '" + (dir / "t.sqlite").string() + "'", err);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const SqliteFile f(dir / "t.sqlite");
    const std::string create = sqliteColumn(f.db, "SELECT sql FROM sqlite_master WHERE name = 'TYPES'").at(0);
    std::size_t checks = 0;
    for (std::size_t at = 0; (at = create.find(" CHECK (", at)) != std::string::npos; ++at)
        ++checks;
    EXPECT_EQ(checks, rules) << create;
    ASSERT_EQ(sqlite3_exec(f.db, "INSERT INTO \"TYPES\" (\"Id\") VALUES (2)", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(f.db);
    EXPECT_EQ(sqliteColumn(f.db, "SELECT \"A\" || ' ' || \"B\" || ' ' || \"D\" || ' ' || \"TS\" || ' ' || \"OK\" FROM "
                                 "\"TYPES\" WHERE \"Id\" = 2"),
        std::vector<std::string>{"it's 1.50 2024-02-29 2001-02-03 04:05:06.070 1"});
    for (const char* bad : {"\"D\" = '1980-01-01'", "\"B\" = '100.00'", "\"S\" = 6", "\"A\" = 'z'", "\"T\" = '13:00:00'"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(sqlite3_exec(f.db, (std::string("UPDATE \"TYPES\" SET ") + bad + " WHERE \"Id\" = 2").c_str(),
                      nullptr, nullptr, nullptr),
            SQLITE_OK);
    }
}

} // namespace
