// SPDX-License-Identifier: MIT
#include "browse/table_search.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "browse/cell_text.h"
#include "files/parallel.h"
#include "format/paradox.h"

namespace pdx::browse {

namespace {

bool isAscii(std::string_view s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Whether UTF-8 `s` holds U+017F or U+212A, the only characters beyond
// ASCII that fold to ASCII letters.
bool hasAsciiFoldingLetter(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (p[i] == 0xC5 && p[i + 1] == 0xBF)
            return true;
        if (p[i] == 0xE2 && i + 2 < n && p[i + 1] == 0x84 && p[i + 2] == 0xAA)
            return true;
    }
    return false;
}

// A character that has no other case: no case mapping leads to or from it.
bool caseless(char32_t c)
{
    const auto u = static_cast<UChar32>(c);
    switch (u_charType(u)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
        return false;
    default:
        break;
    }
    return u_tolower(u) == u && u_toupper(u) == u && u_foldCase(u, U_FOLD_CASE_DEFAULT) == u;
}

// The next character of UTF-8 `s` from `i` (moved past it); a byte that
// starts no character gives U+FFFD, as Qt's decoder does.
inline char32_t nextChar(std::string_view s, std::size_t& i)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    auto at = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(p, at, n, c);
    i = static_cast<std::size_t>(at);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

inline char32_t foldFast(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    return foldCase(c);
}

// One thread's reading of rows: a cursor and a matcher of its own.
class RowScanner {
public:
    RowScanner(const pdx::Table& table, const std::vector<int>& columns, const std::vector<char>& possible,
               const TextMatcher& matcher, bool forward, cells::Style style, const std::vector<std::uint32_t>* order)
        : reader_(table), columns_(columns), possible_(possible), matcher_(matcher), step_(forward ? 1 : -1),
          style_(style), order_(order)
    {
    }
    // Column index of the first match in row r between indexes a and b (in
    // the search's direction), or -1.
    int scan(int r, int a, int b)
    {
        if (step_ > 0 ? a > b : a < b)
            return -1;
        const std::uint8_t* rec = nullptr;
        try {
            rec = reader_.record(order_ ? order_->at(std::size_t(r)) : std::uint64_t(r));
        } catch (const std::exception&) {
            rec = nullptr;
        }
        for (int i = a;; i += step_) {
            if (!possible_[std::size_t(i)]) {
                if (i == b)
                    return -1;
                continue;
            }
            const std::size_t field = std::size_t(columns_[std::size_t(i)]);
            const std::string_view text =
                rec ? cells::styledText(reader_.table().fields()[field].type,
                                        reader_.text(rec, field, cells::Form::Grid), style_, styled_)
                    : marker_;
            if (matcher_.matches(text))
                return i;
            if (i == b)
                return -1;
        }
    }

private:
    cells::Reader reader_;
    const std::vector<int>& columns_;
    const std::vector<char>& possible_;
    TextMatcher matcher_;
    const int step_;
    const cells::Style style_;
    const std::vector<std::uint32_t>* order_;
    std::string styled_;
    const std::string marker_ = cells::errorMarker();
};

// Rows a search reads on more than one thread when the table is this long.
constexpr int kParallelRows = 50000;
constexpr int kChunkRows = 8192;

} // namespace

char32_t foldCase(char32_t c)
{
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// ---------------------------------------------------------------------------
// TextMatcher

TextMatcher::TextMatcher(std::string_view needle, bool caseSensitive) : bytes_(needle)
{
    bool anyCase = false;
    asciiNeedle_ = true;
    for (std::size_t i = 0; i < needle.size();) {
        const char32_t c = nextChar(needle, i);
        if (!caseless(c))
            anyCase = true;
        // Case-insensitive comparison folds each character on its own.
        const char32_t folded = foldCase(c);
        folded_ += folded;
        if (folded >= 0x80)
            asciiNeedle_ = false;
        else
            asciiFolded_ += char(folded);
    }
    bytewise_ = caseSensitive || !anyCase;
}

bool TextMatcher::findAsciiFolded(std::string_view text) const
{
    const std::size_t m = asciiFolded_.size();
    if (text.size() < m)
        return false;
    const char first = asciiFolded_[0];
    const char firstUpper = first >= 'a' && first <= 'z' ? char(first - 'a' + 'A') : first;
    const char* p = text.data();
    const char* const end = p + (text.size() - m + 1);
    for (; p < end; ++p) {
        if (*p != first && *p != firstUpper)
            continue;
        std::size_t j = 1;
        for (; j < m; ++j) {
            char c = p[j];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != asciiFolded_[j])
                break;
        }
        if (j == m)
            return true;
    }
    return false;
}

bool TextMatcher::findFolded(std::string_view text)
{
    // The text folded, one character for each (a character takes at least
    // one byte): room for the text's bytes is room enough.
    buffer_.clear();
    if (buffer_.capacity() < text.size())
        buffer_.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        buffer_ += foldFast(nextChar(text, i));
    return std::u32string_view(buffer_).find(folded_) != std::u32string_view::npos;
}

bool TextMatcher::possibleIn(std::string_view alphabet) const
{
    if (bytes_.empty())
        return false;
    if (bytewise_) {
        for (const char c : bytes_)
            if (alphabet.find(c) == std::string_view::npos)
                return false;
        return true;
    }
    // Each character of a match folds to the needle's folded character.
    if (!asciiNeedle_)
        return false;
    for (const char c : asciiFolded_) {
        const char upper = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        if (alphabet.find(c) == std::string_view::npos && alphabet.find(upper) == std::string_view::npos)
            return false;
    }
    return true;
}

bool TextMatcher::matches(std::string_view text)
{
    if (bytes_.empty() || text.empty())
        return false;
    if (bytewise_)
        return text.find(bytes_) != std::string_view::npos;
    if (asciiNeedle_) {
        // Each character folds on its own, and only ASCII letters and two
        // other characters (KELVIN SIGN to 'k', LONG S to 's') fold to ASCII.
        // So the folded bytes hold every match, unless those two are there.
        if (findAsciiFolded(text))
            return true;
        if (!hasAsciiFoldingLetter(text))
            return false;
    } else if (isAscii(text)) {
        // ASCII text folds to ASCII only.
        return false;
    }
    return findFolded(text);
}

// ---------------------------------------------------------------------------
// searchTable
//
// Whole rows are read in chunks, on as many threads as there are cores (at
// most four): each thread takes the next chunk in search order and skips
// chunks after one where a match was found; the match of the earliest
// chunk wins, so the result is that of a search row by row.

SearchHit searchTable(const pdx::Table& table, const SearchScope& scope, const TextMatcher& matcher,
                      SearchProgress& progress)
{
    const std::vector<int>& columns = scope.columns;
    const int rows = scope.rows;
    const int r0 = scope.startRow;
    const int i0 = scope.startIndex;
    const bool forward = scope.forward;
    if (rows <= 0 || columns.empty())
        return {};
    const int last = int(columns.size()) - 1;
    const int step = forward ? 1 : -1;
    const int first = forward ? 0 : last;
    const int end = forward ? last : 0;
    progress.setTotal(std::uint64_t(rows) + 1);
    // Columns whose values cannot hold the text (a letter in a number
    // column, say) are not read at all.
    std::vector<char> possible;
    for (const int c : columns) {
        const pdx::FieldType type = table.fields()[std::size_t(c)].type;
        const std::string_view chars = cells::isStyled(type, scope.style) ? std::string_view() : cells::alphabet(type);
        possible.push_back(chars.empty() || matcher.possibleIn(chars));
    }
    if (std::find(possible.begin(), possible.end(), 1) == possible.end())
        return {};
    RowScanner own(table, columns, possible, matcher, forward, scope.style, scope.order);

    // Whole row number k of the search (after the start row) and whether
    // it lies beyond the end of the table.
    auto rowAt = [&](int k, bool& wrapped) {
        if (r0 < 0) {
            wrapped = false;
            return forward ? k : rows - 1 - k;
        }
        int r = r0 + step * k;
        wrapped = r < 0 || r >= rows;
        return r < 0 ? r + rows : r >= rows ? r - rows : r;
    };
    const int kFrom = r0 < 0 ? 0 : 1;
    const int kTo = rows;

    if (r0 >= 0)
        if (const int i = own.scan(r0, i0 + step, end); i >= 0)
            return {r0, columns[std::size_t(i)], false};

    // The whole rows, chunk by chunk.
    const int chunks = (kTo - kFrom + kChunkRows - 1) / kChunkRows;
    std::vector<std::pair<int, int>> found(std::size_t(std::max(chunks, 0)), {-1, -1}); // (k, column index)
    std::atomic<int> firstFound{chunks}; // earliest chunk with a match
    std::atomic<std::uint64_t> visited{0};
    const int threads = kTo - kFrom >= kParallelRows ? int(pdx::coreCount(4)) : 1;
    std::vector<std::unique_ptr<RowScanner>> scanners;
    for (int t = 1; t < threads; ++t)
        scanners.push_back(std::make_unique<RowScanner>(table, columns, possible, matcher, forward, scope.style, scope.order));
    // The chunks go out in search order; an error on any thread stops them
    // all and leaves the search.
    pdx::Workers run;
    auto work = [&](RowScanner& scanner) {
        for (;;) {
            const int c = int(run.take(std::size_t(chunks)));
            if (c >= chunks || c > firstFound.load() || progress.cancelled())
                return;
            const int kEnd = std::min(kTo, kFrom + (c + 1) * kChunkRows);
            int done = 0;
            for (int k = kFrom + c * kChunkRows; k < kEnd; ++k) {
                bool wrapped = false;
                if (const int i = scanner.scan(rowAt(k, wrapped), first, end); i >= 0) {
                    found[std::size_t(c)] = {k, i};
                    int seen = firstFound.load();
                    while (c < seen && !firstFound.compare_exchange_weak(seen, c)) {
                    }
                    break;
                }
                if ((++done & 1023) == 0) {
                    progress.setDone(visited.fetch_add(1024) + 1024);
                    if (progress.cancelled() || c > firstFound.load() || run.cancelled())
                        return;
                }
            }
        }
    };
    run.start(unsigned(threads - 1), [&](unsigned t) { work(*scanners[t - 1]); });
    run.work([&] { work(own); });
    run.join(); // the first error
    if (progress.cancelled())
        return {};
    if (const int c = firstFound.load(); c < chunks) {
        bool wrapped = false;
        const int r = rowAt(found[std::size_t(c)].first, wrapped);
        return {r, columns[std::size_t(found[std::size_t(c)].second)], wrapped};
    }

    if (r0 >= 0)
        if (const int i = own.scan(r0, first, i0); i >= 0)
            return {r0, columns[std::size_t(i)], true};
    return {};
}

} // namespace pdx::browse
