// SPDX-License-Identifier: MIT
#include "filterbar.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>

#include <memory>
#include <optional>

#include "Unit1.h"
#include "background.h"
#include "browse/record_filter.h"
#include "platform.h"
#include "viewsave.h"

using pdx::browse::FilterOp;

// Position matters: item i of each Row::Operator box is kOperators[i], and apply and
// operatorChosen map that index through kOps[i]. A new operator must go into both arrays at the
// same position.
const std::vector<QString> FilterBar::kOperators = {
    QStringLiteral("を含む"), QStringLiteral("="),    QStringLiteral("≠"),    QStringLiteral("<"),
    QStringLiteral("≤"),     QStringLiteral(">"),    QStringLiteral("≥"),    QStringLiteral("範囲"),
    QStringLiteral("空欄"),   QStringLiteral("空欄でない"),
};
const QString FilterBar::kAllColumns = QStringLiteral("全列");
const QString FilterBar::kAll = QStringLiteral("すべてを満たす");
const QString FilterBar::kAny = QStringLiteral("いずれかを満たす");
const QString FilterBar::kFiltering = QStringLiteral("絞り込んでいます…");
const QString FilterBar::kCancelled = QStringLiteral("絞り込みを中止しました");

namespace filterbar {
// Defined here so that install can give the context-menu action this label.
const QString kMenuEntry = QStringLiteral("絞り込み…");
}

namespace {

// The operators in the order of kOperators.
constexpr FilterOp kOps[] = {FilterOp::Contains, FilterOp::Equal,        FilterOp::NotEqual, FilterOp::Less,
                             FilterOp::LessEqual, FilterOp::Greater,     FilterOp::GreaterEqual,
                             FilterOp::Between,  FilterOp::Blank,        FilterOp::NotBlank};

// The bar's progress box, as the engine reports to it.
class ProgressAdapter final : public pdx::browse::SearchProgress {
public:
    // Holds a reference to the progress box, so it must not outlive the box; apply creates it only
    // inside the lambda it hands to BackgroundWork::run.
    explicit ProgressAdapter(BackgroundWork::Progress& progress) : progress_(progress) {}
    void setTotal(std::uint64_t rows) override { progress_.setTotal(rows); }
    void setDone(std::uint64_t rows) override { progress_.setDone(rows); }
    bool cancelled() const override { return progress_.cancelled(); }

private:
    BackgroundWork::Progress& progress_;
};

// What a value of type `t` is called, with an example of its writing.
QString typeText(pdx::FieldType t)
{
    // The text depends on the kind that fieldTypeInfo reports, so Integer, Double and Bcd fields
    // all read as numbers.
    switch (pdx::fieldTypeInfo(t).kind) {
    case pdx::ValueKind::Integer:
    case pdx::ValueKind::Double:
    case pdx::ValueKind::Bcd: return QStringLiteral("数値 (例: 1234.5、¥1,234)");
    case pdx::ValueKind::Date: return QStringLiteral("日付 (例: 2024-04-01、2024/04/01)");
    case pdx::ValueKind::Time: return QStringLiteral("時刻 (例: 12:30:00)");
    case pdx::ValueKind::Timestamp: return QStringLiteral("日時 (例: 2024/04/01 12:30:00)");
    case pdx::ValueKind::Logical: return QStringLiteral("論理値 (TRUE または FALSE)");
    case pdx::ValueKind::Text: return QStringLiteral("文字列");
    case pdx::ValueKind::Binary: return QStringLiteral("バイナリ");
    }
    // A kind not listed in the switch gets an empty description.
    return {};
}

} // namespace

QString FilterBar::countText(int all, int shown)
{
    // The Japanese locale groups digits by three, so countText(12345, 67) gives "12,345 件中 67 件";
    // the total comes first, then the number shown.
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    return QStringLiteral("%1 件中 %2 件").arg(japanese.toString(all), japanese.toString(shown));
}

// ---------------------------------------------------------------------------
// FilterBar

