// SPDX-License-Identifier: MIT
// The worker threads every parallel part of the engine and the window runs
// on: items handed out once each and in order, results taken in order
// whatever order they are made in, the first error thrown to the caller,
// cancel, and threads joined however the run ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "files/parallel.h"

namespace {

TEST(Workers, HandsOutEveryItemOnceInOrderAndTakesResultsInOrder)
{
    for (const unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        constexpr std::size_t kItems = 1000;
        pdx::InOrder<std::size_t> results(kItems);
        std::vector<std::atomic<int>> seen(kItems);
        std::mutex m;
        std::vector<std::vector<std::size_t>> perThread(threads);
        pdx::Workers run;
        run.start(threads, [&](unsigned w) {
            for (std::size_t i = run.take(kItems); i < kItems; i = run.take(kItems)) {
                ++seen[i];
                {
                    std::lock_guard lock(m);
                    perThread[w - 1].push_back(i);
                }
                if (i % 7 == 0)
                    std::this_thread::yield(); // later items often finish first
                results.put(i, i * i);
            }
        });
        std::vector<std::size_t> taken;
        while (std::optional<std::size_t> r = results.take(run))
            taken.push_back(*r);
        run.join();
        ASSERT_EQ(taken.size(), kItems);
        for (std::size_t i = 0; i < kItems; ++i) {
            EXPECT_EQ(taken[i], i * i);
            EXPECT_EQ(seen[i].load(), 1);
        }
        // Each thread got its items in increasing order.
        for (const auto& items : perThread)
            EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
    }
}

TEST(Workers, TheFirstErrorWinsCancelsTheRunAndReachesTheCaller)
{
    pdx::Workers run;
    pdx::InOrder<int> results(100000);
    std::atomic<int> after{0};
    run.start(3, [&](unsigned) {
        for (std::size_t i = run.take(100000); i < 100000; i = run.take(100000)) {
            if (i == 10)
                throw std::runtime_error("item 10");
            if (i > 10 && run.cancelled())
                ++after;
            results.put(i, int(i));
        }
    });
    // The taker stops at the missing result at the latest: the run was
    // cancelled.
    int got = 0;
    while (results.take(run))
        ++got;
    EXPECT_LE(got, 10);
    try {
        run.join();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 10");
    }
    // Only the items a thread had already taken ran after the cancel.
    EXPECT_LE(after.load(), 3);
    // A later run starts afresh.
    std::atomic<int> sum{0};
    run.start(2, [&](unsigned) {
        for (std::size_t i = run.take(10); i < 10; i = run.take(10))
            sum += int(i);
    });
    run.join();
    EXPECT_EQ(sum.load(), 45);
}

TEST(Workers, CallerWorksTooAndItsErrorIsTheRunsOnlyWhenFirst)
{
    pdx::Workers run;
    std::atomic<bool> threadFailed{false};
    run.start([&] {
        threadFailed = true;
        throw std::runtime_error("thread");
    });
    while (!threadFailed)
        std::this_thread::yield();
    while (!run.cancelled())
        std::this_thread::yield();
    run.work([] { throw std::logic_error("caller"); });
    EXPECT_THROW(run.join(), std::runtime_error);
    run.work([] { throw std::logic_error("caller"); });
    EXPECT_TRUE(run.cancelled());
    EXPECT_THROW(run.join(), std::logic_error);
}

TEST(Workers, ThreadsAreJoinedWhenTheCallerLeavesEarly)
{
    std::atomic<int> running{0};
    std::atomic<int> ended{0};
    std::condition_variable cv;
    std::mutex m;
    try {
        pdx::Workers run;
        run.start(2, [&](unsigned) {
            ++running;
            std::unique_lock lock(m);
            run.wait(cv, lock, [] { return false; }); // until cancelled
            ++ended;
        });
        while (running < 2)
            std::this_thread::yield();
        throw std::runtime_error("the caller leaves");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ended.load(), 2);
}

TEST(Workers, CoreCountStaysWithinItsBounds)
{
    EXPECT_EQ(pdx::coreCount(1), 1u);
    EXPECT_EQ(pdx::coreCount(0), 1u);
    const unsigned four = pdx::coreCount(4);
    EXPECT_GE(four, 1u);
    EXPECT_LE(four, 4u);
}

} // namespace
