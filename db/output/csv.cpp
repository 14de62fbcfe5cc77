// SPDX-License-Identifier: MIT
// CSV export: the records are formatted straight into large output
// buffers, with no string per value, and handed to write() a buffer at a
// time.
//
// A large table is split into shares of consecutive blocks. Threads, the
// calling one among them, each with a reader and buffers of its own, take
// the next share when ready for one, format it and write it when its turn
// comes (all shares before it written), so the bytes never move between
// cores; a share formatted before its turn waits in its buffer while the
// thread goes on, so a thread on a faster core formats more shares. A
// failure in a share (a damaged blob, a record cut off) reaches the caller
// at its place in table order: the bytes before it are written, nothing
// after it. Progress follows the shares as they go out, in table order,
// and is reported on the calling thread whichever thread wrote them.
#include "output/csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/i18n.h"
#include "files/parallel.h"
#include "format/codepage.h"
#include "output/blob_files.h"
#include "output/csv_tuning.h"
#include "output/unit_transcoder.h"
#include "format/value.h"
#include "format/value_text.h"

namespace pdx {

namespace {

constexpr std::uint64_t kProgressEvery = 16384;

void writeAll(int fd, const char* p, std::size_t n, const std::string& name)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), trf("%s: write failed", {name}));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// One field as the formatter needs it.
struct Column {
    ValueKind kind;
    BlobForm blob;
    bool quoted;
    std::uint32_t offset;
    std::uint16_t length;
    int scale;
    // The most bytes its text takes in a line, quotes included; 0 for blob
    // fields, whose room is found value by value.
    std::size_t maxText;
};

Column columnOf(const Field& f)
{
    const FieldTypeInfo& t = f.info();
    std::size_t room = 0;
    if (t.blob == BlobForm::None)
        room = (t.sizeRule == SizeRule::Length ? std::size_t(t.textBytes) * f.length : t.textBytes) + (t.quoted ? 2 : 0);
    return Column{t.kind, t.blob, t.quoted, f.offset, f.length, f.scale(), room};
}

// The longest line end.
constexpr std::size_t kLineEndMax = 2;

std::string_view lineEndText(LineEnd e)
{
    switch (e) {
    case LineEnd::CrLf: return "\r\n";
    case LineEnd::Lf: return "\n";
    case LineEnd::Cr: return "\r";
    }
    return "\r\n";
}

std::size_t lineMaxOf(const std::vector<Column>& columns)
{
    std::size_t n = kLineEndMax;
    for (const Column& c : columns)
        n += 1 + c.maxText;
    return n;
}

// JSON: the key of each field, "NAME": with NAME escaped.
std::vector<std::string> jsonKeysOf(const Table& table);

// The most bytes a JSON value of the column takes (a blob value's room is
// found as it is written): null, or its text with quotes, escapes and
// base64 counted.
std::size_t jsonMaxOf(const Column& c)
{
    std::size_t n = 4; // null
    if (c.blob != BlobForm::None)
        return n + 2;
    switch (c.kind) {
    case ValueKind::Text: n = std::max(n, 2 + 6 * std::size_t(c.length)); break; // six bytes a byte at most
    case ValueKind::Binary: n = std::max(n, 2 + 4 * ((std::size_t(c.length) + 2) / 3)); break;
    case ValueKind::Integer: n = std::max(n, text::kIntMax); break;
    case ValueKind::Double: n = std::max(n, text::kDoubleMax + 2); break;
    case ValueKind::Date: n = std::max(n, text::kDateMax + 2); break;
    case ValueKind::Time: n = std::max(n, text::kTimeMax + 2); break;
    case ValueKind::Timestamp: n = std::max(n, text::kTimestampMax + 2); break;
    case ValueKind::Logical: n = std::max<std::size_t>(n, 5); break;
    case ValueKind::Bcd: n = std::max(n, text::kBcdMax + 2); break;
    }
    return n;
}

// The longest line of the layout: for JSON "," LF "{", the keys, the
// values, the commas between them and "}" LF.
std::size_t lineMaxOf(const std::vector<Column>& columns, const std::vector<std::string>& keys, TextLayout layout)
{
    if (layout == TextLayout::Delimited)
        return lineMaxOf(columns);
    std::size_t n = 8;
    for (std::size_t i = 0; i < columns.size(); ++i)
        n += 1 + keys[i].size() + jsonMaxOf(columns[i]);
    return n;
}

// Escapes the JSON string text in [from, to) in place: '"' and '\\' get a
// backslash, control characters their short escape or a six-byte one;
// the room after `to` takes the growth (5 bytes per byte at most).
// Returns the end.
char* jsonEscape(char* from, char* to)
{
    static const char hex[] = "0123456789abcdef";
    // Eight bytes at a time past those that need nothing: no byte below
    // 0x20, no '"', no '\\'.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const char* clean = from;
    for (; to - clean >= 8; clean += 8) {
        std::uint64_t w;
        std::memcpy(&w, clean, 8);
        const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
        if ((((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs)
            break;
    }
    std::size_t extra = 0;
    for (const char* s = clean; s < to; ++s) {
        const auto c = static_cast<unsigned char>(*s);
        if (c >= 0x20) {
            if (c == '"' || c == '\\')
                ++extra;
        } else if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
            ++extra;
        } else {
            extra += 5;
        }
    }
    if (extra == 0)
        return to;
    char* src = to;
    char* dst = to + extra;
    while (dst != src) { // before the first byte escaped, the bytes stay
        const auto c = static_cast<unsigned char>(*--src);
        if (c >= 0x20) {
            *--dst = static_cast<char>(c);
            if (c == '"' || c == '\\')
                *--dst = '\\';
            continue;
        }
        char shortForm = 0;
        switch (c) {
        case '\b': shortForm = 'b'; break;
        case '\f': shortForm = 'f'; break;
        case '\n': shortForm = 'n'; break;
        case '\r': shortForm = 'r'; break;
        case '\t': shortForm = 't'; break;
        default: break;
        }
        if (shortForm) {
            *--dst = shortForm;
            *--dst = '\\';
        } else {
            *--dst = hex[c & 15];
            *--dst = hex[c >> 4];
            *--dst = '0';
            *--dst = '0';
            *--dst = 'u';
            *--dst = '\\';
        }
    }
    return to + extra;
}

// True when the bytes are printable ASCII without '"' or '\\': JSON
// string text as it is.
inline bool jsonPlainAscii(const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        if (b >= 0x80 || b < 0x20 || b == '"' || b == '\\')
            return false;
    }
    return true;
}

// Base64 (RFC 4648, with padding) of n bytes: 4 for every 3, rounded up.
char* writeBase64(const std::uint8_t* b, std::size_t n, char* p)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t(b[i]) << 16) | (std::uint32_t(b[i + 1]) << 8) | b[i + 2];
        p[0] = digits[v >> 18];
        p[1] = digits[(v >> 12) & 63];
        p[2] = digits[(v >> 6) & 63];
        p[3] = digits[v & 63];
        p += 4;
    }
    if (i < n) {
        const std::uint32_t v = (std::uint32_t(b[i]) << 16) | (i + 1 < n ? std::uint32_t(b[i + 1]) << 8 : 0);
        p[0] = digits[v >> 18];
        p[1] = digits[(v >> 12) & 63];
        p[2] = i + 1 < n ? digits[(v >> 6) & 63] : '=';
        p[3] = '=';
        p += 4;
    }
    return p;
}

