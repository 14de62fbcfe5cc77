// SPDX-License-Identifier: MIT
// Decoders for the code pages of Paradox tables.
//
// A single- or double-byte page is decoded through tables built once, on
// first use, from the C library's iconv converter: a single-byte page by
// converting each byte on its own, a double-byte page by converting each
// byte and each lead/trail pair. After that, decoding is a plain table walk
// that never calls iconv. UTF-8 is checked and copied; a code page without
// a converter reads as ASCII with U+FFFD for every other byte.
#include "format/codepage.h"
#include "format/codepage_units.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "files/i18n.h"
#include "files/names.h"

namespace pdx {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
// U+FFFD as TableDecoder keeps a character: its UTF-8 bytes from the lowest,
// their number in the highest byte.
constexpr std::uint32_t kPackedReplacement = 0xEFu | 0xBFu << 8 | 0xBDu << 16 | 3u << 24;

// Byte ranges of a double-byte code page. Whether a byte may start or
// continue a pair is a property of the code page, not of the converter:
// a valid pair without a character is one U+FFFD, while a byte that cannot
// be a trail byte is decoded on its own. The lead bytes include the rows
// Windows keeps for user-defined characters, which iconv does not map.
struct ByteRange {
    std::uint8_t lo, hi;
};

struct DoubleByteLayout {
    std::vector<ByteRange> leads;
    std::vector<ByteRange> trails;
};

const DoubleByteLayout kShiftJisLayout{{{0x81, 0x9F}, {0xE0, 0xFC}}, {{0x40, 0x7E}, {0x80, 0xFC}}};
const DoubleByteLayout kGbkLayout{{{0x81, 0xFE}}, {{0x40, 0x7E}, {0x80, 0xFE}}};
const DoubleByteLayout kUhcLayout{{{0x81, 0xFE}}, {{0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFE}}};
const DoubleByteLayout kBig5Layout{{{0x81, 0xFE}}, {{0x40, 0x7E}, {0xA1, 0xFE}}};
const DoubleByteLayout kJohabLayout{{{0x84, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}, {{0x31, 0x7E}, {0x81, 0xFE}}};

// Code pages read through a converter other than CP<N> or IBM<N>, or two
// bytes at a time. The names are tried in order.
struct NamedPage {
    int number;
    std::array<const char*, 3> converters;
    const DoubleByteLayout* layout; // null for single-byte pages
};

const NamedPage kNamedPages[] = {
    // glibc's SHIFT_JIS is JIS-based: it rejects the NEC and IBM rows and
    // maps 81 60 to U+301C. CP932 is Microsoft's.
    {932, {"CP932", "WINDOWS-31J", "MS932"}, &kShiftJisLayout},
    {943, {"IBM943"}, &kShiftJisLayout},
    {936, {"CP936", "GBK"}, &kGbkLayout},
    {949, {"CP949", "UHC"}, &kUhcLayout},
    {950, {"CP950", "BIG5"}, &kBig5Layout},
    {1361, {"JOHAB", "CP1361"}, &kJohabLayout},
    {874, {"CP874", "WINDOWS-874", "TIS-620"}, nullptr},
    {10000, {"MACINTOSH"}, nullptr},
    {10007, {"CP10007", "MAC-CYRILLIC"}, nullptr},
    {10017, {"MACUKRAINIAN"}, nullptr},
    {10029, {"MAC-CENTRALEUROPE"}, nullptr},
    {10079, {"MAC-IS"}, nullptr},
    {20127, {"ASCII"}, nullptr},
    {20866, {"KOI8-R"}, nullptr},
    {21866, {"KOI8-U"}, nullptr},
    {28591, {"ISO-8859-1"}, nullptr},
    {28592, {"ISO-8859-2"}, nullptr},
    {28593, {"ISO-8859-3"}, nullptr},
    {28594, {"ISO-8859-4"}, nullptr},
    {28595, {"ISO-8859-5"}, nullptr},
    {28596, {"ISO-8859-6"}, nullptr},
    {28597, {"ISO-8859-7"}, nullptr},
    {28598, {"ISO-8859-8"}, nullptr},
    {28599, {"ISO-8859-9"}, nullptr},
    {28603, {"ISO-8859-13"}, nullptr},
    {28605, {"ISO-8859-15"}, nullptr},
    {TextDecoder::kHpRoman8, {"HP-ROMAN8"}, nullptr},
};

const NamedPage* findNamedPage(int number)
{
    for (const NamedPage& p : kNamedPages)
        if (p.number == number)
            return &p;
    return nullptr;
}

// The converters to try for a code page, best first.
std::vector<std::string> converterNames(int number)
{
    std::vector<std::string> names;
    if (const NamedPage* p = findNamedPage(number)) {
        for (const char* name : p->converters)
            if (name)
                names.emplace_back(name);
    } else if (number > 0 && number <= 0xFFFF) {
        names.push_back("CP" + std::to_string(number));
        names.push_back("IBM" + std::to_string(number));
    }
    return names;
}

// Entries where Microsoft's CP932 differs from JIS-based converters. glibc's
// CP932 already agrees on all of them; they are set here so that the
// decoder keeps Microsoft's mapping whatever converter builds the table.
struct PairOverride {
    std::uint16_t pair;
    char16_t cp;
};
constexpr PairOverride kCp932Overrides[] = {
    {0x815F, 0xFF3C}, // FULLWIDTH REVERSE SOLIDUS (JIS: U+005C)
    {0x8160, 0xFF5E}, // FULLWIDTH TILDE (JIS: U+301C WAVE DASH)
    {0x8161, 0x2225}, // PARALLEL TO (JIS: U+2016)
    {0x817C, 0xFF0D}, // FULLWIDTH HYPHEN-MINUS (JIS: U+2212)
    {0x8191, 0xFFE0}, // FULLWIDTH CENT SIGN (JIS: U+00A2)
    {0x8192, 0xFFE1}, // FULLWIDTH POUND SIGN (JIS: U+00A3)
    {0x81CA, 0xFFE2}, // FULLWIDTH NOT SIGN (JIS: U+00AC)
};

inline char* putCodePoint(char16_t c, char* p)
{
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return p;
}

inline char* putReplacement(char* p)
{
    std::memcpy(p, "\xEF\xBF\xBD", 3);
    return p + 3;
}

// Copies the run of ASCII bytes that starts at p[i], eight bytes at a time
// while they last; returns the index after it.
inline std::size_t copyAscii(const std::uint8_t* p, std::size_t n, std::size_t i, char*& out)
{
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull)
            break;
        std::memcpy(out, &w, 8);
        out += 8;
        i += 8;
    }
    while (i < n && p[i] < 0x80)
        *out++ = static_cast<char>(p[i++]);
    return i;
}

