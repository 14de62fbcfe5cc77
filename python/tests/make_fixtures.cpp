// SPDX-License-Identifier: MIT
// Writes the tables the Python module's tests read into the folder given:
//
//   TYPES     every field type, keyed on Id; a record of values, a blank
//             one, one of negative and edge values (a BCD value a double
//             cannot hold), a memo long enough for the .MB
//   OLD       dates and a timestamp that datetime64[ns] cannot hold
//   SECRET    protected with the password "geheim", with a memo in the .MB
//   JAPAN     code page 932 text
//   MANY      2500 records over many blocks (Id = 1 ... 2500)
//   CUT       40 records cut off in a record of its last block
//   LOOP      40 records whose chain leads back to a block it passed
//   NOMB      40 records whose .MB is gone (record 7's memo lies in it)
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "table_writer.h"

namespace fs = std::filesystem;
using namespace pdx::test;
using pdx::FieldType;

namespace {

void writeTypes(const fs::path& dir)
{
    TableOptions o;
    o.keyFields = 1;
    TableWriter w(dir / "TYPES.DB",
                  {{"Id", FieldType::Long},
                   {"Name", FieldType::Alpha, 20},
                   {"Small", FieldType::Short},
                   {"Auto", FieldType::AutoIncrement},
                   {"Price", FieldType::Currency},
                   {"Ratio", FieldType::Number},
                   {"Amount", FieldType::BCD, 2},
                   {"Born", FieldType::Date},
                   {"At", FieldType::Time},
                   {"Stamp", FieldType::Timestamp},
                   {"Flag", FieldType::Logical},
                   {"Raw", FieldType::Bytes, 4},
                   {"Notes", FieldType::Memo, 15},
                   {"Blob", FieldType::Binary, 10},
                   {"Pic", FieldType::Graphic, 10},
                   {"Rich", FieldType::FormattedMemo, 10}},
                  o);
    w.addRecord({Value::integer(1), Value::text("Anna"), Value::integer(12), Value::integer(1), Value::number(19.99),
                 Value::number(0.1), Value::bcd("1234.50"), Value::date(1996, 5, 4), Value::time(13 * 3600000 + 14 * 60000 + 15 * 1000 + 678),
                 Value::timestamp(2001, 2, 3, 4, 5, 6, 789), Value::logical(true), Value::bytes(std::string("\x00\x01\xfe\xff", 4)),
                 Value::text("a memo longer than its leader, kept in the blob file"), Value::bytes("binary\x01"),
                 Value::bytes(withGraphicPrefix("GIF89a")), Value::text(formattedMemo("rich text"))});
    std::vector<Value> blank(16, Value::blank());
    blank[0] = Value::integer(2);
    w.addRecord(blank);
    w.addRecord({Value::integer(3), Value::text("Zo\xeb \"quoted\", comma"), Value::integer(-32767), Value::integer(2147483647),
                 Value::number(-0.5), Value::number(1e300), Value::bcd("-123456789012345678901234567890.12"),
                 Value::date(1970, 1, 1), Value::time(0), Value::timestamp(1969, 12, 31, 23, 59, 59, 999),
                 Value::logical(false), Value::bytes("abcd"), Value::text("short"), Value::blank(), Value::blank(),
                 Value::blank()});
    w.finish();
}

void writeOld(const fs::path& dir)
{
    writeTable(dir / "OLD.DB", {{"Day", FieldType::Date}, {"Stamp", FieldType::Timestamp}},
               {{Value::date(1, 1, 1), Value::timestamp(9999, 12, 31, 23, 59, 59, 999)},
                {Value::date(1600, 2, 29), Value::blank()},
                {Value::date(2000, 1, 1), Value::timestamp(2000, 1, 1, 0, 0, 0)},
                {Value::blank(), Value::timestamp(1, 1, 1, 0, 0, 0)}});
}

void writeSecret(const fs::path& dir)
{
    TableOptions o;
    o.password = "geheim";
    writeTable(dir / "SECRET.DB", {{"Word", FieldType::Alpha, 10}, {"Notes", FieldType::Memo, 11}},
               {{Value::text("hidden"), Value::text(std::string(300, 's'))}, {Value::text("second"), Value::blank()}}, o);
}

void writeJapan(const fs::path& dir)
{
    TableOptions o;
    o.codePage = 932;
    o.sortOrderName = "ANSISJIS";
    // 日本語 and ｶﾅ in code page 932.
    writeTable(dir / "JAPAN.DB", {{"Text", FieldType::Alpha, 12}},
               {{Value::text(hexBytes("93 fa 96 7b 8c ea"))}, {Value::text(hexBytes("b6 c5"))}}, o);
}

void writeMany(const fs::path& dir)
{
    TableOptions o;
    o.recordsPerBlock = 7;
    TableWriter w(dir / "MANY.DB", {{"Id", FieldType::Long}, {"Half", FieldType::Number}, {"Tag", FieldType::Alpha, 8}}, o);
    for (int i = 1; i <= 2500; ++i)
        w.addRecord({Value::integer(i), Value::number(i / 2.0), i % 10 == 0 ? Value::blank() : Value::text("t" + std::to_string(i))});
    w.finish();
}

TableLayout writeForty(const fs::path& db)
{
    TableOptions o;
    o.recordsPerBlock = 5;
    TableWriter w(db, {{"Id", FieldType::Long}, {"Notes", FieldType::Memo, 20}}, o);
    for (int i = 1; i <= 40; ++i)
        w.addRecord({Value::integer(i), Value::text(i == 7 ? "a memo longer than its leader" : "short")});
    return w.finish();
}

void writeDamaged(const fs::path& dir)
{
    const TableLayout cut = writeForty(dir / "CUT.DB");
    truncateFile(cut.dbPath, cut.blockOffset(cut.chain.at(7)) + 6 + 2 * cut.recordSize + 3);
    const TableLayout loop = writeForty(dir / "LOOP.DB");
    patchU16(loop.dbPath, loop.blockOffset(loop.chain.at(2)), loop.chain.at(1));
    const TableLayout nomb = writeForty(dir / "NOMB.DB");
    fs::remove(nomb.mbPath);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        fs::create_directories(dir);
        writeTypes(dir);
        writeOld(dir);
        writeSecret(dir);
        writeJapan(dir);
        writeMany(dir);
        writeDamaged(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
