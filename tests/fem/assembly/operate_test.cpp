// The boundary-condition tables, the prescribed values they give a solution, and the choice
// of the iterative solver.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "baselib/containers/dvector2.h"
#include "fem/assembly/operate.h"
#include "fem/femfixture.h"
#include "fem/structure/loading.h"
#include "mesh/meshfixture.h"

using namespace femtest;

// ---- solver choice ---------------------------------------------------------------------------

namespace {

struct method_case {
    const char *name;
    std::function<void(selectrec &)> switches;
    bool time_dependent;
    int32_t fields;
    int32_t method, precon;
    bool reorder; // REORDER after the choice, starting off
};

constexpr int32_t on = select_on, off = select_off;

} // namespace

TEST(SolverChoice, MethodAndPreconditionerFromTheSwitches) {
    const std::vector<method_case> cases = {
        {"steady, no switches", [](selectrec &) {}, false, 1, 0, 4, false},
        {"steady, two variables", [](selectrec &) {}, false, 2, 0, 4, false},
        {"time-dependent, two variables", [](selectrec &) {}, true, 2, 0, 3, false},
        {"time-dependent, one variable", [](selectrec &) {}, true, 1, 0, 1, false},
        {"time-dependent, BIPRECON off", [](selectrec &s) { s.biprecon = off; }, true, 3, 0, 1,
         false},
        {"BICGSTAB alone", [](selectrec &s) { s.bicgstab = on; }, false, 2, 1, 0, false},
        {"BICGSTAB with DIPRECON",
         [](selectrec &s) {
             s.bicgstab = on;
             s.diprecon = on;
         },
         false, 2, 1, 1, false},
        {"BICGSTAB before VANDENBERG",
         [](selectrec &s) {
             s.bicgstab = on;
             s.vandenberg = on;
         },
         false, 2, 1, 0, false},
        {"NOPRECON", [](selectrec &s) { s.precondition = off; }, false, 1, 0, 0, false},
        {"NOPRECON before DIPRECON",
         [](selectrec &s) {
             s.precondition = off;
             s.diprecon = on;
         },
         false, 1, 0, 0, false},
        {"ICCG, time-dependent", [](selectrec &s) { s.iccg = on; }, true, 2, 0, 4, true},
        {"ICCG off, steady", [](selectrec &s) { s.iccg = off; }, false, 1, 0, 1, false},
        {"ICCG off, steady, two variables", [](selectrec &s) { s.iccg = off; }, false, 2, 0, 3,
         false},
        {"BANDLU", [](selectrec &s) { s.bandlu = on; }, false, 1, 0, 5, true},
        {"ATAPRECON", [](selectrec &s) { s.ataprecon = on; }, true, 1, 0, 2, false},
        {"BIPRECON, one variable", [](selectrec &s) { s.biprecon = on; }, true, 1, 0, 3, false},
        {"VANDENBERG, one variable", [](selectrec &s) { s.vandenberg = on; }, false, 1, 3, 2,
         false},
        {"VANDENBERG, two variables", [](selectrec &s) { s.vandenberg = on; }, false, 2, 3, 3,
         false},
        {"VANDENBERG, BIPRECON off",
         [](selectrec &s) {
             s.vandenberg = on;
             s.biprecon = off;
         },
         false, 2, 3, 2, false},
        {"LANCZOS, one variable", [](selectrec &s) { s.lanczos = on; }, false, 1, 2, 1, false},
        {"LANCZOS, three variables", [](selectrec &s) { s.lanczos = on; }, false, 3, 2, 3, false},
        {"LANCZOS with ATAPRECON",
         [](selectrec &s) {
             s.lanczos = on;
             s.ataprecon = on;
         },
         false, 3, 2, 2, false},
        {"PCG, steady", [](selectrec &s) { s.pcg = on; }, false, 2, 4, 4, false},
        {"PCG, time-dependent", [](selectrec &s) { s.pcg = on; }, true, 2, 4, 3, false},
        {"LSQR, one variable", [](selectrec &s) { s.lsqr = on; }, false, 1, 5, 2, false},
        {"LSQR, two variables", [](selectrec &s) { s.lsqr = on; }, false, 2, 5, 3, false},
    };
    for (const method_case &c : cases) {
        SCOPED_TRACE(c.name);
        fem_problem f;
        f.pd.select.reorder = 0;
        f.pd.timedep = c.time_dependent ? 1 : 0;
        f.pd.field_vars = c.fields;
        c.switches(f.pd.select);
        operate::set_method(&f.pd);
        EXPECT_EQ(f.sys().method, c.method);
        EXPECT_EQ(f.sys().solver.method, c.method);
        EXPECT_EQ(f.sys().preconditioner, c.precon);
        EXPECT_EQ(f.pd.select.reorder, c.reorder ? 1 : 0);
    }
}

