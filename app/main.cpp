// SPDX-License-Identifier: MIT
// Program start: the application, the main window, the message loop. The
// one argument the window takes is a folder to open at start (a file names
// the folder it is in): Qt is handed the program's name only, so that it
// reads none of its own options. --help and --version alone are
// answered on standard output before anything of Qt starts, so that they
// work without a display.

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>

#include "Unit1.h"
#include "files/new_file.h"
#include "folderopen.h"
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
        return printText("usage: pdxbrowser [--help | --version | FOLDER]\n"
                         "\n"
                         "Opens a window that shows the Paradox tables of a folder and saves a\n"
                         "table as CSV. Given a FOLDER (or a file in it), the window opens it at\n"
                         "start. The command-line exporter is pdxexport. Everything in full:\n"
                         "man pdxbrowser\n");
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0)
        return printText("pdxbrowser " PDX_VERSION "\n"
                         "Free software under the MIT License; there is NO WARRANTY.\n");

    std::optional<QString> folder;
    if (argc > 2) {
        std::fputs("usage: pdxbrowser [--help | --version | FOLDER]\n", stderr);
        return 2;
    }
    if (argc == 2) {
        folder = folderopen::folderOf(QString::fromLocal8Bit(argv[1]));
        if (!folder) {
            std::fprintf(stderr, "pdxbrowser: %s: no such folder\n", argv[1]);
            return 2;
        }
    }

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
    if (folder)
        QTimer::singleShot(0, &form, [&form, &folder] { platform::guarded([&] { form.OpenFolder(*folder); }); });
    const int result = QApplication::exec();
    Form1 = nullptr;
    return result;
}
