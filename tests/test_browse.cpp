// SPDX-License-Identifier: MIT
// The window's sort below the window: every kind of value in its order,
// equal values in table order both ways, blank and unreadable values last,
// the same order whatever memory the whole keys may take, and a cancel
// that stops the sort.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "browse/sort_keys.h"
#include "format/paradox.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace {

using pdx::FieldType;
using pdx::browse::RowOrder;
using pdx::test::Value;

std::vector<std::uint32_t> order(const std::filesystem::path& db, std::size_t field = 0,
                                 const pdx::browse::SortTuning& tuning = {})
{
    pdx::browse::SortControl control;
    const RowOrder o = pdx::browse::sortRows(*pdx::Table::open(db), field, control, tuning);
    EXPECT_EQ(control.permille.load(), 1000u);
    return o.rows;
}

TEST(SortRows, EveryKindOfValueInItsOrderBlanksLastTiesInTableOrder)
{
    pdx::test::TempDir dir;
    struct Case {
        const char* name;
        pdx::test::FieldSpec field;
        std::vector<Value> values;            // rows 0, 1, ...
        std::vector<std::uint32_t> ascending; // rows in order
        std::uint32_t valued;
    };
    const std::vector<Case> cases = {
        {"short", {"F", FieldType::Short, 0},
         {Value::integer(5), Value::blank(), Value::integer(-3), Value::integer(5), Value::integer(0)}, {2, 4, 0, 3, 1}, 4},
        {"long", {"F", FieldType::Long, 0},
         {Value::integer(70000), Value::integer(-70000), Value::blank(), Value::integer(1)}, {1, 3, 0, 2}, 3},
        {"number", {"F", FieldType::Number, 0},
         {Value::number(2.5), Value::number(-1e300), Value::number(-0.5), Value::blank(), Value::number(1e-9)},
         {1, 2, 4, 0, 3}, 4},
        {"date", {"F", FieldType::Date, 0},
         {Value::date(2020, 1, 2), Value::date(1999, 12, 31), Value::blank(), Value::date(2020, 1, 1)}, {1, 3, 0, 2}, 3},
        {"logical", {"F", FieldType::Logical, 0},
         {Value::logical(true), Value::blank(), Value::logical(false), Value::logical(true)}, {2, 0, 3, 1}, 3},
        {"bcd", {"F", FieldType::BCD, 2},
         {Value::bcd("10.5"), Value::bcd("-2.25"), Value::bcd("9.99"), Value::blank(), Value::bcd("-10")},
         {4, 1, 2, 0, 3}, 4},
        // Text in the collator's order: letters before their capitals, then
        // the next letter.
        {"alpha", {"F", FieldType::Alpha, 8},
         {Value::text("b"), Value::text("A"), Value::blank(), Value::text("a"), Value::text("B"), Value::text("a")},
         {3, 5, 1, 0, 4, 2}, 5},
        // Binary values by their size.
        {"blob", {"F", FieldType::Binary, 10},
         {Value::bytes(std::string(300, 'x')), Value::bytes("yy"), Value::blank(), Value::bytes(std::string(40, 'z'))},
         {1, 3, 0, 2}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Value>> rows;
        for (const Value& v : c.values)
            rows.push_back({v});
        const auto db = dir.path / (std::string(c.name) + ".DB");
        pdx::test::writeTable(db, {c.field}, rows);
        pdx::browse::SortControl control;
        const RowOrder up = pdx::browse::sortRows(*pdx::Table::open(db), 0, control);
        EXPECT_EQ(up.rows, c.ascending);
        EXPECT_EQ(up.valued, c.valued);
        // The other way: the runs of equal values turn round, each keeping
        // the table's order; blanks stay last.
        const RowOrder down = pdx::browse::reversed(up);
        std::vector<std::uint32_t> expected;
        for (std::uint32_t end = up.valued; end > 0;) {
            std::uint32_t begin = end - 1;
            while (begin > 0 && !up.startsGroup(begin))
                --begin;
            expected.insert(expected.end(), up.rows.begin() + begin, up.rows.begin() + end);
            end = begin;
        }
        expected.insert(expected.end(), up.rows.begin() + up.valued, up.rows.end());
        EXPECT_EQ(down.rows, expected);
        EXPECT_EQ(pdx::browse::reversed(down).rows, up.rows);
    }
}

TEST(SortRows, LongCommonBeginningsWhateverTheMemoryForWholeKeys)
{
    pdx::test::TempDir dir;
    // Keys that agree on far more than the first chunk; two of each.
    std::vector<std::vector<Value>> rows;
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
        std::string t = std::string(60 + i % 5, 'k') + char('a' + (i * 7) % 26) + std::to_string(i % 50);
        texts.push_back(t);
        rows.push_back({Value::text(t)});
    }
    pdx::test::writeTable(dir.path / "Notes.DB", {{"Note", FieldType::Memo, 10}}, rows);
    const std::vector<std::uint32_t> whole = order(dir.path / "Notes.DB");
    ASSERT_EQ(whole.size(), 200u);
    for (const std::size_t budget : {std::size_t(0), std::size_t(3000)}) {
        SCOPED_TRACE(budget);
        EXPECT_EQ(order(dir.path / "Notes.DB", 0, {budget}), whole);
    }
    // Equal texts keep the table's order.
    for (std::size_t i = 1; i < whole.size(); ++i) {
        if (texts[whole[i]] == texts[whole[i - 1]]) {
            EXPECT_LT(whole[i - 1], whole[i]);
        }
    }
}

TEST(SortRows, CancelStopsTheSortAndUnreadableValuesGoLast)
{
    pdx::test::TempDir dir;
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 1000; ++i)
        rows.push_back({Value::integer(1000 - i)});
    pdx::test::writeTable(dir.path / "N.DB", {{"N", FieldType::Long, 0}}, rows);
    pdx::browse::SortControl control;
    control.cancel = true;
    EXPECT_THROW(pdx::browse::sortRows(*pdx::Table::open(dir.path / "N.DB"), 0, control), pdx::browse::SortCancelled);

    // Without its .MB file only the memos that fit in the record are read.
    pdx::test::TableOptions noMb;
    noMb.writeMb = false;
    pdx::test::writeTable(dir.path / "Short.DB", {{"Note", FieldType::Memo, 20}},
                          {{Value::text("b")}, {Value::text(std::string(200, 'a'))}, {Value::blank()}, {Value::text("a")}},
                          noMb);
    EXPECT_EQ(order(dir.path / "Short.DB"), (std::vector<std::uint32_t>{3, 0, 1, 2}));
}

} // namespace
