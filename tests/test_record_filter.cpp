// SPDX-License-Identifier: MIT
// The window's filter below the window: every operator on every kind of
// value, values typed in either display style, blank values, conditions
// joined by all or any, values that cannot be read, a long table read on
// several threads in table order, and a cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "browse/record_filter.h"
#include "format/paradox.h"
#include "output/text_output.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace {

using pdx::FieldType;
using pdx::browse::FilterCondition;
using pdx::browse::FilterOp;
using pdx::browse::FilterRequest;
using pdx::browse::FilterValueError;
using pdx::test::Value;
using Style = pdx::browse::cells::Style;

// Test progress sink: it stores what filterRows reports and turns on cancel once done reaches
// cancelAfter; a cancelAfter of 0 never cancels. The counters and the flag are atomic because
// several threads may report.
class Progress final : public pdx::browse::SearchProgress {
public:
    void setTotal(std::uint64_t n) override { total = n; }
    void setDone(std::uint64_t n) override
    {
        done = n;
        // Checked on every report, so cancel turns on at the first setDone at or past the limit,
        // not necessarily exactly at it.
        if (cancelAfter > 0 && n >= cancelAfter)
            cancel = true;
    }
    bool cancelled() const override { return cancel.load(); }
    std::atomic<std::uint64_t> total{0}, done{0};
    std::uint64_t cancelAfter = 0;
    std::atomic<bool> cancel{false};
};

// Builds the filter, whose constructor reads the condition values and throws FilterValueError on
// bad ones. Then returns the matching record numbers, counted from 0, over every record, with a
// progress that never cancels.
std::vector<std::uint32_t> run(const pdx::Table& table, const FilterRequest& request)
{
    const pdx::browse::RecordFilter filter(table, request);
    Progress progress;
    return pdx::browse::filterRows(filter, table.recordCount(), progress);
}

// Columns of the fixture.
enum Col { Name, Qty, Price, Day, At, Stamp, Ok, Raw };

// Fixture table Goods has five records. Row 2 is blank except Name and Qty, and row 4 is blank
// everywhere, so blank handling shows in every column.
class RecordFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Times are milliseconds after midnight: 45000000 is 12:30:00, 28800000 is 08:00:00, and
        // 45000500 is 12:30:00.5. The last one differs from row 0 only below the second.
        pdx::test::writeTable(dir.path / "Goods.DB",
                              {{"Name", FieldType::Alpha, 20},
                               {"Qty", FieldType::Long, 0},
                               {"Price", FieldType::Currency, 0},
                               {"Day", FieldType::Date, 0},
                               {"At", FieldType::Time, 0},
                               {"Stamp", FieldType::Timestamp, 0},
                               {"Ok", FieldType::Logical, 0},
                               {"Raw", FieldType::Bytes, 4}},
                              {
                                  {Value::text("apple"), Value::integer(5), Value::number(1234.5), Value::date(2024, 4, 1),
                                   Value::time(45000000), Value::timestamp(2024, 4, 1, 12, 30, 0), Value::logical(true),
                                   Value::bytes("abcd")},
                                  {Value::text("Banana"), Value::integer(-3), Value::number(99), Value::date(2023, 12, 31),
                                   Value::time(28800000), Value::timestamp(2023, 12, 31, 23, 59, 59),
                                   Value::logical(false), Value::blank()},
                                  {Value::text("cherry"), Value::integer(0), Value::blank(), Value::blank(), Value::blank(),
                                   Value::blank(), Value::blank(), Value::blank()},
                                  {Value::text("APPLE pie"), Value::integer(10), Value::number(1000000),
                                   Value::date(2024, 4, 2), Value::time(45000500), Value::timestamp(2024, 4, 2, 0, 0, 0),
                                   Value::logical(true), Value::blank()},
                                  {Value::blank(), Value::blank(), Value::blank(), Value::blank(), Value::blank(),
                                   Value::blank(), Value::blank(), Value::blank()},
                              });
        table = pdx::Table::open(dir.path / "Goods.DB");
    }

    pdx::test::TempDir dir;
    std::unique_ptr<pdx::Table> table;
};

