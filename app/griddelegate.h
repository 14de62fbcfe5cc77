// SPDX-License-Identifier: MIT
// How the grid draws a cell's text: a text wider than its column is cut on
// the right and ends in "…", numbers included, so that a number keeps its
// sign and leading digits and never shows as another value; the whole value
// is the cell's tooltip then.
#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;
class QFontMetrics;

class TGridDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit TGridDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The text cell `index` shows in the view as it is laid out now.
    QString shownText(const QModelIndex& index) const;
    // `text` as it shows in `width` pixels: whole when it fits, else cut on
    // the right with "…" at its end.
    static QString cutText(const QString& text, const QFontMetrics& metrics, int width);

private:
    // The option of cell `index` with the text it shows; `whole` receives
    // the cell's text.
    QStyleOptionViewItem shownOption(const QStyleOptionViewItem& option, const QModelIndex& index, QString& whole) const;

    QAbstractItemView* view_;
};