// Output space. The formatter writes at pos, never past end; commit()
// hands the bytes written so far on and makes fresh room.
class Sink {
public:
    virtual ~Sink() = default;
    char* pos = nullptr;
    char* end = nullptr;
    // Called with the number of records completed since the last call.
    virtual void commit(std::uint64_t records) = 0;
    // Room of an empty buffer.
    std::size_t capacity = 0;
};

// Doubles every '"' in [from, to); the room after `to` takes the copies.
char* doubleQuotes(char* from, char* to)
{
    char* q = static_cast<char*>(std::memchr(from, '"', static_cast<std::size_t>(to - from)));
    if (!q)
        return to;
    std::size_t quotes = 0;
    for (char* s = q; s; s = static_cast<char*>(std::memchr(s + 1, '"', static_cast<std::size_t>(to - s - 1))))
        ++quotes;
    char* src = to;
    char* dst = to + quotes;
    while (src > q) {
        const char c = *--src;
        *--dst = c;
        if (c == '"')
            *--dst = '"';
    }
    return to + quotes;
}

// True when the bytes are ASCII without a '"': text that goes out as is.
inline bool plainAscii(const std::uint8_t* p, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t x = w ^ 0x2222222222222222ull; // a zero byte where w has '"'
        if ((w | ((x - 0x0101010101010101ull) & ~x)) & 0x8080808080808080ull)
            return false;
    }
    for (; i < n; ++i)
        if (p[i] >= 0x80 || p[i] == '"')
            return false;
    return true;
}

// Copies the text of an Alpha field (up to its first NUL) to `out` as it
// is, writing at most `len` bytes there, and returns its length; `plain`
// says whether that copy is its CSV form (ASCII without '"'), `quote`
// whether the text holds a '"' byte.
inline std::size_t copyAlpha(const std::uint8_t* raw, std::size_t len, char* out, bool& plain, bool& quote)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    constexpr std::uint64_t kQuotes = 0x2222222222222222ull;
    std::uint64_t highs = 0, quotes = 0;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, raw + i, 8);
        std::memcpy(out + i, &w, 8);
        // The high bit of each byte that is NUL (zero) or '"' (quoteHere);
        // only the lowest marked byte is sure, which is all that is needed.
        const std::uint64_t zero = (w - kOnes) & ~w & kHighs;
        const std::uint64_t x = w ^ kQuotes;
        const std::uint64_t quoteHere = (x - kOnes) & ~x & kHighs;
        if (zero) {
            const unsigned k = static_cast<unsigned>(__builtin_ctzll(zero)) / 8; // bytes before the NUL
            const std::uint64_t before = k == 0 ? 0 : ~0ull >> (64 - 8 * k);
            highs |= w & kHighs & before;
            quotes |= quoteHere & before;
            plain = (highs | quotes) == 0;
            quote = quotes != 0;
            return i + k;
        }
        highs |= w & kHighs;
        quotes |= quoteHere;
    }
    for (; i < len; ++i) {
        const std::uint8_t b = raw[i];
        if (b == 0)
            break;
        out[i] = static_cast<char>(b);
        highs |= b & 0x80;
        quotes |= b == '"' ? 1 : 0;
    }
    plain = (highs | quotes) == 0;
    quote = quotes != 0;
    return i;
}

// Formats records into a sink.
class Formatter {
public:
    // `keys`: the JSON keys (jsonKeysOf) for a JSON layout; `blobs`: the
    // writer of blob values as files, when they go so. With `units`, text
    // goes into the sink in the output's encoding through it (`encoder`
    // takes what it cannot map); else as UTF-8.
    Formatter(TableReader& reader, const std::vector<Column>& columns, const std::vector<std::string>& keys,
        Sink& sink, const CsvOptions& options, BlobFileWriter* blobs, const UnitTranscoder* units = nullptr,
        TextEncoder* encoder = nullptr)
        : reader_(reader), columns_(columns), keys_(keys), sink_(sink), decoder_(reader.table().decoder()),
          units_(units), encoder_(encoder), ascii_(decoder_.asciiIsIdentity()),
          quoteOnly_(decoder_.quoteOnlyFromQuote()), lineMax_(lineMaxOf(columns, keys, options.layout)),
          separator_(options.separator), lineEnd_(lineEndText(options.lineEnd)), layout_(options.layout),
          blobs_(blobs)
    {
    }

    // `count` records from `recs`; the first is the table's record
    // `number` (0 for the first; used only to name blob files).
    void records(const std::uint8_t* recs, std::uint32_t count, std::uint32_t recordSize, std::uint64_t number = 0)
    {
        for (std::uint32_t r = 0; r < count; ++r) {
            reserve(lineMax_);
            number_ = number + r;
            if (layout_ == TextLayout::Delimited)
                line(recs + std::size_t(r) * recordSize);
            else
                jsonLine(recs + std::size_t(r) * recordSize);
            ++pending_;
        }
    }

