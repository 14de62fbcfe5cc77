// SPDX-License-Identifier: MIT
// The text driver behind SELECT ... INTO: file naming, the written file,
// refusal to replace, and nothing left behind after a failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "ado/connection_string.h"
#include "output/csv.h"
#include "ado/sql.h"
#include "frozen_folder.h"
#include "ado_error.h"
#include "table_writer.h"
#include "temp_dir.h"
#include "output/text_output.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

TEST(TextDriver, FileNameIsTheIntoNameWithHashAsDot)
{
    // Each '#' becomes '.', and other characters such as ']' are kept.
    EXPECT_EQ(pdx::textFileName("a#b#csv"), "a.b.csv");
    EXPECT_EQ(pdx::textFileName("table#csv"), "table.csv");
    EXPECT_EQ(pdx::textFileName("plain"), "plain");
    EXPECT_EQ(pdx::textFileName("#hidden#csv"), ".hidden.csv");
    EXPECT_EQ(pdx::textFileName("a]b#csv"), "a]b.csv");
    // Empty names, names that are only '#', names with '/' or "..", and embedded NULs are refused.
    for (const std::string& bad : std::vector<std::string>{"", "#", "##", "a/b#csv", "../x#csv", std::string("a\0b", 3)}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(pdx::textFileName(bad), ado::EADOError);
    }
}

// A source folder with a good table and one whose memo file is missing,
// so that reading fails half way through the export.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Source and output live in separate TempDirs, so a listing of out sees only what the
        // export made.
        fs::create_directory(src.path / "db");
        fs::create_directory(out.path / "out");
        std::vector<std::vector<Value>> recs;
        for (int i = 0; i < 500; ++i)
            recs.push_back({Value::text("name \"" + std::to_string(i) + "\""), Value::integer(i * 7)});
        writeTable(src.path / "db" / "People.DB", {{"Name", pdx::FieldType::Alpha, 20}, {"N", pdx::FieldType::Long}},
            recs);

        TableOptions noMb;
        // Memos.DB gets no .MB. The 250 "short" memos fit the 10-byte leader left by width 20, so
        // reading succeeds until record 250, whose 400 bytes need the missing file.
        noMb.writeMb = false;
        std::vector<std::vector<Value>> memos;
        for (int i = 0; i < 300; ++i)
            memos.push_back({Value::integer(i), Value::text(i < 250 ? "short" : std::string(400, 'm'))});
        writeTable(src.path / "db" / "Memos.DB", {{"Id", pdx::FieldType::Long}, {"Note", pdx::FieldType::Memo, 20}},
            memos, noMb);

        q.SetConnectionString(ado::completedConnectionString((src.path / "db").string(), ado::Driver::Paradox));
    }

    void exportTo(const std::string& folder, const std::string& into, const std::string& table = "People")
    {
        // bracketName and quoteString carry names holding ']' and folders holding quotes or NULs
        // into the SQL text.
        q.SQL() = {"SELECT * INTO " + ado::bracketName(into) + " IN " + ado::quoteString(folder) + " \"Text;\"",
            "FROM " + ado::bracketName(table)};
        q.ExecSQL();
    }

    // Ends in '/', the form with the final delimiter.
    std::string outDir() const { return (out.path / "out").string() + "/"; }

    TempDir src, out;
    ado::TADOQuery q;
};

