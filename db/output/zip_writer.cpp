// SPDX-License-Identifier: MIT
#include "output/zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "files/error.h"
#include "files/i18n.h"

namespace pdx {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kLocalFixed = 30;
constexpr std::size_t kZip64Local = 20; // id, size, two 8-byte sizes
// 1980-01-01 00:00, the earliest the format holds: the archive's bytes do
// not depend on the time it was written.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (1 << 5) | 1;
constexpr std::size_t kOutBuffer = 256 * 1024;
// Chunks in flight between the two threads (one filled, one compressed,
// one waiting).
constexpr std::size_t kChunks = 3;

void put16(std::vector<char>& b, std::uint64_t v)
{
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::vector<char>& b, std::uint64_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, (v >> 16) & 0xFFFF);
}
void put64(std::vector<char>& b, std::uint64_t v)
{
    put32(b, v & kMax32);
    put32(b, v >> 32);
}

struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t cap = 0, used = 0;
};

struct Entry {
    std::string name;
    std::uint64_t offset = 0, usize = 0, csize = 0;
    std::uint32_t crc = 0;
    bool large = false;
};

struct Command {
    enum class Kind { Begin, Data, End, Finish, Stop } kind;
    std::string name;
    bool large = false;
    Chunk chunk;
    // End: the entry's CRC-32 and size, summed on the caller's side.
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

} // namespace

