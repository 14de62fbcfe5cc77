// Table-driven decoders for the code pages Paradox tables use.
//
// Each decoder's tables are built once, on first use, from the C library's
// iconv converters: a single-byte page by converting each byte on its own,
// a double-byte page by converting each byte and each lead/trail pair. After
// that, decoding is a plain table walk that never calls iconv.
#include "codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "names.h"

namespace pdx {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Byte ranges of a double-byte code page. Whether a byte may start or
// continue a pair is a property of the code page, not of the converter:
// a valid pair without a character is one U+FFFD, while a byte that cannot
// be a trail byte is decoded on its own.
struct ByteRange {
    std::uint8_t lo, hi;
};

struct DoubleByteLayout {
    std::vector<ByteRange> leads;
    std::vector<ByteRange> trails;
};

struct CodePageInfo {
    int number;
    const char* iconvName;
    const DoubleByteLayout* layout; // null for single-byte pages
};

const DoubleByteLayout kCp932Layout{{{0x81, 0x9F}, {0xE0, 0xFC}}, {{0x40, 0x7E}, {0x80, 0xFC}}};
const DoubleByteLayout kCp936Layout{{{0x81, 0xFE}}, {{0x40, 0x7E}, {0x80, 0xFE}}};

const CodePageInfo kCodePages[] = {
    {932, "CP932", &kCp932Layout},
    {936, "CP936", &kCp936Layout},
    {437, "CP437", nullptr},
    {737, "CP737", nullptr},
    {850, "CP850", nullptr},
    {852, "CP852", nullptr},
    {857, "CP857", nullptr},
    {860, "CP860", nullptr},
    {861, "CP861", nullptr},
    {862, "CP862", nullptr},
    {863, "CP863", nullptr},
    {865, "CP865", nullptr},
    {866, "CP866", nullptr},
    {869, "CP869", nullptr},
    {1250, "CP1250", nullptr},
    {1251, "CP1251", nullptr},
    {1252, "CP1252", nullptr},
    {1253, "CP1253", nullptr},
    {1254, "CP1254", nullptr},
    {1255, "CP1255", nullptr},
    {1256, "CP1256", nullptr},
    {1257, "CP1257", nullptr},
    {1258, "CP1258", nullptr},
    {TextDecoder::kHpRoman8, "HP-ROMAN8", nullptr},
};

const CodePageInfo* findCodePage(int number)
{
    for (const CodePageInfo& info : kCodePages)
        if (info.number == number)
            return &info;
    return nullptr;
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
    explicit TableDecoder(int cp) : TextDecoder(cp) {}

    char* writeUtf8(const std::uint8_t* p, std::size_t n, char* out, bool more, std::size_t* used) const override
    {
        std::size_t i = 0;
        while (i < n) {
            const std::uint8_t b = p[i];
            if (b < 0x80 && asciiIdentity_) {
                // A run of ASCII, eight bytes at a time while they last.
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
                continue;
            }
            const std::uint8_t lead = leadIndex_[b];
            if (lead == 0) {
                // Four bytes stored, the character's kept: with another
                // source byte to come there is room for them.
                const std::uint32_t u = utf8Single_[b];
                if (i + 1 < n) {
                    out = put4(u, out);
                } else {
                    out = putCodePoint(single_[b], out);
                }
                ++i;
            } else if (i + 1 < n && isTrail_[p[i + 1]]) {
                out = put4(utf8Pairs_[(std::size_t(lead) - 1) * 256 + p[i + 1]], out);
                i += 2;
            } else if (i + 1 == n && more) {
                break; // its trail byte comes with the next piece
            } else {
                out = putCodePoint(kReplacement, out);
                ++i;
            }
        }
        if (used)
            *used = i;
        return out;
    }

    // Fills the tables from iconv; false when the converter is unavailable.
    bool build(const CodePageInfo& info);
    // A decoder of last resort: ASCII, everything else U+FFFD.
    void buildAsciiOnly();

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

// Converts `n` bytes with a fresh conversion state; true when they make
// exactly one BMP character.
bool convertOne(iconv_t cd, const char* bytes, std::size_t n, char16_t& result)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes);
    std::size_t inLeft = n;
    std::uint32_t buf[4] = {};
    char* outp = reinterpret_cast<char*>(buf);
    std::size_t outLeft = sizeof buf;
    if (iconv(cd, &in, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
        return false;
    // Some converters (CP1255, CP1258) hold a character back to combine it
    // with a following accent; flush it.
    if (iconv(cd, nullptr, nullptr, &outp, &outLeft) == static_cast<std::size_t>(-1))
        return false;
    if (sizeof buf - outLeft != 4)
        return false;
    std::uint32_t c;
    std::memcpy(&c, buf, 4);
    if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    result = static_cast<char16_t>(c);
    return true;
}

bool TableDecoder::build(const CodePageInfo& info)
{
    iconv_t cd = iconv_open("UTF-32LE", info.iconvName);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;

    if (info.layout) {
        std::uint8_t rows = 0;
        for (const ByteRange& r : info.layout->leads)
            for (int b = r.lo; b <= r.hi; ++b)
                leadIndex_[b] = ++rows;
        for (const ByteRange& r : info.layout->trails)
            for (int b = r.lo; b <= r.hi; ++b)
                isTrail_[b] = true;
        pairs_.assign(std::size_t(rows) * 256, 0);
        for (int lead = 0; lead < 256; ++lead) {
            if (leadIndex_[lead] == 0)
                continue;
            char16_t* row = &pairs_[(std::size_t(leadIndex_[lead]) - 1) * 256];
            for (int trail = 0; trail < 256; ++trail) {
                if (!isTrail_[trail])
                    continue;
                const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                char16_t c;
                if (convertOne(cd, pair, 2, c) && c != 0)
                    row[trail] = c;
            }
        }
    }
    for (int b = 0; b < 256; ++b) {
        if (leadIndex_[b] != 0)
            continue;
        const char byte = static_cast<char>(b);
        char16_t c;
        single_[b] = convertOne(cd, &byte, 1, c) ? c : kReplacement;
    }
    iconv_close(cd);

    if (info.number == 932) {
        for (const PairOverride& o : kCp932Overrides)
            pairs_[(std::size_t(leadIndex_[o.pair >> 8]) - 1) * 256 + (o.pair & 0xFF)] = o.cp;
        // Microsoft's CP932 keeps 0x5C and 0x7E as ASCII.
        single_[0x5C] = 0x5C;
        single_[0x7E] = 0x7E;
    }
    // A converter that fails on NUL would make every padded value lose its
    // end; NUL is NUL in every supported page.
    single_[0] = 0;

    finish();
    return true;
}

void TableDecoder::buildAsciiOnly()
{
    for (int b = 0; b < 256; ++b)
        single_[b] = b < 0x80 ? static_cast<char16_t>(b) : kReplacement;
    finish();
}

std::shared_ptr<const TextDecoder> makeDecoder(int number)
{
    const CodePageInfo* info = findCodePage(number);
    if (!info)
        return nullptr;
    auto d = std::make_shared<TableDecoder>(number);
    if (!d->build(*info))
        return nullptr;
    return d;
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

} // namespace

std::shared_ptr<const TextDecoder> TextDecoder::forCodePage(int codePage)
{
    static std::mutex mutex;
    static std::map<int, std::shared_ptr<const TextDecoder>> cache;

    std::lock_guard lock(mutex);
    if (auto it = cache.find(codePage); it != cache.end())
        return it->second;

    std::shared_ptr<const TextDecoder> d = makeDecoder(codePage);
    if (!d && codePage != 932) {
        // Unknown or unavailable: the CP932 decoder (shared with its own entry).
        auto it = cache.find(932);
        if (it != cache.end()) {
            d = it->second;
        } else {
            d = makeDecoder(932);
            if (d)
                cache.emplace(932, d);
        }
    }
    if (!d) {
        auto ascii = std::make_shared<TableDecoder>(932);
        ascii->buildAsciiOnly();
        d = ascii;
    }
    cache.emplace(codePage, d);
    return d;
}

int TextDecoder::resolveCodePage(int headerCodePage, std::string_view sortOrderName)
{
    if (headerCodePage != 0)
        return findCodePage(headerCodePage) ? headerCodePage : 932;
    for (const SortOrderCodePage& s : kSortOrders)
        if (equalsIgnoreCase(sortOrderName, s.name))
            return s.codePage;
    return 932;
}

} // namespace pdx
