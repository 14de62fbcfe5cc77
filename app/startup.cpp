// SPDX-License-Identifier: MIT
#include "startup.h"

#include <QApplication>
#include <QIcon>

#include "platform.h"

void setUpApplication()
{
    // No display name: Qt would append it to the title of every window and
    // box on the desktop. The desktop entry names the program.
    QApplication::setApplicationName(QStringLiteral("pdxbrowser"));
    // The desktop entry is installed as PDX_APP_ID.desktop; the desktop finds
    // the window's menu entry and icon by this name.
    QApplication::setDesktopFileName(QStringLiteral(PDX_APP_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pdxbrowser.png")));

    // Qt's own dialog texts (the file dialogs) in Japanese, like ours,
    // whatever the locale.
    platform::installQtTranslations();
}
