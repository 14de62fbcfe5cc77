// SPDX-License-Identifier: MIT
// The filter bar: opening by key and menu, conditions on the grid's
// columns, a value that cannot be read, all / any, the count, sort after
// filter, Esc and 解除, the status bar's count, a new table, a cancel of a
// long filter, and saving the records shown.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "background.h"
#include "datasource.h"
#include "filterbar.h"
#include "gridsort.h"
#include "gui_support.h"
#include "table_writer.h"
#include "viewsave.h"

namespace guitest {
namespace {

using pdx::FieldType;
using pdx::test::Value;

// Five records, one per row of the grid, covering each field type. "apple" and "APPLE pie" differ
// only in case, which the case tests rely on. "cherry" is blank in every column but Name. The
// times are in milliseconds: 45000000 is 12:30:00 and 45000500 is 12:30:00.500, as the CSV below
// shows.
const std::vector<std::vector<Value>> kRows = {
    {Value::text("apple"), Value::integer(5), Value::date(2024, 4, 1), Value::time(45000000), Value::logical(true)},
    {Value::text("Banana"), Value::integer(-3), Value::date(2023, 12, 31), Value::time(28800000), Value::logical(false)},
    {Value::text("cherry"), Value::blank(), Value::blank(), Value::blank(), Value::blank()},
    {Value::text("APPLE pie"), Value::integer(10), Value::date(2024, 4, 2), Value::time(45000500), Value::logical(true)},
    {Value::text("date"), Value::integer(7), Value::date(2024, 5, 1), Value::time(3600000), Value::logical(false)},
};

// Fixture that writes Fruit.DB and a three-record table named Other into one folder and opens it.
// The five-record check shows Fruit is the table displayed first.
class Filter : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The bar is looked up by object name, so renaming it stops every test here.
        bar = form->findChild<FilterBar*>(QStringLiteral("FilterBar1"));
        ASSERT_NE(bar, nullptr);
        dir = tmp() / "db";
        fs::create_directories(dir);
        pdx::test::writeTable(dir / "Fruit.DB",
                              {{"Name", FieldType::Alpha, 20},
                               {"Qty", FieldType::Long, 0},
                               {"Day", FieldType::Date, 0},
                               {"At", FieldType::Time, 0},
                               {"Ok", FieldType::Logical, 0}},
                              kRows);
        // Other is only used later, when clickItem(1) switches the grid to a second table.
        writeSimpleTable(dir, "Other", 3);
        openFolder(dir);
        ASSERT_EQ(form->DataSource1->rowCount(), 5);
    }

    // Sets row `i` (added when missing) to column `column` (-1: 全列),
    // operator `op` (its text) and the values.
    void setRow(std::size_t i, int column, const QString& op, const QString& value, const QString& value2 = {})
    {
        // The bar always holds at least one row; addRow appends until index `i` exists, so a
        // condition can be set on a row that is not there yet.
        while (bar->Rows.size() <= i)
            bar->addRow();
        FilterBar::Row& row = bar->Rows[i];
        // Item 0 of the Column combo is 全列 and each column follows it. Column c is therefore item
        // c + 1, and -1 selects 全列.
        row.Column->setCurrentIndex(column + 1);
        // The operator's position in FilterBar::kOperators is used as the combo index. This
        // assumes the combo lists the operators in that array's order.
        row.Operator->setCurrentIndex(int(std::find(FilterBar::kOperators.begin(), FilterBar::kOperators.end(), op)
                                          - FilterBar::kOperators.begin()));
        row.Value->setText(value);
        row.Value2->setText(value2);
    }

    // The Name of every row shown.
    std::vector<QString> names() const
    {
        std::vector<QString> out;
        // Reads column 0 through the model, so the result reflects both the filter and any sort
        // now applied.
        for (int r = 0; r < form->DataSource1->rowCount(); ++r)
            out.push_back(form->DataSource1->index(r, 0).data().toString());
        return out;
    }

    FilterBar* bar = nullptr;
    fs::path dir;
};

