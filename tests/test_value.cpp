// SPDX-License-Identifier: MIT
// Text forms of field values: the building blocks in value.h. Decoding of
// whole records (sign flips, blanks) is covered in test_paradox.cpp.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "table_writer.h"
#include "format/value.h"

namespace {

std::string date(std::int32_t days)
{
    std::string s;
    pdx::appendDate(days, s);
    return s;
}

std::string timeOfDay(std::int64_t ms)
{
    std::string s;
    pdx::appendTime(ms, s);
    return s;
}

std::string dbl(double v)
{
    std::string s;
    pdx::appendDouble(v, s);
    return s;
}

// A 17-byte BCD field from its first byte and hex digits for bytes 1-16
// (right-aligned, zero-filled).
std::vector<std::uint8_t> bcdBytes(std::uint8_t first, const std::string& hex)
{
    std::vector<std::uint8_t> raw(17, 0);
    raw[0] = first;
    std::size_t n = hex.size() / 2;
    for (std::size_t i = 0; i < n; ++i)
        raw[17 - n + i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return raw;
}

std::string bcd(const std::vector<std::uint8_t>& raw, int scale)
{
    std::string s;
    pdx::appendBcd(raw.data(), scale, s);
    return s;
}

TEST(ValueText, DatesFromDayNumbers)
{
    struct Case {
        std::int32_t days;
        const char* text;
    } cases[] = {
        {1, "0001-01-01"},
        {59, "0001-02-28"},
        {60, "0001-03-01"},
        {36160, "0100-01-01"},
        {728783, "1996-05-04"},
        {730179, "2000-02-29"}, // divisible by 400: leap
        {693654, "1900-02-28"},
        {693655, "1900-03-01"}, // divisible by 100: no leap day
        {736695, "2018-01-01"},
        {3652059, "9999-12-31"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(date(c.days), c.text) << c.days;
}

TEST(ValueText, DatesBeforeDayOneStayDeterministic)
{
    // Not valid Paradox dates, but a damaged value must still format.
    EXPECT_EQ(date(0), "0000-12-31");
    EXPECT_EQ(date(-365), "0000-01-01");
    EXPECT_FALSE(date(std::numeric_limits<std::int32_t>::min()).empty());
    EXPECT_FALSE(date(std::numeric_limits<std::int32_t>::max()).empty());
}

TEST(ValueText, TimesShowMillisecondsOnlyWhenNotZero)
{
    EXPECT_EQ(timeOfDay(0), "00:00:00");
    EXPECT_EQ(timeOfDay(49530250), "13:45:30.250");
    EXPECT_EQ(timeOfDay(3601000), "01:00:01");
    EXPECT_EQ(timeOfDay(86399999), "23:59:59.999");
    EXPECT_EQ(timeOfDay(5), "00:00:00.005");
}

TEST(ValueText, DoublesUseTheShortestRoundTripForm)
{
    EXPECT_EQ(dbl(0.1), "0.1");
    EXPECT_EQ(dbl(12.5), "12.5");
    EXPECT_EQ(dbl(-3), "-3");
    EXPECT_EQ(dbl(1e21), "1e+21");
    EXPECT_EQ(dbl(12.34), "12.34");
    EXPECT_EQ(dbl(100.5), "100.5");
    EXPECT_EQ(dbl(0.0), "0");
}

// Every day of years 1 to 9999 (and a step beyond) gives the date that
// names that day, as the test writer counts days.
TEST(ValueText, DatesNameTheirDayOverTheWholeCalendar)
{
    int checked = 0;
    for (std::int32_t days = -800; days <= 3652059 + 800; days += (days > 800 && days < 3650000) ? 13 : 1) {
        const std::string s = date(days);
        int y = 0, m = 0, d = 0;
        ASSERT_EQ(std::sscanf(s.c_str(), "%d-%d-%d", &y, &m, &d), 3) << s;
        if (y < 1 || y > 9999) {
            ASSERT_TRUE(days < 1 || days > 3652059) << days << " " << s;
            continue;
        }
        ASSERT_EQ(s.size(), 10u) << s;
        ASSERT_EQ(pdx::test::dayNumber(y, m, d), days) << s;
        ++checked;
    }
    EXPECT_GT(checked, 280000);
}

// The fast form of decimals with few places must be exactly what
// std::to_chars gives: values of every magnitude and number of places,
// both signs, and the ones where the scientific form is shorter.
TEST(ValueText, DoublesAreWhatToCharsGivesForEveryShape)
{
    std::vector<double> values = {1e5, 1e-4, 1e-5, 0.0001, 0.0005, 0.001, 123456, 1200, 10000, 100000, 9e11,
                                  8.99999999999e11, 899999999999.9999, 0.1 + 0.2, 1.0 / 3, 2.5e-4, 5e-5, 1e15,
                                  -0.0, 0.0, 12345678.9012, 0.30000000000000004, 4503599627370496.0};
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    const auto next = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    const double scales[] = {1, 10, 100, 1000, 10000, 100000, 997, 3};
    for (int i = 0; i < 200000; ++i) {
        const double magnitude = std::pow(10.0, static_cast<double>(next() % 16));
        const double v = static_cast<double>(next() % static_cast<std::uint64_t>(magnitude)) / scales[next() % 8];
        values.push_back(next() % 2 ? -v : v);
    }
    for (const double v : values) {
        char want[64];
        const auto r = std::to_chars(want, want + sizeof want, v);
        ASSERT_EQ(dbl(v), std::string(want, r.ptr)) << v;
    }
}

TEST(ValueText, BcdIsExactWithTheFieldScale)
{
    struct Case {
        std::uint8_t first;
        const char* hex;
        int scale;
        const char* text;
    } cases[] = {
        {0xC2, "0123", 2, "1.23"},
        {0x42, "fffffffffffffffffffffffffffffedc", 2, "-1.23"},
        {0xC0, "01", 0, "1"},
        {0xC2, "01234567", 2, "12345.67"},
        {0x42, "fffffffffffffffffffffffffffffffe", 2, "-0.01"},
        {0xC0, "", 0, "0"},                // zero, not blank
        {0xC2, "", 2, "0.00"},
        {0xC2, "05", 2, "0.05"},
        {0xC4, "120000", 4, "12.0000"},
        // 32 digits: more than a double or a 64-bit integer can hold.
        {0xC0, "12345678901234567890123456789012", 0, "12345678901234567890123456789012"},
        {0xC3, "99999999999999999999999999999999", 3, "99999999999999999999999999999.999"},
        // Negative zero has no sign.
        {0x40, "ffffffffffffffffffffffffffffffff", 0, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bcd(bcdBytes(c.first, c.hex), c.scale), c.text) << c.hex << " scale " << c.scale;
}

TEST(ValueText, BcdStopsAtTheFirstNonDecimalNibble)
{
    // A real value written with scale 32: digits, then junk from digit 20.
    const std::vector<std::uint8_t> raw = {0xe0, 0x12, 0x29, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                                           0x98, 0x0b, 0x00, 0xe0, 0x00, 0x00, 0xbf, 0x4a};
    EXPECT_EQ(bcd(raw, 32), "0.12299999999999999800000000000000");
    // Junk right at the start leaves zero.
    EXPECT_EQ(bcd(bcdBytes(0xC2, "f0000000000000000000000000000001"), 2), "0.00");
}

TEST(ValueText, HexIsUppercase)
{
    const std::uint8_t b[] = {0x00, 0x1f, 0xa0, 0xff};
    std::string s = "x";
    pdx::appendHex(b, 4, s);
    EXPECT_EQ(s, "x001FA0FF");
}

TEST(ValueText, BlankMeansAllBytesZero)
{
    const std::uint8_t zero[4] = {};
    const std::uint8_t lateByte[4] = {0, 0, 0, 1};
    EXPECT_TRUE(pdx::isBlank(zero, 4));
    EXPECT_FALSE(pdx::isBlank(lateByte, 4));
}

std::string fmemo(const std::string& text, std::uint32_t declared, const std::string& tail = "")
{
    std::string v(44, '\0');
    v[0] = 7;
    v[4] = static_cast<char>(declared & 0xFF);
    v[5] = static_cast<char>((declared >> 8) & 0xFF);
    return v + text + tail;
}

TEST(ValueText, FormattedMemoYieldsItsPlainText)
{
    using pdx::formattedMemoText;
    // Text with its terminating NUL, followed by formatting runs.
    EXPECT_EQ(formattedMemoText(fmemo(std::string("123\0", 4), 4, "\x01\x02Arial")), "123");
    EXPECT_EQ(formattedMemoText(fmemo("a\"b", 3)), "a\"b");
    // Not in the rich-text form: the whole value is the text.
    EXPECT_EQ(formattedMemoText("{\\rtf1 hello}"), "{\\rtf1 hello}");
    // A declared length beyond the value is not that form either.
    const std::string bad = fmemo("abc", 500);
    EXPECT_EQ(formattedMemoText(bad), bad);
    EXPECT_EQ(formattedMemoText(""), "");
}

} // namespace
