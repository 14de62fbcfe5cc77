// SPDX-License-Identifier: MIT
// The export of every table of a folder, each into a file of its own in an
// output folder (OUTDIR/TABLE.csv), beside the single export of
// text_output.h and through the same output targets.
//
// The tables are read and written on every core into unnamed files of a
// batch; the batch is then made durable at once (one sync of the file
// system) and its files named, each by its target, in table order; two
// batches take turns, one being named while the next is written. What each
// table came to is handed back in table order on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/output_target.h"
#include "format/damage.h"
#include "format/paradox.h"
#include "format/table_folder.h"
#include "output/csv.h"

namespace pdx {

struct FolderExportOptions {
    std::string extension = ".csv"; // of every file: TABLE + extension
    CsvOptions csv;
    ReplacePolicy::Kind ifTaken = ReplacePolicy::Kind::Refuse; // Refuse or Replace
    bool keepDamage = false; // hand back the table's findings (Table::damage())
};

// What the export of one table came to.
struct TableOutcome {
    std::string table;
    bool notATable = false;   // its file is no table: passed over
    bool unknownCodePage = false; // its text was read without a converter
    int codePage = 0;         // the table's code page (for that warning)
    std::uint64_t replaced = 0; // U+FFFD its text decoded to
    int suggestedCodePage = 0;  // then: the page that reads it, or 0
    CsvResult result;         // when written
    std::exception_ptr error; // the failure, or none
    std::vector<Damage> damage; // with keepDamage
};

// Opens the table `name` of `tables`. With `mayAsk` false it is called on
// several threads at once and must not ask anything: it returns nullptr
// when the table needs what only asking gives (a password), and the table
// is opened again later on the calling thread with `mayAsk` true. Throws.
using FolderTableOpener =
    std::function<std::unique_ptr<Table>(const TableFolder& tables, const std::string& name, bool mayAsk)>;

struct FolderExportSummary {
    std::size_t tables = 0; // the folder's tables (files that are none left out)
    std::size_t failed = 0;
};

// Exports every table of the Paradox folder `folder` into the folder
// `outdir` (made when missing). `report` gets each table's outcome in
// table order, on the calling thread; `progress` (tables done, tables) is
// called from any thread, one call at a time. Throws EngineError when the
// table folder cannot be read or the output folder cannot be made or
// opened; a table that fails is reported and the others go on.
FolderExportSummary exportFolder(const std::string& folder, const std::string& outdir,
    const FolderExportOptions& options, const FolderTableOpener& open,
    const std::function<void(TableOutcome&)>& report, const Progress& progress = {});

} // namespace pdx