// Counts a U+FFFD that came from the tables. Kept on a branch (the empty
// asm stops the compiler from making it a count without one): the loop
// over the usual characters then pays one compare and a branch it does not
// take, less than a count made on every character.
#define PDX_COUNT_REPLACEMENT(n) \
    do {                         \
        ++(n);                   \
        asm volatile("");        \
    } while (false)

// Stores the four bytes of a packed UTF-8 character (see TableDecoder) and
// moves on by its length.
inline char* put4(std::uint32_t u, char* p)
{
    if constexpr (std::endian::native == std::endian::big)
        u = __builtin_bswap32(u);
    std::memcpy(p, &u, 4);
    return p + (std::endian::native == std::endian::big ? (u & 0xFF) : (u >> 24));
}

class TableDecoder final : public TextDecoder {
public:
    TableDecoder(int cp, std::string converter) : TextDecoder(cp, true, std::move(converter)) {}

    char* decode(const std::uint8_t* p, std::size_t n, char* out, bool more, std::size_t* used,
                 std::uint64_t& replaced) const override
    {
        // Counted in a local: the output bytes written through `out` could
        // otherwise be the counter, which would then live in memory.
        std::uint64_t bad = 0;
        std::size_t i = 0;
        while (i < n) {
            const std::uint8_t b = p[i];
            if (b < 0x80 && asciiIdentity_) {
                i = copyAscii(p, n, i, out);
                continue;
            }
            const std::uint8_t lead = leadIndex_[b];
            if (lead == 0) {
                // Four bytes stored, the character's kept: with another
                // source byte to come there is room for them.
                const std::uint32_t u = utf8Single_[b];
                if (u == kPackedReplacement) [[unlikely]]
                    PDX_COUNT_REPLACEMENT(bad);
                if (i + 1 < n) {
                    out = put4(u, out);
                } else {
                    out = putCodePoint(single_[b], out);
                }
                ++i;
            } else if (i + 1 < n && isTrail_[p[i + 1]]) {
                const std::uint32_t u = utf8Pairs_[(std::size_t(lead) - 1) * 256 + p[i + 1]];
                if (u == kPackedReplacement) [[unlikely]]
                    PDX_COUNT_REPLACEMENT(bad);
                out = put4(u, out);
                i += 2;
            } else if (i + 1 == n && more && i > 0) {
                break; // its trail byte comes with the next piece
            } else {
                out = putReplacement(out);
                ++bad;
                ++i;
            }
        }
        if (used)
            *used = i;
        replaced += bad;
        return out;
    }

