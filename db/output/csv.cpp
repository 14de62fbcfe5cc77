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
#include "output/csv_tuning.h"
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
    Formatter(TableReader& reader, const std::vector<Column>& columns, Sink& sink, const CsvOptions& options)
        : reader_(reader), columns_(columns), sink_(sink), decoder_(reader.table().decoder()),
          ascii_(decoder_.asciiIsIdentity()), quoteOnly_(decoder_.quoteOnlyFromQuote()), lineMax_(lineMaxOf(columns)),
          separator_(options.separator), lineEnd_(lineEndText(options.lineEnd))
    {
    }

    void records(const std::uint8_t* recs, std::uint32_t count, std::uint32_t recordSize)
    {
        for (std::uint32_t r = 0; r < count; ++r) {
            reserve(lineMax_);
            line(recs + std::size_t(r) * recordSize);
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
                    p = decoder_.writeUtf8(raw, n, q);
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

    void blobValue(const Column& c, const std::uint8_t* rec, std::size_t index)
    {
        // The length in the descriptor: 0 is blank.
        const std::uint8_t* desc = rec + c.offset + c.length - 10;
        if ((desc[4] | desc[5] | desc[6] | desc[7]) == 0)
            return;
        std::string_view v = reader_.blob(rec, index);
        if (c.blob == BlobForm::RichText)
            v = formattedMemoText(v);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.data());
        if (c.quoted)
            put('"');
        if (c.kind == ValueKind::Text)
            putText(bytes, v.size(), c.quoted);
        else
            putHex(bytes, v.size());
        if (c.quoted)
            put('"');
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
        if (ascii_ && 3 * n <= static_cast<std::size_t>(sink_.end - sink_.pos) && plainAscii(p, n)) {
            std::memcpy(sink_.pos, p, n);
            sink_.pos += n;
            return;
        }
        while (n > 0) {
            const std::size_t k = piece(n, 3);
            std::size_t used = k;
            char* q = sink_.pos;
            char* e = decoder_.writeUtf8(p, k, q, k < n, &used);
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
    Sink& sink_;
    const TextDecoder& decoder_;
    const bool ascii_;
    const bool quoteOnly_;
    std::size_t lineMax_ = 0;
    const char separator_;
    const std::string_view lineEnd_;
    std::uint64_t pending_ = 0;
};

std::vector<Column> columnsOf(const Table& table)
{
    std::vector<Column> cols;
    for (const Field& f : table.fields())
        cols.push_back(columnOf(f));
    return cols;
}

// What goes before the first record: the byte-order mark and the line of
// field names, as the options ask.
std::string headerLine(const Table& table, const CsvOptions& options, TextEncoder& encoder)
{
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
    if (!validSeparator(options.separator))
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

    ShareWriter(int fd, const std::string& name, std::size_t room, unsigned buffers, Turns& turns,
                const CsvOptions& options)
        : fd_(fd), name_(name), turns_(turns), encoder_(options.encoding, options.strict)
    {
        for (unsigned k = 0; k < std::max(1u, buffers); ++k) {
            Buffer b;
            b.text.reset(new char[room]);
            // Text in another encoding is made from the UTF-8 when written.
            if (options.encoding != TextEncoding::Utf8)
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
            writeAll(fd_, b->text.get(), n, name_);
        }
        turns_.wrote(n);
        writing_ = kNone;
    }

    int fd_;
    const std::string& name_;
    Turns& turns_;
    TextEncoder encoder_;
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
    const std::size_t room = bufferRoom(tuning.chunkBytes, lineMaxOf(cols));

    // Shares of whole blocks, in chain order; or parts of a block. Chosen
    // records: shares of kRowsPerShare of them, in the order given.
    const std::vector<std::uint32_t>* const chosen = options.rows;
    constexpr std::size_t kRowsPerShare = 2048;
    const std::size_t nBlocks = chosen ? 0 : TableReader(table).blockCount();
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
        try {
            TableReader reader(table);
            out.emplace(fd, name, room, threads > 1 ? 4u : 1u, turns, options);
            struct CountReplaced {
                ShareWriter& out;
                std::atomic<std::uint64_t>& replaced;
                ~CountReplaced() { replaced += out.replaced(); }
            } countReplaced{*out, replaced};
            Formatter fmt(reader, cols, *out, options);
            // Each thread takes the next share when it is ready for it, so
            // that a thread on a faster core formats more of them.
            for (u = run.take(nShares); u < nShares; u = run.take(nShares)) {
                out->begin(u);
                if (chosen) {
                    const std::size_t last = std::min(chosen->size(), (u + 1) * kRowsPerShare);
                    for (std::size_t i = u * kRowsPerShare; i < last; ++i)
                        fmt.records(reader.record((*chosen)[i]), 1, table.recordSize());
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
                        table.recordSize());
                    if (part + 1 == parts)
                        reader.checkBlockWhole(b);
                }
                out->finish(fmt.takePending());
                if (t == 0)
                    turns.report(false);
            }
            out->drain();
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
