// SPDX-License-Identifier: MIT
#include "platform.h"

#include "messages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <QTreeView>
#include <QWidget>

#include <algorithm>

#include "ado/ado.h"

namespace platform {

// ---------------------------------------------------------------------------
// Screen pointer

void TScreen::SetCursor(TCursor c)
{
    // Setting the pointer it already has does nothing, and the change callback is not called
    // either.
    if (c == cursor_)
        return;
    cursor_ = c;
    // Without a QGuiApplication, for example under a plain QCoreApplication, no override cursor is
    // touched. The pointer is still recorded and the callback still runs.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (c == crDefault) {
            // `overridden_` records whether one override is on Qt's stack. A later shape replaces
            // it with changeOverrideCursor instead of pushing another, so a single restore removes
            // it. For example, hourglass, then SQL wait, then default gives set, change, restore,
            // and the stack ends empty.
            if (overridden_)
                QGuiApplication::restoreOverrideCursor();
            overridden_ = false;
        } else {
            const QCursor shape(c == crSQLWait ? Qt::BusyCursor : Qt::WaitCursor);
            if (overridden_)
                QGuiApplication::changeOverrideCursor(shape);
            else
                QGuiApplication::setOverrideCursor(shape);
            overridden_ = true;
        }
    }
    if (onChange_)
        onChange_(c);
}

// A function-local static: one TScreen is built at its first use and shared by every caller.
TScreen& Screen()
{
    static TScreen screen;
    return screen;
}

// ---------------------------------------------------------------------------
// Qt dialogs

namespace {

// "CSV ファイル (*.csv)|*.csv;" -> "CSV ファイル (*.csv)": Qt takes the patterns
// from the last parentheses of each filter, so the description is kept when it
// already ends with them and they are appended otherwise.
QStringList qtNameFilters(const QString& filter)
{
    // Entries are taken in description|patterns pairs. For "Text|*.txt;*.log" this gives "Text
    // (*.txt *.log)". A trailing description without a patterns part is dropped by the i + 1 <
    // size test.
    QStringList out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        const QString joined = patterns.join(QLatin1Char(' '));
        QString desc = parts[i].trimmed();
        if (!desc.endsWith(QLatin1Char('(') + joined + QLatin1Char(')')))
            desc += QStringLiteral(" (") + joined + QLatin1Char(')');
        out << desc;
    }
    return out;
}

// Keeps a dialog centred on its owner's window: at its show, and after each
// change of its size (a message box takes its size as it is shown).
class WindowCentring final : public QObject {
public:
    // centreOnWindow looks for a direct child with this name, so a dialog never gets a second
    // centring object.
    static constexpr const char* kName = "pdxWindowCentring";

    // With the dialog as its parent, the object is deleted with the dialog. owner_ is a QPointer
    // and becomes null if the owner goes first, after which the screen's area is used.
    WindowCentring(QWidget* dialog, QWidget* owner) : QObject(dialog), dialog_(dialog), owner_(owner)
    {
        setObjectName(QString::fromLatin1(kName));
        dialog_->installEventFilter(this);
        centre();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == dialog_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
            centre();
        // Returning false lets the dialog still handle every event it is shown.
        return false;
    }

private:
    void centre()
    {
        QRect area;
        if (owner_)
            area = owner_->window()->frameGeometry();
        else if (const QScreen* screen = dialog_->screen() ? dialog_->screen() : QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
        // An empty area leaves the dialog where it is, for example when there is neither an owner
        // nor a screen.
        if (area.isEmpty())
            return;
        const QSize frame = dialog_->frameGeometry().size();
        // Worked example: an area at (0,0) of 1000×800 and a frame of 400×200 move the frame's
        // top-left corner to (300,300).
        dialog_->move(area.topLeft() + QPoint((area.width() - frame.width()) / 2, (area.height() - frame.height()) / 2));
    }

    QWidget* dialog_;
    QPointer<QWidget> owner_;
};

// The file dialogs' list of files in Japanese, whatever the locale and the
// translations: the column titles, "フォルダー" and "CSV ファイル" as the kind,
// sizes in bytes, dates as Japanese writes them. Sorting stays the file
// model's own (by size, by date).
class JapaneseFileList final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Titles exist only for columns 0 to 3. Any other column gets an empty string, and headerData
    // then uses the source model's title.
    static QString title(int column)
    {
        switch (column) {
        case 0: return QStringLiteral("名前");
        case 1: return QStringLiteral("サイズ");
        case 2: return QStringLiteral("種類");
        case 3: return QStringLiteral("更新日時");
        default: return {};
        }
    }
    static QString sizeText(qint64 bytes)
    {
        // Japanese grouping turns 1234567 into "1,234,567 バイト".
        return QStringLiteral("%1 バイト").arg(QLocale(QLocale::Japanese, QLocale::Japan).toString(bytes));
    }
    static QString dateText(const QDateTime& when)
    {
        // For example, "2000/12/31 23:59", whatever the default locale.
        return QLocale(QLocale::Japanese, QLocale::Japan).toString(when, QStringLiteral("yyyy/MM/dd HH:mm"));
    }
    static QString kindText(const QFileInfo& info)
    {
        if (info.isDir())
            return QStringLiteral("フォルダー");
        const QString suffix = info.suffix();
        // Uses the part after the last dot, upper-cased: "a.xlsx" gives "XLSX ファイル", and a name
        // without a suffix gives "ファイル".
        return suffix.isEmpty() ? QStringLiteral("ファイル") : suffix.toUpper() + QStringLiteral(" ファイル");
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Only horizontal display titles are replaced. Other roles and orientations come from the
        // file model.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && !title(section).isEmpty())
            return title(section);
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Column 0, every role other than display, and any source that is not a QFileSystemModel
        // pass through unchanged. Icons and the model's sorting are therefore untouched.
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files || role != Qt::DisplayRole || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        switch (index.column()) {
        // Folders show no size.
        case 1: return info.isDir() ? QString() : sizeText(files->size(source));
        case 2: return kindText(info);
        default: return dateText(files->lastModified(source));
        }
    }
};

