// SPDX-License-Identifier: MIT
// Controls whose behaviour the window relies on beyond what Qt's own give:
// a report-style list that reports every click on it (also on its empty part,
// which clears the selection) and every selection change made with the
// keyboard, and a status bar of fixed-width text panels.
#pragma once

#include <QFrame>
#include <QTreeWidget>

#include <vector>

class QLabel;
class QMenu;

class TListView : public QTreeWidget {
    Q_OBJECT

public:
    explicit TListView(QWidget* parent = nullptr);

    // The list's items as the window uses them.
    int Count() const { return topLevelItemCount(); }
    QString Caption(int index) const;
    void AddItem(const QString& caption);
    void ClearItems();
    // Index of the selected item, -1 when none.
    int ItemIndex() const;
    // Selects item `index` (-1 clears the selection).
    void SetItemIndex(int index);
    // The list's client width (the width its columns can take).
    int ClientWidth() const;

    // The menu a right click (or the menu key) opens over the list; none
    // when null. A right click that moved the selection has shown the new
    // selection (Click) before the menu opens.
    QMenu* PopupMenu = nullptr;

signals:
    // A left click anywhere in the list, after the click has changed the
    // selection; also a click of another button that changed the selection.
    void Click();
    // The keyboard moved the selection to another item (or to none).
    void KeyboardSelect();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    bool pressed_ = false;
    int indexAtPress_ = -1;
};

class TStatusBar : public QFrame {
    Q_OBJECT

public:
    // Panels of the given widths; a width of -1 takes the rest of the bar.
    TStatusBar(const std::vector<int>& widths, QWidget* parent = nullptr);

    int PanelCount() const { return int(panels_.size()); }
    QString PanelText(int i) const;
    void SetPanelText(int i, const QString& text);
    // Where panel i lies inside the bar.
    QRect PanelRect(int i) const;

private:
    std::vector<QLabel*> panels_;
};
