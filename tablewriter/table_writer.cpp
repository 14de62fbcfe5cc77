// SPDX-License-Identifier: MIT
// Paradox table writer for the tests, the sample tables, the benchmark and
// the fuzzer's seeds. The layout follows the project's Paradox format
// notes: header, field descriptors and names, 1-based data blocks with a
// 6-byte header, sign-flipped big-endian values, blob descriptors and the
// 4096-byte blocks of the .MB file.
#include "table_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

#include "format/crypt.h"

namespace pdx::test {

namespace {

constexpr std::uint32_t kMbBlock = 4096;
constexpr std::size_t kSubMaxValue = 2048;

void putU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void putU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void appendU32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

bool isBlob(FieldType t)
{
    switch (t) {
    case FieldType::Memo:
    case FieldType::Binary:
    case FieldType::FormattedMemo:
    case FieldType::OLE:
    case FieldType::Graphic:
        return true;
    default:
        return false;
    }
}

// Natural size of a fixed-size type; 0 for types sized by the descriptor.
int naturalSize(FieldType t)
{
    switch (t) {
    case FieldType::Short:
        return 2;
    case FieldType::Date:
    case FieldType::Long:
    case FieldType::Time:
    case FieldType::AutoIncrement:
        return 4;
    case FieldType::Currency:
    case FieldType::Number:
    case FieldType::Timestamp:
        return 8;
    case FieldType::Logical:
        return 1;
    default:
        return 0;
    }
}

bool knownType(FieldType t)
{
    switch (t) {
    case FieldType::Alpha:
    case FieldType::Date:
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::Currency:
    case FieldType::Number:
    case FieldType::Logical:
    case FieldType::Memo:
    case FieldType::Binary:
    case FieldType::FormattedMemo:
    case FieldType::OLE:
    case FieldType::Graphic:
    case FieldType::Time:
    case FieldType::Timestamp:
    case FieldType::AutoIncrement:
    case FieldType::BCD:
    case FieldType::Bytes:
        return true;
    }
    return false;
}

std::string fieldLabel(const FieldSpec& f)
{
    return "field '" + f.name + "'";
}

struct File {
    std::FILE* f = nullptr;
    std::filesystem::path path;

    void open(const std::filesystem::path& p)
    {
        path = p;
        f = std::fopen(p.c_str(), "wb");
        if (!f)
            throw std::system_error(errno, std::generic_category(), "cannot create " + p.string());
    }
    void writeAt(std::uint64_t offset, const void* data, std::size_t n)
    {
        // Writing to a file that is closed or was never opened does nothing. So with writeMb
        // false, writeBlob's .MB writes are dropped, and so is any write after close.
        if (!f)
            return;
        // Blocks are not written in file order: a block waits for its successor's number, and
        // blobs go to chosen offsets. So every write seeks to its absolute offset first.
        if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0 || std::fwrite(data, 1, n, f) != n)
            throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    }
    // f is set to null before the error is thrown, so the destructor cannot close the stream a
    // second time. Only close reports a failed flush; the destructor ignores it.
    void close()
    {
        if (!f)
            return;
        const int r = std::fclose(f);
        f = nullptr;
        if (r != 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    }
    ~File()
    {
        if (f)
            std::fclose(f);
    }
};

// Scrambles a whole .MB file in place. Its blocks are written piecemeal
// (a value here, a slot there), so the file is scrambled once it is whole:
// every 256-byte chunk of it alike.
void scrambleFile(const std::filesystem::path& path, const Scrambler& s)
{
    // "r+b" opens the existing file for both reading and writing without truncating it.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    // The 64 KiB buffer holds sixteen 4096-byte blocks, so every read except the last covers whole
    // blocks.
    std::vector<std::uint8_t> buf(std::size_t(64) << 10);
    std::uint64_t at = 0;
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n == 0)
            break;
        s.scrambleMb(buf.data(), n); // the file is whole 4096-byte blocks
        // The read moved the position past the chunk, so the first seek goes back to `at` to
        // overwrite it in place. The second seek is needed because C streams require a positioning
        // call between a write and the next read.
        ok = fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fwrite(buf.data(), 1, n, f) == n
            && fseeko(f, static_cast<off_t>(at + n), SEEK_SET) == 0;
        if (!ok)
            break;
        at += n;
    }
    // A read error also ends the loop through n == 0, so ferror is checked before success is
    // reported.
    ok = !std::ferror(f) && ok;
    if (std::fclose(f) != 0 || !ok)
        throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
}

} // namespace

// ---------------------------------------------------------------- values

Value Value::integer(std::int64_t v)
{
    Value x;
    x.kind_ = Kind::Integer;
    // An Integer also fills d_, the member that number() sets, so Number, Currency and Timestamp
    // fields accept integer values in encodeField.
    x.i_ = v;
    x.d_ = static_cast<double>(v);
    return x;
}

Value Value::number(double v)
{
    Value x;
    x.kind_ = Kind::Double;
    x.d_ = v;
    return x;
}

Value Value::logical(bool v)
{
    Value x;
    x.kind_ = Kind::Bool;
    x.b_ = v;
    return x;
}

// The bytes are kept as given; encodeField copies them into Alpha or Bytes fields, and the rest of
// the field stays zero.
Value Value::text(std::string bytes)
{
    Value x;
    x.kind_ = Kind::Text;
    x.s_ = std::move(bytes);
    return x;
}

// The decimal string is parsed only when encodeBcd writes it, so a malformed string makes
// addRecord throw rather than this call.
Value Value::bcd(std::string decimal)
{
    Value x;
    x.kind_ = Kind::Bcd;
    x.s_ = std::move(decimal);
    return x;
}

Value Value::bytes(std::string raw)
{
    Value x;
    x.kind_ = Kind::Bytes;
    x.s_ = std::move(raw);
    return x;
}

// Raw bytes are copied into any field as they are, before the type switch in encodeField. So kind
// checks, encoding and AutoIncrement tracking are all bypassed.
Value Value::raw(std::string fieldBytes)
{
    Value x;
    x.kind_ = Kind::Raw;
    x.s_ = std::move(fieldBytes);
    return x;
}

Value Value::date(int year, int month, int day)
{
    // Dates are stored as day numbers: 0001-01-01 is day 1 and 1970-01-01 is day 719163.
    return integer(dayNumber(year, month, day));
}

Value Value::time(std::int64_t msOfDay)
{
    return integer(msOfDay);
}

Value Value::timestamp(double storedMs)
{
    // This overload takes the stored millisecond count directly, while the calendar overload below
    // computes it.
    return number(storedMs);
}

Value Value::timestamp(int year, int month, int day, int hour, int minute, int second, int ms)
{
    // The count starts from day 0, so midnight of 0001-01-01 is 86400000 ms. For example,
    // 12:30:05.250 adds ((12*60+30)*60+5)*1000 + 250 = 45005250 ms.
    const double dayMs = 86400000.0 * dayNumber(year, month, day);
    return number(dayMs + ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms);
}

