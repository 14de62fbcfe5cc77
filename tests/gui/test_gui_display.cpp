// SPDX-License-Identifier: MIT
// What the grid and the table list show: values wider than their column,
// the sizes of binary values, the list's column with many tables, the sort
// arrow in every style, and damaged tables (the warning, the table
// information).

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>

#include "cellvalue.h"
#include "griddelegate.h"
#include "gridsort.h"
#include "gui_support.h"
#include "table_writer.h"
#include "tableinfo.h"

namespace guitest {
namespace {

using pdx::FieldType;
using pdx::test::Value;
using platform::TMsgDlgType;

class Display : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        db_ = tmp() / "db";
        fs::create_directories(db_);
    }
    QString cell(int row, int column) const
    {
        return form->DataSource1->index(row, column).data().toString();
    }
    QString shown(int row, int column) const
    {
        auto* delegate = qobject_cast<TGridDelegate*>(form->DBGrid1->itemDelegate());
        EXPECT_NE(delegate, nullptr);
        return delegate ? delegate->shownText(form->DataSource1->index(row, column)) : QString();
    }
    fs::path db_;
};

// A value wider than its column ends in "…" and keeps its beginning (a
// number its sign and leading digits); the cell's tooltip holds it whole.
// A value that fits is shown as it is.
TEST_F(Display, AValueWiderThanItsColumnIsCutOnTheRightWithAMarkAndWholeInItsTooltip)
{
    pdx::test::writeTable(db_ / "Wide.DB",
                          {{"Ratio", FieldType::BCD, 30},
                           {"Amount", FieldType::Number},
                           {"Code", FieldType::Alpha, 30},
                           {"Small", FieldType::Long}},
                          {{Value::bcd("0.122999999999999999980000000000"), Value::number(-123456789.125),
                            Value::text("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"), Value::integer(7)},
                           {Value::bcd("-0.122999999999999999980000000000"), Value::number(98765432.5),
                            Value::text("short"), Value::integer(-7)}});
    openFolder(db_);
    ASSERT_EQ(form->DataSource1->rowCount(), 2);
    QTableView* grid = form->DBGrid1;
    EXPECT_EQ(cell(1, 0), QStringLiteral("-0.122999999999999999980000000000"));

    // Narrow columns: every long value is cut, none silently.
    for (int c = 0; c < 4; ++c)
        grid->setColumnWidth(c, 60);
    QCoreApplication::processEvents();
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            const QString whole = cell(r, c);
            const QString text = shown(r, c);
            if (whole == QStringLiteral("short")) {
                EXPECT_EQ(text, whole);
                continue;
            }
            ASSERT_TRUE(text.endsWith(QStringLiteral("…"))) << text.toStdString();
            ASSERT_GE(text.size(), 3) << text.toStdString();
            EXPECT_TRUE(whole.startsWith(text.chopped(1))) << text.toStdString() << " of " << whole.toStdString();
            EXPECT_LT(QFontMetrics(grid->font()).horizontalAdvance(text), 60);
        }
    EXPECT_TRUE(shown(1, 0).startsWith(QStringLiteral("-0.1"))) << shown(1, 0).toStdString();
    EXPECT_TRUE(shown(0, 1).startsWith(QStringLiteral("-1"))) << shown(0, 1).toStdString();
    EXPECT_EQ(shown(1, 3), QStringLiteral("-7"));

    // The tooltip of a cut cell: the whole value.
    const QModelIndex cut = form->DataSource1->index(1, 0);
    grid->scrollTo(cut);
    const QPoint at = grid->visualRect(cut).center();
    QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("-0.122999999999999999980000000000"));

    // Wide columns: everything whole; the grid paints as it measures.
    for (int c = 0; c < 4; ++c)
        grid->setColumnWidth(c, 600);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(shown(r, c), cell(r, c));
    EXPECT_FALSE(grid->grab().isNull());

    // Too narrow for anything: the mark alone.
    EXPECT_EQ(TGridDelegate::cutText(QStringLiteral("-12345"), QFontMetrics(grid->font()), 1), QStringLiteral("…"));
}

