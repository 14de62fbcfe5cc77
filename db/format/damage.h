// SPDX-License-Identifier: MIT
// What is damaged about a table: the findings of its open (the header and
// the walk over the block chain) and of reading it (blob values), each with
// its place and the records it costs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdx {

struct Damage {
    enum class Kind {
        BlockPastEnd,       // the chain leads to a block the end of the file cut off
        RecordsCut,         // the end of the file cuts records of a block
        ChainOutOfRange,    // a block (or the header) points past the table's blocks
        ChainLoop,          // the chain leads back to a block it passed
        ChainBroken,        // a block that does not agree with the one before it, or an early end
        BadBlockHeader,     // a block header whose record count is impossible
        BlockTaken,         // after a break, a block found in file order was read
        RecordCountDiffers, // the header's record count is not the one found
        BlockCountDiffers,  // the header's block count is not the file's
        BlobFileMissing,    // the .MB is missing: long blob values are cut to the record's part
        BlobUnreadable,     // a blob value the .MB does not hold as the record says
        // Findings about the table's structure files (format/structure.h);
        // they cost no records.
        ValidityFileDamaged, // the .VAL is cut, damaged or of an unknown version: its checks are lost from there on
        IndexFileDamaged,    // an index file (.PX, .Xnn, .XGn) that cannot be read as one
        IndexFileMissing,    // the .PX of a keyed table, or the tree file of a secondary index, is missing
        StructureDiffers,    // a structure file that does not describe the table as it is (outdated)
    };
    Kind kind{};
    std::string table;             // the .DB's name
    std::uint64_t block = 0;       // data block number (1-based), 0: none
    std::uint64_t firstRecord = 0; // first record concerned (1-based), 0: none
    std::uint64_t recordsLost = 0; // records that cannot be read because of it
    std::string field;             // the field concerned (UTF-8), when one is
    std::string detail;            // the facts in English (numbers, offsets), as reports write them
    std::string detailShown{};     // the facts in the user's language; empty: detail
};

// The English name of a kind, as reports print it ("block-past-end").
std::string_view damageKindName(Damage::Kind kind);

// One line for a finding in the user's language (pdxexport's summary).
std::string describeDamage(const Damage& d);

// The records the findings cost in all.
std::uint64_t recordsLost(const std::vector<Damage>& found);

} // namespace pdx
