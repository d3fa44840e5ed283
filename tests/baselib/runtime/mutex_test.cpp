/*
 * Checks the recursive Mutex: its lock count, the holder's name and slot, the number of waiters,
 * the TryLock report and the scoped MutexLock. Since the holding thread may lock again, whether
 * the lock is free has to be asked from another thread, which free_for_others does. Tests with two
 * threads wait through wait_until for a visible state instead of trusting a fixed delay.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "baselib/runtime/mutex.h"
#include "baselib/runtime/threadcontext.h"

namespace {

using namespace std::chrono_literals;

// Whether another thread could take the lock right now.
bool free_for_others(Mutex &m) {
    bool taken = false;
    std::thread other([&] {
        taken = m.tryLock("other") == 1;
        // The thread that took the lock must give it back, so this happens before the thread ends.
        if (taken) m.unlock();
    });
    other.join();
    return taken;
}

// Polls up to 400 times at 5 ms, about two seconds, and then lets a last look at the condition
// decide.
template <typename F> bool wait_until(F condition) {
    for (int i = 0; i < 400 && !condition(); ++i)
        std::this_thread::sleep_for(5ms);
    return condition();
}

TEST(Mutex, IsRecursiveAndRecordsItsHolder) {
    Mutex m;
    EXPECT_EQ(m.holder(), nullptr);
    EXPECT_EQ(m.holder_slot(), -1);
    EXPECT_EQ(m.lock("outer::f"), 1);
    EXPECT_STREQ(m.holder(), "outer::f");
    EXPECT_EQ(m.holder_slot(), thread_slot());
    EXPECT_EQ(m.lock("inner::g"), 1); // the holding thread may lock again
    EXPECT_STREQ(m.holder(), "inner::g");
    EXPECT_EQ(m.waiting(), 1); // the re-entry found a holder
    m.unlock();
    EXPECT_EQ(m.waiting(), 0);
    EXPECT_EQ(m.holder(), nullptr); // cleared although the outer lock is still held
    // Two locks need two unlocks. After the first one holder() is null, so a null holder does not
    // prove that the lock is free.
    EXPECT_FALSE(free_for_others(m));
    m.unlock();
    EXPECT_TRUE(free_for_others(m));
}

TEST(Mutex, ContentionIsCountedWhileTheSecondThreadWaits) {
    Mutex m;
    m.lock("first::holder");
    std::atomic<bool> locked{false};
    std::thread second([&] {
        m.lock("second::holder");
        locked = true;
        m.unlock();
    });
    // Once the waiter is counted the second thread has found the lock taken, and the holder's name
    // must still be that of the first thread.
    ASSERT_TRUE(wait_until([&] { return m.waiting() == 1; }));
    EXPECT_FALSE(locked);
    EXPECT_STREQ(m.holder(), "first::holder");
    m.unlock();
    second.join();
    EXPECT_TRUE(locked);
    EXPECT_EQ(m.waiting(), 0);
    EXPECT_EQ(m.holder(), nullptr);
}

std::string report_of(Mutex &m) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    m.trylock_report(stream);
    // Closing the stream brings text and size up to date, so it comes before they are read. The
    // buffer then belongs to the caller and is freed below.
    fclose(stream);
    std::string result(text, size);
    free(text);
    return result;
}

TEST(Mutex, TryLockReportTellsFreeOrHolder) {
    Mutex m;
    char address[32];
    snprintf(address, sizeof address, "%p", static_cast<void *>(&m));
    EXPECT_EQ(report_of(m), "TryLock " + std::string(address) + " is Free\n");
    // The report must not leave a holder behind when it finds the lock free.
    EXPECT_EQ(m.holder(), nullptr);

    std::atomic<bool> release{false}, held{false};
    // The lock is held on another thread because a try from the holding thread itself would
    // succeed.
    std::thread holder([&] {
        m.lock("Tasklist:push");
        held = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
        m.unlock();
    });
    ASSERT_TRUE(wait_until([&] { return held.load(); }));
    EXPECT_EQ(report_of(m), "TryLock " + std::string(address) + " is Held by Tasklist:push\n");
    release = true;
    holder.join();
}

TEST(Mutex, ScopedLockHoldsForItsScopeAndIgnoresNull) {
    Mutex m;
    {
        MutexLock guard(&m, "scope::guard");
        EXPECT_STREQ(m.holder(), "scope::guard");
        EXPECT_FALSE(free_for_others(m));
    }
    EXPECT_TRUE(free_for_others(m));
    MutexLock nothing(nullptr, "scope::none"); // must neither lock nor crash
}

} // namespace
