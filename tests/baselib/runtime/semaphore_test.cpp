#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "baselib/runtime/semaphore.h"

namespace {

using namespace std::chrono_literals;

TEST(Semaphore, FirstAcquireWaitsForARelease) {
    Semaphore s(1);
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        s.acquire();
        passed = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(passed);
    s.release();
    waiter.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(s.available(), 0);
}

// A semaphore banks releases up to its capacity and drops the rest.
TEST(Semaphore, BanksAtMostItsCapacity) {
    struct {
        int32_t capacity; // 0: made with the default capacity
        int32_t releases;
        int32_t banked;
    } cases[] = {{1, 2, 1}, {1, 1, 1}, {3, 2, 2}, {3, 7, 3}, {0, 9, 8}, {0, 8, 8}, {0, 0, 0}};
    for (const auto &c : cases) {
        Semaphore made(c.capacity > 0 ? c.capacity : 1);
        Semaphore defaulted;
        Semaphore &s = c.capacity > 0 ? made : defaulted;
        EXPECT_EQ(s.available(), 0);
        for (int32_t i = 0; i < c.releases; ++i)
            s.release();
        EXPECT_EQ(s.available(), c.banked) << c.capacity << " " << c.releases;
        for (int32_t i = 0; i < c.banked; ++i)
            s.acquire(); // none of these may block
        EXPECT_EQ(s.available(), 0);
        EXPECT_STREQ(s.tag, "SEM");
    }
}

// After the banked releases are used up the next acquire waits again.
TEST(Semaphore, DroppedReleasesDoNotLetAnExtraAcquireThrough) {
    Semaphore s(1);
    s.release();
    s.release(); // lost
    s.acquire();
    std::atomic<int> passed{0};
    std::thread waiter([&] {
        s.acquire();
        ++passed;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passed, 0);
    s.release();
    waiter.join();
    EXPECT_EQ(passed, 1);
}

// Hand-overs back and forth, the way a pool and its workers use them: none may be lost,
// whether the other side is polling or asleep when it comes.
TEST(Semaphore, NoHandOverIsLost) {
    constexpr int rounds = 5000;
    Semaphore ping(1), pong(1);
    int32_t seen = 0;
    std::thread partner([&] {
        for (int i = 0; i < rounds; ++i) {
            ping.acquire();
            ++seen;
            if (i % 500 == 0) std::this_thread::sleep_for(1ms); // now and then asleep
            pong.release();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        ping.release();
        pong.acquire();
    }
    partner.join();
    EXPECT_EQ(seen, rounds);
    EXPECT_EQ(ping.available(), 0);
    EXPECT_EQ(pong.available(), 0);
}

} // namespace

namespace {

// A waiter that owns its semaphore (a request record on its stack) destroys it as soon as its
// acquire returns, while the releasing thread may still be inside release: the releaser must
// not touch the object after that. Under the address sanitizer a late touch is a
// use-after-free.
TEST(Semaphore, TheOwnerMayDestroyItAsSoonAsItsAcquireReturns) {
    for (int round = 0; round < 2000; ++round) {
        auto *s = new Semaphore(1);
        std::thread releaser([s] { s->release(); });
        s->acquire();
        delete s;
        releaser.join();
    }
}

} // namespace
