// SPDX-License-Identifier: MIT
#include "gridfit.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>

#include <algorithm>

#include "Unit1.h"

namespace gridfit {

const QString kFitColumns = QStringLiteral("列幅を自動調整");

namespace {

// A view whose measuring function is reachable: sizeHintForColumn is
// protected in QTableView, and public in QAbstractItemView.
int contentsWidth(const QTableView& grid, int column)
{
    const QAbstractItemView& view = grid;
    return view.sizeHintForColumn(column);
}

} // namespace

int fittedWidth(const QTableView& grid, int column)
{
    const int cells = contentsWidth(grid, column);
    const int title = grid.horizontalHeader()->sectionSizeHint(column);
    const int widest = std::max(cells, title);
    const int limit = std::max(grid.viewport()->width(), title);
    return std::max(std::min(widest, limit), grid.horizontalHeader()->minimumSectionSize());
}

void fitColumn(QTableView& grid, int column)
{
    if (!grid.model() || column < 0 || column >= grid.model()->columnCount())
        return;
    grid.setColumnWidth(column, fittedWidth(grid, column));
}

void fitAllColumns(QTableView& grid)
{
    if (!grid.model())
        return;
    for (int c = 0; c < grid.model()->columnCount(); ++c)
        fitColumn(grid, c);
}

void install(TForm1& form)
{
    QTableView* grid = form.DBGrid1;
    // The rows measured for a column (the vertical header counts them).
    grid->verticalHeader()->setResizeContentsPrecision(kSampleRows);
    // The view's own answer to the double click measures without the limit
    // to the visible area: ours replaces it.
    QHeaderView* header = grid->horizontalHeader();
    QObject::disconnect(header, SIGNAL(sectionHandleDoubleClicked(int)), grid, SLOT(resizeColumnToContents(int)));
    QObject::connect(header, &QHeaderView::sectionHandleDoubleClicked, grid,
                     [grid](int column) { fitColumn(*grid, column); });

    auto* fit = new QAction(kFitColumns, grid);
    fit->setObjectName(QStringLiteral("GridFitColumns"));
    QObject::connect(fit, &QAction::triggered, grid, [grid] { fitAllColumns(*grid); });
    if (auto* menu = grid->findChild<QMenu*>(QStringLiteral("GridMenu"), Qt::FindDirectChildrenOnly)) {
        menu->addSeparator();
        menu->addAction(fit);
    }
}

} // namespace gridfit
