// SPDX-License-Identifier: MIT
// The grid's view of a query: one column per field, titled with the field
// name, one row per record. Values are read only for the rows the grid asks
// for (the rows in view), through a small cache, so a table of a million
// records shows at once. Closing the query empties the model.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cellvalue.h"

namespace ado {
class TADOQuery;
}

namespace pdx {
class TableReader;
}

class TDataSource : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit TDataSource(QObject* parent = nullptr);
    ~TDataSource() override;

    // Shows `query` (not owned) and follows it as it opens and closes.
    void SetDataSet(ado::TADOQuery* query);
    ado::TADOQuery* DataSet() const { return query_; }

    // The order of the rows: the table's records in the order `order`
    // gives; nullptr, the table's own order. The order holds every record
    // of the shown table once. Opening or closing the query drops it. The
    // current record and the selection stay on their records.
    void setRowOrder(std::shared_ptr<const std::vector<std::uint32_t>> order);
    // The records shown (a filter's, see setRowFilter), in table order;
    // nullptr: all. The rows show them in the order set by setRowOrder.
    // Opening or closing the query drops it. The rows are removed and the
    // new ones inserted: the current cell is the caller's to set again.
    void setRowFilter(std::shared_ptr<const std::vector<std::uint32_t>> records);
    std::shared_ptr<const std::vector<std::uint32_t>> rowFilter() const { return filter_; }
    // The records the rows show, in the order shown: row r shows the
    // table's record (*rowOrder())[r]; nullptr when the rows show every
    // record in the table's own order.
    std::shared_ptr<const std::vector<std::uint32_t>> rowOrder() const { return view_; }
    // The table record that row `r` shows.
    std::uint64_t tableRow(int r) const { return view_ ? (*view_)[std::size_t(r)] : std::uint64_t(r); }
    // The records of the shown table (rowCount() is that of the rows shown).
    int tableRowCount() const { return tableRows_; }

    // How the cells write dates, times and money (cellvalue::Style); kept
    // while tables open and close. Standard at first.
    void setStyle(cellvalue::Style style);
    cellvalue::Style style() const { return style_; }

    // The record the grid's row indicator points at (-1: none).
    void setCurrentRow(int row);
    int currentRow() const { return current_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The text a cell shows for field `field` of the record `rec` that
    // `reader` read. Throws when the value cannot be read.
    static QString cellText(pdx::TableReader& reader, const std::uint8_t* rec, std::size_t field,
                            std::string& scratch);
    // The marker a cell shows when its value cannot be read.
    static QString errorMarker();

    // Rows kept formatted at most, and the rows formatted now.
    static constexpr std::size_t kCacheRows = 512;
    std::size_t cachedRows() const { return cache_.size(); }

private:
    struct Row {
        std::vector<QString> cells;
        std::vector<QString> errors; // empty, or one message per cell
        std::list<int>::iterator lru;
    };

    void refresh();
    const Row& row(int r) const;
    // The rows shown, from the order and the filter.
    std::shared_ptr<const std::vector<std::uint32_t>> makeView() const;

    ado::TADOQuery* query_ = nullptr;
    // Reads the rows of the open query's table.
    std::unique_ptr<pdx::TableReader> reader_;
    int rows_ = 0;
    int tableRows_ = 0;
    int cols_ = 0;
    int current_ = -1;
    std::vector<QString> titles_;
    std::vector<bool> rightAligned_;
    std::vector<pdx::FieldType> types_;
    cellvalue::Style style_ = cellvalue::Style::Standard;
    std::shared_ptr<const std::vector<std::uint32_t>> order_;  // every record, in the order chosen
    std::shared_ptr<const std::vector<std::uint32_t>> filter_; // the records chosen, in table order
    std::shared_ptr<const std::vector<std::uint32_t>> view_;   // the records the rows show
    mutable std::unordered_map<int, Row> cache_;
    mutable std::list<int> lru_; // most recently used first
    mutable std::string scratch_;
    mutable std::string styled_;
};
