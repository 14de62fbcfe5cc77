// SPDX-License-Identifier: MIT
// The connection/query layer: connecting, listing a folder's tables, name
// resolution, opening and closing a query, errors and their nesting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "ado/connection_string.h"
#include "format/table_folder.h"
#include "ado_error.h"
#include "table_writer.h"
#include "temp_dir.h"
#include "format/value.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

// A small table: Name (Alpha) and N (Long), `n` records "r0".."r{n-1}".
void makeTable(const fs::path& db, int n)
{
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < n; ++i)
        recs.push_back({Value::text("r" + std::to_string(i)), Value::integer(i)});
    writeTable(db, {{"Name", pdx::FieldType::Alpha, 10}, {"N", pdx::FieldType::Long}}, recs);
}

std::string connected(const std::string& folder)
{
    return ado::completedConnectionString(folder, ado::Driver::Paradox);
}

TEST(Connection, ConnectsAndHandsItsCompletedStringToAQuery)
{
    TempDir tmp;
    // A folder whose name would add settings if it were written unquoted.
    const fs::path folder = tmp.path / "a;Extended Properties=\"Text;\" ";
    fs::create_directory(folder);
    makeTable(folder / "T.DB", 3);

    ado::TADOConnection c;
    EXPECT_FALSE(c.Connected());
    c.SetProvider("Microsoft.Jet.OLEDB.4.0");
    c.SetMode(ado::cmShareDenyRead);
    c.SetKeepConnection(false);
    c.SetLoginPrompt(false);
    c.SetConnectionString(ado::folderConnectionString(folder.string()));
    c.SetConnected(true);
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(c.Folder(), folder.string());
    EXPECT_EQ(c.ConnectionString(), connected(folder.string()));
    EXPECT_EQ(c.Mode(), ado::cmShareDenyRead);
    EXPECT_FALSE(c.KeepConnection());
    EXPECT_FALSE(c.LoginPrompt());
    EXPECT_THROW(c.SetConnectionString("Data Source=/"), ado::EADOError);
    EXPECT_THROW(c.SetProvider("x"), ado::EADOError);

    ado::TADOQuery q;
    q.SetConnectionString(c.ConnectionString());
    c.Close();
    q.SQL() = {"SELECT * FROM [T]"};
    q.Open();
    EXPECT_EQ(q.RecordCount(), 3);
}

TEST(Connection, RefusesWhatItCannotConnectTo)
{
    TempDir tmp;
    const std::string d = tmp.str();
    fs::path file = tmp.path / "plain";
    writeFileBytes(file, "x");
    struct Case {
        std::string provider, string, message;
    };
    const Case cases[] = {
        {"", "Data Source=" + d + ";Extended Properties=\"Paradox 5.x;\"", "no provider"},
        {"MSDASQL", "Data Source=" + d + ";Extended Properties=\"Paradox 5.x;\"", "unknown provider \"MSDASQL\""},
        {"", "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + d + ";Extended Properties=\"Paradox 5.x;\"",
            "unknown provider"},
        {"Microsoft.Jet.OLEDB.4.0", "Data Source=" + d, "no driver"},
        {"Microsoft.Jet.OLEDB.4.0", "Data Source=" + d + ";Extended Properties=\"dBASE IV;\"", "unknown driver"},
        {"Microsoft.Jet.OLEDB.4.0", "Extended Properties=\"Paradox 5.x;\"", "no database folder"},
        {"Microsoft.Jet.OLEDB.4.0", ado::folderConnectionString(d + "/missing"),
            "\"" + d + "/missing\" does not exist"},
        {"Microsoft.Jet.OLEDB.4.0", ado::folderConnectionString(file.string()), "is not a folder"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.string);
        ado::TADOConnection c;
        c.SetProvider(k.provider);
        c.SetConnectionString(k.string);
        const std::string m = errorOf([&] { c.Open(); });
        EXPECT_NE(m.find(k.message), std::string::npos) << m;
        EXPECT_FALSE(c.Connected());
    }
    // The provider in the string is enough, in any case; "Text;" connects too
    // and lists the folder's text files as the text driver names them.
    writeFileBytes(tmp.path / "a.b.csv", "x");
    ado::TADOConnection c;
    c.SetConnectionString("provider=MICROSOFT.JET.OLEDB.4.0;Data Source=" + d + ";Extended Properties=Text");
    c.Open();
    EXPECT_EQ(c.ConnectionString(),
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + d + ";Extended Properties=\"Text;\"");
    std::vector<std::string> names;
    c.GetTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"a#b#csv"});
}

