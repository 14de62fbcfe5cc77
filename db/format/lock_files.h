// SPDX-License-Identifier: MIT
// The lock files an old application leaves in a folder of tables while it
// uses them: NAME.LCK beside a table, PDOXUSRS.LCK and PARADOX.LCK for the
// folder, PDOXUSRS.NET or PARADOX.NET where the folder is a network
// control folder. This reader never creates, deletes or honours them; it
// only says which tables they name, so that a copy is not taken while an
// application may be writing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pdx {

// Whether the file name `name` is a lock or network control file.
bool isLockFileName(std::string_view name);

struct FolderLocks {
    std::vector<std::string> files;  // the lock files, in tableNameLess order
    std::vector<std::string> tables; // the tables they name, in tableNameLess order
};

// The lock files among `fileNames` (the folder's file names) and the tables
// of `tables` (names as the folder lists them) that they name: a table
// whose own NAME.LCK is there, and a table whose file name (NAME.DB) a lock
// file holds as text. A lock file is read up to its first 64 KiB, and only
// for names; one that cannot be read names no table.
FolderLocks findLocks(const std::string& folder, const std::vector<std::string>& fileNames,
                      const std::vector<std::string>& tables);

} // namespace pdx
