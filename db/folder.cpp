/*
 * Finds the table files of a folder and maps a table name to the file it stands for. regularFiles
 * reads the directory once through Dir and keeps the regular files whose names pass a filter.
 * TableFiles indexes those names both exactly and by lowered ASCII case, so that find can apply
 * one fixed lookup order. listTables keeps each file that is not shown to be a non-table and whose
 * stem or own name leads back to that same file. resolveTable tries a direct stat before it scans
 * the folder. Text tables are listed by extension, with every dot turned into '#', and both lists
 * are sorted with tableNameLess.
 */
#include "folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "ado.h"
#include "connection_string.h"
#include "paradox.h"

namespace ado {

namespace {

char lowerAscii(char c)
{
    // Folds ASCII only: bytes at or above 0x80 pass through unchanged, so non-ASCII letters in
    // names keep their case.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

bool hasExtension(std::string_view file, std::string_view ext) // ext with its dot
{
    // A case-insensitive suffix test, so both "x.DB" and "x.db" match ".db".
    return file.size() >= ext.size() && equalsIgnoreCase(file.substr(file.size() - ext.size()), ext);
}

bool hasTableExtension(std::string_view file)
{
    return hasExtension(file, ".db");
}

// An open directory, closed on scope exit.
class Dir {
public:
    explicit Dir(const std::string& folder) : dir_(opendir(folder.c_str()))
    {
        if (!dir_) {
            // errno is saved first because building the message could change it.
            const int e = errno;
            throw EADOError("cannot read the folder \"" + folder + "\": " + std::strerror(e));
        }
    }
    // The constructor throws when opendir fails, so dir_ is never null here.
    ~Dir() { closedir(dir_); }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// Names of the folder's regular files (symbolic links followed) for which
// `want` holds.
template <class Want>
std::vector<std::string> regularFiles(const std::string& folder, Want want)
{
    Dir dir(folder);
    std::vector<std::string> files;
    // readdir returns null both at the end and on error; only a cleared errno tells the two apart
    // afterwards.
    errno = 0;
    while (const dirent* e = readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || !want(name))
            continue;
        bool regular = e->d_type == DT_REG;
        // Some file systems report DT_UNKNOWN, and a link needs its target checked; fstatat with
        // flags 0 follows the link relative to the open directory.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st {};
            regular = fstatat(dirfd(dir.get()), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            files.emplace_back(name);
        // Cleared again because fstatat or the vector growth may have set errno.
        errno = 0;
    }
    if (const int e = errno; e != 0)
        throw EADOError("cannot read the folder \"" + folder + "\": " + std::strerror(e));
    return files;
}

// The table files of a folder, indexed for the name lookup.
class TableFiles {
public:
    explicit TableFiles(std::vector<std::string> files) : files_(std::move(files))
    {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            exact_.emplace(files_[i], i);
            // Groups the names that differ only in ASCII case, such as "a.db" and "A.DB".
            byLower_[lowerAscii(files_[i])].push_back(i);
        }
    }

    const std::vector<std::string>& files() const { return files_; }

    // The file `name` finds (the lookup order of the header), or nullptr.
    const std::string* find(std::string_view name) const
    {
        // Lookup order: exactly name + ".DB"; then any case variant of it; then name itself, if it
        // already ends in ".db".
        const std::string target = std::string(name) + ".DB";
        if (auto it = exact_.find(target); it != exact_.end())
            return &files_[it->second];
        auto it = byLower_.find(lowerAscii(target));
        if (it != byLower_.end()) {
            const std::string* best = nullptr;
            bool bestStem = false;
            for (std::size_t i : it->second) {
                const std::string& f = files_[i];
                const bool stem = f.compare(0, name.size(), name) == 0;
                // Among case variants, a file whose first name.size() bytes equal name exactly
                // wins, then the bytewise smallest. With name "Cust" and files "cust.db" and
                // "Cust.db", "Cust.db" wins.
                if (!best || (stem && !bestStem) || (stem == bestStem && f < *best)) {
                    best = &f;
                    bestStem = stem;
                }
            }
            return best;
        }
        // Lets the name "a.db" reach the file "a.db" when no "a.db.DB" or case variant of it
        // exists.
        auto self = exact_.find(std::string(name));
        if (self != exact_.end() && hasTableExtension(name))
            return &files_[self->second];
        return nullptr;
    }

private:
    std::vector<std::string> files_;
    std::unordered_map<std::string, std::size_t> exact_;
    std::unordered_map<std::string, std::vector<std::size_t>> byLower_;
};

} // namespace

// Compares case-folded bytes, then the shorter name first, then raw bytes, so the order is total:
// "A" sorts before "a", and "abc" before "ABCD".
bool tableNameLess(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(lowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(lowerAscii(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

bool looksLikeTable(const std::string& path)
{
    // O_NONBLOCK and O_NOCTTY keep open from waiting on, or attaching to, a special file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return true;
    std::uint8_t h[pdx::kFixedHeaderSize];
    std::size_t got = 0;
    bool readError = false;
    // Retries on EINTR; an end of file before the fixed header is full leaves got short, which
    // makes the result false.
    while (got < sizeof h) {
        const ssize_t r = pread(fd, h + got, sizeof h - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            readError = true;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    close(fd);
    if (readError)
        return true;
    return got == sizeof h && pdx::looksLikeTableHeader(h);
}

std::vector<std::string> listTables(const std::string& folder)
{
    const TableFiles tables(regularFiles(folder, hasTableExtension));
    std::vector<std::string> names;
    for (const std::string& f : tables.files()) {
        if (!looksLikeTable(joinPath(folder, f)))
            continue;
        const std::string stem = f.substr(0, f.size() - 3);
        // The stem is listed only when looking it up returns this very file. With "a.db" beside
        // "a.DB", the stem "a" finds "a.DB", so "a.db" is listed under its full name, which finds
        // itself through the third lookup step.
        if (!stem.empty() && tables.find(stem) == &f)
            names.push_back(stem);
        else if (tables.find(f) == &f)
            names.push_back(f);
        // Otherwise no name reaches the file (a.db beside a.DB and a.db.DB).
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return tableNameLess(a, b);
    });
    return names;
}

std::vector<std::string> listTextTables(const std::string& folder)
{
    auto isText = [](std::string_view f) {
        return hasExtension(f, ".csv") || hasExtension(f, ".txt") || hasExtension(f, ".tab")
            || hasExtension(f, ".asc");
    };
    std::vector<std::string> names = regularFiles(folder, isText);
    for (std::string& n : names)
        std::replace(n.begin(), n.end(), '.', '#');
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return tableNameLess(a, b);
    });
    return names;
}

void checkTableName(std::string_view name)
{
    if (name.empty())
        throw EADOError("a table name is empty");
    // Rejects names that would leave the folder or be cut short at a NUL by the C calls; the
    // message shows the name only up to its first NUL.
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos
        || name.find('\0') != std::string_view::npos)
        throw EADOError("\"" + std::string(name.substr(0, name.find('\0')))
            + "\" is not a table name: a table is named by its file's name, never by a path");
}

std::string resolveTable(const std::string& folder, const std::string& name)
{
    checkTableName(name);
    // The common case without reading the folder.
    const std::string direct = joinPath(folder, name + ".DB");
    struct stat st {};
    // stat follows links; a regular file here is the same result the first lookup step would give,
    // so listing the folder is skipped.
    if (stat(direct.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return direct;
    const TableFiles tables(regularFiles(folder, hasTableExtension));
    if (const std::string* f = tables.find(name))
        return joinPath(folder, *f);
    throw EADOError("there is no table \"" + name + "\" in the folder \"" + folder + "\"");
}

std::string joinPath(const std::string& folder, std::string_view file)
{
    std::string p = folder;
    // A slash is added only when it is missing; an empty folder gives the bare file name, which
    // resolves against the current directory.
    if (!p.empty() && p.back() != '/')
        p.push_back('/');
    p.append(file);
    return p;
}

} // namespace ado
