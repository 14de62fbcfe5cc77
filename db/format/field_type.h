// SPDX-License-Identifier: MIT
// The 17 field types of a Paradox table, and what the engine and the window
// know about each, in one table: the reader takes the record sizes and
// which values live in the blob file from it, the value formatting and the
// CSV writer the kind of value, the quoting and the room its text needs,
// the grid the alignment and the width of a column.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdx {

// Field type codes as stored in the field descriptors.
enum class FieldType : std::uint8_t {
    Alpha = 0x01,
    Date = 0x02,
    Short = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Number = 0x06,
    Logical = 0x09,
    Memo = 0x0C,
    Binary = 0x0D,
    FormattedMemo = 0x0E,
    OLE = 0x0F,
    Graphic = 0x10,
    Time = 0x14,
    Timestamp = 0x15,
    AutoIncrement = 0x16,
    BCD = 0x17,
    Bytes = 0x18,
};

// What a value is, whichever type stores it. Numbers of fixed size are
// stored big-endian, integers with the sign bit flipped, doubles with the
// sign bit set (positive) or every bit inverted (negative).
enum class ValueKind : std::uint8_t {
    Integer,   // signed, 2 or 4 bytes (the field's length)
    Double,    // 8 bytes
    Bcd,       // 17 bytes of packed decimal digits, the field's scale
    Date,      // a 4-byte integer: days, 1 = 0001-01-01
    Time,      // a 4-byte integer: milliseconds since midnight
    Timestamp, // a double: milliseconds, days counted as for Date
    Logical,   // one byte: 0x80 false, other non-zero true
    Text,      // the table's code page
    Binary,    // raw bytes
};

// How a field descriptor's size byte gives the bytes a field takes in a
// record.
enum class SizeRule : std::uint8_t {
    Fixed,  // `recordBytes` bytes, and the size byte says so
    Length, // the size byte is the length (1 to 255)
    Scale,  // `recordBytes` bytes; the size byte is the scale (0 to 32)
    Blob,   // the size byte: a leader of its own plus the 10-byte blob
            // descriptor, so at least 10
};

// The form of a value in the blob file.
enum class BlobForm : std::uint8_t {
    None,     // not a blob type
    Plain,    // the bytes as they are
    RichText, // a rich-text form around the text (formattedMemoText)
    Prefixed, // an 8-byte prefix, dropped when its length word fits
};

enum class Align : std::uint8_t { Left, Right };

struct FieldTypeInfo {
    FieldType type;
    char letter;      // the type's letter in Paradox ("A", "$", "@", ...)
    const char* name; // a short English name ("Alpha", "BCD", ...)
    SizeRule sizeRule;
    std::uint8_t recordBytes; // bytes in a record (Fixed and Scale)
    ValueKind kind;
    BlobForm blob;    // None: the value lies in the record
    bool quoted;      // the CSV writes a non-blank value in double quotes
    // The most bytes of text one value takes, quotes not counted: for
    // SizeRule::Length, per byte of the field; for blob types 0 (no bound:
    // the room is found value by value).
    std::uint8_t textBytes;
    Align align;             // of the value in a grid cell
    std::uint8_t gridChars;  // column width in digits; 0: the field's length
};

// The facts of a type code, nullptr for a code that is not a field type.
const FieldTypeInfo* findFieldType(std::uint8_t code);
// The facts of a type.
const FieldTypeInfo& fieldTypeInfo(FieldType t);

// Bytes a field of type `info` takes in a record by its size byte, or 0
// when the size byte does not fit the type.
std::uint16_t fieldLength(const FieldTypeInfo& info, std::uint8_t sizeByte);

// True for the types whose value lives in a leader + blob descriptor.
inline bool isBlobType(FieldType t) { return fieldTypeInfo(t).blob != BlobForm::None; }
// A short English name of the type ("Alpha", "BCD", ...).
inline const char* fieldTypeName(FieldType t) { return fieldTypeInfo(t).name; }

} // namespace pdx
