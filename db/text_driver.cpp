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
    throw EADOError("\"" + std::string(name.substr(0, name.find('\0')))
        + "\" cannot name a text table: it must be a file name, not a path");
}

pdx::FileDescriptor openFolder(const std::string& folder)
{
    pdx::FileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        const int e = errno;
        if (e == ENOENT)
            throw EADOError("the folder \"" + folder + "\" does not exist");
        if (e == ENOTDIR)
            throw EADOError("\"" + folder + "\" is not a folder");
        throw EADOError("cannot open the folder \"" + folder + "\": " + errnoText(e));
    }
    return dir;
}

[[noreturn]] void alreadyExists(const std::string& path)
{
    throw EADOError("cannot write \"" + path + "\": the table already exists");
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
        throw EADOError("cannot name the file \"" + pdx::joinPath(folder, to) + "\": " + errnoText(e));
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

pdx::CsvResult writeTextTable(pdx::Table& table, const std::string& folder, const std::string& fileName,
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
            throw EADOError("cannot create a file in the folder \"" + folder + "\": " + errnoText(e));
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

    pdx::CsvResult result;
    try {
        result = pdx::writeCsv(table, out.get(), path, progress, options);
    } catch (...) {
        std::throw_with_nested(EADOError("cannot write the table to \"" + path + "\""));
    }
    if (fsync(out.get()) != 0 || out.close() != 0) {
        const int e = errno;
        throw EADOError("cannot write \"" + path + "\": " + errnoText(e));
    }
    renameAt(dir.get(), folder, tmp, fileName, replace);
    remove.armed = false;
    fsync(dir.get()); // the new name on disk too; a failure here loses nothing written
    return result;
}

TemporaryFile::TemporaryFile(const std::string& folder, const std::string& fileName, bool replace)
    : folder_(folder), fileName_(fileName), path_(pdx::joinPath(folder, fileName)), replace_(replace)
{
    if (!isFileName(fileName))
        notAFileName(fileName);
    dir_ = openFolder(folder);
    const pdx::FileDescriptor& dir = dir_;
    struct stat st {};
    if (!replace && fstatat(dir.get(), fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        alreadyExists(path_);
    for (int attempt = 0;; ++attempt) {
        tmp_ = temporaryName(fileName);
        const int fd = openat(dir.get(), tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            close(fd);
            break;
        }
        const int e = errno;
        if (e != EEXIST || attempt == 100)
            throw EADOError("cannot create a file in the folder \"" + folder + "\": " + errnoText(e));
    }
    tmpPath_ = pdx::joinPath(folder, tmp_);
}

TemporaryFile::~TemporaryFile()
{
    if (!done_)
        unlinkat(dir_.get(), tmp_.c_str(), 0);
}

void TemporaryFile::commit()
{
    pdx::FileDescriptor f(openat(dir_.get(), tmp_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!f || fsync(f.get()) != 0 || f.close() != 0) {
        const int e = errno;
        throw EADOError("cannot write \"" + path_ + "\": " + errnoText(e));
    }
    renameAt(dir_.get(), folder_, tmp_, fileName_, replace_);
    done_ = true;
    fsync(dir_.get());
}

void renameInFolder(const std::string& folder, const std::string& from, const std::string& to, bool replace)
{
    const pdx::FileDescriptor dir = openFolder(folder);
    renameAt(dir.get(), folder, from, to, replace);
    fsync(dir.get());
}

} // namespace ado
