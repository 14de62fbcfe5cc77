// SPDX-License-Identifier: MIT
// Selecting and copying in the grid; long work with progress and cancel.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "background.h"
#include "gridcopy.h"
#include "gui_support.h"
#include "table_writer.h"

namespace guitest {
namespace {

using pdx::FieldType;
using pdx::test::Value;

// Four records exercise quoting: CRLF and lone-CR memos, tabs, quotes, CP932 text, blanks, a
// number and a 3-byte binary.
class Copy : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        const fs::path dir = tmp() / "db";
        fs::create_directories(dir);
        pdx::test::TableOptions o;
        o.codePage = 932;
        pdx::test::writeTable(
            dir / "Copy.DB",
            {{"Id", FieldType::Long},
             {"Name", FieldType::Alpha, 20},
             {"Note", FieldType::Memo, 20},
             {"Price", FieldType::Number},
             {"Pic", FieldType::Binary, 10}},
            {{Value::integer(1), Value::text("plain"), Value::text("line1\r\nline2"), Value::number(1.5),
              Value::bytes("abc")},
             {Value::integer(2), Value::text("tab\there"), Value::text("say \"hi\""), Value::blank(), Value::blank()},
             {Value::integer(3), Value::text(pdx::test::toCp932("日本語")), Value::text("x\ry"), Value::number(-2),
              Value::blank()},
             {Value::integer(4), Value::blank(), Value::blank(), Value::number(0), Value::blank()}},
            o);
        openFolder(dir);
        ASSERT_EQ(form->DataSource1->rowCount(), 4);
        // A known clipboard value exposes a copy that silently wrote nothing.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
    QTableView* grid() const { return form->DBGrid1; }
    void select(int top, int left, int bottom, int right, QItemSelectionModel::SelectionFlags how)
    {
        // The rectangle includes both corner cells.
        const QItemSelection s(form->DataSource1->index(top, left), form->DataSource1->index(bottom, right));
        grid()->selectionModel()->select(s, how);
    }
    QString copied() const { return QGuiApplication::clipboard()->text(); }
    // Grid actions are found by their object names, not by their captions.
    QAction* action(const char* name) const { return grid()->findChild<QAction*>(QString::fromLatin1(name)); }
    void ctrlC()
    {
        // Focus is required so the Ctrl+C shortcut reaches the grid.
        grid()->setFocus();
        QTest::keyClick(grid(), Qt::Key_C, Qt::ControlModifier);
    }
};

TEST_F(Copy, CtrlCCopiesTheSelectionAsTabSeparatedText)
{
    // Values with tabs, quotes and line breaks are quoted, quotes doubled;
    // memo line breaks become "\n"; blanks are empty.
    select(0, 0, 2, 3, QItemSelectionModel::ClearAndSelect);
    ctrlC();
    // Columns 0–3 only. Record 1's blank Price leaves a trailing tab, and record 2's lone CR
    // becomes a quoted "\n".
    EXPECT_EQ(copied(), QStringLiteral("1\tplain\t\"line1\nline2\"\t1.5\n"
                                       "2\t\"tab\there\"\t\"say \"\"hi\"\"\"\t\n"
                                       "3\t日本語\t\"x\ny\"\t-2\n"));

    // With the titles, from the context menu.
    QMenu* menu = grid()->findChild<QMenu*>(QStringLiteral("GridMenu"));
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("コピー"), QStringLiteral("見出し付きでコピー"),
                                  QStringLiteral("表示どおりにコピー"), QStringLiteral("-"), QStringLiteral("すべて選択"),
                                  QStringLiteral("-"), QStringLiteral("列幅を自動調整"), QStringLiteral("-"),
                                  QStringLiteral("絞り込み…"), QStringLiteral("表示中のレコードを保存…"), QStringLiteral("-"),
                                  QStringLiteral("表示形式")}));
    select(3, 1, 3, 4, QItemSelectionModel::ClearAndSelect);
    // Index 1 is the copy-with-titles action. Record 3 has only Price = 0; its other cells are
    // empty.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(copied(), QStringLiteral("Name\tNote\tPrice\tPic\n\t\t0\t\n"));

    // Separate blocks: every row and column that holds a selected cell,
    // empty values where a cell is not selected.
    select(0, 0, 0, 0, QItemSelectionModel::ClearAndSelect);
    // This adds rows 2–3 by columns 1–2 to cell (0,0). The output covers rows 0, 2 and 3 and
    // columns 0–2; row 1 is dropped because none of its cells are selected.
    select(2, 1, 3, 2, QItemSelectionModel::Select);
    ctrlC();
    EXPECT_EQ(copied(), QStringLiteral("1\t\t\n\t日本語\t\"x\ny\"\n\t\t\n"));
}

