#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "script/domain/geometryfixture.h"

namespace {

using geometrytest::report;
constexpr double pi = std::numbers::pi;

class arcs : public geometrytest::geometry {
protected:
    // The paths are read in a FEATURE, which may stay open; written in the place of
    // "REGION 1 ", so that the columns the tests name stay where they were.
    void region(const std::string &text, const std::string &before = "") {
        parse(before + "VARIABLES u\nBOUNDARIES FEATURE  " + text);
    }
    rt_exception region_error(const std::string &text, const std::string &before = "") {
        return raised([&] { region(text, before); });
    }
    const edgerec &edge(int32_t e) { return dom().edge_list[e]; }
    double x(int32_t joint) { return dom().joints[joint].position.x; }
    double y(int32_t joint) { return dom().joints[joint].position.y; }
};

// The angle is cut into the fewest pieces of at most 108 degrees; each piece is a circle arc
// about the centre, and the path ends where the whole turn ends.
TEST_F(arcs, CentreAndAngleTurnInPiecesOfAtMost108Degrees) {
    struct turn {
        const char *angle;
        int32_t pieces;
        double degrees;
    } cases[] = {
        {"360", 4, 360},
        {"270", 3, 270},
        {"100", 1, 100},
        {"0", 0, 0},
        {"-90", 1, -90},
        {"PI RADIANS", 2, 180},
        {"180", 2, 180},
        {"216", 2, 216},
        {"217", 3, 217},
        {"90 DEGREES", 1, 90},
        {"= 1 RADIANS", 1, 180 / pi},
    };
    for (const turn &c : cases) {
        region("START(1,0) ARC(CENTER=0,0) ANGLE " + std::string(c.angle));
        domainspec &d = dom();
        ASSERT_EQ(d.edge_list.count, c.pieces) << c.angle;
        double swept = 0, length = 0;
        for (int32_t e = 1; e <= c.pieces; ++e) {
            EXPECT_EQ(edge(e).shape, edgeshape::arc) << c.angle;
            EXPECT_NEAR(edge(e).arc.rx, 1, 1e-12) << c.angle;
            EXPECT_NEAR(std::fabs(edge(e).arc.sweep), std::fabs(c.degrees) * pi / 180 / c.pieces,
                        1e-12)
                << c.angle;
            swept += edge(e).arc.sweep;
            length += edge(e).length;
            if (e > 1) {
                EXPECT_EQ(edge(e).first, edge(e - 1).second) << c.angle;
            }
        }
        EXPECT_NEAR(swept, c.degrees * pi / 180, 1e-12) << c.angle;
        EXPECT_NEAR(length, std::fabs(c.degrees) * pi / 180, 1e-12) << c.angle;
        const int32_t end = work().joint;
        EXPECT_NEAR(x(end), std::cos(c.degrees * pi / 180), 1e-12) << c.angle;
        EXPECT_NEAR(y(end), std::sin(c.degrees * pi / 180), 1e-12) << c.angle;
        EXPECT_EQ(loop_edges(1).size(), static_cast<size_t>(c.pieces)) << c.angle;
    }
    // A whole turn comes back to the joint it started from.
    region("START(1,0) ARC(CENTER=0,0) ANGLE=360 LINE TO (2,0)");
    EXPECT_EQ(dom().joints.count, 5);
    EXPECT_EQ(edge(4).second, 1);
    EXPECT_EQ(ends(5), "1-5");
}

TEST_F(arcs, CentreAndEndPointMakeCirclesOrEllipses) {
    region("START(1,0) ARC(CENTER=0,0) TO (0,1) TO (-1,0) TO (0,-1)");
    ASSERT_EQ(dom().edge_list.count, 3);
    for (int32_t e = 1; e <= 3; ++e) {
        EXPECT_EQ(edge(e).shape, edgeshape::arc);
        EXPECT_NEAR(edge(e).arc.sweep, pi / 2, 1e-12);
        EXPECT_NEAR(edge(e).length, pi / 2, 1e-12);
    }
    // Points at different distances from the centre lie on an ellipse about it.
    region("START(2,0) ARC(CENTER=0,0) TO (0,1)");
    ASSERT_EQ(dom().edge_list.count, 1);
    EXPECT_EQ(edge(1).shape, edgeshape::erc);
    EXPECT_NEAR(edge(1).arc.rx, 2, 1e-12);
    EXPECT_NEAR(edge(1).arc.ry, 1, 1e-12);
    // Turned by a quarter, the axes swap.
    for (const char *header :
         {"ARC(CENTER=0,0 ROTATE=90)", "ARC(CENTER=0,0,0, ROTATE=PI/2 RADIANS)",
          "ARC(CENTER=c, ROTATE 90)"}) {
        region(std::string("START(2,0) ") + header + " TO (0,1)", "DEFINITIONS c = POINT(0,0)\n");
        ASSERT_EQ(dom().edge_list.count, 1) << header;
        EXPECT_EQ(edge(1).shape, edgeshape::erc) << header;
        EXPECT_NEAR(edge(1).arc.tilt, pi / 2, 1e-12) << header;
        EXPECT_NEAR(edge(1).arc.rx, 1, 1e-12) << header;
        EXPECT_NEAR(edge(1).arc.ry, 2, 1e-12) << header;
    }
    // To the point already reached: nothing.
    region("START(1,0) ARC(CENTER=0,0) TO (1,0) TO (0,1)");
    EXPECT_EQ(dom().edge_list.count, 1);
}

// A radius puts the centre on the chord's bisector, left of the way for a positive radius,
// right for a negative one; the arc is the shorter one.
TEST_F(arcs, RadiusAndEndPoint) {
    const double h = std::sqrt(1 - 0.75 * 0.75);
    struct radius {
        const char *value;
        double cy;
    } cases[] = {{"1", h}, {"-1", -h}, {"= 1", h}};
    for (const radius &c : cases) {
        region("START(0,0) ARC(RADIUS " + std::string(c.value) + ") TO (1.5,0)");
        ASSERT_EQ(dom().edge_list.count, 1) << c.value;
        EXPECT_NEAR(edge(1).arc.cx, 0.75, 1e-12) << c.value;
        EXPECT_NEAR(edge(1).arc.cy, c.cy, 1e-12) << c.value;
        EXPECT_NEAR(edge(1).arc.rx, 1, 1e-12) << c.value;
        EXPECT_LT(std::fabs(edge(1).arc.sweep), pi) << c.value;
    }
}

TEST_F(arcs, ThreePointsAndContinuations) {
    region("START(0,0) ARC TO (1,1) TO (0,2) TO (-1,1)");
    ASSERT_EQ(dom().edge_list.count, 3);
    for (int32_t e = 1; e <= 3; ++e) {
        EXPECT_NEAR(edge(e).arc.cx, 0, 1e-12) << e;
        EXPECT_NEAR(edge(e).arc.cy, 1, 1e-12) << e;
        EXPECT_NEAR(edge(e).arc.sweep, pi / 2, 1e-12) << e;
    }
    EXPECT_EQ(ends(1), "1-2");
    EXPECT_EQ(ends(2), "2-3");
    // Each piece is placed at the point that ends it; the first at the point after its end.
    EXPECT_EQ(edge(1).where.column, 52);
    EXPECT_EQ(edge(2).where.column, 52);
    EXPECT_EQ(edge(3).where.column, 62);
}

// Two regions drawing the same arc, either way round, share its edge.
TEST_F(arcs, SecondRegionReusesTheArc) {
    parse("VARIABLES u\nBOUNDARIES\n"
          "REGION 1 START(1,0) ARC(CENTER=0,0) TO (0,1) LINE TO (0,0) TO CLOSE\n"
          "REGION 2 START(0,1) ARC(CENTER=0,0) TO (1,0) LINE TO (1,1) TO CLOSE\n"
          "REGION 3 START(1,0) ARC(CENTER=0,0) ANGLE=90 LINE TO (0,2) TO CLOSE");
    EXPECT_EQ(loop_edges(2)[0], -1);
    EXPECT_EQ(loop_edges(3)[0], 1);
    EXPECT_EQ(dom().edge_list.count, 7);
}

TEST_F(arcs, RefusedArcs) {
    struct refused {
        const char *before;
        const char *text;
        const char *error;
    } cases[] = {
        {"", "START(0,0) ARC(RADIUS=0.5) TO (2,0)", "Radius too small for distance. @2:46"},
        {"", "START(0,0) ARC(RADIUS=-0.5) TO (0,2)", "Radius too small for distance. @2:47"},
        {"", "START(0,0) ARC(RADIUS=1) TO (0,0)",
         "Arc is ambiguous\n(More than one ellipse fits the arc statement) "
         "@2:53"},
        {"", "START(0,0) ARC TO (1,0) TO (2,0)",
         "Arc is ambiguous\n(More than one ellipse fits the arc statement) "
         "@2:52"},
        {"", "START(1,0) ARC(CENTER=1,0) ANGLE=90", "Zero-Radius arc @2:56"},
        {"", "START(1,0) ARC(CENTER=0,0) TO (0,1) TO (0,-1)",
         "BAD ARC: A CONTINUED ARC SWEEPS HALF A TURN OR MORE @2:65"},
        {"", "START(1,0) ARC(CENTER=0) ANGLE=90", "Geometry is not 1D @2:44"},
        {"", "START(1,0) ARC(CENTER=0,0) ANGLE=1e9", "Arc angle out of range @2:57"},
        {"", "START(1,0) ARC(CENTER=0,0) ANGLE=1e308*10", "Arc angle out of range @2:62"},
        {"", "START(1,0) ARC(CENTER=0,0) ANGLE=u", "A Constant value is required @2:55"},
        {"", "START(1,0) ARC(CENTER=0,u) ANGLE=90", "A Constant value is required @2:46"},
    };
    for (const refused &c : cases) {
        rt_exception e = region_error(c.text, c.before);
        EXPECT_EQ(e.kind, rt_script) << c.text;
        EXPECT_EQ(report(e), c.error) << c.text;
    }
}

// A fillet rounds the corner with an arc of its radius tangent to both sides; a bevel cuts it
// with a line of its length.
TEST_F(arcs, FilletsAndBevelsReplaceCorners) {
    region("START(0,0) LINE TO (2,0) TO (2,2) FILLET 0.5 TO (0,2) TO CLOSE");
    domainspec &d = dom();
    ASSERT_EQ(d.edge_list.count, 5);
    const edgerec &f = edge(3);
    EXPECT_EQ(f.flags & edgeflag::fillet, edgeflag::fillet);
    EXPECT_EQ(f.shape, edgeshape::arc);
    EXPECT_NEAR(f.arc.rx, 0.5, 1e-12);
    EXPECT_NEAR(f.arc.cx, 1.5, 1e-12);
    EXPECT_NEAR(f.arc.cy, 1.5, 1e-12);
    EXPECT_NEAR(f.length, pi / 4, 1e-12);
    EXPECT_NEAR(y(f.first), 1.5, 1e-12);
    EXPECT_NEAR(x(f.second), 1.5, 1e-12);
    EXPECT_EQ(f.where.column, 61);
    // The sides end where the arc begins.
    EXPECT_EQ(edge(2).second, f.first);
    EXPECT_EQ(edge(4).first, f.second);
    EXPECT_NEAR(edge(2).length, 1.5, 1e-12);

    // After CLOSE, the corner where the path began.
    region("START(0,0) LINE TO (2,0) TO (2,2) TO (0,2) TO CLOSE BEVEL 0.5");
    ASSERT_EQ(dom().edge_list.count, 5);
    const edgerec &b = edge(5);
    EXPECT_EQ(b.flags & edgeflag::bevel, edgeflag::bevel);
    EXPECT_EQ(b.shape, edgeshape::line);
    EXPECT_NEAR(b.length, 0.5, 1e-12);
    EXPECT_EQ(b.first, 1);
    EXPECT_EQ(edge(1).first, b.second);
    EXPECT_NEAR(x(b.second), 0.5 / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(y(1), 0.5 / std::sqrt(2.0), 1e-12);
    EXPECT_EQ(loop_edges(1), (std::vector<int32_t>{1, 2, 3, 4, 5}));

    // Fillets on arcs, and several in one path.
    region("START(0,0) LINE TO (2,0) FILLET 0.2 ARC(CENTER=0,0) ANGLE=90 FILLET 0.2 LINE TO "
           "CLOSE FILLET 0.2");
    int32_t fillets = 0;
    for (int32_t e = 1; e <= dom().edge_list.count; ++e)
        if (edge(e).flags & edgeflag::fillet) {
            ++fillets;
            EXPECT_NEAR(edge(e).arc.rx, 0.2, 1e-9) << e;
        }
    EXPECT_EQ(fillets, 3);
}

TEST_F(arcs, RefusedFilletsAndBevels) {
    struct refused {
        const char *text;
        const char *error;
    } cases[] = {
        // The closing corner is shared with the region before: three edges meet there.
        {"START(0,0) LINE TO (1,0) TO (1,1) CLOSE\nREGION 2 START(1,0) LINE TO (2,0) TO (2,1) "
         "TO (1,1) TO CLOSE FILLET 0.1",
         "Fillet or Bevel can be applied\nonly to joints with two attached edges @3:68"},
        // The path's first edge is an earlier path's, run backwards: it starts elsewhere.
        {"START(0,0) LINE TO (1,0)\nREGION 2 START(1,0) LINE TO (0,0) TO (0,-1) TO CLOSE "
         "FILLET 0.1",
         "Joint List inconsistency at Fillet @3:60"},
        // Corner conditions of two regions that disagree.
        {"START(0,0) VALUE(u)=0 LINE TO (1,0) FILLET 0.1 TO (1,1) TO CLOSE\nREGION 2 "
         "START(2,0) VALUE(u)=1 LINE TO (1,0) FILLET 0.1 TO (2,1) TO CLOSE",
         "Boundary Condition Conflict!\nMore than one definition of the BC\nfor a variable at a "
         "point or on a boundary. @3:52"},
        // A path that stops at its fillet leaves the corner one side short.
        {"START(0,0) LINE TO (1,0) TO (1,1) FILLET 0.1", "fillet joint needs two boundaries @2:61"},
        {"START(0,0) LINE TO (1,0) TO (1,1) FILLET u", "A Constant value is required @2:63"},
    };
    for (const refused &c : cases) {
        rt_exception e = region_error(c.text);
        EXPECT_EQ(e.kind, rt_script) << c.text;
        EXPECT_EQ(report(e), c.error) << c.text;
    }
}

// Arcs carry the path's conditions like any segment.
TEST_F(arcs, ArcPiecesCarryThePathsConditions) {
    region("START(1,0) VALUE(u)=0 ARC(CENTER=0,0) ANGLE=270 LINE TO CLOSE");
    for (int32_t e = 1; e <= 4; ++e)
        EXPECT_NE(edge(e).bctag, 0) << e;
    EXPECT_EQ(edge(1).bctag, edge(4).bctag);
}

} // namespace