// Qt's file dialog (not the desktop's), its list of files in Japanese and
// its columns wide enough for their titles and texts.
void prepareFileDialog(QFileDialog& dlg)
{
    // The proxy model and the tree view looked up below belong to Qt's widget dialog, so the
    // desktop's own dialog is turned off first.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setProxyModel(new JapaneseFileList(&dlg));
    // "treeView" is the object name of the detail list inside Qt's dialog. Without it, the columns
    // keep their widths.
    auto* tree = dlg.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree)
        return;
    QHeaderView* header = tree->header();
    const QFontMetrics titles(header->font());
    const QFontMetrics cells(tree->font());
    // Sample texts are indexed by column, and index 0 is unused. 999,999,999 bytes and a date with
    // two-digit fields give the widest texts each column is expected to hold.
    const QString samples[] = {{}, JapaneseFileList::sizeText(999'999'999),
                               JapaneseFileList::kindText(QFileInfo(QStringLiteral("a.xlsx"))),
                               JapaneseFileList::dateText(QDateTime(QDate(2000, 12, 31), QTime(23, 59)))};
    // Room for the sort arrow and the margins beside a title.
    const int titleRoom = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header)
                          + header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + 8;
    // Only columns 1 to 3 are adjusted, and a column only grows, never shrinks.
    for (int column = 1; column < header->count() && column <= 3; ++column) {
        // A column needs the larger of its title plus the header room and its widest sample plus
        // 16 pixels.
        const int wanted = std::max(titles.horizontalAdvance(JapaneseFileList::title(column)) + titleRoom,
                                    cells.horizontalAdvance(samples[column]) + 16);
        if (header->sectionSize(column) < wanted)
            header->resizeSection(column, wanted);
    }
}

class QtDialogHost final : public DialogHost {
public:
    // Each requested button is added in order, and the first becomes the default. On return, the
    // clicked button is mapped back to its modal result. A box closed without a button gives
    // mrCancel.
    int showMessage(QWidget* owner, const MessageBoxRequest& r) override
    {
        QMessageBox box(owner);
        switch (r.type) {
        case TMsgDlgType::mtWarning: box.setIcon(QMessageBox::Warning); break;
        case TMsgDlgType::mtError: box.setIcon(QMessageBox::Critical); break;
        case TMsgDlgType::mtInformation: box.setIcon(QMessageBox::Information); break;
        case TMsgDlgType::mtConfirmation: box.setIcon(QMessageBox::Question); break;
        }
        // SetWindowCaption doubles every "[*]", so the title shows the text as given.
        SetWindowCaption(&box, r.title);
        QString text = r.text;
        // CR LF becomes LF, so no stray carriage return reaches the label.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        std::vector<std::pair<QAbstractButton*, int>> results;
        for (std::size_t i = 0; i < r.buttons.size(); ++i) {
            QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
            // mbOK, and any button that is neither Yes nor No, counts as accepting and gives mrOk.
            int result = mrOk;
            if (r.buttons[i] == TMsgDlgBtn::mbYes) {
                role = QMessageBox::YesRole;
                result = mrYes;
            } else if (r.buttons[i] == TMsgDlgBtn::mbNo) {
                role = QMessageBox::NoRole;
                result = mrNo;
            }
            // A request whose buttonTexts is shorter than its buttons falls back to the standard
            // label for each missing text.
            const QString label = i < std::size_t(r.buttonTexts.size()) ? r.buttonTexts[qsizetype(i)]
                                                                        : buttonText(r.buttons[i]);
            QPushButton* b = box.addButton(label, role);
            if (i == 0)
                box.setDefaultButton(b);
            results.emplace_back(b, result);
        }
        if (r.position)
            box.move(*r.position); // a moved dialog is not centred again
        else
            centreOnWindow(&box, owner);
        box.exec();
        for (const auto& [button, result] : results)
            if (box.clickedButton() == button)
                return result;
        return mrCancel;
    }

