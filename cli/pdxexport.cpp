// pdxexport: lists the tables of a Paradox folder and writes tables as CSV.
//
// It calls the engine directly: the folder's table list, a table name
// resolved to its file and opened, and the CSV writer, into a file through
// the text driver's writer (so that the file appears only complete).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "csv.h"
#include "eado_error.h"
#include "file_batch.h"
#include "folder.h"
#include "text_driver.h"

namespace {

const char* const kUsage =
    "usage: pdxexport [--force] FOLDER TABLE [OUTPUT]\n"
    "       pdxexport [--force] --all FOLDER OUTDIR\n"
    "       pdxexport --list FOLDER\n"
    "\n"
    "Writes the table TABLE of the Paradox folder FOLDER as CSV (UTF-8 with a\n"
    "byte-order mark, CR LF line ends, field names on the first line) to the file\n"
    "OUTPUT, or to standard output when OUTPUT is '-' or missing. The file appears\n"
    "only complete; an existing file is replaced only with --force.\n"
    "\n"
    "  --list        print the folder's tables, one name a line\n"
    "  --all         write every table to OUTDIR/TABLE.csv (OUTDIR is created when\n"
    "                missing); a table that fails is reported and skipped\n"
    "  -f, --force   replace existing output files\n"
    "  -h, --help    show this help\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

struct UsageError {
    std::string message;
};

void say(const std::string& message)
{
    std::fprintf(stderr, "pdxexport: %s\n", message.c_str());
}

// The message of a failure with the innermost cause after it.
std::string describe(const std::exception& e)
{
    const std::string outer = e.what();
    const std::string inner = ado::innermostMessage(e);
    if (outer.empty() || inner == outer)
        return inner;
    return outer + ": " + inner;
}

// A percent line on standard error, rewritten in place, for work that takes
// a while; only when standard error is a terminal.
class ProgressLine {
public:
    explicit ProgressLine(std::string label) : label_(std::move(label)), start_(Clock::now())
    {
        enabled_ = isatty(2) == 1;
    }
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void operator()(std::uint64_t done, std::uint64_t total)
    {
        if (!enabled_ || total == 0)
            return;
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == shown_ || Clock::now() - start_ < std::chrono::milliseconds(500))
            return;
        shown_ = percent;
        const std::string line = "pdxexport: " + label_ + " " + std::to_string(percent) + "%";
        width_ = std::max(width_, line.size());
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
    }

    void clear()
    {
        if (width_ == 0)
            return;
        std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
        std::fflush(stderr);
        width_ = 0;
        shown_ = -1;
    }

    pdx::Progress callback()
    {
        return [this](std::uint64_t done, std::uint64_t total) { (*this)(done, total); };
    }

private:
    using Clock = std::chrono::steady_clock;
    std::string label_;
    Clock::time_point start_;
    bool enabled_ = false;
    int shown_ = -1;
    std::size_t width_ = 0;
};

void exportToStdout(const std::string& folder, const std::string& table)
{
    const std::unique_ptr<pdx::Table> t = ado::openTable(folder, table);
    ProgressLine progress(table);
    pdx::writeCsv(*t, STDOUT_FILENO, "standard output", progress.callback());
}