TEST_F(Filter, CtrlShiftFAndTheMenuOpenTheBarEscapeShowsEveryRecordAgain)
{
    EXPECT_FALSE(bar->isVisible());
    form->DBGrid1->setFocus();
    QTest::keyClick(form->DBGrid1, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->Rows.front().Value->hasFocus());
    EXPECT_EQ(bar->Rows.front().Column->itemText(0), QStringLiteral("全列"));
    EXPECT_EQ(bar->Rows.front().Column->itemText(1), QStringLiteral("Name"));
    EXPECT_EQ(bar->Join->itemText(0), QStringLiteral("すべてを満たす"));
    EXPECT_EQ(bar->Join->itemText(1), QStringLiteral("いずれかを満たす"));
    // 範囲 shows the second value.
    setRow(0, 1, QStringLiteral("範囲"), QStringLiteral("0"), QStringLiteral("6"));
    EXPECT_TRUE(bar->Rows.front().Value2->isVisible());
    // Return in the value box applies the conditions. Here Qty within 0..6 leaves only apple (5).
    // Banana is -3, APPLE pie is 10, date is 7 and cherry is blank.
    QTest::keyClick(bar->Rows.front().Value, Qt::Key_Return);
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("apple")}));
    EXPECT_EQ(bar->Count->text(), QStringLiteral("5 件中 1 件"));
    // The status bar keeps the table's count.
    EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 5"));
    // Esc hides the bar, drops the filter so all five records return, and gives focus back to the
    // grid.
    QTest::keyClick(bar->Rows.front().Value, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(form->DataSource1->rowCount(), 5);
    EXPECT_TRUE(form->DBGrid1->hasFocus());

    // The grid's context menu opens it too.
    auto* menu = form->DBGrid1->findChild<QMenu*>(QStringLiteral("GridMenu"));
    ASSERT_NE(menu, nullptr);
    QAction* entry = nullptr;
    // The menu entry is found by its label, so a changed label fails the test here.
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("絞り込み…"))
            entry = a;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(Filter, OperatorsOnEveryKindOfColumnAndAllOrAny)
{
    bar->open();
    struct Case {
        int column;
        const char* op;
        const char* value;
        const char* value2;
        std::vector<const char*> names;
    };
    // Worked cases. Qty > 5 gives APPLE pie (10) and date (7); ≥ adds apple (5); a blank Qty is
    // never matched by a comparison. "=" banana finds Banana because case is ignored by default.
    // "-12-" finds Banana's date through its 2023-12-31 text. 範囲 accepts both the slash and the
    // hyphen date forms. On 全列, "cherry" is blank in four columns yet 空欄 matches nothing.
    const std::vector<Case> cases = {
        {0, "を含む", "apple", "", {"apple", "APPLE pie"}},
        {0, "=", "banana", "", {"Banana"}},
        {0, "≠", "banana", "", {"apple", "cherry", "APPLE pie", "date"}},
        {1, ">", "5", "", {"APPLE pie", "date"}},
        {1, "≥", "5", "", {"apple", "APPLE pie", "date"}},
        {1, "<", "5", "", {"Banana"}},
        {1, "≤", "-3", "", {"Banana"}},
        {1, "空欄", "", "", {"cherry"}},
        {1, "空欄でない", "", "", {"apple", "Banana", "APPLE pie", "date"}},
        {2, "範囲", "2024/04/01", "2024-04-30", {"apple", "APPLE pie"}},
        {2, "を含む", "-12-", "", {"Banana"}},
        {3, "≥", "12:30", "", {"apple", "APPLE pie"}},
        {4, "=", "false", "", {"Banana", "date"}},
        {-1, "を含む", "date", "", {"date"}},
        {-1, "空欄", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.value);
        setRow(0, c.column, QString::fromUtf8(c.op), QString::fromUtf8(c.value), QString::fromUtf8(c.value2));
        // apply() returns true when the conditions were read and the filter applied. The cases
        // below return false.
        ASSERT_TRUE(bar->apply());
        std::vector<QString> expected;
        for (const char* n : c.names)
            expected.push_back(QString::fromUtf8(n));
        EXPECT_EQ(names(), expected);
        // The count reads "total 件中 shown 件", with the total fixed at the table's five records.
        EXPECT_EQ(bar->Count->text(), QStringLiteral("5 件中 %1 件").arg(expected.size()));
        EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 5"));
    }

    // Two conditions: all, then any; a row removed.
    setRow(0, 0, QStringLiteral("を含む"), QStringLiteral("a"));
    bar->AddButton->click();
    ASSERT_EQ(bar->Rows.size(), 2u);
    setRow(1, 1, QStringLiteral(">"), QStringLiteral("6"));
    ASSERT_TRUE(bar->apply());
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("APPLE pie"), QStringLiteral("date")}));
    bar->Join->setCurrentIndex(1);
    ASSERT_TRUE(bar->apply());
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("apple"), QStringLiteral("Banana"),
                                            QStringLiteral("APPLE pie"), QStringLiteral("date")}));
    // Removing row 0 leaves only the Qty > 6 condition. With a single row left its Remove button
    // is disabled, so the bar can't become empty.
    bar->Rows[0].Remove->click();
    ASSERT_EQ(bar->Rows.size(), 1u);
    EXPECT_FALSE(bar->Rows[0].Remove->isEnabled());
    ASSERT_TRUE(bar->apply());
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("APPLE pie"), QStringLiteral("date")}));
    // Case as the find bar has it.
    setRow(0, 0, QStringLiteral("を含む"), QStringLiteral("APPLE"));
    // MatchCase applies to the filter as to the find bar: "APPLE" now matches only "APPLE pie",
    // not "apple".
    bar->MatchCase->setChecked(true);
    ASSERT_TRUE(bar->apply());
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("APPLE pie")}));

    // 解除 shows every record; the bar stays.
    bar->ClearButton->click();
    EXPECT_EQ(form->DataSource1->rowCount(), 5);
    EXPECT_TRUE(bar->Count->text().isEmpty());
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(Filter, TheJapaneseDisplayFormatIsReadAndShown)
{
    bar->open();
    // Under the Japanese style, を含む compares against the date as that style displays it, which the
    // "2024/04" needle matches for both April records. Under Standard, "=" still reads "2024/5/1",
    // a slash date without zero padding.
    form->DataSource1->setStyle(cellvalue::Style::Japanese);
    setRow(0, 2, QStringLiteral("を含む"), QStringLiteral("2024/04"));
    ASSERT_TRUE(bar->apply());
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("apple"), QStringLiteral("APPLE pie")}));
    form->DataSource1->setStyle(cellvalue::Style::Standard);
    setRow(0, 2, QStringLiteral("="), QStringLiteral("2024/5/1"));
    ASSERT_TRUE(bar->apply());
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("date")}));
}

