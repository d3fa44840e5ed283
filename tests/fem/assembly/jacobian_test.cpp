// The assembled Jacobian against central differences of the residual, one kind of condition
// at a time on linear and quadratic cells; the agreement of worker counts; the rows whose form
// the differences cannot check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fem/assembly/jacobianfixture.h"

using namespace jactest;
using femtest::has_entry;
using femtest::node_at;

namespace {

// -div((1 + v^2) grad u) + u v - x = 0, -div((1 + u) grad v) + v^3 / 4 + u^2 - y = 0 in the
// listed regions.
void nonlinear_pair(residual_problem &f, std::initializer_list<int32_t> regions) {
    for (int32_t r : regions) {
        auto k1 = [] { return add(num(1), mul(var(2), var(2))); };
        auto k2 = [] { return add(num(1), var(1)); };
        tree *g1 = add(add(integral(mul(k1(), var(1, 1)), 1), integral(mul(k1(), var(1, 2)), 2)),
                       integral(sub(mul(var(1), var(2)), x_leaf())));
        tree *g2 = add(
            add(integral(mul(k2(), var(2, 1)), 1), integral(mul(k2(), var(2, 2)), 2)),
            integral(sub(add(mul(num(0.25), mul(var(2), mul(var(2), var(2)))), mul(var(1), var(1))),
                         y_leaf())));
        f.residual(1, r, g1, integral(num(0)));
        f.residual(2, r, g2, integral(num(0)));
    }
}

// The unit square in n x n cells of the order (1 or 2), paired across when periodic.
void square(residual_problem &f, int32_t n, int32_t order, bool periodic = false) {
    if (order == 2) {
        square_mesh(f, n, periodic);
        return;
    }
    compmesh &m = f.mesh();
    femtest::grid(m, 1, 1, n, n, [](double, double) { return 1; });
    meshtest::tag_plane(m);
    m.find_bounds();
    if (periodic) m.map_periodics();
    f.pd.solution_basis = basisfun::tri3;
}

// The two regions of two_regions (x < 1 and x > 1, the border x = 1 edge 7) in cells of the
// order.
void inner_border(residual_problem &f, int32_t order, bool split = false) {
    if (order == 2) {
        two_regions(f, 2, split);
        return;
    }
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
    if (split) p.d.edge_list[middle].flags |= edgeflag::jump;
    p.finish();
    f.regions(2);
    compmesh &m = f.mesh();
    femtest::grid(m, 2, 1, 6, 3, [](double x, double) { return x < 1 ? 1 : 2; });
    meshtest::tag_plane(m);
    m.find_bounds();
    if (split) m.split_jumps();
    f.pd.solution_basis = basisfun::tri3;
}

double wavy(int32_t v, const dpoint3 &q, int32_t) {
    return 0.6 + 0.3 * std::sin(1.3 * q.x + 0.7 * v) + 0.2 * q.y * q.y + 0.1 * q.x * q.y;
}

struct jacobian_case {
    const char *name;
    std::function<void(residual_problem &, int32_t order)> build;
    // Rearranges the derived Jacobian trees as the formulation arranges them (null: as
    // derived).
    std::function<void(residual_problem &)> arrange = nullptr;
};

tree *vardot(int32_t v) {
    return new tree(treeops::vardot, int16_t(v));
}

std::vector<jacobian_case> cases() {
    std::vector<jacobian_case> list;
    list.push_back({"no conditions", [](residual_problem &f, int32_t order) {
                        unit_square(f);
                        f.variables(2);
                        nonlinear_pair(f, {1});
                        square(f, 3, order);
                    }});
    // u - v/2 = 0 on the left side, as an implicit condition coupling both variables.
    list.push_back({"implicit value", [](residual_problem &f, int32_t order) {
                        unit_square(f);
                        f.variables(2);
                        nonlinear_pair(f, {1});
                        int32_t implicit = f.condition(
                            bckind::value, 1, {{1, sub(var(1), mul(num(0.5), var(2)))}}, true);
                        int32_t tag = f.tag({implicit, 0});
                        f.dom().edge_list[4].bctag = tag;
                        f.dom().joints[1].bctag = f.dom().joints[4].bctag = tag;
                        square(f, 3, order);
                    }});
    // Nonlinear fluxes: u v out of the bottom, v^2 out of the right side.
    list.push_back(
        {"natural", [](residual_problem &f, int32_t order) {
             unit_square(f);
             f.variables(2);
             nonlinear_pair(f, {1});
             int32_t bottom =
                 f.tag({f.condition(bckind::natural, 1, {{1, bintegral(mul(var(1), var(2)))}}), 0});
             int32_t right =
                 f.tag({0, f.condition(bckind::natural, 2, {{1, bintegral(mul(var(2), var(2)))}})});
             f.dom().edge_list[1].bctag = bottom;
             f.dom().edge_list[2].bctag = right;
             square(f, 3, order);
         }});
    // A natural condition on an inner border met from both sides (each side half of it).
    list.push_back({"natural on an inner border", [](residual_problem &f, int32_t order) {
                        f.variables(2);
                        nonlinear_pair(f, {1, 2});
                        int32_t line = f.tag({f.condition(bckind::natural, 1,
                                                          {{1, bintegral(mul(var(1), var(2)))},
                                                           {2, bintegral(mul(var(1), var(2)))}}),
                                              0});
                        inner_border(f, order);
                        f.dom().edge_list[7].bctag = line;
                    }});
    // The same on a split border: each side carries its own condition on its own twins.
    list.push_back({"natural on a split border", [](residual_problem &f, int32_t order) {
                        f.variables(2);
                        nonlinear_pair(f, {1, 2});
                        int32_t line =
                            f.tag({f.condition(bckind::natural, 1,
                                               {{1, bintegral(mul(var(1), var(2)))},
                                                {2, bintegral(mul(var(1), var(2)))}}),
                                   f.condition(bckind::natural, 2,
                                               {{1, bintegral(var(2))}, {2, bintegral(var(2))}})});
                        inner_border(f, order, true);
                        f.dom().edge_list[7].bctag = line;
                    }});
    // u jumps across the split border with the flux v (u - u'), v does not jump.
    list.push_back({"jump", [](residual_problem &f, int32_t order) {
                        f.variables(2);
                        nonlinear_pair(f, {1, 2});
                        int32_t contact = f.condition(bckind::contact, 1,
                                                      {{1, bintegral(mul(var(2), jump(1)))},
                                                       {2, bintegral(mul(var(2), jump(1)))}});
                        inner_border(f, order, true);
                        f.dom().edge_list[7].bctag = f.tag({contact, 0});
                    }});
    // Explicit values of u on the left side: their rows are fixed, their columns left out.
    list.push_back({"explicit value", [](residual_problem &f, int32_t order) {
                        unit_square(f);
                        f.variables(2);
                        nonlinear_pair(f, {1});
                        int32_t tag = f.tag({f.condition(bckind::value, 1, {{1, num(0)}}), 0});
                        f.dom().edge_list[4].bctag = tag;
                        square(f, 3, order);
                    }});
    // A point load u v at the top right corner.
    list.push_back({"point load", [](residual_problem &f, int32_t order) {
                        unit_square(f);
                        f.variables(2);
                        nonlinear_pair(f, {1});
                        int32_t load = f.tag(
                            {f.condition(bckind::point_load, 1, {{1, mul(var(1), var(2))}}), 0});
                        f.dom().joints[3].bctag = load;
                        square(f, 3, order);
                    }});
    for (int32_t factor : {1, -1})
        list.push_back(
            {factor > 0 ? "periodic" : "antiperiodic",
             [factor](residual_problem &f, int32_t order) {
                 unit_square(f);
                 f.geometry.d.periodic_records[f.geometry.translation({1}, {3}, 0, 1)].factor =
                     factor;
                 f.variables(2);
                 nonlinear_pair(f, {1});
                 square(f, 3, order, true);
             }});
    // u satisfies u - x v = 0 at every node.
    list.push_back({"point equations", [](residual_problem &f, int32_t order) {
                        unit_square(f);
                        f.variables(2);
                        nonlinear_pair(f, {1});
                        f.form().facts.size_variables(2);
                        f.form().facts.variables[1].point_equation = 1;
                        f.residual(1, 1, integral(sub(var(1), mul(x_leaf(), var(2)))),
                                   integral(num(0)));
                        square(f, 3, order);
                    }});
    // A global g: g u in the first equation, 2 dg/dt + g^2 - 2 = 0 its own, and the time term
    // (1 + v) du/dt in the first equation.
    list.push_back({"global with a time term", [](residual_problem &f, int32_t order) {
                        unit_square(f);
                        f.variables(2, 1);
                        nonlinear_pair(f, {1});
                        tree *&g1 = f.equation(1).galerkin[1];
                        g1 = add(g1, integral(mul(var(3), var(1))));
                        constrn::new_constraint(f.form().globals);
                        constraintrec &g = f.form().globals[1];
                        g.spatial_residual = sub(mul(var(3), var(3)), num(2));
                        g.time_residual = mul(num(2), new tree(treeops::vardot, int16_t(3)));
                        f.pd.timedep = 1;
                        residual_problem::put(f.equation(1).time_galerkin, 1,
                                              integral(mul(add(num(1), var(2)),
                                                           new tree(treeops::vardot, int16_t(1)))));
                        square(f, 3, order);
                    }});
    // v is linear on every side: its side nodes follow the side's ends.
    list.push_back({"linear-only variable", [](residual_problem &f, int32_t order) {
                        unit_square(f);
                        f.variables(2);
                        nonlinear_pair(f, {1});
                        f.sys().linear_only.create(2, 2);
                        f.sys().linear_only[1] = 0;
                        f.sys().linear_only[2] = 1;
                        square(f, 3, order);
                    }});
    // A moving mesh: X and Y (variables 2 and 3) carry the mesh motion. The equation of u,
    // (1 + u^2) du/dt - div((1 + u^2) grad u) + u - X = 0, is written in the fixed frame: its
    // spatial residual holds the Lagrange term, the mesh velocity's convection of the rate
    // term, (1 + u^2)(dX/dt du/dx + dY/dt du/dy), subtracted. The formulation gives that
    // term's derivatives by the mesh coordinates (through their rates) to the time Jacobian,
    // not to the space Jacobian; the two together are the Jacobian of a time step. With mesh
    // Jacobians (MOVEJAC, TMOVEJ) the nodes follow X and Y, and u's rows hold the derivatives
    // of both residuals by the node positions too.
    for (bool follow : {false, true})
        list.push_back(
            {follow ? "moving mesh with mesh Jacobians" : "moving mesh",
             [follow](residual_problem &f, int32_t order) {
                 unit_square(f);
                 f.variables(3);
                 formdata &facts = f.form().facts;
                 facts.size_variables(3);
                 facts.moving = 1;
                 facts.motion[0] = 2;
                 facts.motion[1] = 3;
                 facts.variables[2].mesh_coordinate = 1;
                 facts.variables[3].mesh_coordinate = 2;
                 f.pd.select.moving = 1;
                 f.pd.select.movejac = follow;
                 f.pd.select.tmovej = follow;
                 f.pd.timedep = 1;
                 auto k = [] { return add(num(1), mul(var(1), var(1))); };
                 tree *spatial =
                     add(add(integral(mul(k(), var(1, 1)), 1), integral(mul(k(), var(1, 2)), 2)),
                         integral(sub(var(1), var(2))));
                 tree *lagrange =
                     integral(mul(k(), add(mul(vardot(2), var(1, 1)), mul(vardot(3), var(1, 2)))));
                 f.residual(1, 1, sub(spatial, lagrange), integral(num(0)));
                 residual_problem::put(f.equation(1).time_galerkin, 1,
                                       integral(mul(k(), vardot(1))));
                 // The mesh: -div(grad X) + X - x = 0, the same for Y with y.
                 f.residual(2, 1, add(stiffness(2, 2), integral(sub(var(2), x_leaf()))),
                            integral(num(0)));
                 f.residual(3, 1, add(stiffness(3, 2), integral(sub(var(3), y_leaf()))),
                            integral(num(0)));
                 square(f, 3, order);
             },
             [](residual_problem &f) {
                 equationrec &eq = f.equation(1);
                 for (int32_t v : {2, 3}) {
                     tree *&space = eq.volume_jacobians[1][v];
                     tree *&time = eq.time_jacobians[1][v];
                     ASSERT_TRUE(time == nullptr || time->is(treeops::realzero));
                     trees::destroy_tree(time);
                     time = space;
                     space = nullptr;
                 }
             }});
    // The mesh coordinates diffused as div(grad X) are integrated on the positions of the
    // step before, which here lie off the current ones: on those the residual of X and Y is
    // taken, and so must their rows of the Jacobian be.
    const jacobian_case moving = list[list.size() - 2];
    list.push_back({"moving mesh on the previous positions",
                    [build = moving.build](residual_problem &f, int32_t order) {
                        build(f, order);
                        f.sys().old_geometry.create(3, 3);
                        f.sys().old_geometry.fill(0);
                        f.sys().old_geometry[2] = f.sys().old_geometry[3] = 1;
                        compmesh &m = f.mesh();
                        m.OLDPOS.resize(m.NODES, m.NODES);
                        for (int32_t n = 1; n <= m.NODES; ++n) {
                            const dpoint3 &q = m.POS[n];
                            m.OLDPOS[n] = dpoint3{q.x + 0.3 * q.x * (1 - q.x) * q.y,
                                                  q.y * (0.8 + 0.1 * q.x), 0};
                        }
                    },
                    moving.arrange});
    return list;
}

jacobian_case named(const std::string &name) {
    for (const jacobian_case &c : cases())
        if (name == c.name) return c;
    ADD_FAILURE() << "no case " << name;
    return cases()[0];
}

struct assembled {
    std::unique_ptr<residual_problem> f;
    std::unique_ptr<worker_pool> pool;
};

// Assembles `assemblies` times on the same structure; between two, `between` may change the
// system record.
assembled assemble(const jacobian_case &c, int32_t order, int32_t workers, bool locked = false,
                   int32_t assemblies = 1,
                   const std::function<void(systemrec &)> &between = nullptr) {
    assembled out;
    out.f = std::make_unique<residual_problem>();
    residual_problem &f = *out.f;
    c.build(f, order);
    derive_jacobians(f);
    if (c.arrange) c.arrange(f);
    f.lay_out();
    f.solution(wavy);
    // The globals' values and rates, one each; the rates weigh 1 in a time derivative.
    const int32_t fields = f.pd.field_vars, variables = fields + f.pd.global_vars;
    f.values.Resize(variables, variables);
    f.rates.Resize(variables, variables);
    f.pd.data->var_global.create(variables, variables);
    f.pd.data->var_global.fill(0);
    for (int32_t v = fields + 1; v <= variables; ++v) {
        f.values[v].resize(1, 1);
        f.rates[v].resize(1, 1);
        f.values[v][1] = 1.3;
        f.rates[v][1] = 0.4;
        f.pd.data->var_global[v] = 1;
    }
    f.pd.data->dotwate = 1;
    if (f.pd.timedep)
        for (int32_t v = 1; v <= fields; ++v)
            for (int32_t n = 1; n <= f.rates[v].length(); ++n)
                f.rates[v][n] = 0.3 * f.values[v][n] - 0.1;
    if (workers > 0) {
        out.pool = std::make_unique<worker_pool>(workers, 2);
        f.sys().pool = &out.pool->pool;
    }
    f.sys().locked_loads = locked;
    for (int32_t k = 1; k <= assemblies; ++k) {
        if (k > 1 && between) between(f.sys());
        coupling::build_matrix(&f.pd, f.values, 0, false);
    }
    f.sys().pool = nullptr;
    return out;
}

double relative_difference(const SparseMx &a, const SparseMx &b) {
    double worst = 0, largest = 1e-300;
    for (int32_t i = 1; i <= a.count; ++i)
        for (int32_t k = 1; k <= a.row[i].length(); ++k) {
            const int32_t j = a.row[i].index(k);
            largest = std::fmax(largest, std::fabs(a.row[i].value(k)));
            worst = std::fmax(worst, std::fabs(a.row[i].value(k) - b.get(i, j)));
        }
    for (int32_t i = 1; i <= b.count; ++i)
        for (int32_t k = 1; k <= b.row[i].length(); ++k)
            worst = std::fmax(worst, std::fabs(b.row[i].value(k) - a.get(i, b.row[i].index(k))));
    return worst / largest;
}

bool same_matrix_bits(const SparseMx &a, const SparseMx &b) {
    if (a.count != b.count) return false;
    for (int32_t i = 1; i <= a.count; ++i) {
        if (a.row[i].length() != b.row[i].length()) return false;
        for (int32_t k = 1; k <= a.row[i].length(); ++k) {
            if (a.row[i].index(k) != b.row[i].index(k)) return false;
            const double x = a.row[i].value(k), y = b.row[i].value(k);
            if (std::memcmp(&x, &y, sizeof x) != 0) return false;
        }
    }
    return true;
}

} // namespace

