/*
 * Drives a Progress box through the calls a computation makes and reads it back with take_view, as
 * a display would. A call that alters what is shown sets the changed mark; take_view fills in the
 * view, clears the mark, and returns false when no mark was set. Counts have no effect until start
 * has opened a step.
 */
#include "baselib/runtime/progress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(ProgressTest, CountsChangeNothingBeforeAStepOrWhenNotPositive) {
    Progress box;
    box.update(5);
    box.increment(3);
    EXPECT_EQ(box.current(), 0);
    EXPECT_EQ(box.changed.load(), 0);
    progress_view view;
    EXPECT_FALSE(box.take_view(view));

    box.start("Solve", 10, true);
    // start has set the mark itself, so it is cleared by hand; otherwise the check below could not
    // tell whether the increments set it.
    box.changed = 0;
    box.increment(0);
    box.increment(-3);
    EXPECT_EQ(box.current(), 0);
    EXPECT_EQ(box.changed.load(), 0);
}

TEST(ProgressTest, UpdateWithTheSameCountMarksAChangeOnce) {
    Progress box;
    box.start("Solve", 10, true);
    progress_view view;
    ASSERT_TRUE(box.take_view(view));
    box.update(4);
    EXPECT_EQ(box.changed.load(), 1);
    ASSERT_TRUE(box.take_view(view));
    box.update(4);
    EXPECT_EQ(box.changed.load(), 0);
}

TEST(ProgressTest, TheBarShowsThePercentageOfTheTotalAndTheTextTheCount) {
    struct step {
        int32_t total, count;
        bool percent;
        int32_t fill;
    };
    // The fill stops at 100 while the count passes through as given: 30 of 10 gives fill 100 and
    // count 30. In the last row 40000000 * 100 is 4000000000, above the int32_t limit of
    // 2147483647.
    const step steps[] = {
        {250, 125, false, 50},          // half way: text 125, bar half full
        {3, 1, true, 33},               // (100 + 1) / 3
        {10, 30, false, 100},           // above the total: a full bar
        {50000000, 40000000, true, 80}, // large counts do not wrap
    };
    for (const step &s : steps) {
        Progress box;
        box.start("Assemble", s.total, s.percent);
        box.update(s.count);
        progress_view view;
        ASSERT_TRUE(box.take_view(view));
        EXPECT_EQ(view.progress, s.fill) << s.total << " " << s.count;
        EXPECT_EQ(view.count, s.count);
        EXPECT_EQ(view.percent, s.percent);
        EXPECT_EQ(box.changed.load(), 0);
    }
}

TEST(ProgressTest, TheTitleIsACopyAppliedOnceAndANullLabelIsEmpty) {
    Progress box;
    char label[16];
    strcpy(label, "Mesh Generation");
    box.start(label, 100, true);
    // Fifteen letters and the terminator fill the 16 bytes exactly.
    strcpy(label, "XXXXXXXXXXXXXXX"); // the caller's buffer changes before the repaint
    progress_view view;
    ASSERT_TRUE(box.take_view(view));
    EXPECT_TRUE(view.retitle);
    EXPECT_EQ(view.title, "Mesh Generation");
    box.update(3);
    ASSERT_TRUE(box.take_view(view));
    EXPECT_FALSE(view.retitle);

    box.busy(nullptr);
    progress_view busy;
    ASSERT_TRUE(box.take_view(busy));
    EXPECT_TRUE(busy.retitle);
    EXPECT_TRUE(busy.busy);
    EXPECT_EQ(busy.title, "");
}

TEST(ProgressTest, IdleTakesTheBoxOutOfTheLayout) {
    Progress box;
    EXPECT_EQ(box.active.load(), 1);
    box.idle();
    EXPECT_EQ(box.active.load(), 0);
    EXPECT_EQ(box.changed.load(), 1);
}

TEST(ProgressTest, IncrementsFromManyThreadsAllCount) {
    Progress box;
    box.start("Residual", 1 << 30, false);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&box] {
            for (int i = 0; i < 1000; ++i)
                box.increment(2);
        });
    for (auto &w : workers)
        w.join();
    // 4 threads * 1000 rounds * 2 = 8000; an increment lost between two threads would leave less.
    // The joins come first so that no worker is still counting.
    EXPECT_EQ(box.current(), 8000);
}

} // namespace
