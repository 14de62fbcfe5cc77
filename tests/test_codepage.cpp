// SPDX-License-Identifier: MIT
// Text decoding from the code pages of Paradox tables, and the code pages a
// user can name.
#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "format/codepage.h"

namespace {

using pdx::TextDecoder;

std::string fromHex(std::string_view hex)
{
    std::string s;
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        s.push_back(static_cast<char>(nib(hex[i]) * 16 + nib(hex[i + 1])));
        i += 2;
    }
    return s;
}

std::string decode(int cp, std::string_view hex)
{
    return TextDecoder::forCodePage(cp)->toUtf8(fromHex(hex));
}

const std::string R = "\uFFFD";

TEST(CodePage, DecodesTableOfCases)
{
    struct Case {
        int cp;
        const char* hex;
        std::string utf8;
    };
    const Case cases[] = {
        // CP932 with Microsoft's mapping.
        {932, "81 60", "\uFF5E"},
        {932, "81 5F", "\uFF3C"},
        {932, "81 91", "\uFFE0"},
        {932, "81 CA", "\uFFE2"},
        {932, "87 40", "\u2460"},          // NEC row 13
        {932, "87 90", "\u2252"},
        {932, "ED 40", "\u7E8A"},          // NEC-selected IBM extension
        {932, "FA 40", "\u2170"},          // IBM extension
        {932, "F0 40", "\uE000"},          // user-defined area
        {932, "F9 FC", "\uE757"},
        {932, "A1 DF", "\uFF61\uFF9F"},    // half-width katakana
        {932, "5C 7E", "\\~"},
        {932, "80", R},
        {932, "A0", R},
        {932, "FD FE FF", R + R + R},
        {932, "95 5C", "\u8868"},          // 表: trail byte 0x5C
        {932, "83 5C 41", "\u30BD" "A"},   // ソ
        {932, "96 BC 91 4F", "\u540D\u524D"},
        {932, "41 00 42", std::string("A\0B", 3)},
        // Invalid and cut sequences.
        {932, "41 95", "A" + R},           // lone lead byte at the end
        {932, "95", R},
        {932, "81 0A 41", R + "\nA"},      // not a trail byte: decoded on its own
        {932, "81 FD", R + R},
        {932, "95 A1", "\u8907"},          // 0xA1 is a valid trail byte
        {932, "85 40 41", R + "A"},        // valid pair without a character: one U+FFFD
        {932, "87 9D", R},
        // Chinese and Korean double-byte pages.
        {936, "C4 E3 BA C3", "\u4F60\u597D"},
        {936, "80", "\u20AC"},
        {936, "FF", R},
        {936, "81 7F", R + "\x7F"},
        {936, "C4", R},
        {949, "C4 C9 C0 CC BE C6 C0 CC BF A1 BD BA", "케이아이에스"},
        {949, "81 41 5C", "\uAC02\\"},     // UHC extension; a letter as trail byte
        {949, "C9 A1", R},                 // user-defined row: one pair, no character
        {949, "B8 40", R + "@"},
        {950, "B8 EA AE C6 AE 77", "資料庫"},
        {950, "A5 5C", "\u529F"},          // 功: trail byte 0x5C
        {950, "81 40", R},                 // user-defined row
        {1361, "D0 65 8B 69", "한글"},
        {1361, "5C", "\\"},                // Windows' Johab keeps ASCII
        // DOS code pages
        {437, "80 E1 FE", "\u00C7\u00DF\u25A0"},
        {737, "80", "\u0391"},
        {775, "B5", "\u0104"},
        {850, "9B", "\u00F8"},
        {852, "A5", "\u0105"},
        {855, "EA", "\u0416"},
        {857, "A6", "\u011E"},
        {860, "86", "\u00C1"},
        {861, "8B", "\u00D0"},
        {862, "99", "\u05E9"},
        {863, "84", "\u00C2"},
        {864, "C8", "\uFE91"},
        {865, "9B", "\u00F8"},
        {866, "E0", "\u0440"},
        {869, "B5", "\u039A"},
        // Windows code pages
        {874, "C0 D2 C9 D2 80", "ภาษา\u20AC"},
        {1250, "8A", "\u0160"},
        {1251, "C0", "\u0410"},
        {1252, "47 72 FC DF 65", "Gr\u00FC\u00DFe"},
        {1252, "80 81", "\u20AC" + R},
        {1253, "C1", "\u0391"},
        {1254, "D0", "\u011E"},
        {1255, "E0", "\u05D0"},
        {1256, "C7", "\u0627"},
        {1257, "C0", "\u0104"},
        {1258, "41 D2", "A\u0309"},        // an accent stays a separate character
        // Pages under other names
        {20866, "E1", "\u0410"},           // KOI8-R
        {28595, "B0", "\u0410"},           // ISO 8859-5
        {10000, "8A", "\u00E4"},           // Mac Roman
        {TextDecoder::kHpRoman8, "A1 C5 DE", "\u00C0\u00E9\u00DF"},
        // UTF-8: each ill-formed sequence is one U+FFFD.
        {65001, "E2 82 AC F0 9F 98 80 C3 A9", "\u20AC\U0001F600\u00E9"},
        {65001, "C0 AF", R + R},           // overlong
        {65001, "ED A0 80", R + R + R},    // surrogate
        {65001, "E2 82 41", R + "A"},      // cut inside, then ASCII
        {65001, "F0 9F 98", R},            // cut at the end
        {65001, "F4 90 80 80", R + R + R + R}, // beyond U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.cp, c.hex), c.utf8) << "code page " << c.cp << ", bytes " << c.hex;
}

// The UTF-8 text iconv gives for `bytes`, or nothing when it fails;
// `incomplete` says whether they were the start of a longer sequence.
std::optional<std::string> iconvUtf8(iconv_t cd, const std::string& bytes, bool* incomplete = nullptr)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char out[64];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* o = out;
    std::size_t outLeft = sizeof out;
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) {
        if (incomplete)
            *incomplete = errno == EINVAL;
        return std::nullopt;
    }
    if (iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<std::size_t>(-1))
        return std::nullopt;
    return std::string(out, o);
}