struct ZipWriter::Shared {
    Shared(int fdIn, std::string pathIn, const ZipOptions& o) : fd(fdIn), path(std::move(pathIn)), options(o)
    {
        z = {};
        if (deflateInit2(&z, o.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        out.reset(new char[kOutBuffer]);
        for (std::size_t i = 0; i < kChunks; ++i) {
            Chunk c;
            c.cap = kHandOver + kHandOver / 2;
            c.bytes.reset(new char[c.cap]);
            spare.push_back(std::move(c));
        }
        if (o.thread)
            worker = std::thread([this] { run(); });
    }
    ~Shared()
    {
        if (worker.joinable()) {
            {
                std::lock_guard<std::mutex> l(m);
                queue.push_back(Command{Command::Kind::Stop, {}, false, {}});
            }
            cv.notify_all();
            worker.join();
        }
        deflateEnd(&z);
    }

    // --- the caller's side

    // Runs or queues `c`; throws the first failure so far.
    void post(Command c)
    {
        if (!options.thread) {
            rethrow();
            try {
                execute(c);
            } catch (...) {
                failure = std::current_exception();
                throw;
            }
            if (c.kind == Command::Kind::Data)
                spare.push_back(std::move(c.chunk));
            return;
        }
        {
            std::lock_guard<std::mutex> l(m);
            queue.push_back(std::move(c));
        }
        cv.notify_all();
        rethrow();
    }

    // A chunk with room for `need` bytes, once one is free.
    Chunk take(std::size_t need)
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return !spare.empty(); });
        Chunk c = std::move(spare.back());
        spare.pop_back();
        l.unlock();
        if (c.cap < need) {
            c.bytes.reset(new char[need]);
            c.cap = need;
        }
        c.used = 0;
        return c;
    }

    // Waits until every command queued has run.
    void drain()
    {
        if (!options.thread)
            return;
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return queue.empty() && !busy; });
    }

    void rethrow()
    {
        std::lock_guard<std::mutex> l(m);
        if (failure)
            std::rethrow_exception(failure);
    }

    // --- the worker's side

    void run()
    {
        for (;;) {
            Command c;
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [&] { return !queue.empty(); });
                c = std::move(queue.front());
                queue.pop_front();
                if (c.kind == Command::Kind::Stop)
                    return;
                busy = true;
            }
            bool failed;
            {
                std::lock_guard<std::mutex> l(m);
                failed = static_cast<bool>(failure);
            }
            std::exception_ptr e;
            if (!failed) {
                try {
                    execute(c);
                } catch (...) {
                    e = std::current_exception();
                }
            }
            {
                std::lock_guard<std::mutex> l(m);
                if (e && !failure)
                    failure = e;
                if (c.kind == Command::Kind::Data)
                    spare.push_back(std::move(c.chunk));
                busy = false;
            }
            cv.notify_all();
        }
    }

    void execute(Command& c)
    {
        switch (c.kind) {
        case Command::Kind::Begin: beginEntry(std::move(c.name), c.large); break;
        case Command::Kind::Data: deflateData(c.chunk.bytes.get(), c.chunk.used); break;
        case Command::Kind::End: endEntry(c.crc, c.size); break;
        case Command::Kind::Finish: writeDirectory(); break;
        case Command::Kind::Stop: break;
        }
    }

    [[noreturn]] void writeFailed(int e)
    {
        throw EngineError(EngineError::Kind::CannotWrite, trf("cannot write \"%s\": %s", {path, std::strerror(e)}),
            EngineError::Facts{path, {}, e, 0, 0});
    }

    void writeOut(const char* p, std::size_t n)
    {
        while (n > 0) {
            const ssize_t k = ::write(fd, p, n);
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0)
                writeFailed(errno);
            if (k == 0)
                writeFailed(ENOSPC);
            p += k;
            n -= static_cast<std::size_t>(k);
            offset += static_cast<std::uint64_t>(k);
        }
    }

    void flushOut()
    {
        writeOut(out.get(), outUsed);
        outUsed = 0;
    }

    void emit(const std::vector<char>& b)
    {
        if (kOutBuffer - outUsed < b.size())
            flushOut();
        if (b.size() > kOutBuffer) {
            writeOut(b.data(), b.size());
            return;
        }
        std::memcpy(out.get() + outUsed, b.data(), b.size());
        outUsed += b.size();
    }

    // Where the next byte emitted lands in the file.
    std::uint64_t position() const { return offset + outUsed; }

    std::uint16_t flags() const
    {
        // The deflate option bits: super fast, fast, maximum.
        return options.level == 1 ? 6 : options.level == 2 ? 4 : options.level >= 8 ? 2 : 0;
    }

    void beginEntry(std::string name, bool large)
    {
        Entry e;
        e.name = std::move(name);
        e.offset = position();
        e.large = large || options.forceZip64;
        std::vector<char> h;
        put32(h, kLocalSig);
        put16(h, e.large ? 45 : 20);
        put16(h, flags());
        put16(h, Z_DEFLATED);
        put16(h, kDosTime);
        put16(h, kDosDate);
        put32(h, 0); // CRC-32 and sizes: written by endEntry()
        put32(h, 0);
        put32(h, 0);
        put16(h, e.name.size());
        put16(h, e.large ? kZip64Local : 0);
        h.insert(h.end(), e.name.begin(), e.name.end());
        if (e.large) {
            put16(h, 1);
            put16(h, 16);
            put64(h, 0);
            put64(h, 0);
        }
        emit(h);
        entries.push_back(std::move(e));
        if (deflateReset(&z) != Z_OK)
            throw std::logic_error("deflateReset");
    }

    void deflateData(const char* p, std::size_t n)
    {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        while (n > 0) {
            const std::size_t step = std::min<std::size_t>(n, 1u << 30);
            z.avail_in = static_cast<uInt>(step);
            n -= step;
            while (z.avail_in > 0)
                deflateStep(Z_NO_FLUSH);
        }
    }

    // One call of deflate() into the output buffer; whether the stream ended.
    bool deflateStep(int flush)
    {
        if (outUsed == kOutBuffer)
            flushOut();
        z.next_out = reinterpret_cast<Bytef*>(out.get() + outUsed);
        z.avail_out = static_cast<uInt>(kOutBuffer - outUsed);
        const int r = deflate(&z, flush);
        const std::size_t made = kOutBuffer - outUsed - z.avail_out;
        outUsed += made;
        entries.back().csize += made;
        if (r == Z_STREAM_END)
            return true;
        if (r != Z_OK && r != Z_BUF_ERROR)
            throw std::logic_error(path + ": deflate: " + (z.msg ? z.msg : std::to_string(r)));
        return false;
    }

    void pwriteAll(const std::vector<char>& b, std::uint64_t at)
    {
        std::size_t done = 0;
        while (done < b.size()) {
            const ssize_t k = ::pwrite(fd, b.data() + done, b.size() - done, static_cast<off_t>(at + done));
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                writeFailed(k < 0 ? errno : ENOSPC);
            done += static_cast<std::size_t>(k);
        }
    }

    void endEntry(std::uint32_t crc, std::uint64_t size)
    {
        while (!deflateStep(Z_FINISH)) {
        }
        entries.back().crc = crc;
        entries.back().usize = size;
        // The header is patched in the file: what is still buffered goes first.
        flushOut();
        const Entry& e = entries.back();
        const bool big = e.usize >= kMax32 || e.csize >= kMax32;
        if (big && !e.large)
            throw std::length_error(path + ": a zip entry not begun as large passed 4 GiB");
        const bool mark = e.large && (big || options.forceZip64);
        std::vector<char> h;
        put32(h, e.crc);
        put32(h, mark ? kMax32 : e.csize);
        put32(h, mark ? kMax32 : e.usize);
        pwriteAll(h, e.offset + 14);
        if (e.large) {
            h.clear();
            put64(h, e.usize);
            put64(h, e.csize);
            pwriteAll(h, e.offset + kLocalFixed + e.name.size() + 4);
        }
    }

    void writeDirectory()
    {
        const std::uint64_t start = position();
        const bool force = options.forceZip64;
        std::vector<char> h;
        for (const Entry& e : entries) {
            h.clear();
            const bool u64 = force || e.usize >= kMax32;
            const bool c64 = force || e.csize >= kMax32;
            const bool o64 = force || e.offset >= kMax32;
            std::vector<char> extra;
            if (u64 || c64 || o64) {
                put16(extra, 1);
                put16(extra, 8 * (u64 + c64 + o64));
                if (u64)
                    put64(extra, e.usize);
                if (c64)
                    put64(extra, e.csize);
                if (o64)
                    put64(extra, e.offset);
            }
            const bool zip64 = e.large || !extra.empty();
            put32(h, kCentralSig);
            put16(h, zip64 ? 45 : 20); // made by: MS-DOS attributes
            put16(h, zip64 ? 45 : 20);
            put16(h, flags());
            put16(h, Z_DEFLATED);
            put16(h, kDosTime);
            put16(h, kDosDate);
            put32(h, e.crc);
            put32(h, c64 ? kMax32 : e.csize);
            put32(h, u64 ? kMax32 : e.usize);
            put16(h, e.name.size());
            put16(h, extra.size());
            put16(h, 0); // comment
            put16(h, 0); // disk
            put16(h, 0); // internal attributes
            put32(h, 0); // external attributes
            put32(h, o64 ? kMax32 : e.offset);
            h.insert(h.end(), e.name.begin(), e.name.end());
            h.insert(h.end(), extra.begin(), extra.end());
            emit(h);
        }
        const std::uint64_t end = position();
        const std::uint64_t size = end - start, n = entries.size();
        const bool n64 = force || n >= 0xFFFF, size64 = force || size >= kMax32, start64 = force || start >= kMax32;
        h.clear();
        if (n64 || size64 || start64) {
            put32(h, kEnd64Sig);
            put64(h, 44);
            put16(h, 45);
            put16(h, 45);
            put32(h, 0);
            put32(h, 0);
            put64(h, n);
            put64(h, n);
            put64(h, size);
            put64(h, start);
            put32(h, kLocator64Sig);
            put32(h, 0);
            put64(h, end);
            put32(h, 1);
        }
        put32(h, kEndSig);
        put16(h, 0);
        put16(h, 0);
        put16(h, n64 ? 0xFFFF : n);
        put16(h, n64 ? 0xFFFF : n);
        put32(h, size64 ? kMax32 : size);
        put32(h, start64 ? kMax32 : start);
        put16(h, 0); // comment
        emit(h);
        flushOut();
    }

    const int fd;
    const std::string path;
    const ZipOptions options;
    z_stream z;
    std::unique_ptr<char[]> out;
    std::size_t outUsed = 0;
    std::uint64_t offset = 0; // bytes written to the file
    std::vector<Entry> entries;

    std::mutex m;
    std::condition_variable cv;
    std::deque<Command> queue;
    std::vector<Chunk> spare;
    bool busy = false;
    std::exception_ptr failure;
    std::thread worker;
};

