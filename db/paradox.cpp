// Paradox table reader: header validation, the data block chain, records
// and blob values (.MB).
//
// Every number taken from a file is checked against the file's size before
// it is used as an offset or an allocation size. The bytes come from a
// ByteSource: a file (pread on a descriptor opened read-only; nothing in
// the folder is ever written) or memory.
#include "paradox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "bytes.h"
#include "codepage.h"

namespace fs = std::filesystem;

namespace pdx {

using bytes::le16;
using bytes::le32;

namespace {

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

[[noreturn]] void fail(Error::Code code, const std::string& file, const std::string& what)
{
    throw Error(code, file + ": " + what);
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
            fail(Error::Code::Io, name_, std::string("cannot read the file: ") + std::strerror(errno));
        if (!S_ISREG(st.st_mode))
            fail(Error::Code::Io, name_, "not a regular file");
        size_ = static_cast<std::uint64_t>(st.st_size);
    }

    const std::string& name() const override { return name_; }
    std::uint64_t size() const override { return size_; }

    std::size_t read(std::uint64_t offset, void* buf, std::size_t n) const override
    {
        std::size_t done = 0;
        auto* dst = static_cast<std::uint8_t*>(buf);
        while (done < n) {
            const ssize_t r = ::pread(fd_.get(), dst + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                fail(Error::Code::Io, name_, std::string("read error: ") + std::strerror(errno));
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
            fail(Error::Code::Io, name, std::string("cannot open the file: ") + std::strerror(errno));
        return fd;
    }

    std::string name_;
    FileHandle fd_;
    std::uint64_t size_ = 0;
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
             "truncated file: reading " + std::to_string(n) + " bytes at byte " + std::to_string(offset)
                 + " found only " + std::to_string(got) + " (the file changed while it was read?)");
}

// What is wrong with the fixed part of a header, as far as its bytes alone
// tell: the code of the error and its message.
struct HeaderProblem {
    Error::Code code;
    std::string what;
};

std::optional<HeaderProblem> fixedHeaderProblem(const std::uint8_t* fixed)
{
    const unsigned fileType = fixed[0x04];
    if (fileType == 1 || (fileType >= 3 && fileType <= 8))
        return HeaderProblem{Error::Code::IndexFile, "a Paradox index file, not a table"};
    if (fileType != 0 && fileType != 2)
        return HeaderProblem{Error::Code::NotParadox, "not a Paradox table (file type byte " + hexByte(fileType) + ")"};

    const unsigned version = fixed[0x39];
    if (version == 1 || version == 2 || (version >= 13 && version <= 15))
        return HeaderProblem{Error::Code::Unsupported, "unsupported Paradox file version id " + std::to_string(version)};
    if (version < 3 || version > 12)
        return HeaderProblem{Error::Code::NotParadox, "not a Paradox table (version byte " + hexByte(version) + ")"};

    const unsigned blockCode = fixed[0x05];
    if (blockCode < 1 || blockCode > 32)
        return HeaderProblem{Error::Code::NotParadox,
                             "not a Paradox table (block size code " + std::to_string(blockCode) + ")"};

    const unsigned recordSize = le16(fixed + 0x00);
    const unsigned headerSize = le16(fixed + 0x02);
    const unsigned numFields = le16(fixed + 0x21);
    const unsigned keyFields = le16(fixed + 0x23);
    if (recordSize == 0)
        return HeaderProblem{Error::Code::DamagedHeader, "damaged header: the record size is 0"};
    if (numFields < 1 || numFields > 255)
        return HeaderProblem{Error::Code::DamagedHeader,
                             "damaged header: " + std::to_string(numFields) + " fields (a table has 1 to 255)"};
    if (keyFields > numFields)
        return HeaderProblem{Error::Code::DamagedHeader, "damaged header: " + std::to_string(keyFields)
                                                             + " key fields but only " + std::to_string(numFields)
                                                             + " fields"};
    if (headerSize < namesStart(version, numFields))
        return HeaderProblem{Error::Code::DamagedHeader, "damaged header: the header size " + std::to_string(headerSize)
                                                             + " is too small for " + std::to_string(numFields)
                                                             + " fields"};
    return std::nullopt;
}

// The blob file of the table `dbFile`: NAME.MB beside it, or else the file
// whose name equals that with ASCII case ignored, one with the stem spelt
// exactly first, then the smallest name (so that the choice does not depend
// on the order of the directory). nullptr when there is none.
std::unique_ptr<ByteSource> findBlobFile(const fs::path& dbFile)
{
    fs::path dir = dbFile.parent_path();
    if (dir.empty())
        dir = ".";
    const std::string stem = dbFile.stem().string();
    std::error_code ec;
    if (fs::exists(dir / (stem + ".MB"), ec))
        return fileSource(dir / (stem + ".MB"));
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
        return nullptr;
    return fileSource(dir / best);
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

    std::vector<BlockRef> blocks; // chain order, blocks with records only
    std::uint64_t recordCount = 0;

    // Blob file, opened when a value first needs it; readers on several
    // threads may ask at once.
    BlobOpener openBlob;
    std::once_flag mbOnce;
    std::unique_ptr<ByteSource> mb;

    const std::string& name() const { return db->name(); }
    void parseHeader(const OpenOptions& options);
    void walkChain(std::uint16_t firstBlock, std::uint16_t fileBlocks, std::uint32_t headerRecords);
    std::size_t blockOf(std::uint64_t index) const;
    std::uint64_t offsetOf(const BlockRef& b) const { return headerSize + std::uint64_t(b.number - 1) * blockSize; }
    [[noreturn]] void recordCut(std::size_t block, std::uint64_t index) const;
    const ByteSource& blobFile(const Field& f);
    [[noreturn]] void blobDamaged(const Field& f, const std::string& what) const;
};

void Table::Impl::parseHeader(const OpenOptions& options)
{
    fileSize = db->size();
    if (fileSize == 0)
        fail(Error::Code::NotParadox, name(), "not a Paradox table: the file is empty");
    if (fileSize < kFixedHeaderSize)
        fail(Error::Code::NotParadox, name(),
             "not a Paradox table: the file has only " + std::to_string(fileSize)
                 + " bytes, less than a table header");

    std::uint8_t fixed[kFixedHeaderSize];
    readExact(*db, fixed, kFixedHeaderSize, 0);
    if (const auto problem = fixedHeaderProblem(fixed))
        fail(problem->code, name(), problem->what);

    version = fixed[0x39];
    blockSize = fixed[0x05] * 1024u;
    recordSize = le16(fixed + 0x00);
    headerSize = le16(fixed + 0x02);
    const unsigned numFields = le16(fixed + 0x21);
    keyFields = le16(fixed + 0x23);
    const std::uint16_t fileBlocks = le16(fixed + 0x0C);
    const std::uint16_t firstBlock = le16(fixed + 0x0E);
    const std::size_t base = version >= 5 ? kExtendedHeader : kFixedHeaderSize;
    if (headerSize > fileSize)
        fail(Error::Code::Truncated, name(),
             "truncated file: the header needs " + std::to_string(headerSize) + " bytes but the file has "
                 + std::to_string(fileSize));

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
                 "unknown field type " + hexByte(code) + " in field " + std::to_string(i + 1));
        Field& f = fields[i];
        f.type = info->type;
        f.sizeByte = size;
        f.length = fieldLength(*info, size);
        if (f.length == 0)
            fail(Error::Code::DamagedHeader, name(),
                 std::string("damaged header: field ") + std::to_string(i + 1) + " of type " + info->name
                     + " has the impossible size " + std::to_string(size));
        f.offset = offset;
        offset += f.length;
    }
    if (offset != recordSize)
        fail(Error::Code::DamagedHeader, name(),
             "damaged header: the fields take " + std::to_string(offset) + " bytes but the record size is "
                 + std::to_string(recordSize));
    if (recordSize > blockSize - kBlockHeader)
        fail(Error::Code::DamagedHeader, name(),
             "damaged header: a record of " + std::to_string(recordSize) + " bytes does not fit in a block of "
                 + std::to_string(blockSize));