std::int32_t dayNumber(int year, int month, int day)
{
    // Days since 1970-01-01 in the proleptic Gregorian calendar, shifted so
    // that 0001-01-01 is day 1.
    const int y = year - (month <= 2 ? 1 : 0);
    // This is floor division by 400 for negative years, so era counts 400-year cycles of 146097
    // days; y = -1 gives era -1, not 0.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Months are counted from March, with March as 0 and February as 11. The leap day then falls
    // at the end of the counted year, so doy needs no leap-year correction.
    const int mp = month > 2 ? month - 3 : month + 9;
    // (153*mp+2)/5 gives the days before month mp in a year counted from March; for January (mp
    // 10) it gives 306.
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Example: 1970-03-01 gives era 4, yoe 370 and doe 135139, so unixDays = 584388 + 135139 -
    // 719468 = 59, the 59 days of January and February. The final +719163 moves 1970-01-01 to
    // 719163 and 0001-01-01 to 1.
    const std::int64_t unixDays = std::int64_t(era) * 146097 + doe - 719468;
    return static_cast<std::int32_t>(unixDays + 719163);
}

std::string withGraphicPrefix(std::string_view data)
{
    // Four fixed bytes, then the payload length as a little-endian 32-bit word. writeBlob
    // recognises this 8-byte prefix by that length and skips it when it fills the leader.
    std::string s("\x01\x00\x00\x01", 4);
    appendU32(s, static_cast<std::uint32_t>(data.size()));
    s.append(data);
    return s;
}

std::string withOlePrefix(std::string_view data)
{
    // The layout matches withGraphicPrefix and differs only in the fourth fixed byte.
    std::string s("\x01\x00\x00\x02", 4);
    appendU32(s, static_cast<std::uint32_t>(data.size()));
    s.append(data);
    return s;
}

std::string formattedMemo(std::string_view text)
{
    std::string s;
    // The layout is two 32-bit words (7, then the text length including its NUL), 36 zero bytes
    // and the NUL-terminated text. For "Hi" the second word is 3.
    appendU32(s, 7);
    appendU32(s, static_cast<std::uint32_t>(text.size() + 1));
    s.append(36, '\0');
    s.append(text);
    s.push_back('\0');
    // One formatting run covering the text, then a font record.
    appendU32(s, 1);
    // The run covers the text without its terminating NUL, so "Hi" gives a run length of 2.
    appendU32(s, static_cast<std::uint32_t>(text.size()));
    appendU32(s, 0);
    // The font record is a fixed 4-byte word, then the font name followed by 27 zero bytes.
    s.append("\x0A\x00\x00\x00", 4);
    s.append("Arial");
    s.append(27, '\0');
    return s;
}

std::string encodeInt16(std::int64_t v)
{
    // -32768 is rejected: flipping its sign bit gives 0x0000, the all-zero bytes that encodeField
    // leaves for a blank field.
    if (v < -32767 || v > 32767)
        throw std::invalid_argument("Short value out of range: " + std::to_string(v));
    // Flipping the sign bit and storing the result big-endian makes the bytes sort like the
    // numbers. For example, 1 becomes bytes 80 01 and -1 becomes 7F FF.
    const auto u = static_cast<std::uint16_t>(static_cast<std::uint16_t>(v) ^ 0x8000u);
    return {static_cast<char>(u >> 8), static_cast<char>(u)};
}

