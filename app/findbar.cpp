// SPDX-License-Identifier: MIT
#include "findbar.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>

#include <vector>

#include "Unit1.h"
#include "background.h"

const QString FindBar::kNotFound = QStringLiteral("見つかりません");
const QString FindBar::kWrappedToTop = QStringLiteral("末尾まで検索したので先頭から続けました");
const QString FindBar::kWrappedToEnd = QStringLiteral("先頭まで検索したので末尾から続けました");
const QString FindBar::kCancelled = QStringLiteral("検索を中止しました");
const QString FindBar::kSearching = QStringLiteral("検索しています…");

namespace {

// The bar's progress box, as the engine's search reports to it.
class ProgressAdapter final : public pdx::browse::SearchProgress {
public:
    // Forwards the engine's progress to the progress box; it exists only inside the lambda handed
    // to BackgroundWork::run.
    explicit ProgressAdapter(BackgroundWork::Progress& progress) : progress_(progress) {}
    void setTotal(std::uint64_t rows) override { progress_.setTotal(rows); }
    void setDone(std::uint64_t rows) override { progress_.setDone(rows); }
    bool cancelled() const override { return progress_.cancelled(); }

private:
    BackgroundWork::Progress& progress_;
};

} // namespace

// ---------------------------------------------------------------------------
// FindBar

FindBar::FindBar(TForm1& form) : QWidget(form.TabSheet1), form_(form)
{
    setObjectName(QStringLiteral("FindBar1"));
    // Two rows, so that everything fits beside the list at the window's
    // size: the text and the commands, then the options and the message.
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 2, 2);
    rows->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* options = new QHBoxLayout;
    options->setSpacing(8);
    rows->addLayout(row);
    rows->addLayout(options);

    FindText = new QLineEdit(this);
    FindText->setObjectName(QStringLiteral("FindText"));
    FindText->setClearButtonEnabled(true);
    FindText->setMinimumWidth(80);
    MatchCase = new QCheckBox(QStringLiteral("大文字と小文字を区別"), this);
    MatchCase->setObjectName(QStringLiteral("MatchCase"));
    AllColumns = new QRadioButton(QStringLiteral("全列"), this);
    AllColumns->setObjectName(QStringLiteral("AllColumns"));
    AllColumns->setChecked(true);
    ThisColumn = new QRadioButton(QStringLiteral("この列のみ"), this);
    ThisColumn->setObjectName(QStringLiteral("ThisColumn"));
    FindNext = new QPushButton(QStringLiteral("次へ"), this);
    FindNext->setObjectName(QStringLiteral("FindNext"));
    // The buttons never take Enter as default buttons; Enter in FindText searches forward through
    // returnPressed.
    FindNext->setAutoDefault(false);
    FindPrevious = new QPushButton(QStringLiteral("前へ"), this);
    FindPrevious->setObjectName(QStringLiteral("FindPrevious"));
    FindPrevious->setAutoDefault(false);
    CloseButton = new QToolButton(this);
    CloseButton->setObjectName(QStringLiteral("FindClose"));
    CloseButton->setText(QStringLiteral("×"));
    CloseButton->setAutoRaise(true);
    Message = new QLabel(this);
    Message->setObjectName(QStringLiteral("FindMessage"));
    Message->setMinimumWidth(0);
    // The Ignored horizontal policy lets a long message be cut short instead of widening the bar.
    Message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    row->addWidget(FindText, 1);
    row->addWidget(FindNext);
    row->addWidget(FindPrevious);
    row->addWidget(CloseButton);
    options->addWidget(MatchCase);
    options->addWidget(AllColumns);
    options->addWidget(ThisColumn);
    options->addWidget(Message, 1);
    // The record number goes at the right of the options row; install keeps it up to date.
    Position = new QLabel(this);
    Position->setObjectName(QStringLiteral("FindPosition"));
    options->addWidget(Position);

    connect(FindNext, &QPushButton::clicked, this, [this] { find(true); });
    connect(FindPrevious, &QPushButton::clicked, this, [this] { find(false); });
    connect(CloseButton, &QToolButton::clicked, this, [this] { close(); });
    connect(FindText, &QLineEdit::returnPressed, this, [this] { find(true); });
    // textEdited fires only for the user's typing, so the message clears when the text is changed
    // by hand.
    connect(FindText, &QLineEdit::textEdited, Message, &QLabel::clear);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { close(); });
    // Shift+Return belongs to FindText alone and searches backwards.
    auto* shiftReturn = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), FindText);
    shiftReturn->setContext(Qt::WidgetShortcut);
    connect(shiftReturn, &QShortcut::activated, this, [this] { find(false); });
}

QString FindBar::positionText(int number)
{
    // `number` is already counted from 1; install passes the view row + 1, so row 0 shows "1 件目".
    return QStringLiteral("%1 件目").arg(number);
}