// Every code page that can be decoded agrees with its iconv converter on
// every byte and, where the converter reads two bytes at a time, on every
// pair starting with a byte from 0x80: the same character where iconv
// gives one, U+FFFD where it gives none.
TEST(CodePage, EveryAvailablePageAgreesWithIconv)
{
    const std::vector<int> pages = TextDecoder::availableCodePages();
    // Pages the README promises, the double-byte ones among them.
    for (int cp : {437, 737, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 864, 865, 866, 869, 874, 932, 936, 949,
                   950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 1361, 10000, 20866, 21866, 28591, 28605,
                   65001, TextDecoder::kHpRoman8})
        EXPECT_TRUE(std::binary_search(pages.begin(), pages.end(), cp)) << cp;
    for (const pdx::CodePageChoice& choice : pdx::commonCodePages())
        EXPECT_TRUE(std::binary_search(pages.begin(), pages.end(), choice.codePage)) << choice.caption;

    // Where the decoder keeps Windows' mapping against glibc's.
    const std::map<std::pair<int, int>, std::string> windowsMapping = {{{1361, 0x5C}, "\\"}};

    for (int cp : pages) {
        SCOPED_TRACE(cp);
        auto d = TextDecoder::forCodePage(cp);
        ASSERT_TRUE(d->known());
        ASSERT_EQ(d->codePage(), cp);
        iconv_t cd = iconv_open("UTF-8", std::string(d->converter()).c_str());
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << d->converter();

        std::string single[256];
        bool multiByte = false;
        for (int b = 0; b < 256; ++b) {
            const std::string in(1, static_cast<char>(b));
            bool incomplete = false;
            const auto want = iconvUtf8(cd, in, &incomplete);
            multiByte |= incomplete;
            single[b] = want ? *want : R;
            if (auto it = windowsMapping.find({cp, b}); it != windowsMapping.end())
                single[b] = it->second;
            if (b != 0) { // NUL is NUL everywhere
                EXPECT_EQ(d->toUtf8(in), single[b]) << "byte " << b;
            }
        }
        if (!multiByte)
            continue;
        for (int lead = 0x80; lead < 256; ++lead) {
            for (int trail = 0; trail < 256; ++trail) {
                const std::string in{static_cast<char>(lead), static_cast<char>(trail)};
                const std::string got = d->toUtf8(in);
                if (const auto want = iconvUtf8(cd, in)) {
                    EXPECT_EQ(got, *want) << "bytes " << lead << " " << trail;
                } else if (got != R && got != R + single[trail] && got != single[lead] + single[trail]) {
                    ADD_FAILURE() << "bytes " << lead << " " << trail << " give " << got;
                }
            }
        }
        iconv_close(cd);
    }
}

