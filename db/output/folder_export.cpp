// SPDX-License-Identifier: MIT
#include "output/folder_export.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "files/error.h"
#include "files/i18n.h"
#include "files/file_batch.h"
#include "files/parallel.h"
#include "format/codepage.h"
#include "format/codepage_guess.h"
#include "output/text_output.h"

namespace pdx {

namespace {

// One folder export: the output folder, its two batches, and the export of
// one table into a batch.
class FolderExport {
public:
    FolderExport(const TableFolder& tables, std::shared_ptr<const OutputFolder> out, const FolderExportOptions& options,
        const FolderTableOpener& open)
        : tables_(tables), out_(std::move(out)), options_(options), open_(open)
    {
    }

    // Exports `table` into `batch`; with `mayAsk` the opener may ask (the
    // calling thread only). False when the table is to be done again so.
    bool exportOne(FileBatch& batch, TableOutcome& run, const std::string& table, bool mayAsk) const
    {
        run = {};
        run.table = table;
        try {
            if (!tables_.isTable(table)) {
                run.notATable = true;
                return true;
            }
            // The target first: its name, the table's files and what is
            // under the name are checked before the table is opened (a
            // file of the table is said so, not that it exists), the
            // files opened again before it is read.
            const OutputTarget target(out_, table + options_.extension,
                options_.ifTaken == ReplacePolicy::Kind::Replace ? ReplacePolicy::replace() : ReplacePolicy::refuse());
            target.refuseReads(tables_.readFiles(table));
            target.refuseTaken();
            const std::unique_ptr<Table> t = open_(tables_, table, mayAsk);
            if (!t && !mayAsk)
                return false;
            if (!t)
                throw std::logic_error("the table opener gave no table");
            run.codePage = t->codePage();
            run.unknownCodePage = !t->decoder().known();
            target.refuseReads(readFilesOf(*t));
            if (FileDescriptor stream = target.openStream()) {
                // A device or a FIFO takes the text as it comes.
                run.result = writeTextStream(*t, stream.get(), target.path(), {}, options_.csv);
                if (stream.close() != 0)
                    throw std::system_error(errno, std::generic_category(), "cannot write \"" + target.path() + "\"");
                if (options_.keepDamage)
                    run.damage = t->damage();
                return true;
            }
            // (A file that another program puts under the name meanwhile is
            // still never replaced unless the policy says so: naming the
            // file is the last step, see FileBatch.)
            const FileBatch::Slot slot = [&] {
                try {
                    return batch.add(target);
                } catch (const std::system_error&) {
                    if (out_->removed())
                        throw out_->removedError(target.path());
                    throw;
                }
            }();
            try {
                run.result = writeTextInto(*t, slot.fd, target.path(), {}, options_.csv);
            } catch (...) {
                batch.drop(slot.id);
                throw;
            }
            batch.written(slot.id);
            run.replaced = t->decoder().replaced();
            if (run.replaced != 0)
                run.suggestedCodePage = guessCodePage(*t).codePage;
            if (options_.keepDamage)
                run.damage = t->damage();
        } catch (...) {
            run.error = std::current_exception();
        }
        return true;
    }

    // What commit() could not name, as the tables' outcomes.
    TableOutcome failure(const FileBatch::Failure& f) const
    {
        TableOutcome o;
        o.table = f.name.substr(0, f.name.size() - options_.extension.size());
        const std::string path = out_->pathOf(f.name);
        if (f.error != EEXIST && out_->removed()) {
            o.error = std::make_exception_ptr(out_->removedError(path));
            return o;
        }
        o.error = std::make_exception_ptr(f.error == EEXIST
                ? EngineError(EngineError::Kind::TargetExists, trf("cannot write \"%s\": the table already exists", {path}),
                      EngineError::Facts{path, {}, EEXIST, 0, 0})
                : EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path, std::strerror(f.error)}),
                      EngineError::Facts{path, {}, f.error, 0, 0}));
        return o;
    }

private:
    const TableFolder& tables_;
    std::shared_ptr<const OutputFolder> out_;
    const FolderExportOptions& options_;
    const FolderTableOpener& open_;
};

// The largest batch: every file of both batches stays open until it is
// named, within the limit of open files, with room for the tables being
// read. Without unnamed files each file has a hidden name until it is
// named, and the signal handlers keep only a few of those.
std::size_t largestBatch(bool unnamedFiles)
{
    std::size_t maxBatch = unnamedFiles ? 256 : 4;
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        maxBatch = std::clamp<std::size_t>((files.rlim_cur > 64 ? files.rlim_cur - 64 : 0) / 2, 1, maxBatch);
    return maxBatch;
}

} // namespace

