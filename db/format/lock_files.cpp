// SPDX-License-Identifier: MIT
#include "format/lock_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "files/names.h"
#include "format/table_folder.h"

namespace pdx {
namespace {

constexpr std::size_t kMostLockBytes = 64 << 10;

bool endsWithIgnoringCase(std::string_view s, std::string_view end)
{
    return s.size() >= end.size() && lowerAscii(s.substr(s.size() - end.size())) == end;
}

// The first bytes of the file `name` of `folder`, at most kMostLockBytes;
// empty when it cannot be read.
std::string readStart(const std::string& folder, const std::string& name)
{
    const int fd = ::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string bytes(kMostLockBytes, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

// The names ending in ".DB" that `bytes` holds as runs of printable ASCII,
// without a path before them, in lower case and without the extension.
std::vector<std::string> tableFileNamesIn(std::string_view bytes)
{
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < bytes.size()) {
        while (i < bytes.size() && !(bytes[i] > 0x20 && bytes[i] < 0x7F))
            ++i;
        const std::size_t start = i;
        while (i < bytes.size() && bytes[i] > 0x20 && bytes[i] < 0x7F)
            ++i;
        std::string_view run = bytes.substr(start, i - start);
        const std::size_t slash = run.find_last_of("\\/:");
        if (slash != std::string_view::npos)
            run.remove_prefix(slash + 1);
        if (run.size() > 3 && endsWithIgnoringCase(run, ".db"))
            found.push_back(lowerAscii(run.substr(0, run.size() - 3)));
    }
    return found;
}

} // namespace

bool isLockFileName(std::string_view name)
{
    const std::string n = lowerAscii(name);
    return endsWithIgnoringCase(n, ".lck") || n == "pdoxusrs.net" || n == "paradox.net";
}

FolderLocks findLocks(const std::string& folder, const std::vector<std::string>& fileNames,
                      const std::vector<std::string>& tables)
{
    FolderLocks locks;
    std::set<std::string> named; // lower case
    for (const std::string& f : fileNames) {
        if (!isLockFileName(f))
            continue;
        locks.files.push_back(f);
        if (!endsWithIgnoringCase(f, ".lck"))
            continue;
        const std::string stem = lowerAscii(f.substr(0, f.size() - 4));
        if (stem != "pdoxusrs" && stem != "paradox")
            named.insert(stem);
        for (std::string& n : tableFileNamesIn(readStart(folder, f)))
            named.insert(std::move(n));
    }
    for (const std::string& t : tables)
        if (named.count(lowerAscii(t)))
            locks.tables.push_back(t);
    std::sort(locks.files.begin(), locks.files.end(), [](const std::string& a, const std::string& b) {
        return tableNameLess(a, b);
    });
    std::sort(locks.tables.begin(), locks.tables.end(), [](const std::string& a, const std::string& b) {
        return tableNameLess(a, b);
    });
    return locks;
}

} // namespace pdx
