// SPDX-License-Identifier: MIT
#include "format/table_check.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <system_error>

#include "files/error.h"
#include "files/files.h"
#include "files/names.h"
#include "files/parallel.h"
#include "format/bytes.h"
#include "format/codepage.h"
#include "format/codepage_guess.h"
#include "format/crypt.h"
#include "format/lock_files.h"
#include "format/primary_index.h"
#include "format/structure.h"
#include "format/table_folder.h"

namespace fs = std::filesystem;

namespace pdx {
namespace {

// One folder of the check: its tables, its files by their lower-case
// names (to find a table's .PX in any case), its lock files.
struct CheckedFolder {
    std::string relative;
    std::string path;
    std::unique_ptr<TableFolder> tables;
    std::vector<std::string> names;
    std::map<std::string, std::string> files; // lower case -> as named
    FolderLocks locks;
};

void add(std::vector<CheckProblem>& to, std::string code, Message text)
{
    to.push_back(CheckProblem{std::move(code), std::move(text)});
}

// The message of a failure in English and in the user's language.
Message failureMessage(const std::exception& e)
{
    const std::string shown = innermostMessage(e);
    const EngineError* inner = innermostEngineError(e);
    if (const auto* reader = dynamic_cast<const Error*>(inner))
        return Message{reader->english(), shown};
    return Message{shown, shown};
}

// A sample of the table's text for the code-page guess, as sampleText
// takes it, gathered while the table is read anyway.
class TextSample {
public:
    explicit TextSample(const TextDecoder& decoder) : decoder_(decoder) {}

