// SPDX-License-Identifier: MIT
// Paradox table reader: header validation, the data block chain, records
// and blob values (.MB).
//
// Every number taken from a file is checked against the file's size before
// it is used as an offset or an allocation size. The bytes come from a
// ByteSource: a file (pread on a descriptor opened read-only; nothing in
// the folder is ever written) or memory.
#include "format/paradox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "files/i18n.h"
#include "format/bytes.h"
#include "format/codepage.h"
#include "format/crypt.h"

namespace fs = std::filesystem;

namespace pdx {

using bytes::le16;
using bytes::le32;

namespace {

// Where the fixed header keeps its values, named once for every place
// that reads them.
namespace hdr {
constexpr std::size_t kRecordSize = 0x00;    // le16
constexpr std::size_t kHeaderSize = 0x02;    // le16
constexpr std::size_t kFileType = 0x04;      // byte
constexpr std::size_t kBlockSizeCode = 0x05; // byte: KiB per block
constexpr std::size_t kRecords = 0x06;       // le32
constexpr std::size_t kFileBlocks = 0x0C;    // le16
constexpr std::size_t kFirstBlock = 0x0E;    // le16
constexpr std::size_t kLastBlock = 0x10;     // le16
constexpr std::size_t kNumFields = 0x21;     // le16
constexpr std::size_t kKeyFields = 0x23;     // le16
constexpr std::size_t kVersion = 0x39;       // byte
} // namespace hdr

constexpr std::size_t kExtendedHeader = 0x78; // with the 0x58-0x77 extension (version >= 5)
constexpr std::size_t kBlockHeader = 6;
constexpr std::size_t kBlobDescriptor = 10;
constexpr std::uint64_t kMbUnit = 4096;

// Where the field names start in a header: after the field descriptors,
// the field name pointers and the table name.
std::size_t namesStart(unsigned version, unsigned numFields)
{
    const std::size_t base = version >= 5 ? kExtendedHeader : kFixedHeaderSize;
    const std::size_t tableNameLen = version >= 12 ? 261 : 79;
    return base + 6 * std::size_t(numFields) + 4 + tableNameLen;
}

// A finding (as Damage's members in order) with its detail in English, for
// reports, and in the user's language.
Damage finding(Damage::Kind kind, std::string table, std::uint64_t block, std::uint64_t firstRecord,
               std::uint64_t recordsLost, std::string field, const Message& detail)
{
    return Damage{kind, std::move(table), block, firstRecord, recordsLost, std::move(field), detail.english, detail.shown};
}

// The format `format` (marked with N_) whose values are `first` (when not
// empty) and the message `rest`, in English and in the user's language.
Message composed(const char* format, const std::string& first, const Message& rest)
{
    if (first.empty())
        return Message{formatMessage(format, {rest.english}), trf(format, {rest.shown})};
    return Message{formatMessage(format, {first, rest.english}), trf(format, {first, rest.shown})};
}

[[noreturn]] void fail(Error::Code code, const std::string& file, const Message& what, Error::Facts facts = {})
{
    if (facts.file.empty())
        facts.file = file;
    throw Error(code, Message{file + ": " + what.english, file + ": " + what.shown}, std::move(facts));
}

std::string hexByte(unsigned v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    s += digits[(v >> 4) & 0xF];
    s += digits[v & 0xF];
    return s;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Owns a file descriptor.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// A regular file, read with pread.
class FileSource final : public ByteSource {
public:
    // O_NONBLOCK keeps a FIFO that carries a table's name from blocking the
    // open; it has no effect on regular files.
    explicit FileSource(const fs::path& p) : name_(p.filename().string()), fd_(openFile(p, name_))
    {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0)
            fail(Error::Code::Io, name_, message("cannot read the file: %s", {std::strerror(errno)}));
        if (!S_ISREG(st.st_mode))
            fail(Error::Code::Io, name_, message("not a regular file"));
        size_ = static_cast<std::uint64_t>(st.st_size);
        id_ = FileId{st.st_dev, st.st_ino};
        modified_ = st.st_mtim;
        statusChanged_ = st.st_ctim;
    }

    const std::string& name() const override { return name_; }
    std::optional<FileId> fileId() const override { return id_; }
    std::uint64_t size() const override { return size_; }

    // Reading changes only the access time, which is not looked at.
    void checkUnchanged() const override
    {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0)
            fail(Error::Code::Io, name_, message("cannot read the file: %s", {std::strerror(errno)}));
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        if (static_cast<std::uint64_t>(st.st_size) != size_ || !same(st.st_mtim, modified_)
            || !same(st.st_ctim, statusChanged_))
            fail(Error::Code::Changed, name_, message("the table was changed while it was read"));
    }

    std::size_t read(std::uint64_t offset, void* buf, std::size_t n) const override
    {
        std::size_t done = 0;
        auto* dst = static_cast<std::uint8_t*>(buf);
        while (done < n) {
            const ssize_t r = ::pread(fd_.get(), dst + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                fail(Error::Code::Io, name_, message("read error: %s", {std::strerror(errno)}));
            }
            if (r == 0)
                break;
            done += static_cast<std::size_t>(r);
        }
        return done;
    }

private:
    static int openFile(const fs::path& p, const std::string& name)
    {
        int fd;
        do {
            fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            fail(Error::Code::Io, name, message("cannot open the file: %s", {std::strerror(errno)}));
        return fd;
    }

    std::string name_;
    FileHandle fd_;
    std::uint64_t size_ = 0;
    FileId id_{};
    timespec modified_{};      // st_mtim at the open
    timespec statusChanged_{}; // st_ctim at the open
};

class MemorySource final : public ByteSource {
public:
    MemorySource(std::string name, std::string_view bytes) : name_(std::move(name)), bytes_(bytes) {}

    const std::string& name() const override { return name_; }
    std::uint64_t size() const override { return bytes_.size(); }

    std::size_t read(std::uint64_t offset, void* buf, std::size_t n) const override
    {
        if (offset >= bytes_.size())
            return 0;
        n = std::min<std::uint64_t>(n, bytes_.size() - offset);
        std::memcpy(buf, bytes_.data() + offset, n);
        return n;
    }

private:
    std::string name_;
    std::string_view bytes_;
};

// Reads exactly n bytes; a short read means the file shrank after it was
// opened.
void readExact(const ByteSource& src, void* buf, std::size_t n, std::uint64_t offset)
{
    const std::size_t got = src.read(offset, buf, n);
    if (got != n)
        fail(Error::Code::Truncated, src.name(),
             message("truncated file: reading %s bytes at byte %s found only %s (the file changed while it was read?)",
                 {std::to_string(n), std::to_string(offset), std::to_string(got)}));
}

// What is wrong with the fixed part of a header, as far as its bytes alone
// tell: the code of the error and its message.
struct HeaderProblem {
    Error::Code code;
    Message what;
};

std::optional<HeaderProblem> fixedHeaderProblem(const std::uint8_t* fixed)
{
    const unsigned fileType = fixed[hdr::kFileType];
    if (fileType == 1 || (fileType >= 3 && fileType <= 8))
        return HeaderProblem{Error::Code::IndexFile, message("a Paradox index file, not a table")};
    if (fileType != 0 && fileType != 2)
        return HeaderProblem{Error::Code::NotParadox, message("not a Paradox table (file type byte %s)", {hexByte(fileType)})};

    const unsigned version = fixed[hdr::kVersion];
    if (version == 1 || version == 2 || (version >= 13 && version <= 15))
        return HeaderProblem{Error::Code::Unsupported, message("unsupported Paradox file version id %s", {std::to_string(version)})};
    if (version < 3 || version > 12)
        return HeaderProblem{Error::Code::NotParadox, message("not a Paradox table (version byte %s)", {hexByte(version)})};

    const unsigned blockCode = fixed[hdr::kBlockSizeCode];
    if (blockCode < 1 || blockCode > 32)
        return HeaderProblem{Error::Code::NotParadox,
                             message("not a Paradox table (block size code %s)", {std::to_string(blockCode)})};

    const unsigned recordSize = le16(fixed + hdr::kRecordSize);
    const unsigned headerSize = le16(fixed + hdr::kHeaderSize);
    const unsigned numFields = le16(fixed + hdr::kNumFields);
    const unsigned keyFields = le16(fixed + hdr::kKeyFields);
    if (recordSize == 0)
        return HeaderProblem{Error::Code::DamagedHeader, message("damaged header: the record size is 0")};
    if (numFields < 1 || numFields > 255)
        return HeaderProblem{Error::Code::DamagedHeader,
                             message("damaged header: %s fields (a table has 1 to 255)", {std::to_string(numFields)})};
    if (keyFields > numFields)
        return HeaderProblem{Error::Code::DamagedHeader,
                             message("damaged header: %s key fields but only %s fields",
                                 {std::to_string(keyFields), std::to_string(numFields)})};
    if (headerSize < namesStart(version, numFields))
        return HeaderProblem{Error::Code::DamagedHeader,
                             message("damaged header: the header size %s is too small for %s fields",
                                 {std::to_string(headerSize), std::to_string(numFields)})};
    return std::nullopt;
}

// The blob file of the table `dbFile`: NAME.MB beside it, or else the file
// whose name equals that with ASCII case ignored, one with the stem spelt
// exactly first, then the smallest name (so that the choice does not depend
// on the order of the directory). nullptr when there is none.
// The path of the table's blob file; empty when there is none.
fs::path findBlobPath(const fs::path& dbFile)
{
    fs::path dir = dbFile.parent_path();
    if (dir.empty())
        dir = ".";
    const std::string stem = dbFile.stem().string();
    std::error_code ec;
    if (fs::exists(dir / (stem + ".MB"), ec))
        return dir / (stem + ".MB");
    const std::string wanted = stem + ".mb";
    fs::directory_iterator it(dir, ec), end;
    std::string best;
    bool bestExactStem = false;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!equalsIgnoreAsciiCase(name, wanted))
            continue;
        const bool exactStem = name.compare(0, stem.size(), stem) == 0;
        if (best.empty() || (exactStem && !bestExactStem) || (exactStem == bestExactStem && name < best)) {
            best = name;
            bestExactStem = exactStem;
        }
    }
    if (best.empty())
        return {};
    return dir / best;
}

} // namespace

