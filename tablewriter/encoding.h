// SPDX-License-Identifier: MIT
// UTF-8 text converted to a table's code page, for writing tables with
// Japanese text (the engine itself only ever decodes).
#pragma once

#include <string>
#include <string_view>

namespace pdx::test {

// `utf8` in CP932 (Microsoft's mapping); throws std::runtime_error when a
// character has no CP932 form.
std::string toCp932(std::string_view utf8);

// `utf8` in the iconv charset `charset` ("CP866", "CP1251"); throws as
// toCp932() does.
std::string toCharset(std::string_view utf8, const std::string& charset);

} // namespace pdx::test