    // Records completed since the last commit; the sink's commit takes them.
    std::uint64_t takePending()
    {
        const std::uint64_t n = pending_;
        pending_ = 0;
        return n;
    }

private:
    void reserve(std::size_t n)
    {
        if (static_cast<std::size_t>(sink_.end - sink_.pos) < n)
            sink_.commit(takePending());
    }

    void line(const std::uint8_t* rec)
    {
        char* p = sink_.pos;
        bool firstColumn = true;
        std::size_t index = 0;
        for (const Column& c : columns_) {
            if (!firstColumn)
                *p++ = separator_;
            firstColumn = false;
            const std::uint8_t* raw = rec + c.offset;
            if (c.blob != BlobForm::None) {
                sink_.pos = p;
                blobValue(c, rec, index);
                // The rest of the line needs its room again.
                reserve(lineMax_);
                p = sink_.pos;
                ++index;
                continue;
            }
            switch (c.kind) {
            case ValueKind::Text: {
                const std::size_t open = c.quoted ? 1 : 0;
                bool plain, quote;
                const std::size_t n = copyAlpha(raw, c.length, p + open, plain, quote);
                if (n == 0)
                    break;
                if (c.quoted)
                    *p = '"';
                if (ascii_ && plain) {
                    p += open + n;
                } else {
                    char* q = p + open;
                    p = units_ ? units_->write(raw, n, q, decoder_, *encoder_) : decoder_.writeUtf8(raw, n, q);
                    if (c.quoted && (quote || !quoteOnly_))
                        p = doubleQuotes(q, p);
                }
                if (c.quoted)
                    *p++ = '"';
                break;
            }
            case ValueKind::Binary:
                if (!isBlank(raw, c.length)) {
                    if (c.quoted)
                        *p++ = '"';
                    p = text::writeHex(raw, c.length, p);
                    if (c.quoted)
                        *p++ = '"';
                }
                break;
            case ValueKind::Integer:
                if (c.length == 2) {
                    if (raw[0] | raw[1])
                        p = text::writeInt(text::decodeInt16(raw), p);
                } else if (raw[0] | raw[1] | raw[2] | raw[3]) {
                    p = text::writeInt(text::decodeInt32(raw), p);
                }
                break;
            case ValueKind::Double:
                if (!isBlank(raw, 8))
                    p = text::writeDouble(text::decodeDouble(raw), p);
                break;
            case ValueKind::Date:
                if (raw[0] | raw[1] | raw[2] | raw[3])
                    p = text::writeDate(text::decodeInt32(raw), p);
                break;
            case ValueKind::Time:
                if (raw[0] | raw[1] | raw[2] | raw[3])
                    p = text::writeTime(text::decodeInt32(raw), p);
                break;
            case ValueKind::Timestamp:
                if (!isBlank(raw, 8))
                    p = text::writeTimestamp(text::decodeDouble(raw), p);
                break;
            case ValueKind::Logical:
                if (raw[0] != 0) {
                    if (raw[0] ^ 0x80) {
                        std::memcpy(p, "TRUE", 4);
                        p += 4;
                    } else {
                        std::memcpy(p, "FALSE", 5);
                        p += 5;
                    }
                }
                break;
            case ValueKind::Bcd:
                if (!isBlankBcd(raw))
                    p = text::writeBcd(raw, c.scale, p);
                break;
            }
            ++index;
        }
        // Two bytes always (a shorter line end's text is followed by its
        // NUL); the room of a line has them.
        std::memcpy(p, lineEnd_.data(), kLineEndMax);
        sink_.pos = p + lineEnd_.size();
    }

    // A record as a JSON object. In an array, every object but the first
    // follows a comma: each is written after "," LF, and the comma before
    // the first object of the table is left out when it is written
    // (ShareWriter), whichever thread formats it.
    void jsonLine(const std::uint8_t* rec)
    {
        char* p = sink_.pos;
        if (layout_ == TextLayout::Json) {
            std::memcpy(p, ",\n{", 3);
            p += 3;
        } else {
            *p++ = '{';
        }
        std::size_t index = 0;
        for (const Column& c : columns_) {
            if (index > 0)
                *p++ = ',';
            const std::string& key = keys_[index];
            std::memcpy(p, key.data(), key.size());
            p += key.size();
            const std::uint8_t* raw = rec + c.offset;
            if (c.blob != BlobForm::None) {
                sink_.pos = p;
                blobValue(c, rec, index);
                reserve(lineMax_);
                p = sink_.pos;
                ++index;
                continue;
            }
            char* const start = p;
            switch (c.kind) {
            case ValueKind::Text: {
                bool plain, quote;
                const std::size_t n = copyAlpha(raw, c.length, p + 1, plain, quote);
                if (n == 0)
                    break;
                *p = '"';
                char* q = p + 1;
                p = ascii_ && plain ? q + n : decoder_.writeUtf8(raw, n, q);
                p = jsonEscape(q, p);
                *p++ = '"';
                break;
            }
            case ValueKind::Binary:
                if (!isBlank(raw, c.length)) {
                    *p++ = '"';
                    p = writeBase64(raw, c.length, p);
                    *p++ = '"';
                }
                break;
            case ValueKind::Integer:
                if (c.length == 2) {
                    if (raw[0] | raw[1])
                        p = text::writeInt(text::decodeInt16(raw), p);
                } else if (raw[0] | raw[1] | raw[2] | raw[3]) {
                    p = text::writeInt(text::decodeInt32(raw), p);
                }
                break;
            case ValueKind::Double:
                if (!isBlank(raw, 8)) {
                    const double v = text::decodeDouble(raw);
                    if (std::isfinite(v)) {
                        p = text::writeDouble(v, p);
                    } else {
                        *p++ = '"';
                        p = text::writeDouble(v, p);
                        *p++ = '"';
                    }
                }
                break;
            case ValueKind::Date:
                if (raw[0] | raw[1] | raw[2] | raw[3]) {
                    *p++ = '"';
                    p = text::writeDate(text::decodeInt32(raw), p);
                    *p++ = '"';
                }
                break;
            case ValueKind::Time:
                if (raw[0] | raw[1] | raw[2] | raw[3]) {
                    *p++ = '"';
                    p = text::writeTime(text::decodeInt32(raw), p);
                    *p++ = '"';
                }
                break;
            case ValueKind::Timestamp:
                if (!isBlank(raw, 8)) {
                    *p++ = '"';
                    char* from = p;
                    p = text::writeTimestamp(text::decodeDouble(raw), p);
                    // ISO 8601 puts a T between the date and the time.
                    if (char* space = static_cast<char*>(std::memchr(from, ' ', static_cast<std::size_t>(p - from))))
                        *space = 'T';
                    *p++ = '"';
                }
                break;
            case ValueKind::Logical:
                if (raw[0] != 0) {
                    if (raw[0] ^ 0x80) {
                        std::memcpy(p, "true", 4);
                        p += 4;
                    } else {
                        std::memcpy(p, "false", 5);
                        p += 5;
                    }
                }
                break;
            case ValueKind::Bcd:
                if (!isBlankBcd(raw)) {
                    *p++ = '"';
                    p = text::writeBcd(raw, c.scale, p);
                    *p++ = '"';
                }
                break;
            }
            if (p == start) {
                std::memcpy(p, "null", 4);
                p += 4;
            }
            ++index;
        }
        *p++ = '}';
        if (layout_ == TextLayout::Ndjson)
            *p++ = '\n';
        sink_.pos = p;
    }

