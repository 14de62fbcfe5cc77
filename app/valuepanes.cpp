// SPDX-License-Identifier: MIT
#include "valuepanes.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// Gap in pixels between the viewport's left edge and the text: layout subtracts it twice from the
// width, and drawing and hit-testing start at it.
constexpr int kMargin = 4;
// Texts up to this many characters lay out again at once when the pane is
// resized; longer ones when the resizing pauses.
constexpr qsizetype kQuickRelayout = 200000;
// A tab is measured as this many space advances and drawn as this many spaces, so layout and
// drawing agree on its width.
constexpr int kTabSpaces = 4;

} // namespace

// ---------------------------------------------------------------------------
// TextPane

TextPane::TextPane(QWidget* parent) : QAbstractScrollArea(parent)
{
    // Lines are wrapped to the viewport's width, so only vertical scrolling is needed.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    QFont f = font();
    // Without kerning a line is as wide as the sum of its characters'
    // advances, which the layout adds up.
    f.setKerning(false);
    setFont(f);
    // Each resize of a large text restarts this single-shot timer, so the text is laid out once,
    // 80 ms after the last resize; the timeout only marks the layout stale and repaints, and the
    // paint lays out.
    relayout_.setSingleShot(true);
    relayout_.setInterval(80);
    connect(&relayout_, &QTimer::timeout, this, [this] {
        stale_ = true;
        viewport()->update();
        updateScrollBar();
    });
    // The scrollbar's value is the index of the first drawn line, so a change only needs a
    // repaint.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

// Only resets the layout and the selection; the lines are computed lazily by ensureLayout at the
// next paint or query. Until then starts_ is empty and the scroll range is 0.
void TextPane::setText(QString text)
{
    text_ = std::move(text);
    starts_.clear();
    laidOutWidth_ = -1;
    stale_ = true;
    anchor_ = cursor_ = 0;
    verticalScrollBar()->setValue(0);
    updateScrollBar();
    viewport()->update();
}

void TextPane::changeEvent(QEvent* event)
{
    // Cached advances and the layout belong to the old font; advance refills widths_ on demand.
    if (event->type() == QEvent::FontChange) {
        widths_.clear();
        laidOutWidth_ = -1;
        stale_ = true;
    }
    QAbstractScrollArea::changeEvent(event);
}

// Width of UTF-16 unit `i`. A surrogate pair is measured whole on its high half and the low half
// counts 0, so the pair is counted once. Tabs use tabWidth_, which layoutLines sets.
int TextPane::advance(qsizetype i) const
{
    const QChar c = text_.at(i);
    if (c == QLatin1Char('\t'))
        return tabWidth_;
    if (c.isLowSurrogate())
        return 0;
    if (c.isHighSurrogate()) {
        const QFontMetrics fm(font());
        return i + 1 < text_.size() ? fm.horizontalAdvance(text_.mid(i, 2)) : fm.horizontalAdvance(c);
    }
    // A table for every UTF-16 unit, filled on first use per unit, clamped into qint16.
    if (widths_.empty())
        widths_.assign(65536, -1);
    qint16& w = widths_[c.unicode()];
    if (w < 0)
        w = qint16(std::clamp(QFontMetrics(font()).horizontalAdvance(c), 0, 32767));
    return w;
}

// Greedy wrap in one pass: advances are added up, and when a character would pass the width on a
// non-empty line, the line breaks after its last space (the width past that space carried over)
// or, without one, before the character. starts_ always begins with 0, so an empty text has one
// line.
void TextPane::layoutLines()
{
    const QFontMetrics fm(font());
    lineHeight_ = std::max(1, fm.lineSpacing());
    ascent_ = fm.ascent();
    tabWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char(' ')) * kTabSpaces);
    // At least 20 px, so a very narrow pane still gets a usable width.
    const int width = std::max(viewport()->width() - 2 * kMargin, 20);

    starts_.clear();
    starts_.push_back(0);
    const qsizetype n = text_.size();
    const QChar* s = text_.constData();
    int x = 0;
    qsizetype breakAt = -1; // after the last space of the line
    int xAtBreak = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c == u'\n') {
            starts_.push_back(i + 1);
            x = 0;
            breakAt = -1;
            continue;
        }
        const int w = advance(i);
        // `x > 0` lets a character wider than the whole width sit alone on a line, so it never
        // produces an empty line.
        if (x + w > width && x > 0) {
            // Example, 10 px characters, width 50, "abc defgh": after the space breakAt = 4 and
            // xAtBreak = 40; 'd' gives x = 50; 'e' would make 60, so a line starts at 4 and x
            // becomes 10. The space stays at the end of "abc ".
            if (breakAt > starts_.back()) {
                starts_.push_back(breakAt);
                x -= xAtBreak;
            } else {
                starts_.push_back(i);
                x = 0;
            }
            breakAt = -1;
        }
        x += w;
        if (c == u' ') {
            breakAt = i + 1;
            xAtBreak = x;
        }
    }
    // The viewport's width, not the text's, so resizeEvent can tell whether the wrap width
    // changed.
    laidOutWidth_ = viewport()->width();
    stale_ = false;
}