void exportToFile(const std::string& dbFolder, const std::string& table, const std::string& output, bool force)
{
    const std::filesystem::path p(output);
    const std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..")
        throw ado::EADOError("\"" + output + "\" names a folder, not a file");
    std::string folder = p.parent_path().string();
    if (folder.empty())
        folder = ".";
    folder.push_back('/');

    struct stat st {};
    const bool exists = lstat(output.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw ado::EADOError("\"" + output + "\" is a folder");
    if (exists && !force)
        throw ado::EADOError("\"" + output + "\" exists (--force replaces it)");

    const std::unique_ptr<pdx::Table> t = ado::openTable(dbFolder, table);
    ProgressLine progress(table);
    ado::writeTextTable(*t, folder, name, progress.callback(), {},
        force ? ado::IfExists::Replace : ado::IfExists::Refuse);
}

int listTables(const std::string& folder)
{
    ado::checkDatabaseFolder(folder);
    for (const std::string& n : ado::listTables(folder))
        std::printf("%s\n", n.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        say(std::string("standard output: ") + std::strerror(errno));
        return 1;
    }
    return 0;
}

int exportAll(const std::string& folder, const std::string& outdir, bool force)
{
    ado::checkDatabaseFolder(folder);
    const std::vector<std::string> names = ado::listTables(folder);
    if (mkdir(outdir.c_str(), 0777) != 0 && errno != EEXIST) {
        const int e = errno;
        say("cannot create the folder \"" + outdir + "\": " + std::strerror(e));
        return 1;
    }
    // Tables go out in batches: two or more threads (as the machine has
    // cores) each take the next table, read it and write its CSV into an
    // unnamed file of the batch; then the batch is made durable in one
    // sync and its files named. Failures are reported in table order.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    constexpr std::size_t kBatch = 256; // files open at once
    int failed = 0;
    pdx::FileBatch batch(outdir);
    std::vector<std::string> errors(names.size());
    for (std::size_t from = 0; from < names.size(); from += kBatch) {
        const std::size_t to = std::min(names.size(), from + kBatch);
        std::atomic<std::size_t> next{from};
        const auto work = [&] {
            for (std::size_t i; (i = next++) < to;) {
                const std::string& table = names[i];
                const std::string file = table + ".csv";
                try {
                    struct stat st {};
                    if (!force && lstat(batch.path(file).c_str(), &st) == 0)
                        throw ado::EADOError("\"" + batch.path(file) + "\" exists (--force replaces it)");
                    const std::unique_ptr<pdx::Table> t = ado::openTable(folder, table);
                    const pdx::FileBatch::Slot slot = batch.add(file, force);
                    try {
                        pdx::writeCsv(*t, slot.fd, batch.path(file));
                    } catch (...) {
                        batch.drop(slot.id);
                        throw;
                    }
                    batch.written(slot.id);
                } catch (const std::exception& e) {
                    errors[i] = table + ": " + describe(e);
                }
            }
        };
        std::vector<std::thread> helpers;
        try {
            for (std::size_t w = 1; w < std::min(workers, to - from); ++w)
                helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads: the calling one does the rest.
        }
        work();
        for (std::thread& th : helpers)
            th.join();
        for (std::size_t i = from; i < to; ++i) {
            if (!errors[i].empty()) {
                say(errors[i]);
                ++failed;
            }
        }
        for (const pdx::FileBatch::Failure& f : batch.commit()) {
            say(batch.path(f.name) + ": "
                + (f.error == EEXIST ? std::string("exists (--force replaces it)") : std::strerror(f.error)));
            ++failed;
        }
    }
    if (failed)
        say(std::to_string(failed) + " of " + std::to_string(names.size()) + " tables failed");
    return failed ? 1 : 0;
}

int run(int argc, char** argv)
{
    bool list = false, all = false, force = false, help = false, options = true;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && a == "--")
            options = false;
        else if (options && a == "--list")
            list = true;
        else if (options && a == "--all")
            all = true;
        else if (options && (a == "--force" || a == "-f"))
            force = true;
        else if (options && (a == "--help" || a == "-h"))
            help = true;
        else if (options && a.size() > 1 && a[0] == '-')
            throw UsageError{"unknown option \"" + a + "\""};
        else
            args.push_back(a);
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (list && all)
        throw UsageError{"--list and --all do not go together"};
    if (list) {
        if (args.size() != 1)
            throw UsageError{"--list takes one folder"};
        return listTables(args[0]);
    }
    if (all) {
        if (args.size() != 2)
            throw UsageError{"--all takes a folder and an output folder"};
        return exportAll(args[0], args[1], force);
    }
    if (args.size() < 2 || args.size() > 3)
        throw UsageError{args.empty() ? "no folder given" : args.size() == 1 ? "no table given" : "too many arguments"};
    ado::checkDatabaseFolder(args[0]);
    if (args.size() == 2 || args[2] == "-")
        exportToStdout(args[0], args[1]);
    else
        exportToFile(args[0], args[1], args[2], force);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A reader that closes the pipe early makes a write fail with EPIPE,
    // reported like any other write failure, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const UsageError& u) {
        say(u.message);
        std::fputs("Try 'pdxexport --help'.\n", stderr);
        return 2;
    } catch (const std::exception& e) {
        say(describe(e));
        return 1;
    }
}
