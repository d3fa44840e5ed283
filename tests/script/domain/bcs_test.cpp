#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/records/bcrec.h"
#include "script/domain/geometryfixture.h"

namespace {

using geometrytest::report;
using geometrytest::shape;

class conditions : public geometrytest::geometry {
protected:
    void region(const std::string &text, const std::string &variables = "u") {
        parse("VARIABLES " + variables + "\nBOUNDARIES REGION 1 " + text);
    }
    rt_exception region_error(const std::string &text, const std::string &variables = "u") {
        return raised([&] { region(text, variables); });
    }
    bcvector &bcs() { return record().formulation->bcs; }
    // The record a tag gives the variable; 0 for none.
    int32_t condition(int32_t tag, int32_t variable) {
        if (tag == 0) return 0;
        const nvector &row = bcs().tag(tag);
        return variable <= row.length() ? row[variable] : 0;
    }
    // The condition of the variable on the edge as "kind:level:value".
    std::string on_edge(int32_t edge, int32_t variable) {
        return described(condition(dom().edge_list[edge].bctag, variable));
    }
    std::string on_joint(int32_t joint, int32_t variable) {
        return described(condition(dom().joints[joint].bctag, variable));
    }
    std::string described(int32_t record) {
        if (record == 0) return "none";
        const bcrec &b = bcs()[record];
        return std::to_string(b.kind) + ":" + std::to_string(b.level) + ":" + shape(b.formula);
    }
};

// Conditions apply to every segment logged after them until another one for the same
// variable replaces them; equal conditions share one record.
TEST_F(conditions, PathConditionsFollowTheSegments) {
    region("START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) NATURAL(u)=0 LINE TO (0,1) TO CLOSE\n"
           "REGION 2 START(1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,1) "
           "NOBC(u) LINE TO CLOSE");
    for (int32_t e : {1, 2, 5, 6})
        EXPECT_EQ(on_edge(e, 1), "2:0:0") << e;
    for (int32_t e : {3, 4})
        EXPECT_EQ(on_edge(e, 1), "1:0:0") << e;
    // The edge region 2 closes along is region 1's edge 2, which keeps its condition; the
    // edge after NOBC carries none.
    EXPECT_EQ(loop_edges(2), (std::vector<int32_t>{5, 6, 7, -2}));
    EXPECT_EQ(on_edge(7, 1), "2:0:0");
    EXPECT_EQ(bcs().count, 2);

    // LOAD is NATURAL; CONTACT a jump.
    region("START(0,0) LOAD(u)=1 LINE TO (1,0) CONTACT(u)=2 LINE TO (0,1) TO CLOSE");
    EXPECT_EQ(on_edge(1, 1), "1:0:1");
    EXPECT_EQ(on_edge(2, 1), "8:0:2");
}

// The minimal script: one equation, one region of four edges, all under one tag.
TEST_F(conditions, MinimalScriptReadsWhole) {
    real_ends();
    parse("VARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\nREGION 1\n"
          "START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE");
    EXPECT_EQ(declared_of(*reader).variables.count, 1);
    EXPECT_EQ(record().var_names.length, 1);
    domainspec &d = dom();
    EXPECT_EQ(d.regions.count, 1);
    EXPECT_EQ(d.loops.count, 1);
    ASSERT_EQ(d.edge_list.count, 4);
    ASSERT_EQ(bcs().tag_count(), 1);
    for (int32_t e = 1; e <= 4; ++e)
        EXPECT_EQ(d.edge_list[e].bctag, 1) << e;
    EXPECT_EQ(on_edge(1, 1), "2:0:0");
}

TEST_F(conditions, GroupVariablesGetOneRecordPerPart) {
    region("START(0,0) VALUE(c) = COMPLEX(1, 2) VALUE(v) = VECTOR(3, 4) "
           "NATURAL(w[2]) = 5 LINE TO (1,0) TO (0,1) TO CLOSE",
           "c = COMPLEX(cr, ci), v = VECTOR(vx, vy), w = ARRAY[2]");
    // c: 1-2, v: 3-4, w: 5-6.
    EXPECT_EQ(on_edge(1, 1), "2:0:realpart(complexval(1,2))");
    EXPECT_EQ(on_edge(1, 2), "2:0:imagpart(complexval(1,2))");
    EXPECT_EQ(on_edge(1, 3), "2:0:vxcomp(vector(3,4,0))");
    EXPECT_EQ(on_edge(1, 4), "2:0:vycomp(vector(3,4,0))");
    EXPECT_EQ(on_edge(1, 5), "none");
    EXPECT_EQ(on_edge(1, 6), "1:0:5");
}

TEST_F(conditions, RefusedConditions) {
    struct refused {
        const char *variables;
        const char *text;
        const char *error;
    } cases[] = {
        {"u", "VALUE(u)=0 START(0,0) LINE TO (1,0)",
         "Boundary conditions must be placed\ninside the boundary path\n(after START) @2:26"},
        {"c = COMPLEX(cr, ci)", "START(0,0) VALUE(c)=1", "Complex value required @2:37"},
        {"v = VECTOR(vx, vy)", "START(0,0) VALUE(v)=1", "Vector value required @2:37"},
        {"u", "START(0,0) VALUE(u)=VECTOR(1,0)", "Scalar value required @2:37"},
        {"w = ARRAY[2]", "START(0,0) VALUE(w)=1",
         "Cannot generate BC for this variable type @2:37"},
        {"u", "START(0,0) VALUE(u[1])=1", "Variable Array name required @2:39"},
        {"w = ARRAY[2]", "START(0,0) VALUE(w[3])=1", "Undefined Name @2:39"},
        {"u", "START(0,0) VALUE(k)=1", "The name of a VARIABLE is required @2:39"},
        {"u", "START(0,0) NOBC(k)", "The name of a VARIABLE is required @2:38"},
        {"u", "START(0,0) FREEZE(u)", "Variable is not a Mesh Mover @2:40"},
        {"u", "START(0,0) VELOCITY(u)=1", "Variable is not a Mesh Mover @2:42"},
        {"u", "START(0,0) DT(u)=1", "Illegal Symbol @2:34"},
        {"u, xm = MOVE(x)", "START(0,0) SIN(xm)=1", "Illegal Symbol @2:35"},
        {"u", "START(0,0) POINT VALUE(k)=1", "The name of a VARIABLE is required @2:45"},
        // Two regions that disagree on their common edge.
        {"u",
         "START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO CLOSE\nREGION 2 START(1,0) VALUE(u)=1 "
         "LINE TO (0,0) TO (0,-1) TO CLOSE",
         "Boundary Condition Conflict!\nMore than one definition of the BC\nfor a variable at a "
         "point or on a boundary. @3:44"},
    };
    for (const refused &c : cases) {
        rt_exception e = region_error(c.text, c.variables);
        EXPECT_EQ(e.kind, rt_script) << c.text;
        EXPECT_EQ(report(e), c.error) << c.text;
    }
    // Only point conditions in one dimension.
    rt_exception e = raised([&] {
        parse("COORDINATES cartesian1\nVARIABLES u\nBOUNDARIES REGION 1 START(0) VALUE(u)=0");
    });
    EXPECT_EQ(report(e), "1D scripts support only POINT boundary conditions.\nDid you omit the "
                         "POINT qualifier? @3:35");
}

// Conditions under a SURFACE tag belong to the region's surfaces, not to its path.
TEST_F(conditions, SurfaceConditionsOutsideThePath) {
    region("SURFACE 1 VALUE(u)=2 START(0,0) LINE TO (1,0) TO (0,1) TO CLOSE");
    domainspec &d = dom();
    EXPECT_EQ(described(condition(d.region_surface_tags[1][1], 1)), "2:1:2");
    EXPECT_EQ(on_edge(1, 1), "none");
    // Before the first region they reach every region.
    parse("VARIABLES u\nBOUNDARIES SURFACE 1 NATURAL(u)=3\nREGION 1 START(0,0) LINE TO (1,0) "
          "TO (0,1) TO CLOSE REGION 2 SURFACE 1 NATURAL(u)=4 START(0,0) LINE TO (-1,0) TO (0,1) "
          "TO CLOSE");
    EXPECT_EQ(described(condition(dom().region_surface_tags[1][1], 1)), "1:1:3");
    EXPECT_EQ(described(condition(dom().region_surface_tags[1][2], 1)), "1:1:4");
}

// Point conditions belong to the point just reached (or the node point), with records of
// their own.
TEST_F(conditions, PointConditions) {
    region("START(0,0) LINE TO (1,0) TO (1,1) POINT VALUE(u)=1 POINT_LOAD(w)=2 LINE TO (0,1) "
           "TO CLOSE POINT CONTACT(u)=3 NODE POINT (0.5,0.5) POINT_VELOCITY(u)=4",
           "u, w");
    EXPECT_EQ(on_joint(3, 1), "6:3:1");
    EXPECT_EQ(on_joint(3, 2), "7:3:2");
    EXPECT_EQ(on_joint(2, 1), "none");
    // After CLOSE the last joint reached is the start.
    EXPECT_EQ(on_joint(1, 1), "8:3:3");
    EXPECT_EQ(on_joint(5, 1), "11:3:4");
    EXPECT_EQ(on_edge(1, 1), "none");
    // Equal point conditions are never shared.
    region("START(0,0) POINT VALUE(u)=1 LINE TO (1,0) POINT VALUE(u)=1 LINE TO (0,1) TO CLOSE");
    EXPECT_EQ(bcs().count, 2);
}

// A variable that moves the mesh may have its velocity or its place given.
TEST_F(conditions, MovingBoundaries) {
    region("START(0,0) VELOCITY(xm)=1 LINE TO (1,0) DT(xm)=2 LINE TO (0,1) FREEZE(xm) LINE TO "
           "CLOSE",
           "u, xm = MOVE(x)");
    EXPECT_EQ(on_edge(1, 2), "10:0:1");
    EXPECT_EQ(on_edge(2, 2), "10:0:2");
    EXPECT_EQ(on_edge(3, 2), "9:0:0");
    EXPECT_EQ(declared_of(*reader).variables.at(2)->velocity_bc, 1);
    EXPECT_EQ(declared_of(*reader).variables.at(1)->velocity_bc, 0);
}

// Conditions of a layer, a surface inside the path, and MERGE, in a layered domain.
TEST_F(conditions, LayerAndSurfaceConditionsInThePath) {
    parse("COORDINATES cartesian3\nVARIABLES u\nEXTRUSION z = 0, 1, 2\nBOUNDARIES REGION 1 "
          "START(0,0) VALUE(u)=0 LINE TO (1,0) LAYER 2 NATURAL(u)=1 SURFACE 3 VALUE(u)=5 LINE "
          "TO (0,1) LAYER 1 MERGE LINE TO CLOSE");
    domainspec &d = dom();
    EXPECT_EQ(described(condition(d.sidewall_tags[1][1], 1)), "2:0:0");
    EXPECT_EQ(described(condition(d.sidewall_tags[2][2], 1)), "1:1:1");
    EXPECT_EQ(described(condition(d.sidewall_tags[1][2], 1)), "2:0:0");
    EXPECT_EQ(described(condition(d.surface_tags[3][2], 1)), "2:2:5");
    EXPECT_EQ(described(condition(d.surface_tags[3][3], 1)), "2:2:5");
    EXPECT_EQ(d.merge_marks[1].test(3), 1);
    EXPECT_EQ(d.merge_marks[1].test(2), 0);
    EXPECT_EQ(d.merged, 1);
    // MERGE names a layer.
    rt_exception e = raised([&] {
        parse("COORDINATES cartesian3\nVARIABLES u\nEXTRUSION z = 0, 1\nBOUNDARIES REGION 1 "
              "START(0,0) MERGE LINE TO (1,0)");
    });
    EXPECT_EQ(report(e), "MERGE requires a LAYER selection @4:37");
}

} // namespace
