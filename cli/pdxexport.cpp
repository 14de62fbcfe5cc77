// SPDX-License-Identifier: MIT
// pdxexport: lists the tables of a Paradox folder and writes tables as CSV
// (or TSV, SQLite, workbooks).
//
// The program parses the options, asks for passwords and prints messages;
// the engine does the rest: the folder's table list, a table name resolved
// to its file and opened, the output target checked before any record is
// read, and the writers, into files that appear only complete and never
// over a file of the table.
#include <fcntl.h>
#include <getopt.h>
#include <libintl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/error.h"
#include "files/i18n.h"
#include "files/new_file.h"
#include "files/output_target.h"
#include "format/codepage.h"
#include "format/table_check.h"
#include "format/structure.h"
#include "format/table_folder.h"
#include "formats.h"
#include "output/blob_files.h"
#include "migrate.h"
#include "output/csv.h"
#include "output/damage_report.h"
#include "output/check_report.h"
#include "output/describe_json.h"
#include "output/folder_export.h"
#include "output/text_output.h"
#include "password_source.h"
#include "query.h"

namespace {

// --salvage: read damaged tables as far as they can be read, and gather
// what each export found.
struct SalvageRun {
    bool on = false;
    std::string reportPath;
    std::optional<pdx::OutputTarget> report; // made from reportPath before any table is read
    std::vector<pdx::Damage> found;
};
SalvageRun salvage;

// A table's finding: gathered for the summary with --salvage; without it
// the reader's findings are those that do not stop the read (a stale
// record count in the header), each said on a line of its own.
void noteFinding(pdx::Damage&& d)
{
    if (salvage.on)
        salvage.found.push_back(std::move(d));
    else if (d.kind == pdx::Damage::Kind::RecordCountDiffers)
        cli::say(pdx::trf("warning: %s: %s", {d.table, d.detailShown.empty() ? d.detail : d.detailShown}));
}

void noteFindings(const pdx::Table& t)
{
    for (pdx::Damage& d : t.damage())
        noteFinding(std::move(d));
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
void warnUnknownCodePage(const std::string& table, int codePage)
{
    say(pdx::trf("warning: %s: code page %s cannot be decoded on this system; characters other than ASCII are "
                 "written as U+FFFD",
                 {table, std::to_string(codePage)}));
}

std::unique_ptr<pdx::Table> warnUnknownCodePage(std::unique_ptr<pdx::Table> t, const std::string& table)
{
    if (!t->decoder().known())
        warnUnknownCodePage(table, t->codePage());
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
        return open(options);
    } catch (const pdx::EngineError& e) {
        if (!mayAsk || !mayAskFor(e) || !passwords->ask(table))
            throw;
    }
    options.password = passwords->password();
    return open(options);
}

// Opens the table `table` (as tables.match() names it) of `tables`.
std::unique_ptr<pdx::Table> openTable(const pdx::TableFolder& tables, const std::string& table)
{
    return warnUnknownCodePage(
        openProtected([&](const pdx::OpenOptions& o) { return tables.open(table, o); }, table), table);
}

// The opener of master tables whose keys a migration reads for the links:
// without a warning (the table's own load gives it) or a question.
cli::TableOpener masterOpener(const pdx::TableFolder& tables)
{
    return [&tables](const std::string& table) {
        return openProtected([&](const pdx::OpenOptions& o) { return tables.open(table, o); }, table, false);
    };
}

cli::FormatOptions g_format;

void exportToStdout(const pdx::TableFolder& tables, const std::string& table)
{
    const std::unique_ptr<pdx::Table> t = openTable(tables, table);
    ProgressLine progress(table);
    const pdx::CsvResult r = pdx::writeCsv(*t, STDOUT_FILENO, "standard output", progress.callback(), g_format.csv);
    progress.clear();
    cli::reportReplaced(table, r, g_format.csv);
    cli::reportUndecoded(table, *t);
    noteFindings(*t);
}

// The replace policy of --force.
pdx::ReplacePolicy replacePolicy(bool force)
{
    return force ? pdx::ReplacePolicy::replace() : pdx::ReplacePolicy::refuse();
}

// The file `output` as an export's target, made before any table is
// opened: its folder and name, and what is under the name (a folder never
// takes a file).
pdx::OutputTarget outputTarget(const std::string& output, bool force)
{
    pdx::OutputTarget target = pdx::OutputTarget::forPath(output, replacePolicy(force));
    if (target.taken() == pdx::OutputTarget::Taken::ByFolder)
        throw pdx::EngineError(cli::isAFolderMessage(output));
    return target;
}

// Refuses `target` before any table is opened, in the order that tells
// the most: a file of a table that the export reads (`read`), or a Paradox
// file's name in their folder, whatever --force says; then, without
// --force, an existing file.
void checkOutput(const pdx::OutputTarget& target, const std::string& output,
    const std::vector<pdx::ReadFiles>& read, bool force)
{
    for (const pdx::ReadFiles& r : read)
        target.refuseReads(r);
    if (target.taken() == pdx::OutputTarget::Taken::ByFile && !force)
        throw pdx::EngineError(cli::existsMessage(output));
}

// Writes the table `table` of `tables` to `target`.
void exportToFile(const pdx::TableFolder& tables, const std::string& table, const pdx::OutputTarget& target)
{
    const std::unique_ptr<pdx::Table> t = openTable(tables, table);
    ProgressLine progress(table);
    const pdx::CsvResult r = pdx::writeTextTable(*t, target, progress.callback(), g_format.csv);
    progress.clear();
    cli::reportReplaced(table, r, g_format.csv);
    cli::reportUndecoded(table, *t);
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

// The folder's tables; a table file whose name gives no table name
// ("..DB") is left out with a note on standard error.
std::vector<std::string> tablesOf(const pdx::TableFolder& folder)
{
    std::vector<pdx::TableFolder::LeftOut> leftOut;
    std::vector<std::string> names = folder.tables(&leftOut);
    for (const pdx::TableFolder::LeftOut& l : leftOut)
        say(pdx::trf("%s: left out: %s", {escapedName(l.file), l.reason}));
    return names;
}

int listTables(const std::string& folder, bool nulSeparated)
{
    pdx::checkDatabaseFolder(folder);
    for (const std::string& n : tablesOf(pdx::TableFolder(folder))) {
        const std::string line = nulSeparated ? n + '\0' : escapedName(n) + '\n';
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
            break; // reported when standard output is closed
    }
    return 0;
}

// --describe: the structure of `table`, or of every table of `folder`, as
// one JSON document on standard output. A table that cannot be opened is
// described by its error (and said on standard error; exit status 1).
int describeTables(const std::string& folder, const std::optional<std::string>& table)
{
    pdx::checkDatabaseFolder(folder);
    const pdx::TableFolder tables(folder);
    const std::vector<std::string> names = table ? std::vector<std::string>{tables.match(*table)} : tablesOf(tables);
    struct Opened {
        std::unique_ptr<pdx::Table> table;
        pdx::TableStructure structure;
    };
    std::vector<Opened> opened(names.size());
    std::vector<pdx::DescribedTable> described;
    int status = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        pdx::DescribedTable d;
        d.name = names[i];
        d.file = std::filesystem::path(tables.resolve(names[i])).filename().string();
        try {
            opened[i].table = openTable(tables, names[i]);
            opened[i].structure = pdx::readStructure(*opened[i].table);
            d.table = opened[i].table.get();
            d.structure = &opened[i].structure;
        } catch (const pdx::EngineError& e) {
            d.error = describe(e);
            say(d.error);
            status = 1;
        }
        described.push_back(std::move(d));
    }
    // The field names of the tables at the other end of a link: those
    // described already, else opened for their names alone.
    std::map<std::string, std::optional<std::vector<std::string>>> others;
    const auto fieldNamesOf = [&](const std::string& name) -> std::optional<std::vector<std::string>> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name && opened[i].table) {
                std::vector<std::string> v;
                for (const pdx::Field& f : opened[i].table->fields())
                    v.push_back(f.name);
                return v;
            }
        auto [it, added] = others.try_emplace(name);
        if (added) {
            try {
                const std::unique_ptr<pdx::Table> t = openProtected(
                    [&](const pdx::OpenOptions& o) { return tables.open(name, o); }, name, false);
                std::vector<std::string> v;
                for (const pdx::Field& f : t->fields())
                    v.push_back(f.name);
                it->second = std::move(v);
            } catch (const pdx::EngineError&) {
                // Its fields are given by number.
            }
        }
        return it->second;
    };
    const std::string json = pdx::describeJson(folder, described, fieldNamesOf);
    std::fwrite(json.data(), 1, json.size(), stdout); // a failure is reported when standard output is closed
    return status;
}

