// SPDX-License-Identifier: MIT
// The main window: start state, opening folders, showing tables, resizing
// and closing.

#include <QAction>
#include <QFontInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "gui_support.h"
#include "format/paradox.h"

namespace guitest {
namespace {

using platform::TMsgDlgType;

const QString kIdeographicSpace = QStringLiteral("　");

class Window : public WindowTest {
protected:
    // A folder "db" with three tables: ALPHA (3 records), Beta (0), gamma (2).
    fs::path makeFolder()
    {
        const fs::path dir = tmp() / "db";
        fs::create_directories(dir);
        writeSimpleTable(dir, "gamma", 2);
        writeSimpleTable(dir, "ALPHA", 3);
        writeSimpleTable(dir, "Beta", 0);
        return dir;
    }
    QStringList listed() const
    {
        QStringList l;
        for (int i = 0; i < form->ListView1->Count(); ++i)
            l << form->ListView1->Caption(i);
        return l;
    }
    QStringList gridTitles() const
    {
        QStringList l;
        for (int c = 0; c < form->DataSource1->columnCount(); ++c)
            l << form->DataSource1->headerData(c, Qt::Horizontal).toString();
        return l;
    }
    QString cell(int r, int c) const { return form->DataSource1->index(r, c).data().toString(); }
};

TEST_F(Window, StartsEmptyWithTheDesignedLayout)
{
    EXPECT_EQ(form->Caption(), QStringLiteral("Paradoxデータベース"));
    EXPECT_EQ(form->windowHandle()->title(), form->Caption());
    EXPECT_EQ(form->ListView1->Count(), 0);
    EXPECT_EQ(form->ListView1->ItemIndex(), -1);
    EXPECT_EQ(panel(0), QString());
    EXPECT_EQ(panel(1), QString());
    EXPECT_FALSE(form->CSV1->isEnabled());
    EXPECT_EQ(form->DataSource1->rowCount(), 0);
    EXPECT_EQ(form->DataSource1->columnCount(), 0);
    EXPECT_EQ(form->DBFileDir(), QCoreApplication::applicationDirPath() + QStringLiteral("/"));
    EXPECT_TRUE(form->SaveFilePath().isEmpty());

    // Menu: captions as written, in order, the separator kept. The
    // separator has no text, which Qt would draw as a heading.
    EXPECT_EQ(form->menuFile->title(), QStringLiteral("ファイル"));
    QStringList captions;
    for (QAction* a : form->menuFile->actions())
        captions << (a->isSeparator() ? QStringLiteral("separator:") + a->text() : a->text());
    EXPECT_EQ(captions, (QStringList{QStringLiteral("開く"), QStringLiteral("CSV で保存"), QStringLiteral("separator:"),
                                     QStringLiteral("閉じる")}));
    EXPECT_EQ(form->menuFile->actions().value(2), form->menuSepareter1);

    // Client area 694 x 441 below the menu; panel, splitter, status bar.
    EXPECT_EQ(form->centralWidget()->size(), QSize(694, 441));
    EXPECT_EQ(form->Panel1->width(), 161);
    EXPECT_EQ(form->Splitter1->handleWidth(), 3);
    EXPECT_EQ(form->PageControl1->geometry().x(), 164);
    EXPECT_EQ(form->StatusBar1->height(), 23);
    EXPECT_EQ(form->StatusBar1->PanelRect(0).width(), 100);
    EXPECT_GT(form->StatusBar1->PanelRect(1).left(), form->StatusBar1->PanelRect(0).right());
    EXPECT_GT(form->StatusBar1->PanelRect(1).right(), 694 - 30); // the rest of the bar
    EXPECT_EQ(form->PageControl1->count(), 1);
    EXPECT_EQ(form->PageControl1->tabText(0), QStringLiteral("データ"));
    EXPECT_EQ(form->ListView1->headerItem()->text(0), QStringLiteral("表名"));
    EXPECT_EQ(form->ListView1->columnWidth(0), form->ListView1->ClientWidth());

    // Title bar: the close box only.
    const Qt::WindowFlags f = form->windowFlags();
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(f & Qt::CustomizeWindowHint);
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);