// The band factors carry no constraint rows: asking for them in a problem with constraints is
// the script's error, placed at the SELECT that asked.
TEST(SolverChoice, BandluWithConstraintsIsAScriptErrorAtTheSelect) {
    fem_problem f;
    f.pd.constraints = 1;
    f.pd.select.bandlu = select_on;
    textlocator &where = f.pd.select.bandlu_where;
    where.file = meshtest::script;
    where.line = 12;
    where.column = 8;
    try {
        operate::set_method(&f.pd);
        FAIL() << "no error";
    } catch (const rt_exception &e) {
        EXPECT_EQ(e.kind, rt_script);
        EXPECT_STREQ(e.message, "BANDLU Cannot Support Constraints");
        ASSERT_NE(e.location, nullptr);
        EXPECT_EQ(e.location->line, 12);
        EXPECT_EQ(e.location->column, 8);
    }
}

// ---- condition tables ------------------------------------------------------------------------

namespace {

// The [0, 2] x [0, 1] rectangle in 4 x 2 squares: region 1 left of x = 1, region 2 right of
// it, the line x = 1 a jump edge, the left edge periodic with the right one. Variables u (1)
// and v (2):
//   bottom (edges 1, 2): u value, v natural;      top (edges 4, 5): u natural, v normal;
//   middle (edge 7):     u jump;                  left and right (6, 3): none;
//   joints: (0,0) and (2,0) as the bottom; (0,1) as the top; (2,1) u load and v normal;
//   (1,0) u jump and v natural (the jump gives way to the bottom's value); (1,1) u jump and
//   v normal.
struct bc_rectangle {
    fem_problem f;
    int32_t value_u = 0, natural_v = 0, natural_u = 0, normal_v = 0, jump_u = 0, load_u = 0;

    bc_rectangle() {
        meshtest::hand_domain &p = f.geometry;
        int32_t j1 = p.joint(0, 0), j2 = p.joint(1, 0), j3 = p.joint(2, 0);
        int32_t j4 = p.joint(2, 1), j5 = p.joint(1, 1), j6 = p.joint(0, 1);
        p.edge(j1, j2, 1, 0);
        p.edge(j2, j3, 2, 0);
        p.edge(j3, j4, 2, 0);
        p.edge(j4, j5, 2, 0);
        p.edge(j5, j6, 1, 0);
        p.edge(j6, j1, 1, 0);
        int32_t middle = p.edge(j2, j5, 1, 2);
        p.d.edge_list[middle].flags |= edgeflag::jump;
        p.finish();
        p.d.periodic_records[p.translation({6}, {3}, 2, 0)].factor = 1;

        f.variables(2, 0, 2);
        value_u = f.condition(bckind::value, 1);
        natural_v = f.condition(bckind::natural, 2);
        natural_u = f.condition(bckind::natural, 1);
        normal_v = f.condition(bckind::normal, 2);
        jump_u = f.condition(bckind::contact, 1);
        load_u = f.condition(bckind::point_load, 1);
        int32_t bottom = f.tag({value_u, natural_v}), top = f.tag({natural_u, normal_v});
        domain &d = p.d;
        d.edge_list[1].bctag = d.edge_list[2].bctag = bottom;
        d.edge_list[4].bctag = d.edge_list[5].bctag = top;
        d.edge_list[7].bctag = f.tag({jump_u, 0});
        d.joints[j1].bctag = d.joints[j3].bctag = bottom;
        d.joints[j6].bctag = top;
        d.joints[j4].bctag = f.tag({load_u, normal_v});
        d.joints[j2].bctag = f.tag({jump_u, natural_v});
        d.joints[j5].bctag = f.tag({jump_u, normal_v});

        compmesh &m = f.mesh();
        grid(m, 2, 1, 4, 2, [](double x, double) { return x < 1 ? 1 : 2; });
        meshtest::tag_plane(m);
        m.find_bounds();
        m.map_periodics();
        m.split_jumps();
    }