// --count: the number of records of `table` on a line.
int countTable(const pdx::TableFolder& tables, const std::string& table)
{
    const std::unique_ptr<pdx::Table> t = openTable(tables, table);
    const std::string line = std::to_string(t->recordCount()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout); // a failure is reported when standard output is closed
    noteFindings(*t);
    return 0;
}

// --count --all: every table's name (escaped as --list writes it), a tab
// and its number of records, in the order of --list. A table that cannot
// be opened is reported and skipped; the status is then 1.
int countAll(const std::string& folder)
{
    pdx::checkDatabaseFolder(folder);
    const pdx::TableFolder tables(folder);
    int failed = 0;
    const std::vector<std::string> names = tablesOf(tables);
    for (const std::string& n : names) {
        try {
            const std::unique_ptr<pdx::Table> t = warnUnknownCodePage(
                openProtected([&](const pdx::OpenOptions& o) { return tables.open(n, o); }, n), n);
            const std::string line = escapedName(n) + '\t' + std::to_string(t->recordCount()) + '\n';
            if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
                break; // reported when standard output is closed
            noteFindings(*t);
        } catch (const std::exception& e) {
            std::fflush(stdout);
            say(n + ": " + describe(e));
            ++failed;
        }
    }
    if (failed)
        say(pdx::trf("%s of %s tables failed", {std::to_string(failed), std::to_string(names.size())}));
    return failed ? 1 : 0;
}

// A failure of one table of --all as the user reads it.
std::string describeTableFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    }
}

int exportAll(const std::string& folder, const std::string& outdir, bool force)
{
    pdx::FolderExportOptions options;
    options.extension = cli::formatExtension(g_format.format);
    options.csv = g_format.csv;
    options.ifTaken = force ? pdx::ReplacePolicy::Kind::Replace : pdx::ReplacePolicy::Kind::Refuse;
    options.keepDamage = true;
    ProgressLine progress("--all");
    // Tables are opened on several threads without asking; one that needs
    // a password nobody has typed yet comes back on this thread to ask.
    const pdx::FolderTableOpener open = [&](const pdx::TableFolder& tables, const std::string& table, bool mayAsk) {
        if (mayAsk)
            progress.clear();
        try {
            return openProtected([&](const pdx::OpenOptions& o) { return tables.open(table, o); }, table, mayAsk);
        } catch (const pdx::EngineError& e) {
            if (mayAsk || !mayAskFor(e))
                throw;
        }
        return std::unique_ptr<pdx::Table>();
    };
    const auto report = [&](pdx::TableOutcome& o) {
        progress.clear();
        if (o.unknownCodePage)
            warnUnknownCodePage(o.table, o.codePage);
        if (o.error)
            say(o.table + ": " + describeTableFailure(o.error));
        else {
            cli::reportReplaced(o.table, o.result, g_format.csv);
            cli::reportUndecoded(o.table, o.replaced, o.codePage, o.suggestedCodePage, !o.unknownCodePage);
        }
        for (pdx::Damage& d : o.damage)
            noteFinding(std::move(d));
    };
    const pdx::FolderExportSummary done = pdx::exportFolder(folder, outdir, options, open, report, progress.callback());
    progress.clear();
    if (done.failed)
        say(pdx::trf("%s of %s tables failed", {std::to_string(done.failed), std::to_string(done.tables)}));
    return done.failed ? 1 : 0;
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
        say(pdx::trf("%s records could not be read and were left out", {std::to_string(lost)}));
    if (salvage.report) {
        // Written as every output is: a new file of the target's folder,
        // named by the target's own step when whole (or into a device or
        // FIFO under the name).
        try {
            salvage.report->writeWhole(pdx::damageReport(salvage.found));
        } catch (const pdx::EngineError& e) {
            // A write that failed says why; the naming step says what it says.
            const bool writing = e.kind() == pdx::ErrorKind::CannotWrite && e.facts().sysError != 0
                && std::string_view(e.what()).starts_with("cannot write ");
            say(pdx::trf("cannot write the report \"%s\": %s",
                {salvage.reportPath,
                    writing ? std::string(std::strerror(e.facts().sysError)) : pdx::innermostMessage(e)}));
            return 1;
        } catch (const std::exception& e) {
            say(pdx::trf("cannot write the report \"%s\": %s", {salvage.reportPath, describe(e)}));
            return 1;
        }
    }
    if (status != 0)
        return status;
    return lost > 0 ? 3 : 0;
}

