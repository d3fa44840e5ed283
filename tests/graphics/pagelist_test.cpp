/*
 * Checks that swapping, merging and releasing a set of three drawing lists gives the same result
 * whichever thread asks. On the GUI thread, or with no GUI at all, the operation runs at once;
 * from another thread it is queued and the caller waits. A fake GUI holds that queue, and the
 * test's own thread serves a stated number of requests, releasing each poster after its operation.
 * The drawing thread records the displayed words after each step, and the test reads those records
 * once the thread has ended.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/semaphore.h"
#include "baselib/runtime/threadcontext.h"
#include "graphics/pagelist.h"
#include "storedfile.h"

namespace {

using storedfile::display_words;
using storedfile::load_words;
using words = std::vector<uint32_t>;

// A GUI thread for the tests: other threads queue their list operations, the test's own
// thread (the GUI thread, slot 0) runs them and lets the poster go on.
class fake_gui : public pagelist_tasks {
public:
    struct task {
        int32_t code;
        PageList *lists;
        // Points at a semaphore on the poster's stack, so it must not be touched once it has been
        // released.
        Semaphore *done;
        // Set only for code 24; the other requests leave it null and the position 0.
        bfilio *out;
        int32_t position;
    };

    void swap(PageList *lists) override { post(42, lists); }
    void merge(PageList *lists) override { post(43, lists); }
    void erase(PageList *lists) override { post(44, lists); }
    void write_stored(PageList *lists, bfilio &out, int32_t position) override {
        post(24, lists, &out, position);
    }

    // Runs n tasks as they come, recording their codes and whether each ran on the GUI thread.
    void serve(int32_t n) {
        // n has to match the number of requests the other thread makes: if fewer come, the wait
        // below never ends, and if more come, a poster stays blocked.
        for (int32_t i = 0; i < n; ++i) {
            std::unique_lock<std::mutex> hold(lock_);
            // The condition also covers a request queued before this thread got here, whose
            // notification nobody was waiting for.
            arrived_.wait(hold, [this] { return !queue_.empty(); });
            task t = queue_.front();
            queue_.pop_front();
            // The lock is given up before the operation runs, so other threads can queue
            // meanwhile.
            hold.unlock();
            codes.push_back(t.code);
            // Once false it stays false, so a single check at the end covers every request.
            on_gui_thread = on_gui_thread && is_thread_slot(gui_slot);
            if (t.code == 42) t.lists->swap();
            if (t.code == 43) t.lists->merge();
            if (t.code == 44) t.lists->erase();
            if (t.code == 24) t.lists->write_stored(*t.out, t.position);
            // Comes last: the poster reads the lists as soon as it goes on, and its semaphore may
            // then be gone.
            t.done->release();
        }
    }

    std::vector<int32_t> codes;
    bool on_gui_thread = true;

private:
    void post(int32_t code, PageList *lists, bfilio *out = nullptr, int32_t position = 0) {
        Semaphore done(1);
        {
            std::lock_guard<std::mutex> hold(lock_);
            queue_.push_back({code, lists, &done, out, position});
        }
        arrived_.notify_one();
        // Keeps the semaphore and the caller's lists alive while the request is being served.
        done.acquire();
    }

    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<task> queue_;
};

// A drawing thread: draws a picture, publishes it, draws more and merges it, then lets the
// lists go; it records what it found after each step it waited for.
class drawing_thread : public BThread {
public:
    drawing_thread(PageList *lists, pagelist_tasks *gui)
        : BThread(stdout, stdout), lists_(lists), gui_(gui) {}

    words shown_after_swap;
    words shown_after_merge;
    bool released = false;

protected:
    void xrun() override {
        lists_->PlotList->put_move(1, 2);
        lists_->GridList->put_text("grid");
        // Each post returns only after the operation is done, so the display can be read on the
        // next line without a lock.
        lists_->post_swap(gui_);
        shown_after_swap = display_words(*lists_->PlotList);
        lists_->PlotList->put_draw(3, 4);
        lists_->post_merge(gui_);
        shown_after_merge = display_words(*lists_->PlotList);
        lists_->release(gui_);
        released = !lists_->PlotList && !lists_->GridList && !lists_->LabelList;
    }

private:
    PageList *lists_;
    pagelist_tasks *gui_;
};

// Lists store floats as raw 32-bit words, so expected coordinates are compared by their bits, next
// to the item heads.
uint32_t f(float x) {
    return std::bit_cast<uint32_t>(x);
}

TEST(PageList, OtherThreadsGoThroughTheGuiThreadAndWait) {
    fake_gui gui;
    PageList lists;
    drawing_thread drawer(&lists, &gui);
    drawer.start();
    // One request each for the swap, the merge and the release; the release arrives as an erase,
    // code 44.
    gui.serve(3);
    drawer.wait();
    EXPECT_EQ(gui.codes, (std::vector<int32_t>{42, 43, 44}));
    EXPECT_TRUE(gui.on_gui_thread);
    // An item head has the argument count in its upper half and the opcode in its lower:
    // 0x00020004 is opcode 4 with two words.
    EXPECT_EQ(drawer.shown_after_swap, (words{0x00020004, f(1), f(2)}));
    EXPECT_EQ(drawer.shown_after_merge, (words{0x00020004, f(1), f(2), 0x00020006, f(3), f(4)}));
    EXPECT_TRUE(drawer.released);
}

// On the GUI thread, and on any thread when there is no GUI, the operations run at once.
TEST(PageList, TheGuiThreadAndGuiLessThreadsRunTheOperationsThemselves) {
    fake_gui gui;
    PageList here;
    here.PlotList->put_move(1, 2);
    here.post_swap(&gui);
    EXPECT_EQ(display_words(*here.PlotList), (words{0x00020004, f(1), f(2)}));
    here.release(&gui);
    EXPECT_EQ(here.PlotList, nullptr);
    // A request queued here would hang the test, since this thread is the one that would have to
    // serve it.
    EXPECT_TRUE(gui.codes.empty());

    PageList alone;
    drawing_thread drawer(&alone, nullptr);
    drawer.start();
    drawer.wait();
    EXPECT_EQ(drawer.shown_after_merge, (words{0x00020004, f(1), f(2), 0x00020006, f(3), f(4)}));
    EXPECT_TRUE(drawer.released);
}

TEST(PageList, OperationsApplyToTheThreeListsInOrder) {
    PageList lists;
    EXPECT_EQ(lists.list(0), lists.PlotList);
    EXPECT_EQ(lists.list(1), lists.GridList);
    EXPECT_EQ(lists.list(2), lists.LabelList);
    EXPECT_EQ(lists.list(3), nullptr);
    EXPECT_EQ(lists.list(-1), nullptr);
    for (int32_t i = 0; i < 3; ++i)
        lists.list(i)->put_movep(i, i);
    lists.swap();
    for (int32_t i = 0; i < 3; ++i) {
        // Pixel moves keep their coordinates as integers, so the words are compared without f().
        EXPECT_EQ(display_words(*lists.list(i)), (words{0x00020005, uint32_t(i), uint32_t(i)}));
        EXPECT_TRUE(load_words(*lists.list(i)).empty());
        lists.list(i)->put_unclip();
    }
    lists.merge();
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(display_words(*lists.list(i)),
                  (words{0x00020005, uint32_t(i), uint32_t(i), 0x00000021}));
    lists.erase_display();
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(lists.list(i)->empty_display());

    char *text = nullptr;
    size_t size = 0;
    // The stream sets text and size when it is closed, and the buffer is then the caller's to
    // free.
    FILE *out = open_memstream(&text, &size);
    lists.outline(out, "Pane1");
    fclose(out);
    std::string dump(text, size);
    free(text);
    // Searching backwards from position 0 can only match at the start, so this tests the dump's
    // opening.
    EXPECT_EQ(dump.rfind("Pane1 PageList Outline\nOUTLINE PlotList(", 0), 0u);
    EXPECT_NE(dump.find("OUTLINE GridList("), std::string::npos);
    EXPECT_NE(dump.find("OUTLINE LabelList("), std::string::npos);
    lists.erase();
    EXPECT_EQ(lists.list(0), nullptr);
    lists.swap(); // erased lists are passed over
}

} // namespace