// One data block of the chain that holds records. Kept small: the index
// holds one for every block of a table. A table has at most 65 535 blocks
// of at most 32 762 records, so 32 bits count its records.
struct BlockRef {
    std::uint32_t firstRecord; // table index of its first record
    std::uint16_t number;      // block number (1-based)
    std::uint16_t count;       // records in the block, as its header says
    std::uint16_t inFile;      // how many of them are wholly in the file
    bool headerInFile;         // false: the block lies past the end of the file
};

// Bytes one read fetches when it walks consecutive blocks of the chain.
constexpr std::size_t kRunBytes = std::size_t(1) << 20;
// Bytes of the blob file one read fetches around a value that is not in
// the window already; suballocated blocks hold up to 64 values, read in
// sequence by a walk over the table.
constexpr std::size_t kBlobWindow = std::size_t(64) << 10;
// How far before a value a window that follows the file's order starts.
constexpr std::uint64_t kBlobBack = 16 << 10;
// A value larger than this goes to a buffer of its own, released after use.
constexpr std::size_t kKeepScratch = std::size_t(1) << 20;

struct Table::Impl {
    std::unique_ptr<ByteSource> db;
    std::uint64_t fileSize = 0;

    int version = 0;
    std::uint32_t recordSize = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t blockSize = 0;
    unsigned keyFields = 0;
    std::vector<Field> fields;
    std::shared_ptr<const TextDecoder> decoder;

    // Protected tables: the key of their password, which unscrambles every
    // data block and the blob file. Nothing of the password itself is kept.
    std::optional<Scrambler> scrambler;

    std::vector<BlockRef> blocks; // chain order, blocks with records only
    std::uint64_t recordCount = 0;
    std::uint32_t headerRecords = 0; // the header's record count (a hint only)
    // The header's bytes as the open read them, which verifyUnchanged
    // compares with the file's.
    std::vector<std::uint8_t> headerBytes;
    std::uint16_t headerFirstBlock = 0, headerLastBlock = 0; // the chain's ends as the header names them

    // Where the table's files are (empty for a table in memory) and which
    // files they are.
    fs::path path;
    std::vector<FileId> fileIds;

    // Blob file, opened when a value first needs it; readers on several
    // threads may ask at once. mbOpened is set (release) once mb holds its
    // final value, so later reads look only at the flag (acquire); the
    // first ones open under mbMutex. An opening that throws leaves the flag
    // unset, and the next read tries again.
    BlobOpener openBlob;
    std::atomic<bool> mbOpened{false};
    std::mutex mbMutex;
    std::unique_ptr<ByteSource> mb;
    std::uint64_t blobFileSize = 0; // when known at open
    // Checks the blob file opened with the table while openBlob still
    // holds it (under mbMutex); none for a table without one.
    std::function<void()> checkHeldBlobFile;

    const std::string& name() const { return db->name(); }
    void parseHeader(const OpenOptions& options);
    void checkPassword(std::uint32_t key, const OpenOptions& options);
    void walkChain(std::uint16_t firstBlock, std::uint16_t fileBlocks);
    // Blocks whose header lies wholly in the file, whatever the header's
    // block count says.
    std::uint32_t blockHeadersInFile() const;
    // The 6 header bytes of block b (unscrambled); false when they are not
    // in the file.
    bool readBlockHeader(std::uint32_t b, std::uint8_t* bh) const;
    // The records of block b when it is a block of the table outside the
    // chain: a sane header that holds records, pointers within `limit`, and
    // neighbours that agree (one of them names it back, or none contradicts
    // it and one cannot be read). 0 otherwise.
    std::uint32_t strayRecords(std::uint32_t b, std::uint32_t limit) const;
    // A block outside the chain (not in `seen`) that holds records; 0: none.
    std::uint32_t findStray(const std::vector<bool>& seen, std::uint32_t limit) const;
    // Why block b, reached from block `from` (0: named by the header), is
    // not the chain's next block: its previous pointer names another block,
    // or its header is all zero (which only the sole block of a one-record
    // table has). Empty when it is.
    Message disagreement(std::uint16_t b, std::uint16_t from, const std::uint8_t* bh) const;
    [[noreturn]] void noBlockAgrees() const;
    // "the header says N records, the blocks hold M"
    Message recordCountText() const;
    std::size_t blockOf(std::uint64_t index) const;
    std::uint64_t offsetOf(const BlockRef& b) const { return headerSize + std::uint64_t(b.number - 1) * blockSize; }
    // The bytes of a block that hold its header and the records in the
    // file; for a protected table, up to the end of their last chunk
    // (which the chain walk found in the file).
    std::size_t usedBytes(const BlockRef& b) const
    {
        const std::size_t n = kBlockHeader + std::size_t(b.inFile) * recordSize;
        return scrambler ? (n + Scrambler::kChunk - 1) & ~(Scrambler::kChunk - 1) : n;
    }
    [[noreturn]] void recordCut(std::size_t block, std::uint64_t index) const;
    const ByteSource& blobFile(const Field& f);
    [[noreturn]] static void mbCut(const ByteSource& mb, std::uint64_t at, std::size_t n);
    [[noreturn]] void blobDamaged(const Field& f, const Message& what) const;

    // Salvage reading: the findings, and the walk that records damage
    // instead of failing on it.
    bool salvage = false;
    mutable std::mutex damageMutex;
    mutable std::vector<Damage> damage;
    void note(Damage d) const;
    void salvageChain(std::uint16_t firstBlock, std::uint16_t fileBlocks);
    void checkBlobFile();
};

