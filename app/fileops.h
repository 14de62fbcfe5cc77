// The disk work around an export: comparing folders, finding a free backup
// name, moving a file without ever replacing another, deleting a file.
// Paths are UTF-8. None of these throws.
#pragma once

#include <string>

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

// Renames `from` to `to` unless an entry named `to` exists; never replaces
// anything. Returns false when the move did not happen.
bool moveNoReplace(const std::string& from, const std::string& to);

// Deletes the file (or link) `path`; a folder is left alone. Returns false
// when nothing was deleted.
bool deleteFile(const std::string& path);

} // namespace fileops