// Traces. Text ignores case by default, so the range a to c keeps apple, Banana and APPLE pie but
// not cherry, which sorts after c. Between includes both ends, so Qty -3 to +5 keeps 5, -3 and 0.
// Ordered operators skip blanks, while NotEqual keeps them: row 4, and rows 2 and 4 for "logical
// not false". The value "¥1,234.50" reads as 1234.5.
TEST_F(RecordFilterTest, EveryOperatorOnEveryKindOfValue)
{
    struct Case {
        const char* what;
        FilterCondition condition;
        std::vector<std::uint32_t> rows;
        bool caseSensitive = false;
        Style style = Style::Standard;
    };
    // Each condition holds a column index (-1 means every column), an operator, a value, and a
    // second value that only Between uses here. The timestamp range runs from 2024/04/01 12:30 to
    // midnight of 2024/04/02, keeping row 0 at the exact start and row 3 at the exact end.
    const std::vector<Case> cases = {
        // Text: contains and = with or without case; order as the collator.
        {"contains", {Name, FilterOp::Contains, "apple", ""}, {0, 3}},
        {"contains with case", {Name, FilterOp::Contains, "apple", ""}, {0}, true},
        {"equal without case", {Name, FilterOp::Equal, " APPLE ", ""}, {0}},
        {"equal with case", {Name, FilterOp::Equal, "APPLE", ""}, {}, true},
        {"not equal takes blanks", {Name, FilterOp::NotEqual, "apple", ""}, {1, 2, 3, 4}},
        {"text less", {Name, FilterOp::Less, "b", ""}, {0, 3}},
        {"text greater or equal", {Name, FilterOp::GreaterEqual, "banana", ""}, {1, 2}},
        {"text range", {Name, FilterOp::Between, "a", "c"}, {0, 1, 3}},
        // Numbers, with the Japanese style's yen sign and commas.
        {"long greater", {Qty, FilterOp::Greater, "0", ""}, {0, 3}},
        {"long less or equal", {Qty, FilterOp::LessEqual, "0", ""}, {1, 2}},
        {"long range", {Qty, FilterOp::Between, "-3", "+5"}, {0, 1, 2}},
        {"long not equal", {Qty, FilterOp::NotEqual, "5", ""}, {1, 2, 3, 4}},
        {"money as shown in Japanese", {Price, FilterOp::Equal, "¥1,234.50", ""}, {0}},
        {"money with commas", {Price, FilterOp::GreaterEqual, "1,000", ""}, {0, 3}},
        {"money less", {Price, FilterOp::Less, "100", ""}, {1}},
        // Dates in either style, with or without leading zeros.
        {"date equal slashed", {Day, FilterOp::Equal, "2024/4/1", ""}, {0}},
        {"date greater", {Day, FilterOp::Greater, "2024-01-01", ""}, {0, 3}},
        {"date range", {Day, FilterOp::Between, "2023/12/31", "2024-04-01"}, {0, 1}},
        // Times to the millisecond.
        {"time equal without seconds", {At, FilterOp::Equal, "12:30", ""}, {0}},
        {"time greater", {At, FilterOp::Greater, "12:30:00", ""}, {3}},
        {"time less or equal", {At, FilterOp::LessEqual, "12:30:00.5", ""}, {0, 1, 3}},
        // Timestamps; a date alone is its midnight.
        {"timestamp from a date", {Stamp, FilterOp::GreaterEqual, "2024/04/01", ""}, {0, 3}},
        {"timestamp equal", {Stamp, FilterOp::Equal, "2023-12-31 23:59:59", ""}, {1}},
        {"timestamp range", {Stamp, FilterOp::Between, "2024/04/01 12:30", "2024/04/02"}, {0, 3}},
        // Logical values in any case.
        {"logical true", {Ok, FilterOp::Equal, "true", ""}, {0, 3}},
        {"logical not false", {Ok, FilterOp::NotEqual, "FALSE", ""}, {0, 2, 3, 4}},
        {"logical greater", {Ok, FilterOp::Greater, "False", ""}, {0, 3}},
        // Blank and not blank, in one column and in every column.
        {"blank", {Qty, FilterOp::Blank, "", ""}, {4}},
        {"not blank", {Price, FilterOp::NotBlank, "", ""}, {0, 1, 3}},
        {"bytes blank", {Raw, FilterOp::Blank, "", ""}, {1, 2, 3, 4}},
        {"every column blank", {-1, FilterOp::Blank, "", ""}, {4}},
        {"some column not blank", {-1, FilterOp::NotBlank, "", ""}, {0, 1, 2, 3}},
        // Contains on other columns looks at the text shown, in its style.
        {"contains in a date, standard", {Day, FilterOp::Contains, "2024-04", ""}, {0, 3}},
        {"contains in a date, Japanese", {Day, FilterOp::Contains, "2024/04", ""}, {0, 3}, false, Style::Japanese},
        {"Japanese text is not in the standard one", {Day, FilterOp::Contains, "2024/04", ""}, {}},
        {"contains in money, Japanese", {Price, FilterOp::Contains, "¥1,234", ""}, {0}, false, Style::Japanese},
        {"contains in a time", {-1, FilterOp::Contains, "12:30", ""}, {0, 3}},
        {"contains in bytes' label", {Raw, FilterOp::Contains, "バイナリ", ""}, {0}},
        // Every column: a value read where it can be, = in some column.
        {"every column equal", {-1, FilterOp::Equal, "10", ""}, {3}},
        {"every column not equal", {-1, FilterOp::NotEqual, "10", ""}, {0, 1, 2, 4}},
        // Read as a date (Day, Stamp) and as text (Name, where digits come
        // before letters); not as a number, a time or a logical value.
        {"every column date", {-1, FilterOp::Less, "2024/01/01", ""}, {1}},
    };
    // Each case builds a fresh request from its own flags; SCOPED_TRACE names the case when its
    // rows differ.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilterRequest request;
        request.conditions = {c.condition};
        request.caseSensitive = c.caseSensitive;
        request.style = c.style;
        EXPECT_EQ(run(*table, request), c.rows);
    }
}

