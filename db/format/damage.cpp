// SPDX-License-Identifier: MIT
#include "format/damage.h"

#include "files/i18n.h"

namespace pdx {

std::string_view damageKindName(Damage::Kind kind)
{
    switch (kind) {
    case Damage::Kind::BlockPastEnd: return "block-past-end";
    case Damage::Kind::RecordsCut: return "records-cut";
    case Damage::Kind::ChainOutOfRange: return "chain-out-of-range";
    case Damage::Kind::ChainLoop: return "chain-loop";
    case Damage::Kind::ChainBroken: return "chain-broken";
    case Damage::Kind::BadBlockHeader: return "bad-block-header";
    case Damage::Kind::BlockTaken: return "block-taken";
    case Damage::Kind::RecordCountDiffers: return "record-count-differs";
    case Damage::Kind::BlockCountDiffers: return "block-count-differs";
    case Damage::Kind::BlobFileMissing: return "blob-file-missing";
    case Damage::Kind::BlobUnreadable: return "blob-unreadable";
    case Damage::Kind::ValidityFileDamaged: return "validity-file-damaged";
    case Damage::Kind::IndexFileDamaged: return "index-file-damaged";
    case Damage::Kind::IndexFileMissing: return "index-file-missing";
    case Damage::Kind::StructureDiffers: return "structure-differs";
    }
    // Reached only for a value outside the enumerators, since every Kind has its own case above.
    return "unknown";
}

std::string describeDamage(const Damage& d)
{
    // The kind keeps its English report name, whatever the user's language; only the parts
    // appended after it go through trf.
    std::string s = d.table + ": " + std::string(damageKindName(d.kind));
    // Block and record are left out when 0, which stands for none.
    if (d.block != 0)
        s += trf(", block %s", {std::to_string(d.block)});
    if (d.firstRecord != 0)
        s += trf(", record %s", {std::to_string(d.firstRecord)});
    if (!d.field.empty())
        s += trf(", field \"%s\"", {d.field});
    // The lost count is always written, 0 included; with the English formats, a chain loop at
    // block 12 costing 40 records reads "ORDERS.DB: chain-loop, block 12, 40 records lost".
    s += trf(", %s records lost", {std::to_string(d.recordsLost)});
    // detailShown wins over the English detail; when both are empty nothing follows the count.
    if (!d.detailShown.empty())
        s += ": " + d.detailShown;
    else if (!d.detail.empty())
        s += ": " + d.detail;
    return s;
}

std::uint64_t recordsLost(const std::vector<Damage>& found)
{
    // An empty list gives 0; each finding adds its recordsLost as stored.
    std::uint64_t n = 0;
    for (const Damage& d : found)
        n += d.recordsLost;
    return n;
}

} // namespace pdx
