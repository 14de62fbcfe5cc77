// SPDX-License-Identifier: MIT
// A Paradox table writer for the tests, the sample tables, the benchmark
// and the fuzzer's seeds.
//
// Writes NAME.DB (and NAME.MB when the table has blob fields) in versions
// 3.0 to 7.x, with every field type, streaming: records go to disk block by
// block, so memory does not grow with the record count. Knobs let tests
// build awkward but valid files (partly filled and empty blocks inside the
// chain, physical block order unlike chain order, free blocks, a stale
// record count, an "encrypted" key word). Damaged files are made by editing
// the written bytes (see the file helpers at the end).
//
//   using namespace pdx::test;
//   TableWriter w("/tmp/t/PEOPLE.DB", {{"Name", pdx::FieldType::Alpha, 20},
//                                     {"Born", pdx::FieldType::Date},
//                                     {"Notes", pdx::FieldType::Memo, 30}});
//   w.addRecord({Value::text("Anna"), Value::date(1996, 5, 4), Value::text(longText)});
//   w.addRecord({Value::blank(), Value::blank(), Value::blank()});
//   TableLayout layout = w.finish();
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/paradox.h"

namespace pdx::test {

// One field. `size` is the descriptor's size byte as Paradox stores it:
//   Alpha, Bytes                         length in bytes (1-255)
//   Memo, Binary, Formatted memo, OLE,
//   Graphic                              leader length + 10 (Memo 11-250, others 10-250)
//   BCD                                  number of decimal places (0-32); 17 bytes in the record
//   all other types                      0 = the type's natural size (2, 4 or 8; Logical 1)
// `name` is written as given: bytes in the table's code page.
struct FieldSpec {
    std::string name;
    pdx::FieldType type{};
    int size = 0;
};

// A field value. Typed values are encoded for the field they are written
// to; raw() gives the field's bytes exactly (shorter input is padded with
// zeros; for blob fields it is the leader + 10-byte descriptor).
class Value {
public:
    enum class Kind { Blank, Integer, Double, Bool, Text, Bcd, Bytes, Raw };

    Value() = default;
    static Value blank() { return Value(); }
    // Short, Long, Autoincrement; also Number/Currency/Timestamp (as a double)
    // and BCD (scale 0 digits after the point). Date/Time take day/ms numbers.
    static Value integer(std::int64_t v);
    // Number, Currency, Timestamp (stored milliseconds).
    static Value number(double v);
    static Value logical(bool v);
    // Alpha, Memo, Formatted memo: bytes already in the table's code page.
    // An Alpha value may be as long as the field (no terminator then).
    static Value text(std::string bytes);
    // BCD as a decimal string ("-123.45", "0.5", "12"); encoded exactly with
    // the field's scale (more fraction digits than the scale, or more than 32
    // digits in all, throws).
    static Value bcd(std::string decimal);
    // Bytes fields and blob contents (Binary, OLE, Graphic; also memos).
    static Value bytes(std::string raw);
    // The field's bytes exactly as given.
    static Value raw(std::string fieldBytes);
    // Date: proleptic Gregorian, day 1 = 0001-01-01.
    static Value date(int year, int month, int day);
    // Time of day in milliseconds.
    static Value time(std::int64_t msOfDay);
    // Timestamp: milliseconds as stored (day number * 86 400 000 + ms of day).
    static Value timestamp(double storedMs);
    static Value timestamp(int year, int month, int day, int hour, int minute, int second, int ms = 0);

    Kind kind() const { return kind_; }
    std::int64_t asInteger() const { return i_; }
    double asDouble() const { return d_; }
    bool asBool() const { return b_; }
    const std::string& asString() const { return s_; }

private:
    Kind kind_ = Kind::Blank;
    std::int64_t i_ = 0;
    double d_ = 0;
    bool b_ = false;
    std::string s_;
};

// Day number of a date (day 1 = 0001-01-01, proleptic Gregorian).
std::int32_t dayNumber(int year, int month, int day);

// A Graphic / OLE blob value with its 8-byte prefix (01 00 00 01 or
// 01 00 00 02, then the u32 length of `data`).
std::string withGraphicPrefix(std::string_view data);
std::string withOlePrefix(std::string_view data);
// A formatted-memo value in Paradox's rich-text form: u32 7, u32 length of
// the text + its NUL, 36 bytes, the text and a NUL at byte 44, then a few
// formatting bytes with a font record ("Arial").
std::string formattedMemo(std::string_view text);

// Encoded field bytes, exposed for tests that build records by hand.
std::string encodeBcd(std::string_view decimal, int scale); // 17 bytes
std::string encodeInt16(std::int64_t v);                    // sign-flipped big-endian
std::string encodeInt32(std::int64_t v);
std::string encodeDouble(double v);

struct TableOptions {
    // Version id byte: 3 (3.0), 4 (3.5), 9 (4.x), 0x0B (5.x), 0x0C (7.x).
    // Ids >= 5 get the 0x58-0x77 extension, field numbers and the sort-order
    // name; 0x0C and above the 261-byte table name.
    int versionId = 0x0C;
    // The first `keyFields` fields form the primary key (file type 0); 0 makes
    // an unkeyed table (file type 2). Records are written in the order given.
    int keyFields = 0;
    int blockSizeCode = 2;           // block size = code * 1024 (1-32)
    int codePage = 1252;             // the word at 0x6A (versions with the extension)
    std::string sortOrderName = "ANSIINTL";
    int sortOrderId = 0x62;          // byte 0x29
    std::string tableName;           // empty: the file name
    // Header size: 0 = the bytes used rounded up to 0x800, except for 3.0
    // tables, which get exactly the bytes used (as real 3.0 files).
    int headerSize = 0;

