// SPDX-License-Identifier: MIT
// Sorting the grid by a click on a column title: the order for every kind of
// value, blanks last, equal values in table order both ways; the progress
// box and its cancel; back to the table's order on another table; the CSV
// still in table order. And the sort itself, below the window, for values
// whose keys agree on a long beginning.

#include <QAbstractItemModelTester>
#include <QCollator>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <map>

#include "datasource.h"
#include "gridsort.h"
#include "gui_support.h"
#include "format/paradox.h"
#include "table_writer.h"

namespace guitest {
namespace {

using pdx::FieldType;
using pdx::test::Value;

// Ids in the order `texts` sort in QCollator's Japanese order (stable:
// equal texts in table order), blank texts last.
std::vector<int> collatorOrder(const std::vector<std::string>& texts)
{
    QCollator collator(QLocale(QLocale::Japanese, QLocale::Japan));
    std::vector<int> ids;
    for (int i = 0; i < int(texts.size()); ++i)
        ids.push_back(i + 1);
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) {
        const QString x = QString::fromStdString(texts[std::size_t(a - 1)]);
        const QString y = QString::fromStdString(texts[std::size_t(b - 1)]);
        if (x.isEmpty() || y.isEmpty())
            return !x.isEmpty() && y.isEmpty();
        return collator.compare(x, y) < 0;
    });
    return ids;
}

class Sort : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        db_ = tmp() / "db";
        fs::create_directories(db_);
    }

    QHeaderView* header() const { return form->DBGrid1->horizontalHeader(); }

    int columnOf(const QString& title) const
    {
        for (int c = 0; c < form->DataSource1->columnCount(); ++c)
            if (form->DataSource1->headerData(c, Qt::Horizontal).toString() == title)
                return c;
        ADD_FAILURE() << "no column " << title.toStdString();
        return 0;
    }

    // Clicks the title of `column` and waits for the sort to end.
    void clickTitle(int column)
    {
        QSignalSpy finished(form->GridSort1, &TGridSort::Finished);
        QHeaderView* h = header();
        // The grid's current cell moves with clicks; bring the title into view first.
        form->DBGrid1->scrollTo(form->DataSource1->index(form->DBGrid1->currentIndex().row(), column));
        const QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
        if (form->GridSort1->Busy()) {
            ASSERT_TRUE(finished.wait(20000));
        }
    }

    QString cell(int row, int column) const { return form->DataSource1->index(row, column).data().toString(); }

    std::vector<int> idsShown() const
    {
        std::vector<int> ids;
        for (int r = 0; r < form->DataSource1->rowCount(); ++r)
            ids.push_back(cell(r, 0).toInt());
        return ids;
    }

    fs::path db_;
};

