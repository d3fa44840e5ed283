#include "problem/selectrec.h"

processselect process_select;

namespace {

std::atomic<uint8_t> module_switches[dbs_count];
std::atomic<int32_t> view_levels[view_count];

// The switches that keep their value for the life of the process; the preset step clears the
// others before each parse. Of the groups with one kept switch it is the last one.
bool switch_kept(int32_t which) {
    switch (which) {
    case dbs_drawlist:
    case dbs_playlist:
    case dbs_textin + 1:
    case dbs_grid + 3:
    case dbs_grid3 + 1:
    case dbs_fitting + 1:
    case dbs_formulas + 8:
        return true;
    default:
        return false;
    }
}

bool level_kept(int32_t which) {
    return which == view_reconnect || which == view_region || which == view_relax;
}

} // namespace

uint8_t debug_switch(dbswitch which) {
    if (which < 0 || which >= dbs_count) return 0;
    return module_switches[which].load(std::memory_order_relaxed);
}

void set_debug_switch(dbswitch which, uint8_t value) {
    if (which < 0 || which >= dbs_count) return;
    module_switches[which].store(value, std::memory_order_relaxed);
}

int32_t view_level(viewlevel which) {
    if (which < 0 || which >= view_count) return 0;
    return view_levels[which].load(std::memory_order_relaxed);
}

void set_view_level(viewlevel which, int32_t value) {
    if (which < 0 || which >= view_count) return;
    view_levels[which].store(value, std::memory_order_relaxed);
}

void clear_run_switches() {
    for (int32_t i = 0; i < dbs_count; ++i)
        if (!switch_kept(i)) module_switches[i].store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < view_count; ++i)
        if (!level_kept(i)) view_levels[i].store(0, std::memory_order_relaxed);
}