TEST_F(Filter, AValueThatCannotBeReadIsSaidAndNothingIsFiltered)
{
    bar->open();
    struct Case {
        int column;
        const char* op;
        const char* value;
        const char* value2;
        const char* message;
    };
    // Each unreadable value names itself and the type expected. For 範囲 it is the second value,
    // 2024/13/01, that is reported. An empty value for "=" asks for input instead.
    const std::vector<Case> cases = {
        {1, ">", "five", "", "「five」は数値 (例: 1234.5、¥1,234)として読めません"},
        {2, "範囲", "2024/01/01", "2024/13/01", "「2024/13/01」は日付 (例: 2024-04-01、2024/04/01)として読めません"},
        {3, "=", "25時", "", "「25時」は時刻 (例: 12:30:00)として読めません"},
        {4, "=", "yes", "", "「yes」は論理値 (TRUE または FALSE)として読めません"},
        {1, "=", "", "", "値を入力してください"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        setRow(0, c.column, QString::fromUtf8(c.op), QString::fromUtf8(c.value), QString::fromUtf8(c.value2));
        // A failed apply leaves every record shown and the count empty; the error appears only in
        // the bar's Message.
        EXPECT_FALSE(bar->apply());
        EXPECT_EQ(bar->Message->text(), QString::fromUtf8(c.message));
        EXPECT_EQ(form->DataSource1->rowCount(), 5);
        EXPECT_TRUE(bar->Count->text().isEmpty());
    }
    // With two rows the message names the condition.
    setRow(0, 0, QStringLiteral("を含む"), QStringLiteral("a"));
    // Row 0 is valid and row 1 is not. The prefix 条件 2 numbers conditions from one.
    setRow(1, 1, QStringLiteral("<"), QStringLiteral("x"));
    EXPECT_FALSE(bar->apply());
    EXPECT_EQ(bar->Message->text(), QStringLiteral("条件 2: 「x」は数値 (例: 1234.5、¥1,234)として読めません"));
    // No message box is raised; errors stay in the bar.
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(Filter, SortWorksOnTheFilteredRowsAndANewTableClosesTheFilter)
{
    bar->open();
    setRow(0, 1, QStringLiteral("空欄でない"), QString());
    ASSERT_TRUE(bar->apply());
    ASSERT_EQ(form->DataSource1->rowCount(), 4);
    // The spy is made before SortBy so that a background sort that finishes quickly still records
    // its Finished signal. Finished is only awaited when the sort is still Busy.
    QSignalSpy finished(form->GridSort1, &TGridSort::Finished);
    form->GridSort1->SortBy(1, Qt::DescendingOrder);
    if (form->GridSort1->Busy()) {
        ASSERT_TRUE(finished.wait(20000));
    }
    // Sorting Qty descending within the four non-blank records gives 10, 7, 5, -3.
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("APPLE pie"), QStringLiteral("date"), QStringLiteral("apple"),
                                            QStringLiteral("Banana")}));
    // A new filter keeps the order.
    setRow(0, 1, QStringLiteral("≥"), QStringLiteral("5"));
    ASSERT_TRUE(bar->apply());
    // Re-filtering with ≥ 5 keeps the descending order rather than returning to table order.
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("APPLE pie"), QStringLiteral("date"), QStringLiteral("apple")}));
    // Without the filter, every record in the sorted order.
    bar->clear();
    // After clear() all five records keep the sort, and cherry, whose Qty is blank, comes last.
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("APPLE pie"), QStringLiteral("date"), QStringLiteral("apple"),
                                            QStringLiteral("Banana"), QStringLiteral("cherry")}));
    ASSERT_TRUE(bar->apply());
    // SortBy with column -1 puts the filtered records back in table order: rows 0, 3 and 4.
    form->GridSort1->SortBy(-1, Qt::AscendingOrder);
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("apple"), QStringLiteral("APPLE pie"), QStringLiteral("date")}));

    // Another table: all its records, the bar closed.
    clickItem(1);
    EXPECT_EQ(form->DataSource1->rowCount(), 3);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(bar->Count->text().isEmpty());
    EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 3"));
    EXPECT_EQ(bar->Rows.front().Column->itemText(2), QStringLiteral("Name"));
}

