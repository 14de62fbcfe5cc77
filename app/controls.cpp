// SPDX-License-Identifier: MIT
#include "controls.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSizeGrip>

// ---------------------------------------------------------------------------
// TListView

TListView::TListView(QWidget* parent) : QTreeWidget(parent)
{
    // Items are flat top-level rows with no branch decorations and no expanding, so an item's
    // index is its top-level index, the one Caption, ItemIndex and SetItemIndex use.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // The selection stays as visible when the list has no focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

QString TListView::Caption(int index) const
{
    const QTreeWidgetItem* item = topLevelItem(index);
    // An index outside 0..Count()-1 finds no item and so gives an empty caption.
    return item ? item->text(0) : QString();
}

void TListView::AddItem(const QString& caption)
{
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, caption);
    // The flags leave out editing, so a caption cannot be changed in place.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
}

void TListView::ClearItems()
{
    clear();
}

int TListView::ItemIndex() const
{
    const QList<QTreeWidgetItem*> sel = selectedItems();
    // In single selection mode at most one item is selected. Its position among the top-level
    // items is the index returned.
    return sel.isEmpty() ? -1 : indexOfTopLevelItem(sel.constFirst());
}

void TListView::SetItemIndex(int index)
{
    // A negative index or one at or past the end clears the selection instead: SetItemIndex(-1)
    // and SetItemIndex(Count()) both leave nothing selected.
    QTreeWidgetItem* item = index >= 0 ? topLevelItem(index) : nullptr;
    if (!item) {
        clearSelection();
        return;
    }
    // Makes the item current and selects its whole row, replacing any earlier selection.
    setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int TListView::ClientWidth() const
{
    // Once the list is shown and laid out, the viewport's own width is exact.
    if (isVisible() && !testAttribute(Qt::WA_PendingResizeEvent))
        return viewport()->width();
    // Not laid out yet (a list about to be shown gets its resize event after
    // its parent's): the width its viewport will have.
    const QMargins m = viewportMargins();
    // The contents rect minus the viewport margins. For example, a 300-wide contents rect with no
    // margins and a 17-wide scroll bar hint gives 283.
    int w = contentsRect().width() - m.left() - m.right();
    // The scroll bar counts when it will be visible once the list shows, and its size hint stands
    // for its width.
    if (verticalScrollBar()->isVisibleTo(this))
        w -= verticalScrollBar()->sizeHint().width();
    return w;
}

void TListView::mousePressEvent(QMouseEvent* e)
{
    // Kept so the release and the context menu can tell whether this press moved the selection.
    indexAtPress_ = ItemIndex();
    // The base handler runs first, so the selection has already followed the press when the
    // empty-area check runs.
    QTreeWidget::mousePressEvent(e);
    // A left press on the empty part of the list takes the selection away.
    if (e->button() == Qt::LeftButton && !indexAt(e->position().toPoint()).isValid())
        clearSelection();
    // Marks a press in progress. The release or the context menu clears it, so each press emits
    // Click at most once.
    pressed_ = true;
}

void TListView::mouseReleaseEvent(QMouseEvent* e)
{
    QTreeWidget::mouseReleaseEvent(e);
    // A release with no press pending emits nothing, for example one that follows a context menu
    // that has already taken the press.
    if (!pressed_)
        return;
    pressed_ = false;
    // The table shown always follows the selection, whichever button moved it.
    if (e->button() == Qt::LeftButton || ItemIndex() != indexAtPress_)
        emit Click();
}

void TListView::keyPressEvent(QKeyEvent* e)
{
    const int before = ItemIndex();
    // Comparing before and after means a key that leaves the selection as it was emits nothing,
    // for example Down on the last item.
    QTreeWidget::keyPressEvent(e);
    if (ItemIndex() != before)
        emit KeyboardSelect();
}

void TListView::contextMenuEvent(QContextMenuEvent* e)
{
    // The menu takes the release of the button that opened it: a selection
    // the press moved is shown now.
    if (pressed_) {
        // Cleared so that a release arriving after the menu emits no second Click.
        pressed_ = false;
        if (ItemIndex() != indexAtPress_)
            emit Click();
    }
    if (!PopupMenu) {
        QTreeWidget::contextMenuEvent(e);
        return;
    }
    // Opens the menu at the event's global position without blocking. Accepting the event keeps it
    // from going further.
    PopupMenu->popup(e->globalPos());
    e->accept();
}

// ---------------------------------------------------------------------------
// TStatusBar

TStatusBar::TStatusBar(const std::vector<int>& widths, QWidget* parent) : QFrame(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    for (int w : widths) {
        auto* label = new QLabel(this);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        if (w >= 0) {
            label->setFixedWidth(w);
            label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            layout->addWidget(label, 0);
        } else {
            // Takes the rest, however long its text.
            label->setMinimumWidth(0);
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            layout->addWidget(label, 1);
        }
        panels_.push_back(label);
    }
    auto* grip = new QSizeGrip(this);
    layout->addWidget(grip, 0, Qt::AlignBottom | Qt::AlignRight);
}

QString TStatusBar::PanelText(int i) const
{
    return i >= 0 && i < PanelCount() ? panels_[std::size_t(i)]->text() : QString();
}

void TStatusBar::SetPanelText(int i, const QString& text)
{
    if (i >= 0 && i < PanelCount())
        panels_[std::size_t(i)]->setText(text);
}

QRect TStatusBar::PanelRect(int i) const
{
    return i >= 0 && i < PanelCount() ? panels_[std::size_t(i)]->geometry() : QRect();
}