// --- Options --------------------------------------------------------------
//
// Every option once: getopt_long's table and the short help are made from
// it. The man page pdxexport(1) is the full reference (tests check that it
// and the bash completion know every option).

enum OptionId : int {
    kForce = 'f',
    kHelp = 'h',
    kVersion = 'V',
    kList = 256,
    kNull,
    kAll,
    kCodePage,
    kPasswordFile,
    kFormat,
    kEncoding,
    kStrict,
    kEol,
    kNoHeader,
    kSalvage,
    kReport,
    kCount,
    kCheck,
    kRecursive,
    kBlobs,
    kBlobsOnly,
    kDescribe,
    kQuery,
    kColumns,
    kWhere,
    kOrderBy,
    kLimit,
    kTo,
    kDialect,
    kReplace,
    kAppend,
    kSingleTransaction,
};

struct OptionInfo {
    const char* name;
    int id;         // a letter for those with a short form too
    const char* value; // what it takes, or nullptr
    const char* missing; // the usage error when its value is missing (N_: tr() where used)
    const char* help;    // (N_: tr() where used)
};

const OptionInfo kOptions[] = {
    {"list", kList, nullptr, nullptr, N_("print the folder's tables, one name a line")},
    {"null", kNull, nullptr, nullptr, N_("with --list: each name as it is, ended by a NUL byte")},
    {"all", kAll, nullptr, nullptr, N_("write every table (OUTDIR/TABLE.csv, or one OUTPUT)")},
    {"count", kCount, nullptr, nullptr, N_("print TABLE's number of records (with --all: NAME<tab>N a line)")},
    {"describe", kDescribe, nullptr, nullptr, N_("print the structure of TABLE (or of every table) as JSON")},
    {"force", kForce, nullptr, nullptr, N_("replace existing output files (never a table's file)")},
    {"codepage", kCodePage, "V", N_("--codepage needs a code page"), N_("decode every table in the code page V (1251, cp1251)")},
    {"password-file", kPasswordFile, "FILE", N_("--password-file takes a file"),
     N_("the password is the first line of FILE ('-': stdin)")},
    {"format", kFormat, "csv|tsv|json|ndjson|sqlite|xlsx|sql", N_("--format needs a value"),
     N_("the output format (default csv)")},
    {"encoding", kEncoding, "utf-8|utf-8-nobom|cp932|utf-16le", N_("--encoding needs a value"),
     N_("the character set of csv and tsv (default utf-8)")},
    {"strict", kStrict, nullptr, nullptr,
     N_("fail on a character the encoding lacks (else '?'); with --to, --format sql or sqlite: fail a table whose "
        "rows break a rule of its structure")},
    {"eol", kEol, "crlf|lf", N_("--eol needs a value"), N_("the line end of csv and tsv (default crlf)")},
    {"no-header", kNoHeader, nullptr, nullptr, N_("no line of field names")},
    {"blobs", kBlobs, "DIR", N_("--blobs takes a folder"),
     N_("write memo, binary and picture values as files under DIR/TABLE/FIELD/")},
    {"blobs-only", kBlobsOnly, nullptr, nullptr, N_("with --blobs: write only those files, no table")},
    {"salvage", kSalvage, nullptr, nullptr, N_("write what a damaged table holds that can be read")},
    {"report", kReport, "FILE", N_("--report takes a file"),
     N_("with --salvage: one CSV line per finding in FILE; with --to, --format sql or sqlite: what became of "
        "each rule of the tables' structure")},
    {"check", kCheck, nullptr, nullptr, N_("report on every table of FOLDER; nothing is written")},
    {"recursive", kRecursive, nullptr, nullptr, N_("with --check: the subfolders too")},
    {"query", kQuery, "SQL", N_("--query needs an SQL statement"),
     N_("write what SQL (SQLite's) selects from the folder's tables")},
    {"columns", kColumns, "A,B", N_("--columns needs column names"), N_("write these columns of TABLE only")},
    {"where", kWhere, "EXPR", N_("--where needs an expression"), N_("write the records of TABLE for which EXPR holds")},
    {"order-by", kOrderBy, "EXPR", N_("--order-by needs an expression"), N_("write the records of TABLE in this order")},
    {"limit", kLimit, "N", N_("--limit needs a number"), N_("write the first N records of TABLE only")},
    {"to", kTo, "URI", N_("--to needs a database URI"),
     N_("load into PostgreSQL or MariaDB (postgresql://..., mariadb://...)")},
    {"dialect", kDialect, "postgresql|mysql|sqlite", N_("--dialect needs a value"),
     N_("the SQL dialect of --format sql")},
    {"replace", kReplace, nullptr, nullptr, N_("with --to or --format sql: drop and make again a table that exists")},
    {"append", kAppend, nullptr, nullptr, N_("with --to or --format sql: add the records to a table that exists")},
    {"single-transaction", kSingleTransaction, nullptr, nullptr,
     N_("with --to or --format sql: all tables or none")},
    {"help", kHelp, nullptr, nullptr, N_("show this help")},
    {"version", kVersion, nullptr, nullptr, N_("show the version and the licence")},
};

