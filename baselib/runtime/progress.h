#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "baselib/runtime/mutex.h"

// What the progress box shows next, taken by the GUI thread when it repaints.
struct progress_view {
    bool retitle = false; // apply title, busy and reset the bar
    std::string title;    // valid when retitle is set
    bool busy = false;    // the endless indicator
    bool percent = false; // the bar's text is the percentage, else the raw count
    int32_t count = 0;    // units done, the bar's text when not in percent mode
    int32_t progress = 0; // 0..100, the bar's fill
};

// How far a long step of a run is: a title, a count of a total, or a busy mark. Any thread
// reports into it; every operation only changes numbers under the lock, so reporting never
// waits for the GUI. The GUI's progress box shows it when its side panel repaints; without a
// GUI the numbers are simply kept.
class Progress {
public:
    Progress() = default;
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // A new counted step of total units; the label is copied.
    void start(const char *label, int32_t total, bool percent);
    // Sets the count; nothing while no counted step runs.
    void update(int32_t n);
    // Adds n > 0 to the count; safe from worker threads.
    void increment(int32_t n);
    // Takes the box out of the side panel's layout until active is set again.
    void idle();
    // The endless indicator with a title.
    void busy(const char *label);
    // Shows the current title again at the next repaint.
    void reset();

    // GUI thread: when a counted step runs, fills what to show, clears the changed flag and
    // returns true; false (nothing to show) otherwise.
    bool take_view(progress_view &view);

    int32_t total() const { return total_.load(); }
    int32_t current() const { return current_.load(); }

    // The side panel lays out and shows the box only while it is set; cleared by idle, set
    // again by whoever starts showing progress.
    std::atomic<uint8_t> active{1};
    // Set by every change; the side panel redisplays (or hides) the box while it is set.
    std::atomic<uint8_t> changed{0};

private:
    Mutex lock_;
    std::string label_;
    bool title_pending_ = false;
    bool percent_ = false;
    bool busy_ = false;
    int32_t bar_count_ = 0;
    std::atomic<int32_t> total_{0};
    std::atomic<int32_t> current_{0};
};
