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
constexpr std::size_t kWindow = 32 * 1024; // deflate's window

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
    std::vector<char> packed; // the bytes deflated
};

struct Entry {
    std::string name;
    std::uint64_t offset = 0, usize = 0, csize = 0;
    std::uint32_t crc = 0;
    bool large = false;
};

// A step of the archive, done in the order the caller asked for them; the
// bytes of Data steps are deflated meanwhile, by any thread.
struct Job {
    enum class Kind { Begin, Data, End, Finish } kind = Kind::Data;
    std::string name; // Begin
    bool large = false;
    Chunk chunk;      // Data
    std::string dict; // Data: the (up to) 32 KiB of the entry before the chunk
    bool taken = false, done = false;
    std::uint32_t crc = 0; // End: the entry's CRC-32 and size, summed on the
    std::uint64_t size = 0; // caller's side
};

// A deflate stream of one thread.
struct Deflater {
    explicit Deflater(int level)
    {
        z = {};
        if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Deflates the chunk on its own, as the continuation of `dict`, ending
    // on a byte boundary with a block that is not the last: such pieces
    // joined in order, and the final empty block after them, are the
    // entry's one deflate stream.
    void pack(Job& j)
    {
        Chunk& c = j.chunk;
        if (deflateReset(&z) != Z_OK)
            throw std::logic_error("deflateReset");
        if (!j.dict.empty() &&
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(j.dict.data()), static_cast<uInt>(j.dict.size())) != Z_OK)
            throw std::logic_error("deflateSetDictionary");
        c.packed.resize(deflateBound(&z, static_cast<uLong>(c.used)) + 64);
        z.next_in = reinterpret_cast<Bytef*>(c.bytes.get());
        z.avail_in = static_cast<uInt>(c.used);
        std::size_t made = 0;
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(c.packed.data() + made);
            z.avail_out = static_cast<uInt>(c.packed.size() - made);
            const int r = deflate(&z, Z_SYNC_FLUSH);
            if (r != Z_OK && r != Z_BUF_ERROR)
                throw std::logic_error(std::string("deflate: ") + (z.msg ? z.msg : std::to_string(r)));
            made = c.packed.size() - z.avail_out;
            if (z.avail_in == 0 && z.avail_out > 0)
                break;
            c.packed.resize(c.packed.size() * 2);
        }
        c.packed.resize(made);
    }

    z_stream z;
};

} // namespace

struct ZipWriter::Shared {
    Shared(int fdIn, std::string pathIn, const ZipOptions& o)
        : fd(fdIn), path(std::move(pathIn)), options(o), threads(std::max(o.threads, 0))
    {
        out.reset(new char[kOutBuffer]);
        // One chunk being filled, one being deflated by each thread, and as
        // many deflated or waiting.
        for (int i = 0; i < 2 * threads + 2; ++i) {
            Chunk c;
            c.cap = kHandOver + kHandOver / 2;
            c.bytes.reset(new char[c.cap]);
            spare.push_back(std::move(c));
        }
        if (threads == 0)
            own = std::make_unique<Deflater>(o.level);
        try {
            for (int i = 0; i < threads; ++i)
                workers.emplace_back([this] { run(); });
        } catch (...) {
            stopWorkers();
            throw;
        }
    }
    ~Shared() { stopWorkers(); }

    void stopWorkers()
    {
        {
            std::lock_guard<std::mutex> l(m);
            stop = true;
        }
        cv.notify_all();
        for (std::thread& t : workers)
            t.join();
        workers.clear();
    }

    // --- the caller's side

