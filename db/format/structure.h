// SPDX-License-Identifier: MIT
// A table's structure beyond its records: the primary key, the secondary
// indexes (.Xnn/.XGn beside the table), and what the validity-check file
// NAME.VAL says: per field required, minimum, maximum, default, picture
// and table lookup; per table the referential integrity in both directions.
//
// Every one of these files is optional and may be stale or damaged. Reading
// the structure never fails because of them: what a file holds that can be
// trusted is described, and what is wrong with it becomes a finding
// (Damage, kinds ValidityFileDamaged ... StructureDiffers). A table without
// any of them has an empty structure (only its key, when it has one).
//
//   auto table = pdx::Table::open("/data/CUSTOMER.DB");
//   pdx::TableStructure s = pdx::readStructure(*table);
//   for (const pdx::FieldRules& r : s.rules)
//       if (r.required) ... table->fields()[r.field].name ...
//
// Field numbers are 0-based indexes into Table::fields() throughout. Text
// (names, pictures, values) is UTF-8, decoded in the table's code page
// (OpenOptions::codePage included), values in the text forms of value.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/damage.h"
#include "format/paradox.h"

namespace pdx {

// A minimum, maximum or default: the stored bytes of the field's record
// size, decoded as a record value of the field is.
struct RuleValue {
    std::string raw;   // the bytes as stored
    bool blank = true; // the stored value is blank
    std::string text;  // its text form (value.h), empty when blank
};

// A table the .VAL names: as stored (possibly with a path or an alias),
// and the table of the same folder it names, when one answers to it.
struct TableRef {
    std::string stored;   // the name as the file holds it, decoded
    std::string resolved; // the table's name in the folder (its file name
                          // without the extension), empty when none matches
};

// A table lookup: the field's value must be one of the first field of
// `table`.
struct LookupRule {
    TableRef table;
    bool allCorrespondingFields = false; // fill every field of the same name (else this field only)
    bool help = false;                   // help and fill (else fill without help)
    std::uint8_t options = 0;            // the stored option byte
};

// The checks of one field.
struct FieldRules {
    std::size_t field = 0; // index into Table::fields()
    bool required = false;
    std::optional<RuleValue> minimum;
    std::optional<RuleValue> maximum;
    std::optional<RuleValue> defaultValue;
    std::optional<std::string> picture; // Paradox's template, as stored
    std::optional<LookupRule> lookup;
};

enum class UpdateRule : std::uint8_t { Prohibit, Cascade };

// One referential-integrity link: the child's fields refer to the master's
// key. Seen from the child (TableStructure::references, `other` = the
// master) or from the master (TableStructure::dependents, `other` = the
// child).
struct Reference {
    std::string name;      // the link's name
    TableRef other;        // the table at the other end
    std::string indexName; // the child's index that serves the link, empty: its key
    UpdateRule update = UpdateRule::Prohibit;
    // Field numbers, 0-based, in the child's and the master's field order.
    // From the master side the master's fields are its key fields; from the
    // child side, the child's fields are this table's.
    std::vector<std::size_t> childFields;
    std::vector<std::size_t> masterFields;
};

struct IndexField {
    std::size_t field = 0; // index into Table::fields()
    bool descending = false;
};

// A secondary index.
struct SecondaryIndex {
    std::string name; // as Paradox shows it: the stored name, or the field's for .Xnn
    std::string file; // its file name (NAME.X02, NAME.XG0)
    std::vector<IndexField> fields;
    bool composite = false; // an .XGn index (else a single-field .Xnn)
    bool unique = false;
    bool caseInsensitive = false;
    bool descending = false;
    bool maintained = false; // updated with every edit (else rebuilt when used)
    std::uint8_t options = 0; // the stored option byte (0x55)
};

// Bytes a structure file holds whose meaning is not known, kept as they are.
struct UnknownBytes {
    std::string file;          // the file's name
    std::uint64_t offset = 0;  // where they start in it
    std::string bytes;         // the bytes
    std::string what;          // the part they belong to, in English
};

struct TableStructure {
    // The primary key: the first N fields, in order (empty: no key).
    std::vector<std::size_t> primaryKey;
    std::string primaryIndexFile; // NAME.PX, empty when there is none
    std::vector<SecondaryIndex> indexes; // in file name order
    std::vector<FieldRules> rules;       // fields with checks, in field order
    std::vector<Reference> references;   // this table refers to masters
    std::vector<Reference> dependents;   // tables that refer to this one
    // The next value of the auto-increment field, from the table header
    // (tables of version 5.x and later that have such a field).
    std::optional<std::uint32_t> nextAutoIncrement;
    std::string validityFile;  // NAME.VAL as read, empty when none
    int validityVersion = 0;   // its version byte (0: none)
    std::vector<std::string> files; // the structure files read, by name
    std::vector<UnknownBytes> unknown;
    std::vector<Damage> findings;

    bool empty() const
    {
        return primaryKey.empty() && indexes.empty() && rules.empty() && references.empty()
            && dependents.empty();
    }
};

// Reads the structure of `table` from the files beside its .DB (none for a
// table held in memory). A protected table's files are read with the key
// its open was given. Never throws for the files' content; throws
// std::bad_alloc only.
TableStructure readStructure(const Table& table);

// The same for a table held in memory, with its structure files given by
// name and bytes (NAME.VAL, NAME.X02 ...) and the names of the folder's
// tables that lookups and links may resolve to.
struct StructureFile {
    std::string name;
    std::string bytes;
};
TableStructure readStructure(const Table& table, const std::vector<StructureFile>& files,
                             const std::vector<std::string>& folderTables);

// The text of an update rule: "cascade" or "prohibit".
const char* updateRuleName(UpdateRule rule);

} // namespace pdx