void Table::Impl::parseHeader(const OpenOptions& options)
{
    fileSize = db->size();
    if (fileSize == 0)
        fail(Error::Code::NotParadox, name(), message("not a Paradox table: the file is empty"));
    if (fileSize < kFixedHeaderSize)
        fail(Error::Code::NotParadox, name(),
             message("not a Paradox table: the file has only %s bytes, less than a table header",
                 {std::to_string(fileSize)}));

    std::uint8_t fixed[kFixedHeaderSize];
    readExact(*db, fixed, kFixedHeaderSize, 0);
    if (const auto problem = fixedHeaderProblem(fixed))
        fail(problem->code, name(), problem->what);

    version = fixed[hdr::kVersion];
    blockSize = fixed[hdr::kBlockSizeCode] * 1024u;
    recordSize = le16(fixed + hdr::kRecordSize);
    headerSize = le16(fixed + hdr::kHeaderSize);
    const unsigned numFields = le16(fixed + hdr::kNumFields);
    keyFields = le16(fixed + hdr::kKeyFields);
    const std::uint16_t fileBlocks = le16(fixed + hdr::kFileBlocks);
    const std::uint16_t firstBlock = le16(fixed + hdr::kFirstBlock);
    const std::size_t base = version >= 5 ? kExtendedHeader : kFixedHeaderSize;
    if (headerSize > fileSize)
        fail(Error::Code::Truncated, name(),
             message("truncated file: the header needs %s bytes but the file has %s",
                 {std::to_string(headerSize), std::to_string(fileSize)}));

    std::vector<std::uint8_t> header(headerSize);
    readExact(*db, header.data(), headerSize, 0);

    // Field descriptors.
    fields.resize(numFields);
    std::uint32_t offset = 0;
    for (unsigned i = 0; i < numFields; ++i) {
        const std::uint8_t code = header[base + 2 * i];
        const std::uint8_t size = header[base + 2 * i + 1];
        const FieldTypeInfo* info = findFieldType(code);
        if (!info)
            fail(Error::Code::Unsupported, name(),
                 message("unknown field type %s in field %s", {hexByte(code), std::to_string(i + 1)}));
        Field& f = fields[i];
        f.type = info->type;
        f.sizeByte = size;
        f.length = fieldLength(*info, size);
        if (f.length == 0)
            fail(Error::Code::DamagedHeader, name(),
                 message("damaged header: field %s of type %s has the impossible size %s",
                     {std::to_string(i + 1), info->name, std::to_string(size)}));
        f.offset = offset;
        offset += f.length;
    }
    if (offset != recordSize)
        fail(Error::Code::DamagedHeader, name(),
             message("damaged header: the fields take %s bytes but the record size is %s",
                 {std::to_string(offset), std::to_string(recordSize)}));
    if (recordSize > blockSize - kBlockHeader)
        fail(Error::Code::DamagedHeader, name(),
             message("damaged header: a record of %s bytes does not fit in a block of %s",
                 {std::to_string(recordSize), std::to_string(blockSize)}));

    // Field names: NUL-terminated, one after the other.
    std::vector<std::string_view> rawNames(numFields);
    std::size_t pos = namesStart(version, numFields);
    const auto* hdr = reinterpret_cast<const char*>(header.data());
    for (unsigned i = 0; i < numFields; ++i) {
        const void* nul = pos < headerSize ? std::memchr(hdr + pos, 0, headerSize - pos) : nullptr;
        if (!nul)
            fail(Error::Code::DamagedHeader, name(), message("damaged header: the field names run past the end of the header"));
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nul) - hdr);
        rawNames[i] = std::string_view(hdr + pos, end - pos);
        pos = end + 1;
    }

    // Code page: the word at 0x6A (version >= 5), 0 resolved through the
    // sort-order name that follows the field numbers. 3.x tables have
    // neither and are read as CP932.
    int codePage = 932;
    if (version >= 5) {
        std::string_view sortOrder;
        const std::size_t sortPos = pos + 2 * std::size_t(numFields);
        if (sortPos < headerSize) {
            const void* nul = std::memchr(hdr + sortPos, 0, headerSize - sortPos);
            if (nul)
                sortOrder = std::string_view(hdr + sortPos, static_cast<std::size_t>(static_cast<const char*>(nul) - hdr) - sortPos);
        }
        codePage = TextDecoder::resolveCodePage(le16(header.data() + 0x6A), sortOrder);
    }
    if (options.codePage != 0)
        codePage = options.codePage;
    decoder = TextDecoder::counting(TextDecoder::forCodePage(codePage));
    for (unsigned i = 0; i < numFields; ++i)
        fields[i].name = decoder->toUtf8(rawNames[i]);

    // Password protection: the data blocks are scrambled with the key the
    // header holds, which the password must give.
    const std::uint32_t key = headerKey(header);
    if (key != 0)
        checkPassword(key, options);

    headerRecords = le32(fixed + hdr::kRecords);
    headerFirstBlock = firstBlock;
    headerLastBlock = le16(fixed + hdr::kLastBlock);
    // Salvage examines raw block headers in file order; a protected table's
    // are scrambled, so it is read by its chain alone.
    salvage = options.salvage && key == 0;
    if (salvage)
        salvageChain(firstBlock, fileBlocks);
    else
        walkChain(firstBlock, fileBlocks);
    headerBytes = std::move(header);
}

void Table::Impl::checkPassword(std::uint32_t key, const OpenOptions& options)
{
    const Password* pw = options.password;
    if (!pw || pw->empty())
        fail(Error::Code::NeedsPassword, name(), message("the table is password-protected; it needs a password"));
    bool match = passwordKey(*pw) == key;
    if (!match && decoder->known()) {
        const auto b = pw->bytes();
        if (std::any_of(b.begin(), b.end(), [](std::uint8_t c) { return c >= 0x80; }))
            match = passwordKey(passwordInCodePage(*pw, decoder->converter())) == key;
    }
    if (!match)
        fail(Error::Code::WrongPassword, name(), message("wrong password"));
    scrambler.emplace(key);
}

void Table::Impl::walkChain(std::uint16_t firstBlock, std::uint16_t fileBlocks)
{
    std::vector<bool> seen(std::size_t(fileBlocks) + 1, false);
    const auto maxPerBlock = static_cast<std::uint32_t>((blockSize - kBlockHeader) / recordSize);

    // The chain cannot hold more blocks than the file (and one lost block).
    const std::uint64_t blocksInFile = fileSize >= headerSize + kBlockHeader
        ? (fileSize - headerSize - kBlockHeader) / blockSize + 1 : 0;
    blocks.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(fileBlocks, blocksInFile + 1)));

    std::uint16_t b = firstBlock;
    std::uint16_t from = 0;
    while (b != 0) {
        if (b > fileBlocks) {
            fail(Error::Code::DamagedBlocks, name(),
                 from == 0 ? message("block pointer out of range: the header names block %s but the table has %s blocks",
                                 {std::to_string(b), std::to_string(fileBlocks)})
                           : message("block pointer out of range: block %s points to block %s but the table has %s blocks",
                                 {std::to_string(from), std::to_string(b), std::to_string(fileBlocks)}),
                 Error::Facts{{}, {}, from, recordCount + 1, headerRecords});
        }
        if (seen[b])
            fail(Error::Code::DamagedBlocks, name(),
                 message("looping block chain: block %s leads back to block %s", {std::to_string(from), std::to_string(b)}),
                 Error::Facts{{}, {}, from, recordCount + 1, headerRecords});
        seen[b] = true;

        const std::uint64_t off = headerSize + std::uint64_t(b - 1) * blockSize;
        // A protected block is unscrambled in whole chunks: one whose first
        // chunk is not wholly in the file is lost, and only the records in
        // its whole chunks can be read.
        const std::uint64_t firstRead = scrambler ? Scrambler::kChunk : kBlockHeader;
        if (off + firstRead > fileSize) {
            // The file ends before this block: its records and the rest of
            // the chain are lost. The table still opens, with the records
            // the header counts beyond those found (at least one, at most a
            // block's worth) standing for the lost block; reading them says
            // what happened.
            const std::uint64_t lost = headerRecords > recordCount ? headerRecords - recordCount : 0;
            const auto count = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(lost, 1, maxPerBlock));
            blocks.push_back(BlockRef{static_cast<std::uint32_t>(recordCount), b, static_cast<std::uint16_t>(count), 0, false});
            recordCount += count;
            break;
        }
        std::uint8_t bh[kBlockHeader];
        if (scrambler) {
            std::uint8_t chunk[Scrambler::kChunk];
            readExact(*db, chunk, sizeof chunk, off);
            scrambler->dbBlockHeader(chunk, b, bh);
        } else {
            readExact(*db, bh, kBlockHeader, off);
        }
        const std::uint16_t next = le16(bh);
        const auto lastOffset = static_cast<std::int16_t>(le16(bh + 4));
        if (const Message why = disagreement(b, from, bh); !why.english.empty()) {
            // When no block of the file agrees with its neighbours, the
            // header's size has put the blocks where none is.
            if (findStray({}, std::max<std::uint32_t>(fileBlocks, blockHeadersInFile())) == 0)
                noBlockAgrees();
            fail(Error::Code::DamagedBlocks, name(), composed(N_("broken block chain: block %s %s"), std::to_string(b), why),
                 Error::Facts{{}, {}, b, recordCount + 1, headerRecords});
        }

        std::uint32_t count = 0;
        if (lastOffset >= 0) {
            if (static_cast<std::uint32_t>(lastOffset) % recordSize != 0)
                fail(Error::Code::DamagedBlocks, name(),
                     message("bad record count: block %s has its last record at offset %s, not a multiple of the "
                         "record size %s",
                         {std::to_string(b), std::to_string(lastOffset), std::to_string(recordSize)}),
                     Error::Facts{{}, {}, b, recordCount + 1, headerRecords});
            count = static_cast<std::uint32_t>(lastOffset) / recordSize + 1;
            if (count > maxPerBlock)
                fail(Error::Code::DamagedBlocks, name(),
                     message("bad record count: block %s claims %s records but holds at most %s",
                         {std::to_string(b), std::to_string(count), std::to_string(maxPerBlock)}),
                     Error::Facts{{}, {}, b, recordCount + 1, headerRecords});
        }
        if (count > 0) {
            // The last block may be cut short in the file after its records
            // (real files end that way); records the end of the file cuts
            // are counted but fail when read.
            std::uint64_t room = fileSize - off;
            if (scrambler)
                room &= ~std::uint64_t(Scrambler::kChunk - 1);
            room -= kBlockHeader;
            const auto inFile = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, room / recordSize));
            blocks.push_back(BlockRef{static_cast<std::uint32_t>(recordCount), b, static_cast<std::uint16_t>(count),
                                      static_cast<std::uint16_t>(inFile), true});
            recordCount += count;
        }
        from = b;
        b = next;
    }
    // A chain that ends before the header's last block while the file holds
    // records in blocks outside it has lost the link to them.
    if (b == 0 && from != headerLastBlock) {
        if (const std::uint32_t stray = findStray(seen, std::max<std::uint32_t>(fileBlocks, blockHeadersInFile())))
            fail(Error::Code::DamagedBlocks, name(),
                 message("broken block chain: it ends at block %s, before the header's last block %s, and block %s "
                         "outside it holds records",
                     {std::to_string(from), std::to_string(headerLastBlock), std::to_string(stray)}),
                 Error::Facts{{}, {}, from, recordCount + 1, headerRecords});
    }
    // A header whose record count is not the chain's: the records are all
    // there, the count is stale.
    if (b == 0 && recordCount != headerRecords)
        note(finding(Damage::Kind::RecordCountDiffers, {}, 0, 0, 0, {}, recordCountText()));
    if (blocks.capacity() > blocks.size() + blocks.size() / 4 + 16)
        blocks.shrink_to_fit(); // many empty or free blocks
}