    // The nodes at the places, each twin of a jump pair included.
    std::set<int32_t> nodes_at(std::initializer_list<dpoint> places) {
        std::set<int32_t> found;
        const compmesh &m = f.mesh();
        for (const dpoint &q : places)
            for (int32_t n = 1; n <= m.NODES; ++n)
                if (m.POS[n].distance(dpoint3{q.x, q.y, 0}) < 1e-9) found.insert(n);
        return found;
    }
    // The cells with a side whose two ends satisfy the test.
    std::set<int32_t> cells_with_side(const std::function<bool(const dpoint3 &)> &on) {
        std::set<int32_t> found;
        const compmesh &m = f.mesh();
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 3; ++k) {
                int32_t a = m.NODIX(c, basisfun::tri_rotation[k][2]);
                int32_t b = m.NODIX(c, basisfun::tri_rotation[k][3]);
                if (on(m.POS[a]) && on(m.POS[b])) found.insert(c);
            }
        return found;
    }
};

std::vector<int32_t> values_of(const lvector &list) {
    return std::vector<int32_t>(list.begin(), list.end());
}

} // namespace

// The lists and cell flags of a fixture with value, natural, normal, load, jump and periodic
// boundaries, counted by hand.
TEST(ConditionTables, ListsAndCellFlagsCountedByHand) {
    bc_rectangle r;
    compmesh &m = r.f.mesh();
    ASSERT_EQ(m.NODES, 15 + 3); // three nodes on the jump line have twins
    constraintrec &first = r.f.pd.formulation->constraints[1];
    first.fit_sets[0].set(2); // volume integrals over region 2
    constraintrec &second = r.f.pd.formulation->constraints[2];
    second.fit_sets[1].set(1); // surface integrals in region 1 on edge 5
    second.fit_sets[3].set(5);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLFLAGS[c] |= 0x04 | 0x10 | 0x20 | 0x100;

    operate::tabulate_bcs(&r.f.pd);
    const bctables &t = r.f.sys().tables;

    ASSERT_EQ(t.value_nodes.count(), 2);
    EXPECT_EQ(as_set(t.value_nodes[1]), r.nodes_at({{0, 0}, {0.5, 0}, {1, 0}, {1.5, 0}, {2, 0}}));
    EXPECT_EQ(t.value_nodes[1].length(), 6);
    EXPECT_EQ(values_of(t.value_bcs[1]), std::vector<int32_t>(6, r.value_u));
    EXPECT_EQ(t.value_nodes[2].length(), 0);
    EXPECT_EQ(as_set(t.normal_nodes[2]), r.nodes_at({{0.5, 1}, {1.5, 1}}));
    EXPECT_EQ(values_of(t.normal_bcs[2]), std::vector<int32_t>(2, r.normal_v));
    EXPECT_EQ(t.normal_nodes[1].length(), 0);
    EXPECT_EQ(values_of(t.load_nodes[1]), std::vector<int32_t>{node_at(m, 2, 1)});
    EXPECT_EQ(values_of(t.load_bcs[1]), std::vector<int32_t>{r.load_u});
    EXPECT_EQ(t.load_nodes[2].length(), 0);
    // v goes on across the jump of u, each twin pair once by its lower node; at (1,0) u has
    // the bottom's value and does not jump.
    EXPECT_EQ(values_of(t.jump_nodes[2]),
              (std::vector<int32_t>{node_at(m, 1, 0.5), node_at(m, 1, 1)}));
    EXPECT_EQ(t.jump_nodes[1].length(), 0);
    EXPECT_EQ(as_set(t.periodic_nodes), r.nodes_at({{0, 0}, {0, 0.5}, {0, 1}}));

    auto on_bottom = [](const dpoint3 &q) { return q.y == 0; };
    auto on_top = [](const dpoint3 &q) { return q.y == 1; };
    auto on_jump = [](const dpoint3 &q) { return q.x == 1; };
    auto on_left = [](const dpoint3 &q) { return q.x == 0; };
    auto on_right = [](const dpoint3 &q) { return q.x == 2; };
    std::set<int32_t> natural = r.cells_with_side(on_bottom), top = r.cells_with_side(on_top);
    natural.insert(top.begin(), top.end());
    EXPECT_EQ(natural.size(), 8u);
    EXPECT_EQ(as_set(t.natural_cells), natural);
    std::set<int32_t> jump = r.cells_with_side(on_jump);
    EXPECT_EQ(jump.size(), 4u);
    EXPECT_EQ(as_set(t.jump_cells), jump);
    std::set<int32_t> boundary = natural;
    using side_test = std::function<bool(const dpoint3 &)>;
    for (const side_test &side : {side_test(on_jump), side_test(on_left), side_test(on_right)})
        for (int32_t c : r.cells_with_side(side))
            boundary.insert(c);
    EXPECT_EQ(boundary.size(), 12u);
    std::set<int32_t> constrained;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.CELLREG[c] == 2) constrained.insert(c);
    for (int32_t c : top)
        if (m.CELLREG[c] == 1) constrained.insert(c);
    EXPECT_EQ(constrained.size(), 10u);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        SCOPED_TRACE(c);
        uint16_t flags = m.CELLFLAGS[c];
        EXPECT_EQ(flags & 0x0105, 0x0105); // live, a mark of the mesh and the high byte stay
        EXPECT_EQ(flags & 0x20, 0);
        EXPECT_EQ((flags & 0x02) != 0, boundary.count(c) == 1);
        EXPECT_EQ((flags & 0x40) != 0, natural.count(c) == 1);
        EXPECT_EQ((flags & 0x80) != 0, jump.count(c) == 1);
        EXPECT_EQ((flags & 0x10) != 0, constrained.count(c) == 1);
    }
    EXPECT_EQ(t.implicit_cells.length(), 0);

    // An implicit value condition gathers the cells around its nodes, ascending and once; the
    // tables are rebuilt whole.
    r.f.bcs()[r.value_u].coupled = 1;
    operate::tabulate_bcs(&r.f.pd);
    std::set<int32_t> around;
    for (int32_t n : t.value_nodes[1])
        for (int32_t c : m.NODECELLS[n])
            around.insert(c);
    EXPECT_EQ(values_of(t.implicit_cells), std::vector<int32_t>(around.begin(), around.end()));
    EXPECT_EQ(t.value_nodes[1].length(), 6);
}

