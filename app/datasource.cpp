// SPDX-License-Identifier: MIT
#include "datasource.h"

#include <QLocale>

#include <algorithm>
#include <climits>
#include <exception>

#include "ado/ado.h"
#include "format/paradox.h"
#include "format/value.h"
#include "messages.h"

namespace {

// A memo can be megabytes long; a cell shows its beginning only.
constexpr qsizetype kMaxCellChars = 1000;

} // namespace

TDataSource::TDataSource(QObject* parent) : QAbstractTableModel(parent) {}

TDataSource::~TDataSource()
{
    // The callback captures this, so it is cleared before the model goes away.
    if (query_)
        query_->SetOnStateChange({});
}

void TDataSource::SetDataSet(ado::TADOQuery* query)
{
    // The previous query's callback is cleared first so that query stops resetting this model.
    if (query_)
        query_->SetOnStateChange({});
    query_ = query;
    if (query_)
        query_->SetOnStateChange([this] { refresh(); });
    refresh();
}

void TDataSource::refresh()
{
    // A full model reset makes views drop every index, so the cache, order, filter and view can
    // all be thrown away together.
    beginResetModel();
    reader_.reset();
    cache_.clear();
    lru_.clear();
    titles_.clear();
    rightAligned_.clear();
    types_.clear();
    order_.reset();
    filter_.reset();
    view_.reset();
    rows_ = 0;
    tableRows_ = 0;
    cols_ = 0;
    current_ = -1;
    // Columns and rows come only from an active query that has a table. Otherwise the model stays
    // empty.
    if (query_ && query_->Active() && query_->Table()) {
        cols_ = query_->FieldCount();
        for (int i = 0; i < cols_; ++i) {
            const pdx::Field& f = query_->Fields(i);
            titles_.push_back(QString::fromStdString(f.name));
            rightAligned_.push_back(f.info().align == pdx::Align::Right);
            types_.push_back(f.type);
        }
        reader_ = std::make_unique<pdx::TableReader>(*query_->Table());
        const std::int64_t n = query_->RecordCount();
        // RecordCount is 64-bit but Qt models count rows in int. A count of zero or less gives no
        // rows, and 3,000,000,000 records would show as 2,147,483,647 rows.
        rows_ = n <= 0 ? 0 : n > INT_MAX ? INT_MAX : int(n);
        tableRows_ = rows_;
        if (rows_ > 0)
            current_ = 0;
    }
    endResetModel();
}

