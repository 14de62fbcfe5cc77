// SPDX-License-Identifier: MIT
#include "browse/record_filter.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <optional>

#include "files/parallel.h"
#include "format/paradox.h"

namespace pdx::browse {

namespace {

// How values of a column compare.
enum class Kind { Text, Number, Date, Time, Timestamp, Logical, Binary };

// Integers, floating point and BCD all compare as numbers; a kind outside the switch falls through
// to Binary, which the constructor treats as not comparable.
Kind kindOf(pdx::FieldType t)
{
    switch (pdx::fieldTypeInfo(t).kind) {
    case pdx::ValueKind::Text: return Kind::Text;
    case pdx::ValueKind::Binary: return Kind::Binary;
    case pdx::ValueKind::Integer:
    case pdx::ValueKind::Double:
    case pdx::ValueKind::Bcd: return Kind::Number;
    case pdx::ValueKind::Date: return Kind::Date;
    case pdx::ValueKind::Time: return Kind::Time;
    case pdx::ValueKind::Timestamp: return Kind::Timestamp;
    case pdx::ValueKind::Logical: return Kind::Logical;
    }
    return Kind::Binary;
}

// `s` without spaces (ASCII, and the ideographic space) at either end.
std::string_view trimmed(std::string_view s)
{
    // Strips spaces, tabs and the three-byte ideographic space in any mix, repeating until neither
    // end starts with one, so " \t" plus an ideographic space plus "abc" trims to "abc".
    for (;;) {
        if (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        else if (s.size() >= 3 && s.substr(0, 3) == "\xE3\x80\x80")
            s.remove_prefix(3);
        else
            break;
    }
    for (;;) {
        if (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        else if (s.size() >= 3 && s.substr(s.size() - 3) == "\xE3\x80\x80")
            s.remove_suffix(3);
        else
            break;
    }
    return s;
}

// Digits from `i` (at least one, at most `most`) as a number.
bool digits(std::string_view s, std::size_t& i, std::size_t most, long long& out)
{
    // Stops after `most` digits without failing, so "2024" read with most 2 gives 20 and leaves
    // `i` on the third digit; the caller then fails on the separator check. Nine digits at most
    // keep `out` far below overflow.
    const std::size_t from = i;
    out = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - from < most)
        out = out * 10 + (s[i++] - '0');
    return i > from;
}

// A number as the grid shows it: "-1234.5", "1e+20", "¥1,234", "-¥1,234.50"
// (the yen sign in either width, commas anywhere among the digits).
bool parseNumber(std::string_view s, double& out)
{
    // Commas and yen signs are dropped wherever they stand, so "-¥1,234.50" becomes "-1234.50"
    // before conversion.
    s = trimmed(s);
    std::string plain;
    plain.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == ',') {
            ++i;
        } else if (s.substr(i, 2) == "\xC2\xA5") { // ¥
            i += 2;
        } else if (s.substr(i, 3) == "\xEF\xBF\xA5") { // ￥
            i += 3;
        } else {
            plain += s[i++];
        }
    }
    std::string_view p = plain;
    // std::from_chars takes no leading '+', so it is removed here; a string of only "+" or only
    // commas is then empty and fails.
    if (!p.empty() && p.front() == '+')
        p.remove_prefix(1);
    if (p.empty())
        return false;
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), out);
    // The whole text must be consumed: "12abc" fails rather than reading as 12.
    return ec == std::errc() && end == p.data() + p.size();
}

