// CSV export: the records are formatted straight into large output
// buffers, with no string per value, and handed to write() a buffer at a
// time.
//
// A large table is split into shares of consecutive blocks. Formatter
// threads, each with a reader of its own, take every n-th share and fill
// buffers; the calling thread writes the buffers share by share, in table
// order, and reports progress. A failure in a share (a damaged blob, a
// record cut off) reaches the caller at its place in that order, so the
// bytes before it are written and nothing after it.
#include "csv.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "codepage.h"
#include "csv_tuning.h"
#include "value.h"
#include "value_text.h"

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
            throw std::system_error(errno, std::generic_category(), name + ": write failed");
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// One field as the formatter needs it.
struct Column {
    FieldType type;
    std::uint32_t offset;
    std::uint16_t length;
    int scale;
};

// The most bytes the text of a field takes in a line, quotes included;
// 0 for blob fields, whose room is found per value.
std::size_t maxText(const Field& f)
{
    switch (f.type) {
    case FieldType::Alpha: return 3 * std::size_t(f.length) + 2;
    case FieldType::Bytes: return 2 * std::size_t(f.length) + 2;
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoIncrement: return text::kIntMax;
    case FieldType::Number:
    case FieldType::Currency: return text::kDoubleMax;
    case FieldType::Date: return text::kDateMax;
    case FieldType::Time: return text::kTimeMax;
    case FieldType::Timestamp: return text::kTimestampMax;
    case FieldType::Logical: return 5;
    case FieldType::BCD: return text::kBcdMax;
    default: return 0;
    }
}

std::size_t lineMaxOf(const std::vector<Column>& columns)
{
    std::size_t n = 2; // CR LF
    for (const Column& c : columns) {
        Field f;
        f.type = c.type;
        f.length = c.length;
        n += 1 + maxText(f);
    }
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

// Formats records into a sink.
class Formatter {
public:
    Formatter(TableReader& reader, const std::vector<Column>& columns, Sink& sink)
        : reader_(reader), columns_(columns), sink_(sink), decoder_(reader.table().decoder()),
          ascii_(decoder_.asciiIsIdentity()), lineMax_(lineMaxOf(columns))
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
                *p++ = ',';
            firstColumn = false;
            const std::uint8_t* raw = rec + c.offset;
            switch (c.type) {
            case FieldType::Alpha: {
                const void* nul = std::memchr(raw, 0, c.length);
                const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - raw) : c.length;
                if (n == 0)
                    break;
                *p++ = '"';
                if (ascii_ && plainAscii(raw, n)) {
                    std::memcpy(p, raw, n);
                    p += n;
                } else {
                    char* q = p;
                    p = doubleQuotes(q, decoder_.writeUtf8(raw, n, q));
                }
                *p++ = '"';
                break;
            }
            case FieldType::Short:
                if (raw[0] | raw[1])
                    p = text::writeInt(text::decodeInt16(raw), p);
                break;
            case FieldType::Long:
            case FieldType::AutoIncrement:
                if (raw[0] | raw[1] | raw[2] | raw[3])
                    p = text::writeInt(text::decodeInt32(raw), p);
                break;
            case FieldType::Number:
            case FieldType::Currency:
                if (!isBlank(raw, 8))
                    p = text::writeDouble(text::decodeDouble(raw), p);
                break;
            case FieldType::Date:
                if (raw[0] | raw[1] | raw[2] | raw[3])
                    p = text::writeDate(text::decodeInt32(raw), p);
                break;
            case FieldType::Time:
                if (raw[0] | raw[1] | raw[2] | raw[3])
                    p = text::writeTime(text::decodeInt32(raw), p);
                break;
            case FieldType::Timestamp:
                if (!isBlank(raw, 8))
                    p = text::writeTimestamp(text::decodeDouble(raw), p);
                break;
            case FieldType::Logical:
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
            case FieldType::BCD:
                if (raw[0] != 0)
                    p = text::writeBcd(raw, c.scale, p);
                break;
            case FieldType::Bytes:
                if (!isBlank(raw, c.length)) {
                    *p++ = '"';
                    p = text::writeHex(raw, c.length, p);
                    *p++ = '"';
                }
                break;
            case FieldType::Memo:
            case FieldType::FormattedMemo:
            case FieldType::Binary:
            case FieldType::OLE:
            case FieldType::Graphic:
                sink_.pos = p;
                blobValue(c, rec, index);
                // The rest of the line needs its room again.
                reserve(lineMax_);
                p = sink_.pos;
                break;
            }
            ++index;
        }
        *p++ = '\r';
        *p++ = '\n';
        sink_.pos = p;
    }

    void blobValue(const Column& c, const std::uint8_t* rec, std::size_t index)
    {
        // The length in the descriptor: 0 is blank.
        const std::uint8_t* desc = rec + c.offset + c.length - 10;
        if ((desc[4] | desc[5] | desc[6] | desc[7]) == 0)
            return;
        std::string_view v = reader_.blob(rec, index);
        if (c.type == FieldType::FormattedMemo)
            v = formattedMemoText(v);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.data());
        put('"');
        if (c.type == FieldType::Memo || c.type == FieldType::FormattedMemo)
            putText(bytes, v.size());
        else
            putHex(bytes, v.size());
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

    void putText(const std::uint8_t* p, std::size_t n)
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
            sink_.pos = doubleQuotes(q, decoder_.writeUtf8(p, k, q, k < n, &used));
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
    std::size_t lineMax_ = 0;
    std::uint64_t pending_ = 0;
};