std::uint32_t Table::Impl::blockHeadersInFile() const
{
    if (fileSize < headerSize + kBlockHeader)
        return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((fileSize - headerSize - kBlockHeader) / blockSize + 1, 0xFFFF));
}

bool Table::Impl::readBlockHeader(std::uint32_t b, std::uint8_t* bh) const
{
    const std::uint64_t off = headerSize + std::uint64_t(b - 1) * blockSize;
    if (scrambler) {
        if (off + Scrambler::kChunk > fileSize)
            return false;
        std::uint8_t chunk[Scrambler::kChunk];
        readExact(*db, chunk, sizeof chunk, off);
        scrambler->dbBlockHeader(chunk, b, bh);
        return true;
    }
    if (off + kBlockHeader > fileSize)
        return false;
    readExact(*db, bh, kBlockHeader, off);
    return true;
}

namespace {
bool allZero(const std::uint8_t* bh)
{
    return std::all_of(bh, bh + kBlockHeader, [](std::uint8_t c) { return c == 0; });
}
} // namespace

Message Table::Impl::disagreement(std::uint16_t b, std::uint16_t from, const std::uint8_t* bh) const
{
    const std::uint16_t prev = le16(bh + 2);
    if (allZero(bh) && !(from == 0 && b == headerLastBlock && headerRecords <= 1))
        return from == 0 ? message("has a block header of zeros")
                         : message("has a block header of zeros where block %s leads", {std::to_string(from)});
    if (prev != from)
        return from == 0 ? message("names block %s as its previous block, but it is the header's first block",
                               {std::to_string(prev)})
                         : message("names block %s as its previous block, but block %s leads to it",
                               {std::to_string(prev), std::to_string(from)});
    return {};
}

std::uint32_t Table::Impl::strayRecords(std::uint32_t b, std::uint32_t limit) const
{
    std::uint8_t bh[kBlockHeader];
    if (!readBlockHeader(b, bh) || allZero(bh))
        return 0;
    const std::uint16_t next = le16(bh), prev = le16(bh + 2);
    const auto lastOffset = static_cast<std::int16_t>(le16(bh + 4));
    if (lastOffset < 0 || static_cast<std::uint32_t>(lastOffset) % recordSize != 0)
        return 0;
    const std::uint32_t count = static_cast<std::uint32_t>(lastOffset) / recordSize + 1;
    if (count > (blockSize - kBlockHeader) / recordSize || next > limit || prev > limit || next == b || prev == b)
        return 0;
    // A neighbour confirms the block when it names it back, and contradicts
    // it when it names another block; a neighbour that cannot be read or is
    // zeros says nothing, nor does a previous block whose chain ends there
    // (a next pointer cleared).
    int confirmed = 0, denied = 0, unknown = 0;
    const auto link = [&](std::uint16_t other, bool otherIsPrev) {
        if (other == 0)
            return;
        std::uint8_t oh[kBlockHeader];
        if (!readBlockHeader(other, oh) || allZero(oh)) {
            ++unknown;
            return;
        }
        const std::uint16_t back = le16(oh + (otherIsPrev ? 0 : 2));
        if (back == b)
            ++confirmed;
        else if (otherIsPrev && back == 0)
            ++unknown;
        else
            ++denied;
    };
    link(prev, true);
    link(next, false);
    return confirmed > 0 || (denied == 0 && unknown > 0) ? count : 0;
}

std::uint32_t Table::Impl::findStray(const std::vector<bool>& seen, std::uint32_t limit) const
{
    const std::uint32_t end = std::min(limit, blockHeadersInFile());
    for (std::uint32_t k = 1; k <= end; ++k)
        if ((k >= seen.size() || !seen[k]) && strayRecords(k, limit) > 0)
            return k;
    return 0;
}

void Table::Impl::noBlockAgrees() const
{
    fail(Error::Code::DamagedHeader, name(),
         message("damaged header: no data block of the file agrees with the header size of %s bytes",
             {std::to_string(headerSize)}));
}

Message Table::Impl::recordCountText() const
{
    return message("the header says %s records, the blocks hold %s",
        {std::to_string(headerRecords), std::to_string(recordCount)});
}

std::size_t Table::Impl::blockOf(std::uint64_t index) const
{
    auto it = std::upper_bound(blocks.begin(), blocks.end(), index,
                               [](std::uint64_t v, const BlockRef& b) { return v < b.firstRecord; });
    return static_cast<std::size_t>(it - blocks.begin()) - 1;
}

void Table::Impl::recordCut(std::size_t block, std::uint64_t index) const
{
    const BlockRef& br = blocks[block];
    const std::string rec = std::to_string(index + 1);
    // The counts, each named by where it comes from: the header's, and what
    // the headers of the blocks in the file add up to (a block past the end
    // of the file counts nothing).
    std::uint64_t found = recordCount;
    if (!blocks.empty() && !blocks.back().headerInFile)
        found -= blocks.back().count;
    const std::string said = std::to_string(headerRecords), held = std::to_string(found);
    if (!br.headerInFile)
        fail(Error::Code::Truncated, name(),
             message("truncated file: record %s is lost: its block %s would start at byte %s but the file has "
                     "only %s bytes (the header says %s records, the blocks in the file hold %s)",
                 {rec, std::to_string(br.number), std::to_string(offsetOf(br)), std::to_string(fileSize), said, held}),
             Error::Facts{{}, {}, br.number, index + 1, headerRecords});
    const std::uint64_t end = offsetOf(br) + kBlockHeader + (index - br.firstRecord + 1) * recordSize;
    fail(Error::Code::Truncated, name(),
         message("truncated file: record %s is cut off: it ends at byte %s of block %s but the file has only "
                 "%s bytes (the header says %s records, the blocks in the file hold %s)",
             {rec, std::to_string(end), std::to_string(br.number), std::to_string(fileSize), said, held}),
         Error::Facts{{}, {}, br.number, index + 1, headerRecords});
}

const ByteSource& Table::Impl::blobFile(const Field& f)
{
    if (!mbOpened.load(std::memory_order_acquire)) {
        const std::lock_guard lock(mbMutex);
        if (!mbOpened.load(std::memory_order_relaxed)) {
            if (openBlob)
                mb = openBlob();
            mbOpened.store(true, std::memory_order_release);
        }
    }
    if (!mb)
        fail(Error::Code::BlobMissing, name(),
             message("the blob file %s.MB is missing; field \"%s\" needs it",
                 {fs::path(name()).stem().string(), f.name}),
             Error::Facts{name(), f.name, 0, 0, 0});
    return *mb;
}

