// SPDX-License-Identifier: MIT
#include "gridsort.h"

#include <QHeaderView>
#include <QPainter>
#include <QProxyStyle>
#include <QTableView>

#include <algorithm>
#include <exception>

#include "ado/ado.h"
#include "datasource.h"
#include "format/paradox.h"
#include "platform.h"

// ---------------------------------------------------------------------------
// The sort arrow

namespace {

// The style of the grid's column titles: the application's, except for the
// sort arrow, which styles draw pointing either way for the same order.
// Here it points up for the ascending order and down for the descending
// one, whatever the style.
class SortArrowStyle final : public QProxyStyle {
public:
    // The header becomes the style's parent, so the style is deleted with the header; `header_` is
    // read on each draw to learn the current order.
    explicit SortArrowStyle(QHeaderView* header) : header_(header) { setParent(header); }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // Only the header's sort arrow is drawn here; every other primitive, and an arrow request
        // without an option, is drawn by the application's style.
        if (element != PE_IndicatorHeaderArrow || !option) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QRect r = option->rect;
        // The width is the smallest of the rect's width, twice its height and 9, made odd by `| 1`
        // so the tip falls on the middle pixel column, and at least 3: a 20x4 rect gives min(20,
        // 8, 9) = 8, then 9; a 2x1 rect gives 2, then 3.
        const int w = std::max(3, std::min({r.width(), 2 * r.height(), 9}) | 1);
        // The height is half the width, rounded up (9 gives 5), and the triangle is centred on `c`
        // vertically: top = c.y - 2, bottom = top + 5.
        const int h = (w + 1) / 2;
        const QPoint c = r.center();
        const int top = c.y() - h / 2;
        const int bottom = top + h;
        const bool up = header_->sortIndicatorOrder() == Qt::AscendingOrder;
        // For w = 9 the base runs from c.x - 4 to c.x + 5 and the tip sits at c.x; ascending puts
        // the base at the bottom and the tip at the top, descending the reverse.
        const QPolygon arrow = up ? QPolygon({QPoint(c.x() - w / 2, bottom), QPoint(c.x() + w / 2 + 1, bottom),
                                              QPoint(c.x(), top)})
                                  : QPolygon({QPoint(c.x() - w / 2, top), QPoint(c.x() + w / 2 + 1, top),
                                              QPoint(c.x(), bottom)});
        // Saving and restoring keeps the pen, brush and render hint set here from reaching the
        // rest of the header's painting.
        painter->save();
        // With antialiasing off, the small triangle is filled with hard pixel edges.
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(Qt::NoPen);
        // The arrow takes the palette's button text colour from the option, so it follows the
        // palette the title is drawn with.
        painter->setBrush(option->palette.color(QPalette::ButtonText));
        painter->drawPolygon(arrow);
        painter->restore();
    }

private:
    QHeaderView* header_;
};

} // namespace

// ---------------------------------------------------------------------------
// TGridSort

const QString TGridSort::kProgressTitle = QStringLiteral("並べ替え");

QString TGridSort::progressText(std::uint32_t permille)
{
    // Integer division turns the thousandths into whole percent: 537 shows as 53 %.
    return QStringLiteral("並べ替えています… (%1 %)").arg(permille / 10);
}

// A Job is shared between the GUI thread and the sort thread: the thread writes `result` or
// `error` and then sets `done`, and the GUI thread reads them only after `done` or after a join.
struct TGridSort::Job {
    int column = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    gridsort::Control control;
    std::atomic<bool> done{false};
    std::shared_ptr<gridsort::RowOrder> result;
    std::exception_ptr error;
    pdx::Workers thread; // one; last, so that it is joined before the rest goes
};

TGridSort::TGridSort(QTableView* grid, TDataSource* source, QWidget* owner)
    : QObject(owner), grid_(grid), source_(source), owner_(owner)
{
    // Every 30 ms `poll` checks whether the sort ended, and opens or updates the progress box.
    timer_.setInterval(30);
    connect(&timer_, &QTimer::timeout, this, [this] { platform::guarded([this] { poll(); }); });
    connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int section) { platform::guarded([&] { TitleClick(section); }); });
    // A model reset means another table (or none) is shown, so the order and arrow of the old one
    // are dropped.
    connect(source_, &QAbstractItemModel::modelReset, this, &TGridSort::tableChanged);
    // `setStyle` does not take ownership; the parent given in the style's constructor deletes it.
    grid_->horizontalHeader()->setStyle(new SortArrowStyle(grid_->horizontalHeader()));
    showIndicator();
}

TGridSort::~TGridSort()
{
    Cancel();
}

void TGridSort::tableChanged()
{
    Cancel();
    column_ = -1;
    order_ = Qt::AscendingOrder;
    rows_.reset();
    showIndicator();
}

void TGridSort::TitleClick(int column)
{
    // Clicks cycle through ascending, descending and the table's own order; a click on another
    // column always starts at ascending.
    if (column != column_)
        SortBy(column, Qt::AscendingOrder);
    else if (order_ == Qt::AscendingOrder)
        SortBy(column, Qt::DescendingOrder);
    else
        SortBy(-1, Qt::AscendingOrder);
}