    // Password protection: the data blocks are scrambled, so refuse here.
    std::uint32_t key = le32(header.data() + 0x25);
    if (version >= 5 && key == 0xFF00FF00u)
        key = le32(header.data() + 0x5C);
    if (key != 0)
        fail(Error::Code::Encrypted, name(), "the table is password-protected; it cannot be read");

    // Field names: NUL-terminated, one after the other.
    std::vector<std::string_view> rawNames(numFields);
    std::size_t pos = namesStart(version, numFields);
    const auto* hdr = reinterpret_cast<const char*>(header.data());
    for (unsigned i = 0; i < numFields; ++i) {
        const void* nul = pos < headerSize ? std::memchr(hdr + pos, 0, headerSize - pos) : nullptr;
        if (!nul)
            fail(Error::Code::DamagedHeader, name(), "damaged header: the field names run past the end of the header");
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
    decoder = TextDecoder::forCodePage(codePage);
    for (unsigned i = 0; i < numFields; ++i)
        fields[i].name = decoder->toUtf8(rawNames[i]);

    walkChain(firstBlock, fileBlocks, le32(fixed + 0x06));
}


void Table::Impl::walkChain(std::uint16_t firstBlock, std::uint16_t fileBlocks, std::uint32_t headerRecords)
{
    std::vector<bool> seen(std::size_t(fileBlocks) + 1, false);
    const std::uint32_t maxPerBlock = (blockSize - kBlockHeader) / recordSize;

    // The chain cannot hold more blocks than the file (and one lost block).
    const std::uint64_t blocksInFile = fileSize >= headerSize + kBlockHeader
        ? (fileSize - headerSize - kBlockHeader) / blockSize + 1 : 0;
    blocks.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(fileBlocks, blocksInFile + 1)));

    std::uint16_t b = firstBlock;
    std::uint16_t from = 0;
    while (b != 0) {
        if (b > fileBlocks) {
            const std::string source = from == 0 ? "the header names block " : "block " + std::to_string(from) + " points to block ";
            fail(Error::Code::DamagedBlocks, name(),
                 "block pointer out of range: " + source + std::to_string(b) + " but the table has "
                     + std::to_string(fileBlocks) + " blocks");
        }
        if (seen[b])
            fail(Error::Code::DamagedBlocks, name(),
                 "looping block chain: block " + std::to_string(from) + " leads back to block " + std::to_string(b));
        seen[b] = true;

        const std::uint64_t off = headerSize + std::uint64_t(b - 1) * blockSize;
        if (off + kBlockHeader > fileSize) {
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
        readExact(*db, bh, kBlockHeader, off);
        const std::uint16_t next = le16(bh);
        const auto lastOffset = static_cast<std::int16_t>(le16(bh + 4));

        std::uint32_t count = 0;
        if (lastOffset >= 0) {
            if (static_cast<std::uint32_t>(lastOffset) % recordSize != 0)
                fail(Error::Code::DamagedBlocks, name(),
                     "bad record count: block " + std::to_string(b) + " has its last record at offset "
                         + std::to_string(lastOffset) + ", not a multiple of the record size "
                         + std::to_string(recordSize));
            count = static_cast<std::uint32_t>(lastOffset) / recordSize + 1;
            if (count > maxPerBlock)
                fail(Error::Code::DamagedBlocks, name(),
                     "bad record count: block " + std::to_string(b) + " claims " + std::to_string(count)
                         + " records but holds at most " + std::to_string(maxPerBlock));
        }
        if (count > 0) {
            // The last block may be cut short in the file after its records
            // (real files end that way); records the end of the file cuts
            // are counted but fail when read.
            const std::uint64_t room = fileSize - off - kBlockHeader;
            const auto inFile = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, room / recordSize));
            blocks.push_back(BlockRef{static_cast<std::uint32_t>(recordCount), b, static_cast<std::uint16_t>(count),
                                      static_cast<std::uint16_t>(inFile), true});
            recordCount += count;
        }
        from = b;
        b = next;
    }
    if (blocks.capacity() > blocks.size() + blocks.size() / 4 + 16)
        blocks.shrink_to_fit(); // many empty or free blocks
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
    const std::string rec = "record " + std::to_string(index + 1) + " of " + std::to_string(recordCount);
    if (!br.headerInFile)
        fail(Error::Code::Truncated, name(),
             "truncated file: " + rec + " is lost: its block " + std::to_string(br.number) + " would start at byte "
                 + std::to_string(offsetOf(br)) + " but the file has only " + std::to_string(fileSize) + " bytes");
    const std::uint64_t end = offsetOf(br) + kBlockHeader + (index - br.firstRecord + 1) * recordSize;
    fail(Error::Code::Truncated, name(),
         "truncated file: " + rec + " is cut off: it ends at byte " + std::to_string(end) + " of block "
             + std::to_string(br.number) + " but the file has only " + std::to_string(fileSize) + " bytes");
}