TEST_F(RecordFilterTest, ConditionsJoinedByAllOrAny)
{
    FilterRequest request;
    request.conditions = {{Name, FilterOp::Contains, "apple", ""}, {Qty, FilterOp::Greater, "5", ""}};
    // All: row 0 contains apple, but its Qty of 5 is not greater than 5, so only row 3 (Qty 10)
    // passes both.
    EXPECT_EQ(run(*table, request), (std::vector<std::uint32_t>{3}));
    request.any = true;
    // Any: either condition is enough, so row 0 joins row 3.
    EXPECT_EQ(run(*table, request), (std::vector<std::uint32_t>{0, 3}));
    request.conditions = {{Name, FilterOp::Equal, "banana", ""}, {Ok, FilterOp::Equal, "TRUE", ""},
                          {Qty, FilterOp::Blank, "", ""}};
    // Any over three: Banana by = without case (row 1), TRUE (rows 0 and 3), and blank Qty (row
    // 4).
    EXPECT_EQ(run(*table, request), (std::vector<std::uint32_t>{0, 1, 3, 4}));
    request.any = false;
    // No record meets all three conditions, so All gives an empty list.
    EXPECT_EQ(run(*table, request), (std::vector<std::uint32_t>{}));
    // No condition: every record.
    request.conditions.clear();
    EXPECT_EQ(run(*table, request), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST_F(RecordFilterTest, BadValuesSayWhichConditionAndValue)
{
    using Problem = FilterValueError::Problem;
    // Expected error: the index of the failing condition, which value failed (1 for the first, 2
    // for the second), the problem, and the column's type.
    struct Case {
        std::vector<FilterCondition> conditions;
        std::size_t condition;
        int which;
        Problem problem;
        FieldType type;
    };
    // Missing covers values that are empty or only spaces, including Between's absent second
    // value. Unreadable covers text that does not parse for the column's type, such as month 13,
    // minute 75 or full-width digits. Equality on Bytes is NotComparable. In the third case the
    // Contains condition is valid, so condition 1 fails on its second value.
    const std::vector<Case> cases = {
        {{{Qty, FilterOp::Equal, "abc", ""}}, 0, 1, Problem::Unreadable, FieldType::Long},
        {{{Qty, FilterOp::Equal, "1 2", ""}}, 0, 1, Problem::Unreadable, FieldType::Long},
        {{{Name, FilterOp::Contains, "a", ""}, {Day, FilterOp::Between, "2024-01-01", "x"}}, 1, 2,
         Problem::Unreadable, FieldType::Date},
        {{{Day, FilterOp::Equal, "2024-13-01", ""}}, 0, 1, Problem::Unreadable, FieldType::Date},
        {{{At, FilterOp::Less, "12:75", ""}}, 0, 1, Problem::Unreadable, FieldType::Time},
        {{{Stamp, FilterOp::Less, "2024-01-01 x", ""}}, 0, 1, Problem::Unreadable, FieldType::Timestamp},
        {{{Ok, FilterOp::Equal, "yes", ""}}, 0, 1, Problem::Unreadable, FieldType::Logical},
        {{{Price, FilterOp::Less, "１００", ""}}, 0, 1, Problem::Unreadable, FieldType::Currency},
        {{{Qty, FilterOp::Greater, "  ", ""}}, 0, 1, Problem::Missing, FieldType::Long},
        {{{Name, FilterOp::Contains, "", ""}}, 0, 1, Problem::Missing, FieldType::Alpha},
        {{{Qty, FilterOp::Between, "1", ""}}, 0, 2, Problem::Missing, FieldType::Long},
        {{{Raw, FilterOp::Equal, "abcd", ""}}, 0, 1, Problem::NotComparable, FieldType::Bytes},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        FilterRequest request;
        request.conditions = cases[k].conditions;
        // The error must come from the constructor itself, before any record is read; if nothing
        // is thrown, the case fails.
        try {
            pdx::browse::RecordFilter filter(*table, request);
            ADD_FAILURE() << "no error";
        } catch (const FilterValueError& e) {
            EXPECT_EQ(e.condition, cases[k].condition);
            EXPECT_EQ(e.which, cases[k].which);
            EXPECT_EQ(e.problem, cases[k].problem);
            EXPECT_EQ(e.type, cases[k].type);
        }
    }
}

TEST(RecordFilterLong, ManyThreadsGiveTableOrderAndACancelStops)
{
    pdx::test::TempDir dir;
    std::vector<std::vector<Value>> rows;
    std::vector<std::uint32_t> expected;
    // A long table; the result must still come back in table order.
    const int n = 60000;
    for (int i = 0; i < n; ++i) {
        // i * 7919 % 100003 scatters the names: i = 13 gives 102947 % 100003 = 2944, so n2944. The
        // expected list uses the same "77" substring test, in increasing row order.
        const std::string name = "n" + std::to_string(i * 7919 % 100003);
        rows.push_back({Value::text(name), Value::integer(i)});
        if (name.find("77") != std::string::npos)
            expected.push_back(std::uint32_t(i));
    }
    pdx::test::writeTable(dir.path / "Long.DB", {{"Name", FieldType::Alpha, 12}, {"Id", FieldType::Long, 0}}, rows);
    const auto table = pdx::Table::open(dir.path / "Long.DB");
    FilterRequest request;
    // Column 0 is Name; "77" has no letters, so case makes no difference.
    request.conditions = {{0, FilterOp::Contains, "77", ""}};
    const pdx::browse::RecordFilter filter(*table, request);
    Progress progress;
    const std::vector<std::uint32_t> all = pdx::browse::filterRows(filter, table->recordCount(), progress);
    // The total reported equals the full record count.
    EXPECT_EQ(progress.total.load(), std::uint64_t(n));
    EXPECT_EQ(all, expected);

    // The first rows only, when asked.
    Progress some;
    // A row count of 1000 reads only records 0 to 999. The result must be the prefix of all below
    // 1000, found with lower_bound because all is sorted.
    const std::vector<std::uint32_t> first = pdx::browse::filterRows(filter, 1000, some);
    EXPECT_EQ(first, std::vector<std::uint32_t>(all.begin(), std::lower_bound(all.begin(), all.end(), 1000u)));

    Progress cancelling;
    // Cancel is requested once 8192 records are reported done.
    cancelling.cancelAfter = 8192;
    // The cancelled run returns no rows, not a partial list, and reports fewer than n records
    // done.
    EXPECT_TRUE(pdx::browse::filterRows(filter, table->recordCount(), cancelling).empty());
    EXPECT_TRUE(cancelling.cancelled());
    EXPECT_LT(cancelling.done.load(), std::uint64_t(n));
}

} // namespace

namespace {

// The CSV of chosen records: the lines of the whole table's CSV for those
// records, in the order chosen, under the same header line.
TEST(CsvOfChosenRecords, AreTheWholeExportsLinesInTheOrderChosen)
{
    pdx::test::TempDir dir;
    std::vector<std::vector<Value>> rows;
    // 5000 records. Each name holds a double quote, so every line checks quote doubling. Note is
    // blank when i is a multiple of 7 and otherwise holds i % 50 m's, so lengths vary; i = 50
    // gives empty text.
    for (int i = 0; i < 5000; ++i)
        rows.push_back({Value::text("r\"" + std::to_string(i)), Value::integer(i),
                        i % 7 ? Value::text(std::string(std::size_t(i % 50), 'm')) : Value::blank()});
    pdx::test::writeTable(dir.path / "T.DB",
                          {{"Name", FieldType::Alpha, 12}, {"Id", FieldType::Long, 0}, {"Note", FieldType::Memo, 10}}, rows);
    const auto table = pdx::Table::open(dir.path / "T.DB");
    // Writes the table's CSV to out.csv with options.rows pointing at chosen (null means every
    // record) and returns the file's bytes. The old file is removed first because the refuse
    // policy will not replace it.
    const auto csvOf = [&](const std::vector<std::uint32_t>* chosen) {
        const auto out = dir.path / "out.csv";
        std::filesystem::remove(out);
        pdx::CsvOptions options;
        options.rows = chosen;
        const pdx::OutputTarget target = pdx::OutputTarget::forPath(out.string(), pdx::ReplacePolicy::refuse());
        pdx::writeTextTable(*table, target, {}, options);
        std::ifstream in(out, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string whole = csvOf(nullptr);
    std::vector<std::string> lines; // the header, then one per record
    // Splits on CRLF and keeps each line's ending; this works because no field holds CRLF, since
    // notes are only m's.
    for (std::size_t at = 0; at < whole.size();) {
        const std::size_t end = whole.find("\r\n", at) + 2;
        lines.push_back(whole.substr(at, end - at));
        at = end;
    }
    // One header line plus one line per record.
    ASSERT_EQ(lines.size(), 5001u);
    std::vector<std::uint32_t> chosen;
    // Picks 4999, 4996, and so on down to 4 and 1: 1667 records in descending order, since 4999 =
    // 3 * 1666 + 1.
    for (int r = 4999; r >= 0; r -= 3)
        chosen.push_back(std::uint32_t(r));
    // Record 1 is chosen a second time, so a record chosen twice must be written twice.
    chosen.push_back(1);
    std::string expected = lines[0];
    for (const std::uint32_t r : chosen)
        expected += lines[r + 1];
    EXPECT_EQ(csvOf(&chosen), expected);
    const std::vector<std::uint32_t> none;
    // An empty choice still writes the header line.
    EXPECT_EQ(csvOf(&none), lines[0]);
}

} // namespace
