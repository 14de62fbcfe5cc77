// SPDX-License-Identifier: MIT
#include "cells.h"

#include <cmath>
#include <cstring>

#include "format/codepage.h"
#include "format/value.h"
#include "format/value_text.h"

namespace pdx::python {

CellKind cellKindOf(const Field& f)
{
    switch (f.info().kind) {
    case ValueKind::Integer: return CellKind::Int;
    case ValueKind::Double: return CellKind::Float;
    case ValueKind::Bcd: return CellKind::Bcd;
    case ValueKind::Date: return CellKind::Date;
    case ValueKind::Time: return CellKind::Time;
    case ValueKind::Timestamp: return CellKind::Timestamp;
    case ValueKind::Logical: return CellKind::Bool;
    case ValueKind::Text: return CellKind::Text;
    case ValueKind::Binary: return CellKind::Bytes;
    }
    return CellKind::Bytes;
}

void readCell(TableReader& reader, const std::uint8_t* rec, std::size_t field, Cell& cell)
{
    const Table& table = reader.table();
    const Field& f = table.fields()[field];
    const FieldTypeInfo& info = f.info();
    const std::uint8_t* raw = rec + f.offset;
    cell.text.clear();
    cell.kind = CellKind::Blank;

    if (info.blob != BlobForm::None) {
        if (reader.blobLength(rec, field) == 0)
            return;
        std::string_view value = reader.blob(rec, field);
        if (info.blob == BlobForm::RichText)
            value = formattedMemoText(value);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
        if (info.kind == ValueKind::Text) {
            table.decoder().appendUtf8(bytes, value.size(), cell.text);
            cell.kind = CellKind::Text;
        } else {
            cell.text.assign(value);
            cell.kind = CellKind::Bytes;
        }
        return;
    }

    switch (info.kind) {
    case ValueKind::Text: {
        const void* nul = std::memchr(raw, 0, f.length);
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - raw) : f.length;
        if (n == 0)
            return;
        table.decoder().appendUtf8(raw, n, cell.text);
        cell.kind = CellKind::Text;
        return;
    }
    case ValueKind::Binary:
        if (isBlank(raw, f.length))
            return;
        cell.text.assign(reinterpret_cast<const char*>(raw), f.length);
        cell.kind = CellKind::Bytes;
        return;
    case ValueKind::Integer:
        if (isBlank(raw, f.length))
            return;
        cell.i = f.length == 2 ? text::decodeInt16(raw) : text::decodeInt32(raw);
        cell.kind = CellKind::Int;
        return;
    case ValueKind::Double:
        if (isBlank(raw, 8))
            return;
        cell.d = text::decodeDouble(raw);
        cell.kind = CellKind::Float;
        return;
    case ValueKind::Date:
        if (isBlank(raw, 4))
            return;
        cell.i = text::decodeInt32(raw);
        cell.kind = CellKind::Date;
        return;
    case ValueKind::Time:
        if (isBlank(raw, 4))
            return;
        cell.i = text::decodeInt32(raw);
        cell.kind = CellKind::Time;
        return;
    case ValueKind::Timestamp:
        if (isBlank(raw, 8))
            return;
        cell.d = text::decodeDouble(raw);
        cell.kind = CellKind::Timestamp;
        return;
    case ValueKind::Logical:
        if (raw[0] == 0)
            return;
        cell.i = (raw[0] ^ 0x80) != 0 ? 1 : 0;
        cell.kind = CellKind::Bool;
        return;
    case ValueKind::Bcd: {
        if (isBlankBcd(raw))
            return;
        char buf[text::kBcdMax];
        const char* e = text::writeBcd(raw, f.scale(), buf);
        cell.text.assign(buf, static_cast<std::size_t>(e - buf));
        cell.kind = CellKind::Bcd;
        return;
    }
    }
}

bool civilDate(std::int64_t day, int& year, int& month, int& dayOfMonth)
{
    if (day < 1 || day > kLastDay)
        return false;
    // Days counted from 0000-03-01, so that the leap day ends each year.
    const std::int64_t z = day + 305;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    dayOfMonth = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return true;
}

bool splitTimestamp(double storedMs, std::int64_t& day, std::int64_t& msOfDay)
{
    // The engine's text form: whole milliseconds, rounded when the value
    // has a fraction; anything far outside the calendar is no date.
    if (!std::isfinite(storedMs) || std::fabs(storedMs) > 1e17)
        return false;
    auto total = static_cast<std::int64_t>(storedMs);
    if (static_cast<double>(total) != storedMs)
        total = static_cast<std::int64_t>(std::llround(storedMs));
    day = total / kMsPerDay;
    msOfDay = total % kMsPerDay;
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --day;
    }
    return day >= 1 && day <= kLastDay;
}

std::string oddText(const Cell& cell)
{
    char buf[text::kTimestampMax];
    char* e = buf;
    switch (cell.kind) {
    case CellKind::Date: e = text::writeDate(static_cast<std::int32_t>(cell.i), buf); break;
    case CellKind::Time: e = text::writeTime(cell.i, buf); break;
    case CellKind::Timestamp: e = text::writeTimestamp(cell.d, buf); break;
    default: break;
    }
    return std::string(buf, static_cast<std::size_t>(e - buf));
}

} // namespace pdx::python
