// SPDX-License-Identifier: MIT
// Using every core: the one way the engine and the window run work on more
// than one thread.
//
// A Workers is a fixed set of threads doing one run together. Items of work
// are handed out in order (take: 0, 1, 2, ... to whichever thread asks
// first); results made out of order are taken in order (InOrder). The run
// can be cancelled; the first error any thread meets wins, cancels the
// run, and is thrown again to the caller by join. The threads are joined
// however the run ends: join, or the destructor when an exception, a
// cancel or an early return leaves the caller's scope.
//
//   pdx::Workers run;
//   run.start(pdx::coreCount(4) - 1, [&](unsigned) { while (take...) ... });
//   run.work([&] { ... });   // the calling thread as one more worker
//   run.join();              // waits, throws the first error
//
// Declare what the threads use before the Workers: its destructor joins
// them before those go.
//
// A thread of its own beside the workers (a flush while the next part is
// made) is a Workers of one thread: start(fn), later join().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace pdx {

// Threads for work that splits well: this machine's cores, at least 1 and
// at most `most`.
unsigned coreCount(unsigned most);

class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // Cancels the run and joins its threads; an error not thrown by join
    // is dropped.
    ~Workers();

    // Starts a thread running fn(). An exception leaving fn is the run's
    // error when it is the first. Throws std::system_error when the thread
    // cannot start (those started go on).
    void start(std::function<void()> fn);
    // Starts `count` threads running body(1), ..., body(count): worker 0 is
    // the caller's, when it works too (work).
    void start(unsigned count, const std::function<void(unsigned)>& body);
    // Runs fn() on the calling thread as one of the run's workers: an
    // exception leaving it is kept as a thread's would be, not thrown.
    void work(const std::function<void()>& fn);

    // Threads started.
    std::size_t size() const { return threads_.size(); }

    // The next item of `count` (0, 1, 2, ... in the order asked), or
    // `count` when they are all out or the run is cancelled.
    std::size_t take(std::size_t count);

    // The run stops: take hands out no more, and workers that look at
    // cancelled() end soon.
    void cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Keeps `e` as the run's error when it is the first, and cancels.
    void fail(std::exception_ptr e);

    // Waits for every thread to end; then throws the run's first error.
    // The run may start threads again afterwards (a new run: not
    // cancelled, no error).
    void join();

    // Waits on `cv` (with `lock` held) until `ready` or the run is
    // cancelled; true when ready. The one who cancels wakes waiters only
    // when they wait through here.
    template <class Pred>
    bool wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred ready)
    {
        watch(cv, *lock.mutex());
        cv.wait(lock, [&] { return ready() || cancelled(); });
        return ready();
    }

private:
    void joinAll() noexcept;
    void watch(std::condition_variable& cv, std::mutex& m);

    std::vector<std::thread> threads_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::exception_ptr error_;
    std::vector<std::pair<std::condition_variable*, std::mutex*>> waiters_; // woken by cancel
};

// Results of items 0, 1, 2, ... made by the workers in any order and taken
// by one thread in order. Declared before the Workers whose threads put
// into it, so that they are joined before it goes.
template <class T>
class InOrder {
public:
    explicit InOrder(std::size_t count) : slots_(count) {}

    // Item i's result.
    void put(std::size_t i, T value)
    {
        {
            std::lock_guard lock(mutex_);
            slots_[i] = std::move(value);
        }
        cv_.notify_all();
    }

    // The next item's result, once it is made; nothing when all are taken
    // or `run` was cancelled before it was made.
    std::optional<T> take(Workers& run)
    {
        std::unique_lock lock(mutex_);
        if (next_ >= slots_.size() || !run.wait(cv_, lock, [&] { return slots_[next_].has_value(); }))
            return std::nullopt;
        std::optional<T> out = std::move(slots_[next_]);
        slots_[next_++].reset();
        return out;
    }

    // Results taken so far.
    std::size_t taken() const { return next_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::optional<T>> slots_;
    std::size_t next_ = 0;
};

} // namespace pdx