TEST(JacobianAssembly, EqualsCentralDifferencesOfTheResidual) {
    for (const jacobian_case &c : cases())
        for (int32_t order : {1, 2}) {
            if (order == 1 && std::string(c.name) == "linear-only variable") continue;
            SCOPED_TRACE(std::string(c.name) + (order == 1 ? " on P1" : " on P2"));
            assembled a = assemble(c, order, 0);
            fd_report r = central_differences(*a.f, c.arrange != nullptr);
            EXPECT_GT(r.columns, 10);
            EXPECT_GT(r.compared, 10);
            EXPECT_LT(r.worst, 1e-6) << "row " << r.row << " column " << r.column << ": "
                                     << r.difference << " by differences, " << r.product;
            if (a.f->pd.timedep) {
                EXPECT_GT(r.time_largest, 1e-3);
            }
        }
}

// The cell classes make every entry's sum run in one order: one worker and eight agree to
// rounding, two runs on eight to the bit, and the element blocks loaded one by one under the
// matrix's lock give the same matrix.
TEST(JacobianAssembly, WorkerCountsAgree) {
    for (const jacobian_case &c : cases()) {
        SCOPED_TRACE(c.name);
        // One problem at a time: each holds the thread's solver record while it lives.
        auto matrix = [&c](int32_t workers, bool locked, int32_t assemblies = 1,
                           const std::function<void(systemrec &)> &between = nullptr) {
            assembled a = assemble(c, 2, workers, locked, assemblies, between);
            if (assemblies > 1) {
                // The last assembly went through the cell-to-entry map.
                EXPECT_EQ(a.f->sys().entries_for_cells, a.f->mesh().NCELLS);
            }
            auto copy = std::make_unique<SparseMx>();
            copy->copy_rows(a.f->sys().jacobian, 0, 0);
            return copy;
        };
        std::unique_ptr<SparseMx> one = matrix(1, false), eight = matrix(8, false);
        std::unique_ptr<SparseMx> again = matrix(8, false), plain = matrix(8, true);
        EXPECT_LT(relative_difference(*one, *eight), 1e-13);
        EXPECT_TRUE(same_matrix_bits(*eight, *again));
        EXPECT_LT(relative_difference(*one, *plain), 1e-13);
        // Later assemblies add through the map the structure's first one took: the same bits.
        std::unique_ptr<SparseMx> mapped = matrix(8, false, 3);
        EXPECT_TRUE(same_matrix_bits(*eight, *mapped));
        std::unique_ptr<SparseMx> mapped_one = matrix(1, false, 3);
        EXPECT_LT(relative_difference(*mapped_one, *plain), 1e-13);
        // A map whose positions no longer match the rows (every one moved on by one) falls
        // back to the search entry by entry, and still gives the same bits.
        std::unique_ptr<SparseMx> stale = matrix(8, false, 3, [](systemrec &s) {
            if (s.entries_for_cells > 0)
                for (uint16_t &position : s.entry_map)
                    if (position > 0) ++position;
        });
        EXPECT_TRUE(same_matrix_bits(*eight, *stale));
    }
}

