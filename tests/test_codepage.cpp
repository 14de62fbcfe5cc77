// Text decoding from the code pages of Paradox tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codepage.h"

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

struct Case {
    int cp;
    const char* hex;
    std::string utf8;
};

TEST(CodePage, DecodesTableOfCases)
{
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
        // CP936
        {936, "C4 E3 BA C3", "\u4F60\u597D"},
        {936, "80", "\u20AC"},
        {936, "FF", R},
        {936, "81 7F", R + "\x7F"},
        {936, "C4", R},
        // DOS code pages
        {437, "80 E1 FE", "\u00C7\u00DF\u25A0"},
        {737, "80", "\u0391"},
        {850, "9B", "\u00F8"},
        {852, "A5", "\u0105"},
        {857, "A6", "\u011E"},
        {860, "86", "\u00C1"},
        {861, "8B", "\u00D0"},
        {862, "99", "\u05E9"},
        {863, "84", "\u00C2"},
        {865, "9B", "\u00F8"},
        {866, "E0", "\u0440"},
        {869, "B5", "\u039A"},
        // Windows code pages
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
        // HP Roman-8
        {TextDecoder::kHpRoman8, "A1 C5 DE", "\u00C0\u00E9\u00DF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.cp, c.hex), c.utf8) << "code page " << c.cp << ", bytes " << c.hex;
}

TEST(CodePage, EverySupportedPageIsAvailableAndDecodesEachByteToOneCharacter)
{
    const int pages[] = {932, 936, 437, 737, 850, 852, 857, 860, 861, 862, 863, 865, 866, 869,
                         1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, TextDecoder::kHpRoman8};
    for (int cp : pages) {
        auto d = TextDecoder::forCodePage(cp);
        ASSERT_EQ(d->codePage(), cp) << "no converter for " << cp;
        EXPECT_EQ(d.get(), TextDecoder::forCodePage(cp).get());
        std::string ascii;
        for (int b = 0; b < 0x80; ++b)
            ascii.push_back(static_cast<char>(b));
        EXPECT_EQ(d->toUtf8(ascii), ascii) << cp;
        for (int b = 0x80; b < 0x100; ++b) {
            // Lead bytes alone are cut sequences; everything gives one character.
            const std::string out = d->toUtf8(std::string(1, static_cast<char>(b)));
            const auto lead = static_cast<unsigned char>(out[0]);
            const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
            EXPECT_EQ(out.size(), len) << "code page " << cp << ", byte " << b;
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

TEST(CodePage, UnknownCodePageFallsBackToCp932)
{
    auto d = TextDecoder::forCodePage(867);
    EXPECT_EQ(d->codePage(), 932);
    EXPECT_EQ(d->toUtf8(fromHex("81 60")), "\uFF5E");
}

TEST(CodePage, ResolvesHeaderWordAndSortOrderName)
{
    struct R {
        int word;
        const char* sortOrder;
        int expected;
    };
    const R cases[] = {
        {1252, "", 1252},
        {932, "ANSIINTL", 932},      // the header word wins
        {867, "ANSIINTL", 932},      // unsupported word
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
    for (const R& c : cases)
        EXPECT_EQ(TextDecoder::resolveCodePage(c.word, c.sortOrder), c.expected)
            << c.word << " / " << c.sortOrder;
}

} // namespace