    void blobValue(const Column& c, const std::uint8_t* rec, std::size_t index)
    {
        const bool json = layout_ != TextLayout::Delimited;
        // The length in the descriptor: 0 is blank.
        const std::uint8_t* desc = rec + c.offset + c.length - 10;
        if ((desc[4] | desc[5] | desc[6] | desc[7]) == 0) {
            if (json)
                putString("null", false);
            return;
        }
        std::string_view v = reader_.blob(rec, index);
        if (c.blob == BlobForm::RichText)
            v = formattedMemoText(v);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.data());
        if (blobs_) {
            blobFile(c, index, bytes, v.size());
            return;
        }
        const bool quoted = json || c.quoted;
        if (quoted)
            put('"');
        if (c.kind == ValueKind::Text)
            putText(bytes, v.size(), quoted);
        else if (json)
            putBase64(bytes, v.size());
        else
            putHex(bytes, v.size());
        if (quoted)
            put('"');
    }

    // The value as a file of its own; the cell holds its path.
    void blobFile(const Column& c, std::size_t index, const std::uint8_t* bytes, std::size_t n)
    {
        std::string_view file(reinterpret_cast<const char*>(bytes), n);
        const char* ext = "bin";
        if (c.kind == ValueKind::Text) {
            text_.clear();
            decoder_.appendUtf8(bytes, n, text_);
            file = text_;
            ext = "txt";
        } else if (reader_.table().fields()[index].type == FieldType::Graphic) {
            ext = pictureExtension(file);
        }
        putString(blobs_->write(index, number_ + 1, file, ext), true);
    }

    // UTF-8 text as a cell: with `asText`, quoted and escaped as the layout
    // quotes text; else as it is.
    void putString(std::string_view s, bool asText)
    {
        reserve(6 * s.size() + 2);
        char* p = sink_.pos;
        if (asText)
            *p++ = '"';
        std::memcpy(p, s.data(), s.size());
        char* e = p + s.size();
        if (asText) {
            e = layout_ == TextLayout::Delimited ? doubleQuotes(p, e) : jsonEscape(p, e);
            *e++ = '"';
        }
        sink_.pos = e;
    }

    void putBase64(const std::uint8_t* p, std::size_t n)
    {
        while (n > 0) {
            const std::size_t want = std::min(n, std::max<std::size_t>(3, sink_.capacity / 4) / 3 * 3);
            reserve(want / 3 * 4 + 4);
            std::size_t k = std::min(n, static_cast<std::size_t>(sink_.end - sink_.pos) / 4 * 3);
            if (k < n)
                k = k / 3 * 3;
            sink_.pos = writeBase64(p, k, sink_.pos);
            p += k;
            n -= k;
        }
    }

    void put(char ch)
    {
        reserve(1);
        *sink_.pos++ = ch;
    }

    // Room for a piece of the n bytes to come, each taking up to `per`
    // bytes; returns the size of the piece: at least two bytes (or n), so
    // that a double-byte character split between pieces always moves on.
    std::size_t piece(std::size_t n, std::size_t per)
    {
        const std::size_t want = std::min(n, std::max<std::size_t>(2, sink_.capacity / (2 * per)));
        reserve(want * per);
        return std::min(n, static_cast<std::size_t>(sink_.end - sink_.pos) / per);
    }

    // Text in the table's code page as UTF-8; inside quotes, every '"'
    // doubled.
    void putText(const std::uint8_t* p, std::size_t n, bool quoted)
    {
        if (layout_ != TextLayout::Delimited) {
            // JSON: every character escaped as a string needs it, up to six
            // bytes for one byte.
            if (ascii_ && 6 * n <= static_cast<std::size_t>(sink_.end - sink_.pos) && jsonPlainAscii(p, n)) {
                std::memcpy(sink_.pos, p, n);
                sink_.pos += n;
                return;
            }
            while (n > 0) {
                const std::size_t k = piece(n, 6);
                std::size_t used = k;
                char* q = sink_.pos;
                char* e = decoder_.writeUtf8(p, k, q, k < n, &used);
                sink_.pos = jsonEscape(q, e);
                p += used;
                n -= used;
            }
            return;
        }
        if (ascii_ && 3 * n <= static_cast<std::size_t>(sink_.end - sink_.pos) && plainAscii(p, n)) {
            std::memcpy(sink_.pos, p, n);
            sink_.pos += n;
            return;
        }
        while (n > 0) {
            const std::size_t k = piece(n, 3);
            std::size_t used = k;
            char* q = sink_.pos;
            char* e = units_ ? units_->write(p, k, q, decoder_, *encoder_, k < n, &used)
                             : decoder_.writeUtf8(p, k, q, k < n, &used);
            sink_.pos = quoted ? doubleQuotes(q, e) : e;
            p += used;
            n -= used;
        }
    }

    void putHex(const std::uint8_t* p, std::size_t n)
    {
        while (n > 0) {
            const std::size_t k = piece(n, 2);
            sink_.pos = text::writeHex(p, k, sink_.pos);
            p += k;
            n -= k;
        }
    }

    TableReader& reader_;
    const std::vector<Column>& columns_;
    const std::vector<std::string>& keys_;
    Sink& sink_;
    const TextDecoder& decoder_;
    const UnitTranscoder* const units_;
    TextEncoder* const encoder_;
    const bool ascii_;
    const bool quoteOnly_;
    std::size_t lineMax_ = 0;
    const char separator_;
    const std::string_view lineEnd_;
    const TextLayout layout_;
    BlobFileWriter* const blobs_;
    std::uint64_t number_ = 0; // of the record being formatted (0 for the first)
    std::string text_;         // a memo's text for its file
    std::uint64_t pending_ = 0;
};