void TDataSource::setRowOrder(std::shared_ptr<const std::vector<std::uint32_t>> order)
{
    // An order whose length differs from the table's record count is ignored, and the present
    // order stays.
    if (order && order->size() != std::size_t(tableRows_))
        return;
    // A layout change keeps persistent indexes alive, unlike a reset; they are moved to their new
    // rows below.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Where the records of the current row and of the persistent indexes
    // (the grid's current cell and selection) go.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::uint64_t> records;
    for (const QModelIndex& i : before)
        records.push_back(tableRow(i.row()));
    const std::uint64_t currentRecord = current_ >= 0 ? tableRow(current_) : 0;
    order_ = std::move(order);
    view_ = makeView();
    cache_.clear();
    lru_.clear();
    // One walk through the new order finds every record asked for.
    std::unordered_map<std::uint64_t, int> rowOfRecord;
    for (std::uint64_t rec : records)
        rowOfRecord.emplace(rec, int(rec));
    if (current_ >= 0)
        rowOfRecord.emplace(currentRecord, int(currentRecord));
    // With a view, one pass over it overwrites each wanted record's entry with its position. In
    // the view {4,0,2}, record 4 becomes row 0 and record 2 row 2.
    if (view_ && !rowOfRecord.empty())
        for (std::size_t r = 0; r < view_->size(); ++r)
            if (auto it = rowOfRecord.find((*view_)[r]); it != rowOfRecord.end())
                it->second = int(r);
    const auto rowOf = [&](std::uint64_t record) { return rowOfRecord.at(record); };
    QModelIndexList after;
    for (std::size_t k = 0; k < records.size(); ++k)
        after.push_back(index(rowOf(records[k]), before[qsizetype(k)].column()));
    // Moves the grid's current cell and selection to the rows that now hold their records.
    changePersistentIndexList(before, after);
    if (current_ >= 0)
        current_ = rowOf(currentRecord);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::shared_ptr<const std::vector<std::uint32_t>> TDataSource::makeView() const
{
    // With only one of order and filter set, that vector serves as the view directly, shared
    // rather than built anew.
    if (!filter_)
        return order_;
    if (!order_)
        return filter_;
    // With both set, the filtered records are marked, then the full order is walked keeping the
    // marked ones. Order {3,1,0,2} with filter {0,3} gives the view {3,0}.
    std::vector<bool> chosen(std::size_t(tableRows_), false);
    for (const std::uint32_t rec : *filter_)
        chosen[rec] = true;
    auto view = std::make_shared<std::vector<std::uint32_t>>();
    view->reserve(filter_->size());
    for (const std::uint32_t rec : *order_)
        if (chosen[rec])
            view->push_back(rec);
    return view;
}

void TDataSource::setRowFilter(std::shared_ptr<const std::vector<std::uint32_t>> records)
{
    // Clearing a filter that is not set changes nothing.
    if (!records && !filter_)
        return;
    // A filter larger than the table, or one naming a record past its end, is ignored.
    if (records && (records->size() > std::size_t(tableRows_)
                    || std::any_of(records->begin(), records->end(),
                                   [this](std::uint32_t rec) { return rec >= std::uint32_t(tableRows_); })))
        return;
    // The rows are removed and then inserted rather than remapped. The current row becomes -1 and
    // the cache is emptied while no rows exist.
    if (rows_ > 0) {
        beginRemoveRows({}, 0, rows_ - 1);
        rows_ = 0;
        current_ = -1;
        cache_.clear();
        lru_.clear();
        endRemoveRows();
    }
    filter_ = std::move(records);
    view_ = makeView();
    // With no filter every table record is shown. A filter of 10 records in a 1000-record table
    // inserts rows 0 to 9.
    const int shown = filter_ ? int(filter_->size()) : tableRows_;
    if (shown > 0) {
        beginInsertRows({}, 0, shown - 1);
        rows_ = shown;
        endInsertRows();
    }
}

void TDataSource::setStyle(cellvalue::Style style)
{
    if (style == style_)
        return;
    style_ = style;
    // The cached texts were formatted in the old style, so they are dropped and every display cell
    // is reported changed.
    cache_.clear();
    lru_.clear();
    if (rows_ > 0 && cols_ > 0)
        emit dataChanged(index(0, 0), index(rows_ - 1, cols_ - 1), {Qt::DisplayRole});
}

void TDataSource::setCurrentRow(int row)
{
    if (row == current_)
        return;
    const int old = current_;
    current_ = row;
    // Only the old and new rows' header cells change, since the indicator mark is drawn in the
    // vertical header.
    if (old >= 0 && old < rows_)
        emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0 && row < rows_)
        emit headerDataChanged(Qt::Vertical, row, row);
}

int TDataSource::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int TDataSource::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : cols_;
}

QString TDataSource::errorMarker()
{
    return QStringLiteral("(読込エラー)");
}

QString TDataSource::cellText(pdx::TableReader& reader, const std::uint8_t* rec, std::size_t field,
                              std::string& scratch)
{
    const pdx::Field& f = reader.table().fields()[field];
    const pdx::ValueKind kind = f.info().kind;
    if (kind == pdx::ValueKind::Binary) {
        // The size only. The record's descriptor gives it, except for a
        // Graphic or OLE value, whose stored bytes begin with a prefix that
        // is not part of the value: its size is that of the value read, as
        // the viewer and the CSV have it.
        std::uint64_t size = 0;
        // A value stored inside the record counts as its full field length unless all its bytes
        // are blank.
        if (f.info().blob == pdx::BlobForm::None)
            size = pdx::isBlank(rec + f.offset, f.length) ? 0 : f.length;
        else
            size = reader.blobLength(rec, field);
        if (size != 0 && f.info().blob == pdx::BlobForm::Prefixed)
            size = reader.blob(rec, field).size();
        if (size == 0)
            return {};
        // The size is written with Japanese digit grouping, for example 1,234.
        return QStringLiteral("(バイナリ %1 バイト)").arg(QLocale(QLocale::Japanese, QLocale::Japan).toString(qulonglong(size)));
    }
    // A false return from formatValue leaves the cell empty.
    if (!pdx::formatValue(reader, rec, field, scratch))
        return {};
    QString text = QString::fromUtf8(scratch.data(), qsizetype(scratch.size()));
    if (kind == pdx::ValueKind::Text) {
        // One line per cell: every line break is shown as a return mark.
        if (text.size() > kMaxCellChars)
            text = text.left(kMaxCellChars) + QStringLiteral("…");
        // The pair is replaced first, so CR LF becomes one mark and not two.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("↵"));
        text.replace(QLatin1Char('\n'), QStringLiteral("↵"));
        text.replace(QLatin1Char('\r'), QStringLiteral("↵"));
        text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    }
    return text;
}

