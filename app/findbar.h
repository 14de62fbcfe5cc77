// SPDX-License-Identifier: MIT
// Finding a value in the grid: a bar under the grid (hidden until Ctrl+F)
// with the text to find, "大文字と小文字を区別", "全列" / "この列のみ", "次へ"
// (F3) and "前へ" (Shift+F3); Esc closes it.
//
// A search looks at the values as the grid shows them, cell by cell in
// reading order from the current cell (forward or back), all columns or
// the current one, and goes on from the other end of the table when it
// reaches one (the engine's search, browse/table_search.h). It runs on a
// worker thread, with progress and a cancel button when it takes a while.
// The cell found becomes the current cell and is scrolled into view; a
// search without result says so in the bar. At its right end the bar shows
// which record the current cell is in ("N 件目").
#pragma once

#include <QString>
#include <QWidget>

#include "browse/table_search.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class TForm1;

// The engine's matcher (browse/table_search.h) made from the bar's text.
class TextMatcher : public pdx::browse::TextMatcher {
public:
    TextMatcher(const QString& needle, bool caseSensitive)
        : pdx::browse::TextMatcher(needle.toStdString(), caseSensitive)
    {
    }
};

class FindBar : public QWidget {
    Q_OBJECT

public:
    explicit FindBar(TForm1& form);

    QLineEdit* FindText = nullptr;
    QCheckBox* MatchCase = nullptr;
    QRadioButton* AllColumns = nullptr;
    QRadioButton* ThisColumn = nullptr;
    QPushButton* FindNext = nullptr;
    QPushButton* FindPrevious = nullptr;
    QToolButton* CloseButton = nullptr;
    QLabel* Message = nullptr;
    // "N 件目": the record of the grid's current cell.
    QLabel* Position = nullptr;

    // Shows the bar and puts the cursor in its text box.
    void open();
    // Hides the bar and gives the grid the focus.
    void close();
    // Searches forward or back; opens the bar when there is no text.
    void find(bool forward);

    static const QString kNotFound;     // "見つかりません"
    static const QString kWrappedToTop; // "末尾まで検索したので先頭から続けました"
    static const QString kWrappedToEnd; // "先頭まで検索したので末尾から続けました"
    static const QString kCancelled;    // "検索を中止しました"
    static const QString kSearching;    // "検索しています…"
    // "N 件目" for record `number` (1 for the first).
    static QString positionText(int number);

private:
    TForm1& form_;
};

namespace findbar {
// Adds the find bar under the grid of `form` (hidden) with its shortcuts.
FindBar* install(TForm1& form);
} // namespace findbar
