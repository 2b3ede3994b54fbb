#include "host/AMutex.h"
#include "host/ASharedObject.h"
#include "host/AThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class ICounted {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual ~ICounted() = default;
};

std::atomic<int> gDestroyed{0};

class ACounted : public ICounted {
public:
    explicit ACounted(bool raise = false) {
        if (raise)
            throw std::runtime_error("constructor refused");
    }
    ~ACounted() override { ++gDestroyed; }
};

TEST(ASharedObject, FactoryAndCounting) {
    gDestroyed = 0;
    auto* object = ASharedObject<ACounted>::Create();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetRetainCount(), 1);
    EXPECT_EQ(object->Retain(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(gDestroyed, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(gDestroyed, 1);

    // A raising constructor answers null; the sanitizer build shows nothing leaks.
    EXPECT_EQ(ASharedObject<ACounted>::Create(true), nullptr);
}

TEST(ASharedObject, LastReleasesRacingDestroyOnce) {
    for (int round = 0; round < 200; ++round) {
        gDestroyed = 0;
        auto* object = ASharedObject<ACounted>::Create();
        ASSERT_NE(object, nullptr);
        object->Retain();
        std::atomic<bool> go{false};
        std::thread a([&] {
            while (!go) {
            }
            object->Release();
        });
        std::thread b([&] {
            while (!go) {
            }
            object->Release();
        });
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(gDestroyed, 1) << "round " << round;
    }
}

TEST(ASharedPtr, AdoptRetainAndReset) {
    gDestroyed = 0;
    auto* object = ASharedObject<ACounted>::Create();
    {
        ASharedPtr<ICounted> adopted(object); // takes the factory's count
        EXPECT_EQ(object->GetRetainCount(), 1);
        {
            ASharedPtr<ICounted> borrowed(object, true);
            EXPECT_EQ(object->GetRetainCount(), 2);
            ASharedPtr<ICounted> copy = borrowed;
            EXPECT_EQ(object->GetRetainCount(), 3);
        }
        EXPECT_EQ(object->GetRetainCount(), 1);
        auto* other = ASharedObject<ACounted>::Create();
        adopted.Reset(other);
        EXPECT_EQ(gDestroyed, 1);
    }
    EXPECT_EQ(gDestroyed, 2);
}

TEST(ACondition, TimedWaitTimesOutWhenNobodySignals) {
    AMutex mutex;
    ACondition condition;
    AMutexLocker lock(mutex);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(condition.Wait(mutex, 200000));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 190);
}

TEST(ACondition, WakeUpsEndTheWait) {
    // Timeout 0 and all ones wait without limit; a finite one answers true when woken.
    for (uint64_t timeout : {uint64_t(0), ACondition::kWaitForever, uint64_t(60000000)}) {
        AMutex mutex;
        ACondition condition;
        bool ready = false;
        std::thread signaller([&] {
            AMutexLocker lock(mutex);
            ready = true;
            condition.Broadcast();
        });
        {
            AMutexLocker lock(mutex);
            while (!ready)
                condition.Wait(mutex, timeout);
        }
        signaller.join();
        EXPECT_TRUE(ready) << timeout;
    }
}

TEST(AMutex, RecursiveAndEarlyUnlock) {
    AMutex recursive(true);
    EXPECT_TRUE(recursive.Lock());
    EXPECT_TRUE(recursive.Lock());
    EXPECT_EQ(recursive.Unlock(), 0);
    EXPECT_EQ(recursive.Unlock(), 0);

    AMutex plain;
    {
        AMutexLocker lock(plain);
        lock.Unlock();
        // Unlocked early: another thread can take it while the locker is still in scope.
        std::thread other([&] {
            EXPECT_TRUE(plain.Lock());
            plain.Unlock();
        });
        other.join();
    }
}

class ACountingBody : public IThreadBody {
public:
    void Run() override {
        ++fRuns;
        AMutexLocker lock(fMutex);
        while (!fRelease)
            fCondition.Wait(fMutex, 0);
    }
    void Let() {
        AMutexLocker lock(fMutex);
        fRelease = true;
        fCondition.Broadcast();
    }
    std::atomic<int> fRuns{0};
    AMutex fMutex;
    ACondition fCondition;
    bool fRelease = false;
};

TEST(AThread, StartTwiceStartsOneThreadAndRestartsAfterJoin) {
    ACountingBody body;
    AThread thread(&body);
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());
    EXPECT_TRUE(thread.IsStarted());
    body.Let();
    thread.Join();
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_EQ(body.fRuns, 1);

    EXPECT_TRUE(thread.Start());
    thread.Join();
    EXPECT_EQ(body.fRuns, 2);

    AThread empty(nullptr);
    EXPECT_TRUE(empty.Start());
    empty.Join();
}

} // namespace
