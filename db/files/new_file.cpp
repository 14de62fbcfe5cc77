// SPDX-License-Identifier: MIT
#include "files/new_file.h"

#include <fcntl.h>
#include <limits.h>
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "files/files.h"

namespace pdx {

// --- Names removed by a signal ------------------------------------------------
//
// A fixed table the handler reads without locks: a slot is claimed (state
// 0 -> 1), filled, then armed (2); the handler looks at armed slots only.

namespace {

enum : int { kFree = 0, kFilling = 1, kArmed = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    int dir = AT_FDCWD;
    char name[PATH_MAX] = {};
    char sameAs[PATH_MAX] = {}; // "" when the name goes unconditionally
    bool folder = false;        // an empty folder, removed as one
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");

constexpr int kSlots = 16;
Slot slots[kSlots];

// Names being made now, by all threads and by this one; set once a signal
// is ending the process.
std::atomic<int> namesBeingMade{0};
thread_local int namesBeingMadeHere = 0;
std::atomic<bool> ending{false};

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

// Removes the files of the folder `name` of `dir`, from a signal handler
// (system calls only): a library's temporary file, made there and about to
// be unlinked by the library when the signal came, goes with its folder.
void emptyFolder(int dir, const char* name)
{
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(8) char buf[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
            const char* entry = e->d_name;
            if (!(entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0'))))
                ::unlinkat(fd, entry, 0);
            at += e->d_reclen;
        }
    }
    ::close(fd);
}

extern "C" void removeRegisteredNames(int sig)
{
    const int savedErrno = errno;
    // No name is begun from now on; one that another thread is making is
    // waited for (a moment: a name is one system call), so that it is
    // there to be removed. One that this thread was making when the signal
    // came is registered already, and is removed if it was made.
    ending.store(true);
    for (int waited = 0; namesBeingMade.load() > namesBeingMadeHere && waited < 1000; ++waited) {
        const struct timespec ms{0, 1000000};
        ::nanosleep(&ms, nullptr);
    }
    for (Slot& s : slots) {
        if (s.state.load(std::memory_order_acquire) != kArmed)
            continue;
        if (s.sameAs[0] != '\0') {
            struct stat a {}, b {};
            if (::fstatat(s.dir, s.name, &a, AT_SYMLINK_NOFOLLOW) != 0
                || ::fstatat(s.dir, s.sameAs, &b, AT_SYMLINK_NOFOLLOW) != 0 || a.st_dev != b.st_dev
                || a.st_ino != b.st_ino)
                continue;
        }
        if (s.folder)
            emptyFolder(s.dir, s.name);
        ::unlinkat(s.dir, s.name, s.folder ? AT_REMOVEDIR : 0);
    }
    errno = savedErrno;
    // The handler was installed with SA_RESETHAND: the default action is
    // back, and the signal ends the process as it would have.
    ::raise(sig);
}

} // namespace

MakingName::MakingName()
{
    namesBeingMade.fetch_add(1);
    ++namesBeingMadeHere;
    if (ending.load()) {
        // A signal is ending the process; it removes nothing begun now.
        --namesBeingMadeHere;
        namesBeingMade.fetch_sub(1);
        for (;;)
            ::pause();
    }
}

MakingName::~MakingName()
{
    --namesBeingMadeHere;
    namesBeingMade.fetch_sub(1);
}

void protectFileWrites()
{
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return;
    ::signal(SIGXFSZ, SIG_IGN);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa {};
        sa.sa_handler = removeRegisteredNames;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &sa, nullptr);
    }
}

RemoveOnSignal::RemoveOnSignal(int dir, std::string_view name, std::string_view onlyIfSameAs)
    : RemoveOnSignal(dir, name, onlyIfSameAs, false)
{
}

RemoveOnSignal::RemoveOnSignal(int dir, std::string_view name, std::string_view onlyIfSameAs, bool folder)
{
    if (name.empty() || name.size() >= PATH_MAX || onlyIfSameAs.size() >= PATH_MAX)
        return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire))
            continue;
        Slot& s = slots[i];
        s.dir = dir;
        std::memcpy(s.name, name.data(), name.size());
        s.name[name.size()] = '\0';
        std::memcpy(s.sameAs, onlyIfSameAs.data(), onlyIfSameAs.size());
        s.sameAs[onlyIfSameAs.size()] = '\0';
        s.folder = folder;
        s.state.store(kArmed, std::memory_order_release);
        slot_ = i;
        return;
    }
}

