// SPDX-License-Identifier: MIT
// Comparisons of whole outputs (a CSV file, a list of values, a file's
// bytes) that say where they first differ instead of printing both whole:
//   EXPECT_TRUE(sameText(expected, actual));
// sameText: the number of the first line that differs, with the expected
// and the actual line (control bytes escaped, long lines cut around the
// difference); sameLines: the same for lists of strings, by index;
// sameBytes: the offset of the first byte that differs, with the bytes
// around it in hexadecimal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace pdx::test {

namespace same_text_detail {

// `s` readable on one line: \r, \n, \t and other control bytes escaped,
// bytes from 0x80 up as they are (UTF-8 text stays readable). At most
// about 160 bytes are shown, from a little before byte `from`.
inline std::string shown(std::string_view s, std::size_t from = 0)
{
    constexpr std::size_t kBefore = 40;
    constexpr std::size_t kMost = 160;
    const std::size_t start = from > kBefore ? from - kBefore : 0;
    const std::size_t end = std::min(s.size(), start + kMost);
    std::string out = start > 0 ? "..." : "";
    out += '"';
    for (std::size_t i = start; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
    if (end < s.size())
        out += "...";
    return out;
}

// The line of `s` starting at `at`, its '\n' included (so that a missing
// last line break shows).
inline std::string_view lineAt(std::string_view s, std::size_t at)
{
    if (at >= s.size())
        return {};
    const std::size_t nl = s.find('\n', at);
    return s.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at + 1);
}

inline std::size_t firstDifference(std::string_view a, std::string_view b)
{
    return std::size_t(std::mismatch(a.begin(), a.begin() + std::ptrdiff_t(std::min(a.size(), b.size())), b.begin())
                           .first -
                       a.begin());
}

} // namespace same_text_detail

// Text compared line by line (lines end at '\n').
inline ::testing::AssertionResult sameText(std::string_view expected, std::string_view actual)
{
    using namespace same_text_detail;
    if (expected == actual)
        return ::testing::AssertionSuccess();
    const std::size_t at = firstDifference(expected, actual);
    const std::size_t lineStart = expected.rfind('\n', at == 0 ? std::string_view::npos : at - 1);
    const std::size_t start = at == 0 || lineStart == std::string_view::npos ? 0 : lineStart + 1;
    const std::size_t lineNumber =
        1 + std::size_t(std::count(expected.begin(), expected.begin() + std::ptrdiff_t(start), '\n'));
    const std::string_view e = lineAt(expected, start);
    const std::string_view a = lineAt(actual, start);
    auto result = ::testing::AssertionFailure();
    result << "texts differ at line " << lineNumber << ", byte " << (at - start + 1) << " of the line (byte offset "
           << at << "; sizes " << expected.size() << " expected, " << actual.size() << " actual)\n";
    if (start >= expected.size())
        result << "  expected: (end of text)\n";
    else
        result << "  expected: " << shown(e, at - start) << "\n";
    if (start >= actual.size())
        result << "  actual:   (end of text)";
    else
        result << "  actual:   " << shown(a, at - start);
    return result;
}

// Lists of strings (values, lines) compared element by element.
inline ::testing::AssertionResult sameLines(const std::vector<std::string>& expected,
                                            const std::vector<std::string>& actual)
{
    using namespace same_text_detail;
    if (expected == actual)
        return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i])
        ++i;
    auto result = ::testing::AssertionFailure();
    result << "lists differ at element " << i << " (sizes " << expected.size() << " expected, " << actual.size()
           << " actual)\n";
    const std::size_t at = i < expected.size() && i < actual.size() ? firstDifference(expected[i], actual[i]) : 0;
    if (i < expected.size())
        result << "  expected: " << shown(expected[i], at) << "\n";
    else
        result << "  expected: (end of list)\n";
    if (i < actual.size())
        result << "  actual:   " << shown(actual[i], at);
    else
        result << "  actual:   (end of list)";
    return result;
}

// Binary data compared byte by byte.
inline ::testing::AssertionResult sameBytes(std::string_view expected, std::string_view actual)
{
    using namespace same_text_detail;
    if (expected == actual)
        return ::testing::AssertionSuccess();
    const std::size_t at = firstDifference(expected, actual);
    const auto hex = [at](std::string_view s) {
        const std::size_t start = at >= 8 ? at - 8 : 0;
        const std::size_t end = std::min(s.size(), at + 8);
        std::string out;
        char b[8];
        for (std::size_t i = start; i < end; ++i) {
            std::snprintf(b, sizeof b, i == at ? "[%02X]" : " %02X ", static_cast<unsigned char>(s[i]));
            out += b;
        }
        if (at >= s.size())
            out += "[end]";
        return out;
    };
    auto result = ::testing::AssertionFailure();
    result << "bytes differ at offset " << at << " (sizes " << expected.size() << " expected, " << actual.size()
           << " actual); from offset " << (at >= 8 ? at - 8 : 0) << ":\n";
    result << "  expected: " << hex(expected) << "\n";
    result << "  actual:   " << hex(actual);
    return result;
}

} // namespace pdx::test