// A date "Y-M-D" or "Y/M/D" from `i`: a key that orders dates (year, month
// and day in their places).
bool parseDateAt(std::string_view s, std::size_t& i, double& key)
{
    // A leading '-' gives a negative year, which keeps its order through the key below.
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    long long y = 0, m = 0, d = 0;
    if (!digits(s, i, 9, y) || i >= s.size() || (s[i] != '-' && s[i] != '/'))
        return false;
    // The second separator must match the first, so "2024-04/01" is rejected.
    const char sep = s[i++];
    if (!digits(s, i, 2, m) || i >= s.size() || s[i] != sep)
        return false;
    ++i;
    if (!digits(s, i, 2, d) || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    // Each year spans 416 = 13 × 32 key steps and the largest month and day give 12 × 32 + 31 =
    // 415, so years never overlap; 2024-04-01 gives 2024 × 416 + 4 × 32 + 1 = 842113.
    key = double((negative ? -y : y) * 416 + m * 32 + d);
    return true;
}

// A time "H:MM", "H:MM:SS" or "H:MM:SS.fff" from `i`, in milliseconds.
bool parseTimeAt(std::string_view s, std::size_t& i, double& ms)
{
    long long h = 0, m = 0, sec = 0;
    if (!digits(s, i, 2, h) || i >= s.size() || s[i] != ':')
        return false;
    ++i;
    if (!digits(s, i, 2, m) || m > 59)
        return false;
    double frac = 0;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!digits(s, i, 2, sec) || sec > 59)
            return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            // The first fraction digit counts hundreds of milliseconds, so ".25" adds 200 + 50 =
            // 250, and "12:30:00.250" gives 45000 s × 1000 + 250 = 45000250.
            double scale = 100;
            const std::size_t from = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                frac += (s[i++] - '0') * scale;
                scale /= 10;
            }
            if (i == from)
                return false;
        }
    }
    // Without seconds they stay 0, so "12:30" equals "12:30:00".
    ms = double((h * 60 + m) * 60 + sec) * 1000 + frac;
    return true;
}

bool parseDate(std::string_view s, double& key)
{
    // Each of these whole-string parsers trims, then fails unless the parse reaches the end, so
    // trailing text rejects the value.
    s = trimmed(s);
    std::size_t i = 0;
    return parseDateAt(s, i, key) && i == s.size();
}

bool parseTime(std::string_view s, double& ms)
{
    s = trimmed(s);
    std::size_t i = 0;
    return parseTimeAt(s, i, ms) && i == s.size();
}

bool parseTimestamp(std::string_view s, double& key)
{
    s = trimmed(s);
    std::size_t i = 0;
    double day = 0, ms = 0;
    if (!parseDateAt(s, i, day))
        return false;
    // A date alone leaves `ms` at 0, its midnight; otherwise one 'T', or spaces optionally
    // followed by 'T', must come before the time.
    if (i < s.size()) {
        if (s[i] != ' ' && s[i] != 'T')
            return false;
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i < s.size() && s[i] == 'T')
            ++i;
        if (!parseTimeAt(s, i, ms))
            return false;
    }
    // The date key is scaled by a day's milliseconds so the time orders within a date; 842113 ×
    // 86400000 is about 7.3e13, below 2^53, so the key stays an exact double.
    key = day * 86400000.0 + ms;
    return i == s.size();
}

bool parseLogical(std::string_view s, double& v)
{
    s = trimmed(s);
    // Compares ASCII letters without case against an upper-case word, so "true", "True" and "TRUE"
    // all give 1; FALSE gives 0 and orders first.
    auto same = [&](std::string_view word) {
        if (s.size() != word.size())
            return false;
        for (std::size_t k = 0; k < s.size(); ++k) {
            char c = s[k];
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            if (c != word[k])
                return false;
        }
        return true;
    };
    if (same("TRUE")) {
        v = 1;
        return true;
    }
    if (same("FALSE")) {
        v = 0;
        return true;
    }
    return false;
}

bool parseIn(Kind kind, std::string_view s, double& v)
{
    switch (kind) {
    case Kind::Number: return parseNumber(s, v);
    case Kind::Date: return parseDate(s, v);
    case Kind::Time: return parseTime(s, v);
    case Kind::Timestamp: return parseTimestamp(s, v);
    case Kind::Logical: return parseLogical(s, v);
    // Text and binary values have no typed key; the constructor handles text itself and skips
    // binary columns.
    case Kind::Text:
    case Kind::Binary: return false;
    }
    return false;
}

// `s` folded character by character (as the find bar compares without case).
void foldInto(std::string_view s, std::u32string& out)
{
    out.clear();
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < n) {
        // An ill-formed UTF-8 sequence leaves `c` negative and becomes U+FFFD, so bad bytes still
        // fold to a comparable character.
        UChar32 c = 0;
        U8_NEXT(p, i, n, c);
        out += foldCase(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
}

// The operator that holds where `op` does not (NotEqual, Blank), or `op`.
FilterOp positiveOf(FilterOp op)
{
    // Only NotEqual and Blank are rewritten; the caller keeps a negate flag, so over several
    // columns NotEqual means no column equal and Blank means no column non-blank.
    return op == FilterOp::NotEqual ? FilterOp::Equal : op == FilterOp::Blank ? FilterOp::NotBlank : op;
}

std::unique_ptr<icu::Collator> japaneseCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    // A failure to build the collator is thrown, which makes the RecordFilter constructor fail
    // after all values were checked.
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getJapan(), status));
    if (U_FAILURE(status) || !c)
        throw std::runtime_error("no collator for Japanese");
    return c;
}