// In 3D a face node takes its face's condition, while a normal condition skips the joints and
// the edges, which have no single normal.
TEST(ConditionTables, FaceConditionsIn3D) {
    meshtest::cube_domain cube(2);
    fem_problem f(3, basisfun::tet4);
    f.mesh().copy_mesh(cube.m, 0);
    f.variables(1);
    domain &d = cube.p.d;
    int32_t normal = f.tag({f.condition(bckind::normal, 1)});
    int32_t value = f.tag({f.condition(bckind::value, 1)});
    d.faces[1].bctag = normal; // x = 0
    d.faces[2].bctag = value;  // x = 2
    for (int32_t e = 1; e <= d.edge_list.count; ++e)
        if (d.joints[d.edge_list[e].first].position.x == 0 &&
            d.joints[d.edge_list[e].second].position.x == 0)
            d.edge_list[e].bctag = normal;
    for (int32_t j = 1; j <= d.joints.count; ++j)
        if (d.joints[j].position.x == 0) d.joints[j].bctag = normal;
    operate::tabulate_bcs(&f.pd);
    const bctables &t = f.sys().tables;
    compmesh &m = f.mesh();
    EXPECT_EQ(values_of(t.normal_nodes[1]), std::vector<int32_t>{node_at(m, 0, 1, 1)});
    EXPECT_EQ(values_of(t.value_nodes[1]), std::vector<int32_t>{node_at(m, 2, 1, 1)});
    EXPECT_EQ(t.natural_cells.length(), 0);
    int32_t boundary = 0, faced = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        bool on_boundary = false;
        for (int32_t k = 1; k <= 4; ++k)
            on_boundary = on_boundary || m.BDID(c, k) > 0;
        boundary += (m.CELLFLAGS[c] & cellflag::boundary) != 0;
        faced += on_boundary;
        EXPECT_EQ((m.CELLFLAGS[c] & cellflag::boundary) != 0, on_boundary) << c;
    }
    EXPECT_GT(boundary, 0);
    EXPECT_EQ(boundary, faced);
}