    void units(std::array<bool, 256>& lead, std::array<bool, 256>& trail) const
    {
        for (int b = 0; b < 256; ++b) {
            lead[b] = leadIndex_[b] != 0;
            trail[b] = isTrail_[b];
        }
    }

    // Fills the tables from the converter; false when it does not read
    // the code page one or two bytes at a time (a stateful converter, or
    // multi-byte sequences without a known layout).
    bool build(iconv_t cd, const DoubleByteLayout* layout);

private:
    // Derived tables and properties, once the code points are known.
    void finish();

    std::array<char16_t, 256> single_{};     // code point of each non-lead byte
    std::array<std::uint8_t, 256> leadIndex_{}; // 1-based row in pairs_, 0 = not a lead byte
    std::array<bool, 256> isTrail_{};
    std::vector<char16_t> pairs_;             // 256 per lead byte; 0 = no character
    // The same as UTF-8: the bytes in order from the lowest, their number
    // in the highest byte (pairs without a character as U+FFFD).
    std::array<std::uint32_t, 256> utf8Single_{};
    std::vector<std::uint32_t> utf8Pairs_;
};

std::uint32_t packedUtf8(char16_t c)
{
    char b[4] = {};
    const auto n = static_cast<std::uint32_t>(putCodePoint(c, b) - b);
    return std::uint32_t(std::uint8_t(b[0])) | std::uint32_t(std::uint8_t(b[1])) << 8
        | std::uint32_t(std::uint8_t(b[2])) << 16 | n << 24;
}

void TableDecoder::finish()
{
    for (int b = 0; b < 256; ++b)
        utf8Single_[b] = packedUtf8(single_[b]);
    utf8Pairs_.resize(pairs_.size());
    for (std::size_t i = 0; i < pairs_.size(); ++i)
        utf8Pairs_[i] = packedUtf8(pairs_[i] != 0 ? pairs_[i] : kReplacement);

    asciiIdentity_ = true;
    for (int b = 0; b < 0x80; ++b)
        if (single_[b] != b || leadIndex_[b] != 0)
            asciiIdentity_ = false;
    quoteOnlyFromQuote_ = true;
    for (int b = 0; b < 256; ++b)
        if (b != '"' && leadIndex_[b] == 0 && single_[b] == u'"')
            quoteOnlyFromQuote_ = false;
    for (char16_t c : pairs_)
        if (c == u'"')
            quoteOnlyFromQuote_ = false;
}

enum class Converted {
    Character,  // exactly one BMP character
    Invalid,    // not valid, or more than one character or one beyond the BMP
    Incomplete, // the start of a longer sequence
    Nothing,    // consumed without a character: a shift of state
};

