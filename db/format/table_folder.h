// SPDX-License-Identifier: MIT
// The tables of a database folder, and how a table name finds its file.
//
// A table is a regular file NAME.DB (any case of the extension) whose first
// bytes read as the fixed header of a Paradox table (not an index file).
// Its name is the file name without the extension. A name finds its file in
// the folder only, never elsewhere:
//   1. the file NAME.DB, exactly;
//   2. else a file whose whole name matches NAME.DB with ASCII case
//      ignored, preferring one whose part before the extension is NAME
//      exactly, then the first in byte order;
//   3. else the file NAME itself, when it has the table extension (so that
//      a.db stays reachable beside a.DB; the list then names it "a.db").
// A name that is empty, ".", "..", or holds '/' or NUL is refused.
//
// A name as a person types it (TableFolder::match) is looser: any case of
// the name and of its extension finds the table, as long as one table
// alone answers to it; a name that finds none is answered with the nearest
// names of the folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/output_target.h"
#include "format/paradox.h"

namespace pdx {

// Orders names with ASCII letters folded to lower case, bytes otherwise;
// names equal that way are ordered by their exact bytes.
bool tableNameLess(std::string_view a, std::string_view b);

// Whether the file at `path` starts like a Paradox table, by the reader's
// own check of a header's fixed part (pdx::looksLikeTableHeader). A file
// that cannot be opened counts as a table, so that opening it reports why.
bool looksLikeTable(const std::string& path);

// Throws EngineError when `folder` is not an existing folder that can be
// read ("the database folder ... does not exist", "... is not a folder").
void checkDatabaseFolder(const std::string& folder);

// A database folder read once: its table and blob files, from which its
// tables are listed and every table name is resolved, so that work over
// many tables reads the folder once, not once per table.
class TableFolder {
public:
    // Reads the folder. Throws EngineError when it cannot be read.
    explicit TableFolder(std::string folder);
    ~TableFolder();
    TableFolder(TableFolder&&) noexcept;
    TableFolder& operator=(TableFolder&&) noexcept;

    const std::string& folder() const { return folder_; }
    // The folder's tables, in tableNameLess order. A table file whose name
    // gives no table name ("..DB": "." names no table) is left out, not an
    // error; `leftOut`, when given, gets each such file with the reason.
    struct LeftOut {
        std::string file;   // its file name
        std::string reason; // why its name is no table name
    };
    std::vector<std::string> tables(std::vector<LeftOut>* leftOut = nullptr) const;
    // The names tables() gives before each file's header is looked at, in
    // the same order, for work that looks at them itself (on several
    // threads): tables() is those that name a table and for which
    // isTable() holds (isTable throws for the others).
    std::vector<std::string> candidates() const;
    // Whether the file of `name`, one of candidates(), starts like a table
    // (looksLikeTable).
    bool isTable(const std::string& name) const;
    // As resolveTable, from the listing.
    std::string resolve(const std::string& name) const;
    // The table a person means by `given`, as tables() names it (to be
    // opened by that name): a name of tables() or a table file's name,
    // exactly; else the one table whose name, or file name, is `given`
    // with ASCII case ignored. Throws EngineError: NoTable when none is
    // ("did you mean" with up to three of the folder's tables whose names
    // are a few edits away, case ignored, when there are such), Other when
    // several are (naming their files, the exact file name picks one),
    // BadTableName as checkTableName.
    std::string match(const std::string& given) const;
    // What reading the table `name` (one of candidates()) reads: the
    // folder, the table's file and its blob file; known before the table
    // is opened, so that an output over one of them is refused first.
    ReadFiles readFiles(const std::string& name) const;
    // The file name of the blob file of the table file `dbFile` (NAME.MB,
    // found as the table's other files are), or "" when there is none.
    std::string blobFile(std::string_view dbFile) const;
    // As openTable, from the listing.
    std::unique_ptr<pdx::Table> open(const std::string& name, const pdx::OpenOptions& options = {}) const;

private:
    struct Files;
    std::string folder_;
    std::unique_ptr<Files> files_;
};

// The folder's tables, in tableNameLess order (TableFolder::tables).
// Throws EngineError when the folder cannot be read.
std::vector<std::string> listTables(const std::string& folder);

// The folder's text files (*.csv, *.txt, *.tab, *.asc), named as the text
// driver names them (pdx::textTableName).
std::vector<std::string> listTextTables(const std::string& folder);

// Throws EngineError when `name` cannot name a file of a folder.
void checkTableName(std::string_view name);

// The number of single-character edits (insertion, deletion, change, or
// swap of two neighbours) that turn `a` into `b`, ASCII case ignored.
std::size_t nameDistance(std::string_view a, std::string_view b);

// The path of the file `name` stands for in `folder`. Throws EngineError
// naming the table and the folder when there is none.
std::string resolveTable(const std::string& folder, const std::string& name);

// Opens the table `name` of `folder` with `options` (a code page, the
// password of a protected table). Throws EngineError: the one of
// resolveTable, or "cannot open the table [NAME]" with the reader's error
// nested (tableErrorKind in files/error.h finds its kind).
std::unique_ptr<pdx::Table> openTable(const std::string& folder, const std::string& name,
                                      const pdx::OpenOptions& options = {});

} // namespace pdx
