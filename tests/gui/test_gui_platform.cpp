// SPDX-License-Identifier: MIT
// The platform layer's rules: the error display's title and text, the
// standard boxes, the folder browser's start, the screen pointer, folders
// compared as real folders, the backup's copy.

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <set>
#include <stdexcept>

#include "ado/ado.h"
#include "fileops.h"
#include "gui_support.h"
#include "same_text.h"
#include "temp_dir.h"

namespace guitest {
namespace {

// The folder part is dropped and the name is cut at its first dot: "PDXBrowser" becomes
// "Pdxbrowser" and "ABC" "Abc", a lower-case name stays as it is, and a name that starts with a
// dot gives an empty title.
TEST(Platform, ApplicationTitleIsTheFileNameCutAtTheFirstDot)
{
    struct Case {
        const char* file;
        const char* title;
    };
    for (const Case& c : {Case{"/usr/bin/pdxbrowser", "pdxbrowser"}, Case{"Project1.exe", "Project1"},
                          Case{"/x/PDXBrowser.bin.exe", "Pdxbrowser"}, Case{"ABC", "Abc"}, Case{".hidden", ""},
                          Case{"Ünïcode.Tool", "Ünïcode"}}) {
        EXPECT_EQ(platform::applicationTitleFor(QString::fromUtf8(c.file)), QString::fromUtf8(c.title)) << c.file;
    }
    // The title of the running test program comes from its own file name.
    EXPECT_EQ(platform::ApplicationTitle(), QStringLiteral("pdx_gui_tests"));
}

TEST(Platform, ErrorTextIsTheInnermostMessageWithTheFullStopRule)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    // A full stop is added unless the text ends in '.', ')' or '-': "why?" and "x/" get one, "。"
    // gets one too, and empty text stays empty.
    for (const Case& c : {Case{"cannot read", "cannot read."}, Case{"done.", "done."}, Case{"why?", "why?."},
                          Case{"(1)", "(1)"}, Case{"x-", "x-"}, Case{"x/", "x/."}, Case{"", ""},
                          Case{"読めません", "読めません."}, Case{"読めません。", "読めません。."}}) {
        EXPECT_EQ(platform::errorDisplayText(std::runtime_error(c.message)), QString::fromUtf8(c.shown))
            << c.message;
    }
    // A wrapped error shows the innermost message; an empty innermost
    // message gives way to the outer one.
    try {
        try {
            throw std::runtime_error("the table is damaged");
        } catch (...) {
            // throw_with_nested wraps the runtime_error inside the EADOError, so the display has
            // to reach the inner message.
            std::throw_with_nested(ado::EADOError("cannot open the table [T]"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(platform::errorDisplayText(e), QStringLiteral("the table is damaged."));
    }
    try {
        try {
            // The inner message is empty, so the outer one is shown, with its full stop.
            throw std::runtime_error("");
        } catch (...) {
            std::throw_with_nested(ado::EADOError("outer"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(platform::errorDisplayText(e), QStringLiteral("outer."));
    }
}

TEST(Platform, StandardBoxesCarryTheirJapaneseTitlesButtonsAndPosition)
{
    FakeDialogs dialogs;
    // The fake answers No to the first message box.
    dialogs.messageAnswers = {platform::mrNo};
    // The position 150, 70 reaches the request unchanged, and the CRLF in the text is kept.
    const int answer = platform::MessageDlgPos(nullptr, QStringLiteral("a\r\nb"), platform::TMsgDlgType::mtInformation,
                                               {platform::TMsgDlgBtn::mbYes, platform::TMsgDlgBtn::mbNo}, 150, 70);
    EXPECT_EQ(answer, platform::mrNo);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const platform::MessageBoxRequest& r = dialogs.messages[0].request;
    EXPECT_EQ(r.title, QStringLiteral("情報"));
    EXPECT_EQ(r.text, QStringLiteral("a\r\nb"));
    // The '&' in each button text marks its access key.
    EXPECT_EQ(r.buttonTexts, (QStringList{QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)")}));
    EXPECT_EQ(r.position, QPoint(150, 70));
    EXPECT_EQ(platform::messageTitle(platform::TMsgDlgType::mtWarning), QStringLiteral("警告"));

    // A plain runtime_error, not one of the engine's errors, is shown here.
    platform::ShowException(std::runtime_error("boom"));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].request.type, platform::TMsgDlgType::mtError);
    EXPECT_EQ(dialogs.messages[1].request.title, QStringLiteral("エラー"));
    // No English reaches the window: an error that is not the engine's is
    // said in general words.
    EXPECT_EQ(dialogs.messages[1].request.text, QStringLiteral("処理に失敗しました．"));
    EXPECT_EQ(dialogs.messages[1].request.buttonTexts, QStringList{"OK"});
}

TEST(Platform, ScreenPointerKeepsItsValuesAndShowsQtCursors)
{
    // The pointer values are fixed numbers and are checked as they stand.
    EXPECT_EQ(int(platform::crDefault), 0);
    EXPECT_EQ(int(platform::crHourGlass), -11);
    EXPECT_EQ(int(platform::crSQLWait), -17);
    platform::TScreen& s = platform::Screen();
    // Each pointer other than the default sets Qt's override cursor; the default removes it,
    // leaving none in place.
    s.SetCursor(platform::crSQLWait);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    s.SetCursor(platform::crHourGlass);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    s.SetCursor(platform::crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(s.Cursor(), platform::crDefault);
}

TEST(Platform, FolderBrowserStartsInAnExistingFolderOnly)
{
    FakeDialogs dialogs;
    pdx::test::TempDir tmp;
    const QString root = qpath(tmp.path);
    QString dir = root;
    // The fake has no folder answer, so the call returns false and leaves dir as it was; the
    // browser starts at root because that folder exists.
    EXPECT_FALSE(platform::SelectDirectory(nullptr, QStringLiteral("p"), dir));
    EXPECT_EQ(dialogs.folderRequests.back().startFolder, root);
    EXPECT_EQ(dir, root);

    QString gone = root + QStringLiteral("/gone");
    dialogs.folderAnswers = {root};
    // A start folder that is not there is passed as empty text, and the chosen folder replaces the
    // argument.
    EXPECT_TRUE(platform::SelectDirectory(nullptr, QStringLiteral("p"), gone));
    EXPECT_EQ(dialogs.folderRequests.back().startFolder, QString());
    EXPECT_EQ(gone, root);
}

TEST(Platform, FoldersAreComparedAsRealFolders)
{
    pdx::test::TempDir tmp;
    const fs::path base = tmp.path;
    fs::create_directories(base / "db" / "sub");
    fs::create_directory_symlink(base / "db", base / "link");
    const std::string db = (base / "db").string();
    struct Case {
        std::string a;
        bool same;
    };
    // The same folder reached by a trailing slash, "sub/..", "." or a link counts as equal; a
    // subfolder, the parent, a missing folder and empty text do not, each compared with and
    // without a trailing slash.
    for (const Case& c : {Case{db, true}, Case{db + "/", true}, Case{db + "/sub/..", true},
                          Case{(base / "db" / "." / "").string(), true}, Case{(base / "link").string(), true},
                          Case{(base / "link/").string(), true}, Case{(base / "db" / "sub").string(), false},
                          Case{base.string(), false}, Case{(base / "missing").string(), false}, Case{"", false}}) {
        EXPECT_EQ(fileops::sameFolder(c.a, db), c.same) << c.a;
        EXPECT_EQ(fileops::sameFolder(c.a, db + "/"), c.same) << c.a << " vs db/";
    }
    // Two spellings of one missing folder still match when they differ only by the trailing slash.
    EXPECT_TRUE(fileops::sameFolder((base / "gone" / "").string(), (base / "gone").string()));
}

// The backup's copy where links are refused: complete or nothing, and
// never over an existing name.
TEST(Platform, ACopyAppearsWholeAndNeverReplaces)
{
    pdx::test::TempDir tmp;
    const fs::path& base = tmp.path;
    const std::string big(300000, 'b');
    writeFile(base / "a.csv", big);
    writeFile(base / "taken", "taken");
    EXPECT_TRUE(fileops::copyNoReplace((base / "a.csv").string(), (base / "copy").string()));
    EXPECT_TRUE(pdx::test::sameBytes(big, readFile(base / "copy")));
    // A name that already exists is refused and keeps its content.
    EXPECT_FALSE(fileops::copyNoReplace((base / "a.csv").string(), (base / "taken").string()));
    EXPECT_EQ(readFile(base / "taken"), "taken");
    // A missing source fails, and so does a target in a folder that is not there.
    EXPECT_FALSE(fileops::copyNoReplace((base / "missing").string(), (base / "x").string()));
    EXPECT_FALSE(fileops::copyNoReplace((base / "a.csv").string(), (base / "no" / "x").string()));
    // Afterwards only the three names are in the folder, so the failed copies left nothing behind.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(base))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.csv", "copy", "taken"}));
}

TEST(Platform, WindowCaptionsHoldingQtsModifiedMarkAreShownAsTheyAre)
{
    QWidget w;
    // winId creates the native window, so windowHandle() below is not null.
    w.winId(); // a platform window, whose title is what the desktop shows
    // Captions with Qt's "[*]" mark, each set both with and without the modified flag; the desktop
    // title must equal the caption letter for letter.
    for (const char* caption : {"plain", "a[*]b", "[*]", "[*][*]", "[[*]*]", "[*]x[*][*][*]y", "[*"}) {
        for (const bool modified : {false, true}) {
            w.setWindowModified(modified);
            platform::SetWindowCaption(&w, QString::fromUtf8(caption));
            EXPECT_EQ(w.windowHandle()->title(), QString::fromUtf8(caption)) << caption << " modified " << modified;
        }
    }
}

// Qt's own dialogs, driven from inside their event loop.
TEST(Platform, QtMessageBoxShowsItsTextButtonsAndPlace)
{
    platform::MessageBoxRequest r;
    r.type = platform::TMsgDlgType::mtInformation;
    r.title = QStringLiteral("情報");
    r.text = QStringLiteral("一行目\r\n二行目");
    r.buttons = {platform::TMsgDlgBtn::mbYes, platform::TMsgDlgBtn::mbNo};
    r.buttonTexts = {QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)")};
    r.position = QPoint(120, 90);
    QString title, text;
    QPoint pos;
    QStringList buttons;
    // A zero-delay timer fires once the box's own event loop is running, so the lambda finds the
    // open box, reads it and clicks No to close it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        pos = box->pos();
        QPushButton* no = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            buttons << b->text();
            if (b->text() == QStringLiteral("いいえ(&N)"))
                no = qobject_cast<QPushButton*>(b);
        }
        ASSERT_NE(no, nullptr);
        no->click();
    });
    EXPECT_EQ(platform::qtDialogHost().showMessage(nullptr, r), platform::mrNo);
    EXPECT_EQ(title, QStringLiteral("情報"));
    // The CRLF in the request is shown as a single line break.
    EXPECT_EQ(text, QStringLiteral("一行目\n二行目"));
    EXPECT_EQ(pos, QPoint(120, 90));
    // Sorted so that the check does not depend on the order in which the box lists its buttons.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("いいえ(&N)"), QStringLiteral("はい(&Y)")}));
}

TEST(Platform, QtSaveDialogUsesTheFilterDefaultExtensionAndLastFile)
{
    pdx::test::TempDir tmp;
    const QString root = qpath(tmp.path);
    platform::SaveRequest r;
    // The "title|pattern;" filter becomes the single Qt filter "CSV ファイル (*.csv)", and ".csv"
    // becomes the default suffix "csv".
    r.filter = QStringLiteral("CSV ファイル (*.csv)|*.csv;");
    r.defaultExt = QStringLiteral(".csv");
    r.initialDir = root;
    QStringList filters;
    QString suffix, dir;
    bool confirms = true;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        filters = dlg->nameFilters();
        suffix = dlg->defaultSuffix();
        dir = dlg->directory().absolutePath();
        confirms = !dlg->testOption(QFileDialog::DontConfirmOverwrite);
        // "out" has no extension; the default suffix and the start folder make it root/out.csv.
        dlg->selectFile(QStringLiteral("out"));
        static_cast<QDialog*>(dlg)->accept(); // QFileDialog::accept, as its OK button
    });
    EXPECT_EQ(platform::qtDialogHost().executeSave(nullptr, r), root + QStringLiteral("/out.csv"));
    EXPECT_EQ(filters, QStringList{QStringLiteral("CSV ファイル (*.csv)")});
    EXPECT_EQ(suffix, QStringLiteral("csv"));
    EXPECT_EQ(dir, root);
    // Overwrite confirmation is switched off in the dialog.
    EXPECT_FALSE(confirms);

    // The last chosen file is proposed, in its own folder.
    fs::create_directories(tmp.path / "sub");
    // With a last file given, the dialog opens in its folder with that file already selected.
    r.fileName = root + QStringLiteral("/sub/last.csv");
    QStringList selected;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        selected = dlg->selectedFiles();
        // A rejected dialog returns no file.
        dlg->reject();
    });
    EXPECT_EQ(platform::qtDialogHost().executeSave(nullptr, r), std::nullopt);
    EXPECT_EQ(selected, QStringList{r.fileName});
}

TEST(Platform, QtFolderBrowserStartsWhereAskedAndReturnsTheChoice)
{
    pdx::test::TempDir tmp;
    const QString root = qpath(tmp.path);
    fs::create_directories(tmp.path / "tables");
    QString title, dir;
    bool newFolderShown = true;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        title = dlg->windowTitle();
        dir = dlg->directory().absolutePath();
        auto* newFolder = dlg->findChild<QWidget*>(QStringLiteral("newFolderButton"));
        newFolderShown = !newFolder || newFolder->isVisible(); // missing: looked for under the wrong name
        dlg->selectFile(root + QStringLiteral("/tables"));
        static_cast<QDialog*>(dlg)->accept(); // QFileDialog::accept, as its OK button
    });
    // The request carries the title and the folder to start in.
    const auto chosen =
        platform::qtDialogHost().browseForFolder(nullptr, {QStringLiteral("Paradoxデータベース選択"), root});
    EXPECT_EQ(chosen, root + QStringLiteral("/tables"));
    EXPECT_EQ(title, QStringLiteral("Paradoxデータベース選択"));
    EXPECT_EQ(dir, root);
    // The folder browser shows no button for making a new folder.
    EXPECT_FALSE(newFolderShown);
}

} // namespace
} // namespace guitest
