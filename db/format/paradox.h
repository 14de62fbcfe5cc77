// SPDX-License-Identifier: MIT
// Read-only access to Paradox tables (.DB, versions 3.0 to 7.x) and their
// blob files (.MB).
//
// Opening a table validates the header and walks the chain of data blocks
// once (block headers only); records are read and decoded when asked for.
// Nothing in the table's folder is ever written, locked or created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/i18n.h"
#include "format/damage.h"
#include "format/field_type.h"
#include "files/error.h"
#include "files/files.h"

namespace pdx {

struct Field {
    std::string name;        // decoded to UTF-8
    FieldType type{};
    std::uint8_t sizeByte{}; // descriptor size byte (BCD: the scale)
    std::uint16_t length{};  // bytes the field takes in a record
    std::uint32_t offset{};  // offset of the field inside a record
    // The facts of its type.
    const FieldTypeInfo& info() const { return fieldTypeInfo(type); }
    int scale() const { return info().sizeRule == SizeRule::Scale ? sizeByte : 0; }
};

// Every failure of the reader: an error of the engine's family whose kind
// is one of the reader's (Io ... Changed), with the table's facts. The
// message names the file and the problem.
class Error : public EngineError {
public:
    using Code = ErrorKind;
    using Facts = TableFacts;
    Error(Code code, const std::string& message) : EngineError(message, code, TableFacts{}) {}
    Error(Code code, const std::string& message, Facts facts) : EngineError(message, code, std::move(facts)) {}
    // A message in the user's language that keeps its English too.
    Error(Code code, const Message& message, Facts facts)
        : EngineError(message.shown, code, std::move(facts)), english_(message.english)
    {
    }
    Code code() const { return kind(); }
    // The message in English (what() is in the user's language).
    std::string english() const { return english_.empty() ? std::string(what()) : english_; }
    const Facts& facts() const { return tableFacts(); }

private:
    std::string english_;
};

class TextDecoder;
class Password;

// How a table is opened.
struct OpenOptions {
    // 0: decode the table's text in its own code page; another number:
    // decode it (field names included) in that code page instead.
    int codePage = 0;
    // The password of a protected table; not kept after the open (the
    // table keeps only the key it gives). Its bytes are taken as they are,
    // and when they are UTF-8 that is not plain ASCII, also as that text
    // in the table's code page. Ignored for a table that is not protected.
    const Password* password = nullptr;
    // Read every record that can be read instead of failing on damage: the
    // chain is followed as long as its blocks are in the file and agree
    // with it, whatever the header's block count says, and when it breaks
    // every other block of the file that agrees with its neighbours is
    // read in file order.
    bool salvage = false;
};

// Where the bytes of a table's file come from: a file, or memory. Readers
// on several threads read through one source at once.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The name messages give for these bytes (a file name).
    virtual const std::string& name() const = 0;
    virtual std::uint64_t size() const = 0;
    // Reads up to n bytes at `offset` into buf; returns the number read,
    // less than n only at the end of the bytes. Throws Error.
    virtual std::size_t read(std::uint64_t offset, void* buf, std::size_t n) const = 0;
    // The file behind the bytes, when they come from one.
    virtual std::optional<FileId> fileId() const { return std::nullopt; }
    // Throws Error (kind Changed) when the file behind the bytes is no
    // longer as it was opened: another size, modification time or status
    // change time (to the nanosecond). Bytes in memory never change. One
    // fstat.
    virtual void checkUnchanged() const {}
};

// The regular file `path`, opened read-only. Throws Error.
std::unique_ptr<ByteSource> fileSource(const std::filesystem::path& path);
// `bytes` in memory, named `name` in messages. The bytes must outlive the
// source.
std::unique_ptr<ByteSource> memorySource(std::string name, std::string_view bytes);

// An open table: its schema, its block index and its files. Reading goes
// through a TableReader. A table does not change once open; any number of
// readers, on any threads, read it at once.
class Table {
public:
    // Opens NAME.DB read-only and, when the table has blob fields, its blob
    // file NAME.MB beside it (any case of the name, an exact-case stem
    // first) at once: the table reads only through these two descriptors.
    // When a value first needs the blob file, the names are checked to
    // still hold those files and the blob file to be unchanged: a table
    // replaced or changed while open is an error, never read half old,
    // half new. Throws Error.
    static std::unique_ptr<Table> open(const std::filesystem::path& dbFile, const OpenOptions& options = {});
    // The same with the blob file given (found by the caller): an empty
    // path when there is none; nullopt to look for it as above.
    static std::unique_ptr<Table> openWithBlobFile(const std::filesystem::path& dbFile,
                                                   const std::optional<std::filesystem::path>& blobFile,
                                                   const OpenOptions& options = {});
    // A table held in memory: `db` the bytes of its .DB, `mb` those of its
    // blob file (none: the table has no blob file). `name` (NAME.DB) names
    // it in messages. The bytes must outlive the table. Throws Error.
    static std::unique_ptr<Table> open(std::string name, std::string_view db,
                                       std::optional<std::string_view> mb = std::nullopt,
                                       const OpenOptions& options = {});
    // Opens the blob file; nullptr when there is none. Called when a value
    // first needs the file (again after a call that threw), on the thread
    // of the reader that reads the value.
    using BlobOpener = std::function<std::unique_ptr<ByteSource>()>;
    // A table over the bytes of `db`. Throws Error.
    static std::unique_ptr<Table> open(std::unique_ptr<ByteSource> db, BlobOpener blobFile,
                                       const OpenOptions& options = {});
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // The .DB's name in messages (its file name).
    const std::string& name() const;
    // The .DB's path; empty for a table held in memory.
    const std::filesystem::path& path() const;
    // The files the table reads: its .DB and, when open, its blob file.
    std::vector<FileId> files() const;
    const std::vector<Field>& fields() const;
    // Number of records found in the data block chain.
    std::uint64_t recordCount() const;
    // The record count the header gives: a hint, stale in tables whose
    // header was not rewritten after the last change.
    std::uint64_t headerRecordCount() const;
    // Bytes per record.
    std::uint32_t recordSize() const;
    // Bytes per data block.
    std::uint32_t blockSize() const;
    // The size of the blob file of a table with blob fields, opened from
    // files (0 otherwise): how much of the work of reading the table its
    // blob values may take.
    std::uint64_t blobFileSize() const;
    // Version id byte of the header (3 = 3.0 ... 12 = 7.x).
    int versionId() const;
    // Number of key fields: the first keyFieldCount() fields form the
    // primary key (0 for a table without one).
    int keyFieldCount() const;
    // The header's next value for an Autoincrement field (versions 5.x and
    // later; 0 for older tables, where those bytes count changes instead).
    std::uint32_t autoIncrementNext() const;
    // The code page the table's text is decoded from (932 when assumed).
    int codePage() const;
    // The table's own decoder: its replaced() counts the U+FFFD that the
    // table's text (field names included) has decoded to so far.
    const TextDecoder& decoder() const;
    // The bytes of the .DB's header as the open read them (never
    // scrambled): what the structure reader takes the change byte, the
    // auto-increment value and the protection key from.
    std::span<const std::uint8_t> headerBytes() const;