void TGridSort::SortBy(int column, Qt::SortOrder order)
{
    // Cancelling first keeps at most one job; a running sort is dropped even when this request is
    // answered without the thread.
    Cancel();
    // Any column out of range, -1 included, means the table's own order; a null order clears the
    // sort.
    if (column < 0 || column >= source_->columnCount()) {
        apply(-1, Qt::AscendingOrder, nullptr);
        return;
    }
    // The other direction of the order shown needs no new sort.
    if (column == column_ && rows_) {
        if (order != order_)
            apply(column, order, std::make_shared<const gridsort::RowOrder>(gridsort::reversed(*rows_)));
        return;
    }
    // The shared pointer keeps the table alive for the thread even if the data source lets go of
    // it meanwhile.
    std::shared_ptr<const pdx::Table> shown = source_->DataSet() ? source_->DataSet()->SharedTable() : nullptr;
    // With no table shown nothing is sorted and Finished() is not emitted.
    if (!shown)
        return;
    auto job = std::make_unique<Job>();
    job->column = column;
    job->order = order;
    // The raw pointer stays valid in the thread because `job_` owns the Job and both Cancel() and
    // finishJob() join the thread before the Job is destroyed.
    Job* j = job.get();
    const std::size_t field = std::size_t(column);
    j->thread.start([j, table = std::move(shown), field] {
        try {
            // `control` is how Cancel() asks the sort to stop and how poll() reads its progress.
            j->result = std::make_shared<gridsort::RowOrder>(gridsort::sortRows(*table, field, j->control));
        } catch (const gridsort::Cancelled&) {
        } catch (...) {
            // Other errors are kept and rethrown on the GUI thread by finishJob().
            j->error = std::current_exception();
        }
        // `done` is set last, after `result` or `error`, so the GUI thread sees them complete once
        // it sees `done`.
        j->done = true;
    });
    job_ = std::move(job);
    started_.start();
    timer_.start();
    // With no delay set, poll() runs at once so the box opens before this returns.
    if (ShowProgressAfterMs <= 0)
        poll();
}

void TGridSort::Cancel()
{
    if (!job_)
        return;
    // Asking the sort to stop and then joining waits until `sortRows` has returned, so the Job can
    // be destroyed under it.
    job_->control.cancel = true;
    job_->thread.join(); // the thread keeps its errors in the job
    job_.reset();
    // Cancel() emits no Finished() itself; poll() emits it when the user cancels in the box.
    box_.reset();
    timer_.stop();
}

void TGridSort::poll()
{
    if (!job_)
        return;
    // The box opens only after the sort has run `ShowProgressAfterMs`, so short sorts finish
    // without one.
    if (!box_ && started_.elapsed() >= ShowProgressAfterMs)
        box_ = platform::dialogHost().openProgress(owner_, {kProgressTitle, progressText(job_->control.permille)});
    if (box_ && box_->cancelled()) {
        Cancel();
        emit Finished();
        return;
    }
    if (job_->done) {
        finishJob();
        return;
    }
    // Progress is given in thousandths, out of 1000.
    if (box_)
        box_->setProgress(progressText(job_->control.permille), job_->control.permille, 1000);
}

void TGridSort::finishJob()
{
    // Moving the job out first makes Busy() false, and frees the Job when this returns, even when
    // the error is rethrown.
    std::unique_ptr<Job> job = std::move(job_);
    // The join is needed even with `done` set, because the thread may still be leaving its lambda.
    job->thread.join();
    box_.reset();
    timer_.stop();
    // Finished() comes before the rethrow, so listeners learn that the sort ended even though it
    // failed.
    if (job->error) {
        emit Finished();
        std::rethrow_exception(job->error); // to the standard error display
    }
    // The table on the disk changed since it was shown: the order does not
    // fit the rows the grid shows.
    if (job->result && job->result->rows.size() == std::size_t(source_->tableRowCount()))
        apply(job->column, job->order,
              job->order == Qt::AscendingOrder
                  ? std::shared_ptr<const gridsort::RowOrder>(std::move(job->result))
                  : std::make_shared<const gridsort::RowOrder>(gridsort::reversed(*job->result)));
    emit Finished();
}

void TGridSort::apply(int column, Qt::SortOrder order, std::shared_ptr<const gridsort::RowOrder> rows)
{
    // Without an order the grid shows the table's own order, whatever column and direction were
    // asked for.
    column_ = rows ? column : -1;
    order_ = rows ? order : Qt::AscendingOrder;
    rows_ = std::move(rows);
    // The aliasing pointer points at the row numbers but shares ownership of the whole RowOrder,
    // so the data source keeps it alive.
    source_->setRowOrder(rows_ ? std::shared_ptr<const std::vector<std::uint32_t>>(rows_, &rows_->rows) : nullptr);
    showIndicator();
    // After reordering, the view scrolls to the current cell, or else to the first; an empty model
    // is skipped because it has no index (0, 0).
    if (source_->rowCount() > 0) {
        const QModelIndex current = grid_->currentIndex();
        grid_->scrollTo(current.isValid() ? current : source_->index(0, 0));
    }
}

void TGridSort::showIndicator()
{
    QHeaderView* header = grid_->horizontalHeader();
    // Column -1 hides the arrow.
    header->setSortIndicatorShown(column_ >= 0);
    header->setSortIndicator(column_, order_);
}
