// SPDX-License-Identifier: MIT
// A table's structure files: the corpus's .VAL and index files decode to
// what the public JDBC driver's own tests state for them; .VAL and index
// files written for every field type and option read back; damaged ones
// give findings while the table still opens; --describe writes the
// documented layout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/paradox.h"
#include "format/structure.h"
#include "structure_writer.h"
#include "table_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace pdx;
using namespace pdx::test;

namespace {

const fs::path kDriver = PDX_SHARED_DIR "/corpus/paradoxdriver";

struct Opened {
    std::unique_ptr<Table> table;
    TableStructure s;
};

Opened openWithStructure(const fs::path& db)
{
    Opened o;
    o.table = Table::open(db);
    o.s = readStructure(*o.table);
    return o;
}

std::string fieldName(const Opened& o, std::size_t i)
{
    return o.table->fields().at(i).name;
}

const FieldRules* rulesOf(const Opened& o, const std::string& field)
{
    for (const FieldRules& r : o.s.rules)
        if (fieldName(o, r.field) == field)
            return &r;
    return nullptr;
}

std::vector<std::string> names(const Opened& o, const std::vector<std::size_t>& fields)
{
    std::vector<std::string> v;
    for (std::size_t f : fields)
        v.push_back(fieldName(o, f));
    return v;
}

std::vector<std::string> kinds(const TableStructure& s)
{
    std::vector<std::string> v;
    for (const Damage& d : s.findings)
        v.emplace_back(damageKindName(d.kind));
    return v;
}

using Strings = std::vector<std::string>;

#define SKIP_WITHOUT_CORPUS()                                                                                          \
    if (!fs::exists(kDriver))                                                                                          \
    GTEST_SKIP() << kDriver << " is not there"

} // namespace

// Every table of the corpus with structure files: each file decodes whole
// (no damage finding); the two known oddities are the only findings.
TEST(StructureCorpus, EveryValAndIndexFileDecodes)
{
    SKIP_WITHOUT_CORPUS();
    std::size_t valFiles = 0, indexFiles = 0;
    for (const auto& dir : fs::directory_iterator(kDriver)) {
        if (dir.path().filename() == "encrypt")
            continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
            if (ext != ".DB")
                continue;
            SCOPED_TRACE(e.path().string());
            std::unique_ptr<Table> t;
            try {
                t = Table::open(e.path());
            } catch (const Error&) {
                continue; // tables the reader refuses are the reader's tests' business
            }
            const TableStructure s = readStructure(*t);
            if (!s.validityFile.empty())
                ++valFiles;
            indexFiles += s.indexes.size();
            const std::string name = e.path().stem().string();
            Strings expected;
            if (name == "fk4")
                expected = {"structure-differs"}; // its .VAL calls field 3 "B", the table "B1"
            if (name == "STATES")
                expected = {"index-file-missing"}; // keyed, without STATES.PX
            EXPECT_EQ(kinds(s), expected);
            for (const UnknownBytes& u : s.unknown)
                EXPECT_TRUE(u.what == "after the master table's name (an older name)"
                            || (name == "joinb"
                                && (u.what == "lookup part after the table's name"
                                    || u.what == "after the lookup table's name (an older name)")))
                    << u.file << " " << u.offset << " " << u.what;
        }
    }
    EXPECT_EQ(valFiles, 17u);
    EXPECT_EQ(indexFiles, 12u);
}