RemoveOnSignal RemoveOnSignal::folder(int dir, std::string_view name)
{
    return RemoveOnSignal(dir, name, {}, true);
}

RemoveOnSignal& RemoveOnSignal::operator=(RemoveOnSignal&& o) noexcept
{
    if (this != &o) {
        release();
        slot_ = o.slot_;
        o.slot_ = -1;
    }
    return *this;
}

void RemoveOnSignal::release()
{
    if (slot_ >= 0)
        slots[slot_].state.store(kFree, std::memory_order_release);
    slot_ = -1;
}

// --- New files ------------------------------------------------------------------

void keepOwnerAndMode(int fd, int dir, const char* name)
{
    struct stat old {};
    if (::fstatat(dir, name, &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode))
        return;
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return;
    // The owner first: changing it clears the set-user-ID bit, which the
    // mode then gives back where the old file had it.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0
        && now.st_gid != old.st_gid)
        if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) { // a group of ours; else it stays ours
        }
    if (::fchmod(fd, old.st_mode & 07777) != 0) { // best effort: the file keeps the mode it was made with
    }
}

std::string hiddenTemporaryName(int dir, std::string_view base)
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    static const char hex[] = "0123456789abcdef";
    constexpr std::size_t kFixed = 1 + 1 + 12 + 4; // ".", ".", the digits, ".tmp"
    long nameMax = ::fpathconf(dir, _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    const std::size_t room = static_cast<std::size_t>(nameMax) > kFixed + 1 ? nameMax - kFixed : 1;
    std::string name = ".";
    name.append(base.substr(0, std::min<std::size_t>({base.size(), room, 200})));
    name.push_back('.');
    std::uint64_t r = random();
    for (int i = 0; i < 12; ++i, r >>= 4)
        name.push_back(hex[r & 15]);
    name.append(".tmp");
    return name;
}

namespace {

// The /proc path through which an unnamed file gets a name.
std::string procPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

NewFile::NewFile(int dir, std::string_view name, bool unnamed) : dir_(dir), name_(name)
{
    if (unnamed) {
        fd_ = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            // Naming it goes through /proc; without /proc the hidden name
            // serves (linking a descriptor directly needs a privilege).
            char c;
            if (::readlink(procPath(fd_).c_str(), &c, 1) >= 0)
                return;
            ::close(fd_);
            fd_ = -1;
        }
        // The file system has no unnamed files (EOPNOTSUPP, or EISDIR and
        // EINVAL from older kernels), or another failure that the hidden
        // name meets again and reports.
    }
    for (int attempt = 0;; ++attempt) {
        std::string hidden = hiddenTemporaryName(dir, name);
        // Registered before it exists, so that no moment leaves it behind.
        const MakingName making;
        RemoveOnSignal goes(dir, hidden);
        fd_ = ::openat(dir, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ >= 0) {
            hidden_ = std::move(hidden);
            hiddenGoes_ = std::move(goes);
            return;
        }
        const int e = errno;
        goes.release(); // that name is another file's
        if (e != EEXIST || attempt == 100)
            throw std::system_error(e, std::generic_category());
    }
}

NewFile::~NewFile()
{
    if (!published_)
        discard();
}

void NewFile::discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!hidden_.empty())
        ::unlinkat(dir_, hidden_.c_str(), 0);
    hidden_.clear(); // once: the name may be another file's later
    hiddenGoes_.release();
}

int NewFile::sync()
{
    return ::fsync(fd_) == 0 ? 0 : errno;
}

