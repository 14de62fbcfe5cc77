// SPDX-License-Identifier: MIT
// Writers of value text straight into a character buffer, for the hot
// loops (the CSV writer); value.h builds its std::string forms on them.
//
// Each writer puts its text at `p` and returns the end. The caller makes
// sure there is room: at most the k...Max bytes given beside each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/bytes.h"

namespace pdx::text {

constexpr std::size_t kIntMax = 20;       // any int64
constexpr std::size_t kDateMax = 14;      // any int32 day number
constexpr std::size_t kTimeMax = 24;      // any int64 milliseconds
constexpr std::size_t kDoubleMax = 24;    // shortest round trip
constexpr std::size_t kTimestampMax = 40; // date, space, time; or a double
constexpr std::size_t kBcdMax = 36;       // sign, 32 digits, point, leading zero

char* writeInt(std::int64_t v, char* p);
char* writeDate(std::int32_t days, char* p);     // day 1 = 0001-01-01
char* writeTime(std::int64_t msOfDay, char* p);  // HH:MM:SS[.mmm]
char* writeTimestamp(double storedMs, char* p);  // YYYY-MM-DD HH:MM:SS[.mmm]
char* writeDouble(double v, char* p);
char* writeBcd(const std::uint8_t* raw17, int scale, char* p);
char* writeHex(const std::uint8_t* bytes, std::size_t n, char* p); // 2 n bytes

// Stored forms of the field types.

// Integers are stored big-endian with the sign bit flipped.
inline std::int32_t decodeInt32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(bytes::be32(p) ^ 0x80000000u);
}

inline std::int16_t decodeInt16(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(bytes::be16(p) ^ 0x8000u);
}

// Doubles: positive values have the sign bit set, negative ones are stored
// with every bit inverted.
inline double decodeDouble(const std::uint8_t* p)
{
    std::uint64_t bits = bytes::be64(p);
    if (bits & 0x8000000000000000ull)
        bits &= ~0x8000000000000000ull;
    else
        bits = ~bits;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

} // namespace pdx::text
