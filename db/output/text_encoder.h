// SPDX-License-Identifier: MIT
// Encoding of UTF-8 text into the character sets an export can be written
// in: UTF-8 itself, Shift_JIS as Windows has it (code page 932, with the
// NEC and IBM rows) and UTF-16 little-endian.
//
// The CP932 table is the engine's CP932 decoder turned round, so that text
// written here reads back through the decoder as the same characters. Where
// several byte pairs decode to one character, the one Windows writes is
// taken: JIS X 0208 first, then the NEC row 13, the IBM rows (FA-FC), and
// the NEC-selected IBM rows (ED-EE) last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pdx {

// The character set of the output. The text of a table is decoded to
// Unicode from its code page and written out in this one.
enum class TextEncoding : std::uint8_t {
    Utf8,
    Cp932,   // Shift_JIS, Microsoft's mapping; no byte-order mark
    Utf16Le, // byte-order mark FF FE
};

// The name users give an encoding ("utf-8", "cp932", "utf-16le").
const char* encodingName(TextEncoding e);

// A character the output's character set cannot hold, when the export is
// asked to fail on one.
class UnmappableCharacter : public std::runtime_error {
public:
    UnmappableCharacter(char32_t c, TextEncoding e);
    char32_t character() const { return c_; }

private:
    char32_t c_;
};

// Encodes whole UTF-8 characters into one character set. A character the
// set cannot hold becomes '?' and is counted, or, when `strict`, throws
// UnmappableCharacter. One encoder serves one thread.
class TextEncoder {
public:
    TextEncoder(TextEncoding e, bool strict);

    TextEncoding encoding() const { return enc_; }
    // The most output bytes one input byte gives.
    std::size_t growth() const { return enc_ == TextEncoding::Utf16Le ? 2 : 1; }
    // Writes the encoded form of the n UTF-8 bytes at `in` to `out`, which
    // has room for growth() * n bytes, and returns the end.
    char* encode(const char* in, std::size_t n, char* out);
    // Appends the encoded form of `text` to `out`.
    void append(std::string_view text, std::string& out);
    // The byte-order mark of the encoding ("" for CP932).
    std::string_view byteOrderMark() const;
    // Characters written as '?' so far.
    std::uint64_t replaced() const { return replaced_; }

private:
    char* unmappable(char32_t c, char* out);
    TextEncoding enc_;
    bool strict_;
    std::uint64_t replaced_ = 0;
    const std::uint16_t* cp932_ = nullptr; // by code point (BMP); 0: none
};

} // namespace pdx