    // Throws Error (kind Changed) naming the file, "NAME.DB: the table was
    // changed while it was read", when a file of the table was written
    // since the open: the .DB or its blob file has another size,
    // modification time or status change time, or the .DB's header bytes
    // differ from those read at the open. A file rewritten in place keeps
    // its identity, so reading only the files opened cannot see it; every
    // export calls this after its last record, so that its output comes
    // from one state of the table or the export fails. Costs an fstat per
    // file and one read of the header.
    void verifyUnchanged() const;

    // What is damaged about the table: what its open found and, once read
    // with OpenOptions::salvage, what reading found. Without salvage a
    // damaged table fails to open or to be read instead, and this holds
    // only what does not stop the read: a header record count unlike the
    // chain's (RecordCountDiffers; the records are all there).
    std::vector<Damage> damage() const;
    bool salvaging() const;

    struct Impl;

private:
    friend class TableReader;
    explicit Table(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The cursor over an open table: records, blocks of records and blob
// values, read through buffers of its own (a buffer of records and a
// window on the blob file). One reader serves one thread; more readers
// let several threads read one table at once. The table must outlive its
// readers. Every method throws Error when the bytes are not what the table
// says (a record cut off by the end of the file, a damaged blob file).
class TableReader {
public:
    explicit TableReader(const Table& table);
    ~TableReader();
    TableReader(const TableReader&) = delete;
    TableReader& operator=(const TableReader&) = delete;

    const Table& table() const { return table_; }

    // Raw bytes of record `index` (0-based, table order); std::out_of_range
    // past the last record. The pointer is valid until the next block() or
    // record() on this reader (blob() leaves it).
    const std::uint8_t* record(std::uint64_t index);

    // The data blocks of the chain that hold records, in chain order.
    std::size_t blockCount() const;
    // Records of block `i` as its header counts them.
    std::uint32_t blockRecordCount(std::size_t i) const;
    // The number (1-based, as the chain numbers blocks) of block `i`.
    std::uint32_t blockNumber(std::size_t i) const;
    // The records of block `i` that are wholly in the file, back to back;
    // count is set to their number (less than blockRecordCount(i) only for
    // a block the end of the file cuts; 0 throws). Blocks that follow `i`
    // in the chain and in the file, up to chain index `aheadEnd`
    // (exclusive), are read in the same read, so that walking the chain
    // costs one read per run of such blocks. The pointer lives as
    // record()'s.
    const std::uint8_t* block(std::size_t i, std::uint32_t& count, std::size_t aheadEnd = 0);
    // Throws Error when block `i` holds records cut off by the end of the file.
    void checkBlockWhole(std::size_t i) const;

    // The bytes of blob field `field` of record `rec` (in the record's
    // leader or in the blob file), with the prefix of Graphic and OLE
    // values dropped; empty for a blank value and for a field that is not
    // a blob. A view into the record or into this reader's blob buffers,
    // valid while the record's bytes are and until the next blob() on this
    // reader.
    std::string_view blob(const std::uint8_t* rec, std::size_t field);
    // Length in bytes of a blob value as the record's descriptor states it
    // (0: blank); nothing is read.
    std::uint64_t blobLength(const std::uint8_t* rec, std::size_t field) const;

private:
    struct State;
    std::string_view readBlob(const std::uint8_t* rec, std::size_t field);
    std::string_view blobSalvaged(const std::uint8_t* rec, std::size_t field, const Error& e);
    const Table& table_;
    std::unique_ptr<State> s_;
};

// The bytes at the start of every Paradox file's header that say what the
// file is.
inline constexpr std::size_t kFixedHeaderSize = 0x58;

// Whether `fixed`, the first kFixedHeaderSize bytes of a file, is the start
// of a table's header: a table's file type, a known block size and version
// byte. Opening the table may still fail (a version this reader does not
// know, a damaged header) and says why; a file for which this is false
// opens as "not a Paradox table" or as an index file.
bool looksLikeTableHeader(const std::uint8_t* fixed);

// Whether `path` looks like a Paradox table by its name (NAME.DB, any case).
bool hasTableExtension(const std::filesystem::path& path);

} // namespace pdx