std::vector<Column> columnsOf(const Table& table)
{
    std::vector<Column> cols;
    for (const Field& f : table.fields())
        cols.push_back(columnOf(f));
    return cols;
}

std::vector<std::string> jsonKeysOf(const Table& table)
{
    std::vector<std::string> keys;
    for (const Field& f : table.fields()) {
        std::string key(6 * f.name.size() + 3, '\0');
        key[0] = '"';
        std::memcpy(key.data() + 1, f.name.data(), f.name.size());
        char* e = jsonEscape(key.data() + 1, key.data() + 1 + f.name.size());
        *e++ = '"';
        *e++ = ':';
        key.resize(static_cast<std::size_t>(e - key.data()));
        keys.push_back(std::move(key));
    }
    return keys;
}

// What goes before the first record: the byte-order mark and the line of
// field names, as the options ask.
std::string headerLine(const Table& table, const CsvOptions& options, TextEncoder& encoder)
{
    if (options.layout == TextLayout::Json)
        return "[";
    if (options.layout == TextLayout::Ndjson)
        return {};
    std::string out;
    if (options.byteOrderMark)
        out += encoder.byteOrderMark();
    if (!options.headerLine)
        return out;
    std::string names;
    bool first = true;
    for (const Field& f : table.fields()) {
        if (!first)
            names += options.separator;
        first = false;
        appendQuoted(f.name, names);
    }
    names += lineEndText(options.lineEnd);
    encoder.append(names, out);
    return out;
}

// Whether `c` can stand between the values of a line: no unquoted value
// holds it (numbers, dates, times, TRUE, FALSE, inf, nan), it is not a
// quote or a line break, and it is a whole character in UTF-8.
bool validSeparator(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u == '\t')
        return true;
    if (u <= 0x20 || u >= 0x7F)
        return false;
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))
        return false;
    return std::string_view("\"-+.:").find(c) == std::string_view::npos;
}

void checkOptions(const CsvOptions& options)
{
    if (options.layout != TextLayout::Delimited && options.encoding != TextEncoding::Utf8)
        throw std::invalid_argument("JSON is written in UTF-8 only");
    if (options.layout == TextLayout::Delimited && !validSeparator(options.separator))
        throw std::invalid_argument("the separator " + std::to_string(static_cast<unsigned char>(options.separator))
                                    + " can stand in a value; it cannot separate values");
    switch (options.encoding) {
    case TextEncoding::Utf8:
    case TextEncoding::Cp932:
    case TextEncoding::Utf16Le:
        return;
    }
    throw std::invalid_argument("unknown output encoding");
}

// Buffer room: a chunk, and always room for two whole lines.
std::size_t bufferRoom(std::size_t chunk, std::size_t lineMax)
{
    return std::max<std::size_t>(chunk, 2 * lineMax + 64);
}

// Thrown to a thread that waits for a turn that never comes.
struct Stopped {};

// Starts the writeback of what is written so far, or makes it durable
// (fdatasync), on a thread of its own when asked, one at a time: the disk,
// and a virtual disk's host, work through the export's bytes while the rest
// is formatted, so that the caller's flush at the end finds little left to
// do, and the thread whose turn it is to write does not wait for either.
// The first error a flush meets is kept, to fail the export with: once
// reported, the kernel would not report it again to the caller's flush.
class Flusher {
public:
    explicit Flusher(int fd) : fd_(fd) {}
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;
    ~Flusher() { stop(); }

    enum Work { Writeback = 1, Flush = 2 };

    // A request made while one runs is served by the next one, a flush
    // standing for a writeback too. The thread starts at the first request.
    void request(Work work)
    {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            if (thread_.size() == 0) {
                try {
                    thread_.start([this] { run(); });
                } catch (const std::system_error&) {
                    stop_ = true; // a hint only
                    return;
                }
            }
            pending_ = std::max(pending_, static_cast<int>(work));
        }
        cv_.notify_one();
    }

    // Waits for a flush that runs, starts no other; returns the first error
    // a flush met, or 0.
    int stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join(); // run() throws nothing
        return error_;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return pending_ != 0 || stop_; });
            if (stop_)
                return;
            const int work = pending_;
            pending_ = 0;
            lock.unlock();
            int e = 0;
            if (work == Flush)
                e = ::fdatasync(fd_) == 0 ? 0 : errno;
            else
                ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); // a hint: a failure shows at the flush
            lock.lock();
            // A file system that cannot flush says so again at the caller's
            // flush, which decides.
            if (e != 0 && e != EINTR && e != EINVAL && e != ENOTSUP && error_ == 0)
                error_ = e;
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable cv_;
    Workers thread_; // one, started at the first request
    int pending_ = 0; // the larger Work asked for
    bool stop_ = false;
    int error_ = 0;
};