// A folder with tables, look-alikes and things that are not tables.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path d = tmp.path;
        makeTable(d / "Zeta.DB", 1);
        makeTable(d / "alpha.db", 2);
        makeTable(d / "Alpha.DB", 3);
        makeTable(d / "_under.DB", 1);
        makeTable(d / "beta.Db", 4);
        makeTable(d / "dup.DB", 5);
        makeTable(d / "dup.db", 6);
        // A table cut after its header is still a table (opening it says why).
        makeTable(d / "broken.DB", 1);
        truncateFile(d / "broken.DB", 0x60);
        // An index file and files that merely carry the extension.
        makeTable(d / "index.DB", 1);
        patchFile(d / "index.DB", 4, std::string(1, '\1'));
        writeFileBytes(d / "garbage.DB", std::string(4096, 'x'));
        writeFileBytes(d / "short.DB", std::string(10, '\0'));
        writeFileBytes(d / "notes.txt", "x");
        fs::create_directory(d / "dir.DB");
        // Table files whose names give no table name ("." and "..").
        makeTable(d / "..DB", 1);
        makeTable(d / "...DB", 1);
        // A table reached through a symbolic link is listed like any other.
        fs::create_directory(other.path / "sub");
        makeTable(other.path / "sub" / "far.DB", 7);
        fs::create_symlink(other.path / "sub" / "far.DB", d / "link.DB");
    }
    TempDir tmp, other;
};

TEST_F(FolderTest, ListsTablesInNameOrder)
{
    const std::vector<std::string> expected
        = {"_under", "Alpha", "alpha", "beta", "broken", "dup", "dup.db", "link", "Zeta"};
    EXPECT_EQ(pdx::listTables(tmp.str()), expected);
    std::vector<pdx::TableFolder::LeftOut> leftOut;
    EXPECT_EQ(pdx::TableFolder(tmp.str()).tables(&leftOut), expected);
    ASSERT_EQ(leftOut.size(), 2u);
    EXPECT_EQ(leftOut[0].file, "..DB");
    EXPECT_EQ(leftOut[0].reason, "\".\" is not a table name: a table is named by its file's name, never by a path");
    EXPECT_EQ(leftOut[1].file, "...DB");

    ado::TADOConnection c;
    c.SetConnectionString(connected(tmp.str()));
    std::vector<std::string> names{"stale"};
    c.GetTableNames(names); // connects first
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(names, expected);
}

TEST_F(FolderTest, EveryListedNameOpensItsOwnFile)
{
    ado::TADOQuery q;
    q.SetConnectionString(connected(tmp.str()));
    const std::pair<std::string, int> counts[]
        = {{"_under", 1}, {"Alpha", 3}, {"alpha", 2}, {"beta", 4}, {"dup", 5}, {"dup.db", 6}, {"link", 7},
            {"Zeta", 1}, {"ZETA", 1}, {"BETA", 4}};
    for (const auto& [name, count] : counts) {
        SCOPED_TRACE(name);
        q.SQL() = {"SELECT * FROM " + std::string("[") + name + "]"};
        q.Open();
        EXPECT_EQ(q.RecordCount(), count);
        q.Close();
    }
}