void Table::Impl::mbCut(const ByteSource& mb, std::uint64_t at, std::size_t n)
{
    fail(Error::Code::Truncated, mb.name(),
         message("truncated file: the %s bytes at byte %s reach into its last %s bytes, which are less than a whole "
                 "scrambled chunk of %s",
             {std::to_string(n), std::to_string(at), std::to_string(mb.size() % Scrambler::kChunk),
              std::to_string(Scrambler::kChunk)}));
}

void Table::Impl::blobDamaged(const Field& f, const Message& what) const
{
    const char* format = N_("damaged blob file: field \"%s\" of %s %s");
    fail(Error::Code::BlobDamaged, mb->name(),
         Message{formatMessage(format, {f.name, name(), what.english}), trf(format, {f.name, name(), what.shown})},
         Error::Facts{name(), f.name, 0, 0, 0});
}

// The read state of one reader.
struct TableReader::State {
    // Records: a run of chain blocks [first, end) read in one go, starting
    // with the block header of `first` at bufStart in the file.
    // Buffers are not zeroed when made: reads fill what is used, and a
    // small table's export then costs no clearing of a large buffer.
    std::unique_ptr<std::uint8_t[]> buf;
    std::size_t bufSize = 0;
    std::uint64_t bufStart = 0;
    std::size_t first = 0, end = 0;
    std::size_t lastBlock = static_cast<std::size_t>(-1); // of the last record() call

    // Blob file: the bytes [winStart, winStart + winLen) of the .MB.
    std::unique_ptr<std::uint8_t[]> window;
    std::uint64_t winStart = 0;
    std::size_t winLen = 0;
    std::size_t winGrowth = 0; // bytes the next read fetches at least
    // A value too large for the window.
    std::string large;
};

TableReader::TableReader(const Table& table) : table_(table), s_(std::make_unique<State>()) {}
TableReader::~TableReader() = default;

std::size_t TableReader::blockCount() const { return table_.impl_->blocks.size(); }
std::uint32_t TableReader::blockRecordCount(std::size_t i) const { return table_.impl_->blocks.at(i).count; }
std::uint32_t TableReader::blockNumber(std::size_t i) const { return table_.impl_->blocks.at(i).number; }

void TableReader::checkBlockWhole(std::size_t i) const
{
    const Table::Impl& d = *table_.impl_;
    const BlockRef& br = d.blocks.at(i);
    if (br.inFile < br.count)
        d.recordCut(i, br.firstRecord + br.inFile);
}

const std::uint8_t* TableReader::block(std::size_t i, std::uint32_t& count, std::size_t aheadEnd)
{
    const Table::Impl& d = *table_.impl_;
    State& s = *s_;
    const BlockRef& br = d.blocks.at(i);
    if (br.inFile == 0)
        d.recordCut(i, br.firstRecord);
    count = br.inFile;
    const std::uint64_t start = d.offsetOf(br);
    if (i >= s.first && i < s.end)
        return s.buf.get() + (start - s.bufStart) + kBlockHeader;

    // Extend the read over the blocks that follow in the file as well as in
    // the chain, whole ones only, as far as the run's bytes allow.
    std::size_t last = i;
    const std::size_t limit = std::min(aheadEnd, d.blocks.size());
    const std::size_t room = std::max<std::size_t>(kRunBytes, d.blockSize);
    while (last + 1 < limit) {
        const BlockRef& cb = d.blocks[last];
        const BlockRef& nb = d.blocks[last + 1];
        if (cb.inFile != cb.count || nb.number != cb.number + 1 || nb.inFile == 0
            || d.offsetOf(nb) + d.usedBytes(nb) - start > room)
            break;
        ++last;
    }
    const BlockRef& lb = d.blocks[last];
    const std::size_t n = static_cast<std::size_t>(d.offsetOf(lb) + d.usedBytes(lb) - start);
    if (s.bufSize < n) {
        s.bufSize = std::max(n, last > i ? room : n);
        s.buf = std::make_unique_for_overwrite<std::uint8_t[]>(s.bufSize);
    }
    s.first = s.end = 0;
    readExact(*d.db, s.buf.get(), n, start);
    if (d.scrambler) {
        for (std::size_t j = i; j <= last; ++j) {
            const BlockRef& b = d.blocks[j];
            d.scrambler->unscrambleDbBlock(s.buf.get() + (d.offsetOf(b) - start), d.usedBytes(b), b.number);
        }
    }
    s.bufStart = start;
    s.first = i;
    s.end = last + 1;
    return s.buf.get() + kBlockHeader;
}

const std::uint8_t* TableReader::record(std::uint64_t index)
{
    const Table::Impl& d = *table_.impl_;
    if (index >= d.recordCount)
        throw std::out_of_range(d.name() + ": record " + std::to_string(index) + " of "
                                + std::to_string(d.recordCount));
    std::size_t i = s_->lastBlock;
    if (i >= d.blocks.size() || index < d.blocks[i].firstRecord || index - d.blocks[i].firstRecord >= d.blocks[i].count)
        i = s_->lastBlock = d.blockOf(index);
    const BlockRef& br = d.blocks[i];
    if (index - br.firstRecord >= br.inFile)
        d.recordCut(i, index);
    std::uint32_t count = 0;
    const std::uint8_t* recs = block(i, count);
    return recs + (index - br.firstRecord) * d.recordSize;
}

