// SPDX-License-Identifier: MIT
#include "format/primary_index.h"

#include <algorithm>
#include <array>
#include <set>

#include "format/bytes.h"
#include "format/crypt.h"

namespace pdx {
namespace {

// The most levels a tree of 65 535 blocks can have is far below this;
// more says the header is damaged.
constexpr int kMostLevels = 16;

// Throws an Error of kind `code` whose facts name the source's file, keeping both the English text
// and the user's-language text of `what`, each prefixed with the source's name so the message says
// which file failed.
[[noreturn]] void fail(const ByteSource& source, Error::Code code, const Message& what)
{
    TableFacts facts;
    facts.file = source.name();
    throw Error(code, Message{source.name() + ": " + what.english, source.name() + ": " + what.shown},
                std::move(facts));
}

// A 16-bit number stored as a Short field stores it: big-endian, its top
// bit flipped.
std::uint32_t shortNumber(const std::uint8_t* p)
{
    // Flipping the top bit turns the stored form back into the count; for example, the bytes 0x80
    // 0x05 read as 0x8005 and give 5.
    return static_cast<std::uint32_t>(bytes::be16(p) ^ 0x8000u);
}

// Walks the index's block tree depth-first from the root and collects the lowest-level entries in
// tree order. It reads one block at a time into a single reused buffer. Block numbers outside the
// file and any block reached twice are rejected, so a damaged tree fails instead of looping or
// repeating entries.
class Reader {
public:
    Reader(const ByteSource& source, const PrimaryIndex& index, std::uint32_t headerSize)
        : source_(source), index_(index), headerSize_(headerSize)
    {
        const std::uint64_t size = source.size();
        // The last block may be cut short after its entries (Paradox
        // writes such files): it counts when it starts in the file.
        fileBlocks_ = size <= headerSize ? 0 : (size - headerSize + index.blockSize - 1) / index.blockSize;
        buf_.resize(index.blockSize);
    }

    // Appends the lowest-level entries under block `number`, at `level`
    // (1 = the lowest).
    void walk(std::uint32_t number, int level, std::vector<PrimaryIndexEntry>& out)
    {
        // Block numbers are 1-based, so 0 never names a block.
        if (number == 0 || number > fileBlocks_)
            fail(source_, Error::Code::DamagedBlocks,
                 message("the index points to block %s, but the file has %s blocks",
                         {std::to_string(number), std::to_string(fileBlocks_)}));
        // The set lasts the whole walk, so both a cycle and two parents sharing a child fail here.
        if (!visited_.insert(number).second)
            fail(source_, Error::Code::DamagedBlocks,
                 message("the index leads to block %s twice", {std::to_string(number)}));
        const std::vector<PrimaryIndexEntry> here = entries(number);
        // At the lowest level the entries themselves are the result. Above it, each entry names a
        // child block one level down, so the recursion depth stays within the header's level
        // count, which is at most kMostLevels.
        if (level == 1) {
            out.insert(out.end(), here.begin(), here.end());
            return;
        }
        for (const PrimaryIndexEntry& e : here)
            walk(e.block, level - 1, out);
    }

private:
    // Block `number` starts at headerSize_ + (number - 1) * blockSize. The read may return less
    // than a block when the file ends early, and fewer than 6 bytes means even the block's header
    // is cut off.
    std::vector<PrimaryIndexEntry> entries(std::uint32_t number)
    {
        const std::uint64_t at = headerSize_ + std::uint64_t(number - 1) * index_.blockSize;
        const std::size_t got = source_.read(at, buf_.data(), buf_.size());
        if (got < 6)
            fail(source_, Error::Code::Truncated,
                 message("the file ends inside block %s", {std::to_string(number)}));
        // The signed 16-bit value at offset 4 is read as the last entry's offset from the first. A
        // negative value means an empty block; with 10-byte entries, 20 gives 20 / 10 + 1 = 3
        // entries.
        const auto last = static_cast<std::int16_t>(bytes::le16(buf_.data() + 4));
        std::vector<PrimaryIndexEntry> found;
        if (last < 0)
            return found;
        const std::uint32_t count = static_cast<std::uint32_t>(last) / index_.recordSize + 1;
        // An entry count too big for the block is damage, while one that fits the block but not
        // the bytes read means the file was cut short. That is why there are two separate checks
        // with different kinds.
        if (6 + std::uint64_t(count) * index_.recordSize > index_.blockSize)
            fail(source_, Error::Code::DamagedBlocks,
                 message("block %s counts more entries than it can hold", {std::to_string(number)}));
        if (6 + std::uint64_t(count) * index_.recordSize > got)
            fail(source_, Error::Code::Truncated,
                 message("the file ends inside block %s", {std::to_string(number)}));
        // Each entry is its key followed by six bytes: the first two give the child block, the
        // next two its record count, and the last two are not read.
        const std::uint32_t keyBytes = index_.recordSize - 6;
        found.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = buf_.data() + 6 + std::size_t(i) * index_.recordSize;
            PrimaryIndexEntry entry;
            entry.key.assign(reinterpret_cast<const char*>(e), keyBytes);
            entry.block = shortNumber(e + keyBytes);
            entry.records = shortNumber(e + keyBytes + 2);
            found.push_back(std::move(entry));
        }
        return found;
    }

