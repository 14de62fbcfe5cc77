// SPDX-License-Identifier: MIT
// The disk work around an export: comparing folders, finding a free backup
// name, keeping the old file under a second name while a new one is
// written, moving a file without ever replacing another, deleting a file.
// Paths are UTF-8. None of these throws.
#pragma once

#include <optional>
#include <string>

#include "files/files.h"
#include "files/new_file.h"

namespace fileops {

// Whether `a` and `b` name the same folder once links, "." and "..", and a
// trailing '/' are resolved. Two paths of which neither exists are compared
// in their normalised form.
bool sameFolder(const std::string& a, const std::string& b);

// Whether anything (a file, a folder, a link, even a broken one) has the
// name `path`.
bool entryExists(const std::string& path);

// Whether `path` names an existing entry that is not a folder.
bool fileExists(const std::string& path);

// Whether `a` and `b` are one and the same entry (the same name, or names of
// one file, such as two spellings of a path or two hard links).
bool sameEntry(const std::string& a, const std::string& b);

// `folder` + "Temp_csv.txt" when no entry has that name, else the first free
// name of "Temp_csv (2).txt", "Temp_csv (3).txt", ... in the same folder.
// `folder` ends in '/'.
std::string freeBackupName(const std::string& folder);

// Copies the file `from` to the new name `to` (never replacing anything):
// `to` appears only complete, with the bytes of `from` on disk. Returns
// false when no copy was made; nothing is left then.
bool copyNoReplace(const std::string& from, const std::string& to);

// The old file of an overwrite, kept under a second name (the backup)
// while the new file is written: the chosen name holds the old file until
// the new one replaces it in one step, so that at every moment it holds one
// of the two whole.
class KeptFile {
public:
    KeptFile() = default;
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // Gives the file `file` the second name `backup` (a free name; nothing
    // is replaced): a hard link, or a copy where the file system refuses
    // links. Returns false, with nothing changed, when neither can be made.
    // While the backup is a second name of the file under `file`, a SIGINT,
    // SIGTERM or SIGHUP that ends the process removes it.
    bool keep(const std::string& file, const std::string& backup);

    // The old file, the only file an export may replace under the chosen
    // name.
    const std::optional<pdx::FileId>& oldFile() const { return old_; }

    // After a successful export: the backup name goes.
    void drop();

    // After a failed export: the chosen name holds the old file again. When
    // it still does, the backup name goes; when the name is free, the backup
    // goes back to it; when another file took the name meanwhile, both stay.
    void restore();

private:
    std::string file_, backup_;
    std::optional<pdx::FileId> old_;
    pdx::RemoveOnSignal goesOnSignal_;
};

// Renames `from` to `to` unless an entry named `to` exists; never replaces
// anything. Returns false when the move did not happen.
bool moveNoReplace(const std::string& from, const std::string& to);

// Deletes the file (or link) `path`; a folder is left alone. Returns false
// when nothing was deleted.
bool deleteFile(const std::string& path);

} // namespace fileops
