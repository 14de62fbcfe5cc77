// SPDX-License-Identifier: MIT
#include "shortcuts.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

#include "Unit1.h"

namespace shortcuts {

void install(TForm1& form)
{
    // Shortcuts of the window rather than of the menu's actions: an action's
    // shortcut would be shown beside its caption.
    TForm1* f = &form;
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), &form);
    open->setObjectName(QStringLiteral("OpenShortcut"));
    QObject::connect(open, &QShortcut::activated, &form, [f] { f->menuParadoxOpen->trigger(); });

    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), &form);
    save->setObjectName(QStringLiteral("SaveShortcut"));
    QObject::connect(save, &QShortcut::activated, &form, [f] {
        if (f->CSV1->isEnabled())
            f->CSV1->trigger();
    });

    auto* menu = new QShortcut(QKeySequence(Qt::Key_F10), &form);
    menu->setObjectName(QStringLiteral("MenuShortcut"));
    QObject::connect(menu, &QShortcut::activated, &form, [f] {
        f->MainMenu1->setFocus(Qt::MenuBarFocusReason);
        f->MainMenu1->setActiveAction(f->menuFile->menuAction());
    });
}

} // namespace shortcuts
