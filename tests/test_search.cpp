// SPDX-License-Identifier: MIT
// The table search below the window: the text comparison with and without
// regard to case (Unicode's simple case folding), which columns a text
// cannot be in, and the search over a table's cells in reading order from
// a cell, forward and back, wrapping at the ends, on several threads for a
// long table with the result of a search cell by cell; a cancel stops it
// and an error of the search reaches the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "browse/table_search.h"
#include "format/paradox.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace {

using pdx::FieldType;
using pdx::browse::SearchHit;
using pdx::browse::SearchScope;
using pdx::browse::TextMatcher;
using pdx::test::Value;

TEST(TextMatcher, FoldsCharactersByUnicodesSimpleCaseFolding)
{
    struct Case {
        char32_t c;
        char32_t folded;
    };
    const std::vector<Case> cases = {
        {U'A', U'a'}, {U'z', U'z'}, {U'1', U'1'},
        {0x212A, U'k'},     // KELVIN SIGN
        {0x017F, U's'},     // LONG S
        {0x1E9E, 0x00DF},   // CAPITAL SHARP S: its simple folding, not "ss"
        {0x00DF, 0x00DF},   // sharp s folds to "ss" only in full folding
        {0x0130, 0x0130},   // I WITH DOT ABOVE folds only in full (and Turkic) folding
        {0x03A3, 0x03C3}, {0x03C2, 0x03C3}, // capital and final sigma
        {0x01C5, 0x01C6},   // a titlecase letter
        {0x1F88, 0x1F80},   // a titlecase Greek letter: its simple folding
        {0xFF21, 0xFF41},   // FULLWIDTH A
        {0x24B6, 0x24D0},   // CIRCLED A
        {0x10400, 0x10428}, // beyond the BMP: DESERET CAPITAL LONG I
        {0x1E900, 0x1E922}, // ADLAM CAPITAL ALIF
        {0x65E5, 0x65E5},   // 日
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::uint32_t(pdx::browse::foldCase(c.c)), std::uint32_t(c.folded)) << std::hex << std::uint32_t(c.c);
}

TEST(TextMatcher, FindsTheTextWithAndWithoutRegardToCase)
{
    struct Case {
        const char* needle;
        const char* text;
        bool sensitive; // found with regard to case
        bool insensitive;
    };
    const std::vector<Case> cases = {
        {"apple", "Apple pie", false, true},
        {"APPLE", "apple", false, true},
        {"pie", "apple pie", true, true},
        {"k", "\u212Aelvin", false, true},       // the KELVIN SIGN folds to k
        {"K", "\u212A", false, true},
        {"\u212A", "kelvin", false, true},
        {"st", "\u017Ftraight", false, true},    // LONG S folds to s
        {"ss", "Stra\u00DFe", false, false},     // no full folding: ß is not "ss"
        {"\u00DF", "STRASSE", false, false},
        {"\u1E9E", "stra\u00DFe", false, true},  // capital sharp s folds to ß
        {"\u03C3", "\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3", false, true},
        {"\u03C2", "\u03C3", false, true},       // final sigma
        {"\uFF41\uFF42\uFF43", "\uFF21\uFF22\uFF23", false, true},
        {"i", "\u0130stanbul", false, false},    // İ keeps its dot
        {"\u0130", "istanbul", false, false},
        {"\u01C4", "\u01C5emal", false, true},   // DŽ, Dž and dž fold alike
        {"\U00010428", "x\U00010400y", false, true},
        {"\U00010400", "\U00010400", true, true},
        {"日本", "日本語のテキスト", true, true},
        {"\u21B5", "a\u21B5b", true, true},
        {"04-01", "2024-04-01", true, true},
        {"a", "", false, false},                 // an empty cell holds nothing
        {"", "abc", false, false},               // nor is an empty text found
        {"abcd", "abc", false, false},
        {"\u00E9", "CAF\u00C9", false, true},
        {"\u00E9", "CAFE", false, false},
    };
    for (const Case& c : cases) {
        for (const bool sensitive : {true, false}) {
            TextMatcher m(c.needle, sensitive);
            EXPECT_EQ(m.matches(c.text), sensitive ? c.sensitive : c.insensitive)
                << c.needle << " in " << c.text << (sensitive ? " (case)" : "");
        }
    }
    // One matcher for many texts, long and short, keeps no trace of the last.
    TextMatcher m("\u00E9t\u00E9", false);
    EXPECT_TRUE(m.matches(std::string(5000, 'x') + "\u00C9T\u00C9"));
    EXPECT_FALSE(m.matches("\u00C9T"));
    EXPECT_TRUE(m.matches("\u00E9T\u00C9"));
}

