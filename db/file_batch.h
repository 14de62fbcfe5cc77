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

#include <cstddef>
#include <string>
#include <vector>

#include "files.h"

namespace pdx {

class FileBatch {
public:
    // Opens `folder`. Throws std::system_error when it cannot be opened.
    explicit FileBatch(std::string folder);
    ~FileBatch(); // files not committed are dropped
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    // A new file that commit() names `name` (replacing an existing file of
    // that name only with `replace`). Returns its descriptor, owned by the
    // batch. Throws std::system_error when it cannot be created.
    int add(const std::string& name, bool replace);
    // The last file added is written: the writeback of a large one starts
    // now, while the next files are formatted.
    void written();
    // Drops the last file added (its write failed); nothing of it remains.
    void dropLast();

    std::size_t size() const { return files_.size(); }

    struct Failure {
        std::string name;
        int error; // errno; EEXIST: the name exists and replace was not asked
    };
    // Flushes every file, names them, flushes the folder; the batch is empty
    // afterwards. Returns the files that could not be made durable or named
    // (those are gone); the others are in place.
    std::vector<Failure> commit();

    // The folder joined with a file name, for messages.
    std::string path(const std::string& name) const { return joinPath(folder_, name); }

private:
    struct File {
        std::string name;
        bool replace = false;
        FileDescriptor fd;
        std::string tmpName; // set when the file has a temporary name
    };
    void drop(File& f);

    std::string folder_;
    FileDescriptor dir_;
    bool noTmpfile_ = false;
    std::vector<File> files_;
};

} // namespace pdx