// Converts `n` bytes with a fresh conversion state.
Converted convertOne(iconv_t cd, const char* bytes, std::size_t n, char16_t& result)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes);
    std::size_t inLeft = n;
    std::uint32_t buf[4] = {};
    char* outp = reinterpret_cast<char*>(buf);
    std::size_t outLeft = sizeof buf;
    if (iconv(cd, &in, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1))
        return errno == EINVAL ? Converted::Incomplete : Converted::Invalid;
    if (inLeft != 0)
        return Converted::Invalid;
    // Some converters (CP1255, CP1258) hold a character back to combine it
    // with a following accent; flush it.
    if (iconv(cd, nullptr, nullptr, &outp, &outLeft) == static_cast<std::size_t>(-1))
        return Converted::Invalid;
    const std::size_t produced = sizeof buf - outLeft;
    if (produced == 0)
        return Converted::Nothing;
    if (produced != 4)
        return Converted::Invalid;
    std::uint32_t c;
    std::memcpy(&c, buf, 4);
    if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF))
        return Converted::Invalid;
    result = static_cast<char16_t>(c);
    return Converted::Character;
}

// The characters of every pair `lead` + trail byte into `row` (0 where a
// pair has none), as convertOne gives them one at a time, but with one
// conversion call for the run of pairs up to each invalid one: building
// the CP932 decoder pair by pair made thousands of calls, a fixed cost of
// every program start that reads a table. False, with `row` to be filled
// pair by pair, when the run's output does not line up with its pairs (a
// pair that gives no character or more than one).
bool convertRow(iconv_t cd, std::uint8_t lead, const std::vector<std::uint8_t>& trails, char16_t* row)
{
    std::vector<char> in;
    in.reserve(2 * trails.size());
    for (std::uint8_t t : trails) {
        in.push_back(static_cast<char>(lead));
        in.push_back(static_cast<char>(t));
    }
    std::vector<std::uint32_t> out(trails.size() + 4);
    std::size_t next = 0; // the first pair not yet converted
    while (next < trails.size()) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* ip = in.data() + 2 * next;
        std::size_t inLeft = in.size() - 2 * next;
        char* op = reinterpret_cast<char*>(out.data());
        std::size_t outLeft = out.size() * 4;
        const bool failed = iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<std::size_t>(-1);
        const int err = errno;
        const auto consumed = static_cast<std::size_t>(ip - (in.data() + 2 * next));
        const auto produced = static_cast<std::size_t>(op - reinterpret_cast<char*>(out.data()));
        if (consumed % 2 != 0 || produced != consumed / 2 * 4 || (failed && err != EILSEQ))
            return false;
        const std::size_t done = consumed / 2;
        for (std::size_t j = 0; j < done; ++j) {
            const std::uint32_t c = out[j];
            row[trails[next + j]] = c == 0 || c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0 : static_cast<char16_t>(c);
        }
        next += done;
        if (failed) {
            // The pair iconv stopped at, alone.
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trails[next])};
            char16_t c;
            row[trails[next]] = convertOne(cd, pair, 2, c) == Converted::Character && c != 0 ? c : 0;
            ++next;
        } else {
            char* fp = reinterpret_cast<char*>(out.data());
            std::size_t fLeft = out.size() * 4;
            if (iconv(cd, nullptr, nullptr, &fp, &fLeft) == static_cast<std::size_t>(-1) || fLeft != out.size() * 4)
                return false;
        }
    }
    return true;
}

