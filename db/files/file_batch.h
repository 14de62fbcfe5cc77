// SPDX-License-Identifier: MIT
// Many new files of one folder made durable together.
//
// Each file is written unnamed (O_TMPFILE; where the file system has none,
// under a hidden temporary name); a large one starts its writeback as soon
// as it is written. commit() then puts every file's bytes on disk at once
// (one sync of the file system: one journal commit and one flush of the
// disk's cache for the lot, rather than one per file), gives each file its
// name, and flushes the folder once. So no file ever shows under its name
// before its bytes are on disk, a kill before commit() leaves nothing
// behind, and a folder of many small files pays about one flush, not one
// per file.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/new_file.h"
#include "files/output_target.h"

namespace pdx {

class FileBatch {
public:
    // A batch of files of `folder` (opened once, shared with the targets
    // whose files the batch takes).
    explicit FileBatch(std::shared_ptr<const OutputFolder> folder);
    ~FileBatch(); // files not committed are dropped
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    // A new file that commit() names as `target` (of the batch's folder)
    // says, replacing an existing file only as its policy allows: its number
    // in the batch and its descriptor, owned by the batch. Throws
    // std::system_error when it cannot be created. add(), written() and
    // drop() may be called from several threads at once; commit() only
    // while no other call runs.
    struct Slot {
        std::size_t id;
        int fd;
    };
    Slot add(const OutputTarget& target);
    // File `id` is written: the writeback of a large one starts now, while
    // the next files are formatted.
    void written(std::size_t id);
    // Drops file `id` (its write failed); nothing of it remains.
    void drop(std::size_t id);

    std::size_t size() const;

    // Whether the folder takes unnamed files. Where it does not, each file
    // has a hidden name until commit(), removed by the signal handlers of
    // protectFileWrites(), which keep only a few such names at a time: keep
    // batches small there.
    bool unnamedFiles() const { return !noTmpfile_; }
    const OutputFolder& folder() const { return *folder_; }

    struct Failure {
        std::string name;
        int error; // errno; EEXIST: the name is taken and the policy keeps it
    };
    // Flushes every file, names each through its target (OutputTarget::name),
    // flushes the folder; the batch is empty afterwards. Returns the files
    // that could not be made durable or named (those are gone); the others
    // are in place.
    std::vector<Failure> commit();

private:
    struct File {
        OutputTarget target;
        std::unique_ptr<NewFile> file; // none once dropped
    };

    std::shared_ptr<const OutputFolder> folder_;
    mutable std::mutex mutex_;
    std::atomic<bool> noTmpfile_{false};
    std::deque<File> files_;
};

} // namespace pdx
