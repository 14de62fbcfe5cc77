// Field values as text. Numbers and dates are written without any locale;
// BCD is converted digit by digit, never through a double.
#include "value.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "bytes.h"
#include "codepage.h"

namespace pdx {

namespace {

void appendInt(std::int64_t v, std::string& out)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Appends v with at least `width` digits, zero-padded.
void appendPadded(std::int64_t v, int width, std::string& out)
{
    char buf[24];
    bool neg = v < 0;
    std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    while (n < width)
        buf[n++] = '0';
    if (neg)
        out += '-';
    while (n > 0)
        out += buf[--n];
}

// Integers are stored big-endian with the sign bit flipped.
std::int32_t decodeInt32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(bytes::be32(p) ^ 0x80000000u);
}

std::int16_t decodeInt16(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(bytes::be16(p) ^ 0x8000u);
}

// Doubles: positive values have the sign bit set, negative ones are stored
// with every bit inverted.
double decodeDouble(const std::uint8_t* p)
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

constexpr std::int64_t kMsPerDay = 86'400'000;

void appendTimestamp(double ms, std::string& out)
{
    // Valid timestamps are whole milliseconds between year 1 and 9999;
    // anything far outside cannot be a date and is shown as the number.
    if (!std::isfinite(ms) || std::fabs(ms) > 1e17) {
        appendDouble(ms, out);
        return;
    }
    const auto total = static_cast<std::int64_t>(std::llround(ms));
    std::int64_t days = total / kMsPerDay;
    std::int64_t rest = total % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    appendDate(static_cast<std::int32_t>(days), out);
    out += ' ';
    appendTime(rest, out);
}

// Scratch space for blob bytes, reused from value to value. A very large
// value does not keep its memory for the rest of the thread.
std::string& blobScratch()
{
    thread_local std::string s;
    return s;
}

void releaseLargeScratch(std::string& s)
{
    constexpr std::size_t kKeep = std::size_t(1) << 20;
    if (s.capacity() > kKeep) {
        s.clear();
        s.shrink_to_fit();
    }
}

} // namespace

bool isBlank(const std::uint8_t* raw, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (raw[i] != 0)
            return false;
    return true;
}

void appendDate(std::int32_t days, std::string& out)
{
    // Day 1 is 0001-01-01 in the proleptic Gregorian calendar; the count is
    // shifted so that day 0 is 0000-03-01 and leap days end each cycle.
    const std::int64_t z = std::int64_t(days) + 305;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    appendPadded(year, 4, out);
    out += '-';
    appendPadded(month, 2, out);
    out += '-';
    appendPadded(day, 2, out);
}

void appendTime(std::int64_t msOfDay, std::string& out)
{
    if (msOfDay < 0) {
        out += '-';
        msOfDay = -msOfDay;
    }
    const std::int64_t ms = msOfDay % 1000;
    const std::int64_t s = msOfDay / 1000;
    appendPadded(s / 3600, 2, out);
    out += ':';
    appendPadded(s / 60 % 60, 2, out);
    out += ':';
    appendPadded(s % 60, 2, out);
    if (ms != 0) {
        out += '.';
        appendPadded(ms, 3, out);
    }
}

void appendDouble(double v, std::string& out)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendBcd(const std::uint8_t* raw17, int scale, std::string& out)
{
    if (scale < 0)
        scale = 0;
    if (scale > 32)
        scale = 32;
    const bool negative = (raw17[0] & 0x80) == 0;
    const std::uint8_t flip = negative ? 0xFF : 0x00;

    // 32 digits, most significant first. Some writers leave non-decimal
    // nibbles after the significant digits: the value ends at the first one.
    char digits[32];
    bool junk = false;
    bool nonZero = false;
    for (int i = 0; i < 32; ++i) {
        const std::uint8_t b = raw17[1 + i / 2] ^ flip;
        const unsigned nibble = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
        if (nibble > 9)
            junk = true;
        const unsigned d = junk ? 0 : nibble;
        digits[i] = static_cast<char>('0' + d);
        nonZero = nonZero || d != 0;
    }

    if (negative && nonZero)
        out += '-';
    const int intDigits = 32 - scale;
    int first = 0;
    while (first < intDigits - 1 && digits[first] == '0')
        ++first;
    if (intDigits == 0)
        out += '0';
    else
        out.append(digits + first, digits + intDigits);
    if (scale > 0) {
        out += '.';
        out.append(digits + intDigits, digits + 32);
    }
}

