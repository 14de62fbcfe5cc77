// SPDX-License-Identifier: MIT
// A table whose files are written over in place while it is read keeps its
// descriptors, so reading them goes on with whatever the files now hold:
// every export checks the files after its last record and fails naming
// the file, and no output appears under its name. A table left alone never
// trips the check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "format/paradox.h"
#include "format/table_folder.h"
#include "output/csv.h"
#include "output/export_sqlite.h"
#include "output/export_xlsx.h"
#include "output/folder_export.h"
#include "output/text_output.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using pdx::FieldType;

namespace {

constexpr const char* kChanged = "the table was changed while it was read";

// `n` records: Id from `first` on, and a memo too long for the record (in
// the .MB) on every 100th.
TableLayout writeIds(const fs::path& db, int n, int first)
{
    TableWriter w(db, {{"Id", FieldType::Long}, {"Note", FieldType::Memo, 11}});
    for (int i = 0; i < n; ++i)
        w.addRecord({Value::integer(first + i), i % 100 == 0 ? Value::text(std::string(200, 'm')) : Value::blank()});
    return w.finish();
}

// Writes `bytes` over `file` as cp does: the same file, truncated and
// written from the start.
void rewriteInPlace(const fs::path& file, const std::string& bytes)
{
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    writeFileBytes(file, bytes);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    ASSERT_EQ(before.st_ino, after.st_ino) << "not rewritten in place";
}

// Sets the modification time of `file` to a fixed time long past.
void setModifiedLongAgo(const fs::path& file)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The reader's error in `e` (itself or nested), or nullptr.
const pdx::EngineError* changedError(const std::exception& e)
{
    const pdx::EngineError* t = pdx::tableErrorOf(e);
    return t && t->kind() == pdx::ErrorKind::Changed ? t : nullptr;
}

// Expects `e` to say that `file` (of the table T.DB) was changed.
void expectChanged(const std::exception& e, const std::string& file)
{
    const pdx::EngineError* t = changedError(e);
    ASSERT_NE(t, nullptr) << e.what();
    EXPECT_EQ(std::string(t->what()), file + ": " + kChanged);
    EXPECT_EQ(t->tableFacts().file, "T.DB");
}

TEST(TableChanged, EveryKindOfChangeAfterTheOpenIsCaught)
{
    TempDir tmp;
    const fs::path db = tmp / "T.DB", mb = tmp / "T.MB";
    fs::create_directory(tmp / "next");
    writeIds(tmp / "next" / "T.DB", 300, 1000);
    const std::string nextDb = readFileBytes(tmp / "next" / "T.DB");
    TableLayout layout;
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* file; // the file the message names
    };
    const Case cases[] = {
        {"another version copied over the .DB", [&] { rewriteInPlace(db, nextDb); }, "T.DB"},
        // The same size and within the same tick of the clock: the header.
        {"the record count in the header changed", [&] { patchU32(db, 6, 7); }, "T.DB"},
        {"a record changed, the size and header kept", [&] {
             patchFile(db, layout.blockOffset(layout.chain.front()) + 6, std::string(4, '\x7f'));
             setModifiedLongAgo(db);
         }, "T.DB"},
        {"the blob file grown", [&] { fs::resize_file(mb, fs::file_size(mb) + 4096); }, "T.MB"},
        {"the blob file's bytes changed, its size kept", [&] {
             patchFile(mb, fs::file_size(mb) - 1, "x");
             setModifiedLongAgo(mb);
         }, "T.MB"},
    };
    for (const Case& c : cases) {
        for (const bool blobRead : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (blobRead ? ", after a blob value was read" : ""));
            layout = writeIds(db, 300, 0);
            auto t = pdx::Table::open(db);
            t->verifyUnchanged();
            if (blobRead) {
                pdx::TableReader r(*t);
                ASSERT_EQ(r.blob(r.record(0), 1).size(), 200u);
            }
            c.change();
            try {
                t->verifyUnchanged();
                ADD_FAILURE() << "the change was not seen";
            } catch (const pdx::Error& e) {
                EXPECT_EQ(e.code(), pdx::ErrorKind::Changed);
                expectChanged(e, c.file);
            }
        }
    }
}

