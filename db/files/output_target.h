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
// (written under a hidden name that the target names at the end).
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
    // for refusing early: the naming step decides.
    enum class Taken { No, ByFolder, ByFile };
    Taken taken() const { return taken_; }
    // Refuses early what the naming step would refuse, so that no table is
    // read for nothing: with Refuse, anything under the name ("the table
    // already exists"); with the others, a folder ("is a folder"). Throws
    // EngineError TargetExists, its sysError EISDIR when a folder holds the
    // name, else EEXIST.
    void refuseTaken() const;

    // Refuses, before anything is read, to write over what the export
    // reads: one of `read.files` under the target's name (through a link
    // too), or a Paradox file's name in the folder `read.folder`. Throws
    // EngineError naming the target.
    void refuseReads(const ReadFiles& read) const;

    // A new file for this target, written in its folder: unnamed where the
    // file system allows it and `unnamed`, else under a hidden name (for
    // writers that take a path). Throws EngineError CannotCreate.
    std::unique_ptr<NewFile> newFile(bool unnamed = true) const;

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

} // namespace pdx
