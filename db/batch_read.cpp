// Batched small reads through io_uring, with pread where it is missing.
//
// The ring is set up, used and torn down within one call; nothing of it
// outlives the call. Reads of cached file data complete within the
// submitting system call; others are waited for before the call returns,
// so no read ever lands in a buffer after that.
#include "batch_read.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace pdx {

namespace {

[[noreturn]] void readFailed(int err)
{
    throw std::system_error(err, std::generic_category(), "read error");
}

// Reads the pieces [from, to) with pread; returns where the first short
// piece is (to when there is none).
std::size_t preadPieces(int fd, std::uint64_t first, std::uint64_t stride, std::size_t from, std::size_t to,
                        std::size_t len, std::uint8_t* out)
{
    for (std::size_t i = from; i < to; ++i) {
        std::size_t done = 0;
        while (done < len) {
            const ssize_t r = ::pread(fd, out + i * len + done, len - done, static_cast<off_t>(first + i * stride + done));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                readFailed(errno);
            }
            if (r == 0)
                return i;
            done += static_cast<std::size_t>(r);
        }
    }
    return to;
}

// An io_uring instance, mapped for submitting reads and reaping them.
class Ring {
public:
    static constexpr unsigned kEntries = 256;

    Ring()
    {
        io_uring_params p{};
        fd_ = static_cast<int>(::syscall(__NR_io_uring_setup, kEntries, &p));
        if (fd_ < 0)
            return;
        entries_ = p.sq_entries;
        sqSize_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
        cqSize_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
        const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
        if (single)
            sqSize_ = cqSize_ = std::max(sqSize_, cqSize_);
        sq_ = map(sqSize_, IORING_OFF_SQ_RING);
        cq_ = single ? sq_ : map(cqSize_, IORING_OFF_CQ_RING);
        sqesSize_ = p.sq_entries * sizeof(io_uring_sqe);
        sqes_ = reinterpret_cast<io_uring_sqe*>(map(sqesSize_, IORING_OFF_SQES));
        if (!sq_ || !cq_ || !sqes_) {
            release();
            return;
        }
        sqTail_ = reinterpret_cast<unsigned*>(sq_ + p.sq_off.tail);
        sqMask_ = *reinterpret_cast<unsigned*>(sq_ + p.sq_off.ring_mask);
        sqArray_ = reinterpret_cast<unsigned*>(sq_ + p.sq_off.array);
        cqHead_ = reinterpret_cast<unsigned*>(cq_ + p.cq_off.head);
        cqTail_ = reinterpret_cast<unsigned*>(cq_ + p.cq_off.tail);
        cqMask_ = *reinterpret_cast<unsigned*>(cq_ + p.cq_off.ring_mask);
        cqes_ = reinterpret_cast<io_uring_cqe*>(cq_ + p.cq_off.cqes);
    }
    ~Ring() { release(); }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    explicit operator bool() const { return fd_ >= 0; }

    // Reads the pieces [from, to); firstShort is set to where the first
    // piece cut short by the end of the file is (to when there is none).
    // Returns false, having read nothing, when the kernel refuses the ring's
    // use: pread does the work then.
    bool read(int fd, std::uint64_t first, std::uint64_t stride, std::size_t from, std::size_t to, std::size_t len,
              std::uint8_t* out, std::size_t& firstShort)
    {
        firstShort = to;
        for (std::size_t base = from; base < to;) {
            const auto n = static_cast<unsigned>(std::min<std::size_t>(entries_, to - base));
            const unsigned tail = *sqTail_;
            for (unsigned k = 0; k < n; ++k) {
                const unsigned idx = (tail + k) & sqMask_;
                io_uring_sqe& e = sqes_[idx];
                e = io_uring_sqe{};
                e.opcode = IORING_OP_READ;
                e.fd = fd;
                e.addr = reinterpret_cast<std::uintptr_t>(out + (base + k) * len);
                e.len = static_cast<std::uint32_t>(len);
                e.off = first + (base + k) * stride;
                e.user_data = base + k;
                sqArray_[idx] = idx;
            }
            __atomic_store_n(sqTail_, tail + n, __ATOMIC_RELEASE);

            unsigned submitted = 0, reaped = 0;
            const auto reap = [&] {
                unsigned head = __atomic_load_n(cqHead_, __ATOMIC_ACQUIRE);
                const unsigned ctail = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE);
                for (; head != ctail; ++head, ++reaped) {
                    const io_uring_cqe& c = cqes_[head & cqMask_];
                    // A failed or short read (an operation this kernel lacks,
                    // the end of the file) is done again with pread, which
                    // tells which it was.
                    if (c.res < 0 || static_cast<std::size_t>(c.res) < len) {
                        const auto i = static_cast<std::size_t>(c.user_data);
                        if (preadPieces(fd, first, stride, i, i + 1, len, out) == i)
                            firstShort = std::min(firstShort, i);
                    }
                }
                __atomic_store_n(cqHead_, head, __ATOMIC_RELEASE);
            };
            while (reaped < n) {
                const long r = ::syscall(__NR_io_uring_enter, fd_, n - submitted, n - reaped, IORING_ENTER_GETEVENTS,
                                         nullptr, 0);
                if (r < 0) {
                    const int err = errno;
                    if (err == EINTR)
                        continue;
                    if (err == EAGAIN || err == EBUSY) {
                        reap();
                        continue;
                    }
                    if (base == from && submitted == 0) {
                        // Refused outright (a sandbox, say): take the
                        // entries back.
                        __atomic_store_n(sqTail_, tail, __ATOMIC_RELEASE);
                        return false;
                    }
                    readFailed(err);
                }
                submitted += static_cast<unsigned>(r);
                reap();
            }
            base += n;
        }
        return true;
    }

