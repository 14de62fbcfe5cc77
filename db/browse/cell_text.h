// SPDX-License-Identifier: MIT
// Cell values read through a read cursor of their own, for the tools that
// walk many cells (find, copy) or one large value (the cell viewer) on a
// worker thread while the grid goes on reading the same table. The window
// knows these as cellvalue:: (app/cellvalue.h).
//
// The text of a cell comes in two forms:
//   Grid  one line, as the grid shows it: line breaks as "↵", tabs as
//         spaces, binary values as "(バイナリ N バイト)"; a memo is whole
//         (the grid cuts what it draws, find looks at all of it)
//   Full  memo and Alpha text with its line breaks (as "\n"), otherwise
//         as Grid
// A value that cannot be read gives the grid's error marker in both.
//
// The grid writes dates, times and money in one of two styles (styledText):
//   Standard  the texts above, as the CSV has them: 2024-04-01,
//             2024-04-01 12:30:00, 1234.5
//   Japanese  2024/04/01, 2024/04/01 12:30:00, Currency as ¥1,234
//             (¥1,234.50 with a fraction, -¥1,234 below zero); times and
//             every other type as in Standard
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/paradox.h"

namespace pdx::browse::cells {

enum class Form { Grid, Full };

// How the grid writes dates, times and money (see above).
enum class Style { Standard, Japanese };

// Whether the grid shows a value of type `t` by its size only.
bool isBinary(pdx::FieldType t);
// Alpha, Memo and Formatted memo.
bool isText(pdx::FieldType t);

// Every character the text of a value of type `t` can hold (numbers,
// dates, times, logical values); empty for the types whose text can hold
// any character.
std::string_view alphabet(pdx::FieldType t);

// "(バイナリ 1,234 バイト)" for 1234 bytes, in UTF-8: written at `p`, which
// has room for kBinaryLabelMax bytes; returns the end.
constexpr std::size_t kBinaryLabelMax = 64;
char* writeBinaryLabel(std::uint64_t size, char* p);
std::string binaryLabel(std::uint64_t size);

// Whether `style` can write a value of type `t` otherwise than Standard.
bool isStyled(pdx::FieldType t, Style style);

// The text of a value of type `t` in `style`, from its Standard text
// `standard` (either form): `standard` itself when the style keeps it (a
// blank value, the error marker, a date out of the usual shape, a huge or
// not finite amount), otherwise a view of `out`, which it fills.
std::string_view styledText(pdx::FieldType t, std::string_view standard, Style style, std::string& out);

// Reads the values of one table. One reader serves one thread at a time;
// the table must outlive it.
class Reader {
public:
    explicit Reader(const pdx::Table& table);

    const pdx::Table& table() const { return table_; }

    // The raw bytes of record `row`; valid until the next record() call.
    // Throws pdx::Error (or std::out_of_range for a row beyond the table).
    const std::uint8_t* record(std::uint64_t row);

    // The UTF-8 text of field `field` of record `rec` in `form`: a view
    // valid until the next call on this reader, empty for a blank value.
    // Never throws: an unreadable value gives the error marker.
    std::string_view text(const std::uint8_t* rec, std::size_t field, Form form);

    // The stored bytes of a value: a blob's bytes (Graphic and OLE without
    // their prefix), a Bytes field's bytes; empty for a blank value and for
    // the types stored as numbers or text in the record. Valid until the
    // next call on this reader. Throws pdx::Error.
    std::string_view raw(const std::uint8_t* rec, std::size_t field);

    // The text of a value as the table stores it, decoded to UTF-8 with
    // its own line breaks (a formatted memo: its plain text), binary values
    // in hexadecimal. Throws pdx::Error; false for a blank value.
    bool valueText(const std::uint8_t* rec, std::size_t field, std::string& out);

private:
    // The text of a value (as valueText) in one of the buffers below.
    std::string_view format(const std::uint8_t* rec, std::size_t field);
    std::string_view shape(std::string_view s, Form form);

    const pdx::Table& table_;
    pdx::TableReader reader_;
    char small_[3 * 255 + 64]; // any value stored in the record, decoded
    std::string large_;        // memos and hexadecimal
    std::string shaped_;       // text with its line breaks rewritten
};

// The grid's error marker in UTF-8.
std::string errorMarker();

} // namespace pdx::browse::cells
