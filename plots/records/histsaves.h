#pragma once
#include <cstdint>
#include <vector>

#include "baselib/containers/basicvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/lvector.h"

class CDFdataset;
class plotrecvector;

class histkeyvector;
struct histkeyvector_traits {
    using value_type = uint64_t;
    using index_vector = lvector;
    static constexpr const char *name = "histkeyvector";
    static constexpr const char *create_name = "histkeyvector::create";
    static constexpr unsigned ops = 0;
};
extern template class basic_vector<histkeyvector_traits>;

// The keys of saved history curves: which record, expression and point each curve belongs to.
class histkeyvector : public basic_vector<histkeyvector_traits> {};

// The history curves of a staged run, kept by its solver thread while a new stage rebuilds
// the problem record: saved from the old plot records, restored into the new ones. Empty at
// construction; between a save and the restore it holds, in key order, one copy per curve.
class histsaves {
public:
    dvector2 values;     // one per saved curve, in the order of the keys
    dvector2 vs_values;  // one per plot record: a history's VS values, else empty
    dvector times;       // the history times
    histkeyvector keys;  // one per saved curve
    lvector plot_counts; // one per plot record: its plot count
    // One per plot record: the open netCDF set of a CDF record (not of a per-mode copy),
    // else null. The saves own a set until it is handed to the rebuilt record, so that the
    // next stage adds its records to the same file.
    std::vector<CDFdataset *> open_sets;

    histsaves() = default;
    ~histsaves();
    histsaves(const histsaves &) = delete;
    histsaves &operator=(const histsaves &) = delete;
};

namespace plot {

// The key of curve (expression, point) of record: 16 bits of record index, then 24 bits each
// of expression and point, so that no field spills into another (a history holds at most
// 2^20 curves).
uint64_t history_key(int32_t record, int32_t expression, int32_t point);

// At the change to a new stage that rebuilds the problem: the history times, every record's
// plot count, and every curve and VS list of every history, copied into the saves; the open
// netCDF sets are moved into them. Nothing when there is no plot record.
void save_histories(plotrecvector &plots, histsaves &saves, const dvector &times);
// Before the next stage solves: the saved times, plot counts, curves and VS lists back into
// the rebuilt records, which must be the same records in the same order; each saved netCDF
// set goes back to its CDF record. The saved curves,
// VS lists, times and keys are released; the plot counts stay. A rebuilt problem with more
// records than were saved, or whose record is no history or lacks a saved curve's expression
// or point, is "Inconsistent History Restore".
void restore_histories(plotrecvector &plots, histsaves &saves, dvector &times);
// Closes the netCDF sets the saves still hold (a rebuilt problem that never took them). Each
// set's file is whole up to its last record already: closing only lets it go.
void close_saved_sets(histsaves &saves);

} // namespace plot
