// SPDX-License-Identifier: MIT
#include "browse/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>

#include "format/codepage.h"
#include "format/value.h"
#include "format/value_text.h"

namespace pdx::browse::cells {

namespace {

constexpr char kReturnMark[] = "\xE2\x86\xB5"; // "↵"

// A byte that makes text need shaping for `form`.
inline bool needsShaping(char c, Form form)
{
    return c == '\r' || (form == Form::Grid && (c == '\n' || c == '\t'));
}

// The length of a blob value as the blob descriptor at the end of the
// field (u32 block reference, u32 length, u16 modifier) states it.
std::uint64_t blobLength(const pdx::Field& f, const std::uint8_t* rec)
{
    if (!pdx::isBlobType(f.type) || f.length < 10)
        return 0;
    const std::uint8_t* p = rec + f.offset + f.length - 10 + 4;
    return std::uint64_t(p[0]) | std::uint64_t(p[1]) << 8 | std::uint64_t(p[2]) << 16 | std::uint64_t(p[3]) << 24;
}

// "YYYY-MM-DD" (any number of year digits, maybe a sign) with slashes
// between year, month and day; false when `date` is not of that shape.
bool appendSlashedDate(std::string_view date, std::string& out)
{
    const std::size_t n = date.size();
    if (n < 10 || date[n - 3] != '-' || date[n - 6] != '-')
        return false;
    out.append(date.data(), n - 6);
    out += '/';
    out.append(date.data() + n - 5, 2);
    out += '/';
    out.append(date.data() + n - 2, 2);
    return true;
}

// An amount as "¥1,234", "¥1,234.50" (a fraction has at least two digits,
// more when the value holds more), "-¥1,234"; false when the standard text
// is no finite amount below 10^21 (those stay as they are).
bool appendYen(std::string_view standard, std::string& out)
{
    double v = 0;
    const auto [end, ec] = std::from_chars(standard.data(), standard.data() + standard.size(), v);
    if (ec != std::errc() || end != standard.data() + standard.size() || !std::isfinite(v) || std::fabs(v) >= 1e21)
        return false;
    // The shortest digits that read back to the same value, without an
    // exponent: at most 22 integer digits and the fraction of a double.
    char digits[400];
    const auto written = std::to_chars(digits, digits + sizeof digits, std::fabs(v), std::chars_format::fixed);
    if (written.ec != std::errc())
        return false;
    const std::string_view d(digits, std::size_t(written.ptr - digits));
    const std::size_t point = std::min(d.find('.'), d.size());
    if (v < 0)
        out += '-';
    out += "\xC2\xA5"; // "¥"
    for (std::size_t i = 0; i < point; ++i) {
        if (i > 0 && (point - i) % 3 == 0)
            out += ',';
        out += d[i];
    }
    if (point < d.size()) {
        out.append(d.substr(point));
        if (d.size() - point == 2)
            out += '0';
    }
    return true;
}

} // namespace

bool isStyled(pdx::FieldType t, Style style)
{
    if (style == Style::Standard)
        return false;
    return t == pdx::FieldType::Date || t == pdx::FieldType::Timestamp || t == pdx::FieldType::Currency;
}

std::string_view styledText(pdx::FieldType t, std::string_view standard, Style style, std::string& out)
{
    if (!isStyled(t, style) || standard.empty())
        return standard;
    out.clear();
    bool done = false;
    switch (t) {
    case pdx::FieldType::Date: done = appendSlashedDate(standard, out); break;
    case pdx::FieldType::Timestamp: {
        // Date and time apart by one space; a timestamp far out of range is
        // written as its number and stays so.
        const std::size_t space = standard.find(' ');
        done = space != std::string_view::npos && appendSlashedDate(standard.substr(0, space), out);
        if (done)
            out.append(standard.substr(space));
        break;
    }
    case pdx::FieldType::Currency: done = appendYen(standard, out); break;
    default: break;
    }
    return done ? std::string_view(out) : standard;
}

bool isBinary(pdx::FieldType t)
{
    return pdx::fieldTypeInfo(t).kind == pdx::ValueKind::Binary;
}

bool isText(pdx::FieldType t)
{
    return pdx::fieldTypeInfo(t).kind == pdx::ValueKind::Text;
}

std::string_view alphabet(pdx::FieldType t)
{
    using pdx::ValueKind;
    // What the writers of each kind put out. Doubles are written as
    // std::to_chars writes them: digits, sign, point, exponent, "inf" and
    // "nan".
    switch (pdx::fieldTypeInfo(t).kind) {
    case ValueKind::Integer:
    case ValueKind::Date: return "0123456789-";
    case ValueKind::Bcd: return "0123456789-.";
    case ValueKind::Time: return "0123456789-:.";
    case ValueKind::Double: return "0123456789-.+einfa";
    case ValueKind::Timestamp: return "0123456789-:. +einfa";
    case ValueKind::Logical: return "TRUEFALS";
    case ValueKind::Text:
    case ValueKind::Binary: return {};
    }
    return {};
}

char* writeBinaryLabel(std::uint64_t size, char* p)
{
    // Digits grouped by three with commas, as the Japanese locale writes them.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + size % 10);
        size /= 10;
    } while (size > 0);
    static constexpr char kHead[] = "(\xE3\x83\x90\xE3\x82\xA4\xE3\x83\x8A\xE3\x83\xAA "; // "(バイナリ "
    static constexpr char kTail[] = " \xE3\x83\x90\xE3\x82\xA4\xE3\x83\x88)";                // " バイト)"
    std::memcpy(p, kHead, sizeof kHead - 1);
    p += sizeof kHead - 1;
    for (int i = n - 1; i >= 0; --i) {
        *p++ = digits[i];
        if (i > 0 && i % 3 == 0)
            *p++ = ',';
    }
    std::memcpy(p, kTail, sizeof kTail - 1);
    return p + sizeof kTail - 1;
}