// Rows handed to a worker at a time; cancellation is also checked between chunks.
constexpr std::uint64_t kChunkRows = 8192;

} // namespace

bool takesValue(FilterOp op)
{
    return op != FilterOp::Blank && op != FilterOp::NotBlank;
}

// One column a condition looks at, with its bounds read in its type.
struct Target {
    std::size_t field = 0;
    pdx::FieldType type = pdx::FieldType::Alpha;
    Kind kind = Kind::Text;
    // Filled by parseIn in this column's kind; `hi` only for Between.
    double lo = 0, hi = 0;       // the bounds of a typed comparison
    std::u32string foldedLo;     // the value folded (text Equal without case)
};

struct Condition {
    // NotEqual and Blank are stored as Equal and NotBlank with `negate` set.
    FilterOp op = FilterOp::Contains; // the positive form
    bool negate = false;
    std::string lo, hi; // the values typed, trimmed for text comparisons
    std::vector<Target> targets;
    std::optional<TextMatcher> matcher; // Contains
};

// Read-only once built and shared by every Tester; each Tester clones `collator` instead of using
// it directly.
struct RecordFilter::Compiled {
    std::vector<Condition> conditions;
    bool any = false;
    bool caseSensitive = false;
    cells::Style style = cells::Style::Standard;
    std::unique_ptr<icu::Collator> collator;
};

RecordFilter::RecordFilter(const pdx::Table& table, const FilterRequest& request)
    : table_(table), compiled_(std::make_unique<Compiled>())
{
    Compiled& c = *compiled_;
    c.any = request.any;
    c.caseSensitive = request.caseSensitive;
    c.style = request.style;
    const auto& fields = table.fields();
    for (std::size_t k = 0; k < request.conditions.size(); ++k) {
        const FilterCondition& in = request.conditions[k];
        Condition out;
        out.op = positiveOf(in.op);
        out.negate = out.op != in.op;
        std::vector<std::size_t> columns;
        // A negative column means every field, each getting its own Target below.
        if (in.column < 0) {
            for (std::size_t f = 0; f < fields.size(); ++f)
                columns.push_back(f);
        } else {
            (void)fields.at(std::size_t(in.column)); // throws for a column beyond the fields
            columns.push_back(std::size_t(in.column));
        }
        // Only used to describe the column in a FilterValueError.
        const pdx::FieldType firstType = columns.empty() ? pdx::FieldType::Alpha : fields[columns[0]].type;
        const bool two = in.op == FilterOp::Between;
        // Checked before parsing so an empty or all-space value reports Missing rather than
        // Unreadable.
        if (takesValue(in.op)) {
            if (trimmed(in.value).empty())
                throw FilterValueError(k, 1, FilterValueError::Problem::Missing, firstType);
            if (two && trimmed(in.value2).empty())
                throw FilterValueError(k, 2, FilterValueError::Problem::Missing, firstType);
        }
        // Contains keeps the typed value with its spaces, while every other operator compares the
        // trimmed text.
        out.lo = std::string(in.op == FilterOp::Contains ? std::string_view(in.value) : trimmed(in.value));
        out.hi = std::string(trimmed(in.value2));
        if (in.op == FilterOp::Contains)
            out.matcher.emplace(in.value, request.caseSensitive);
        // Which value failed where no column reads it, and why.
        int badWhich = 1;
        auto badProblem = FilterValueError::Problem::Unreadable;
        for (const std::size_t f : columns) {
            Target t;
            t.field = f;
            t.type = fields[f].type;
            t.kind = kindOf(t.type);
            // Blank arrives here as NotBlank, so Contains, Blank and NotBlank take every column
            // without reading the value.
            if (out.op == FilterOp::Contains || out.op == FilterOp::NotBlank) {
                out.targets.push_back(std::move(t));
                continue;
            }
            if (t.kind == Kind::Binary) {
                // Once a binary column is met, a failure is reported as NotComparable.
                badProblem = FilterValueError::Problem::NotComparable;
                continue;
            }
            if (t.kind == Kind::Text) {
                // Folded once here so text Equal without case folds only the record's value per
                // test.
                foldInto(out.lo, t.foldedLo);
                out.targets.push_back(std::move(t));
                continue;
            }
            if (!parseIn(t.kind, out.lo, t.lo)) {
                badWhich = 1;
                continue;
            }
            // For Between both ends must read in this column's type, or the column is dropped;
            // `badWhich` records which end failed.
            if (two && !parseIn(t.kind, out.hi, t.hi)) {
                badWhich = 2;
                continue;
            }
            out.targets.push_back(std::move(t));
        }
        // Thrown only when some column was looked at and none accepted the value: a single Number
        // column with "abc" gives condition k, value 1, Unreadable.
        if (out.targets.empty() && !columns.empty())
            throw FilterValueError(k, badWhich, badProblem, firstType);
        c.conditions.push_back(std::move(out));
    }
    c.collator = japaneseCollator();
}

