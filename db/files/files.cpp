// SPDX-License-Identifier: MIT
#include "files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/names.h"

namespace pdx {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& o) noexcept
{
    if (this != &o) {
        reset();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void FileDescriptor::reset()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int FileDescriptor::close()
{
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
}

std::optional<FileId> fileIdAt(int dir, const char* name)
{
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> fileIdOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

ssize_t preadFull(int fd, void* buf, std::size_t n, std::uint64_t offset)
{
    auto* dst = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, dst + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

bool writeFull(int fd, const void* buf, std::size_t n)
{
    auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP)
        return e;
    // A hard link fails just as well when the name exists.
    if (::linkat(fromDir, from, toDir, to, 0) != 0)
        return errno;
    ::unlinkat(fromDir, from, 0);
    return 0;
}

void forEachRegularFile(const std::string& folder, const std::function<bool(std::string_view)>& want,
    const std::function<void(std::string_view)>& take, std::error_code& ec)
{
    ec.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        ec.assign(errno, std::generic_category());
        return;
    }
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || !want(name))
            continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st {};
            regular = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            take(name);
        errno = 0;
    }
    if (errno != 0)
        ec.assign(errno, std::generic_category());
    ::closedir(dir);
}

std::vector<std::string> regularFiles(const std::string& folder, const std::function<bool(std::string_view)>& want,
    std::error_code& ec)
{
    std::vector<std::string> files;
    forEachRegularFile(folder, want, [&](std::string_view f) { files.emplace_back(f); }, ec);
    return files;
}

std::string joinPath(const std::string& folder, std::string_view file)
{
    std::string p = folder;
    if (!p.empty() && p.back() != '/')
        p.push_back('/');
    p.append(file);
    return p;
}

FileMatcher::FileMatcher(std::vector<std::string> files) : files_(std::move(files))
{
    for (std::size_t i = 0; i < files_.size(); ++i) {
        exact_.emplace(files_[i], i);
        byLower_[lowerAscii(files_[i])].push_back(i);
    }
}

const std::string* FileMatcher::exact(std::string_view name) const
{
    const auto it = exact_.find(std::string(name));
    return it == exact_.end() ? nullptr : &files_[it->second];
}

const std::string* FileMatcher::find(std::string_view stem, std::string_view ext) const
{
    std::string target(stem);
    target.append(ext);
    if (const std::string* f = exact(target))
        return f;
    const auto it = byLower_.find(lowerAscii(target));
    if (it == byLower_.end())
        return nullptr;
    const std::string* best = nullptr;
    bool bestStem = false;
    for (std::size_t i : it->second) {
        const std::string& f = files_[i];
        const bool exactStem = f.compare(0, stem.size(), stem) == 0;
        if (!best || (exactStem && !bestStem) || (exactStem == bestStem && f < *best)) {
            best = &f;
            bestStem = exactStem;
        }
    }
    return best;
}

std::string findFile(const std::string& folder, std::string_view stem, std::string_view ext, std::error_code& ec)
{
    ec.clear();
    std::string target(stem);
    target.append(ext);
    // The common case without reading the folder.
    struct stat st {};
    if (::stat(joinPath(folder, target).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return target;
    const FileMatcher matcher(
        regularFiles(folder, [&](std::string_view name) { return equalsIgnoreCase(name, target); }, ec));
    if (ec)
        return {};
    const std::string* f = matcher.find(stem, ext);
    return f ? *f : std::string();
}

} // namespace pdx
