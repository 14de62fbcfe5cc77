// SPDX-License-Identifier: MIT
// Which code page would read a table's text when its own does not: tables
// without a code-page word are read as CP932, and a table whose text is in
// another page (Russian DOS text, say) then decodes with U+FFFD. The guess
// is only ever said to the user, never applied.
//
// A sample of the table's text bytes is decoded in each candidate page and
// scored: U+FFFD and control characters count against a page, and so do
// decoded words that no language writes (letters of several scripts, box
// drawing or symbols between letters, a lower-case letter followed by a
// capital, words made only of accented Latin letters, Cyrillic words
// without a vowel, accented Latin letters that no one language writes
// together); ICU's charset detection adds its confidence for the pages it
// recognises. A page is suggested only when it decodes the sample
// without U+FFFD and scores clearly above every other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pdx {

class Table;

struct CodePageGuess {
    // U+FFFD in the sample as the table's own page decodes it.
    std::uint64_t replaced = 0;
    // The page that reads the sample clearly best; 0 when none does.
    int codePage = 0;
};

// How much of a table the sample takes.
struct SampleLimits {
    std::uint64_t records = 20000;    // records looked at, from the first
    std::size_t values = 4000;        // text values with a byte above 0x7F kept
    std::size_t bytes = std::size_t(256) << 10; // bytes of them kept
};

// The text values of `table` (Alpha fields and memos) that hold a byte
// above 0x7F, within `limits`, as the table stores them. A value that
// cannot be read ends the sample.
std::vector<std::string> sampleText(const Table& table, const SampleLimits& limits = {});

// The guess for `sample` (text values in some code page) read as
// `codePage` by default.
CodePageGuess guessCodePage(const std::vector<std::string>& sample, int codePage);

// The same for a table's own sample and code page.
CodePageGuess guessCodePage(const Table& table, const SampleLimits& limits = {});

// The pages tried for a table read as `codePage`: those of its language
// family, CP932, the Cyrillic, Greek, Central European and Western DOS and
// Windows pages; only pages this system decodes, `codePage` left out.
std::vector<int> candidateCodePages(int codePage);

// "CP866", "KOI8-R", "UTF-8": how messages name a code page.
std::string codePageName(int codePage);

// `n` with a comma between groups of three digits ("16,560").
std::string groupedNumber(std::uint64_t n);

} // namespace pdx
