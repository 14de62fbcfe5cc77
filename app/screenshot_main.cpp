// SPDX-License-Identifier: MIT
// The window for a screenshot: the program as it starts, with the folder
// given as the argument opened at once through the "開く" command, whose
// folder browser is answered with that folder. Every later dialog is shown as
// usual.
//
//   pdxbrowser_screenshot FOLDER
//   pdxbrowser_screenshot --tools FOLDER
//   pdxbrowser_screenshot --japanese FOLDER
//
// With --tools the window goes on as a user would: it shows the sample
// products table (商品), finds "有田町" with the find bar (Ctrl+F) and opens
// the cell viewer on the memo found (Enter), beside the window. With
// --japanese it shows the sample orders table (受注) with the display format
// "日本式" chosen in the grid's context menu (dates 2024/04/01, money ¥1,234)
// and every column fitted to what it shows ("列幅を自動調整").

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <optional>

#include "Unit1.h"
#include "cellviewer.h"
#include "displayformat.h"
#include "findbar.h"
#include "gridfit.h"
#include "files/new_file.h"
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

// Shows the sample table `name`, as a click in the list does.
void showTable(TForm1& form, const QString& name)
{
    for (int i = 0; i < form.ListView1->Count(); ++i)
        if (form.ListView1->Caption(i) == name) {
            form.ListView1->SetItemIndex(i);
            form.ListView1Click(form.ListView1);
        }
}

// The reading tools at work on the sample products table.
void showReadingTools(TForm1& form)
{
    showTable(form, QStringLiteral("商品"));
    auto* bar = form.findChild<FindBar*>();
    bar->open();
    bar->FindText->setText(QStringLiteral("有田町"));
    bar->find(true);
    if (QAction* view = form.DBGrid1->findChild<QAction*>(QStringLiteral("GridViewValue")))
        view->trigger();
    for (CellViewer* viewer : form.findChildren<CellViewer*>()) {
        viewer->resize(440, 250);
        viewer->move(form.x() + 400, form.y() + 40);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    const bool tools = argc == 3 && QByteArray(argv[1]) == "--tools";
    const bool japanese = argc == 3 && QByteArray(argv[1]) == "--japanese";
    if (argc != 2 && !tools && !japanese) {
        std::fprintf(stderr, "usage: %s [--tools | --japanese] FOLDER\n", argv[0]);
        return 2;
    }
    // Before any thread starts: a file-size limit becomes a reported write
    // error, and an ending signal removes the temporary names it can.
    pdx::protectFileWrites();
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    setUpApplication();

    PresetFolderHost preset(QFile::decodeName(argv[argc - 1]));
    platform::setDialogHost(&preset);

    TForm1 form;
    Form1 = &form;
    QTimer::singleShot(0, &form, [&form, tools, japanese] {
        form.menuParadoxOpen->trigger();
        if (tools)
            showReadingTools(form);
        if (japanese) {
            showTable(form, QStringLiteral("受注"));
            displayformat::choose(form, cellvalue::Style::Japanese);
            gridfit::fitAllColumns(*form.DBGrid1);
        }
    });
    form.show();
    const int result = QApplication::exec();
    platform::setDialogHost(nullptr);
    Form1 = nullptr;
    return result;
}