std::vector<Column> columnsOf(const Table& table)
{
    std::vector<Column> cols;
    for (const Field& f : table.fields())
        cols.push_back(Column{f.type, f.offset, f.length, f.scale()});
    return cols;
}

// The line of field names, after the byte-order mark.
std::string headerLine(const Table& table)
{
    std::string out = "\xEF\xBB\xBF";
    bool first = true;
    for (const Field& f : table.fields()) {
        if (!first)
            out += ',';
        first = false;
        appendQuoted(f.name, out);
    }
    out += "\r\n";
    return out;
}

// Buffer room: a chunk, and always room for two whole lines.
std::size_t bufferRoom(std::size_t chunk, std::size_t lineMax)
{
    return std::max<std::size_t>(chunk, 2 * lineMax + 64);
}

class Reporter {
public:
    Reporter(const Progress& progress, std::uint64_t total) : progress_(progress), total_(total) {}
    void add(std::uint64_t records)
    {
        done_ += records;
        if (progress_ && done_ >= next_) {
            progress_(done_, total_);
            next_ = done_ + kProgressEvery;
        }
    }
    void finish()
    {
        if (progress_)
            progress_(done_, total_);
    }

private:
    const Progress& progress_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    std::uint64_t next_ = kProgressEvery;
};

// Formats on the calling thread and writes each full buffer.
class FdSink final : public Sink {
public:
    FdSink(int fd, const std::string& name, std::size_t room, Reporter& reporter)
        : fd_(fd), name_(name), buf_(new char[room]), reporter_(reporter)
    {
        capacity = room;
        pos = buf_.get();
        end = pos + room;
    }
    void commit(std::uint64_t records) override
    {
        writeAll(fd_, buf_.get(), static_cast<std::size_t>(pos - buf_.get()), name_);
        pos = buf_.get();
        reporter_.add(records);
    }

private:
    int fd_;
    const std::string& name_;
    std::unique_ptr<char[]> buf_;
    Reporter& reporter_;
};

void writeOnThisThread(Table& table, int fd, const std::string& name, Reporter& reporter, const detail::CsvTuning& tuning)
{
    const std::vector<Column> cols = columnsOf(table);
    TableReader reader(table);
    FdSink sink(fd, name, bufferRoom(tuning.chunkBytes, lineMaxOf(cols)), reporter);
    Formatter fmt(reader, cols, sink);
    const std::size_t n = reader.blockCount();
    for (std::size_t b = 0; b < n; ++b) {
        std::uint32_t count = 0;
        const std::uint8_t* recs = reader.block(b, count, n);
        fmt.records(recs, count, table.recordSize());
        reader.checkBlockWhole(b);
    }
    sink.commit(fmt.takePending());
}

// A buffer on its way from a formatter thread to the writing thread.
struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::uint64_t records = 0;   // records completed in it
    bool endOfShare = false;     // the last buffer of its share
    std::exception_ptr error;    // the share failed here
};

// The buffers of one formatter thread: filled ones in order, free ones.
struct Channel {
    std::mutex mutex;
    std::condition_variable filledCv, freeCv;
    std::deque<Chunk*> filled;
    std::vector<Chunk*> free;
    std::vector<std::unique_ptr<Chunk>> all;
    bool stop = false; // the writer gave up: formatters end
};

struct Stopped {};

class ChannelSink final : public Sink {
public:
    ChannelSink(Channel& ch, std::size_t room) : ch_(ch), room_(room)
    {
        capacity = room;
        take();
    }
    void commit(std::uint64_t records) override { hand(records, false); }

    void hand(std::uint64_t records, bool endOfShare)
    {
        cur_->size = static_cast<std::size_t>(pos - cur_->data.get());
        cur_->records = records;
        cur_->endOfShare = endOfShare;
        {
            std::lock_guard lock(ch_.mutex);
            ch_.filled.push_back(cur_);
        }
        ch_.filledCv.notify_one();
        cur_ = nullptr;
        take();
    }

private:
    void take()
    {
        std::unique_lock lock(ch_.mutex);
        ch_.freeCv.wait(lock, [&] { return !ch_.free.empty() || ch_.stop; });
        if (ch_.stop)
            throw Stopped{};
        cur_ = ch_.free.back();
        ch_.free.pop_back();
        pos = cur_->data.get();
        end = pos + room_;
    }