// The short help: the synopsis, one line per option, where the rest is.
std::string usageText()
{
    std::string text = pdx::tr(
        "usage: pdxexport [OPTIONS] [--] FOLDER TABLE [OUTPUT]\n"
        "       pdxexport [OPTIONS] --all [--] FOLDER OUTDIR|OUTPUT.sqlite|OUTPUT.xlsx\n"
        "       pdxexport [OPTIONS] --to URI [--all] [--] FOLDER [TABLE]\n"
        "       pdxexport [OPTIONS] --format sql --dialect D [--] FOLDER [TABLE] OUTPUT.sql\n"
        "       pdxexport --list [--null] [--] FOLDER\n"
        "       pdxexport --count [--] FOLDER TABLE\n"
        "       pdxexport --count --all [--] FOLDER\n"
        "       pdxexport --check [--recursive] [--format json] [--report FILE.csv] [--] FOLDER\n"
        "       pdxexport [OPTIONS] --query SQL [--] FOLDER [OUTPUT]\n"
        "\n"
        "Writes the table TABLE of the Paradox folder FOLDER as CSV to the file OUTPUT,\n"
        "or to standard output when OUTPUT is '-' or missing.\n"
        "\n");
    const auto line = [&](std::string left, const char* help) {
        left.insert(0, "  ");
        if (left.size() > 24) {
            text += left + "\n";
            left.clear();
        }
        left.resize(26, ' ');
        text += left + pdx::tr(help) + "\n";
    };
    for (const OptionInfo& o : kOptions) {
        std::string left = o.id < 256 ? std::string("-") + static_cast<char>(o.id) + ", " : "";
        left += std::string("--") + o.name;
        if (o.value)
            left += std::string("=") + o.value;
        line(left, o.help);
    }
    line("--", N_("end of options: what follows are names"));
    text += pdx::tr(
        "\n"
        "Exit status: 0 success, 1 failure, 2 usage error, 3 (with --salvage) records\n"
        "of a damaged table left out, (with --check) problems found. Every option in\n"
        "full: man pdxexport\n");
    return text;
}

// Everything the command line says.
struct Options {
    bool list = false, all = false, count = false, force = false, help = false, version = false, null = false;
    bool check = false, recursive = false;
    std::string formatName; // the value of --format as given
    bool describe = false;
    std::optional<std::string> passwordFile;
    std::optional<std::string> blobs; // --blobs DIR
    bool blobsOnly = false;
    std::optional<std::string> to;                  // --to
    std::optional<pdx::SqlDialect> dialect;         // --dialect
    std::vector<std::string> migrateOptions;        // --replace, --append, --single-transaction given
    pdx::IfTableExists ifExists = pdx::IfTableExists::Fail;
    bool singleTransaction = false;
    std::vector<std::string> textOptions; // the options of csv and tsv given, in order
    std::optional<std::string> query;
    cli::Shortcuts shortcuts;
    std::vector<std::string> args;
};

// What is wrong with the option getopt_long refused ('?'): `optopt` is its
// letter for a short option, its id for a long one that was given a value
// it does not take, 0 for a long option that is unknown or ambiguous (the
// word is then argv[optind - 1], which getopt_long has passed).
std::string badOption(char** argv, int optopt)
{
    const std::string word = optind > 0 ? argv[optind - 1] : "";
    const std::string name = word.substr(0, word.find('='));
    // A short option's letter here is never the short form's fault (a
    // known letter takes what follows it or nothing): its long form had a
    // value.
    const bool known = std::any_of(std::begin(kOptions), std::end(kOptions),
        [&](const OptionInfo& o) { return o.id == optopt; });
    if (known)
        return pdx::trf("\"%s\" takes no value", {name});
    if (optopt > 0)
        return pdx::trf("unknown option \"-%s\"", {std::string(1, static_cast<char>(optopt))});
    std::string matches;
    int count = 0;
    for (const OptionInfo& o : kOptions) {
        if (std::string_view(std::string("--") + o.name).starts_with(name)) {
            matches += std::string(count++ ? ", " : "") + "--" + o.name;
        }
    }
    if (count > 1)
        return pdx::trf("ambiguous option \"%s\" (%s)", {name, matches});
    return pdx::trf("unknown option \"%s\"", {word});
}