    // Counts the characters of `v` that do not decode and keeps it.
    void take(std::string_view v, std::uint64_t record)
    {
        if (std::none_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return;
        scratch_.resize(3 * v.size());
        decoder_.writeUtf8(reinterpret_cast<const std::uint8_t*>(v.data()), v.size(), scratch_.data());
        if (record >= limits_.records || values_.size() >= limits_.values || bytes_ >= limits_.bytes)
            return;
        constexpr std::size_t kMost = 16 << 10;
        values_.emplace_back(v.substr(0, kMost));
        bytes_ += values_.back().size();
    }

    const std::vector<std::string>& values() const { return values_; }

private:
    const TextDecoder& decoder_;
    SampleLimits limits_;
    std::vector<std::string> values_;
    std::size_t bytes_ = 0;
    std::string scratch_;
};

// Secondary indexes (.Xnn/.XGn with their .Ynn/.YGn) and validity checks
// (.VAL) of the table, as the structure reader finds them: its findings are
// problems of the table; `structure` says "ok", "none" (no such files) or
// "problems". The primary index is compared with the data blocks above, so
// the reader's word on a missing or unreadable .PX is not said twice.
void checkStructure(const CheckedFolder& folder, const Table& table, TableHealth& h)
{
    (void)folder;
    const TableStructure s = readStructure(table);
    bool problems = false;
    for (const Damage& d : s.findings) {
        const bool aboutPx = (d.kind == Damage::Kind::IndexFileMissing || d.kind == Damage::Kind::IndexFileDamaged)
            && (h.primaryIndex == TableHealth::PrimaryIndex::Missing
                || h.primaryIndex == TableHealth::PrimaryIndex::Unreadable)
            && (d.detail.find(".PX") != std::string::npos || d.detail.find(".px") != std::string::npos
                || (!h.primaryIndexFile.empty() && d.detail.find(h.primaryIndexFile) != std::string::npos));
        if (aboutPx)
            continue;
        add(h.problems, std::string(damageKindName(d.kind)),
            Message{d.detail, d.detailShown.empty() ? d.detail : d.detailShown});
        problems = true;
    }
    h.structure = problems ? "problems" : (s.indexes.empty() && s.validityFile.empty() ? "none" : "ok");
}

// The primary index of the table against the keys of its data blocks.
void checkPrimaryIndex(const CheckedFolder& folder, const Table& t, const std::vector<DataBlockKey>& keys,
                       TableHealth& h)
{
    const std::string stem = h.file.substr(0, h.file.size() - std::min<std::size_t>(h.file.size(), 3));
    const auto found = folder.files.find(lowerAscii(stem) + ".px");
    const bool keyed = t.keyFieldCount() > 0;
    if (found == folder.files.end()) {
        if (keyed) {
            h.primaryIndex = TableHealth::PrimaryIndex::Missing;
            add(h.problems, "primary-index-missing",
                message("the table has a key but no primary index file (%s.PX)", {stem}));
        }
        return;
    }
    h.primaryIndexFile = found->second;
    if (!keyed) {
        h.primaryIndex = TableHealth::PrimaryIndex::Stale;
        add(h.problems, "primary-index-stale",
            message("%s is there, but the table has no key", {found->second}));
        return;
    }
    try {
        const std::unique_ptr<ByteSource> source = fileSource(joinPath(folder.path, found->second));
        const PrimaryIndex index = readPrimaryIndex(*source);
        const std::vector<Field> keyFields(t.fields().begin(), t.fields().begin() + t.keyFieldCount());
        const std::vector<Message> differ = comparePrimaryIndex(index, keyFields, keys);
        if (differ.empty()) {
            h.primaryIndex = index.isProtected ? TableHealth::PrimaryIndex::NotChecked
                                               : TableHealth::PrimaryIndex::Consistent;
            return;
        }
        h.primaryIndex = TableHealth::PrimaryIndex::Stale;
        for (const Message& m : differ)
            add(h.problems, "primary-index-stale", m);
    } catch (const std::exception& e) {
        h.primaryIndex = TableHealth::PrimaryIndex::Unreadable;
        add(h.problems, "primary-index-unreadable", failureMessage(e));
    }
}

// Reads every block, record and blob value of `t` once: the keys of the
// data blocks, the text that does not decode, what a salvaging export
// would write.
void readTable(const CheckedFolder& folder, const Table& t, TableHealth& h)
{
    const std::vector<Field>& fields = t.fields();
    std::vector<std::size_t> alpha, memo, blobs;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].type == FieldType::Alpha)
            alpha.push_back(i);
        else if (fields[i].type == FieldType::Memo)
            memo.push_back(i);
        else if (isBlobType(fields[i].type))
            blobs.push_back(i);
    }
    std::uint32_t keyBytes = 0;
    for (int i = 0; i < t.keyFieldCount(); ++i)
        keyBytes += fields[static_cast<std::size_t>(i)].length;
    const bool hasBlobs = !memo.empty() || !blobs.empty();
    if (hasBlobs) {
        h.blobFile = folder.tables->blobFile(h.file);
        h.blob = h.blobFile.empty() ? TableHealth::Blob::Missing : TableHealth::Blob::Present;
    }

    TextSample sample(t.decoder());
    std::vector<DataBlockKey> keys;
    try {
        TableReader reader(t);
        const std::size_t blocks = reader.blockCount();
        const std::uint32_t size = t.recordSize();
        std::uint64_t record = 0;
        for (std::size_t i = 0; i < blocks; ++i) {
            std::uint32_t count = 0;
            const std::uint8_t* b = reader.block(i, count, blocks);
            if (keyBytes > 0)
                keys.push_back({reader.blockNumber(i), reader.blockRecordCount(i),
                                std::string(reinterpret_cast<const char*>(b), keyBytes)});
            for (std::uint32_t j = 0; j < count; ++j, ++record) {
                const std::uint8_t* rec = b + std::size_t(j) * size;
                for (std::size_t f : alpha) {
                    const char* p = reinterpret_cast<const char*>(rec + fields[f].offset);
                    const void* nul = std::memchr(p, 0, fields[f].length);
                    sample.take(std::string_view(p, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p)
                                                        : fields[f].length),
                                record);
                }
                for (std::size_t f : memo)
                    sample.take(reader.blob(rec, f), record);
                for (std::size_t f : blobs)
                    (void)reader.blob(rec, f);
            }
            h.salvageRecords += count;
        }
    } catch (const std::exception& e) {
        add(h.problems, "unreadable", failureMessage(e));
    }

    h.damage = t.damage();
    bool blobMissingFound = false;
    for (const Damage& d : h.damage) {
        if (d.kind == Damage::Kind::BlobUnreadable)
            h.blob = TableHealth::Blob::Damaged;
        if (d.kind == Damage::Kind::BlobFileMissing)
            blobMissingFound = true;
        add(h.problems, std::string(damageKindName(d.kind)),
            Message{d.detail, d.detailShown.empty() ? d.detail : d.detailShown});
    }
    if (h.blob == TableHealth::Blob::Missing && !blobMissingFound)
        add(h.problems, "blob-file-missing",
            message("the table has blob fields but no blob file; values longer than their leader would be cut"));

    h.replaced = t.decoder().replaced();
    if (!h.codePageKnown)
        add(h.problems, "unknown-code-page",
            message("code page %s cannot be decoded on this system", {std::to_string(h.codePage)}));
    else if (h.replaced > 0) {
        h.suggestedCodePage = guessCodePage(sample.values(), h.codePage).codePage;
        if (h.suggestedCodePage != 0)
            add(h.problems, "undecoded-text",
                message("%s characters do not decode in code page %s; code page %s reads them",
                        {std::to_string(h.replaced), std::to_string(h.codePage), std::to_string(h.suggestedCodePage)}));
        else
            add(h.problems, "undecoded-text",
                message("%s characters do not decode in code page %s",
                        {std::to_string(h.replaced), std::to_string(h.codePage)}));
    }
    checkPrimaryIndex(folder, t, keys, h);
    checkStructure(folder, t, h);
}

