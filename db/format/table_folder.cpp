// SPDX-License-Identifier: MIT
#include "format/table_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "files/error.h"
#include "files/files.h"
#include "files/i18n.h"
#include "files/names.h"
#include "format/paradox.h"

namespace pdx {

namespace {

// File names held as one run of bytes with the offset where each starts:
// a folder of many tables costs its names' bytes and 4 bytes a name, not a
// string object (32 bytes, more for a longer name) each.
class NameList {
public:
    void add(std::string_view name)
    {
        if (bytes_.size() + name.size() > UINT32_MAX)
            throw std::length_error("the folder's file names take more than 4 GiB");
        bytes_.append(name);
        ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const
    {
        const std::uint32_t from = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(from, ends_[i] - from);
    }
    void shrink()
    {
        bytes_.shrink_to_fit();
        ends_.shrink_to_fit();
    }

private:
    std::string bytes_;
    std::vector<std::uint32_t> ends_;
};

// The names of the folder's regular files for which `want` holds, each
// into the list `into` chooses.
void regularFiles(const std::string& folder, const std::function<bool(std::string_view)>& want,
    const std::function<NameList&(std::string_view)>& into)
{
    std::error_code ec;
    pdx::forEachRegularFile(folder, want, [&](std::string_view f) { into(f).add(f); }, ec);
    if (ec)
        throw EngineError(EngineError::Kind::FolderUnreadable, trf("cannot read the folder \"%s\": %s", {folder, std::strerror(ec.value())}), EngineError::Facts{folder, {}, ec.value(), 0, 0});
}

bool isTableOrBlobFile(std::string_view file)
{
    return pdx::hasTableExtension(file) || pdx::hasExtension(file, pdx::kBlobExtension);
}

// -1, 0 or 1 as `a` orders before, with or after `b` with ASCII case folded.
int compareFolded(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(pdx::lowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(pdx::lowerAscii(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Finds a file of the folder as pdx::FileMatcher does, with an index of 4
// bytes a file beside the names (ordered by the names with case folded,
// then by their bytes; both lookups are a binary search), so that a folder
// of many tables costs little more than its names: the matcher's two hash
// maps took about 0.5 KiB a table, which an export of every table of a
// large folder held to its end.
class SortedFiles {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit SortedFiles(NameList files) : files_(std::move(files))
    {
        files_.shrink();
        order_.resize(files_.size());
        for (std::size_t i = 0; i < files_.size(); ++i)
            order_[i] = static_cast<std::uint32_t>(i);
        std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int c = compareFolded(files_[a], files_[b]);
            return c != 0 ? c < 0 : (files_[a] != files_[b] ? files_[a] < files_[b] : a < b);
        });
    }

    std::size_t size() const { return files_.size(); }
    std::string_view operator[](std::size_t i) const { return files_[i]; }

    // The file named `name` exactly, or npos.
    std::size_t exact(std::string_view name) const
    {
        const auto it = std::lower_bound(order_.begin(), order_.end(), name, [&](std::uint32_t i, std::string_view n) {
            const int c = compareFolded(files_[i], n);
            return c != 0 ? c < 0 : files_[i] < n;
        });
        return it != order_.end() && files_[*it] == name ? *it : npos;
    }

    // The file STEM+EXT finds: that name exactly; else, among the names
    // equal to it with ASCII case ignored, one whose part before the
    // extension is STEM exactly first, then the first in byte order.
    std::size_t find(std::string_view stem, std::string_view ext) const
    {
        std::string target(stem);
        target.append(ext);
        if (const std::size_t f = exact(target); f != npos)
            return f;
        auto it = std::lower_bound(order_.begin(), order_.end(), std::string_view(target),
            [&](std::uint32_t i, std::string_view n) { return compareFolded(files_[i], n) < 0; });
        std::size_t best = npos;
        bool bestStem = false;
        for (; it != order_.end() && compareFolded(files_[*it], target) == 0; ++it) {
            const std::string_view f = files_[*it];
            const bool exactStem = f.substr(0, stem.size()) == stem;
            if (best == npos || (exactStem && !bestStem) || (exactStem == bestStem && f < files_[best])) {
                best = *it;
                bestStem = exactStem;
            }
        }
        return best;
    }

private:
    NameList files_;
    std::vector<std::uint32_t> order_;
};

// The table files of a folder, indexed for the name lookup.
class TableFiles {
public:
    static constexpr std::size_t npos = SortedFiles::npos;

    explicit TableFiles(NameList files) : files_(std::move(files)) {}

    std::size_t size() const { return files_.size(); }
    std::string_view operator[](std::size_t i) const { return files_[i]; }

    // The name that finds the file `i`: its stem, else its whole name; ""
    // when no name reaches it (a.db beside a.DB and a.db.DB).
    std::string nameOf(std::size_t i) const
    {
        const std::string_view f = files_[i];
        const std::string_view stem = f.substr(0, f.size() - pdx::kTableExtension.size());
        if (!stem.empty() && find(stem) == i)
            return std::string(stem);
        if (find(f) == i)
            return std::string(f);
        return {};
    }

    // The file `name` finds (the lookup order of the header), or npos.
    std::size_t find(std::string_view name) const
    {
        if (const std::size_t f = files_.find(name, pdx::kTableExtension); f != npos)
            return f;
        return pdx::hasTableExtension(name) ? files_.exact(name) : npos;
    }

private:
    SortedFiles files_;
};

[[noreturn]] void noSuchTable(const std::string& folder, const std::string& name)
{
    throw EngineError(trf("there is no table \"%s\" in the folder \"%s\"", {name, folder}));
}

std::unique_ptr<pdx::Table> openResolved(const std::string& path, const std::string& name,
    const std::optional<std::string>& blobFile = std::nullopt, const pdx::OpenOptions& options = {})
{
    try {
        if (blobFile)
            return pdx::Table::openWithBlobFile(path, std::filesystem::path(*blobFile), options);
        return pdx::Table::open(path, options);
    } catch (...) {
        std::throw_with_nested(EngineError(trf("cannot open the table %s", {bracketName(name)})));
    }
}

} // namespace

bool tableNameLess(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(pdx::lowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(pdx::lowerAscii(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

bool looksLikeTable(const std::string& path)
{
    const pdx::FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return true;
    std::uint8_t h[pdx::kFixedHeaderSize];
    const ssize_t got = pdx::preadFull(fd.get(), h, sizeof h, 0);
    if (got < 0)
        return true;
    return static_cast<std::size_t>(got) == sizeof h && pdx::looksLikeTableHeader(h);
}

void checkDatabaseFolder(const std::string& folder)
{
    if (folder.empty())
        throw EngineError(EngineError::Kind::Connection, tr("no database folder is given"));
    // Listing it is the test.
    DIR* d = opendir(folder.c_str());
    if (!d) {
        const int e = errno;
        if (e == ENOENT)
            throw EngineError(EngineError::Kind::FolderMissing, trf("the database folder \"%s\" does not exist", {folder}), EngineError::Facts{folder, {}, 0, 0, 0});
        if (e == ENOTDIR)
            throw EngineError(EngineError::Kind::NotAFolder, trf("the database folder \"%s\" is not a folder", {folder}), EngineError::Facts{folder, {}, 0, 0, 0});
        throw EngineError(EngineError::Kind::FolderUnreadable, trf("cannot open the database folder \"%s\": %s", {folder, std::strerror(e)}), EngineError::Facts{folder, {}, e, 0, 0});
    }
    closedir(d);
}

struct TableFolder::Files {
    TableFiles tables; // the .DB files
    SortedFiles blobs; // the .MB files
};

TableFolder::TableFolder(std::string folder) : folder_(std::move(folder))
{
    NameList db, mb;
    regularFiles(folder_, isTableOrBlobFile,
        [&](std::string_view f) -> NameList& { return pdx::hasTableExtension(f) ? db : mb; });
    files_ = std::make_unique<Files>(Files{TableFiles(std::move(db)), SortedFiles(std::move(mb))});
}

TableFolder::~TableFolder() = default;
TableFolder::TableFolder(TableFolder&&) noexcept = default;
TableFolder& TableFolder::operator=(TableFolder&&) noexcept = default;

std::vector<std::string> TableFolder::candidates() const
{
    const TableFiles& tables = files_->tables;
    std::vector<std::string> names;
    names.reserve(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        std::string name = tables.nameOf(i);
        if (!name.empty())
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return tableNameLess(a, b);
    });
    return names;
}

bool TableFolder::isTable(const std::string& name) const
{
    return looksLikeTable(resolve(name));
}

std::vector<std::string> TableFolder::tables(std::vector<LeftOut>* leftOut) const
{
    std::vector<std::string> names = candidates();
    std::erase_if(names, [&](const std::string& n) {
        try {
            checkTableName(n);
        } catch (const EngineError& e) {
            if (leftOut) {
                const std::size_t file = files_->tables.find(n);
                leftOut->push_back(LeftOut{file != TableFiles::npos ? std::string(files_->tables[file]) : n, e.what()});
            }
            return true;
        }
        return !isTable(n);
    });
    return names;
}

std::string TableFolder::resolve(const std::string& name) const
{
    checkTableName(name);
    if (const std::size_t f = files_->tables.find(name); f != TableFiles::npos)
        return pdx::joinPath(folder_, files_->tables[f]);
    noSuchTable(folder_, name);
}

std::string TableFolder::match(const std::string& given) const
{
    checkTableName(given);
    const TableFiles& tables = files_->tables;
    // Exactly: a name of the listing, or a table file's own name.
    if (const std::size_t f = tables.find(given); f != TableFiles::npos && tables.nameOf(f) == given)
        return given;
    for (std::size_t f = 0; f < tables.size(); ++f)
        if (tables[f] == given && !tables.nameOf(f).empty())
            return tables.nameOf(f);
    // Case ignored: the tables whose name, or whole file name, is `given`.
    std::vector<std::size_t> found;
    for (std::size_t f = 0; f < tables.size(); ++f) {
        const std::string_view file = tables[f];
        const std::string_view stem = file.substr(0, file.size() - pdx::kTableExtension.size());
        if ((pdx::equalsIgnoreCase(stem, given) || pdx::equalsIgnoreCase(file, given)) && !tables.nameOf(f).empty())
            found.push_back(f);
    }
    if (found.size() > 1) {
        // Files that are no tables do not compete with one that is.
        std::vector<std::size_t> real;
        for (const std::size_t f : found)
            if (looksLikeTable(pdx::joinPath(folder_, tables[f])))
                real.push_back(f);
        if (!real.empty())
            found = std::move(real);
    }
    if (found.size() == 1)
        return tables.nameOf(found.front());
    if (found.size() > 1) {
        std::sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) { return tables[a] < tables[b]; });
        std::string files;
        for (const std::size_t f : found) {
            files += files.empty() ? "" : ", ";
            files += tables[f];
        }
        throw EngineError(EngineError::Kind::Other,
            trf("\"%s\" names more than one table in the folder \"%s\" (%s); give the exact file name to pick one",
                {given, folder_, files}),
            EngineError::Facts{folder_, given, 0, 0, 0});
    }
    // None: the nearest names, a few edits away with case ignored.
    std::string_view wanted = given;
    if (pdx::hasTableExtension(wanted) && wanted.size() > pdx::kTableExtension.size())
        wanted.remove_suffix(pdx::kTableExtension.size());
    const std::size_t most = std::clamp<std::size_t>((wanted.size() + 1) / 3, 1, 3);
    std::vector<std::pair<std::size_t, std::string>> near;
    for (std::string& name : candidates()) {
        const std::size_t longer = std::max(name.size(), wanted.size()), shorter = std::min(name.size(), wanted.size());
        if (longer - shorter > most)
            continue;
        const std::size_t d = nameDistance(name, wanted);
        if (d <= most)
            near.emplace_back(d, std::move(name));
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string suggestions;
    int shown = 0;
    for (const auto& [d, name] : near) {
        if (shown == 3)
            break;
        if (!isTable(name))
            continue;
        suggestions += (shown++ ? ", " : "") + name;
    }
    const std::string message = shown
        ? trf("there is no table \"%s\" in the folder \"%s\"; did you mean %s?", {given, folder_, suggestions})
        : trf("there is no table \"%s\" in the folder \"%s\"", {given, folder_});
    throw EngineError(EngineError::Kind::NoTable, message, EngineError::Facts{folder_, given, 0, 0, 0});
}

ReadFiles TableFolder::readFiles(const std::string& name) const
{
    ReadFiles read;
    struct stat st {};
    if (::stat(folder_.c_str(), &st) == 0)
        read.folder = FileId{st.st_dev, st.st_ino};
    const std::string path = resolve(name);
    if (::stat(path.c_str(), &st) == 0)
        read.files.push_back(FileId{st.st_dev, st.st_ino});
    const std::string mb = blobFile(path.substr(path.rfind('/') + 1));
    if (!mb.empty() && ::stat(pdx::joinPath(folder_, mb).c_str(), &st) == 0)
        read.files.push_back(FileId{st.st_dev, st.st_ino});
    return read;
}

std::string TableFolder::blobFile(std::string_view dbFile) const
{
    const std::string_view stem = dbFile.substr(0, dbFile.size() - std::min(dbFile.size(), pdx::kTableExtension.size()));
    const std::size_t f = files_->blobs.find(stem, pdx::kBlobExtension);
    return f != SortedFiles::npos ? std::string(files_->blobs[f]) : std::string();
}

std::unique_ptr<pdx::Table> TableFolder::open(const std::string& name, const pdx::OpenOptions& options) const
{
    const std::string path = resolve(name);
    const std::string mb = blobFile(path.substr(path.rfind('/') + 1));
    return openResolved(path, name, mb.empty() ? std::string() : pdx::joinPath(folder_, mb), options);
}

std::vector<std::string> listTables(const std::string& folder)
{
    return TableFolder(folder).tables();
}

std::vector<std::string> listTextTables(const std::string& folder)
{
    auto isText = [](std::string_view f) {
        return pdx::hasExtension(f, ".csv") || pdx::hasExtension(f, ".txt") || pdx::hasExtension(f, ".tab")
            || pdx::hasExtension(f, ".asc");
    };
    NameList files;
    regularFiles(folder, isText, [&](std::string_view) -> NameList& { return files; });
    std::vector<std::string> names;
    names.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        names.push_back(pdx::textTableName(files[i]));
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return tableNameLess(a, b);
    });
    return names;
}

void checkTableName(std::string_view name)
{
    if (name.empty())
        throw EngineError(EngineError::Kind::BadTableName, tr("a table name is empty"));
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos
        || name.find('\0') != std::string_view::npos)
        throw EngineError(EngineError::Kind::BadTableName, trf("\"%s\" is not a table name: a table is named by its file's name, never by a path",
            {name.substr(0, name.find('\0'))}), EngineError::Facts{{}, std::string(name.substr(0, name.find('\0'))), 0, 0, 0});
}

std::size_t nameDistance(std::string_view a, std::string_view b)
{
    // The optimal string alignment distance, three rows at a time.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        const char x = pdx::lowerAscii(a[i - 1]);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const char y = pdx::lowerAscii(b[j - 1]);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (x == y ? 0 : 1)});
            if (i > 1 && j > 1 && x == pdx::lowerAscii(b[j - 2]) && pdx::lowerAscii(a[i - 2]) == y)
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

std::string resolveTable(const std::string& folder, const std::string& name)
{
    checkTableName(name);
    // The common case without reading the folder.
    const std::string direct = pdx::joinPath(folder, name + std::string(pdx::kTableExtension));
    struct stat st {};
    if (stat(direct.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return direct;
    NameList files;
    regularFiles(folder, [](std::string_view f) { return pdx::hasTableExtension(f); },
        [&](std::string_view) -> NameList& { return files; });
    const TableFiles tables(std::move(files));
    if (const std::size_t f = tables.find(name); f != TableFiles::npos)
        return pdx::joinPath(folder, tables[f]);
    noSuchTable(folder, name);
}

std::unique_ptr<pdx::Table> openTable(const std::string& folder, const std::string& name,
                                      const pdx::OpenOptions& options)
{
    return openResolved(resolveTable(folder, name), name, std::nullopt, options);
}

} // namespace pdx
