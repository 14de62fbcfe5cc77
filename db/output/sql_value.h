// SPDX-License-Identifier: MIT
// A table's values as SQL holds them, shared by the SQLite export and the
// SQLite virtual table over a Paradox table (sqlite/), so that both give
// every column the same name and type and every value the same form (see
// export_sqlite.h for the list). Nothing here needs SQLite itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format/codepage.h"
#include "format/paradox.h"
#include "format/value.h"
#include "format/value_text.h"

namespace pdx {

// The names as SQL gets them: each made distinct from the ones before it,
// ignoring ASCII case, by a suffix "_N" (the smallest N from 2 that makes
// it new); an empty name becomes "field".
std::vector<std::string> distinctSqlNames(const std::vector<std::string>& names);

// `name` as an SQL identifier: in double quotes, inner ones doubled.
std::string quoteSqlIdentifier(std::string_view name);

// The column type SQL gives a field of this kind.
const char* sqlColumnType(ValueKind kind);

// A value as SQL takes it. Text and Blob point into the record, the
// reader's blob buffer or the scratch given to sqlValue, valid until the
// next value is made with them.
struct SqlValue {
    enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    const char* data = nullptr;
    std::size_t size = 0;
};

// Room sqlValue needs in `small`: the longest date, time, timestamp or BCD
// text.
inline constexpr std::size_t kSqlSmallText = 64;

// Field `i` (of `table`, `f` its descriptor) of the record `rec` read
// through `reader`, as SQL holds it: text decoded to UTF-8 into `scratch`,
// dates, times, timestamps and BCD as their text into `small`. Throws
// Error when a blob value cannot be read.
inline SqlValue sqlValue(TableReader& reader, const TextDecoder& decoder, const Field& f, std::size_t i,
    const std::uint8_t* rec, std::string& scratch, char* small)
{
    SqlValue v;
    const FieldTypeInfo& t = f.info();
    const std::uint8_t* raw = rec + f.offset;
    if (t.blob != BlobForm::None) {
        if (reader.blobLength(rec, i) == 0)
            return v;
        std::string_view b = reader.blob(rec, i);
        if (t.kind == ValueKind::Text) {
            if (t.blob == BlobForm::RichText)
                b = formattedMemoText(b);
            scratch.clear();
            decoder.appendUtf8(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), scratch);
            v.kind = SqlValue::Kind::Text;
            v.data = scratch.data();
            v.size = scratch.size();
        } else {
            v.kind = SqlValue::Kind::Blob;
            v.data = b.data();
            v.size = b.size();
        }
        return v;
    }
    switch (t.kind) {
    case ValueKind::Text: {
        const void* nul = std::memchr(raw, 0, f.length);
        const std::size_t n =
            nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - raw) : f.length;
        if (n == 0)
            break;
        scratch.clear();
        decoder.appendUtf8(raw, n, scratch);
        v.kind = SqlValue::Kind::Text;
        v.data = scratch.data();
        v.size = scratch.size();
        break;
    }
    case ValueKind::Binary:
        if (!isBlank(raw, f.length)) {
            v.kind = SqlValue::Kind::Blob;
            v.data = reinterpret_cast<const char*>(raw);
            v.size = f.length;
        }
        break;
    case ValueKind::Integer:
        if (f.length == 2 ? (raw[0] | raw[1]) != 0 : (raw[0] | raw[1] | raw[2] | raw[3]) != 0) {
            v.kind = SqlValue::Kind::Integer;
            v.integer = f.length == 2 ? text::decodeInt16(raw) : text::decodeInt32(raw);
        }
        break;
    case ValueKind::Double:
        if (!isBlank(raw, 8)) {
            v.kind = SqlValue::Kind::Real;
            v.real = text::decodeDouble(raw);
        }
        break;
    case ValueKind::Logical:
        if (raw[0] != 0) {
            v.kind = SqlValue::Kind::Integer;
            v.integer = (raw[0] ^ 0x80) != 0 ? 1 : 0;
        }
        break;
    case ValueKind::Date:
    case ValueKind::Time:
    case ValueKind::Timestamp:
    case ValueKind::Bcd: {
        char* e = nullptr;
        if (t.kind == ValueKind::Date && (raw[0] | raw[1] | raw[2] | raw[3]))
            e = text::writeDate(text::decodeInt32(raw), small);
        else if (t.kind == ValueKind::Time && (raw[0] | raw[1] | raw[2] | raw[3]))
            e = text::writeTime(text::decodeInt32(raw), small);
        else if (t.kind == ValueKind::Timestamp && !isBlank(raw, 8))
            e = text::writeTimestamp(text::decodeDouble(raw), small);
        else if (t.kind == ValueKind::Bcd && !isBlankBcd(raw))
            e = text::writeBcd(raw, f.scale(), small);
        if (e) {
            v.kind = SqlValue::Kind::Text;
            v.data = small;
            v.size = static_cast<std::size_t>(e - small);
        }
        break;
    }
    }
    return v;
}

} // namespace pdx
