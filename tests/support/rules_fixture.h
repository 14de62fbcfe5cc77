// SPDX-License-Identifier: MIT
// Two tables with a rule of each kind for the migration tests: CODES (a
// keyed master) and ITEMS, whose structure files make Name required and
// uniquely indexed (case-insensitive, descending), Qty between 1 and 9,
// Price and Day defaulted, Code a link to CODES (update cascade) and Ref a
// lookup into OTHER. With `broken`, two more rows of ITEMS break them:
// a blank Name (required), Qty 12 and 0 (range), Code "ZZ" (no master) and
// "ann" beside "Ann" (unique without case).
#pragma once

#include <filesystem>

#include "structure_writer.h"
#include "table_writer.h"

namespace pdx::test {

inline void writeRulesTables(const std::filesystem::path& dir, bool broken)
{
    TableOptions keyed;
    keyed.keyFields = 1;
    const std::vector<FieldSpec> codes{{"Code", FieldType::Alpha, 4}};
    writeTable(dir / "CODES.DB", codes, {{Value::text("AA")}, {Value::text("BB")}}, keyed);
    writePrimaryIndexFile(dir / "CODES.DB", codes, 1);
    const std::vector<FieldSpec> items{{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 10},
        {"Qty", FieldType::Short}, {"Price", FieldType::BCD, 2}, {"Day", FieldType::Date},
        {"Code", FieldType::Alpha, 4}, {"Ref", FieldType::Alpha, 6}};
    std::vector<std::vector<Value>> rows{
        {Value::integer(1), Value::text("Ann"), Value::integer(3), Value::bcd("1.50"), Value::date(2024, 2, 29),
         Value::text("AA"), Value::text("x")},
        {Value::integer(2), Value::text("Bob"), Value::integer(9), Value::blank(), Value::blank(), Value::text("BB"),
         Value::blank()},
    };
    if (broken) {
        rows.push_back({Value::integer(3), Value::blank(), Value::integer(12), Value::blank(), Value::blank(),
            Value::text("ZZ"), Value::blank()});
        rows.push_back({Value::integer(4), Value::text("ann"), Value::integer(0), Value::blank(), Value::blank(),
            Value::text("AA"), Value::blank()});
    }
    writeTable(dir / "ITEMS.DB", items, rows, keyed);
    writePrimaryIndexFile(dir / "ITEMS.DB", items, 1);
    ValContents v;
    ValCheck name;
    name.field = 1;
    name.required = true;
    ValCheck qty;
    qty.field = 2;
    qty.minimum = Value::integer(1);
    qty.maximum = Value::integer(9);
    ValCheck price;
    price.field = 3;
    price.defaultValue = Value::bcd("1.50");
    ValCheck day;
    day.field = 4;
    day.defaultValue = Value::date(2024, 2, 29);
    ValCheck ref;
    ref.field = 6;
    ref.lookupTable = "OTHER.DB";
    v.checks = {name, qty, price, day, ref};
    v.links.push_back({"codes", "CODES.DB", "Code", 6, true, {6}, {1}});
    writeValFile(dir / "ITEMS.DB", items, v);
    IndexSpec byName;
    byName.fields = {2};
    byName.name = "ByName";
    byName.descending = true;
    byName.unique = true;
    byName.caseInsensitive = true;
    writeIndexFile(dir / "ITEMS.DB", items, 1, byName);
}

} // namespace pdx::test
