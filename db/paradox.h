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
    // Version id byte of the header (3 = 3.0 ... 12 = 7.x).
    int versionId() const;
    // The code page the table's text is decoded from (932 when assumed).
    int codePage() const;
    const TextDecoder& decoder() const;

    // Raw bytes of record `index` (0-based, table order). The pointer is
    // valid until the next call on this table. Throws Error.
    const std::uint8_t* record(std::uint64_t index);

    // Sequential reading: calls fn(records, count) for each data block in
    // chain order, with the block's records back to back. Faster than
    // record() for whole-table work. Stops early when fn returns false.
    template <class Fn>
    void forEachBlock(Fn&& fn);

    // The full bytes of blob field `field` of record `rec` (leader or .MB),
    // with the Graphic/OLE prefix dropped. Empty for a blank value. Throws
    // Error when the .MB is missing or damaged.
    void blob(const std::uint8_t* rec, std::size_t field, std::string& out);
    // Length in bytes of a blob value as the record's descriptor states it.
    std::uint64_t blobLength(const std::uint8_t* rec, std::size_t field) const;

    struct Impl;

private:
    explicit Table(std::unique_ptr<Impl> impl);
    // Reads block `i` of the chain; returns its records and sets count.
    const std::uint8_t* chainBlock(std::size_t i, std::uint32_t& count);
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
        if (count == 0)
            continue;
        if (!fn(recs, count))
            return;
    }
}

// Whether `path` looks like a Paradox table by its name (NAME.DB, any case).
bool hasTableExtension(const std::filesystem::path& path);

} // namespace pdx
