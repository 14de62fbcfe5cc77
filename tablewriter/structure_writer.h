// SPDX-License-Identifier: MIT
// Structure files beside a table written by TableWriter, for the tests: the
// validity checks NAME.VAL and secondary index headers NAME.Xnn / NAME.XGn
// (with an empty tree file NAME.Ynn / NAME.YGn). Only what describes the
// structure is written; index files hold no entries.
//
//   ValContents v;
//   v.checks.push_back({.field = 1, .required = true, .minimum = Value::integer(1)});
//   writeValFile(dir / "PEOPLE.DB", fields, v);
//   writeIndexFile(dir / "PEOPLE.DB", fields, 0, {.fields = {2, 3}, .name = "ByName"});
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "table_writer.h"

namespace pdx::test {

// The checks of one field (0-based `field`).
struct ValCheck {
    int field = 0;
    bool required = false;
    std::optional<Value> minimum, maximum, defaultValue;
    std::string picture;     // empty: none
    std::string lookupTable; // empty: no lookup
    std::uint8_t lookupOptions = 0; // bit 0 all corresponding fields, bit 1 help
};

// A link from this table's fields (1-based) to a master's.
struct ValLink {
    std::string name;
    std::string master; // as stored (e.g. "MASTER.DB")
    std::string index;  // the child-side index name, empty: the key
    std::uint16_t indexNumber = 0;
    bool cascade = false;
    std::vector<int> fields, masterFields;
};

// A table that refers to this one (this table's key fields, 1-based, in
// ValContents::masterKey).
struct ValDependent {
    std::string name;
    std::string child;
    std::string index;
    std::uint16_t indexNumber = 0;
    bool cascade = false;
    std::vector<int> childFields;
};

struct ValContents {
    int version = 0x0C; // 0x01, 0x09, 0x0B, 0x0C
    std::vector<ValCheck> checks;
    std::vector<ValLink> links;
    std::vector<int> masterKey; // non-empty: the master side is written
    std::vector<ValDependent> dependents;
    std::optional<std::uint8_t> changeByte; // default: the .DB's byte 0x2E
};

// Writes NAME.VAL beside `dbPath` (the extension's case follows the .DB's)
// for a table of `fields`; returns its path and its bytes.
std::filesystem::path writeValFile(const std::filesystem::path& dbPath, const std::vector<FieldSpec>& fields,
                                   const ValContents& contents);
// The bytes writeValFile writes.
std::string valBytes(const std::vector<FieldSpec>& fields, const ValContents& contents, std::uint8_t changeByte);

struct IndexSpec {
    std::vector<int> fields; // 1-based table fields
    std::string name;        // empty and one field: an .Xnn index
    int number = 0;          // n of .XGn
    bool descending = false;
    bool unique = false;
    bool caseInsensitive = false;
    bool maintained = true;
    int versionId = 0x0C;
};

// Writes the index file (and its empty tree file) for a table of `fields`
// whose first `keyFields` fields are its key; returns the index file's path.
std::filesystem::path writeIndexFile(const std::filesystem::path& dbPath, const std::vector<FieldSpec>& fields,
                                     int keyFields, const IndexSpec& contents);

// Writes NAME.PX (its header only) for a table whose first `keyFields`
// fields are its key.
std::filesystem::path writePrimaryIndexFile(const std::filesystem::path& dbPath, const std::vector<FieldSpec>& fields,
                                            int keyFields);

// The bytes of a field of `f` holding `v` as a record stores it (types whose
// value lies in the record only).
std::string encodeFieldValue(const FieldSpec& f, const Value& v);

} // namespace pdx::test
