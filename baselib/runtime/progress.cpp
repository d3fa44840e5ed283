/*
 * Reporting threads write the label, count and mode under the lock and raise the changed flag; the
 * GUI thread later copies them into a progress_view and lowers the flag. A total of zero means
 * that no step runs: counts are then ignored and there is no view to take. Several reports between
 * two repaints merge into one view.
 */
#include "baselib/runtime/progress.h"

#include <algorithm>

void Progress::start(const char *label, int32_t total, bool percent) {
    MutexLock hold(&lock_, "Progress::start");
    title_pending_ = true;
    label_ = label ? label : "";
    total_.store(total);
    percent_ = percent;
    busy_ = false;
    bar_count_ = 0;
    current_.store(0);
    changed.store(1);
}

void Progress::update(int32_t n) {
    if (total_.load() == 0) return;
    MutexLock hold(&lock_, "Progress::update");
    // An unchanged count leaves the changed flag alone, so repeating it causes no repaint.
    if (n == current_.load()) return;
    bar_count_ = n;
    current_.store(n);
    changed.store(1);
}

void Progress::increment(int32_t n) {
    if (total_.load() == 0 || n <= 0) return;
    MutexLock hold(&lock_, "Progress::increment");
    int32_t now = current_.load() + n;
    current_.store(now);
    bar_count_ = now;
    changed.store(1);
}

void Progress::idle() {
    MutexLock hold(&lock_, "Progress::idle");
    active.store(0);
    changed.store(1);
}

void Progress::busy(const char *label) {
    MutexLock hold(&lock_, "Progress::busy");
    // Any total above zero would do: take_view refuses to show a box without one.
    total_.store(100);
    current_.store(0);
    percent_ = false;
    busy_ = true;
    title_pending_ = true;
    label_ = label ? label : "";
    changed.store(1);
}

void Progress::reset() {
    MutexLock hold(&lock_, "Progress::reset");
    title_pending_ = true;
    changed.store(1);
}

bool Progress::take_view(progress_view &view) {
    if (total_.load() <= 0) return false;
    MutexLock hold(&lock_, "Progress::redisplay");
    int32_t total = total_.load();
    if (total <= 0) return false;
    view.retitle = title_pending_;
    if (title_pending_) {
        view.title = label_;
        label_.clear();
        title_pending_ = false;
    }
    view.busy = busy_;
    view.percent = percent_;
    view.count = bar_count_;
    // In 64 bits: a count of a few million units must not wrap the percentage.
    int64_t fill = (static_cast<int64_t>(bar_count_) * 100 + 1) / total;
    // With 2 of 3 units done, 201 / 3 fills 67; a count beyond the total stays at 100.
    view.progress = static_cast<int32_t>(std::clamp<int64_t>(fill, 0, 100));
    changed.store(0);
    return true;
}