// The facts the JDBC driver's tests state for the joins folder: required
// fields, pictures, lookups, referential integrity both ways.
TEST(StructureCorpus, JoinsFolderAsTheDriverStatesIt)
{
    SKIP_WITHOUT_CORPUS();
    const fs::path j = kDriver / "joins";

    const Opened multiple = openWithStructure(j / "multiple.db");
    EXPECT_EQ(multiple.s.validityVersion, 0x0B);
    ASSERT_NE(rulesOf(multiple, "FK"), nullptr);
    EXPECT_TRUE(rulesOf(multiple, "FK")->required);
    ASSERT_NE(rulesOf(multiple, "A"), nullptr);
    EXPECT_EQ(rulesOf(multiple, "A")->picture, "[(*3{#}) ]*3{#}-*4{#}");
    ASSERT_EQ(multiple.s.references.size(), 2u);
    std::map<std::string, const Reference*> byName;
    for (const Reference& r : multiple.s.references)
        byName[r.name] = &r;
    ASSERT_TRUE(byName.count("fk2") && byName.count("fk_multiple_primary"));
    EXPECT_EQ(names(multiple, byName["fk2"]->childFields), Strings{"FK2"});
    EXPECT_EQ(names(multiple, byName["fk_multiple_primary"]->childFields), Strings{"FK"});
    for (const auto& [n, r] : byName) {
        EXPECT_EQ(r->other.stored, "primary.db");
        EXPECT_EQ(r->other.resolved, "primary");
        EXPECT_EQ(r->update, UpdateRule::Cascade);
        EXPECT_EQ(r->masterFields, std::vector<std::size_t>{0});
    }
    ASSERT_EQ(multiple.s.dependents.size(), 1u);
    EXPECT_EQ(multiple.s.dependents[0].other.resolved, "to_multiple");

    const Opened fk1 = openWithStructure(j / "fk1.db");
    ASSERT_EQ(fk1.s.references.size(), 1u);
    EXPECT_EQ(fk1.s.references[0].name, "reference");
    EXPECT_EQ(fk1.s.references[0].indexName, "FK");
    EXPECT_EQ(fk1.s.references[0].update, UpdateRule::Cascade);
    EXPECT_EQ(names(fk1, fk1.s.references[0].childFields), Strings{"FK"});
    EXPECT_EQ(names(fk1, fk1.s.primaryKey), Strings{"ID"});

    // The master side: five links to `primary`, fk2's prohibiting updates.
    const Opened primary = openWithStructure(j / "primary.db");
    EXPECT_TRUE(primary.s.references.empty());
    ASSERT_EQ(primary.s.dependents.size(), 5u);
    for (const Reference& d : primary.s.dependents) {
        EXPECT_EQ(names(primary, d.masterFields), Strings{"ID"});
        if (d.other.resolved == "fk2") {
            EXPECT_EQ(d.update, UpdateRule::Prohibit);
        }
        if (d.other.resolved == "fk1") {
            EXPECT_EQ(d.update, UpdateRule::Cascade);
        }
    }

    const Opened origin = openWithStructure(j / "origin.db");
    ASSERT_NE(rulesOf(origin, "FK"), nullptr);
    const auto& lookup = rulesOf(origin, "FK")->lookup;
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->table.stored, "destination.db");
    EXPECT_EQ(lookup->table.resolved, "destination");
    EXPECT_FALSE(lookup->allCorrespondingFields);
    EXPECT_TRUE(lookup->help);

    const Opened ascii = openWithStructure(j / "paradox-ascii.db");
    ASSERT_NE(rulesOf(ascii, "A"), nullptr);
    EXPECT_TRUE(rulesOf(ascii, "A")->required);

    // Indexes: a named descending one not maintained; single-field ones
    // named after their field; the composite one Paradox made for a link.
    const Opened indexed = openWithStructure(j / "indexed.db");
    ASSERT_EQ(indexed.s.indexes.size(), 1u);
    EXPECT_EQ(indexed.s.indexes[0].name, "Descending");
    EXPECT_TRUE(indexed.s.indexes[0].descending);
    EXPECT_FALSE(indexed.s.indexes[0].maintained);
    EXPECT_TRUE(indexed.s.indexes[0].composite);

    const Opened c = openWithStructure(j / "C.DB");
    ASSERT_EQ(c.s.indexes.size(), 2u);
    EXPECT_EQ(c.s.indexes[0].name, "A");
    EXPECT_EQ(c.s.indexes[0].file, "C.X02");
    EXPECT_TRUE(c.s.indexes[0].maintained);
    EXPECT_FALSE(c.s.indexes[0].composite);

    const Opened fk4 = openWithStructure(j / "fk4.db");
    ASSERT_EQ(fk4.s.indexes.size(), 1u);
    EXPECT_EQ(fk4.s.indexes[0].name, "reference");
    std::vector<std::size_t> ixFields;
    for (const IndexField& f : fk4.s.indexes[0].fields)
        ixFields.push_back(f.field);
    EXPECT_EQ(names(fk4, ixFields), (Strings{"FK1", "FK"}));
}

