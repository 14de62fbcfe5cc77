// Files made durable together: nothing shows under its name before commit,
// an existing file is replaced only when asked, and nothing is left of a
// dropped or uncommitted file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "files/file_batch.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx::test;

namespace {

void put(int fd, const std::string& bytes)
{
    ASSERT_TRUE(pdx::writeFull(fd, bytes.data(), bytes.size()));
}

TEST(FileBatch, NamesEveryFileOnlyAtCommitAndNeverReplacesUnasked)
{
    TempDir dir;
    writeFileBytes(dir.path / "kept.csv", "old kept");
    writeFileBytes(dir.path / "replaced.csv", "old replaced");
    {
        pdx::FileBatch batch(dir.str());
        // Two threads add files at once.
        std::thread other([&] {
            for (int i = 150; i < 300; ++i) {
                const auto slot = batch.add("t" + std::to_string(i) + ".csv", false);
                put(slot.fd, "table " + std::to_string(i));
                batch.written(slot.id);
            }
        });
        for (int i = 0; i < 150; ++i) {
            const auto slot = batch.add("t" + std::to_string(i) + ".csv", false);
            put(slot.fd, "table " + std::to_string(i));
            batch.written(slot.id);
        }
        other.join();
        put(batch.add("kept.csv", false).fd, "new kept");
        put(batch.add("replaced.csv", true).fd, "new replaced");
        const auto failed = batch.add("failed.csv", false);
        put(failed.fd, "half");
        batch.drop(failed.id);
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"kept.csv", "replaced.csv"}));

        const auto failures = batch.commit();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].name, "kept.csv");
        EXPECT_EQ(failures[0].error, EEXIST);
        EXPECT_EQ(batch.size(), 0u);
    }
    EXPECT_EQ(readFileBytes(dir.path / "kept.csv"), "old kept");
    EXPECT_EQ(readFileBytes(dir.path / "replaced.csv"), "new replaced");
    EXPECT_EQ(readFileBytes(dir.path / "t0.csv"), "table 0");
    EXPECT_EQ(readFileBytes(dir.path / "t299.csv"), "table 299");
    EXPECT_EQ(entries(dir.path).size(), 302u); // no temporary file left
}

TEST(FileBatch, LeavesNothingWhenNotCommitted)
{
    TempDir dir;
    {
        pdx::FileBatch batch(dir.str());
        put(batch.add("a.csv", false).fd, "a");
        put(batch.add("b.csv", true).fd, "b");
    }
    EXPECT_TRUE(entries(dir.path).empty());
    EXPECT_THROW(pdx::FileBatch((dir.path / "missing").string()), std::system_error);
}

} // namespace
