/*
 * Settles the value range of a plot, in place, before its levels are computed, and returns the
 * level count that goes with it.
 */
#include "plots/drawings/plotlevels.h"

#include <algorithm>
#include <cmath>

#include "baselib/runtime/numutil.h"
#include "expr/records/plotrec.h"
#include "plots/records/valuerange.h"

namespace plot {

int32_t adjust_levels(const plotrec &record, valuerange &range, int32_t count) {
    if (record.fixed_range) return count;
    // The range widens to the values found.
    range.low = std::min(range.low, range.minimum);
    range.high = std::max(range.high, range.maximum);
    // A flat field still gets a band of levels around its value; 0 stays 0 .. 0.
    const double m = std::max(std::fabs(range.low), std::fabs(range.high));
    const double width = range.high - range.low;
    // With range 5 to 5 and count 20, m is 5, the range becomes 4.99975 to 5.00025 and the count 0
    // + 2 = 2. The strict comparison keeps an all-zero field out, where m is 0 and the division
    // below would fail.
    if (width < 1e-4 * m) {
        const double middle = 0.5 * (range.low + range.high);
        range.low = middle - 5e-5 * m;
        range.high = middle + 5e-5 * m;
        count = int32_t(count * (width * 10000 / m)) + 2;
    }
    const bool path_kind = record.kind == lineout || record.kind == historyplot;
    const uint8_t value_axis = path_kind ? 2 : 4;
    if (record.log_axes & value_axis) {
        // With a top of 1000 and a limit of 3 decades the range starts no lower than 1.
        const double floor = range.high / power10(int16_t(int16_t(record.log_limit)));
        range.low = std::max(range.low, floor);
    }
    return count;
}

} // namespace plot
