// SPDX-License-Identifier: MIT
// Fuzz target over the table reader: opens the table held in the input
// (see fuzz_input.h), then walks it through a cursor block by block and
// reads every value and every blob, as the export does, and reads every
// record again by its number, as the grid does. Checks beyond "no crash":
// the walk meets as many records as the table counts (or stops at a cut
// block), and random access gives the same bytes as the walk and fails
// where the walk stopped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "format/paradox.h"
#include "format/value.h"

namespace {

// Blob bytes read per input, so that many records pointing at one large
// value cannot make a single input take quadratic time.
constexpr std::uint64_t kBlobBudget = 8u << 20;

void readEverything(pdx::Table& t)
{
    pdx::TableReader cursor(t);
    const std::size_t nf = t.fields().size();
    const std::size_t rs = t.recordSize();
    const std::size_t nBlocks = cursor.blockCount();
    std::string walked; // every record met, back to back
    std::string text;
    std::uint64_t blobBytes = 0;
    bool cut = false;
    try {
        for (std::size_t b = 0; b < nBlocks; ++b) {
            std::uint32_t count = 0;
            const std::uint8_t* recs = cursor.block(b, count, nBlocks);
            walked.append(reinterpret_cast<const char*>(recs), count * rs);
            for (std::uint32_t r = 0; r < count; ++r) {
                const std::uint8_t* rec = recs + r * rs;
                for (std::size_t f = 0; f < nf; ++f) {
                    const bool isBlob = pdx::isBlobType(t.fields()[f].type);
                    if (isBlob) {
                        const std::uint64_t len = cursor.blobLength(rec, f);
                        if (blobBytes + len > kBlobBudget)
                            continue;
                        blobBytes += len;
                    }
                    try {
                        pdx::formatValue(cursor, rec, f, text);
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
        cut = true; // a block cut off by the end of the file: the walk ends there
    }

    // Random access agrees with the walk: the same bytes for every record
    // met, and a failure at the first record the walk did not reach.
    const std::uint64_t seen = rs ? walked.size() / rs : 0;
    if (!cut && seen != t.recordCount())
        std::abort();
    for (std::uint64_t i = 0; i < seen; ++i) {
        try {
            if (std::memcmp(cursor.record(i), walked.data() + i * rs, rs) != 0)
                std::abort();
        } catch (const pdx::Error&) {
            std::abort();
        }
    }
    if (cut && seen < t.recordCount()) {
        try {
            (void)cursor.record(seen);
            std::abort();
        } catch (const pdx::Error&) {
        }
    }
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