// Ten records with every kind of value, blanks and equal values among them.
TEST_F(Sort, EveryKindSortsByValueBlanksLastEqualValuesInTableOrder)
{
    const Value b = Value::blank();
    const auto ts = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
        return Value::timestamp(y, mo, d, h, mi, s, ms);
    };
    const std::string prefix = "The same long beginning for every one of these notes, in the memo ";
    const std::vector<std::string> names = {"さくら", "アイ", "", "あい", "abc", "ABC", "亜", "さくら", "Zeta", "１０"};
    const std::vector<std::string> memos = {"line one\r\nline two", prefix + "b", "", prefix + "a", "ｶﾀｶﾅ", "カタカナ",
                                            prefix, "かたかな", "Ab", "ab"};
    const std::vector<std::string> rich = {"東京", "大阪", "京都", "", "札幌", "Tokyo", "osaka", "東京", "名古屋", ""};
    std::vector<std::vector<Value>> rows;
    const std::vector<std::vector<Value>> typed = {
        // Short, Number, Date, Time, Timestamp, BCD, Logical, Binary, Bytes
        {Value::integer(5), Value::number(2.5), Value::date(2024, 4, 1), Value::time(43200000), ts(2024, 4, 1, 12, 0, 0),
         Value::bcd("-1234.50"), Value::logical(true), Value::bytes(std::string(10, 'x')), Value::bytes("\x01")},
        {Value::integer(-3), Value::number(-1e10), Value::date(1999, 12, 31), Value::time(1), ts(2024, 4, 1, 11, 59, 59, 999),
         Value::bcd("0.01"), Value::logical(false), Value::bytes(std::string(3, 'x')), b},
        {b, b, b, b, b, b, b, b, b},
        {Value::integer(0), Value::number(0.1), Value::date(1, 1, 1), Value::time(86399999), ts(1899, 12, 30, 0, 0, 0),
         Value::bcd("123456789012345678901234567890.12"), Value::logical(true), Value::bytes(std::string(1000, 'x')),
         Value::bytes("\x02")},
        {Value::integer(5), Value::number(2.5), Value::date(2024, 4, 1), Value::time(0), ts(2024, 4, 1, 12, 0, 0),
         Value::bcd("-0.01"), Value::logical(false), Value::bytes(std::string(10, 'y')), Value::bytes("\x03")},
        {Value::integer(100), Value::number(1e-5), Value::date(2000, 2, 29), Value::time(43200000), ts(9999, 12, 31, 23, 59, 59),
         Value::bcd("12.00"), Value::logical(true), Value::bytes("x"), b},
        {Value::integer(-3), Value::number(-0.5), Value::date(1970, 1, 1), Value::time(3600000), ts(1970, 1, 1, 0, 0, 0),
         Value::bcd("0.00"), b, Value::bytes("xy"), Value::bytes("\x04")},
        {Value::integer(7), Value::number(3), b, Value::time(60000), b, Value::bcd("-123456789012345678901234567890.12"),
         Value::logical(false), b, Value::bytes("\x05")},
        {b, Value::number(1e300), Value::date(2100, 1, 1), b, ts(2000, 1, 1, 0, 0, 0, 1), Value::bcd("12"),
         Value::logical(true), Value::bytes(std::string(5000, 'x')), b},
        {Value::integer(-32767), b, Value::date(1899, 12, 30), Value::time(500), ts(2000, 1, 1, 0, 0, 0), Value::bcd("0.1"),
         Value::logical(false), Value::bytes("wxyz"), Value::bytes("\x06")},
    };
    const auto text = [](const std::string& s) { return s.empty() ? Value::blank() : Value::text(pdx::test::toCp932(s)); };
    for (std::size_t i = 0; i < typed.size(); ++i) {
        std::vector<Value> row = {Value::integer(std::int64_t(i) + 1), text(names[i]), text(memos[i]),
                                  rich[i].empty() ? Value::blank()
                                                  : Value::bytes(pdx::test::formattedMemo(pdx::test::toCp932(rich[i])))};
        row.insert(row.end(), typed[i].begin(), typed[i].end());
        rows.push_back(row);
    }
    pdx::test::TableOptions o;
    o.codePage = 932;
    pdx::test::writeTable(db_ / "Kinds.DB",
                          {{"Id", FieldType::AutoIncrement},
                           {"Name", FieldType::Alpha, 20},
                           {"Memo", FieldType::Memo, 20},
                           {"Rich", FieldType::FormattedMemo, 20},
                           {"Short", FieldType::Short},
                           {"Number", FieldType::Number},
                           {"Date", FieldType::Date},
                           {"Time", FieldType::Time},
                           {"Stamp", FieldType::Timestamp},
                           {"BCD", FieldType::BCD, 2},
                           {"Logical", FieldType::Logical},
                           {"Binary", FieldType::Binary, 10},
                           {"Bytes", FieldType::Bytes, 4}},
                          rows, o);
    openFolder(db_);
    ASSERT_EQ(form->DataSource1->rowCount(), 10);

    const std::map<QString, std::vector<int>> ascending = {
        {"Id", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"Name", collatorOrder(names)},
        {"Memo", collatorOrder(memos)},
        {"Rich", collatorOrder(rich)},
        {"Short", {10, 2, 7, 4, 1, 5, 8, 6, 3, 9}},
        {"Number", {2, 7, 6, 4, 1, 5, 8, 9, 3, 10}},
        {"Date", {4, 10, 7, 2, 6, 1, 5, 9, 3, 8}},
        {"Time", {5, 2, 10, 8, 7, 1, 6, 4, 3, 9}},
        {"Stamp", {4, 7, 10, 9, 2, 1, 5, 6, 3, 8}},
        {"BCD", {8, 1, 5, 7, 2, 10, 6, 9, 4, 3}},
        {"Logical", {2, 5, 8, 10, 1, 4, 6, 9, 3, 7}},
        {"Binary", {6, 7, 2, 10, 1, 5, 4, 9, 3, 8}},
        {"Bytes", {1, 4, 5, 7, 8, 10, 2, 3, 6, 9}},
    };
    // The checks of the Japanese order that do not rest on QCollator.
    EXPECT_EQ(ascending.at("Name").back(), 3);
    EXPECT_LT(std::find(ascending.at("Memo").begin(), ascending.at("Memo").end(), 7),
              std::find(ascending.at("Memo").begin(), ascending.at("Memo").end(), 4));

    const QCollator collator(QLocale(QLocale::Japanese, QLocale::Japan));
    QAbstractItemModelTester tester(form->DataSource1, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The record of Id 6 is the current one; it stays current through every sort.
    form->DBGrid1->setCurrentIndex(form->DataSource1->index(5, 0));
    for (const auto& [title, asc] : ascending) {
        SCOPED_TRACE(title.toStdString());
        const int c = columnOf(title);
        const auto texts = [&] {
            std::map<int, QString> m;
            for (int r = 0; r < 10; ++r)
                m[cell(r, 0).toInt()] = cell(r, c);
            return m;
        }();
        // Descending: the runs of equal values the other way round, each
        // keeping table order; blanks still last. Texts are equal as
        // QCollator compares them.
        const bool isText = title == "Name" || title == "Memo" || title == "Rich";
        const auto equal = [&](int x, int y) {
            return isText ? collator.compare(texts.at(x), texts.at(y)) == 0 : texts.at(x) == texts.at(y);
        };
        std::vector<int> desc;
        std::vector<std::vector<int>> runs;
        for (int id : asc) {
            if (texts.at(id).isEmpty())
                continue;
            if (runs.empty() || !equal(runs.back().front(), id))
                runs.push_back({});
            runs.back().push_back(id);
        }
        for (auto it = runs.rbegin(); it != runs.rend(); ++it)
            desc.insert(desc.end(), it->begin(), it->end());
        for (int id : asc)
            if (texts.at(id).isEmpty())
                desc.push_back(id);

        clickTitle(c);
        EXPECT_EQ(idsShown(), asc);
        EXPECT_TRUE(header()->isSortIndicatorShown());
        EXPECT_EQ(header()->sortIndicatorSection(), c);
        EXPECT_EQ(header()->sortIndicatorOrder(), Qt::AscendingOrder);
        EXPECT_EQ(cell(form->DBGrid1->currentIndex().row(), 0), QStringLiteral("6"));
        EXPECT_EQ(form->DataSource1->currentRow(), form->DBGrid1->currentIndex().row());

        clickTitle(c);
        EXPECT_EQ(idsShown(), desc);
        EXPECT_EQ(header()->sortIndicatorOrder(), Qt::DescendingOrder);
        EXPECT_EQ(cell(form->DBGrid1->currentIndex().row(), 0), QStringLiteral("6"));

        clickTitle(c);
        EXPECT_EQ(idsShown(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_FALSE(header()->isSortIndicatorShown());
        EXPECT_EQ(form->GridSort1->Column(), -1);
        EXPECT_EQ(form->DBGrid1->currentIndex().row(), 5);
    }
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_TRUE(dialogs.progress.empty()); // ten records take no time
}

// A sort that takes longer than the set time shows a progress box, modal
// over the window; cancelling it keeps the order shown.
TEST_F(Sort, ProgressBoxAndCancel)
{
    writeSimpleTable(db_, "People", 3000);
    openFolder(db_);
    form->GridSort1->ShowProgressAfterMs = 0;
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("name" + std::to_string(i));
    std::vector<int> expected = collatorOrder(names);
    for (int& id : expected)
        --id; // Ids here start at 0

    dialogs.cancelProgress = [](const FakeDialogs::Progress&) { return true; };
    clickTitle(1);
    ASSERT_EQ(dialogs.progress.size(), 1u);
    EXPECT_FALSE(dialogs.progress[0]->open);
    EXPECT_EQ(form->GridSort1->Column(), -1);
    EXPECT_FALSE(header()->isSortIndicatorShown());
    EXPECT_EQ(cell(2999, 1), QStringLiteral("name2999"));

    dialogs.cancelProgress = nullptr;
    clickTitle(1);
    ASSERT_EQ(dialogs.progress.size(), 2u);
    const FakeDialogs::Progress& box = *dialogs.progress[1];
    EXPECT_FALSE(box.open);
    EXPECT_EQ(box.owner, form.get());
    EXPECT_EQ(box.request.title, QStringLiteral("並べ替え"));
    EXPECT_EQ(box.texts.front(), QStringLiteral("並べ替えています… (0 %)"));
    EXPECT_EQ(form->GridSort1->Column(), 1);
    EXPECT_EQ(idsShown(), expected);
    EXPECT_TRUE(takeMessages().empty());
}

// Another table shows in its own order; "CSV で保存" writes the table in its
// own order whatever the grid shows.
TEST_F(Sort, AnotherTableShowsItsOwnOrderAndTheCsvKeepsTableOrder)
{
    writeSimpleTable(db_, "A", 3);
    writeSimpleTable(db_, "B", 4);
    openFolder(db_);
    clickTitle(0);
    clickTitle(0);
    EXPECT_EQ(idsShown(), (std::vector<int>{2, 1, 0}));

    const fs::path out = tmp() / "out";
    fs::create_directories(out);
    dialogs.saveAnswers.push_back(qpath(out / "a.csv"));
    form->CSV1->trigger();
    EXPECT_EQ(readFile(out / "a.csv"),
              "\xEF\xBB\xBF\"Id\",\"Name\"\r\n0,\"name0\"\r\n1,\"name1\"\r\n2,\"name2\"\r\n");
    EXPECT_EQ(idsShown(), (std::vector<int>{2, 1, 0}));

    clickItem(1);
    EXPECT_EQ(idsShown(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(header()->isSortIndicatorShown());
    EXPECT_EQ(form->GridSort1->Column(), -1);
    clickItem(0);
    EXPECT_EQ(idsShown(), (std::vector<int>{0, 1, 2}));
    clickTitle(1);
    EXPECT_EQ(header()->sortIndicatorOrder(), Qt::AscendingOrder); // a fresh start, not the second click
}

// Below the window: texts whose keys agree on a long beginning, sorted with
// whole keys at once or read again chunk by chunk, give QCollator's order;
// a memo that cannot be read (its .MB is missing) sorts with the blanks.
TEST(SortRows, LongCommonBeginningsWhateverTheMemoryForWholeKeys)
{
    QTemporaryDir tmp;
    const fs::path dir(tmp.path().toStdString());
    // About 100 bytes of key in common: a dozen passes chunk by chunk.
    const std::string beginning = "共通の長い書き出し、Common beginning of many notes 0123456789 ";
    std::vector<std::string> memos;
    for (int i = 0; i < 300; ++i) {
        std::string m = beginning + std::string(std::size_t(i % 7), 'x');
        m += (i % 3 == 0) ? "あ" : (i % 3 == 1) ? "ア" : "a";
        m += std::to_string(i % 11);
        memos.push_back(i % 13 == 0 ? std::string() : m);
    }
    std::vector<std::vector<Value>> rows;
    for (const std::string& m : memos)
        rows.push_back({m.empty() ? Value::blank() : Value::text(pdx::test::toCp932(m))});
    pdx::test::TableOptions o;
    o.codePage = 932;
    pdx::test::writeTable(dir / "Notes.DB", {{"Note", FieldType::Memo, 20}}, rows, o);
    const std::vector<int> expected = collatorOrder(memos);

    const auto table = pdx::Table::open(dir / "Notes.DB");
    for (std::size_t budget : {std::size_t(0), std::size_t(20000), gridsort::Tuning{}.wholeKeyBudget}) {
        SCOPED_TRACE(budget);
        gridsort::Control control;
        const gridsort::RowOrder order = gridsort::sortRows(*table, 0, control, {budget});
        std::vector<int> got;
        for (std::uint32_t r : order.rows)
            got.push_back(int(r) + 1);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(order.valued, 300u - 24u);
        EXPECT_EQ(control.permille, 1000u);
        // Descending and back: the runs of equal values turn round.
        const gridsort::RowOrder back = gridsort::reversed(gridsort::reversed(order));
        EXPECT_EQ(back.rows, order.rows);
    }

    // Without its .MB file only the memos that fit in the record can be read.
    pdx::test::TableOptions noMb = o;
    noMb.writeMb = false;
    pdx::test::writeTable(dir / "Short.DB", {{"Note", FieldType::Memo, 20}},
                          {{Value::text("b")}, {Value::text(std::string(200, 'a'))}, {Value::blank()}, {Value::text("a")}},
                          noMb);
    gridsort::Control control;
    const gridsort::RowOrder order = gridsort::sortRows(*pdx::Table::open(dir / "Short.DB"), 0, control);
    EXPECT_EQ(order.rows, (std::vector<std::uint32_t>{3, 0, 1, 2}));
    EXPECT_EQ(order.valued, 2u);

    // Records the end of the file cuts off sort with the blanks too.
    const pdx::test::TableLayout cut = pdx::test::writeTable(
        dir / "Cut.DB", {{"Name", FieldType::Alpha, 10}},
        {{Value::text("e")}, {Value::text("d")}, {Value::text("c")}, {Value::text("b")}, {Value::text("a")}});
    pdx::test::truncateFile(cut.dbPath, cut.blockOffset(cut.chain.back()) + 6 + 3 * cut.recordSize + 4);
    const gridsort::RowOrder cutOrder = gridsort::sortRows(*pdx::Table::open(dir / "Cut.DB"), 0, control);
    EXPECT_EQ(cutOrder.rows, (std::vector<std::uint32_t>{2, 1, 0, 3, 4}));
    EXPECT_EQ(cutOrder.valued, 3u);
}

} // namespace
} // namespace guitest