void appendHex(const std::uint8_t* bytes, std::size_t n, std::string& out)
{
    static const char hex[] = "0123456789ABCDEF";
    const std::size_t at = out.size();
    out.resize(at + 2 * n);
    char* p = out.data() + at;
    for (std::size_t i = 0; i < n; ++i) {
        *p++ = hex[bytes[i] >> 4];
        *p++ = hex[bytes[i] & 0x0F];
    }
}

std::string_view formattedMemoText(std::string_view value)
{
    // The rich-text form: u32 7, u32 text length, 36 more bytes, then the
    // text (NUL-terminated in practice) and the formatting runs.
    constexpr std::size_t kPrefix = 44;
    if (value.size() < kPrefix)
        return value;
    const auto* p = reinterpret_cast<const std::uint8_t*>(value.data());
    if (bytes::le32(p) != 7)
        return value;
    const std::uint32_t n = bytes::le32(p + 4);
    if (n > value.size() - kPrefix)
        return value;
    std::string_view text = value.substr(kPrefix, n);
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    return text;
}

bool formatValue(Table& table, const std::uint8_t* rec, std::size_t field, std::string& out)
{
    out.clear();
    const Field& f = table.fields().at(field);
    const std::uint8_t* raw = rec + f.offset;

    switch (f.type) {
    case FieldType::Alpha: {
        const void* nul = std::memchr(raw, 0, f.length);
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - raw) : f.length;
        if (n == 0)
            return false;
        table.decoder().appendUtf8(raw, n, out);
        return true;
    }
    case FieldType::Short:
        if (isBlank(raw, 2))
            return false;
        appendInt(decodeInt16(raw), out);
        return true;
    case FieldType::Long:
    case FieldType::AutoIncrement:
        if (isBlank(raw, 4))
            return false;
        appendInt(decodeInt32(raw), out);
        return true;
    case FieldType::Number:
    case FieldType::Currency:
        if (isBlank(raw, 8))
            return false;
        appendDouble(decodeDouble(raw), out);
        return true;
    case FieldType::Date:
        if (isBlank(raw, 4))
            return false;
        appendDate(decodeInt32(raw), out);
        return true;
    case FieldType::Time:
        if (isBlank(raw, 4))
            return false;
        appendTime(decodeInt32(raw), out);
        return true;
    case FieldType::Timestamp:
        if (isBlank(raw, 8))
            return false;
        appendTimestamp(decodeDouble(raw), out);
        return true;
    case FieldType::Logical:
        if (raw[0] == 0)
            return false;
        out += (raw[0] ^ 0x80) != 0 ? "TRUE" : "FALSE";
        return true;
    case FieldType::BCD:
        if (raw[0] == 0)
            return false;
        appendBcd(raw, f.scale(), out);
        return true;
    case FieldType::Bytes:
        if (isBlank(raw, f.length))
            return false;
        appendHex(raw, f.length, out);
        return true;
    case FieldType::Memo:
    case FieldType::FormattedMemo:
    case FieldType::Binary:
    case FieldType::OLE:
    case FieldType::Graphic: {
        if (table.blobLength(rec, field) == 0)
            return false;
        std::string& value = blobScratch();
        table.blob(rec, field, value);
        if (f.type == FieldType::Memo) {
            table.decoder().appendUtf8(reinterpret_cast<const std::uint8_t*>(value.data()), value.size(), out);
        } else if (f.type == FieldType::FormattedMemo) {
            const std::string_view text = formattedMemoText(value);
            table.decoder().appendUtf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out);
        } else {
            appendHex(reinterpret_cast<const std::uint8_t*>(value.data()), value.size(), out);
        }
        releaseLargeScratch(value);
        return true;
    }
    }
    return false;
}

} // namespace pdx
