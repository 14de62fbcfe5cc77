// SPDX-License-Identifier: MIT
// The shortest text of a double: byte for byte what std::to_chars(first,
// last, double) writes, for edge cases and for many millions of values.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "format/double_text.h"
#include "format/value_text.h"

namespace {

std::string toChars(double v)
{
    char buf[64];
    return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

// Written into a buffer of exactly kDoubleMax bytes, so that AddressSanitizer
// sees a write past it.
std::string shortest(double v)
{
    auto* buf = new char[pdx::text::kDoubleMax];
    char* e = pdx::text::writeShortestDouble(v, buf);
    std::string s(buf, e);
    delete[] buf;
    return s;
}

std::string viaWriteDouble(double v)
{
    char buf[pdx::text::kDoubleMax];
    return {buf, pdx::text::writeDouble(v, buf)};
}

double fromBits(std::uint64_t b)
{
    return std::bit_cast<double>(b);
}

std::uint64_t bitsOf(double v)
{
    return std::bit_cast<std::uint64_t>(v);
}

struct XorShift {
    std::uint64_t s;
    std::uint64_t operator()()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Compares without building strings: the randomized runs are long.
bool sameAsToChars(double v, std::string& ours, std::string& want)
{
    char a[64];
    char b[64];
    char* ea = pdx::text::writeShortestDouble(v, a);
    char* eb = std::to_chars(b, b + sizeof b, v).ptr;
    if (ea - a == eb - b && std::equal(a, ea, b))
        return true;
    ours.assign(a, static_cast<std::size_t>(ea - a));
    want.assign(b, static_cast<std::size_t>(eb - b));
    return false;
}

} // namespace

TEST(DoubleText, EdgeCasesAreWhatToCharsWrites)
{
    constexpr double kMax = std::numeric_limits<double>::max();
    constexpr double kMinNormal = std::numeric_limits<double>::min();
    constexpr double kMinSub = std::numeric_limits<double>::denorm_min();
    std::vector<double> values = {
        0.0, -0.0, kMinSub, -kMinSub, 2 * kMinSub, 3 * kMinSub, kMinNormal, kMinNormal - kMinSub,
        std::nextafter(kMinNormal, 1.0), kMax, -kMax, std::nextafter(kMax, 0.0),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        fromBits(0x7FF0000000000001u), fromBits(0xFFF8000000000001u), // signalling / payload NaNs
        // Integers around 2^53: from there the spacing is 2 and fixed
        // notation writes the double's exact digits.
        9007199254740991.0, 9007199254740992.0, 9007199254740994.0, 9007199254740996.0, 18014398509481988.0,
        123456789012345678.0, 1e21, 1.5e21, 1.2345678901234567e21, 9.999999999999999e21, 1e22, 1e23,
        18446744073709551616.0, 4503599627370496.5,
        // The fixed/scientific switch: 1e+05 against 99999, 0.0001 against 1e-04.
        1e5, 99999, 100001, 123456, 1.5e5, 1e15, 1e16, 1.25e16, 0.001, 0.0001, 0.00012, 0.00012345, 0.000123456789012345,
        1.5e-7, 1e-5, 0.1, 0.2, 0.3, 0.1 + 0.2, 1.0 / 3, 2.0 / 3, 5e-324, 1e-323, 2.5e-308, 1.7e308,
        // The ends of the road for decimals of at most four places: 10^-4,
        // 9e11, and the value times 10^places reaching 2^52.
        0.0001, 0.00015, 0.00009999, 8.99999999999e11, 899999999999.9999, 9e11, 450359962737.0496,
        45035996273.70496, 4503599627.370496, 450359962737.05, 4503599627370.5, 4503599627370495.5,
        // Ties between two shortest candidates and values at the ends of their interval.
        9007199254740993.0, 5e-324 * 3, 0.5, 2.5, 1e-7, 9.5367431640625e-07,
        // Doubles whose scaled value or interval end lies nearest to an
        // integer (bench/double_proof.py --cases): where the precision of
        // the power-of-ten table matters most.
        fromBits(0x6CBF92BACB3CB40Cu), fromBits(0x4D63DE005BD620DFu), fromBits(0x0D07C0747BD76FA1u),
        fromBits(0x4D53DE005BD620DFu), fromBits(0x494EC55666D8F9ECu), fromBits(0x15E7F399FE02C4B9u),
        fromBits(0x67C43E72FCD3AEB2u), fromBits(0x59FC66F5EA0149CBu), fromBits(0x0CF7C0747BD76FA1u),
        fromBits(0x3C9B7738011E75FEu), fromBits(0x2B559A2783CE70ABu), fromBits(0x20F8823A57ADBEF8u),
        fromBits(0x1FF6404B5F1623ACu), fromBits(0x10E1D467E94B856Eu), fromBits(0x11164981E39E66C9u),
        fromBits(0x3076E22DB4568793u), fromBits(0x4F208CE499519CE3u), fromBits(0x1057406753DF2F0Cu),
        fromBits(0x5C5E735B3003E352u), fromBits(0x3334EE1A87B481C1u), fromBits(0x325B888AAE5ED711u),
        fromBits(0x7C1873CF8EE72812u),
    };
    // Every power of two and of ten, the bottom of every binade (where the
    // spacing below is halved), with their neighbours.
    for (std::uint64_t e = 0; e < 2047; ++e)
        for (const std::uint64_t b : {e << 52, (e << 52) + 1, (e << 52) + 2, (e << 52) | 0xFFFFFFFFFFFFFu})
            values.push_back(fromBits(b));
    for (int e = -325; e <= 309; ++e) {
        const double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
        values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)});
    }
    // n significant digits at every exponent around the switch between the
    // notations, and the digits 9...9 that round up to a power of ten.
    for (int n = 1; n <= 17; ++n)
        for (int e10 = -8; e10 <= 23; ++e10) {
            const std::string digits = std::string("12345678901234567").substr(0, std::size_t(n));
            const std::string nines(std::size_t(n), '9');
            for (const std::string& d : {digits, nines}) {
                const double v = std::strtod((d + "e" + std::to_string(e10 - n + 1)).c_str(), nullptr);
                values.insert(values.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)});
            }
        }
    for (std::size_t i = 0, n = values.size(); i < n; ++i)
        values.push_back(-values[i]);

    for (const double v : values) {
        const std::string want = toChars(v);
        ASSERT_EQ(shortest(v), want) << std::hex << bitsOf(v);
        ASSERT_EQ(viaWriteDouble(v), want) << std::hex << bitsOf(v);
    }
}