private:
    char* map(std::size_t size, off_t offset)
    {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, offset);
        return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }

    void release()
    {
        if (sqes_)
            ::munmap(sqes_, sqesSize_);
        if (cq_ && cq_ != sq_)
            ::munmap(cq_, cqSize_);
        if (sq_)
            ::munmap(sq_, sqSize_);
        if (fd_ >= 0)
            ::close(fd_);
        sq_ = cq_ = nullptr;
        sqes_ = nullptr;
        fd_ = -1;
    }

    int fd_ = -1;
    unsigned entries_ = 0;
    std::size_t sqSize_ = 0, cqSize_ = 0, sqesSize_ = 0;
    char* sq_ = nullptr;
    char* cq_ = nullptr;
    io_uring_sqe* sqes_ = nullptr;
    unsigned* sqTail_ = nullptr;
    unsigned sqMask_ = 0;
    unsigned* sqArray_ = nullptr;
    unsigned* cqHead_ = nullptr;
    unsigned* cqTail_ = nullptr;
    unsigned cqMask_ = 0;
    io_uring_cqe* cqes_ = nullptr;
};

// Reads the pieces [from, to) on this thread.
std::size_t readRange(int fd, std::uint64_t first, std::uint64_t stride, std::size_t from, std::size_t to,
                      std::size_t len, std::uint8_t* out)
{
    // A ring pays for itself only over many reads.
    if (to - from >= 64) {
        Ring ring;
        std::size_t firstShort = to;
        if (ring && ring.read(fd, first, stride, from, to, len, out, firstShort))
            return firstShort;
    }
    return preadPieces(fd, first, stride, from, to, len, out);
}

} // namespace

std::size_t readStrided(int fd, std::uint64_t first, std::uint64_t stride, std::size_t count, std::size_t len,
                        std::uint8_t* out, unsigned threads)
{
    // A second thread is worth its start only over thousands of reads.
    threads = static_cast<unsigned>(std::clamp<std::size_t>(count / 4096, 1, std::max(1u, threads)));
    if (threads == 1)
        return readRange(fd, first, stride, 0, count, len, out);

    std::vector<std::size_t> shortAt(threads, count);
    std::vector<std::exception_ptr> errors(threads);
    const auto part = [&](unsigned t) {
        const std::size_t from = count * t / threads;
        const std::size_t to = count * (t + 1) / threads;
        try {
            const std::size_t s = readRange(fd, first, stride, from, to, len, out);
            if (s < to)
                shortAt[t] = s;
        } catch (...) {
            errors[t] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(part, t);
    } catch (const std::system_error&) {
        for (auto& th : helpers)
            th.join();
        return readRange(fd, first, stride, 0, count, len, out);
    }
    part(0);
    for (auto& th : helpers)
        th.join();
    for (const auto& e : errors)
        if (e)
            std::rethrow_exception(e);
    return *std::min_element(shortAt.begin(), shortAt.end());
}

} // namespace pdx