// An explicit value row holds the value-condition scale alone, and no other row reaches its
// unknown.
TEST(JacobianRows, ExplicitValueRowsAreFixed) {
    const jacobian_case c = named("explicit value");
    assembled a = assemble(c, 2, 0);
    systemrec &s = a.f->sys();
    const std::vector<std::vector<double>> A = unscaled(s, s.jacobian);
    int32_t checked = 0;
    for (int32_t n : s.tables.value_nodes[1]) {
        const int32_t r = a.f->unknown(1, n);
        for (int32_t j = 1; j <= s.total_unknowns; ++j) {
            if (j == r) continue;
            EXPECT_EQ(A[size_t(r)][size_t(j)], 0);
            EXPECT_EQ(A[size_t(j)][size_t(r)], 0);
        }
        EXPECT_DOUBLE_EQ(A[size_t(r)][size_t(r)], s.space_magnitudes[1]);
        ++checked;
    }
    EXPECT_EQ(checked, 5);
}

// A node that follows its periodic image has the row d (u_p - s u_q) for every variable.
TEST(JacobianRows, PeriodicNodesFollowTheirImages) {
    for (const char *name : {"periodic", "antiperiodic"}) {
        const jacobian_case c = named(name);
        SCOPED_TRACE(c.name);
        assembled a = assemble(c, 2, 0);
        systemrec &s = a.f->sys();
        compmesh &m = a.f->mesh();
        const std::vector<std::vector<double>> A = unscaled(s, s.jacobian);
        ASSERT_GT(s.tables.periodic_nodes.length(), 0);
        for (int32_t p : s.tables.periodic_nodes) {
            const int32_t q = m.image_of(p);
            const double factor = operate_detail::periodic_factor(m, p);
            for (int32_t v = 1; v <= 2; ++v) {
                const int32_t r = a.f->unknown(v, p), t = a.f->unknown(v, q);
                const double d = A[size_t(r)][size_t(r)];
                EXPECT_NE(d, 0);
                EXPECT_DOUBLE_EQ(A[size_t(r)][size_t(t)], -factor * d);
                for (int32_t j = 1; j <= s.total_unknowns; ++j)
                    if (j != r && j != t) {
                        EXPECT_EQ(A[size_t(r)][size_t(j)], 0) << p << " " << j;
                    }
            }
        }
    }
}

