// SPDX-License-Identifier: MIT
// Keyboard routes to the menu: Ctrl+O, Ctrl+S, F10 and Alt; the captions
// stay as they are. Every shortcut of the window is in pdxbrowser(1).

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTableView>
#include <QTest>

#include <fstream>
#include <iterator>
#include <set>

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

// The manual names each key the window answers, in bold as "*Ctrl+F*":
// a shortcut added to the window without a word in pdxbrowser(1) fails
// here.
TEST_F(Shortcuts, EveryShortcutOfTheWindowIsInTheManPage)
{
    std::ifstream in(PDX_MAN_PAGE_SOURCE);
    ASSERT_TRUE(in) << PDX_MAN_PAGE_SOURCE;
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    std::set<QString> keys;
    const auto add = [&keys](const QKeySequence& sequence) {
        // The manual's names of the keys: Enter for both Return and the
        // keypad's Enter.
        QString key = sequence.toString(QKeySequence::PortableText);
        key.replace(QStringLiteral("Return"), QStringLiteral("Enter"));
        if (!key.isEmpty())
            keys.insert(key);
    };
    for (const QShortcut* shortcut : form->findChildren<QShortcut*>())
        add(shortcut->key());
    for (const QAction* action : form->findChildren<QAction*>())
        for (const QKeySequence& sequence : action->shortcuts())
            add(sequence);
    // The window's own keys, which the checks below must at least find.
    for (const char* key : {"Ctrl+O", "Ctrl+S", "F10", "Ctrl+F", "F3", "Shift+F3", "Shift+Enter", "Esc", "Enter",
                            "Ctrl+C", "Ctrl+Shift+C", "Ctrl+A", "Ctrl+G"})
        EXPECT_TRUE(keys.count(QString::fromLatin1(key))) << key << " is no longer a shortcut of the window";
    for (const QString& key : keys)
        EXPECT_NE(page.find("*" + key.toStdString() + "*"), std::string::npos)
            << "pdxbrowser(1) does not name " << key.toStdString();
}

} // namespace
} // namespace guitest
