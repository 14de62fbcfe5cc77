// The window for a screenshot: the program as it starts, with the folder
// given as the argument opened at once through the "開く" command, whose
// folder browser is answered with that folder. Every later dialog is shown as
// usual.
//
//   pdxbrowser_screenshot FOLDER

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <optional>

#include "Unit1.h"
#include "new_file.h"
#include "platform.h"
#include "startup.h"

namespace {

class PresetFolderHost final : public platform::DialogHost {
public:
    explicit PresetFolderHost(QString folder) : folder_(std::move(folder)) {}

    int showMessage(QWidget* owner, const platform::MessageBoxRequest& r) override
    {
        return platform::qtDialogHost().showMessage(owner, r);
    }
    std::optional<QString> browseForFolder(QWidget* owner, const platform::FolderRequest& r) override
    {
        if (!used_) {
            used_ = true;
            return folder_;
        }
        return platform::qtDialogHost().browseForFolder(owner, r);
    }
    std::optional<QString> executeSave(QWidget* owner, const platform::SaveRequest& r) override
    {
        return platform::qtDialogHost().executeSave(owner, r);
    }

private:
    QString folder_;
    bool used_ = false;
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // Before any thread starts: a file-size limit becomes a reported write
    // error, and an ending signal removes the temporary names it can.
    pdx::protectFileWrites();
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QTranslator qtTexts;
    setUpApplication(qtTexts);

    PresetFolderHost preset(QFile::decodeName(argv[1]));
    platform::setDialogHost(&preset);

    TForm1 form;
    Form1 = &form;
    QTimer::singleShot(0, &form, [&form] { form.menuParadoxOpen->trigger(); });
    form.show();
    const int result = QApplication::exec();
    platform::setDialogHost(nullptr);
    Form1 = nullptr;
    return result;
}