TEST(StructureCorpus, PicturesDefaultsAndKeysElsewhere)
{
    SKIP_WITHOUT_CORPUS();
    const Opened areacode = openWithStructure(kDriver / "db" / "AREACODE.DB");
    EXPECT_EQ(areacode.s.validityVersion, 0x09);
    ASSERT_NE(rulesOf(areacode, "Area Code"), nullptr);
    EXPECT_EQ(rulesOf(areacode, "Area Code")->picture, "###");
    ASSERT_NE(rulesOf(areacode, "State"), nullptr);
    EXPECT_EQ(rulesOf(areacode, "State")->picture, "&&");

    const Opened zip = openWithStructure(kDriver / "areas" / "ZIPCODES.DB");
    ASSERT_NE(rulesOf(zip, "Zip"), nullptr);
    EXPECT_EQ(rulesOf(zip, "Zip")->picture, "#####");

    const Opened logical = openWithStructure(kDriver / "fields" / "logical.db");
    ASSERT_NE(rulesOf(logical, "BOOL"), nullptr);
    EXPECT_TRUE(rulesOf(logical, "BOOL")->required);
    ASSERT_TRUE(rulesOf(logical, "BOOL")->defaultValue);
    EXPECT_EQ(rulesOf(logical, "BOOL")->defaultValue->text, "TRUE");

    const Opened areacodes = openWithStructure(kDriver / "db" / "AREACODES.DB");
    ASSERT_EQ(areacodes.s.indexes.size(), 1u);
    EXPECT_EQ(areacodes.s.indexes[0].name, "ste");
    EXPECT_TRUE(areacodes.s.indexes[0].caseInsensitive);

    // A table without structure files has only its key.
    const Opened general = openWithStructure(kDriver / "db" / "GENERAL.DB");
    EXPECT_TRUE(general.s.rules.empty());
    EXPECT_TRUE(general.s.indexes.empty());
    EXPECT_TRUE(general.s.findings.empty());
    EXPECT_EQ(general.s.primaryIndexFile, "GENERAL.PX");
}

namespace {

// A table of one field of every type that holds a value in the record,
// with a minimum, a maximum and a default for each.
struct TypeCase {
    FieldSpec field;
    Value min, max, def;
    std::string minText, maxText, defText;
};

std::vector<TypeCase> typeCases()
{
    return {
        {{"Name", FieldType::Alpha, 12}, Value::text("Aa"), Value::text("Zz"), Value::text("M\xE9lange"), "Aa", "Zz", "Mélange"},
        {{"Small", FieldType::Short}, Value::integer(-5), Value::integer(32000), Value::integer(0), "-5", "32000", "0"},
        {{"Big", FieldType::Long}, Value::integer(-2000000000), Value::integer(7), Value::integer(1), "-2000000000", "7", "1"},
        {{"Num", FieldType::Number}, Value::number(-1.5), Value::number(12345.678), Value::number(0.1), "-1.5", "12345.678", "0.1"},
        {{"Money", FieldType::Currency}, Value::number(0), Value::number(99.99), Value::number(12.5), "0", "99.99", "12.5"},
        {{"Day", FieldType::Date}, Value::date(1900, 1, 1), Value::date(2099, 12, 31), Value::date(2024, 2, 29), "1900-01-01",
         "2099-12-31", "2024-02-29"},
        {{"At", FieldType::Time}, Value::time(0), Value::time(86399000), Value::time(43200500), "00:00:00", "23:59:59",
         "12:00:00.500"},
        {{"Stamp", FieldType::Timestamp}, Value::timestamp(2000, 1, 1, 0, 0, 0), Value::timestamp(2030, 6, 15, 8, 30, 0),
         Value::timestamp(2020, 7, 21, 12, 0, 1), "2000-01-01 00:00:00", "2030-06-15 08:30:00", "2020-07-21 12:00:01"},
        {{"Flag", FieldType::Logical}, Value::logical(false), Value::logical(true), Value::logical(true), "FALSE", "TRUE", "TRUE"},
        {{"Id", FieldType::AutoIncrement}, Value::integer(1), Value::integer(1000), Value::integer(5), "1", "1000", "5"},
        {{"Exact", FieldType::BCD, 2}, Value::bcd("-12.5"), Value::bcd("99999.99"), Value::bcd("0"), "-12.50", "99999.99", "0.00"},
        {{"Raw", FieldType::Bytes, 3}, Value::bytes("\x01\x02\x03"), Value::bytes("\xFF\xFF\xFF"), Value::bytes(std::string("\x00\x10\x00", 3)),
         "010203", "FFFFFF", "001000"},
    };
}

} // namespace