// The status change time alone: a chmod changes nothing else. Its clock
// may tick coarsely, so the mode is changed until the time moves on.
TEST(TableChanged, AStatusChangeAloneIsCaught)
{
    TempDir tmp;
    const fs::path db = tmp / "T.DB";
    writeIds(db, 10, 0);
    struct stat at {};
    ASSERT_EQ(::stat(db.c_str(), &at), 0);
    auto t = pdx::Table::open(db);
    struct stat now {};
    mode_t mode = at.st_mode & 07777;
    do {
        mode ^= S_IXOTH;
        ASSERT_EQ(::chmod(db.c_str(), mode), 0);
        ASSERT_EQ(::stat(db.c_str(), &now), 0);
    } while (now.st_ctim.tv_sec == at.st_ctim.tv_sec && now.st_ctim.tv_nsec == at.st_ctim.tv_nsec);
    try {
        t->verifyUnchanged();
        ADD_FAILURE() << "the change was not seen";
    } catch (const pdx::Error& e) {
        expectChanged(e, "T.DB");
    }
}

// Reading changes only the access time: a read-only table whose access
// time moves while it is exported exports whole, as does a table in
// memory.
TEST(TableChanged, AnUntouchedTableNeverTripsTheCheck)
{
    TempDir tmp;
    const fs::path db = tmp / "T.DB", mb = tmp / "T.MB";
    writeIds(db, 20000, 0);
    // An access time before the modification time: the next read moves it
    // even where reads move it only then (relatime).
    const timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
    for (const fs::path& f : {db, mb}) {
        ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
        fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    auto t = pdx::Table::open(db);
    // Another program reads both files while the table is exported.
    bool read = false;
    const pdx::Progress readAlong = [&](std::uint64_t, std::uint64_t) {
        if (!read) {
            read = true;
            EXPECT_EQ(readFileBytes(db).size(), fs::file_size(db));
            EXPECT_EQ(readFileBytes(mb).size(), fs::file_size(mb));
        }
    };
    fs::create_directory(tmp / "out");
    const pdx::OutputTarget target = pdx::OutputTarget::forPath((tmp / "out" / "T.csv").string(), pdx::ReplacePolicy::refuse());
    EXPECT_NO_THROW(pdx::writeTextTable(*t, target, readAlong));
    EXPECT_TRUE(read);
    EXPECT_TRUE(fs::exists(tmp / "out" / "T.csv"));
    EXPECT_NO_THROW(t->verifyUnchanged());
    struct stat st {};
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    if (st.st_atim.tv_sec == 1000000000)
        std::printf("note: this file system did not move the access time\n");

    // A table in memory.
    const std::string bytes = readFileBytes(db), blobs = readFileBytes(mb);
    auto m = pdx::Table::open("M.DB", bytes, std::string_view(blobs));
    EXPECT_NO_THROW(m->verifyUnchanged());
}

// A folder with T (20,000 records, so that exports report progress between
// records) and U; another version of T (30,000 other records) to copy over
// it while it is read.
class ChangedWhileExported : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(db);
        fs::create_directories(out);
        fs::create_directories(tmp / "next");
        writeIds(db / "T.DB", 20000, 0);
        writeIds(db / "U.DB", 10, 0);
        writeIds(tmp / "next" / "T.DB", 30000, 1000000);
        nextDb = readFileBytes(tmp / "next" / "T.DB");
    }

    // A progress callback that copies the other version over T.DB on its
    // first call, while the export reads.
    pdx::Progress copyOverOnce()
    {
        return [this](std::uint64_t, std::uint64_t) {
            if (!copied) {
                copied = true;
                rewriteInPlace(db / "T.DB", nextDb);
            }
        };
    }

    pdx::OutputTarget target(const std::string& name) const
    {
        return pdx::OutputTarget::forPath((out / name).string(), pdx::ReplacePolicy::refuse());
    }

    TempDir tmp;
    const fs::path db = tmp / "db", out = tmp / "out";
    std::string nextDb;
    bool copied = false;
};