void TextPane::ensureLayout()
{
    if (laidOutWidth_ < 0 || stale_) {
        // Offset that began the top line before the new layout.
        const qsizetype top = starts_.empty() ? 0 : starts_[std::size_t(
                                  std::clamp(verticalScrollBar()->value(), 0, int(starts_.size()) - 1))];
        layoutLines();
        // Keep the text that was at the top in view.
        const auto it = std::upper_bound(starts_.begin(), starts_.end(), top);
        // upper_bound minus one finds the new line holding that offset, keeping the same text at
        // the top after a rewrap. The range is updated before setValue so the value is not clamped
        // to the old range.
        const int line = int(it - starts_.begin()) - 1;
        updateScrollBar();
        verticalScrollBar()->setValue(std::max(line, 0));
    }
}

void TextPane::updateScrollBar()
{
    const int lines = starts_.empty() ? 0 : int(starts_.size());
    const int visible = std::max(1, viewport()->height() / std::max(1, lineHeight_));
    // The maximum leaves the last `visible` lines filling the view, so the last line can sit at
    // the bottom.
    verticalScrollBar()->setRange(0, std::max(0, lines - visible));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
}

int TextPane::lineCount()
{
    ensureLayout();
    return int(starts_.size());
}

qsizetype TextPane::lineEnd(int line) const
{
    if (std::size_t(line) + 1 < starts_.size()) {
        const qsizetype next = starts_[std::size_t(line) + 1];
        // A line that a line break ends does not hold the break.
        return next > 0 && text_.at(next - 1) == QLatin1Char('\n') ? next - 1 : next;
    }
    return text_.size();
}

QString TextPane::lineText(int line)
{
    ensureLayout();
    if (line < 0 || std::size_t(line) >= starts_.size())
        return {};
    const qsizetype start = starts_[std::size_t(line)];
    return text_.mid(start, lineEnd(line) - start);
}

void TextPane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (laidOutWidth_ >= 0 && viewport()->width() != laidOutWidth_) {
        // Small texts are marked stale at once and rewrap at the next paint; larger ones keep
        // drawing the old layout until the timer fires. A height-only change keeps the layout and
        // only updates the range.
        if (text_.size() <= kQuickRelayout)
            stale_ = true;
        else
            relayout_.start();
    }
    updateScrollBar();
}

int TextPane::xOf(int line, qsizetype at) const
{
    int x = 0;
    // Cost grows with the distance from the line's start; `at` must not be before it.
    for (qsizetype i = starts_[std::size_t(line)]; i < at; ++i)
        x += advance(i);
    return x;
}

