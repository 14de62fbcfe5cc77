// Fuzz target over the table reader: opens the table held in the input
// (see fuzz_input.h), then walks it through a cursor block by block and
// reads every value and every blob, as the grid and the export do.
// Checks beyond "no crash": the walk meets as many records as the table
// counts, and random access gives the same bytes as the walk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "paradox.h"
#include "value.h"

namespace {

// Blob bytes read per input, so that many records pointing at one large
// value cannot make a single input take quadratic time.
constexpr std::uint64_t kBlobBudget = 8u << 20;

void readEverything(pdx::Table& t)
{
    pdx::TableReader cursor(t);
    const std::size_t nf = t.fields().size();
    const std::uint32_t rs = t.recordSize();
    const std::uint64_t probe = t.recordCount() / 2;
    std::string probeBytes;
    std::string text;
    std::uint64_t blobBytes = 0;
    std::uint64_t seen = 0;
    try {
        for (std::size_t b = 0; b < cursor.blockCount(); ++b) {
            std::uint32_t count = 0;
            const std::uint8_t* recs = cursor.block(b, count);
            for (std::uint32_t r = 0; r < count; ++r, ++seen) {
                const std::uint8_t* rec = recs + std::size_t(r) * rs;
                if (seen == probe)
                    probeBytes.assign(reinterpret_cast<const char*>(rec), rs);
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
                            (void)cursor.blob(rec, f);
                    } catch (const pdx::Error&) {
                        // A damaged or missing .MB fails the value, not the table.
                    }
                }
            }
            cursor.checkBlockWhole(b);
        }
    } catch (const pdx::Error&) {
        // A block cut off by the end of the file, or one the chain cannot
        // reach: the records before it were read.
        return;
    }
    if (seen != t.recordCount())
        std::abort();
    if (seen > 0 && std::memcmp(cursor.record(probe), probeBytes.data(), rs) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    try {
        auto t = pdx::fuzz::openTable(pdx::fuzz::splitInput(data, size));
        readEverything(*t);
    } catch (const pdx::Error&) {
    }
    return 0;
}