TEST_F(FolderTest, NamesNeverLeaveTheFolder)
{
    const std::string d = tmp.str();
    EXPECT_EQ(pdx::resolveTable(d, "zeta"), d + "/Zeta.DB");
    EXPECT_EQ(pdx::resolveTable(d + "/", "Zeta"), d + "/Zeta.DB");
    // "sub/far" exists beside the folder; a path is never a name.
    fs::create_directory(tmp.path / "sub");
    makeTable(tmp.path / "sub" / "in.DB", 1);
    for (const std::string& name : std::vector<std::string>{"sub/in", "../" + other.path.filename().string() + "/sub/far", other.str() + "/sub/far", ".", "..",
            std::string("Zeta\0x", 6), "/etc/passwd"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(errorOf([&] { pdx::resolveTable(d, name); }).find("is not a table name"), std::string::npos);
    }
    EXPECT_NE(errorOf([&] { pdx::resolveTable(d, ""); }).find("empty"), std::string::npos);
    EXPECT_EQ(errorOf([&] { pdx::resolveTable(d, "missing"); }),
        "there is no table \"missing\" in the folder \"" + d + "\"");
    // A directory with the extension is not a table.
    EXPECT_NE(errorOf([&] { pdx::resolveTable(d, "dir"); }).find("there is no table"), std::string::npos);
}

// The distance behind "did you mean": one edit for a letter added, left
// out, changed, or two neighbours swapped; ASCII case is no edit, other
// bytes compare as they stand.
TEST(NameDistance, CountsEditsWithAsciiCaseIgnored)
{
    struct Case {
        std::string a, b;
        std::size_t edits;
    };
    for (const Case& c : {Case{"", "", 0}, Case{"ZipCodes", "ZIPCODES", 0}, Case{"zipcode", "ZIPCODES", 1},
             Case{"zipcdoes", "ZIPCODES", 1}, Case{"beat", "Beta", 1}, Case{"Tab0", "Tab1", 1},
             Case{"kitten", "sitting", 3}, Case{"ca", "abc", 3}, Case{"", "abc", 3}, Case{"\xC3\xA9", "\xC3\x89", 1}}) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(pdx::nameDistance(c.a, c.b), c.edits);
        EXPECT_EQ(pdx::nameDistance(c.b, c.a), c.edits);
    }
}

TEST(NameOrder, FoldsAsciiLettersOnly)
{
    std::vector<std::string> names = {"b", "B", "a", "[x", "Z", "_", "é", "E", "a1", "A1", "ab", "A"};
    std::sort(names.begin(), names.end(), pdx::tableNameLess);
    // '[' (0x5B) and '_' (0x5F) sort before the letters, which compare as
    // lower case (0x61..); bytes above 0x7F come last.
    EXPECT_EQ(names, (std::vector<std::string>{"[x", "_", "A", "a", "A1", "a1", "ab", "B", "b", "E", "Z", "é"}));
}

TEST_F(FolderTest, QueryOpensReadsAndCloses)
{
    ado::TADOConnection c;
    c.SetProvider("Microsoft.Jet.OLEDB.4.0");
    c.SetConnectionString(ado::folderConnectionString(tmp.str()));
    ado::TADOQuery q;
    q.SetConnection(&c);
    EXPECT_EQ(q.Connection(), &c);
    int changes = 0;
    q.SetOnStateChange([&] { ++changes; });
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RecordCount(), -1);
    EXPECT_EQ(q.FieldCount(), 0);
    EXPECT_EQ(q.Table(), nullptr);

    q.SQL() = {"select *", "  from [Alpha]"};
    q.SetPrepared(true);
    EXPECT_TRUE(q.Prepared());
    q.Open(); // connects the connection
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(q.Active());
    EXPECT_EQ(q.RecordCount(), 3);
    ASSERT_EQ(q.FieldCount(), 2);
    EXPECT_EQ(q.Fields(0).name, "Name");
    EXPECT_EQ(q.Fields(1).type, pdx::FieldType::Long);
    EXPECT_THROW(q.Fields(2), ado::EADOError);
    std::string v;
    ASSERT_NE(q.Table(), nullptr);
    pdx::TableReader rd(*q.Table());
    EXPECT_TRUE(pdx::formatValue(rd, rd.record(2), 0, v));
    EXPECT_EQ(v, "r2");

    // Opening again runs nothing new; a changed statement replaces the result.
    q.Open();
    EXPECT_EQ(changes, 1);
    q.SQL() = {"SELECT * FROM [beta]"};
    q.Open();
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(q.RecordCount(), 4);
    q.SQL() = {"select *", "  from [Alpha]"};

    q.Close();
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(q.Table(), nullptr);
    EXPECT_EQ(q.RecordCount(), -1);
    q.Close();
    EXPECT_EQ(changes, 4);

    // Disconnecting closes the queries that use the connection.
    q.Open();
    c.Close();
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(changes, 6);

    // A connection that goes away leaves its queries without one.
    {
        ado::TADOConnection gone;
        gone.SetConnectionString(connected(tmp.str()));
        q.SetConnection(&gone);
        q.Open();
    }
    EXPECT_EQ(q.Connection(), nullptr);
    EXPECT_FALSE(q.Active());
    EXPECT_NE(errorOf([&] { q.Open(); }).find("neither a connection nor a connection string"), std::string::npos);
}

