// SPDX-License-Identifier: MIT
// The boxes and dialogs the window opens, as Qt shows them: where they
// appear, that every text in them is Japanese, and where the cell viewer's
// save dialog starts.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <chrono>
#include <functional>
#include <thread>

#include "background.h"
#include "cellviewer.h"
#include "exportprogress.h"
#include "gui_support.h"
#include "table_writer.h"
#include "tableinfo.h"

namespace guitest {
namespace {

using pdx::FieldType;
using pdx::test::Value;

// Whether `text` has letters and all of them Latin.
bool latinOnly(const QString& text)
{
    bool letter = false;
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
        letter = letter || c.isLetter();
    }
    return letter;
}

// The Latin-only texts a user sees in `dialog`: its title, labels, buttons,
// tooltips, column titles, choices, and the texts of its file list beside
// the names. `allowed`: texts that are Latin by nature (names of files,
// "OK", "CSV").
QStringList latinTexts(QWidget* dialog, const QStringList& allowed)
{
    QStringList found;
    const auto look = [&](QString text, const QString& where) {
        text.remove(QLatin1Char('&'));
        text = text.trimmed();
        if (latinOnly(text) && !allowed.contains(text))
            found << where + QStringLiteral(": ") + text;
    };
    look(dialog->windowTitle(), QStringLiteral("title"));
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        const QString name = w->objectName();
        look(w->toolTip(), name + QStringLiteral(" tooltip"));
        if (auto* label = qobject_cast<QLabel*>(w))
            look(label->text(), name);
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            look(button->text(), name);
        if (auto* combo = qobject_cast<QComboBox*>(w); combo && name != QStringLiteral("lookInCombo"))
            for (int i = 0; i < combo->count(); ++i)
                look(combo->itemText(i), name);
        if (auto* header = qobject_cast<QHeaderView*>(w); header && header->model())
            for (int i = 0; i < header->count(); ++i)
                if (!header->isSectionHidden(i))
                    look(header->model()->headerData(i, header->orientation()).toString(), name + QStringLiteral(" title"));
        if (auto* tree = qobject_cast<QTreeView*>(w); tree && tree->model()) {
            // Beside the first column (the names): sizes, kinds, dates.
            const QAbstractItemModel* m = tree->model();
            for (int r = 0; r < m->rowCount(tree->rootIndex()); ++r)
                for (int c = 1; c < m->columnCount(tree->rootIndex()); ++c)
                    if (!tree->isColumnHidden(c))
                        look(m->index(r, c, tree->rootIndex()).data().toString(), name + QStringLiteral(" cell"));
        }
    }
    return found;
}

// How far the centre of `box` is from the centre of `window`.
QPoint offCentre(const QWidget* box, const QWidget* window)
{
    return box->frameGeometry().center() - window->frameGeometry().center();
}

class Dialogs : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        platform::installQtTranslations();
        db_ = tmp() / "db";
        fs::create_directories(db_);
        pdx::test::TableOptions o;
        o.codePage = 932;
        pdx::test::writeTable(db_ / "Notes.DB", {{"Id", FieldType::Long}, {"Memo", FieldType::Memo, 20}},
                              {{Value::integer(1), Value::text("memo text")}}, o);
        // Off the screen's centre, so that a box centred on the screen is
        // caught.
        form->move(23, 41);
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        platform::setDialogHost(&dialogs);
        for (CellViewer* v : form->findChildren<CellViewer*>())
            delete v;
        WindowTest::TearDown();
    }

    // Runs `open`, which opens a modal dialog of Qt's; `look` sees the
    // dialog once it is shown; then it is closed.
    void withQtDialog(const std::function<void()>& open, const std::function<void(QWidget&)>& look)
    {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            QWidget* dialog = nullptr;
            EXPECT_TRUE(QTest::qWaitFor([&] { return (dialog = QApplication::activeModalWidget()) != nullptr; }, 5000));
            ASSERT_NE(dialog, nullptr);
            QCoreApplication::processEvents();
            seen = true;
            look(*dialog);
            if (auto* d = qobject_cast<QDialog*>(dialog))
                d->reject();
        });
        platform::setDialogHost(nullptr);
        open();
        platform::setDialogHost(&dialogs);
        EXPECT_TRUE(seen);
    }

    fs::path db_;
};

