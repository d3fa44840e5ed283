// The drawing surface: scale and window, the transforms into the frame, the 3D box and view,
// the setting items, and storing a drawing's lists from any thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bfilio.h"
#include "fakegui.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "graphics/palette.h"
#include "graphics/plotstyle.h"
#include "graphics/plotwindowrec.h"
#include "graphics/viewpoint.h"

namespace {

using namespace fakegui;
using words = std::vector<uint32_t>;
constexpr double pi = std::numbers::pi;
constexpr double ln10 = std::numbers::ln10;

// A drawing that keeps its notices.
class noticed_drawing : public drawing {
public:
    // Texts are kept in the order they arrive, so a test clears the vector before a second call
    // whose notices it compares whole.
    std::vector<std::string> notices;
    void notice(const char *text) override { notices.push_back(text); }
};

// Everything written to the process-wide debug stream while the body runs.
template <class Body> std::string debug_output(Body body) {
    // The stream owns this buffer until it is closed. Only after fclose are text and size final,
    // so the string is copied out after that, and the buffer is then freed here because
    // open_memstream allocates it with malloc.
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    current_context();
    // The debug stream is shared by the process, so the old pointer is put back before the
    // temporary stream is closed. Otherwise later output would go to a closed stream.
    FILE *saved = default_debug_stream;
    default_debug_stream = stream;
    body();
    default_debug_stream = saved;
    fclose(stream);
    std::string out(text, size);
    free(text);
    return out;
}

std::string temp_path(const char *name) {
    // The process id keeps test processes running side by side from writing the same file. Within
    // one process, the name has to differ between tests.
    return std::string(testing::TempDir()) + name + std::to_string(getpid());
}

// ---- scale ----

TEST(DrawingScale, RangesSpansAndLogAxes) {
    struct scale_case {
        const char *name;
        double x0, y0, x1, y1;
        // Bit 1 asks for a logarithmic x axis and bit 2 for a logarithmic y axis. log_bits below
        // holds the request that survives, so 3 over an x range starting at 0 comes back as 2.
        int32_t logs;
        bool equal;
        uint16_t log_bits;
        // Spans and centres are in plot units, which means natural logarithms on a logarithmic
        // axis and plain values on a linear one.
        double x_span, y_span, x_centre, y_centre;
    };
    const double ln5 = std::log(5.0), ln100 = std::log(100.0), ln1000 = std::log(1000.0);
    // The cases pin down the smallest spans. Log x over 1..5 spans ln 5 = 1.609, less than a
    // decade, so it grows to ln 10 = 2.303 about the unchanged centre ln 5 / 2. A constant 0 gets
    // span 1, while a constant 1000 gets 1e-9 * 1000 = 1e-6. Equal scaling takes the larger span
    // for both axes, 4 by 1 becoming 4 by 4, but is skipped when just one axis is logarithmic.
    const scale_case cases[] = {
        {"reversed bounds ascend", 5, 3, 1, -1, 0, false, 0, 4, 4, 3, 1},
        {"log x over 1..5 shows a decade", 1, 0, 5, 1, 1, false, 1, ln10, 1, ln5 / 2, 0.5},
        {"constant 0", 0, 0, 0, 0, 0, false, 0, 1, 1, 0, 0},
        {"constant 1000", 1000, 1000, 1000, 1000, 0, false, 0, 1e-9 * 1000, 1e-9 * 1000, 1000,
         1000},
        {"log x from 0 reverts, log y holds", 0, 1, 10, 100, 3, false, 2, 10, ln100, 5, ln10},
        {"equal with one log axis", 1, 0, 1000, 1, 1, true, 1, ln1000, 1, ln1000 / 2, 0.5},
        {"equal linear axes", 0, 0, 4, 1, 0, true, 0, 4, 4, 2, 0.5},
        {"equal log axes", 1, 1, 10, 1000, 3, true, 3, ln1000, ln1000, ln10 / 2, ln1000 / 2},
    };
    for (const scale_case &c : cases) {
        SCOPED_TRACE(c.name);
        drawing d;
        d.set_scale(c.x0, c.y0, c.x1, c.y1, c.logs, c.equal);
        EXPECT_EQ(d.log_bits, c.log_bits);
        EXPECT_EQ(d.log_x, c.log_bits & 1 ? 1 : 0);
        EXPECT_EQ(d.log_y, c.log_bits & 2 ? 1 : 0);
        const rangeinfo &p = d.plot_range;
        // The ends carry the centre's rounding.
        EXPECT_NEAR(p.xmax - p.xmin, c.x_span, 1e-15 * std::max(1.0, std::fabs(c.x_centre)));
        EXPECT_NEAR(p.ymax - p.ymin, c.y_span, 1e-15 * std::max(1.0, std::fabs(c.y_centre)));
        EXPECT_DOUBLE_EQ(p.xsize, c.x_span);
        EXPECT_DOUBLE_EQ(p.ysize, c.y_span);
        EXPECT_DOUBLE_EQ(p.xcentre, c.x_centre);
        EXPECT_DOUBLE_EQ(p.ycentre, c.y_centre);
        EXPECT_DOUBLE_EQ(d.window_range.xsize, c.x_span);
        EXPECT_DOUBLE_EQ(d.window_range.ycentre, c.y_centre);
        // The data range is the plot range in world units.
        EXPECT_DOUBLE_EQ(d.data_range.xmin, c.log_bits & 1 ? std::exp(p.xmin) : p.xmin);
        EXPECT_DOUBLE_EQ(d.data_range.ymax, c.log_bits & 2 ? std::exp(p.ymax) : p.ymax);
        EXPECT_LE(d.data_range.xmin, d.data_range.xmax);
    }
    drawing d;
    d.set_scale(5, 3, 1, -1, 0, false);
    EXPECT_DOUBLE_EQ(d.data_range.xmin, 1);
    EXPECT_DOUBLE_EQ(d.data_range.xmax, 5);
    EXPECT_DOUBLE_EQ(d.data_range.ymin, -1);
    d.set_scale(1, 0, 5, 1, 1, false);
    // The centre is ln of the square root of 5, and half a decade goes to either side. The ends
    // are therefore sqrt(5) / sqrt(10) = 0.707 and sqrt(5) * sqrt(10) = 7.07 in world units.
    EXPECT_NEAR(d.data_range.xmin, std::sqrt(0.5), 1e-14);
    EXPECT_NEAR(d.data_range.xmax, std::sqrt(50.0), 1e-13);
}

TEST(DrawingScale, AxisThatCannotBeLogarithmicFallsBackWithANotice) {
    noticed_drawing d;
    // Both axes are asked to be logarithmic, but x starts at 0. Only x falls back, so bit 2 stays
    // set. The same text reaches the debug stream, with a newline, and notice(), without one.
    std::string debug = debug_output([&] { d.set_scale(0, 1, 10, 100, 3, false); });
    EXPECT_EQ(debug, "Negative X reverts to linear scale\n");
    EXPECT_EQ(d.notices, (std::vector<std::string>{"Negative X reverts to linear scale"}));
    EXPECT_EQ(d.log_bits, 2);

    d.notices.clear();
    // Now y starts below 0 while x runs over 1..10, so the roles swap: x stays logarithmic and y
    // reverts.
    debug = debug_output([&] { d.set_scale(1, -2, 10, 100, 3, false); });
    EXPECT_EQ(debug, "Negative Y reverts to linear scale\n");
    EXPECT_EQ(d.notices, (std::vector<std::string>{"Negative Y reverts to linear scale"}));
    EXPECT_EQ(d.log_bits, 1);
}

// The plot range sits in the frame with the margins of the axis labels: left and bottom by
// the label widths, right and top by one caption line, in the list's aspect.
TEST(DrawingScale, MarginsPlaceThePlotRangeInTheFrame) {
    // The text sizes 20 and 30 give the 1/20 and 1/30 of the cases below. A null style gives 1/40
    // and 1/45 instead.
    plotstyle own;
    own.set_textsize(20, 30);
    own.horizontal_y_labels = 0;
    own.vertical_x_labels = 1;
    struct margin_case {
        const plotstyle *style;
        int32_t list;
        int32_t logs;
        double a, b;
        // These choose four label widths rather than two. The style flags can ask for that, and so
        // does a logarithmic axis: the last case has horizontal_y_labels at 0 and is still wide
        // because y is logarithmic.
        bool wide_y, tall_x;
    };
    const margin_case cases[] = {
        {nullptr, drawing::plot_list, 0, 1.0 / 40, 1.0 / 45, true, false},
        {nullptr, drawing::grid_list, 1, 1.0 / 40, 1.0 / 45, true, true},
        {&own, drawing::label_list, 0, 1.0 / 20, 1.0 / 30, false, true},
        {&own, drawing::plot_list, 2, 1.0 / 20, 1.0 / 30, true, true},
    };
    for (const margin_case &c : cases) {
        drawing d;
        // Style and list are set before the scale because set_scale works out the window from
        // both, the style giving the margins and the list giving the aspect.
        d.set_style(c.style);
        d.select_list(c.list);
        d.set_scale(1, 2, 9, 6, c.logs, false);
        // Lengths are counted with the plot range as 1. For the first case left = 4/45 + 2/40 =
        // 0.1389 and the width is 1 + 0.1389 + 0.025 = 1.1639. The aspect 4/3 stretches that to
        // 1.5519, so the range starts at 0.1389 / 1.5519 = 0.0895 of the frame.
        double left = (c.wide_y ? 4 : 2) * c.b + 2 * c.a;
        double bottom = (c.tall_x ? 4 : 2) * c.b + 2 * c.a;
        double width = 1 + left + c.a, height = 1 + bottom + c.a;
        double aspect = d.getwindowaspect(c.list);
        // The aspect only ever enlarges the window: above 1 it adds width, below 1 it adds height,
        // and at 1 neither changes.
        if (aspect > 1) width *= aspect;
        if (aspect < 1) height /= aspect;
        spoint low = d.to_page(d.plot_range.xmin, d.plot_range.ymin);
        spoint high = d.to_page(d.plot_range.xmax, d.plot_range.ymax);
        EXPECT_FLOAT_EQ(low.x, float(left / width));
        EXPECT_FLOAT_EQ(low.y, float(bottom / height));
        EXPECT_FLOAT_EQ(high.x, float((left + 1) / width));
        EXPECT_FLOAT_EQ(high.y, float((bottom + 1) / height));
    }
}

TEST(DrawingScale, MarginWidensEachEndByATwentiethAndKeepsImpossibleLogsLinear) {
    rangeinfo r;
    r.xmin = 0;
    r.xmax = 10;
    r.ymin = 1;
    r.ymax = 100;
    drawing d;
    // The return value is the widened lower y end in world units. In logarithms y runs from 0 to
    // 4.605, a twentieth is 0.230, and exp(-0.230) = 0.794.
    double bottom = d.set_scale_margin(r, 2, false);
    // Log y: a twentieth of the two decades beyond each end.
    EXPECT_DOUBLE_EQ(bottom, std::exp(-0.05 * std::log(100.0)));
    EXPECT_EQ(d.log_bits, 2);
    EXPECT_DOUBLE_EQ(d.plot_range.xcentre, 5);
    // Linear x over 0..10 gains 0.5 at both ends, which leaves the centre at 5 and makes the size
    // 11.
    EXPECT_DOUBLE_EQ(d.plot_range.xsize, 11);
    EXPECT_DOUBLE_EQ(d.plot_range.ysize, 1.1 * std::log(100.0));

    // Log x over a range from 0: widened linearly, then linear with the notice.
    noticed_drawing n;
    std::string debug;
    // The same r is passed again, so the first call must have left it as it was. Widening it twice
    // would give -1.05 instead of -0.5.
    debug = debug_output([&] { bottom = n.set_scale_margin(r, 1, false); });
    EXPECT_EQ(debug, "Negative X reverts to linear scale\n");
    EXPECT_EQ(n.log_bits, 0);
    EXPECT_DOUBLE_EQ(n.plot_range.xmin, -0.5);
    EXPECT_DOUBLE_EQ(n.plot_range.xmax, 10.5);
    // Here y is linear, so a twentieth of 99 is taken off the lower end: 1 - 4.95 = -3.95.
    EXPECT_DOUBLE_EQ(bottom, 1 - 0.05 * 99);
    // The widened ends include a negative x, whose logarithm would not be finite. Finite frame
    // positions show that the transform went back to linear together with log_bits.
    for (float v : {n.to_page(-0.5, 0).x, n.to_page(10.5, 0).x})
        EXPECT_TRUE(std::isfinite(v));
}

// ---- window and transforms ----

TEST(DrawingWindow, AspectsOfTheListsUnboundAndBound) {
    drawing d;
    EXPECT_DOUBLE_EQ(d.getwindowaspect(0), 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(d.getwindowaspect(1), 1);
    EXPECT_DOUBLE_EQ(d.getwindowaspect(2), 0.48);
    // A list number outside the three known lists gets the square aspect.
    EXPECT_DOUBLE_EQ(d.getwindowaspect(7), 1);

    plotwindowrec w;
    EXPECT_DOUBLE_EQ(w.aspects[0], 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(w.aspects[2], 0.48);
    w.aspects[0] = 2;
    w.aspects[1] = 0.5;
    w.aspects[2] = 0.25;
    // Once bound, the drawing takes its aspects from the window, not from its own defaults.
    drawing bound(&w, nullptr);
    EXPECT_DOUBLE_EQ(bound.getwindowaspect(0), 2);
    EXPECT_DOUBLE_EQ(bound.getwindowaspect(1), 0.5);
    EXPECT_DOUBLE_EQ(bound.getwindowaspect(2), 0.25);
}

TEST(DrawingWindow, AspectWidensRightOrUpAndKeepsTheOrigin) {
    struct window_case {
        int32_t list;
        double span_x, span_y;
    };
    // The span of 2 grows in one direction only. Aspect 4/3 makes x 2.667, aspect 0.48 makes y 2 /
    // 0.48 = 4.167, and aspect 1 changes nothing.
    const window_case cases[] = {{0, 2 * 4.0 / 3.0, 2}, {1, 2, 2}, {2, 2, 2 / 0.48}};
    for (const window_case &c : cases) {
        drawing d;
        // The list has to be selected first, because set_window_xy takes the aspect of the current
        // list.
        d.select_list(c.list);
        d.set_window_xy(1, 2, 3, 4, true);
        EXPECT_DOUBLE_EQ(d.origin_x, 1);
        EXPECT_DOUBLE_EQ(d.origin_y, 2);
        EXPECT_DOUBLE_EQ(d.span_x, c.span_x);
        EXPECT_DOUBLE_EQ(d.span_y, c.span_y);
        d.set_window_xy(1, 2, 3, 4, false);
        EXPECT_DOUBLE_EQ(d.span_x, 2);
        EXPECT_DOUBLE_EQ(d.span_y, 2);
    }
}

// A point mapped into the frame and back lands where it was, to the float's precision.
TEST(DrawingWindow, FrameMappingInverts) {
    // The fixed seed repeats the same sequence on each run, so a failing trial can be reproduced.
    std::mt19937 random(7);
    // Sizes start at 1e-3, so the upper corner lies above the lower one and the spans that the
    // mapping divides by stay positive.
    std::uniform_real_distribution<double> any(-1e3, 1e3), size(1e-3, 1e3);
    for (int32_t trial = 0; trial < 200; ++trial) {
        drawing d;
        double x0 = any(random), y0 = any(random);
        double x1 = x0 + size(random), y1 = y0 + size(random);
        d.set_window_xy(x0, y0, x1, y1, trial % 2 == 0);
        for (int32_t k = 0; k < 10; ++k) {
            double x = any(random), y = any(random);
            spoint p = d.to_page(x, y);
            // The page point is a float with a relative error near 6e-8. Mapping it back
            // multiplies that error by the distance from the origin, so the tolerance grows with
            // the distance and the span.
            EXPECT_NEAR(p.x * d.span_x + d.origin_x, x, 1e-6 * (std::fabs(x - x0) + d.span_x));
            EXPECT_NEAR(p.y * d.span_y + d.origin_y, y, 1e-6 * (std::fabs(y - y0) + d.span_y));
            // Dividing by 1e3 keeps the exponent within -1..1. The expected side takes the
            // logarithm of the same exponential, so both sides carry the same rounding and can be
            // compared exactly.
            spoint q = d.to_page_log(std::exp(x / 1e3), std::exp(y / 1e3), 3);
            EXPECT_EQ(q.x, d.to_page(std::log(std::exp(x / 1e3)), 0).x);
            EXPECT_EQ(q.y, d.to_page(0, std::log(std::exp(y / 1e3))).y);
        }
    }
}

// ---- 3D box and view ----

boundsrec box_of(dpoint3 low, dpoint3 high) {
    // The corners are handed on as given, even when low exceeds high. The refusal tests depend on
    // this, since their messages show the reversed numbers.
    boundsrec b;
    b.BOX.min = low;
    b.BOX.max = high;
    adjust_bounds(b);
    return b;
}

TEST(DrawingBox, FlatZGetsASlabAndBadAxesAreRefused) {
    drawing d;
    d.set_box3d(box_of({0, 0, 5}, {4, 2, 5}), 0, false, false, 1);
    EXPECT_DOUBLE_EQ(d.extent3.x, 4);
    EXPECT_DOUBLE_EQ(d.extent3.y, 2);
    // A flat z is allowed and gets 0.002 of the x extent 4, which is 0.008, laid half below and
    // half above z = 5.
    EXPECT_DOUBLE_EQ(d.extent3.z, 0.002 * 4);
    EXPECT_DOUBLE_EQ(d.bounds3.viewbox.min.z, 5 - 0.004);
    EXPECT_DOUBLE_EQ(d.bounds3.viewbox.max.z, 5 + 0.004);

    struct bad_case {
        dpoint3 low, high;
        const char *message;
    };
    // Equal bounds are refused in y, unlike in z. In the last case all three axes are reversed and
    // x is the one reported.
    const bad_case cases[] = {
        {{3, 0, 0}, {1, 1, 1}, "BAD X-Coordinate Range(3,1) in 3D Plot"},
        {{0, 2, 0}, {1, 2, 1}, "BAD Y-Coordinate Range(2,2) in 3D Plot"},
        {{1e300, 1e300, 1e300},
         {-1e300, -1e300, -1e300},
         "BAD X-Coordinate Range(1e+300,-1e+300) in 3D Plot"},
    };
    for (const bad_case &c : cases) {
        // The same drawing takes one refused box after another, so a throw must leave it able to
        // accept the next. A call that returns normally is recorded as a failure.
        try {
            d.set_box3d(box_of(c.low, c.high), 0, false, false, 1);
            ADD_FAILURE() << c.message;
        } catch (const rt_exception &e) {
            EXPECT_STREQ(e.message, c.message);
            EXPECT_EQ(e.kind, rt_error);
        }
    }
    // The range is told after the logarithm of a log axis.
    try {
        d.set_box3d(box_of({std::exp(2.0), 0, 0}, {std::exp(2.0), 1, 1}), 1, false, false, 1);
        ADD_FAILURE();
    } catch (const rt_exception &e) {
        EXPECT_STREQ(e.message, "BAD X-Coordinate Range(2,2) in 3D Plot");
    }
}

TEST(DrawingBox, LogsEqualScalesCornersAndPlotRange) {
    drawing d;
    // The value 7 joins the bits 1, 2 and 4 for x, y and z. The box is then kept in logarithms, so
    // extent3.x is ln 10 - ln 1.
    d.set_box3d(box_of({1, 10, 100}, {10, 100, 1000}), 7, false, false, 1);
    EXPECT_EQ(d.log3_x + d.log3_y + d.log3_z, 3);
    EXPECT_DOUBLE_EQ(d.box3.min.y, std::log(10.0));
    EXPECT_DOUBLE_EQ(d.box3.max.z, std::log(1000.0));
    EXPECT_DOUBLE_EQ(d.extent3.x, std::log(10.0));
    // A log axis over bounds from 0 stays linear.
    d.set_box3d(box_of({0, 1, 1}, {2, 3, 3}), 7, false, false, 1);
    EXPECT_EQ(d.log3_x, 0);
    EXPECT_EQ(d.log3_y, 1);
    EXPECT_DOUBLE_EQ(d.box3.min.x, 0);

    d.set_box3d(box_of({0, 0, 0}, {4, 1, 1}), 0, true, false, 1);
    // Equal x and y scaling raises the shorter extent to the longer one, here 1 to 4.
    EXPECT_DOUBLE_EQ(d.extent3.y, 4);
    d.set_box3d(box_of({1, 1, 1}, {4, 2, 2}), 1, true, false, 1);
    EXPECT_DOUBLE_EQ(d.extent3.y, 1); // one axis logarithmic: not scaled alike
    // With equal z scaling, a z shorter than the larger of x and y is raised to it, 1 to 4, and x
    // and y keep 4 and 2. In the next box z is the longest, so x and y are both raised to its 4.
    d.set_box3d(box_of({0, 0, 0}, {4, 2, 1}), 0, false, true, 1);
    EXPECT_EQ(d.extent3.x, 4);
    EXPECT_EQ(d.extent3.y, 2);
    EXPECT_EQ(d.extent3.z, 4);
    EXPECT_EQ(d.equal_z, 1);
    d.set_box3d(box_of({0, 0, 0}, {1, 2, 4}), 0, false, true, 1);
    EXPECT_EQ(d.extent3.x, 4);
    EXPECT_EQ(d.extent3.y, 4);
    EXPECT_EQ(d.extent3.z, 4);

    // The corners of the drawn box in their order, and the square plot range around it.
    d.set_box3d(box_of({0, 0, 0}, {2, 4, 6}), 0, false, false, 1.5);
    // The factor 1.5 stretches the box about its centre (1, 2, 3): half sizes 1, 2, 3 become 1.5,
    // 3, 4.5, so x runs from -0.5 to 2.5. The order goes round the lower face and then round the
    // upper face from the same starting corner.
    const dpoint3 expected[8] = {{-0.5, -1, -1.5}, {2.5, -1, -1.5}, {2.5, 5, -1.5}, {-0.5, 5, -1.5},
                                 {-0.5, -1, 7.5},  {2.5, -1, 7.5},  {2.5, 5, 7.5},  {-0.5, 5, 7.5}};
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_DOUBLE_EQ(d.corners[i].x, expected[i].x) << i;
        EXPECT_DOUBLE_EQ(d.corners[i].y, expected[i].y) << i;
        EXPECT_DOUBLE_EQ(d.corners[i].z, expected[i].z) << i;
    }
    // This is 1.5 times the half diagonal of a unit cube, sqrt(3) / 2, times the box factor 1.5,
    // about 1.949. The extents 2, 4 and 6 play no part, since the view divides them out.
    double k = 0.75 * std::sqrt(3.0) * 1.5;
    EXPECT_DOUBLE_EQ(d.plot_range.xmin, -k);
    EXPECT_DOUBLE_EQ(d.plot_range.ymax, k);
    EXPECT_DOUBLE_EQ(d.data_range.xmax, k);
}

// The view looks at the box's centre from the viewpoint's side: the centre is the middle of
// the screen, a step towards the eye comes nearer without moving sideways, and up is up.
// Without its perspective the view only scales by the extents and turns.
TEST(DrawingView, LooksAtTheCentreFromTheEyesSide) {
    std::mt19937 random(3);
    // Polar angles stay 0.1 away from both poles. Looking straight down or up the z axis, a step
    // in z would not move up the screen and a level step would come no nearer.
    std::uniform_real_distribution<double> polar(0.1, pi - 0.1), azimuth(-pi, pi),
        coordinate(-5, 5);
    // The extents 2, 4 and 1 all differ, so a view that mixed up the scaling of its axes would
    // fail.
    const boundsrec bounds = box_of({1, -2, 0}, {3, 2, 1});
    for (int32_t trial = 0; trial < 50; ++trial) {
        drawing d;
        d.set_box3d(bounds, 0, false, false, 1);
        viewpoint vp;
        vp.factor = 2 + trial % 3;
        vp.polar = polar(random);
        vp.azimuth = azimuth(random);
        d.set_view(vp);
        EXPECT_EQ(d.view.eye, vp.factor);
        const dpoint3 c = d.bounds3.REF;
        dpoint centre;
        // project() writes the screen point and returns the depth, where a smaller value is nearer
        // to the eye.
        double centre_depth = d.view.project(centre, c);
        EXPECT_NEAR(centre.x, 0, 1e-12);
        EXPECT_NEAR(centre.y, 0, 1e-12);

        // The step is multiplied by the extents because the view divides by them. After that
        // scaling it is a level step of 0.1 along the azimuth, which is why it does not move
        // sideways.
        dpoint3 towards{c.x + 0.1 * d.extent3.x * std::cos(vp.azimuth),
                        c.y + 0.1 * d.extent3.y * std::sin(vp.azimuth), c.z};
        dpoint s;
        EXPECT_LT(d.view.project(s, towards), centre_depth);
        EXPECT_NEAR(s.x, 0, 1e-12);
        EXPECT_GT(d.view.project(s, dpoint3{c.x, c.y, c.z + 0.1}), 0);
        EXPECT_GT(s.y, 0);

        // The affine part: scaled differences keep their length, and it inverts.
        drotation back;
        // The inverse is used in the loop below, so a failed inversion has to end the test here.
        ASSERT_TRUE(back.invert(d.view));
        for (int32_t k = 0; k < 5; ++k) {
            dpoint3 p{coordinate(random), coordinate(random), coordinate(random)};
            dpoint3 a, b;
            d.view.apply(a, p);
            d.view.apply(b, c);
            dpoint3 scaled{(p.x - c.x) / d.extent3.x, (p.y - c.y) / d.extent3.y,
                           (p.z - c.z) / d.extent3.z};
            // Taking the difference of two mapped points cancels the translation and leaves
            // scaling and rotation. An offset of (2, 4, 1) scales to (1, 1, 1) and must keep the
            // length sqrt(3) through the turn.
            EXPECT_NEAR(a.distance(b), scaled.magnitude(), 1e-9 * (1 + scaled.magnitude()));
            // From here b no longer holds the mapped centre: it is overwritten with the point
            // recovered from a.
            back.apply(b, a);
            EXPECT_NEAR(b.distance(p), 0, 1e-9 * (1 + p.magnitude()));
        }
    }
}

TEST(DrawingView, SetViewResolvesTheViewpointInPlace) {
    drawing d;
    d.set_box3d(box_of({-1, -1, -1}, {1, 1, 1}), 0, false, false, 1);
    viewpoint vp;
    vp.set_xy_elevation(5 * std::cos(0.1), 5 * std::sin(0.1), 30);
    // set_view changes the caller's viewpoint. Its mode becomes angles_given and the azimuth 0.1
    // is rounded down to a multiple of pi/128.
    d.set_view(vp);
    EXPECT_EQ(vp.mode, viewpoint::angles_given);
    EXPECT_DOUBLE_EQ(vp.azimuth, 4 * pi / 128);
    EXPECT_EQ(d.view.eye, 3);
}

// ---- viewpoint ----

TEST(Viewpoint, NewViewsAndSetters) {
    viewpoint vp;
    EXPECT_EQ(vp.mode, viewpoint::angles_given);
    EXPECT_EQ(vp.factor, 3);
    EXPECT_DOUBLE_EQ(vp.polar, pi / 3);
    EXPECT_DOUBLE_EQ(vp.azimuth, 1.375 * pi);
    EXPECT_DOUBLE_EQ(vp.distance, 1.5);
    EXPECT_EQ(vp.x, 0);

    // Angles are passed in degrees and stored in radians.
    vp.set_angles(2, 90, 180);
    EXPECT_EQ(vp.factor, 2);
    EXPECT_DOUBLE_EQ(vp.polar, pi / 2);
    EXPECT_DOUBLE_EQ(vp.azimuth, pi);
    vp.set_xyz(1, 2, 3);
    EXPECT_EQ(vp.mode, viewpoint::point_given);
    // Only the direction changes, and the mode goes back from a point to angles. The factor is
    // still the 2 given to set_angles.
    vp.set_direction(45, -90);
    EXPECT_EQ(vp.mode, viewpoint::angles_given);
    EXPECT_EQ(vp.factor, 2);
    EXPECT_DOUBLE_EQ(vp.polar, pi / 4);
    EXPECT_DOUBLE_EQ(vp.azimuth, -pi / 2);
    vp.set_xy_elevation(1, 2, 30);
    EXPECT_EQ(vp.mode, viewpoint::elevation_given);
    // Elevation is measured up from the horizontal and polar down from the vertical, so 30 degrees
    // becomes 60.
    EXPECT_DOUBLE_EQ(vp.polar, pi / 2 - pi / 6);

    vp.x = 1;
    vp.y = 2;
    vp.z = 3;
    vp.factor = 3;
    vp.polar = 0.5;
    vp.azimuth = 0.25;
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    vp.print(out, "V");
    fclose(out);
    // ANGLE lists the factor first, then polar and azimuth in radians.
    EXPECT_EQ(std::string(text, size), "V VIEWPOINT=(1,2,3) ANGLE=(3,0.5,0.25)\n");
    free(text);
}

TEST(Viewpoint, ResolveTurnsEveryFormIntoAngles) {
    const boundsrec bounds = box_of({-1, -1, -1}, {1, 1, 1}); // centre 0, extents 2
    // The x-y diagonal of the 2 by 2 base is 2.828. It is the unit in which a point's distance
    // becomes a factor, and also the least distance a given point may have.
    const double f = std::sqrt(8.0);

    viewpoint snapped;
    snapped.set_xy_elevation(5 * std::cos(0.1), 5 * std::sin(0.1), 30);
    snapped.resolve(bounds);
    EXPECT_DOUBLE_EQ(snapped.azimuth, 4 * pi / 128); // 128 * 0.1 / pi + 0.49 = 4.56
    EXPECT_DOUBLE_EQ(snapped.distance, 5);
    EXPECT_EQ(snapped.factor, 3);
    EXPECT_DOUBLE_EQ(snapped.polar, pi / 3);

    viewpoint reset;
    reset.mode = viewpoint::default_view;
    // The 7 must not survive, because default_view replaces the factor along with the angles.
    reset.factor = 7;
    reset.resolve(bounds);
    EXPECT_EQ(reset.mode, viewpoint::angles_given);
    EXPECT_EQ(reset.factor, 3);
    EXPECT_EQ(reset.distance, 3);
    EXPECT_DOUBLE_EQ(reset.polar, pi / 3);
    EXPECT_DOUBLE_EQ(reset.azimuth, 1.375 * pi);

    viewpoint far;
    far.set_xyz(0, 3, 0);
    far.resolve(bounds);
    EXPECT_DOUBLE_EQ(far.azimuth, pi / 2);
    EXPECT_DOUBLE_EQ(far.distance, 3);
    // A distance of 3 is beyond the diagonal, so it is kept and the factor is 3 / 2.828 = 1.06.
    EXPECT_DOUBLE_EQ(far.factor, 3 / f);
    EXPECT_DOUBLE_EQ(far.polar, pi / 2);
    // The eye then sits at the resolved distance along its angles.
    EXPECT_NEAR(far.x, 0, 1e-15);
    EXPECT_DOUBLE_EQ(far.y, 3);

    viewpoint near; // inside the x-y diagonal: pushed out to it
    near.set_xyz(1, 0, 1);
    near.resolve(bounds);
    EXPECT_DOUBLE_EQ(near.distance, f);
    EXPECT_DOUBLE_EQ(near.factor, 1);
    // The distance is raised from 1.414 to 2.828 but z keeps its given 1, so the polar angle comes
    // from 1 / 2.828, about 69 degrees.
    EXPECT_DOUBLE_EQ(near.polar, std::acos(1 / f));

    viewpoint given; // mode 1 keeps its angles
    given.set_angles(2, 90, 0);
    given.distance = 4;
    given.resolve(bounds);
    EXPECT_EQ(given.factor, 2);
    // The eye is placed by the distance 4 along the angles. The factor 2 has no effect on it.
    EXPECT_DOUBLE_EQ(given.x, 4);
}

TEST(Viewpoint, PlaceUsesTheFlatOrTheSolidDiagonal) {
    // Sides of 3, 4 and 12 give whole diagonals: 5 for the base and 13 for the solid.
    const boundsrec bounds = box_of({0, 0, 0}, {3, 4, 12});
    for (bool solid : {false, true}) {
        viewpoint vp;
        vp.set_angles(2, 90, 0);
        // This value must be ignored and left alone: place() uses factor times diagonal. From the
        // centre x of 1.5 the eye lands at 11.5 for the flat diagonal and at 27.5 for the solid
        // one.
        vp.distance = 9;
        vp.place(bounds, solid);
        double d = 2 * (solid ? 13 : 5);
        EXPECT_DOUBLE_EQ(vp.x, 1.5 + d);
        EXPECT_NEAR(vp.y, 2, 1e-12);
        EXPECT_NEAR(vp.z, 6, 1e-12);
        EXPECT_EQ(vp.distance, 9);
    }
}

// ---- setting items ----

TEST(DrawingSettings, ItemWords) {
    build_palettes();
    plotstyle style;
    style.init(0);
    drawing d(nullptr, &style);
    d.set_font(1, 40, 2, -90);
    d.set_font(0, 20, 0, 45);
    d.set_color(5);
    d.set_pen(6, 3, 2);
    d.set_textcolor(7);
    d.set_textcenter(0.5, 1);
    d.unclip();
    d.set_contour_color(1, 10);
    // The width is static, not part of one drawing, and adds no item of its own. It shows in the
    // top byte of the next set_color. Asking for 0 gives 1, which also puts the width back for
    // later tests.
    EXPECT_EQ(drawing::set_linewidth(2), 2);
    d.set_color(5);
    EXPECT_EQ(drawing::set_linewidth(0), 1);
    d.set_color(5);
    // An item starts with its argument count in the high half and its opcode in the low half. The
    // first font word 0x0128210E packs font 1, size 40 (0x28), then 2 in the top four bits of the
    // low half and the angle 270 (0x10E), to which -90 is wrapped. The pen word 0x03020006 packs
    // width 3, style 2 and colour 6.
    EXPECT_EQ(load_words(*d.current),
              (words{0x00010022, 0x0128210E, 0x00010022, 0x0014002D, 0x00010001, 0x01000005,
                     0x00010001, 0x03020006, 0x00010024, 7,          0x00020023, f(0.5),
                     f(1),       0x00000021, 0x00010001, 0x0100000F, 0x00010024, 15,
                     0x00010001, 0x02000005, 0x00010001, 0x01000005}));
}

TEST(DrawingSettings, ListSelectionAndNamedColours) {
    drawing d;
    EXPECT_EQ(d.current, d.pages->PlotList);
    EXPECT_EQ(d.select_list(2), 0);
    EXPECT_EQ(d.current, d.pages->LabelList);
    // An unknown number is remembered in list_type, but drawing goes on into the list chosen
    // before.
    EXPECT_EQ(d.select_list(9), 0);
    EXPECT_EQ(d.list_type, 9);
    EXPECT_EQ(d.current, d.pages->LabelList);

    plotwindowrec w;
    drawing bound(&w, nullptr);
    // Binding publishes the address of the drawing's pages pointer in the window, and the drawing
    // starts on the grid list.
    EXPECT_EQ(w.lists.load(), &bound.pages);
    EXPECT_EQ(bound.current, bound.pages->GridList);
    EXPECT_EQ(bound.list_type, 1);
    EXPECT_EQ(bound.select_list(1), 1);
    // Selecting list 1 sets bit 2 and selecting list 2 sets bit 1. The bits add up, and neither
    // list 0 nor an unknown number changes them.
    EXPECT_EQ(w.list_bits, 2);
    EXPECT_EQ(bound.select_list(2), 1);
    EXPECT_EQ(w.list_bits, 3);
    EXPECT_EQ(bound.select_list(0), 1);
    EXPECT_EQ(bound.select_list(6), 1);
    EXPECT_EQ(w.list_bits, 3);
    EXPECT_EQ(bound.current, bound.pages->PlotList);

    build_palettes();
    const palette &p = default_palette();
    EXPECT_EQ(d.color_index(palette_color::gray75), p.gray75);
    EXPECT_EQ(d.color_index(palette_color::magenta), p.magenta);
    EXPECT_EQ(d.color_index(palette_color::black), p.black);
}

// The preview of a view: the cube in gray75, the x and y arrows in black, the z arrow in blue,
// the four rays in red.
TEST(DrawingSettings, ViewPreviewDrawsTheCubeArrowsAndRays) {
    build_palettes();
    const palette &p = default_palette();
    drawing d;
    d.view_preview(3, pi / 3, 1.375 * pi);
    std::vector<item> items = items_of(load_words(*d.current));
    std::vector<uint32_t> expected = {DLcolorop, DLmove};
    expected.insert(expected.end(), 10, DLdraw);
    expected.insert(expected.end(), {DLcolorop, DLmove});
    expected.insert(expected.end(), 6, DLdraw);
    expected.push_back(DLmove);
    expected.insert(expected.end(), 6, DLdraw);
    expected.insert(expected.end(), {DLcolorop, DLmove});
    expected.insert(expected.end(), 6, DLdraw);
    expected.push_back(DLcolorop);
    expected.insert(expected.end(), 4, DLline);
    // Comparing opcodes alone fixes the order and grouping of the strokes without depending on
    // computed coordinates, which are only checked to lie within the frame.
    EXPECT_EQ(opcodes_of(items), expected);
    std::vector<uint32_t> colours;
    for (const item &it : items)
        if (it.opcode == DLcolorop) colours.push_back(it.args[0]);
    // The 1 in the top byte is the line width, as in the words of set_color, and the low bits are
    // the palette index.
    EXPECT_EQ(colours, (std::vector<uint32_t>{1u << 24 | p.gray75, 1u << 24 | p.black,
                                              1u << 24 | p.blue, 1u << 24 | p.red}));
    // The whole picture lies inside the frame.
    for (const item &it : items)
        if (it.opcode != DLcolorop)
            for (size_t k = 0; k < it.args.size(); ++k) {
                EXPECT_GT(it.arg(k), 0);
                EXPECT_LT(it.arg(k), 1);
            }
}

// ---- storing the lists ----

std::vector<words> read_back(const std::string &path, int32_t position) {
    bfilio in;
    EXPECT_TRUE(in.openget(4096, path.c_str()));
    PageList lists;
    // The position has to be the one given to writeplot, because it selects which stored lists are
    // read.
    lists.read_stored(in, position);
    in.closeget();
    // The stored lists are loaded first and become the displayed ones by the swap, so it must come
    // before display_words.
    lists.swap();
    return {display_words(*lists.PlotList), display_words(*lists.GridList),
            display_words(*lists.LabelList)};
}

void draw_three_lists(drawing &d) {
    // The window 0..1 without aspect makes world and frame coordinates the same. The lists then
    // differ only in x, 0, 0.25 and 0.5, so a mix-up between them shows when they are read back.
    d.set_window_xy(0, 0, 1, 1, false);
    for (int32_t list = 0; list < 3; ++list) {
        d.select_list(list);
        d.move_to(0.25 * list, 0.5);
    }
}

const std::vector<words> three_lists = {
    {0x00020004, f(0), f(0.5)}, {0x00020004, f(0.25), f(0.5)}, {0x00020004, f(0.5), f(0.5)}};

TEST(DrawingOutput, WriteplotFromAWorkerWaitsForTheGuiThread) {
    eventlog events;
    gui gui_thread(events);
    plotwindowrec w;
    w.gui = &gui_thread;
    drawing d(&w, nullptr);
    const std::string path = temp_path("writeplot_worker");
    bfilio out;
    ASSERT_TRUE(out.openput(4096, path.c_str()));
    worker drawer([&] {
        draw_three_lists(d);
        // The swap is queued ahead of the write, so the write finds the new lists already
        // displayed.
        d.pages->post_swap(d.gui());
        d.writeplot(out, 3);
        events.add("worker returned");
    });
    drawer.start();
    // The two requests served are the swap and the write. The worker must be started before this
    // and joined after it, since writeplot returns only once the GUI thread has done the writing.
    gui_thread.serve(2);
    drawer.wait();
    // The file is closed after the worker has ended, so nothing is still being written to it.
    out.closeput();
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{"gui swap", "gui write 3", "worker returned"}));
    EXPECT_TRUE(gui_thread.on_gui_thread);
    EXPECT_EQ(read_back(path, 3), three_lists); // ids 12, 13 and 14
    std::remove(path.c_str());
}