void TextPane::paintEvent(QPaintEvent*)
{
    ensureLayout();
    QPainter p(viewport());
    const QPalette& pal = palette();
    p.fillRect(viewport()->rect(), pal.base());
    p.setFont(font());
    const int first = verticalScrollBar()->value();
    // Two extra lines cover a partly shown line at the bottom.
    const int visible = viewport()->height() / lineHeight_ + 2;
    const qsizetype selStart = selectionStart();
    const qsizetype selEnd = selectionEnd();
    for (int k = 0; k < visible; ++k) {
        const int line = first + k;
        if (line >= int(starts_.size()))
            break;
        const int y = k * lineHeight_;
        const qsizetype start = starts_[std::size_t(line)];
        const qsizetype end = lineEnd(line);
        QString shown = text_.mid(start, end - start);
        // Matches tabWidth_, so the highlight rectangles from xOf line up with the drawn text.
        shown.replace(QLatin1Char('\t'), QString(kTabSpaces, QLatin1Char(' ')));
        p.setPen(pal.color(QPalette::Text));
        p.drawText(kMargin, y + ascent_, shown);
        // The selected part of the line, drawn again over its highlight.
        const qsizetype a = std::max(selStart, start);
        const qsizetype b = std::min(selEnd, end);
        // The selection continues past this line's end; the last line has nothing after it to
        // select.
        const bool throughBreak = selEnd > end && selStart <= end && end < text_.size();
        if (a < b || throughBreak) {
            const int x0 = kMargin + xOf(line, a);
            // The line is drawn again clipped to the highlight, so the selected glyphs take the
            // highlight colour without splitting the string; with kerning off the widths add up
            // exactly. When only the break is selected, max(a, b) leaves a 4 px mark.
            const int x1 = kMargin + xOf(line, std::max(a, b)) + (throughBreak ? 4 : 0);
            const QRect r(x0, y, x1 - x0, lineHeight_);
            p.save();
            p.setClipRect(r);
            p.fillRect(r, pal.highlight());
            p.setPen(pal.color(QPalette::HighlightedText));
            p.drawText(kMargin, y + ascent_, shown);
            p.restore();
        }
    }
}

qsizetype TextPane::offsetAt(const QPoint& pos)
{
    ensureLayout();
    if (starts_.empty())
        return 0;
    // A pointer above the view counts as the line above, so dragging upward extends the selection;
    // the result is clamped to existing lines.
    const int line = std::clamp(verticalScrollBar()->value() + (pos.y() < 0 ? -1 : pos.y() / lineHeight_), 0,
                                int(starts_.size()) - 1);
    const qsizetype end = lineEnd(line);
    int x = kMargin;
    for (qsizetype i = starts_[std::size_t(line)]; i < end; ++i) {
        const int w = advance(i);
        // The offset before a character is returned while the pointer is left of its middle: with
        // 10 px characters, x = 8 gives the line start and x = 9 the next offset.
        if (pos.x() < x + w / 2)
            return i;
        x += w;
    }
    return end;
}

void TextPane::select(qsizetype start, qsizetype end)
{
    anchor_ = std::clamp<qsizetype>(start, 0, text_.size());
    cursor_ = std::clamp<qsizetype>(end, 0, text_.size());
    viewport()->update();
}

QString TextPane::selectedText() const
{
    return text_.mid(selectionStart(), selectionEnd() - selectionStart());
}

void TextPane::copySelection() const
{
    if (selectionEnd() > selectionStart())
        QApplication::clipboard()->setText(selectedText());
}

void TextPane::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const qsizetype at = offsetAt(event->position().toPoint());
    if (event->modifiers() & Qt::ShiftModifier)
        cursor_ = at;
    else
        anchor_ = cursor_ = at;
    viewport()->update();
}

void TextPane::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    const QPoint pos = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls.
    if (pos.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (pos.y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    cursor_ = offsetAt(pos);
    viewport()->update();
}

void TextPane::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    // The word (letters and digits) under the pointer.
    const qsizetype at = offsetAt(event->position().toPoint());
    qsizetype a = at;
    qsizetype b = at;
    // On a space or punctuation neither loop moves, leaving an empty selection at the pointer.
    while (a > 0 && text_.at(a - 1).isLetterOrNumber())
        --a;
    while (b < text_.size() && text_.at(b).isLetterOrNumber())
        ++b;
    select(a, b);
}

