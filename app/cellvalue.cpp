/*
 * Turns one field of one record into the text a cell shows. Reader keeps the table and a record
 * reader for it. record() fetches a record's bytes, and raw(), valueText() and text() then read
 * field indices of the same table from that pointer. valueText() decodes each field type into
 * UTF-8. text() builds on it: binary types get a size label instead of their bytes, text types
 * have their line breaks and tabs reshaped for the requested Form, and any std::exception becomes
 * errorMarker(). The return value tells a value (true) from a blank (false).
 */
#include "cellvalue.h"

#include <cstring>
#include <exception>

#include "codepage.h"
#include "value.h"
#include "value_text.h"

namespace cellvalue {

namespace {

// In Form::Grid each line break is replaced by this mark, so a multi-line value stays on one grid
// line.
constexpr char kReturnMark[] = "\xE2\x86\xB5"; // "↵"

// `write` fills `buf` and returns the end of what it wrote, which must not go past Max bytes; only
// the bytes up to that end are appended to `out`.
template <std::size_t Max, class Write>
void putVia(std::string& out, Write&& write)
{
    char buf[Max];
    const char* e = write(buf);
    out.append(buf, static_cast<std::size_t>(e - buf));
}

// Rewrites the line breaks (CR LF, LF, CR) and tabs of `s` for `form`.
void shapeText(std::string& s, Form form)
{
    // Grid must rewrite CR, LF and tab, but any other form only CR, because a lone LF is already
    // what it emits and tabs are kept. When nothing matches, `s` is left as it is and no copy is
    // made.
    const std::size_t first = s.find_first_of(form == Form::Grid ? "\r\n\t" : "\r");
    if (first == std::string::npos)
        return;
    std::string out;
    out.reserve(s.size() + 16);
    out.append(s, 0, first);
    for (std::size_t i = first; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\r' || c == '\n') {
            // CR LF is one break, so its LF is skipped. For example, "a\r\nb\tc" in Grid becomes
            // "a", the mark, then "b c"; in any other form it becomes "a\nb\tc".
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            if (form == Form::Grid)
                out += kReturnMark;
            else
                out += '\n';
        } else if (c == '\t' && form == Form::Grid) {
            out += ' ';
        } else {
            out += c;
        }
    }
    s.swap(out);
}

} // namespace

// The types that text() labels by their size instead of reading their bytes.
bool isBinary(pdx::FieldType t)
{
    switch (t) {
    case pdx::FieldType::Binary:
    case pdx::FieldType::OLE:
    case pdx::FieldType::Graphic:
    case pdx::FieldType::Bytes:
        return true;
    default:
        return false;
    }
}

bool isText(pdx::FieldType t)
{
    return t == pdx::FieldType::Alpha || t == pdx::FieldType::Memo || t == pdx::FieldType::FormattedMemo;
}

// Example: 1234567 has 7 digits; a comma goes before each index whose remaining count is a
// multiple of 3, here i=1 and i=4, giving "1,234,567"; 999 gets none.
std::string binaryLabel(std::uint64_t size)
{
    // Digits grouped by three with commas, as the Japanese locale writes them.
    const std::string digits = std::to_string(size);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return "(\xE3\x83\x90\xE3\x82\xA4\xE3\x83\x8A\xE3\x83\xAA " + grouped + " \xE3\x83\x90\xE3\x82\xA4\xE3\x83\x88)";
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
    // at() throws std::out_of_range for an index past the table's fields.
    const pdx::Field& f = table_.fields().at(field);
    // Bytes live inside the record, so the view points into `rec` and lasts only as long as that
    // buffer; all-blank bytes read as empty. A non-blob type other than Bytes also yields an empty
    // view.
    if (f.type == pdx::FieldType::Bytes) {
        const std::uint8_t* p = rec + f.offset;
        if (pdx::isBlank(p, f.length))
            return {};
        return {reinterpret_cast<const char*>(p), f.length};
    }
    if (!pdx::isBlobType(f.type))
        return {};
    return reader_.blob(rec, field);
}

