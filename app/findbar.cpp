#include "findbar.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStringDecoder>
#include <QTableView>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "Unit1.h"
#include "background.h"
#include "cellvalue.h"
#include "files/parallel.h"

const QString FindBar::kNotFound = QStringLiteral("見つかりません");
const QString FindBar::kWrappedToTop = QStringLiteral("末尾まで検索したので先頭から続けました");
const QString FindBar::kWrappedToEnd = QStringLiteral("先頭まで検索したので末尾から続けました");
const QString FindBar::kCancelled = QStringLiteral("検索を中止しました");
const QString FindBar::kSearching = QStringLiteral("検索しています…");

namespace {

bool isAscii(std::string_view s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Whether UTF-8 `s` holds U+017F or U+212A, the only characters beyond
// ASCII that fold to ASCII letters.
bool hasAsciiFoldingLetter(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (p[i] == 0xC5 && p[i + 1] == 0xBF)
            return true;
        if (p[i] == 0xE2 && i + 2 < n && p[i + 1] == 0x84 && p[i + 2] == 0xAA)
            return true;
    }
    return false;
}

// A character that has no other case: no case mapping leads to or from it.
bool caseless(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
        return false;
    default:
        break;
    }
    return QChar::toLower(c) == c && QChar::toUpper(c) == c && QChar::toCaseFolded(c) == c;
}

struct Hit {
    int row = -1;
    int column = -1;
    bool wrapped = false;
};

// One thread's reading of rows: a cursor and a matcher of its own.
class RowScanner {
public:
    RowScanner(const pdx::Table& table, const std::vector<int>& columns, const std::vector<char>& possible,
               const TextMatcher& matcher, bool forward)
        : reader_(table), columns_(columns), possible_(possible), matcher_(matcher), step_(forward ? 1 : -1)
    {
    }
    // Column index of the first match in row r between indexes a and b (in
    // the search's direction), or -1.
    int scan(int r, int a, int b)
    {
        if (step_ > 0 ? a > b : a < b)
            return -1;
        const std::uint8_t* rec = nullptr;
        try {
            rec = reader_.record(std::uint64_t(r));
        } catch (const std::exception&) {
            rec = nullptr;
        }
        for (int i = a;; i += step_) {
            if (!possible_[std::size_t(i)]) {
                if (i == b)
                    return -1;
                continue;
            }
            const std::string_view text =
                rec ? reader_.text(rec, std::size_t(columns_[std::size_t(i)]), cellvalue::Form::Grid) : marker_;
            if (matcher_.matches(text))
                return i;
            if (i == b)
                return -1;
        }
    }

private:
    cellvalue::Reader reader_;
    const std::vector<int>& columns_;
    const std::vector<char>& possible_;
    TextMatcher matcher_;
    const int step_;
    const std::string marker_ = cellvalue::errorMarker();
};

// Rows a search reads on more than one thread when the table is this long.
constexpr int kParallelRows = 50000;
constexpr int kChunkRows = 8192;

