/*
 * Evaluates single leaves of an expression tree, such as coordinates, fields, time steps, normals,
 * globals and transfer values, at a known point of a small triangle mesh. The fixture's load()
 * puts the evaluator at local coordinates of a cell, and the tests then alter p.at, p.elem or
 * p.data directly to reach special cases. A leaf reads this state when it is evaluated, so one
 * tree can be evaluated again after a change and give another value. Error texts are compared in
 * full.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "expr/evalfixture.h"

using namespace evaltest;
using exprtest::placed;

namespace {

// u = 1 + 2x + 3y at (0.5, 0.25) of cell 1, with the problem's time and steps of the fixture.
TEST(EvaluatorLeaves, ValuesOnALinearTriangle) {
    // At this point u = 1 + 1 + 0.75 = 2.75, so u_x*u_y + u is 6 + 2.75 and the squared gradient
    // is 4 + 9 = 13. The derivative v_x is expected to read the same 7 as v.
    const struct {
        const char *text;
        double expected;
    } cases[] = {
        {"x", 0.5},
        {"y", 0.25},
        {"t", 0.5},
        {"u", 2.75},
        {"u_x", 2},
        {"u_y", 3},
        {"u_xx", 0},
        {"u_xy", 0},
        {"v", 7},
        {"v_x", 7},
        {"w", 0.25},
        {"u_x*u_y + u", 8.75},
        {"(1 + u^2)*(u_x*u_x + u_y*u_y) + sin(x)*y", (1 + 2.75 * 2.75) * 13 + std::sin(0.5) * 0.25},
    };
    triangle_problem p;
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(p.eval(c.text), c.expected) << c.text;
}

tree *leaf(treeops op, int16_t index) {
    return placed(new tree(op, index));
}

TEST(EvaluatorLeaves, TimeLevelsDerivativesAndSteps) {
    triangle_problem p;
    tree *older = placed(parse("u"));
    // Small word 1 of the node selects the time level: 0 is the present, 1 the one before it.
    // Levels without stored values, here 2 and 5, read as 0 and are no error. The raw pointer
    // stays usable for edits because o keeps the tree alive.
    older->set_small_word(1, 1);
    tree_ptr o(older);
    EXPECT_DOUBLE_EQ(p.ev.value(o.get()), 1.75);
    older->set_small_word(1, 5);
    EXPECT_EQ(p.ev.value(o.get()), 0);
    older->set_small_word(1, 2); // a history set the problem does not have
    EXPECT_EQ(p.ev.value(o.get()), 0);

    // Differencing the two levels above over the step 0.1 would give 10, so the 4 expected here
    // does not come from them.
    tree_ptr udot(leaf(treeops::vardot, 1));
    EXPECT_EQ(p.ev.value(udot.get()), 4);
    tree_ptr vdot(leaf(treeops::vardot, 2));
    EXPECT_EQ(p.ev.value(vdot.get()), -1);

    // The steps are written as differences of the time levels because the comparison is exact: in
    // doubles 0.5 - 0.4 is slightly less than 0.1. Step 4 has no earlier level and is 0.
    const double steps[] = {0.1, 0.5 - 0.4, 0.4 - 0.25, 0.25 - 0.2, 0};
    for (int16_t k = 0; k <= 4; ++k) {
        tree_ptr d(leaf(treeops::deltat, k));
        EXPECT_EQ(p.ev.value(d.get()), steps[k]) << k;
    }
    tree_ptr weight(leaf(treeops::dotwate, 0));
    EXPECT_EQ(p.ev.value(weight.get()), 10);
    // The Jacobian is twice the area of the triangle, which is 1.
    tree_ptr jac(leaf(treeops::voljac, 0));
    EXPECT_EQ(p.ev.value(jac.get()), 2);
    tree_ptr size(leaf(treeops::cellsize, 0));
    EXPECT_DOUBLE_EQ(p.ev.value(size.get()), 0.5);
    tree_ptr err(leaf(treeops::error, 0));
    EXPECT_EQ(p.ev.value(err.get()), 0.125);
    p.load(2, 0.3, 0.3);
    EXPECT_EQ(p.ev.value(err.get()), 0);
}

TEST(EvaluatorLeaves, InactiveFieldIsZeroInsideButNotOnAFace) {
    triangle_problem p;
    p.load(2, 0.25, 0.25); // region 2, where w is not active
    EXPECT_EQ(p.eval("w"), 0);
    EXPECT_DOUBLE_EQ(p.eval("u"), p.eval("1 + 2*x + 3*y"));
    // A nonzero face makes w readable even from the region where it is inactive. The face is
    // cleared again below so that node_position is tested alone.
    p.at.face = 3;
    EXPECT_DOUBLE_EQ(p.eval("w"), p.eval("x - y"));
    p.at.face = 0;
    p.at.node_position = 1;
    EXPECT_DOUBLE_EQ(p.eval("w"), p.eval("x - y"));
}

TEST(EvaluatorLeaves, FieldsNeedACellButGlobalsDoNot) {
    triangle_problem p;
    // Cell 0 stands for no location. Fields and the cell size then fail, while v + x = 7 + 0.5
    // still works because neither needs a cell.
    p.elem.cell = 0;
    const char *no_location =
        "A Scalar Evaluation has encountered\na Field value with no Location Specified";
    EXPECT_EQ(p.error_of("u"), no_location);
    EXPECT_EQ(p.error_of(leaf(treeops::cellsize, 0)), no_location);
    EXPECT_EQ(p.eval("v + x"), 7.5);
}

TEST(EvaluatorLeaves, NormalsOnFacesOnly) {
    triangle_problem p;
    EXPECT_EQ(p.error_of(leaf(treeops::unormx, 0)), "NORMAL must be Evaluated on a Boundary.");
    p.at.face = 1; // x = 0
    tree_ptr nx(leaf(treeops::unormx, 0));
    tree_ptr ny(leaf(treeops::unormy, 0));
    EXPECT_DOUBLE_EQ(p.ev.value(nx.get()), -1);
    EXPECT_NEAR(p.ev.value(ny.get()), 0, 1e-15);
    p.at.face = 2; // y = 0
    // The face was changed by hand, so the normal already worked out for face 1 has to be marked
    // stale before the same leaves are read again.
    p.at.normal_valid = 0;
    EXPECT_NEAR(p.ev.value(nx.get()), 0, 1e-15);
    EXPECT_DOUBLE_EQ(p.ev.value(ny.get()), -1);
}

TEST(EvaluatorLeaves, ErrorsOfMissingReferences) {
    triangle_problem p;
    EXPECT_EQ(p.error_of(leaf(treeops::fitfun, 3)), "Invalid FIT Reference(3).");
    EXPECT_EQ(p.error_of(leaf(treeops::eigvec, 1)),
              "the Evaluator has referenced an Eigenfunction\nbut no mode number has been "
              "specified.");
    EXPECT_EQ(p.error_of(leaf(treeops::jump, 1)),
              "Can't find JUMP Neighbor\nDid you mean to use a CONTACT boundary?");
    EXPECT_EQ(p.error_of(leaf(treeops::volint, 1)), "Invalid GLOBAL Reference.");
    // The operator's description is looked up, which keeps the test independent of its wording.
    EXPECT_EQ(p.error_of(leaf(treeops::varrayref, 1)),
              "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (" +
                  std::string(treeop_description(opcode(treeops::varrayref))) + ")");
}

TEST(EvaluatorLeaves, JumpAcrossAContactFace) {
    triangle_problem p;
    // The same point on the diagonal seen from cell 2: u is continuous there, its jump 0.
    element other;
    locator across;
    across.set_element(other);
    p.mesh.cell_element(other, 2, p.mesh.basis, p.mesh.POS);
    // Local coordinates are indexed from 1, so the leading 0 is filler.
    double local[4] = {0, 0.5, 0.5, 0}; // (1, 0.5) on the shared side
    across.set_local(local);
    across.face = 1;
    // The vertices (2, 0) and (0, 1) weighted by one half each give (1, 0.5), the point set up for
    // cell 2; u is 1 + 2 + 1.5 = 4.5 from both sides.
    p.load(1, 0.5, 0.5);
    p.at.face = 3;
    p.at.neighbour = &across;
    tree_ptr j(leaf(treeops::jump, 1));
    EXPECT_NEAR(p.ev.value(j.get()), 0, 1e-15);
}

// Globals are recomputed through the problem's FIT services when invalid or always recomputed.
int32_t validated = 0;
// Stands in for the FIT service: it counts its calls and stores 40 + k, a value that cannot be
// confused with the 3 set by the test. It also marks the entry valid, so that a later read need
// not call again.
void validate(int32_t k, evaluator &e) {
    ++validated;
    e.data->global_values[k] = 40 + k;
    e.data->global_valid[k] = 1;
}

TEST(EvaluatorLeaves, GlobalsAreValidatedBeforeTheyAreRead) {
    triangle_problem p;
    p.problem.fit_code.on_validate = validate;
    p.data.global_count = 2;
    p.data.global_values.create(2, 2);
    p.data.global_valid.create(2, 2);
    p.data.global_always.create(2, 2);
    p.data.global_aux.create(2, 2);
    p.data.global_where.create(2, 2);
    p.data.global_values[1] = 3;
    p.data.global_valid[1] = 1;
    p.data.global_where[2] = dpoint3{1, 2, 3};
    p.data.global_aux[2] = 9;
    validated = 0;
    tree_ptr g1(leaf(treeops::volint, 1));
    tree_ptr g2(leaf(treeops::globalmax, 2));
    EXPECT_EQ(p.ev.value(g1.get()), 3);
    EXPECT_EQ(validated, 0);
    // Global 2 was not marked valid, so reading it calls validate once and returns 40 + 2.
    EXPECT_EQ(p.ev.value(g2.get()), 42);
    EXPECT_EQ(validated, 1);
    // The always flag outweighs the valid one: the stored 3 is recomputed to 41 although it was
    // marked valid.
    p.data.global_always[1] = 1;
    EXPECT_EQ(p.ev.value(g1.get()), 41);
    EXPECT_EQ(validated, 2);
    tree_ptr val(leaf(treeops::valop, 2));
    EXPECT_EQ(p.ev.value(val.get()), 42);
    for (uint8_t c = 1; c <= 4; ++c) {
        tree_ptr spot(leaf(treeops::maxspot, 2));
        // Slot 1 selects what is returned: 1 to 3 are the coordinates of the stored place (1, 2,
        // 3), 4 is the auxiliary value 9.
        spot.get()->slot(1) = c;
        EXPECT_EQ(p.ev.value(spot.get()), c == 4 ? 9 : c);
    }
    // Index 3 lies beyond global_count = 2 and yields 0 instead of an error.
    tree_ptr beyond(leaf(treeops::minspot, 3));
    beyond.get()->slot(1) = 1;
    EXPECT_EQ(p.ev.value(beyond.get()), 0); // no domain
}

TEST(EvaluatorLeaves, TransferValuesAreInterpolatedInTheirOwnMesh) {
    triangle_problem p;
    xfer set;
    set.mesh = &p.mesh;
    set.field.create(2, 2);
    // Item 1 is mapped to field 1 and gets a copy of the nodal values of u. Item 2 has no mapping
    // set and holds the single value 6.5, which is returned at any point.
    set.field[1] = 1;
    set.values.Create(2, 2);
    set.values[1].assign(p.now[1]);
    set.values[2].create(1, 1);
    set.values[2][1] = 6.5;
    // Transfer sets are numbered from 1, so entry 0 is an unused null. The problem data keeps
    // plain pointers to these local objects, which must live as long as the evaluations.
    xfer *sets[2] = {nullptr, &set};
    p.data.xfers = sets;
    p.data.xfer_count = 1;
    tree_ptr item1(leaf(treeops::xferval, 1));
    item1.get()->set_small_word(1, 1);
    tree_ptr item2(leaf(treeops::xferval, 1));
    item2.get()->set_small_word(1, 2);
    p.load(2, 0.2, 0.3);
    double expected = p.eval("u");
    EXPECT_NEAR(p.ev.value(item1.get()), expected, 1e-14);
    EXPECT_EQ(p.ev.value(item2.get()), 6.5);
    p.at.global = dpoint3{5, 5, 0};
    rt_exception e = exprtest::caught([&] { p.ev.value(item1.get()); });
    EXPECT_STREQ(e.message, "Evaluation Point (5, 5, 0)\n is Outside TRANSFER Mesh");
    EXPECT_EQ(set.lock.holder(), nullptr); // released as the error passed
    // A point that is merely outside causes no pause. The empty mesh below ends in the same
    // message, and the recorded pause is what tells the two cases apart.
    EXPECT_TRUE(p.problem.pauses.empty());
    // A transfer mesh without cells to search: the user is told before the point is refused.
    fixture_mesh empty{basisfun::tri3};
    set.mesh = &empty;
    e = exprtest::caught([&] { p.ev.value(item1.get()); });
    EXPECT_STREQ(e.message, "Evaluation Point (5, 5, 0)\n is Outside TRANSFER Mesh");
    EXPECT_EQ(p.problem.pauses, std::vector<std::string>{"No FIND_CELL"});
}

} // namespace
