// SPDX-License-Identifier: MIT
// The grid's display format: "日本式" writes dates, timestamps and money as
// a Japanese reader reads them, "標準" as before; the copy keeps the exact
// texts, "表示どおりにコピー" copies the shown ones (rows in the order
// shown), and the sort goes by the values.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "displayformat.h"
#include "findbar.h"
#include "gridsort.h"
#include "gui_support.h"
#include "table_writer.h"

namespace guitest {
namespace {

using pdx::FieldType;
using pdx::test::Value;

class DisplayFormat : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        const fs::path dir = tmp() / "db";
        fs::create_directories(dir);
        // Times are given in milliseconds after midnight: 45000000 ms is 45000 s, or 12.5 hours,
        // shown as 12:30:00, and 500 ms is shown as 00:00:00.500.
        const Value b = Value::blank();
        // Records: a whole amount, a negative one, a fraction (with the
        // milliseconds a time and a timestamp may hold), blanks.
        pdx::test::writeTable(dir / "A.DB",
                              {{"Day", FieldType::Date},
                               {"At", FieldType::Time},
                               {"Stamp", FieldType::Timestamp},
                               {"Price", FieldType::Currency},
                               {"Count", FieldType::Long}},
                              {{Value::date(2024, 4, 1), Value::time(45000000), Value::timestamp(2024, 4, 1, 12, 30, 0),
                                Value::number(1234), Value::integer(1234)},
                               {Value::date(1999, 12, 31), Value::time(500), Value::timestamp(1999, 12, 31, 23, 59, 59, 250),
                                Value::number(-1234), Value::integer(-5)},
                               {b, b, b, Value::number(1234567.5), b},
                               {b, b, b, b, b}});
        // B.DB holds one negative fraction of money, so that the Japanese style can be checked on
        // a second table: -0.5 is expected as "-¥0.50".
        pdx::test::writeTable(dir / "B.DB", {{"Paid", FieldType::Currency}}, {{Value::number(-0.5)}});
        // A.DB is expected to be the table shown after opening, which the row count of 4 checks;
        // later clickItem(1) opens B.DB and clickItem(0) opens A.DB again.
        openFolder(dir);
        EXPECT_EQ(form->DataSource1->rowCount(), 4);
        // A known text on the clipboard means a copy that writes nothing leaves "before" there,
        // and the comparisons with the expected copies fail.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }

    QTableView* grid() const { return form->DBGrid1; }
    // Looks up one of the grid's actions by its object name, such as "GridCopy" or
    // "GridStyleJapanese".
    QAction* action(const char* name) const { return grid()->findChild<QAction*>(QString::fromLatin1(name)); }
    // Collects what the model's data() gives for each cell, one string per row with the cells
    // joined by '|'; blank cells add nothing, so an all-blank row of five columns is "||||".
    QStringList rows() const
    {
        QStringList out;
        for (int r = 0; r < form->DataSource1->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < form->DataSource1->columnCount(); ++c)
                cells << form->DataSource1->index(r, c).data().toString();
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
    // Selects every cell, then copies either with the Ctrl+C key sent to the grid or with the
    // named menu action, and returns the clipboard's text. The grid gets focus first so that the
    // key event reaches it.
    QString copyAll(const char* command)
    {
        action("GridSelectAll")->trigger();
        if (QByteArray(command) == "ctrl+c") {
            grid()->setFocus();
            QTest::keyClick(grid(), Qt::Key_C, Qt::ControlModifier);
        } else {
            action(command)->trigger();
        }
        return QGuiApplication::clipboard()->text();
    }
};

// Standard texts: dates with '-', money as a plain number that keeps only the decimals it has
// (1234567.5), and Long values unformatted.
const QStringList kStandard{
    QStringLiteral("2024-04-01|12:30:00|2024-04-01 12:30:00|1234|1234"),
    QStringLiteral("1999-12-31|00:00:00.500|1999-12-31 23:59:59.250|-1234|-5"),
    QStringLiteral("|||1234567.5|"),
    QStringLiteral("||||"),
};
// Japanese texts: dates with '/', money with the yen sign, thousands separators and, for
// fractions, two decimals (1234567.5 becomes "¥1,234,567.50"), and the minus before the yen sign.
// Times, and the fractions of seconds in times and timestamps, are unchanged.
const QStringList kJapanese{
    QStringLiteral("2024/04/01|12:30:00|2024/04/01 12:30:00|¥1,234|1234"),
    QStringLiteral("1999/12/31|00:00:00.500|1999/12/31 23:59:59.250|-¥1,234|-5"),
    QStringLiteral("|||¥1,234,567.50|"),
    QStringLiteral("||||"),
};
// Copies separate cells with tabs and end every row with "\n", the last one included; the
// all-blank row becomes four tabs.
const QString kStandardCopy = QStringLiteral("2024-04-01\t12:30:00\t2024-04-01 12:30:00\t1234\t1234\n"
                                             "1999-12-31\t00:00:00.500\t1999-12-31 23:59:59.250\t-1234\t-5\n"
                                             "\t\t\t1234567.5\t\n"
                                             "\t\t\t\t\n");
const QString kJapaneseCopy = QStringLiteral("2024/04/01\t12:30:00\t2024/04/01 12:30:00\t¥1,234\t1234\n"
                                             "1999/12/31\t00:00:00.500\t1999/12/31 23:59:59.250\t-¥1,234\t-5\n"
                                             "\t\t\t¥1,234,567.50\t\n"
                                             "\t\t\t\t\n");

TEST_F(DisplayFormat, TheSubmenuSwitchesTheShownTextsTheCopyKeepsTheExactOnes)
{
    // The menu: the copy entry after the other copies, the submenu last,
    // "標準" chosen.
    auto* menu = grid()->findChild<QMenu*>(QStringLiteral("GridMenu"));
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The "as shown" entry has to come directly after "見出し付きでコピー".
    EXPECT_TRUE(texts.indexOf(QStringLiteral("表示どおりにコピー")) == texts.indexOf(QStringLiteral("見出し付きでコピー")) + 1)
        << texts.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(texts.last(), QStringLiteral("表示形式"));
    QMenu* styles = menu->actions().last()->menu();
    ASSERT_NE(styles, nullptr);
    QStringList choices;
    for (QAction* a : styles->actions())
        choices << a->text() + (a->isChecked() ? QStringLiteral("*") : QString());
    // "*" marks the checked choice, so the standard style must be the only one chosen at the
    // start.
    EXPECT_EQ(choices, (QStringList{QStringLiteral("標準*"), QStringLiteral("日本式")}));

    EXPECT_EQ(rows(), kStandard);
    // In the standard style the as-shown copy equals the exact copy.
    EXPECT_EQ(copyAll("GridCopyAsShown"), kStandardCopy);

    // The second choice of the submenu is "日本式".
    styles->actions().at(1)->trigger();
    EXPECT_TRUE(action("GridStyleJapanese")->isChecked());
    EXPECT_FALSE(action("GridStyleStandard")->isChecked());
    EXPECT_EQ(rows(), kJapanese);
    // Ctrl+C and the copy with titles still give the standard texts; only GridCopyAsShown follows
    // the chosen style.
    EXPECT_EQ(copyAll("ctrl+c"), kStandardCopy);
    EXPECT_EQ(copyAll("GridCopyAsShown"), kJapaneseCopy);
    EXPECT_EQ(copyAll("GridCopyWithTitles"), QStringLiteral("Day\tAt\tStamp\tPrice\tCount\n") + kStandardCopy);

    // Kept when another table opens, and when this one opens again.
    clickItem(1);
    ASSERT_EQ(form->DataSource1->rowCount(), 1);
    // The style stays chosen when B.DB opens: -0.5 is shown as "-¥0.50".
    EXPECT_EQ(rows(), QStringList{QStringLiteral("-¥0.50")});
    clickItem(0);
    EXPECT_EQ(rows(), kJapanese);

    styles->actions().at(0)->trigger();
    EXPECT_TRUE(action("GridStyleStandard")->isChecked());
    EXPECT_EQ(rows(), kStandard);
    EXPECT_EQ(copyAll("ctrl+c"), kStandardCopy);
    EXPECT_EQ(copyAll("GridCopyAsShown"), kStandardCopy);
}

TEST_F(DisplayFormat, TheSortGoesByTheValuesCopiesAndFindTakeTheRowsAsSorted)
{
    // Sets the Japanese style directly, without going through the menu.
    displayformat::choose(*form, pdx::browse::cells::Style::Japanese);
    // As texts "¥1,234,567.50" comes before "¥1,234" and "-¥1,234" after
    // both; by value the order is -1234, 1234, 1234567.5, blank.
    QSignalSpy finished(form->GridSort1, &TGridSort::Finished);
    // Sorts Price ascending. The sort can still be running when SortBy returns, so the test waits
    // for Finished only while Busy() says it is.
    form->GridSort1->SortBy(3, Qt::AscendingOrder);
    if (form->GridSort1->Busy()) {
        ASSERT_TRUE(finished.wait(20000));
    }
    QStringList prices;
    for (int r = 0; r < form->DataSource1->rowCount(); ++r)
        prices << form->DataSource1->index(r, 3).data().toString();
    EXPECT_EQ(prices, (QStringList{QStringLiteral("-¥1,234"), QStringLiteral("¥1,234"),
                                   QStringLiteral("¥1,234,567.50"), QString()}));

    // The copies take the rows as shown, in both forms.
    const QItemSelection firstTwo(form->DataSource1->index(0, 0), form->DataSource1->index(1, 3));
    // After the sort the first two rows are the -1234 and the 1234 records; columns 0 to 3 leave
    // Count out of the copy.
    grid()->selectionModel()->select(firstTwo, QItemSelectionModel::ClearAndSelect);
    action("GridCopy")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("1999-12-31\t00:00:00.500\t1999-12-31 23:59:59.250\t-1234\n"
                             "2024-04-01\t12:30:00\t2024-04-01 12:30:00\t1234\n"));
    action("GridCopyAsShown")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("1999/12/31\t00:00:00.500\t1999/12/31 23:59:59.250\t-¥1,234\n"
                             "2024/04/01\t12:30:00\t2024/04/01 12:30:00\t¥1,234\n"));

