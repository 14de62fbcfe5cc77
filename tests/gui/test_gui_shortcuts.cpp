// SPDX-License-Identifier: MIT
// Keyboard routes to the menu: Ctrl+O, Ctrl+S, F10 and Alt; the captions
// stay as they are.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTest>

#include "gui_support.h"

namespace guitest {
namespace {

class Shortcuts : public WindowTest {
protected:
    QStringList captions() const
    {
        QStringList l{form->menuFile->title()};
        for (QAction* a : form->menuFile->actions())
            l << a->text() + QLatin1Char('|') + a->shortcut().toString();
        return l;
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }
};

TEST_F(Shortcuts, CtrlOOpensAndCtrlSSavesWhileEnabled)
{
    const QStringList before = captions();
    EXPECT_EQ(before, (QStringList{QStringLiteral("ファイル"), QStringLiteral("開く|"), QStringLiteral("CSV で保存|"),
                                   QStringLiteral("|"), QStringLiteral("閉じる|")}));
    form->ListView1->setFocus();

    // "CSV で保存" is disabled: nothing happens.
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(dialogs.saveRequests.empty());

    const fs::path dir = tmp() / "db";
    fs::create_directories(dir);
    writeSimpleTable(dir, "T", 2);
    dialogs.folderAnswers.push_back(qpath(dir));
    press(Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialogs.folderRequests.size(), 1u);
    EXPECT_EQ(form->DBFileDir(), qpath(dir));
    ASSERT_TRUE(form->CSV1->isEnabled());

    form->DBGrid1->setFocus();
    press(Qt::Key_S, Qt::ControlModifier); // the save dialog is cancelled
    EXPECT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(captions(), before);
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(Shortcuts, F10AndAltReachTheMenuBar)
{
    form->ListView1->setFocus();
    press(Qt::Key_F10);
    EXPECT_EQ(form->MainMenu1->activeAction(), form->menuFile->menuAction());
    EXPECT_TRUE(form->menuFile->isVisible());
    form->menuFile->close();
    QTest::qWait(10);

    form->activateWindow();
    form->ListView1->setFocus();
    ASSERT_FALSE(form->MainMenu1->activeAction());
    press(Qt::Key_Alt);
    EXPECT_EQ(form->MainMenu1->activeAction(), form->menuFile->menuAction());
    // Down opens the menu from there, as on the desktop.
    QTest::keyClick(form->MainMenu1, Qt::Key_Down);
    EXPECT_TRUE(form->menuFile->isVisible());
    form->menuFile->close();
}

} // namespace
} // namespace guitest
