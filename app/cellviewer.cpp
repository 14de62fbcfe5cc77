// SPDX-License-Identifier: MIT
#include "cellviewer.h"

#include <fcntl.h>

#include <QAction>
#include <QBoxLayout>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableView>

#include <string>

#include "Unit1.h"
#include "background.h"
#include "cellvalue.h"
#include "files/error.h"
#include "files/output_target.h"
#include "format/codepage.h"
#include "output/text_output.h"
#include "platform.h"
#include "format/value.h"
#include "valuepanes.h"

// Captions of the buttons; kCopy and kLoading are also the titles of the background work in copy()
// and open().
const QString CellViewer::kCopy = QStringLiteral("コピー");
const QString CellViewer::kSaveAs = QStringLiteral("名前を付けて保存…");
const QString CellViewer::kClose = QStringLiteral("閉じる");
const QString CellViewer::kTooLargeToCopy =
    QStringLiteral("値が大きすぎるためコピーできません。「名前を付けて保存…」で保存してください。");
const QString CellViewer::kLoading = QStringLiteral("値を読み込んでいます…");

namespace {

using pdx::FieldType;

// The type name that begins the line above the value; a type not listed gives an empty string.
QString typeLabel(FieldType t)
{
    switch (t) {
    case FieldType::Alpha: return QStringLiteral("文字");
    case FieldType::Date: return QStringLiteral("日付");
    case FieldType::Short: return QStringLiteral("短整数");
    case FieldType::Long: return QStringLiteral("長整数");
    case FieldType::Currency: return QStringLiteral("通貨");
    case FieldType::Number: return QStringLiteral("数値");
    case FieldType::Logical: return QStringLiteral("論理");
    case FieldType::Memo: return QStringLiteral("メモ");
    case FieldType::Binary: return QStringLiteral("バイナリ");
    case FieldType::FormattedMemo: return QStringLiteral("書式付きメモ");
    case FieldType::OLE: return QStringLiteral("OLE");
    case FieldType::Graphic: return QStringLiteral("画像");
    case FieldType::Time: return QStringLiteral("時刻");
    case FieldType::Timestamp: return QStringLiteral("日時");
    case FieldType::AutoIncrement: return QStringLiteral("自動採番");
    case FieldType::BCD: return QStringLiteral("BCD");
    case FieldType::Bytes: return QStringLiteral("バイト列");
    }
    return {};
}

// The count is grouped by the Japanese locale's number format before the unit is added.
QString byteCount(qint64 n)
{
    return QStringLiteral("%1 バイト").arg(QLocale(QLocale::Japanese, QLocale::Japan).toString(n));
}

// Line breaks of any kind (CR LF, CR, LF) as "\n", in place, in one pass.
void toUnixLineBreaks(std::string& s)
{
    // Without any CR there is nothing to do, since lone LFs are already right. `to` never passes
    // `at`, so each write lands on a byte already read. Example: "a\r\nb\rc" (6 bytes) becomes
    // "a\nb\nc" and is resized to 5.
    std::size_t at = s.find('\r');
    if (at == std::string::npos)
        return;
    std::size_t to = at;
    for (; at < s.size(); ++at) {
        const char c = s[at];
        if (c == '\r') {
            s[to++] = '\n';
            if (at + 1 < s.size() && s[at + 1] == '\n')
                ++at;
        } else {
            s[to++] = c;
        }
    }
    s.resize(to);
}

// Changes `utf8` itself before converting it.
QString unixText(std::string& utf8)
{
    toUnixLineBreaks(utf8);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Reads the value of field `column` of record `row` (worker thread).
CellViewer::Value loadValue(const pdx::Table& table, int row, int column)
{
    // `v` starts as Kind::Blank and is returned that way for every empty value; fields().at()
    // throws for a bad column.
    CellViewer::Value v;
    const pdx::Field& f = table.fields().at(std::size_t(column));
    v.type = f.type;
    v.fieldName = QString::fromStdString(f.name);
    v.row = row;
    cellvalue::Reader reader(table);
    const std::uint8_t* rec = reader.record(std::uint64_t(row));
    std::string utf8;
    const pdx::FieldTypeInfo& info = pdx::fieldTypeInfo(f.type);
    // Text kinds stored as blobs (the memos). `stored` keeps the raw bytes, including any
    // rich-text form, so saving writes them unchanged; only the shown text is cut to its plain
    // part and decoded in the table's code page.
    if (info.kind == pdx::ValueKind::Text && info.blob != pdx::BlobForm::None) {
        // Memos: the stored bytes as they are, the text without the rich-text form.
        const std::string_view stored = reader.raw(rec, std::size_t(column));
        if (stored.empty())
            return v;
        v.stored = QByteArray(stored.data(), qsizetype(stored.size()));
        const std::string_view plain = info.blob == pdx::BlobForm::RichText ? pdx::formattedMemoText(stored) : stored;
        table.decoder().appendUtf8(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(), utf8);
        v.text = unixText(utf8);
        v.kind = CellViewer::Kind::Text;
        return v;
    }
    // Binary values show as hex by default. A Graphic value is decoded from memory; the format is
    // taken from its content. A picture that reads and is not null switches to Kind::Picture, and
    // otherwise pictureUnreadable marks the hex view.
    if (info.kind == pdx::ValueKind::Binary) {
        const std::string_view stored = reader.raw(rec, std::size_t(column));
        if (stored.empty())
            return v;
        v.stored = QByteArray(stored.data(), qsizetype(stored.size()));
        v.kind = CellViewer::Kind::Hex;
        if (f.type == FieldType::Graphic) {
            QBuffer buffer(&v.stored);
            buffer.open(QIODevice::ReadOnly);
            QImageReader decoder(&buffer);
            v.imageFormat = decoder.format();
            if (decoder.read(&v.image) && !v.image.isNull())
                v.kind = CellViewer::Kind::Picture;
            else
                v.pictureUnreadable = true;
        }
        return v;
    }
    // Every other type uses the same text as the grid's valueText(); its `stored` is that text in
    // UTF-8 with LF breaks, so saving writes what is shown.
    if (!reader.valueText(rec, std::size_t(column), utf8))
        return v;
    v.text = unixText(utf8);
    v.stored = v.text.toUtf8();
    v.kind = CellViewer::Kind::Text;
    return v;
}

// The extension and save-dialog filter for a value.
struct FileKind {
    QString filter;
    QString ext; // with its dot; empty: none
};

// Example: a Graphic whose detected format is "JPEG" becomes "jpeg", then "jpg", giving the filter
// "JPG 画像 (*.jpg)|*.jpg" and the extension ".jpg"; the part before '|' is what the dialog shows.
FileKind fileKind(const CellViewer::Value& v)
{
    if (v.type == FieldType::Graphic && !v.imageFormat.isEmpty()) {
        QString ext = QString::fromLatin1(v.imageFormat).toLower();
        if (ext == QLatin1String("jpeg"))
            ext = QStringLiteral("jpg");
        return {QStringLiteral("%1 画像 (*.%2)|*.%2").arg(ext.toUpper(), ext), QLatin1Char('.') + ext};
    }
    // Binary values and a formatted memo's stored form are no plain text.
    const pdx::FieldTypeInfo& info = pdx::fieldTypeInfo(v.type);
    // These get no extension, and the filter shows all files.
    if (info.kind == pdx::ValueKind::Binary || info.blob == pdx::BlobForm::RichText)
        return {QStringLiteral("すべてのファイル (*)|*"), QString()};
    return {QStringLiteral("テキスト ファイル (*.txt)|*.txt"), QStringLiteral(".txt")};
}

// The folder a value of the window's viewers was last saved to, kept on
// the window.
constexpr const char* kLastSaveFolder = "pdxLastSaveFolder";

// Where the save dialog starts: the folder a value was last saved to, else
// the folder of the window's last CSV, else the parent of the open
// database folder.
QString startFolder(const TForm1* form)
{
    // No form means the viewer's parent is not a TForm1, and the dialog starts in the home folder.
    if (!form)
        return QDir::homePath();
    const QString last = form->property(kLastSaveFolder).toString();
    if (!last.isEmpty())
        return last;
    if (!form->SaveFilePath().isEmpty())
        return QFileInfo(form->SaveFilePath()).absolutePath();
    // After cleanPath drops a trailing slash, absolutePath() gives the folder that holds the
    // database folder, e.g. "/data/db/" gives "/data".
    return QFileInfo(QDir::cleanPath(form->DBFileDir())).absolutePath();
}

} // namespace

CellViewer::CellViewer(QWidget* parent, Value value) : QDialog(parent), value_(std::move(value))
{
    setObjectName(QStringLiteral("CellViewer"));
    // The dialog deletes itself when closed, so the pointer returned by open() is not to be kept
    // past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    // `row` counts from 0, and the title shows it from 1.
    setWindowTitle(QStringLiteral("%1 (%2 行目)").arg(value_.fieldName).arg(value_.row + 1));
    resize(640, 480);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    info_ = new QLabel(this);
    info_->setObjectName(QStringLiteral("ValueInfo"));
    column->addWidget(info_);

    stack_ = new QStackedWidget(this);
    text_ = new TextPane(stack_);
    hex_ = new HexPane(stack_);
    pictureArea_ = new QScrollArea(stack_);
    pictureArea_->setAlignment(Qt::AlignCenter);
    pictureArea_->setBackgroundRole(QPalette::Dark);
    // Created without a parent; the scroll area takes ownership in setWidget().
    picture_ = new QLabel;
    picture_->setObjectName(QStringLiteral("Picture"));
    pictureArea_->setWidget(picture_);
    stack_->addWidget(text_);
    stack_->addWidget(hex_);
    stack_->addWidget(pictureArea_);
    column->addWidget(stack_, 1);

    auto* buttons = new QHBoxLayout;
    CopyButton = new QPushButton(kCopy, this);
    CopyButton->setObjectName(QStringLiteral("CopyButton"));
    SaveButton = new QPushButton(kSaveAs, this);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    CloseButton = new QPushButton(kClose, this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    // With auto-default off, pressing Enter in the dialog does not press whichever button has
    // focus.
    for (QPushButton* b : {CopyButton, SaveButton, CloseButton})
        b->setAutoDefault(false);
    buttons->addWidget(CopyButton);
    buttons->addWidget(SaveButton);
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    column->addLayout(buttons);
    // Copy and Save both run inside platform::guarded.
    connect(CopyButton, &QPushButton::clicked, this, [this] { platform::guarded([this] { copy(); }); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { platform::guarded([this] { save(); }); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);

    QString about = typeLabel(value_.type);
    switch (value_.kind) {
    // A blank value shows the empty text pane, with nothing to copy or save.
    case Kind::Blank:
        about += QStringLiteral("　空の値");
        stack_->setCurrentWidget(text_);
        CopyButton->setEnabled(false);
        SaveButton->setEnabled(false);
        break;
    case Kind::Text:
        text_->setText(value_.text);
        stack_->setCurrentWidget(text_);
        // QString::size() counts UTF-16 units, so a character outside the BMP counts as 2.
        about += QStringLiteral("　%1 文字").arg(QLocale(QLocale::Japanese, QLocale::Japan).toString(value_.text.size()));
        break;
    case Kind::Picture:
        picture_->setPixmap(QPixmap::fromImage(value_.image));
        picture_->resize(value_.image.size());
        stack_->setCurrentWidget(pictureArea_);
        about += QStringLiteral("　%1 %2 × %3　%4")
                     .arg(QString::fromLatin1(value_.imageFormat).toUpper())
                     .arg(value_.image.width())
                     .arg(value_.image.height())
                     .arg(byteCount(value_.stored.size()));
        break;
    case Kind::Hex:
        hex_->setData(value_.stored);
        stack_->setCurrentWidget(hex_);
        about += QStringLiteral("　") + byteCount(value_.stored.size());
        if (value_.pictureUnreadable)
            about += QStringLiteral("　（画像として表示できません）");
        break;
    }
    info_->setText(about);
}

// Returns nullptr with no table, an invalid index, or a column past the table's fields. The lambda
// captures `value`, `row` and `column` by reference, so it depends on run() returning only once
// the work is over; a false result means no viewer.
CellViewer* CellViewer::open(TForm1& form, const QModelIndex& index)
{
    pdx::Table* table = form.ADOQuery1.Table();
    if (!table || !index.isValid() || index.column() >= int(table->fields().size()))
        return nullptr;
    Value value;
    const int row = index.row();
    const int column = index.column();
    const bool finished = BackgroundWork::run(&form, kLoading, [&](BackgroundWork::Progress&) {
        value = loadValue(*table, row, column);
    });
    if (!finished)
        return nullptr;
    auto* viewer = new CellViewer(&form, std::move(value));
    // The table's files, which save() refuses to write over.
    viewer->reads_ = pdx::readFilesOf(*table);
    viewer->show();
    return viewer;
}

void CellViewer::copy()
{
    switch (value_.kind) {
    case Kind::Blank:
        return;
    case Kind::Text:
        QGuiApplication::clipboard()->setText(value_.text);
        return;
    case Kind::Picture:
        QGuiApplication::clipboard()->setImage(value_.image);
        return;
    case Kind::Hex:
        break;
    }
    // Only a hex dump reaches here. Above kMaxDumpCopy bytes (4 MiB), nothing is copied and the
    // info line shows the message instead.
    if (value_.stored.size() > kMaxDumpCopy) {
        info_->setText(kTooLargeToCopy);
        return;
    }
    QString dump;
    const QByteArray& bytes = value_.stored;
    const bool finished = BackgroundWork::run(this, kCopy, [&](BackgroundWork::Progress& progress) {
        // There are 16 bytes per dump line, rounded up; e.g. 33 bytes make 3 lines. About 80
        // characters are reserved per line.
        const std::int64_t lines = (bytes.size() + 15) / 16;
        progress.setTotal(std::uint64_t(lines));
        dump.reserve(qsizetype(lines) * 80);
        for (std::int64_t i = 0; i < lines; ++i) {
            // Cancellation and progress are checked once every 4096 lines. A cancelled dump stops
            // part-way, and the clipboard is set only when run() reports the work finished.
            if ((i & 4095) == 0) {
                if (progress.cancelled())
                    return;
                progress.setDone(std::uint64_t(i));
            }
            dump += HexPane::dumpLine(bytes, i);
            dump += QLatin1Char('\n');
        }
    });
    if (finished)
        QGuiApplication::clipboard()->setText(dump);
}

void CellViewer::save()
{
    if (value_.kind == Kind::Blank)
        return;
    const FileKind kind = fileKind(value_);
    // A '/' in the field name would split the path, so it becomes '_'. Example: field "a/b", row 0
    // and ".txt" give "a_b_1.txt".
    QString name = value_.fieldName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name += QStringLiteral("_%1").arg(value_.row + 1) + kind.ext;

    platform::SaveRequest request;
    request.filter = kind.filter;
    request.defaultExt = kind.ext;
    request.initialDir = startFolder(qobject_cast<const TForm1*>(parentWidget()));
    request.fileName = name;
    const std::optional<QString> chosen = platform::dialogHost().executeSave(this, request);
    // No choice, or an empty one, cancels.
    if (!chosen || chosen->isEmpty())
        return;
    const QString path = *chosen;
    // The folder is remembered on the parent as soon as it is chosen, even if the write below then
    // fails or is declined.
    if (QWidget* form = parentWidget())
        form->setProperty(kLastSaveFolder, QFileInfo(path).absolutePath());

    // The entry under the name, a link itself: what the user agrees to
    // replace, and the only file that may be.
    const std::string file = QFile::encodeName(path).toStdString();
    // `there` is the identity of what already has that name. Only when it exists is the user
    // asked, and only that identity may then be replaced; with nothing there, any file that
    // appears in the meantime is refused.
    const std::optional<pdx::FileId> there = pdx::fileIdAt(AT_FDCWD, file.c_str());
    if (there &&
        platform::MessageDlg(this, TForm1::kOverwriteQuestion, platform::TMsgDlgType::mtInformation,
                             {platform::TMsgDlgBtn::mbYes, platform::TMsgDlgBtn::mbNo}) != platform::mrYes)
        return;

    // Written as every output is: never a file of the table, nor a Paradox
    // file's name in its folder; the file appears (or replaces the old one,
    // keeping its permissions) only when it is complete; a device or FIFO
    // is written into.
    try {
        const pdx::OutputTarget target = pdx::OutputTarget::forPath(file,
            there ? pdx::ReplacePolicy::replaceOnly(*there) : pdx::ReplacePolicy::refuse());
        target.refuseReads(reads_);
        target.refuseTaken();
        // Writes the stored bytes, not the shown text: a memo as it is stored in the table, a
        // picture in its own format, and other types as their UTF-8 text.
        target.writeWhole(std::string_view(value_.stored.constData(), static_cast<std::size_t>(value_.stored.size())));
    } catch (const std::exception& e) {
        // The message gives the export-failure text, the path, and the innermost message of the
        // exception chain.
        platform::MessageDlg(this, TForm1::kExportFailed + QStringLiteral("\r\n") + path + QStringLiteral(": ")
                             + QString::fromStdString(pdx::innermostMessage(e)),
                             platform::TMsgDlgType::mtWarning, {platform::TMsgDlgBtn::mbOK});
    }
}

namespace cellviewer {

// Opens a viewer on a double click, and on Return or Enter for the grid's current cell.
void install(TForm1& form)
{
    QTableView* grid = form.DBGrid1;
    TForm1* f = &form;
    auto openAt = [f](const QModelIndex& index) {
        platform::guarded([f, index] { CellViewer::open(*f, index); });
    };
    QObject::connect(grid, &QAbstractItemView::doubleClicked, grid, openAt);
    auto* view = new QAction(grid);
    view->setObjectName(QStringLiteral("GridViewValue"));
    view->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // The shortcut only works while the grid itself has focus.
    view->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(view, &QAction::triggered, grid, [grid, openAt] { openAt(grid->currentIndex()); });
    grid->addAction(view);
}

} // namespace cellviewer