// A periodic node whose image does not lead back, and a condition at a node of no boundary
// kind, stop the tables.
TEST(ConditionTables, BrokenImagesAndConditionsOffTheBoundary) {
    {
        fem_problem f;
        periodic_square(f, 2, 1);
        f.variables(1);
        compmesh &m = f.mesh();
        int32_t left = node_at(m, 0, 0.5);
        m.IMAGE[m.IMAGE[left]] = node_at(m, 0.5, 0.5);
        auto [message, kind] = raised([&] { operate::tabulate_bcs(&f.pd); });
        EXPECT_EQ(first_line(message), "Error: IMAGE NODES NOT RECIPROCAL");
    }
    {
        fem_problem f;
        grid(f.mesh(), 1, 1, 2, 2, [](double, double) { return 1; });
        f.variables(1);
        f.mesh().NODEKIND[5] = meshbits::exterior;
        auto [message, kind] = raised([&] { operate::tabulate_bcs(&f.pd); });
        EXPECT_EQ(first_line(message), "Error: BC on interior node");
    }
}

TEST(ConditionTables, AddNodeCellsKeepsAnAscendingSet) {
    lvector set, cells;
    set.create(0, 4);
    cells.create(0, 4);
    std::set<int32_t> expected;
    std::mt19937 random(5);
    for (int32_t round = 0; round < 40; ++round) {
        cells.resize(0, -1);
        for (int32_t k = 0; k < 6; ++k) {
            int32_t c = int32_t(random() % 50) + 1;
            cells.append(c);
            expected.insert(c);
        }
        operate::add_node_cells(set, cells);
        ASSERT_EQ(values_of(set), std::vector<int32_t>(expected.begin(), expected.end()));
    }
}

// ---- prescribed values -----------------------------------------------------------------------

namespace {

// Per variable, per node: the given value everywhere.
void fill_values(dvector2 &values, int32_t variables, int32_t nodes, double value) {
    values.ResizeAll(variables, nodes);
    for (int32_t v = 1; v <= variables; ++v)
        values[v].fill(value);
}

} // namespace

// An antiperiodic pair whose declared node holds 1 and whose image holds 3 ends at -1 and 1;
// a periodic one at 2 and 2.
TEST(PrescribedValues, PeriodicPairsAverageUnderTheMapsFactor) {
    for (int32_t factor : {-1, 1}) {
        SCOPED_TRACE(factor);
        solver_record record;
        fem_problem f;
        periodic_square(f, 3, factor);
        f.variables(1);
        compmesh &m = f.mesh();
        operate::tabulate_bcs(&f.pd);
        const lvector &pairs = f.sys().tables.periodic_nodes;
        ASSERT_EQ(pairs.length(), 4);
        dvector2 u;
        fill_values(u, 1, m.NODES, 0);
        for (int32_t n = 1; n <= m.NODES; ++n)
            u[1][n] = m.POS[n].x == 0 ? 1 : m.POS[n].x == 1 ? 3 : 7;
        operate::set_bvals(&f.pd, u, 0, 0);
        for (int32_t n = 1; n <= m.NODES; ++n) {
            double x = m.POS[n].x;
            double expected = x == 0 ? (factor < 0 ? -1 : 2) : x == 1 ? (factor < 0 ? 1 : 2) : 7;
            EXPECT_EQ(u[1][n], expected) << n;
        }
    }
}

