// SPDX-License-Identifier: MIT
#include "files/file_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "files/i18n.h"

namespace pdx {

FileBatch::FileBatch(std::shared_ptr<const OutputFolder> folder) : folder_(std::move(folder))
{
    // Whether the file system takes unnamed files, found out once.
    const int probe = ::openat(folder_->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe >= 0)
        ::close(probe);
    else
        noTmpfile_ = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
}

FileBatch::~FileBatch() = default;

FileBatch::Slot FileBatch::add(const OutputTarget& target)
{
    if (&target.folder() != folder_.get())
        throw std::invalid_argument("the target is not in the batch's folder");
    std::unique_ptr<NewFile> file;
    try {
        file = std::make_unique<NewFile>(folder_->fd(), target.fileName(), !noTmpfile_);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), trf("cannot create a file in the folder \"%s\"", {folder_->path()}));
    }
    if (!file->unnamed())
        noTmpfile_ = true;
    const int fd = file->fd();
    std::lock_guard lock(mutex_);
    files_.push_back(File{target, std::move(file)});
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
        fd = files_.at(id).file->fd();
    }
    if (::lseek(fd, 0, SEEK_END) >= kStartBytes)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void FileBatch::drop(std::size_t id)
{
    std::lock_guard lock(mutex_);
    files_.at(id).file.reset();
}

std::size_t FileBatch::size() const
{
    std::lock_guard lock(mutex_);
    return files_.size();
}

std::vector<FileBatch::Failure> FileBatch::commit()
{
    std::vector<Failure> failures;
    std::deque<File> files = std::move(files_);
    files_.clear();
    std::erase_if(files, [](const File& f) { return !f.file; }); // dropped

    // The bytes and the inodes: one sync of the file system (writeback of
    // every file is under way already, see written()) costs one journal
    // commit and one flush of the disk's cache, where an fsync per file
    // pays both each time. When it reports an error (which may be another
    // file's), each file is synced by itself to find out which ones failed.
    // A few files are synced each by itself: that costs about the same and
    // does not wait for whatever else the file system has to write.
    constexpr std::size_t kSyncEach = 4;
    if (files.size() <= kSyncEach || ::syncfs(folder_->fd()) != 0) {
        for (File& f : files) {
            if (const int e = f.file->sync()) {
                failures.push_back({f.target.fileName(), e});
                f.file.reset();
            }
        }
    }

    // The names, each as its target says; the folder is flushed once after.
    for (File& f : files) {
        if (!f.file)
            continue;
        int e = 0;
        switch (f.target.name(*f.file, e, false)) {
        case NewFile::Outcome::Done: break;
        case NewFile::Outcome::Exists:
        case NewFile::Outcome::Changed: failures.push_back({f.target.fileName(), EEXIST}); break;
        case NewFile::Outcome::Failed: failures.push_back({f.target.fileName(), e}); break;
        }
        f.file.reset();
    }
    ::fsync(folder_->fd()); // the names on disk too; a failure here loses nothing written
    return failures;
}

} // namespace pdx