std::string encodeInt32(std::int64_t v)
{
    // The same rule as encodeInt16: -2^31 would flip to four zero bytes, the same as a blank
    // field.
    if (v < -2147483647LL || v > 2147483647LL)
        throw std::invalid_argument("32-bit value out of range: " + std::to_string(v));
    const std::uint32_t u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

std::string encodeDouble(double v)
{
    // Positive doubles get the sign bit set and negative ones have every bit inverted, so byte
    // order follows numeric order. For example, 1.0 (0x3FF0...) becomes 0xBFF0... and -1.0
    // (0xBFF0...) becomes 0x400F...; 0.0 becomes 0x8000..., which differs from a blank field.
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    if (bits >> 63)
        bits = ~bits;
    else
        bits |= std::uint64_t(1) << 63;
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = static_cast<char>(bits >> (56 - 8 * i));
    return s;
}

std::string encodeBcd(std::string_view decimal, int scale)
{
    // The output is 17 bytes: a sign-and-scale byte, then 32 packed decimal digits, of which the
    // last `scale` come after the point.
    if (scale < 0 || scale > 32)
        throw std::invalid_argument("BCD scale out of range");
    std::string_view d = decimal;
    bool negative = false;
    if (!d.empty() && (d[0] == '-' || d[0] == '+')) {
        negative = d[0] == '-';
        d.remove_prefix(1);
    }
    const std::size_t point = d.find('.');
    std::string_view intPart = d.substr(0, point);
    std::string_view fracPart = point == std::string_view::npos ? std::string_view() : d.substr(point + 1);
    auto allDigits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // This rejects "", "-", "." and any non-digit character; "5." and ".5" pass because one of
    // their two parts is non-empty.
    if ((intPart.empty() && fracPart.empty()) || !allDigits(intPart) || !allDigits(fracPart))
        throw std::invalid_argument("not a decimal number: " + std::string(decimal));
    while (!intPart.empty() && intPart[0] == '0')
        intPart.remove_prefix(1);
    // Trailing zeros past the scale are dropped, so "1.500" fits scale 1; "1.55" still has two
    // decimals and throws below.
    while (fracPart.size() > static_cast<std::size_t>(scale) && fracPart.back() == '0')
        fracPart.remove_suffix(1);
    if (fracPart.size() > static_cast<std::size_t>(scale))
        throw std::invalid_argument("BCD value " + std::string(decimal) + " has more decimals than scale " +
                                    std::to_string(scale));
    std::string digits(intPart);
    digits.append(fracPart);
    // The fraction is padded to exactly `scale` digits, then the whole number is left-padded to
    // 32. For example, "-12.5" at scale 2 gives "1250" preceded by 28 zeros.
    digits.append(scale - fracPart.size(), '0');
    if (digits.size() > 32)
        throw std::invalid_argument("BCD value " + std::string(decimal) + " has more than 32 digits");
    digits.insert(0, 32 - digits.size(), '0');
    // Zero written as "-0" or "-0.00" is stored as positive, so zero has a single encoding.
    if (digits.find_first_not_of('0') == std::string::npos)
        negative = false;

    std::string out(17, '\0');
    // The top bit marks a non-negative value and 0x40 is always set; the scale (at most 32) sits
    // in the low bits. Scale 2 gives 0xC2 for a positive value and 0x42 for a negative one.
    out[0] = static_cast<char>((negative ? 0x00 : 0x80) | 0x40 | scale);
    for (int i = 0; i < 16; ++i) {
        auto b = static_cast<std::uint8_t>(((digits[2 * i] - '0') << 4) | (digits[2 * i + 1] - '0'));
        // Negative values invert every digit byte, as encodeDouble inverts negative doubles, so
        // the bytes compare in numeric order.
        if (negative)
            b ^= 0xFF;
        out[1 + i] = static_cast<char>(b);
    }
    return out;
}

// ---------------------------------------------------------------- writer

struct TableWriter::Impl {
    // Block is one data block in memory. data spans the whole block, including its 6-byte header,
    // which writeBlock fills only once the next block's number is known.
    struct Block {
        std::uint16_t number = 0;
        std::uint16_t prev = 0;
        std::uint32_t count = 0;
        std::vector<std::uint8_t> data;
    };
    // FreeBlock is a block queued by addFreeBlock. Its number comes from the same sequence as data
    // blocks, and finish lays out its stale records.
    struct FreeBlock {
        std::uint16_t number;
        std::vector<std::string> records;
    };

    std::filesystem::path dbPath, mbPath;
    std::vector<FieldSpec> fields;
    TableOptions opt;
    // offsets and lengths hold the byte offset and stored length of each field in a record. They
    // run parallel to fields and are filled by validate.
    std::vector<std::uint32_t> offsets, lengths;
    std::uint32_t recordSize = 0;
    // headerUsed is the number of bytes the header contents take. headerSize is the size actually
    // written: rounded up, or taken from opt.headerSize.
    std::uint32_t headerSize = 0, headerUsed = 0;
    // perBlock is the number of records per data block: opt.recordsPerBlock when set, otherwise as
    // many as fit.
    std::uint32_t blockSize = 0, perBlock = 0;
    // hasExtension is true for versionId 5 and above. It adds the area at 0x58 to 0x77, plus a
    // two-byte number per field and the sort order name after the field names.
    bool hasExtension = false;
    bool hasBlobs = false;
    bool finished = false;

    File db, mb;
    std::optional<Scrambler> scrambler; // protected tables only

    // Data blocks: `current` takes records; `pending` is a finished block
    // waiting for the number of its successor.
    Block current, pending;
    // When current is open, pending is never valid: openBlock writes pending before reusing the
    // pair, so at most one block waits unwritten.
    bool currentOpen = false, pendingValid = false;
    // created counts every number allocateNumber hands out, for data and free blocks alike.
    // fileBlocks is the highest of those numbers.
    std::uint32_t created = 0;
    std::uint16_t fileBlocks = 0;
    // chain lists the data blocks in write order. Its front and back go into the header, and each
    // new block's prev link is the previous entry.
    std::vector<std::uint16_t> chain;
    std::vector<FreeBlock> freeList;
    std::uint64_t recordCount = 0;
    // maxAutoInc is the largest value written to an AutoIncrement field through encodeField; the
    // header stores this value plus one.
    std::int64_t maxAutoInc = 0;
    // recordBuf is one record of recordSize bytes, reused by addRecord and addRawRecord.
    std::vector<std::uint8_t> recordBuf;

    // .MB state: the suballocated block being filled lives in memory.
    std::vector<std::uint8_t> sub;
    // This is the .MB offset of the suballocated block held in `sub`; a value of 0 can never be a
    // real one, because block 0 is the .MB header.
    std::uint64_t subOffset = 0; // 0 = none open
    // subNextUnit is the next free 16-byte unit in `sub`. subNextSlot counts down from 63, and -1
    // means no block has been started yet or its slots are used up.
    int subNextUnit = 0;
    int subNextSlot = -1;
    // mbEnd is the offset of the next unused .MB block; it starts after the header block the
    // constructor writes.
    std::uint64_t mbEnd = kMbBlock;
    // modCounter rises once for each blob stored outside the record, and its value goes into both
    // the record's descriptor and the .MB entry.
    std::uint16_t modCounter = 0;

    void validate();
    void computeHeaderSize();
    std::uint16_t allocateNumber();
    void openBlock();
    void closeCurrent();
    void writeBlock(Block& b, std::uint16_t next);
    void appendRecord(const std::uint8_t* rec);
    void encodeField(std::size_t i, const Value& v, std::uint8_t* dst);
    void writeBlob(std::size_t i, std::string_view value, std::uint8_t* dst);
    void flushSub();
    std::vector<std::uint8_t> buildHeader() const;
    TableLayout finish();
};

void TableWriter::Impl::validate()
{
    // validate checks the options and fields, then computes offsets, record size and records per
    // block. It may rewrite a fixed type's size of 0 and an empty tableName, and computeHeaderSize
    // relies on the hasExtension value it sets.
    if (fields.empty() || fields.size() > 255)
        throw std::invalid_argument("a table needs 1 to 255 fields");
    if (opt.versionId < 3 || opt.versionId > 15)
        throw std::invalid_argument("version id out of range");
    if (opt.blockSizeCode < 1 || opt.blockSizeCode > 32)
        throw std::invalid_argument("block size code must be 1-32");
    if (opt.keyFields < 0 || opt.keyFields > static_cast<int>(fields.size()))
        throw std::invalid_argument("more key fields than fields");
    std::uint32_t off = 0;
    for (FieldSpec& f : fields) {
        if (!knownType(f.type))
            throw std::invalid_argument(fieldLabel(f) + ": unknown type");
        int len = 0;
        if (f.type == FieldType::Alpha || f.type == FieldType::Bytes) {
            if (f.size < 1 || f.size > 255)
                throw std::invalid_argument(fieldLabel(f) + ": size must be 1-255");
            len = f.size;
        } else if (isBlob(f.type)) {
            // For blob types, size is the leader length plus the 10-byte descriptor, so a size of
            // 10 means the field has no leader.
            if (f.size < 10 || f.size > 255)
                throw std::invalid_argument(fieldLabel(f) + ": blob size must be leader + 10");
            len = f.size;
            hasBlobs = true;
        } else if (f.type == FieldType::BCD) {
            if (f.size < 0 || f.size > 32)
                throw std::invalid_argument(fieldLabel(f) + ": BCD scale must be 0-32");
            // For BCD, size holds the scale, while the stored value always takes 17 bytes.
            len = 17;
        } else {
            len = naturalSize(f.type);
            // Fixed-size types may give size 0, which is replaced by the natural size; any other
            // mismatch throws, for example a Long declared with size 8.
            if (f.size == 0)
                f.size = len;
            else if (f.size != len)
                throw std::invalid_argument(fieldLabel(f) + ": wrong size for its type");
        }
        offsets.push_back(off);
        lengths.push_back(static_cast<std::uint32_t>(len));
        off += static_cast<std::uint32_t>(len);
    }
    if (off > 0xFFFF)
        throw std::invalid_argument("record longer than 65535 bytes");
    recordSize = off;
    blockSize = static_cast<std::uint32_t>(opt.blockSizeCode) * 1024;
    // Each block starts with a 6-byte header. For example, code 2 (2048 bytes) with 100-byte
    // records holds (2048 - 6) / 100 = 20 records.
    const std::uint32_t maxPerBlock = (blockSize - 6) / recordSize;
    if (maxPerBlock == 0)
        throw std::invalid_argument("record does not fit a block");
    if (opt.recordsPerBlock < 0 || static_cast<std::uint32_t>(opt.recordsPerBlock) > maxPerBlock)
        throw std::invalid_argument("recordsPerBlock larger than a block holds");
    perBlock = opt.recordsPerBlock > 0 ? static_cast<std::uint32_t>(opt.recordsPerBlock) : maxPerBlock;
    std::set<std::uint16_t> seen;
    // Zero is refused because this writer uses 0 as "none" in the next and prev links and in the
    // header's chain ends.
    for (std::uint16_t n : opt.blockNumbers)
        if (n == 0 || !seen.insert(n).second)
            throw std::invalid_argument("blockNumbers must be distinct and non-zero");
    hasExtension = opt.versionId >= 5;
    if (opt.tableName.empty())
        opt.tableName = dbPath.filename().string();
}

void TableWriter::Impl::computeHeaderSize()
{
    const std::uint32_t n = static_cast<std::uint32_t>(fields.size());
    // The size is the base area (0x58, or 0x78 with the extension), 2 bytes per descriptor, n+1
    // four-byte words and the table name field (261 or 79 bytes). Then come the NUL-terminated
    // field names and the extension's per-field numbers and sort order name. Version 0x0C with
    // fields "A" and "B" and no sort order name gives 397 + 4 + 5 = 406.
    std::uint32_t size = (hasExtension ? 0x78 : 0x58) + 2 * n + 4 + 4 * n + (opt.versionId >= 0x0C ? 261 : 79);
    for (const FieldSpec& f : fields)
        size += static_cast<std::uint32_t>(f.name.size()) + 1;
    if (hasExtension)
        size += 2 * n + static_cast<std::uint32_t>(opt.sortOrderName.size()) + 1;
    headerUsed = size;
    if (opt.headerSize > 0) {
        if (static_cast<std::uint32_t>(opt.headerSize) < size || opt.headerSize > 0xFFFF)
            throw std::invalid_argument("headerSize smaller than the header");
        headerSize = static_cast<std::uint32_t>(opt.headerSize);
    } else if (opt.versionId == 3) {
        headerSize = size;
    } else {
        // Other versions round up to a multiple of 2048, so 406 becomes 2048 and 2049 becomes
        // 4096; version 3 keeps the exact size.
        headerSize = (size + 0x7FF) & ~0x7FFu;
    }
    if (headerSize > 0xFFFF)
        throw std::invalid_argument("header too large");
}

std::uint16_t TableWriter::Impl::allocateNumber()
{
    // allocateNumber takes the next entry of opt.blockNumbers when that list is given, otherwise
    // it counts 1, 2, 3 and so on. Free blocks draw from the same sequence, so the order of
    // record, endBlock and addFreeBlock calls decides which numbers each block gets.
    const std::uint32_t idx = created++;
    std::uint32_t number;
    if (!opt.blockNumbers.empty()) {
        if (idx >= opt.blockNumbers.size())
            throw std::invalid_argument("blockNumbers lists fewer blocks than were written");
        number = opt.blockNumbers[idx];
    } else {
        number = idx + 1;
    }
    if (number > 0xFFFF)
        throw std::invalid_argument("more than 65535 blocks");
    // An out-of-order number still raises fileBlocks: with blockNumbers {3, 1}, fileBlocks is 3
    // after the first block.
    fileBlocks = std::max(fileBlocks, static_cast<std::uint16_t>(number));
    return static_cast<std::uint16_t>(number);
}

void TableWriter::Impl::openBlock()
{
    // An open block is moved to pending first, so the number allocated next can become its next
    // link before it is written.
    if (currentOpen)
        closeCurrent();
    const std::uint16_t number = allocateNumber();
    if (pendingValid) {
        writeBlock(pending, number);
        pendingValid = false;
    }
    current.number = number;
    // The first block's prev link is 0; every later block points to the block before it in chain.
    current.prev = chain.empty() ? 0 : chain.back();
    current.count = 0;
    // Bytes past the records keep opt.unusedFill; writeBlock overwrites only the 6-byte header.
    current.data.assign(blockSize, opt.unusedFill);
    chain.push_back(number);
    currentOpen = true;
}

void TableWriter::Impl::closeCurrent()
{
    // The swap only moves current into pending: the earlier pending block was already written by
    // openBlock, so its buffer is simply reused.
    std::swap(current, pending);
    pendingValid = true;
    currentOpen = false;
}

void TableWriter::Impl::writeBlock(Block& b, std::uint16_t next)
{
    // writeBlock fills the header with next, prev and the offset of the last record. It then
    // scrambles the block for protected tables and writes it at headerSize + (number - 1) *
    // blockSize, since block numbers are 1-based.
    std::vector<std::uint8_t>& data = b.data;
    putU16(&data[0], next);
    putU16(&data[2], b.prev);
    // This is the offset of the last record from the first. Three 40-byte records give 80; an
    // empty block gives -recordSize, which writePrimaryIndex reads as negative and skips.
    const auto last = static_cast<std::int32_t>(b.count) * static_cast<std::int32_t>(recordSize) -
                      static_cast<std::int32_t>(recordSize);
    putU16(&data[4], static_cast<std::uint16_t>(static_cast<std::int16_t>(last)));
    if (scrambler)
        scrambler->scrambleDbBlock(data.data(), data.size(), b.number);
    db.writeAt(headerSize + std::uint64_t(b.number - 1) * blockSize, data.data(), data.size());
}

void TableWriter::Impl::appendRecord(const std::uint8_t* rec)
{
    // A new block opens when none is open or the current one already holds perBlock records.
    if (!currentOpen || current.count == perBlock)
        openBlock();
    std::memcpy(&current.data[6 + std::size_t(current.count) * recordSize], rec, recordSize);
    ++current.count;
    ++recordCount;
}

void TableWriter::Impl::encodeField(std::size_t i, const Value& v, std::uint8_t* dst)
{
    const FieldSpec& f = fields[i];
    const std::uint32_t len = lengths[i];
    // The field is zeroed first, so blanks and values shorter than the field leave zeros.
    std::memset(dst, 0, len);
    auto put = [&](std::string_view bytes) {
        if (bytes.size() > len)
            throw std::invalid_argument(fieldLabel(f) + ": value longer than the field");
        std::memcpy(dst, bytes.data(), bytes.size());
    };
    auto mismatch = [&]() { throw std::invalid_argument(fieldLabel(f) + ": value of the wrong kind"); };

    // Blank leaves all of the field's bytes zero, whatever its type.
    if (v.kind() == Value::Kind::Blank)
        return;
    if (v.kind() == Value::Kind::Raw) {
        put(v.asString());
        return;
    }
    switch (f.type) {
    case FieldType::Alpha:
    case FieldType::Bytes:
        if (v.kind() != Value::Kind::Text && v.kind() != Value::Kind::Bytes)
            mismatch();
        put(v.asString());
        break;
    case FieldType::Short:
        if (v.kind() != Value::Kind::Integer)
            mismatch();
        put(encodeInt16(v.asInteger()));
        break;
    case FieldType::Long:
    case FieldType::AutoIncrement:
    case FieldType::Date:
    case FieldType::Time:
        if (v.kind() != Value::Kind::Integer)
            mismatch();
        put(encodeInt32(v.asInteger()));
        // Only values written through this case raise maxAutoInc; Raw values return before the
        // switch.
        if (f.type == FieldType::AutoIncrement)
            maxAutoInc = std::max(maxAutoInc, v.asInteger());
        break;
    case FieldType::Number:
    case FieldType::Currency:
    case FieldType::Timestamp:
        if (v.kind() != Value::Kind::Integer && v.kind() != Value::Kind::Double)
            mismatch();
        put(encodeDouble(v.asDouble()));
        break;
    case FieldType::Logical:
        if (v.kind() != Value::Kind::Bool)
            mismatch();
        // Logical stores 0x81 for true and 0x80 for false, which keeps both apart from a blank
        // field's zero byte.
        dst[0] = v.asBool() ? 0x81 : 0x80;
        break;
    case FieldType::BCD:
        if (v.kind() == Value::Kind::Bcd)
            put(encodeBcd(v.asString(), f.size));
        else if (v.kind() == Value::Kind::Integer)
            put(encodeBcd(std::to_string(v.asInteger()), f.size));
        else
            mismatch();
        break;
    case FieldType::Memo:
    case FieldType::Binary:
    case FieldType::FormattedMemo:
    case FieldType::OLE:
    case FieldType::Graphic:
        if (v.kind() != Value::Kind::Text && v.kind() != Value::Kind::Bytes)
            mismatch();
        // writeBlob writes the leader and the descriptor into the record and, for long values,
        // puts the bytes in the .MB file at once.
        writeBlob(i, v.asString(), dst);
        break;
    }
}

void TableWriter::Impl::flushSub()
{
    // flushSub writes the in-memory suballocated block to its .MB offset and marks none open. It
    // runs before a new block is started and at finish.
    if (subOffset == 0)
        return;
    mb.writeAt(subOffset, sub.data(), sub.size());
    subOffset = 0;
}

void TableWriter::Impl::writeBlob(std::size_t i, std::string_view value, std::uint8_t* dst)
{
    // After the leader comes a 10-byte descriptor: a 4-byte .MB pointer, a 4-byte length and a
    // 2-byte modification number. Empty values leave all of it zero.
    const std::uint32_t leader = lengths[i] - 10;
    const std::size_t n = value.size();
    if (n == 0)
        return;
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::invalid_argument("blob too large");
    std::uint8_t* desc = dst + leader;
    // A value that fits the leader stays in the record, and only its length is set: 7 bytes in a
    // 20-byte leader need no .MB entry and no modification number.
    if (n <= leader) {
        std::memcpy(dst, value.data(), n);
        putU32(desc + 4, static_cast<std::uint32_t>(n));
        return;
    }

    // The leader holds a copy of the first bytes; for Graphic and OLE those
    // of the payload after the 8-byte prefix.
    std::string_view head = value;
    const FieldType t = fields[i].type;
    // The 8-byte prefix is skipped only when its length word equals the rest of the value, as
    // withGraphicPrefix and withOlePrefix build it.
    if ((t == FieldType::Graphic || t == FieldType::OLE) && n >= 8) {
        std::uint32_t plen;
        std::memcpy(&plen, value.data() + 4, 4);
        if (plen == n - 8)
            head.remove_prefix(8);
    }
    std::memcpy(dst, head.data(), std::min<std::size_t>(leader, head.size()));

    const std::uint16_t mod = ++modCounter;
    std::uint32_t pointer;
    if (n <= kSubMaxValue) {
        // Values take 16-byte units. A 100-byte value needs 7 units, and the slot's last byte
        // records 100 - 6*16 = 4 bytes used in the final unit.
        const int units = static_cast<int>((n + 15) / 16);
        // A new suballocated block is started when none is open, its slots are used up, or the
        // value would run past 4096 bytes.
        if (subOffset == 0 || subNextSlot < 0 || subNextUnit + units > static_cast<int>(kMbBlock / 16)) {
            flushSub();
            subOffset = mbEnd;
            mbEnd += kMbBlock;
            sub.assign(kMbBlock, 0);
            // Byte 0 is 3 and bytes 1-2 hold 1. Data starts at unit 0x15 (byte 0x150), just past
            // the slot table: 64 five-byte slots from byte 12 end at byte 332 (0x14C).
            sub[0] = 3;
            putU16(&sub[1], 1);
            subNextUnit = 0x150 / 16;
            subNextSlot = 63;
        }
        // Slots are taken from 63 downward. Each pointer is the block's offset, a multiple of 4096
        // with a zero low byte, ORed with the slot number.
        const int slot = subNextSlot--;
        std::memcpy(&sub[std::size_t(subNextUnit) * 16], value.data(), n);
        std::uint8_t* s = &sub[12 + 5 * std::size_t(slot)];
        s[0] = static_cast<std::uint8_t>(subNextUnit);
        s[1] = static_cast<std::uint8_t>(units);
        putU16(s + 2, mod);
        s[4] = static_cast<std::uint8_t>(n - std::size_t(units - 1) * 16);
        subNextUnit += units;
        pointer = static_cast<std::uint32_t>(subOffset) | static_cast<std::uint32_t>(slot);
    } else {
        // A value above 2048 bytes gets its own run: a 9-byte header plus the value, rounded up to
        // whole blocks. For example, 5000 bytes need (9 + 5000 + 4095) / 4096 = 2 blocks.
        const std::uint64_t units = (9 + n + kMbBlock - 1) / kMbBlock;
        // The block count must fit 16 bits, and the run's end must stay below 0xFFFFFF00, because
        // the pointer holds the offset in 32 bits.
        if (units > 0xFFFF || mbEnd + units * kMbBlock > 0xFFFFFF00u)
            throw std::invalid_argument("blob file too large");
        const std::uint64_t off = mbEnd;
        mbEnd += units * kMbBlock;
        // The run header is byte 0 set to 2, then the block count, the value length and the
        // modification number.
        std::uint8_t head9[9] = {2};
        putU16(head9 + 1, static_cast<std::uint16_t>(units));
        putU32(head9 + 3, static_cast<std::uint32_t>(n));
        putU16(head9 + 7, mod);
        mb.writeAt(off, head9, 9);
        mb.writeAt(off + 9, value.data(), n);
        const std::size_t pad = units * kMbBlock - 9 - n;
        if (pad > 0) {
            const std::vector<std::uint8_t> zeros(pad, 0);
            mb.writeAt(off + 9 + n, zeros.data(), pad);
        }
        // A low byte of 0xFF marks a whole-block run, distinct from slot numbers, which never
        // exceed 63.
        pointer = static_cast<std::uint32_t>(off) | 0xFF;
    }
    putU32(desc, pointer);
    putU32(desc + 4, static_cast<std::uint32_t>(n));
    putU16(desc + 8, mod);
}

std::vector<std::uint8_t> TableWriter::Impl::buildHeader() const
{
    // buildHeader runs only after every block is placed, since it needs the final record count,
    // chain ends, fileBlocks, maxAutoInc and free list.
    std::vector<std::uint8_t> h(headerSize, 0);
    const auto n = static_cast<std::uint16_t>(fields.size());
    putU16(&h[0x00], static_cast<std::uint16_t>(recordSize));
    putU16(&h[0x02], static_cast<std::uint16_t>(headerSize));
    // This byte is 0 for a keyed table and 2 otherwise.
    h[0x04] = opt.keyFields > 0 ? 0 : 2;
    h[0x05] = static_cast<std::uint8_t>(opt.blockSizeCode);
    // opt.numRecords overrides the real count, so a test can write a header that disagrees with
    // the blocks.
    putU32(&h[0x06], opt.numRecords ? *opt.numRecords : static_cast<std::uint32_t>(recordCount));
    putU16(&h[0x0A], static_cast<std::uint16_t>(chain.size()));
    putU16(&h[0x0C], fileBlocks);
    putU16(&h[0x0E], chain.empty() ? 0 : chain.front());
    putU16(&h[0x10], chain.empty() ? 0 : chain.back());
    putU16(&h[0x21], n);
    putU16(&h[0x23], static_cast<std::uint16_t>(opt.keyFields));
    // Without the extension the password key goes here; with it this word is fixed and the key is
    // written at 0x5C instead.
    putU32(&h[0x25], hasExtension ? 0xFF00FF00u : opt.passwordKey);
    h[0x29] = static_cast<std::uint8_t>(opt.sortOrderId);
    h[0x39] = static_cast<std::uint8_t>(opt.versionId);
    putU16(&h[0x3A], fileBlocks);
    h[0x3E] = 0x1F;
    h[0x3F] = 0x0F;
    putU32(&h[0x49], static_cast<std::uint32_t>(maxAutoInc + 1));
    putU16(&h[0x4D], freeList.empty() ? 0 : freeList.front().number);
    // Version 3 leaves this word zero; other versions store headerUsed.
    putU16(&h[0x51], opt.versionId == 3 ? 0 : static_cast<std::uint16_t>(headerUsed));

    std::size_t p = 0x58;
    if (hasExtension) {
        putU16(&h[0x58], static_cast<std::uint16_t>(0x100 + opt.versionId));
        putU16(&h[0x5A], static_cast<std::uint16_t>(0x100 + opt.versionId));
        putU32(&h[0x5C], opt.passwordKey);
        putU16(&h[0x64], static_cast<std::uint16_t>(n + 1));
        putU16(&h[0x6A], static_cast<std::uint16_t>(opt.codePage));
        p = 0x78;
    }
    for (const FieldSpec& f : fields) {
        h[p++] = static_cast<std::uint8_t>(f.type);
        h[p++] = static_cast<std::uint8_t>(f.size);
    }
    // In-memory pointers that Paradox leaves in the file: meaningless values.
    for (std::uint32_t i = 0; i <= n; ++i, p += 4)
        putU32(&h[p], 0x0A3F0000u + 0x1C * i);
    const std::size_t nameLen = opt.versionId >= 0x0C ? 261 : 79;
    // The name is cut to nameLen - 1 bytes, so its field always ends with at least one zero byte.
    std::memcpy(&h[p], opt.tableName.data(), std::min(opt.tableName.size(), nameLen - 1));
    p += nameLen;
    for (const FieldSpec& f : fields) {
        std::memcpy(&h[p], f.name.data(), f.name.size());
        p += f.name.size() + 1;
    }
    if (hasExtension) {
        // With the extension, fields are numbered 1 to n, two bytes each.
        for (std::uint16_t i = 1; i <= n; ++i, p += 2)
            putU16(&h[p], i);
        std::memcpy(&h[p], opt.sortOrderName.data(), opt.sortOrderName.size());
        p += opt.sortOrderName.size() + 1;
    }
    return h;
}

TableLayout TableWriter::Impl::finish()
{
    // finished is set first, so the destructor does not run finish again after it throws. Data
    // blocks come first, then free blocks, then the header, which needs their final numbers. The
    // .MB file is closed before scrambleFile reopens it.
    finished = true;
    if (currentOpen)
        closeCurrent();
    if (pendingValid) {
        writeBlock(pending, 0);
        pendingValid = false;
    }
    // Free blocks link to each other in list order, and the header points at the first one. Their
    // prev links stay 0; an empty stale list gives a last-record offset of -recordSize.
    for (std::size_t i = 0; i < freeList.size(); ++i) {
        Block b;
        b.number = freeList[i].number;
        b.data.assign(blockSize, opt.unusedFill);
        std::size_t pos = 6;
        for (const std::string& r : freeList[i].records) {
            if (pos + recordSize > blockSize)
                throw std::invalid_argument("too many stale records for a block");
            std::memset(&b.data[pos], 0, recordSize);
            std::memcpy(&b.data[pos], r.data(), std::min<std::size_t>(r.size(), recordSize));
            pos += recordSize;
        }
        writeBlock(b, i + 1 < freeList.size() ? freeList[i + 1].number : 0);
    }
    const std::vector<std::uint8_t> header = buildHeader();
    db.writeAt(0, header.data(), header.size());
    db.close();

    flushSub();
    mb.close();
    if (scrambler && hasBlobs && opt.writeMb)
        scrambleFile(mbPath, *scrambler);

    TableLayout l;
    l.dbPath = dbPath;
    if (hasBlobs && opt.writeMb)
        l.mbPath = mbPath;
    l.headerSize = headerSize;
    l.blockSize = blockSize;
    l.recordSize = recordSize;
    l.recordCount = recordCount;
    l.fieldOffsets = offsets;
    l.chain = chain;
    for (const FreeBlock& f : freeList)
        l.freeBlocks.push_back(f.number);
    l.fileBlocks = fileBlocks;
    return l;
}

TableWriter::TableWriter(std::filesystem::path dbPath, std::vector<FieldSpec> fields, TableOptions options)
    : impl_(std::make_unique<Impl>())
{
    // The steps run in order: validate, derive the password key, size the header (which needs
    // validate's results), create the .DB, then create the .MB and its header block only for
    // tables with blob fields and writeMb set.
    Impl& m = *impl_;
    m.dbPath = std::move(dbPath);
    m.fields = std::move(fields);
    m.opt = std::move(options);
    m.validate();
    if (!m.opt.password.empty()) {
        if (m.opt.passwordKey != 0)
            throw std::invalid_argument("password and passwordKey together");
        const auto* pw = reinterpret_cast<const std::uint8_t*>(m.opt.password.data());
        m.opt.passwordKey = pdx::passwordKey(std::span<const std::uint8_t>(pw, m.opt.password.size()));
        // A key of 0 from passwordKey is taken to mean the password was too long.
        if (m.opt.passwordKey == 0)
            throw std::invalid_argument("password longer than 256 bytes");
        m.scrambler.emplace(m.opt.passwordKey);
    }
    m.computeHeaderSize();
    m.recordBuf.assign(m.recordSize, 0);

    m.db.open(m.dbPath);
    if (m.hasBlobs && m.opt.writeMb) {
        const std::string ext = m.dbPath.extension().string();
        // The .MB extension's case follows the second character of the .DB's: ".db" gives ".mb",
        // while ".DB" or ".Db" gives ".MB".
        const bool lower = ext.size() > 1 && ext[1] >= 'a' && ext[1] <= 'z';
        m.mbPath = m.dbPath;
        m.mbPath.replace_extension(lower ? ".mb" : ".MB");
        m.mb.open(m.mbPath);
        // The first 4096 bytes are the .MB header block (byte 0 is 0, bytes 1-2 hold 1); blob data
        // starts at offset 4096.
        std::vector<std::uint8_t> head(kMbBlock, 0);
        head[0] = 0;
        putU16(&head[1], 1);
        m.mb.writeAt(0, head.data(), head.size());
    }
}

TableWriter::~TableWriter()
{
    // An unfinished table is finished here so the files are complete, but any error is swallowed;
    // call finish directly to see errors.
    if (impl_ && !impl_->finished) {
        try {
            impl_->finish();
        } catch (...) {
        }
    }
}

void TableWriter::addRecord(std::span<const Value> values)
{
    Impl& m = *impl_;
    // Values must match the fields one to one. recordBuf is reused, and each encodeField zeroes
    // its own bytes, so nothing from an earlier record remains.
    if (values.size() != m.fields.size())
        throw std::invalid_argument("record has " + std::to_string(values.size()) + " values for " +
                                    std::to_string(m.fields.size()) + " fields");
    for (std::size_t i = 0; i < values.size(); ++i)
        m.encodeField(i, values[i], &m.recordBuf[m.offsets[i]]);
    m.appendRecord(m.recordBuf.data());
}

void TableWriter::addRawRecord(std::string_view recordBytes)
{
    Impl& m = *impl_;
    // A short raw record is zero-padded to recordSize. Its bytes are not checked, and it does not
    // raise maxAutoInc.
    if (recordBytes.size() > m.recordSize)
        throw std::invalid_argument("raw record longer than the record size");
    std::fill(m.recordBuf.begin(), m.recordBuf.end(), 0);
    std::memcpy(m.recordBuf.data(), recordBytes.data(), recordBytes.size());
    m.appendRecord(m.recordBuf.data());
}

void TableWriter::endBlock()
{
    Impl& m = *impl_;
    // If no block is open, one is opened first, so endBlock twice in a row leaves an empty block
    // in the chain.
    if (!m.currentOpen)
        m.openBlock();
    m.closeCurrent();
}

void TableWriter::addFreeBlock(const std::vector<std::string>& staleRecords)
{
    Impl& m = *impl_;
    // The block number is taken now, in sequence with data blocks, while the block is written at
    // finish.
    m.freeList.push_back({m.allocateNumber(), staleRecords});
}

TableLayout TableWriter::finish()
{
    // A second finish throws; the destructor skips finishing once this flag is set.
    if (impl_->finished)
        throw std::logic_error("table already finished");
    return impl_->finish();
}

std::uint32_t TableWriter::recordSize() const
{
    return impl_->recordSize;
}

const std::vector<std::uint32_t>& TableWriter::fieldOffsets() const
{
    return impl_->offsets;
}

TableLayout writeTable(const std::filesystem::path& dbPath, std::vector<FieldSpec> fields,
                       const std::vector<std::vector<Value>>& records, TableOptions options)
{
    // writeTable writes the table in one call: one addRecord for each row, then finish.
    TableWriter w(dbPath, std::move(fields), std::move(options));
    for (const auto& r : records)
        w.addRecord(r);
    return w.finish();
}

// ---------------------------------------------------------------- files

std::string readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void patchFile(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes)
{
    // A patch may not extend the file: one reaching past its end throws before the file is opened.
    if (offset + bytes.size() > std::filesystem::file_size(path))
        throw std::out_of_range("patch beyond the end of " + path.string());
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot patch " + path.string());
}

void patchU16(const std::filesystem::path& path, std::uint64_t offset, std::uint16_t v)
{
    // The value is stored little-endian, like the header words.
    const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    patchFile(path, offset, std::string_view(b, 2));
}

void patchU32(const std::filesystem::path& path, std::uint64_t offset, std::uint32_t v)
{
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    patchFile(path, offset, std::string_view(b, 4));
}

void truncateFile(const std::filesystem::path& path, std::uint64_t size)
{
    std::filesystem::resize_file(path, size);
}

std::string hexBytes(std::string_view hex)
{
    // Characters that are not hex digits, including spaces, are skipped, so "0A 1b" gives two
    // bytes; a leftover digit throws.
    std::string s;
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            s.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    if (hi >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return s;
}

void writePrimaryIndex(const std::filesystem::path& pxPath, const FieldSpec& key,
                       const std::vector<std::pair<std::string, std::uint16_t>>& entries, std::size_t perBlock)
{
    // This overload builds an index of one or two levels from the entries given, in 1 KiB blocks.
    // Each entry is the key cut to key.size bytes, then three sign-flipped 16-bit words.
    const std::size_t keyLen = static_cast<std::size_t>(key.size);
    const std::size_t recordSize = keyLen + 6, blockSize = 1024;
    if (entries.empty() || perBlock == 0 || 6 + perBlock * recordSize > blockSize)
        throw std::invalid_argument("writePrimaryIndex: no entries, or too many to a block");
    std::vector<std::string> blocks;
    // One index block of `list`; returns its number.
    const auto addBlock = [&](const std::vector<std::string>& list) {
        std::string b(blockSize, '\0');
        // Only the last-entry offset is set in each block's header; next and prev stay zero.
        const std::size_t last = (list.size() - 1) * recordSize;
        b[4] = static_cast<char>(last & 0xFF);
        b[5] = static_cast<char>((last >> 8) & 0xFF);
        for (std::size_t e = 0; e < list.size(); ++e)
            b.replace(6 + e * recordSize, recordSize, list[e]);
        blocks.push_back(b);
        return static_cast<std::int64_t>(blocks.size());
    };
    const auto entry = [&](const std::string& k, std::int64_t number, std::int64_t count) {
        return k.substr(0, keyLen) + encodeInt16(number) + encodeInt16(count) + encodeInt16(0);
    };
    std::vector<std::string> leaf, top;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Leaf entries carry the data block number given with the key, and a count of zero.
        leaf.push_back(entry(entries[i].first, entries[i].second, 0));
        if (leaf.size() == perBlock || i + 1 == entries.size()) {
            const std::string firstKey = leaf.front().substr(0, keyLen);
            const std::int64_t at = addBlock(leaf);
            // Each full leaf block adds one top entry: its first key, its index block number and
            // its entry count.
            top.push_back(entry(firstKey, at, static_cast<std::int64_t>(leaf.size())));
            leaf.clear();
        }
    }
    if (top.size() > perBlock)
        throw std::invalid_argument("writePrimaryIndex: more entries than two levels hold");
    const bool twoLevels = top.size() > 1;
    // A single leaf block is itself the root, block 1. For example, perBlock 2 with 5 entries
    // gives leaves 1 to 3 and root 4 on two levels; 7 entries would need 4 leaves and throw above.
    const std::int64_t root = twoLevels ? addBlock(top) : 1;
    std::string header(0x800, '\0');
    header[0x00] = static_cast<char>(recordSize);
    header[0x03] = 0x08; // header size 0x800
    header[0x04] = 1;    // a primary index
    header[0x05] = 1;    // 1 KiB blocks
    for (const std::size_t at : {std::size_t(0x0A), std::size_t(0x0C)}) { // blocks used, blocks in the file
        header[at] = static_cast<char>(blocks.size() & 0xFF);
        header[at + 1] = static_cast<char>((blocks.size() >> 8) & 0xFF);
    }
    header[0x1E] = static_cast<char>(root & 0xFF);
    header[0x1F] = static_cast<char>(root >> 8);
    header[0x20] = twoLevels ? 2 : 1;
    header[0x21] = 1;
    header[0x39] = 0x0C;
    header[0x58] = static_cast<char>(key.type);
    header[0x59] = static_cast<char>(keyLen);
    std::string bytes = header;
    for (const std::string& b : blocks)
        bytes += b;
    writeFileBytes(pxPath, bytes);
}

} // namespace pdx::test