std::string_view TableReader::readBlob(const std::uint8_t* rec, std::size_t field)
{
    Table::Impl& d = *table_.impl_;
    State& s = *s_;
    const Field& f = d.fields.at(field);
    const BlobForm form = f.info().blob;
    if (form == BlobForm::None)
        return {};
    // A very large value does not keep its memory beyond the next call.
    if (s.large.capacity() > kKeepScratch)
        std::string().swap(s.large);
    const std::uint8_t* leader = rec + f.offset;
    const std::size_t leaderLen = f.length - kBlobDescriptor;
    const std::uint8_t* desc = leader + leaderLen;
    const std::uint32_t ptr = le32(desc);
    const std::uint32_t len = le32(desc + 4);
    std::string_view value;
    if (len == 0)
        return value;
    if (len <= leaderLen) {
        value = std::string_view(reinterpret_cast<const char*>(leader), len);
    } else {
        const ByteSource& mb = d.blobFile(f);
        const std::uint64_t mbSize = mb.size();
        // Bytes [at, at + n) of the .MB, through the window; n <= kBlobWindow.
        // A read that misses the window fetches at least `ahead` bytes from
        // `at` (the rest of the value), from the start of the 4 KiB unit
        // that holds it; while misses move forward through the file in
        // small steps, the read grows to the whole window, so a walk over
        // the table costs a read per 64 KiB of values rather than per value.
        const auto bytesAt = [&](std::uint64_t at, std::size_t n, std::size_t ahead) -> const std::uint8_t* {
            if (at < s.winStart || at + n > s.winStart + s.winLen) {
                const std::size_t cap = kBlobWindow + kMbUnit;
                if (!s.window)
                    s.window = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
                // Values are not stored in table order (a block of small
                // ones is written when full, after larger values that came
                // later): the window also takes in a little before `at`.
                const std::uint64_t unit = at & ~(kMbUnit - 1);
                const bool onward = s.winLen > 0 && unit + kBlobBack >= s.winStart && unit <= s.winStart + s.winLen + cap;
                s.winGrowth = onward ? std::min(cap, 2 * s.winGrowth) : kMbUnit;
                std::uint64_t from = onward ? unit - std::min<std::uint64_t>(unit, kBlobBack) : unit;
                if (at - from + n > cap)
                    from = unit; // n itself must fit

                const std::size_t need = static_cast<std::size_t>(at - from) + std::max(n, ahead);
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
                    {cap, std::max(s.winGrowth, (need + kMbUnit - 1) & ~(kMbUnit - 1)), mbSize - from}));
                // The stretch kept behind the new position is mostly what
                // the window holds already: it moves to the front instead of
                // being read (and unscrambled) again. It ends on a chunk, so
                // what follows it unscrambles on its own.
                std::size_t kept = 0;
                const std::uint64_t oldEnd = s.winStart + s.winLen;
                if (s.winLen > 0 && from >= s.winStart && from < oldEnd && oldEnd - from < want
                    && oldEnd % Scrambler::kChunk == 0) {
                    kept = static_cast<std::size_t>(oldEnd - from);
                    std::memmove(s.window.get(), s.window.get() + (from - s.winStart), kept);
                }
                s.winLen = 0;
                const std::size_t got = kept + mb.read(from + kept, s.window.get() + kept, want - kept);
                // `from` is a multiple of the 4 KiB unit, so the window
                // starts on a chunk of a protected file.
                s.winLen = kept
                    + (d.scrambler ? d.scrambler->unscrambleMb(s.window.get() + kept, got - kept) : got - kept);
                s.winStart = from;
                if (at + n > s.winStart + s.winLen && s.winLen < got && from + got == mbSize)
                    Table::Impl::mbCut(mb, at, n);
                if (at + n > s.winStart + s.winLen)
                    fail(Error::Code::Truncated, mb.name(),
                         message("truncated file: reading %s bytes at byte %s failed (the file changed while it was "
                                 "read?)",
                             {std::to_string(n), std::to_string(at)}));
            }
            return s.window.get() + (at - s.winStart);
        };

        const std::uint64_t off = ptr & 0xFFFFFF00u;
        const unsigned idx = ptr & 0xFFu;
        if (off == 0 || off + 12 > mbSize)
            d.blobDamaged(f, message("points to byte %s but the file has %s bytes",
                                 {std::to_string(off), std::to_string(mbSize)}));
        const std::uint8_t* head = bytesAt(off, 12, std::max<std::size_t>(kMbUnit, std::size_t(len) + 9));
        std::uint64_t dataOff = 0;
        if (head[0] == 2) {
            if (idx != 0xFF)
                d.blobDamaged(f, message("points to slot %s of the single-value block at byte %s",
                                     {std::to_string(idx), std::to_string(off)}));
            if (le32(head + 3) != len)
                d.blobDamaged(f, message("has length %s but the block at byte %s holds %s bytes",
                                     {std::to_string(len), std::to_string(off), std::to_string(le32(head + 3))}));
            // The block's own size (in 4096-byte units, 16 bits) bounds the
            // value: no value can be longer than its block, so a damaged
            // length cannot make one value take gigabytes of memory.
            const std::uint64_t units = le16(head + 1);
            if (9 + std::uint64_t(len) > units * kMbUnit)
                d.blobDamaged(f, message("has length %s but the block at byte %s has room for %s bytes",
                                     {std::to_string(len), std::to_string(off),
                                      std::to_string(units * kMbUnit >= 9 ? units * kMbUnit - 9 : 0)}));
            dataOff = off + 9;
        } else if (head[0] == 3) {
            if (idx >= 64)
                d.blobDamaged(f, message("points to slot %s of the block at byte %s",
                                     {std::to_string(idx), std::to_string(off)}));
            const std::uint64_t slotOff = off + 12 + 5 * std::uint64_t(idx);
            if (slotOff + 5 > mbSize)
                d.blobDamaged(f, message("points to slot %s at byte %s but the file has %s bytes",
                                     {std::to_string(idx), std::to_string(slotOff), std::to_string(mbSize)}));
            const std::uint8_t* slot = bytesAt(slotOff, 5, 0);
            const std::uint32_t slotLen = slot[1] == 0 ? 0 : (std::uint32_t(slot[1]) - 1) * 16 + slot[4];
            if (slot[0] == 0 || slotLen != len)
                d.blobDamaged(f, slot[0] == 0
                        ? message("has length %s but slot %s of the block at byte %s holds nothing",
                              {std::to_string(len), std::to_string(idx), std::to_string(off)})
                        : message("has length %s but slot %s of the block at byte %s holds %s bytes",
                              {std::to_string(len), std::to_string(idx), std::to_string(off),
                               std::to_string(slotLen)}));
            dataOff = off + 16 * std::uint64_t(slot[0]);
        } else {
            d.blobDamaged(f, message("points to a block of type %s at byte %s",
                                 {std::to_string(head[0]), std::to_string(off)}));
        }
        if (dataOff + len > mbSize)
            d.blobDamaged(f, message("has %s bytes at byte %s but the file has %s bytes",
                                 {std::to_string(len), std::to_string(dataOff), std::to_string(mbSize)}));
        if (len <= kBlobWindow) {
            value = std::string_view(reinterpret_cast<const char*>(bytesAt(dataOff, len, 0)), len);
        } else {
            if (d.scrambler) {
                // Whole chunks, from the one that holds the value's start.
                const std::uint64_t from = dataOff & ~std::uint64_t(Scrambler::kChunk - 1);
                const std::uint64_t to = (dataOff + len + Scrambler::kChunk - 1) & ~std::uint64_t(Scrambler::kChunk - 1);
                if (to > mbSize)
                    Table::Impl::mbCut(mb, dataOff, len);
                s.large.resize(static_cast<std::size_t>(to - from));
                auto* p = reinterpret_cast<std::uint8_t*>(s.large.data());
                readExact(mb, p, s.large.size(), from);
                d.scrambler->unscrambleMb(p, s.large.size());
                value = std::string_view(s.large.data() + (dataOff - from), len);
            } else {
                s.large.resize(len);
                readExact(mb, s.large.data(), len, dataOff);
                value = s.large;
            }
        }
    }

    // Graphic and OLE values start with an 8-byte prefix whose second word
    // is the length of the rest; drop it when it is there.
    if (form == BlobForm::Prefixed && value.size() >= 8
        && le32(reinterpret_cast<const std::uint8_t*>(value.data()) + 4) == value.size() - 8)
        value.remove_prefix(8);
    return value;
}

