// SPDX-License-Identifier: MIT
// Field values as text. Numbers and dates are written without any locale;
// BCD is converted digit by digit, never through a double.
#include "format/value.h"

#include <cmath>
#include <cstring>

#include "format/bytes.h"
#include "format/codepage.h"
#include "format/double_text.h"
#include "format/value_text.h"

namespace pdx {

namespace text {

namespace {

// "00" "01" ... "99": two digits per table read.
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char* put2(unsigned v, char* p)
{
    std::memcpy(p, kDigitPairs + 2 * v, 2);
    return p + 2;
}

// The decimal digits of u, at least `width` of them (zero-padded).
char* writeUnsigned(std::uint64_t u, int width, char* p)
{
    char buf[24];
    char* e = buf + sizeof buf;
    char* b = e;
    while (u >= 100) {
        b -= 2;
        std::memcpy(b, kDigitPairs + 2 * (u % 100), 2);
        u /= 100;
    }
    if (u >= 10) {
        b -= 2;
        std::memcpy(b, kDigitPairs + 2 * u, 2);
    } else {
        *--b = static_cast<char>('0' + u);
    }
    while (e - b < width)
        *--b = '0';
    const auto n = static_cast<std::size_t>(e - b);
    std::memcpy(p, b, n);
    return p + n;
}

// v with at least `width` digits, zero-padded, '-' before negatives.
char* writePadded(std::int64_t v, int width, char* p)
{
    if (v < 0) {
        *p++ = '-';
        return writeUnsigned(0 - static_cast<std::uint64_t>(v), width, p);
    }
    return writeUnsigned(static_cast<std::uint64_t>(v), width, p);
}

constexpr std::int64_t kMsPerDay = 86'400'000;

} // namespace

char* writeInt(std::int64_t v, char* p)
{
    return writePadded(v, 1, p);
}

char* writeDate(std::int32_t days, char* p)
{
    std::uint32_t year, month, day;
    if (days >= 1 && days <= 3652059) {
        // Years 1 to 9999: Neri and Schneider's calendar arithmetic, all in
        // 32-bit multiplications. The count is moved so that day 0 is
        // 0000-03-01 (leap days end each year) plus 82 whole 400-year cycles.
        const std::uint32_t n = static_cast<std::uint32_t>(days) + 305 + 146097u * 82;
        const std::uint32_t n1 = 4 * n + 3;
        const std::uint32_t century = n1 / 146097;
        const std::uint32_t n2 = (n1 % 146097) | 3;
        const std::uint64_t p2 = std::uint64_t(2939745) * n2;
        const auto yearOfCentury = static_cast<std::uint32_t>(p2 >> 32);
        const std::uint32_t dayOfYear = static_cast<std::uint32_t>(p2) / 2939745 / 4;
        const std::uint32_t n3 = 2141 * dayOfYear + 197913;
        const bool janFeb = dayOfYear >= 306;
        year = 100 * century + yearOfCentury - 400 * 82 + (janFeb ? 1 : 0);
        month = janFeb ? (n3 >> 16) - 12 : n3 >> 16;
        day = (n3 & 0xFFFF) / 2141 + 1;
        p = put2(year / 100, p);
        p = put2(year % 100, p);
    } else {
        // Any other day number (a damaged value) the long way, with the
        // same shift and signed years.
        const std::int64_t z = std::int64_t(days) + 305;
        const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const auto doe = static_cast<std::uint32_t>(z - era * 146097);
        const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const std::uint32_t mp = (5 * doy + 2) / 153;
        day = doy - (153 * mp + 2) / 5 + 1;
        month = mp < 10 ? mp + 3 : mp - 9;
        p = writePadded(std::int64_t(yoe) + era * 400 + (month <= 2 ? 1 : 0), 4, p);
    }
    *p++ = '-';
    p = put2(month, p);
    *p++ = '-';
    return put2(day, p);
}

char* writeTime(std::int64_t msOfDay, char* p)
{
    std::uint64_t t = static_cast<std::uint64_t>(msOfDay);
    if (msOfDay < 0) {
        *p++ = '-';
        t = 0 - t;
    }
    const auto ms = static_cast<unsigned>(t % 1000);
    const std::uint64_t s = t / 1000;
    const std::uint64_t hours = s / 3600;
    if (hours < 100)
        p = put2(static_cast<unsigned>(hours), p);
    else
        p = writeUnsigned(hours, 2, p);
    *p++ = ':';
    p = put2(static_cast<unsigned>(s / 60 % 60), p);
    *p++ = ':';
    p = put2(static_cast<unsigned>(s % 60), p);
    if (ms != 0) {
        *p++ = '.';
        *p++ = static_cast<char>('0' + ms / 100);
        p = put2(ms % 100, p);
    }
    return p;
}

char* writeTimestamp(double ms, char* p)
{
    // Valid timestamps are whole milliseconds between year 1 and 9999;
    // anything far outside cannot be a date and is shown as the number.
    if (!std::isfinite(ms) || std::fabs(ms) > 1e17)
        return writeDouble(ms, p);
    auto total = static_cast<std::int64_t>(ms);
    if (static_cast<double>(total) != ms)
        total = static_cast<std::int64_t>(std::llround(ms));
    std::int64_t days = total / kMsPerDay;
    std::int64_t rest = total % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    p = writeDate(static_cast<std::int32_t>(days), p);
    *p++ = ' ';
    return writeTime(rest, p);
}

char* writeDouble(double v, char* p)
{
    return writeShortestDouble(v, p);
}

char* writeBcd(const std::uint8_t* raw17, int scale, char* p)
{
    if (scale < 0)
        scale = 0;
    if (scale > 32)
        scale = 32;
    const bool negative = (raw17[0] & 0x80) == 0;
    const std::uint8_t flip = negative ? 0xFF : 0x00;

    // 32 digits, most significant first. Some writers leave non-decimal
    // nibbles after the significant digits: the value ends at the first one.
    // Leading zero bytes are skipped a word at a time.
    const std::uint8_t* d = raw17 + 1;
    const std::uint64_t flipWord = negative ? ~0ull : 0;
    int i = 0;
    while (i < 16) {
        const std::uint64_t w = bytes::be64(d + i) ^ flipWord;
        if (w != 0) {
            i += __builtin_clzll(w) / 8;
            break;
        }
        i += 8;
    }
    const int zeroDigits = 2 * i;
    char digits[32];
    std::memset(digits, '0', std::size_t(zeroDigits));
    for (; i < 16; ++i) {
        const unsigned b = d[i] ^ flip;
        if ((b >> 4) > 9 || (b & 0x0F) > 9)
            break;
        std::memcpy(digits + 2 * i, kDigitPairs + 2 * ((b >> 4) * 10 + (b & 0x0F)), 2);
    }
    if (i < 16) {
        const unsigned b = d[i] ^ flip;
        digits[2 * i] = (b >> 4) > 9 ? '0' : static_cast<char>('0' + (b >> 4));
        digits[2 * i + 1] = '0';
        std::memset(digits + 2 * i + 2, '0', 30 - 2 * std::size_t(i));
    }

    const int intDigits = 32 - scale;
    int first = zeroDigits;
    while (first < 32 && digits[first] == '0')
        ++first;
    if (negative && first < 32)
        *p++ = '-';
    if (first > intDigits - 1)
        first = intDigits - 1;
    if (intDigits == 0) {
        *p++ = '0';
    } else {
        std::memcpy(p, digits + first, std::size_t(intDigits - first));
        p += intDigits - first;
    }
    if (scale > 0) {
        *p++ = '.';
        std::memcpy(p, digits + intDigits, std::size_t(scale));
        p += scale;
    }
    return p;
}

char* writeHex(const std::uint8_t* bytes, std::size_t n, char* p)
{
    static const char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        *p++ = hex[bytes[i] >> 4];
        *p++ = hex[bytes[i] & 0x0F];
    }
    return p;
}

} // namespace text