ZipWriter::ZipWriter(int fd, std::string path, const ZipOptions& options)
    : shared_(std::make_unique<Shared>(fd, std::move(path), options))
{
}

ZipWriter::~ZipWriter()
{
    delete[] data_;
}

void ZipWriter::add(std::string_view name, std::string_view data)
{
    begin(name, false);
    write(data);
    end();
}

void ZipWriter::begin(std::string_view name, bool large)
{
    Command c{Command::Kind::Begin, std::string(name), large, {}};
    shared_->post(std::move(c));
    crc_ = 0;
    size_ = 0;
    Chunk chunk = shared_->take(kHandOver);
    data_ = chunk.bytes.release();
    cap_ = chunk.cap;
    used_ = 0;
}

void ZipWriter::handOver(std::size_t need)
{
    if (!data_)
        throw std::logic_error("zip: bytes outside an entry");
    Command c{Command::Kind::Data, {}, false, {}};
    c.chunk.bytes.reset(data_);
    c.chunk.cap = cap_;
    c.chunk.used = used_;
    // The CRC here, on the caller's thread, which has less to do than the
    // one that deflates.
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(data_), used_));
    size_ += used_;
    data_ = nullptr;
    cap_ = used_ = 0;
    if (c.chunk.used > 0) {
        shared_->post(std::move(c));
    } else {
        std::lock_guard<std::mutex> l(shared_->m);
        shared_->spare.push_back(std::move(c.chunk));
    }
    Chunk chunk = shared_->take(std::max(need, kHandOver));
    data_ = chunk.bytes.release();
    cap_ = chunk.cap;
}

void ZipWriter::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), kHandOver);
        char* p = room(n);
        std::memcpy(p, bytes.data(), n);
        commit(p + n);
        bytes.remove_prefix(n);
    }
}

void ZipWriter::end()
{
    if (!data_)
        throw std::logic_error("zip: end() outside an entry");
    Command c{Command::Kind::Data, {}, false, {}};
    c.chunk.bytes.reset(data_);
    c.chunk.cap = cap_;
    c.chunk.used = used_;
    // The CRC here, on the caller's thread, which has less to do than the
    // one that deflates.
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(data_), used_));
    size_ += used_;
    data_ = nullptr;
    cap_ = used_ = 0;
    if (c.chunk.used > 0) {
        shared_->post(std::move(c));
    } else {
        std::lock_guard<std::mutex> l(shared_->m);
        shared_->spare.push_back(std::move(c.chunk));
    }
    Command e{Command::Kind::End, {}, false, {}};
    e.crc = crc_;
    e.size = size_;
    shared_->post(std::move(e));
}

void ZipWriter::finish()
{
    shared_->post(Command{Command::Kind::Finish, {}, false, {}});
    shared_->drain();
    shared_->rethrow();
}

} // namespace pdx
