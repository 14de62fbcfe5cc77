// SPDX-License-Identifier: MIT
#include "gridcopy.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>

#include <algorithm>
#include <exception>

#include "Unit1.h"
#include "cellvalue.h"

namespace gridcopy {

const QString kCopy = QStringLiteral("コピー");
const QString kCopyWithTitles = QStringLiteral("見出し付きでコピー");
const QString kSelectAll = QStringLiteral("すべて選択");
const QString kCopying = QStringLiteral("コピーしています…");

void appendValue(std::string& out, std::string_view value)
{
    // Values are scanned first, because only a tab, a quote, a CR or an LF forces quoting. For
    // example, a"b becomes "a""b", and abc is written as it is.
    bool plain = true;
    for (const char c : value)
        if (c == '\t' || c == '"' || c == '\r' || c == '\n') {
            plain = false;
            break;
        }
    if (plain) {
        out += value;
        return;
    }
    out += '"';
    for (const char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::optional<std::string> selectionText(const pdx::Table& table, const std::vector<Block>& blocks, bool withTitles,
                                         BackgroundWork::Progress& progress, cellvalue::Style style,
                                         const std::vector<std::uint32_t>* order)
{
    const int fieldCount = int(table.fields().size());
    // The copied columns: every column that holds a selected cell.
    std::vector<int> columns;
    // Columns are clamped to the table's fields, then sorted and made unique. For example, blocks
    // over columns 1–2 and 2–3 copy {1, 2, 3}.
    for (const Block& b : blocks)
        for (int c = std::max(b.left, 0); c <= std::min(b.right, fieldCount - 1); ++c)
            columns.push_back(c);
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());

    // Runs of rows that share the same selected columns: the blocks' edges
    // cut the rows into runs; each run knows which columns it copies.
    std::vector<int> cuts;
    // Every block edge becomes a cut. Blocks rows 0–4 / column 0 and rows 2–6 / column 2 give cuts
    // {0, 2, 5, 7}. That makes runs [0,2) copying column 0, [2,5) copying columns 0 and 2, and
    // [5,7) copying column 2.
    for (const Block& b : blocks) {
        cuts.push_back(b.top);
        cuts.push_back(b.bottom + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    struct Run {
        int from, to; // rows [from, to)
        std::vector<char> selected; // per copied column
    };
    std::vector<Run> runs;
    std::uint64_t rows = 0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        Run run{cuts[i], cuts[i + 1], std::vector<char>(columns.size(), 0)};
        bool any = false;
        for (const Block& b : blocks) {
            // Each block edge is a cut, so a block covers a run either whole or not at all. This
            // test only has to check that the block holds the whole run.
            if (b.top > run.from || b.bottom < run.to - 1)
                continue;
            for (std::size_t k = 0; k < columns.size(); ++k)
                if (columns[k] >= b.left && columns[k] <= b.right)
                    run.selected[k] = any = true;
        }
        // Runs of rows that no block covers, such as rows 2–4 between blocks on rows 0–1 and 5–5,
        // are dropped and add no lines.
        if (any) {
            rows += std::uint64_t(run.to - run.from);
            runs.push_back(std::move(run));
        }
    }
    // The total counts only the rows that will be written.
    progress.setTotal(rows);

    std::string out;
    // The title line names only the copied columns. With no copied column, no title line is
    // written.
    if (withTitles && !columns.empty()) {
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k > 0)
                out += '\t';
            appendValue(out, table.fields()[std::size_t(columns[k])].name);
        }
        out += '\n';
    }
    cellvalue::Reader reader(table);
    const std::string marker = cellvalue::errorMarker();
    std::string styled;
    std::uint64_t done = 0;
    for (const Run& run : runs) {
        for (int r = run.from; r < run.to; ++r) {
            // Cancellation is checked and progress reported once every 1024 rows (done = 0, 1024,
            // 2048 …). A cancel returns nothing, so no partial text reaches the clipboard.
            if ((done & 1023) == 0) {
                if (progress.cancelled())
                    return std::nullopt;
                progress.setDone(done);
            }
            ++done;
            const std::uint8_t* rec = nullptr;
            try {
                // With an order, row r maps to the record shown there. at() throws on a row
                // outside the order, and any failure to read the record writes the error marker
                // into that row's selected cells.
                rec = reader.record(order ? (*order).at(std::size_t(r)) : std::uint64_t(r));
            } catch (const std::exception&) {
                rec = nullptr;
            }
            // Every line keeps a slot for every copied column, and unselected slots stay empty
            // between tabs, so columns line up across runs. With columns {0, 2}, a row of run
            // [0,2) is "value\t".
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if (k > 0)
                    out += '\t';
                if (!run.selected[k])
                    continue;
                if (!rec) {
                    appendValue(out, marker);
                    continue;
                }
                const std::size_t field = std::size_t(columns[k]);
                // The styled buffer is reused for every cell rather than made anew.
                appendValue(out, cellvalue::styledText(table.fields()[field].type,
                                                       reader.text(rec, field, cellvalue::Form::Full), style, styled));
            }
            out += '\n';
        }
    }
    // The last report sets done to the full count of copied rows.
    progress.setDone(done);
    return out;
}