bool TableDecoder::build(iconv_t cd, const DoubleByteLayout* layout)
{
    if (layout) {
        std::uint8_t rows = 0;
        for (const ByteRange& r : layout->leads)
            for (int b = r.lo; b <= r.hi; ++b)
                leadIndex_[b] = ++rows;
        for (const ByteRange& r : layout->trails)
            for (int b = r.lo; b <= r.hi; ++b)
                isTrail_[b] = true;
        pairs_.assign(std::size_t(rows) * 256, 0);
        std::vector<std::uint8_t> trails;
        for (int t = 0; t < 256; ++t)
            if (isTrail_[t])
                trails.push_back(static_cast<std::uint8_t>(t));
        for (int lead = 0; lead < 256; ++lead) {
            if (leadIndex_[lead] == 0)
                continue;
            char16_t* row = &pairs_[(std::size_t(leadIndex_[lead]) - 1) * 256];
            if (!convertRow(cd, static_cast<std::uint8_t>(lead), trails, row)) {
                for (std::uint8_t trail : trails) {
                    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                    char16_t c;
                    row[trail] = convertOne(cd, pair, 2, c) == Converted::Character && c != 0 ? c : 0;
                }
            }
        }
    }
    for (int b = 0; b < 256; ++b) {
        if (leadIndex_[b] != 0)
            continue;
        const char byte = static_cast<char>(b);
        char16_t c;
        switch (convertOne(cd, &byte, 1, c)) {
        case Converted::Character:
            single_[b] = c;
            break;
        case Converted::Invalid:
            single_[b] = kReplacement;
            break;
        case Converted::Incomplete: // a lead byte the layout does not know
        case Converted::Nothing:    // a shift byte (EBCDIC double-byte pages)
            return false;
        }
    }

    if (codePage() == 932) {
        for (const PairOverride& o : kCp932Overrides)
            pairs_[(std::size_t(leadIndex_[o.pair >> 8]) - 1) * 256 + (o.pair & 0xFF)] = o.cp;
        // Microsoft's CP932 keeps 0x5C and 0x7E as ASCII.
        single_[0x5C] = 0x5C;
        single_[0x7E] = 0x7E;
    }
    if (codePage() == 1361)
        single_[0x5C] = 0x5C; // Windows' Johab keeps ASCII; glibc reads a won sign
    // A converter that fails on NUL would make every padded value lose its
    // end; NUL is NUL in every supported page.
    single_[0] = 0;

    finish();
    return true;
}

// UTF-8, checked: each ill-formed sequence (the longest start of a valid
// one, or a single byte) becomes one U+FFFD.
class Utf8Decoder final : public TextDecoder {
public:
    Utf8Decoder() : TextDecoder(kUtf8, true, "UTF-8")
    {
        asciiIdentity_ = true;
        quoteOnlyFromQuote_ = true;
    }

    char* decode(const std::uint8_t* p, std::size_t n, char* out, bool more, std::size_t* used,
                 std::uint64_t& replaced) const override
    {
        std::size_t i = 0;
        while (i < n) {
            const std::uint8_t b = p[i];
            if (b < 0x80) {
                i = copyAscii(p, n, i, out);
                continue;
            }
            // Length of the sequence and the range of its second byte.
            std::size_t len = 0;
            std::uint8_t lo = 0x80, hi = 0xBF;
            if (b >= 0xC2 && b <= 0xDF) {
                len = 2;
            } else if (b >= 0xE0 && b <= 0xEF) {
                len = 3;
                lo = b == 0xE0 ? 0xA0 : 0x80; // no overlong forms
                hi = b == 0xED ? 0x9F : 0xBF; // no surrogates
            } else if (b >= 0xF0 && b <= 0xF4) {
                len = 4;
                lo = b == 0xF0 ? 0x90 : 0x80;
                hi = b == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
            } else {
                out = putReplacement(out);
                ++replaced;
                ++i;
                continue;
            }
            std::size_t k = 1;
            if (i + 1 < n && p[i + 1] >= lo && p[i + 1] <= hi) {
                k = 2;
                while (k < len && i + k < n && (p[i + k] & 0xC0) == 0x80)
                    ++k;
            }
            if (k == len) {
                std::memcpy(out, p + i, len);
                out += len;
                i += len;
            } else if (i + k == n && more && i > 0) {
                break; // the rest comes with the next piece
            } else {
                out = putReplacement(out);
                ++replaced;
                i += k;
            }
        }
        if (used)
            *used = i;
        return out;
    }
};

// A code page without a converter: ASCII, everything else U+FFFD.
class AsciiOnlyDecoder final : public TextDecoder {
public:
    explicit AsciiOnlyDecoder(int cp) : TextDecoder(cp, false, {})
    {
        asciiIdentity_ = true;
        quoteOnlyFromQuote_ = true;
    }

    char* decode(const std::uint8_t* p, std::size_t n, char* out, bool, std::size_t* used,
                 std::uint64_t& replaced) const override
    {
        std::size_t i = 0;
        while (i < n) {
            if (p[i] < 0x80) {
                i = copyAscii(p, n, i, out);
            } else {
                out = putReplacement(out);
                ++replaced;
                ++i;
            }
        }
        if (used)
            *used = n;
        return out;
    }
};

