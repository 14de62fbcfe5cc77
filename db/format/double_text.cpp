// SPDX-License-Identifier: MIT
// The shortest round-trip text of a double; see double_text.h.
//
// A finite double v > 0 is c * 2^q with an integer c < 2^53. Every real in
// the interval R = [v - a, v + b] reads back as v, where a and b are half
// the distances to the neighbouring doubles (a = b/2 at the bottom of a
// binade, where the spacing below is halved). The ends belong to R when c
// is even (ties round to the even significand). The shortest text of v is
// the decimal in R with the fewest digits, the one nearest to v when there
// are several, the even one of two equally near.
//
// With k the largest integer such that 10^k <= a + b, the width of R, R
// holds at least one multiple of 10^k and at most one of 10^(k+1). If it
// holds a multiple of 10^(k+1), that is the answer (trailing zeros removed);
// otherwise the answer is the nearer of the two multiples of 10^k around v
// that lie in R. Both tests only compare v, v - a and v + b, scaled by
// 4 * 10^-k, with multiples of 4 (or, for "nearer", with 4s + 2): scaled
// values rounded down to integers, with the lowest bit set when a fraction
// was dropped ("round to odd"), keep the outcome of every such comparison.
#include "format/double_text.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace pdx::text {

namespace {

__extension__ typedef unsigned __int128 U128;

// ---- Powers of ten, made at compile time -----------------------------------
//
// kPowers[k - kMinK] is 10^-k scaled into [2^127, 2^128) by a power of two
// and rounded up: g = floor(10^-k * 2^r) + 1, r = 127 - floor(log2(10^-k)).
// k runs over the decimal exponents the method picks for doubles: from
// floor(log10(2^-1074)) to floor(log10(2^971)).
constexpr int kMinK = -324;
constexpr int kMaxK = 292;

// A nonnegative integer of up to 1,280 bits (10^324 needs 1,077, the
// 2^1240 below 1,241), with the operations the table is made with.
struct BigInt {
    static constexpr int kLimbs = 40;
    std::uint32_t limb[kLimbs] = {}; // least significant first

