// The text driver: writes a table as a CSV file into a folder.
//
// The file appears only complete: it is written under a temporary name in
// the same folder (created exclusively), flushed to disk, then given its
// name by an operation that fails when the name exists, so an existing file
// is never replaced, not even by a file that appears meanwhile; unless the
// caller asks for a replacement, which is then atomic. On any failure the
// temporary file is removed and nothing is left. No side file (schema.ini
// or other) is written.
#pragma once

#include <string>
#include <string_view>

#include "csv.h"
#include "files.h"
#include "paradox.h"

namespace ado {

// The file name of the text table `name` (pdx::textTableFileName).
// Throws EADOError when the result cannot name a file of a folder.
std::string textFileName(std::string_view name);

// What writing a file does when its name exists.
enum class IfExists { Refuse, Replace };

// Writes `table` as CSV, laid out as `options` say, to `folder`/`fileName`.
// Throws EADOError: "the table already exists" when the file exists and
// `ifExists` is Refuse; the failure from below nested inside it when
// reading or writing fails.
pdx::CsvResult writeTextTable(pdx::Table& table, const std::string& folder, const std::string& fileName,
    const pdx::Progress& progress = {}, const pdx::CsvOptions& options = {}, IfExists ifExists = IfExists::Refuse);

// Gives the file `from` of `folder` the name `to` (both names in that
// folder). With `replace` an existing `to` is replaced atomically; without
// it an existing `to` is an error and stays untouched. Throws EADOError.
void renameInFolder(const std::string& folder, const std::string& from, const std::string& to, bool replace);

// A file that appears under its name only complete, for writers that take
// a path (a database library): a fresh empty file under a temporary name in
// the target's folder, given the target's name by commit(). Until then, and
// when the object goes without a commit, the name is untouched and the
// temporary file is removed.
class TemporaryFile {
public:
    // Checks that `folder`/`fileName` may be written (it does not exist, or
    // `replace`) and creates the temporary file. Throws EADOError.
    TemporaryFile(const std::string& folder, const std::string& fileName, bool replace);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // The temporary file's path, for the writer.
    const std::string& path() const { return tmpPath_; }
    // The name the file gets.
    const std::string& target() const { return path_; }
    // Flushes the written file to disk and gives it its name. Throws
    // EADOError (then nothing is left).
    void commit();

private:
    std::string folder_, fileName_, path_, tmp_, tmpPath_;
    bool replace_;
    pdx::FileDescriptor dir_;
    bool done_ = false;
};

} // namespace ado