RecordFilter::~RecordFilter() = default;

struct RecordFilter::Tester::State {
    // Each Tester has its own cell reader, collator clone and matcher copies, so threads running
    // filterRows share nothing mutable.
    explicit State(const RecordFilter& f) : filter(*f.compiled_), reader(f.table())
    {
        collator.reset(filter.collator->clone());
        for (const Condition& c : filter.conditions)
            matchers.push_back(c.matcher ? std::optional<TextMatcher>(*c.matcher) : std::nullopt);
    }

    int compareText(std::string_view a, std::string_view b)
    {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), std::int32_t(a.size())),
                                                         icu::StringPiece(b.data(), std::int32_t(b.size())), status);
        return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
    }

    // Whether the positive operator of condition `k` holds for target `t`
    // of record `rec` (nullptr: a record that cannot be read).
    bool holds(std::size_t k, const Condition& c, const Target& t, const std::uint8_t* rec)
    {
        if (c.op == FilterOp::Contains) {
            // Contains looks at the display-style grid text; an unreadable record shows the error
            // marker, which the matcher may match.
            const std::string_view shown =
                rec ? cells::styledText(t.type, reader.text(rec, t.field, cells::Form::Grid), filter.style, styled)
                    : std::string_view(marker);
            return matchers[k]->matches(shown);
        }
        if (!rec)
            return c.op == FilterOp::NotBlank;
        const std::string_view v = reader.text(rec, t.field, cells::Form::Full);
        if (c.op == FilterOp::NotBlank)
            return !v.empty();
        // Blank and error values fail every positive comparison, so NotEqual, their negation,
        // holds for them.
        if (v.empty() || v == marker)
            return false;
        if (t.kind == Kind::Text) {
            if (c.op == FilterOp::Equal) {
                // Case-sensitive equality is bytewise against the trimmed typed value.
                if (filter.caseSensitive)
                    return v == c.lo;
                foldInto(v, folded);
                return folded == t.foldedLo;
            }
            // Ordering uses the Japanese collator; Between needs the value at or above `lo` and at
            // or below `hi`.
            const int lo = compareText(v, c.lo);
            switch (c.op) {
            case FilterOp::Less: return lo < 0;
            case FilterOp::LessEqual: return lo <= 0;
            case FilterOp::Greater: return lo > 0;
            case FilterOp::GreaterEqual: return lo >= 0;
            case FilterOp::Between: return lo >= 0 && compareText(v, c.hi) <= 0;
            default: return false;
            }
        }
        double x = 0;
        // The cell text goes back through the same parser as the typed value, so both become keys
        // of the same scale; a value that does not parse fails.
        if (!parseIn(t.kind, v, x))
            return false;
        switch (c.op) {
        case FilterOp::Equal: return x == t.lo;
        case FilterOp::Less: return x < t.lo;
        case FilterOp::LessEqual: return x <= t.lo;
        case FilterOp::Greater: return x > t.lo;
        case FilterOp::GreaterEqual: return x >= t.lo;
        case FilterOp::Between: return x >= t.lo && x <= t.hi;
        default: return false;
        }
    }

    bool matches(std::uint64_t row)
    {
        const std::uint8_t* rec = nullptr;
        try {
            // Any exception from reading leaves `rec` null, the unreadable record holds() expects.
            rec = reader.record(row);
        } catch (const std::exception&) {
            rec = nullptr;
        }
        if (filter.conditions.empty())
            return true;
        for (std::size_t k = 0; k < filter.conditions.size(); ++k) {
            const Condition& c = filter.conditions[k];
            bool some = false;
            for (const Target& t : c.targets)
                if (holds(k, c, t, rec)) {
                    some = true;
                    break;
                }
            // `met` is `some` flipped by negate: for NotEqual 5, one column equal to 5 gives some
            // true and met false.
            const bool met = some != c.negate;
            // "Any" stops at the first condition met, "all" at the first one failed.
            if (filter.any && met)
                return true;
            if (!filter.any && !met)
                return false;
        }
        // Reaching the end means no condition decided: for "any" none was met, for "all" every one
        // was.
        return !filter.any;
    }

    const Compiled& filter;
    cells::Reader reader;
    std::unique_ptr<icu::Collator> collator;
    std::vector<std::optional<TextMatcher>> matchers;
    std::string styled;
    std::u32string folded;
    const std::string marker = cells::errorMarker();
};