    std::optional<QString> browseForFolder(QWidget* owner, const FolderRequest& r) override
    {
        QFileDialog dlg(owner, r.prompt);
        prepareFileDialog(dlg);
        dlg.setFileMode(QFileDialog::Directory);
        dlg.setOption(QFileDialog::ShowDirsOnly);
        dlg.setOption(QFileDialog::ReadOnly); // no new folders, renames or deletions
        // The dialog's new-folder button, found by its object name, is hidden as well.
        if (auto* newFolder = dlg.findChild<QWidget*>(QStringLiteral("newFolderButton")))
            newFolder->hide();
        // An empty start folder means the home folder.
        dlg.setDirectory(r.startFolder.isEmpty() ? QDir::homePath() : r.startFolder);
        // Centred on the monitor that holds the window.
        if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
            // The dialog is sized to its size hint before centring, so the half-width and
            // half-height used are the size it shows. It is centred on the owner's screen, not on
            // its window.
            dlg.resize(dlg.sizeHint());
            dlg.move(screen->availableGeometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
        }
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return std::nullopt;
        // The folder comes back with native separators. executeSave, by contrast, returns Qt's
        // path unchanged.
        return QDir::toNativeSeparators(dlg.selectedFiles().constFirst());
    }

    std::optional<QString> executeSave(QWidget* owner, const SaveRequest& r) override
    {
        QFileDialog dlg(owner, QStringLiteral("名前を付けて保存"));
        prepareFileDialog(dlg);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        // The dialog does not ask before an existing file is chosen.
        dlg.setOption(QFileDialog::DontConfirmOverwrite);
        dlg.setNameFilters(qtNameFilters(r.filter));
        // setDefaultSuffix takes the extension without a dot: ".csv" becomes "csv", which is added
        // when the typed name has no suffix.
        QString ext = r.defaultExt;
        if (ext.startsWith(QLatin1Char('.')))
            ext.remove(0, 1);
        dlg.setDefaultSuffix(ext);
        const QFileInfo proposed(r.fileName);
        // An absolute proposal supplies both the folder and the name, and initialDir is ignored.
        // Otherwise initialDir, when given, sets the folder and the proposal only the name.
        if (!r.fileName.isEmpty() && proposed.isAbsolute()) {
            dlg.setDirectory(proposed.absolutePath());
            dlg.selectFile(proposed.fileName());
        } else {
            if (!r.initialDir.isEmpty())
                dlg.setDirectory(r.initialDir);
            if (!r.fileName.isEmpty())
                dlg.selectFile(r.fileName);
        }
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return std::nullopt;
        return dlg.selectedFiles().constFirst();
    }
};

// While this is null, dialogHost() returns the Qt host.
DialogHost* g_host = nullptr;

// Qt's progress dialog, shown at once, modal over its owner's window; the
// range is kept in thousandths so that any record count fits an int.
class QtProgressBox final : public ProgressBox {
public:
    // The range runs from 0 to 1000 thousandths, so record counts beyond an int never reach
    // QProgressDialog.
    QtProgressBox(QWidget* owner, const ProgressRequest& r)
        : dialog_(r.text, cancelButtonText(), 0, 1000, owner)
    {
        SetWindowCaption(&dialog_, r.title);
        dialog_.setWindowModality(Qt::WindowModal);
        // Shown at once. Reaching the maximum neither hides nor resets the box, which stays until
        // this object is destroyed.
        dialog_.setMinimumDuration(0);
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
        dialog_.setValue(0);
        centreOnWindow(&dialog_, owner);
        dialog_.show();
    }