TEST_F(ExportTest, WritesTheTableAsCsvUnderTheMappedName)
{
    std::uint64_t lastDone = 0, lastTotal = 0;
    q.SetOnProgress([&](std::uint64_t done, std::uint64_t total) {
        lastDone = done;
        lastTotal = total;
    });
    exportTo(outDir(), "people#2024#csv");
    // The last progress call reports all 500 records of 500.
    EXPECT_EQ(lastDone, 500u);
    EXPECT_EQ(lastTotal, 500u);
    // Exactly the file, no temporary or side file (schema.ini).
    EXPECT_EQ(entries(out.path / "out"), std::set<std::string>{"people.2024.csv"});

    // The bytes are those of the CSV writer.
    const fs::path direct = out.path / "direct.csv";
    {
        // The reference bytes come from writeCsv called directly on the same table.
        auto t = pdx::Table::open(src.path / "db" / "People.DB");
        const int fd = open(direct.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        pdx::writeCsv(*t, fd, direct.string());
        close(fd);
    }
    const std::string bytes = readFileBytes(out.path / "out" / "people.2024.csv");
    EXPECT_EQ(bytes, readFileBytes(direct));
    // The file starts with the UTF-8 byte order mark.
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    // The folder may be given without its final delimiter, and the name may hold ']'.
    exportTo((out.path / "out").string(), "a]b#csv");
    EXPECT_EQ(readFileBytes(out.path / "out" / "a]b.csv"), bytes);
}

TEST_F(ExportTest, NeverReplacesAnExistingFile)
{
    writeFileBytes(out.path / "out" / "t.csv", "keep me");
    // A directory and a dangling symlink under the target name count as existing just as a regular
    // file does.
    fs::create_directory(out.path / "out" / "d.csv");
    fs::create_symlink(out.path / "nowhere", out.path / "out" / "l.csv");
    for (const char* name : {"t#csv", "d#csv", "l#csv"}) {
        SCOPED_TRACE(name);
        const std::string m = errorOf([&] { exportTo(outDir(), name); });
        EXPECT_NE(m.find("the table already exists"), std::string::npos) << m;
        // The message names the full target path, built with the same mapping as textFileName.
        EXPECT_NE(m.find(outDir() + pdx::textFileName(name)), std::string::npos) << m;
    }
    EXPECT_EQ(readFileBytes(out.path / "out" / "t.csv"), "keep me");
    EXPECT_EQ(entries(out.path / "out"), (std::set<std::string>{"t.csv", "d.csv", "l.csv"}));

    // A file that appears while the export runs is not replaced either.
    const fs::path late = out.path / "out" / "late.csv";
    // Creates late.csv during the export, once the first progress call arrives. The refusal below
    // shows the check still holds after the export has started.
    q.SetOnProgress([&](std::uint64_t, std::uint64_t) {
        if (!fs::exists(late))
            writeFileBytes(late, "late");
    });
    EXPECT_NE(errorOf([&] { exportTo(outDir(), "late#csv"); }).find("the table already exists"), std::string::npos);
    EXPECT_EQ(readFileBytes(late), "late");
    EXPECT_EQ(entries(out.path / "out"), (std::set<std::string>{"t.csv", "d.csv", "l.csv", "late.csv"}));
}

TEST_F(ExportTest, LeavesNothingAfterAFailure)
{
    // The source fails half way: its memo file is missing.
    try {
        exportTo(outDir(), "memos#csv", "Memos");
        FAIL() << "exported a table whose memo file is missing";
    } catch (const ado::EADOError& e) {
        // The outer error names the target file, and the source error is nested inside it.
        EXPECT_NE(std::string(e.what()).find(outDir() + "memos.csv"), std::string::npos) << e.what();
        try {
            std::rethrow_if_nested(e);
            FAIL() << "nothing nested";
        } catch (const pdx::Error& inner) {
            EXPECT_EQ(inner.code(), pdx::Error::Code::BlobMissing);
            EXPECT_EQ(ado::innermostMessage(e), inner.what());
        }
    }
    EXPECT_TRUE(entries(out.path / "out").empty());

    struct Case {
        std::string folder, into, connect, table, message;
    };
    // Each case pairs a bad folder, name, driver or table with a fragment of the expected message;
    // after each one the output folder must still be empty.
    const Case cases[] = {
        {outDir() + "missing/", "x#csv", "Text;", "People", "does not exist"},
        {(src.path / "db" / "People.DB").string(), "x#csv", "Text;", "People", "is not a folder"},
        {"", "x#csv", "Text;", "People", "names no folder"},
        {outDir() + std::string("\0/x", 3), "x#csv", "Text;", "People", "NUL"},
        {outDir(), "x#csv", "Paradox 5.x;", "People", "only text tables"},
        {outDir(), "x#csv", "Excel 8.0;", "People", "unknown driver"},
        {outDir(), "sub/x#csv", "Text;", "People", "not a path"},
        {outDir(), "##", "Text;", "People", "not a path"},
        {outDir(), "x#csv", "Text;", "Nobody", "there is no table \"Nobody\""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.message);
        q.SQL() = {"SELECT * INTO " + ado::bracketName(k.into) + " IN " + ado::quoteString(k.folder) + " "
                + ado::quoteString(k.connect),
            "FROM " + ado::bracketName(k.table)};
        const std::string m = errorOf([&] { q.ExecSQL(); });
        EXPECT_NE(m.find(k.message), std::string::npos) << m;
        EXPECT_TRUE(entries(out.path / "out").empty());
    }
    // The failed exports wrote nothing beside the source tables either.
    EXPECT_EQ(entries(src.path / "db"), (std::set<std::string>{"People.DB", "Memos.DB"}));
}

TEST_F(ExportTest, AReadOnlyTargetFolderIsAnErrorAndStaysEmpty)
{
    FrozenFolder frozen(out.path / "out");
    // Skips where a read-only folder cannot be made for the running user.
    if (!frozen.ok())
        GTEST_SKIP() << "this file system cannot make a folder read-only for this user";
    const std::string m = errorOf([&] { exportTo(outDir(), "people#csv"); });
    EXPECT_NE(m.find(outDir()), std::string::npos) << m;
    EXPECT_TRUE(entries(out.path / "out").empty());
}

} // namespace
