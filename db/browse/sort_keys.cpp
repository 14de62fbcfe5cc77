// SPDX-License-Identifier: MIT
#include "browse/sort_keys.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "format/codepage.h"
#include "format/field_type.h"
#include "format/paradox.h"
#include "format/value.h"
#include "format/value_text.h"

namespace pdx::browse {
namespace {

using pdx::FieldType;
using pdx::ValueKind;

// ---------------------------------------------------------------------------
// Keys
//
// A record's key is a string of bytes that compares (bytewise) as the
// record's value does. The sort works on chunks of it: chunk p is key bytes
// [11 p, 11 p + 11), zero-padded, and a flag saying whether the key goes on
// after it. A chunk sits in an Entry beside the record's row.

constexpr int kChunk = 11;
// Key bytes compared at most: text whose keys agree on their first 264
// bytes (the primary weights of well over 100 characters) sorts as equal.
constexpr int kMaxChunks = 24;
constexpr int kWholeKey = kChunk * kMaxChunks;
// Room for a key: the bytes of every chunk and one more (whether the key
// goes on), and a margin for checking a key made from a value's beginning.
constexpr int kMargin = 16;
constexpr int kKeyRoom = kWholeKey + 1 + kMargin;

struct Entry {
    std::uint64_t hi; // key bytes 0-7 of the chunk, big-endian
    std::uint32_t lo; // key bytes 8-10, then 1 when the key goes on
    std::uint32_t row;
};
static_assert(sizeof(Entry) == 16);

inline bool sameKey(const Entry& a, const Entry& b)
{
    return a.hi == b.hi && a.lo == b.lo;
}

inline bool entryLess(const Entry& a, const Entry& b)
{
    if (a.hi != b.hi)
        return a.hi < b.hi;
    if (a.lo != b.lo)
        return a.lo < b.lo;
    return a.row < b.row;
}

inline bool goesOn(const Entry& e)
{
    return e.lo & 1u;
}

// Chunk `pass` of a key of `len` bytes.
void setChunk(Entry& e, const std::uint8_t* key, int len, int pass)
{
    std::uint8_t b[kChunk] = {};
    const int from = pass * kChunk;
    if (len > from)
        std::memcpy(b, key + from, std::size_t(std::min(kChunk, len - from)));
    std::uint64_t hi = 0;
    for (int i = 0; i < 8; ++i)
        hi = hi << 8 | b[i];
    e.hi = hi;
    e.lo = std::uint32_t(b[8]) << 24 | std::uint32_t(b[9]) << 16 | std::uint32_t(b[10]) << 8 | (len > from + kChunk ? 1u : 0u);
}

// A double as 8 bytes that compare as the numbers do.
void putDouble(double d, std::uint8_t* out)
{
    std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    bits = (bits >> 63) ? ~bits : bits | (1ull << 63);
    for (int i = 7; i >= 0; --i, bits >>= 8)
        out[i] = std::uint8_t(bits);
}

// Qt's QCollator for ja_JP is ICU's collator for that locale with the
// attributes QCollator sets; this is the same collator, used for sort keys.
class Collator {
public:
    Collator()
    {
        UErrorCode status = U_ZERO_ERROR;
        c_ = ucol_open("ja_JP", &status);
        if (U_FAILURE(status)) {
            if (c_)
                ucol_close(c_);
            c_ = nullptr;
            return;
        }
        ucol_setAttribute(c_, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        ucol_setAttribute(c_, UCOL_STRENGTH, UCOL_DEFAULT_STRENGTH, &status);
        ucol_setAttribute(c_, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
        ucol_setAttribute(c_, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    }
    ~Collator()
    {
        if (c_)
            ucol_close(c_);
    }
    Collator(const Collator&) = delete;
    Collator& operator=(const Collator&) = delete;

    // Writes the first bytes of the sort key of the UTF-8 `text`, at most
    // `count`, and returns how many (fewer when the key ends). Without a
    // collator (no ICU data) the key is the text itself: code point order.
    int keyPart(std::string_view text, std::uint8_t* out, int count) const
    {
        if (c_) {
            UCharIterator it;
            uiter_setUTF8(&it, text.data(), std::int32_t(std::min<std::size_t>(text.size(), INT32_MAX)));
            std::uint32_t state[2] = {0, 0};
            UErrorCode status = U_ZERO_ERROR;
            const std::int32_t n = ucol_nextSortKeyPart(c_, &it, state, out, count, &status);
            if (U_SUCCESS(status))
                return n;
        }
        const int n = int(std::min<std::size_t>(text.size(), std::size_t(count)));
        std::memcpy(out, text.data(), std::size_t(n));
        return n;
    }

private:
    UCollator* c_ = nullptr;
};

// Text of a memo taken into account: its beginning.
constexpr std::size_t kMaxTextBytes = 4096;

// The keys of one field's values.
class KeyMaker {
public:
    KeyMaker(const pdx::Table& table, std::size_t field, const Collator& collator)
        : table_(table), field_(field), f_(table.fields().at(field)), decoder_(table.decoder()), collator_(collator)
    {
        if (pdx::fieldTypeInfo(f_.type).kind == ValueKind::Text)
            cache_.resize(kCacheSlots);
    }

    // The first bytes of the key of record `rec`, at most `cap` of them,
    // into `out` (room for kKeyRoom bytes). Returns how many: fewer than
    // `cap` when the key ends; -1 for a blank value. Throws when the value
    // cannot be read.
    int key(pdx::TableReader& reader, const std::uint8_t* rec, std::uint8_t* out, int cap)
    {
        const std::uint8_t* raw = rec + f_.offset;
        switch (f_.type) {
        case FieldType::Alpha: {
            const void* nul = std::memchr(raw, 0, f_.length);
            const std::size_t n = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - raw) : f_.length;
            if (n == 0)
                return -1;
            return textKey(std::string_view(reinterpret_cast<const char*>(raw), n), false, out, cap);
        }
        case FieldType::Memo:
        case FieldType::FormattedMemo: {
            if (reader.blobLength(rec, field_) == 0)
                return -1;
            std::string_view value = reader.blob(rec, field_);
            if (f_.type == FieldType::FormattedMemo)
                value = pdx::formattedMemoText(value);
            if (value.empty())
                return -1;
            return textKey(value.substr(0, kMaxTextBytes), value.size() > kMaxTextBytes, out, cap);
        }
        case FieldType::Short:
            if (pdx::isBlank(raw, 2))
                return -1;
            return number(pdx::text::decodeInt16(raw), out, cap);
        case FieldType::Long:
        case FieldType::AutoIncrement:
        case FieldType::Date:
        case FieldType::Time:
            if (pdx::isBlank(raw, 4))
                return -1;
            return number(pdx::text::decodeInt32(raw), out, cap);
        case FieldType::Number:
        case FieldType::Currency:
        case FieldType::Timestamp:
            if (pdx::isBlank(raw, 8))
                return -1;
            return number(pdx::text::decodeDouble(raw), out, cap);
        case FieldType::Logical:
            if (raw[0] == 0)
                return -1;
            return number((raw[0] ^ 0x80) != 0 ? 1 : 0, out, cap);
        case FieldType::BCD: {
            if (pdx::isBlankBcd(raw))
                return -1;
            std::uint8_t k[17];
            bcdKey(raw, k);
            const int n = std::min(cap, 17);
            std::memcpy(out, k, std::size_t(n));
            return n;
        }
        case FieldType::Bytes:
            if (pdx::isBlank(raw, f_.length))
                return -1;
            return number(f_.length, out, cap);
        case FieldType::Binary:
        case FieldType::OLE:
        case FieldType::Graphic: {
            const std::uint64_t size = reader.blobLength(rec, field_);
            if (size == 0)
                return -1;
            return number(double(size), out, cap);
        }
        }
        return -1;
    }

    // Chunk `pass` of the key of record `rec` into e (its row is left
    // alone). False for a blank value.
    bool chunk(pdx::TableReader& reader, const std::uint8_t* rec, int pass, Entry& e)
    {
        const int len = key(reader, rec, buf_.data(), pass * kChunk + kChunk + 1);
        if (len < 0)
            return false;
        setChunk(e, buf_.data(), len, pass);
        return true;
    }

private:
    static int number(double v, std::uint8_t* out, int cap)
    {
        std::uint8_t k[8];
        putDouble(v, k);
        const int n = std::min(cap, 8);
        std::memcpy(out, k, std::size_t(n));
        return n;
    }

    // The value as the grid shows it (exact, with the field's decimals),
    // then as a sign byte and 32 digits, complemented for negatives.
    void bcdKey(const std::uint8_t* raw, std::uint8_t* key) const
    {
        char text[pdx::text::kBcdMax];
        const char* end = pdx::text::writeBcd(raw, f_.scale(), text);
        char digits[64];
        int n = 0;
        bool negative = false;
        for (const char* p = text; p < end; ++p) {
            if (*p == '-')
                negative = true;
            else if (*p >= '0' && *p <= '9' && (n > 0 || *p != '0') && n < 64)
                digits[n++] = *p;
        }
        if (n == 0)
            negative = false; // -0 is 0
        n = std::min(n, 32);
        std::uint8_t nibbles[32] = {};
        for (int i = 0; i < n; ++i)
            nibbles[32 - n + i] = std::uint8_t(digits[i] - '0');
        key[0] = negative ? 1 : 2;
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t b = std::uint8_t(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
            key[1 + i] = negative ? std::uint8_t(~b) : b;
        }
    }

    // The collation key of text in the table's code page. Short values are
    // looked up in a small cache first: columns with few distinct values
    // (names, places) then cost a hash per record.
    int textKey(std::string_view bytes, bool cut, std::uint8_t* out, int cap)
    {
        if (bytes.size() <= kCacheRaw) {
            const std::size_t h = std::hash<std::string_view>{}(bytes);
            Slot& s = cache_[h % kCacheSlots];
            if (!(s.used && s.hash == h && std::string_view(s.raw, s.rawLen) == bytes)) {
                s.used = false;
                std::memcpy(s.raw, bytes.data(), bytes.size());
                s.rawLen = std::uint8_t(bytes.size());
                s.hash = h;
                s.keyLen = std::uint8_t(collator_.keyPart(utf8(bytes, false), s.key, kCacheKey));
                s.used = true;
            }
            if (cap <= kCacheKey || s.keyLen < kCacheKey) {
                const int n = std::min<int>(cap, s.keyLen);
                std::memcpy(out, s.key, std::size_t(n));
                return n;
            }
        }
        // A long value: its beginning gives the first bytes of its key as
        // long as the primary weights of that beginning (bytes 03 and up,
        // before the first level separator) reach well past them; a margin
        // covers a contraction cut in two at the end.
        const std::size_t enough = 2 * std::size_t(cap) + 64;
        if (bytes.size() > enough) {
            const int want = cap + kMargin;
            const int n = collator_.keyPart(utf8(bytes.substr(0, enough), true), out, want);
            if (n == want && std::all_of(out, out + n, [](std::uint8_t b) { return b >= 3; }))
                return cap;
        }
        return collator_.keyPart(utf8(bytes, cut), out, cap);
    }

    // `bytes` decoded to UTF-8 (a view of a buffer of this maker's). With
    // `cut`, the bytes are the beginning of a longer value: a double-byte
    // character cut in two at the end is left out.
    std::string_view utf8(std::string_view bytes, bool cut)
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
        if (decoder_.asciiIsIdentity() && std::all_of(p, p + bytes.size(), [](std::uint8_t c) { return c < 0x80; }))
            return bytes;
        if (text_.size() < 3 * bytes.size())
            text_.resize(3 * bytes.size());
        std::size_t used = 0;
        const char* end = decoder_.writeUtf8(p, bytes.size(), text_.data(), cut, &used);
        return std::string_view(text_.data(), std::size_t(end - text_.data()));
    }

    static constexpr std::size_t kCacheSlots = 4096;
    static constexpr std::size_t kCacheRaw = 64;
    static constexpr int kCacheKey = 56;
    struct Slot {
        std::size_t hash = 0;
        bool used = false;
        std::uint8_t rawLen = 0;
        std::uint8_t keyLen = 0;
        char raw[kCacheRaw];
        std::uint8_t key[kCacheKey];
    };

    const pdx::Table& table_;
    std::size_t field_;
    const pdx::Field& f_;
    const pdx::TextDecoder& decoder_;
    const Collator& collator_;
    std::vector<Slot> cache_;
    std::array<std::uint8_t, kKeyRoom> buf_{};
    std::vector<char> text_;
};

// Calls visit(row, record) for every record of the table that can be read,
// block by block in chain order; records the file cuts off are skipped.
// Reports progress from `from` to `to` (thousandths) and stops when asked.
template <class Visit>
void forEachRecord(pdx::TableReader& reader, SortControl& control, std::uint32_t from, std::uint32_t to, Visit&& visit)
{
    const std::size_t blocks = reader.blockCount();
    const std::uint32_t size = reader.table().recordSize();
    std::uint64_t first = 0; // table row of block b's first record
    for (std::size_t b = 0; b < blocks; first += reader.blockRecordCount(b), ++b) {
        if (control.cancel.load(std::memory_order_relaxed))
            throw SortCancelled{};
        if (b % 64 == 0)
            control.permille = from + std::uint32_t(std::uint64_t(to - from) * b / blocks);
        std::uint32_t count = 0;
        const std::uint8_t* recs = nullptr;
        try {
            recs = reader.block(b, count, blocks);
        } catch (const pdx::Error&) {
            continue; // the whole block is cut off: its rows are blank
        }
        for (std::uint32_t j = 0; j < count; ++j)
            visit(std::uint32_t(first + j), recs + std::size_t(j) * size);
    }
    control.permille = to;
}

void setBit(std::vector<std::uint64_t>& bits, std::size_t i)
{
    bits[i / 64] |= 1ull << (i % 64);
}

bool bit(const std::vector<std::uint64_t>& bits, std::size_t i)
{
    return (bits[i / 64] >> (i % 64)) & 1u;
}

} // namespace

RowOrder sortRows(const pdx::Table& table, std::size_t field, SortControl& control, const SortTuning& tuning)
{
    const std::uint64_t count = table.recordCount();
    if (count >= UINT32_MAX)
        throw std::length_error("too many records to sort");
    const auto n = std::uint32_t(count);
    if (field >= table.fields().size())
        throw std::out_of_range("no such field");

    Collator collator;
    KeyMaker keys(table, field, collator);
    pdx::TableReader reader(table);

    // The first chunk of every record's key, at the record's row.
    std::vector<Entry> entries(n);
    std::vector<std::uint64_t> valued((std::size_t(n) + 63) / 64);
    forEachRecord(reader, control, 0, 600, [&](std::uint32_t row, const std::uint8_t* rec) {
        try {
            if (keys.chunk(reader, rec, 0, entries[row]))
                setBit(valued, row);
        } catch (const std::exception&) {
            // A value that cannot be read sorts with the blank ones.
        }
    });

    // Valued records to the front, keeping row order; the blank rows after them.
    RowOrder out;
    std::uint32_t w = 0;
    for (std::uint32_t row = 0; row < n; ++row)
        if (bit(valued, row)) {
            entries[w] = entries[row];
            entries[w].row = row;
            ++w;
        }
    out.valued = w;
    for (std::uint32_t row = 0; row < n; ++row)
        if (!bit(valued, row))
            entries[w++].row = row;
    std::vector<std::uint64_t>().swap(valued);

    if (control.cancel)
        throw SortCancelled{};
    std::sort(entries.begin(), entries.begin() + out.valued, entryLess);
    control.permille = 700;

    // Runs of equal chunks. A run whose keys go on is ambiguous: its
    // records are read again for the next chunk, and the run sorted by it.
    out.groupStarts.assign((std::size_t(out.valued) + 63) / 64, 0);
    struct Run {
        std::uint32_t begin, end;
    };
    std::vector<Run> ambiguous;
    const auto findRuns = [&](std::uint32_t begin, std::uint32_t end, std::vector<Run>& next) {
        for (std::uint32_t i = begin; i < end;) {
            std::uint32_t j = i + 1;
            while (j < end && sameKey(entries[j], entries[i]))
                ++j;
            setBit(out.groupStarts, i);
            if (j - i > 1 && goesOn(entries[i]))
                next.push_back({i, j});
            i = j;
        }
    };
    findRuns(0, out.valued, ambiguous);

    // Each pass reads the records of the ambiguous runs again. The first
    // runs, as many as the whole-key budget allows, get their keys whole and
    // are settled; the others get their next chunk.
    if (!ambiguous.empty()) {
        std::vector<std::uint32_t> pos(n, UINT32_MAX); // row -> entry, for rows read again
        std::vector<std::uint8_t> whole;               // whole keys, back to back
        std::array<std::uint8_t, kKeyRoom> buf{};
        for (int pass = 1; pass < kMaxChunks && !ambiguous.empty(); ++pass) {
            // Entries before `wholeEnd` get whole keys.
            std::uint32_t wholeEnd = ambiguous.front().begin;
            std::size_t wholeRows = 0;
            for (const Run& r : ambiguous) {
                if ((wholeRows + (r.end - r.begin)) * std::size_t(kWholeKey) <= tuning.wholeKeyBudget) {
                    wholeRows += r.end - r.begin;
                    wholeEnd = r.end;
                }
                if (wholeEnd != r.end)
                    break;
            }
            for (const Run& r : ambiguous)
                for (std::uint32_t i = r.begin; i < r.end; ++i)
                    pos[entries[i].row] = i;
            whole.clear();
            whole.reserve(wholeRows * std::size_t(kWholeKey)); // pages are taken only as keys fill them
            const std::uint32_t from = 700 + std::uint32_t(250 * (1 - 1.0 / pass));
            const std::uint32_t to = 700 + std::uint32_t(250 * (1 - 1.0 / (pass + 1)));
            forEachRecord(reader, control, from, to, [&](std::uint32_t row, const std::uint8_t* rec) {
                const std::uint32_t at = pos[row];
                if (at == UINT32_MAX)
                    return;
                Entry& e = entries[at];
                if (at < wholeEnd) {
                    // The entry now holds where its key lies in `whole`.
                    int len = -1;
                    try {
                        len = keys.key(reader, rec, buf.data(), kWholeKey);
                    } catch (const std::exception&) {
                    }
                    len = std::max(len, 0);
                    e.hi = whole.size();
                    e.lo = std::uint32_t(len);
                    whole.insert(whole.end(), buf.data(), buf.data() + len);
                    return;
                }
                try {
                    if (keys.chunk(reader, rec, pass, e))
                        return;
                } catch (const std::exception&) {
                }
                e.hi = 0; // unreadable now: the end of its key
                e.lo = 0;
            });
            const auto compareWhole = [&](const Entry& a, const Entry& b) {
                const int c = std::memcmp(whole.data() + a.hi, whole.data() + b.hi, std::min(a.lo, b.lo));
                return c != 0 ? c : int(a.lo) - int(b.lo);
            };
            std::vector<Run> next;
            for (const Run& r : ambiguous) {
                for (std::uint32_t i = r.begin; i < r.end; ++i)
                    pos[entries[i].row] = UINT32_MAX;
                if (r.begin >= wholeEnd) {
                    std::sort(entries.begin() + r.begin, entries.begin() + r.end, entryLess);
                    findRuns(r.begin, r.end, next);
                    continue;
                }
                std::sort(entries.begin() + r.begin, entries.begin() + r.end, [&](const Entry& a, const Entry& b) {
                    const int c = compareWhole(a, b);
                    return c != 0 ? c < 0 : a.row < b.row;
                });
                for (std::uint32_t i = r.begin + 1; i < r.end; ++i)
                    if (compareWhole(entries[i - 1], entries[i]) != 0)
                        setBit(out.groupStarts, i);
            }
            ambiguous.swap(next);
        }
    }

    if (control.cancel)
        throw SortCancelled{};
    out.rows.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        out.rows[i] = entries[i].row;
    control.permille = 1000;
    return out;
}

RowOrder reversed(const RowOrder& order)
{
    RowOrder out;
    out.valued = order.valued;
    out.rows.resize(order.rows.size());
    out.groupStarts.assign(order.groupStarts.size(), 0);
    std::uint32_t w = 0;
    for (std::uint32_t end = order.valued; end > 0;) {
        std::uint32_t begin = end - 1;
        while (begin > 0 && !order.startsGroup(begin))
            --begin;
        setBit(out.groupStarts, w);
        for (std::uint32_t i = begin; i < end; ++i)
            out.rows[w++] = order.rows[i];
        end = begin;
    }
    std::copy(order.rows.begin() + order.valued, order.rows.end(), out.rows.begin() + order.valued);
    return out;
}

} // namespace pdx::browse
