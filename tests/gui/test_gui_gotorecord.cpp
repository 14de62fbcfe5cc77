// SPDX-License-Identifier: MIT
// Going to a record: Ctrl+G asks for the number in a Japanese box, moves the
// current cell there in the same column and scrolls it into view; the find
// bar says which record the current cell is in.

#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "datasource.h"
#include "findbar.h"
#include "gotorecord.h"

#include "gui_support.h"

namespace guitest {
namespace {

// Each test starts with a 500-record table open in the window and the find bar found by its object
// name; the two asserts stop a test before any check that would count against a table that did not
// load.
class GoTo : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        const fs::path dir = tmp() / "db";
        fs::create_directories(dir);
        writeSimpleTable(dir, "T", 500);
        openFolder(dir);
        ASSERT_EQ(form->DataSource1->rowCount(), 500);
        bar = form->findChild<FindBar*>(QStringLiteral("FindBar1"));
        ASSERT_NE(bar, nullptr);
    }
    // Ctrl+G with the box answered by `answer` (nothing: cancelled); returns
    // what the box showed.
    QStringList pressCtrlG(std::optional<int> answer)
    {
        QStringList shown;
        // The hook runs while the box is up: it records title, label, range, start value and then
        // every button's text, and only then sets the answer, so the recorded start value is the
        // one the box opened with.
        dialogs.whileDialogShown = [&](QDialog& d) {
            auto& box = dynamic_cast<QInputDialog&>(d);
            shown << box.windowTitle() << box.labelText() << QString::number(box.intMinimum())
                  << QString::number(box.intMaximum()) << QString::number(box.intValue());
            for (QPushButton* b : box.findChildren<QPushButton*>())
                shown << b->text();
            if (answer)
                box.setIntValue(*answer);
        };
        // With no answer the box is rejected, which the grid must treat as cancel and keep its
        // cell.
        dialogs.dialogResult = answer ? QDialog::Accepted : QDialog::Rejected;
        // The shortcut is sent to the grid, so the grid takes focus first; the test later checks
        // that focus comes back to it.
        form->DBGrid1->setFocus();
        QTest::keyClick(form->DBGrid1, Qt::Key_G, Qt::ControlModifier);
        return shown;
    }
    QModelIndex current() const { return form->DBGrid1->currentIndex(); }
    // True only when the row's cell in the current column has a valid rectangle lying wholly
    // inside the viewport; a row scrolled out of view fails either test.
    bool inView(int row) const
    {
        const QRect r = form->DBGrid1->visualRect(form->DataSource1->index(row, current().column()));
        return r.isValid() && form->DBGrid1->viewport()->rect().contains(r);
    }

    FindBar* bar = nullptr;
};

TEST_F(GoTo, CtrlGMovesTheCurrentCellToTheRecordInTheSameColumn)
{
    form->DBGrid1->setCurrentIndex(form->DataSource1->index(4, 1));
    // The bar counts records from 1: row index 4 is shown as record 5.
    EXPECT_EQ(bar->Position->text(), QStringLiteral("5 件目"));

    const QStringList shown = pressCtrlG(420);
    EXPECT_EQ(dialogs.dialogsShown, 1);
    // Buttons are appended after five fixed entries, so at least five must be there before mid(0,
    // 5) is compared.
    ASSERT_GE(shown.size(), 5);
    // The range 1 to 500 follows the row count, and the start value 5 is the current record, taken
    // from row 4.
    EXPECT_EQ(shown.mid(0, 5), (QStringList{QStringLiteral("レコードへ移動"), QStringLiteral("レコード番号 (1〜500):"),
                                            QStringLiteral("1"), QStringLiteral("500"), QStringLiteral("5")}));
    EXPECT_TRUE(shown.contains(QStringLiteral("OK")));
    EXPECT_TRUE(shown.contains(QStringLiteral("キャンセル")));
    // Record 420 is row 419 because numbers are 1-based, and column 1 is kept.
    EXPECT_EQ(current().row(), 419);
    EXPECT_EQ(current().column(), 1);
    EXPECT_TRUE(inView(419));
    EXPECT_EQ(bar->Position->text(), QStringLiteral("420 件目"));
    EXPECT_TRUE(form->DBGrid1->hasFocus());

    // Cancelled: the cell stays.
    pressCtrlG(std::nullopt);
    EXPECT_EQ(current().row(), 419);

    // The last record, and the first again.
    pressCtrlG(500);
    EXPECT_EQ(current().row(), 499);
    EXPECT_TRUE(inView(499));
    pressCtrlG(1);
    EXPECT_EQ(current().row(), 0);
    EXPECT_EQ(bar->Position->text(), QStringLiteral("1 件目"));
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(GoTo, NumbersOutsideTheTableChangeNothing)
{
    form->DBGrid1->setCurrentIndex(form->DataSource1->index(7, 0));
    // 0 and -1 lie below record 1 and 501 is past the last of 500; goTo returns false for each and
    // the current row stays at 7.
    for (int number : {0, -1, 501})
        EXPECT_FALSE(gotorecord::goTo(*form->DBGrid1, number)) << number;
    EXPECT_EQ(current().row(), 7);
}

TEST_F(GoTo, AnEmptyTableAsksNothing)
{
    const fs::path dir = tmp() / "empty";
    fs::create_directories(dir);
    writeSimpleTable(dir, "E", 0);
    openFolder(dir);
    // With no records no box is shown at all, so the answer 1 is never used, and the bar shows
    // empty text.
    pressCtrlG(1);
    EXPECT_EQ(dialogs.dialogsShown, 0);
    EXPECT_EQ(bar->Position->text(), QString());
}

} // namespace
} // namespace guitest