namespace {

using text::decodeDouble;
using text::decodeInt16;
using text::decodeInt32;

// Runs a writer into a stack buffer of `max` bytes and appends the result.
template <std::size_t Max, class Write>
void appendVia(std::string& out, Write&& write)
{
    char buf[Max];
    const char* e = write(buf);
    out.append(buf, static_cast<std::size_t>(e - buf));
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
    appendVia<text::kDateMax>(out, [&](char* p) { return text::writeDate(days, p); });
}

void appendTime(std::int64_t msOfDay, std::string& out)
{
    appendVia<text::kTimeMax>(out, [&](char* p) { return text::writeTime(msOfDay, p); });
}

void appendDouble(double v, std::string& out)
{
    appendVia<text::kDoubleMax>(out, [&](char* p) { return text::writeDouble(v, p); });
}

void appendBcd(const std::uint8_t* raw17, int scale, std::string& out)
{
    appendVia<text::kBcdMax>(out, [&](char* p) { return text::writeBcd(raw17, scale, p); });
}

void appendHex(const std::uint8_t* bytes, std::size_t n, std::string& out)
{
    const std::size_t at = out.size();
    out.resize(at + 2 * n);
    text::writeHex(bytes, n, out.data() + at);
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

bool formatValue(TableReader& reader, const std::uint8_t* rec, std::size_t field, std::string& out)
{
    out.clear();
    const Table& table = reader.table();
    const Field& f = table.fields().at(field);
    const FieldTypeInfo& info = f.info();
    const std::uint8_t* raw = rec + f.offset;

    if (info.blob != BlobForm::None) {
        if (reader.blobLength(rec, field) == 0)
            return false;
        std::string_view value = reader.blob(rec, field);
        if (info.blob == BlobForm::RichText)
            value = formattedMemoText(value);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
        if (info.kind == ValueKind::Text)
            table.decoder().appendUtf8(bytes, value.size(), out);
        else
            appendHex(bytes, value.size(), out);
        return true;
    }

    switch (info.kind) {
    case ValueKind::Text: {
        const void* nul = std::memchr(raw, 0, f.length);
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - raw) : f.length;
        if (n == 0)
            return false;
        table.decoder().appendUtf8(raw, n, out);
        return true;
    }
    case ValueKind::Binary:
        if (isBlank(raw, f.length))
            return false;
        appendHex(raw, f.length, out);
        return true;
    case ValueKind::Integer:
        if (isBlank(raw, f.length))
            return false;
        appendVia<text::kIntMax>(out, [&](char* p) {
            return text::writeInt(f.length == 2 ? decodeInt16(raw) : decodeInt32(raw), p);
        });
        return true;
    case ValueKind::Double:
        if (isBlank(raw, 8))
            return false;
        appendDouble(decodeDouble(raw), out);
        return true;
    case ValueKind::Date:
        if (isBlank(raw, 4))
            return false;
        appendDate(decodeInt32(raw), out);
        return true;
    case ValueKind::Time:
        if (isBlank(raw, 4))
            return false;
        appendTime(decodeInt32(raw), out);
        return true;
    case ValueKind::Timestamp:
        if (isBlank(raw, 8))
            return false;
        appendVia<text::kTimestampMax>(out, [&](char* p) { return text::writeTimestamp(decodeDouble(raw), p); });
        return true;
    case ValueKind::Logical:
        if (raw[0] == 0)
            return false;
        out += (raw[0] ^ 0x80) != 0 ? "TRUE" : "FALSE";
        return true;
    case ValueKind::Bcd:
        if (isBlankBcd(raw))
            return false;
        appendBcd(raw, f.scale(), out);
        return true;
    }
    return false;
}

} // namespace pdx
