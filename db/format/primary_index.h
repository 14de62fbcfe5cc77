// SPDX-License-Identifier: MIT
// The primary index of a keyed table (NAME.PX), read to see whether it
// still agrees with the table's data.
//
// A .PX starts with a header like a table's (no 0x58-0x77 extension, no
// field names): its record size, block size, the root block (0x1E), the
// number of levels (0x20) and, at 0x58, the type and size of each key
// field. Its blocks have a data block's 6-byte header; each entry is the
// key field values as a record holds them, then three 16-bit numbers in
// the sign-flipped big-endian form of a Short: a block number, a record
// count and an unused word. Entries of the lowest level point to data
// blocks of the .DB, one entry per block that holds records, in chain
// order, with the block's record count and the key of its first record;
// higher levels point to .PX blocks.
//
// Every offset and block number is checked against the file before it is
// used; a .PX that does not hold together is an Error naming what is
// wrong, never a crash or an endless walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/i18n.h"
#include "format/paradox.h"

namespace pdx {

struct PrimaryIndexEntry {
    std::string key;           // the key fields' bytes, as a record holds them
    std::uint32_t block = 0;   // the .DB's data block it points to
    std::uint32_t records = 0; // the records it says that block holds
};

struct PrimaryIndex {
    int versionId = 0;
    std::uint32_t recordSize = 0; // key bytes + 6
    std::uint32_t blockSize = 0;
    int levels = 0;
    bool isProtected = false; // its header has a password key: its blocks are not read
    struct KeyField {
        std::uint8_t type = 0;
        std::uint8_t sizeByte = 0;
    };
    std::vector<KeyField> keyFields;
    // The entries of the lowest level, in order (empty for a protected index).
    std::vector<PrimaryIndexEntry> entries;
};

// Reads the primary index in `source`. Throws Error (NotParadox, IndexFile,
// Truncated, DamagedHeader or DamagedBlocks) with a message that names the
// file and what does not hold together.
PrimaryIndex readPrimaryIndex(const ByteSource& source);

// One data block of a table as the index should know it.
struct DataBlockKey {
    std::uint32_t block = 0;   // its number
    std::uint32_t records = 0; // the records its header counts
    std::string firstKey;      // the key fields' bytes of its first record
};

// The ways an index can disagree with its table, each in English and in
// the user's language. Empty: the index agrees. `keyFields` are the
// table's key fields (its first keyFieldCount() fields), `blocks` its
// data blocks with records, in chain order.
std::vector<Message> comparePrimaryIndex(const PrimaryIndex& index, const std::vector<Field>& keyFields,
                                         const std::vector<DataBlockKey>& blocks);

} // namespace pdx