// Graphic and OLE values are stored behind a prefix of 8 bytes: the grid and
// the copied text give the size of the value itself, as the viewer does.
TEST_F(Display, BinaryLabelsGiveTheValuesOwnSize)
{
    const std::string picture(20078, 'p');
    const std::string ole(300, 'o');
    pdx::test::writeTable(db_ / "Pics.DB",
                          {{"Pic", FieldType::Graphic, 10}, {"Obj", FieldType::OLE, 10}, {"Bin", FieldType::Binary, 10}},
                          {{Value::bytes(pdx::test::withGraphicPrefix(picture)), Value::bytes(pdx::test::withOlePrefix(ole)),
                            Value::bytes(std::string(12, 'b'))},
                           {Value::bytes(pdx::test::withGraphicPrefix("GIF89a")), Value::blank(), Value::blank()}});
    openFolder(db_);
    ASSERT_EQ(form->DataSource1->rowCount(), 2);
    const QString expected[2][3] = {
        {QStringLiteral("(バイナリ 20,078 バイト)"), QStringLiteral("(バイナリ 300 バイト)"), QStringLiteral("(バイナリ 12 バイト)")},
        {QStringLiteral("(バイナリ 6 バイト)"), QString(), QString()}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(cell(r, c), expected[r][c]) << r << "," << c;

    // The copy's text (and find's) is the same.
    form->DBGrid1->selectAll();
    form->DBGrid1->findChild<QAction*>(QStringLiteral("GridCopy"))->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              expected[0][0] + "\t" + expected[0][1] + "\t" + expected[0][2] + "\n" + expected[1][0] + "\t\t\n");
}