// A code page set on the connection decodes every table its queries open
// (rows and the export alike); a query that connects by itself has its own.
TEST_F(FolderTest, CodePageOverrideReachesTheTablesQueriesOpen)
{
    // "Имя" in CP1251 bytes, in a table marked 1252.
    writeTable(tmp.path / "Ru.DB", {{"\xc8\xec\xff", pdx::FieldType::Alpha, 10}}, {{Value::text("\xec\xe8\xf0")}});
    const std::string latin = "\u00C8\u00EC\u00FF", cyrillic = "\u0418\u043C\u044F";
    ado::TADOConnection c;
    c.SetConnectionString(connected(tmp.str()));
    ado::TADOQuery q;
    q.SetConnection(&c);
    q.SQL() = {"SELECT * FROM [Ru]"};
    q.Open();
    EXPECT_EQ(q.Fields(0).name, latin);

    c.SetCodePage(1251);
    q.Close();
    q.Open();
    EXPECT_EQ(q.Fields(0).name, cyrillic);
    const fs::path out = tmp.path / "out";
    fs::create_directories(out);
    q.Close();
    q.SQL() = {"SELECT * INTO [ru#csv] IN \"" + out.string() + "/\" \"Text;\" FROM [Ru]"};
    q.ExecSQL();
    EXPECT_EQ(readFileBytes(out / "ru.csv"), "\xEF\xBB\xBF\"" + cyrillic + "\"\r\n\"\u043C\u0438\u0440\"\r\n");

    // Detached: the query's own code page, 0 by default.
    q.SQL() = {"SELECT * FROM [Ru]"};
    q.SetConnectionString(c.ConnectionString());
    q.Open();
    EXPECT_EQ(q.Fields(0).name, latin);
    q.SetCodePage(1251);
    q.Close();
    q.Open();
    EXPECT_EQ(q.Fields(0).name, cyrillic);
}

TEST_F(FolderTest, FailedOpenKeepsTheReadersMessageInside)
{
    ado::TADOQuery q;
    q.SetConnectionString(connected(tmp.str()));
    int changes = 0;
    q.SetOnStateChange([&] { ++changes; });
    q.SQL() = {"SELECT * FROM [broken]"};
    try {
        q.Open();
        FAIL() << "opened a truncated table";
    } catch (const ado::EADOError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open the table [broken]");
        try {
            std::rethrow_if_nested(e);
            FAIL() << "nothing nested";
        } catch (const pdx::Error& inner) {
            EXPECT_EQ(ado::innermostMessage(e), inner.what());
            EXPECT_NE(std::string(inner.what()).find("broken.DB"), std::string::npos) << inner.what();
        }
    }
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(changes, 0);

    struct Case {
        std::vector<std::string> sql;
        std::string message;
    };
    const Case cases[] = {
        {{"SELECT * FROM [missing]"}, "there is no table \"missing\""},
        {{"SELECT * FROM [../x]"}, "is not a table name"},
        {{"SELECT * FROM [garbage]"}, "cannot open the table [garbage]"},
        {{"SELECT * FROM [index]"}, "cannot open the table [index]"},
        {{"SELECT * FORM [Zeta]"}, "syntax error at line 1, column 10"},
        {{"SELECT * INTO [x] IN \"/tmp\" \"Text;\"", "FROM [Zeta]"}, "run it with ExecSQL"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.message);
        q.SQL() = k.sql;
        const std::string m = errorOf([&] { q.Open(); });
        EXPECT_NE(m.find(k.message), std::string::npos) << m;
    }
    q.SQL() = {"SELECT * FROM [Zeta]"};
    EXPECT_NE(errorOf([&] { q.ExecSQL(); }).find("run it with Open"), std::string::npos);

    // The text driver writes but does not read.
    q.SetConnectionString(ado::completedConnectionString(tmp.str(), ado::Driver::Text));
    EXPECT_NE(errorOf([&] { q.Open(); }).find("does not read"), std::string::npos);
}