FilterBar::FilterBar(TForm1& form) : QWidget(form.TabSheet1), form_(form)
{
    setObjectName(QStringLiteral("FilterBar1"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 2, 2);
    rows->setSpacing(2);
    // The condition rows go in rowsLayout_, above the command row; addRow appends each new row
    // there.
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(2);
    rows->addLayout(rowsLayout_);
    auto* commands = new QHBoxLayout;
    commands->setSpacing(4);
    rows->addLayout(commands);

    AddButton = new QToolButton(this);
    AddButton->setObjectName(QStringLiteral("FilterAdd"));
    AddButton->setText(QStringLiteral("＋"));
    AddButton->setToolTip(QStringLiteral("条件を追加"));
    Join = new QComboBox(this);
    Join->setObjectName(QStringLiteral("FilterJoin"));
    Join->addItems({kAll, kAny});
    MatchCase = new QCheckBox(QStringLiteral("大文字と小文字を区別"), this);
    MatchCase->setObjectName(QStringLiteral("FilterMatchCase"));
    ApplyButton = new QPushButton(QStringLiteral("絞り込む"), this);
    ApplyButton->setObjectName(QStringLiteral("FilterApply"));
    // Neither push button takes Enter as a default button; Enter in a value edit calls apply
    // through returnPressed instead.
    ApplyButton->setAutoDefault(false);
    ClearButton = new QPushButton(QStringLiteral("解除"), this);
    ClearButton->setObjectName(QStringLiteral("FilterClear"));
    ClearButton->setAutoDefault(false);
    CloseButton = new QToolButton(this);
    CloseButton->setObjectName(QStringLiteral("FilterClose"));
    CloseButton->setText(QStringLiteral("×"));
    CloseButton->setAutoRaise(true);
    Message = new QLabel(this);
    Message->setObjectName(QStringLiteral("FilterMessage"));
    Message->setMinimumWidth(0);
    // The Ignored horizontal policy lets a long message be cut short instead of widening the bar.
    Message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Count = new QLabel(this);
    Count->setObjectName(QStringLiteral("FilterCount"));

    commands->addWidget(AddButton);
    commands->addWidget(Join);
    commands->addWidget(MatchCase);
    commands->addWidget(ApplyButton);
    commands->addWidget(ClearButton);
    // Stretch 1 gives the message all the spare width, which keeps Count and the close button at
    // the right.
    commands->addWidget(Message, 1);
    commands->addWidget(Count);
    commands->addWidget(CloseButton);

    // The bar always holds at least one row: this one is made here, and removeRow never removes
    // the last.
    addRow();

    connect(AddButton, &QToolButton::clicked, this, [this] {
        Row& row = addRow();
        row.Value->setFocus(Qt::OtherFocusReason);
    });
    connect(ApplyButton, &QPushButton::clicked, this, [this] { platform::guarded([this] { apply(); }); });
    connect(ClearButton, &QPushButton::clicked, this, [this] { clear(); });
    connect(CloseButton, &QToolButton::clicked, this, [this] { close(); });

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Esc closes the bar only while the focus is on the bar or one of its children.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { close(); });
}

void FilterBar::fillColumns(QComboBox* box)
{
    // The previous index is kept across the refill, not the column name. Index 5 survives only if
    // the new table gives the box more than five items; otherwise the box falls back to item 0,
    // "全列".
    const int chosen = box->currentIndex();
    box->clear();
    // Item data is the model column, with -1 standing for all columns; apply reads it back through
    // currentData.
    box->addItem(kAllColumns, -1);
    const QAbstractItemModel* model = form_.DataSource1;
    for (int c = 0; c < model->columnCount(); ++c)
        box->addItem(model->headerData(c, Qt::Horizontal).toString(), c);
    box->setCurrentIndex(chosen >= 0 && chosen < box->count() ? chosen : 0);
}