// Every field type's minimum, maximum and default read back in the text
// forms of the record values, in every .VAL version with a footer; the
// picture and a lookup with both option bits.
TEST(StructureWritten, EveryTypesMinimumMaximumAndDefault)
{
    const auto cases = typeCases();
    std::vector<FieldSpec> fields;
    for (const TypeCase& c : cases)
        fields.push_back(c.field);
    for (int version : {0x09, 0x0B, 0x0C}) {
        SCOPED_TRACE(version);
        TempDir dir;
        TableOptions opt;
        opt.versionId = version;
        writeTable(dir / "ALL.DB", fields, {}, opt);
        writeTable(dir / "Codes.db", {{"Code", FieldType::Alpha, 4}}, {}, opt);
        ValContents v;
        v.version = version;
        for (std::size_t i = 0; i < cases.size(); ++i)
            v.checks.push_back({static_cast<int>(i), i % 2 == 0, cases[i].min, cases[i].max, cases[i].def, {}, {}, 0});
        v.checks.push_back({0, false, {}, {}, {}, "&*?", "C:\\DATA\\CODES.DB", 0x03});
        writeValFile(dir / "ALL.DB", fields, v);

        const Opened o = openWithStructure(dir / "ALL.DB");
        EXPECT_TRUE(o.s.findings.empty()) << o.s.findings.front().detail;
        ASSERT_EQ(o.s.rules.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const FieldRules& r = o.s.rules[i];
            SCOPED_TRACE(cases[i].field.name);
            EXPECT_EQ(r.field, i);
            EXPECT_EQ(r.required, i % 2 == 0);
            ASSERT_TRUE(r.minimum && r.maximum && r.defaultValue);
            EXPECT_EQ(r.minimum->text, cases[i].minText);
            EXPECT_EQ(r.maximum->text, cases[i].maxText);
            EXPECT_EQ(r.defaultValue->text, cases[i].defText);
            EXPECT_FALSE(r.minimum->blank);
        }
        // The second check of field 0 joins its first.
        EXPECT_EQ(o.s.rules[0].picture, "&*?");
        ASSERT_TRUE(o.s.rules[0].lookup);
        EXPECT_EQ(o.s.rules[0].lookup->table.stored, "C:\\DATA\\CODES.DB");
        EXPECT_EQ(o.s.rules[0].lookup->table.resolved, "Codes");
        EXPECT_TRUE(o.s.rules[0].lookup->allCorrespondingFields);
        EXPECT_TRUE(o.s.rules[0].lookup->help);
        EXPECT_EQ(o.s.rules[0].minimum->text, "Aa");
    }
}