TEST_F(Copy, RowIndicatorSelectsRowsColumnsCopyWholeAndSelectAllTakesEverything)
{
    QHeaderView* rows = grid()->verticalHeader();
    // Clicking 5 pixels into row 1's header section selects that whole row. Its blank Price and
    // Pic give the trailing "\t\t".
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, QPoint(rows->width() / 2, rows->sectionViewportPosition(1) + 5));
    ctrlC();
    EXPECT_EQ(copied(), QStringLiteral("2\t\"tab\there\"\t\"say \"\"hi\"\"\"\t\t\n"));

    // A title click sorts (the sort's tests); a whole column is selected
    // through the view, as Shift+Ctrl ranges do.
    grid()->clearSelection();
    // Column 4 is Pic. Only record 0 has bytes ("abc", three of them), and the three blanks give
    // empty lines.
    grid()->selectColumn(4);
    ctrlC();
    EXPECT_EQ(copied(), QStringLiteral("(バイナリ 3 バイト)\n\n\n\n"));

    action("GridSelectAll")->trigger();
    action("GridCopyWithTitles")->trigger();
    const QStringList lines = copied().split(QLatin1Char('\n'));
    // Worked count: 1 title line + 4 records + 1 extra line each for the two memos containing
    // breaks + the empty string after the final "\n" = 8.
    ASSERT_EQ(lines.size(), 1 + 4 + 2 + 1); // titles, records, two memo breaks, the end
    EXPECT_EQ(lines[0], QStringLiteral("Id\tName\tNote\tPrice\tPic"));
    EXPECT_EQ(lines[7], QString());
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(Copy, ACancelledCopyGivesNothing)
{
    pdx::Table* table = form->ADOQuery1.Table();
    ASSERT_NE(table, nullptr);
    BackgroundWork::Progress progress;
    // The rectangle is rows 0–3 by columns 0–4. Progress counts records, so total and done both
    // end at 4.
    EXPECT_TRUE(gridcopy::selectionText(*table, {{0, 0, 3, 4}}, false, progress).has_value());
    EXPECT_EQ(progress.total(), 4u);
    EXPECT_EQ(progress.done(), 4u);
    // The same Progress object is reused, so its cancelled state carries into the second call,
    // which then returns nothing.
    progress.cancel();
    EXPECT_FALSE(gridcopy::selectionText(*table, {{0, 0, 3, 4}}, false, progress).has_value());
}

// Long work: a progress dialog in Japanese whose button stops the work; an
// error of the work reaches the caller.
TEST(BackgroundWorkTest, ShowsProgressAndStopsOnCancel)
{
    QWidget owner;
    owner.show();
    const int delay = BackgroundWork::progressDelay();
    // A zero delay makes the dialog appear at once. The old delay is restored near the end.
    BackgroundWork::setProgressDelay(0);
    QString label;
    QString button;
    QTimer poll;
    // Every 20 ms the poll looks for the modal progress dialog, records its label and button text,
    // then clicks the button.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        label = dialog->labelText();
        if (QPushButton* b = dialog->findChild<QPushButton*>()) {
            button = b->text();
            b->click();
        }
    });
    poll.start(20);
    bool sawCancel = false;
    const bool finished = BackgroundWork::run(&owner, QStringLiteral("作業中"), [&](BackgroundWork::Progress& p) {
        p.setTotal(100);
        // The 20-second deadline ends the loop even if cancel never arrives, so the test cannot
        // hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!p.cancelled() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sawCancel = p.cancelled();
    });
    poll.stop();
    // run returns false when the work was cancelled.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(label, QStringLiteral("作業中"));
    EXPECT_EQ(button, QStringLiteral("キャンセル"));

    // The poll is stopped by now, so nothing cancels. The exception thrown inside the work comes
    // out of run.
    EXPECT_THROW(BackgroundWork::run(&owner, QString(), [](BackgroundWork::Progress&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    BackgroundWork::setProgressDelay(delay);
    // Uncancelled work makes run return true.
    EXPECT_TRUE(BackgroundWork::run(&owner, QString(), [](BackgroundWork::Progress&) {}));
}

} // namespace
} // namespace guitest
