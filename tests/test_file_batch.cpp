// SPDX-License-Identifier: MIT
// Files made durable together: nothing shows under its name before commit,
// an existing file is replaced only as the file's target allows, and
// nothing is left of a dropped or uncommitted file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "files/error.h"
#include "files/file_batch.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

// Writes all of bytes to fd. ASSERT_TRUE fails the test but returns only from put, so the caller
// goes on after a failed write.
void put(int fd, const std::string& bytes)
{
    ASSERT_TRUE(pdx::writeFull(fd, bytes.data(), bytes.size()));
}

using Policy = pdx::ReplacePolicy;

TEST(FileBatch, NamesEveryFileOnlyAtCommitAndNeverReplacesUnasked)
{
    TempDir dir;
    writeFileBytes(dir.path / "kept.csv", "old kept");
    writeFileBytes(dir.path / "replaced.csv", "old replaced");
    writeFileBytes(dir.path / "only.csv", "old only");
    writeFileBytes(dir.path / "other.csv", "old other");
    {
        // One folder shared by the batch and every target made from it.
        const auto folder = std::make_shared<const pdx::OutputFolder>(dir.str());
        pdx::FileBatch batch(folder);
        // Targets default to refuse, so an existing file of that name is kept and reported as a
        // failure.
        const auto target = [&](const std::string& name, Policy p = Policy::refuse()) {
            return pdx::OutputTarget(folder, name, p);
        };
        // Two threads add files at once.
        std::thread other([&] {
            // This thread takes t150 to t299 and the main thread t0 to t149, so the 300 names
            // never collide.
            for (int i = 150; i < 300; ++i) {
                const auto slot = batch.add(target("t" + std::to_string(i) + ".csv"));
                put(slot.fd, "table " + std::to_string(i));
                batch.written(slot.id);
            }
        });
        for (int i = 0; i < 150; ++i) {
            const auto slot = batch.add(target("t" + std::to_string(i) + ".csv"));
            put(slot.fd, "table " + std::to_string(i));
            batch.written(slot.id);
        }
        other.join();
        // These slots are never passed to written(), yet replaced.csv is expected to hold its new
        // bytes after commit.
        put(batch.add(target("kept.csv")).fd, "new kept");
        put(batch.add(target("replaced.csv", Policy::replace())).fd, "new replaced");
        // The window's overwrite: only the file it was shown is replaced.
        const auto onlyFile = pdx::fileIdAt(folder->fd(), "only.csv");
        ASSERT_TRUE(onlyFile);
        put(batch.add(target("only.csv", Policy::replaceOnly(*onlyFile))).fd, "new only");
        // other.csv is a different file from the one whose id was taken, so commit refuses it with
        // EEXIST.
        put(batch.add(target("other.csv", Policy::replaceOnly(*onlyFile))).fd, "new other");
        const auto failed = batch.add(target("failed.csv"));
        put(failed.fd, "half");
        batch.drop(failed.id);
        // Before commit, none of the 300 tables, no new bytes and no temporary name shows in the
        // folder.
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"kept.csv", "replaced.csv", "only.csv", "other.csv"}));

        const auto failures = batch.commit();
        // The test expects failures in the order their files were added: kept.csv, then other.csv.
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_EQ(failures[0].name, "kept.csv");
        EXPECT_EQ(failures[0].error, EEXIST);
        EXPECT_EQ(failures[1].name, "other.csv");
        EXPECT_EQ(failures[1].error, EEXIST);
        // Commit empties the batch even when some files failed.
        EXPECT_EQ(batch.size(), 0u);
    }
    EXPECT_EQ(readFileBytes(dir.path / "kept.csv"), "old kept");
    EXPECT_EQ(readFileBytes(dir.path / "replaced.csv"), "new replaced");
    EXPECT_EQ(readFileBytes(dir.path / "only.csv"), "new only");
    EXPECT_EQ(readFileBytes(dir.path / "other.csv"), "old other");
    EXPECT_EQ(readFileBytes(dir.path / "t0.csv"), "table 0");
    EXPECT_EQ(readFileBytes(dir.path / "t299.csv"), "table 299");
    // 300 tables plus the 4 files written first; failed.csv and temporary files add none.
    EXPECT_EQ(entries(dir.path).size(), 304u); // no temporary file left
}

TEST(FileBatch, LeavesNothingWhenNotCommitted)
{
    TempDir dir;
    {
        const auto folder = std::make_shared<const pdx::OutputFolder>(dir.str());
        pdx::FileBatch batch(folder);
        // Neither file is committed, so the batch's destruction at the closing brace must remove
        // both, whatever each file's policy.
        put(batch.add(pdx::OutputTarget(folder, "a.csv", Policy::refuse())).fd, "a");
        put(batch.add(pdx::OutputTarget(folder, "b.csv", Policy::replace())).fd, "b");
    }
    EXPECT_TRUE(entries(dir.path).empty());
    // Constructing an OutputFolder on a missing path throws EngineError.
    EXPECT_THROW(pdx::OutputFolder((dir.path / "missing").string()), pdx::EngineError);
}

} // namespace