    void setProgress(const QString& text, std::uint64_t done, std::uint64_t total) override
    {
        if (dialog_.labelText() != text)
            dialog_.setLabelText(text);
        if (total == 0) {
            // A range of 0..0 shows Qt's busy indicator. The next call with a known total restores
            // 0..1000.
            dialog_.setRange(0, 0); // busy indicator
            return;
        }
        if (dialog_.maximum() == 0)
            dialog_.setRange(0, 1000);
        // `done` is capped at `total`, so the value never passes 1000. For example, 3 of 7 gives
        // 3000 / 7 = 428.
        const int permille = int(std::min<std::uint64_t>(done, total) * 1000 / total);
        // QProgressDialog::setValue processes events of a modal dialog;
        // only a change is worth that.
        if (permille != dialog_.value())
            dialog_.setValue(permille);
    }

    // True once the user has pressed the cancel button.
    bool cancelled() const override { return dialog_.wasCanceled(); }

private:
    QProgressDialog dialog_;
};

} // namespace

QString cancelButtonText()
{
    return QStringLiteral("キャンセル");
}

// The default implementation, used by any host that does not override it.
std::unique_ptr<ProgressBox> DialogHost::openProgress(QWidget* owner, const ProgressRequest& request)
{
    return std::make_unique<QtProgressBox>(owner, request);
}

int DialogHost::execDialog(QDialog& dialog)
{
    // A dialog without a parent widget is centred on the screen.
    centreOnWindow(&dialog, dialog.parentWidget());
    return dialog.exec();
}

DialogHost& qtDialogHost()
{
    // One Qt host, built at first use and kept for the whole program.
    static QtDialogHost qtHost;
    return qtHost;
}

DialogHost& dialogHost()
{
    return g_host ? *g_host : qtDialogHost();
}

void setDialogHost(DialogHost* host)
{
    g_host = host;
}

QString buttonText(TMsgDlgBtn b)
{
    switch (b) {
    // The "&Y" and "&N" give the buttons their keyboard mnemonics.
    case TMsgDlgBtn::mbYes: return QStringLiteral("はい(&Y)");
    case TMsgDlgBtn::mbNo: return QStringLiteral("いいえ(&N)");
    case TMsgDlgBtn::mbOK: break;
    }
    return QStringLiteral("OK");
}

QString messageTitle(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return QStringLiteral("警告");
    case TMsgDlgType::mtError: return QStringLiteral("エラー");
    case TMsgDlgType::mtInformation: return QStringLiteral("情報");
    case TMsgDlgType::mtConfirmation: break;
    }
    return QStringLiteral("確認");
}

namespace {

MessageBoxRequest messageRequest(const QString& text, TMsgDlgType type, const std::vector<TMsgDlgBtn>& buttons)
{
    MessageBoxRequest r;
    r.type = type;
    // The title follows the type, and one text per button is filled in, so a host sees exactly
    // what the Qt box would show.
    r.title = messageTitle(type);
    r.text = text;
    r.buttons = buttons;
    for (TMsgDlgBtn b : buttons)
        r.buttonTexts << buttonText(b);
    return r;
}

} // namespace

int MessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, const std::vector<TMsgDlgBtn>& buttons)
{
    return dialogHost().showMessage(owner, messageRequest(text, type, buttons));
}

int MessageDlgPos(QWidget* owner, const QString& text, TMsgDlgType type,
                  const std::vector<TMsgDlgBtn>& buttons, int x, int y)
{
    MessageBoxRequest r = messageRequest(text, type, buttons);
    // With a position set, showMessage moves the box there instead of centring it.
    r.position = QPoint(x, y);
    return dialogHost().showMessage(owner, r);
}

void centreOnWindow(QWidget* dialog, QWidget* owner)
{
    // A second call for the same dialog does nothing, and the owner given first stays in use.
    if (dialog && !dialog->findChild<QObject*>(QString::fromLatin1(WindowCentring::kName), Qt::FindDirectChildrenOnly))
        new WindowCentring(dialog, owner);
}

bool installQtTranslations()
{
    // Japanese becomes the default locale whether or not any translation file is found.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // Debian's qt6-translations-l10n puts them where Qt looks; the fixed
    // folder serves a Qt whose own path differs.
    const QString folders[] = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                               QStringLiteral("/usr/share/qt6/translations")};
    // The translators are static because Qt keeps only a pointer to an installed translator.
    static QTranslator qtbase;
    static QTranslator qt;
    bool found = false;
    for (auto [translator, name] : {std::pair{&qtbase, "qtbase_ja"}, std::pair{&qt, "qt_ja"}}) {
        // A translator that is not empty was loaded by an earlier call. It counts as found and is
        // neither loaded nor installed again.
        if (!translator->isEmpty()) {
            found = true;
            continue;
        }
        // The first folder that holds the file wins.
        for (const QString& folder : folders)
            if (translator->load(QString::fromLatin1(name), folder)) {
                QCoreApplication::installTranslator(translator);
                found = true;
                break;
            }
    }
    // True when at least one of the two translations is in place.
    return found;
}