bool Reader::valueText(const std::uint8_t* rec, std::size_t field, std::string& out)
{
    using pdx::FieldType;
    namespace text = pdx::text;
    out.clear();
    const pdx::Field& f = table_.fields().at(field);
    const std::uint8_t* raw = rec + f.offset;
    switch (f.type) {
    case FieldType::Alpha: {
        // An Alpha value ends at its first NUL or fills the whole field; a zero length counts as
        // blank.
        const void* nul = std::memchr(raw, 0, f.length);
        const std::size_t n = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - raw) : f.length;
        if (n == 0)
            return false;
        table_.decoder().appendUtf8(raw, n, out);
        return true;
    }
    case FieldType::Short:
        if (pdx::isBlank(raw, 2))
            return false;
        putVia<text::kIntMax>(out, [&](char* p) { return text::writeInt(text::decodeInt16(raw), p); });
        return true;
    case FieldType::Long:
    case FieldType::AutoIncrement:
        if (pdx::isBlank(raw, 4))
            return false;
        putVia<text::kIntMax>(out, [&](char* p) { return text::writeInt(text::decodeInt32(raw), p); });
        return true;
    case FieldType::Number:
    case FieldType::Currency:
        if (pdx::isBlank(raw, 8))
            return false;
        putVia<text::kDoubleMax>(out, [&](char* p) { return text::writeDouble(text::decodeDouble(raw), p); });
        return true;
    case FieldType::Date:
        if (pdx::isBlank(raw, 4))
            return false;
        putVia<text::kDateMax>(out, [&](char* p) { return text::writeDate(text::decodeInt32(raw), p); });
        return true;
    case FieldType::Time:
        if (pdx::isBlank(raw, 4))
            return false;
        putVia<text::kTimeMax>(out, [&](char* p) { return text::writeTime(text::decodeInt32(raw), p); });
        return true;
    case FieldType::Timestamp:
        if (pdx::isBlank(raw, 8))
            return false;
        putVia<text::kTimestampMax>(out, [&](char* p) { return text::writeTimestamp(text::decodeDouble(raw), p); });
        return true;
    case FieldType::Logical:
        // Zero is blank; otherwise the byte is XORed with 0x80, so 0x80 prints FALSE and any other
        // non-zero byte prints TRUE.
        if (raw[0] == 0)
            return false;
        out += (raw[0] ^ 0x80) != 0 ? "TRUE" : "FALSE";
        return true;
    case FieldType::BCD:
        if (raw[0] == 0)
            return false;
        putVia<text::kBcdMax>(out, [&](char* p) { return text::writeBcd(raw, f.scale(), p); });
        return true;
    case FieldType::Memo:
    case FieldType::FormattedMemo: {
        // The length is checked from the record first, so an empty memo's blob is never fetched.
        if (table_.blobLength(rec, field) == 0)
            return false;
        std::string_view value = reader_.blob(rec, field);
        if (f.type == FieldType::FormattedMemo)
            value = pdx::formattedMemoText(value);
        table_.decoder().appendUtf8(reinterpret_cast<const std::uint8_t*>(value.data()), value.size(), out);
        return true;
    }
    case FieldType::Bytes:
    case FieldType::Binary:
    case FieldType::OLE:
    case FieldType::Graphic: {
        const std::string_view value = this->raw(rec, field);
        if (value.empty())
            return false;
        pdx::appendHex(reinterpret_cast<const std::uint8_t*>(value.data()), value.size(), out);
        return true;
    }
    }
    // A type that the switch does not handle gives no text.
    return false;
}

bool Reader::text(const std::uint8_t* rec, std::size_t field, Form form, std::string& out)
{
    out.clear();
    try {
        const pdx::Field& f = table_.fields().at(field);
        if (isBinary(f.type)) {
            // The size only, from the record: the value itself is not read.
            std::uint64_t size = 0;
            // Bytes have a fixed length in the record, and all-blank bytes count as size 0. Blob
            // types take the length the table reports for this record.
            if (f.type == pdx::FieldType::Bytes)
                size = pdx::isBlank(rec + f.offset, f.length) ? 0 : f.length;
            else
                size = table_.blobLength(rec, field);
            if (size == 0)
                return false;
            out = binaryLabel(size);
            return true;
        }
        if (!valueText(rec, field, out))
            return false;
        // Only Alpha, Memo and FormattedMemo are reshaped; numbers, dates and hex text cannot hold
        // line breaks.
        if (isText(f.type))
            shapeText(out, form);
        return true;
    } catch (const std::exception&) {
        out = errorMarker();
        return true;
    }
}

bool Reader::text(std::uint64_t row, std::size_t field, Form form, std::string& out)
{
    const std::uint8_t* rec = nullptr;
    try {
        // A record that cannot be fetched is handled the same way; the call with `rec` below
        // catches its own failures.
        rec = record(row);
    } catch (const std::exception&) {
        out = errorMarker();
        return true;
    }
    return text(rec, field, form, out);
}

} // namespace cellvalue