TEST(InnermostMessage, WalksToTheDeepestNonEmptyMessage)
{
    auto nested = [](const char* inner, const char* middle, const char* outer) {
        try {
            try {
                try {
                    throw std::runtime_error(inner);
                } catch (...) {
                    std::throw_with_nested(std::runtime_error(middle));
                }
            } catch (...) {
                std::throw_with_nested(ado::EADOError(outer));
            }
        } catch (const std::exception& e) {
            return ado::innermostMessage(e);
        }
        return std::string();
    };
    EXPECT_EQ(nested("deep", "middle", "outer"), "deep");
    EXPECT_EQ(nested("", "middle", "outer"), "middle");
    EXPECT_EQ(nested("", "", "outer"), "outer");
    EXPECT_EQ(ado::innermostMessage(ado::EADOError("alone")), "alone");
}

} // namespace

namespace {

TEST(ConnectionPasswords, ProtectedTablesOpenWithTheConnectionsPassword)
{
    TempDir tmp;
    TableOptions o;
    o.password = "pw1";
    writeTable(tmp.path / "One.DB", {{"A", pdx::FieldType::Long}}, {{Value::integer(1)}}, o);
    o.password = "pw2";
    writeTable(tmp.path / "Two.DB", {{"A", pdx::FieldType::Long}}, {{Value::integer(2)}}, o);

    ado::TADOConnection c;
    c.SetProvider(ado::kJetProvider);
    c.SetConnectionString(ado::folderConnectionString(tmp.path.string()));
    ado::TADOQuery q;
    q.SetConnection(&c);
    // The kind of the failure, through the query's error, or "opened".
    const auto openKind = [&](const std::string& table) -> std::string {
        q.Close();
        q.SQL() = {"SELECT * FROM [" + table + "]"};
        try {
            q.Open();
            return "opened";
        } catch (const ado::EADOError& e) {
            const auto code = pdx::tableErrorKind(e);
            if (code == pdx::Error::Code::NeedsPassword)
                return "needs";
            return code == pdx::Error::Code::WrongPassword ? "wrong" : "other";
        }
    };
    std::vector<std::string> names;
    c.GetTableNames(names); // listing needs none
    EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(openKind("One"), "needs");
    c.SetPassword(pdx::Password("pw1"));
    EXPECT_EQ(openKind("One"), "opened");
    EXPECT_EQ(openKind("Two"), "wrong");
    c.SetTablePassword("two", pdx::Password("pw2")); // ASCII case ignored
    EXPECT_EQ(openKind("Two"), "opened");
    EXPECT_EQ(q.Table()->recordCount(), 1u);
    // The connection string never carries a password.
    EXPECT_EQ(c.ConnectionString().find("pw"), std::string::npos);
    // Closing the connection forgets them.
    c.Close();
    EXPECT_EQ(openKind("One"), "needs");

    // A query with a connection string of its own holds its own; its
    // passwords go when its connection changes.
    ado::TADOQuery own;
    own.SetConnectionString(connected(tmp.path.string()));
    own.SetTablePassword("One", pdx::Password("pw1"));
    own.SQL() = {"SELECT * FROM [One]"};
    EXPECT_NO_THROW(own.Open());
    own.Close();
    own.SetConnectionString(connected(tmp.path.string()));
    try {
        own.Open();
        ADD_FAILURE() << "opened";
    } catch (const ado::EADOError& e) {
        EXPECT_EQ(pdx::tableErrorKind(e), pdx::Error::Code::NeedsPassword);
        EXPECT_EQ(ado::innermostMessage(e), "One.DB: the table is password-protected; it needs a password");
    }
    EXPECT_EQ(pdx::tableErrorKind(ado::EADOError("plain")), std::nullopt);
}

} // namespace
