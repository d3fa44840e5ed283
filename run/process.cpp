/*
 * Independent process-wide helpers: a test for a live Qt application object, seconds as clock
 * text, and a probe of double rounding.
 */
#include <QCoreApplication>
#include <cstdio>

#include "baselib/runtime/numutil.h"
#include "baselib/runtime/threadcontext.h"
#include "run/trvnmain.h"

bool process::gui_started() {
    return QCoreApplication::instance() != nullptr;
}

void process::format_hms(bstring &text, uint32_t seconds) {
    uint32_t hours = seconds / 3600;
    uint32_t minutes = (seconds / 60) % 60;
    char buffer[32];
    // 3725 gives 1:02:05; below an hour the minutes lead unpadded, so 65 gives 1:05.
    if (hours > 0)
        snprintf(buffer, sizeof buffer, "%u:%02u:%02u", hours, minutes, seconds % 60);
    else
        snprintf(buffer, sizeof buffer, "%u:%02u", minutes, seconds % 60);
    text.assign(buffer);
}

void process::fp_precision() {
    for (uint16_t i = 20; i <= 64; ++i) {
        // Through memory, so that no wider register can hide the rounding being probed.
        volatile double x = 1 / power2(i);
        volatile double sum = x + 1;
        if (sum - 1 != x) {
            FILE *log = default_debug_stream ? default_debug_stream : stdout;
            // The previous, doubled step was the last to survive: with IEEE doubles 1 + 2^-53
            // rounds to 1, so 2^-52 is printed.
            fprintf(log, "FP precision=%g\n", 2 * x);
            return;
        }
    }
}