// ---------------------------------------------------------------- primary index

namespace pdx::test {

std::filesystem::path writePrimaryIndex(const TableLayout& layout)
{
    const std::string db = readFileBytes(layout.dbPath);
    // db.at makes a .DB shorter than an offset read here throw out_of_range.
    const auto u8 = [&](std::size_t at) { return static_cast<std::uint8_t>(db.at(at)); };
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(u8(at) | (u8(at + 1) << 8)); };
    const int keyFields = u16(0x23);
    const int version = u8(0x39);
    if (keyFields == 0)
        throw std::invalid_argument("a primary index needs a keyed table");
    const std::size_t descriptors = version >= 5 ? 0x78 : 0x58;
    // A nonzero password word marks a protected table, and such a table is refused.
    if ((version >= 5 ? u16(0x5C) | u16(0x5E) : u16(0x25) | u16(0x27)) != 0)
        throw std::invalid_argument("a primary index of a protected table is not written");
    // The key spans from record start to the first non-key field's offset, or the whole record
    // when every field is a key field.
    const std::uint32_t keyBytes = static_cast<std::uint32_t>(keyFields) < layout.fieldOffsets.size()
        ? layout.fieldOffsets[static_cast<std::size_t>(keyFields)]
        : layout.recordSize;
    const std::uint32_t entrySize = keyBytes + 6;
    constexpr std::uint32_t kBlock = 2048, kHeader = 2048;
    // Index blocks are 2048 bytes; a 10-byte key gives 16-byte entries and (2048 - 6) / 16 = 127
    // entries per block.
    const std::uint32_t perBlock = (kBlock - 6) / entrySize;

