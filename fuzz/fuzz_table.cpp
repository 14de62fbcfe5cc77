// libFuzzer target over the table reader: opens a table made from the
// input, then reads every record, every value and every blob.
//
// Input layout: u32 (little-endian) length of the .DB part, the .DB bytes,
// then the .MB bytes (none: the table has no .MB beside it). Both go to
// files in a private folder on tmpfs when there is one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "paradox.h"
#include "value.h"

namespace fs = std::filesystem;

namespace {

fs::path g_dir;

void removeDir()
{
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

const fs::path& workDir()
{
    if (g_dir.empty()) {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / "pdx_fuzz_XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        g_dir = tmpl;
        std::atexit(removeDir);
    }
    return g_dir;
}

void writeFile(const fs::path& p, const std::uint8_t* data, std::size_t n)
{
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w <= 0)
            std::abort();
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    ::close(fd);
}

// Blob bytes read per input, so that many records pointing at one large
// value cannot make a single input take quadratic time.
constexpr std::uint64_t kBlobBudget = 8u << 20;

void readEverything(pdx::Table& t)
{
    std::string text;
    std::string blob;
    std::uint64_t blobBytes = 0;
    const std::size_t nf = t.fields().size();
    for (std::uint64_t i = 0; i < t.recordCount(); ++i) {
        const std::uint8_t* rec = t.record(i);
        for (std::size_t f = 0; f < nf; ++f) {
            const bool isBlob = pdx::isBlobType(t.fields()[f].type);
            if (isBlob) {
                const std::uint64_t len = t.blobLength(rec, f);
                if (blobBytes + len > kBlobBudget)
                    continue;
                blobBytes += len;
            }
            try {
                pdx::formatValue(t, rec, f, text);
                if (isBlob)
                    t.blob(rec, f, blob);
            } catch (const pdx::Error&) {
                // A damaged or missing .MB fails the value, not the table.
            }
        }
    }
    // Sequential reading must agree with random access.
    std::uint64_t seen = 0;
    t.forEachBlock([&](const std::uint8_t*, std::uint32_t count) {
        seen += count;
        return true;
    });
    if (seen != t.recordCount())
        std::abort();
    if (t.recordCount() > 0)
        (void)t.record(t.recordCount() / 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    std::size_t dbLen = data[0] | (data[1] << 8) | (data[2] << 16) | (std::size_t(data[3]) << 24);
    data += 4;
    size -= 4;
    if (dbLen > size)
        dbLen = size;

    const fs::path& dir = workDir();
    const fs::path db = dir / "FUZZ.DB";
    const fs::path mb = dir / "FUZZ.MB";
    writeFile(db, data, dbLen);
    if (size > dbLen) {
        writeFile(mb, data + dbLen, size - dbLen);
    } else {
        std::error_code ec;
        fs::remove(mb, ec);
    }

    try {
        auto t = pdx::Table::open(db);
        readEverything(*t);
    } catch (const pdx::Error&) {
    }
    return 0;
}