    Channel& ch_;
    std::size_t room_;
    Chunk* cur_ = nullptr;
};

// Buffers per formatter thread.
constexpr int kChunksPerFormatter = 6;

void writeWithFormatters(Table& table, int fd, const std::string& name, Reporter& reporter,
                         const detail::CsvTuning& tuning)
{
    const std::vector<Column> cols = columnsOf(table);
    const std::size_t room = bufferRoom(tuning.chunkBytes, lineMaxOf(cols));
    const unsigned nThreads = tuning.formatters;

    // Shares of whole blocks, in chain order.
    TableReader index(table);
    const std::size_t nBlocks = index.blockCount();
    const std::size_t perShare = std::max<std::size_t>(1, tuning.shareBytes / table.blockSize());
    const std::size_t nShares = (nBlocks + perShare - 1) / perShare;

    std::vector<std::unique_ptr<Channel>> channels;
    for (unsigned t = 0; t < nThreads; ++t) {
        auto ch = std::make_unique<Channel>();
        for (int k = 0; k < kChunksPerFormatter; ++k) {
            auto c = std::make_unique<Chunk>();
            c->data.reset(new char[room]);
            ch->free.push_back(c.get());
            ch->all.push_back(std::move(c));
        }
        channels.push_back(std::move(ch));
    }

    const auto formatShares = [&](unsigned t) {
        Channel& ch = *channels[t];
        try {
            TableReader reader(table);
            ChannelSink sink(ch, room);
            Formatter fmt(reader, cols, sink);
            for (std::size_t u = t; u < nShares; u += nThreads) {
                const std::size_t first = u * perShare;
                const std::size_t last = std::min(nBlocks, first + perShare);
                for (std::size_t b = first; b < last; ++b) {
                    std::uint32_t count = 0;
                    const std::uint8_t* recs = reader.block(b, count, last);
                    fmt.records(recs, count, table.recordSize());
                    reader.checkBlockWhole(b);
                }
                sink.hand(fmt.takePending(), true);
            }
        } catch (const Stopped&) {
        } catch (...) {
            auto c = std::make_unique<Chunk>();
            c->error = std::current_exception();
            {
                std::lock_guard lock(ch.mutex);
                ch.filled.push_back(c.get());
                ch.all.push_back(std::move(c));
            }
            ch.filledCv.notify_one();
        }
    };

    // Whatever happens, the formatters are told to stop and are joined
    // before the buffers go.
    std::vector<std::thread> threads;
    struct Join {
        std::vector<std::unique_ptr<Channel>>& channels;
        std::vector<std::thread>& threads;
        ~Join()
        {
            for (auto& ch : channels) {
                {
                    std::lock_guard lock(ch->mutex);
                    ch->stop = true;
                }
                ch->freeCv.notify_all();
            }
            for (auto& th : threads)
                th.join();
        }
    } join{channels, threads};
    for (unsigned t = 0; t < nThreads; ++t)
        threads.emplace_back(formatShares, t);

    for (std::size_t u = 0; u < nShares; ++u) {
        Channel& ch = *channels[u % nThreads];
        for (bool endOfShare = false; !endOfShare;) {
            Chunk* c;
            {
                std::unique_lock lock(ch.mutex);
                ch.filledCv.wait(lock, [&] { return !ch.filled.empty(); });
                c = ch.filled.front();
                ch.filled.pop_front();
            }
            if (c->error)
                std::rethrow_exception(c->error);
            writeAll(fd, c->data.get(), c->size, name);
            reporter.add(c->records);
            endOfShare = c->endOfShare;
            {
                std::lock_guard lock(ch.mutex);
                ch.free.push_back(c);
            }
            ch.freeCv.notify_one();
        }
    }
}

} // namespace

namespace detail {

CsvTuning defaultCsvTuning(const Table& table)
{
    CsvTuning t;
    // Threads pay only for tables of some size, and only with a second core.
    const unsigned cores = std::thread::hardware_concurrency();
    const std::uint64_t bytes = table.recordCount() * table.recordSize();
    if (cores >= 2 && bytes >= 8 * t.shareBytes)
        t.formatters = std::min(cores, 2u);
    return t;
}

void writeCsv(Table& table, int fd, const std::string& outName, const Progress& progress, const CsvTuning& tuning)
{
    const std::string head = headerLine(table);
    writeAll(fd, head.data(), head.size(), outName);
    Reporter reporter(progress, table.recordCount());
    if (tuning.formatters == 0)
        writeOnThisThread(table, fd, outName, reporter, tuning);
    else
        writeWithFormatters(table, fd, outName, reporter, tuning);
    reporter.finish();
}

} // namespace detail

void writeCsv(Table& table, int fd, const std::string& outName, const Progress& progress)
{
    detail::writeCsv(table, fd, outName, progress, detail::defaultCsvTuning(table));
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