    // Entry holds a key, the block it points to and the number of records or entries under it.
    struct Entry {
        std::string key;
        std::uint16_t block, count;
    };
    // The lowest level: the chain's blocks with records.
    std::vector<Entry> level;
    for (std::uint16_t b : layout.chain) {
        const std::uint64_t at = layout.blockOffset(b);
        const auto last = static_cast<std::int16_t>(u16(at + 4));
        // Empty blocks (last offset -recordSize) get no entry at the lowest level.
        if (last < 0)
            continue;
        // The record count comes from the last offset: 80 with 40-byte records gives 80 / 40 + 1 =
        // 3.
        level.push_back({db.substr(at + 6, keyBytes), b,
                         static_cast<std::uint16_t>(static_cast<std::uint32_t>(last) / layout.recordSize + 1)});
    }
    const auto flipped = [](std::uint16_t v) {
        const auto f = static_cast<std::uint16_t>(v ^ 0x8000u);
        return std::string{static_cast<char>(f >> 8), static_cast<char>(f & 0xFF)};
    };
    std::vector<std::string> blocks; // the index's blocks, numbered from 1
    std::uint32_t entries = 0;
    int levels = 0;
    std::uint16_t root = 1;
    while (!level.empty()) {
        ++levels;
        std::vector<Entry> up;
        const std::size_t first = blocks.size();
        // Each level packs its entries into consecutive blocks, linked next and prev only within
        // the level, with zero at both ends.
        for (std::size_t i = 0; i < level.size(); i += perBlock) {
            const std::size_t n = std::min<std::size_t>(perBlock, level.size() - i);
            std::string block(kBlock, '\0');
            std::string body;
            for (std::size_t j = i; j < i + n; ++j)
                body += level[j].key + flipped(level[j].block) + flipped(level[j].count) + flipped(0);
            block.replace(6, body.size(), body);
            const auto number = static_cast<std::uint16_t>(blocks.size() + 1);
            const auto lastOffset = static_cast<std::uint16_t>((n - 1) * entrySize);
            const std::uint16_t next = i + n < level.size() ? static_cast<std::uint16_t>(number + 1) : 0;
            const std::uint16_t prev = blocks.size() > first ? static_cast<std::uint16_t>(number - 1) : 0;
            const std::uint16_t words[3] = {next, prev, lastOffset};
            for (int w = 0; w < 3; ++w) {
                block[static_cast<std::size_t>(2 * w)] = static_cast<char>(words[w] & 0xFF);
                block[static_cast<std::size_t>(2 * w + 1)] = static_cast<char>(words[w] >> 8);
            }
            blocks.push_back(std::move(block));
            up.push_back({level[i].key, number, static_cast<std::uint16_t>(n)});
            entries += static_cast<std::uint32_t>(n);
        }
        // The root is the last block written, and the loop ends when a level fits in one block.
        // For example, 300 data blocks at 127 per block give 3 blocks, then one more: root 4, two
        // levels.
        root = static_cast<std::uint16_t>(blocks.size());
        if (up.size() == 1)
            break;
        level = std::move(up);
    }

