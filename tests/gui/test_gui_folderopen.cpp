// SPDX-License-Identifier: MIT
// Ways into a folder besides "開く": a folder dropped onto the window, the
// folder named on the command line, and where the folder browser starts,
// run from the build folder or installed.

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <cstdio>
#include <sys/wait.h>

#include "folderopen.h"
#include "platform.h"

#include "gui_support.h"

namespace guitest {
namespace {

class FolderOpen : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        dir = tmp() / "db";
        fs::create_directories(dir);
        writeSimpleTable(dir, "T", 3);
        writeSimpleTable(dir, "U", 1);
    }
    // Drags `data` over the window and drops it; returns whether the window
    // took the drag.
    bool drop(QMimeData& data)
    {
        const QPoint at(form->width() / 2, form->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &dropped);
        EXPECT_EQ(enter.isAccepted(), dropped.isAccepted());
        return dropped.isAccepted();
    }
    void expectOpened(const fs::path& folder)
    {
        EXPECT_EQ(form->DBFileDir(), qpath(folder));
        EXPECT_EQ(form->ListView1->Count(), 2);
        // Each open adds the folder to the caption, as "開く" does.
        EXPECT_TRUE(form->Caption().startsWith(QStringLiteral("Paradoxデータベース　")));
        EXPECT_TRUE(form->Caption().endsWith(QStringLiteral("　") + qpath(folder))) << form->Caption().toStdString();
        EXPECT_EQ(form->DataSource1->rowCount(), 3);
    }

    fs::path dir;
};

TEST_F(FolderOpen, ADroppedFolderOrFileOpensItsFolder)
{
    EXPECT_TRUE(form->acceptDrops());
    for (const fs::path& dropped : {dir, dir / "U.DB"}) {
        SCOPED_TRACE(dropped.string());
        form->ListView1->ClearItems();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(qpath(dropped))});
        EXPECT_TRUE(drop(data));
        expectOpened(dir);
    }
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_TRUE(dialogs.folderRequests.empty());
}

TEST_F(FolderOpen, AnythingElseDroppedIsIgnored)
{
    const fs::path other = tmp() / "other";
    fs::create_directories(other);
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QString text;
    };
    const Case cases[] = {
        {"two folders", {QUrl::fromLocalFile(qpath(dir)), QUrl::fromLocalFile(qpath(other))}, {}},
        {"a web address", {QUrl(QStringLiteral("https://example.invalid/db/"))}, {}},
        {"a path that is not there", {QUrl::fromLocalFile(qpath(tmp() / "gone"))}, {}},
        {"text", {}, qpath(dir)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData data;
        if (!c.urls.isEmpty())
            data.setUrls(c.urls);
        if (!c.text.isEmpty())
            data.setText(c.text);
        EXPECT_FALSE(drop(data));
        EXPECT_EQ(form->ListView1->Count(), 0);
        EXPECT_EQ(form->Caption(), QStringLiteral("Paradoxデータベース"));
    }
}

// What main() does with its argument: the folder it names (a file: the
// folder it is in) opens as the menu would open it.
TEST_F(FolderOpen, TheArgumentNamesTheFolderToOpen)
{
    EXPECT_EQ(folderopen::folderOf(qpath(dir)), qpath(dir));
    EXPECT_EQ(folderopen::folderOf(qpath(dir) + QStringLiteral("/")), qpath(dir));
    EXPECT_EQ(folderopen::folderOf(qpath(dir / "T.DB")), qpath(dir));
    EXPECT_EQ(folderopen::folderOf(qpath(tmp() / "gone")), std::nullopt);
    EXPECT_EQ(folderopen::folderOf(QString()), std::nullopt);
    // Relative to the current folder.
    const QString here = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(qpath(tmp())));
    EXPECT_EQ(folderopen::folderOf(QStringLiteral("db")), qpath(dir));
    QDir::setCurrent(here);

    form->OpenFolder(*folderopen::folderOf(qpath(dir / "T.DB")));
    expectOpened(dir);
}

// Installed in PREFIX/bin, the browser starts at the installed sample tables
// (PREFIX/share/pdxbrowser/examples), or at home without them; anywhere
// else (the build folder) in the program's own folder.
TEST(StartFolder, InstalledProgramsStartAtTheSampleTablesOrHome)
{
    pdx::test::TempDir t;
    const fs::path withSamples = t.path / "usr";
    fs::create_directories(withSamples / "bin");
    fs::create_directories(withSamples / "share" / "pdxbrowser" / "examples");
    fs::create_directories(t.path / "opt" / "bin");
    fs::create_directories(t.path / "build" / "app" / "examples");
    const QString build = qpath(t.path / "build" / "app") + QStringLiteral("/");

    EXPECT_EQ(folderopen::startFolder(qpath(withSamples / "bin") + QStringLiteral("/")),
              qpath(withSamples / "share" / "pdxbrowser" / "examples"));
    EXPECT_EQ(folderopen::startFolder(qpath(t.path / "opt" / "bin") + QStringLiteral("/")), QDir::homePath());
    EXPECT_EQ(folderopen::startFolder(build), build);
    // The test program runs from the build folder: the window starts as
    // before, in the program's folder.
    EXPECT_EQ(folderopen::startFolder(platform::programFolder()), platform::programFolder());
}

// A folder that is not there is refused before any window opens (Qt told
// to use X11 with no display, where making one would abort).
TEST(Program, AFolderArgumentThatIsNotThereIsRefused)
{
    pdx::test::TempDir t;
    const auto [status, output] = guitest::runWithoutDisplay("'" + (t.path / "gone").string() + "'");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << "\n" << output;
    EXPECT_EQ(output, "pdxbrowser: " + (t.path / "gone").string() + ": no such folder\n");
}

} // namespace
} // namespace guitest