    constexpr void mulSmall(std::uint32_t m)
    {
        std::uint64_t carry = 0;
        for (auto& l : limb) {
            const std::uint64_t t = std::uint64_t(l) * m + carry;
            l = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
    }

    constexpr void divSmall(std::uint32_t d)
    {
        std::uint64_t rest = 0;
        for (int i = kLimbs - 1; i >= 0; --i) {
            const std::uint64_t t = (rest << 32) | limb[i];
            limb[i] = static_cast<std::uint32_t>(t / d);
            rest = t % d;
        }
    }

    constexpr int bitLength() const
    {
        for (int i = kLimbs - 1; i >= 0; --i)
            if (limb[i] != 0)
                return 32 * i + std::bit_width(limb[i]);
        return 0;
    }

    // floor(this / 2^shift) mod 2^64; a negative shift multiplies.
    constexpr std::uint64_t bits64(int shift) const
    {
        std::uint64_t r = 0;
        for (int i = 0; i < 64; ++i) {
            const int b = shift + i;
            if (b >= 0 && b < 32 * kLimbs && ((limb[b / 32] >> (b % 32)) & 1) != 0)
                r |= std::uint64_t(1) << i;
        }
        return r;
    }
};

struct Pow10 {
    std::uint64_t hi;
    std::uint64_t lo;
};

constexpr std::array<Pow10, kMaxK - kMinK + 1> makePowers()
{
    std::array<Pow10, kMaxK - kMinK + 1> table{};
    // g(k) = floor(n / 2^shift) + 1.
    const auto put = [&table](int k, const BigInt& n, int shift) {
        Pow10 g{n.bits64(shift + 64), n.bits64(shift)};
        if (++g.lo == 0)
            ++g.hi;
        table[static_cast<std::size_t>(k - kMinK)] = g;
    };
    // k <= 0: 10^-k is the integer p of L bits, r = 128 - L.
    BigInt p;
    p.limb[0] = 1;
    for (int k = 0; k >= kMinK; --k) {
        put(k, p, p.bitLength() - 128);
        p.mulSmall(10);
    }
    // k > 0: with L the bits of 10^k, r = 127 + L, and floor(2^r / 10^k)
    // is floor(n / 2^(N - r)) for n = floor(2^N / 10^k), which dividing
    // 2^N by ten k times gives exactly.
    constexpr int N = 1240;
    BigInt n;
    n.limb[N / 32] = std::uint32_t(1) << (N % 32);
    BigInt p10;
    p10.limb[0] = 1;
    for (int k = 1; k <= kMaxK; ++k) {
        n.divSmall(10);
        p10.mulSmall(10);
        put(k, n, N - 127 - p10.bitLength());
    }
    return table;
}

constexpr auto kPowers = makePowers();

constexpr bool allScaledIntoRange()
{
    for (const Pow10& g : kPowers)
        if ((g.hi >> 63) == 0)
            return false;
    return true;
}
static_assert(allScaledIntoRange());
static_assert(kPowers[0 - kMinK].hi == 0x8000000000000000u && kPowers[0 - kMinK].lo == 1); // 1 * 2^127, + 1
static_assert(kPowers[-1 - kMinK].hi == 0xA000000000000000u && kPowers[-1 - kMinK].lo == 1); // 10 * 2^124, + 1

// ---- The shortest decimal ---------------------------------------------------

// floor(g * x / 2^128), its lowest bit set when the fraction below the point
// is at least 2^-67.
//
// g exceeds the real 10^-k * 2^r by at most 1 and x < 2^59, so the product
// exceeds the real scaled value by less than 2^-69: an integer comes out
// with a fraction below 2^-67, read as none. A scaled value that is not an
// integer is at least 2^-67 away from the integers on both sides for every
// double (bench/double_proof.py checks this exponent by exponent: the least
// distance is about 2^-65.4), so its floor is right and its fraction shows.
// The result is therefore the exact scaled value rounded to odd.
inline std::uint64_t roundToOdd(const Pow10& g, std::uint64_t x)
{
    const U128 low = U128(g.lo) * x;
    const U128 high = U128(g.hi) * x;
    const U128 mid = (low >> 64) + static_cast<std::uint64_t>(high);
    const std::uint64_t top = static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(mid >> 64);
    // The fraction's top 67 bits: the middle word and three of the low one.
    const std::uint64_t fraction = static_cast<std::uint64_t>(mid) | (static_cast<std::uint64_t>(low) >> 61);
    return top | static_cast<std::uint64_t>(fraction != 0);
}

// v = digits * 10^exponent, with the fewest digits of any decimal that reads
// back as v; among several, the one nearest to v (an even last digit when
// two are equally near).
struct ShortestDecimal {
    std::uint64_t digits;
    int exponent;
};

// d * 10^e with the trailing zeros of d moved into e (d < 10^17 has at most
// 16 of them).
inline ShortestDecimal withoutTrailingZeros(std::uint64_t d, int e)
{
    if (d % 100000000 == 0) {
        d /= 100000000;
        e += 8;
    }
    if (d % 10000 == 0) {
        d /= 10000;
        e += 4;
    }
    if (d % 100 == 0) {
        d /= 100;
        e += 2;
    }
    if (d % 10 == 0) {
        d /= 10;
        e += 1;
    }
    return {d, e};
}

constexpr std::uint64_t kFractionMask = (std::uint64_t(1) << 52) - 1;
constexpr std::uint64_t kHiddenBit = std::uint64_t(1) << 52;

// bits: a finite double > 0.
inline ShortestDecimal shortestOf(std::uint64_t bits)
{
    const std::uint64_t fraction = bits & kFractionMask;
    const int biased = static_cast<int>(bits >> 52);
    std::uint64_t c = fraction;
    int q = -1074;
    if (biased != 0) {
        c |= kHiddenBit;
        q = biased - 1075;
    }

    // An integer below 2^53 is its own shortest text: R is at most one wide
    // and holds no other integer.
    if (q <= 0 && q > -53 && (c & ((std::uint64_t(1) << -q) - 1)) == 0)
        return withoutTrailingZeros(c >> -q, 0);

    // At the bottom of a binade (above the smallest one) the spacing below
    // is half the spacing above: R is 3/4 as wide.
    const bool narrowBelow = fraction == 0 && biased > 1;
    const int k = narrowBelow ? detail::floorLog10ThreeQuartersPow2(q) : detail::floorLog10Pow2(q);
    // v * 10^-k * 4 = (4c) * 2^q * 10^-k = (4c << h) * g / 2^128, h in 1..4.
    const int h = q + detail::floorLog2Pow10(-k) + 1;
    const Pow10& g = kPowers[static_cast<std::size_t>(k - kMinK)];

    const std::uint64_t cb = c << 2;
    const std::uint64_t cbLow = narrowBelow ? cb - 1 : cb - 2;
    const std::uint64_t cbHigh = cb + 2;
    const std::uint64_t vb = roundToOdd(g, cb << h);
    std::uint64_t low = roundToOdd(g, cbLow << h);
    std::uint64_t high = roundToOdd(g, cbHigh << h);
    // Ends outside R: a multiple must lie strictly inside.
    const std::uint64_t open = c & 1;
    low += open;
    high -= open;

    const std::uint64_t s = vb >> 2; // floor(v / 10^k)

    // The multiples of 10^(k+1) below and above v; at most one is in R.
    const std::uint64_t s10 = s / 10;
    const bool downIn = low <= 40 * s10;
    const bool upIn = 40 * s10 + 40 <= high;
    if (downIn != upIn)
        return withoutTrailingZeros(s10 + upIn, k + 1);

    // The multiples of 10^k below and above v; at least one is in R.
    const bool sIn = low <= 4 * s;
    const bool tIn = 4 * s + 4 <= high;
    if (sIn != tIn)
        return {s + tIn, k};
    // Both: the nearer, the even one on a tie. 4s + 2 is the midpoint.
    const std::uint64_t mid = 4 * s + 2;
    const bool up = vb > mid || (vb == mid && (s & 1) != 0);
    return {s + up, k};
}

// ---- Text ----------------------------------------------------------------------

// "00" "01" ... "99"
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kPow10Int[20] = {1,
                                         10,
                                         100,
                                         1000,
                                         10000,
                                         100000,
                                         1000000,
                                         10000000,
                                         100000000,
                                         1000000000,
                                         10000000000,
                                         100000000000,
                                         1000000000000,
                                         10000000000000,
                                         100000000000000,
                                         1000000000000000,
                                         10000000000000000,
                                         100000000000000000,
                                         1000000000000000000,
                                         10000000000000000000u};

// The number of decimal digits of d >= 1.
inline int digitCount(std::uint64_t d)
{
    const int t = static_cast<int>((std::bit_width(d) * 1233) >> 12); // about log10(2^bits)
    return t + (d >= kPow10Int[t] ? 1 : 0);
}

inline void put2(std::uint32_t v, char* p)
{
    std::memcpy(p, kDigitPairs + 2 * v, 2);
}

// Exactly n digits of d (zero-padded on the left), ending just before end.
inline void writeDigits(std::uint64_t d, int n, char* end)
{
    while (n > 8) {
        const std::uint64_t upper = d / 100000000;
        const auto eight = static_cast<std::uint32_t>(d - upper * 100000000);
        const std::uint32_t a = eight / 10000;
        const std::uint32_t b = eight % 10000;
        end -= 8;
        put2(a / 100, end);
        put2(a % 100, end + 2);
        put2(b / 100, end + 4);
        put2(b % 100, end + 6);
        d = upper;
        n -= 8;
    }
    auto u = static_cast<std::uint32_t>(d);
    while (n >= 2) {
        end -= 2;
        put2(u % 100, end);
        u /= 100;
        n -= 2;
    }
    if (n == 1)
        end[-1] = static_cast<char>('0' + u);
}

// The whole number a double from 2^53 up to 10^22 is, all of its digits.
char* writeExactInteger(std::uint64_t bits, char* p)
{
    const int shift = static_cast<int>(bits >> 52) - 1075; // 1 to 21
    const U128 x = U128((bits & kFractionMask) | kHiddenBit) << shift;
    constexpr std::uint64_t kE16 = 10000000000000000u;
    const auto upper = static_cast<std::uint64_t>(x / kE16);
    const auto lower = static_cast<std::uint64_t>(x % kE16);
    if (upper == 0) {
        const int n = digitCount(lower);
        writeDigits(lower, n, p + n);
        return p + n;
    }
    const int n = digitCount(upper);
    writeDigits(upper, n, p + n);
    writeDigits(lower, 16, p + n + 16);
    return p + n + 16;
}

// Decimals of at most four places (money, measures, counts) in a range where
// such a decimal is sure to be the shortest text: written straight from the
// scaled value, without the general search. Returns nullptr for any other
// value, and where the scientific form would be shorter.
char* writeFewPlaces(double a, char* p)
{
    if (!(a >= 1e-4 && a < 9e11))
        return nullptr;
    // a * 10^4 lies within a few units in its last place of an integer when
    // a has at most four places; rounding it to that integer is exact here.
    const double t = a * 1e4;
    const double r = (t + 0x1.8p52) - 0x1.8p52;
    if (std::fabs(t - r) > t * 1e-15)
        return nullptr;
    auto n = static_cast<std::uint64_t>(r);
    // The fewest places: the trailing zeros dropped.
    int k = 4;
    if (n % 100 == 0) {
        n /= 100;
        k = 2;
        if (n % 100 == 0) {
            n /= 100;
            k = 0;
        }
    }
    if (k > 0 && n % 10 == 0) {
        n /= 10;
        --k;
    }
    // n / 10^k is the decimal; it is the shortest text when it reads back to
    // exactly this double (the division rounds correctly) and the double's
    // spacing there is below 10^-k, so that no other decimal of k places,
    // nor one of fewer digits, reads back to it too.
    constexpr double kScale[] = {1, 10, 100, 1000, 10000};
    if (static_cast<double>(n) / kScale[k] != a || a * kScale[k] >= 0x1p52)
        return nullptr;

    const int digits = digitCount(n);
    if (k == 0) {
        // A whole number: the scientific form is shorter when it ends in
        // more than four zeros (five, with more than one other digit).
        const ShortestDecimal sig = withoutTrailingZeros(n, 0);
        const int sigDigits = digits - sig.exponent;
        if (digits > sigDigits + (sigDigits > 1 ? 1 : 0) + 4)
            return nullptr;
        writeDigits(n, digits, p + digits);
        return p + digits;
    }
    // n has no trailing zeros now; the exponent would have two digits.
    const int whole = digits - k;
    if ((whole > 0 ? digits + 1 : 2 + k) > digits + (digits > 1 ? 1 : 0) + 4)
        return nullptr;
    if (whole > 0) {
        // The whole part is a's: a lies within half its spacing (which is
        // below 10^-k) of n / 10^k, and n / 10^k, not a whole number, lies
        // at least 10^-k away from every integer.
        const auto wholePart = static_cast<std::uint64_t>(a);
        writeDigits(wholePart, whole, p + whole);
        p[whole] = '.';
        writeDigits(n - wholePart * kPow10Int[k], k, p + digits + 1);
        return p + digits + 1;
    }
    p[0] = '0';
    p[1] = '.';
    writeDigits(n, k, p + 2 + k);
    return p + 2 + k;
}

constexpr std::uint64_t kSignBit = std::uint64_t(1) << 63;
constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000u;
constexpr std::uint64_t kTwoTo53Bits = 0x4340000000000000u; // 2^53

} // namespace

char* writeShortestDouble(double v, char* p)
{
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    if ((bits & kSignBit) != 0) {
        *p++ = '-';
        bits &= ~kSignBit;
    }
    if (bits >= kInfinityBits) {
        std::memcpy(p, bits == kInfinityBits ? "inf" : "nan", 3);
        return p + 3;
    }
    if (bits == 0) {
        *p = '0';
        return p + 1;
    }
    if (char* end = writeFewPlaces(std::bit_cast<double>(bits), p))
        return end;

    const ShortestDecimal dec = shortestOf(bits);
    const std::uint64_t d = dec.digits;
    const int e = dec.exponent;
    const int n = digitCount(d);
    const int e10 = e + n - 1; // the exponent of the first digit

    // Fixed notation unless scientific is shorter.
    const int sciLength = n + (n > 1 ? 1 : 0) + (e10 >= 100 || e10 <= -100 ? 5 : 4);
    const int fixedLength = e >= 0 ? n + e : e10 >= 0 ? n + 1 : 2 - e;

    if (fixedLength <= sciLength) {
        if (e >= 0) {
            // A whole number: fixed notation writes its exact digits, which
            // differ from the shortest ones followed by zeros from 2^53 on.
            if (e > 0 && bits >= kTwoTo53Bits)
                return writeExactInteger(bits, p);
            writeDigits(d, n, p + n);
            std::memset(p + n, '0', static_cast<std::size_t>(e));
            return p + n + e;
        }
        if (e10 >= 0) {
            // The digits one place to the right, then the whole part moved
            // back in front of the point.
            writeDigits(d, n, p + n + 1);
            for (int i = 0; i <= e10; ++i)
                p[i] = p[i + 1];
            p[e10 + 1] = '.';
            return p + n + 1;
        }
        // 0.0...0ddd, with at most three zeros after the point (more and
        // scientific notation is shorter).
        const int zeros = -e10 - 1;
        std::memcpy(p, "0.000", 5);
        writeDigits(d, n, p + 2 + zeros + n);
        return p + 2 + zeros + n;
    }

    // d.ddde+XX
    writeDigits(d, n, p + 1 + n);
    p[0] = p[1];
    char* t = p + 1;
    if (n > 1) {
        p[1] = '.';
        t = p + 1 + n;
    }
    *t++ = 'e';
    int x = e10;
    if (x < 0) {
        *t++ = '-';
        x = -x;
    } else {
        *t++ = '+';
    }
    if (x >= 100) {
        *t++ = static_cast<char>('0' + x / 100);
        x %= 100;
    }
    put2(static_cast<std::uint32_t>(x), t);
    return t + 2;
}

} // namespace pdx::text
