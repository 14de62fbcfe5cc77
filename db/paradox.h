// Read-only access to Paradox tables (.DB, versions 3.0 to 7.x) and their
// blob files (.MB).
//
// Opening a table validates the header and walks the chain of data blocks
// once (block headers only); records are read and decoded when asked for.
// Nothing in the table's folder is ever written, locked or created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pdx {

// Field type codes as stored in the field descriptors.
enum class FieldType : std::uint8_t {
    Alpha = 0x01,
    Date = 0x02,
    Short = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Number = 0x06,
    Logical = 0x09,
    Memo = 0x0C,
    Binary = 0x0D,
    FormattedMemo = 0x0E,
    OLE = 0x0F,
    Graphic = 0x10,
    Time = 0x14,
    Timestamp = 0x15,
    AutoIncrement = 0x16,
    BCD = 0x17,
    Bytes = 0x18,
};

// True for the types whose value lives in a leader + .MB descriptor.
bool isBlobType(FieldType t);
// True for the types whose non-blank value the CSV writes in double quotes
// (text, and the hexadecimal of binary values).
bool isQuotedType(FieldType t);
// A short English name of the type ("Alpha", "BCD", ...).
const char* fieldTypeName(FieldType t);

struct Field {
    std::string name;        // decoded to UTF-8
    FieldType type{};
    std::uint8_t sizeByte{}; // descriptor size byte (BCD: the scale)
    std::uint16_t length{};  // bytes the field takes in a record
    std::uint32_t offset{};  // offset of the field inside a record
    int scale() const { return type == FieldType::BCD ? sizeByte : 0; }
};

// Every failure of the reader. The message names the file and the problem.
class Error : public std::runtime_error {
public:
    enum class Code {
        Io,             // the file cannot be opened or read
        NotParadox,     // not a Paradox table at all
        IndexFile,      // a Paradox index file, not a table
        Unsupported,    // a version or field type this reader does not know
        Truncated,      // the file ends before the data it announces
        DamagedHeader,  // header values that contradict each other or the file
        DamagedBlocks,  // block pointer out of range, looping chain, bad counts
        Encrypted,      // password-protected table
        BlobMissing,    // a value needs the .MB file and there is none
        BlobDamaged,    // the .MB file does not hold what the record points to
    };
    Error(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

class TextDecoder;
class TableReader;

class Table {
public:
    // Opens NAME.DB read-only; throws Error.
    static std::unique_ptr<Table> open(const std::filesystem::path& dbFile);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::filesystem::path& path() const;
    const std::vector<Field>& fields() const;
    // Number of records found in the data block chain.
    std::uint64_t recordCount() const;
    // Bytes per record.
    std::uint32_t recordSize() const;
    // Bytes per data block.
    std::uint32_t blockSize() const;
    // Version id byte of the header (3 = 3.0 ... 12 = 7.x).
    int versionId() const;
    // Number of key fields: the first keyFieldCount() fields form the
    // primary key (0 for a table without one).
    int keyFieldCount() const;
    // The code page the table's text is decoded from (932 when assumed).
    int codePage() const;
    const TextDecoder& decoder() const;

    // Raw bytes of record `index` (0-based, table order). The pointer is
    // valid until the next call on this table. Throws Error, also when the
    // record is cut off by the end of the file (the records before it read
    // normally).
    const std::uint8_t* record(std::uint64_t index);

    // Sequential reading: calls fn(records, count) for each data block in
    // chain order, with the block's records back to back. Faster than
    // record() for whole-table work. Stops early when fn returns false.
    // Throws Error at the first record cut off by the end of the file,
    // after fn has had the records before it.
    template <class Fn>
    void forEachBlock(Fn&& fn);

    // The full bytes of blob field `field` of record `rec` (leader or .MB),
    // with the Graphic/OLE prefix dropped. Empty for a blank value. Throws
    // Error when the .MB is missing or damaged.
    void blob(const std::uint8_t* rec, std::size_t field, std::string& out);
    // The same bytes without a copy where it can: a view valid until the
    // next call on this table.
    std::string_view blobView(const std::uint8_t* rec, std::size_t field);
    // Length in bytes of a blob value as the record's descriptor states it.
    std::uint64_t blobLength(const std::uint8_t* rec, std::size_t field) const;

    struct Impl;

private:
    friend class TableReader;
    explicit Table(std::unique_ptr<Impl> impl);
    // Reads block `i` of the chain; returns its records that are in the
    // file and sets count to their number.
    const std::uint8_t* chainBlock(std::size_t i, std::uint32_t& count);
    // Throws Error when block `i` holds records cut off by the end of the file.
    void checkChainBlock(std::size_t i);
    std::size_t chainLength() const;
    std::unique_ptr<Impl> impl_;
};

template <class Fn>
void Table::forEachBlock(Fn&& fn)
{
    const std::size_t n = chainLength();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t count = 0;
        const std::uint8_t* recs = chainBlock(i, count);
        if (count > 0 && !fn(recs, count))
            return;
        checkChainBlock(i);
    }
}

// Read state of its own over an open table: a buffer of records and a
// window on the blob file. A table reads through one of these for its own
// record(), blob() and forEachBlock(); more of them let several threads
// read one table at once, each thread through its own reader. The table
// must outlive its readers. Every method throws Error like the table's.
class TableReader {
public:
    explicit TableReader(const Table& table);
    ~TableReader();
    TableReader(const TableReader&) = delete;
    TableReader& operator=(const TableReader&) = delete;

    const Table& table() const { return table_; }

    // The data blocks of the chain that hold records, in chain order.
    std::size_t blockCount() const;
    std::uint64_t blockFirstRecord(std::size_t i) const;
    // Records of block `i` as its header counts them.
    std::uint32_t blockRecordCount(std::size_t i) const;

    // The records of block `i` that are wholly in the file, back to back;
    // count is set to their number (less than blockRecordCount(i) only for
    // a block the end of the file cuts; 0 throws). Blocks that follow `i`
    // in the chain and in the file, up to chain index `aheadEnd`
    // (exclusive), are read in the same read, so that walking the chain
    // costs one read per run of such blocks. The pointer is valid until
    // the next block() or record() on this reader (blob() leaves it).
    const std::uint8_t* block(std::size_t i, std::uint32_t& count, std::size_t aheadEnd = 0);
    // Throws Error when block `i` holds records cut off by the end of the file.
    void checkBlockWhole(std::size_t i) const;

    // As Table::record; the pointer lives as block()'s.
    const std::uint8_t* record(std::uint64_t index);

    // The bytes of blob field `field` of record `rec`, as Table::blob gives
    // them, without a copy where it can: a view into the record or into
    // this reader's blob buffers, valid while the record's bytes are and
    // until the next blob() on this reader.
    std::string_view blob(const std::uint8_t* rec, std::size_t field);

private:
    struct State;
    const Table& table_;
    std::unique_ptr<State> s_;
};

// Whether `path` looks like a Paradox table by its name (NAME.DB, any case).
bool hasTableExtension(const std::filesystem::path& path);

} // namespace pdx
