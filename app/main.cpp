// SPDX-License-Identifier: MIT
// Program start: the application, the main window, the message loop. The
// window takes no arguments: Qt is handed the program's name only, so that
// it reads none of its own options either. --help and --version alone are
// answered on standard output before anything of Qt starts, so that they
// work without a display.

#include <QApplication>

#include <cstdio>
#include <cstring>

#include "Unit1.h"
#include "files/new_file.h"
#include "startup.h"

namespace {

// Prints `text` on standard output; 1 when it could not be written.
int printText(const char* text)
{
    const bool written = std::fputs(text, stdout) >= 0;
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0)
        return printText("usage: pdxbrowser [--help | --version]\n"
                         "\n"
                         "Opens a window that shows the Paradox tables of a folder and saves a\n"
                         "table as CSV. The window takes no arguments; the command-line exporter\n"
                         "is pdxexport. Everything in full: man pdxbrowser\n");
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0)
        return printText("pdxbrowser " PDX_VERSION "\n"
                         "Free software under the MIT License; there is NO WARRANTY.\n");

    // Before any thread starts: a file-size limit becomes a reported write
    // error, and an ending signal removes the temporary names it can.
    pdx::protectFileWrites();
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    setUpApplication();

    TForm1 form;
    Form1 = &form;
    form.show();
    const int result = QApplication::exec();
    Form1 = nullptr;
    return result;
}
