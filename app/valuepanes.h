// SPDX-License-Identifier: MIT
// The panes of the cell viewer that show a value of any size: text wrapped
// to the pane's width, and a hex dump with offsets. Both lay out and draw
// only what is in view, so a value of tens of megabytes shows at once and
// scrolls without delay.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <vector>

// Read-only text, wrapped at spaces (or anywhere in text without spaces)
// to the pane's width, its line breaks kept. The mouse selects; Ctrl+C
// copies the selection, Ctrl+A selects all.
class TextPane : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TextPane(QWidget* parent = nullptr);

    // The text, its line breaks as "\n".
    void setText(QString text);
    const QString& text() const { return text_; }

    // The lines as drawn at the pane's present width.
    int lineCount();
    QString lineText(int line);

    // The selection as offsets into text() ([start, end)); empty when start == end.
    void select(qsizetype start, qsizetype end);
    QString selectedText() const;
    qsizetype selectionStart() const { return std::min(anchor_, cursor_); }
    qsizetype selectionEnd() const { return std::max(anchor_, cursor_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void layoutLines();
    void ensureLayout();
    void updateScrollBar();
    int advance(qsizetype i) const;
    qsizetype lineEnd(int line) const;
    qsizetype offsetAt(const QPoint& p);
    // The x of text offset `at` in line `line`.
    int xOf(int line, qsizetype at) const;
    void copySelection() const;

    QString text_;
    std::vector<qsizetype> starts_; // first offset of each drawn line
    int laidOutWidth_ = -1;         // -1: no layout yet
    bool stale_ = true;             // the width changed since the layout
    QTimer relayout_;               // a large text lays out again when resizing pauses
    mutable std::vector<qint16> widths_; // advance of each UTF-16 unit, -1 unknown
    int lineHeight_ = 1;
    int ascent_ = 0;
    int tabWidth_ = 1;
    qsizetype anchor_ = 0;
    qsizetype cursor_ = 0;
};

// A hex dump, 16 bytes a line: the offset, the bytes in hexadecimal (a
// wider gap after the eighth) and the bytes as ASCII ('.' for the others).
class HexPane : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit HexPane(QWidget* parent = nullptr);

    void setData(QByteArray bytes);
    const QByteArray& data() const { return bytes_; }

    std::int64_t lineCount() const { return (bytes_.size() + 15) / 16; }
    QString lineText(std::int64_t line) const { return dumpLine(bytes_, line); }

    // Line `line` of the dump of `bytes`.
    static QString dumpLine(const QByteArray& bytes, std::int64_t line);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateScrollBars();

    QByteArray bytes_;
    int lineHeight_ = 1;
    int charWidth_ = 1;
};