FolderExportSummary exportFolder(const std::string& folder, const std::string& outdir,
    const FolderExportOptions& options, const FolderTableOpener& open,
    const std::function<void(TableOutcome&)>& report, const Progress& progress)
{
    checkDatabaseFolder(folder);
    // The folder is read once; every table is found in that listing.
    // Each file's header is looked at by the thread that exports it: a
    // file that is no table is passed over as the listing would.
    const TableFolder tables(folder);
    const std::vector<std::string> names = tables.candidates();
    // A folder made here holds nothing yet: no name to look up, no table's
    // file.
    const bool madeHere = mkdir(outdir.c_str(), 0777) == 0;
    if (!madeHere && errno != EEXIST) {
        const int e = errno;
        throw EngineError(EngineError::Kind::CannotCreate, trf("cannot create the folder \"%s\": %s", {outdir, std::strerror(e)}),
            EngineError::Facts{outdir, {}, e, 0, 0});
    }
    const auto out = std::make_shared<const OutputFolder>(outdir, madeHere);
    // A folder that takes no new file fails once, before the first table,
    // rather than once for every table.
    out->refuseUnwritable();
    const FolderExport work(tables, out, options, open);

    FolderExportSummary summary;
    std::size_t notTables = 0;
    const auto hand = [&](TableOutcome& o) {
        if (o.notATable) {
            ++notTables;
            return;
        }
        summary.failed += o.error ? 1 : 0;
        report(o);
    };

    // Each table is read and written into an unnamed file of a batch, by as
    // many workers as there are cores (each takes the next table); then
    // the whole batch is made durable at once and its files get their
    // names. A folder of many small tables pays about one flush a batch
    // instead of two a file, and a crash never leaves a partial file under
    // a final name. Two batches take turns: one is flushed and named on a
    // thread of its own while the next is written. Outcomes are kept and
    // handed back in table order.
    FileBatch batches[2] = {FileBatch(out), FileBatch(out)};
    std::mutex progressMutex;
    std::size_t tablesDone = 0;

    // A batch written and being made durable, handed back once that is done.
    struct Committing {
        std::vector<TableOutcome> runs;
        FileBatch* batch = nullptr;
        std::vector<FileBatch::Failure> failures;
    };
    Committing committing;
    // Flushes and names the batch before while the next is written; joined
    // by its destructor however the loop ends.
    Workers flusher;
    const auto finish = [&](Committing& c) {
        if (!c.batch)
            return;
        flusher.join();
        for (TableOutcome& run : c.runs)
            hand(run);
        for (const FileBatch::Failure& f : c.failures) {
            TableOutcome o = work.failure(f);
            hand(o);
        }
        c = {};
    };

    const std::size_t maxBatch = largestBatch(batches[0].unnamedFiles() && batches[1].unnamedFiles());
    std::size_t batchSize = maxBatch;
    const std::size_t workers = coreCount(4);
    for (std::size_t from = 0, k = 0; from < names.size(); from += batchSize, ++k) {
        // The last batch is flushed while nothing else is left to do: past
        // one batch, batches shrink towards the end (half of what is left)
        // to keep it short.
        // A folder removed meanwhile takes no more files: the run stops
        // once, not once for every table left.
        if (from > 0 && out->removed()) {
            finish(committing);
            throw out->removedError({});
        }
        const std::size_t left = names.size() - from;
        batchSize = left <= maxBatch ? left : std::clamp<std::size_t>(left / 2, std::min<std::size_t>(64, maxBatch), maxBatch);
        FileBatch& batch = batches[k % 2];
        const std::size_t to = std::min(names.size(), from + batchSize);
        std::vector<TableOutcome> runs(to - from);
        std::vector<char> askFirst(to - from, 0);
        {
            Workers run;
            const auto body = [&] {
                for (std::size_t i; (i = from + run.take(to - from)) < to;) {
                    askFirst[i - from] = !work.exportOne(batch, runs[i - from], names[i], false);
                    if (progress) {
                        const std::lock_guard lock(progressMutex);
                        progress(++tablesDone, names.size());
                    }
                }
            };
            try {
                run.start(static_cast<unsigned>(std::min(workers, to - from) - 1), [&](unsigned) { body(); });
            } catch (const std::system_error&) {
                // Fewer threads: the calling one does the rest.
            }
            run.work(body);
            run.join();
        }
        // The batch before is handed back now, so that outcomes keep the
        // tables' order.
        finish(committing);
        // Tables that need what only asking gives: asked for here, on this
        // thread.
        for (std::size_t i = from; i < to; ++i)
            if (askFirst[i - from])
                work.exportOne(batch, runs[i - from], names[i], true);
        committing.runs = std::move(runs);
        committing.batch = &batch;
        try {
            flusher.start([&c = committing] { c.failures = c.batch->commit(); });
        } catch (const std::system_error&) {
            committing.failures = batch.commit();
        }
    }
    finish(committing);

    summary.tables = names.size() - notTables;
    return summary;
}

} // namespace pdx
