// SPDX-License-Identifier: MIT
#include "migrate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "files/error.h"
#include "files/i18n.h"
#include "format/structure.h"
#include "output/text_output.h"

namespace cli {

pdx::SqlDialect parseDialect(const std::string& v)
{
    if (v == "postgresql" || v == "postgres" || v == "pg")
        return pdx::SqlDialect::PostgreSql;
    if (v == "mysql" || v == "mariadb")
        return pdx::SqlDialect::MySql;
    if (v == "sqlite")
        return pdx::SqlDialect::Sqlite;
    throw std::invalid_argument(pdx::trf("unknown dialect \"%s\" (postgresql, mysql, sqlite)", {v}));
}

namespace {

// A percent line on standard error for the table being loaded, only on a
// terminal.
class Percent {
public:
    explicit Percent(std::string label) : label_(std::move(label)), on_(isatty(2) == 1) {}
    ~Percent() { clear(); }
    Percent(const Percent&) = delete;
    Percent& operator=(const Percent&) = delete;
    void operator()(std::uint64_t done, std::uint64_t total)
    {
        if (!on_ || total == 0)
            return;
        const int p = static_cast<int>(done * 100 / total);
        if (p == shown_ || std::chrono::steady_clock::now() - start_ < std::chrono::milliseconds(500))
            return;
        shown_ = p;
        const std::string line = "pdxexport: " + label_ + " " + std::to_string(p) + "%";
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
    }

private:
    std::string label_;
    bool on_;
    int shown_ = -1;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Says how a name the dialect could not hold was changed.
void sayRename(const pdx::SqlRename& r, pdx::SqlDialect d)
{
    if (r.table.empty())
        say(pdx::trf("table \"%s\" is \"%s\" in %s", {r.from, r.to, pdx::sqlDialectName(d)}));
    else
        say(pdx::trf("%s: field \"%s\" is \"%s\" in %s", {r.table, r.from, r.to, pdx::sqlDialectName(d)}));
}

pdx::SqlTable formOf(const pdx::Table& t, const std::string& table, const std::string& sqlName,
    pdx::SqlNames& names)
{
    std::vector<pdx::SqlRename> renames;
    if (sqlName != table)
        renames.push_back({"", table, sqlName});
    pdx::SqlTable form = pdx::describeForSql(t, sqlName, names, &renames);
    form.sourceName = table;
    for (const pdx::SqlRename& r : renames)
        sayRename(r, names.dialect());
    return form;
}

// The run's tables and their SQL names, named in order as before.
pdx::SqlRunTables runTables(const std::vector<std::string>& names, const TableOpener& open, pdx::SqlNames& sqlNames)
{
    pdx::SqlRunTables run;
    for (const std::string& n : names)
        run.names.emplace_back(n, sqlNames.table(n));
    run.open = structureRun.openMaster ? structureRun.openMaster : open;
    return run;
}

} // namespace

StructureRun structureRun;

void carryStructure(const pdx::Table& t, pdx::SqlTable& form, pdx::SqlNames& names, const pdx::SqlRunTables& run)
{
    pdx::addStructure(form, t, pdx::readStructure(t), names, run);
    pdx::checkRules(t, form, names.dialect(), run);
    if (!structureRun.strict)
        return;
    // Every broken rule is named.
    std::string why;
    for (const pdx::SqlRule& r : form.rules) {
        if (!pdx::brokenRule(r))
            continue;
        why += why.empty() ? "--strict: " : "; ";
        if (!r.counted)
            why += pdx::trf("%s cannot be checked: %s", {r.text, r.why});
        else
            why += pdx::trnf("%s row breaks %s", "%s rows break %s", r.violations,
                {std::to_string(r.violations), r.text});
    }
    if (why.empty())
        return;
    // The report lists the table that failed too, by its broken rules.
    for (pdx::SqlRule r : form.rules) {
        if (!pdx::brokenRule(r))
            continue;
        const std::string failed = pdx::tr("--strict failed the table");
        r.why = r.why.empty() ? failed : r.why + "; " + failed;
        structureRun.rules.emplace_back(form.sourceName, std::move(r));
    }
    throw std::runtime_error(why);
}

void sayRules(const std::string& table, const pdx::SqlTable& form)
{
    for (const pdx::SqlRule& r : form.rules) {
        structureRun.rules.emplace_back(table, r);
        const std::string count = std::to_string(r.violations);
        if (r.state == pdx::SqlRuleState::NotValid) {
            if (r.counted)
                say(pdx::trnf("warning: %s: %s added NOT VALID: %s row breaks it",
                    "warning: %s: %s added NOT VALID: %s rows break it", r.violations, {table, r.text, count}));
            else
                say(pdx::trf("warning: %s: %s added NOT VALID: %s", {table, r.text, r.why}));
        } else if (r.state == pdx::SqlRuleState::LeftOut) {
            if (r.violations > 0)
                say(pdx::trnf("warning: %s: %s left out: %s row breaks it",
                    "warning: %s: %s left out: %s rows break it", r.violations, {table, r.text, count}));
            else
                say(pdx::trf("warning: %s: %s left out: %s", {table, r.text, r.why}));
        }
    }
}

namespace {

// A report field on one line, without tabs.
std::string reportField(std::string s)
{
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return s;
}

} // namespace

bool writeStructureReport()
{
    if (!structureRun.report)
        return true;
    std::string text = "table\trule\tname\tstate\trows\twhat\twhy\n";
    for (const auto& [table, r] : structureRun.rules)
        text += reportField(table) + "\t" + pdx::sqlRuleKindName(r.kind) + "\t" + reportField(r.name) + "\t"
            + pdx::sqlRuleStateName(r.state) + "\t" + (r.counted ? std::to_string(r.violations) : "?") + "\t"
            + reportField(r.text) + "\t" + reportField(r.why) + "\n";
    try {
        structureRun.report->writeWhole(text);
    } catch (const std::exception& e) {
        say(pdx::trf("cannot write the report \"%s\": %s", {structureRun.reportPath, describe(e)}));
        return false;
    }
    return true;
}

int migrateToServer(const std::string& uri, const std::vector<std::string>& names, const TableOpener& open,
    const pdx::ServerLoadOptions& options)
{
    std::unique_ptr<pdx::ServerLoader> loader = pdx::isMySqlTarget(uri) ? pdx::connectMySql(uri, options)
                                                                        : pdx::connectPostgreSql(uri, options);
    pdx::SqlNames sqlNames(loader->dialect());
    const pdx::SqlRunTables run = runTables(names, open, sqlNames);
    const bool structure = options.ifExists != pdx::IfTableExists::Append;
    loader->begin();
    std::size_t failed = 0;
    std::vector<pdx::SqlTable> loaded;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        try {
            const std::unique_ptr<pdx::Table> t = open(n);
            pdx::SqlTable form = formOf(*t, n, run.names[i].second, sqlNames);
            if (structure)
                carryStructure(*t, form, sqlNames, run);
            Percent percent(n);
            loader->load(*t, form, [&](std::uint64_t done, std::uint64_t total) { percent(done, total); });
            percent.clear();
            reportUndecoded(n, *t);
            loaded.push_back(std::move(form));
        } catch (const std::exception& e) {
            say(pdx::trf("%s: not loaded: %s", {n, describe(e)}));
            ++failed;
            if (options.singleTransaction) {
                loader->abandon();
                say(pdx::tr("--single-transaction: no table was kept"));
                writeStructureReport();
                return 1;
            }
        }
    }
    // The links, once every master has its key: a master that was not
    // loaded leaves its links out.
    for (pdx::SqlTable& form : loaded) {
        for (pdx::SqlRule& r : form.rules) {
            if (r.kind != pdx::SqlRuleKind::ForeignKey || r.state == pdx::SqlRuleState::LeftOut)
                continue;
            const bool there = std::any_of(loaded.begin(), loaded.end(),
                [&](const pdx::SqlTable& m) { return m.name == r.refTable; });
            if (!there) {
                r.state = pdx::SqlRuleState::LeftOut;
                r.why = pdx::trf("the master table %s was not loaded", {r.master});
                form.foreignKeys.erase(std::remove_if(form.foreignKeys.begin(), form.foreignKeys.end(),
                                           [&](const pdx::SqlForeignKey& f) { return f.name == r.name; }),
                    form.foreignKeys.end());
            }
        }
        loader->addForeignKeys(form);
    }
    loader->finish();
    for (const pdx::SqlTable& form : loaded)
        sayRules(form.sourceName, form);
    if (!writeStructureReport() && !failed)
        return 1;
    if (failed)
        say(pdx::trf("%s of %s tables failed", {std::to_string(failed), std::to_string(names.size())}));
    return failed ? 1 : 0;
}

int writeSqlScript(const std::vector<std::string>& names, const TableOpener& open,
    const pdx::SqlScriptOptions& options, const std::optional<pdx::OutputTarget>& target)
{
    // Every table is opened first: the script makes them all before their
    // data. A table that cannot be opened fails the script.
    std::vector<std::unique_ptr<pdx::Table>> tables;
    std::vector<const pdx::Table*> read;
    std::vector<pdx::SqlTable> forms;
    pdx::SqlNames sqlNames(options.dialect);
    const pdx::SqlRunTables run = runTables(names, open, sqlNames);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        tables.push_back(open(n));
        if (target)
            target->refuseReads(pdx::readFilesOf(*tables.back()));
        read.push_back(tables.back().get());
        forms.push_back(formOf(*tables.back(), n, run.names[i].second, sqlNames));
        if (options.ifExists != pdx::IfTableExists::Append) {
            try {
                carryStructure(*tables.back(), forms.back(), sqlNames, run);
            } catch (const std::exception& e) {
                writeStructureReport();
                throw std::runtime_error(n + ": " + e.what());
            }
        }
    }
    std::unique_ptr<pdx::PathOutput> file;
    int fd = STDOUT_FILENO;
    std::string path = "standard output";
    struct Closer {
        int fd = -1;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer;
    if (target) {
        file = std::make_unique<pdx::PathOutput>(*target);
        fd = ::open(file->path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            throw pdx::EngineError(pdx::trf("cannot write \"%s\": %s", {target->path(), std::strerror(errno)}));
        closer.fd = fd;
        path = target->path();
    }
    const auto sink = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t w = ::write(fd, bytes.data(), bytes.size());
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                throw pdx::EngineError(pdx::trf("cannot write \"%s\": %s", {path, std::strerror(errno)}));
            bytes.remove_prefix(static_cast<std::size_t>(w));
        }
    };
    Percent percent("--format sql");
    pdx::writeSqlScript(read, forms, options, sink, [&](std::size_t, std::uint64_t done, std::uint64_t total) {
        percent(done, total);
    });
    percent.clear();
    if (target) {
        if (::fsync(fd) != 0 && errno != EINVAL)
            throw pdx::EngineError(pdx::trf("cannot write \"%s\": %s", {path, std::strerror(errno)}));
        ::close(fd);
        closer.fd = -1;
        file->finish();
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        reportUndecoded(names[i], *tables[i]);
    for (const pdx::SqlTable& form : forms)
        sayRules(form.sourceName, form);
    return writeStructureReport() ? 0 : 1;
}

} // namespace cli