// One table's decoder: the shared decoder of its code page, with a count
// of its own.
class CountingDecoder final : public TextDecoder {
public:
    explicit CountingDecoder(std::shared_ptr<const TextDecoder> shared)
        : TextDecoder(shared->codePage(), shared->known(), std::string(shared->converter())), shared_(std::move(shared))
    {
        asciiIdentity_ = shared_->asciiIsIdentity();
        quoteOnlyFromQuote_ = shared_->quoteOnlyFromQuote();
    }

    char* decode(const std::uint8_t* p, std::size_t n, char* out, bool more, std::size_t* used,
                 std::uint64_t& replaced) const override
    {
        return shared_->decode(p, n, out, more, used, replaced);
    }
    const TextDecoder& shared() const { return *shared_; }

private:
    std::shared_ptr<const TextDecoder> shared_;
};

} // namespace

bool byteUnitsOf(const TextDecoder& decoder, std::array<bool, 256>& lead, std::array<bool, 256>& trail)
{
    const TextDecoder* d = &decoder;
    if (const auto* counting = dynamic_cast<const CountingDecoder*>(d))
        d = &counting->shared();
    const auto* table = dynamic_cast<const TableDecoder*>(d);
    if (!table)
        return false;
    table->units(lead, trail);
    return true;
}

