// SPDX-License-Identifier: MIT
// Fuzz target over the CSV export as it ships: opens the table held in the
// input (see fuzz_input.h) and writes its whole CSV into a memory sink.
// Then writes it again with two threads and a share per block, which must
// give the same bytes or fail too; a finished export must have reported
// every record the table counts.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "output/csv.h"
#include "output/csv_tuning.h"
#include "fuzz_input.h"
#include "format/paradox.h"

namespace {

// A file in memory that takes at most kBudget bytes: a write beyond fails
// as on a full disk and ends the export, so that an input whose records all
// point at one large blob cannot run for minutes.
class Sink {
public:
    static constexpr std::size_t kBudget = 8u << 20;

    Sink()
    {
        fd_ = ::memfd_create("pdx_fuzz_csv", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd_ < 0 || ::ftruncate(fd_, kBudget) != 0 || ::fcntl(fd_, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0)
            std::abort();
        void* m = ::mmap(nullptr, kBudget, PROT_READ, MAP_SHARED, fd_, 0);
        if (m == MAP_FAILED)
            std::abort();
        map_ = static_cast<const char*>(m);
    }

    int rewound() const
    {
        if (::lseek(fd_, 0, SEEK_SET) != 0)
            std::abort();
        return fd_;
    }
    std::string_view written() const
    {
        const off_t n = ::lseek(fd_, 0, SEEK_CUR);
        if (n < 0)
            std::abort();
        return {map_, static_cast<std::size_t>(n)};
    }

private:
    int fd_ = -1;
    const char* map_ = nullptr;
};

enum class Outcome { Written, ReadFailed, WriteFailed };

template <class Write>
Outcome run(Write&& write)
{
    try {
        write();
        return Outcome::Written;
    } catch (const pdx::Error&) {
        return Outcome::ReadFailed;
    } catch (const std::system_error&) {
        return Outcome::WriteFailed;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    static const Sink shipped, threaded;

    std::unique_ptr<pdx::Table> t;
    try {
        t = pdx::fuzz::openTable(pdx::fuzz::splitInput(data, size));
    } catch (const pdx::Error&) {
        return 0;
    }

    std::uint64_t reported = 0, total = 0;
    const pdx::Progress progress = [&](std::uint64_t done, std::uint64_t all) {
        if (done < reported || done > all)
            std::abort();
        reported = done;
        total = all;
    };
    const Outcome a = run([&] { pdx::writeCsv(*t, shipped.rewound(), "shipped.csv", progress); });
    if (a == Outcome::Written && (reported != total || total != t->recordCount()))
        std::abort();

    pdx::detail::CsvTuning tuning;
    tuning.threads = 2;
    tuning.shareBytes = 1;   // one block per share
    tuning.chunkBytes = 256; // buffers that fill in the middle of a share
    tuning.blockParts = 1 + static_cast<unsigned>(size % 3); // and shares of parts of a block
    const Outcome b = run([&] { pdx::detail::writeCsv(*t, threaded.rewound(), "threaded.csv", {}, tuning); });
    // Both runs write the same bytes, so both fit the sink or neither does.
    // Which failure a failed run reports may differ: a run stops at its
    // first failure in output order, and how much output had gone out when
    // a read failed depends on the buffers.
    if ((a == Outcome::Written) != (b == Outcome::Written))
        std::abort();
    if (a == Outcome::Written && shipped.written() != threaded.written())
        std::abort();
    return 0;
}