TEST(TextMatcher, KnowsWhichCharactersCanHoldTheText)
{
    struct Case {
        const char* needle;
        bool caseSensitive;
        const char* alphabet;
        bool possible;
    };
    const std::vector<Case> cases = {
        {"2024-01", true, "0123456789-", true}, {"2024/01", true, "0123456789-", false},
        {"true", false, "TRUEFALS", true},      {"true", true, "TRUEFALS", false},
        {"INF", false, "0123456789-.+einfa", true}, {"\u212A", false, "0123456789-", false},
        {"\u017F", false, "TRUEFALS", true},    {"\u00E9", false, "TRUEFALS", false},
        {"日", false, "0123456789-", false},   {"", false, "0123456789", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextMatcher(c.needle, c.caseSensitive).possibleIn(c.alphabet), c.possible)
            << c.needle << (c.caseSensitive ? " (case)" : "");
}

// Progress that counts, cancels when told, and can fail.
class Progress final : public pdx::browse::SearchProgress {
public:
    void setTotal(std::uint64_t rows) override { total = rows; }
    void setDone(std::uint64_t rows) override
    {
        done.store(rows);
        if (failAt != 0 && rows >= failAt)
            throw std::runtime_error("progress failed");
        if (cancelAt != 0 && rows >= cancelAt)
            cancel.store(true);
    }
    bool cancelled() const override { return cancel.load(); }

    std::uint64_t total = 0;
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> cancel{false};
    std::uint64_t cancelAt = 0;
    std::uint64_t failAt = 0;
};

SearchHit search(const pdx::Table& table, const char* needle, SearchScope scope, bool caseSensitive = false)
{
    Progress progress;
    const SearchHit hit = pdx::browse::searchTable(table, scope, TextMatcher(needle, caseSensitive), progress);
    EXPECT_EQ(progress.total, std::uint64_t(scope.rows) + 1);
    return hit;
}

std::vector<int> allColumns(const pdx::Table& table)
{
    std::vector<int> columns;
    for (std::size_t c = 0; c < table.fields().size(); ++c)
        columns.push_back(int(c));
    return columns;
}

TEST(SearchTable, CellsInReadingOrderFromTheCurrentOneWrappingAtTheEnds)
{
    pdx::test::TempDir dir;
    const auto db = dir.path / "S.DB";
    // The text "ab" in (0,2), (1,0), (2,1) (as "AB", and in a memo on two
    // lines), (3,2); the Long column never holds it.
    pdx::test::writeTable(db,
                          {{"A", FieldType::Alpha, 10}, {"M", FieldType::Memo, 10}, {"B", FieldType::Alpha, 10},
                           {"N", FieldType::Long, 0}},
                          {{Value::text("x"), Value::blank(), Value::text("ab"), Value::integer(1)},
                           {Value::text("cab"), Value::text("y"), Value::blank(), Value::integer(2)},
                           {Value::blank(), Value::text("line\r\nAB"), Value::text("a b"), Value::blank()},
                           {Value::text("a"), Value::text("b"), Value::text("xxab"), Value::integer(3)}});
    const auto table = pdx::Table::open(db);
    const std::vector<int> all = allColumns(*table);
    struct Case {
        const char* name;
        SearchScope scope;
        bool caseSensitive;
        SearchHit hit;
    };
    const std::vector<Case> cases = {
        {"from before the first cell", {4, all, -1, 0, true}, false, {0, 2, false}},
        {"from after the last cell, back", {4, all, -1, 0, false}, false, {3, 2, false}},
        {"next in the same row", {4, all, 0, 0, true}, false, {0, 2, false}},
        {"next row", {4, all, 0, 2, true}, false, {1, 0, false}},
        {"memo with a line break", {4, all, 1, 0, true}, false, {2, 1, false}},
        {"case counts", {4, all, 1, 0, true}, true, {3, 2, false}},
        {"wraps to the top", {4, all, 3, 2, true}, false, {0, 2, true}},
        {"back in the same row", {4, all, 3, 3, false}, false, {3, 2, false}},
        {"back a row", {4, all, 1, 0, false}, false, {0, 2, false}},
        {"wraps to the end", {4, all, 0, 2, false}, false, {3, 2, true}},
        {"this column only", {4, {0}, 1, 0, true}, false, {1, 0, true}},
        {"this column only, back", {4, {2}, 0, 0, false}, false, {3, 2, true}},
        {"the only match is the current cell", {4, {1}, 2, 0, true}, false, {2, 1, true}},
        {"first rows only", {2, all, 1, 0, true}, false, {0, 2, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchHit hit = search(*table, "ab", c.scope, c.caseSensitive);
        EXPECT_EQ(hit.row, c.hit.row);
        EXPECT_EQ(hit.column, c.hit.column);
        EXPECT_EQ(hit.wrapped, c.hit.wrapped);
    }
    // Nothing: a text no cell holds, a text only the number column could
    // hold, an empty text.
    for (const char* needle : {"zz", "3", ""}) {
        const SearchHit none = search(*table, needle, {4, {0, 1, 2}, 1, 1, true});
        EXPECT_EQ(none.row, -1) << needle;
        EXPECT_EQ(none.column, -1) << needle;
    }
    EXPECT_EQ(search(*table, "3", {4, all, 1, 1, true}).row, 3);
}

// A table long enough to be read on several threads: the text in a few
// far apart cells.
class LongTable : public ::testing::Test {
protected:
    static constexpr int kRows = 120000;
    static void SetUpTestSuite()
    {
        dir_ = new pdx::test::TempDir;
        std::vector<std::vector<Value>> rows(kRows);
        for (int r = 0; r < kRows; ++r)
            rows[std::size_t(r)] = {Value::integer(r), Value::text("v" + std::to_string(r))};
        for (const int r : kMarked)
            rows[std::size_t(r)][1] = Value::text("Needle");
        pdx::test::writeTable(dir_->path / "L.DB", {{"N", FieldType::Long, 0}, {"T", FieldType::Alpha, 12}}, rows);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::unique_ptr<pdx::Table> open() { return pdx::Table::open(dir_->path / "L.DB"); }
    static inline pdx::test::TempDir* dir_ = nullptr;
    static constexpr int kMarked[] = {9000, 9001, 30000, 100000, 119999};
};

TEST_F(LongTable, FindsWhatASearchCellByCellFinds)
{
    const auto table = open();
    struct Case {
        int startRow;
        bool forward;
        int row;
        bool wrapped;
    };
    const std::vector<Case> cases = {
        {-1, true, 9000, false},   {-1, false, 119999, false}, {9000, true, 9001, false},
        {9001, true, 30000, false}, {30000, true, 100000, false}, {119999, true, 9000, true},
        {100000, false, 30000, false}, {9000, false, 119999, true}, {50000, true, 100000, false},
        {50000, false, 30000, false}, {110000, true, 119999, false}, {5000, false, 119999, true},
    };
    for (const Case& c : cases) {
        const SearchHit hit = search(*table, "needle", {kRows, {0, 1}, c.startRow, 1, c.forward});
        EXPECT_EQ(hit.row, c.row) << c.startRow << (c.forward ? " forward" : " back");
        EXPECT_EQ(hit.column, 1);
        EXPECT_EQ(hit.wrapped, c.wrapped) << c.startRow << (c.forward ? " forward" : " back");
    }
    // Numbers: the first cell of the number column that holds "11999".
    const SearchHit number = search(*table, "11999", {kRows, {0, 1}, 2, 1, true});
    EXPECT_EQ(number.row, 11999);
    EXPECT_EQ(number.column, 0);
}

TEST_F(LongTable, ACancelStopsTheSearchAndAnErrorReachesTheCaller)
{
    const auto table = open();
    Progress cancelled;
    cancelled.cancelAt = 20000;
    const SearchHit hit =
        pdx::browse::searchTable(*table, {kRows, {0, 1}, -1, 0, true}, TextMatcher("nothing", false), cancelled);
    EXPECT_EQ(hit.row, -1);
    EXPECT_LT(cancelled.done.load(), std::uint64_t(kRows));

    Progress failing;
    failing.failAt = 30000;
    EXPECT_THROW(
        pdx::browse::searchTable(*table, {kRows, {0, 1}, -1, 0, true}, TextMatcher("nothing", false), failing),
        std::runtime_error);
}

} // namespace