TEST_F(ChangedWhileExported, CsvFailsAndLeavesNoFile)
{
    auto t = pdx::openTable(db.string(), "T");
    try {
        pdx::writeTextTable(*t, target("T.csv"), copyOverOnce());
        ADD_FAILURE() << "the export succeeded";
    } catch (const std::exception& e) {
        expectChanged(e, "T.DB");
    }
    EXPECT_TRUE(copied);
    EXPECT_TRUE(entries(out).empty());

    // Into a descriptor (standard output): what was written stays, and the
    // export fails.
    copied = false;
    writeIds(db / "T.DB", 20000, 0);
    t = pdx::openTable(db.string(), "T");
    const int fd = ::open((out / "stream").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    try {
        pdx::writeCsv(*t, fd, "standard output", copyOverOnce());
        ADD_FAILURE() << "the export succeeded";
    } catch (const pdx::Error& e) {
        expectChanged(e, "T.DB");
    }
    ::close(fd);
}

TEST_F(ChangedWhileExported, SqliteLeavesOutTheChangedTable)
{
    {
        // With other tables: the changed one fails, and none of its rows
        // stays.
        pdx::SqliteExport both(target("both.sqlite"));
        both.addTable(*pdx::openTable(db.string(), "U"), "U");
        try {
            both.addTable(*pdx::openTable(db.string(), "T"), "T", copyOverOnce());
            ADD_FAILURE() << "the export succeeded";
        } catch (const std::exception& e) {
            expectChanged(e, "T.DB");
        }
        both.close();
    }
    EXPECT_EQ(entries(out), std::set<std::string>{"both.sqlite"});
    sqlite3* sql = nullptr;
    ASSERT_EQ(sqlite3_open_v2((out / "both.sqlite").c_str(), &sql, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> tables;
    sqlite3_exec(sql, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
        [](void* to, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(to)->emplace_back(values[0]);
            return 0;
        }, &tables, nullptr);
    sqlite3_close(sql);
    EXPECT_EQ(tables, std::vector<std::string>{"U"});
    {
        // Alone: the database is dropped unnamed.
        copied = false;
        writeIds(db / "T.DB", 20000, 0);
        pdx::SqliteExport one(target("one.sqlite"));
        EXPECT_THROW(one.addTable(*pdx::openTable(db.string(), "T"), "T", copyOverOnce()), pdx::Error);
    }
    EXPECT_EQ(entries(out), std::set<std::string>{"both.sqlite"});
}

TEST_F(ChangedWhileExported, XlsxFailsTheChangedTable)
{
    std::unique_ptr<pdx::XlsxExport> wb;
    try {
        wb = std::make_unique<pdx::XlsxExport>(target("T.xlsx"));
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << e.what();
    }
    try {
        wb->addTable(*pdx::openTable(db.string(), "T"), "T", copyOverOnce());
        ADD_FAILURE() << "the export succeeded";
    } catch (const std::exception& e) {
        expectChanged(e, "T.DB");
    }
    wb.reset(); // dropped, as a failed export's workbook is
    EXPECT_TRUE(entries(out).empty());
}

// --all: the table changed fails as any table that cannot be read; the
// others are written.
TEST_F(ChangedWhileExported, AllFailsTheChangedTableOnly)
{
    const pdx::FolderTableOpener open = [&](const pdx::TableFolder& tables, const std::string& name, bool) {
        std::unique_ptr<pdx::Table> t = tables.open(name);
        if (name == "T")
            rewriteInPlace(db / "T.DB", nextDb);
        return t;
    };
    std::vector<std::string> failed, written;
    const pdx::FolderExportSummary s = pdx::exportFolder(db.string(), (out / "all").string(), {}, open,
        [&](pdx::TableOutcome& o) {
            if (!o.error) {
                written.push_back(o.table);
                return;
            }
            failed.push_back(o.table);
            try {
                std::rethrow_exception(o.error);
            } catch (const std::exception& e) {
                expectChanged(e, "T.DB");
            }
        });
    EXPECT_EQ(s.tables, 2u);
    EXPECT_EQ(s.failed, 1u);
    EXPECT_EQ(failed, std::vector<std::string>{"T"});
    EXPECT_EQ(written, std::vector<std::string>{"U"});
    EXPECT_EQ(entries(out / "all"), std::set<std::string>{"U.csv"});
}

} // namespace
