#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// A thread that records what it sees of itself.
class probe_thread : public BThread {
public:
    probe_thread() : BThread(stdout, stdout) {}
    int32_t seen_slot = -1;
    ThreadContext *seen_context = nullptr;
    bool on_own_slot = false;
    std::string traceback;

protected:
    void xrun() override {
        traced trace("probe_thread::xrun");
        seen_slot = thread_slot();
        seen_context = current_context();
        on_own_slot = is_thread_slot(slot);
        traceback = current_context()->trace->traceback(10);
    }
};

std::unique_ptr<probe_thread> made_by_creator() {
    traced trace("bthread_test::creator");
    return std::make_unique<probe_thread>();
}

TEST(BThread, RunsInItsOwnSlotWithTheCreatorsChain) {
    auto t = made_by_creator();
    EXPECT_GT(t->slot, 0);
    EXPECT_EQ(threadtable::identity(t->slot), threadtable::reserved_mark);
    EXPECT_EQ(threadtable::context_at(t->slot), t->context);
    EXPECT_EQ(t->context->trace->slot, t->slot);
    t->start();
    t->wait();
    EXPECT_EQ(t->seen_slot, t->slot);
    EXPECT_EQ(t->seen_context, t->context);
    EXPECT_TRUE(t->on_own_slot);
    // newest first: the thread's own frame, then the calls that created it
    EXPECT_EQ(t->traceback.rfind("-----Called from probe_thread::xrun\n"
                                 "-----Called from bthread_test::creator\n",
                                 0),
              0u)
        << t->traceback;
    int32_t slot = t->slot;
    t.reset();
    EXPECT_EQ(threadtable::identity(slot), 0u);
    EXPECT_EQ(threadtable::context_at(slot), nullptr);
}

TEST(BThread, AFreedSlotIsHandedOutAgain) {
    auto a = std::make_unique<probe_thread>();
    auto b = std::make_unique<probe_thread>();
    auto c = std::make_unique<probe_thread>();
    int32_t given[] = {a->slot, b->slot, c->slot};
    EXPECT_NE(given[0], given[1]);
    EXPECT_NE(given[1], given[2]);
    EXPECT_NE(given[0], given[2]);
    b->start(); // a thread that ran and ended gives its slot back like one that never ran
    b->wait();
    b.reset();
    auto d = std::make_unique<probe_thread>();
    EXPECT_EQ(d->slot, given[1]);
    for (auto *t : {a.get(), c.get(), d.get()})
        EXPECT_EQ(threadtable::identity(t->slot), threadtable::reserved_mark);
}

// The table holds 100 threads with the main one; one more thread object is refused, and a
// freed slot takes a new one again.
TEST(BThread, TheHundredAndFirstThreadIsRefused) {
    std::vector<std::unique_ptr<probe_thread>> threads;
    std::string refusal;
    for (int i = 0; i < threadtable::slot_count && refusal.empty(); ++i) {
        try {
            threads.push_back(std::make_unique<probe_thread>());
        } catch (const rt_exception &e) {
            refusal = e.message;
        }
    }
    EXPECT_EQ(refusal, "Too many threads: all 100 thread slots are in use");
    ASSERT_FALSE(threads.empty());
    int32_t slot = threads.back()->slot;
    threads.pop_back();
    threads.push_back(std::make_unique<probe_thread>());
    EXPECT_EQ(threads.back()->slot, slot);
}

} // namespace