Table::Table(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Table::~Table() = default;

std::uint64_t TableReader::blobLength(const std::uint8_t* rec, std::size_t field) const
{
    const Field& f = table_.impl_->fields.at(field);
    if (f.info().blob == BlobForm::None)
        return 0;
    return le32(rec + f.offset + f.length - kBlobDescriptor + 4);
}

std::unique_ptr<Table> Table::open(std::unique_ptr<ByteSource> db, BlobOpener blobFile, const OpenOptions& options)
{
    auto impl = std::make_unique<Impl>();
    impl->db = std::move(db);
    impl->openBlob = std::move(blobFile);
    impl->parseHeader(options);
    if (impl->salvage)
        impl->checkBlobFile();
    return std::unique_ptr<Table>(new Table(std::move(impl)));
}

std::unique_ptr<Table> Table::open(const fs::path& dbFile, const OpenOptions& options)
{
    return openWithBlobFile(dbFile, std::nullopt, options);
}

namespace {

// The files a table opened at once, and the check that their names still
// hold them when the blob file is first needed.
struct PinnedFiles {
    fs::path dbPath;
    FileId dbId{};
    fs::path mbPath;
    std::unique_ptr<ByteSource> mb;
    std::exception_ptr mbError; // the blob file was there but did not open
    std::uint64_t mbSize = 0;

    // The blob file not yet taken is as it was opened.
    void checkUnchanged() const
    {
        if (mb)
            mb->checkUnchanged();
    }

    std::unique_ptr<ByteSource> take()
    {
        const std::string name = dbPath.filename().string();
        if (mbError)
            std::rethrow_exception(mbError);
        struct stat st {};
        if (::stat(dbPath.c_str(), &st) != 0 || !(FileId{st.st_dev, st.st_ino} == dbId))
            fail(Error::Code::BlobDamaged, name,
                 message("the table was replaced while it was read; its blob file cannot be matched to it"));
        if (!mb)
            return nullptr;
        const FileId mbId = *mb->fileId();
        const std::string mbName = mbPath.filename().string();
        if (::stat(mbPath.c_str(), &st) != 0 || !(FileId{st.st_dev, st.st_ino} == mbId))
            fail(Error::Code::BlobDamaged, mbName, message("the blob file was replaced or removed while the table was read"));
        if (static_cast<std::uint64_t>(st.st_size) != mbSize)
            fail(Error::Code::BlobDamaged, mbName, message("the blob file changed while the table was read"));
        return std::move(mb);
    }
};

} // namespace

std::unique_ptr<Table> Table::openWithBlobFile(const fs::path& dbFile, const std::optional<fs::path>& blobFile,
                                               const OpenOptions& options)
{
    auto pin = std::make_shared<PinnedFiles>();
    std::unique_ptr<ByteSource> db = fileSource(dbFile);
    pin->dbPath = dbFile;
    pin->dbId = *db->fileId();
    // The blob file is opened with the table, before its header is read
    // (reading it may already ask for the blob file); a table without blob
    // fields lets it go again.
    pin->mbPath = blobFile ? *blobFile : findBlobPath(dbFile);
    if (!pin->mbPath.empty()) {
        try {
            pin->mb = fileSource(pin->mbPath);
            pin->mbSize = pin->mb->size();
        } catch (const Error&) {
            pin->mbError = std::current_exception();
        }
    }
    const std::optional<FileId> mbId = pin->mb ? pin->mb->fileId() : std::nullopt;
    std::unique_ptr<Table> table = open(std::move(db), [pin] { return pin->take(); }, options);
    Impl& t = *table->impl_;
    t.path = dbFile;
    t.checkHeldBlobFile = [pin] { pin->checkUnchanged(); };
    t.fileIds.push_back(pin->dbId);
    const bool hasBlobs = std::any_of(t.fields.begin(), t.fields.end(),
                                      [](const Field& f) { return f.info().blob != BlobForm::None; });
    if (hasBlobs && mbId) {
        t.fileIds.push_back(*mbId);
        t.blobFileSize = pin->mbSize;
    } else if (!hasBlobs) {
        pin->mb.reset();
    }
    return table;
}

std::unique_ptr<Table> Table::open(std::string name, std::string_view db, std::optional<std::string_view> mb,
                                   const OpenOptions& options)
{
    BlobOpener blobFile;
    if (mb)
        blobFile = [name, bytes = *mb] { return memorySource(fs::path(name).stem().string() + ".MB", bytes); };
    return open(memorySource(std::move(name), db), std::move(blobFile), options);
}

void Table::verifyUnchanged() const
{
    Impl& t = *impl_;
    t.db->checkUnchanged();
    // The header read again: a rewrite within the same tick of the file
    // system's clock and to the same size still shows here.
    std::vector<std::uint8_t> now(t.headerBytes.size());
    if (t.db->read(0, now.data(), now.size()) != now.size() || now != t.headerBytes)
        fail(Error::Code::Changed, t.name(), message("the table was changed while it was read"));
    // The blob file's error names it, and the table in its facts.
    const std::lock_guard lock(t.mbMutex);
    try {
        if (t.mb)
            t.mb->checkUnchanged();
        else if (t.checkHeldBlobFile)
            t.checkHeldBlobFile();
    } catch (const Error& e) {
        Error::Facts facts = e.facts();
        facts.file = t.name();
        throw Error(e.code(), e.what(), std::move(facts));
    }
}

const std::string& Table::name() const { return impl_->name(); }
const fs::path& Table::path() const { return impl_->path; }
std::vector<FileId> Table::files() const { return impl_->fileIds; }
const std::vector<Field>& Table::fields() const { return impl_->fields; }
std::uint64_t Table::recordCount() const { return impl_->recordCount; }
std::uint64_t Table::headerRecordCount() const { return impl_->headerRecords; }
std::uint32_t Table::recordSize() const { return impl_->recordSize; }
std::uint32_t Table::blockSize() const { return impl_->blockSize; }
std::uint64_t Table::blobFileSize() const { return impl_->blobFileSize; }
int Table::versionId() const { return impl_->version; }
int Table::keyFieldCount() const { return static_cast<int>(impl_->keyFields); }
std::uint32_t Table::autoIncrementNext() const
{
    const std::vector<std::uint8_t>& h = impl_->headerBytes;
    if (versionId() < 10 || h.size() < 0x4D)
        return 0;
    return static_cast<std::uint32_t>(h[0x49]) | static_cast<std::uint32_t>(h[0x4A]) << 8
        | static_cast<std::uint32_t>(h[0x4B]) << 16 | static_cast<std::uint32_t>(h[0x4C]) << 24;
}
int Table::codePage() const { return impl_->decoder->codePage(); }
const TextDecoder& Table::decoder() const { return *impl_->decoder; }
std::span<const std::uint8_t> Table::headerBytes() const { return impl_->headerBytes; }

std::unique_ptr<ByteSource> fileSource(const fs::path& path)
{
    return std::make_unique<FileSource>(path);
}

std::unique_ptr<ByteSource> memorySource(std::string name, std::string_view bytes)
{
    return std::make_unique<MemorySource>(std::move(name), bytes);
}

bool looksLikeTableHeader(const std::uint8_t* fixed)
{
    const auto problem = fixedHeaderProblem(fixed);
    return !problem || (problem->code != Error::Code::NotParadox && problem->code != Error::Code::IndexFile);
}

bool hasTableExtension(const fs::path& path)
{
    return equalsIgnoreAsciiCase(path.extension().string(), ".db");
}

} // namespace pdx