// Looks for `matcher`'s text in `columns` of the table's `rows` records,
// from cell (r0, columns[i0]) onward or back, wrapping at the ends; r0 < 0
// starts before the first (or after the last) cell.
//
// Whole rows are read in chunks, on as many threads as there are cores (at
// most four): each thread takes the next chunk in search order and skips
// chunks after one where a match was found; the match of the earliest
// chunk wins, so the result is that of a search row by row.
Hit searchTable(const pdx::Table& table, int rows, const std::vector<int>& columns, int r0, int i0, bool forward,
                const TextMatcher& matcher, BackgroundWork::Progress& progress)
{
    const int last = int(columns.size()) - 1;
    const int step = forward ? 1 : -1;
    const int first = forward ? 0 : last;
    const int end = forward ? last : 0;
    progress.setTotal(std::uint64_t(rows) + 1);
    // Columns whose values cannot hold the text (a letter in a number
    // column, say) are not read at all.
    std::vector<char> possible;
    for (const int c : columns) {
        const std::string_view chars = cellvalue::alphabet(table.fields()[std::size_t(c)].type);
        possible.push_back(chars.empty() || matcher.possibleIn(chars));
    }
    if (std::find(possible.begin(), possible.end(), 1) == possible.end())
        return {};
    RowScanner own(table, columns, possible, matcher, forward);

    // Whole row number k of the search (after the start row) and whether
    // it lies beyond the end of the table.
    auto rowAt = [&](int k, bool& wrapped) {
        if (r0 < 0) {
            wrapped = false;
            return forward ? k : rows - 1 - k;
        }
        int r = r0 + step * k;
        wrapped = r < 0 || r >= rows;
        return r < 0 ? r + rows : r >= rows ? r - rows : r;
    };
    const int kFrom = r0 < 0 ? 0 : 1;
    const int kTo = rows;

    if (r0 >= 0)
        if (const int i = own.scan(r0, i0 + step, end); i >= 0)
            return {r0, columns[std::size_t(i)], false};

    // The whole rows, chunk by chunk.
    const int chunks = (kTo - kFrom + kChunkRows - 1) / kChunkRows;
    std::vector<std::pair<int, int>> found(std::size_t(std::max(chunks, 0)), {-1, -1}); // (k, column index)
    std::atomic<int> firstFound{chunks}; // earliest chunk with a match
    std::atomic<std::uint64_t> visited{0};
    const int threads = kTo - kFrom >= kParallelRows ? int(pdx::coreCount(4)) : 1;
    std::vector<std::unique_ptr<RowScanner>> scanners;
    for (int t = 1; t < threads; ++t)
        scanners.push_back(std::make_unique<RowScanner>(table, columns, possible, matcher, forward));
    // The chunks go out in search order; an error on any thread stops them
    // all and leaves the search.
    pdx::Workers run;
    auto work = [&](RowScanner& scanner) {
        for (;;) {
            const int c = int(run.take(std::size_t(chunks)));
            if (c >= chunks || c > firstFound.load() || progress.cancelled())
                return;
            const int kEnd = std::min(kTo, kFrom + (c + 1) * kChunkRows);
            int done = 0;
            for (int k = kFrom + c * kChunkRows; k < kEnd; ++k) {
                bool wrapped = false;
                if (const int i = scanner.scan(rowAt(k, wrapped), first, end); i >= 0) {
                    found[std::size_t(c)] = {k, i};
                    int seen = firstFound.load();
                    while (c < seen && !firstFound.compare_exchange_weak(seen, c)) {
                    }
                    break;
                }
                if ((++done & 1023) == 0) {
                    progress.setDone(visited.fetch_add(1024) + 1024);
                    if (progress.cancelled() || c > firstFound.load() || run.cancelled())
                        return;
                }
            }
        }
    };
    run.start(unsigned(threads - 1), [&](unsigned t) { work(*scanners[t - 1]); });
    run.work([&] { work(own); });
    run.join(); // the first error
    if (progress.cancelled())
        return {};
    if (const int c = firstFound.load(); c < chunks) {
        bool wrapped = false;
        const int r = rowAt(found[std::size_t(c)].first, wrapped);
        return {r, columns[std::size_t(found[std::size_t(c)].second)], wrapped};
    }

    if (r0 >= 0)
        if (const int i = own.scan(r0, first, i0); i >= 0)
            return {r0, columns[std::size_t(i)], true};
    return {};
}

} // namespace

// ---------------------------------------------------------------------------
// TextMatcher

TextMatcher::TextMatcher(const QString& needle, bool caseSensitive) : needle_(needle)
{
    bytes_ = needle.toStdString();
    bool anyCase = false;
    asciiNeedle_ = true;
    for (const char32_t c : needle.toUcs4()) {
        if (!caseless(c))
            anyCase = true;
        // Case-insensitive comparison folds each character on its own.
        const char32_t folded = QChar::toCaseFolded(c);
        if (folded >= 0x80)
            asciiNeedle_ = false;
        else
            asciiFolded_ += char(folded);
    }
    bytewise_ = caseSensitive || !anyCase;
}

bool TextMatcher::findAsciiFolded(std::string_view text) const
{
    const std::size_t m = asciiFolded_.size();
    if (text.size() < m)
        return false;
    const char first = asciiFolded_[0];
    const char firstUpper = first >= 'a' && first <= 'z' ? char(first - 'a' + 'A') : first;
    const char* p = text.data();
    const char* const end = p + (text.size() - m + 1);
    for (; p < end; ++p) {
        if (*p != first && *p != firstUpper)
            continue;
        std::size_t j = 1;
        for (; j < m; ++j) {
            char c = p[j];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != asciiFolded_[j])
                break;
        }
        if (j == m)
            return true;
    }
    return false;
}

bool TextMatcher::possibleIn(std::string_view alphabet) const
{
    if (bytes_.empty())
        return false;
    if (bytewise_) {
        for (const char c : bytes_)
            if (alphabet.find(c) == std::string_view::npos)
                return false;
        return true;
    }
    // Each character of a match folds to the needle's folded character.
    if (!asciiNeedle_)
        return false;
    for (const char c : asciiFolded_) {
        const char upper = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        if (alphabet.find(c) == std::string_view::npos && alphabet.find(upper) == std::string_view::npos)
            return false;
    }
    return true;
}