const ByteSource& Table::Impl::blobFile(const Field& f)
{
    std::call_once(mbOnce, [this] {
        if (openBlob)
            mb = openBlob();
    });
    if (!mb)
        throw Error(Error::Code::BlobMissing,
                    name() + ": the blob file " + fs::path(name()).stem().string() + ".MB is missing; field \""
                        + f.name + "\" needs it");
    return *mb;
}

void Table::Impl::blobDamaged(const Field& f, const std::string& what) const
{
    throw Error(Error::Code::BlobDamaged,
                mb->name() + ": damaged blob file: field \"" + f.name + "\" of " + name() + " " + what);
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
            || d.offsetOf(nb) + kBlockHeader + std::uint64_t(nb.inFile) * d.recordSize - start > room)
            break;
        ++last;
    }
    const BlockRef& lb = d.blocks[last];
    const std::size_t n = static_cast<std::size_t>(d.offsetOf(lb) + kBlockHeader + std::uint64_t(lb.inFile) * d.recordSize - start);
    if (s.bufSize < n) {
        s.bufSize = last > i ? room : n;
        s.buf = std::make_unique_for_overwrite<std::uint8_t[]>(s.bufSize);
    }
    s.first = s.end = 0;
    readExact(*d.db, s.buf.get(), n, start);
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