// The order in which the shares go out, shared by the threads that
// format them.
class Turns {
public:
    // startWriteback: the output is a regular file; durable: the caller
    // flushes it when it is whole.
    Turns(std::uint64_t total, const Progress& progress, bool startWriteback, int fd, bool durable,
          const detail::CsvTuning& tuning)
        : total_(total), progress_(progress),
          writebackEvery_(std::max<std::uint64_t>(1, tuning.writebackBytes)),
          flushEvery_(std::max<std::uint64_t>(1, tuning.flushBytes)), nextWriteback_(writebackEvery_),
          nextFlush_(flushEvery_), durable_(durable)
    {
        if (startWriteback)
            flusher_.emplace(fd);
    }

    // Threads begin to take shares once every one has started (go), or
    // leave (false) when one could not be.
    bool waitGo()
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return go_ || stop_; });
        return !stop_;
    }

    void go()
    {
        {
            std::lock_guard lock(mutex_);
            go_ = true;
        }
        cv_.notify_all();
    }

    // True when the bytes of share u may go out now.
    bool isTurn(std::size_t u)
    {
        std::lock_guard lock(mutex_);
        return next_ == u;
    }

    // Blocks until the bytes of share u may go out (all shares before it
    // are out). Throws Stopped when they never will.
    void wait(std::size_t u)
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return next_ == u || stop_; });
        if (stop_)
            throw Stopped{};
    }

    // Share u is out, with `records` records.
    void done(std::size_t u, std::uint64_t records)
    {
        {
            std::lock_guard lock(mutex_);
            next_ = u + 1;
            written_ += records;
            // The progress to report: the same points, in the same order,
            // whichever thread wrote the share and whenever the calling
            // thread comes to report them.
            if (progress_ && written_ >= nextReport_) {
                reports_.push_back(written_);
                nextReport_ = written_ + kProgressEvery;
            }
            stopIfStuck();
        }
        cv_.notify_all();
    }

    // `bytes` more are out (by the thread whose turn it is). Into a file,
    // what is written goes on to the disk while the rest is formatted, so
    // that the flush at the end finds little left to do: its writeback is
    // started every few MiB and, where the caller makes the file durable,
    // it is flushed every few tens of MiB (a virtual disk's cache flush
    // can otherwise cost as much as the writing).
    void wrote(std::uint64_t bytes)
    {
        bytes_ += bytes;
        if (!flusher_ || bytes_ < nextWriteback_)
            return;
        nextWriteback_ = bytes_ + writebackEvery_;
        if (durable_ && bytes_ >= nextFlush_) {
            nextFlush_ = bytes_ + flushEvery_;
            flusher_->request(Flusher::Flush);
        } else {
            flusher_->request(Flusher::Writeback);
        }
    }

    // Whether no record's byte is out yet (by the thread whose turn it is).
    bool nothingOut() const { return bytes_ == 0; }

    // After the last share: the first error of a flush on the way, or 0.
    int endFlushes() { return flusher_ ? flusher_->stop() : 0; }

    // Share u failed: nothing from it on goes out. The failure reported is
    // the one of the first share that failed, once every share before it is
    // out.
    void fail(std::size_t u, std::exception_ptr e)
    {
        {
            std::lock_guard lock(mutex_);
            if (u < failed_) {
                failed_ = u;
                error_ = std::move(e);
            }
            stopIfStuck();
        }
        cv_.notify_all();
    }

    // Calls the progress callback with the points reached since the last
    // call, and at the last with the records out (calling thread only).
    void report(bool last)
    {
        if (!progress_)
            return;
        std::vector<std::uint64_t> points;
        std::uint64_t written;
        {
            std::lock_guard lock(mutex_);
            points.swap(reports_);
            written = written_;
        }
        for (const std::uint64_t done : points)
            progress_(done, total_);
        if (last)
            progress_(written, total_);
    }

    // Nothing more goes out; threads waiting for a turn leave.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
    }

    std::exception_ptr error() const { return error_; }

private:
    void stopIfStuck()
    {
        if (next_ >= failed_)
            stop_ = true;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    const std::uint64_t total_;
    const Progress& progress_;
    std::size_t next_ = 0;
    std::uint64_t written_ = 0;
    std::size_t failed_ = static_cast<std::size_t>(-1);
    std::exception_ptr error_;
    bool stop_ = false;
    bool go_ = false;
    std::uint64_t nextReport_ = kProgressEvery;
    std::vector<std::uint64_t> reports_; // progress not yet reported
    const std::uint64_t writebackEvery_;
    const std::uint64_t flushEvery_;
    // Only by the thread whose turn it is:
    std::uint64_t bytes_ = 0;
    std::uint64_t nextWriteback_;
    std::uint64_t nextFlush_;
    const bool durable_;
    std::optional<Flusher> flusher_; // last: its thread ends before the rest goes
};

// The output buffers of one formatting thread. A share's bytes go out only
// in its turn: a buffer that fills up in the middle of a share waits for
// it; a share formatted before its turn is kept (parked) while the thread
// goes on with the next, as long as it has a free buffer, and written by it
// when the turn comes. The thread writes only what it formatted, from its
// own core's cache.
class ShareWriter final : public Sink {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // `encoded`: the formatter writes its text in the output's encoding
    // already (else as UTF-8, encoded here).
    ShareWriter(int fd, const std::string& name, std::size_t room, unsigned buffers, Turns& turns,
                const CsvOptions& options, bool encoded)
        : fd_(fd), name_(name), turns_(turns), encoder_(options.encoding, options.strict),
          firstComma_(options.layout == TextLayout::Json)
    {
        for (unsigned k = 0; k < std::max(1u, buffers); ++k) {
            Buffer b;
            b.text.reset(new char[room]);
            // Text in another encoding is made from the UTF-8 when written.
            if (options.encoding != TextEncoding::Utf8 && !encoded)
                b.encoded.reset(new char[room * encoder_.growth()]);
            buffers_.push_back(std::move(b));
        }
        for (Buffer& b : buffers_)
            free_.push_back(&b);
        parked_.reserve(buffers_.size());
        capacity = room;
    }