    std::string h(kHeader, '\0');
    const auto put16 = [&](std::size_t at, std::uint32_t v) {
        h[at] = static_cast<char>(v & 0xFF);
        h[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    put16(0x00, entrySize);
    put16(0x02, kHeader);
    h[0x04] = 1;
    h[0x05] = static_cast<char>(kBlock / 1024);
    // The entry count, summed over all levels, is stored as two 16-bit halves.
    put16(0x06, entries & 0xFFFF);
    put16(0x08, entries >> 16);
    put16(0x0A, static_cast<std::uint32_t>(blocks.size()));
    put16(0x0C, static_cast<std::uint32_t>(blocks.size()));
    put16(0x0E, blocks.empty() ? 0 : 1);
    put16(0x10, static_cast<std::uint32_t>(blocks.size()));
    put16(0x1E, root);
    h[0x20] = static_cast<char>(levels);
    put16(0x21, static_cast<std::uint32_t>(keyFields));
    h[0x39] = static_cast<char>(version);
    // The key fields' type and size descriptor pairs are copied from the .DB header.
    h.replace(0x58, 2 * static_cast<std::size_t>(keyFields), db.substr(descriptors, 2 * static_cast<std::size_t>(keyFields)));

    std::filesystem::path px = layout.dbPath;
    // Only an extension of exactly ".db" gives ".px"; any other spelling gives ".PX".
    px.replace_extension(layout.dbPath.extension() == ".db" ? ".px" : ".PX");
    std::string bytes = h;
    for (const std::string& b : blocks)
        bytes += b;
    writeFileBytes(px, bytes);
    return px;
}

} // namespace pdx::test
