// SPDX-License-Identifier: MIT
// The text output: writes a table as a CSV file to an output target.
//
// The file appears only complete: it is written as a new file of the
// folder (unnamed where the file system allows, see new_file.h), flushed to
// disk, then given its name by the target (files/output_target.h): by an
// operation that fails when the name exists, so an existing file is never
// replaced, not even by a file that appears meanwhile; unless the target's
// policy is a replacement, which is then one atomic step. On any failure
// nothing is left. No side file (schema.ini or other) is written.
//
// A table is never written over: a file that the export reads (the
// table's .DB or .MB, under any name) is refused as the target, and so is
// any name with a Paradox file extension in the table's own folder, where
// it would be taken for a table's file.
#pragma once

#include <string>
#include <string_view>

#include "files/output_target.h"
#include "format/paradox.h"
#include "output/csv.h"

namespace pdx {

// The file name of the text table `name` (pdx::textTableFileName).
// Throws EngineError when the result cannot name a file of a folder.
std::string textFileName(std::string_view name);

// What `table`'s export reads: its folder and its files (.DB, .MB), for
// OutputTarget::refuseReads.
pdx::ReadFiles readFilesOf(const pdx::Table& table);

// Writes `table` as CSV, laid out as `options` say, to `target`: the
// target is first checked against the table (never one of its files, no
// Paradox file's name in its folder) and against what was under its name
// (OutputTarget::refuseTaken), before any record is read; the file is then
// written unnamed, flushed, and named by the target. A character device or
// a FIFO under the target's name is written into instead
// (OutputTarget::openStream). Throws EngineError:
// the target's refusals; the failure from below nested inside WriteTable
// when reading or writing fails. Messages name the target, never a
// temporary file.
pdx::CsvResult writeTextTable(const pdx::Table& table, const pdx::OutputTarget& target,
    const pdx::Progress& progress = {}, const pdx::CsvOptions& options = {});

// Writes `table` as CSV into the open file `fd`, which becomes `path`
// (named in messages); a failure is EngineError with the cause nested, as
// writeTextTable reports it. For writers that name their files themselves
// (a batch of files made durable together).
pdx::CsvResult writeTextInto(const pdx::Table& table, int fd, const std::string& path,
    const pdx::Progress& progress = {}, const pdx::CsvOptions& options = {});

// Writes `table` as CSV into the character device or FIFO `fd` (see
// OutputTarget::openStream), which stands for `path`, as it comes: nothing
// is flushed to a disk. Failures as writeTextInto reports them.
pdx::CsvResult writeTextStream(const pdx::Table& table, int fd, const std::string& path,
    const pdx::Progress& progress = {}, const pdx::CsvOptions& options = {});

} // namespace pdx