TEST(DrawingOutput, WriteplotOnTheGuiThreadWritesAtOnce) {
    eventlog events;
    gui gui_thread(events);
    plotwindowrec w;
    w.gui = &gui_thread;
    drawing d(&w, nullptr);
    draw_three_lists(d);
    d.pages->swap();
    const std::string path = temp_path("writeplot_gui");
    bfilio out;
    ASSERT_TRUE(out.openput(4096, path.c_str()));
    d.writeplot(out, 0);
    out.closeput();
    // On the GUI thread nothing is posted: both the swap and the write happen directly in the
    // call.
    EXPECT_TRUE(events.lines().empty());
    EXPECT_EQ(read_back(path, 0), three_lists);
    std::remove(path.c_str());
}

// A bound drawing let go on a worker: the window stops showing its lists, and the lists are
// erased by the GUI thread before they are freed.
TEST(DrawingOutput, DestroyedOnAWorkerReleasesThroughTheGuiThread) {
    eventlog events;
    gui gui_thread(events);
    plotwindowrec w;
    w.gui = &gui_thread;
    PageList **shown_while_alive = nullptr;
    worker owner([&] {
        drawing d(&w, nullptr);
        shown_while_alive = w.lists.load();
        d.move_to(0, 0);
    });
    owner.start();
    // The one request served is the erase posted while the drawing is destroyed. The worker cannot
    // finish until it is done.
    gui_thread.serve(1);
    owner.wait();
    // The worker wrote this variable, and wait() makes it fit to read here. It shows that the
    // window did point at the lists before they were let go.
    EXPECT_NE(shown_while_alive, nullptr);
    EXPECT_EQ(w.lists.load(), nullptr);
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"gui erase"}));

    // A window that shows another drawing's lists keeps them.
    drawing first(&w, nullptr);
    {
        drawing second(nullptr, nullptr);
        second.bind(&w, nullptr);
        // The window already shows the second drawing's lists, so unbinding the first must not
        // clear the pointer. A drawing withdraws only its own lists.
        first.bind(nullptr, nullptr);
        EXPECT_EQ(w.lists.load(), &second.pages);
    }
    EXPECT_EQ(w.lists.load(), nullptr);
    // The window and the GUI object are declared before the drawings and so outlive them, which
    // matters because a bound drawing still uses both while it is destroyed.
    drawing third(&w, nullptr);
    { drawing other(nullptr, nullptr); }
    EXPECT_EQ(w.lists.load(), &third.pages);
}

TEST(DrawingOutput, CountsItsSizeWhileItLives) {
    uint64_t before = current_context()->bytes_in_use;
    // The drawing is made with new so that the count can be read before, during and after its
    // life.
    auto *d = new drawing;
    // The count may rise by more than the object itself, so this is a lower bound. After the
    // delete it has to match the starting value exactly.
    EXPECT_GE(current_context()->bytes_in_use - before, sizeof(drawing));
    delete d;
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

} // namespace
