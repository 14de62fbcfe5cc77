// SPDX-License-Identifier: MIT
// Filtering the grid: a bar under the grid (hidden until Ctrl+Shift+F or
// the grid's context menu entry "絞り込み…") with rows of conditions — a
// column (or "全列"), an operator (を含む, =, ≠, <, ≤, >, ≥, 範囲, 空欄,
// 空欄でない) and the value (two for 範囲: from–to, both included) — combined
// by "すべてを満たす" or "いずれかを満たす". "＋" adds a row, each row's "×"
// removes it; "大文字と小文字を区別" holds for を含む and text =, as in the
// find bar.
//
// "絞り込む" (or Enter in a value) shows only the matching records, in the
// grid's current order (a sort goes on sorting them), and the bar says
// "N 件中 M 件". A value that cannot be read in its column's type is said in
// the bar, and nothing is filtered. "解除" shows every record again; Esc
// does that and closes the bar. A new table closes the bar and its filter.
// The status bar's record count stays the table's.
//
// The records are chosen by the engine (browse/record_filter.h) on every
// core, with progress and "キャンセル" when it takes a while.
#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class TForm1;

class FilterBar : public QWidget {
    Q_OBJECT

public:
    explicit FilterBar(TForm1& form);

    // One condition.
    struct Row {
        QWidget* Box = nullptr;
        QComboBox* Column = nullptr;   // "全列", then the fields
        QComboBox* Operator = nullptr; // in the order of kOperators
        QLineEdit* Value = nullptr;
        QLabel* Dash = nullptr;        // "〜", with Value2 for 範囲 only
        QLineEdit* Value2 = nullptr;
        QToolButton* Remove = nullptr;
    };
    std::vector<Row> Rows;

    QToolButton* AddButton = nullptr; // "＋"
    QComboBox* Join = nullptr;        // "すべてを満たす" / "いずれかを満たす"
    QCheckBox* MatchCase = nullptr;
    QPushButton* ApplyButton = nullptr; // "絞り込む"
    QPushButton* ClearButton = nullptr; // "解除"
    QToolButton* CloseButton = nullptr;
    QLabel* Message = nullptr;
    QLabel* Count = nullptr; // "N 件中 M 件" while filtered

    // Shows the bar and puts the cursor in the first row's value.
    void open();
    // Shows every record again and hides the bar; the grid gets the focus.
    void close();
    // Adds a condition row; returns it.
    Row& addRow();
    // Removes row `i` (the last one stays).
    void removeRow(int i);
    // Filters the grid by the rows; false when nothing was filtered (a bad
    // value, a cancel, no table).
    bool apply();
    // Shows every record again.
    void clear();
    // Whether the grid shows a filter's records.
    bool filtered() const;
    // A new table (or none): the filter went with the old one.
    void tableChanged();

    // The operators, in the order of Row::Operator's items.
    static const std::vector<QString> kOperators;
    static const QString kAllColumns; // "全列"
    static const QString kAll;        // "すべてを満たす"
    static const QString kAny;        // "いずれかを満たす"
    static const QString kFiltering;  // "絞り込んでいます…"
    static const QString kCancelled;  // "絞り込みを中止しました"
    // "N 件中 M 件" (numbers grouped by three).
    static QString countText(int all, int shown);

private:
    void fillColumns(QComboBox* box);
    void operatorChosen(const Row& row);

    TForm1& form_;
    QVBoxLayout* rowsLayout_ = nullptr;
};

namespace filterbar {
// Adds the filter bar under the grid of `form` (hidden), its shortcut and
// its entry in the grid's context menu.
FilterBar* install(TForm1& form);
extern const QString kMenuEntry; // "絞り込み…"
} // namespace filterbar