// A 3.x .VAL (version 1): no footer, checks index the .DB's fields, the
// header's leftover bytes are kept as bytes not understood.
TEST(StructureWritten, OldValWithoutFooter)
{
    TempDir dir;
    const std::vector<FieldSpec> fields{{"Year", FieldType::Number}, {"Title", FieldType::Alpha, 20}};
    TableOptions opt;
    opt.versionId = 3;
    writeTable(dir / "FILMS.DB", fields, {}, opt);
    ValContents v;
    v.version = 0x01;
    v.checks.push_back({0, false, Value::number(1900), Value::number(1999), {}, "####", {}, 0});
    v.checks.push_back({1, true, {}, {}, {}, {}, {}, 0});
    writeValFile(dir / "FILMS.DB", fields, v);
    const Opened o = openWithStructure(dir / "FILMS.DB");
    EXPECT_TRUE(o.s.findings.empty());
    ASSERT_EQ(o.s.rules.size(), 2u);
    EXPECT_EQ(o.s.rules[0].minimum->text, "1900");
    EXPECT_EQ(o.s.rules[0].maximum->text, "1999");
    EXPECT_EQ(o.s.rules[0].picture, "####");
    EXPECT_TRUE(o.s.rules[1].required);
    EXPECT_EQ(o.s.validityVersion, 1);
}

// Secondary indexes: a composite unique case-insensitive one, a descending
// one not maintained, a single-field one; keyed and unkeyed tables (whose
// index files end with other fields).
TEST(StructureWritten, SecondaryIndexOptions)
{
    const std::vector<FieldSpec> fields{
        {"Id", FieldType::Long}, {"Last", FieldType::Alpha, 20}, {"First", FieldType::Alpha, 20}, {"Born", FieldType::Date}};
    for (int keys : {0, 1}) {
        SCOPED_TRACE(keys);
        TempDir dir;
        TableOptions opt;
        opt.keyFields = keys;
        writeTable(dir / "PEOPLE.DB", fields, {}, opt);
        writeIndexFile(dir / "PEOPLE.DB", fields, keys, {{2, 3}, "ByName", 0, false, true, true, true});
        writeIndexFile(dir / "PEOPLE.DB", fields, keys, {{4}, "Youngest", 1, true, false, false, false});
        writeIndexFile(dir / "PEOPLE.DB", fields, keys, {{4}, "", 0, false, false, false, true});
        if (keys)
            writePrimaryIndexFile(dir / "PEOPLE.DB", fields, keys);
        const Opened o = openWithStructure(dir / "PEOPLE.DB");
        EXPECT_TRUE(o.s.findings.empty()) << (o.s.findings.empty() ? "" : o.s.findings.front().detail);
        ASSERT_EQ(o.s.indexes.size(), 3u);
        const SecondaryIndex& single = o.s.indexes[0]; // PEOPLE.X04
        const SecondaryIndex& byName = o.s.indexes[1]; // PEOPLE.XG0
        const SecondaryIndex& youngest = o.s.indexes[2]; // PEOPLE.XG1
        EXPECT_EQ(single.file, "PEOPLE.X04");
        EXPECT_EQ(single.name, "Born");
        EXPECT_FALSE(single.composite || single.unique || single.caseInsensitive || single.descending);
        EXPECT_TRUE(single.maintained);
        EXPECT_EQ(byName.name, "ByName");
        ASSERT_EQ(byName.fields.size(), 2u);
        EXPECT_EQ(byName.fields[0].field, 1u);
        EXPECT_EQ(byName.fields[1].field, 2u);
        EXPECT_TRUE(byName.unique && byName.caseInsensitive && byName.maintained && !byName.descending);
        EXPECT_EQ(youngest.name, "Youngest");
        EXPECT_TRUE(youngest.descending && youngest.fields[0].descending);
        EXPECT_FALSE(youngest.maintained || youngest.unique || youngest.caseInsensitive);
        EXPECT_EQ(o.s.primaryKey.size(), static_cast<std::size_t>(keys));
    }
}