Options parseOptions(int argc, char** argv)
{
    std::vector<option> longOptions;
    std::string shortOptions = ":"; // a missing value reported as ':'
    for (const OptionInfo& o : kOptions) {
        longOptions.push_back({o.name, o.value ? required_argument : no_argument, nullptr, o.id});
        if (o.id < 256) {
            shortOptions.push_back(static_cast<char>(o.id));
            if (o.value)
                shortOptions.push_back(':');
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    Options opt;
    bool encodingGiven = false;
    opterr = 0; // the messages are ours
    for (int c; (c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1;) {
        try {
            switch (c) {
            case kList: opt.list = true; break;
            case kNull: opt.null = true; break;
            case kAll: opt.all = true; break;
            case kCount: opt.count = true; break;
            case kDescribe: opt.describe = true; break;
            case kForce: opt.force = true; break;
            case kHelp: opt.help = true; break;
            case kVersion: opt.version = true; break;
            case kCodePage: {
                std::string error;
                const std::optional<int> cp = pdx::parseCodePage(optarg, error);
                if (!cp)
                    throw UsageError{"--codepage: " + error};
                openOptions.codePage = *cp;
                break;
            }
            case kPasswordFile: opt.passwordFile = optarg; break;
            case kFormat:
                // --check's own format "text" is checked by runCheck.
                opt.formatName = optarg;
                if (opt.formatName != "text")
                    cli::setFormat(optarg, g_format);
                break;
            case kCheck: opt.check = true; break;
            case kRecursive: opt.recursive = true; break;
            case kEncoding:
                cli::setEncoding(optarg, g_format);
                encodingGiven = true;
                opt.textOptions.emplace_back("--encoding");
                break;
            case kEol:
                cli::setLineEnd(optarg, g_format);
                opt.textOptions.emplace_back("--eol");
                break;
            case kStrict:
                g_format.csv.strict = true;
                opt.textOptions.emplace_back("--strict");
                break;
            case kNoHeader:
                g_format.csv.headerLine = false;
                opt.textOptions.emplace_back("--no-header");
                break;
            case kSalvage: salvage.on = true; break;
            case kBlobs: opt.blobs = optarg; break;
            case kBlobsOnly: opt.blobsOnly = true; break;
            case kTo: opt.to = optarg; break;
            case kDialect: opt.dialect = cli::parseDialect(optarg); break;
            case kReplace:
                opt.ifExists = pdx::IfTableExists::Replace;
                opt.migrateOptions.emplace_back("--replace");
                break;
            case kAppend:
                opt.ifExists = pdx::IfTableExists::Append;
                opt.migrateOptions.emplace_back("--append");
                break;
            case kSingleTransaction:
                opt.singleTransaction = true;
                opt.migrateOptions.emplace_back("--single-transaction");
                break;
            case kReport: salvage.reportPath = optarg; break;
            case kQuery: opt.query = optarg; break;
            case kColumns: opt.shortcuts.columns = optarg; break;
            case kWhere: opt.shortcuts.where = optarg; break;
            case kOrderBy: opt.shortcuts.orderBy = optarg; break;
            case kLimit: opt.shortcuts.limit = optarg; break;
            case ':': // a value missing (every option with one has its message)
                for (const OptionInfo& o : kOptions)
                    if (o.id == optopt && o.missing)
                        throw UsageError{pdx::tr(o.missing)};
                throw UsageError{pdx::tr("an option needs a value")};
            default: throw UsageError{badOption(argv, optopt)};
            }
        } catch (const std::invalid_argument& e) {
            throw UsageError{e.what()};
        }
    }
    // A headerless file goes to a program, where a byte-order mark would
    // stick to the first value: UTF-8 then has none unless --encoding asks.
    if (!g_format.csv.headerLine && !encodingGiven && g_format.csv.encoding == pdx::TextEncoding::Utf8)
        g_format.csv.byteOrderMark = false;
    for (int i = optind; i < argc; ++i)
        opt.args.emplace_back(argv[i]);
    return opt;
}

// --- --check ---------------------------------------------------------------

// --check: every table of the folder read once and reported on (a line a
// table with its problems below it, or JSON), the report also as CSV with
// --report; 0 when all is well, 3 when something is not.
int runCheck(const Options& opt)
{
    if (opt.list || opt.all || opt.count || salvage.on || opt.null)
        throw UsageError{pdx::tr("--check goes with --recursive, --format json, --report, --codepage and "
                                 "--password-file only")};
    if (!opt.textOptions.empty())
        throw UsageError{pdx::trf("%s does not go with --check", {opt.textOptions.front()})};
    if (!opt.formatName.empty() && opt.formatName != "json" && opt.formatName != "text")
        throw UsageError{pdx::tr("--check writes --format text or json")};
    if (opt.args.size() != 1)
        throw UsageError{pdx::tr("--check takes one folder")};
    const std::string& folder = opt.args[0];
    try {
        passwords = std::make_unique<pdxexport::PasswordSource>(opt.passwordFile);
    } catch (const std::runtime_error& e) {
        throw UsageError{e.what()};
    }
    pdx::checkDatabaseFolder(folder);
    // The report is checked before any table is read: never a file of the
    // folder's tables, an existing file only with --force.
    std::optional<pdx::OutputTarget> report;
    if (!salvage.reportPath.empty()) {
        report.emplace(outputTarget(salvage.reportPath, opt.force));
        const pdx::OutputFolder tables(folder);
        checkOutput(*report, salvage.reportPath, {{pdx::fileIdOf(tables.fd()), {}}}, opt.force);
    }
    pdx::CheckOptions options;
    options.codePage = openOptions.codePage;
    options.password = passwords->password();
    options.recursive = opt.recursive;
    ProgressLine progress("--check");
    const pdx::FolderHealth health = pdx::checkFolder(folder, options, progress.callback());
    progress.clear();
    const std::string shown = opt.formatName == "json" ? pdx::checkReportJson(health) : pdx::checkReportText(health);
    std::fwrite(shown.data(), 1, shown.size(), stdout); // a failure is reported when standard output is closed
    if (report) {
        try {
            report->writeWhole(pdx::checkReportCsv(health));
        } catch (const std::exception& e) {
            say(pdx::trf("cannot write the report \"%s\": %s", {salvage.reportPath, describe(e)}));
            return 1;
        }
    }
    return health.healthy() ? 0 : 3;
}

// JSON is UTF-8 without a byte-order mark, with no header line and its
// own line ends: the options that change those are refused.
void checkJsonOptions(const Options& opt)
{
    for (const std::string& o : opt.textOptions)
        if (o == "--eol" || o == "--no-header")
            throw UsageError{pdx::trf("%s goes with --format csv or tsv only", {o})};
    if (g_format.csv.encoding != pdx::TextEncoding::Utf8)
        throw UsageError{pdx::tr("--format json and ndjson are written in UTF-8 only")};
    g_format.csv.byteOrderMark = false;
}

// Blob values go as files under `dir`, each cell holding its file's path
// as seen from the folder `from` (where the output file lies).
std::shared_ptr<pdx::BlobFolder> useBlobs(const std::string& dir, const std::string& from, bool force)
{
    auto blobs = std::make_shared<pdx::BlobFolder>(dir, pdx::cellBaseFor(dir, from), replacePolicy(force));
    g_format.csv.blobs = blobs;
    return blobs;
}

// --blobs-only: the blob files of TABLE, or with --all of every table,
// and no table file. The records are formatted as for an export whose
// text is dropped.
int blobsOnly(const Options& opt)
{
    const std::vector<std::string>& args = opt.args;
    if (opt.all ? args.size() != 1 : args.size() != 2)
        throw UsageError{opt.all ? pdx::tr("--blobs-only --all takes one folder")
                                 : pdx::tr("--blobs-only takes a folder and a table")};
    pdx::checkDatabaseFolder(args[0]);
    useBlobs(*opt.blobs, *opt.blobs, opt.force);
    const pdx::TableFolder tables(args[0]);
    const pdx::FileDescriptor nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!nowhere)
        throw pdx::EngineError(pdx::trf("cannot open \"%s\": %s", {"/dev/null", std::strerror(errno)}));
    const auto one = [&](const std::string& name) {
        const std::unique_ptr<pdx::Table> t = openTable(tables, name);
        ProgressLine progress(name);
        pdx::writeCsv(*t, nowhere.get(), "/dev/null", progress.callback(), g_format.csv);
        progress.clear();
        cli::reportUndecoded(name, *t);
        noteFindings(*t);
    };
    if (!opt.all) {
        one(tables.match(args[1]));
        return 0;
    }
    int failed = 0;
    const std::vector<std::string> names = tablesOf(tables);
    for (const std::string& n : names) {
        try {
            one(n);
        } catch (const std::exception& e) {
            say(n + ": " + describe(e));
            ++failed;
        }
    }
    if (failed)
        say(pdx::trf("%s of %s tables failed", {std::to_string(failed), std::to_string(names.size())}));
    return failed ? 1 : 0;
}

// --query and its shortcuts (below).
int exportQuery(const Options& opt);

// --to and --format sql: tables into a database server or an SQL script.
int migrate(const Options& opt)
{
    const std::vector<std::string>& args = opt.args;
    const bool script = g_format.format == cli::Format::Sql;
    if (!opt.to && !script)
        throw UsageError{opt.dialect ? pdx::tr("--dialect goes with --format sql")
                                     : pdx::trf("%s goes with --to or --format sql", {opt.migrateOptions.front()})};
    if (opt.to && g_format.format != cli::Format::Csv)
        throw UsageError{pdx::tr("--to and --format do not go together")};
    if (opt.to && opt.dialect)
        throw UsageError{pdx::tr("--dialect goes with --format sql")};
    if (script && !opt.dialect)
        throw UsageError{pdx::tr("--format sql needs --dialect (postgresql, mysql, sqlite)")};
    for (const std::string& o : opt.textOptions)
        if (o != "--strict")
            throw UsageError{pdx::trf("%s goes with --format csv or tsv only", {o})};
    if (std::count(opt.migrateOptions.begin(), opt.migrateOptions.end(), "--replace")
        && std::count(opt.migrateOptions.begin(), opt.migrateOptions.end(), "--append"))
        throw UsageError{pdx::tr("--replace and --append do not go together")};
    if (salvage.on || opt.count)
        throw UsageError{pdx::trf("%s does not go with --to or --format sql", {salvage.on ? "--salvage" : "--count"})};
    if (opt.query || opt.shortcuts.any() || opt.blobs || opt.describe)
        throw UsageError{pdx::tr("--to and --format sql go with none of --query, --columns, --where, --order-by, "
                                 "--limit, --blobs and --describe")};
    // FOLDER [TABLE] for --to, FOLDER [TABLE] OUTPUT for a script; --all
    // takes no table.
    const std::size_t outputs = script ? 1 : 0;
    if (args.empty())
        throw UsageError{pdx::tr("no folder given")};
    if (args.size() < 1 + outputs)
        throw UsageError{pdx::tr("--format sql writes to an output file ('-': standard output)")};
    if (args.size() > 2 + outputs || (opt.all && args.size() > 1 + outputs))
        throw UsageError{pdx::tr("too many arguments")};
    if (opt.to && !opt.all && args.size() != 2)
        throw UsageError{pdx::tr("--to takes a folder and a table, or a folder with --all")};
    pdx::checkDatabaseFolder(args[0]);
    const pdx::TableFolder tables(args[0]);
    std::vector<std::string> names;
    const bool one = args.size() == 2 + outputs;
    if (one)
        names.push_back(tables.match(args[1]));
    else
        names = tablesOf(tables);
    const cli::TableOpener open = [&](const std::string& name) { return openTable(tables, name); };
    cli::structureRun.openMaster = masterOpener(tables);
    // --strict fails a table whose rows break a rule of its structure;
    // --report lists what became of every rule. The report is an output
    // like any other, checked before any table is read.
    cli::structureRun.strict = g_format.csv.strict;
    if (!salvage.reportPath.empty()) {
        cli::structureRun.reportPath = salvage.reportPath;
        cli::structureRun.report.emplace(outputTarget(salvage.reportPath, opt.force));
        checkOutput(*cli::structureRun.report, salvage.reportPath, {{pdx::fileIdOf(pdx::OutputFolder(args[0]).fd()), {}}},
            opt.force);
        if (script && args.back() != "-") {
            const pdx::OutputTarget out = pdx::OutputTarget::forPath(args.back(), pdx::ReplacePolicy::refuse());
            if (out.fileName() == cli::structureRun.report->fileName()
                && pdx::fileIdOf(out.folder().fd()) == pdx::fileIdOf(cli::structureRun.report->folder().fd()))
                throw UsageError{pdx::tr("--report names the export's own output")};
        }
    }
    if (opt.to) {
        pdx::ServerLoadOptions options;
        options.ifExists = opt.ifExists;
        options.singleTransaction = opt.singleTransaction;
        options.strict = g_format.csv.strict;
        try {
            return cli::migrateToServer(*opt.to, names, open, options);
        } catch (const pdx::ServerUsageError& e) {
            throw UsageError{e.what()};
        }
    }
    pdx::SqlScriptOptions options;
    options.dialect = *opt.dialect;
    options.ifExists = opt.ifExists;
    options.singleTransaction = opt.singleTransaction;
    const std::string& output = args.back();
    std::optional<pdx::OutputTarget> target;
    if (output != "-") {
        target.emplace(outputTarget(output, opt.force));
        std::vector<pdx::ReadFiles> read{{pdx::fileIdOf(pdx::OutputFolder(args[0]).fd()), {}}};
        for (const std::string& n : names)
            read.push_back(tables.readFiles(n));
        checkOutput(*target, output, read, opt.force);
    }
    return cli::writeSqlScript(names, open, options, target);
}

int run(int argc, char** argv)
{
    const Options opt = parseOptions(argc, argv);
    const std::vector<std::string>& args = opt.args;
    if (opt.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (opt.version) {
        std::fputs("pdxexport " PDX_VERSION "\n", stdout);
        std::fputs(pdx::tr("Free software under the MIT License; there is NO WARRANTY.\n"), stdout);
        return 0;
    }
    if (opt.check)
        return runCheck(opt);
    if (opt.recursive)
        throw UsageError{pdx::tr("--recursive goes with --check")};
    if (opt.formatName == "text")
        cli::setFormat(opt.formatName, g_format); // an unknown format but with --check
    if (opt.list && opt.all)
        throw UsageError{pdx::tr("--list and --all do not go together")};
    if (opt.list && opt.count)
        throw UsageError{pdx::tr("--list and --count do not go together")};
    if (opt.null && !opt.list)
        throw UsageError{pdx::tr("--null goes with --list only")};
    const bool migrating = opt.to || g_format.format == cli::Format::Sql || opt.dialect || !opt.migrateOptions.empty();
    if (!salvage.reportPath.empty() && !salvage.on && !migrating && g_format.format != cli::Format::Sqlite)
        throw UsageError{pdx::tr("--report goes with --salvage, --to, --format sql or --format sqlite")};
    if (opt.describe && (opt.list || opt.all || opt.count))
        throw UsageError{pdx::tr("--describe goes with none of --list, --all and --count")};
    if (opt.list) {
        if (args.size() != 1)
            throw UsageError{pdx::tr("--list takes one folder")};
        return listTables(args[0], opt.null);
    }
    if (opt.to || g_format.format == cli::Format::Sql || opt.dialect || !opt.migrateOptions.empty())
        return migrate(opt);
    const bool database = g_format.format == cli::Format::Sqlite || g_format.format == cli::Format::Xlsx;
    for (const std::string& o : opt.textOptions)
        if (database && !(o == "--strict" && g_format.format == cli::Format::Sqlite))
            throw UsageError{pdx::trf("%s goes with --format csv or tsv only", {o})};
    // The SQLite export carries the tables' structure: --strict fails a
    // table whose rows break a rule of it.
    cli::structureRun.strict = g_format.format == cli::Format::Sqlite && g_format.csv.strict;
    if (cli::isJson(g_format.format))
        checkJsonOptions(opt);
    if (opt.blobsOnly && !opt.blobs)
        throw UsageError{pdx::tr("--blobs-only goes with --blobs")};
    if (opt.blobs && database)
        throw UsageError{pdx::tr("--blobs goes with --format csv, tsv, json or ndjson only")};
    // A password file that cannot be read is a mistake on the command line,
    // found before any table is read.
    try {
        passwords = std::make_unique<pdxexport::PasswordSource>(opt.passwordFile);
    } catch (const std::runtime_error& e) {
        throw UsageError{e.what()};
    }
    // The report is an output like any other, checked before any table is
    // read: never a Paradox file's name in the tables' folder (a table's
    // .DB or .MB among them), never the export's own output, an existing
    // file only with --force.
    if (!salvage.reportPath.empty() && !args.empty()) {
        std::optional<pdx::OutputTarget>& report = salvage.on ? salvage.report : cli::structureRun.report;
        cli::structureRun.reportPath = salvage.reportPath;
        report.emplace(outputTarget(salvage.reportPath, opt.force));
        const pdx::OutputFolder tables(args[0]);
        checkOutput(*report, salvage.reportPath, {{pdx::fileIdOf(tables.fd()), {}}}, opt.force);
        // The export's output: the third argument, or with --all the
        // database file that is the second.
        const std::string* output = !opt.all && args.size() == 3 ? &args[2]
            : opt.all && database && args.size() == 2                ? &args[1]
                                                                     : nullptr;
        if (output && *output != "-") {
            const pdx::OutputTarget out = pdx::OutputTarget::forPath(*output, pdx::ReplacePolicy::refuse());
            if (out.fileName() == report->fileName()
                && pdx::fileIdOf(out.folder().fd()) == pdx::fileIdOf(report->folder().fd()))
                throw UsageError{pdx::tr("--report names the export's own output")};
        }
    }
    if (opt.describe) {
        if (args.empty() || args.size() > 2)
            throw UsageError{pdx::tr("--describe takes a folder and, if one table, its name")};
        return describeTables(args[0], args.size() == 2 ? std::optional<std::string>(args[1]) : std::nullopt);
    }
    if (opt.query || opt.shortcuts.any())
        return finishSalvage(exportQuery(opt));
    if (opt.count) {
        if (opt.all && args.size() != 1)
            throw UsageError{pdx::tr("--count --all takes one folder")};
        if (!opt.all && args.size() != 2)
            throw UsageError{pdx::tr("--count takes a folder and a table")};
        if (opt.all)
            return finishSalvage(countAll(args[0]));
        pdx::checkDatabaseFolder(args[0]);
        const pdx::TableFolder tables(args[0]);
        return finishSalvage(countTable(tables, tables.match(args[1])));
    }
    if (opt.blobsOnly)
        return finishSalvage(blobsOnly(opt));
    if (opt.all) {
        if (args.size() != 2)
            throw UsageError{database ? pdx::tr("--all takes a folder and an output file")
                                      : pdx::tr("--all takes a folder and an output folder")};
        if (args[1] == "-")
            throw UsageError{database ? pdx::tr("--all writes to an output file, not to standard output")
                                      : pdx::tr("--all writes to an output folder, not to standard output")};
        if (database) {
            pdx::checkDatabaseFolder(args[0]);
            const pdx::OutputTarget target = outputTarget(args[1], opt.force);
            const pdx::TableFolder tables(args[0]);
            const std::vector<std::string> names = tablesOf(tables);
            std::vector<pdx::ReadFiles> read{{pdx::fileIdOf(pdx::OutputFolder(args[0]).fd()), {}}};
            for (const std::string& n : names)
                read.push_back(tables.readFiles(n));
            checkOutput(target, args[1], read, opt.force);
            cli::structureRun.openMaster = masterOpener(tables);
            return cli::exportToDatabase(g_format.format, names,
                [&](const std::string& name) { return openTable(tables, name); }, target);
        }
        if (opt.blobs) {
            // The tables' folders named in table order, whichever thread
            // exports which table.
            useBlobs(*opt.blobs, args[1], opt.force)->nameTables(pdx::TableFolder(args[0]).candidates());
        }
        return finishSalvage(exportAll(args[0], args[1], opt.force));
    }
    if (database) {
        if (args.size() != 3 || args[2] == "-")
            throw UsageError{pdx::tr("--format sqlite and xlsx write to an output file")};
        pdx::checkDatabaseFolder(args[0]);
        const pdx::OutputTarget target = outputTarget(args[2], opt.force);
        const pdx::TableFolder tables(args[0]);
        const std::string name = tables.match(args[1]);
        checkOutput(target, args[2], {tables.readFiles(name)}, opt.force);
        cli::structureRun.openMaster = masterOpener(tables);
        return cli::exportToDatabase(g_format.format, {name},
            [&](const std::string& n) { return openTable(tables, n); }, target);
    }
    if (args.size() < 2 || args.size() > 3)
        throw UsageError{pdx::tr(args.empty()         ? N_("no folder given")
                                 : args.size() == 1 ? N_("no table given")
                                                    : N_("too many arguments"))};
    pdx::checkDatabaseFolder(args[0]);
    const bool toStdout = args.size() == 2 || args[2] == "-";
    std::optional<pdx::OutputTarget> target;
    if (!toStdout)
        target.emplace(outputTarget(args[2], opt.force));
    if (opt.blobs)
        useBlobs(*opt.blobs, toStdout ? "." : target->folder().path(), opt.force);
    const pdx::TableFolder tables(args[0]);
    const std::string name = tables.match(args[1]);
    if (toStdout) {
        exportToStdout(tables, name);
    } else {
        checkOutput(*target, args[2], {tables.readFiles(name)}, opt.force);
        exportToFile(tables, name, *target);
    }
    return finishSalvage(0);
}

// --query, or --columns, --where, --order-by, --limit over one table: SQL
// over the folder's tables, its result written as an export is.
int exportQuery(const Options& opt)
{
    const std::vector<std::string>& args = opt.args;
    if (opt.all || opt.count)
        throw UsageError{pdx::tr("--query and the options that pick records go with neither --all nor --count")};
    if (opt.query && opt.shortcuts.any())
        throw UsageError{pdx::tr("--columns, --where, --order-by and --limit go with a table, not with --query")};
    if (cli::isJson(g_format.format) || opt.blobs)
        throw UsageError{pdx::tr("--query and the options that pick records write --format csv, tsv, sqlite or xlsx")};
    const std::size_t outputArg = opt.query ? 1 : 2;
    if (args.size() < outputArg || args.size() > outputArg + 1)
        throw UsageError{opt.query ? pdx::tr("--query takes a folder and, if not standard output, an output file")
                         : args.size() < 2 ? pdx::tr(args.empty() ? N_("no folder given") : N_("no table given"))
                                           : pdx::tr("too many arguments")};
    const bool toStdout = args.size() == outputArg || args[outputArg] == "-";
    const bool database = g_format.format == cli::Format::Sqlite || g_format.format == cli::Format::Xlsx;
    if (database && toStdout)
        throw UsageError{pdx::tr("--format sqlite and xlsx write to an output file")};
    pdx::checkDatabaseFolder(args[0]);
    std::optional<pdx::OutputTarget> target;
    if (!toStdout)
        target.emplace(outputTarget(args[outputArg], opt.force));
    const pdx::TableFolder tables(args[0]);
    const std::vector<std::string> names = tablesOf(tables);
    if (target) {
        // Any table may be read: none of their files, nor the folder's names.
        std::vector<pdx::ReadFiles> read{{pdx::fileIdOf(pdx::OutputFolder(args[0]).fd()), {}}};
        for (const std::string& n : names)
            read.push_back(tables.readFiles(n));
        checkOutput(*target, args[outputArg], read, opt.force);
    }
    cli::Query query;
    std::string resultName = "query";
    if (opt.query) {
        query.sql = *opt.query;
    } else {
        resultName = tables.match(args[1]);
        const auto at = std::find(names.begin(), names.end(), resultName);
        if (at == names.end())
            throw pdx::EngineError(pdx::trf("%s: no such table", {resultName}));
        query = cli::shortcutQuery(cli::sqlTableNames(names)[static_cast<std::size_t>(at - names.begin())], opt.shortcuts);
    }
    const pdx::CsvResult r = cli::runQuery(query, names,
        [&](const std::string& n) {
            // SQLite passes on a message: the whole of it, causes included.
            try {
                return openTable(tables, n);
            } catch (const std::exception& e) {
                throw std::runtime_error(n + ": " + describe(e));
            }
        },
        g_format, target, resultName,
        [&](const std::string& n, const pdx::Table& t) {
            cli::reportUndecoded(n, t);
            noteFindings(t);
        });
    cli::reportReplaced(resultName, r, g_format.csv);
    return 0;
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
    say(std::string(pdx::tr("cannot write to standard output")) + (e ? std::string(": ") + std::strerror(e) : ""));
    return 1;
}

// The messages in the user's language (LANG, LC_ALL, LC_MESSAGES), printed
// in the character set of the user's locale (LC_CTYPE). The other
// categories stay "C": the workbook's numbers pass through strtod and the
// library's printf, which would read and write a decimal comma under
// LC_NUMERIC, and nothing else of the output may change with the locale.
//
// The catalogues lie beside the program, at the install's share/locale
// seen from its bin folder: where the package installs them, under any
// prefix, and in the build tree, where the build puts them at the same
// place seen from the program's folder there.
void useUserLanguage()
{
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    std::string dir = PDX_LOCALEDIR;
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0 && std::string_view(PDX_LOCALEDIR_FROM_BINDIR).front() != '/') {
        std::string here(exe, static_cast<std::size_t>(n));
        here.erase(here.rfind('/') + 1);
        here += PDX_LOCALEDIR_FROM_BINDIR;
        if (::access(here.c_str(), X_OK) == 0)
            dir = here;
    }
    ::bindtextdomain("pdxexport", dir.c_str());
    pdx::useTranslations("pdxexport");
}

} // namespace

int main(int argc, char** argv)
{
    useUserLanguage();
    // A reader that closes the pipe early (`| head`) ends the program by
    // SIGPIPE, quietly, as it ends other tools; set here in case the parent
    // left it ignored, which would turn it into a "Broken pipe" message.
    std::signal(SIGPIPE, SIG_DFL);
    // A file-size limit makes a write fail with a message instead of ending
    // the process, and SIGINT, SIGTERM, SIGHUP and SIGPIPE remove a
    // temporary name before they end it.
    pdx::protectFileWrites();
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const UsageError& u) {
        say(u.message);
        std::fputs(pdx::tr("Try 'pdxexport --help'.\n"), stderr);
        status = 2;
    } catch (const cli::SqlError& e) {
        say(e.what());
        status = 2;
    } catch (const std::exception& e) {
        say(describe(e));
        status = 1;
    }
    return closeStandardOutput(status);
}
