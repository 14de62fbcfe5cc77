// SPDX-License-Identifier: MIT
#include "output/damage_report.h"

#include "output/csv.h"

namespace pdx {

std::string damageReport(const std::vector<Damage>& found)
{
    std::string out = "\"table\",\"kind\",\"block\",\"first record\",\"records lost\",\"field\",\"detail\"\n";
    for (const Damage& d : found) {
        appendQuoted(d.table, out);
        out += ',';
        out += damageKindName(d.kind);
        out += ',';
        if (d.block)
            out += std::to_string(d.block);
        out += ',';
        if (d.firstRecord)
            out += std::to_string(d.firstRecord);
        out += ',' + std::to_string(d.recordsLost) + ',';
        if (!d.field.empty())
            appendQuoted(d.field, out);
        out += ',';
        appendQuoted(d.detail, out);
        out += '\n';
    }
    return out;
}

} // namespace pdx
