#include "files/file_batch.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace pdx {

namespace {

// Creates a file under a fresh temporary name of `dir`.
int createTemporary(int dir, const std::string& base, std::string& tmpName)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmpName = hiddenTemporaryName(dir, base);
        const int fd = ::openat(dir, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the unnamed file `fd` the name `name` in `dir`; fails with EEXIST
// when the name exists.
int linkUnnamed(int fd, int dir, const std::string& name)
{
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int e = errno;
    if (e != ENOENT)
        return e;
    // No /proc: the descriptor itself (needs the right to do so).
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    return errno == ENOENT ? e : errno;
}

} // namespace

FileBatch::FileBatch(std::string folder) : folder_(std::move(folder))
{
    dir_ = FileDescriptor(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_)
        throw std::system_error(errno, std::generic_category(), "cannot open the folder \"" + folder_ + "\"");
    nameMax_ = ::fpathconf(dir_.get(), _PC_NAME_MAX);
    if (nameMax_ <= 0)
        nameMax_ = NAME_MAX;
    // Whether the file system takes unnamed files, found out once.
    const int probe = ::openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe >= 0)
        ::close(probe);
    else
        noTmpfile_ = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
}

FileBatch::~FileBatch()
{
    for (File& f : files_)
        discard(f);
}

FileBatch::Slot FileBatch::add(const std::string& name, bool replace)
{
    File f;
    f.name = name;
    f.replace = replace;
    bool unnamed = !noTmpfile_;
    int fd = -1;
    if (unnamed) {
        fd = ::openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
            unnamed = false;
    }
    if (!unnamed) {
        fd = createTemporary(dir_.get(), name, f.tmpName);
        if (fd >= 0)
            f.removeOnSignal = RemoveOnSignal(dir_.get(), f.tmpName);
    }
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(),
            "cannot create a file in the folder \"" + folder_ + "\"");
    f.fd = FileDescriptor(fd);
    if (!unnamed)
        noTmpfile_ = true;
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(f));
    return Slot{files_.size() - 1, fd};
}

void FileBatch::written(std::size_t id)
{
    // Small files wait for the sync, which sends them to the disk together:
    // starting each by itself costs a request to the device per file.
    constexpr off_t kStartBytes = 1 << 20;
    int fd;
    {
        std::lock_guard lock(mutex_);
        fd = files_.at(id).fd.get();
    }
    if (::lseek(fd, 0, SEEK_END) >= kStartBytes)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void FileBatch::drop(std::size_t id)
{
    std::lock_guard lock(mutex_);
    discard(files_.at(id));
}

std::size_t FileBatch::size() const
{
    std::lock_guard lock(mutex_);
    return files_.size();
}

void FileBatch::discard(File& f)
{
    f.fd.reset();
    if (!f.tmpName.empty())
        ::unlinkat(dir_.get(), f.tmpName.c_str(), 0);
    f.tmpName.clear();
    f.removeOnSignal.release();
}

std::vector<FileBatch::Failure> FileBatch::commit()
{
    std::vector<Failure> failures;
    std::deque<File> files = std::move(files_);
    files_.clear();
    std::erase_if(files, [](const File& f) { return !f.fd; }); // dropped

    // The bytes and the inodes: one sync of the file system (writeback of
    // every file is under way already, see written()) costs one journal
    // commit and one flush of the disk's cache, where an fsync per file
    // pays both each time. When it reports an error (which may be another
    // file's), each file is synced by itself to find out which ones failed.
    // A few files are synced each by itself: that costs about the same and
    // does not wait for whatever else the file system has to write.
    constexpr std::size_t kSyncEach = 4;
    if (files.size() <= kSyncEach || ::syncfs(dir_.get()) != 0) {
        for (File& f : files) {
            if (::fsync(f.fd.get()) != 0) {
                failures.push_back({f.name, errno});
                discard(f);
            }
        }
    }

    // The names.
    for (File& f : files) {
        if (!f.fd)
            continue;
        int e = 0;
        if (f.tmpName.empty() && !f.replace) {
            e = linkUnnamed(f.fd.get(), dir_.get(), f.name);
        } else if (f.tmpName.empty()) {
            // Linked under a temporary name first, then moved over the old
            // file in one step.
            for (int attempt = 0; attempt < 100; ++attempt) {
                f.tmpName = hiddenTemporaryName(dir_.get(), f.name);
                e = linkUnnamed(f.fd.get(), dir_.get(), f.tmpName);
                if (e != EEXIST)
                    break;
            }
            if (e != 0)
                f.tmpName.clear();
            else
                f.removeOnSignal = RemoveOnSignal(dir_.get(), f.tmpName);
        }
        if (e == 0 && !f.tmpName.empty()) {
            if (f.replace)
                e = ::renameat(dir_.get(), f.tmpName.c_str(), dir_.get(), f.name.c_str()) == 0 ? 0 : errno;
            else
                e = renameNoReplace(dir_.get(), f.tmpName.c_str(), dir_.get(), f.name.c_str());
            if (e == 0) {
                f.tmpName.clear();
                f.removeOnSignal.release();
            }
        }
        if (e != 0) {
            failures.push_back({f.name, e});
            discard(f);
        }
    }
    ::fsync(dir_.get()); // the names on disk too; a failure here loses nothing written
    return failures;
}

} // namespace pdx
