// SPDX-License-Identifier: MIT
// Grid figures, headless (QT_QPA_PLATFORM=offscreen):
//
//   gridbench FOLDER TABLE [--no-grid] [--sort FIELD]... [--filter FIELD VALUE]...
//
// Opens FOLDER in the real window, then measures the time from the click on
// TABLE to the grid having painted its first rows, and the time to scroll to
// the last record and paint it (skipped with --no-grid); then the reading
// tools on the same table: finding the last record's first value from the
// first cell, copying 10,000 rows of (up to) 10 columns, and the cell viewer
// opening a 10 MB memo (lines of about 80 characters, and one long line)
// from a table it writes into a temporary folder. With --sort, the time
// from a click on the title of FIELD to the grid having painted the sorted
// rows, for each FIELD in turn, and the window's peak memory before and
// after the sorts. With --filter, the time from the filter bar's "絞り込む"
// (FIELD を含む VALUE) to the grid having painted the matching rows, for
// each in turn. Prints "name value" lines.
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "cellviewer.h"
#include "filterbar.h"
#include "findbar.h"
#include "gridcopy.h"
#include "gridsort.h"
#include "platform.h"
#include "table_writer.h"

namespace {

class Answers final : public platform::DialogHost {
public:
    explicit Answers(QString folder) : folder_(std::move(folder)) {}
    void setFolder(QString folder) { folder_ = std::move(folder); }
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

// CPU time of the process so far (user + sys, every thread), in seconds.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Filters the grid by `field` を含む `value` in the filter bar and waits for
// the grid to paint the matching rows.
void filterBy(TForm1& form, const QString& field, const QString& value)
{
    auto* bar = form.findChild<FilterBar*>(QStringLiteral("FilterBar1"));
    if (!bar)
        return;
    bar->open();
    FilterBar::Row& row = bar->Rows.front();
    const int column = row.Column->findText(field);
    if (column < 0) {
        std::fprintf(stderr, "gridbench: no field %s\n", field.toUtf8().constData());
        return;
    }
    row.Column->setCurrentIndex(column);
    row.Operator->setCurrentIndex(0);
    row.Value->setText(value);
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const bool applied = bar->apply();
    form.DBGrid1->viewport()->repaint();
    const double t = since(t0);
    const double cpu = cpuSeconds() - cpu0;
    if (!applied)
        std::fprintf(stderr, "gridbench: the filter by %s did not finish\n", field.toUtf8().constData());
    std::fprintf(stderr, "gridbench: %s\n", bar->Count->text().toUtf8().constData());
    std::printf("filter_%s %.6f\n", field.toUtf8().constData(), t);
    std::printf("filter_%s_cpu %.6f\n", field.toUtf8().constData(), cpu);
    bar->close();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bool grid = true;
    std::vector<QString> sorts;
    std::vector<std::pair<QString, QString>> filters;
    std::vector<QString> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-grid") == 0)
            grid = false;
        else if (std::strcmp(argv[i], "--sort") == 0 && i + 1 < argc)
            sorts.push_back(QString::fromLocal8Bit(argv[++i]));
        else if (std::strcmp(argv[i], "--filter") == 0 && i + 2 < argc) {
            filters.emplace_back(QString::fromLocal8Bit(argv[i + 1]), QString::fromLocal8Bit(argv[i + 2]));
            i += 2;
        }
        else
            args.push_back(QString::fromLocal8Bit(argv[i]));
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: gridbench FOLDER TABLE [--no-grid] [--sort FIELD]... [--filter FIELD VALUE]...\n");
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
    for (const auto& [field, value] : filters)
        filterBy(form, field, value);
    if (grid) {
        // Find: the last record's first value, from the first cell; then the
        // same without its first character (the benchmark table's key without
        // its letter: digits, which every column is read for).
        const int rows = form.DataSource1->rowCount();
        const int columns = std::min(form.DataSource1->columnCount(), 10);
        const QString last = form.DataSource1->index(rows - 1, 0).data().toString();
        auto* findBar = form.findChild<FindBar*>();
        for (const QString& needle : {last, last.mid(1)}) {
            findBar->FindText->setText(needle);
            form.DBGrid1->setCurrentIndex(form.DataSource1->index(0, 0));
            t0 = std::chrono::steady_clock::now();
            const double cpu0 = cpuSeconds();
            findBar->find(true);
            form.DBGrid1->viewport()->repaint();
            const char* name = needle == last ? "find_in_last_record" : "find_in_last_record_all_columns";
            std::printf("%s %.6f\n", name, since(t0));
            // The processor time of all threads: a figure a busy machine
            // changes less.
            std::printf("%s_cpu %.6f\n", name, cpuSeconds() - cpu0);
            if (form.DBGrid1->currentIndex().row() != rows - 1)
                std::fprintf(stderr, "gridbench: find stopped at row %d\n", form.DBGrid1->currentIndex().row());
        }

        // Copy: 10,000 rows of up to 10 columns.
        form.DBGrid1->selectionModel()->select(
            QItemSelection(form.DataSource1->index(0, 0), form.DataSource1->index(std::min(rows, 10000) - 1, columns - 1)),
            QItemSelectionModel::ClearAndSelect);
        t0 = std::chrono::steady_clock::now();
        gridcopy::copySelection(form, false);
        std::printf("copy_10000_rows_10_columns %.6f\n", since(t0));
        std::fprintf(stderr, "gridbench: copied %lld characters\n", (long long)QApplication::clipboard()->text().size());

        // The cell viewer on a 10 MB memo.
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        std::string lines;
        while (lines.size() < 10'000'000)
            lines += "The quick brown fox jumps over the lazy dog; \x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8f\xcd "
                     + std::to_string(lines.size()) + "\r\n";
        std::string oneLine(10'000'000, 'x');
        for (std::size_t i = 7; i < oneLine.size(); i += 8)
            oneLine[i] = ' ';
        pdx::test::TableOptions o;
        o.codePage = 932;
        pdx::test::writeTable(folder + "/Memo10MB.DB", {{"Lines", pdx::FieldType::Memo, 11}, {"OneLine", pdx::FieldType::Memo, 11}},
                              {{pdx::test::Value::text(lines), pdx::test::Value::text(oneLine)}}, o);
        answers.setFolder(dir.path());
        form.menuParadoxOpenClick(nullptr);
        QApplication::processEvents();
        for (int column = 0; column < 2; ++column) {
            t0 = std::chrono::steady_clock::now();
            CellViewer* viewer = CellViewer::open(form, form.DataSource1->index(0, column));
            viewer->repaint();
            std::printf("viewer_10mb_memo_%s %.6f\n", column == 0 ? "lines" : "one_line", since(t0));
            delete viewer;
        }
    }
    platform::setDialogHost(nullptr);
    return 0;
}
