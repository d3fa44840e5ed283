/*
 * Checks how a plot record gets its settings, from setup or from another record through
 * copy_settings, and how plotrecvector numbers and grows its records. Trees are built with parse
 * and compared as text through show. Where ownership matters, the test reads the thread's byte
 * total before an inner scope and again after it, so a tree left behind or counted twice changes
 * the figure.
 */
#include <memory>
#include <string>

#include "expr/records/plotrec.h"
#include "expr/exprtest.h"
#include "expr/fakeproblem.h"
#include "expr/infix.h"

using namespace exprtest;

namespace {

// An empty fixture. GoogleTest fails a suite that mixes TEST and TEST_F, so a plain TEST needs
// another suite name, as PlotKinds and PlotRecords have.
class PlotRecord : public ::testing::Test {};

TEST_F(PlotRecord, SetupTakesItsIdentityAndTheProblemsDefaults) {
    fake_problem problem;
    // The four ones supply the flags and 4, 2 and 15 the log limit, colour mode and contour count.
    // The paint flag follows setup's third argument.
    problem.defaults = {1, 1, 1, 1, 4, 2, 15};
    plotrec p;
    // Set before setup on purpose: the value has to survive it.
    p.penwidth = 3;
    p.setup(7, surfaceplot, 1, &problem);
    EXPECT_EQ(p.kind, surfaceplot);
    EXPECT_EQ(p.record_index, 7);
    EXPECT_EQ(p.owner, &problem);
    EXPECT_EQ(p.paint, 1);
    EXPECT_EQ(p.notips, 1);
    EXPECT_EQ(p.merge, 1);
    EXPECT_EQ(p.show_minmax, 1);
    EXPECT_EQ(p.notags, 1);
    EXPECT_EQ(p.log_limit, 4);
    EXPECT_EQ(p.colour_mode, 2);
    EXPECT_EQ(p.contours, 15);
    EXPECT_EQ(p.penwidth, 3); // the reader sets it apart

    // Without a problem a record starts from zeros.
    plotrec q;
    q.setup(1, contourplot, 0, nullptr);
    EXPECT_EQ(q.contours, 0);
    EXPECT_EQ(q.notips, 0);
}

TEST(PlotKinds, OnlyTheSixExportKindsAreExports) {
    // The range runs past both ends of the export kinds, so a test with only one bound would fail.
    for (int32_t kind = -1; kind <= 40; ++kind)
        EXPECT_EQ(plotrec::is_export(kind), kind >= cdfexport && kind <= vtklinexport) << kind;
    EXPECT_STREQ(plotkind_name(historyplot), "historyplot");
    EXPECT_STREQ(plotkind_name(vtklinexport), "vtklinexport");
    EXPECT_STREQ(plotkind_name(99), "unknown");
}

// A per-mode copy owns its own trees: freeing the original leaves the copy intact, and the
// few settings that belong to the copy itself are not overwritten.
TEST_F(PlotRecord, CopiedSettingsOwnDeepCopiesOfTheTrees) {
    fake_problem problem;
    // Held by pointer so that the original can be destroyed while the copy lives on.
    auto original = std::make_unique<plotrec>();
    plotrec &a = *original;
    a.setup(3, contourplot, 1, &problem);
    a.acumesh = 1;
    a.integrate_surface = 1;
    a.nolines = 1;
    a.mode_select = 2;
    a.list_index = 4;
    a.mode = 1;
    a.penwidth = 9;
    a.png_size = 640;
    a.eps_option = 2;
    a.log_axes = 3;
    a.statement_location.line = 12;
    a.file_name.assign("out.png");
    a.labels.append("title");
    a.levels.append(0.5);
    a.view.polar = 1.25;
    a.view.mode = viewpoint::elevation_given; // not the default view's
    a.range_low = parse("u-1");
    a.range_high = parse("u+1");
    a.report_labels.append("sum");
    a.report_values.push(parse("2*u"));
    // A null entry counts as a value: the copy must keep it in place, so that its count is also 2.
    a.report_values.push(nullptr);
    a.functions.push(parse("u*v"));
    a.function_labels.append("u*v");
    a.at_points.push(parse("x"));
    // Larger than 65535, so storing it in 16 bits would change it.
    a.at_numbers.append(70000);
    a.versus = parse("t");
    a.versus_label.assign("time");
    a.window_width = 5;
    a.window_to = 2;

    plotrec b;
    b.setup(4, contourplot, 0, &problem);
    // Values that differ from the original's 9 and 1, so an unwanted copy of either setting would
    // be noticed.
    b.penwidth = 2;
    b.nolines = 0;
    b.copy_settings(a);
    // Set after the copy, as the mode belongs to the copy itself.
    b.mode = 2;
    b.first_mode_record = &a;
    // Destroys a with its trees. Had the copy shared any of them, the checks below would read
    // freed memory.
    original.reset();

    EXPECT_EQ(b.acumesh, 1);
    EXPECT_EQ(b.integrate_surface, 1);
    EXPECT_EQ(b.paint, 1);
    EXPECT_EQ(b.nolines, 0);     // not a copied setting
    EXPECT_EQ(b.mode_select, 0); // nor this one
    EXPECT_EQ(b.penwidth, 2);    // nor the pen width
    // The index comes from the original: b was set up as 4 and now carries 3.
    EXPECT_EQ(b.record_index, 3);
    EXPECT_EQ(b.list_index, 4);
    EXPECT_EQ(b.png_size, 640);
    EXPECT_EQ(b.eps_option, 2);
    EXPECT_EQ(b.log_axes, 3);
    EXPECT_EQ(b.statement_location.line, 12);
    EXPECT_STREQ(b.file_name.text, "out.png");
    ASSERT_EQ(b.labels.length, 1);
    EXPECT_STREQ(b.labels.data[1].text, "title");
    ASSERT_EQ(b.levels.length(), 1);
    EXPECT_EQ(b.levels[1], 0.5);
    EXPECT_EQ(b.view.polar, 1.25);
    EXPECT_EQ(b.view.mode, viewpoint::elevation_given);
    EXPECT_EQ(show(b.range_low), "(u-1)");
    EXPECT_EQ(show(b.range_high), "(u+1)");
    ASSERT_EQ(b.report_values.count, 2);
    EXPECT_EQ(show(b.report_values[1]), "(2*u)");
    EXPECT_EQ(b.report_values[2], nullptr);
    EXPECT_EQ(show(b.functions[1]), "(u*v)");
    EXPECT_STREQ(b.function_labels.data[1].text, "u*v");
    EXPECT_EQ(show(b.at_points[1]), "x");
    ASSERT_EQ(b.at_numbers.length(), 1);
    EXPECT_EQ(b.at_numbers[1], 70000);
    EXPECT_EQ(show(b.versus), "t");
    EXPECT_STREQ(b.versus_label.text, "time");
    EXPECT_EQ(b.window_width, 5);
    EXPECT_EQ(b.window_to, 2);
}

// Copying over a record that already holds trees frees them; the thread's byte total shows
// a leak or a double count.
TEST_F(PlotRecord, CopyingOverHeldTreesFreesThem) {
    // Taken outside the inner scope, so the records' destructors have run before the second
    // reading.
    const uint64_t before = bytes_now();
    {
        plotrec a, b;
        a.functions.push(parse("u+1"));
        a.range_low = parse("0");
        b.functions.push(parse("v*v*v"));
        b.range_low = parse("u");
        b.versus = parse("t");
        b.copy_settings(a);
        // Freeing the held trees before copying would destroy the source in this case, so
        // copy_settings has to leave a record alone when it is given itself.
        b.copy_settings(b); // onto itself: nothing changes
        EXPECT_EQ(show(b.functions[1]), "(u+1)");
        // The source has no versus tree, so the old one must be freed and the field emptied, not
        // kept.
        EXPECT_EQ(b.versus, nullptr);
    }
    EXPECT_EQ(bytes_now(), before);
}

TEST(PlotRecords, PushAppendsNumberedRecordsAndGrowsInSteps) {
    const uint64_t before = bytes_now();
    {
        plotrecvector list;
        EXPECT_EQ(list.at(1), nullptr);
        for (int32_t i = 1; i <= 40; ++i) {
            EXPECT_EQ(list.push(), i);
            // The cast fits the field's 16 bits; 40 is well within them.
            list[i].record_index = static_cast<uint16_t>(i);
            // Each record owns a tree, so growing the array must move that ownership without
            // freeing or doubling it.
            list[i].functions.push(parse("u"));
        }
        EXPECT_EQ(list.count, 40);
        EXPECT_EQ(list.capacity, 64);
        for (int32_t i = 1; i <= 40; ++i)
            EXPECT_EQ(list.at(i)->record_index, i);
        EXPECT_EQ(list.at(0), nullptr);
        EXPECT_EQ(list.at(41), nullptr);
        EXPECT_GT(bytes_now(), before);
    }
    EXPECT_EQ(bytes_now(), before);
}

} // namespace
