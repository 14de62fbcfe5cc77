// SPDX-License-Identifier: MIT
// The shortest decimal text of a double that reads back to the same double,
// written exactly as std::to_chars(first, last, double) writes it: fixed or
// scientific notation, whichever is shorter (fixed on a tie), an exponent of
// at least two digits with its sign ("1e+16", "1.5e-07"), "-0", "inf",
// "-inf", "nan", "-nan".
//
// The digits come from the Schubfach method (R. Giulietti, "The Schubfach
// way to render doubles", 2020): the value and the two ends of the interval
// of reals that round to it are scaled by a power of ten with a 128-bit
// multiplication, and the shortest decimal in that interval is read off
// from the scaled values. No allocation, no locale, no exceptions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdx::text {

// Writes the text at p and returns its end. Uses at most 24 bytes at p
// (kDoubleMax), a few of them past the end of a short text.
char* writeShortestDouble(double v, char* p);

namespace detail {

// Integer forms of the logarithms the method needs, exact for every binary
// exponent of a double (the tests check them against the real logarithms).
// The shifts are arithmetic, so the results are floors for negative values.

// floor(log10(2^e))
constexpr int floorLog10Pow2(int e)
{
    return (e * 315653) >> 20;
}

// floor(log10(3/4 * 2^e))
constexpr int floorLog10ThreeQuartersPow2(int e)
{
    return (e * 315653 - 131008) >> 20;
}

// floor(log2(10^e))
constexpr int floorLog2Pow10(int e)
{
    return (e * 1741647) >> 19;
}

} // namespace detail

} // namespace pdx::text
