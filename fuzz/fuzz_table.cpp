// libFuzzer target over the table reader: opens a table made from the
// input, held in memory, then reads every record, every value and every
// blob through a cursor.
//
// Input layout: u32 (little-endian) length of the .DB part, the .DB bytes,
// then the .MB bytes (none: the table has no blob file).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.h"
#include "paradox.h"
#include "value.h"

namespace {

// Blob bytes read per input, so that many records pointing at one large
// value cannot make a single input take quadratic time.
constexpr std::uint64_t kBlobBudget = 8u << 20;

void readEverything(const pdx::Table& t)
{
    pdx::TableReader r(t);
    std::string text;
    std::uint64_t blobBytes = 0;
    const std::size_t nf = t.fields().size();
    for (std::uint64_t i = 0; i < t.recordCount(); ++i) {
        const std::uint8_t* rec = r.record(i);
        for (std::size_t f = 0; f < nf; ++f) {
            const bool isBlob = pdx::isBlobType(t.fields()[f].type);
            if (isBlob) {
                const std::uint64_t len = r.blobLength(rec, f);
                if (blobBytes + len > kBlobBudget)
                    continue;
                blobBytes += len;
            }
            try {
                pdx::formatValue(r, rec, f, text);
                if (isBlob)
                    (void)r.blob(rec, f);
            } catch (const pdx::Error&) {
                // A damaged or missing .MB fails the value, not the table.
            }
        }
    }
    // Reading block by block must agree with reading record by record.
    pdx::TableReader blocks(t);
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < blocks.blockCount(); ++b) {
        std::uint32_t count = 0;
        (void)blocks.block(b, count, blocks.blockCount());
        blocks.checkBlockWhole(b);
        seen += count;
    }
    if (seen != t.recordCount())
        std::abort();
    if (t.recordCount() > 0)
        (void)r.record(t.recordCount() / 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    std::size_t dbLen = pdx::bytes::le32(data);
    data += 4;
    size -= 4;
    if (dbLen > size)
        dbLen = size;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<std::string_view> mb;
    if (size > dbLen)
        mb = bytes.substr(dbLen);

    try {
        auto t = pdx::Table::open("FUZZ.DB", bytes.substr(0, dbLen), mb);
        readEverything(*t);
    } catch (const pdx::Error&) {
    }
    return 0;
}
