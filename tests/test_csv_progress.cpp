// SPDX-License-Identifier: MIT
// The progress of a CSV export: the same points in the same order whatever
// the threads and whichever of them wrote a share, always on the calling
// thread, so that a caller who shows it (and lets the user cancel) sees
// the export on the way also when the other threads did all of the work;
// a cancel thrown from it stops the export and reaches the caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "output/csv.h"
#include "output/csv_tuning.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace {

using namespace pdx::test;
using pdx::FieldType;

struct Seen {
    std::vector<std::uint64_t> done;
    bool offThread = false;
};

// Exports `table` with `threads` threads and shares of one block; the
// calling thread stalls in its first progress call for `stall`, so that the
// other threads take the shares meanwhile.
Seen exportWatching(const pdx::Table& table, const std::filesystem::path& out, unsigned threads,
                    std::chrono::milliseconds stall, std::uint64_t cancelAt = 0)
{
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + out.string());
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    pdx::detail::CsvTuning tuning;
    tuning.threads = threads;
    tuning.shareBytes = 1;
    Seen seen;
    const std::thread::id caller = std::this_thread::get_id();
    pdx::detail::writeCsv(table, fd, "out.csv", [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, table.recordCount());
        if (std::this_thread::get_id() != caller)
            seen.offThread = true;
        if (seen.done.empty())
            std::this_thread::sleep_for(stall);
        seen.done.push_back(done);
        if (cancelAt != 0 && done >= cancelAt)
            throw std::runtime_error("cancelled");
    }, tuning);
    return seen;
}

TEST(CsvProgress, SamePointsOnTheCallingThreadWhicheverThreadWrote)
{
    TempDir dir;
    TableOptions opt;
    opt.blockSizeCode = 1;
    std::vector<std::vector<Value>> recs;
    for (int i = 0; i < 60000; ++i)
        recs.push_back({Value::integer(i), Value::text("name" + std::to_string(i))});
    writeTable(dir.path / "T.DB", {{"Id", FieldType::Long, 0}, {"Name", FieldType::Alpha, 12}}, recs, opt);
    const auto table = pdx::Table::open(dir.path / "T.DB");

    const Seen alone = exportWatching(*table, dir.path / "a.csv", 1, {});
    ASSERT_GE(alone.done.size(), 3u);
    EXPECT_LT(alone.done.front(), 60000u); // on the way, not only at the end
    EXPECT_EQ(alone.done.back(), 60000u);
    EXPECT_FALSE(alone.offThread);
    for (const unsigned threads : {2u, 4u}) {
        for (const auto stall : {std::chrono::milliseconds(0), std::chrono::milliseconds(200)}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, the caller stalled " << stall.count() << " ms");
            const Seen seen = exportWatching(*table, dir.path / "b.csv", threads, stall);
            EXPECT_EQ(seen.done, alone.done);
            EXPECT_FALSE(seen.offThread);
            EXPECT_EQ(readFileBytes(dir.path / "b.csv"), readFileBytes(dir.path / "a.csv"));
        }
    }

    // An error out of the progress call (a cancel) ends the export with it,
    // also when the other threads wrote everything meanwhile.
    for (const unsigned threads : {1u, 3u})
        EXPECT_THROW(exportWatching(*table, dir.path / "c.csv", threads, std::chrono::milliseconds(100), 1),
                     std::runtime_error);
}

} // namespace
