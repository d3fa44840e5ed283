/*
 * Carries history curves and open netCDF sets across a rebuild of the plot records. save_histories
 * copies each curve into a flat list with a packed key that names its record, expression and
 * point, and moves the sets out of the old records; restore_histories unpacks the keys to put
 * everything back into the new ones. Curve j and key j belong together throughout. A set has one
 * owner at a time, so each handover nulls the pointer it came from, and whatever the saves still
 * hold is closed by close_saved_sets.
 */
#include "plots/records/histsaves.h"

#include "baselib/containers/basicvector_impl.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/records/plotrec.h"
#include "plots/exporter/cdfdataset.h"
#include "plots/records/plotrecstate.h"

template class basic_vector<histkeyvector_traits>;

namespace {

// The low 24 bits, so an expression or point number keeps its value up to 16777215.
constexpr uint64_t field_mask = (uint64_t(1) << 24) - 1;

// Appends a copy of the curve, growing the list by 8 slots when it is full.
void append_curve(dvector2 &list, const dvector &curve) {
    // Curves count from 1. With 8 slots in use, the ninth curve raises the capacity to 16, so most
    // appends need no new storage.
    const int32_t n = list.count() + 1;
    list.Resize(n, n > list.capacity() ? list.capacity() + 8 : list.capacity());
    list[n].assign(curve);
}

[[noreturn]] void inconsistent() {
    Thrower::internal_error("Inconsistent History Restore");
}

// A record that never got a state counts as 0 plots.
uint16_t saved_count(const plotrec &record) {
    return record.state ? record.state->plot_count : 0;
}

} // namespace

namespace plot {

uint64_t history_key(int32_t record, int32_t expression, int32_t point) {
    // Record 2, expression 1, point 3 gives 0x0002000001000003. The casts come before the shifts
    // because a 32-bit value cannot be shifted by 48.
    return (uint64_t(uint16_t(record)) << 48) | ((uint64_t(expression) & field_mask) << 24) |
           (uint64_t(point) & field_mask);
}

void save_histories(plotrecvector &plots, histsaves &saves, const dvector &times) {
    traced trace("plot::save_histories");
    if (plots.count < 1) return;
    // Sets left from an earlier save are closed first, since the assign below overwrites their
    // pointers.
    close_saved_sets(saves);
    saves.open_sets.assign(size_t(plots.count), nullptr);
    for (int32_t i = 1; i <= plots.count; ++i) {
        plotrec &record = plots[i];
        // A per-mode copy only borrows its master's set.
        if (record.kind != cdfexport || record.first_mode_record || !record.state) continue;
        // open_sets counts from 0 and the records from 1. Nulling the record's pointer leaves the
        // saves as the only owner.
        saves.open_sets[size_t(i) - 1] = record.state->cdf;
        record.state->cdf = nullptr;
    }
    saves.keys.resize(0, -1);
    saves.values.Release(true);
    saves.times.assign(times);
    saves.vs_values.Release(true);
    saves.vs_values.Create(plots.count, plots.count);
    saves.plot_counts.resize(plots.count, -1);
    for (int32_t i = 1; i <= plots.count; ++i) {
        plotrec &record = plots[i];
        saves.plot_counts[i] = saved_count(record);
        if (record.kind != historyplot) continue;
        if (record.has_versus && record.state) saves.vs_values[i].assign(record.state->vs_values);
        const dvector3 &curves = record.history_values;
        for (int32_t k = 1; k <= curves.count(); ++k)
            for (int32_t l = 1; l <= curves[k].count(); ++l) {
                // Key and curve are appended as a pair, which keeps both lists at the same index.
                saves.keys.append(history_key(i, k, l));
                append_curve(saves.values, curves[k][l]);
            }
    }
}

void restore_histories(plotrecvector &plots, histsaves &saves, dvector &times) {
    traced trace("plot::restore_histories");
    times.assign(saves.times);
    if (plots.count > saves.plot_counts.length()) inconsistent();
    for (size_t i = 0; i < saves.open_sets.size() && int32_t(i) < plots.count; ++i) {
        plotrec &record = plots[int32_t(i) + 1];
        if (!saves.open_sets[i] || record.kind != cdfexport || record.first_mode_record) continue;
        plotrecstate &state = state_of(record);
        // A rebuilt record that already has a set keeps it; the saved one stays behind and is
        // closed below.
        if (state.cdf) continue;
        state.cdf = saves.open_sets[i];
        saves.open_sets[i] = nullptr;
    }
    close_saved_sets(saves);
    for (int32_t i = 1; i <= plots.count; ++i)
        state_of(plots[i]).plot_count = uint16_t(saves.plot_counts[i]);
    for (int32_t j = 1; j <= saves.keys.length(); ++j) {
        const uint64_t key = saves.keys[j];
        const int32_t i = int32_t(key >> 48);
        const int32_t k = int32_t((key >> 24) & field_mask);
        const int32_t l = int32_t(key & field_mask);
        plotrec *record = plots.at(i);
        if (!record || record->kind != historyplot) inconsistent();
        dvector3 &curves = record->history_values;
        // k is tested before curves[k] is read, so a bad expression number never indexes the list.
        if (k > curves.count() || l > curves[k].count() || j > saves.values.count()) inconsistent();
        plotrecstate &state = state_of(*record);
        state.plot_count = uint16_t(saves.plot_counts[i]);
        curves[k][l].assign(saves.values[j]);
        if (record->has_versus && i <= saves.vs_values.count())
            state.vs_values.assign(saves.vs_values[i]);
    }
    saves.times.release();
    saves.vs_values.Release(true);
    saves.values.Release(true);
    saves.keys.release();
}

void close_saved_sets(histsaves &saves) {
    for (CDFdataset *set : saves.open_sets) {
        if (!set) continue;
        set->close();
        delete set;
    }
    // Emptying the list makes a second call, such as the destructor's, do nothing.
    saves.open_sets.clear();
}

} // namespace plot

histsaves::~histsaves() {
    plot::close_saved_sets(*this);
}
