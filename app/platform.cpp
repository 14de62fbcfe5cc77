// SPDX-License-Identifier: MIT
#include "platform.h"

#include "messages.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "ado/ado.h"

namespace platform {

// ---------------------------------------------------------------------------
// Screen pointer

void TScreen::SetCursor(TCursor c)
{
    if (c == cursor_)
        return;
    cursor_ = c;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (c == crDefault) {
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

class QtDialogHost final : public DialogHost {
public:
    int showMessage(QWidget* owner, const MessageBoxRequest& r) override
    {
        QMessageBox box(owner);
        switch (r.type) {
        case TMsgDlgType::mtWarning: box.setIcon(QMessageBox::Warning); break;
        case TMsgDlgType::mtError: box.setIcon(QMessageBox::Critical); break;
        case TMsgDlgType::mtInformation: box.setIcon(QMessageBox::Information); break;
        case TMsgDlgType::mtConfirmation: box.setIcon(QMessageBox::Question); break;
        }
        SetWindowCaption(&box, r.title);
        QString text = r.text;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        std::vector<std::pair<QAbstractButton*, int>> results;
        for (std::size_t i = 0; i < r.buttons.size(); ++i) {
            QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
            int result = mrOk;
            if (r.buttons[i] == TMsgDlgBtn::mbYes) {
                role = QMessageBox::YesRole;
                result = mrYes;
            } else if (r.buttons[i] == TMsgDlgBtn::mbNo) {
                role = QMessageBox::NoRole;
                result = mrNo;
            }
            const QString label = i < std::size_t(r.buttonTexts.size()) ? r.buttonTexts[qsizetype(i)]
                                                                        : buttonText(r.buttons[i]);
            QPushButton* b = box.addButton(label, role);
            if (i == 0)
                box.setDefaultButton(b);
            results.emplace_back(b, result);
        }
        if (r.position)
            box.move(*r.position); // a moved dialog is not centred again
        box.exec();
        for (const auto& [button, result] : results)
            if (box.clickedButton() == button)
                return result;
        return mrCancel;
    }

    std::optional<QString> browseForFolder(QWidget* owner, const FolderRequest& r) override
    {
        QFileDialog dlg(owner, r.prompt);
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        dlg.setFileMode(QFileDialog::Directory);
        dlg.setOption(QFileDialog::ShowDirsOnly);
        dlg.setOption(QFileDialog::ReadOnly); // no new folders, renames or deletions
        if (auto* newFolder = dlg.findChild<QWidget*>(QStringLiteral("newFolderButton")))
            newFolder->hide();
        dlg.setDirectory(r.startFolder.isEmpty() ? QDir::homePath() : r.startFolder);
        // Centred on the monitor that holds the window.
        if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
            dlg.resize(dlg.sizeHint());
            dlg.move(screen->availableGeometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
        }
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return std::nullopt;
        return QDir::toNativeSeparators(dlg.selectedFiles().constFirst());
    }

    std::optional<QString> executeSave(QWidget* owner, const SaveRequest& r) override
    {
        QFileDialog dlg(owner, QStringLiteral("名前を付けて保存"));
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setOption(QFileDialog::DontConfirmOverwrite);
        dlg.setNameFilters(qtNameFilters(r.filter));
        QString ext = r.defaultExt;
        if (ext.startsWith(QLatin1Char('.')))
            ext.remove(0, 1);
        dlg.setDefaultSuffix(ext);
        const QFileInfo proposed(r.fileName);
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

DialogHost* g_host = nullptr;

// Qt's progress dialog, shown at once, modal over its owner's window; the
// range is kept in thousandths so that any record count fits an int.
class QtProgressBox final : public ProgressBox {
public:
    QtProgressBox(QWidget* owner, const ProgressRequest& r)
        : dialog_(r.text, cancelButtonText(), 0, 1000, owner)
    {
        SetWindowCaption(&dialog_, r.title);
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setMinimumDuration(0);
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
        dialog_.setValue(0);
        dialog_.show();
    }

    void setProgress(const QString& text, std::uint64_t done, std::uint64_t total) override
    {
        if (dialog_.labelText() != text)
            dialog_.setLabelText(text);
        if (total == 0) {
            dialog_.setRange(0, 0); // busy indicator
            return;
        }
        if (dialog_.maximum() == 0)
            dialog_.setRange(0, 1000);
        const int permille = int(std::min<std::uint64_t>(done, total) * 1000 / total);
        // QProgressDialog::setValue processes events of a modal dialog;
        // only a change is worth that.
        if (permille != dialog_.value())
            dialog_.setValue(permille);
    }

    bool cancelled() const override { return dialog_.wasCanceled(); }

private:
    QProgressDialog dialog_;
};

} // namespace

QString cancelButtonText()
{
    return QStringLiteral("キャンセル");
}

std::unique_ptr<ProgressBox> DialogHost::openProgress(QWidget* owner, const ProgressRequest& request)
{
    return std::make_unique<QtProgressBox>(owner, request);
}

int DialogHost::execDialog(QDialog& dialog)
{
    return dialog.exec();
}

DialogHost& qtDialogHost()
{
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

int MessageDlgPos(QWidget* owner, const QString& text, TMsgDlgType type,
                  const std::vector<TMsgDlgBtn>& buttons, int x, int y)
{
    MessageBoxRequest r;
    r.type = type;
    r.title = messageTitle(type);
    r.text = text;
    r.buttons = buttons;
    for (TMsgDlgBtn b : buttons)
        r.buttonTexts << buttonText(b);
    r.position = QPoint(x, y);
    return dialogHost().showMessage(owner, r);
}

bool SelectDirectory(QWidget* owner, const QString& prompt, QString& directory)
{
    if (!directory.isEmpty() && !QFileInfo(directory).isDir())
        directory.clear();
    FolderRequest r;
    r.prompt = prompt;
    r.startFolder = directory;
    std::optional<QString> chosen = dialogHost().browseForFolder(owner, r);
    if (!chosen)
        return false;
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
    FileName = *chosen;
    return true;
}

// ---------------------------------------------------------------------------
// Standard error display

QString applicationTitleFor(const QString& programFileName)
{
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
    QString text = QString::fromStdString(ado::innermostMessage(e));
    if (!text.isEmpty() && text.back().unicode() > u'.')
        text += QLatin1Char('.');
    return text;
}

void ShowException(const std::exception& e)
{
    MessageBoxRequest r;
    r.type = TMsgDlgType::mtError;
    r.title = ApplicationTitle();
    r.text = messages::errorText(e);
    r.buttons = {TMsgDlgBtn::mbOK};
    r.buttonTexts = {buttonText(TMsgDlgBtn::mbOK)};
    QWidget* owner = QApplication::activeWindow();
    dialogHost().showMessage(owner, r);
}

// ---------------------------------------------------------------------------
// Window titles

void SetWindowCaption(QWidget* window, const QString& caption)
{
    QString forQt = caption;
    forQt.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    window->setWindowTitle(forQt);
}

// ---------------------------------------------------------------------------
// Fonts

QFont windowFont()
{
    static const QString name = QStringLiteral("ＭＳ Ｐゴシック");
    static const bool substituted = [] {
        QFont::insertSubstitutions(name, {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                                          QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic")});
        return true;
    }();
    (void)substituted;
    QFont f(name);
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
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString extractFileName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace platform