    // Queues `j` (or, without threads, does it); throws the first failure
    // so far.
    void post(std::unique_ptr<Job> j)
    {
        {
            std::lock_guard<std::mutex> l(m);
            jobs.push_back(std::move(j));
        }
        if (threads == 0) {
            rethrow();
            try {
                while (!jobs.empty()) {
                    Job& f = *jobs.front();
                    if (f.kind == Job::Kind::Data)
                        own->pack(f);
                    std::unique_ptr<Job> done = std::move(jobs.front());
                    jobs.pop_front();
                    execute(*done);
                    if (done->kind == Job::Kind::Data)
                        spare.push_back(std::move(done->chunk));
                }
            } catch (...) {
                jobs.clear();
                failure = std::current_exception();
                throw;
            }
            return;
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

    // Gives back a chunk not used.
    void giveBack(Chunk c)
    {
        std::lock_guard<std::mutex> l(m);
        spare.push_back(std::move(c));
    }

    // Waits until every step queued is done.
    void drain()
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return jobs.empty() && !writing; });
    }

    void rethrow()
    {
        std::lock_guard<std::mutex> l(m);
        if (failure)
            std::rethrow_exception(failure);
    }

    // --- the threads' side

    // Each thread deflates the first chunk no one has taken, and writes
    // the steps at the front of the queue once they are ready, one thread
    // at a time, in order.
    void run()
    {
        std::unique_ptr<Deflater> d;
        std::unique_lock<std::mutex> l(m);
        while (!stop) {
            if (!writing && !jobs.empty() && (jobs.front()->kind != Job::Kind::Data || jobs.front()->done)) {
                std::unique_ptr<Job> j = std::move(jobs.front());
                jobs.pop_front();
                writing = true;
                const bool skip = static_cast<bool>(failure);
                l.unlock();
                std::exception_ptr e;
                if (!skip) {
                    try {
                        execute(*j);
                    } catch (...) {
                        e = std::current_exception();
                    }
                }
                l.lock();
                if (e && !failure)
                    failure = e;
                if (j->kind == Job::Kind::Data)
                    spare.push_back(std::move(j->chunk));
                writing = false;
                cv.notify_all();
                continue;
            }
            Job* next = nullptr;
            for (const std::unique_ptr<Job>& j : jobs)
                if (j->kind == Job::Kind::Data && !j->taken) {
                    next = j.get();
                    break;
                }
            if (next) {
                next->taken = true;
                const bool skip = static_cast<bool>(failure);
                l.unlock();
                std::exception_ptr e;
                if (!skip) {
                    try {
                        if (!d)
                            d = std::make_unique<Deflater>(options.level);
                        d->pack(*next);
                    } catch (...) {
                        e = std::current_exception();
                    }
                }
                l.lock();
                if (e && !failure)
                    failure = e;
                next->done = true;
                cv.notify_all();
                continue;
            }
            cv.wait(l);
        }
    }

    void execute(Job& j)
    {
        switch (j.kind) {
        case Job::Kind::Begin: beginEntry(std::move(j.name), j.large); break;
        case Job::Kind::Data: emit(j.chunk.packed); entries.back().csize += j.chunk.packed.size(); break;
        case Job::Kind::End: endEntry(j.crc, j.size); break;
        case Job::Kind::Finish: writeDirectory(); break;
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
        // The last block: empty, fixed codes (pieces end on byte boundaries).
        emit(std::vector<char>{0x03, 0x00});
        entries.back().csize += 2;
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
    const int threads;
    std::unique_ptr<Deflater> own; // without threads
    std::unique_ptr<char[]> out;
    std::size_t outUsed = 0;
    std::uint64_t offset = 0; // bytes written to the file
    std::vector<Entry> entries;

    std::mutex m;
    std::condition_variable cv;
    std::deque<std::unique_ptr<Job>> jobs;
    std::vector<Chunk> spare;
    bool writing = false, stop = false;
    std::exception_ptr failure;
    std::vector<std::thread> workers;

    // The caller's side.
    Chunk filling;      // the chunk being filled
    std::string window; // the entry's last 32 KiB handed over
};

ZipWriter::ZipWriter(int fd, std::string path, const ZipOptions& options)
    : shared_(std::make_unique<Shared>(fd, std::move(path), options))
{
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::add(std::string_view name, std::string_view data)
{
    begin(name, false);
    write(data);
    end();
}

void ZipWriter::begin(std::string_view name, bool large)
{
    auto j = std::make_unique<Job>();
    j->kind = Job::Kind::Begin;
    j->name = std::string(name);
    j->large = large;
    shared_->post(std::move(j));
    crc_ = 0;
    size_ = 0;
    shared_->window.clear();
    takeChunk(kHandOver);
}

void ZipWriter::takeChunk(std::size_t need)
{
    shared_->filling = shared_->take(need);
    data_ = shared_->filling.bytes.get();
    cap_ = shared_->filling.cap;
    used_ = 0;
}

void ZipWriter::sendChunk()
{
    Shared& s = *shared_;
    Chunk c = std::move(s.filling);
    c.used = used_;
    data_ = nullptr;
    cap_ = used_ = 0;
    if (c.used == 0) {
        s.giveBack(std::move(c));
        return;
    }
    // The CRC here, on the caller's thread, which has less to do than the
    // ones that deflate.
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(c.bytes.get()), c.used));
    size_ += c.used;
    auto j = std::make_unique<Job>();
    j->kind = Job::Kind::Data;
    j->dict = s.window;
    const char* p = c.bytes.get();
    if (c.used >= kWindow) {
        s.window.assign(p + c.used - kWindow, kWindow);
    } else {
        s.window.append(p, c.used);
        if (s.window.size() > kWindow)
            s.window.erase(0, s.window.size() - kWindow);
    }
    j->chunk = std::move(c);
    s.post(std::move(j));
}

void ZipWriter::handOver(std::size_t need)
{
    if (!data_)
        throw std::logic_error("zip: bytes outside an entry");
    sendChunk();
    takeChunk(std::max(need, kHandOver));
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
    sendChunk();
    auto j = std::make_unique<Job>();
    j->kind = Job::Kind::End;
    j->crc = crc_;
    j->size = size_;
    shared_->post(std::move(j));
}

void ZipWriter::finish()
{
    auto j = std::make_unique<Job>();
    j->kind = Job::Kind::Finish;
    shared_->post(std::move(j));
    shared_->drain();
    shared_->rethrow();
}

} // namespace pdx
