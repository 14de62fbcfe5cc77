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
#include "folder.h"

namespace ado {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the error a delayed write may show only here.
    int close()
    {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

std::string errnoText(int e)
{
    return std::strerror(e);
}

Fd openFolder(const std::string& folder)
{
    Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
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

// Gives `from` the name `to` inside the folder `dir` unless `to` exists.
void renameNoReplace(int dir, const std::string& folder, const std::string& from, const std::string& to)
{
    if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int e = errno;
    if (e == EEXIST)
        alreadyExists(joinPath(folder, to));
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
        // A file system without the no-replace rename: a hard link fails
        // just as well when the name exists.
        if (linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
            unlinkat(dir, from.c_str(), 0);
            return;
        }
        e = errno;
        if (e == EEXIST)
            alreadyExists(joinPath(folder, to));
    }
    throw EADOError("cannot name the file \"" + joinPath(folder, to) + "\": " + errnoText(e));
}

} // namespace

std::string textFileName(std::string_view name)
{
    std::string file(name);
    std::replace(file.begin(), file.end(), '#', '.');
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos
        || file.find('\0') != std::string::npos)
        throw EADOError("\"" + std::string(name.substr(0, name.find('\0')))
            + "\" cannot name a text table: it must be a file name, not a path");
    return file;
}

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

void writeTextTable(pdx::Table& table, const std::string& folder, const std::string& fileName,
    const pdx::Progress& progress)
{
    textFileName(fileName); // the same checks: a name of this folder
    const std::string path = joinPath(folder, fileName);
    Fd dir = openFolder(folder);
    struct stat st {};
    if (fstatat(dir.get(), fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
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
    Fd out(fd);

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
        pdx::writeCsv(table, out.get(), path, progress);
    } catch (...) {
        std::throw_with_nested(EADOError("cannot write the table to \"" + path + "\""));
    }
    if (fsync(out.get()) != 0 || out.close() != 0) {
        const int e = errno;
        throw EADOError("cannot write \"" + path + "\": " + errnoText(e));
    }
    renameNoReplace(dir.get(), folder, tmp, fileName);
    remove.armed = false;
    fsync(dir.get()); // the new name on disk too; a failure here loses nothing written
}

void renameInFolder(const std::string& folder, const std::string& from, const std::string& to, bool replace)
{
    Fd dir = openFolder(folder);
    if (!replace) {
        renameNoReplace(dir.get(), folder, from, to);
    } else if (renameat(dir.get(), from.c_str(), dir.get(), to.c_str()) != 0) {
        const int e = errno;
        throw EADOError("cannot name the file \"" + joinPath(folder, to) + "\": " + errnoText(e));
    }
    fsync(dir.get());
}

} // namespace ado