    void begin(std::size_t share)
    {
        share_ = share;
        writeDueParked();
        if (!cur_) {
            while (free_.empty())
                writeParkedInTurn();
            use(free_.back());
            free_.pop_back();
        }
    }

    // A full buffer in the middle of the share: its bytes go out now, in
    // the share's turn, after the parked shares before it.
    void commit(std::uint64_t records) override
    {
        while (!parked_.empty())
            writeParkedInTurn();
        turns_.wait(share_);
        write(cur_, static_cast<std::size_t>(pos - cur_->text.get()), share_);
        pos = cur_->text.get();
        records_ += records;
    }

    // The end of the share: its bytes go out now when it is its turn, else
    // it is parked.
    void finish(std::uint64_t records)
    {
        records += records_;
        records_ = 0;
        writeDueParked();
        const std::size_t n = static_cast<std::size_t>(pos - cur_->text.get());
        if (parked_.empty() && turns_.isTurn(share_)) {
            write(cur_, n, share_);
            turns_.done(share_, records);
            pos = cur_->text.get();
            return;
        }
        parked_.push_back(Parked{cur_, n, share_, records});
        cur_ = nullptr;
        pos = end = nullptr;
    }

    // After the thread's last share: its parked shares go out in their
    // turns.
    void drain()
    {
        while (!parked_.empty())
            writeParkedInTurn();
    }

    // The share whose bytes were being written when a write failed, or
    // kNone.
    std::size_t writing() const { return writing_; }

    std::uint64_t replaced() const { return encoder_.replaced(); }
    TextEncoder& encoder() { return encoder_; }

private:
    struct Buffer {
        std::unique_ptr<char[]> text;
        std::unique_ptr<char[]> encoded;
    };
    struct Parked {
        Buffer* buffer;
        std::size_t bytes;
        std::size_t share;
        std::uint64_t records;
    };

    void use(Buffer* b)
    {
        cur_ = b;
        pos = b->text.get();
        end = pos + capacity;
    }

    // Parked shares whose turn has come go out, without waiting.
    void writeDueParked()
    {
        while (!parked_.empty() && turns_.isTurn(parked_.front().share))
            writeParked();
    }

    // The first parked share goes out once its turn comes.
    void writeParkedInTurn()
    {
        turns_.wait(parked_.front().share);
        writeParked();
    }

    void writeParked()
    {
        const Parked p = parked_.front();
        write(p.buffer, p.bytes, p.share);
        parked_.erase(parked_.begin());
        free_.push_back(p.buffer);
        turns_.done(p.share, p.records);
    }

    void write(Buffer* b, std::size_t n, std::size_t share)
    {
        writing_ = share;
        if (b->encoded) {
            // The buffer ends on a whole character: values are formatted
            // whole characters at a time.
            const char* e = encoder_.encode(b->text.get(), n, b->encoded.get());
            n = static_cast<std::size_t>(e - b->encoded.get());
            writeAll(fd_, b->encoded.get(), n, name_);
        } else {
            const char* text = b->text.get();
            // A JSON array's first object follows no comma: the first
            // byte of the records is the comma before it.
            if (firstComma_ && n > 0 && turns_.nothingOut()) {
                ++text;
                --n;
            }
            writeAll(fd_, text, n, name_);
        }
        turns_.wrote(n);
        writing_ = kNone;
    }

    int fd_;
    const std::string& name_;
    Turns& turns_;
    TextEncoder encoder_;
    const bool firstComma_;
    std::vector<Buffer> buffers_;
    std::vector<Buffer*> free_;
    std::vector<Parked> parked_; // in share order
    Buffer* cur_ = nullptr;
    std::size_t share_ = 0;
    std::uint64_t records_ = 0;
    std::size_t writing_ = kNone;
};