std::string binaryLabel(std::uint64_t size)
{
    char buf[kBinaryLabelMax];
    return std::string(buf, writeBinaryLabel(size, buf));
}

std::string errorMarker()
{
    return "(\xE8\xAA\xAD\xE8\xBE\xBC\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC)"; // "(読込エラー)"
}

Reader::Reader(const pdx::Table& table) : table_(table), reader_(table) {}

const std::uint8_t* Reader::record(std::uint64_t row)
{
    return reader_.record(row);
}

std::string_view Reader::raw(const std::uint8_t* rec, std::size_t field)
{
    const pdx::Field& f = table_.fields().at(field);
    const pdx::FieldTypeInfo& info = pdx::fieldTypeInfo(f.type);
    if (info.blob != pdx::BlobForm::None)
        return reader_.blob(rec, field);
    if (info.kind != pdx::ValueKind::Binary)
        return {};
    const std::uint8_t* p = rec + f.offset;
    if (pdx::isBlank(p, f.length))
        return {};
    return {reinterpret_cast<const char*>(p), f.length};
}

std::string_view Reader::format(const std::uint8_t* rec, std::size_t field)
{
    using pdx::ValueKind;
    namespace text = pdx::text;
    const pdx::Field& f = table_.fields().at(field);
    const pdx::FieldTypeInfo& info = pdx::fieldTypeInfo(f.type);
    const std::uint8_t* v = rec + f.offset;
    char* const p = small_;
    auto view = [p](const char* end) { return std::string_view(p, std::size_t(end - p)); };
    switch (info.kind) {
    case ValueKind::Text: {
        if (info.blob == pdx::BlobForm::None) {
            const void* nul = std::memchr(v, 0, f.length);
            const std::size_t n = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - v) : f.length;
            if (n == 0)
                return {};
            return view(table_.decoder().writeUtf8(v, std::min<std::size_t>(n, 255), p));
        }
        if (blobLength(f, rec) == 0)
            return {};
        std::string_view value = reader_.blob(rec, field);
        if (info.blob == pdx::BlobForm::RichText)
            value = pdx::formattedMemoText(value);
        large_.clear();
        table_.decoder().appendUtf8(reinterpret_cast<const std::uint8_t*>(value.data()), value.size(), large_);
        return large_;
    }
    case ValueKind::Integer:
        if (pdx::isBlank(v, info.recordBytes))
            return {};
        return view(text::writeInt(info.recordBytes == 2 ? text::decodeInt16(v) : text::decodeInt32(v), p));
    case ValueKind::Double:
        if (pdx::isBlank(v, 8))
            return {};
        return view(text::writeDouble(text::decodeDouble(v), p));
    case ValueKind::Date:
        if (pdx::isBlank(v, 4))
            return {};
        return view(text::writeDate(text::decodeInt32(v), p));
    case ValueKind::Time:
        if (pdx::isBlank(v, 4))
            return {};
        return view(text::writeTime(text::decodeInt32(v), p));
    case ValueKind::Timestamp:
        if (pdx::isBlank(v, 8))
            return {};
        return view(text::writeTimestamp(text::decodeDouble(v), p));
    case ValueKind::Logical:
        if (v[0] == 0)
            return {};
        return (v[0] ^ 0x80) != 0 ? "TRUE" : "FALSE";
    case ValueKind::Bcd:
        if (v[0] == 0)
            return {};
        return view(text::writeBcd(v, f.scale(), p));
    case ValueKind::Binary: {
        const std::string_view value = raw(rec, field);
        if (value.empty())
            return {};
        large_.clear();
        pdx::appendHex(reinterpret_cast<const std::uint8_t*>(value.data()), value.size(), large_);
        return large_;
    }
    }
    return {};
}

bool Reader::valueText(const std::uint8_t* rec, std::size_t field, std::string& out)
{
    const std::string_view v = format(rec, field);
    out.assign(v.data(), v.size());
    return !v.empty();
}

std::string_view Reader::shape(std::string_view s, Form form)
{
    std::size_t first = 0;
    while (first < s.size() && !needsShaping(s[first], form))
        ++first;
    if (first == s.size())
        return s;
    // Line breaks (CR LF, LF, CR) as "↵" or "\n", tabs as spaces in the grid.
    shaped_.assign(s.data(), first);
    for (std::size_t i = first; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            if (form == Form::Grid)
                shaped_ += kReturnMark;
            else
                shaped_ += '\n';
        } else if (c == '\t' && form == Form::Grid) {
            shaped_ += ' ';
        } else {
            shaped_ += c;
        }
    }
    return shaped_;
}

std::string_view Reader::text(const std::uint8_t* rec, std::size_t field, Form form)
{
    try {
        const pdx::Field& f = table_.fields().at(field);
        if (isBinary(f.type)) {
            // The size only, from the record, except for a Graphic or OLE
            // value: its stored bytes begin with a prefix that is not part
            // of the value, so its size is that of the value read.
            std::uint64_t size = 0;
            if (pdx::isBlobType(f.type))
                size = blobLength(f, rec);
            else
                size = pdx::isBlank(rec + f.offset, f.length) ? 0 : f.length;
            if (size != 0 && pdx::fieldTypeInfo(f.type).blob == pdx::BlobForm::Prefixed)
                size = reader_.blob(rec, field).size();
            if (size == 0)
                return {};
            return {small_, std::size_t(writeBinaryLabel(size, small_) - small_)};
        }
        const std::string_view v = format(rec, field);
        return isText(f.type) ? shape(v, form) : v;
    } catch (const std::exception&) {
        large_ = errorMarker();
        return large_;
    }
}

} // namespace pdx::browse::cells