    const ByteSource& source_;
    const PrimaryIndex& index_;
    std::uint32_t headerSize_;
    std::uint64_t fileBlocks_ = 0;
    std::vector<std::uint8_t> buf_;
    std::set<std::uint32_t> visited_;
};

// Names a field type for messages: a known type's name, with its size byte in parentheses unless
// the type's size is fixed, or "type N" for a byte that names no known type.
std::string typeText(std::uint8_t type, std::uint8_t sizeByte)
{
    const FieldTypeInfo* info = findFieldType(type);
    std::string s = info ? info->name : "type " + std::to_string(type);
    if (info && info->sizeRule != SizeRule::Fixed)
        s += "(" + std::to_string(sizeByte) + ")";
    return s;
}

} // namespace

// Reads and checks the fixed header, then the key field descriptors that follow it at
// kFixedHeaderSize, two bytes each (type, size byte). The tree is walked only when the header key
// is zero and there is at least one level; otherwise entries stays empty.
PrimaryIndex readPrimaryIndex(const ByteSource& source)
{
    std::array<std::uint8_t, kFixedHeaderSize> h{};
    if (source.read(0, h.data(), h.size()) != h.size())
        fail(source, Error::Code::Truncated, message("the file is too short for an index header"));
    // A file type byte from 0 to 8, other than 1, gets kind IndexFile; any larger one gets
    // NotParadox.
    if (h[4] != 1)
        fail(source, h[4] <= 8 ? Error::Code::IndexFile : Error::Code::NotParadox,
             message("not a primary index (file type %s)", {std::to_string(h[4])}));
    PrimaryIndex index;
    index.recordSize = bytes::le16(h.data());
    const std::uint32_t headerSize = bytes::le16(h.data() + 2);
    // The block size byte counts kilobytes and is checked below to be 1 to 32, so blocks are 1024
    // to 32768 bytes.
    index.blockSize = std::uint32_t(h[5]) * 1024;
    index.levels = h[0x20];
    index.versionId = h[0x39];
    const std::uint32_t root = bytes::le16(h.data() + 0x1E);
    const std::uint32_t fields = bytes::le16(h.data() + 0x21);
    if (h[5] < 1 || h[5] > 32)
        fail(source, Error::Code::DamagedHeader, message("block size code %s is not 1 to 32", {std::to_string(h[5])}));
    if (fields < 1 || fields > 255)
        fail(source, Error::Code::DamagedHeader, message("%s key fields", {std::to_string(fields)}));
    // An entry must hold at least one key byte beside its six trailing bytes, and a block must fit
    // its 6-byte header plus one entry.
    if (index.recordSize <= 6 || 6 + index.recordSize > index.blockSize)
        fail(source, Error::Code::DamagedHeader,
             message("an entry of %s bytes does not fit its blocks", {std::to_string(index.recordSize)}));
    if (headerSize < kFixedHeaderSize + 2 * fields)
        fail(source, Error::Code::DamagedHeader,
             message("a header of %s bytes cannot hold its key fields", {std::to_string(headerSize)}));
    if (index.levels > kMostLevels)
        fail(source, Error::Code::DamagedHeader, message("%s levels", {std::to_string(index.levels)}));
    std::vector<std::uint8_t> descriptors(2 * fields);
    if (source.read(kFixedHeaderSize, descriptors.data(), descriptors.size()) != descriptors.size())
        fail(source, Error::Code::Truncated, message("the file is too short for an index header"));
    for (std::uint32_t i = 0; i < fields; ++i)
        index.keyFields.push_back({descriptors[2 * i], descriptors[2 * i + 1]});
    index.isProtected = headerKey(h) != 0;
    if (index.isProtected || index.levels == 0)
        return index;
    Reader(source, index, headerSize).walk(root, index.levels, index.entries);
    return index;
}

