// SPDX-License-Identifier: MIT
// The output of an export: one value made once, before any record is read,
// and passed down to the step that gives the written file its name.
//
// An OutputTarget is a folder opened once (a descriptor, shared by every
// output of the folder), a file name checked once (a file name, no longer
// than the folder's file system takes), and what naming the file does when
// the name is taken (refuse, replace, or replace only one very file). It
// also refuses, before a table is read, to write over what the export
// reads: a file of the table under any name, or a name with a Paradox
// file's extension in the table's folder.
//
// Every output goes through it: the CSV/TSV file (output/text_output.h),
// the files of a folder export (FileBatch), SQLite databases and workbooks
// (written under a hidden name that the target names at the end), the
// damage report and the window's saved values (writeWhole).
//
// A character device or a FIFO under the name is written into, as the
// shell's `>` writes into it, never replaced: it takes the output as it
// comes (openStream). A symbolic link is a name like any other: replacing
// it replaces the link, and what it leads to is left alone. A file that
// replaces another keeps the old one's permission bits, and its owner and
// group where the process may set them (keepOwnerAndMode); the old file's
// other hard links keep the old data.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/error.h"
#include "files/files.h"
#include "files/new_file.h"

namespace pdx {

// A folder that outputs go into, opened once.
class OutputFolder {
public:
    // Opens `path`. With `fresh` the caller has just made the folder: it
    // holds nothing yet, so no name is looked up in it and it is no
    // table's folder. Throws EngineError (FolderMissing, NotAFolder,
    // FolderUnreadable) naming the folder.
    explicit OutputFolder(std::string path, bool fresh = false);

    int fd() const { return dir_.get(); }
    const std::string& path() const { return path_; }
    // The longest file name its file system takes.
    long nameMax() const { return nameMax_; }
    bool fresh() const { return fresh_; }
    // The folder joined with a file name, for messages.
    std::string pathOf(std::string_view name) const { return joinPath(path_, name); }

    // Throws EngineError CannotCreate naming the folder when it takes no
    // new file (no permission to write, a read-only file system), so that
    // work with many outputs fails once, before the first.
    void refuseUnwritable() const;
    // Whether the folder has been removed since it was opened.
    bool removed() const;
    // The error for the output `path` of the folder (none: the folder's
    // own) when the folder was removed (FolderMissing, naming it).
    EngineError removedError(const std::string& path) const;

private:
    std::string path_;
    FileDescriptor dir_;
    long nameMax_ = 0;
    bool fresh_ = false;
};

// What naming the output does when its name is taken.
struct ReplacePolicy {
    enum class Kind {
        Refuse,      // an existing entry stays; the export fails
        Replace,     // an existing file is replaced, in one step
        ReplaceOnly, // only the file `only` is replaced (the window's overwrite)
    };
    Kind kind = Kind::Refuse;
    FileId only{};

    static ReplacePolicy refuse() { return {}; }
    static ReplacePolicy replace() { return {Kind::Replace, {}}; }
    static ReplacePolicy replaceOnly(FileId file) { return {Kind::ReplaceOnly, file}; }
};

// What an export reads: the folder of its table and the table's files.
struct ReadFiles {
    std::optional<FileId> folder;
    std::vector<FileId> files;
};

class OutputTarget {
public:
    // `fileName` in `folder`. Throws EngineError naming the target when
    // the name is no file name (BadTableName) or longer than the folder's
    // file system takes.
    OutputTarget(std::shared_ptr<const OutputFolder> folder, std::string fileName, ReplacePolicy policy);
    // The same, opening `folder` first.
    OutputTarget(const std::string& folder, std::string fileName, ReplacePolicy policy);
    // The file `path` names: its folder ("." when it names none) and its
    // file name. Throws EngineError "names a folder, not a file" when it
    // names no file ("", ".", "..", a path ending in '/').
    static OutputTarget forPath(const std::string& path, ReplacePolicy policy);

    const OutputFolder& folder() const { return *folder_; }
    const std::shared_ptr<const OutputFolder>& sharedFolder() const { return folder_; }
    const std::string& fileName() const { return fileName_; }
    const ReplacePolicy& policy() const { return policy_; }
    // The folder joined with the name, for messages.
    const std::string& path() const { return path_; }

