// Program start: the application, the main window, the message loop.

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <optional>

#include "Unit1.h"
#include "platform.h"

namespace {

// Answers the first folder browser with a folder given in advance and shows
// every other dialog as usual. Used to start the window with a folder open
// (PDXBROWSER_OPEN_FOLDER), e.g. for a screenshot.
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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pdxbrowser"));
    QApplication::setApplicationDisplayName(TForm1::kCaption);
    QApplication::setDesktopFileName(QStringLiteral("pdxbrowser"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pdxbrowser.png")));

    // Qt's own dialog texts (the file dialogs) in Japanese, like ours,
    // where the translations are installed.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    TForm1 form;
    Form1 = &form;

    std::optional<PresetFolderHost> preset;
    const QString openAtStart = qEnvironmentVariable("PDXBROWSER_OPEN_FOLDER");
    if (!openAtStart.isEmpty()) {
        preset.emplace(openAtStart);
        platform::setDialogHost(&*preset);
        QTimer::singleShot(0, &form, [&form] { form.menuParadoxOpen->trigger(); });
    }

    form.show();
    const int result = QApplication::exec();
    platform::setDialogHost(nullptr);
    Form1 = nullptr;
    return result;
}
