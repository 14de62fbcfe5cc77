// pdxexport: lists the tables of a Paradox folder and writes tables as CSV.
//
// It calls the engine directly: the folder's table list, a table name
// resolved to its file and opened, and the CSV writer, into a file through
// the text driver's writer (so that the file appears only complete, never
// over a file of the table).
#include <fcntl.h>
#include <sys/resource.h>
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
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "format/codepage.h"
#include "output/csv.h"
#include "output/damage_report.h"
#include "files/file_batch.h"
#include "files/error.h"
#include "format/table_folder.h"
#include "files/new_file.h"
#include "password_source.h"
#include "formats.h"
#include "output/text_output.h"

namespace {

const char* const kUsage =
    "usage: pdxexport [OPTIONS] [--] FOLDER TABLE [OUTPUT]\n"
    "       pdxexport [OPTIONS] --all [--] FOLDER OUTDIR|OUTPUT.sqlite|OUTPUT.xlsx\n"
    "       pdxexport --list [--null] [--] FOLDER\n"
    "\n"
    "Writes the table TABLE of the Paradox folder FOLDER as CSV (UTF-8 with a\n"
    "byte-order mark, CR LF line ends, field names on the first line) to the file\n"
    "OUTPUT, or to standard output when OUTPUT is '-' or missing. The file appears\n"
    "only complete; an existing file is replaced only with --force, in one step.\n"
    "A file of the table itself, and a name with a Paradox file extension (.DB,\n"
    ".MB, .PX, ...) in the table's folder, are never written, not even with\n"
    "--force. The output's folder and name are checked before any record is read.\n"
    "\n"
    "  --list        print the folder's tables, one name a line; a backslash and\n"
    "                control characters in a name are written as \\\\, \\n, \\r, \\t\n"
    "                or \\xHH (one escape per byte, HH in hexadecimal)\n"
    "  --null        with --list: each name exactly as it is, ended by a NUL byte\n"
    "                instead of a line break (for xargs -0 and other scripts)\n"
    "  --all         write every table to OUTDIR/TABLE.csv (OUTDIR is created when\n"
    "                missing); a table that fails is reported and skipped\n"
    "  -f, --force   replace existing output files\n"
    "  --codepage V  decode the text of every table (field names included) in the\n"
    "                code page V instead of the table's own: a number (1251) or a\n"
    "                name (cp1251, shift_jis, euc-kr, big5, ibm866 ...)\n"
    "  --password-file FILE\n"
    "                the password of protected tables is the first line of FILE\n"
    "                ('-': standard input); else the environment variable\n"
    "                PDXEXPORT_PASSWORD; else, on a terminal, it is asked for\n"
    "                (without echo). One password serves every table; --list\n"
    "                needs none. A password is never given as an argument.\n"
    "  -h, --help    show this help\n"
    "  --            end of the options: every argument after it is a name, even\n"
    "                one that starts with '-' (a table named --all)\n"
    "\n"
    "  --format csv|tsv|sqlite|xlsx\n"
    "     csv     the default, as above\n"
    "     tsv     the same with tabs between values (a value holding a tab is\n"
    "             quoted as text always is); --all writes OUTDIR/TABLE.tsv\n"
    "     sqlite  one SQLite database OUTPUT (required), one SQL table per table\n"
    "             (--all: every table of the folder): Alpha, memos TEXT; Short,\n"
    "             Long, Autoincrement INTEGER; Logical INTEGER 0/1; Number,\n"
    "             Currency REAL; BCD TEXT (exact digits); Date, Time, Timestamp\n"
    "             TEXT YYYY-MM-DD, HH:MM:SS[.mmm], both; Bytes, Binary, Graphic,\n"
    "             OLE BLOB; blank NULL. Names equal but for case get _2, _3 ...\n"
    "     xlsx    one Excel workbook OUTPUT (required), one sheet per table:\n"
    "             numbers as numbers (Currency with two decimals; BCD as a number\n"
    "             when 15 digits hold it, else text), dates and times as dates,\n"
    "             Logical as TRUE/FALSE, text as text, binary values as\n"
    "             \"(binary N bytes)\"; field names in a bold, frozen first row\n"
    "             with a filter; over 1,048,575 records go on in \"NAME (2)\" ...\n"
    "  --encoding utf-8|utf-8-nobom|cp932|utf-16le   of csv and tsv (default\n"
    "             utf-8 with a byte-order mark; cp932 is Shift_JIS with\n"
    "             Microsoft's mapping, no mark; utf-16le with a mark); a character\n"
    "             the encoding lacks is written as '?' and counted in a warning\n"
    "  --strict   make such a character an error instead\n"
    "  --eol crlf|lf   line end of csv and tsv (default crlf)\n"
    "  --no-header     no line of field names\n"
    "\n"
    "  --salvage     write the records of a damaged table that can be read, and\n"
    "                print what is damaged on standard error\n"
    "  --report FILE with --salvage: write one CSV line per finding to FILE (table,\n"
    "                kind, block, first record, records lost, field, detail)\n"
    "\n"
    "Exit status: 0 success, 1 failure (a write error on standard output too),\n"
    "2 usage error, 3 (with --salvage) records of a damaged table could not be\n"
    "read and were left out.\n";

// --salvage: read damaged tables as far as they can be read, and gather
// what each export found.
struct SalvageRun {
    bool on = false;
    std::string reportPath;
    std::vector<pdx::Damage> found;
};
SalvageRun salvage;

void noteFindings(const pdx::Table& t)
{
    if (!salvage.on)
        return;
    for (pdx::Damage& d : t.damage())
        salvage.found.push_back(std::move(d));
}

struct UsageError {
    std::string message;
};

using cli::describe;
using cli::say;

// How every table of the run is opened (the options given).
pdx::OpenOptions openOptions;

// A code page without a converter is read as ASCII with U+FFFD for the
// rest, and the user is told.
std::unique_ptr<pdx::Table> warnUnknownCodePage(std::unique_ptr<pdx::Table> t, const std::string& table)
{
    if (!t->decoder().known())
        say("warning: " + table + ": code page " + std::to_string(t->codePage()) +
            " cannot be decoded on this system; characters other than ASCII are written as U+FFFD");
    return t;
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

// The password of protected tables; set up before any table opens.
std::unique_ptr<pdxexport::PasswordSource> passwords;

using OpenWith = std::function<std::unique_ptr<pdx::Table>(const pdx::OpenOptions&)>;

// Whether `e` says that the table needs a password that the terminal has
// yet to be asked for.
bool mayAskFor(const pdx::EngineError& e)
{
    return pdx::tableErrorKind(e) == pdx::Error::Code::NeedsPassword && passwords && passwords->canAsk();
}

// Opens `table` through `open` with the password; with `mayAsk`, asking
// for it on a terminal when the table needs one and none was given.
std::unique_ptr<pdx::Table> openProtected(const OpenWith& open, const std::string& table, bool mayAsk = true)
{
    pdx::OpenOptions options = openOptions;
    options.password = passwords ? passwords->password() : nullptr;
    options.salvage = salvage.on;
    try {
        return warnUnknownCodePage(open(options), table);
    } catch (const pdx::EngineError& e) {
        if (!mayAsk || !mayAskFor(e) || !passwords->ask(table))
            throw;
    }
    options.password = passwords->password();
    return warnUnknownCodePage(open(options), table);
}

std::unique_ptr<pdx::Table> openTable(const std::string& folder, const std::string& table)
{
    return openProtected([&](const pdx::OpenOptions& o) { return pdx::openTable(folder, table, o); }, table);
}

cli::FormatOptions g_format;

void exportToStdout(const std::string& folder, const std::string& table)
{
    const std::unique_ptr<pdx::Table> t = openTable(folder, table);
    ProgressLine progress(table);
    const pdx::CsvResult r = pdx::writeCsv(*t, STDOUT_FILENO, "standard output", progress.callback(), g_format.csv);
    progress.clear();
    cli::reportReplaced(table, r, g_format.csv);
    noteFindings(*t);
}

using TableOpener = std::function<std::unique_ptr<pdx::Table>()>;

// Writes the table `open` gives to the file `output`; the output's folder
// and name are checked before the table is opened.
void exportToFile(const TableOpener& open, const std::string& table, const std::string& output, bool force)
{
    auto [folder, name] = cli::splitOutputPath(output);
    folder.push_back('/');
    pdx::checkTextTarget(folder, name);

    struct stat st {};
    const bool exists = lstat(output.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw pdx::EngineError("\"" + output + "\" is a folder");
    if (exists && !force)
        throw pdx::EngineError("\"" + output + "\" exists (--force replaces it)");

    const std::unique_ptr<pdx::Table> t = open();
    ProgressLine progress(table);
    const pdx::CsvResult r = pdx::writeTextTable(*t, folder, name, progress.callback(), g_format.csv,
        force ? pdx::IfExists::Replace : pdx::IfExists::Refuse);
    progress.clear();
    cli::reportReplaced(table, r, g_format.csv);
    noteFindings(*t);
}

// A name as --list writes it on a line of its own: a backslash and control
// characters (C0, DEL, and C1 in their UTF-8 form) escaped byte by byte.
std::string escapedName(std::string_view name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    const auto escapeByte = [&](unsigned char c) {
        out += "\\x";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            escapeByte(c);
        else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80
                 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            escapeByte(c);
            escapeByte(static_cast<unsigned char>(name[++i]));
        } else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

int listTables(const std::string& folder, bool nulSeparated)
{
    pdx::checkDatabaseFolder(folder);
    for (const std::string& n : pdx::TableFolder(folder).tables()) {
        const std::string line = nulSeparated ? n + '\0' : escapedName(n) + '\n';
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
            break; // reported when standard output is closed
    }
    return 0;
}

// What the export of one table of --all came to, kept until the tables
// before it are reported.
struct TableRun {
    std::vector<std::string> said;
    std::vector<pdx::Damage> found;
    bool failed = false;
    bool askFirst = false; // it needs the password the terminal is yet to give
    bool notATable = false; // passed over
};

int exportAll(const std::string& folder, const std::string& outdir, bool force)
{
    pdx::checkDatabaseFolder(folder);
    // The folder is read once; every table is found in that listing.
    // Each file's header is looked at by the thread that exports it: a
    // file that is no table is passed over as the listing would.
    const pdx::TableFolder tables(folder);
    const std::vector<std::string> names = tables.candidates();
    // A folder made here holds nothing yet: no name to keep, no table's file.
    const bool madeHere = mkdir(outdir.c_str(), 0777) == 0;
    if (!madeHere && errno != EEXIST) {
        const int e = errno;
        say("cannot create the folder \"" + outdir + "\": " + std::strerror(e));
        return 1;
    }
    // The files go out in batches: each table is read and written into an
    // unnamed file of the batch, by as many threads as there are cores (each
    // takes the next table); then the whole batch is made durable at once
    // and its files get their names. A folder of many small tables pays
    // about one flush a batch instead of two a file, and a crash never
    // leaves a partial file under a final name. Two batches take turns: one
    // is flushed and named on a thread of its own while the next is
    // written. What each table says is kept and reported in table order.
    std::optional<pdx::FileBatch> batches[2];
    try {
        batches[0].emplace(outdir);
        batches[1].emplace(outdir);
    } catch (const std::system_error& e) {
        say(e.what());
        return 1;
    }
    const std::string extension = cli::formatExtension(g_format.format);
    ProgressLine progress("--all");
    std::mutex progressMutex;
    std::size_t tablesDone = 0;

    // Exports `table` into `batch`; with `mayAsk` it may ask for the
    // password on the terminal (the calling thread only).
    const auto exportOne = [&](pdx::FileBatch& batch, TableRun& run, const std::string& table, bool mayAsk) {
        run = {};
        const cli::KeepSaid keep(run.said);
        const std::string file = table + extension;
        const std::string path = batch.path(file);
        try {
            if (!tables.isTable(table)) {
                run.notATable = true;
                return;
            }
            struct stat st {};
            if (!madeHere && fstatat(batch.folder(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(st.st_mode))
                    throw pdx::EngineError("\"" + path + "\" is a folder");
                if (!force)
                    throw pdx::EngineError("\"" + path + "\" exists (--force replaces it)");
            }
            std::unique_ptr<pdx::Table> t;
            try {
                t = openProtected([&](const pdx::OpenOptions& o) { return tables.open(table, o); }, table, mayAsk);
            } catch (const pdx::EngineError& e) {
                if (mayAsk || !mayAskFor(e))
                    throw;
                run.said.clear();
                run.askFirst = true;
                return;
            }
            // (A file that another program puts under the name meanwhile is
            // still never replaced without --force, and a replaced name is
            // only a name: naming the file is the last step, see FileBatch.)
            if (madeHere)
                pdx::checkTargetName(batch.folder(), outdir, file, batch.nameMax());
            else
                pdx::checkTableTarget(*t, batch.folder(), outdir, file, batch.nameMax());
            const pdx::FileBatch::Slot slot = batch.add(file, force);
            pdx::CsvResult r;
            try {
                r = pdx::writeTextInto(*t, slot.fd, path, {}, g_format.csv);
            } catch (...) {
                batch.drop(slot.id);
                throw;
            }
            batch.written(slot.id);
            cli::reportReplaced(table, r, g_format.csv);
            if (salvage.on)
                run.found = t->damage();
        } catch (const std::exception& e) {
            say(table + ": " + describe(e));
            run.failed = true;
        }
    };

    // A batch written and being made durable, reported once that is done.
    struct Committing {
        std::vector<TableRun> runs;
        pdx::FileBatch* batch = nullptr;
        std::vector<pdx::FileBatch::Failure> failures;
        std::thread thread;
    };
    int failed = 0;
    std::size_t notTables = 0;
    const auto report = [&](Committing& c) {
        if (!c.batch)
            return;
        if (c.thread.joinable())
            c.thread.join();
        progress.clear();
        for (TableRun& run : c.runs) {
            notTables += run.notATable ? 1 : 0;
            for (const std::string& line : run.said)
                say(line);
            failed += run.failed ? 1 : 0;
            for (pdx::Damage& d : run.found)
                salvage.found.push_back(std::move(d));
        }
        for (const pdx::FileBatch::Failure& f : c.failures) {
            const std::string table = f.name.substr(0, f.name.size() - extension.size());
            const std::string path = c.batch->path(f.name);
            say(table + ": " + (f.error == EEXIST ? "\"" + path + "\" exists (--force replaces it)"
                                                  : "cannot write \"" + path + "\": " + std::strerror(f.error)));
            ++failed;
        }
        c = {};
    };

    // Without unnamed files each file has a hidden name until it is named,
    // and the signal handlers keep only a few of those.
    std::size_t maxBatch = batches[0]->unnamedFiles() && batches[1]->unnamedFiles() ? 256 : 4;
    // Every file of both batches stays open until it is named: within the
    // limit of open files, with room for the tables being read.
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        maxBatch = std::clamp<std::size_t>((files.rlim_cur > 64 ? files.rlim_cur - 64 : 0) / 2, 1, maxBatch);
    std::size_t batchSize = maxBatch;
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    Committing committing;
    struct JoinAtEnd {
        Committing& c;
        ~JoinAtEnd()
        {
            if (c.thread.joinable())
                c.thread.join();
        }
    } joinAtEnd{committing};
    for (std::size_t from = 0, k = 0; from < names.size(); from += batchSize, ++k) {
        // The last batch is flushed while nothing else is left to do: past
        // one batch, batches shrink towards the end (half of what is left)
        // to keep it short.
        const std::size_t left = names.size() - from;
        batchSize = left <= maxBatch ? left : std::clamp<std::size_t>(left / 2, std::min<std::size_t>(64, maxBatch), maxBatch);
        pdx::FileBatch& batch = *batches[k % 2];
        const std::size_t to = std::min(names.size(), from + batchSize);
        std::vector<TableRun> runs(to - from);
        std::atomic<std::size_t> next{from};
        const auto work = [&] {
            for (std::size_t i; (i = next++) < to;) {
                exportOne(batch, runs[i - from], names[i], false);
                const std::lock_guard lock(progressMutex);
                progress(++tablesDone, names.size());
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
        // The batch before is reported now, so that messages keep the
        // tables' order.
        report(committing);
        // Tables that need a password nobody has typed yet: asked for here,
        // once, on this thread.
        for (std::size_t i = from; i < to; ++i) {
            if (runs[i - from].askFirst) {
                progress.clear();
                exportOne(batch, runs[i - from], names[i], true);
            }
        }
        committing.runs = std::move(runs);
        committing.batch = &batch;
        try {
            committing.thread = std::thread([&c = committing] { c.failures = c.batch->commit(); });
        } catch (const std::system_error&) {
            committing.failures = batch.commit();
        }
    }
    report(committing);
    if (failed)
        say(std::to_string(failed) + " of " + std::to_string(names.size() - notTables) + " tables failed");
    return failed ? 1 : 0;
}

// After a salvaging run: the findings on standard error and in the report;
// 3 when records were left out and nothing failed.
int finishSalvage(int status)
{
    if (!salvage.on)
        return status;
    for (const pdx::Damage& d : salvage.found)
        say(pdx::describeDamage(d));
    const std::uint64_t lost = pdx::recordsLost(salvage.found);
    if (lost > 0)
        say(std::to_string(lost) + " records could not be read and were left out");
    if (!salvage.reportPath.empty()) {
        const std::string text = pdx::damageReport(salvage.found);
        std::FILE* f = std::fopen(salvage.reportPath.c_str(), "wb");
        const bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (!f || std::fclose(f) != 0 || !ok) {
            say("cannot write the report \"" + salvage.reportPath + "\": " + std::strerror(errno));
            return 1;
        }
    }
    if (status != 0)
        return status;
    return lost > 0 ? 3 : 0;
}

int run(int argc, char** argv)
{
    bool list = false, all = false, force = false, help = false, null = false, options = true;
    std::vector<std::string> args;
    std::optional<std::string> passwordFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && a == "--password-file") {
            if (++i == argc)
                throw UsageError{"--password-file takes a file"};
            passwordFile = argv[i];
        } else if (options && a.rfind("--password-file=", 0) == 0)
            passwordFile = a.substr(16);
        else if (options && a == "--")
            options = false;
        else if (options && a == "--list")
            list = true;
        else if (options && a == "--null")
            null = true;
        else if (options && a == "--all")
            all = true;
        else if (options && (a == "--force" || a == "-f"))
            force = true;
        else if (options && (a == "--codepage" || a.starts_with("--codepage="))) {
            std::string value, error;
            if (a != "--codepage")
                value = a.substr(11);
            else if (i + 1 < argc)
                value = argv[++i];
            else
                throw UsageError{"--codepage needs a code page"};
            const std::optional<int> cp = pdx::parseCodePage(value, error);
            if (!cp)
                throw UsageError{"--codepage: " + error};
            openOptions.codePage = *cp;
        } else if (options && (a == "--help" || a == "-h"))
            help = true;
        else if (options && [&] {
                     try {
                         return cli::parseFormatOption(argc, argv, i, g_format);
                     } catch (const std::invalid_argument& e) {
                         throw UsageError{e.what()};
                     }
                 }())
            continue;
        else if (options && a == "--salvage")
            salvage.on = true;
        else if (options && a == "--report") {
            if (++i == argc)
                throw UsageError{"--report takes a file"};
            salvage.reportPath = argv[i];
        }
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
    if (null && !list)
        throw UsageError{"--null goes with --list only"};
    if (!salvage.reportPath.empty() && !salvage.on)
        throw UsageError{"--report goes with --salvage"};
    if (list) {
        if (args.size() != 1)
            throw UsageError{"--list takes one folder"};
        return listTables(args[0], null);
    }
    passwords = std::make_unique<pdxexport::PasswordSource>(passwordFile);
    const bool database = g_format.format == cli::Format::Sqlite || g_format.format == cli::Format::Xlsx;
    const auto opener = [&](const std::string& name) { return openTable(args[0], name); };
    if (all) {
        if (args.size() != 2)
            throw UsageError{database ? "--all takes a folder and an output file" : "--all takes a folder and an output folder"};
        if (database) {
            pdx::checkDatabaseFolder(args[0]);
            return cli::exportToDatabase(g_format.format, pdx::listTables(args[0]), opener, args[1], force);
        }
        return finishSalvage(exportAll(args[0], args[1], force));
    }
    if (database) {
        if (args.size() != 3 || args[2] == "-")
            throw UsageError{"--format sqlite and xlsx write to an output file"};
        pdx::checkDatabaseFolder(args[0]);
        return cli::exportToDatabase(g_format.format, {args[1]}, opener, args[2], force);
    }
    if (args.size() < 2 || args.size() > 3)
        throw UsageError{args.empty() ? "no folder given" : args.size() == 1 ? "no table given" : "too many arguments"};
    pdx::checkDatabaseFolder(args[0]);
    if (args.size() == 2 || args[2] == "-")
        exportToStdout(args[0], args[1]);
    else
        exportToFile([&] { return openTable(args[0], args[1]); }, args[1], args[2], force);
    return finishSalvage(0);
}

// Flushes and closes standard output: a write that failed there (a full
// disk, a closed pipe, a delayed error of the file system) fails the run.
int closeStandardOutput(int status)
{
    int e = 0;
    bool failed = false;
    if (std::fflush(stdout) != 0) {
        failed = true;
        e = errno;
    } else if (std::ferror(stdout)) {
        failed = true;
    }
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        e = errno;
    }
    if (!failed || status != 0)
        return status;
    say(std::string("cannot write to standard output") + (e ? std::string(": ") + std::strerror(e) : ""));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with a message instead of ending
    // the process, and SIGINT, SIGTERM and SIGHUP remove a temporary name.
    pdx::protectFileWrites();
    // A reader that closes the pipe early makes a write fail with EPIPE,
    // reported like any other write failure, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const UsageError& u) {
        say(u.message);
        std::fputs("Try 'pdxexport --help'.\n", stderr);
        status = 2;
    } catch (const std::exception& e) {
        say(describe(e));
        status = 1;
    }
    return closeStandardOutput(status);
}
