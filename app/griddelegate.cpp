// SPDX-License-Identifier: MIT
#include "griddelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

TGridDelegate::TGridDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {}

QString TGridDelegate::cutText(const QString& text, const QFontMetrics& metrics, int width)
{
    // A text that fits is returned untouched, with no mark.
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString cut = metrics.elidedText(text, Qt::ElideRight, width);
    // Too narrow for even one character and the mark: the mark alone, so
    // that the cell never looks empty or whole.
    return cut.isEmpty() ? QStringLiteral("…") : cut;
}

QStyleOptionViewItem TGridDelegate::shownOption(const QStyleOptionViewItem& option, const QModelIndex& index,
                                                QString& whole) const
{
    QStyleOptionViewItem opt = option;
    // initStyleOption fills the copy with the cell's text, font and other settings from the model.
    initStyleOption(&opt, index);
    whole = opt.text;
    const QWidget* widget = opt.widget ? opt.widget : view_;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The room the style gives the text: its rectangle less the margins it
    // keeps on either side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // For example, with a focus frame margin of 2 the margin is 3, so a 100-pixel text rectangle
    // leaves 94 pixels for the text.
    const int width = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).width() - 2 * margin;
    opt.text = cutText(whole, opt.fontMetrics, width);
    // The elide mode stays on the right, so any further eliding by the style cuts the same side as
    // cutText.
    opt.textElideMode = Qt::ElideRight;
    return opt;
}

void TGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QString whole;
    const QStyleOptionViewItem opt = shownOption(option, index, whole);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The style draws the cut text; the whole text is needed only by helpEvent.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

QString TGridDelegate::shownText(const QModelIndex& index) const
{
    // No paint event supplies an option here, so one is built from the view's viewport, font and
    // cell rectangle. The text then goes through the same shownOption path that paint uses.
    QStyleOptionViewItem option;
    option.initFrom(view_->viewport());
    option.font = view_->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.rect = view_->visualRect(index);
    option.widget = view_;
    option.state |= QStyle::State_Enabled;
    option.showDecorationSelected = true;
    QString whole;
    return shownOption(option, index, whole).text;
}

bool TGridDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                              const QModelIndex& index)
{
    // Other events, and cells whose model already gives a tooltip, get the default handling.
    if (!event || event->type() != QEvent::ToolTip || !index.isValid()
        || !index.data(Qt::ToolTipRole).toString().isEmpty())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString whole;
    const QStyleOptionViewItem opt = shownOption(option, index, whole);
    // When the whole text shows, there is no tooltip, and a tip left from another cell is hidden.
    if (opt.text == whole) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // Shown as plain text, whatever it holds.
    const QString tip = Qt::mightBeRichText(whole) ? Qt::convertFromPlainText(whole, Qt::WhiteSpaceNormal) : whole;
    // Passing the cell's rectangle hides the tip once the mouse leaves that cell.
    QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}