// Links both ways: cascade and prohibit, several fields, masters named
// with a path or in another case; a name that matches no table is kept as
// stored.
TEST(StructureWritten, ReferentialIntegrityBothWays)
{
    TempDir dir;
    const std::vector<FieldSpec> orders{{"No", FieldType::Long}, {"Cust", FieldType::Long}, {"Region", FieldType::Alpha, 2}};
    TableOptions keyed;
    keyed.keyFields = 1;
    writeTable(dir / "ORDERS.DB", orders, {}, keyed);
    writePrimaryIndexFile(dir / "ORDERS.DB", orders, 1);
    writeTable(dir / "Customer.db", {{"Id", FieldType::Long}, {"Region", FieldType::Alpha, 2}}, {}, keyed);
    ValContents v;
    v.links.push_back({"cust", "C:\\APP\\DATA\\CUSTOMER.DB", "Cust", 2, true, {2}, {1}});
    v.links.push_back({"pair", ":WORK:AREAS.DB", "pair", 0, false, {2, 3}, {1, 2}});
    v.masterKey = {1};
    v.dependents.push_back({"lines", "LINES.DB", "Order", 2, false, {2}});
    v.dependents.push_back({"notes", "Notes.db", "", 0, true, {1}});
    writeValFile(dir / "ORDERS.DB", orders, v);

    const Opened o = openWithStructure(dir / "ORDERS.DB");
    EXPECT_TRUE(o.s.findings.empty());
    EXPECT_TRUE(o.s.unknown.empty());
    ASSERT_EQ(o.s.references.size(), 2u);
    EXPECT_EQ(o.s.references[0].other.resolved, "Customer");
    EXPECT_EQ(o.s.references[0].update, UpdateRule::Cascade);
    EXPECT_EQ(names(o, o.s.references[0].childFields), Strings{"Cust"});
    EXPECT_EQ(o.s.references[1].other.stored, ":WORK:AREAS.DB");
    EXPECT_EQ(o.s.references[1].other.resolved, "");
    EXPECT_EQ(o.s.references[1].update, UpdateRule::Prohibit);
    EXPECT_EQ(names(o, o.s.references[1].childFields), (Strings{"Cust", "Region"}));
    EXPECT_EQ(o.s.references[1].masterFields, (std::vector<std::size_t>{0, 1}));
    ASSERT_EQ(o.s.dependents.size(), 2u);
    EXPECT_EQ(o.s.dependents[0].name, "lines");
    EXPECT_EQ(o.s.dependents[0].update, UpdateRule::Prohibit);
    EXPECT_EQ(o.s.dependents[0].childFields, std::vector<std::size_t>{1});
    EXPECT_EQ(names(o, o.s.dependents[0].masterFields), Strings{"No"});
    EXPECT_EQ(o.s.dependents[1].update, UpdateRule::Cascade);
    EXPECT_EQ(o.s.dependents[1].indexName, "");
}

// The folder's listing is kept between tables while the folder is
// unchanged; a file added to it (here after the listing was taken, in a
// folder whose time says it was last changed long ago) is seen at the next
// read.
TEST(StructureWritten, FilesAddedAfterAReadAreSeen)
{
    TempDir dir;
    const std::vector<FieldSpec> fields{{"No", FieldType::Long}, {"Cust", FieldType::Long}};
    writeTable(dir / "ORDERS.DB", fields, {});
    const auto age = [&] {
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.path.c_str(), times, 0), 0);
    };
    age();
    EXPECT_TRUE(openWithStructure(dir / "ORDERS.DB").s.empty());
    EXPECT_TRUE(openWithStructure(dir / "ORDERS.DB").s.empty());
    ValContents v;
    v.checks.push_back({1, true, {}, {}, {}, {}, {}, 0});
    v.links.push_back({"cust", "CUSTOMER.DB", "Cust", 1, false, {2}, {1}});
    writeValFile(dir / "ORDERS.DB", fields, v);
    const Opened o = openWithStructure(dir / "ORDERS.DB");
    ASSERT_EQ(o.s.rules.size(), 1u);
    ASSERT_EQ(o.s.references.size(), 1u);
    EXPECT_EQ(o.s.references[0].other.resolved, "");
    age();
    EXPECT_EQ(openWithStructure(dir / "ORDERS.DB").s.references[0].other.resolved, "");
    writeTable(dir / "Customer.DB", {{"Id", FieldType::Long}}, {});
    EXPECT_EQ(openWithStructure(dir / "ORDERS.DB").s.references[0].other.resolved, "Customer");
}

