#include <cmath>

#include <gtest/gtest.h>

#include "baselib/text/bstring.h"
#include "expr/records/plotrec.h"
#include "graphics/viewpoint.h"
#include "plots/drawings/plotaxes.h"
#include "plots/drawings/plotlevels.h"
#include "plots/records/valuerange.h"

namespace {

valuerange data_range(double minimum, double maximum) {
    valuerange r;
    r.minimum = minimum;
    r.maximum = maximum;
    return r;
}

// A flat field gets a narrow band around its value and two levels; a nearly flat one a count
// in proportion to its width.
TEST(AdjustLevels, FlatFieldsGetABand) {
    plotrec record;
    record.kind = contourplot;
    for (double v : {3.0, -250.0, 1e-12}) {
        valuerange r = data_range(v, v);
        EXPECT_EQ(plot::adjust_levels(record, r, 15), 2) << v;
        EXPECT_DOUBLE_EQ(r.low, v - 5e-5 * std::fabs(v)) << v;
        EXPECT_DOUBLE_EQ(r.high, v + 5e-5 * std::fabs(v)) << v;
    }
    // Width 1e-5 of 100: int(20 * 1e-5 * 10000 / 100) + 2.
    valuerange r = data_range(100, 100.001);
    EXPECT_EQ(plot::adjust_levels(record, r, 20), int32_t(20 * (0.001 * 10000 / 100.001)) + 2);
    EXPECT_NEAR(r.high - r.low, 1e-4 * 100.001, 1e-12);
    EXPECT_NEAR(0.5 * (r.low + r.high), 100.0005, 1e-12);
}

// Zero stays zero, without a division by its magnitude; a wide range keeps its count.
TEST(AdjustLevels, ZeroAndWideRangesStay) {
    plotrec record;
    record.kind = contourplot;
    valuerange zero = data_range(0, 0);
    EXPECT_EQ(plot::adjust_levels(record, zero, 15), 15);
    EXPECT_EQ(zero.low, 0);
    EXPECT_EQ(zero.high, 0);
    // The given range widens to the data on both sides.
    valuerange wide = data_range(-2, 7);
    wide.low = 0;
    wide.high = 5;
    EXPECT_EQ(plot::adjust_levels(record, wide, 15), 15);
    EXPECT_EQ(wide.low, -2);
    EXPECT_EQ(wide.high, 7);
}

// FIXED keeps both the range and the count.
TEST(AdjustLevels, FixedRangeIsLeftAlone) {
    plotrec record;
    record.kind = contourplot;
    record.fixed_range = 1;
    valuerange r = data_range(4, 4);
    r.low = 1;
    r.high = 2;
    EXPECT_EQ(plot::adjust_levels(record, r, 9), 9);
    EXPECT_EQ(r.low, 1);
    EXPECT_EQ(r.high, 2);
}

// A logarithmic value axis spans at most the record's decades below its top: the third-axis
// bit for plots of fields, the y bit for elevations and histories.
TEST(AdjustLevels, LogAxisIsFlooredByItsDecades) {
    struct log_case {
        int32_t kind;
        uint8_t log_axes;
        bool floored;
    } cases[] = {
        {contourplot, 4, true},  {contourplot, 2, false}, {surfaceplot, 7, true},
        {lineout, 2, true},      {lineout, 4, false},     {historyplot, 2, true},
        {historyplot, 1, false},
    };
    for (const log_case &c : cases) {
        plotrec record;
        record.kind = c.kind;
        record.log_axes = c.log_axes;
        record.log_limit = 3;
        valuerange r = data_range(1e-9, 500);
        plot::adjust_levels(record, r, 10);
        EXPECT_EQ(r.high, 500) << c.kind;
        EXPECT_DOUBLE_EQ(r.low, c.floored ? 0.5 : 1e-9) << c.kind << " " << int(c.log_axes);
    }
}

TEST(ViewpointLabel, EyeAndElevation) {
    viewpoint view;
    view.set_xy_elevation(3.14159, -2, 30);
    bstring label;
    plot::viewpoint_label(label, view);
    EXPECT_STREQ(label.text, "viewpoint(3.14,-2.00,30.0)");
}

} // namespace