    // Find goes through the rows as shown too.
    auto* bar = form->findChild<FindBar*>();
    ASSERT_NE(bar, nullptr);
    bar->open();
    // The search starts from row 0, which after the sort holds the 1999 record. "2024/04" is found
    // in row 1, the row the 2024 record is shown in after sorting.
    grid()->setCurrentIndex(form->DataSource1->index(0, 0));
    bar->FindText->setText(QStringLiteral("2024/04"));
    bar->find(true);
    EXPECT_EQ(grid()->currentIndex(), form->DataSource1->index(1, 0));
}

TEST_F(DisplayFormat, FindLooksForTheShownTexts)
{
    auto* bar = form->findChild<FindBar*>();
    ASSERT_NE(bar, nullptr);
    bar->open();
    // Each search starts again from cell (0,0). It returns the found cell as (column, row), or
    // (-1,-1) when the bar's message is kNotFound.
    const auto find = [&](const QString& text) {
        form->DBGrid1->setCurrentIndex(form->DataSource1->index(0, 0));
        bar->FindText->setText(text);
        bar->find(true);
        const QModelIndex at = form->DBGrid1->currentIndex();
        return bar->Message->text() == FindBar::kNotFound ? QPoint(-1, -1) : QPoint(at.column(), at.row());
    };
    // In the standard style only the standard texts are found: the slash date and the yen sign are
    // not.
    EXPECT_EQ(find(QStringLiteral("1999-12")), QPoint(0, 1));
    EXPECT_EQ(find(QStringLiteral("1999/12")), QPoint(-1, -1));
    EXPECT_EQ(find(QStringLiteral("¥")), QPoint(-1, -1));

    displayformat::choose(*form, pdx::browse::cells::Style::Japanese);
    EXPECT_EQ(find(QStringLiteral("1999/12")), QPoint(0, 1));
    // "31 23:59" occurs only in the timestamp's shown text (column 2); the date column shows the
    // day alone.
    EXPECT_EQ(find(QStringLiteral("31 23:59")), QPoint(2, 1));
    EXPECT_EQ(find(QStringLiteral("1999-12")), QPoint(-1, -1));
    EXPECT_EQ(find(QStringLiteral("¥1,234,567")), QPoint(3, 2));
    // The first cell with "-¥" is the -1234 price in row 1.
    EXPECT_EQ(find(QStringLiteral("-¥")), QPoint(3, 1));
}

} // namespace
} // namespace guitest
