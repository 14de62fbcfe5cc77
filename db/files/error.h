// SPDX-License-Identifier: MIT
// The engine's error family: every failure any room of the engine reports
// is an EngineError (or derives from it) with one kind from one
// enumeration, so a caller that words failures itself switches on kind()
// and reads the facts, with no cast. The message (what()) is the engine's
// own English, naming the file and the problem.
//
// A failure that wraps one from below (an export that cannot read its
// table, say) nests the inner error with std::throw_with_nested; the inner
// error is then the one that says most (innermostEngineError).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace pdx {

enum class ErrorKind {
    // Reading a table (the reader, pdx::Error).
    Io,            // the file cannot be opened or read
    NotParadox,    // not a Paradox table at all
    IndexFile,     // a Paradox index file, not a table
    Unsupported,   // a version or field type this reader does not know
    Truncated,     // the file ends before the data it announces
    DamagedHeader, // header values that contradict each other or the file
    DamagedBlocks, // block pointer out of range, looping chain, bad counts
    NeedsPassword, // a password-protected table opened without a password
    WrongPassword, // a password-protected table opened with another password
    BlobMissing,   // a value needs the .MB file and there is none
    BlobDamaged,   // the .MB file does not hold what the record points to
    Changed,       // the table's files were changed while it was read
    // Folders, names, output files, and the connection layer's statements.
    Other,            // a misuse of the engine by its caller
    Connection,       // the connection string or provider is not usable
    FolderMissing,    // a folder that does not exist
    NotAFolder,       // a path that names something else than a folder
    FolderUnreadable, // a folder that cannot be opened or listed
    BadTableName,     // a name that cannot name a table (a path, empty)
    NoTable,          // no table of that name in the folder
    Syntax,           // the statement is not valid SQL of this engine
    Statement,        // a statement this engine does not run that way
    TargetExists,     // the file to write exists already
    CannotCreate,     // no file can be made in the target folder
    CannotWrite,      // writing or naming the target file failed
    OpenTable,        // the table cannot be opened (the cause is nested)
    WriteTable,       // the table cannot be written (the cause is nested)
};

// Where a table's reading failed. A number is 0 when it does not apply or
// is not known.
struct TableFacts {
    std::string file;          // the table's file (NAME.DB)
    std::string field;         // the field concerned (UTF-8)
    std::uint64_t block = 0;   // data block number (1-based)
    std::uint64_t record = 0;  // record number (1-based, table order)
    std::uint64_t records = 0; // records the table announces
};

// Where anything else failed: a path (folder or file), a name (table), the
// system's error number, a place in a statement. Empty or 0 when it does
// not apply.
struct PlaceFacts {
    std::string path;
    std::string name;
    int sysError = 0;
    unsigned line = 0, column = 0;
};

class EngineError : public std::runtime_error {
public:
    using Kind = ErrorKind;
    using Facts = PlaceFacts;

    explicit EngineError(const std::string& message) : std::runtime_error(message) {}
    EngineError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    EngineError(Kind kind, const std::string& message, PlaceFacts facts)
        : std::runtime_error(message), kind_(kind), facts_(std::move(facts))
    {
    }

    Kind kind() const { return kind_; }
    const PlaceFacts& facts() const { return facts_; }
    const TableFacts& tableFacts() const { return tableFacts_; }

protected:
    // For the reader's error (pdx::Error), which carries a table's facts.
    EngineError(const std::string& message, Kind kind, TableFacts facts)
        : std::runtime_error(message), kind_(kind), tableFacts_(std::move(facts))
    {
    }

private:
    Kind kind_ = Kind::Other;
    PlaceFacts facts_;
    TableFacts tableFacts_;
};

// Whether a kind is one of the reader's (the table's own failure).
constexpr bool isTableErrorKind(ErrorKind k) { return k <= ErrorKind::Changed; }

// The innermost error of the family in `e`'s chain of nested errors, `e`
// itself included; nullptr when there is none. The pointer lives as long
// as `e`.
const EngineError* innermostEngineError(const std::exception& e);

// The innermost error in `e`'s chain whose kind is one of the reader's
// (the table's own failure), or nullptr.
const EngineError* tableErrorOf(const std::exception& e);

// The kind of tableErrorOf(e), if any.
std::optional<ErrorKind> tableErrorKind(const std::exception& e);

// The message of the innermost nested error of `e` when that message is
// not empty, else e's own message.
std::string innermostMessage(const std::exception& e);

} // namespace pdx