bool SelectDirectory(QWidget* owner, const QString& prompt, QString& directory)
{
    // A name that is not an existing folder is emptied, so the Qt host starts at the home folder.
    if (!directory.isEmpty() && !QFileInfo(directory).isDir())
        directory.clear();
    FolderRequest r;
    r.prompt = prompt;
    r.startFolder = directory;
    std::optional<QString> chosen = dialogHost().browseForFolder(owner, r);
    if (!chosen)
        return false;
    // `directory` changes only on OK.
    directory = *chosen;
    return true;
}

bool TSaveDialog::Execute(QWidget* owner)
{
    SaveRequest r;
    r.filter = Filter;
    r.defaultExt = DefaultExt;
    r.initialDir = InitialDir;
    r.fileName = FileName;
    std::optional<QString> chosen = dialogHost().executeSave(owner, r);
    if (!chosen)
        return false;
    // Keeping the chosen path makes the next Execute propose it, with its folder, through the
    // absolute-path case of executeSave.
    FileName = *chosen;
    return true;
}

// ---------------------------------------------------------------------------
// Standard error display

QString applicationTitleFor(const QString& programFileName)
{
    // The name is cut at its first dot and everything after the first character is lower-cased:
    // "ABC.tar.gz" gives "ABC" and then "Abc".
    QString name = QFileInfo(programFileName).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1) {
        // "After the first" counts characters, so a first character outside
        // the basic plane (two UTF-16 units) stays whole.
        const qsizetype first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
        name = name.left(first) + name.mid(first).toLower();
    }
    return name;
}

QString ApplicationTitle()
{
    return applicationTitleFor(QCoreApplication::applicationFilePath());
}

QString errorDisplayText(const std::exception& e)
{
    // A full stop is added when the last character's code is above that of '.'. "failed" becomes
    // "failed.", while a text ending in '.', '!' or ')' stays as it is.
    QString text = QString::fromStdString(ado::innermostMessage(e));
    if (!text.isEmpty() && text.back().unicode() > u'.')
        text += QLatin1Char('.');
    return text;
}

void ShowException(const std::exception& e)
{
    MessageBoxRequest r;
    r.type = TMsgDlgType::mtError;
    r.title = messageTitle(TMsgDlgType::mtError);
    // The text comes from messages::errorText, not from errorDisplayText.
    r.text = messages::errorText(e);
    r.buttons = {TMsgDlgBtn::mbOK};
    r.buttonTexts = {buttonText(TMsgDlgBtn::mbOK)};
    // With no active window the owner is null, and the box is centred on the screen.
    QWidget* owner = QApplication::activeWindow();
    dialogHost().showMessage(owner, r);
}

// ---------------------------------------------------------------------------
// Window titles

void SetWindowCaption(QWidget* window, const QString& caption)
{
    QString forQt = caption;
    // For example, "表[*]" is handed to Qt as "表[*][*]".
    forQt.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    window->setWindowTitle(forQt);
}

// ---------------------------------------------------------------------------
// Fonts

QFont windowFont()
{
    static const QString name = QStringLiteral("ＭＳ Ｐゴシック");
    // A static initialiser runs this lambda once per process, so the substitutions are registered
    // only on the first call.
    static const bool substituted = [] {
        QFont::insertSubstitutions(name, {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                                          QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic")});
        return true;
    }();
    (void)substituted;
    QFont f(name);
    // A pixel size, not a point size, keeps the text at 12 pixels whatever the screen's DPI.
    f.setPixelSize(12);
    f.setWeight(QFont::Normal);
    f.setStyle(QFont::StyleNormal);
    return f;
}

// ---------------------------------------------------------------------------
// Paths

QString programFolder()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString extractFilePath(const QString& path)
{
    // Only '/' separates folders: "/a/b/c.csv" gives "/a/b/", and a path without '/' gives an
    // empty string.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString extractFileName(const QString& path)
{
    // With no '/', lastIndexOf returns -1, so the whole path is the name. "/a/b/" gives an empty
    // name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace platform
