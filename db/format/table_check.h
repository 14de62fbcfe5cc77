// SPDX-License-Identifier: MIT
// A folder's health before its tables are moved elsewhere: every table
// read once, nothing written, and what a migration should know about each
// (version, code page and whether the text decodes in it, record and block
// counts, protection, blob file, primary index, damage and what salvage
// would keep) and about the folder (lock files of an application that may
// be writing).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/i18n.h"
#include "format/damage.h"
#include "format/paradox.h"

namespace pdx {

// One thing wrong with a table or the folder.
struct CheckProblem {
    std::string code; // a stable name for scripts ("primary-index-stale", a damageKindName ...)
    Message text;     // what it is, in English and in the user's language
};

struct TableHealth {
    std::string folder; // the folder, relative to the one checked ("" for itself)
    std::string table;  // the table's name, as the folder lists it
    std::string file;   // its file name
    bool opened = false; // false: it could not be read (see problems)
    int versionId = 0;
    int codePage = 0;            // the code page its text is read in
    bool codePageKnown = true;   // false: this system has no converter for it
    std::uint64_t replaced = 0;  // characters of its text that did not decode (U+FFFD)
    int suggestedCodePage = 0;   // then, the page that reads them; 0: none
    std::uint64_t headerRecords = 0; // the record count of the header
    std::uint64_t records = 0;       // the records found in the data blocks
    std::uint32_t blocksUsed = 0;    // the header's blocks in use
    std::uint32_t blocksInFile = 0;  // the header's blocks in the file
    std::uint32_t blocksFree = 0;    // of those, not in use
    enum class Protection { None, Opened, WrongPassword, NeedsPassword };
    Protection protection = Protection::None;
    enum class Blob { None, Present, Missing, Damaged };
    Blob blob = Blob::None;
    std::string blobFile; // its file name, when there is one
    enum class PrimaryIndex { None, Missing, Consistent, Stale, Unreadable, NotChecked };
    PrimaryIndex primaryIndex = PrimaryIndex::None;
    std::string primaryIndexFile;
    std::vector<Damage> damage;  // what reading the table found
    std::uint64_t salvageRecords = 0; // the records a salvaging export writes
    bool locked = false;         // a lock file of the folder names the table
    // Secondary indexes and validity checks (.VAL): "ok", "none" (the table
    // has neither), "problems" (see problems), or "not checked" when the
    // table could not be read.
    std::string structure = "not checked";
    std::vector<CheckProblem> problems;
};

struct FolderHealth {
    std::string folder;
    std::vector<TableHealth> tables; // folder by folder, in table order
    struct LockFile {
        std::string folder; // relative, as TableHealth::folder
        std::string file;
    };
    std::vector<LockFile> lockFiles;
    // Files named like tables that are none (their reason), and subfolders
    // that could not be read.
    std::vector<CheckProblem> problems;
    bool healthy() const;
};

struct CheckOptions {
    int codePage = 0;                  // as OpenOptions::codePage
    const Password* password = nullptr;
    bool recursive = false;            // subfolders too, at any depth
};

// Called with (tables done, tables).
using CheckProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Checks every table of `folder` on every core. `progress` is called from
// any thread, one call at a time. Throws EngineError when `folder` itself
// cannot be read.
FolderHealth checkFolder(const std::string& folder, const CheckOptions& options,
                         const CheckProgress& progress = {});

// "3.0", "3.5", "4.x", "5.x", "7.x" for a header's version id.
std::string versionText(int versionId);

} // namespace pdx
