// SPDX-License-Identifier: MIT
// Finding a file of a folder by stem and extension: the exact name first,
// then the spelling whose stem is exact, then byte order; regular files
// only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "files/files.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

TEST(FindFile, PrefersTheExactNameThenTheExactStemThenByteOrder)
{
    struct Case {
        std::vector<std::string> files;
        std::string stem, ext, expected;
    };
    const Case cases[] = {
        {{"t.MB", "T.mb", "t.mb"}, "t", ".mb", "t.mb"},        // the exact name
        {{"t.mb", "T.Mb", "t.Mb", "T.MB"}, "t", ".MB", "t.Mb"}, // exact stem, then byte order
        {{"T.mb", "T.Mb"}, "t", ".MB", "T.Mb"},                // no exact stem: byte order
        {{"tt.MB", "t.MBX", "t.M", "t"}, "t", ".MB", ""},       // no spelling of t.MB
        {{"受注.mb", "受注.Mb"}, "受注", ".MB", "受注.Mb"},     // bytes above 0x7F as they are
        {{"É.MB"}, "é", ".MB", ""},                            // only ASCII letters fold
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const std::string& f : c.files)
            writeFileBytes(dir.path / f, "x");
        SCOPED_TRACE(c.files.front() + " ... for " + c.stem);
        std::error_code ec;
        EXPECT_EQ(pdx::findFile(dir.str(), c.stem, c.ext, ec), c.expected);
        EXPECT_FALSE(ec);

        pdx::FileMatcher matcher(c.files);
        const std::string* found = matcher.find(c.stem, c.ext);
        EXPECT_EQ(found ? *found : std::string(), c.expected);
    }
}

TEST(FindFile, TakesRegularFilesOnlyAndReportsAnUnreadableFolder)
{
    TempDir dir, elsewhere;
    fs::create_directory(dir.path / "T.MB");          // a folder is no file
    fs::create_symlink(dir.path / "gone", dir.path / "T.Mb"); // nor a broken link
    writeFileBytes(elsewhere.path / "target", "x");
    fs::create_symlink(elsewhere.path / "target", dir.path / "t.mb"); // a link to a file is one
    std::error_code ec;
    EXPECT_EQ(pdx::findFile(dir.str(), "T", ".MB", ec), "t.mb");
    EXPECT_FALSE(ec);

    EXPECT_EQ(pdx::findFile((dir.path / "missing").string(), "T", ".MB", ec), "");
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

} // namespace
