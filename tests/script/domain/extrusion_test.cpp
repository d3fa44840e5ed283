/*
 * Checks how the EXTRUSION section of a 3D script becomes surface trees, layer names and periodic
 * maps, and how LAYER and SURFACE tags in BOUNDARIES then refer to them. A surface z = f is kept
 * as the tree z - f, so tests either compare the tree's printed shape or put numbers in for the
 * coordinates and evaluate it. Surfaces, layers and regions are counted from 1, bottom first, and
 * n surfaces enclose n - 1 layers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "expr/trees/tree.h"
#include "script/domain/geometryfixture.h"
#include "script/rdexpr.h"

namespace {

using geometrytest::report;
using geometrytest::shape;

const char *const square = "START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE";

class extrusion : public geometrytest::geometry {
protected:
    // A 3D script: the text after the COORDINATES section.
    void layered(const std::string &text) { parse("COORDINATES cartesian3\nVARIABLES u\n" + text); }
    rt_exception layered_error(const std::string &text) {
        return raised([&] { layered(text); });
    }
    // Missing names show as nothing between the bars: three unnamed surfaces give "||", two
    // unnamed layers give "|".
    std::string names(const bstringvector &list) {
        std::string out;
        for (int32_t i = 1; i <= list.length; ++i)
            out += std::string(i > 1 ? "|" : "") + (list.data[i].text ? list.data[i].text : "");
        return out;
    }
    std::string surfaces() {
        std::string out;
        for (int32_t i = 1; i <= dom().surface_trees.count; ++i)
            out += (i > 1 ? " " : "") + shape(dom().surface_trees[i]);
        return out;
    }
    // The tree's value with the coordinates set to the point.
    double value_at(const tree *node, double x, double y, double z) {
        // Works on a copy, since place destroys nodes and the domain still owns the original. The
        // raw pointer lets place swap even the root; afterwards tree_ptr takes ownership again for
        // the evaluation.
        tree *copy = trees::copy_tree(node).release();
        place(copy, x, y, z);
        return rdexpr::constize(*reader, tree_ptr(copy), textlocator{});
    }
    // The pointer is taken by reference so that a replaced node is also replaced in its parent's
    // child slot. A coordinate node gives way to a constant leaf, which needs no further descent;
    // other nodes are searched through their children, counted from 1.
    void place(tree *&node, double x, double y, double z) {
        if (!node) return;
        const double *at = node->is(treeops::xcoord)   ? &x
                           : node->is(treeops::ycoord) ? &y
                           : node->is(treeops::zcoord) ? &z
                                                       : nullptr;
        if (at) {
            trees::destroy_tree(node);
            node = new tree(*at);
            return;
        }
        for (int32_t i = 1; i <= node->arity; ++i)
            place(node->child(i), x, y, z);
    }
    template <class Vector> std::vector<int32_t> list(const Vector &v) {
        return std::vector<int32_t>(v.begin(), v.end());
    }
};

// Both forms give the same surfaces z - f, bottom first, and one layer between each two.
TEST_F(extrusion, SurfacesAndLayers) {
    struct form {
        const char *section;
        const char *sheet_names;
        const char *layer_names;
    } cases[] = {
        {"EXTRUSION z = 0, 1, 2", "||", "|"},
        {"EXTRUSION SURFACE z=0 SURFACE z=1 SURFACE z=2", "||", "|"},
        {"EXTRUSION SURFACE 'bottom' z=0 LAYER 'lower' SURFACE z=1 SURFACE 'top' z=2",
         "bottom||top", "lower|"},
        {"EXTRUSION z = 0 'lower' 1, 'upper', 2", "||", "lower|upper"},
        {"EXTRUSION z = 0, 1 'upper' 2", "||", "|upper"},
        {"EXTRUSION SURFACE z=0 REPEAT i = 1 TO 2 SURFACE z=i ENDREPEAT", "||", "|"},
    };
    for (const form &c : cases) {
        layered(std::string(c.section) + "\nBOUNDARIES REGION 1 " + square);
        domainspec &d = dom();
        EXPECT_EQ(surfaces(), "subop(Z,0) subop(Z,1) subop(Z,2)") << c.section;
        EXPECT_EQ(names(d.sheet_names), c.sheet_names) << c.section;
        EXPECT_EQ(names(d.layer_names), c.layer_names) << c.section;
        EXPECT_EQ(d.dimension, 3) << c.section;
        EXPECT_EQ(d.surface_places.length, 3) << c.section;
        // These lists are sized by the surface count, 3, although there are only two layers.
        for (lvector2 *lists : {&d.void_lists, &d.align_lists, &d.merge_lists})
            EXPECT_EQ(lists->count(), 3) << c.section;
        EXPECT_EQ(d.periodic_records.count, 0) << c.section;
        EXPECT_EQ(work().surface_count, 3) << c.section;
    }
    // The short form's surfaces stand at its header; the long form's at their keywords.
    layered("EXTRUSION z = 0,\n 1");
    EXPECT_EQ(dom().surface_places.data[2].line, 3);
    layered("EXTRUSION SURFACE z=0\n SURFACE z=1");
    EXPECT_EQ(dom().surface_places.data[2].line, 4);
    // A staged surface builds the domain again at each stage.
    layered("DEFINITIONS h = STAGED(1, 2)\nEXTRUSION z = 0, h\nBOUNDARIES REGION 1 " +
            std::string(square));
    EXPECT_EQ(record().select.stagegrid, 1);
}

// The map of a periodic extrusion lifts the bottom surface onto the top one.
TEST_F(extrusion, PeriodicExtrusions) {
    struct form {
        const char *header;
        int32_t factor;
    } cases[] = {{"PERIODIC EXTRUSION", 1}, {"ANTIPERIODIC EXTRUSION", -1}};
    for (const form &c : cases) {
        layered(std::string(c.header) + " z = x, 1, 2 + y\nBOUNDARIES REGION 1 " + square);
        domainspec &d = dom();
        ASSERT_EQ(d.periodic_records.count, 1) << c.header;
        periodrec &p = d.periodic_records[1];
        EXPECT_EQ(p.kind, periodkind::top_to_bottom) << c.header;
        EXPECT_EQ(p.factor, c.factor) << c.header;
        EXPECT_EQ(d.periodic_extrusion, c.factor) << c.header;
        ASSERT_EQ(p.map->arity, 3) << c.header;
        EXPECT_EQ(shape(p.map->child(1)), "X") << c.header;
        EXPECT_EQ(shape(p.map->child(2)), "Y") << c.header;
        // The third map component is compared by value, not by shape. The bottom is z = x, so each
        // point tried has z equal to x: (1.5, -2, 1.5) lies on the bottom and must land on the top
        // at 2 + y = 0.
        for (double x : {0.0, 1.5})
            for (double y : {0.0, -2.0})
                EXPECT_DOUBLE_EQ(value_at(p.map->child(3), x, y, x), 2 + y) << c.header;
        // The section's header places the first surface.
        EXPECT_EQ(d.surface_places.data[1].line, 3);
        EXPECT_EQ(d.surface_places.data[1].column, std::string(c.header).size() + 1);
    }
}

TEST_F(extrusion, SurfaceAndLayerTags) {
    // Tags are matched without regard to case: 'TOP' finds 'top' and 'LOWER' finds 'Lower'.
    layered("DEFINITIONS k = 1\n"
            "EXTRUSION SURFACE 'bottom' z=0 LAYER 'Lower' SURFACE z=1 SURFACE 'top' z=2\n"
            "BOUNDARIES\nLAYER 1 VOID MERGE\nSURFACE 'TOP': MESH_SPACING = 0.5\n"
            "REGION 1 LAYER 'LOWER' VOID ALIGN_MESH SURFACE 3 " +
            std::string(square) +
            "\nLIMITED REGION 2 LAYER 2 MERGE SURFACE 'Bottom' START(1,0) LINE TO (2,0) TO (2,1) "
            "TO (1,1) TO CLOSE\nREGION 3 LAYER 1 k = 2 START(0,1) LINE TO (1,1) TO (0,2) TO CLOSE\n"
            "DEFINITIONS ALIGN_MESH");
    domainspec &d = dom();
    // Before the first region a layer's VOID names region 0 and MERGE nothing.
    EXPECT_EQ(list(d.void_lists[1]), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(list(d.merge_lists[1]), std::vector<int32_t>{});
    EXPECT_EQ(list(d.merge_lists[2]), (std::vector<int32_t>{2}));
    // Region 2 says only MERGE for layer 2, yet it is also in that layer's void list.
    EXPECT_EQ(list(d.void_lists[2]), (std::vector<int32_t>{2}));
    // Only region 1 asked for alignment; the ALIGN_MESH in the closing DEFINITIONS adds no entry.
    EXPECT_EQ(list(d.align_lists[1]), (std::vector<int32_t>{1}));
    EXPECT_EQ(d.merged, 1);
    EXPECT_EQ(list(d.surface_spacing[3]), (std::vector<int32_t>{1}));
    // A limited region is where its tags put it.
    EXPECT_EQ(d.region_layers[2].test(1), 0);
    EXPECT_EQ(d.region_layers[2].test(2), 1);
    EXPECT_EQ(d.region_surfaces[2].test(1), 1);
    EXPECT_EQ(d.region_surfaces[2].test(3), 0);

    struct refused {
        const char *boundaries;
        const char *error;
    } cases[] = {
        {"LAYER 3", "Bad Layer Number @5:8"},
        {"LAYER 0", "Bad Layer Number @5:8"},
        {"SURFACE 4", "Bad Layer Number @5:10"},
        {"LAYER 'upper'", "Unknown Layer Name @5:14"},
        {"SURFACE 'middle'", "Unknown Surface Name @5:17"},
        {"LAYER ''", "Unknown Layer Name @5:9"},
    };
    for (const refused &c : cases) {
        rt_exception e = layered_error(
            "EXTRUSION SURFACE 'bottom' z=0 LAYER 'Lower' SURFACE z=1 SURFACE 'top' z=2\n"
            "BOUNDARIES\n" +
            std::string(c.boundaries));
        EXPECT_EQ(report(e), c.error) << c.boundaries;
    }
    // SURFACE 3 of three is there.
    EXPECT_NO_THROW(
        layered("EXTRUSION z = 0, 1, 2\nBOUNDARIES SURFACE 3 REGION 1 " + std::string(square)));
}

TEST_F(extrusion, RefusedSections) {
    // With no COORDINATES section the geometry is 2D, so the section is refused right behind its
    // keyword.
    rt_exception e = raised([&] { parse("EXTRUSION z = 0, 1"); });
    EXPECT_EQ(report(e), "Illegal in 2D Geometry @1:10");
    e = raised([&] { parse("COORDINATES cartesian2\nPERIODIC EXTRUSION z = 0, 1"); });
    EXPECT_EQ(report(e), "Illegal in 2D Geometry @2:19");
    // A LAYERED definition is accepted and changes nothing.
    layered("DEFINITIONS k = 1\nEXTRUSION z = 0, 1, 2\nBOUNDARIES REGION 1 k = LAYERED(2, 3) " +
            std::string(square));
    EXPECT_EQ(dom().regions.count, 1);
}

// The surface functions are heights over x and y.
TEST_F(extrusion, SurfaceFunctions) {
    // The plane through the three points is z = 1 + x + 2y, which gives 7 at (2,2). Spheres and
    // cylinders give their upper half, and a negative radius gives the same dome as a positive
    // one. Beyond the radius the height falls back to that of the centre or axis: 1 for the sphere
    // at (5,0), 0 for the cylinder at y = 3. Half a unit off the axis, radius 1 gives the root of
    // 1 - 0.25.
    struct surface {
        const char *function;
        double x, y, height;
    } cases[] = {
        {"PLANE((0,0,1), (1,0,2), (0,1,3))", 0, 0, 1},
        {"PLANE((0,0,1), (1,0,2), (0,1,3))", 1, 0, 2},
        {"PLANE((0,0,1), (1,0,2), (0,1,3))", 0, 1, 3},
        {"PLANE((0,0,1), (1,0,2), (0,1,3))", 2, 2, 7},
        {"SPHERE((0,0,1), 2)", 0, 0, 3},
        {"SPHERE((0,0,1), -2)", 0, 0, 3},
        {"SPHERE((1,1,1), 2)", 1, 3, 1},
        {"SPHERE((0,0,1), 2)", 5, 0, 1},
        {"CYLINDER((0,1,0), (1,1,0), 1)", 5, 1, 1},
        {"CYLINDER((0,1,0), (1,1,0), 1)", 5, 1.5, std::sqrt(0.75)},
        {"CYLINDER((0,1,0), (1,1,0), 1)", -3, 3, 0},
        {"CYLINDER((0,0,2), (1,1,2), 1)", 1, 0, 2 + std::sqrt(0.5)},
    };
    for (const surface &c : cases) {
        layered("EXTRUSION z = -10, " + std::string(c.function) + "\nBOUNDARIES REGION 1 " +
                square);
        // At z = 0 the tree z - f yields -f, so the sign is turned to get the height.
        EXPECT_NEAR(-value_at(dom().surface_trees[2], c.x, c.y, 0), c.height, 1e-12)
            << c.function << " at " << c.x << "," << c.y;
    }
    // Faults in the points are placed behind the function's name, faults in the radius behind the
    // radius. The radius is evaluated before the test, so 1-1 counts as zero, and it must be
    // constant, which u is not.
    struct refused {
        const char *function;
        const char *error;
    } errors[] = {
        {"PLANE((0,0,0), (1,0,0), (1,0,1))",
         "PLANE Declaration is Invalid.\nPlane is vertical or points are co-linear. @3:23"},
        {"PLANE((0,0,0), (1,1,1), (2,2,2))",
         "PLANE Declaration is Invalid.\nPlane is vertical or points are co-linear. @3:23"},
        {"SPHERE((0,0,0), 0)", "SPHERE declaration is Invalid.\nRadius is zero. @3:35"},
        {"SPHERE((0,0,0), u)", "A Constant value is required @3:35"},
        {"CYLINDER((0,0,0), (1,0,0), 1-1)",
         "CYLINDER declaration is Invalid.\nRadius is zero. @3:48"},
        {"CYLINDER((0,0,0), (1,0,1), 1)",
         "CYLINDER declaration is Invalid.\nZ-tilt is not allowed. @3:26"},
        {"CYLINDER((1,1,0), (1,1,0), 1)",
         "CYLINDER declaration is Invalid.\nAxis points coincide. @3:26"},
    };
    for (const refused &c : errors) {
        rt_exception e = layered_error("EXTRUSION z = 0, " + std::string(c.function));
        EXPECT_EQ(report(e), c.error) << c.function;
    }
}

} // namespace