    // The font is asked for by its name and drawn with a Japanese font.
    EXPECT_EQ(form->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    EXPECT_EQ(form->font().pixelSize(), 12);
    EXPECT_EQ(QFontInfo(form->ListView1->font()).family(), QStringLiteral("IPAPGothic"));

    // The list: single selection of whole rows, no editing in place.
    EXPECT_EQ(form->ListView1->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(form->ListView1->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(form->ListView1->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(form->DBGrid1->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(Window, OpeningAFolderListsItsTablesAndShowsTheFirst)
{
    const fs::path dir = makeFolder();
    openFolder(dir);

    ASSERT_EQ(dialogs.folderRequests.size(), 1u);
    EXPECT_EQ(dialogs.folderRequests[0].prompt, QStringLiteral("Paradoxデータベース選択"));
    EXPECT_EQ(dialogs.folderRequests[0].startFolder, QCoreApplication::applicationDirPath() + QStringLiteral("/"));

    EXPECT_EQ(listed(), (QStringList{"ALPHA", "Beta", "gamma"}));
    EXPECT_EQ(form->DBFileDir(), qpath(dir));
    EXPECT_EQ(form->Caption(), QStringLiteral("Paradoxデータベース") + kIdeographicSpace + qpath(dir));
    EXPECT_EQ(panel(0), kIdeographicSpace + QStringLiteral("3 Tables"));
    EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 3"));
    EXPECT_EQ(form->ListView1->ItemIndex(), 0);
    EXPECT_EQ(gridTitles(), (QStringList{"Id", "Name"}));
    EXPECT_EQ(form->DataSource1->rowCount(), 3);
    EXPECT_EQ(cell(2, 1), QStringLiteral("name2"));
    EXPECT_TRUE(form->CSV1->isEnabled());
    EXPECT_TRUE(takeMessages().empty());

    // Again: the list is rebuilt the same way, the caption carries the
    // folder twice, the browser starts in the open folder.
    openFolder(dir);
    EXPECT_EQ(dialogs.folderRequests[1].startFolder, qpath(dir));
    EXPECT_EQ(listed(), (QStringList{"ALPHA", "Beta", "gamma"}));
    EXPECT_EQ(form->Caption(),
              QStringLiteral("Paradoxデータベース") + kIdeographicSpace + qpath(dir) + kIdeographicSpace + qpath(dir));
}

TEST_F(Window, TheCaptionShowsAFolderNameHoldingQtsModifiedMarkAsItIs)
{
    const fs::path dir = tmp() / "a[*]b";
    fs::create_directories(dir);
    writeSimpleTable(dir, "t", 1);
    openFolder(dir);
    openFolder(dir);
    const QString expected =
        QStringLiteral("Paradoxデータベース") + kIdeographicSpace + qpath(dir) + kIdeographicSpace + qpath(dir);
    EXPECT_EQ(form->Caption(), expected);
    EXPECT_EQ(form->windowHandle()->title(), expected);
}

TEST_F(Window, CancellingTheFolderBrowserChangesNothing)
{
    const fs::path dir = makeFolder();
    openFolder(dir);
    clickItem(2);
    const QString caption = form->Caption();
    form->menuParadoxOpen->trigger(); // no answer queued: cancelled
    EXPECT_EQ(form->Caption(), caption);
    EXPECT_EQ(listed(), (QStringList{"ALPHA", "Beta", "gamma"}));
    EXPECT_EQ(form->ListView1->ItemIndex(), 2);
    EXPECT_EQ(panel(0), kIdeographicSpace + QStringLiteral("3 Tables"));
    EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 2"));
    EXPECT_EQ(form->DataSource1->rowCount(), 2);
    EXPECT_EQ(form->DBFileDir(), qpath(dir));
}

TEST_F(Window, AFolderThatWentAwayIsForgottenByTheBrowser)
{
    const fs::path dir = makeFolder();
    openFolder(dir);
    fs::remove_all(dir);
    form->menuParadoxOpen->trigger(); // cancelled
    ASSERT_EQ(dialogs.folderRequests.size(), 2u);
    EXPECT_EQ(dialogs.folderRequests[1].startFolder, QString());
    EXPECT_EQ(form->DBFileDir(), QString());
    EXPECT_EQ(listed(), (QStringList{"ALPHA", "Beta", "gamma"}));
}

TEST_F(Window, AChosenFolderThatCannotBeReadReachesTheErrorDisplay)
{
    const fs::path dir = makeFolder();
    openFolder(dir);
    const QString caption = form->Caption();
    const QString count = panel(1);
    const std::string queryConnection = form->ADOQuery1.ConnectionString();
    ASSERT_FALSE(queryConnection.empty());
    const fs::path gone = tmp() / "gone";
    openFolder(gone);

    const auto shown = takeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.type, TMsgDlgType::mtError);
    EXPECT_EQ(shown[0].request.title, QStringLiteral("エラー"));
    EXPECT_TRUE(shown[0].request.text.contains(qpath(gone))) << shown[0].request.text.toStdString();
    EXPECT_EQ(shown[0].request.buttonTexts, QStringList{"OK"});
    // The folder is taken, the list is emptied; the rest stays.
    EXPECT_EQ(form->DBFileDir(), qpath(gone));
    EXPECT_EQ(form->ListView1->Count(), 0);
    EXPECT_EQ(form->Caption(), caption);
    EXPECT_EQ(panel(0), kIdeographicSpace + QStringLiteral("3 Tables"));
    EXPECT_EQ(panel(1), count);
    EXPECT_FALSE(form->ADOQuery1.Active());
    EXPECT_EQ(form->ADOQuery1.ConnectionString(), queryConnection);
    EXPECT_EQ(form->DataSource1->rowCount(), 0);
}

TEST_F(Window, AFolderWithoutTables)
{
    const fs::path dir = makeFolder();
    openFolder(dir);
    const fs::path empty = tmp() / "empty";
    fs::create_directories(empty);
    writeFile(empty / "notes.txt", "not a table");
    openFolder(empty);

    EXPECT_EQ(form->ListView1->Count(), 0);
    EXPECT_EQ(form->ListView1->ItemIndex(), -1);
    EXPECT_EQ(panel(0), kIdeographicSpace + QStringLiteral("0 Tables"));
    EXPECT_EQ(panel(1), QString());
    EXPECT_EQ(form->DataSource1->rowCount(), 0);
    EXPECT_EQ(form->DataSource1->columnCount(), 0);
    EXPECT_TRUE(form->Caption().endsWith(kIdeographicSpace + qpath(empty)));
    // Opening does not change the export command.
    EXPECT_TRUE(form->CSV1->isEnabled());
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(Window, ClickingATableShowsItsRecordsAndCount)
{
    const fs::path dir = makeFolder();
    openFolder(dir);
    struct Case {
        int item;
        const char* countText;
        int rows;
        bool exportable;
    };
    for (const Case& c : {Case{1, "   レコード数 : 0", 0, false}, Case{2, "   レコード数 : 2", 2, true},
                          Case{1, "   レコード数 : 0", 0, false}, Case{0, "   レコード数 : 3", 3, true}}) {
        CursorLog cursor;
        clickItem(c.item);
        SCOPED_TRACE(c.item);
        EXPECT_EQ(form->ListView1->ItemIndex(), c.item);
        EXPECT_EQ(panel(1), QString::fromUtf8(c.countText));
        EXPECT_EQ(form->DataSource1->rowCount(), c.rows);
        EXPECT_EQ(gridTitles(), (QStringList{"Id", "Name"})); // an empty table shows its titles
        EXPECT_EQ(form->CSV1->isEnabled(), c.exportable);
        EXPECT_EQ(cursor.changes, (std::vector<platform::TCursor>{platform::crSQLWait, platform::crDefault}));
    }
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(Window, AClickOnTheEmptyPartOfTheListClearsOnlyTheSelectionAndCount)
{
    const fs::path dir = makeFolder();
    openFolder(dir);
    clickItem(2);
    clickItem(-1);
    EXPECT_EQ(form->ListView1->ItemIndex(), -1);
    EXPECT_EQ(panel(1), QString());
    EXPECT_EQ(form->DataSource1->rowCount(), 2); // still the table shown before
    EXPECT_EQ(cell(1, 1), QStringLiteral("name1"));
    EXPECT_TRUE(form->CSV1->isEnabled());
}

TEST_F(Window, TheKeyboardShowsATableExactlyAsAClick)
{
    const fs::path dir = makeFolder();
    openFolder(dir);
    form->ListView1->setFocus();
    QTest::keyClick(form->ListView1, Qt::Key_Down);
    EXPECT_EQ(form->ListView1->ItemIndex(), 1);
    EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 0"));
    EXPECT_FALSE(form->CSV1->isEnabled());
    QTest::keyClick(form->ListView1, Qt::Key_End);
    EXPECT_EQ(form->ListView1->ItemIndex(), 2);
    EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 2"));
    EXPECT_EQ(form->DataSource1->rowCount(), 2);
    EXPECT_TRUE(form->CSV1->isEnabled());
    // So does a right click that moves the selection.
    QTest::mouseClick(form->ListView1->viewport(), Qt::RightButton, {},
                      form->ListView1->visualItemRect(form->ListView1->topLevelItem(1)).center());
    EXPECT_EQ(form->ListView1->ItemIndex(), 1);
    EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : 0"));
    EXPECT_FALSE(form->CSV1->isEnabled());
}

TEST_F(Window, TableNamesWithBracketsAndJapaneseShow)
{
    const fs::path dir = tmp() / "names";
    fs::create_directories(dir);
    writeSimpleTable(dir, "a]b", 4);
    writeSimpleTable(dir, "[x]]", 1);
    writeSimpleTable(dir, "顧客", 5);
    openFolder(dir);
    ASSERT_EQ(form->ListView1->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        clickItem(i);
        SCOPED_TRACE(form->ListView1->Caption(i).toStdString());
        EXPECT_TRUE(takeMessages().empty());
        EXPECT_EQ(panel(1), QStringLiteral("   レコード数 : ") + QString::number(form->ADOQuery1.RecordCount()));
        EXPECT_GT(form->DataSource1->rowCount(), 0);
    }
    EXPECT_TRUE(listed().contains(QStringLiteral("顧客")));
}

// After a table with records (export enabled) and after one without (export
// disabled): the export command keeps its state either way.
TEST_F(Window, ATableThatFailsToOpenShowsTheReadersFactsInJapanese)
{
    const fs::path dir = makeFolder();
    writeBrokenTable(dir, "Broken");
    openFolder(dir);
    ASSERT_EQ(listed(), (QStringList{"ALPHA", "Beta", "Broken", "gamma"}));

    const QString expected = QStringLiteral("表「Broken」の先頭の管理情報が壊れています．");

    struct Case {
        int before; // the item shown before
        const char* countText;
        bool exportable;
    };
    for (const Case& c : {Case{3, "   レコード数 : 2", true}, Case{1, "   レコード数 : 0", false}}) {
        SCOPED_TRACE(c.before);
        clickItem(c.before);
        ASSERT_EQ(form->CSV1->isEnabled(), c.exportable);
        takeMessages();

        CursorLog cursor;
        clickItem(2);
        const auto shown = takeMessages();
        ASSERT_EQ(shown.size(), 1u);
        const platform::MessageBoxRequest& box = shown[0].request;
        EXPECT_EQ(box.type, TMsgDlgType::mtError);
        EXPECT_EQ(box.title, QStringLiteral("エラー"));
        EXPECT_EQ(box.text, expected);
        EXPECT_EQ(box.buttonTexts, QStringList{"OK"});
        EXPECT_FALSE(box.position.has_value());
        // The pointer is back before the box shows; the grid is empty, the
        // count and the export command keep what they had.
        EXPECT_EQ(shown[0].cursor, platform::crDefault);
        EXPECT_EQ(cursor.changes, (std::vector<platform::TCursor>{platform::crSQLWait, platform::crDefault}));
        EXPECT_EQ(form->DataSource1->rowCount(), 0);
        EXPECT_EQ(form->DataSource1->columnCount(), 0);
        EXPECT_EQ(panel(1), QString::fromUtf8(c.countText));
        EXPECT_EQ(form->CSV1->isEnabled(), c.exportable);
    }
}

TEST_F(Window, TheListColumnSpansTheListAfterTheSplitterMoves)
{
    const fs::path dir = makeFolder();
    openFolder(dir);
    for (int w : {60, 161, 250, 420}) {
        form->Splitter1->setSizes({w, form->Splitter1->width() - w - 3});
        QCoreApplication::processEvents();
        SCOPED_TRACE(w);
        EXPECT_EQ(form->Panel1->width(), w);
        EXPECT_EQ(form->ListView1->columnWidth(0), form->ListView1->ClientWidth());
    }
    // A drag of the handle itself.
    QSplitterHandle* handle = form->Splitter1->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip + QPoint(-40, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(-40, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(form->ListView1->columnWidth(0), form->ListView1->ClientWidth());
}

TEST_F(Window, ClosingDisconnectsBothConnections)
{
    // Before any folder: two connections that never connected.
    form->menuClose->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(takeMessages().empty());

    form = std::make_unique<TForm1>();
    form->show();
    const fs::path dir = makeFolder();
    openFolder(dir);
    EXPECT_TRUE(form->ADOConnection1.Connected());
    form->close(); // the close box
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->ADOConnection1.Connected());
    EXPECT_FALSE(form->ADOConnection2.Connected());
    EXPECT_TRUE(takeMessages().empty());
}

// The built program with --help or --version answers on standard output
// and exits 0 without opening the window: run where no window can open
// (Qt told to use X11 with no display), where making one would abort.
TEST(Program, HelpAndVersionAnswerWithoutOpeningTheWindow)
{
    struct Case {
        const char* argument;
        std::string start, mention;
    };
    const Case cases[] = {
        {"--help", "usage: pdxbrowser [--help | --version | FOLDER]\n", "man pdxbrowser"},
        {"--version", "pdxbrowser " PDX_VERSION "\n", "MIT License"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto [status, output] = guitest::runWithoutDisplay(c.argument);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
        EXPECT_TRUE(output.starts_with(c.start)) << output;
        EXPECT_NE(output.find(c.mention), std::string::npos) << output;
    }
}

} // namespace
} // namespace guitest
