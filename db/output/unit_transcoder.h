// SPDX-License-Identifier: MIT
// Text of a table written into CP932 without going through UTF-8 (see
// UnitTranscoder); the CSV writer's way for such exports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "format/codepage.h"
#include "output/text_encoder.h"

namespace pdx {

// Text of a table's code page written straight into CP932, a byte or a
// pair of bytes at a time through a table made once per code page, instead
// of decoding it to UTF-8 and encoding that: the bytes written are the
// same. A CP932 table's valid bytes mostly come out as they are. A unit
// whose character does not come through (bytes that do not decode, a
// character CP932 lacks) takes the long way, decoded and encoded, so that
// it is counted, becomes '?' or fails a strict export as before.
class UnitTranscoder {
public:
    // The transcoder for text `decoder` reads, into `e`; null where there is
    // none: an encoding other than CP932, or a decoder that does not read
    // byte units (UTF-8, a page without a converter). Made once per code
    // page; safe from any thread.
    static std::shared_ptr<const UnitTranscoder> forDecoder(const TextDecoder& decoder, TextEncoding e);

    // Writes the n bytes at `in` as CP932 at `out`, which has room for
    // 2 * n bytes, and returns the end; `decoder` (the table's, which counts
    // what does not decode) and `encoder` take the units of the long way.
    // `more` and `used` as TextDecoder::writeUtf8 has them.
    char* write(const std::uint8_t* in, std::size_t n, char* out, const TextDecoder& decoder, TextEncoder& encoder,
                bool more = false, std::size_t* used = nullptr) const;

    // Builds the tables (forDecoder keeps one per code page).
    UnitTranscoder(const TextDecoder& decoder, TextEncoding e);

private:
    // Each unit's bytes (the first in the low byte) and their number
    // (bits 16 and up); 0: the long way.
    std::array<std::uint32_t, 256> single_{};
    std::array<std::uint8_t, 256> row_{};   // 1-based row of a lead byte in pairs_, 0 = not a lead byte
    std::array<bool, 256> trail_{};
    std::vector<std::uint32_t> pairs_;
    bool asciiSame_ = false; // 0x00-0x7F come out as they are
};

} // namespace pdx