TableHealth checkTable(const CheckedFolder& folder, const std::string& name, const CheckOptions& options)
{
    TableHealth h;
    h.folder = folder.relative;
    h.table = name;
    try {
        const std::string path = folder.tables->resolve(name);
        h.file = path.substr(path.rfind('/') + 1);
        h.locked = std::find(folder.locks.tables.begin(), folder.locks.tables.end(), name)
            != folder.locks.tables.end();
        if (h.locked)
            add(h.problems, "locked",
                message("a lock file names the table: an application may be writing it, and a copy taken "
                        "meanwhile may be inconsistent"));
        // The fixed header and the 0x58-0x77 extension, where the key word
        // of later versions is.
        std::array<std::uint8_t, 0x78> header{};
        bool isProtected = false;
        try {
            const std::unique_ptr<ByteSource> source = fileSource(path);
            const std::size_t got = source->read(0, header.data(), header.size());
            if (got >= kFixedHeaderSize) {
                h.blocksUsed = bytes::le16(header.data() + 0x0A);
                h.blocksInFile = bytes::le16(header.data() + 0x0C);
                h.blocksFree = h.blocksInFile > h.blocksUsed ? h.blocksInFile - h.blocksUsed : 0;
                h.versionId = header[0x39];
                h.headerRecords = bytes::le32(header.data() + 0x06);
                isProtected = headerKey(std::span<const std::uint8_t>(header.data(), got)) != 0;
            }
        } catch (const std::exception&) {
            // The open below says why the file cannot be read.
        }
        OpenOptions open;
        open.codePage = options.codePage;
        open.password = options.password;
        open.salvage = true;
        std::unique_ptr<Table> t;
        try {
            t = folder.tables->open(name, open);
        } catch (const std::exception& e) {
            const std::optional<ErrorKind> kind = tableErrorKind(e);
            if (kind == ErrorKind::NeedsPassword) {
                h.protection = TableHealth::Protection::NeedsPassword;
                add(h.problems, "needs-password",
                    message("the table is password-protected and no password was given: its data was not checked"));
            } else if (kind == ErrorKind::WrongPassword) {
                h.protection = TableHealth::Protection::WrongPassword;
                add(h.problems, "wrong-password", message("the password given does not open the table"));
            } else {
                add(h.problems, "cannot-open", failureMessage(e));
            }
            return h;
        }
        h.opened = true;
        if (isProtected)
            h.protection = TableHealth::Protection::Opened;
        h.versionId = t->versionId();
        h.codePage = t->codePage();
        h.codePageKnown = t->decoder().known();
        h.headerRecords = t->headerRecordCount();
        h.records = t->recordCount();
        readTable(folder, *t, h);
    } catch (const std::exception& e) {
        add(h.problems, "cannot-open", failureMessage(e));
    }
    return h;
}

