// SPDX-License-Identifier: MIT
// Fitting the grid's columns: the double click on a title's border and
// "列幅を自動調整" give a width that shows every measured cell whole, measured
// over the rows in view and a bounded sample, never the whole table.

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include "datasource.h"
#include "griddelegate.h"
#include "gridfit.h"
#include "gridsort.h"

#include "gui_support.h"
#include "table_writer.h"

namespace guitest {
namespace {

using pdx::FieldType;
using pdx::test::Value;

// Rows "a", "bb", ...; row `wideRow` holds `wideText`.
void writeWordTable(const fs::path& dir, int records, int wideRow, const std::string& wideText)
{
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < records; ++i)
        rows.push_back({Value::integer(i), Value::text(i == wideRow ? wideText : std::string(std::size_t(i % 5 + 1), 'a'))});
    pdx::test::TableOptions o;
    o.codePage = 932;
    pdx::test::writeTable(dir / "Words.DB", {{"Id", FieldType::Long}, {"Word", FieldType::Alpha, 60}}, rows, o);
}

class Fit : public WindowTest {
protected:
    void open(int records, int wideRow, const std::string& wideText)
    {
        const fs::path dir = tmp() / "db";
        fs::create_directories(dir);
        writeWordTable(dir, records, wideRow, wideText);
        openFolder(dir);
        ASSERT_EQ(form->DataSource1->rowCount(), records);
    }
    QTableView& grid() const { return *form->DBGrid1; }
    QHeaderView& header() const { return *form->DBGrid1->horizontalHeader(); }
    // A double click on the border at the right of column `c`'s title.
    void doubleClickBorder(int c)
    {
        const QPoint at(header().sectionViewportPosition(c) + header().sectionSize(c) - 1, header().height() / 2);
        QTest::mouseDClick(header().viewport(), Qt::LeftButton, {}, at);
    }
    // Whether every row in view shows its text in column `c` uncut.
    bool rowsInViewShowWhole(int c) const
    {
        const auto* delegate = qobject_cast<TGridDelegate*>(grid().itemDelegate());
        const int top = grid().rowAt(0);
        int bottom = grid().rowAt(grid().viewport()->height() - 1);
        if (bottom < 0)
            bottom = form->DataSource1->rowCount() - 1;
        for (int r = top; r <= bottom; ++r) {
            const QModelIndex i = form->DataSource1->index(r, c);
            if (delegate->shownText(i) != i.data().toString())
                return false;
        }
        return true;
    }
};

TEST_F(Fit, DoubleClickOnATitleBorderFitsTheColumnToItsWidestCellInView)
{
    const std::string wide(24, 'W');
    open(40, 3, wide);
    const int textWidth = grid().fontMetrics().horizontalAdvance(QString::fromStdString(wide));

    // Too narrow, then too wide: the double click gives the same fitted
    // width from both.
    for (int start : {20, 600}) {
        SCOPED_TRACE(start);
        grid().setColumnWidth(1, start);
        ASSERT_FALSE(start == 20 && rowsInViewShowWhole(1));
        doubleClickBorder(1);
        EXPECT_TRUE(rowsInViewShowWhole(1));
        EXPECT_GE(grid().columnWidth(1), textWidth);
        EXPECT_LT(grid().columnWidth(1), textWidth + 40);
    }
    // A double click is no click on the title: the grid is not sorted.
    EXPECT_EQ(form->DataSource1->index(0, 0).data().toString(), QStringLiteral("0"));
    EXPECT_EQ(form->DataSource1->index(39, 0).data().toString(), QStringLiteral("39"));
}

TEST_F(Fit, TheContextMenuFitsEveryColumnAndMeasuresOnlyASampleOfABigTable)
{
    // The wide value far below the rows in view, beyond the sample.
    const int records = gridfit::kSampleRows + 2000;
    const std::string wide(30, 'W');
    open(records, records - 1, wide);
    const int textWidth = grid().fontMetrics().horizontalAdvance(QString::fromStdString(wide));

    auto* menu = grid().findChild<QMenu*>(QStringLiteral("GridMenu"));
    ASSERT_NE(menu, nullptr);
    QAction* fit = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("列幅を自動調整"))
            fit = a;
    ASSERT_NE(fit, nullptr);

    grid().setColumnWidth(0, 5);
    grid().setColumnWidth(1, 5);
    fit->trigger();
    EXPECT_TRUE(rowsInViewShowWhole(0));
    EXPECT_TRUE(rowsInViewShowWhole(1));
    // The title counts too.
    EXPECT_GE(grid().columnWidth(0), grid().fontMetrics().horizontalAdvance(QStringLiteral("Id")));
    EXPECT_LT(grid().columnWidth(1), textWidth);
    EXPECT_LE(form->DataSource1->cachedRows(), TDataSource::kCacheRows);

    // In view, the wide value is measured.
    grid().scrollToBottom();
    QTest::qWait(1);
    fit->trigger();
    EXPECT_TRUE(rowsInViewShowWhole(1));
    EXPECT_GE(grid().columnWidth(1), textWidth);
}

} // namespace
} // namespace guitest
