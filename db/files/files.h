// SPDX-License-Identifier: MIT
// Files and folders at the level of system calls: the identity of a
// file, an owning file descriptor, reads and writes that go on after an interruption or a short
// transfer, a rename that never replaces, and finding a file of a folder by
// its stem and extension.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace pdx {

// Owns a file descriptor and closes it when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& o) noexcept;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor (if any), ignoring the result.
    void reset();
    // Closes now and returns close()'s result: a delayed write error may
    // show only here, so a writer checks it.
    int close();

private:
    int fd_ = -1;
};

// What makes a file the same file under any of its names.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of the entry `name` of the folder `dir` (a descriptor, or
// AT_FDCWD), a symbolic link itself rather than its target; none when
// there is no such entry.
std::optional<FileId> fileIdAt(int dir, const char* name);
// The identity of the open file `fd`.
std::optional<FileId> fileIdOf(int fd);

// Reads `n` bytes at `offset`, as many calls as it takes. Returns the count
// read, less than n only at the end of the file, or -1 with errno set.
ssize_t preadFull(int fd, void* buf, std::size_t n, std::uint64_t offset);

// Writes all `n` bytes, as many calls as it takes. Returns false with errno
// set when a write fails.
bool writeFull(int fd, const void* buf, std::size_t n);

// Gives the entry `from` of the folder `fromDir` the name `to` in `toDir`
// (descriptors, or AT_FDCWD for paths), unless an entry named `to` exists:
// it never replaces one, not even one that appears meanwhile. On a file
// system without a no-replace rename a hard link does the same. Returns 0,
// or the errno of the failure (EEXIST when `to` exists).
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to);

// The names of the regular files of `folder` (symbolic links followed) for
// which `want` holds, in the folder's order. On a failure `ec` is set and
// what was found so far is returned.
std::vector<std::string> regularFiles(const std::string& folder, const std::function<bool(std::string_view)>& want,
    std::error_code& ec);
// The same, each name handed to `take` as it is found (the name is valid
// during the call only), for lists kept in a form of their own.
void forEachRegularFile(const std::string& folder, const std::function<bool(std::string_view)>& want,
    const std::function<void(std::string_view)>& take, std::error_code& ec);

// `folder` joined with a file name.
std::string joinPath(const std::string& folder, std::string_view file);

// Finds a file of one folder by stem and extension, the way a table finds
// its files: the file named STEM+EXT exactly; else a file whose name equals
// STEM+EXT with ASCII case ignored, one whose part before the extension is
// STEM exactly first, then the first in byte order.
class FileMatcher {
public:
    explicit FileMatcher(std::vector<std::string> files);

    const std::vector<std::string>& files() const { return files_; }

    // The file STEM+EXT finds, or nullptr.
    const std::string* find(std::string_view stem, std::string_view ext) const;
    // The file named `name` exactly, or nullptr.
    const std::string* exact(std::string_view name) const;

private:
    std::vector<std::string> files_;
    std::unordered_map<std::string, std::size_t> exact_;
    std::unordered_map<std::string, std::vector<std::size_t>> byLower_;
};

// The name of the regular file of `folder` that STEM+EXT finds (as
// FileMatcher does), or "" when there is none. Sets `ec` when the folder
// cannot be read.
std::string findFile(const std::string& folder, std::string_view stem, std::string_view ext, std::error_code& ec);

} // namespace pdx
