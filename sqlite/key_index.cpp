// SPDX-License-Identifier: MIT
#include "key_index.h"

#include <cstring>
#include <vector>

#include "format/bytes.h"
#include "format/value.h"
#include "format/value_text.h"

namespace pdx::sqlite {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockHeader = 6;

// NAME.PX beside the table, any case of the extension.
std::optional<fs::path> indexFileOf(const fs::path& db)
{
    if (db.empty())
        return std::nullopt;
    // An empty parent means the table path is a bare name, so the index is looked for in the
    // working folder.
    const fs::path dir = db.parent_path().empty() ? fs::path(".") : db.parent_path();
    const std::string stem = db.stem().string();
    // The error_code makes an unreadable folder count as no index instead of throwing.
    std::error_code ec;
    for (const std::string ext : {".PX", ".px", ".Px", ".pX"}) {
        const fs::path p = dir / (stem + ext);
        if (fs::is_regular_file(p, ec))
            return p;
    }
    return std::nullopt;
}

// These are the only forms keyOf can decode: a 2- or 4-byte integer or an 8-byte double, not kept
// in a blob.
bool numericKey(const Field& f)
{
    const ValueKind k = f.info().kind;
    return f.info().blob == BlobForm::None
        && ((k == ValueKind::Integer && (f.length == 2 || f.length == 4)) || (k == ValueKind::Double && f.length == 8));
}

} // namespace

std::unique_ptr<KeyIndex> KeyIndex::open(const Table& table)
{
    // A table without a key, one read while salvaging, or one whose first key field keyOf cannot
    // decode gets no index.
    if (table.keyFieldCount() < 1 || table.salvaging() || !numericKey(table.fields()[0]))
        return nullptr;
    const std::optional<fs::path> path = indexFileOf(table.path());
    if (!path)
        return nullptr;
    std::unique_ptr<KeyIndex> x(new KeyIndex);
    // A file that cannot be opened also means no index, not an error for the caller.
    try {
        x->file_ = fileSource(*path);
    } catch (const std::exception&) {
        return nullptr;
    }
    std::uint8_t h[kFixedHeaderSize];
    if (x->file_->read(0, h, sizeof h) != sizeof h)
        return nullptr;
    const auto u16 = [&](std::size_t o) { return static_cast<std::uint16_t>(h[o] | (h[o + 1] << 8)); };
    // Four little-endian bytes at 0x25; any nonzero value marks a scrambled index, which is
    // refused below.
    const std::uint32_t encryption = static_cast<std::uint32_t>(h[0x25] | (h[0x26] << 8) | (h[0x27] << 16))
        | (static_cast<std::uint32_t>(h[0x28]) << 24);
    const unsigned keys = static_cast<unsigned>(table.keyFieldCount());
    x->recordSize_ = u16(0x00);
    x->headerSize_ = u16(0x02);
    // The byte counts kilobytes, so 2 gives 2048-byte blocks.
    x->blockSize_ = std::uint32_t(h[0x05]) * 1024;
    x->root_ = u16(0x1E);
    x->levels_ = h[0x20];
    // An index of this table's key, not scrambled, with a sane shape.
    if (h[0x04] != 1 || encryption != 0 || h[0x05] < 1 || h[0x05] > 32 || u16(0x21) != keys
        || x->headerSize_ < kFixedHeaderSize + 2 * keys || x->root_ == 0 || x->levels_ < 1 || x->levels_ > 16)
        return nullptr;
    // Two bytes per key field follow the fixed header (type, then size byte), and each pair must
    // equal the table's field.
    std::vector<std::uint8_t> descriptors(2 * keys);
    if (x->file_->read(kFixedHeaderSize, descriptors.data(), descriptors.size()) != descriptors.size())
        return nullptr;
    std::uint32_t keyBytes = 0;
    for (unsigned i = 0; i < keys; ++i) {
        const Field& f = table.fields()[i];
        if (descriptors[2 * i] != static_cast<std::uint8_t>(f.type) || descriptors[2 * i + 1] != f.sizeByte)
            return nullptr;
        keyBytes += f.length;
    }
    // An entry is the key fields plus 6 bytes, so a single Long key needs recordSize 10; at least
    // one entry must fit in a block.
    if (x->recordSize_ != keyBytes + 6 || x->recordSize_ + kBlockHeader > x->blockSize_)
        return nullptr;
    x->keyBytes_ = keyBytes;
    x->first_ = table.fields()[0];
    // Index entries begin with the key, so keyOf reads the first field at the start of whatever it
    // is given.
    x->first_.offset = 0;
    return x;
}

std::optional<double> KeyIndex::keyOf(const std::uint8_t* rec) const
{
    const std::uint8_t* raw = rec + first_.offset;
    if (isBlank(raw, first_.length))
        return std::nullopt;
    if (first_.info().kind == ValueKind::Double)
        return text::decodeDouble(raw);
    return first_.length == 2 ? double(text::decodeInt16(raw)) : double(text::decodeInt32(raw));
}

std::optional<std::uint16_t> KeyIndex::blockFor(double value) const
{
    std::vector<std::uint8_t> block(blockSize_);
    std::uint16_t number = root_;
    for (unsigned level = 0; level < levels_; ++level) {
        // Blocks are numbered from 1 after the header: block 3 with a 2048-byte header and
        // 2048-byte blocks starts at 2048 + 2 × 2048 = 6144.
        const std::uint64_t offset = headerSize_ + std::uint64_t(number - 1) * blockSize_;
        if (number == 0 || offset + blockSize_ > file_->size()
            || file_->read(offset, block.data(), blockSize_) != blockSize_)
            return std::nullopt;
        const auto lastOffset = static_cast<std::int16_t>(block[4] | (block[5] << 8));
        if (lastOffset < 0)
            return std::nullopt; // an empty block in the tree
        // The count comes from the last entry's offset: offset 20 with 10-byte entries gives 3
        // entries.
        const std::uint32_t entries = std::uint32_t(lastOffset) / recordSize_ + 1;
        if (kBlockHeader + std::uint64_t(entries) * recordSize_ > blockSize_)
            return std::nullopt;
        // pick stays 0 when the first key already reaches value; blank keys never stop the scan,
        // so they count as below it.
        std::uint32_t pick = 0;
        for (std::uint32_t e = 0; e < entries; ++e) {
            const std::optional<double> k = keyOf(block.data() + kBlockHeader + std::size_t(e) * recordSize_);
            if (k && *k >= value)
                break;
            pick = e;
        }
        const std::uint8_t* entry = block.data() + kBlockHeader + std::size_t(pick) * recordSize_;
        // The signed block number stored after the key names the block one level down; after
        // levels_ steps it is the data block.
        const std::int16_t next = text::decodeInt16(entry + keyBytes_);
        if (next <= 0)
            return std::nullopt;
        number = static_cast<std::uint16_t>(next);
    }
    return number;
}

} // namespace pdx::sqlite