// The folder `path` (named `relative` in the report) read for the check.
std::unique_ptr<CheckedFolder> readFolder(const std::string& path, const std::string& relative,
                                          std::vector<CheckProblem>& problems)
{
    auto f = std::make_unique<CheckedFolder>();
    f->relative = relative;
    f->path = path;
    f->tables = std::make_unique<TableFolder>(path);
    std::vector<TableFolder::LeftOut> leftOut;
    f->names = f->tables->tables(&leftOut);
    const std::string where = relative.empty() ? std::string() : relative + "/";
    for (const TableFolder::LeftOut& l : leftOut)
        add(problems, "left-out", message("%s: left out: %s", {where + l.file, l.reason}));
    std::vector<std::string> fileNames;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::string name = it->path().filename().string();
        fileNames.push_back(name);
        f->files.emplace(lowerAscii(name), name);
    }
    f->locks = findLocks(path, fileNames, f->names);
    return f;
}

} // namespace

std::string versionText(int versionId)
{
    switch (versionId) {
    case 3: return "3.0";
    case 4: return "3.5";
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: return "4.x";
    case 10:
    case 11: return "5.x";
    case 12: return "7.x";
    default: return "? (" + std::to_string(versionId) + ")";
    }
}

bool FolderHealth::healthy() const
{
    return problems.empty() && lockFiles.empty()
        && std::all_of(tables.begin(), tables.end(), [](const TableHealth& t) { return t.problems.empty(); });
}

FolderHealth checkFolder(const std::string& folder, const CheckOptions& options, const CheckProgress& progress)
{
    checkDatabaseFolder(folder);
    FolderHealth health;
    health.folder = folder;
    std::vector<std::unique_ptr<CheckedFolder>> folders;
    folders.push_back(readFolder(folder, "", health.problems));
    if (options.recursive) {
        std::vector<std::string> subfolders;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (it->is_directory(typeError) && !it->is_symlink(typeError))
                subfolders.push_back(fs::relative(it->path(), folder, typeError).string());
        }
        if (ec)
            add(health.problems, "folder-unreadable", message("%s: %s", {folder, ec.message()}));
        std::sort(subfolders.begin(), subfolders.end());
        for (const std::string& sub : subfolders) {
            try {
                folders.push_back(readFolder(joinPath(folder, sub), sub, health.problems));
            } catch (const std::exception& e) {
                add(health.problems, "folder-unreadable", failureMessage(e));
            }
        }
    }

    struct Job {
        const CheckedFolder* folder;
        const std::string* table;
    };
    std::vector<Job> jobs;
    for (const auto& f : folders) {
        for (const std::string& file : f->locks.files)
            health.lockFiles.push_back({f->relative, file});
        for (const std::string& t : f->names)
            jobs.push_back({f.get(), &t});
    }
    if (!health.lockFiles.empty()) {
        std::string names;
        for (const FolderHealth::LockFile& l : health.lockFiles)
            names += (names.empty() ? "" : ", ") + (l.folder.empty() ? l.file : l.folder + "/" + l.file);
        add(health.problems, "lock-files",
            message("the folder holds lock files (%s): an application may be using its tables, and a copy "
                    "taken while it writes may be inconsistent",
                    {names}));
    }

    health.tables.resize(jobs.size());
    std::mutex progressLock;
    std::atomic<std::uint64_t> done{0};
    Workers run;
    const auto body = [&] {
        for (std::size_t i; (i = run.take(jobs.size())) < jobs.size();) {
            health.tables[i] = checkTable(*jobs[i].folder, *jobs[i].table, options);
            const std::uint64_t n = ++done;
            if (progress) {
                std::lock_guard lock(progressLock);
                progress(n, jobs.size());
            }
        }
    };
    const unsigned threads = coreCount(16);
    if (threads > 1 && jobs.size() > 1)
        run.start(std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())) - 1, [&](unsigned) { body(); });
    run.work(body);
    run.join();
    return health;
}

} // namespace pdx
