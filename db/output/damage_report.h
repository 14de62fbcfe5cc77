// SPDX-License-Identifier: MIT
// A table's findings as a CSV report, one line per finding:
// table, kind, block, first record, records lost, field, detail.
#pragma once

#include <string>
#include <vector>

#include "format/damage.h"

namespace pdx {

// The report's text: UTF-8, a line of column names first, LF line ends.
std::string damageReport(const std::vector<Damage>& found);

} // namespace pdx