std::string_view TableReader::blob(const std::uint8_t* rec, std::size_t field)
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
                s.winLen = 0;
                s.winLen = mb.read(from, s.window.get(), want);
                s.winStart = from;
                if (at + n > s.winStart + s.winLen)
                    fail(Error::Code::Truncated, mb.name(),
                         "truncated file: reading " + std::to_string(n) + " bytes at byte " + std::to_string(at)
                             + " failed (the file changed while it was read?)");
            }
            return s.window.get() + (at - s.winStart);
        };

        const std::uint64_t off = ptr & 0xFFFFFF00u;
        const unsigned idx = ptr & 0xFFu;
        if (off == 0 || off + 12 > mbSize)
            d.blobDamaged(f, "points to byte " + std::to_string(off) + " but the file has " + std::to_string(mbSize)
                                 + " bytes");
        const std::uint8_t* head = bytesAt(off, 12, std::max<std::size_t>(kMbUnit, std::size_t(len) + 9));
        std::uint64_t dataOff = 0;
        if (head[0] == 2) {
            if (idx != 0xFF)
                d.blobDamaged(f, "points to slot " + std::to_string(idx) + " of the single-value block at byte "
                                     + std::to_string(off));
            if (le32(head + 3) != len)
                d.blobDamaged(f, "has length " + std::to_string(len) + " but the block at byte " + std::to_string(off)
                                     + " holds " + std::to_string(le32(head + 3)) + " bytes");
            // The block's own size (in 4096-byte units, 16 bits) bounds the
            // value: no value can be longer than its block, so a damaged
            // length cannot make one value take gigabytes of memory.
            const std::uint64_t units = le16(head + 1);
            if (9 + std::uint64_t(len) > units * kMbUnit)
                d.blobDamaged(f, "has length " + std::to_string(len) + " but the block at byte " + std::to_string(off)
                                     + " has room for " + std::to_string(units * kMbUnit >= 9 ? units * kMbUnit - 9 : 0)
                                     + " bytes");
            dataOff = off + 9;
        } else if (head[0] == 3) {
            if (idx >= 64)
                d.blobDamaged(f, "points to slot " + std::to_string(idx) + " of the block at byte " + std::to_string(off));
            const std::uint64_t slotOff = off + 12 + 5 * std::uint64_t(idx);
            if (slotOff + 5 > mbSize)
                d.blobDamaged(f, "points to slot " + std::to_string(idx) + " at byte " + std::to_string(slotOff)
                                     + " but the file has " + std::to_string(mbSize) + " bytes");
            const std::uint8_t* slot = bytesAt(slotOff, 5, 0);
            const std::uint32_t slotLen = slot[1] == 0 ? 0 : (std::uint32_t(slot[1]) - 1) * 16 + slot[4];
            if (slot[0] == 0 || slotLen != len)
                d.blobDamaged(f, "has length " + std::to_string(len) + " but slot " + std::to_string(idx)
                                     + " of the block at byte " + std::to_string(off) + " holds "
                                     + (slot[0] == 0 ? std::string("nothing") : std::to_string(slotLen) + " bytes"));
            dataOff = off + 16 * std::uint64_t(slot[0]);
        } else {
            d.blobDamaged(f, "points to a block of type " + std::to_string(head[0]) + " at byte " + std::to_string(off));
        }
        if (dataOff + len > mbSize)
            d.blobDamaged(f, "has " + std::to_string(len) + " bytes at byte " + std::to_string(dataOff)
                                 + " but the file has " + std::to_string(mbSize) + " bytes");
        if (len <= kBlobWindow) {
            value = std::string_view(reinterpret_cast<const char*>(bytesAt(dataOff, len, 0)), len);
        } else {
            s.large.resize(len);
            readExact(mb, s.large.data(), len, dataOff);
            value = s.large;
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
    return std::unique_ptr<Table>(new Table(std::move(impl)));
}

std::unique_ptr<Table> Table::open(const fs::path& dbFile, const OpenOptions& options)
{
    return open(fileSource(dbFile), [dbFile] { return findBlobFile(dbFile); }, options);
}

std::unique_ptr<Table> Table::open(std::string name, std::string_view db, std::optional<std::string_view> mb,
                                   const OpenOptions& options)
{
    BlobOpener blobFile;
    if (mb)
        blobFile = [name, bytes = *mb] { return memorySource(fs::path(name).stem().string() + ".MB", bytes); };
    return open(memorySource(std::move(name), db), std::move(blobFile), options);
}

const std::string& Table::name() const { return impl_->name(); }
const std::vector<Field>& Table::fields() const { return impl_->fields; }
std::uint64_t Table::recordCount() const { return impl_->recordCount; }
std::uint32_t Table::recordSize() const { return impl_->recordSize; }
std::uint32_t Table::blockSize() const { return impl_->blockSize; }
int Table::versionId() const { return impl_->version; }
int Table::keyFieldCount() const { return static_cast<int>(impl_->keyFields); }
int Table::codePage() const { return impl_->decoder->codePage(); }
const TextDecoder& Table::decoder() const { return *impl_->decoder; }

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