// A node that is both a periodic image and a value node keeps its value and its image takes it
// (averaged with the image, the held wall moved off its condition and the run solved another
// problem); pairs of which neither node is held meet halfway; value nodes of no pair keep
// their value.
TEST(PrescribedValues, AHeldPeriodicNodeKeepsItsValueAndItsImageTakesIt) {
    solver_record record;
    fem_problem f;
    periodic_square(f, 4, 1);
    f.variables(1);
    domain &d = f.dom();
    d.edge_list[4].bctag = f.tag({f.condition(bckind::value, 1, 5.0, {1})});
    d.edge_list[1].bctag = f.tag({f.condition(bckind::value, 1, 9.0, {1})});
    compmesh &m = f.mesh();
    operate::tabulate_bcs(&f.pd);
    dvector2 u;
    fill_values(u, 1, m.NODES, 0);
    for (int32_t n = 1; n <= m.NODES; ++n)
        u[1][n] = m.POS[n].x == 1 ? 3 : 0;
    operate::set_bvals(&f.pd, u, 0, 0);
    for (int32_t n = 1; n <= m.NODES; ++n) {
        const dpoint3 &q = m.POS[n];
        SCOPED_TRACE(n);
        if (q.x == 0 && q.y > 0 && q.y < 1)
            EXPECT_EQ(u[1][n], 5.0); // held
        else if (q.x == 1)
            EXPECT_EQ(u[1][n], q.y > 0 && q.y < 1 ? 5.0 : 1.5); // corners: (3 + 0) / 2
        else if (q.x == 0)
            EXPECT_EQ(u[1][n], 1.5);
        else if (q.y == 0)
            EXPECT_EQ(u[1][n], 9.0);
        else
            EXPECT_EQ(u[1][n], 0.0);
    }
}

// A velocity condition fixes U': the value solves w0 U(n+1) + w1 U(n) + w2 U(n-1) + w3 U(n-2)
// = g with as many earlier levels as the mode says; mode 0 leaves the value, an unknown mode
// stores g. An implicit condition leaves the value to the solve and makes the problem
// nonsymmetric.
TEST(PrescribedValues, VelocityModesAndImplicitConditions) {
    struct velocity_case {
        int32_t mode;
        double expected;
    };
    const double w[4] = {2.0, -1.5, 0.5, 0.25};
    const double g = 10, u1 = 1, u2 = 2, u3 = 4;
    const std::vector<velocity_case> cases = {
        {0, -9},
        {1, (g - w[1] * u1) / w[0]},
        {2, (g - w[2] * u2 - w[1] * u1) / w[0]},
        {3, (g - w[3] * u3 - w[2] * u2 - w[1] * u1) / w[0]},
        {4, g},
    };
    for (const velocity_case &c : cases) {
        SCOPED_TRACE(c.mode);
        solver_record record;
        fem_problem f;
        grid(f.mesh(), 1, 1, 2, 2, [](double, double) { return 1; });
        meshtest::hand_domain &p = f.geometry;
        int32_t j1 = p.joint(0, 0), j2 = p.joint(1, 0), j3 = p.joint(1, 1), j4 = p.joint(0, 1);
        p.edge(j1, j2, 1, 0);
        p.edge(j2, j3, 1, 0);
        p.edge(j3, j4, 1, 0);
        p.edge(j4, j1, 1, 0);
        p.finish();
        meshtest::tag_plane(f.mesh());
        f.variables(2);
        f.dom().edge_list[1].bctag = f.tag(
            {f.condition(bckind::velocity, 1, g, {1}), f.condition(bckind::value, 2, 6.0, {1})});
        f.bcs()[2].coupled = 1; // v's value depends on the solution
        for (int32_t k = 0; k < 4; ++k)
            f.sys().time_weights[k] = w[k];
        compmesh &m = f.mesh();
        dvector2 levels[3];
        const double old[3] = {u1, u2, u3};
        for (int32_t k = 0; k < 3; ++k) {
            fill_values(levels[k], 2, m.NODES, old[k]);
            f.pd.data->history[k] = &levels[k];
        }
        operate::tabulate_bcs(&f.pd);
        dvector2 u;
        fill_values(u, 2, m.NODES, -9);
        operate::set_bvals(&f.pd, u, 0.5, c.mode);
        int32_t n = node_at(m, 0.5, 0);
        EXPECT_DOUBLE_EQ(u[1][n], c.expected);
        EXPECT_EQ(u[2][n], -9.0);
        EXPECT_EQ(u[1][node_at(m, 0.5, 0.5)], -9.0);
        EXPECT_EQ(f.pd.formulation->facts.symmetric, 0);
        for (dvector2 *&h : f.pd.data->history)
            h = nullptr;
    }
}