TEST_F(Filter, SavingTheShownRecordsWritesTheirCsvInTheOrderShown)
{
    bar->open();
    // Name ≠ cherry leaves four records, which are then sorted Qty descending, so the file must
    // follow that order.
    setRow(0, 0, QStringLiteral("≠"), QStringLiteral("cherry"));
    ASSERT_TRUE(bar->apply());
    form->GridSort1->SortBy(1, Qt::DescendingOrder);
    if (form->GridSort1->Busy()) {
        QSignalSpy finished(form->GridSort1, &TGridSort::Finished);
        ASSERT_TRUE(finished.wait(20000));
    }
    const fs::path out = tmp() / "out";
    fs::create_directories(out);
    const fs::path file = out / "view.csv";
    // The fake dialog answers the next save request with this path; saveRequests counts the
    // dialogs asked.
    dialogs.saveAnswers.push_back(qpath(file));
    viewsave::save(*form);
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    // The expected CSV starts with a UTF-8 BOM and uses CRLF line ends. Names and text are quoted,
    // while numbers, dates, times and logicals are not. Milliseconds appear only when nonzero, as
    // in 12:30:00.500.
    const std::string expected =
        "\xEF\xBB\xBF\"Name\",\"Qty\",\"Day\",\"At\",\"Ok\"\r\n"
        "\"APPLE pie\",10,2024-04-02,12:30:00.500,TRUE\r\n"
        "\"date\",7,2024-05-01,01:00:00,FALSE\r\n"
        "\"apple\",5,2024-04-01,12:30:00,TRUE\r\n"
        "\"Banana\",-3,2023-12-31,08:00:00,FALSE\r\n";
    EXPECT_EQ(readFile(file), expected);
    EXPECT_TRUE(takeMessages().empty());

    // An existing file: asked first; "いいえ" keeps it, "はい" replaces it.
    writeFile(file, "old");
    dialogs.saveAnswers.push_back(qpath(file));
    dialogs.messageAnswers.push_back(platform::mrNo);
    viewsave::save(*form);
    EXPECT_EQ(readFile(file), "old");
    ASSERT_EQ(takeMessages().size(), 1u);
    dialogs.saveAnswers.push_back(qpath(file));
    dialogs.messageAnswers.push_back(platform::mrYes);
    viewsave::save(*form);
    EXPECT_EQ(readFile(file), expected);
    const auto asked = takeMessages();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].request.text, TForm1::kOverwriteQuestion);

    // The database folder is refused.
    dialogs.saveAnswers.push_back(qpath(dir / "x.csv"));
    viewsave::save(*form);
    EXPECT_FALSE(fs::exists(dir / "x.csv"));
    const auto refused = takeMessages();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].request.text, TForm1::kFolderRefused);

    // "CSV で保存" still writes the whole table in its order.
    const fs::path whole = out / "whole.csv";
    dialogs.saveAnswers.push_back(qpath(whole));
    // CSV1 ignores both the filter and the sort: cherry is back with empty fields, and the records
    // follow table order.
    form->CSV1->trigger();
    EXPECT_EQ(readFile(whole), "\xEF\xBB\xBF\"Name\",\"Qty\",\"Day\",\"At\",\"Ok\"\r\n"
                               "\"apple\",5,2024-04-01,12:30:00,TRUE\r\n"
                               "\"Banana\",-3,2023-12-31,08:00:00,FALSE\r\n"
                               "\"cherry\",,,,\r\n"
                               "\"APPLE pie\",10,2024-04-02,12:30:00.500,TRUE\r\n"
                               "\"date\",7,2024-05-01,01:00:00,FALSE\r\n");
}