RecordFilter::Tester::Tester(const RecordFilter& filter) : state_(std::make_unique<State>(filter)) {}

RecordFilter::Tester::~Tester() = default;

bool RecordFilter::Tester::matches(std::uint64_t row)
{
    return state_->matches(row);
}

// ---------------------------------------------------------------------------
// filterRows
//
// The records go out in chunks to as many threads as there are cores; each
// chunk's matches are kept apart and joined in table order at the end.

std::vector<std::uint32_t> filterRows(const RecordFilter& filter, std::uint64_t rows, SearchProgress& progress)
{
    // A `rows` beyond the table is cut to its record count.
    rows = std::min<std::uint64_t>(rows, filter.table().recordCount());
    progress.setTotal(rows);
    // Rounded up: 20000 rows give 3 chunks, the last holding 3616 rows.
    const std::size_t chunks = std::size_t((rows + kChunkRows - 1) / kChunkRows);
    std::vector<std::vector<std::uint32_t>> found(chunks);
    std::atomic<std::uint64_t> visited{0};
    // At least one thread even with no chunks, and no more threads than chunks.
    const unsigned threads = unsigned(std::clamp<std::size_t>(chunks, 1, pdx::coreCount(64)));
    std::vector<std::unique_ptr<RecordFilter::Tester>> testers;
    // Testers are built before any thread starts, one per thread.
    for (unsigned t = 0; t < threads; ++t)
        testers.push_back(std::make_unique<RecordFilter::Tester>(filter));
    pdx::Workers run;
    auto work = [&](RecordFilter::Tester& tester) {
        for (;;) {
            const std::size_t c = run.take(chunks);
            // A chunk index at or past `chunks` means none are left.
            if (c >= chunks || progress.cancelled())
                return;
            const std::uint64_t from = c * kChunkRows;
            const std::uint64_t to = std::min(rows, from + kChunkRows);
            // Each chunk writes only its own vector, so no lock is needed.
            std::vector<std::uint32_t>& out = found[c];
            for (std::uint64_t r = from; r < to; ++r) {
                if (tester.matches(r))
                    out.push_back(std::uint32_t(r));
                // Cancellation is checked every 1024 rows within a chunk.
                if (((r - from + 1) & 1023) == 0 && progress.cancelled())
                    return;
            }
            // fetch_add returns the count before this chunk, so the chunk's rows are added again
            // to report the new total.
            progress.setDone(visited.fetch_add(to - from) + (to - from));
        }
    };
    run.start(threads - 1, [&](unsigned t) { work(*testers[t]); });
    // The calling thread works too, with the first tester.
    run.work([&] { work(*testers[0]); });
    run.join();
    // A cancelled run returns nothing, even for the chunks it finished.
    if (progress.cancelled())
        return {};
    std::size_t total = 0;
    for (const auto& f : found)
        total += f.size();
    std::vector<std::uint32_t> result;
    result.reserve(total);
    // Chunks cover ascending row ranges, so joining them in chunk order yields table order.
    for (const auto& f : found)
        result.insert(result.end(), f.begin(), f.end());
    return result;
}

} // namespace pdx::browse