// Salvage reading.
namespace pdx {

void Table::Impl::note(Damage d) const
{
    d.table = name();
    std::lock_guard lock(damageMutex);
    damage.push_back(std::move(d));
}

// The walk of a table opened for salvage: like walkChain, but whatever is
// damaged becomes a finding. The chain is followed as long as its blocks
// are in the file and agree with it, whatever the header's block count
// says (a table whose header was last written before the chain grew).
// Records the end of the file cuts are left out; when the chain breaks (a
// pointer out of range, a loop, a block header with an impossible count or
// one that does not agree with the block before it, a block past the end
// of the file, an end before the header's last block while blocks outside
// the chain hold records) every block of the file not yet read is examined
// in file order, and those that agree with their neighbours are read as
// well.
void Table::Impl::salvageChain(std::uint16_t firstBlock, std::uint16_t fileBlocks)
{
    const auto maxPerBlock = static_cast<std::uint32_t>((blockSize - kBlockHeader) / recordSize);
    const std::uint64_t inFileBlocks = fileSize > headerSize ? (fileSize - headerSize + blockSize - 1) / blockSize : 0;
    const std::uint32_t headersInFile = blockHeadersInFile();
    // Block numbers the chain may use: the header's count, or more when the
    // file holds more.
    const std::uint32_t limit = std::max<std::uint32_t>(fileBlocks, headersInFile);
    std::vector<bool> seen(std::size_t(limit) + 1, false);
    std::uint64_t cutLost = 0;
    std::size_t breakAt = static_cast<std::size_t>(-1); // the finding that broke the chain
    bool firstDisagrees = false; // the header's first block is in the file but no block of the table

    // The header of block b when it is in the file and sane: the last
    // record's offset a whole number of records within the block. Sets
    // `why` otherwise.
    struct Head {
        std::uint16_t next = 0, prev = 0;
        std::uint32_t count = 0; // records, as the header says
        std::uint32_t inFile = 0;
    };
    const auto headOf = [&](std::uint16_t b, Head& h, std::uint8_t* bh, Message& why) {
        const std::uint64_t off = headerSize + std::uint64_t(b - 1) * blockSize;
        readExact(*db, bh, kBlockHeader, off);
        h.next = le16(bh);
        h.prev = le16(bh + 2);
        const auto lastOffset = static_cast<std::int16_t>(le16(bh + 4));
        h.count = 0;
        if (lastOffset >= 0) {
            if (static_cast<std::uint32_t>(lastOffset) % recordSize != 0) {
                why = message("its last record is at offset %s, not a multiple of the record size %s",
                    {std::to_string(lastOffset), std::to_string(recordSize)});
                return false;
            }
            h.count = static_cast<std::uint32_t>(lastOffset) / recordSize + 1;
            if (h.count > maxPerBlock) {
                why = message("it claims %s records but holds at most %s",
                    {std::to_string(h.count), std::to_string(maxPerBlock)});
                return false;
            }
        }
        const std::uint64_t room = fileSize - off - kBlockHeader;
        h.inFile = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.count, room / recordSize));
        return true;
    };
    // Takes the records of a block that are wholly in the file.
    const auto take = [&](std::uint16_t b, const Head& h) {
        if (h.inFile < h.count) {
            note(finding(Damage::Kind::RecordsCut, {}, b, recordCount + h.inFile + 1, h.count - h.inFile, {},
                message("the file ends inside record %s of %s of the block",
                    {std::to_string(h.inFile + 1), std::to_string(h.count)})));
            cutLost += h.count - h.inFile;
        }
        if (h.inFile > 0) {
            blocks.push_back(BlockRef{static_cast<std::uint32_t>(recordCount), b, static_cast<std::uint16_t>(h.inFile),
                                      static_cast<std::uint16_t>(h.inFile), true});
            recordCount += h.inFile;
        }
    };
    const auto chainBreaks = [&](Damage::Kind kind, std::uint64_t block, const Message& detail) {
        std::lock_guard lock(damageMutex);
        breakAt = damage.size();
        damage.push_back(finding(kind, name(), block, recordCount + 1, 0, {}, detail));
    };

    std::uint16_t b = firstBlock;
    std::uint16_t from = 0;
    while (b != 0) {
        if (b > limit) {
            chainBreaks(Damage::Kind::ChainOutOfRange, from,
                        from == 0 ? message("the header names block %s but the table has %s blocks",
                                        {std::to_string(b), std::to_string(limit)})
                                  : message("it points to block %s but the table has %s blocks",
                                        {std::to_string(b), std::to_string(limit)}));
            break;
        }
        if (seen[b]) {
            chainBreaks(Damage::Kind::ChainLoop, from, message("it leads back to block %s", {std::to_string(b)}));
            break;
        }
        seen[b] = true;
        if (b > headersInFile) {
            chainBreaks(Damage::Kind::BlockPastEnd, b,
                        message("the block would start at byte %s but the file has only %s bytes",
                            {std::to_string(headerSize + std::uint64_t(b - 1) * blockSize), std::to_string(fileSize)}));
            break;
        }
        Head h;
        std::uint8_t bh[kBlockHeader];
        Message why;
        if (!headOf(b, h, bh, why)) {
            firstDisagrees = from == 0;
            chainBreaks(Damage::Kind::BadBlockHeader, b, why);
            break;
        }
        // A block that does not agree with the chain is left to the file
        // order walk below, which takes it when its neighbours agree.
        if (const Message bad = disagreement(b, from, bh); !bad.english.empty()) {
            firstDisagrees = from == 0;
            seen[b] = false;
            chainBreaks(Damage::Kind::ChainBroken, b, composed(N_("it %s"), {}, bad));
            break;
        }
        // Nor is it taken when the block it leads to names another block
        // as its previous one.
        std::uint8_t nh[kBlockHeader];
        if (h.next != 0 && h.next <= limit && !seen[h.next] && readBlockHeader(h.next, nh) && !allZero(nh)
            && le16(nh + 2) != b) {
            firstDisagrees = from == 0;
            seen[b] = false;
            chainBreaks(Damage::Kind::ChainBroken, b,
                        message("block %s, which it leads to, names block %s as its previous block",
                            {std::to_string(h.next), std::to_string(le16(nh + 2))}));
            break;
        }
        take(b, h);
        from = b;
        b = h.next;
    }
    if (b == 0 && from != headerLastBlock) {
        if (const std::uint32_t stray = findStray(seen, limit))
            chainBreaks(Damage::Kind::ChainBroken, from,
                        message("the chain ends at block %s, before the header's last block %s, and block %s "
                                "outside it holds records",
                            {std::to_string(from), std::to_string(headerLastBlock), std::to_string(stray)}));
    }

    if (breakAt != static_cast<std::size_t>(-1)) {
        std::size_t run = static_cast<std::size_t>(-1);
        std::uint16_t runLast = 0;
        std::uint64_t runRecords = 0;
        for (std::uint32_t k32 = 1; k32 <= headersInFile; ++k32) {
            const auto k = static_cast<std::uint16_t>(k32);
            if (seen[k])
                continue;
            Head h;
            std::uint8_t bh[kBlockHeader];
            Message why;
            if (!headOf(k, h, bh, why)) {
                note(finding(Damage::Kind::BadBlockHeader, {}, k, recordCount + 1, 0, {}, why));
                continue;
            }
            // Free and emptied blocks hold no records (their old bytes are
            // stale); a block that its neighbours contradict, or whose
            // header is zeros or points out of range, is not ours.
            if (h.count == 0 || strayRecords(k, limit) == 0)
                continue;
            // A run of blocks taken one after the other makes one finding.
            {
                std::lock_guard lock(damageMutex);
                if (run != static_cast<std::size_t>(-1) && run + 1 == damage.size() && runLast + 1 == k) {
                    runLast = k;
                    runRecords += h.inFile;
                    const Message detail =
                        message("blocks %s to %s found in file order after the chain broke; %s records read",
                            {std::to_string(damage[run].block), std::to_string(k), std::to_string(runRecords)});
                    damage[run].detail = detail.english;
                    damage[run].detailShown = detail.shown;
                } else {
                    run = damage.size();
                    runLast = k;
                    runRecords = h.inFile;
                    damage.push_back(finding(Damage::Kind::BlockTaken, name(), k, recordCount + 1, 0, {},
                        message("found in file order after the chain broke; %s records read",
                            {std::to_string(h.inFile)})));
                }
            }
            take(k, h);
        }
    }
    // The header's first block is in the file, yet neither it nor any other
    // block agrees with the table: the header's size puts the blocks in the
    // wrong place; what lies there are no records.
    if (firstDisagrees && blocks.empty() && cutLost == 0)
        noBlockAgrees();

    // What the header says against what was found (a break accounts for
    // the difference itself, below).
    if (breakAt == static_cast<std::size_t>(-1) && headerRecords != recordCount + cutLost)
        note(finding(Damage::Kind::RecordCountDiffers, {}, 0, 0, 0, {},
            message("the header says %s records, the blocks hold %s",
                {std::to_string(headerRecords), std::to_string(recordCount + cutLost)})));
    if (fileBlocks != inFileBlocks)
        note(finding(Damage::Kind::BlockCountDiffers, {}, 0, 0, 0, {},
            message("the header says %s blocks, the file holds %s",
                {std::to_string(fileBlocks), std::to_string(inFileBlocks)})));
    // Records the chain announces beyond those found were in the blocks the
    // break lost: the header's count tells how many (at least one when the
    // chain ran past the end of the file).
    if (breakAt != static_cast<std::size_t>(-1)) {
        Damage& d = damage[breakAt];
        const std::uint64_t found = recordCount + cutLost;
        d.recordsLost = headerRecords > found ? headerRecords - found : 0;
        if (d.kind == Damage::Kind::BlockPastEnd && d.recordsLost == 0)
            d.recordsLost = 1;
    }
}

// A table with blob fields whose .MB is missing: the values longer than
// the record's part of them are read as that part (memos) or blank.
void Table::Impl::checkBlobFile()
{
    bool hasBlobs = false;
    for (const Field& f : fields)
        hasBlobs = hasBlobs || f.info().blob != BlobForm::None;
    if (!hasBlobs)
        return;
    try {
        blobFile(fields.front());
    } catch (const Error& e) {
        if (e.code() != Error::Code::BlobMissing)
            throw;
        for (const Field& f : fields)
            if (f.info().blob != BlobForm::None)
                note(finding(Damage::Kind::BlobFileMissing, {}, 0, 0, 0, f.name,
                    message("the blob file %s.MB is missing; values longer than the record's part are cut",
                        {fs::path(name()).stem().string()})));
    }
}

std::vector<Damage> Table::damage() const
{
    std::lock_guard lock(impl_->damageMutex);
    return impl_->damage;
}

bool Table::salvaging() const { return impl_->salvage; }

std::string_view TableReader::blob(const std::uint8_t* rec, std::size_t field)
{
    if (!table_.impl_->salvage)
        return readBlob(rec, field);
    try {
        return readBlob(rec, field);
    } catch (const Error& e) {
        if (e.code() != Error::Code::BlobMissing && e.code() != Error::Code::BlobDamaged
            && e.code() != Error::Code::Truncated)
            throw;
        return blobSalvaged(rec, field, e);
    }
}

// A blob value that cannot be read: a memo keeps the bytes of it that the
// record holds, any other value is blank. A missing .MB was noted at open;
// anything else becomes a finding naming the record and the field.
std::string_view TableReader::blobSalvaged(const std::uint8_t* rec, std::size_t field, const Error& e)
{
    const Table::Impl& d = *table_.impl_;
    const State& s = *s_;
    const Field& f = d.fields.at(field);
    if (e.code() != Error::Code::BlobMissing) {
        // The record's number, from where its bytes lie in the buffer.
        std::uint64_t recNo = 0, block = 0;
        if (s.buf && rec >= s.buf.get() && rec < s.buf.get() + s.bufSize) {
            const std::uint64_t at = s.bufStart + static_cast<std::uint64_t>(rec - s.buf.get());
            block = (at - d.headerSize) / d.blockSize + 1;
            const std::uint64_t inBlock = (at - d.headerSize - (block - 1) * d.blockSize - kBlockHeader) / d.recordSize;
            for (std::size_t i = s.first; i < s.end; ++i)
                if (d.blocks[i].number == block)
                    recNo = d.blocks[i].firstRecord + inBlock + 1;
        }
        d.note(Damage{Damage::Kind::BlobUnreadable, {}, block, recNo, 0, f.name, e.english(), e.what()});
    }
    if (f.type != FieldType::Memo)
        return {};
    const std::size_t leaderLen = f.length - kBlobDescriptor;
    const std::uint32_t len = le32(rec + f.offset + leaderLen + 4);
    std::size_t n = std::min<std::size_t>(leaderLen, len);
    // The leader is filled with the value's first bytes; stop at a NUL
    // that pads a shorter copy.
    const auto* lead = reinterpret_cast<const char*>(rec + f.offset);
    if (const void* nul = std::memchr(lead, 0, n))
        n = static_cast<std::size_t>(static_cast<const char*>(nul) - lead);
    return std::string_view(lead, n);
}

} // namespace pdx