// Returns the differences between the index and the table as messages, empty when they agree. A
// mismatch in key field count, type, size byte or entry size ends the comparison at once, since
// entries laid out differently cannot be compared. A protected index is compared only that far.
std::vector<Message> comparePrimaryIndex(const PrimaryIndex& index, const std::vector<Field>& keyFields,
                                         const std::vector<DataBlockKey>& blocks)
{
    std::vector<Message> found;
    if (index.keyFields.size() != keyFields.size()) {
        found.push_back(message("the primary index has %s key fields, the table %s",
                                {std::to_string(index.keyFields.size()), std::to_string(keyFields.size())}));
        return found;
    }
    std::uint32_t keyBytes = 0;
    for (std::size_t i = 0; i < keyFields.size(); ++i) {
        const Field& f = keyFields[i];
        const PrimaryIndex::KeyField& k = index.keyFields[i];
        if (k.type != static_cast<std::uint8_t>(f.type) || k.sizeByte != f.sizeByte) {
            found.push_back(message("key field %s (%s): the primary index has %s, the table %s",
                                    {std::to_string(i + 1), f.name, typeText(k.type, k.sizeByte),
                                     typeText(static_cast<std::uint8_t>(f.type), f.sizeByte)}));
            return found;
        }
        keyBytes += f.length;
    }
    // For example, key fields of 4 and 8 bytes need 18-byte entries.
    if (keyBytes + 6 != index.recordSize) {
        found.push_back(message("the primary index's entries are %s bytes, the table's key takes %s",
                                {std::to_string(index.recordSize), std::to_string(keyBytes + 6)}));
        return found;
    }
    if (index.isProtected)
        return found;
    if (index.entries.size() != blocks.size())
        found.push_back(message("the primary index points to %s data blocks, the table has %s",
                                {std::to_string(index.entries.size()), std::to_string(blocks.size())}));
    // Only the common prefix is compared pair by pair; a difference in length is already reported
    // by the count message above.
    const std::size_t n = std::min(index.entries.size(), blocks.size());
    std::size_t differ = 0;
    std::size_t first = n;
    for (std::size_t i = 0; i < n; ++i) {
        const PrimaryIndexEntry& e = index.entries[i];
        const DataBlockKey& b = blocks[i];
        if (e.block != b.block || e.records != b.records || e.key != b.firstKey) {
            // Only the first differing entry is described, along with the total. If the entries at
            // indices 2 and 6 differ, the message names entry 3 and says 2 entries differ.
            if (differ++ == 0)
                first = i;
        }
    }
    if (differ > 0) {
        const PrimaryIndexEntry& e = index.entries[first];
        const DataBlockKey& b = blocks[first];
        // One cause is named: a block mismatch is preferred over a record count mismatch, and that
        // over a key mismatch.
        const std::string what = e.block != b.block ? std::string("block")
            : e.records != b.records                ? std::string("records")
                                                    : std::string("key");
        if (what == "block")
            found.push_back(message("primary index entry %s points to block %s, the table's block there is %s "
                                    "(%s entries differ)",
                                    {std::to_string(first + 1), std::to_string(e.block), std::to_string(b.block),
                                     std::to_string(differ)}));
        else if (what == "records")
            found.push_back(message("primary index entry %s counts %s records in block %s, the block holds %s "
                                    "(%s entries differ)",
                                    {std::to_string(first + 1), std::to_string(e.records), std::to_string(b.block),
                                     std::to_string(b.records), std::to_string(differ)}));
        else
            found.push_back(message("primary index entry %s has another key than the first record of block %s "
                                    "(%s entries differ)",
                                    {std::to_string(first + 1), std::to_string(b.block), std::to_string(differ)}));
    }
    return found;
}

} // namespace pdx
