// SPDX-License-Identifier: MIT
// New files that appear only complete, and no temporary file left behind
// when the process ends.
//
// A new file is written unnamed in its target folder (O_TMPFILE) and gets
// its name only once it is complete and on disk, so that a process killed
// at any moment leaves nothing behind. Where the file system refuses
// unnamed files, it is written under a hidden name ".NAME.XXXXXXXXXXXX.tmp"
// in the same folder; the signal handlers of protectFileWrites() remove that
// name when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the process (only
// SIGKILL, or a crash, can leave it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"

namespace pdx {

// Prepares the process for writing files safely, once, early (before any
// thread starts): SIGXFSZ is ignored, so that a file-size limit makes a
// write fail with EFBIG (reported like any write error) instead of ending
// the process; and SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the names
// registered with RemoveOnSignal before they end the process as they would
// have. A signal that is ignored, or handled by the program, is left as it
// is (a program that wants SIGPIPE's default sets it before this call).
void protectFileWrites();

// While it lives, a signal of protectFileWrites() that ends the process
// first removes the entry `name` of the folder `dir` (a descriptor that
// stays open meanwhile, or AT_FDCWD with a path). With `onlyIfSameAs` (an
// entry of the same folder), it is removed only while the two names are one
// file, so that a second name of a file goes and never the last one. Names
// too long to be kept (beyond PATH_MAX) are not registered.
class RemoveOnSignal {
public:
    RemoveOnSignal() = default;
    RemoveOnSignal(int dir, std::string_view name, std::string_view onlyIfSameAs = {});
    // The empty folder `name` of `dir` goes (one that still holds a file
    // stays).
    static RemoveOnSignal folder(int dir, std::string_view name);
    ~RemoveOnSignal() { release(); }
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
    RemoveOnSignal(RemoveOnSignal&& o) noexcept : slot_(o.slot_) { o.slot_ = -1; }
    RemoveOnSignal& operator=(RemoveOnSignal&& o) noexcept;

    // The name no longer goes on a signal.
    void release();

private:
    RemoveOnSignal(int dir, std::string_view name, std::string_view onlyIfSameAs, bool folder);
    int slot_ = -1;
};

// While it lives, the calling thread is making a name that it registered
// with RemoveOnSignal (creating a file or a link, making a folder). A
// signal of protectFileWrites() waits for the names being made on other
// threads before it removes the registered ones, so that none appears after
// it looked; once such a signal is ending the process, a thread that begins
// a name waits for the end instead.
class MakingName {
public:
    MakingName();
    ~MakingName();
    MakingName(const MakingName&) = delete;
    MakingName& operator=(const MakingName&) = delete;
};

// A new file being written in a folder, named only when complete.
class NewFile {
public:
    // Creates an empty file in the folder `dir` (a descriptor that must stay
    // open as long as this object), to be named `name` once complete (a file
    // name, not a path). Unnamed where the file system allows it and
    // `unnamed` is true, else under a hidden name. Throws std::system_error
    // with the errno of the failure.
    NewFile(int dir, std::string_view name, bool unnamed = true);
    // A file not given its name goes: an unnamed one with its descriptor, a
    // hidden name is removed.
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return fd_; }
    // Whether the file is written unnamed (else under a hidden name).
    bool unnamed() const { return hidden_.empty(); }
    // The hidden name, or "" for an unnamed file.
    const std::string& hiddenName() const { return hidden_; }

    // Flushes what was written to the disk. Returns 0 or the errno.
    int sync();

    enum class Replace {
        No,   // an existing entry under the name stays: Exists
        Any,  // an existing file is replaced
        Only, // only the file `only` is replaced; another one stays: Changed
    };
    enum class Outcome { Done, Exists, Changed, Failed };
    // Gives the synced file its name in one step and closes it; an existing
    // file is replaced (as `how` allows) atomically, so that the name holds
    // the old file or the new one at every moment. With Replace::Only and
    // no entry under the name, the file takes the name. On anything but
    // Done the new file is gone and `err` holds the errno for Failed. With
    // `syncFolder` the new name is flushed to disk too (a batch of files
    // flushes its folder once, after the last name).
    Outcome publish(Replace how, const std::optional<FileId>& only, int& err, bool syncFolder = true);

private:
    Outcome replaceWith(const std::string& from, Replace how, const std::optional<FileId>& only, int& err);
    void discard();

    int dir_;
    std::string name_;
    int fd_ = -1;
    std::string hidden_;
    RemoveOnSignal hiddenGoes_;
    bool published_ = false;
};

// Gives the file `fd` the permission bits, owner and group of the regular
// file `name` of the folder `dir` (a symbolic link is not followed, and
// gives nothing), as far as the process may: the owner and group only where
// it is allowed to set them, the group alone when only that is allowed. So a
// file that replaces another is readable by whoever could read the old one,
// and by no one else. Nothing is done when the name holds no regular file.
void keepOwnerAndMode(int fd, int dir, const char* name);

// A fresh hidden name for a temporary file of the folder `dir` on the way
// to the name `base`: ".BASE.XXXXXXXXXXXX.tmp" with random hex digits,
// BASE shortened to fit the folder's longest file name.
std::string hiddenTemporaryName(int dir, std::string_view base);

} // namespace pdx
