/*
 * Reads short scripts and the heat example, then checks the tables they leave in the problem's
 * record: joints, edges, loops, regions, mesh spacings and condition tags. SetUp puts two handlers
 * of its own in place for VALUE conditions; they write into the path conditions of the reader's
 * domain work, and the tests look the results up through the edges' tags. Joints, edges, loops and
 * regions are numbered from 1, and a negative edge in a loop is one run backwards. Each call of
 * parse builds a fresh record, so a reference taken from dom() or record() holds only until the
 * next parse.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "expr/records/bcrec.h"
#include "expr/trees/tree.h"
#include "script/domain/geometryfixture.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"

namespace {

using geometrytest::report;

// VALUE(v) = e as the boundary conditions will place it in a path: one shared value record
// for the variable in every row of the path conditions.
void value_kind(parse_pde &r, parsevalue *v) {
    // The variable's number stays in v[0], where value_condition expects to find it once the
    // expression has been read.
    v[0].integer = rdomain::varnum(r, v[2]);
}

// Takes the expression's tree out of v[2] and offers it to the shared list of conditions. The slot
// is cleared first, so that the parser's value no longer refers to a tree that is handed over or
// destroyed here.
void value_condition(parse_pde &r, parsevalue *v) {
    bcvector &bcs = rdomain::bcs_of(r);
    const int32_t before = bcs.count;
    tree *value = v[2].node;
    v[2].node = nullptr;
    const int32_t record = bcs::share_bc(bcs, value, bckind::value, v[0].integer, 0);
    // An unchanged count means that an equal record was already there and the new tree was not
    // taken, so it must be freed here.
    if (bcs.count == before) trees::destroy_tree(value);
    domain_work &w = domain_work_of(r);
    // Rows count from 1. The record's number is stored in 16 bits, so it has to fit them.
    for (int32_t j = 1; j <= w.path_bcs.count(); ++j)
        w.path_bcs[j][v[0].integer] = static_cast<uint16_t>(record);
}

class regions : public geometrytest::geometry {
protected:
    // The handlers are set after the base SetUp, so that nothing done there can replace them.
    void SetUp() override {
        geometry::SetUp();
        set_pde_handler(act_rdomain_valbc, value_kind);
        set_pde_handler(act_rdomain_applybc, value_condition);
    }
    // The value record a BC tag gives the variable.
    int32_t condition(int32_t tag, int32_t variable) {
        // Returns 0 where there is no condition: for tag 0, which has no row to look up, and for a
        // row too short to reach the variable.
        if (tag == 0) return 0;
        const nvector &row = record().formulation->bcs.tag(tag);
        return variable <= row.length() ? row[variable] : 0;
    }
    template <class Vector> std::vector<int32_t> list(const Vector &v) {
        return std::vector<int32_t>(v.begin(), v.end());
    }
    // Evaluates a copy, which leaves the record's own tree untouched for later checks.
    double constant(tree *node) {
        return rdexpr::constize(*reader, trees::copy_tree(node), textlocator{});
    }
};

TEST_F(regions, HeatExampleOutlinesItsSquare) {
    std::ifstream in(std::string(TERVANE_EXAMPLES) + "/heat.pde", std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    // The text goes in as it stands, without the END that parse would append, and for the record
    // SetUp made.
    read_anew("heat.pde", text, &record());

    domainspec &d = dom();
    EXPECT_EQ(d.dimension, 2);
    ASSERT_EQ(d.joints.count, 4);
    EXPECT_EQ(at(1), "0,0");
    EXPECT_EQ(at(2), "1,0");
    EXPECT_EQ(at(3), "1,1");
    EXPECT_EQ(at(4), "0,1");
    ASSERT_EQ(d.edge_list.count, 4);
    EXPECT_EQ(ends(1), "1-2");
    EXPECT_EQ(ends(4), "4-1");
    ASSERT_EQ(d.loops.count, 1);
    EXPECT_EQ(loop_edges(1), (std::vector<int32_t>{1, 2, 3, 4}));
    ASSERT_EQ(d.regions.count, 1);
    EXPECT_EQ(d.regions[1].tag, 1);
    EXPECT_EQ(d.regions[1].kind, includereg);
    EXPECT_EQ(list(d.regions[1].loops), (std::vector<int32_t>{1}));
    // Every edge of the square carries the value condition of TEMP, the only variable.
    for (int32_t e = 1; e <= 4; ++e) {
        EXPECT_EQ(d.edge_list[e].sheet, 1);
        EXPECT_EQ(list(d.edge_list[e].bloops), (std::vector<int32_t>{1}));
        EXPECT_EQ(condition(d.edge_list[e].bctag, 1), 1) << e;
    }
    // The points keep where the script places them; the section's end sets the tolerance.
    EXPECT_EQ(d.joints[2].where.line, 17);
    EXPECT_EQ(d.joints[3].where.line, 17);
    EXPECT_GT(d.bounds.gridlock, 0);
    EXPECT_TRUE(d.regions[1].box.contains(0, 0, 0));
    EXPECT_TRUE(d.regions[1].box.contains(1, 1, 0));
    EXPECT_FALSE(d.regions[1].box.contains(1.1, 0.5, 0));
    EXPECT_EQ(reader->section, sections::boundaries);
}

TEST_F(regions, NeighboursShareTheirCommonEdge) {
    // The outline stops after region 2's "VALUE(u) =", so that each run can supply the value: 0
    // agrees with region 1, 1 contradicts it.
    const std::string outline = "VARIABLES u\nBOUNDARIES\n"
                                "REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) "
                                "CLOSE\n"
                                "REGION 2 START(1,0) VALUE(u) = ";
    parse(outline + "0 LINE TO (2,0) TO (2,1) TO (1,1) TO (1,0)");
    domainspec &d = dom();
    // Region 1 makes joints 1 to 4. Region 2 finds (1,0) and (1,1) again as joints 2 and 3 and
    // adds only (2,0) and (2,1), which makes six.
    EXPECT_EQ(d.joints.count, 6);
    ASSERT_EQ(d.edge_list.count, 7);
    EXPECT_EQ(loop_edges(1), (std::vector<int32_t>{1, 2, 3, 4}));
    // The last segment, from (1,1) to (1,0), is region 1's edge 2 from joint 2 to joint 3 run the
    // other way, hence -2 and no eighth edge.
    EXPECT_EQ(loop_edges(2), (std::vector<int32_t>{5, 6, 7, -2}));
    EXPECT_EQ(list(d.edge_list[2].bloops), (std::vector<int32_t>{1, 2}));
    // Equal conditions share their record, so the common edge's merged tag is the others'.
    EXPECT_EQ(record().formulation->bcs.count, 1);
    EXPECT_EQ(d.edge_list[2].bctag, d.edge_list[5].bctag);

    // Edge 2 would now get 0 from region 1 and 1 from region 2. The conflict shows only when the
    // last segment retraces that edge, so the error stands at the end of region 2's line.
    rt_exception e = error_of(outline + "1 LINE TO (2,0) TO (2,1) TO (1,1) TO (1,0)");
    EXPECT_EQ(report(e), "Boundary Condition Conflict!\nMore than one definition of the BC\nfor a "
                         "variable at a point or on a boundary. @4:73");
}

TEST_F(regions, SegmentsToTheCurrentPointAddNothing) {
    // Three segments lead to the point the path is already at: the first (0,0), the second (1,0)
    // and the second (1,1). What remains is three joints and three edges, the last made by CLOSE.
    parse("BOUNDARIES REGION 1 START(0,0) LINE TO (0,0) TO (1,0) TO (1,0) TO (1,1) TO (1,1) "
          "CLOSE");
    EXPECT_EQ(dom().joints.count, 3);
    EXPECT_EQ(dom().edge_list.count, 3);
    EXPECT_EQ(loop_edges(1), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(regions, BlocksKeepTheirKindTagAndName) {
    parse("BOUNDARIES\n"
          "REGION 1 'plate' START 'rim' (0,0) LINE TO (4,0) TO (4,4) TO (0,4) CLOSE\n"
          "EXCLUDE 'hole' START(1,1) LINE TO (2,1) TO (2,2) CLOSE\n"
          "FEATURE 'crack' START(3,1) LINE TO (3,3)\n"
          "LIMITED REGION 7 START(0,0) LINE TO (1,0) TO (0,1) CLOSE");
    domainspec &d = dom();
    ASSERT_EQ(d.regions.count, 4);
    const int32_t kinds[] = {includereg, excludereg, featurereg, includereg};
    const int32_t tags[] = {1, 0, 0, 7};
    const char *names[] = {"plate", "hole", "crack", ""};
    for (int32_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(d.regions[i].kind, kinds[i - 1]) << i;
        EXPECT_EQ(d.regions[i].tag, tags[i - 1]) << i;
        // An unnamed region may hold a null text, which is compared as an empty name.
        EXPECT_STREQ(d.region_names.data[i].text ? d.region_names.data[i].text : "", names[i - 1])
            << i;
        if (names[i - 1][0]) {
            EXPECT_EQ(d.find_region_name(bstring(names[i - 1])), i) << i;
        }
    }
    EXPECT_EQ(list(d.exclude_list), (std::vector<int32_t>{2}));
    EXPECT_STREQ(d.loops[1].name.text, "rim");
    EXPECT_STREQ(d.loops[3].name.text, "crack"); // a feature's path takes the feature's name
    // The plate makes edges 1 to 4 and the hole 5 to 7, so edge 8 is the crack's only edge.
    EXPECT_EQ(d.edge_list[8].flags & edgeflag::feature, edgeflag::feature);
    EXPECT_EQ(d.edge_list[7].flags & edgeflag::feature, 0);
    // The limited region exists in no surface until its tags name one.
    EXPECT_EQ(d.region_surfaces[1].test(1), 1);
    EXPECT_EQ(d.region_surfaces[4].test(1), 0);
    // The reader counts blocks, not tags: the last block is the fourth, although its tag is 7.
    EXPECT_EQ(reader->region, 4);
}

TEST_F(regions, ParametersWithoutDefaultNeedARegionalDefinition) {
    // Here k is declared without a value. Region 1's k = 2 does not carry over to region 2, and
    // the error points at the heading of the region that lacks it. FEATURE and EXCLUDE blocks are
    // accepted without a definition.
    struct check {
        const char *blocks;
        const char *error; // null: accepted
    } cases[] = {
        {"REGION 1 START(0,0) LINE TO (1,0) TO (0,1) CLOSE",
         "K is undefined in region 1\nProvide a definition in that region,or declare a default "
         "value in Definitions @4:9"},
        {"REGION 1 k = 2 START(0,0) LINE TO (1,0) TO (0,1) CLOSE\n"
         "  REGION 2 START(1,0) LINE TO (1,1) TO (0,1) CLOSE",
         "K is undefined in region 2\nProvide a definition in that region,or declare a default "
         "value in Definitions @5:9"},
        {"REGION 1 k = 2 START(0,0) LINE TO (1,0) TO (0,1) CLOSE\n"
         "  FEATURE START(0,0) LINE TO (1,1)\n  EXCLUDE START(0.1,0.1) LINE TO (0.2,0.1) TO "
         "(0.1,0.2) CLOSE",
         nullptr},
    };
    for (const check &c : cases) {
        const std::string script =
            "VARIABLES u\nDEFINITIONS k\nBOUNDARIES\n  " + std::string(c.blocks);
        if (!c.error) {
            EXPECT_NO_THROW(parse(script)) << c.blocks;
            continue;
        }
        rt_exception e = raised([&] { parse(script); });
        EXPECT_EQ(report(e), c.error) << c.blocks;
    }
    // A default serves every region.
    EXPECT_NO_THROW(parse("DEFINITIONS k = 1\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) "
                          "TO (0,1) CLOSE"));
}

TEST_F(regions, MeshSpacingAppliesWhereItIsWritten) {
    parse("DEFINITIONS MESH_SPACING = 0.5\n"
          "BOUNDARIES\n"
          "REGION 1 MESH_DENSITY = 10\n"
          "  START(0,0) LINE TO (1,0) MESH_SPACING = 1/10 LINE TO (1,1) TO (0,1) CLOSE");
    domainspec &d = dom();
    treevector &spacings = record().formulation->spacings;
    // The three spacings are, in order, the global 0.5, the region's density of 10 and the path's
    // 1/10.
    ASSERT_EQ(spacings.count, 3);
    EXPECT_EQ(d.global_spacing, 1);
    EXPECT_EQ(d.size_controls, &spacings);
    // The region lists the global spacing ahead of its own. On the path, a spacing holds from the
    // segment after it to the close, so edge 1 has none and edges 2 to 4 have the third.
    EXPECT_EQ(list(d.regions[1].spaces), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(list(d.edge_list[1].spaces).empty());
    for (int32_t e = 2; e <= 4; ++e)
        EXPECT_EQ(list(d.edge_list[e].spaces), (std::vector<int32_t>{3})) << e;
    // A density is the reciprocal of a spacing.
    EXPECT_TRUE(spacings[2]->is(treeops::recipop));
    // Both are 1 divided by 10, so an exact comparison is enough.
    EXPECT_EQ(constant(spacings[2]), constant(spacings[3]));
    EXPECT_EQ(constant(spacings[1]), 0.5);
}

TEST_F(regions, InactiveVariablesOfARegion) {
    parse("VARIABLES u, c = COMPLEX(cr, ci), w = VECTOR(wx, wy)\n"
          "BOUNDARIES\n"
          "REGION 1 INACTIVE(c, w) START(0,0) LINE TO (1,0) TO (0,1) CLOSE\n"
          "REGION 2 START(1,0) LINE TO (1,1) TO (0,1) CLOSE");
    domainspec &d = dom();
    // A complex or vector variable is switched off through its components: c stands for variables
    // 2 and 3, w for 4 and 5. The region's active list has a flag for each variable, while the
    // inactive list holds their numbers.
    EXPECT_EQ(list(d.regions[1].active), (std::vector<int32_t>{1, 0, 0, 0, 0}));
    EXPECT_EQ(list(d.regions[2].active), (std::vector<int32_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(list(d.inactive_lists[1]), (std::vector<int32_t>{2, 3, 4, 5}));
    EXPECT_EQ(record().inactive_vars, 1);

    rt_exception e = error_of("VARIABLES u\nDEFINITIONS k = 1\nBOUNDARIES\n"
                              "REGION 1 INACTIVE(u k) START(0,0) LINE TO (1,0) TO (0,1) CLOSE");
    EXPECT_EQ(report(e), "The name of a VARIABLE is required @4:22");
}

TEST_F(regions, ThreeDimensionsNeedSurfaces) {
    // The check comes at the region's heading, so the script needs no path to be refused.
    rt_exception e = error_of("COORDINATES cartesian3\nBOUNDARIES REGION 1");
    EXPECT_EQ(report(e), "3D Requires at least two surfaces\nin the EXTRUSION section @2:11");
}

// The layered tables, with the surfaces an EXTRUSION section would have given.
TEST_F(regions, LayeredDomainRowsAndChecks) {
    // Does the work of parse itself, because parse would replace the record and lose the surfaces
    // put into it. The reader goes first, since it was given the old record's address.
    auto extruded = [&](const std::string &text) {
        reader.reset();
        problem = std::make_unique<scripttest::script_problem>(folder.path() + "/");
        record().domain3.reset(new domainspec(&record()));
        // Three surfaces bound two layers, so regions have layers 1 and 2 to be tested for.
        for (double z : {0.0, 1.0, 2.0})
            dom().surface_trees.push(new tree(z));
        parse_here("COORDINATES cartesian3\nVARIABLES u\nDEFINITIONS k\nBOUNDARIES\n" + text);
    };
    const std::string square = " START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) CLOSE";
    // Region 2 is limited and leaves k undefined, yet it is accepted; the plain region without k
    // further down is refused.
    extruded("REGION 1 k = 1" + square + "\nLIMITED REGION 2" + square);
    domainspec &d = dom();
    EXPECT_EQ(work().surface_count, 3);
    EXPECT_EQ(d.region_layers[1].test(1), 1);
    EXPECT_EQ(d.region_layers[1].test(2), 1);
    EXPECT_EQ(d.region_layers[2].test(1), 0);
    ASSERT_EQ(d.sidewall_tags.count(), 3);
    // The value condition was written to every row of the path conditions, so all three sidewall
    // rows give record 1 for each edge of the square, while the surfaces' own tags stay 0.
    for (int32_t j = 1; j <= 3; ++j)
        for (int32_t e = 1; e <= 4; ++e) {
            EXPECT_EQ(condition(d.sidewall_tags[j][e], 1), 1) << j << "," << e;
            EXPECT_EQ(d.surface_tags[j][e], 0) << j << "," << e;
        }
    // The 2D edge fields stay as they were: the layers carry the conditions.
    EXPECT_EQ(d.edge_list[1].bctag, 0);
    EXPECT_EQ(d.edge_list[1].sheet, 0);

    // This replaces the record, so d must not be used from here on. With surfaces present, the
    // message names the layer as well as the region.
    rt_exception e = raised([&] { extruded("REGION 1" + square); });
    EXPECT_EQ(report(e), "K is undefined in Layer 1   Region 1\nProvide a definition in that "
                         "region/layer,or declare a default value in Definitions @5:7");
}

} // namespace