// Writes the records with `threads` threads formatting (the calling one
// among them). Returns false, having written nothing, when a thread cannot
// be started.
bool writeShares(const Table& table, int fd, const std::string& name, const Progress& progress,
                 const detail::CsvTuning& tuning, const CsvOptions& options, unsigned threads,
                 std::atomic<std::uint64_t>& replaced)
{
    const std::vector<Column> cols = columnsOf(table);
    const std::vector<std::string> keys = options.layout == TextLayout::Delimited ? std::vector<std::string>{} : jsonKeysOf(table);
    const std::size_t room = bufferRoom(tuning.chunkBytes, lineMaxOf(cols, keys, options.layout));
    // Blob values as files: where they go, and the number of each block's
    // first record, which names them.
    const std::shared_ptr<const TableBlobFiles> blobFiles = options.blobs ? options.blobs->forTable(table) : nullptr;
    std::vector<std::uint64_t> firstNumber;
    // Text into CP932 goes through a table of the code page's units.
    const std::shared_ptr<const UnitTranscoder> units = UnitTranscoder::forDecoder(table.decoder(), options.encoding);

    // Shares of whole blocks, in chain order; or parts of a block. Chosen
    // records: shares of kRowsPerShare of them, in the order given.
    const std::vector<std::uint32_t>* const chosen = options.rows;
    constexpr std::size_t kRowsPerShare = 2048;
    const std::size_t nBlocks = chosen ? 0 : TableReader(table).blockCount();
    if (blobFiles) {
        TableReader counts(table);
        firstNumber.resize(nBlocks);
        std::uint64_t n = 0;
        for (std::size_t b = 0; b < nBlocks; ++b) {
            firstNumber[b] = n;
            n += counts.blockRecordCount(b);
        }
    }
    const std::size_t parts = chosen ? 1 : std::max(1u, tuning.blockParts);
    const std::size_t perShare = parts > 1 ? 1 : std::max<std::size_t>(1, tuning.shareBytes / table.blockSize());
    const std::size_t nShares = chosen ? (chosen->size() + kRowsPerShare - 1) / kRowsPerShare
                                       : parts * ((nBlocks + perShare - 1) / perShare);
    threads = static_cast<unsigned>(std::clamp<std::size_t>(nShares, 1, threads));
    struct stat st {};
    Turns turns(chosen ? chosen->size() : table.recordCount(), progress, ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode), fd, options.durable,
        tuning);

    // Each thread takes the next share when it is ready for one, formats
    // it and writes it in its turn; thread 0 is the calling thread, which
    // also reports progress. With more than one thread, a thread keeps up
    // to three shares formatted ahead of their turn.
    Workers run;
    const auto formatShares = [&](unsigned t) {
        if (t > 0 && !turns.waitGo())
            return;
        std::size_t u = 0;
        std::optional<ShareWriter> out;
        std::optional<BlobFileWriter> blobs;
        try {
            TableReader reader(table);
            if (blobFiles)
                blobs.emplace(*blobFiles);
            out.emplace(fd, name, room, threads > 1 ? 4u : 1u, turns, options, units != nullptr);
            struct CountReplaced {
                ShareWriter& out;
                std::atomic<std::uint64_t>& replaced;
                ~CountReplaced() { replaced += out.replaced(); }
            } countReplaced{*out, replaced};
            Formatter fmt(reader, cols, keys, *out, options, blobs ? &*blobs : nullptr, units.get(), &out->encoder());
            // Each thread takes the next share when it is ready for it, so
            // that a thread on a faster core formats more of them.
            for (u = run.take(nShares); u < nShares; u = run.take(nShares)) {
                out->begin(u);
                if (chosen) {
                    const std::size_t last = std::min(chosen->size(), (u + 1) * kRowsPerShare);
                    for (std::size_t i = u * kRowsPerShare; i < last; ++i)
                        fmt.records(reader.record((*chosen)[i]), 1, table.recordSize(), blobs ? (*chosen)[i] : 0);
                    out->finish(fmt.takePending());
                    if (t == 0)
                        turns.report(false);
                    continue;
                }
                const std::size_t part = u % parts;
                const std::size_t first = u / parts * perShare;
                const std::size_t last = std::min(nBlocks, first + perShare);
                for (std::size_t b = first; b < last; ++b) {
                    std::uint32_t count = 0;
                    const std::uint8_t* recs = reader.block(b, count, last);
                    const std::size_t from = count * part / parts, to = count * (part + 1) / parts;
                    fmt.records(recs + from * table.recordSize(), static_cast<std::uint32_t>(to - from),
                        table.recordSize(), blobs ? firstNumber[b] + from : 0);
                    if (part + 1 == parts)
                        reader.checkBlockWhole(b);
                }
                out->finish(fmt.takePending());
                if (t == 0)
                    turns.report(false);
            }
            out->drain();
            // The thread's blob files appear once their records are out.
            if (blobs)
                blobs->commit();
        } catch (const Stopped&) {
        } catch (...) {
            // A failure to write is the share's being written; one to read
            // or format is share u's, after the parked shares before it.
            const bool writing = out && out->writing() != ShareWriter::kNone;
            turns.fail(writing ? out->writing() : u, std::current_exception());
            if (out && !writing) {
                try {
                    out->drain();
                } catch (const Stopped&) {
                } catch (...) {
                    turns.fail(out->writing(), std::current_exception());
                }
            }
        }
    };

    try {
        run.start(threads - 1, formatShares);
    } catch (const std::system_error&) {
        // No thread has taken a share yet: nothing has gone out.
        turns.stop();
        run.join();
        return false;
    }
    turns.go();
    formatShares(0);
    run.join(); // formatShares keeps its errors in turns
    const int flushError = turns.endFlushes();
    if (std::exception_ptr e = turns.error())
        std::rethrow_exception(e);
    if (flushError != 0)
        throw std::system_error(flushError, std::generic_category(), trf("%s: write failed", {name}));
    turns.report(true);
    return true;
}

} // namespace

namespace detail {

CsvTuning defaultCsvTuning(const Table& table)
{
    CsvTuning t;
    // A second thread pays only for tables of some size, and only with a
    // second core.
    const unsigned cores = coreCount(2);
    const std::uint64_t records = table.recordCount() * table.recordSize();
    const std::uint64_t work = records + table.blobFileSize();
    if (cores >= 2 && work >= 8 * t.shareBytes)
        t.threads = cores;
    // Where blob values make a block's text long, a share is part of a
    // block, so that its text fits a buffer: a thread that fills its buffer
    // in the middle of a share waits for the share's turn.
    if (table.blobFileSize() > records && table.blockSize() > 0) {
        const std::uint64_t blocks = std::max<std::uint64_t>(1, records / table.blockSize());
        const std::uint64_t blockText = 2 * work / blocks; // hex doubles binary values
        t.blockParts = static_cast<unsigned>(std::clamp<std::uint64_t>(blockText / t.chunkBytes, 1, 256));
    }
    return t;
}

CsvResult writeCsv(const Table& table, int fd, const std::string& outName, const Progress& progress,
                   const CsvTuning& tuning, const CsvOptions& options)
{
    checkOptions(options);
    TextEncoder encoder(options.encoding, options.strict);
    const std::string head = headerLine(table, options, encoder);
    writeAll(fd, head.data(), head.size(), outName);
    std::atomic<std::uint64_t> replaced{encoder.replaced()};
    if (!writeShares(table, fd, outName, progress, tuning, options, tuning.threads, replaced))
        writeShares(table, fd, outName, progress, tuning, options, 1, replaced);
    if (options.layout == TextLayout::Json)
        writeAll(fd, "\n]\n", 3, outName);
    // Records read from a table rewritten meanwhile may mix two states.
    table.verifyUnchanged();
    return CsvResult{replaced.load()};
}

} // namespace detail

CsvResult writeCsv(const Table& table, int fd, const std::string& outName, const Progress& progress,
                   const CsvOptions& options)
{
    return detail::writeCsv(table, fd, outName, progress, detail::defaultCsvTuning(table), options);
}

void appendQuoted(std::string_view text, std::string& out)
{
    out += '"';
    std::size_t start = 0;
    for (;;) {
        const std::size_t q = text.find('"', start);
        if (q == std::string_view::npos) {
            out.append(text.substr(start));
            break;
        }
        out.append(text.substr(start, q + 1 - start));
        out += '"';
        start = q + 1;
    }
    out += '"';
}

} // namespace pdx