// Every box and progress dialog appears centred on the window, the first
// one of a run as the others.
TEST_F(Dialogs, BoxesAndProgressDialogsAreCentredOnTheWindow)
{
    const auto centred = [&](const char* what) {
        return [&, what](QWidget& box) {
            SCOPED_TRACE(what);
            const QPoint off = offCentre(&box, form.get());
            EXPECT_LE(std::abs(off.x()), 1) << off.x() << "," << off.y();
            EXPECT_LE(std::abs(off.y()), 1) << off.x() << "," << off.y();
        };
    };
    // The window's own warning (no table to save).
    withQtDialog([&] { form->CSV1Click(nullptr); }, centred("warning"));
    withQtDialog(
        [&] {
            platform::MessageDlg(form.get(), QStringLiteral("長い一行目の文章です．\r\n二行目"),
                                 platform::TMsgDlgType::mtConfirmation,
                                 {platform::TMsgDlgBtn::mbYes, platform::TMsgDlgBtn::mbNo});
        },
        centred("question"));
    // The error display's box belongs to the active window.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    withQtDialog([&] { platform::ShowException(std::runtime_error("x")); }, centred("error"));
    openFolder(db_);
    withQtDialog([&] { showTableInfo(form.get(), db_.string(), "Notes"); }, centred("table information"));
    withQtDialog(
        [&] {
            platform::dialogHost().askPassword(form.get(),
                                               {QStringLiteral("パスワード"), QStringLiteral("表「Notes」"), QString()});
        },
        centred("password"));

    // The export's progress box, the first of the run and a later one.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto box = platform::qtDialogHost().openProgress(form.get(), {TExportProgress::kTitle, QStringLiteral("0 / 10")});
        box->setProgress(TExportProgress::progressText(3, 1000000), 3, 1000000);
        QCoreApplication::processEvents();
        auto* dialog = form->findChild<QProgressDialog*>();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        centred("export progress")(*dialog);
    }

    // The progress of a long read.
    const int delay = BackgroundWork::progressDelay();
    BackgroundWork::setProgressDelay(0);
    std::atomic<bool> looked{false};
    QTimer::singleShot(50, [&] {
        EXPECT_TRUE(QTest::qWaitFor([] { return qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()) != nullptr; }));
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            centred("reading progress")(*dialog);
            EXPECT_EQ(dialog->windowTitle(), BackgroundWork::kTitle);
        }
        looked = true;
    });
    BackgroundWork::run(form.get(), QStringLiteral("読んでいます…"), [&](BackgroundWork::Progress&) {
        while (!looked)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    BackgroundWork::setProgressDelay(delay);
    EXPECT_TRUE(looked);
}

// Qt's own dialogs and every box speak Japanese, whatever the locale.
TEST_F(Dialogs, EveryDialogSpeaksJapanese)
{
    const fs::path out = tmp() / "out";
    fs::create_directories(out / "sub");
    writeFile(out / "old.csv", "1,2\r\n");
    const QStringList allowed = {QStringLiteral("OK"), QStringLiteral("CSV"), QStringLiteral("old.csv"),
                                 QStringLiteral("sub"), QStringLiteral("out"), QStringLiteral("db"),
                                 QStringLiteral("Notes"), QStringLiteral("Notes.DB"), QStringLiteral("Id"),
                                 QStringLiteral("Memo"), QStringLiteral("No."), QStringLiteral("Paradox 7.x"),
                                 QStringLiteral("Notes.MB"), QStringLiteral("memo text")};
    const auto japanese = [&](const char* what) {
        return [&, what](QWidget& dialog) {
            SCOPED_TRACE(what);
            if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
                // The list of files is read in the background.
                auto* tree = files->findChild<QTreeView*>(QStringLiteral("treeView"));
                ASSERT_NE(tree, nullptr);
                EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) >= 1; }, 5000));
                QCoreApplication::processEvents();
                // Room for every column's title and texts.
                QHeaderView* header = tree->header();
                const QFontMetrics titles(header->font()), cells(tree->font());
                for (int c = 1; c < header->count(); ++c) {
                    if (header->isSectionHidden(c))
                        continue;
                    const QString title = header->model()->headerData(c, Qt::Horizontal).toString();
                    EXPECT_GE(header->sectionSize(c), titles.horizontalAdvance(title) + 10) << title.toStdString();
                    for (int r = 0; r < tree->model()->rowCount(tree->rootIndex()); ++r) {
                        const QString text = tree->model()->index(r, c, tree->rootIndex()).data().toString();
                        EXPECT_GE(header->sectionSize(c), cells.horizontalAdvance(text)) << text.toStdString();
                    }
                }
            }
            const QStringList latin = latinTexts(&dialog, allowed);
            EXPECT_TRUE(latin.isEmpty()) << latin.join(QStringLiteral(" | ")).toStdString();
        };
    };
    withQtDialog(
        [&] {
            platform::qtDialogHost().executeSave(form.get(), {QStringLiteral("CSV ファイル (*.csv)|*.csv;"),
                                                              QStringLiteral(".csv"), qpath(out), QString()});
        },
        japanese("save"));
    withQtDialog(
        [&] {
            platform::qtDialogHost().browseForFolder(form.get(), {TForm1::kFolderPrompt, qpath(out)});
        },
        japanese("folder"));
    withQtDialog([&] { form->CSV1Click(nullptr); }, japanese("warning"));
    withQtDialog([&] { platform::ShowException(std::runtime_error("boom")); }, japanese("error"));
    openFolder(db_);
    withQtDialog([&] { showTableInfo(form.get(), db_.string(), "Notes"); }, japanese("table information"));
    withQtDialog(
        [&] {
            platform::dialogHost().askPassword(form.get(),
                                               {QStringLiteral("パスワード"), QStringLiteral("表「Notes」"), QString()});
        },
        japanese("password"));
    {
        auto box = platform::qtDialogHost().openProgress(form.get(), {TExportProgress::kTitle, QStringLiteral("0 / 10")});
        auto* dialog = form->findChild<QProgressDialog*>();
        ASSERT_NE(dialog, nullptr);
        japanese("export progress")(*dialog);
    }
    const int delay = BackgroundWork::progressDelay();
    BackgroundWork::setProgressDelay(0);
    std::atomic<bool> looked{false};
    QTimer::singleShot(50, [&] {
        EXPECT_TRUE(QTest::qWaitFor([] { return qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()) != nullptr; }));
        auto* dialog = QApplication::activeModalWidget();
        EXPECT_NE(dialog, nullptr);
        if (dialog)
            japanese("reading progress")(*dialog);
        looked = true;
    });
    BackgroundWork::run(form.get(), QStringLiteral("コピーしています…"), [&](BackgroundWork::Progress&) {
        while (!looked)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    BackgroundWork::setProgressDelay(delay);

    CellViewer* viewer = CellViewer::open(*form, form->DataSource1->index(0, 1));
    ASSERT_NE(viewer, nullptr);
    japanese("viewer")(*viewer);
}

// The viewer's save dialog starts where the last file was saved, else in
// the folder that holds the database folder.
TEST_F(Dialogs, TheViewersSaveStartsInTheLastSaveFolderElseBesideTheDatabase)
{
    openFolder(db_);
    CellViewer* viewer = CellViewer::open(*form, form->DataSource1->index(0, 1));
    ASSERT_NE(viewer, nullptr);
    viewer->save();
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(dialogs.saveRequests[0].initialDir, qpath(tmp()));

    // After a CSV saved elsewhere: that folder.
    const fs::path csv = tmp() / "csv";
    fs::create_directories(csv);
    dialogs.saveAnswers.push_back(qpath(csv / "notes.csv"));
    form->CSV1->trigger();
    ASSERT_TRUE(fs::exists(csv / "notes.csv"));
    viewer->save();
    ASSERT_EQ(dialogs.saveRequests.size(), 3u);
    EXPECT_EQ(dialogs.saveRequests[2].initialDir, qpath(csv));

    // After a value saved: its folder.
    const fs::path values = tmp() / "values";
    fs::create_directories(values);
    dialogs.saveAnswers.push_back(qpath(values / "memo.txt"));
    viewer->save();
    ASSERT_TRUE(fs::exists(values / "memo.txt"));
    viewer->save();
    ASSERT_EQ(dialogs.saveRequests.size(), 5u);
    EXPECT_EQ(dialogs.saveRequests[4].initialDir, qpath(values));
}

} // namespace
} // namespace guitest
