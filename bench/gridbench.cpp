// Grid figures, headless (QT_QPA_PLATFORM=offscreen):
//
//   gridbench FOLDER TABLE
//
// Opens FOLDER in the real window, then measures the time from the click on
// TABLE to the grid having painted its first rows, and the time to scroll to
// the last record and paint it. Prints "name seconds" lines.
#include <QApplication>
#include <QScrollBar>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <optional>

#include "Unit1.h"
#include "platform.h"

namespace {

class Answers final : public platform::DialogHost {
public:
    explicit Answers(QString folder) : folder_(std::move(folder)) {}
    int showMessage(QWidget*, const platform::MessageBoxRequest& r) override
    {
        std::fprintf(stderr, "gridbench: message box: %s\n", r.text.toUtf8().constData());
        return 0;
    }
    std::optional<QString> browseForFolder(QWidget*, const platform::FolderRequest&) override { return folder_; }
    std::optional<QString> executeSave(QWidget*, const platform::SaveRequest&) override { return std::nullopt; }

private:
    QString folder_;
};

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: gridbench FOLDER TABLE\n");
        return 2;
    }
    Answers answers(QString::fromLocal8Bit(argv[1]));
    platform::setDialogHost(&answers);
    TForm1 form;
    form.show();
    form.menuParadoxOpenClick(nullptr);
    QApplication::processEvents();

    const QString table = QString::fromLocal8Bit(argv[2]);
    int index = -1;
    for (int i = 0; i < form.ListView1->Count(); ++i)
        if (form.ListView1->Caption(i) == table)
            index = i;
    if (index < 0) {
        std::fprintf(stderr, "gridbench: no table %s in the folder\n", argv[2]);
        return 1;
    }
    // Show another table first, so that the click really switches tables.
    form.ListView1->SetItemIndex(index == 0 ? 1 : 0);
    form.ListView1Click(nullptr);
    QApplication::processEvents();

    auto t0 = std::chrono::steady_clock::now();
    form.ListView1->SetItemIndex(index);
    form.ListView1Click(form.ListView1);
    form.DBGrid1->viewport()->repaint();
    std::printf("click_to_first_rows %.6f\n", since(t0));

    t0 = std::chrono::steady_clock::now();
    form.DBGrid1->scrollToBottom();
    form.DBGrid1->viewport()->repaint();
    std::printf("scroll_to_end %.6f\n", since(t0));

    t0 = std::chrono::steady_clock::now();
    QScrollBar* bar = form.DBGrid1->verticalScrollBar();
    for (int i = 0; i < 100; ++i) {
        bar->setValue(bar->maximum() / 100 * i);
        form.DBGrid1->viewport()->repaint();
    }
    std::printf("100_jumps_through_table %.6f\n", since(t0));
    platform::setDialogHost(nullptr);
    return 0;
}
