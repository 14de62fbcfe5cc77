// SPDX-License-Identifier: MIT
#include "format/field_type.h"

#include <array>

#include "format/value_text.h"

namespace pdx {

namespace {

using enum FieldType;
using K = ValueKind;
using S = SizeRule;
using B = BlobForm;
using A = Align;

// Text room of the fixed-size kinds: what their writers put out at most.
constexpr std::uint8_t kInt = text::kIntMax;
constexpr std::uint8_t kDouble = text::kDoubleMax;

// clang-format off
constexpr FieldTypeInfo kTypes[] = {
    // type          letter name             size       bytes kind          blob           quoted text                 align     grid
    {Alpha,          'A', "Alpha",          S::Length, 0,  K::Text,      B::None,       true,  3,                    A::Left,  0},
    {Date,           'D', "Date",           S::Fixed,  4,  K::Date,      B::None,       false, text::kDateMax,       A::Left,  10},
    {Short,          'S', "Short",          S::Fixed,  2,  K::Integer,   B::None,       false, kInt,                 A::Right, 6},
    {Long,           'I', "Long",           S::Fixed,  4,  K::Integer,   B::None,       false, kInt,                 A::Right, 11},
    {Currency,       '$', "Currency",       S::Fixed,  8,  K::Double,    B::None,       false, kDouble,              A::Right, 15},
    {Number,         'N', "Number",         S::Fixed,  8,  K::Double,    B::None,       false, kDouble,              A::Right, 15},
    {Logical,        'L', "Logical",        S::Fixed,  1,  K::Logical,   B::None,       false, 5,                    A::Left,  5},
    {Memo,           'M', "Memo",           S::Blob,   0,  K::Text,      B::Plain,      true,  0,                    A::Left,  30},
    {Binary,         'B', "Binary",         S::Blob,   0,  K::Binary,    B::Plain,      true,  0,                    A::Left,  20},
    {FormattedMemo,  'F', "Formatted memo", S::Blob,   0,  K::Text,      B::RichText,   true,  0,                    A::Left,  30},
    {OLE,            'O', "OLE",            S::Blob,   0,  K::Binary,    B::Prefixed,   true,  0,                    A::Left,  20},
    {Graphic,        'G', "Graphic",        S::Blob,   0,  K::Binary,    B::Prefixed,   true,  0,                    A::Left,  20},
    {Time,           'T', "Time",           S::Fixed,  4,  K::Time,      B::None,       false, text::kTimeMax,       A::Left,  12},
    {Timestamp,      '@', "Timestamp",      S::Fixed,  8,  K::Timestamp, B::None,       false, text::kTimestampMax,  A::Left,  23},
    {AutoIncrement,  '+', "Autoincrement",  S::Fixed,  4,  K::Integer,   B::None,       false, kInt,                 A::Right, 11},
    {BCD,            '#', "BCD",            S::Scale,  17, K::Bcd,       B::None,       false, text::kBcdMax,        A::Right, 20},
    {Bytes,          'Y', "Bytes",          S::Length, 0,  K::Binary,    B::None,       true,  2,                    A::Left,  20},
};
// clang-format on

constexpr std::size_t kCodes = 0x19;

// Type code -> its entry in kTypes, -1 for codes that are not types.
constexpr std::array<signed char, kCodes> kIndex = [] {
    std::array<signed char, kCodes> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < std::size(kTypes); ++i)
        index[static_cast<std::size_t>(kTypes[i].type)] = static_cast<signed char>(i);
    return index;
}();

static_assert(std::size(kTypes) == 17);

} // namespace

const FieldTypeInfo* findFieldType(std::uint8_t code)
{
    if (code >= kCodes || kIndex[code] < 0)
        return nullptr;
    return &kTypes[kIndex[code]];
}

const FieldTypeInfo& fieldTypeInfo(FieldType t)
{
    return kTypes[kIndex[static_cast<std::size_t>(t)]];
}

std::uint16_t fieldLength(const FieldTypeInfo& info, std::uint8_t sizeByte)
{
    switch (info.sizeRule) {
    case SizeRule::Fixed:
        return sizeByte == info.recordBytes ? info.recordBytes : 0;
    case SizeRule::Length:
        return sizeByte;
    case SizeRule::Scale:
        return sizeByte <= 32 ? info.recordBytes : 0;
    case SizeRule::Blob:
        return sizeByte >= 10 ? sizeByte : 0;
    }
    return 0;
}

} // namespace pdx