TEST(FilterLong, ACancelStopsTheFilterAndKeepsTheGridAsItWas)
{
    // A table long enough that the filter is still running when the
    // progress box opens (at once here) and is cancelled.
    pdx::test::TempDir tmp;
    FakeDialogs dialogs;
    std::vector<std::vector<Value>> rows;
    // 300000 records named "row N", all of which fall between "a" and "z".
    for (int i = 0; i < 300000; ++i)
        rows.push_back({Value::text("row " + std::to_string(i)), Value::integer(i)});
    pdx::test::writeTable(tmp.path / "Big.DB", {{"Name", FieldType::Alpha, 16}, {"N", FieldType::Long, 0}}, rows);
    auto form = std::make_unique<TForm1>();
    form->show();
    dialogs.folderAnswers.push_back(qpath(tmp.path));
    form->menuParadoxOpen->trigger();
    ASSERT_EQ(form->DataSource1->rowCount(), 300000);
    auto* bar = form->findChild<FilterBar*>(QStringLiteral("FilterBar1"));
    ASSERT_NE(bar, nullptr);
    bar->open();
    // Conditions that every record meets, each comparing text in Japanese
    // order twice: long enough for the box to open and be cancelled while
    // the records are read.
    for (std::size_t i = 0; i < 20; ++i) {
        while (bar->Rows.size() <= i)
            bar->addRow();
        // Item 1 is the Name column, since item 0 is 全列.
        bar->Rows[i].Column->setCurrentIndex(1);
        bar->Rows[i].Operator->setCurrentIndex(7); // 範囲
        bar->Rows[i].Value->setText(QStringLiteral("a"));
        bar->Rows[i].Value2->setText(QStringLiteral("z"));
    }
    // The previous delay is kept so it can be restored after apply(), whatever apply returns.
    const int delay = BackgroundWork::progressDelay();
    BackgroundWork::setProgressDelay(0);
    // The progress box is modal: a timer of the test's finds it and cancels.
    bool cancelled = false;
    QTimer look;
    // The timer fires from within the event loop of the modal box that apply() runs. It does
    // nothing until that box is the active modal widget, and it clicks Cancel only once.
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog || cancelled)
            return;
        EXPECT_EQ(dialog->labelText(), FilterBar::kFiltering);
        if (QPushButton* b = dialog->findChild<QPushButton*>()) {
            EXPECT_EQ(b->text(), BackgroundWork::kCancel);
            b->click();
            cancelled = true;
        }
    });
    look.start(1);
    // apply() blocks here until the work ends or is cancelled; the timer does the cancelling
    // meanwhile.
    const bool applied = bar->apply();
    BackgroundWork::setProgressDelay(delay);
    look.stop();
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(applied);
    EXPECT_EQ(bar->Message->text(), FilterBar::kCancelled);
    // A cancelled filter leaves all 300000 records shown and no count.
    EXPECT_EQ(form->DataSource1->rowCount(), 300000);
    EXPECT_TRUE(bar->Count->text().isEmpty());
}

} // namespace
} // namespace guitest
