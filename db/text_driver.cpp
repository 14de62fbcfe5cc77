#include "text_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>

#include "eado_error.h"
#include "files.h"
#include "names.h"

namespace ado {

namespace {

std::string errnoText(int e)
{
    return std::strerror(e);
}

// Whether `file` can name a file of a folder.
bool isFileName(std::string_view file)
{
    return !file.empty() && file != "." && file != ".." && file.find('/') == std::string_view::npos
        && file.find('\0') == std::string_view::npos;
}

[[noreturn]] void notAFileName(std::string_view name)
{
    throw EADOError(EADOError::Kind::BadTableName, "\"" + std::string(name.substr(0, name.find('\0')))
        + "\" cannot name a text table: it must be a file name, not a path", EADOError::Facts{{}, std::string(name.substr(0, name.find('\0'))), 0, 0, 0});
}

pdx::FileDescriptor openFolder(const std::string& folder)
{
    pdx::FileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        const int e = errno;
        if (e == ENOENT)
            throw EADOError(EADOError::Kind::FolderMissing, "the folder \"" + folder + "\" does not exist", EADOError::Facts{folder, {}, 0, 0, 0});
        if (e == ENOTDIR)
            throw EADOError(EADOError::Kind::NotAFolder, "\"" + folder + "\" is not a folder", EADOError::Facts{folder, {}, 0, 0, 0});
        throw EADOError(EADOError::Kind::FolderUnreadable, "cannot open the folder \"" + folder + "\": " + errnoText(e), EADOError::Facts{folder, {}, e, 0, 0});
    }
    return dir;
}

[[noreturn]] void alreadyExists(const std::string& path)
{
    throw EADOError(EADOError::Kind::TargetExists, "cannot write \"" + path + "\": the table already exists", EADOError::Facts{path, {}, 0, 0, 0});
}

// Gives `from` the name `to` inside the folder `dir`; replaces an existing
// `to` only with `replace`.
void renameAt(int dir, const std::string& folder, const std::string& from, const std::string& to, bool replace)
{
    int e = 0;
    if (replace)
        e = renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
    else
        e = pdx::renameNoReplace(dir, from.c_str(), dir, to.c_str());
    if (e == EEXIST && !replace)
        alreadyExists(pdx::joinPath(folder, to));
    if (e != 0)
        throw EADOError(EADOError::Kind::CannotWrite, "cannot name the file \"" + pdx::joinPath(folder, to) + "\": " + errnoText(e), EADOError::Facts{pdx::joinPath(folder, to), {}, e, 0, 0});
}

// A fresh name for a temporary file in a folder: ".NAME.XXXXXXXXXXXX.tmp"
// with random hex digits, NAME shortened when long.
std::string temporaryName(std::string_view base)
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    static const char hex[] = "0123456789abcdef";
    std::string name = ".";
    name.append(base.substr(0, std::min<std::size_t>(base.size(), 200)));
    name.push_back('.');
    std::uint64_t r = random();
    for (int i = 0; i < 12; ++i, r >>= 4)
        name.push_back(hex[r & 15]);
    name.append(".tmp");
    return name;
}

} // namespace

std::string textFileName(std::string_view name)
{
    std::string file = pdx::textTableFileName(name);
    if (!isFileName(file))
        notAFileName(name);
    return file;
}

void writeTextTable(pdx::Table& table, const std::string& folder, const std::string& fileName,
    const pdx::Progress& progress, const pdx::CsvOptions& options, IfExists ifExists)
{
    if (!isFileName(fileName))
        notAFileName(fileName);
    const bool replace = ifExists == IfExists::Replace;
    const std::string path = pdx::joinPath(folder, fileName);
    const pdx::FileDescriptor dir = openFolder(folder);
    struct stat st {};
    if (!replace && fstatat(dir.get(), fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        alreadyExists(path);

    std::string tmp;
    int fd = -1;
    for (int attempt = 0;; ++attempt) {
        tmp = temporaryName(fileName);
        fd = openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
            break;
        const int e = errno;
        if (e != EEXIST || attempt == 100)
            throw EADOError(EADOError::Kind::CannotCreate, "cannot create a file in the folder \"" + folder + "\": " + errnoText(e), EADOError::Facts{folder, {}, e, 0, 0});
    }
    pdx::FileDescriptor out(fd);

    // Whatever goes wrong from here, the temporary file goes.
    struct Remove {
        int dir;
        const std::string& name;
        bool armed = true;
        ~Remove()
        {
            if (armed)
                unlinkat(dir, name.c_str(), 0);
        }
    } remove{dir.get(), tmp};

    try {
        pdx::writeCsv(table, out.get(), path, progress, options);
    } catch (...) {
        std::throw_with_nested(EADOError(EADOError::Kind::WriteTable, "cannot write the table to \"" + path + "\"", EADOError::Facts{path, {}, 0, 0, 0}));
    }
    if (fsync(out.get()) != 0 || out.close() != 0) {
        const int e = errno;
        throw EADOError(EADOError::Kind::CannotWrite, "cannot write \"" + path + "\": " + errnoText(e), EADOError::Facts{path, {}, e, 0, 0});
    }
    renameAt(dir.get(), folder, tmp, fileName, replace);
    remove.armed = false;
    fsync(dir.get()); // the new name on disk too; a failure here loses nothing written
}

void renameInFolder(const std::string& folder, const std::string& from, const std::string& to, bool replace)
{
    const pdx::FileDescriptor dir = openFolder(folder);
    renameAt(dir.get(), folder, from, to, replace);
    fsync(dir.get());
}

} // namespace ado