// The integral constraint of u over the square: its Jacobian row holds the integrals of the
// basis functions (summing to the area), mirrored in its column, with a diagonal entry of its
// own and its root mean square kept for the preconditioner; one worker and eight agree.
TEST(JacobianRows, IntegralConstraint) {
    std::vector<dvector> rows;
    for (int32_t workers : {1, 8}) {
        SCOPED_TRACE(workers);
        residual_problem f;
        unit_square(f);
        f.variables(1, 0, 1);
        f.residual(1, 1, add(stiffness(1, 2), integral(var(1))), integral(num(1)));
        constraintrec &k = f.form().constraints[1];
        k.expression = integral(var(1));
        k.fit_sets[0].create(2, 2);
        k.fit_sets[0].set(1);
        square_mesh(f, 2);
        derive_jacobians(f);
        k.region_jacobians.resize(1, 1);
        k.region_jacobians[1].resize(1, 1);
        k.region_jacobians[1][1] = derivative(f.pd, 1, k.expression, 1);
        f.lay_out();
        f.solution(wavy);
        worker_pool pool(workers, 2);
        f.sys().pool = &pool.pool;
        coupling::build_matrix(&f.pd, f.values, 0, false);
        f.sys().pool = nullptr;
        systemrec &s = f.sys();
        const std::vector<std::vector<double>> A = unscaled(s, s.jacobian);
        const int32_t r = s.solved_unknowns + 1;
        ASSERT_EQ(r, s.total_unknowns);
        double sum = 0;
        dvector row;
        row.create(r, r);
        for (int32_t j = 1; j < r; ++j) {
            sum += A[size_t(r)][size_t(j)];
            EXPECT_DOUBLE_EQ(A[size_t(j)][size_t(r)], A[size_t(r)][size_t(j)]) << j;
            row[j] = A[size_t(r)][size_t(j)];
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_TRUE(has_entry(s.jacobian, r, r));
        EXPECT_GT(s.extra_diagonal[1], 0);
        EXPECT_LT(s.lscale[r], 0);
        EXPECT_DOUBLE_EQ(s.lscale[r], -s.rscale[r]);
        rows.push_back(std::move(row));
    }
    for (int32_t j = 1; j < rows[0].length(); ++j)
        EXPECT_NEAR(rows[0][j], rows[1][j], 1e-15) << j;
}

namespace {

void place(tree *t, int32_t line) {
    if (!t) return;
    t->where = textlocator{meshtest::script, 4, line};
    for (int32_t i = 1; i <= t->arity; ++i)
        place(t->child(i), line);
}

std::string read_all(FILE *f) {
    std::string text;
    rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    return text;
}

} // namespace

// A Jacobian that a worker cannot evaluate stops the assembly with a script error at the
// expression, carrying the evaluation's message; the worker lists the expression first.
TEST(JacobianFailures, ScriptErrorAtTheExpression) {
    FILE *debug = tmpfile();
    ASSERT_NE(debug, nullptr);
    {
        residual_problem f;
        unit_square(f);
        f.variables(1);
        f.residual(1, 1, stiffness(1, 2), integral(num(1)));
        square_mesh(f, 3);
        derive_jacobians(f);
        tree *bad =
            integral(compose(treeops::powerop, tree_ptr(var(1)), tree_ptr(num(0.5))).release());
        place(bad, 7);
        residual_problem::put(f.equation(1).volume_jacobians[1], 1, bad);
        f.lay_out();
        f.solution([](int32_t, const dpoint3 &, int32_t) { return -1.0; });
        worker_pool pool(8, 2, debug);
        f.sys().pool = &pool.pool;
        try {
            coupling::build_matrix(&f.pd, f.values, 0, false);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception &e) {
            EXPECT_EQ(e.kind, rt_script);
            EXPECT_STREQ(e.message, "Fractional Power(0.5)\nof Negative Number(-1)");
            ASSERT_NE(e.location, nullptr);
            EXPECT_EQ(e.location->line, 7);
        }
        EXPECT_EQ(f.sys().failed_expression, bad);
        f.sys().pool = nullptr;
    }
    const std::string written = read_all(debug);
    fclose(debug);
    EXPECT_NE(written.find("BUILD_MATRIX: EXCEPTION EVALUATING"), std::string::npos);
}

// With the COUPLING debug switch the solver thread's debug stream gets the milestones, the
// modified and the scaled matrices, the equation map and the scales.
TEST(JacobianListing, CouplingDebugListsTheAssembly) {
    residual_problem f;
    unit_square(f);
    f.variables(1);
    f.residual(1, 1, stiffness(1, 2), integral(num(1)));
    square_mesh(f, 2);
    derive_jacobians(f);
    f.lay_out();
    f.solution(wavy);
    f.pd.select.debug_coupling = 1;
    const std::string written =
        meshtest::debug_written([&] { coupling::build_matrix(&f.pd, f.values, 0, false); });
    for (const char *line :
         {"FINISHED PARTIALS AT ", "START POINT EQUATIONS AT ", "START SCALAR_SCALARS AT ",
          "START BCS AT ", "START SIMPLEX AT ", "START SQUEEZE AT ", "START SYMMETRY CHECK AT ",
          "START SCALE AT ", "BUILD_MATRIX TIME=", "PARTIAL PASS TIME=", "MODIFIED SPACE JACOBIAN",
          "REORDER MAP", "SPACE JACOBIAN", "LSCALE", "RSCALE"})
        EXPECT_NE(written.find(line), std::string::npos) << line;
    EXPECT_EQ(written.find("MODIFIED TIME JACOBIAN"), std::string::npos);
}
