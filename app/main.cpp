// SPDX-License-Identifier: MIT
// Program start: the application, the main window, the message loop. The
// program takes no arguments: Qt is handed the program's name only, so that
// it reads none of its own options either.

#include <QApplication>
#include <QTranslator>

#include "Unit1.h"
#include "files/new_file.h"
#include "startup.h"

int main(int, char* argv[])
{
    // Before any thread starts: a file-size limit becomes a reported write
    // error, and an ending signal removes the temporary names it can.
    pdx::protectFileWrites();
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QTranslator qtTexts;
    setUpApplication(qtTexts);

    TForm1 form;
    Form1 = &form;
    form.show();
    const int result = QApplication::exec();
    Form1 = nullptr;
    return result;
}