FilterBar::Row& FilterBar::addRow()
{
    Row row;
    row.Box = new QWidget(this);
    row.Box->setObjectName(QStringLiteral("FilterRow"));
    auto* line = new QHBoxLayout(row.Box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    row.Column = new QComboBox(row.Box);
    row.Column->setObjectName(QStringLiteral("FilterColumn"));
    row.Column->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    fillColumns(row.Column);
    // A new row looks at the column the grid's current cell is in.
    const QModelIndex current = form_.DBGrid1->currentIndex();
    // Only the first row follows the grid. The +1 skips the "全列" item, so a current cell in column
    // 2 selects item 3.
    if (Rows.empty() && current.isValid())
        row.Column->setCurrentIndex(current.column() + 1);
    row.Operator = new QComboBox(row.Box);
    row.Operator->setObjectName(QStringLiteral("FilterOperator"));
    for (const QString& op : kOperators)
        row.Operator->addItem(op);
    row.Value = new QLineEdit(row.Box);
    row.Value->setObjectName(QStringLiteral("FilterValue"));
    row.Value->setClearButtonEnabled(true);
    row.Value->setMinimumWidth(60);
    row.Dash = new QLabel(QStringLiteral("〜"), row.Box);
    row.Value2 = new QLineEdit(row.Box);
    row.Value2->setObjectName(QStringLiteral("FilterValue2"));
    row.Value2->setClearButtonEnabled(true);
    row.Value2->setMinimumWidth(60);
    row.Remove = new QToolButton(row.Box);
    row.Remove->setObjectName(QStringLiteral("FilterRemove"));
    row.Remove->setText(QStringLiteral("×"));
    row.Remove->setToolTip(QStringLiteral("この条件を削除"));
    row.Remove->setAutoRaise(true);
    line->addWidget(row.Column);
    line->addWidget(row.Operator);
    line->addWidget(row.Value, 1);
    line->addWidget(row.Dash);
    line->addWidget(row.Value2, 1);
    line->addWidget(row.Remove);
    rowsLayout_->addWidget(row.Box);

    QWidget* box = row.Box;
    // Each lambda captures the row's Box pointer rather than its index, because indexes shift when
    // rows are removed. indexOf looks up the current position each time and gives -1 once the row
    // is gone.
    const auto indexOf = [this, box] {
        for (std::size_t i = 0; i < Rows.size(); ++i)
            if (Rows[i].Box == box)
                return int(i);
        return -1;
    };
    connect(row.Operator, &QComboBox::currentIndexChanged, this, [this, indexOf] {
        if (const int i = indexOf(); i >= 0)
            operatorChosen(Rows[std::size_t(i)]);
    });
    connect(row.Remove, &QToolButton::clicked, this, [this, indexOf] { removeRow(indexOf()); });
    // In either value edit, Enter applies the filter, and a change typed by the user clears the
    // message.
    for (QLineEdit* edit : {row.Value, row.Value2}) {
        connect(edit, &QLineEdit::returnPressed, this, [this] { platform::guarded([this] { apply(); }); });
        connect(edit, &QLineEdit::textEdited, Message, &QLabel::clear);
    }
    // push_back may reallocate Rows, so the returned reference stays valid only until the next
    // addRow or removeRow. Row holds only pointers, so copying it is harmless.
    Rows.push_back(row);
    // Sets the new row's value and range widgets for its initial operator, "を含む".
    operatorChosen(Rows.back());
    // The remove buttons are enabled only while there is more than one row.
    for (const Row& r : Rows)
        r.Remove->setEnabled(Rows.size() > 1);
    return Rows.back();
}

void FilterBar::removeRow(int i)
{
    // An index out of range, including -1 from a stale lookup, and the last remaining row are both
    // ignored.
    if (i < 0 || std::size_t(i) >= Rows.size() || Rows.size() <= 1)
        return;
    // The row's own × button can trigger this, so the widget is deleted later rather than while
    // its signal runs; hiding it makes it vanish at once.
    Rows[std::size_t(i)].Box->deleteLater();
    Rows[std::size_t(i)].Box->hide();
    rowsLayout_->removeWidget(Rows[std::size_t(i)].Box);
    Rows.erase(Rows.begin() + i);
    for (const Row& r : Rows)
        r.Remove->setEnabled(Rows.size() > 1);
}

void FilterBar::operatorChosen(const Row& row)
{
    // max(0, …) guards against index -1 from an empty box.
    const FilterOp op = kOps[std::max(0, row.Operator->currentIndex())];
    // The first value is disabled for operators that take none; the dash and the second value
    // appear only for Between.
    row.Value->setEnabled(pdx::browse::takesValue(op));
    row.Dash->setVisible(op == FilterOp::Between);
    row.Value2->setVisible(op == FilterOp::Between);
}

void FilterBar::open()
{
    show();
    if (!Rows.empty()) {
        QLineEdit* value = Rows.front().Value;
        value->setFocus(Qt::ShortcutFocusReason);
        value->selectAll();
    }
}

void FilterBar::close()
{
    // Clearing before hiding means a closed bar never leaves a filter in place.
    clear();
    hide();
    form_.DBGrid1->setFocus(Qt::OtherFocusReason);
}

bool FilterBar::filtered() const
{
    // The data source's own filter is the only record of filtering, so after a reset this reports
    // whatever the source now holds.
    return form_.DataSource1->rowFilter() != nullptr;
}

void FilterBar::tableChanged()
{
    // The data source dropped the filter with the old table.
    Message->clear();
    // The count belonged to the old table's filter.
    Count->clear();
    // The column boxes are refilled with the new table's fields, keeping each chosen index where
    // it is still in range.
    for (const Row& row : Rows)
        fillColumns(row.Column);
    if (isVisible()) {
        // The bar is hidden directly rather than through close, because close would call clear for
        // a filter that is already gone.
        hide();
        if (form_.DBGrid1->isVisible())
            form_.DBGrid1->setFocus(Qt::OtherFocusReason);
    }
}

bool FilterBar::apply()
{
    // The bar is shown first so that any message set below can be seen.
    show();
    Message->clear();
    TDataSource* source = form_.DataSource1;
    pdx::Table* table = form_.ADOQuery1.Table();
    // With no table or no columns, nothing is filtered and no message is set.
    if (!table || source->columnCount() == 0)
        return false;

    pdx::browse::FilterRequest request;
    // Item 1 of Join is kAny.
    request.any = Join->currentIndex() == 1;
    request.caseSensitive = MatchCase->isChecked();
    request.style = source->style();
    for (const Row& row : Rows) {
        pdx::browse::FilterCondition c;
        // -1 here means every column.
        c.column = row.Column->currentData().toInt();
        c.op = kOps[std::max(0, row.Operator->currentIndex())];
        c.value = row.Value->text().toStdString();
        c.value2 = row.Value2->text().toStdString();
        request.conditions.push_back(std::move(c));
    }

    std::optional<pdx::browse::RecordFilter> filter;
    try {
        // Building the filter reads every value. A value that cannot be read throws
        // FilterValueError naming the condition's index, which value it was (2 for the second) and
        // the problem.
        filter.emplace(*table, request);
    } catch (const pdx::browse::FilterValueError& e) {
        // e.condition indexes Rows directly, because the conditions were pushed in row order.
        const Row& row = Rows[e.condition];
        QLineEdit* edit = e.which == 2 ? row.Value2 : row.Value;
        // The prefix appears only with several rows, numbered from 1, so condition index 1 gives
        // "条件 2: ".
        const QString where = Rows.size() > 1 ? QStringLiteral("条件 %1: ").arg(e.condition + 1) : QString();
        // Column data below 0 means "全列", which gets its own wording for an unreadable value.
        const bool every = row.Column->currentData().toInt() < 0;
        using Problem = pdx::browse::FilterValueError::Problem;
        if (e.problem == Problem::Missing)
            Message->setText(where + QStringLiteral("値を入力してください"));
        else if (e.problem == Problem::NotComparable)
            Message->setText(where + QStringLiteral("「%1」の値はバイナリなので、を含む・空欄・空欄でない でのみ絞り込めます")
                                         .arg(row.Column->currentText()));
        else if (every)
            Message->setText(where + QStringLiteral("「%1」はどの列の値としても読めません").arg(edit->text()));
        else
            Message->setText(where + QStringLiteral("「%1」は%2として読めません").arg(edit->text(), typeText(e.type)));
        // The focus moves to the value at fault, and nothing is filtered.
        edit->setFocus(Qt::OtherFocusReason);
        return false;
    }

    std::vector<std::uint32_t> chosen;
    // The engine goes over every row of the table, not only the rows shown now.
    const int all = source->tableRowCount();
    // `chosen` is filled inside the lambda through the captured reference; run returns false when
    // the work was cancelled, and the grid is left as it was.
    const bool finished = BackgroundWork::run(&form_, kFiltering, [&](BackgroundWork::Progress& progress) {
        ProgressAdapter adapter(progress);
        chosen = pdx::browse::filterRows(*filter, std::uint64_t(all), adapter);
    });
    if (!finished) {
        Message->setText(kCancelled);
        return false;
    }

    // The current cell stays on its record when that is among those shown.
    QTableView* grid = form_.DBGrid1;
    // The current cell's record is noted as a table row before the filter changes which view row
    // shows which record.
    const QModelIndex current = grid->currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    const std::optional<std::uint64_t> record =
        current.isValid() ? std::optional<std::uint64_t>(source->tableRow(current.row())) : std::nullopt;
    // `shown` is taken before `chosen` is moved into the shared vector.
    const int shown = int(chosen.size());
    source->setRowFilter(std::make_shared<const std::vector<std::uint32_t>>(std::move(chosen)));
    int row = 0;
    // A linear search for the view row that now shows the same record; if that record was filtered
    // out, row 0 is used.
    if (record)
        for (int r = 0; r < source->rowCount(); ++r)
            if (source->tableRow(r) == *record) {
                row = r;
                break;
            }
    // When nothing matches, no current cell is set.
    if (source->rowCount() > 0) {
        const QModelIndex target = source->index(row, column);
        grid->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        grid->scrollTo(target, QAbstractItemView::EnsureVisible);
    }
    Count->setText(countText(all, shown));
    return true;
}

void FilterBar::clear()
{
    Message->clear();
    Count->clear();
    // Without a filter, only the labels are cleared and the current cell stays where it is.
    if (!filtered())
        return;
    TDataSource* source = form_.DataSource1;
    QTableView* grid = form_.DBGrid1;
    const QModelIndex current = grid->currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    const std::optional<std::uint64_t> record =
        current.isValid() ? std::optional<std::uint64_t>(source->tableRow(current.row())) : std::nullopt;
    source->setRowFilter(nullptr);
    int row = 0;
    if (record) {
        // With the filter gone, a record's view row is its position in rowOrder, or the record
        // number itself when there is no order. Record 7 with the order [3, 7, 1] lands on row 1.
        const auto view = source->rowOrder();
        row = int(*record);
        if (view)
            for (std::size_t r = 0; r < view->size(); ++r)
                if ((*view)[r] == *record) {
                    row = int(r);
                    break;
                }
    }
    if (source->rowCount() > 0 && source->columnCount() > 0) {
        const QModelIndex target = source->index(row, column);
        grid->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        grid->scrollTo(target, QAbstractItemView::EnsureVisible);
    }
}

namespace filterbar {

FilterBar* install(TForm1& form)
{
    auto* bar = new FilterBar(form);
    // The bar is added at the end of the tab's layout, below the grid, but only when that layout
    // is a box layout.
    if (auto* layout = qobject_cast<QBoxLayout*>(form.TabSheet1->layout()))
        layout->addWidget(bar);
    bar->hide();

    // The shortcut belongs to the form, so Ctrl+Shift+F works anywhere in the window.
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), &form);
    open->setObjectName(QStringLiteral("FilterShortcut"));
    QObject::connect(open, &QShortcut::activated, bar, [bar] { bar->open(); });
    // A model reset means a new table, so tableChanged runs.
    QObject::connect(form.DataSource1, &QAbstractItemModel::modelReset, bar, [bar] { bar->tableChanged(); });

    // The grid's context menu: open the bar, save the records shown.
    QTableView* grid = form.DBGrid1;
    // The menu is found by its object name; without it, the bar adds no menu entries.
    if (auto* menu = grid->findChild<QMenu*>(QStringLiteral("GridMenu"))) {
        auto* entry = new QAction(kMenuEntry, grid);
        entry->setObjectName(QStringLiteral("GridFilter"));
        QObject::connect(entry, &QAction::triggered, bar, [bar] { bar->open(); });
        auto* save = new QAction(viewsave::kMenuEntry, grid);
        save->setObjectName(QStringLiteral("GridSaveView"));
        TForm1* f = &form;
        QObject::connect(save, &QAction::triggered, grid, [f] { platform::guarded([f] { viewsave::save(*f); }); });
        // Each time the menu opens, saving is enabled only when some rows are shown and a table is
        // loaded.
        QObject::connect(menu, &QMenu::aboutToShow, save, [f, save] {
            save->setEnabled(f->DataSource1->rowCount() > 0 && f->ADOQuery1.Table() != nullptr);
        });
        // Before the display format's submenu, which stays last.
        QAction* styles = nullptr;
        if (auto* submenu = menu->findChild<QMenu*>(QStringLiteral("GridStyleMenu")))
            styles = submenu->menuAction();
        // Without the style submenu, `styles` stays null, and insertAction with null appends, so
        // the two entries follow a separator at the end.
        if (!styles)
            menu->addSeparator();
        menu->insertAction(styles, entry);
        menu->insertAction(styles, save);
        // With the submenu present, the separator goes between the new entries and the submenu.
        if (styles)
            menu->insertSeparator(styles);
    }
    return bar;
}

} // namespace filterbar