namespace {

iconv_t openConverter(const std::string& name)
{
    return iconv_open("UTF-32LE", name.c_str());
}

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

std::shared_ptr<const TextDecoder> makeDecoder(int number)
{
    if (number == TextDecoder::kUtf8)
        return std::make_shared<Utf8Decoder>();
    const NamedPage* named = findNamedPage(number);
    for (const std::string& name : converterNames(number)) {
        iconv_t cd = openConverter(name);
        if (cd == kNoConverter)
            continue;
        auto d = std::make_shared<TableDecoder>(number, name);
        const bool built = d->build(cd, named ? named->layout : nullptr);
        iconv_close(cd);
        if (built)
            return d;
    }
    return std::make_shared<AsciiOnlyDecoder>(number);
}

// Whether some converter for the code page exists, without building one.
bool hasConverter(int number)
{
    if (number == TextDecoder::kUtf8)
        return true;
    for (const std::string& name : converterNames(number)) {
        iconv_t cd = openConverter(name);
        if (cd != kNoConverter) {
            iconv_close(cd);
            return true;
        }
    }
    return false;
}

struct SortOrderCodePage {
    const char* name;
    int codePage;
};

// Language drivers (sort orders) and the code page of their text.
constexpr SortOrderCodePage kSortOrders[] = {
    {"ascii", 850},    {"intl", 437},      {"intl850", 850},  {"nordan", 865},    {"nordan40", 865},
    {"swedfin", 437},  {"cyrr", 866},      {"czech", 852},    {"hun852dc", 852},  {"polish", 852},
    {"slovene", 852},  {"turk", 857},      {"hebrew", 862},   {"ANSIINTL", 1252}, {"ANSII850", 1252},
    {"ANSISPAN", 1252}, {"ANSISWFN", 1252}, {"DBWINUS0", 1252}, {"DBWINWE0", 1252}, {"DBWINES0", 1252},
    {"ancyrr", 1251},  {"anczech", 1250},  {"anhundc", 1250}, {"anpolish", 1250}, {"ansislov", 1250},
    {"angreek1", 1253}, {"ANTURK", 1254},  {"ANHEBREW", 1255}, {"china", 936},    {"BLROM800", TextDecoder::kHpRoman8},
};

// Names a user may give for a code page, after lowering the case and
// dropping '-', '_', '.' and spaces.
struct CodePageName {
    const char* name;
    int codePage;
};

constexpr CodePageName kCodePageNames[] = {
    {"shiftjis", 932},  {"sjis", 932},      {"mskanji", 932},     {"windows31j", 932},  {"gbk", 936},
    {"gb2312", 936},    {"euccn", 936},     {"euckr", 949},       {"uhc", 949},         {"ksc56011987", 949},
    {"big5", 950},      {"johab", 1361},    {"tis620", 874},      {"koi8r", 20866},     {"koi8u", 21866},
    {"latin1", 28591},  {"latin2", 28592},  {"macintosh", 10000}, {"macroman", 10000},  {"ascii", 20127},
    {"usascii", 20127}, {"utf8", TextDecoder::kUtf8}, {"hproman8", TextDecoder::kHpRoman8},
    {"roman8", TextDecoder::kHpRoman8},
};

// ISO 8859 parts and Windows' numbers for them.
constexpr std::pair<int, int> kIso8859[] = {{1, 28591}, {2, 28592}, {3, 28593}, {4, 28594}, {5, 28595},
                                            {6, 28596}, {7, 28597}, {8, 28598}, {9, 28599}, {13, 28603},
                                            {15, 28605}};

// The decimal number `s` (digits only, at most five), or -1.
int decimal(std::string_view s)
{
    if (s.empty() || s.size() > 5)
        return -1;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The code page a name stands for, or -1.
int codePageOfName(std::string_view name)
{
    if (int n = decimal(name); n >= 0)
        return n;
    for (std::string_view prefix : {"cp", "windows", "ibm", "dos"})
        if (name.starts_with(prefix))
            if (int n = decimal(name.substr(prefix.size())); n >= 0)
                return n;
    if (name.starts_with("iso8859")) {
        const int part = decimal(name.substr(7));
        for (const auto& [p, cp] : kIso8859)
            if (p == part)
                return cp;
        return -1;
    }
    for (const CodePageName& n : kCodePageNames)
        if (name == n.name)
            return n.codePage;
    return -1;
}

constexpr CodePageChoice kCommonCodePages[] = {
    {932, "日本語 (Shift_JIS/932)"},
    {936, "中国語簡体字 (936)"},
    {949, "韓国語 (949)"},
    {950, "中国語繁体字 (950)"},
    {1252, "西欧 (1252)"},
    {1251, "キリル (1251)"},
    {1250, "中欧 (1250)"},
    {1253, "ギリシャ語 (1253)"},
    {1254, "トルコ語 (1254)"},
    {1255, "ヘブライ語 (1255)"},
    {1256, "アラビア語 (1256)"},
    {437, "DOS 437"},
    {850, "DOS 850"},
    {866, "DOS 866"},
};

} // namespace

std::shared_ptr<const TextDecoder> TextDecoder::forCodePage(int codePage)
{
    static std::mutex mutex;
    static std::map<int, std::shared_ptr<const TextDecoder>> cache;

    std::lock_guard lock(mutex);
    auto [it, added] = cache.try_emplace(codePage);
    if (added)
        it->second = makeDecoder(codePage);
    return it->second;
}

std::shared_ptr<const TextDecoder> TextDecoder::counting(std::shared_ptr<const TextDecoder> shared)
{
    return std::make_shared<CountingDecoder>(std::move(shared));
}

int TextDecoder::resolveCodePage(int headerCodePage, std::string_view sortOrderName)
{
    if (headerCodePage != 0)
        return headerCodePage;
    for (const SortOrderCodePage& s : kSortOrders)
        if (equalsIgnoreCase(sortOrderName, s.name))
            return s.codePage;
    return 932;
}

std::vector<int> TextDecoder::availableCodePages()
{
    std::vector<int> pages;
    for (int n = 1; n <= 0xFFFF; ++n)
        if (hasConverter(n) && forCodePage(n)->known())
            pages.push_back(n);
    if (forCodePage(kHpRoman8)->known())
        pages.push_back(kHpRoman8);
    return pages;
}

std::optional<int> parseCodePage(std::string_view text, std::string& error)
{
    std::string name;
    for (char c : text)
        if (c != '-' && c != '_' && c != '.' && c != ' ')
            name.push_back(lowerAscii(c));
    const int cp = codePageOfName(name);
    if (cp <= 0 || (cp > 0xFFFF && cp != TextDecoder::kHpRoman8)) {
        error = trf("unknown code page '%s'", {text});
        return std::nullopt;
    }
    if (!TextDecoder::forCodePage(cp)->known()) {
        error = trf("code page '%s' cannot be decoded here: the system has no converter for %s",
            {text, std::to_string(cp)});
        return std::nullopt;
    }
    return cp;
}

std::span<const CodePageChoice> commonCodePages()
{
    return kCommonCodePages;
}

} // namespace pdx
