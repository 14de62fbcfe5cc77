// SPDX-License-Identifier: MIT
// A table reads the files it opened, and only those: a table whose files
// are replaced, removed or changed before its first blob value is read
// reports it; one replaced later is read whole from the files it opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format/paradox.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

// NAME.DB and NAME.MB with 20 memos too long for the record, each holding
// `tag` and its number.
void writeMemoTable(const fs::path& db, const std::string& tag)
{
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < 20; ++i)
        recs.push_back({Value::integer(i), Value::text(tag + std::to_string(i) + std::string(300, '.'))});
    writeTable(db, {{"Id", pdx::FieldType::Long}, {"Note", pdx::FieldType::Memo, 20}}, recs);
}

std::vector<std::string> memos(pdx::Table& t)
{
    pdx::TableReader r(t);
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < t.recordCount(); ++i)
        out.emplace_back(r.blob(r.record(i), 1).substr(0, 8));
    return out;
}

class PinnedFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeMemoTable(tmp.path / "T.DB", "old");
        fs::create_directory(tmp.path / "new");
        writeMemoTable(tmp.path / "new" / "T.DB", "new");
    }

    // Moves the other version of the table over T.DB and T.MB.
    void replaceBoth()
    {
        fs::rename(tmp.path / "new" / "T.DB", tmp.path / "T.DB");
        fs::rename(tmp.path / "new" / "T.MB", tmp.path / "T.MB");
    }

    TempDir tmp;
};

TEST_F(PinnedFiles, FilesChangedBeforeTheFirstBlobReadAreAnError)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"both files replaced", [&](const fs::path&) { replaceBoth(); }, "T.DB: the table was replaced"},
        {"the blob file replaced", [&](const fs::path& d) { fs::rename(d / "new" / "T.MB", d / "T.MB"); },
            "T.MB: the blob file was replaced"},
        {"the blob file removed", [](const fs::path& d) { fs::remove(d / "T.MB"); }, "T.MB: the blob file was replaced or removed"},
        {"the blob file grown", [](const fs::path& d) { fs::resize_file(d / "T.MB", fs::file_size(d / "T.MB") + 4096); },
            "T.MB: the blob file changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeMemoTable(tmp.path / "T.DB", "old");
        writeMemoTable(tmp.path / "new" / "T.DB", "new");
        auto t = pdx::Table::open(tmp.path / "T.DB");
        c.change(tmp.path);
        try {
            memos(*t);
            FAIL() << "read the changed files";
        } catch (const pdx::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // And again on the next try, never a value.
        EXPECT_THROW(memos(*t), pdx::Error);
    }
}

TEST_F(PinnedFiles, FilesReplacedAfterTheFirstBlobReadAreNotMixedIn)
{
    auto t = pdx::Table::open(tmp.path / "T.DB");
    pdx::TableReader r(*t);
    EXPECT_EQ(r.blob(r.record(0), 1).substr(0, 4), "old0");
    replaceBoth();
    const std::vector<std::string> got = memos(*t);
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(got[i].substr(0, 3 + std::to_string(i).size()), "old" + std::to_string(i));
    // The table names the files it reads.
    EXPECT_EQ(t->files().size(), 2u);
}

} // namespace
