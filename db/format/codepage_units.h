// SPDX-License-Identifier: MIT
// How a table's decoder cuts text into units, for callers that map the
// units of a code page to another character set once, through a table of
// their own (output/unit_transcoder.h).
#pragma once

#include <array>

#include "format/codepage.h"

namespace pdx {

// The byte units `decoder` reads: a decoder of every page with a converter
// but UTF-8 reads a byte or a pair of bytes at a time through tables. Each
// byte that is not a lead byte is a character (or U+FFFD) of its own; a
// lead byte and a trail byte after it are one (or U+FFFD); a lead byte
// without a trail byte after it is U+FFFD on its own. False, leaving the
// arrays as they are, for a decoder that reads otherwise (UTF-8, a page
// without a converter).
bool byteUnitsOf(const TextDecoder& decoder, std::array<bool, 256>& lead, std::array<bool, 256>& trail);

} // namespace pdx
