/*
 * Exercises the call-trace table, its scope guard and the per-thread contexts through GoogleTest.
 * The TBtable tests build local tables and drive them directly: entering pushes a name, leaving
 * pops it, and traceback or chain turns the live names into text, newest first. The later tests go
 * through current_context(), whose trace table the traced guard fills and from which a raised
 * rt_exception takes its traceback. Those tests share process-wide state, namely the main thread's
 * context and the slot table, so each must put back the depth, byte count and slots it takes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// Twenty distinct names, so that cycling through them with i % 20 never puts equal neighbours on
// the stack; equal neighbours would fold into one counted line and upset the line counts.
const char *const names[] = {"f::a", "f::b", "f::c", "f::d", "f::e", "f::f", "f::g",
                             "f::h", "f::i", "f::j", "f::k", "f::l", "f::m", "f::n",
                             "f::o", "f::p", "f::q", "f::r", "f::s", "f::t"};

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
int count_lines(const char *text) {
    int n = 0;
    for (const char *p = text; *p; ++p)
        n += *p == '\n';
    return n;
}

// The stack grows downward: top is the index of the newest entry, and depth is capacity minus top.
// The first enter allocates 64 slots and fills index 63.
TEST(TBtable, GrowsByBlocksKeepingTheLiveStackAtItsEnd) {
    TBtable t;
    t.enter("x::first");
    EXPECT_EQ(t.capacity, 64);
    EXPECT_EQ(t.top, 63);
    EXPECT_STREQ(t.entries[63], "x::first");
    for (int i = 1; i < 64; ++i)
        t.enter(names[i % 20]);
    EXPECT_EQ(t.top, 0);
    // With top at 0 the block is full, so this enter adds 64 slots and moves the live entries to
    // the new end. The oldest goes from 63 to 127, the new name lands at 63, and depth is 128 - 63
    // = 65.
    t.enter("x::grown");
    EXPECT_EQ(t.capacity, 128);
    EXPECT_EQ(t.top, 63);
    EXPECT_STREQ(t.entries[127], "x::first");
    EXPECT_STREQ(t.entries[63], "x::grown");
    EXPECT_EQ(t.depth(), 65);
}

// Repeated names each take an entry here; folding happens only when the text is made. The refused
// enter must leave the table as it was, at full depth with the old name on top.
TEST(TBtable, OverflowPast8192EntriesIsRefused) {
    TBtable t;
    for (int i = 0; i < TBtable::max_entries; ++i)
        t.enter("deep::call");
    try {
        t.enter("deep::one_more");
        FAIL() << "no overflow";
    } catch (const rt_exception &e) {
        EXPECT_EQ(e.kind, rt_error);
        EXPECT_STREQ(e.message, "TRACEBACK OVERFLOW.");
    }
    EXPECT_EQ(t.capacity, 8192);
    EXPECT_EQ(t.depth(), 8192);
    EXPECT_STREQ(t.entry_at(0), "deep::call");
}

TEST(TBtable, RecursionCollapsesIntoOneCountedLine) {
    TBtable t;
    t.enter("main::outer");
    for (int i = 0; i < 5; ++i)
        t.enter("rec::descend");
    // The count is padded to three digits, so "(  5)" is as wide as the "-----" that marks a
    // single call.
    EXPECT_STREQ(t.traceback(10), "(  5)Called from rec::descend\n-----Called from main::outer\n");
}

TEST(TBtable, TracebackHasAtMostNPlusOneLines) {
    TBtable t;
    for (const char *n : names)
        t.enter(n);
    const char *text = t.traceback(10);
    EXPECT_EQ(count_lines(text), 11);
    // 22 is the full length of the line with its newline, so the newest name must come first and
    // stand alone.
    EXPECT_EQ(strncmp(text, "-----Called from f::t\n", 22), 0);
    EXPECT_EQ(count_lines(t.traceback(3)), 4);
}

TEST(TBtable, TextStaysBelowItsLimitAndLongNamesAreCut) {
    TBtable t;
    std::string longname(200, 'n');
    // Each of these names makes a 22-character line, so 60 of them would need 1320 characters and
    // the 1024 limit, not the argument of 100, ends the text.
    for (int i = 0; i < 60; ++i)
        t.enter(names[i % 20]);
    t.enter(longname.c_str());
    const char *text = t.traceback(100);
    EXPECT_LT(strlen(text), 1024u);
    // the cut line still ends its line
    EXPECT_EQ(strlen(text) > 0 && text[strlen(text) - 1] == '\n', true);
    // The newline sits at index line_size - 2, so a cut line is line_size - 1 characters long with
    // its newline, leaving room for a terminator within line_size.
    EXPECT_EQ(strchr(text, '\n') - text, TBtable::line_size - 2);
}

TEST(TBtable, EmptyAndBareTables) {
    TBtable t;
    // A table never entered gives the "no data" text, whereas one entered and then emptied gives
    // an empty string below.
    EXPECT_STREQ(t.traceback(), "*NO TRACEBACK DATA*");
    EXPECT_STREQ(t.chain(5), "*NO TRACEBACK DATA*");
    EXPECT_EQ(t.entry_at(0), nullptr);
    EXPECT_STREQ(t.name_at(0), "(null)");
    t.enter("a::b");
    t.leave("a::b");
    EXPECT_STREQ(t.traceback(), "");
    EXPECT_EQ(t.entry_at(0), nullptr);
}

TEST(TBtable, ChainListsNewestFirst) {
    TBtable t;
    t.enter("a::one");
    t.enter("a::two");
    t.enter("a::three");
    EXPECT_STREQ(t.chain(2), "<-a::three <-a::two ");
    EXPECT_STREQ(t.chain(10), "<-a::three <-a::two <-a::one ");
}

TEST(TBtable, MismatchedLeaveReportsAndKeepsTheEntry) {
    TBtable t;
    static const char *const mine = "m::mine";
    static const char *const other = "m::other";
    t.enter(mine);
    try {
        t.leave(other);
        FAIL() << "no stack error";
    } catch (const rt_exception &e) {
        char expected[256];
        snprintf(expected, sizeof expected, "STACK ERROR LEAVING %p(%p)%s\nTOP ENTRY IS (%p)%s",
                 static_cast<void *>(&t), static_cast<const void *>(other), other,
                 static_cast<const void *>(mine), mine);
        EXPECT_STREQ(e.message, expected);
    }
    EXPECT_EQ(t.depth(), 1);
    // EXPECT_EQ on char pointers compares addresses: the table holds the caller's pointer, not a
    // copy, so a name must outlive its entry.
    EXPECT_EQ(t.entry_at(0), mine);
}

// Unwinding pops the entries above the given name and keeps the name itself; a name that is not
// found empties the table.
TEST(TBtable, UnwindToStopsAtTheNameOrEmpties) {
    TBtable t;
    static const char *const loop = "worker::loop";
    t.enter(loop);
    t.enter("a::b");
    t.enter("a::c");
    t.unwind_to(loop);
    EXPECT_EQ(t.entry_at(0), loop);
    t.unwind_to("not::there");
    EXPECT_TRUE(t.empty());
}

// A pending kind is raised by enter before the new name is pushed, so depth stays 1, and it is
// cleared so that the following enter does not throw again.
TEST(TBtable, PendingKindIsThrownAtTheNextEnter) {
    TBtable t;
    t.enter("a::outer");
    t.pending = 1;
    try {
        t.enter("a::inner");
        FAIL() << "pending not thrown";
    } catch (const rt_exception &e) {
        EXPECT_EQ(e.kind, 1);
    }
    EXPECT_EQ(t.pending, 0);
    EXPECT_EQ(t.depth(), 1);
    EXPECT_STREQ(t.entry_at(0), "a::outer");
}

// The deferred end of a run carries what ended it; the next deferred exception without a
// message does not take the last one's.
TEST(TBtable, ADeferredExceptionCarriesItsMessage) {
    TBtable t;
    t.enter("a::outer");
    // The cast gives both list elements the type const char *; a bare nullptr would stop the
    // list's type from being deduced.
    for (const char *message : {"Cell 1 Is Inverted!", static_cast<const char *>(nullptr)}) {
        t.defer(1, message);
        try {
            t.enter("a::inner");
            FAIL() << "pending not thrown";
        } catch (const rt_exception &e) {
            EXPECT_EQ(e.kind, 1);
            // EXPECT_STREQ tells a null pointer from "", so both sides are mapped to "" when null.
            EXPECT_STREQ(e.message ? e.message : "", message ? message : "");
        }
        EXPECT_EQ(t.pending, 0);
    }
    EXPECT_EQ(t.depth(), 1);
}

TEST(TBtable, CopyForANewThreadContinuesTheCreatorsChain) {
    TBtable creator;
    creator.enter("gui::start");
    creator.enter("gui::spawn");
    TBtable copy(creator);
    copy.enter("thread::body");
    EXPECT_STREQ(copy.traceback(), "-----Called from thread::body\n-----Called from gui::spawn\n"
                                   "-----Called from gui::start\n");
    EXPECT_EQ(creator.depth(), 2);
    EXPECT_EQ(copy.pending, 0);
}

void traced_thrower() {
    traced trace("test::traced_thrower");
    trap_error("boom");
}

TEST(Traced, GuardBalancesTheTableWhenAnExceptionPasses) {
    TBtable *t = current_context()->trace;
    int before = t->depth();
    try {
        traced_thrower();
    } catch (const rt_exception &e) {
        // The guard has already popped its entry when this handler runs, so the name can only be
        // here because the text was made at the raise, before unwinding.
        EXPECT_EQ(strncmp(e.traceback, "-----Called from test::traced_thrower\n", 38), 0);
    }
    EXPECT_EQ(t->depth(), before);
}

// A thread the system did not start answers slot 0, but gets a context and trace table of
// its own at its first call: several such threads used to write slot 0's scratch buffer,
// trace table and byte counter at once.
TEST(ThreadContext, MainThreadIsSlotZeroAndStrangersGetContextsOfTheirOwn) {
    EXPECT_EQ(thread_slot(), 0);
    EXPECT_TRUE(is_thread_slot(0));
    ThreadContext *main_context = current_context();
    const uint64_t main_bytes = main_context->bytes_in_use;
    const int32_t main_depth = main_context->trace->depth();
    constexpr int strangers = 4;
    ThreadContext *seen[strangers] = {};
    bool same_again[strangers] = {}, gui[strangers] = {};
    int32_t slots[strangers] = {};
    std::string tracebacks[strangers];
    std::vector<std::thread> threads;
    std::atomic<int> arrived{0};
    for (int k = 0; k < strangers; ++k)
        threads.emplace_back([&, k] {
            seen[k] = current_context();
            same_again[k] = current_context() == seen[k];
            gui[k] = is_thread_slot(0);
            slots[k] = thread_slot();
            // The 16 bytes added per round come to 320000 and are taken off after the loop. These
            // updates are not atomic, so they rely on each thread having its own context.
            for (int i = 0; i < 20000; ++i) {
                seen[k]->bytes_in_use += 16;
                traced step("test::stranger_step");
                snprintf(seen[k]->scratch, ThreadContext::scratch_size, "%d", i);
            }
            seen[k]->bytes_in_use -= 20000 * 16;
            try {
                traced_thrower();
            } catch (const rt_exception &e) {
                tracebacks[k] = e.traceback;
            }
            // All alive at once: a context freed at a thread's end may be made again at the
            // same address for the next.
            ++arrived;
            while (arrived.load() < strangers)
                std::this_thread::yield();
        });
    for (std::thread &t : threads)
        t.join();
    for (int k = 0; k < strangers; ++k) {
        EXPECT_NE(seen[k], main_context) << k;
        EXPECT_NE(seen[k], nullptr) << k;
        EXPECT_TRUE(same_again[k]) << k;
        EXPECT_TRUE(gui[k]) << k; // the scan finds no slot of its own
        EXPECT_EQ(slots[k], 0) << k;
        // The whole text is compared: a stranger's table starts empty and inherits nothing from
        // the main thread.
        EXPECT_EQ(tracebacks[k], "-----Called from test::traced_thrower\n") << k;
        for (int j = 0; j < k; ++j)
            EXPECT_NE(seen[k], seen[j]);
    }
    EXPECT_EQ(main_context->bytes_in_use, main_bytes);
    EXPECT_EQ(main_context->trace->depth(), main_depth);
    EXPECT_GE(main_context->bytes_in_use, 1024u);
}

// A registered thread has its own context and table; an exception raised on it carries that
// thread's traceback, which continues from its creator's.
TEST(ThreadContext, RegisteredThreadRaisesWithItsOwnTraceback) {
    traced trace("test::creator");
    // The copy is taken while the guard above is active, which puts "test::creator" into the
    // worker's traceback.
    auto *table = new TBtable(*current_context()->trace);
    auto *context = new ThreadContext(stdout, stdout, table, 0);
    int32_t slot = threadtable::reserve_slot(context);
    ASSERT_GT(slot, 0);
    std::string traceback;
    int32_t seen_slot = -1;
    bool refused = false;
    std::thread worker([&] {
        // The slot is reserved by the creator, but the worker must claim it before thread_slot()
        // answers with it.
        threadtable::claim_slot(slot);
        seen_slot = thread_slot();
        refused = false;
        try {
            check_thread("GUIthing");
        } catch (const rt_exception &e) {
            refused = strcmp(e.message, "Call GUIthing from wrong thread!") == 0;
        }
        try {
            traced_thrower();
        } catch (const rt_exception &e) {
            traceback = e.traceback;
        }
    });
    worker.join();
    // The slot is released after the join and before the context is deleted, so the slot table
    // never refers to a dead context.
    threadtable::free_slot(slot);
    delete context;
    delete table;
    EXPECT_EQ(seen_slot, slot);
    EXPECT_TRUE(refused);
    EXPECT_EQ(traceback.rfind("-----Called from test::traced_thrower\n", 0), 0u);
    EXPECT_NE(traceback.find("test::creator"), std::string::npos);
}

TEST(ThreadContext, The101stThreadIsRefused) {
    std::vector<int32_t> taken;
    std::vector<ThreadContext *> contexts;
    bool refused = false;
    try {
        // Slot 0 is the main thread's, so asking for slot_count more must run out before the loop
        // ends.
        for (int i = 0; i < threadtable::slot_count; ++i) {
            auto *c = new ThreadContext(stdout, stdout, nullptr, 0);
            // Stored before the reservation, so that the context whose reservation throws is
            // deleted below too.
            contexts.push_back(c);
            taken.push_back(threadtable::reserve_slot(c));
        }
    } catch (const rt_exception &e) {
        refused = true;
        EXPECT_STREQ(e.message, "Too many threads: all 100 thread slots are in use");
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(threadtable::slots_in_use(), threadtable::slot_count);
    for (int32_t s : taken)
        threadtable::free_slot(s);
    for (auto *c : contexts)
        delete c;
    // freed slots are handed out again
    ThreadContext c(stdout, stdout, nullptr, 0);
    int32_t again = threadtable::reserve_slot(&c);
    EXPECT_GT(again, 0);
    threadtable::free_slot(again);
}

TEST(ThreadContext, MemoryInUseSumsSlotsInKilobytes) {
    int32_t kb[threadtable::slot_count] = {};
    int32_t total = memory_in_use(kb, threadtable::slot_count - 1);
    // The shift rounds down to whole kilobytes: 2047 bytes count as 1.
    EXPECT_EQ(kb[0], static_cast<int32_t>(current_context()->bytes_in_use >> 10));
    EXPECT_GE(total, kb[0]);
}

TEST(DebugStreams, UnopenableFileGivesStandardOutput) {
    // A file that cannot be opened falls back to stdout instead of returning null.
    EXPECT_EQ(debug_open("/nonexistent/dir/x.dbg"), stdout);
    debug_close(nullptr);
}

} // namespace