NewFile::Outcome NewFile::publish(Replace how, const std::optional<FileId>& only, int& err, bool syncFolder)
{
    err = 0;
    Outcome outcome = Outcome::Failed;
    if (how != Replace::No)
        keepOwnerAndMode(fd_, dir_, name_.c_str()); // the file replaced, as it is now
    if (unnamed()) {
        const std::string proc = procPath(fd_);
        if (how == Replace::No) {
            // A link fails when the name exists: nothing is ever replaced.
            if (::linkat(AT_FDCWD, proc.c_str(), dir_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0)
                outcome = Outcome::Done;
            else if (errno == EEXIST)
                outcome = Outcome::Exists;
            else
                err = errno;
        } else {
            // A link cannot replace: the file gets a hidden name first, then
            // is renamed over the old one.
            for (int attempt = 0;; ++attempt) {
                const MakingName making;
                hidden_ = hiddenTemporaryName(dir_, name_);
                hiddenGoes_ = RemoveOnSignal(dir_, hidden_);
                if (::linkat(AT_FDCWD, proc.c_str(), dir_, hidden_.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    break;
                const int e = errno;
                hiddenGoes_.release();
                hidden_.clear();
                if (e != EEXIST || attempt == 100) {
                    err = e;
                    break;
                }
            }
            if (!hidden_.empty())
                outcome = replaceWith(hidden_, how, only, err);
        }
        // The data is on disk (sync); closing reports nothing more here.
        ::close(fd_);
        fd_ = -1;
    } else {
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) {
            err = errno;
        } else if (how == Replace::No) {
            const int e = renameNoReplace(dir_, hidden_.c_str(), dir_, name_.c_str());
            outcome = e == 0 ? Outcome::Done : e == EEXIST ? Outcome::Exists : Outcome::Failed;
            if (outcome == Outcome::Failed)
                err = e;
        } else {
            outcome = replaceWith(hidden_, how, only, err);
        }
    }
    if (outcome != Outcome::Done) {
        discard();
        return outcome;
    }
    published_ = true;
    hiddenGoes_.release();
    hidden_.clear();
    if (syncFolder)
        ::fsync(dir_); // the name on disk too; a failure here loses nothing written
    return outcome;
}

// Renames the hidden name `from` over the name; `from` is gone when this
// returns Done.
NewFile::Outcome NewFile::replaceWith(const std::string& from, Replace how, const std::optional<FileId>& only, int& err)
{
    const char* to = name_.c_str();
    if (how == Replace::Any) {
        if (::renameat(dir_, from.c_str(), dir_, to) == 0)
            return Outcome::Done;
        err = errno;
        return Outcome::Failed;
    }
    // Replace::Only: exchanged in one step, then the file that came out is
    // checked; any other file than `only` goes back. From the exchange on,
    // the hidden name may hold another file: a signal must not remove it.
    hiddenGoes_.release();
    if (::renameat2(dir_, from.c_str(), dir_, to, RENAME_EXCHANGE) == 0) {
        if (only && fileIdAt(dir_, from.c_str()) == only) {
            ::unlinkat(dir_, from.c_str(), 0);
            return Outcome::Done;
        }
        if (::renameat2(dir_, from.c_str(), dir_, to, RENAME_EXCHANGE) != 0) {
            // The other file cannot go back: it keeps the hidden name, which
            // is then not removed.
            err = errno;
            hidden_.clear();
            return Outcome::Failed;
        }
        return Outcome::Changed;
    }
    const int e = errno;
    if (e != ENOENT && e != EINVAL && e != ENOSYS && e != ENOTSUP) {
        err = e;
        return Outcome::Failed;
    }
    // Nothing under the name, or no exchange on this file system: look,
    // then rename.
    const std::optional<FileId> there = fileIdAt(dir_, to);
    if (!there) {
        const int r = renameNoReplace(dir_, from.c_str(), dir_, to);
        if (r == 0)
            return Outcome::Done;
        if (r == EEXIST)
            return Outcome::Changed;
        err = r;
        return Outcome::Failed;
    }
    if (there != only)
        return Outcome::Changed;
    if (::renameat(dir_, from.c_str(), dir_, to) == 0)
        return Outcome::Done;
    err = errno;
    return Outcome::Failed;
}

} // namespace pdx
