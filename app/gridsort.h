// SPDX-License-Identifier: MIT
// Sorting the grid by a column. A click on a column title sorts the rows by
// that column's values, a second click sorts them the other way round, a
// third shows the table's own order again. The sorted column's title shows
// an arrow drawn the same way in every style: pointing up (▲) for the
// ascending order, down (▼) for the descending one.
//
// The order is the engine's (browse/sort_keys.h: by value, text in
// Japanese order, equal values in the table's order, blank ones last). The
// sort runs on a thread of its own over a table of its own (the shown
// table's file opened once more), so the window goes on painting and the
// shown table may be closed at any time.
#pragma once

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browse/sort_keys.h"
#include "files/parallel.h"

class QTableView;
class QWidget;
class TDataSource;

namespace platform {
class ProgressBox;
}

namespace gridsort {

// The sort itself is the engine's (browse/sort_keys.h); the window runs it
// on a thread of its own.
using RowOrder = pdx::browse::RowOrder;
using Control = pdx::browse::SortControl;
using Cancelled = pdx::browse::SortCancelled;
using Tuning = pdx::browse::SortTuning;
using pdx::browse::reversed;
using pdx::browse::sortRows;

} // namespace gridsort

// The sort of the window's grid: follows clicks on the grid's column titles,
// runs the sort in the background, shows a progress box when it takes
// longer than ShowProgressAfterMs, and hands the order to the data source.
// Showing another table (or none) goes back to the table's own order.
class TGridSort : public QObject {
    Q_OBJECT

public:
    TGridSort(QTableView* grid, TDataSource* source, QWidget* owner);
    ~TGridSort() override;

    // The column the grid is sorted by (-1: the table's own order) and the
    // direction.
    int Column() const { return column_; }
    Qt::SortOrder Order() const { return order_; }
    // Whether a sort is running.
    bool Busy() const { return job_ != nullptr; }

    // A click on the title of `column`: ascending, then descending, then the
    // table's own order.
    void TitleClick(int column);
    // Shows the rows sorted by `column` in `order` (-1: the table's order).
    // A sort that needs the thread returns at once; Finished() follows.
    void SortBy(int column, Qt::SortOrder order);
    // Stops a running sort; the grid keeps the order it shows.
    void Cancel();

    // How long a sort runs before the progress box opens.
    int ShowProgressAfterMs = 500;

    static const QString kProgressTitle; // "並べ替え"
    // "並べ替えています… (N %)"
    static QString progressText(std::uint32_t permille);

signals:
    // A sort ended: applied, cancelled or failed.
    void Finished();

private:
    struct Job;
    void poll();
    void finishJob();
    void apply(int column, Qt::SortOrder order, std::shared_ptr<const gridsort::RowOrder> rows);
    void showIndicator();
    void tableChanged();

    QTableView* grid_;
    TDataSource* source_;
    QWidget* owner_;
    int column_ = -1;
    Qt::SortOrder order_ = Qt::AscendingOrder;
    std::shared_ptr<const gridsort::RowOrder> rows_;
    std::unique_ptr<Job> job_;
    std::unique_ptr<platform::ProgressBox> box_;
    QTimer timer_;
    QElapsedTimer started_;
};