const TDataSource::Row& TDataSource::row(int r) const
{
    // On a cache hit the row moves to the front of the recency list. splice keeps the iterator
    // stored in the row valid.
    auto it = cache_.find(r);
    if (it != cache_.end()) {
        lru_.splice(lru_.begin(), lru_, it->second.lru);
        return it->second;
    }
    // When the cache is full, the least recently used row, at the back of the list, is evicted
    // before a new one is made. The cache never holds more than kCacheRows rows.
    if (cache_.size() >= kCacheRows) {
        cache_.erase(lru_.back());
        lru_.pop_back();
    }
    Row fresh;
    fresh.cells.resize(std::size_t(cols_));
    // Marks every cell from `from` onward as an error. The error vector is sized only on the first
    // failure, so a row without errors keeps it empty.
    auto fail = [&](std::size_t from, const std::exception& e) {
        if (fresh.errors.empty())
            fresh.errors.resize(std::size_t(cols_));
        for (std::size_t c = from; c < fresh.cells.size(); ++c) {
            fresh.cells[c] = errorMarker();
            fresh.errors[c] = messages::errorText(e);
        }
    };
    if (reader_) {
        const std::uint8_t* rec = nullptr;
        try {
            // A failing record read turns the whole row into error markers and leaves rec null,
            // which skips the cell loop.
            rec = reader_->record(tableRow(r));
        } catch (const std::exception& e) {
            fail(0, e);
        }
        // Blob reads leave the record's bytes where they are.
        for (std::size_t c = 0; rec && c < fresh.cells.size(); ++c) {
            try {
                fresh.cells[c] = cellText(*reader_, rec, c, scratch_);
                // A styled column is formatted in its standard form first, then restyled from that
                // UTF-8 text into styled_.
                if (cellvalue::isStyled(types_[c], style_)) {
                    const QByteArray standard = fresh.cells[c].toUtf8();
                    const std::string_view shown = cellvalue::styledText(
                        types_[c], std::string_view(standard.data(), std::size_t(standard.size())), style_, styled_);
                    fresh.cells[c] = QString::fromUtf8(shown.data(), qsizetype(shown.size()));
                }
            } catch (const std::exception& e) {
                // An error in one cell marks that cell only, and the row's other cells keep their
                // text.
                if (fresh.errors.empty())
                    fresh.errors.resize(std::size_t(cols_));
                fresh.cells[c] = errorMarker();
                fresh.errors[c] = messages::errorText(e);
            }
        }
    }
    lru_.push_front(r);
    fresh.lru = lru_.begin();
    // The returned reference points into the cache. It stays valid until this row is evicted or
    // the cache is cleared, since unordered_map keeps element references across rehashes.
    return cache_.emplace(r, std::move(fresh)).first->second;
}

QVariant TDataSource::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_ || index.column() >= cols_)
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        const Row& r = row(index.row());
        return r.cells[std::size_t(index.column())];
    }
    case Qt::ToolTipRole: {
        const Row& r = row(index.row());
        // A tooltip appears only on a cell whose value could not be read.
        if (!r.errors.empty() && !r.errors[std::size_t(index.column())].isEmpty())
            return r.errors[std::size_t(index.column())];
        return {};
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(
            (rightAligned_[std::size_t(index.column())] ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant TDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= cols_)
            return {};
        if (role == Qt::DisplayRole)
            return titles_[std::size_t(section)];
        return {};
    }
    if (section < 0 || section >= rows_)
        return {};
    // The row indicator: a mark at the current record, nothing elsewhere.
    if (role == Qt::DisplayRole)
        return section == current_ ? QStringLiteral("▶") : QString();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

Qt::ItemFlags TDataSource::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
