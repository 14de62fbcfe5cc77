#include "fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "files.h"

namespace fs = std::filesystem;

namespace fileops {

namespace {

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
    if (a.empty() || b.empty())
        return false;
    const fs::path pa = withoutTrailingSlash(a);
    const fs::path pb = withoutTrailingSlash(b);
    std::error_code ec;
    if (fs::equivalent(pa, pb, ec))
        return true;
    if (!ec)
        return false; // both exist and differ
    // One of them does not exist: compare what can be resolved.
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(fs::absolute(pa, ea), ea);
    const fs::path cb = fs::weakly_canonical(fs::absolute(pb, eb), eb);
    if (ea || eb)
        return false;
    return withoutTrailingSlash(ca.string()) == withoutTrailingSlash(cb.string());
}

bool entryExists(const std::string& path)
{
    struct stat st;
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
        return !(::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode));
    }
    return !S_ISDIR(st.st_mode);
}

bool sameEntry(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string freeBackupName(const std::string& folder)
{
    std::string name = folder + "Temp_csv.txt";
    for (int i = 2; entryExists(name) && i < 100000; ++i)
        name = folder + "Temp_csv (" + std::to_string(i) + ").txt";
    return name;
}

bool moveNoReplace(const std::string& from, const std::string& to)
{
    return pdx::renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) == 0;
}

bool deleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

} // namespace fileops
