// SPDX-License-Identifier: MIT
#include "files/parallel.h"

#include <algorithm>

namespace pdx {

unsigned coreCount(unsigned most)
{
    // hardware_concurrency returns 0 when unknown, which becomes 1; with 16 cores and `most` 4 the
    // result is 4; std::max keeps the upper bound at least 1, so clamp's low bound never exceeds
    // its high one when `most` is 0.
    return std::clamp(std::thread::hardware_concurrency(), 1u, std::max(1u, most));
}

Workers::~Workers()
{
    // Cancelling first lets workers blocked in wait(), or that check cancelled(), end, so joining
    // does not hang.
    cancel();
    joinAll();
}

void Workers::start(std::function<void()> fn)
{
    threads_.emplace_back([this, fn = std::move(fn)] {
        try {
            // The exception is caught inside the thread, because one escaping a thread's function
            // would end the process.
            fn();
        } catch (...) {
            fail(std::current_exception());
        }
    });
}

void Workers::start(unsigned count, const std::function<void(unsigned)>& body)
{
    // Numbering starts at 1, leaving 0 for the calling thread.
    for (unsigned k = 1; k <= count; ++k)
        start([body, k] { body(k); });
}

void Workers::work(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (...) {
        fail(std::current_exception());
    }
}

std::size_t Workers::take(std::size_t count)
{
    if (cancelled())
        return count;
    // Each index is handed out once by the atomic add; indexes past `count` all come back as
    // `count`, which ends a `take(n) < n` loop.
    const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    return i < count ? i : count;
}

void Workers::cancel()
{
    cancelled_.store(true, std::memory_order_release);
    // wait() holds the waiter's mutex when it calls watch(), which takes mutex_; copying the list
    // and taking each waiter's mutex only after mutex_ is released keeps the two locks from being
    // taken in opposite orders.
    std::vector<std::pair<std::condition_variable*, std::mutex*>> waiters;
    {
        std::lock_guard lock(mutex_);
        waiters = waiters_;
    }
    // Under the waiter's mutex: one that has just found the run going on
    // is asleep before it is woken.
    for (auto [cv, m] : waiters) {
        { std::lock_guard lock(*m); }
        cv->notify_all();
    }
}

void Workers::fail(std::exception_ptr e)
{
    {
        std::lock_guard lock(mutex_);
        // Only the first error is kept; later ones are dropped.
        if (!error_)
            error_ = std::move(e);
    }
    cancel();
}

void Workers::watch(std::condition_variable& cv, std::mutex& m)
{
    std::lock_guard lock(mutex_);
    for (const auto& w : waiters_)
        if (w.first == &cv)
            return;
    waiters_.emplace_back(&cv, &m);
}

void Workers::joinAll() noexcept
{
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
}

void Workers::join()
{
    joinAll();
    std::exception_ptr e;
    {
        std::lock_guard lock(mutex_);
        e = std::exchange(error_, nullptr);
        // The waiters are cleared because their condition variables need not outlive this run.
        waiters_.clear();
    }
    // The counter and the flag are reset only after every thread has been joined, so no thread of
    // the run sees them change.
    next_.store(0, std::memory_order_relaxed);
    cancelled_.store(false, std::memory_order_release);
    if (e)
        std::rethrow_exception(e);
}

} // namespace pdx