TEST(CodePage, DecodesInPiecesLikeAtOnce)
{
    // Mixed text in each page, cut at every place after the first byte; a
    // piece's cut sequence waits for the next piece.
    const struct {
        int cp;
        const char* hex;
    } texts[] = {
        {932, "41 95 5C 83 5C 81 60 42 87 40 B1"},
        {949, "41 C4 C9 41 C0 CC 81 41 BE C6"},
        {950, "41 B8 EA 41 AE C6 AE 77"},
        {65001, "41 E2 82 AC F0 9F 98 80 C3 A9 42 E2 82"},
    };
    for (const auto& t : texts) {
        auto d = TextDecoder::forCodePage(t.cp);
        const std::string bytes = fromHex(t.hex);
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const std::string whole = d->toUtf8(bytes);
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            std::string out(3 * bytes.size(), '\0');
            std::size_t used = 0;
            char* end = d->writeUtf8(p, cut, out.data(), true, &used);
            ASSERT_GE(used + 3, cut);
            end = d->writeUtf8(p + used, bytes.size() - used, end);
            out.resize(static_cast<std::size_t>(end - out.data()));
            EXPECT_EQ(out, whole) << "code page " << t.cp << ", cut at " << cut;
        }
    }
}

TEST(CodePage, AppendsToExistingText)
{
    std::string out = "x";
    const std::string bytes = fromHex("95 5C");
    TextDecoder::forCodePage(932)->appendUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                              out);
    EXPECT_EQ(out, "x\u8868");
}

TEST(CodePage, PageWithoutConverterReadsAsciiAndSaysSo)
{
    // 867 and 12345 have no converter; 930 is an EBCDIC page with shift
    // bytes, which is not read one or two bytes at a time.
    for (int cp : {867, 12345, 930}) {
        auto d = TextDecoder::forCodePage(cp);
        EXPECT_FALSE(d->known()) << cp;
        EXPECT_EQ(d->codePage(), cp);
        EXPECT_TRUE(d->converter().empty());
        EXPECT_EQ(d->toUtf8(fromHex("41 81 60 7E 00 FF")), "A" + R + "`~" + std::string(1, '\0') + R) << cp;
    }
    EXPECT_TRUE(TextDecoder::forCodePage(949)->known());
}

TEST(CodePage, ResolvesHeaderWordAndSortOrderName)
{
    struct Case {
        int word;
        const char* sortOrder;
        int expected;
    };
    const Case cases[] = {
        {1252, "", 1252},
        {932, "ANSIINTL", 932},      // the header word wins
        {949, "ANSIINTL", 949},
        {867, "ANSIINTL", 867},      // kept, though nothing decodes it
        {0, "ANSIINTL", 1252},
        {0, "dbwinus0", 1252},       // names compare case-insensitively
        {0, "ascii", 850},
        {0, "intl", 437},
        {0, "nordan40", 865},
        {0, "cyrr", 866},
        {0, "hun852dc", 852},
        {0, "ANCYRR", 1251},
        {0, "china", 936},
        {0, "BLROM800", TextDecoder::kHpRoman8},
        {0, "blrom800", TextDecoder::kHpRoman8},
        {0, "ROMAN8", 932},
        {0, "", 932},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextDecoder::resolveCodePage(c.word, c.sortOrder), c.expected)
            << c.word << " / " << c.sortOrder;
}

TEST(CodePage, ParsesWhatAUserGives)
{
    struct Case {
        const char* text;
        int codePage; // 0: refused
    };
    const Case cases[] = {
        {"1251", 1251},           {"CP1251", 1251},     {"cp-1251", 1251},    {"Windows-1252", 1252},
        {"ibm866", 866},          {"DOS 850", 850},     {"Shift_JIS", 932},   {"sjis", 932},
        {"windows-31j", 932},     {"GBK", 936},         {"gb2312", 936},      {"euc-kr", 949},
        {"UHC", 949},             {"Big5", 950},        {"johab", 1361},      {"TIS-620", 874},
        {"koi8-r", 20866},        {"ISO-8859-5", 28595}, {"iso8859-15", 28605}, {"latin1", 28591},
        {"macintosh", 10000},     {"UTF-8", 65001},     {"utf8", 65001},      {"hp-roman8", TextDecoder::kHpRoman8},
        {"", 0},                  {"0", 0},             {"cp", 0},            {"klingon", 0},
        {"65536", 0},             {"1251x", 0},         {"iso-8859-12", 0},   {"999999999999", 0},
        {"12345", 0},             {"cp867", 0},         {"930", 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<int> cp = pdx::parseCodePage(c.text, error);
        if (c.codePage != 0) {
            EXPECT_EQ(cp, c.codePage) << c.text;
        } else {
            EXPECT_FALSE(cp) << c.text;
            EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
        }
    }
}

} // namespace