// With more tables than the list shows, its vertical scroll bar takes room:
// the column narrows with the client area, and no horizontal bar appears.
TEST_F(Display, TheListColumnFollowsTheClientWidthWhenTheVerticalScrollBarAppears)
{
    for (int i = 0; i < 2000; ++i)
        writeSimpleTable(db_, "T" + std::to_string(10000 + i), 0);
    openFolder(db_);
    TListView* list = form->ListView1;
    ASSERT_EQ(list->Count(), 2000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(list->columnWidth(0), list->viewport()->width());

    // And widens again when the bar goes.
    fs::create_directories(tmp() / "few");
    writeSimpleTable(tmp() / "few", "One", 1);
    openFolder(tmp() / "few");
    QCoreApplication::processEvents();
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    EXPECT_EQ(list->columnWidth(0), list->viewport()->width());
    EXPECT_EQ(list->columnWidth(0), list->ClientWidth());
}

// The arrow of the sorted column: up for ascending, down for descending,
// in every style Qt offers here.
TEST(SortArrow, PointsUpForAscendingInEveryStyle)
{
    pdx::test::TempDir tmp;
    writeSimpleTable(tmp.path, "People", 30);
    const QString before = QApplication::style()->name();
    const QStringList styles = QStyleFactory::keys();
    ASSERT_FALSE(styles.isEmpty());
    for (const QString& name : styles) {
        SCOPED_TRACE(name.toStdString());
        QApplication::setStyle(name);
        FakeDialogs dialogs;
        TForm1 form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        dialogs.folderAnswers.push_back(qpath(tmp.path));
        form.menuParadoxOpen->trigger();
        QHeaderView* header = form.DBGrid1->horizontalHeader();
        form.DBGrid1->setColumnWidth(1, 200);
        const QRect section(header->sectionViewportPosition(1), 0, header->sectionSize(1), header->height());
        const auto picture = [&] {
            QCoreApplication::processEvents();
            return header->grab(section).toImage();
        };
        const auto sortTo = [&](int column) {
            QSignalSpy finished(form.GridSort1, &TGridSort::Finished);
            form.GridSort1->TitleClick(column);
            if (form.GridSort1->Busy()) {
                ASSERT_TRUE(finished.wait(20000));
            }
        };
        const QImage plain = picture();
        // Where the arrow differs from the plain title: its rows in the
        // upper and the lower half of the arrow.
        const auto arrowWidening = [&](const QImage& sorted) {
            int top = sorted.height(), bottom = -1;
            std::vector<int> widths(std::size_t(sorted.height()), 0);
            for (int y = 0; y < sorted.height(); ++y)
                for (int x = 0; x < sorted.width(); ++x)
                    if (sorted.pixel(x, y) != plain.pixel(x, y)) {
                        ++widths[std::size_t(y)];
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            EXPECT_GE(bottom, top) << "no arrow";
            int upper = 0, lower = 0;
            for (int y = top; y <= bottom; ++y)
                (2 * y < top + bottom ? upper : lower) += widths[std::size_t(y)];
            return lower - upper; // > 0: wide at the bottom, pointing up
        };
        sortTo(1);
        ASSERT_EQ(form.GridSort1->Order(), Qt::AscendingOrder);
        EXPECT_GT(arrowWidening(picture()), 0);
        sortTo(1);
        ASSERT_EQ(form.GridSort1->Order(), Qt::DescendingOrder);
        EXPECT_LT(arrowWidening(picture()), 0);
        sortTo(1);
        EXPECT_EQ(form.GridSort1->Column(), -1);
        EXPECT_EQ(picture(), plain);
    }
    QApplication::setStyle(before);
}

// A table whose block chain is broken: showing it warns in the box a cut
// file gets, and its information shows what can be read of it.
TEST_F(Display, ABrokenBlockChainIsWarnedAboutAndItsInformationShown)
{
    pdx::test::TableOptions o;
    o.recordsPerBlock = 5;
    std::vector<std::vector<Value>> recs;
    for (int i = 1; i <= 40; ++i)
        recs.push_back({Value::integer(i), Value::text("n" + std::to_string(i))});
    const auto layout = pdx::test::writeTable(db_ / "Broken.DB",
                                              {{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 8}}, recs, o);
    // Garbage where block 5 names the next block.
    pdx::test::patchU16(layout.dbPath, layout.blockOffset(layout.chain[4]), 0x7A7A);
    writeSimpleTable(db_, "People", 3);

    openFolder(db_);
    auto shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.type, TMsgDlgType::mtWarning);
    EXPECT_EQ(shown[0].request.title, QStringLiteral("警告"));
    EXPECT_EQ(shown[0].request.buttonTexts, QStringList{"OK"});
    // Even when nothing is lost (the blocks after the break are read all
    // the same), the table is damaged: it is said, in the words of the
    // warning about a cut file.
    const QString& text = shown[0].request.text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("表「Broken」は壊れています．ブロック 5 の次のブロックを指す値が範囲外です．")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n読めるレコードは「CSV で保存」で保存できます．"))) << text.toStdString();
    EXPECT_EQ(form->DataSource1->rowCount(), 40);
    // Once per opening of the folder.
    clickItem(1);
    clickItem(0);
    EXPECT_TRUE(takeMessages().empty());

    const TableInfo info = readTableInfo(db_.string(), "Broken");
    EXPECT_EQ(info.state, TableInfo::State::Damaged);
    EXPECT_FALSE(info.problem.isEmpty());
    ASSERT_TRUE(info.opened);
    EXPECT_EQ(info.versionId, 12);
    EXPECT_EQ(info.fields.size(), 2u);
    EXPECT_EQ(info.recordCount, std::uint64_t(form->DataSource1->rowCount()));
    TTableInfoDialog dialog(info);
    EXPECT_EQ(dialog.SummaryValue(QStringLiteral("状態")), QStringLiteral("破損しています"));
    EXPECT_EQ(dialog.SummaryValue(QStringLiteral("バージョン")), QStringLiteral("Paradox 7.x"));
    EXPECT_EQ(dialog.SummaryValue(QStringLiteral("レコード数")), QString::number(info.recordCount));
    EXPECT_EQ(dialog.FieldList->rowCount(), 2);
}

} // namespace
} // namespace guitest