    // What was under the name when the target was made (a symbolic link
    // itself, not followed); nothing is looked up in a fresh folder. Only
    // for refusing early: the naming step decides. ByStream: a character
    // device or a FIFO, which is written into (openStream), never refused.
    enum class Taken { No, ByFolder, ByFile, ByStream };
    Taken taken() const { return taken_; }
    // Refuses early what the naming step would refuse, so that no table is
    // read for nothing: with Refuse, anything under the name ("the table
    // already exists") but a character device or a FIFO; with the others, a
    // folder ("is a folder"). Throws
    // EngineError TargetExists, its sysError EISDIR when a folder holds the
    // name, else EEXIST.
    void refuseTaken() const;

    // Refuses, before anything is read, to write over what the export
    // reads: one of `read.files` under the target's name (through a link
    // too), or a Paradox file's name in the folder `read.folder`. Throws
    // EngineError naming the target.
    void refuseReads(const ReadFiles& read) const;

    // The character device or FIFO under the name (a link not followed),
    // opened for writing as the shell's `>` opens it (a FIFO waits for its
    // reader): the output is written into it and never named. An empty
    // descriptor when the name holds anything else, or nothing. Throws
    // EngineError CannotCreate when it cannot be opened.
    FileDescriptor openStream() const;

    // A new file for this target, written in its folder: unnamed where the
    // file system allows it and `unnamed`, else under a hidden name (for
    // writers that take a path). When the policy replaces and a regular
    // file holds the name, the new file takes its mode, owner and group
    // from the start (keepOwnerAndMode). Throws EngineError CannotCreate.
    std::unique_ptr<NewFile> newFile(bool unnamed = true) const;

    // Writes `bytes` as the whole output: into the character device or FIFO
    // under the name, else as a new file named by publish(). Throws
    // EngineError naming the target (publish()'s, or CannotWrite).
    void writeWhole(std::string_view bytes) const;

    // The last step: gives the written and synced `file` (made by
    // newFile()) the target's name in one step, as the policy allows:
    // the no-replace rename, or the replacement. With `syncFolder` the new
    // name is flushed to disk too. Throws EngineError: TargetExists ("the
    // table already exists", or "another file took its name meanwhile,
    // and it stays") or CannotWrite; then nothing of the file is left.
    void publish(NewFile& file, bool syncFolder = true) const;
    // The same, reporting instead of throwing: the outcome and, for
    // Failed, the errno in `err`.
    NewFile::Outcome name(NewFile& file, int& err, bool syncFolder = true) const;

private:
    std::shared_ptr<const OutputFolder> folder_;
    std::string fileName_;
    std::string path_;
    ReplacePolicy policy_;
    Taken taken_ = Taken::No;
};

// The file that a writer writing by a path (a database, a workbook) writes
// for a target: a hidden file of the target's folder, which finish() names
// as the target's policy allows; or, when a character device or FIFO holds
// the target's name, a hidden file of the temporary folder, which finish()
// copies into it. Until finish() the hidden file goes when this object
// does, or with the process on a signal of protectFileWrites().
class PathOutput {
public:
    // Throws EngineError: CannotCreate, or the device's opening.
    explicit PathOutput(const OutputTarget& target);
    PathOutput(const PathOutput&) = delete;
    PathOutput& operator=(const PathOutput&) = delete;

    // The hidden file's path, for the writer to open.
    const std::string& path() const { return path_; }
    // The folder that holds it.
    const OutputFolder& folder() const { return *folder_; }
    // Whether the output goes into a device or a FIFO.
    bool stream() const { return static_cast<bool>(stream_); }

    // The writer has closed the complete file: it is flushed and named, or
    // copied into the device. Throws EngineError naming the target (then
    // no file is left).
    void finish();

private:
    const OutputTarget& target_;
    FileDescriptor stream_;
    std::shared_ptr<const OutputFolder> folder_;
    std::unique_ptr<NewFile> file_;
    std::string path_;
};

// Copies the file `from`, read from its start, to the end of `to`. Returns
// 0 or the errno of the failure.
int copyFileInto(int from, int to);

// The folder for temporary files that belong in no output's folder: $TMPDIR,
// else /tmp.
std::string temporaryFolder();

} // namespace pdx
