// The text driver: writes a table as a CSV file into a folder.
//
// The file appears only complete: it is written as a new file of the
// folder (unnamed where the file system allows, see new_file.h), flushed to
// disk, then given its name by an operation that fails when the name
// exists, so an existing file is never replaced, not even by a file that
// appears meanwhile; unless the caller asks for a replacement, which is
// then one atomic step. On any failure nothing is left. No side file
// (schema.ini or other) is written.
//
// A table is never written over: a file that the export reads (the
// table's .DB or .MB, under any name) is refused as the target, and so is
// any name with a Paradox file extension in the table's own folder, where
// it would be taken for a table's file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "output/csv.h"
#include "files/files.h"
#include "format/paradox.h"

namespace pdx {

// The file name of the text table `name` (pdx::textTableFileName).
// Throws EngineError when the result cannot name a file of a folder.
std::string textFileName(std::string_view name);

// What writing a file does when its name exists.
enum class IfExists { Refuse, Replace };

// Checks that `folder`/`fileName` can be a new file before anything is
// read: the folder exists and the name is a file name no longer than the
// folder's file system takes. Throws EngineError naming the target.
void checkTextTarget(const std::string& folder, const std::string& fileName);

// Writes `table` as CSV, laid out as `options` say, to `folder`/`fileName`.
// With IfExists::Replace an existing file is replaced in one step; when
// `replaceOnly` is given, only that very file is: another file found under
// the name is an error and stays. The folder and the name (its length on
// the folder's file system, the table's files) are checked before any
// record is read. Throws EngineError: "the table already exists" when the
// file exists and `ifExists` is Refuse; the failure from below nested
// inside it when reading or writing fails. Messages name the target, never
// a temporary file.
pdx::CsvResult writeTextTable(pdx::Table& table, const std::string& folder, const std::string& fileName,
    const pdx::Progress& progress = {}, const pdx::CsvOptions& options = {}, IfExists ifExists = IfExists::Refuse,
    const std::optional<pdx::FileId>& replaceOnly = std::nullopt);

// Checks, before anything is read, that `folder`/`fileName` (`dir` is the
// folder, open) may take the export of `table`: a file name no longer than
// the folder's file system takes (`nameMax` when known, else asked), not a
// file of the table under any name, not a Paradox file's name in the
// table's folder. Throws EngineError naming the target.
void checkTableTarget(const pdx::Table& table, int dir, const std::string& folder, const std::string& fileName,
    long nameMax = 0);
// The first of those checks alone: for a folder that the caller has just
// made, which holds no file of a table and is no table's folder.
void checkTargetName(int dir, const std::string& folder, const std::string& fileName, long nameMax = 0);

// Writes `table` as CSV into the open file `fd`, which becomes `path`
// (named in messages); a failure is EngineError with the cause nested, as
// writeTextTable reports it. For writers that name their files themselves
// (a batch of files made durable together).
pdx::CsvResult writeTextInto(const pdx::Table& table, int fd, const std::string& path,
    const pdx::Progress& progress = {}, const pdx::CsvOptions& options = {});

// A file that appears under its name only complete, for writers that take
// a path (a database library): a fresh empty file under a temporary name in
// the target's folder, given the target's name by commit(). Until then, and
// when the object goes without a commit, the name is untouched and the
// temporary file is removed.
class TemporaryFile {
public:
    // Checks that `folder`/`fileName` may be written (it does not exist, or
    // `replace`) and creates the temporary file. Throws EngineError.
    TemporaryFile(const std::string& folder, const std::string& fileName, bool replace);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // The temporary file's path, for the writer.
    const std::string& path() const { return tmpPath_; }
    // The name the file gets.
    const std::string& target() const { return path_; }
    // Flushes the written file to disk and gives it its name. Throws
    // EngineError (then nothing is left).
    void commit();

private:
    std::string folder_, fileName_, path_, tmp_, tmpPath_;
    bool replace_;
    pdx::FileDescriptor dir_;
    bool done_ = false;
};

} // namespace pdx