void FindBar::open()
{
    show();
    FindText->setFocus(Qt::ShortcutFocusReason);
    FindText->selectAll();
}

void FindBar::close()
{
    // Only the message is cleared; the text and the options stay for the next search.
    hide();
    Message->clear();
    form_.DBGrid1->setFocus(Qt::OtherFocusReason);
}

void FindBar::find(bool forward)
{
    const QString needle = FindText->text();
    // With no text, F3 and the find buttons only open the bar so that text can be typed.
    if (needle.isEmpty()) {
        open();
        return;
    }
    show();
    Message->clear();
    QTableView* grid = form_.DBGrid1;
    const QAbstractItemModel* model = grid->model();
    pdx::Table* table = form_.ADOQuery1.Table();
    // The grid may have no model, which counts as no rows.
    const int rows = model ? model->rowCount() : 0;
    const int cols = model ? model->columnCount() : 0;
    // Having no table or an empty grid is reported the same way as a failed search.
    if (!table || rows == 0 || cols == 0) {
        Message->setText(kNotFound);
        return;
    }

    const QModelIndex current = grid->currentIndex();
    pdx::browse::SearchScope scope;
    scope.rows = rows;
    scope.forward = forward;
    scope.style = form_.DataSource1->style();
    // The records in the order shown, kept alive while the search runs.
    const auto order = form_.DataSource1->rowOrder();
    scope.order = order.get();
    // "この列のみ" without a current cell falls back to searching every column. startIndex is a
    // position in scope.columns, which here equals the column number because the list is 0…cols-1.
    if (ThisColumn->isChecked() && current.isValid()) {
        scope.columns.push_back(current.column());
    } else {
        for (int c = 0; c < cols; ++c)
            scope.columns.push_back(c);
        scope.startIndex = current.isValid() ? current.column() : 0;
    }
    // Without a current cell, the scope's own default starting row is kept.
    if (current.isValid())
        scope.startRow = current.row();

    // The matcher is built before the background work starts, from the text and the case option.
    const TextMatcher matcher(needle, MatchCase->isChecked());
    pdx::browse::SearchHit hit;
    const bool finished = BackgroundWork::run(&form_, kSearching, [&](BackgroundWork::Progress& progress) {
        ProgressAdapter adapter(progress);
        // `hit` is written inside the lambda and read only after run has returned.
        hit = pdx::browse::searchTable(*table, scope, matcher, adapter);
    });
    if (!finished) {
        Message->setText(kCancelled);
        return;
    }
    // A negative row means no match anywhere.
    if (hit.row < 0) {
        Message->setText(kNotFound);
        return;
    }
    // The hit is turned into a model index of the grid, then selected alone and scrolled into
    // view.
    const QModelIndex found = model->index(hit.row, hit.column);
    grid->selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect);
    grid->scrollTo(found, QAbstractItemView::EnsureVisible);
    // A wrap is reported according to the direction: forward resumes from the top, backward from
    // the end.
    if (hit.wrapped)
        Message->setText(forward ? kWrappedToTop : kWrappedToEnd);
}

namespace findbar {

FindBar* install(TForm1& form)
{
    auto* bar = new FindBar(form);
    // The bar is added at the end of the tab's layout, below the grid, but only when that layout
    // is a box layout.
    if (auto* layout = qobject_cast<QBoxLayout*>(form.TabSheet1->layout()))
        layout->addWidget(bar);
    bar->hide();

    // All three shortcuts belong to the form. F3 and Shift+F3 go through find, which only opens
    // the bar while its text is empty.
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), &form);
    open->setObjectName(QStringLiteral("FindShortcut"));
    QObject::connect(open, &QShortcut::activated, bar, [bar] { bar->open(); });
    auto* next = new QShortcut(QKeySequence(Qt::Key_F3), &form);
    QObject::connect(next, &QShortcut::activated, bar, [bar] { platform::guarded([bar] { bar->find(true); }); });
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), &form);
    QObject::connect(previous, &QShortcut::activated, bar,
                     [bar] { platform::guarded([bar] { bar->find(false); }); });
    // A new table: what the bar said was about the old one.
    QObject::connect(form.DataSource1, &QAbstractItemModel::modelReset, bar->Message, &QLabel::clear);
    // The record of the current cell, also after a new table (whose reset
    // clears the current cell without a word).
    QTableView* grid = form.DBGrid1;
    // Shows the 1-based view row of the current cell, or nothing when there is none.
    const auto showPosition = [bar, grid] {
        const QModelIndex current = grid->currentIndex();
        bar->Position->setText(current.isValid() ? FindBar::positionText(current.row() + 1) : QString());
    };
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentChanged, bar->Position, showPosition);
    // Hooked to both signals, so the label also empties after a reset, which sends no
    // currentChanged.
    QObject::connect(form.DataSource1, &QAbstractItemModel::modelReset, bar->Position, showPosition);
    return bar;
}

} // namespace findbar