// Damaged files: a .VAL cut anywhere or filled with garbage, an index
// file cut or of another kind. The table still opens and reads, the
// structure says what was lost, and what came before the damage stays.
TEST(StructureDamaged, CutOrGarbageFilesGiveFindings)
{
    TempDir dir;
    const std::vector<FieldSpec> fields{{"Id", FieldType::Long}, {"Name", FieldType::Alpha, 10}};
    TableOptions keyed;
    keyed.keyFields = 1;
    writeTable(dir / "T.DB", fields, {{Value::integer(1), Value::text("a")}}, keyed);
    ValContents v;
    v.checks.push_back({0, true, Value::integer(1), Value::integer(9), {}, {}, {}, 0});
    v.checks.push_back({1, false, {}, {}, Value::text("x"), "&*@", {}, 0});
    v.links.push_back({"m", "M.DB", "", 0, true, {1}, {1}});
    const std::string whole = readFileBytes(writeValFile(dir / "T.DB", fields, v));
    const fs::path ix = writeIndexFile(dir / "T.DB", fields, 1, {{2}, "", 0, false, false, false, true});
    const std::string wholeIx = readFileBytes(ix);
    writePrimaryIndexFile(dir / "T.DB", fields, 1);

    struct Case {
        const char* what;
        std::string val, index;
        Strings findings;
        std::size_t rulesKept;
    };
    const std::size_t firstCheckEnd = 0x35 + 28 + 8;
    const std::vector<Case> cases{
        {"whole", whole, wholeIx, {}, 2},
        {"val cut inside its header", whole.substr(0, 0x20), wholeIx, {"validity-file-damaged"}, 0},
        {"val cut after its first check", whole.substr(0, firstCheckEnd), wholeIx, {"validity-file-damaged"}, 0},
        {"val cut before its field list", whole.substr(0, whole.size() - 300), wholeIx, {"validity-file-damaged"}, 0},
        {"val of garbage", std::string(whole.size(), '\xA7'), wholeIx, {"validity-file-damaged"}, 0},
        {"val of an unknown version", std::string(whole).replace(1, 1, "\x05"), wholeIx, {"validity-file-damaged"}, 0},
        {"val empty", "", wholeIx, {"validity-file-damaged"}, 0},
        {"val with another change byte", std::string(whole).replace(0, 1, "\x7E"), wholeIx, {"structure-differs"}, 2},
        {"index cut", whole, wholeIx.substr(0, 0x40), {"index-file-damaged"}, 2},
        {"index cut inside its names", whole, wholeIx.substr(0, 0x200), {"index-file-damaged"}, 2},
        {"index of garbage", whole, std::string(wholeIx.size(), '\xFF'), {"index-file-damaged"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(dir / "T.VAL", c.val);
        writeFileBytes(ix, c.index);
        std::unique_ptr<Table> t;
        ASSERT_NO_THROW(t = Table::open(dir / "T.DB"));
        EXPECT_EQ(t->recordCount(), 1u);
        const TableStructure s = readStructure(*t);
        EXPECT_EQ(kinds(s), c.findings);
        EXPECT_EQ(s.rules.size(), c.rulesKept);
        EXPECT_EQ(s.primaryKey.size(), 1u);
        for (const Damage& d : s.findings)
            EXPECT_EQ(d.recordsLost, 0u);
    }

    // A file cut before its field list is refused whole (above); one whose
    // checks overrun their part keeps the checks that came first.
    writeFileBytes(ix, wholeIx);
    std::string overrun = whole;
    overrun[2] = 5; // five checks where two are
    writeFileBytes(dir / "T.VAL", overrun);
    const TableStructure s = readStructure(*Table::open(dir / "T.DB"));
    EXPECT_EQ(kinds(s), Strings{"validity-file-damaged"});
    ASSERT_GE(s.rules.size(), 1u);
    EXPECT_EQ(s.rules[0].minimum->text, "1");

    // Cut at every length, or with any one byte changed: never more than
    // findings, never a check that was not in the file.
    const auto t = Table::open(dir / "T.DB");
    for (std::size_t n = 0; n < whole.size(); ++n) {
        std::string changed = whole;
        changed[n] = static_cast<char>(~changed[n]);
        for (const std::string& bytes : {whole.substr(0, n), changed}) {
            const TableStructure damaged = readStructure(*t, {{"T.VAL", bytes}, {"T.X02", wholeIx}}, {"T"});
            EXPECT_LE(damaged.rules.size(), 2u) << n;
            for (const FieldRules& r : damaged.rules)
                EXPECT_LT(r.field, fields.size());
        }
        const TableStructure cutIndex = readStructure(*t, {{"T.X02", wholeIx.substr(0, n)}}, {});
        EXPECT_LE(cutIndex.indexes.size(), 1u);
    }

    // Without a .PX, a keyed table says so.
    fs::remove(dir / "T.PX");
    writeFileBytes(dir / "T.VAL", whole);
    EXPECT_EQ(kinds(readStructure(*Table::open(dir / "T.DB"))), Strings{"index-file-missing"});
}

// A table held in memory has its structure files given; one without any
// has an empty structure.
TEST(StructureWritten, InMemoryAndEmpty)
{
    TempDir dir;
    const std::vector<FieldSpec> fields{{"A", FieldType::Short}};
    writeTable(dir / "E.DB", fields, {});
    const Opened e = openWithStructure(dir / "E.DB");
    EXPECT_TRUE(e.s.empty());
    EXPECT_TRUE(e.s.findings.empty());
    EXPECT_TRUE(e.s.files.empty());

    const std::string db = readFileBytes(dir / "E.DB");
    ValContents v;
    v.checks.push_back({0, true, Value::integer(-3), {}, {}, {}, {}, 0});
    const std::string val = valBytes(fields, v, static_cast<std::uint8_t>(db[0x2E]));
    const auto t = Table::open("E.DB", db);
    const TableStructure s = readStructure(*t, {{"E.VAL", val}}, {});
    ASSERT_EQ(s.rules.size(), 1u);
    EXPECT_EQ(s.rules[0].minimum->text, "-3");
    EXPECT_TRUE(readStructure(*t).empty());
}

// --describe writes one document in the layout the README gives; a
// python3 check of the layout reads it (skipped without python3).
TEST(StructureDescribe, OutputFollowsTheDocumentedLayout)
{
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3";
    TempDir dir;
    const std::vector<FieldSpec> fields{{"Id", FieldType::AutoIncrement}, {"Name", FieldType::Alpha, 10},
                                        {"Price", FieldType::BCD, 2}};
    TableOptions keyed;
    keyed.keyFields = 1;
    writeTable(dir / "ITEMS.DB", fields, {{Value::integer(1), Value::text("\"x\"\\\t"), Value::bcd("1.5")}}, keyed);
    ValContents v;
    v.checks.push_back({2, true, Value::bcd("0"), Value::bcd("100"), Value::bcd("9.99"), "#.##", "ITEMS.DB", 1});
    v.links.push_back({"self", "items.db", "", 0, true, {1}, {1}});
    writeValFile(dir / "ITEMS.DB", fields, v);
    writeIndexFile(dir / "ITEMS.DB", fields, 1, {{2, 3}, "Both", 0, false, true, true, true});
    writeTable(dir / "BROKEN.DB", fields, {});
    truncateFile(dir / "BROKEN.DB", 0x70);

    const fs::path check = fs::path(PDX_SOURCE_DIR) / "tests" / "describe" / "check_describe.py";
    for (const std::string table : {"", "ITEMS"}) {
        SCOPED_TRACE(table);
        const fs::path out = dir.path / "out.json";
        const std::string cmd = std::string("'") + PDX_PDXEXPORT + "' --describe '" + dir.str() + "' " + table + " > '"
            + out.string() + "' 2>/dev/null";
        const int rc = std::system(cmd.c_str());
        EXPECT_EQ(WEXITSTATUS(rc), table.empty() ? 1 : 0); // BROKEN does not open
        const std::string py = "python3 '" + check.string() + "' '" + out.string() + "'";
        EXPECT_EQ(std::system(py.c_str()), 0) << readFileBytes(out);
        const std::string json = readFileBytes(out);
        EXPECT_NE(json.find("\"minimum\": \"0.00\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"update\": \"cascade\""), std::string::npos);
        EXPECT_NE(json.find("\"table\": \"ITEMS\""), std::string::npos);
    }
}
