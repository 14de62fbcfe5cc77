// Grid figures, headless (QT_QPA_PLATFORM=offscreen):
//
//   gridbench FOLDER TABLE [--no-grid] [--sort FIELD]...
//
// Opens FOLDER in the real window, then measures the time from the click on
// TABLE to the grid having painted its first rows, and the time to scroll to
// the last record and paint it (skipped with --no-grid). With --sort, the
// time from a click on the title of FIELD to the grid having painted the
// sorted rows, for each FIELD in turn, and the window's peak memory before
// and after the sorts. Prints "name value" lines.
#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "gridsort.h"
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

// The process's peak resident memory so far (VmHWM), in MiB.
double peakMiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Clicks the title of `field` and waits for the sorted grid.
void sortBy(TForm1& form, const QString& field)
{
    int column = -1;
    for (int i = 0; i < form.DataSource1->columnCount(); ++i)
        if (form.DataSource1->headerData(i, Qt::Horizontal).toString() == field)
            column = i;
    if (column < 0) {
        std::fprintf(stderr, "gridbench: no field %s\n", field.toUtf8().constData());
        return;
    }
    QEventLoop loop;
    QObject::connect(form.GridSort1, &TGridSort::Finished, &loop, &QEventLoop::quit);
    const auto t0 = std::chrono::steady_clock::now();
    form.GridSort1->TitleClick(column);
    if (form.GridSort1->Busy())
        loop.exec();
    form.DBGrid1->viewport()->repaint();
    const double t = since(t0);
    if (form.GridSort1->Column() != column)
        std::fprintf(stderr, "gridbench: the sort by %s did not finish\n", field.toUtf8().constData());
    std::printf("sort_by_%s %.6f\n", field.toUtf8().constData(), t);
    form.GridSort1->SortBy(-1, Qt::AscendingOrder);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bool grid = true;
    std::vector<QString> sorts;
    std::vector<QString> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-grid") == 0)
            grid = false;
        else if (std::strcmp(argv[i], "--sort") == 0 && i + 1 < argc)
            sorts.push_back(QString::fromLocal8Bit(argv[++i]));
        else
            args.push_back(QString::fromLocal8Bit(argv[i]));
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: gridbench FOLDER TABLE [--no-grid] [--sort FIELD]...\n");
        return 2;
    }
    Answers answers(args[0]);
    platform::setDialogHost(&answers);
    TForm1 form;
    form.show();
    form.menuParadoxOpenClick(nullptr);
    QApplication::processEvents();

    const QString table = args[1];
    int index = -1;
    for (int i = 0; i < form.ListView1->Count(); ++i)
        if (form.ListView1->Caption(i) == table)
            index = i;
    if (index < 0) {
        std::fprintf(stderr, "gridbench: no table %s in the folder\n", table.toUtf8().constData());
        return 1;
    }
    // Show another table first, so that the click really switches tables.
    if (form.ListView1->Count() > 1) {
        form.ListView1->SetItemIndex(index == 0 ? 1 : 0);
        form.ListView1Click(nullptr);
        QApplication::processEvents();
    }

    auto t0 = std::chrono::steady_clock::now();
    form.ListView1->SetItemIndex(index);
    form.ListView1Click(form.ListView1);
    form.DBGrid1->viewport()->repaint();
    if (grid) {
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
    }
    if (!sorts.empty()) {
        std::printf("shown_peak_rss_mib %.1f\n", peakMiB());
        for (const QString& field : sorts)
            sortBy(form, field);
        std::printf("sort_peak_rss_mib %.1f\n", peakMiB());
    }
    platform::setDialogHost(nullptr);
    return 0;
}