void TextPane::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        select(0, text_.size());
        return;
    }
    if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        // Home and End of the document only scroll; the selection is left as it is. Other keys,
        // such as arrows and page keys, go to the base class, which scrolls.
        verticalScrollBar()->setValue(0);
        return;
    }
    if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// HexPane

HexPane::HexPane(QWidget* parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    // A fixed-pitch font with the Japanese fonts the program depends on.
    QFont f(QStringLiteral("IPAGothic"));
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(12);
    setFont(f);
    // The horizontal bar keeps its default policy, since a dump line is wider than a narrow pane.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

void HexPane::setData(QByteArray bytes)
{
    bytes_ = std::move(bytes);
    // The horizontal position is kept; updateScrollBars clamps it to the new range.
    verticalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

QString HexPane::dumpLine(const QByteArray& bytes, std::int64_t line)
{
    static const char hex[] = "0123456789ABCDEF";
    const std::int64_t at = line * 16;
    // Out of range gives an empty string, so callers can ask for any line.
    if (line < 0 || at >= bytes.size())
        return {};
    const int n = int(std::min<std::int64_t>(16, bytes.size() - at));
    // "00000010  48 65 6C 6C 6F 20 57 6F  72 6C 64 0A 00 00 00 00  Hello World....."
    char buf[96];
    char* p = buf;
    // 16 offset digits once the data passes 4 GiB, so every offset shows in full.
    const int offsetDigits = bytes.size() > 0xFFFFFFFFll ? 16 : 8;
    for (int d = offsetDigits - 1; d >= 0; --d)
        *p++ = hex[(at >> (4 * d)) & 0xF];
    *p++ = ' ';
    for (int i = 0; i < 16; ++i) {
        *p++ = ' ';
        if (i == 8)
            *p++ = ' ';
        // Missing bytes of a short line are blanked, so the ASCII column starts where it does on
        // full lines.
        if (i < n) {
            const auto b = static_cast<unsigned char>(bytes[qsizetype(at + i)]);
            *p++ = hex[b >> 4];
            *p++ = hex[b & 0xF];
        } else {
            *p++ = ' ';
            *p++ = ' ';
        }
    }
    *p++ = ' ';
    *p++ = ' ';
    for (int i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[qsizetype(at + i)]);
        *p++ = b >= 0x20 && b < 0x7F ? char(b) : '.';
    }
    return QString::fromLatin1(buf, p - buf);
}

void HexPane::updateScrollBars()
{
    const QFontMetrics fm(font());
    lineHeight_ = std::max(1, fm.lineSpacing());
    // The font is fixed-pitch, so the advance of '0' is the width of every column character.
    charWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    const int visible = std::max(1, viewport()->height() / lineHeight_);
    const std::int64_t lines = lineCount();
    // The scrollbar takes an int while the line count is 64-bit, so the range is clamped to fit.
    verticalScrollBar()->setRange(0, int(std::clamp<std::int64_t>(lines - visible, 0, INT_MAX)));
    verticalScrollBar()->setPageStep(visible);
    // Width of a full dump line in characters, plus both margins.
    const int lineWidth = (10 + 16 * 3 + 1 + 2 + 16) * charWidth_ + 2 * kMargin;
    horizontalScrollBar()->setRange(0, std::max(0, lineWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void HexPane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void HexPane::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette().base());
    p.setFont(font());
    p.setPen(palette().color(QPalette::Text));
    const QFontMetrics fm(font());
    const std::int64_t first = verticalScrollBar()->value();
    // lineHeight_ comes from updateScrollBars, which runs on resize and setData.
    const int visible = viewport()->height() / lineHeight_ + 2;
    const int x = kMargin - horizontalScrollBar()->value();
    // Only the lines in view are formatted, anew at each paint, so nothing is stored per line.
    for (int k = 0; k < visible && first + k < lineCount(); ++k)
        p.drawText(x, k * lineHeight_ + fm.ascent(), lineText(first + k));
}
