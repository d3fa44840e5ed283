#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "expr/trees/tree.h"
#include "script/domain/geometryfixture.h"

namespace {

using geometrytest::report;

class paths : public geometrytest::geometry {
protected:
    // The script's BOUNDARIES section with one region around the text.
    void region(const std::string &text, const std::string &before = "") {
        parse(before + "BOUNDARIES REGION 1 " + text);
    }
    rt_exception region_error(const std::string &text, const std::string &before = "") {
        return raised([&] { region(text, before); });
    }
};

TEST_F(paths, PointsBecomeJointsWhereTheyAreWritten) {
    region("\n  START(0,0)\n  LINE TO (2,0)\n  TO (2,1) TO CLOSE");
    domainspec &d = dom();
    ASSERT_EQ(d.joints.count, 3);
    const int32_t lines[] = {2, 3, 4}, columns[] = {12, 15, 10};
    for (int32_t j = 1; j <= 3; ++j) {
        EXPECT_EQ(d.joints[j].where.line, lines[j - 1]) << j;
        EXPECT_EQ(d.joints[j].where.column, columns[j - 1]) << j;
    }
    // CLOSE runs back to the start, placed where TO CLOSE stands.
    EXPECT_EQ(ends(3), "3-1");
    EXPECT_EQ(d.edge_list[3].where.line, 4);
    EXPECT_EQ(d.edge_list[3].where.column, 14);
    EXPECT_EQ(loop_edges(1), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(work().loop, 0); // the section's end closes the path
}

TEST_F(paths, PathStatementsRefused) {
    struct refused {
        const char *before;
        const char *text;
        const char *error;
    } cases[] = {
        {"", "START(0,0) LINE TO (1,0) FIXED POINT (0.5, 0)",
         "FIXED POINT has been renamed NODE POINT @1:51"},
        {"COORDINATES cartesian1\n", "START(0) LINE TO (1) TO CLOSE",
         "1D Layout should not retrace to start. @2:44"},
        {"", "START(0,0) LINE TO (1,0) USE 'edge'", "Label does not exist @1:56"},
        {"COORDINATES ycylinder('R','Z')\n", "START(0,0) LINE TO (-1,0) TO (0,1) CLOSE",
         "Negative Radius is Illegal in Cylindrical Geometry. @2:45"},
        {"COORDINATES xcylinder\n", "START(0,0) LINE TO (1,-2) TO (0,1) CLOSE",
         "Negative Radius is Illegal in Cylindrical Geometry. @2:45"},
        // An arc between two points on the axis may swing to the far side of it: half a
        // circle turns the way its angles fall, here through (-1, 0).
        {"COORDINATES ycylinder('R','Z')\n", "START(0,-1) ARC(CENTER=0,0) TO (0,1) LINE TO CLOSE",
         "Negative Radius is Illegal in Cylindrical Geometry. @2:56"},
        {"COORDINATES xcylinder\n", "START(1,0) ARC(CENTER=0,0) ANGLE=-180 LINE TO CLOSE",
         "Negative Radius is Illegal in Cylindrical Geometry. @2:58"},
        {"VARIABLES u\n", "START(0,0) LINE TO (u, 1)", "A Constant value is required @2:42"},
        {"", "START(0,0) SPLINE TO (0,0) TO (1,1)",
         "The first SPLINE point repeats the point before it @1:46"},
    };
    // A refused statement leaves nothing behind once the reader and the record are gone.
    reader.reset();
    problem.reset();
    const uint64_t before = current_context()->bytes_in_use;
    for (const refused &c : cases) {
        rt_exception e = region_error(c.text, c.before);
        EXPECT_EQ(e.kind, rt_script) << c.text;
        EXPECT_EQ(report(e), c.error) << c.text;
        reader.reset();
        problem.reset();
        EXPECT_EQ(current_context()->bytes_in_use, before) << c.text;
    }
}

TEST_F(paths, OneDimensionalPathsRunAlongX) {
    region("START(0) LINE TO (1) TO (3)", "COORDINATES cartesian1\n");
    EXPECT_EQ(dom().dimension, 1);
    ASSERT_EQ(dom().joints.count, 3);
    EXPECT_EQ(at(3), "3,0");
    EXPECT_EQ(loop_edges(1), (std::vector<int32_t>{1, 2}));
}

// In a layered domain a node point of the plan stands through the layers, one with three
// coordinates at its place in space.
TEST_F(paths, NodePointsStandApart) {
    region("START(0,0) LINE TO (1,0) TO (0,1) CLOSE NODE POINT (0.25, 0.25)\n"
           "REGION 2 START(1,0) LINE TO (1,1) TO (0,1) CLOSE NODE POINT (0.5, 0.5, 2)",
           "COORDINATES cartesian3\nVARIABLES u\nEXTRUSION z = 0, 3\n");
    domainspec &d = dom();
    ASSERT_EQ(d.joints.count, 6);
    EXPECT_EQ(d.joints[4].kind, jointkind::fixpoint);
    EXPECT_EQ(d.joints[6].kind, jointkind::fixpoint3);
    EXPECT_EQ(d.joints[6].position.z, 2);
    EXPECT_EQ(work().start_joint, 6);
    EXPECT_EQ(d.edge_list.count, 5); // the second CLOSE goes back along the first diagonal
    // A node point ends the path: the region still holds it.
    EXPECT_EQ(d.regions[2].loops.length(), 1);
}

TEST_F(paths, FinishIsCloseAfterItsNoticeWasGiven) {
    const std::string path = "START(0,0) LINE TO (1,0) TO (0,1) TO FINISH";
    rt_exception e = region_error(path);
    EXPECT_EQ(report(e), "\"FINISH\" has been renamed \"CLOSE\"\nto clarify its meaning.\nFINISH "
                         "will still be accepted for compatibility.\n(this warning will not be "
                         "repeated)"
                         " @1:64");
    // The thread keeps the answer for the next run of the user.
    scripttest::stand_in_thread &thread = problem->thread;
    EXPECT_EQ(thread.finish_notices, 1);
    reader.reset();
    auto next = std::make_unique<scripttest::script_problem>(folder.path() + "/");
    next->thread.finish_notices = 1;
    problem = std::move(next);
    parse_here("BOUNDARIES REGION 1 " + path);
    EXPECT_EQ(ends(3), "3-1");
    EXPECT_EQ(problem->thread.finish_notices, 2);
}

TEST_F(paths, LinesAndSplinesFromArrays) {
    const std::string arrays = "DEFINITIONS xs = ARRAY(0, 1, 2, 2)  ys = ARRAY(0, 0, 1, 2)\n"
                               "  m = MATRIX((0, 1, 2, 2), (0, 0, 1, 2))\n";
    // The first point is the current one: skipped.
    region("START(0,0) LINE LIST(xs, ys) CLOSE", arrays);
    EXPECT_EQ(dom().joints.count, 4);
    EXPECT_EQ(loop_edges(1), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(at(4), "2,2");
    EXPECT_EQ(dom().joints[4].where.line, 3);

    // A spline through the same points: cubic pieces, its inner joints marked.
    region("START(0,0) SPLINE LIST(m) LINE TO CLOSE", arrays);
    domainspec &d = dom();
    ASSERT_EQ(d.edge_list.count, 4);
    for (int32_t e = 1; e <= 3; ++e)
        EXPECT_EQ(d.edge_list[e].shape, edgeshape::cubic) << e;
    EXPECT_EQ(d.edge_list[4].shape, edgeshape::line);
    EXPECT_EQ(d.joints[2].kind, jointkind::spline);
    EXPECT_EQ(d.joints[4].kind, jointkind::plain);
    // The pieces' lengths sum to the fitted curve's, longer than the chords through the points.
    double length = 0;
    for (int32_t e = 1; e <= 3; ++e)
        length += d.edge_list[e].length;
    EXPECT_GT(length, 1 + std::sqrt(2.0) + 1);
    EXPECT_LT(length, 1.2 * (1 + std::sqrt(2.0) + 1));

    struct refused {
        const char *list;
        const char *error;
    } cases[] = {
        {"LINE LIST(xs, short)", "ARRAY lengths don't match @5:51"},
        {"LINE LIST(xs, k)", "Array Required @5:47"},
        {"SPLINE LIST(xs)", "Matrix Required @5:46"},
        {"LINE LIST(three)", "Position Matrix must have two rows @5:47"},
        {"LINE LIST(xs, moving)", "A Constant value is required @5:52"},
    };
    for (const refused &c : cases) {
        rt_exception e =
            region_error("START(0,0) " + std::string(c.list),
                         arrays + "  short = ARRAY(1, 2, 3)  k = 1  three = MATRIX((1), (2), (3))\n"
                                  "  moving = ARRAY(1, 2, t, 4)\n");
        EXPECT_EQ(report(e), c.error) << c.list;
    }
}

TEST_F(paths, SplinesThroughTheirPoints) {
    region("START(0,0) SPLINE TO (1,1) TO (1,1) TO (2,0) TO (3,1) LINE TO CLOSE");
    domainspec &d = dom();
    ASSERT_EQ(d.edge_list.count, 4);
    for (int32_t e = 1; e <= 3; ++e) {
        EXPECT_EQ(d.edge_list[e].shape, edgeshape::cubic) << e;
        EXPECT_GT(d.edge_list[e].length, std::sqrt(2.0) * 0.99) << e;
    }
    EXPECT_EQ(loop_edges(1), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(work().spline_joints.length() == 0 && work().spline_edges.length() == 0);
}

// A spline list along a straight edge of an earlier region, run the other way: the spline
// makes pieces of its own and leaves the earlier region's edge straight.
TEST_F(paths, SplineListKeepsSharedEdgesStraight) {
    region("START(0,0) LINE TO (1,0) TO (1,1) CLOSE\n"
           "REGION 2 START(1,0) SPLINE LIST(xs, ys) LINE TO CLOSE",
           "DEFINITIONS xs = ARRAY(0, 0.5)  ys = ARRAY(0, -1)\n");
    domainspec &d = dom();
    EXPECT_EQ(d.edge_list[1].shape, edgeshape::line);
    EXPECT_EQ(loop_edges(2), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(d.edge_list[4].shape, edgeshape::cubic);
    EXPECT_EQ(ends(4), "2-1");
}

TEST_F(paths, StagedGeometryIsBuiltAgainEachStage) {
    region("START(0,0) LINE TO (w,0) TO (0,1) CLOSE", "DEFINITIONS w = STAGED(1, 1)\n");
    EXPECT_EQ(record().select.stagegrid, 1);
    EXPECT_EQ(at(2), "1,0");
    parse("DEFINITIONS w = 1\nBOUNDARIES REGION 1 START(0,0) LINE TO (w,0) TO (0,1) CLOSE");
    EXPECT_EQ(record().select.stagegrid, 0);
}

// Points are evaluated in the region being read: a parameter redefined there takes the
// region's value.
TEST_F(paths, PointsTakeTheRegionsValues) {
    parse("DEFINITIONS a = 1\nBOUNDARIES\n"
          "REGION 1 START(0,0) LINE TO (a,0) TO (0,1) CLOSE\n"
          "REGION 2 a = 3 START(0,0) LINE TO (a,0) TO (0,1) CLOSE");
    EXPECT_EQ(at(2), "1,0");
    EXPECT_EQ(at(4), "3,0");
}

TEST_F(paths, LabelsAreAccepted) {
    region("START(0,0) LABEL 'bottom' LINE TO (1,0) ENDLABEL 'bottom' LINE TO (0,1) CLOSE");
    EXPECT_EQ(dom().edge_list.count, 3);
}

} // namespace
