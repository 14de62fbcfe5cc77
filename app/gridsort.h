// Sorting the grid by a column. A click on a column title sorts the rows by
// that column's values, a second click sorts them the other way round, a
// third shows the table's own order again; the title shows the usual arrow.
//
// Numbers, dates, times, timestamps and logical values sort by value, text
// (Alpha, memos) in Japanese order as QCollator compares it for ja_JP,
// binary values by their size (what the grid shows of them). Equal values
// keep the table's order, in both directions; blank values, and values that
// cannot be read, come last, in the table's order.
//
// The sort runs on a thread of its own over a table of its own (the shown
// table's file opened once more), so the window goes on painting and the
// shown table may be closed at any time. It builds a compact key of 11
// bytes for every record (for text, the beginning of its collation key)
// and sorts those; records whose keys tie there are read again for more of
// their keys: whole, when they are few, else the next 11 bytes, pass by
// pass. Memory: 16 bytes per record while sorting, 4 more while records are
// read again, then 4 bytes per record for the order the grid shows.
#pragma once

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QTableView;
class QWidget;
class TDataSource;

namespace pdx {
class Table;
}

namespace platform {
class ProgressBox;
}

namespace gridsort {

// Rows of a table in the order of one field's values.
struct RowOrder {
    std::vector<std::uint32_t> rows;        // table rows, in the order shown
    std::uint32_t valued = 0;               // rows[0, valued) have a value; the blank ones follow
    std::vector<std::uint64_t> groupStarts; // bit i set: rows[i] starts a run of equal values
    bool startsGroup(std::size_t i) const { return (groupStarts[i / 64] >> (i % 64)) & 1u; }
};

// Between the sorting thread and the window.
struct Control {
    std::atomic<bool> cancel{false};
    std::atomic<std::uint32_t> permille{0}; // how far the sort is
};

// Thrown by sortRows when Control::cancel was set.
struct Cancelled {};

// Knobs, for the tests: the order is the same whatever they are.
struct Tuning {
    // Memory that the whole keys of records whose first key bytes tie may
    // take at once; the records beyond it are read again for more bytes.
    std::size_t wholeKeyBudget = std::size_t(32) << 20;
};

// The rows of `table` in ascending order of field `field`. Throws Cancelled,
// pdx::Error when the table cannot be read at all, std::bad_alloc.
RowOrder sortRows(const pdx::Table& table, std::size_t field, Control& control, const Tuning& tuning = {});

// The same rows the other way round: the runs of equal values in reverse
// order, each run keeping the table's order, the blank rows still last.
RowOrder reversed(const RowOrder& order);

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
