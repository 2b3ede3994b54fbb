// Locks of one process: one holder at a time, a holder asking again, waits with a limit, unlocking
// by another thread.

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/NSLock.h>
#include <foundation/QVClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(Lock, OneHolderAtATimeAndTheHolderIsToldNoWhenItAsksAgain) {
    NSAutoreleasePool pool;
    NSRef<NSLock*> lock = NSRef<NSLock*>::adopt(NSLock::alloc()->init());
    EXPECT_FALSE(lock->isLocked());
    ASSERT_TRUE(lock->tryLock());
    EXPECT_TRUE(lock->isLocked());
    EXPECT_FALSE(lock->tryLock()); // the holder itself: no, and no deadlock
    bool other = true;
    std::thread([&] { other = lock->tryLock(); }).join();
    EXPECT_FALSE(other);
    // A thread that does not hold it cannot give it back.
    std::thread([&] { lock->unlock(); }).join();
    EXPECT_TRUE(lock->isLocked());
    lock->unlock();
    EXPECT_FALSE(lock->isLocked());
    std::thread([&] {
        other = lock->tryLock();
        lock->unlock();
    }).join();
    EXPECT_TRUE(other);
}

TEST(Lock, ThreadsThatCountUnderItLoseNoStep) {
    NSAutoreleasePool pool;
    NSRef<NSLock*> lock = NSRef<NSLock*>::adopt(NSLock::alloc()->init());
    long count = 0; // plain: only the lock keeps the steps apart
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                lock->lock();
                ++count;
                lock->unlock();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(count, 20000);
}

TEST(Lock, AWaitWithALimitEndsAtTheLimitOrWhenTheLockIsFree) {
    NSAutoreleasePool pool;
    NSRef<NSLock*> lock = NSRef<NSLock*>::adopt(NSLock::alloc()->init());
    lock->lock();
    bool got = true;
    auto start = std::chrono::steady_clock::now();
    std::thread([&] { got = lock->lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(0.2)); }).join();
    EXPECT_FALSE(got);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        NSAutoreleasePool threadPool;
        waiting = true;
        got = lock->lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(30));
        lock->unlock();
    });
    while (!waiting) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lock->unlock();
    waiter.join();
    EXPECT_TRUE(got);

    // A date in the past takes a free lock and gives up on a held one at once.
    EXPECT_TRUE(lock->lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(-1)));
    std::thread([&] { got = lock->lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(-1)); }).join();
    EXPECT_FALSE(got);
    lock->unlock();
}

} // namespace
