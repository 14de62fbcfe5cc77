// SPDX-License-Identifier: MIT
// The output target: what it refuses before anything is written, and the
// naming step that alone decides what an existing name becomes.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/error.h"
#include "files/output_target.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using Policy = pdx::ReplacePolicy;

namespace {

// The failure `f` throws as an EngineError, or none.
template <class F>
std::optional<pdx::EngineError> failureOf(F f)
{
    try {
        f();
    } catch (const pdx::EngineError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(OutputTarget, RefusesEarlyWhatItsPolicyWouldRefuse)
{
    TempDir dir;
    writeFileBytes(dir / "file.csv", "old");
    fs::create_directory(dir / "folder.csv");
    fs::create_symlink(dir / "nowhere", dir / "dangling.csv");
    const auto folder = std::make_shared<const pdx::OutputFolder>(dir.str());
    const pdx::FileId old = *pdx::fileIdAt(folder->fd(), "file.csv");

    struct Case {
        const char* name;
        Policy policy;
        int refusal; // 0, or the sysError of the TargetExists refusal
    };
    const Case cases[] = {
        {"new.csv", Policy::refuse(), 0},
        {"file.csv", Policy::refuse(), EEXIST},
        {"dangling.csv", Policy::refuse(), EEXIST}, // a link itself is an entry
        {"folder.csv", Policy::refuse(), EISDIR},
        {"file.csv", Policy::replace(), 0},
        {"folder.csv", Policy::replace(), EISDIR}, // never replaced by a file
        {"file.csv", Policy::replaceOnly(old), 0},
        {"folder.csv", Policy::replaceOnly(old), EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(c.policy.kind)));
        const pdx::OutputTarget target(folder, c.name, c.policy);
        EXPECT_EQ(target.path(), dir.str() + "/" + c.name);
        const auto e = failureOf([&] { target.refuseTaken(); });
        ASSERT_EQ(e.has_value(), c.refusal != 0);
        if (e) {
            EXPECT_EQ(e->kind(), pdx::ErrorKind::TargetExists);
            EXPECT_EQ(e->facts().sysError, c.refusal);
            EXPECT_EQ(e->facts().path, target.path());
        }
    }
    // A fresh folder (made by the caller) is not looked at.
    EXPECT_EQ(pdx::OutputTarget(std::make_shared<const pdx::OutputFolder>(dir.str(), true), "file.csv",
                  Policy::refuse()).taken(),
        pdx::OutputTarget::Taken::No);
}

TEST(OutputTarget, ChecksItsNameAndFolderOnce)
{
    TempDir dir;
    struct Case {
        std::string folder, name, message;
    };
    const Case cases[] = {
        {dir.str(), std::string(256, 'n'), "256 bytes long"},
        {dir.str(), "a/b", "not a path"},
        {dir.str(), "..", "not a path"},
        {(dir / "missing").string(), "x.csv", "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto e = failureOf([&] { pdx::OutputTarget(c.folder, c.name, Policy::refuse()); });
        ASSERT_TRUE(e);
        EXPECT_NE(std::string(e->what()).find(c.message), std::string::npos) << e->what();
    }
    for (const std::string& path : std::vector<std::string>{"", "/", dir.str() + "/", dir.str() + "/.."}) {
        SCOPED_TRACE(path);
        const auto e = failureOf([&] { pdx::OutputTarget::forPath(path, Policy::refuse()); });
        ASSERT_TRUE(e);
        EXPECT_NE(std::string(e->what()).find("names a folder, not a file"), std::string::npos) << e->what();
    }
    EXPECT_EQ(pdx::OutputTarget::forPath("x.csv", Policy::refuse()).path(), "./x.csv");
    EXPECT_TRUE(entries(dir.path).empty());
}

// The naming step decides, whatever was there when the target was made: a
// file that appeared meanwhile is never replaced unasked, and only the
// very file of ReplaceOnly is.
TEST(OutputTarget, TheNamingStepDecides)
{
    TempDir dir;
    const auto folder = std::make_shared<const pdx::OutputFolder>(dir.str());
    writeFileBytes(dir / "shown.csv", "shown");
    const pdx::FileId shown = *pdx::fileIdAt(folder->fd(), "shown.csv");
    const auto write = [&](const pdx::OutputTarget& target, const std::string& bytes) {
        const auto file = target.newFile();
        EXPECT_TRUE(pdx::writeFull(file->fd(), bytes.data(), bytes.size()));
        EXPECT_EQ(file->sync(), 0);
        target.publish(*file);
    };

    const pdx::OutputTarget late(folder, "late.csv", Policy::refuse());
    writeFileBytes(dir / "late.csv", "late");
    auto e = failureOf([&] { write(late, "new"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), pdx::ErrorKind::TargetExists);
    EXPECT_EQ(readFileBytes(dir / "late.csv"), "late");

    const pdx::OutputTarget swapped(folder, "shown.csv", Policy::replaceOnly(shown));
    fs::rename(dir / "shown.csv", dir / "kept.csv"); // alive: its number is not reused
    writeFileBytes(dir / "shown.csv", "another"); // not the file that was shown
    e = failureOf([&] { write(swapped, "new"); });
    ASSERT_TRUE(e);
    EXPECT_NE(std::string(e->what()).find("another file took its name"), std::string::npos) << e->what();
    EXPECT_EQ(readFileBytes(dir / "shown.csv"), "another");

    const pdx::FileId another = *pdx::fileIdAt(folder->fd(), "shown.csv");
    EXPECT_FALSE(failureOf([&] { write(pdx::OutputTarget(folder, "shown.csv", Policy::replaceOnly(another)), "new"); }));
    EXPECT_EQ(readFileBytes(dir / "shown.csv"), "new");
    EXPECT_FALSE(failureOf([&] { write(pdx::OutputTarget(folder, "late.csv", Policy::replace()), "replaced"); }));
    EXPECT_EQ(readFileBytes(dir / "late.csv"), "replaced");
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"kept.csv", "late.csv", "shown.csv"})); // no hidden file left
}

} // namespace
