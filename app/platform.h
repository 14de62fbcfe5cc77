// SPDX-License-Identifier: MIT
// The small desktop layer the window stands on: the screen pointer, the
// folder browser, the save dialog, the standard message boxes with their
// Japanese titles and buttons, and the standard error display.
//
// Every dialog goes through a DialogHost. The program uses the Qt one; a test
// installs its own to answer each dialog and to read what it would have shown.
#pragma once

#include <QFont>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QDialog;
class QWidget;

namespace platform {

// ---------------------------------------------------------------------------
// Screen pointer

enum TCursor : int {
    crDefault = 0,
    crHourGlass = -11, // shown as Qt's wait cursor
    crSQLWait = -17,   // shown as Qt's busy cursor
};

class TScreen {
public:
    TCursor Cursor() const { return cursor_; }
    // Shows the pointer for the whole application at once (an override
    // cursor); crDefault removes the override.
    void SetCursor(TCursor c);
    // Called after every change of the pointer (tests record the changes).
    void SetOnCursorChange(std::function<void(TCursor)> fn) { onChange_ = std::move(fn); }

private:
    TCursor cursor_ = crDefault;
    bool overridden_ = false;
    std::function<void(TCursor)> onChange_;
};

TScreen& Screen();

// ---------------------------------------------------------------------------
// Dialogs

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK };

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// A message box as it is shown.
struct MessageBoxRequest {
    TMsgDlgType type = TMsgDlgType::mtWarning;
    QString title;
    QString text;                      // line breaks as given (CR LF kept)
    std::vector<TMsgDlgBtn> buttons;   // in the order shown
    QStringList buttonTexts;           // "OK", "はい(&Y)", "いいえ(&N)"
    std::optional<QPoint> position;    // top-left corner; none: centred
};

struct FolderRequest {
    QString prompt;
    QString startFolder; // empty: the browser's own default
};

struct SaveRequest {
    QString filter;     // "Description|patterns" as the save dialog holds it
    QString defaultExt; // ".csv"
    QString initialDir; // used when fileName names no folder
    QString fileName;   // proposed; the last chosen file
};

// A box that shows how far a long piece of work is, modal over its owner,
// with one button, "キャンセル".
struct ProgressRequest {
    QString title;
    QString text;
};

// An open progress box; it closes when this object goes.
class ProgressBox {
public:
    virtual ~ProgressBox() = default;
    // The text and how far the work is: `done` of `total` (total 0: not
    // known). Events are not processed here; the caller decides when.
    virtual void setProgress(const QString& text, std::uint64_t done, std::uint64_t total) = 0;
    // Whether the user asked to stop.
    virtual bool cancelled() const = 0;
};

// The box that asks for the password of a protected table: a masked
// input, OK and "キャンセル".
struct PasswordRequest {
    QString title;   // "パスワード"
    QString text;    // which table, and what to do
    QString problem; // "パスワードが違います．" after a wrong one, else empty
};

// The text of the progress box's button.
QString cancelButtonText(); // "キャンセル"

class DialogHost {
public:
    virtual ~DialogHost() = default;
    // Returns the modal result of the button chosen (mrCancel when the box
    // was closed without a button).
    virtual int showMessage(QWidget* owner, const MessageBoxRequest& request) = 0;
    // The chosen folder, or nothing when the user cancelled.
    virtual std::optional<QString> browseForFolder(QWidget* owner, const FolderRequest& request) = 0;
    // The chosen file's full path, or nothing when the user cancelled.
    virtual std::optional<QString> executeSave(QWidget* owner, const SaveRequest& request) = 0;
    // Opens a progress box (Qt's own unless a host shows another).
    virtual std::unique_ptr<ProgressBox> openProgress(QWidget* owner, const ProgressRequest& request);
    // Runs a dialog the window built (the table information, say) and
    // returns its result; Qt's exec() unless a host does otherwise.
    virtual int execDialog(QDialog& dialog);
    // The password typed, or nothing when the user cancelled (Qt's own
    // box, passworddialog.cpp, unless a host shows another).
    virtual std::optional<QString> askPassword(QWidget* owner, const PasswordRequest& request);
};

// The host every dialog goes through; the Qt host unless a test set another.
DialogHost& dialogHost();
// The host that shows Qt's own dialogs.
DialogHost& qtDialogHost();
// Installs `host` (not owned); nullptr returns to the Qt host.
void setDialogHost(DialogHost* host);

// The button texts of the standard boxes.
QString buttonText(TMsgDlgBtn b);
// The title of a standard box of kind `type` ("警告", "エラー", "情報", "確認").
QString messageTitle(TMsgDlgType type);

// A standard message box centred on its owner's window.
int MessageDlg(QWidget* owner, const QString& text, TMsgDlgType type, const std::vector<TMsgDlgBtn>& buttons);
// A standard message box with its top-left corner at (x, y).
int MessageDlgPos(QWidget* owner, const QString& text, TMsgDlgType type,
                  const std::vector<TMsgDlgBtn>& buttons, int x, int y);

// Keeps `dialog` centred on the window of `owner` (the screen's available
// area when there is none) whenever it is shown or changes its size, until
// it is closed: the dialog's frame and the window's frame share a centre.
void centreOnWindow(QWidget* dialog, QWidget* owner);

// Qt's own texts (the file dialogs, the buttons of its boxes) in Japanese,
// whatever the locale: Qt's Japanese translations (qtbase_ja, qt_ja) where
// they are installed, and Japanese as the default locale. Returns whether
// the translations were found.
bool installQtTranslations();

// The folder browser. `directory` is used by reference: when it names an
// existing folder the browser starts there, else it is emptied first. On OK
// it receives the chosen folder and the result is true.
bool SelectDirectory(QWidget* owner, const QString& prompt, QString& directory);

// The save dialog component: settings, and Execute(), which shows it and
// keeps the chosen file in FileName so that the next Execute proposes it.
class TSaveDialog {
public:
    QString Filter;
    QString DefaultExt;
    QString InitialDir;
    QString FileName;
    bool Execute(QWidget* owner);
};

// ---------------------------------------------------------------------------
// Standard error display

// "name.ext" -> "Name" rule: the file name cut at its first '.', every
// character after the first turned to lower case.
QString applicationTitleFor(const QString& programFileName);
// The title of the running program.
QString ApplicationTitle();
// The text the error display shows for `e`: the innermost nested message
// when it is not empty, else e's own, with a full stop appended when the
// last character's code is above that of '.'.
QString errorDisplayText(const std::exception& e);
// Shows `e` in the error box (error icon, OK button, the title "エラー"),
// centred on the active window.
void ShowException(const std::exception& e);

// Runs `fn`; an error escaping it reaches the standard error display.
template <class Fn>
void guarded(Fn&& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// ---------------------------------------------------------------------------
// Window titles

// Shows `caption` as the title of `window`, character for character. Qt
// reads "[*]" in a title as the place of its "modified" mark and drops it;
// every "[*]" of the caption is therefore handed to Qt doubled, which Qt
// shows as one "[*]".
void SetWindowCaption(QWidget* window, const QString& caption);

// ---------------------------------------------------------------------------
// Fonts

// The window's font: "ＭＳ Ｐゴシック" at 12 pixels, asked for by that name.
// The name is mapped to an installed Japanese gothic font (IPAPGothic first)
// so that every Japanese text renders.
QFont windowFont();

// ---------------------------------------------------------------------------
// Paths

// The program's own folder, with a trailing '/'.
QString programFolder();
// The folder part of `path` with its trailing '/', and the name part.
QString extractFilePath(const QString& path);
QString extractFileName(const QString& path);

} // namespace platform