    // Test knobs.
    int recordsPerBlock = 0;                  // 0 = as many as fit
    std::optional<std::uint32_t> numRecords;  // header record count to write instead of the real one
    std::uint32_t passwordKey = 0;            // non-zero: the "encrypted" key word (data is not scrambled)
    // Non-empty: a password-protected table. The header gets the key of
    // this password (bytes in the table's code page) and every data block
    // of the .DB and every block of the .MB (its header block included) is
    // scrambled with it. Not together with passwordKey.
    std::string password;
    // Physical number of each block in creation order (chain blocks and
    // free blocks alike). Empty: 1, 2, 3 ... Numbers not used stay as zero
    // bytes in the file. Must not repeat; finish() throws when too few.
    std::vector<std::uint16_t> blockNumbers;
    std::uint8_t unusedFill = 0;              // fill byte for the unused tail of each block
    bool writeMb = true;                      // false: no .MB file even with blob fields
};

// Where things ended up, for tests that patch the files.
struct TableLayout {
    std::filesystem::path dbPath;
    std::filesystem::path mbPath;            // empty when no .MB was written
    std::uint32_t headerSize = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t recordSize = 0;
    std::uint64_t recordCount = 0;           // records written into the chain
    std::vector<std::uint32_t> fieldOffsets; // offset of each field inside a record
    std::vector<std::uint16_t> chain;        // block numbers in chain order
    std::vector<std::uint16_t> freeBlocks;   // free blocks, in free-list order
    std::uint16_t fileBlocks = 0;

    // File offset of block `number` (1-based).
    std::uint64_t blockOffset(std::uint16_t number) const
    {
        return headerSize + std::uint64_t(number - 1) * blockSize;
    }
};

class TableWriter {
public:
    // Creates (replaces) dbPath and, for tables with blob fields, the .MB
    // beside it (same stem, extension ".MB" or ".mb" following the case of
    // dbPath's extension). Throws std::invalid_argument for a bad field list
    // or options and std::runtime_error on I/O failure.
    TableWriter(std::filesystem::path dbPath, std::vector<FieldSpec> fields, TableOptions options = {});
    ~TableWriter(); // finishes if finish() was not called (errors ignored)
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    // One value per field.
    void addRecord(std::span<const Value> values);
    void addRecord(std::initializer_list<Value> values) { addRecord(std::span<const Value>(values.begin(), values.size())); }
    void addRecord(const std::vector<Value>& values) { addRecord(std::span<const Value>(values)); }
    // A whole record as bytes (recordSize long; shorter input is zero-padded).
    void addRawRecord(std::string_view recordBytes);

    // Ends the current block: following records start a new one. With no
    // record in the current block (or right after another endBlock()), this
    // puts an empty block into the chain.
    void endBlock();
    // Adds a block outside the chain, on the free list, holding the given
    // stale records (its header says empty).
    void addFreeBlock(const std::vector<std::string>& staleRecords = {});

    // Writes the header and closes the files.
    TableLayout finish();

    std::uint32_t recordSize() const;
    const std::vector<std::uint32_t>& fieldOffsets() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Writes a whole table in one call.
TableLayout writeTable(const std::filesystem::path& dbPath, std::vector<FieldSpec> fields,
                       const std::vector<std::vector<Value>>& records, TableOptions options = {});

// Writes the primary index NAME.PX (".PX", or ".px" beside a ".db") of the
// keyed, unprotected table that `layout` describes, from the table as it is
// on disk now: an entry per data block that holds records (the key of its
// first record, its number and record count) in chain order, on one level,
// or on more when they do not fit one 2 KiB block. Writing the table again
// afterwards leaves the index stale. Returns its path; throws
// std::invalid_argument for a table without a key or a protected one.
std::filesystem::path writePrimaryIndex(const TableLayout& layout);

// Writes a primary index (NAME.PX) at `pxPath` over one key field `key`
// (its type and size in bytes): level 1 holds `entries`, each the encoded
// key of a data block's first record and that block's number, in chain
// order, `perBlock` to a 1 KiB index block; a second level over those
// blocks is added when there are more than one.
void writePrimaryIndex(const std::filesystem::path& pxPath, const FieldSpec& key,
                       const std::vector<std::pair<std::string, std::uint16_t>>& entries, std::size_t perBlock = 100);

// File helpers for corruption tests.
std::string readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, std::string_view bytes);
// Overwrites bytes at `offset` (the file must be at least offset + size long).
void patchFile(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes);
void patchU16(const std::filesystem::path& path, std::uint64_t offset, std::uint16_t v); // little-endian
void patchU32(const std::filesystem::path& path, std::uint64_t offset, std::uint32_t v); // little-endian
void truncateFile(const std::filesystem::path& path, std::uint64_t size);
// Bytes from hex text, spaces ignored ("80 0b 1e cf").
std::string hexBytes(std::string_view hex);

} // namespace pdx::test
