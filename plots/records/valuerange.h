#pragma once
#include "baselib/geometry/dpoint.h"

// The value range of one plot: the levels' range (given by RANGE, else widened to the data)
// and what the data builders found, the smallest and largest value and the plot-node (x, y)
// where each occurs first.
struct valuerange {
    // A range not given starts empty, low 1e300 and high -1e300, so that any data widens it.
    double low = 1e300;
    double high = -1e300;
    // Data not built yet: the single-precision extremes, minimum 1e37 and maximum -1e37.
    double minimum = 1e37;
    double maximum = -1e37;
    dpoint min_at;
    dpoint max_at;

    // Forgets the data, keeping the levels' range.
    void reset_data() {
        minimum = 1e37;
        maximum = -1e37;
        min_at = dpoint{};
        max_at = dpoint{};
    }
};
