// SPDX-License-Identifier: MIT
// Two tables with a rule of each kind for the migration tests: CODES (a
// keyed master) and ITEMS, whose structure files make Name required and
// uniquely indexed (case-insensitive, descending), Qty between 1 and 9,
// Price and Day defaulted, Code a link to CODES (update cascade) and Ref a
// lookup into OTHER. With `broken`, two more rows of ITEMS break them:
// a blank Name (required), Qty 12 and 0 (range), Code "ZZ" (no master) and
// "ann" beside "Ann" (unique without case).
//
// TYPES: a minimum, maximum and default on a field of every type whose
// value lies in the record, and one row inside them.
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

// Writes TYPES (field Id, key, then one field per type with its checks);
// returns the number of fields with checks. Defaults: A "it's", B 1.50;
// D is from 1990-01-01.
inline std::size_t writeTypesTable(const std::filesystem::path& dir)
{
    struct Typed {
        FieldSpec field;
        Value low, high, def, inside;
    };
    const std::vector<Typed> typed{
        {{"S", FieldType::Short}, Value::integer(-5), Value::integer(5), Value::integer(1), Value::integer(0)},
        {{"L", FieldType::Long}, Value::integer(-70000), Value::integer(70000), Value::integer(7), Value::integer(8)},
        {{"N", FieldType::Number}, Value::number(-1.5), Value::number(2.25), Value::number(0.5), Value::number(1)},
        {{"C", FieldType::Currency}, Value::number(0), Value::number(100), Value::number(9.99), Value::number(1)},
        {{"B", FieldType::BCD, 2}, Value::bcd("-1.25"), Value::bcd("99.99"), Value::bcd("1.50"), Value::bcd("10.05")},
        {{"D", FieldType::Date}, Value::date(1990, 1, 1), Value::date(2030, 12, 31), Value::date(2024, 2, 29),
         Value::date(2000, 6, 15)},
        {{"T", FieldType::Time}, Value::time(0), Value::time(43200000), Value::time(3723004), Value::time(1000)},
        {{"TS", FieldType::Timestamp}, Value::timestamp(1990, 1, 1, 0, 0, 0), Value::timestamp(2030, 1, 1, 0, 0, 0),
         Value::timestamp(2001, 2, 3, 4, 5, 6, 70), Value::timestamp(2010, 1, 1, 12, 0, 0)},
        {{"A", FieldType::Alpha, 8}, Value::text("b"), Value::text("y"), Value::text("it's"), Value::text("m")},
        {{"OK", FieldType::Logical}, Value::logical(false), Value::logical(true), Value::logical(true),
         Value::logical(false)},
    };
    std::vector<FieldSpec> fields{{"Id", FieldType::Long}};
    std::vector<Value> row{Value::integer(1)};
    ValContents v;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        fields.push_back(typed[i].field);
        row.push_back(typed[i].inside);
        ValCheck c;
        c.field = static_cast<int>(i + 1);
        c.minimum = typed[i].low;
        c.maximum = typed[i].high;
        c.defaultValue = typed[i].def;
        v.checks.push_back(c);
    }
    TableOptions keyed;
    keyed.keyFields = 1;
    writeTable(dir / "TYPES.DB", fields, {row}, keyed);
    writeValFile(dir / "TYPES.DB", fields, v);
    return typed.size();
}

} // namespace pdx::test