// Random bit patterns of every exponent and sign, and values that look like
// what tables hold: decimals of few places, quotients such as x / 997,
// integers and money amounts.
TEST(DoubleText, MillionsOfRandomValuesAreWhatToCharsWrites)
{
    XorShift next{0x2545F4914F6CDD1Du};
    std::string ours;
    std::string want;
    for (int i = 0; i < 3000000; ++i) {
        const double v = fromBits(next());
        ASSERT_TRUE(sameAsToChars(v, ours, want)) << std::hex << bitsOf(v) << ": " << ours << " != " << want;
    }
    const double scales[] = {1, 10, 100, 1000, 1e4, 1e5, 1e6, 1e7, 1e8, 1e12, 1e16, 1e20, 997, 3, 7, 365.25};
    for (int i = 0; i < 3000000; ++i) {
        const std::uint64_t r = next();
        const std::uint64_t digits = 1 + r % 19;                  // how many digits k has
        const std::uint64_t k = next() % static_cast<std::uint64_t>(std::pow(10.0, double(digits)));
        double v = static_cast<double>(k) / scales[(r >> 8) % 16];
        if ((r >> 12) % 4 == 0)
            v = static_cast<double>(k) * scales[(r >> 16) % 12]; // large whole numbers
        if ((r >> 20) % 2 == 0)
            v = -v;
        ASSERT_TRUE(sameAsToChars(v, ours, want)) << std::hex << bitsOf(v) << ": " << ours << " != " << want;
        // writeDouble's own path for short decimals must agree as well.
        if (i % 8 == 0) {
            ASSERT_EQ(viaWriteDouble(v), toChars(v)) << std::hex << bitsOf(v);
        }
    }
}

// The integer forms of the logarithms against the real ones, over every
// exponent the conversion uses.
TEST(DoubleText, IntegerLogarithmsAreExactOverTheWholeRange)
{
    using namespace pdx::text::detail;
    const long double log10of2 = std::log10(2.0L);
    const long double log2of10 = std::log2(10.0L);
    for (int e = -1100; e <= 1100; ++e) {
        // long double is precise enough: apart from e = 0 these products
        // stay more than 8e-5 away from every integer.
        EXPECT_EQ(floorLog10Pow2(e), static_cast<int>(std::floor(e * log10of2))) << e;
        EXPECT_EQ(floorLog10ThreeQuartersPow2(e), static_cast<int>(std::floor(e * log10of2 + std::log10(0.75L)))) << e;
    }
    for (int e = -340; e <= 340; ++e)
        EXPECT_EQ(floorLog2Pow10(e), static_cast<int>(std::floor(e * log2of10))) << e;
}