bool TextMatcher::matches(std::string_view text)
{
    if (bytes_.empty() || text.empty())
        return false;
    if (bytewise_)
        return text.find(bytes_) != std::string_view::npos;
    if (asciiNeedle_) {
        // Each character folds on its own, and only ASCII letters and two
        // other characters (KELVIN SIGN to 'k', LONG S to 's') fold to ASCII.
        // So the folded bytes hold every match, unless those two are there.
        if (findAsciiFolded(text))
            return true;
        if (!hasAsciiFoldingLetter(text))
            return false;
    } else if (isAscii(text)) {
        // ASCII text folds to ASCII only.
        return false;
    }
    // Decoded into a buffer kept from value to value: UTF-8 never takes
    // fewer bytes than UTF-16 takes units.
    if (buffer_.size() < qsizetype(text.size()))
        buffer_.resize(qsizetype(text.size()));
    QStringDecoder decoder(QStringDecoder::Utf8);
    QChar* const begin = buffer_.data();
    const QChar* const end = decoder.appendToBuffer(begin, QByteArrayView(text.data(), qsizetype(text.size())));
    return QStringView(begin, end).contains(needle_, Qt::CaseInsensitive);
}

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
    Message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    row->addWidget(FindText, 1);
    row->addWidget(FindNext);
    row->addWidget(FindPrevious);
    row->addWidget(CloseButton);
    options->addWidget(MatchCase);
    options->addWidget(AllColumns);
    options->addWidget(ThisColumn);
    options->addWidget(Message, 1);

    connect(FindNext, &QPushButton::clicked, this, [this] { find(true); });
    connect(FindPrevious, &QPushButton::clicked, this, [this] { find(false); });
    connect(CloseButton, &QToolButton::clicked, this, [this] { close(); });
    connect(FindText, &QLineEdit::returnPressed, this, [this] { find(true); });
    connect(FindText, &QLineEdit::textEdited, Message, &QLabel::clear);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { close(); });
    auto* shiftReturn = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), FindText);
    shiftReturn->setContext(Qt::WidgetShortcut);
    connect(shiftReturn, &QShortcut::activated, this, [this] { find(false); });
}

void FindBar::open()
{
    show();
    FindText->setFocus(Qt::ShortcutFocusReason);
    FindText->selectAll();
}

void FindBar::close()
{
    hide();
    Message->clear();
    form_.DBGrid1->setFocus(Qt::OtherFocusReason);
}

void FindBar::find(bool forward)
{
    const QString needle = FindText->text();
    if (needle.isEmpty()) {
        open();
        return;
    }
    show();
    Message->clear();
    QTableView* grid = form_.DBGrid1;
    const QAbstractItemModel* model = grid->model();
    pdx::Table* table = form_.ADOQuery1.Table();
    const int rows = model ? model->rowCount() : 0;
    const int cols = model ? model->columnCount() : 0;
    if (!table || rows == 0 || cols == 0) {
        Message->setText(kNotFound);
        return;
    }

    const QModelIndex current = grid->currentIndex();
    std::vector<int> columns;
    int r0 = -1;
    int i0 = 0;
    if (ThisColumn->isChecked() && current.isValid()) {
        columns.push_back(current.column());
    } else {
        for (int c = 0; c < cols; ++c)
            columns.push_back(c);
        i0 = current.isValid() ? current.column() : 0;
    }
    if (current.isValid())
        r0 = current.row();

    TextMatcher matcher(needle, MatchCase->isChecked());
    Hit hit;
    const bool finished = BackgroundWork::run(&form_, kSearching, [&](BackgroundWork::Progress& progress) {
        hit = searchTable(*table, rows, columns, r0, i0, forward, matcher, progress);
    });
    if (!finished) {
        Message->setText(kCancelled);
        return;
    }
    if (hit.row < 0) {
        Message->setText(kNotFound);
        return;
    }
    const QModelIndex found = model->index(hit.row, hit.column);
    grid->selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect);
    grid->scrollTo(found, QAbstractItemView::EnsureVisible);
    if (hit.wrapped)
        Message->setText(forward ? kWrappedToTop : kWrappedToEnd);
}

namespace findbar {

FindBar* install(TForm1& form)
{
    auto* bar = new FindBar(form);
    if (auto* layout = qobject_cast<QBoxLayout*>(form.TabSheet1->layout()))
        layout->addWidget(bar);
    bar->hide();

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
    return bar;
}

} // namespace findbar