void copySelection(TForm1& form, bool withTitles, cellvalue::Style style)
{
    pdx::Table* table = form.ADOQuery1.Table();
    QTableView* grid = form.DBGrid1;
    // With no open table or no selection model, there is nothing to copy.
    if (!table || !grid->selectionModel())
        return;
    std::vector<Block> blocks;
    for (const QItemSelectionRange& range : grid->selectionModel()->selection())
        blocks.push_back({range.top(), range.left(), range.bottom(), range.right()});
    // With nothing selected, the current cell alone is copied.
    if (blocks.empty()) {
        const QModelIndex current = grid->currentIndex();
        if (!current.isValid())
            return;
        blocks.push_back({current.row(), current.column(), current.row(), current.column()});
    }
    // The records in the order shown, kept alive while the copy runs.
    const auto order = form.DataSource1->rowOrder();
    std::optional<std::string> text;
    // The work fills text through the reference capture; blocks, table and order stay alive in
    // this frame until run returns.
    const bool finished = BackgroundWork::run(&form, kCopying, [&](BackgroundWork::Progress& progress) {
        text = selectionText(*table, blocks, withTitles, progress, style, order.get());
    });
    // Either a false result from run or no text leaves the clipboard as it was.
    if (!finished || !text)
        return;
    // The text is built as UTF-8 and converted here, once, for the clipboard.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text->data(), qsizetype(text->size())));
}

void install(TForm1& form)
{
    QTableView* grid = form.DBGrid1;
    // Extended selection lets Ctrl and Shift build several blocks, and the copy merges them.
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    // A click on the row indicator selects the row. A click on a title sorts
    // by that column (the grid's sort), so the title does not also select
    // the column and move the current cell.
    grid->verticalHeader()->setSectionsClickable(true);
    grid->horizontalHeader()->setSectionsClickable(true);
    QObject::disconnect(grid->horizontalHeader(), SIGNAL(sectionPressed(int)), grid, SLOT(selectColumn(int)));
    QObject::disconnect(grid->horizontalHeader(), SIGNAL(sectionEntered(int)), grid, SLOT(_q_selectColumn(int)));

    TForm1* f = &form;
    auto* copy = new QAction(kCopy, grid);
    copy->setObjectName(QStringLiteral("GridCopy"));
    copy->setShortcut(QKeySequence::Copy);
    // WidgetShortcut makes these keys act only while the grid has the focus, so they are not taken
    // from other widgets of the window.
    copy->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(copy, &QAction::triggered, grid, [f] { platform::guarded([f] { copySelection(*f, false); }); });

    auto* copyWithTitles = new QAction(kCopyWithTitles, grid);
    copyWithTitles->setObjectName(QStringLiteral("GridCopyWithTitles"));
    copyWithTitles->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    copyWithTitles->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(copyWithTitles, &QAction::triggered, grid,
                     [f] { platform::guarded([f] { copySelection(*f, true); }); });

    auto* selectAll = new QAction(kSelectAll, grid);
    selectAll->setObjectName(QStringLiteral("GridSelectAll"));
    selectAll->setShortcut(QKeySequence::SelectAll);
    selectAll->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(selectAll, &QAction::triggered, grid, [grid] { grid->selectAll(); });

    // The actions are added to the grid so that their shortcuts work, not only their menu entries.
    grid->addActions({copy, copyWithTitles, selectAll});

    auto* menu = new QMenu(grid);
    menu->setObjectName(QStringLiteral("GridMenu"));
    menu->addAction(copy);
    menu->addAction(copyWithTitles);
    menu->addSeparator();
    menu->addAction(selectAll);
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(grid, &QWidget::customContextMenuRequested, menu, [grid, menu](const QPoint& at) {
        // The menu appears only when the grid shows a table with columns.
        if (grid->model() && grid->model()->columnCount() > 0)
            menu->popup(grid->viewport()->mapToGlobal(at));
    });
}

} // namespace gridcopy
