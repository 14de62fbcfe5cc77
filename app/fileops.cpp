// SPDX-License-Identifier: MIT
#include "fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "files/files.h"

namespace fs = std::filesystem;

namespace fileops {

namespace {

// Copies the string and strips every trailing '/' except a lone one, so "a/b//" becomes "a/b"
// while "/" and "///" both become "/"; sameFolder relies on this so that "dir/" and "dir" compare
// alike.
fs::path withoutTrailingSlash(const std::string& s)
{
    std::string t = s;
    while (t.size() > 1 && t.back() == '/')
        t.pop_back();
    return fs::path(t);
}

} // namespace

bool sameFolder(const std::string& a, const std::string& b)
{
    // An empty path never names a folder here, so it matches nothing, not even another empty path.
    if (a.empty() || b.empty())
        return false;
    const fs::path pa = withoutTrailingSlash(a);
    const fs::path pb = withoutTrailingSlash(b);
    std::error_code ec;
    // equivalent compares the entries behind both paths, so links, "." and ".." are already
    // resolved. It sets `ec` when either path cannot be examined, for instance because it does not
    // exist.
    if (fs::equivalent(pa, pb, ec))
        return true;
    // No error and no match means both entries exist and are different entries.
    if (!ec)
        return false; // both exist and differ
    // One of them does not exist: compare what can be resolved.
    std::error_code ea, eb;
    // weakly_canonical resolves the part of the path that exists and normalises the rest by its
    // spelling, so a missing "/tmp/x/../y" becomes "/tmp/y".
    const fs::path ca = fs::weakly_canonical(fs::absolute(pa, ea), ea);
    const fs::path cb = fs::weakly_canonical(fs::absolute(pb, eb), eb);
    // If either path cannot be resolved, the folders count as different.
    if (ea || eb)
        return false;
    // The resolved paths are compared as strings, once more without trailing slashes.
    return withoutTrailingSlash(ca.string()) == withoutTrailingSlash(cb.string());
}

bool entryExists(const std::string& path)
{
    struct stat st;
    // lstat does not follow a link, so a broken link still counts as an existing entry.
    return ::lstat(path.c_str(), &st) == 0;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        // A link counts as a file unless it leads to a folder.
        struct stat target;
        // A broken link makes stat fail, so it counts as a file; only a link that resolves to a
        // folder is rejected.
        return !(::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode));
    }
    return !S_ISDIR(st.st_mode);
}

bool sameEntry(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0)
        return false;
    // The device and inode pair identifies an entry. Because lstat is used, a link and the file it
    // points to are two different entries.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string freeBackupName(const std::string& folder)
{
    std::string name = folder + "Temp_csv.txt";
    // Numbering starts at 2. If "Temp_csv.txt" and "Temp_csv (2).txt" exist, the result is
    // "Temp_csv (3).txt". The loop stops at 99999 and returns the last name it tried.
    for (int i = 2; entryExists(name) && i < 100000; ++i)
        name = folder + "Temp_csv (" + std::to_string(i) + ").txt";
    return name;
}

bool copyNoReplace(const std::string& from, const std::string& to)
{
    const pdx::FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    // The file type is checked with fstat on the descriptor already opened, so the check applies
    // to the same file that is then read.
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const fs::path target(to);
    std::string folder = target.parent_path().string();
    // A bare name has an empty parent path, so it is created in the current folder.
    if (folder.empty())
        folder = ".";
    const pdx::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return false;
    try {
        // The new file is made inside the folder descriptor under the last path component. A
        // std::system_error thrown while it is set up or used ends in the catch below and returns
        // false.
        pdx::NewFile out(dir.get(), target.filename().string());
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::read(in.get(), buf, sizeof buf);
            // A read interrupted by a signal is retried; any other read error abandons the copy.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            if (!pdx::writeFull(out.fd(), buf, static_cast<std::size_t>(n)))
                return false;
        }
        int e = 0;
        // The data is synced before it is published, and publishing with Replace::No fails when
        // the name is already taken. Either failure returns false.
        return out.sync() == 0 && out.publish(pdx::NewFile::Replace::No, std::nullopt, e) == pdx::NewFile::Outcome::Done;
    } catch (const std::system_error&) {
        return false;
    }
}

bool KeptFile::keep(const std::string& file, const std::string& backup)
{
    file_ = file;
    backup_ = backup;
    // The file's identity is taken before the backup exists; if it cannot be taken, no backup is
    // made.
    old_ = pdx::fileIdAt(AT_FDCWD, file.c_str());
    if (!old_)
        return false;
    // A link never replaces an existing name.
    if (::linkat(AT_FDCWD, file.c_str(), AT_FDCWD, backup.c_str(), 0) == 0) {
        // What the backup holds is the old file, whatever the name held a
        // moment before.
        old_ = pdx::fileIdAt(AT_FDCWD, backup.c_str());
        // Arms removal of the backup name if the process is ended by a signal, matching the
        // lifetime described for keep.
        goesOnSignal_ = pdx::RemoveOnSignal(AT_FDCWD, backup, file);
        return true;
    }
    // errno is saved at once, before any later call can overwrite it. Only the listed codes mean
    // that links are refused here; any other error, such as a name already taken, fails without
    // trying a copy.
    const int e = errno;
    if (e != EPERM && e != EMLINK && e != ENOTSUP && e != EOPNOTSUPP && e != ENOSYS)
        return false;
    // No links here: a whole copy, made while the name kept the same file.
    if (!copyNoReplace(file, backup))
        return false;
    // If the name now holds a different file, the copy may not be of the old file, so it is
    // deleted and keep fails.
    if (pdx::fileIdAt(AT_FDCWD, file.c_str()) != old_) {
        ::unlink(backup.c_str());
        return false;
    }
    return true;
}

void KeptFile::drop()
{
    // The signal guard is released before the backup name is deleted.
    goesOnSignal_.release();
    deleteFile(backup_);
}

void KeptFile::restore()
{
    goesOnSignal_.release();
    // If there is no backup, there is nothing to restore or delete.
    if (!entryExists(backup_))
        return;
    const std::optional<pdx::FileId> now = pdx::fileIdAt(AT_FDCWD, file_.c_str());
    // A name still holding the old file makes the backup redundant. A free name gets the backup
    // back. A different file under the name leaves both in place.
    if (now && now == old_)
        deleteFile(backup_);
    else if (!now)
        moveNoReplace(backup_, file_);
}

bool moveNoReplace(const std::string& from, const std::string& to)
{
    // renameNoReplace returns 0 only when the rename took place.
    return pdx::renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) == 0;
}

bool deleteFile(const std::string& path)
{
    // unlink refuses folders, so a folder is left alone and false is returned.
    return ::unlink(path.c_str()) == 0;
}

} // namespace fileops
