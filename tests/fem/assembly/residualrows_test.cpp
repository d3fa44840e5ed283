// The rows of the residual and the source beyond the cell integrals: periodic and jump folds,
// linear-only, value, point, global and constraint rows, the time residual, the equation
// signs, and what a failure becomes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fem/assembly/operate_detail.h"
#include "fem/assembly/residualfixture.h"

using namespace restest;
using femtest::node_at;

namespace {

// A wavy solution that satisfies nothing in particular.
double wavy(int32_t v, const dpoint3 &q, int32_t) {
    return std::sin(1.3 * q.x + 0.7 * v) + q.y * q.y * 0.5 + 0.1 * q.x * q.y;
}

// -div(grad(u)) = 2 on the unit square in n x n tri6 cells without conditions, laid out,
// with the wavy solution.
void plain_square(residual_problem &f, int32_t n, int32_t fields = 1) {
    unit_square(f);
    f.variables(fields);
    for (int32_t v = 1; v <= fields; ++v)
        poisson(f, v, {{1, 2.0}});
    square_mesh(f, n);
}

// The vertex and side nodes of the cells.
std::set<int32_t> side_nodes(const compmesh &m) {
    std::set<int32_t> found;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = m.dimension + 2; k <= m.nodes_per_cell; ++k)
            found.insert(m.NODIX(c, k));
    return found;
}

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

// On an antiperiodic map every image row receives minus the residual and the source of its
// node, whose own rows become 0.
TEST(ResidualRows, AntiperiodicImageTakesMinusTheNodesRows) {
    residual_problem f;
    unit_square(f);
    f.geometry.d.periodic_records[f.geometry.translation({1}, {3}, 0, 1)].factor = -1;
    f.variables(1);
    poisson(f, 1, {{1, 2.0}});
    square_mesh(f, 4, true);
    f.lay_out();
    f.solution(wavy);
    operate::operate(&f.pd, 0, 0);
    operate::build_source(&f.pd, 0);
    dvector R, S;
    R.assign(f.R());
    S.assign(f.S());

    lvector pairs;
    pairs.assign(f.sys().tables.periodic_nodes);
    ASSERT_EQ(pairs.length(), 9); // the bottom side's nodes, corners and side nodes included
    f.sys().tables.periodic_nodes.resize(0, -1);
    operate::operate(&f.pd, 0, 0);
    operate::build_source(&f.pd, 0);
    for (int32_t p : pairs) {
        SCOPED_TRACE(p);
        int32_t q = f.mesh().image_of(p);
        ASSERT_GT(q, 0);
        int32_t ip = f.unknown(1, p), iq = f.unknown(1, q);
        EXPECT_EQ(R[iq], f.R()[iq] - f.R()[ip]);
        EXPECT_EQ(S[iq], f.S()[iq] - f.S()[ip]);
        EXPECT_EQ(R[ip], 0);
        EXPECT_EQ(S[ip], 0);
        EXPECT_NE(f.S()[ip], 0);
    }
}

// A linear-only variable: a side node's row ties it to the mean of the side's ends, scaled by
// the value-condition scale even where the equation has no sign; its source is 0 there.
TEST(ResidualRows, LinearOnlyRowsOnQuadraticCells) {
    residual_problem f;
    plain_square(f, 2);
    f.sys().linear_only.create(1, 1);
    f.sys().linear_only[1] = 1;
    f.lay_out();
    f.solution([](int32_t, const dpoint3 &q, int32_t) { return 2 * q.x + 3 * q.y + 1; });
    operate::operate(&f.pd, 0, 0);
    operate::build_source(&f.pd, 0);
    const std::set<int32_t> sides = side_nodes(f.mesh());
    ASSERT_EQ(sides.size(), 16u);
    for (int32_t n : sides) {
        EXPECT_EQ(f.R()[f.unknown(1, n)], 0) << n;
        EXPECT_EQ(f.S()[f.unknown(1, n)], 0) << n;
    }

    // Off the line by 1 at one side node, with scale 2 and sign 0.
    int32_t off = node_at(f.mesh(), 0.25, 0.5);
    ASSERT_TRUE(sides.count(off));
    f.values[1][off] += 1;
    f.sys().equation_signs.create(1, 1);
    f.sys().equation_signs[1] = 0;
    f.sys().space_magnitudes.create(1, 1);
    f.sys().space_magnitudes[1] = 2;
    operate::operate(&f.pd, 0, 0);
    for (int32_t n : sides)
        EXPECT_EQ(f.R()[f.unknown(1, n)], n == off ? 2.0 : 0.0) << n;
}

// Global rows hold their equation's value; constraint rows the constraint's, scaled by
// 1/divisor, and 0 where the constraint's Jacobian row is empty.
TEST(ResidualRows, GlobalAndConstraintRows) {
    residual_problem f;
    unit_square(f);
    f.variables(1, 1, 2);
    poisson(f, 1, {{1, 2.0}});
    constrn::new_constraint(f.form().globals);
    f.form().globals[1].spatial_residual = num(4);
    constrn::define_constraint(f.form().constraints, 1, num(3));
    constrn::define_constraint(f.form().constraints, 2, num(5));
    square_mesh(f, 2);
    f.lay_out();
    f.solution(wavy);
    systemrec &s = f.sys();
    s.extra_diagonal.create(3, 3);
    s.extra_diagonal[1] = 1; // the global's
    s.extra_diagonal[2] = 0.5;
    s.extra_diagonal[3] = 0; // no unknown reaches the second constraint
    const int32_t global = s.equation_map[2][1], first = s.solved_unknowns + 1;
    ASSERT_EQ(first + 1, s.total_unknowns);
    const struct { double divisor, first; } cases[] = {{0, 3}, {-1, 3}, {1, 3}, {2, 1.5}};
    for (const auto &c : cases) {
        operate::operate(&f.pd, 0, c.divisor);
        EXPECT_EQ(f.R()[global], 4);
        EXPECT_EQ(f.R()[first], c.first) << c.divisor;
        EXPECT_EQ(f.R()[first + 1], 0) << c.divisor;
    }
}

// A steady problem leaves T alone; in a time-dependent one T holds the time integrals (a
// constant rate integrates to rate times area over all rows) and is cleared at value nodes.
TEST(ResidualRows, TimeResidual) {
    residual_problem f;
    plain_square(f, 3);
    f.equation(1).time_galerkin.resize(1, 1);
    f.equation(1).time_galerkin[1] = integral(new tree(treeops::vardot, int16_t(1)));
    f.lay_out();
    f.solution(wavy);
    f.rates[1].fill(2.0);
    operate::operate(&f.pd, 0, 0);
    EXPECT_EQ(f.T().length(), 0);

    f.pd.timedep = 1;
    operate::operate(&f.pd, 0, 0);
    ASSERT_EQ(f.T().length(), f.R().length());
    double sum = 0;
    for (double t : f.T())
        sum += t;
    EXPECT_NEAR(sum, 2.0, 1e-12);

    int32_t value = f.tag({f.condition(bckind::value, 1, {{1, num(0)}})});
    f.dom().edge_list[4].bctag = value;
    f.lay_out();
    operate::operate(&f.pd, 0, 0);
    int32_t checked = 0;
    for (int32_t n : f.sys().tables.value_nodes[1]) {
        EXPECT_EQ(f.T()[f.unknown(1, n)], 0);
        EXPECT_EQ(f.R()[f.unknown(1, n)], 0);
        ++checked;
    }
    EXPECT_EQ(checked, 5); // the left side without its corners, whose joints carry nothing
}

// A variable outside the current equation set keeps its rows at 0 in R and S.
TEST(ResidualRows, VariableOutsideTheSetHasNoRows) {
    residual_problem f;
    unit_square(f);
    f.variables(2, 0, 0, {1});
    poisson(f, 1, {{1, 2.0}});
    poisson(f, 2, {{1, 2.0}});
    square_mesh(f, 2);
    f.lay_out();
    f.solution(wavy);
    // The structure of the set's variable only: give the other its numbers by hand.
    f.sys().equation_map[2].assign(f.sys().equation_map[1]);
    operate::operate(&f.pd, 0, 0);
    operate::build_source(&f.pd, 0);
    f.pd.set_eqset([] {
        nvector none;
        none.create(0, 1);
        return none;
    }());
    dvector R, S;
    R.assign(f.R());
    S.assign(f.S());
    operate::operate(&f.pd, 0, 0);
    operate::build_source(&f.pd, 0);
    double largest = 0;
    for (int32_t i = 1; i <= R.length(); ++i) {
        largest = std::fmax(largest, std::fabs(R[i]));
        EXPECT_EQ(f.R()[i], 0);
        EXPECT_EQ(f.S()[i], 0);
    }
    EXPECT_GT(largest, 0.01);
}

// An implicit value condition: at each of its nodes the condition's residual (u - 2) times
// the value-condition scale, summed over the node's cells.
TEST(ResidualRows, ImplicitValueSumsOverTheNodesCells) {
    residual_problem f;
    unit_square(f);
    f.variables(1);
    poisson(f, 1, {{1, 2.0}});
    int32_t implicit = f.condition(
        bckind::value, 1,
        {{1, compose(treeops::subop, tree_ptr(var(1)), tree_ptr(num(2))).release()}}, true);
    int32_t tag = f.tag({implicit});
    f.dom().edge_list[4].bctag = tag;
    f.dom().joints[1].bctag = f.dom().joints[4].bctag = tag;
    square_mesh(f, 2);
    f.lay_out();
    f.solution([](int32_t, const dpoint3 &, int32_t) { return 5.0; });
    f.sys().space_magnitudes.create(1, 1);
    f.sys().space_magnitudes[1] = 3;
    operate::operate(&f.pd, 0, 0);
    const lvector &nodes = f.sys().tables.value_nodes[1];
    ASSERT_EQ(nodes.length(), 5);
    std::set<int32_t> counts;
    for (int32_t n : nodes) {
        const int32_t cells = f.mesh().NODECELLS[n].length();
        counts.insert(cells);
        EXPECT_DOUBLE_EQ(f.R()[f.unknown(1, n)], 9.0 * cells) << n;
    }
    EXPECT_EQ(counts, (std::set<int32_t>{1, 2, 3}));
}

// Point equations hold at the nodes: the residual and source trees' values there.
TEST(ResidualRows, PointEquationsAtTheNodes) {
    residual_problem f;
    unit_square(f);
    f.variables(1);
    f.form().facts.size_variables(1);
    f.form().facts.variables[1].point_equation = 1;
    f.residual(1, 1,
               integral(compose(treeops::subop, tree_ptr(var(1)), tree_ptr(x_leaf())).release()),
               integral(y_leaf()));
    square_mesh(f, 2);
    f.lay_out();
    f.solution(wavy);
    operate::operate(&f.pd, 0, 0);
    operate::build_source(&f.pd, 0);
    const compmesh &m = f.mesh();
    for (int32_t n = 1; n <= m.NODES; ++n) {
        EXPECT_DOUBLE_EQ(f.R()[f.unknown(1, n)], f.values[1][n] - m.POS[n].x) << n;
        EXPECT_DOUBLE_EQ(f.S()[f.unknown(1, n)], m.POS[n].y) << n;
    }
}

// Across a split line a variable without a jump condition shares one balance row per twin
// pair; the other row holds the difference of the twins' values, and its source is 0.
TEST(ResidualRows, TwinsOfAVariableThatDoesNotJump) {
    residual_problem f;
    f.variables(2);
    poisson(f, 1, {{1, 2.0}, {2, 2.0}});
    poisson(f, 2, {{1, 2.0}, {2, 2.0}});
    int32_t contact =
        f.condition(bckind::contact, 1, {{1, bintegral(num(0))}, {2, bintegral(num(0))}});
    two_regions(f, 2, true);
    f.dom().edge_list[7].bctag = f.tag({contact, 0});
    f.lay_out();
    f.solution(wavy);
    const lvector &pairs = f.sys().tables.jump_nodes[2];
    ASSERT_EQ(pairs.length(), 3);
    const int32_t n = pairs[2], twin = f.mesh().image_of(n);
    f.values[2][n] += 0.5;
    operate::operate(&f.pd, 0, 0);
    operate::build_source(&f.pd, 0);
    EXPECT_EQ(f.R()[f.unknown(2, n)], f.values[2][n] - f.values[2][twin]);
    EXPECT_EQ(f.S()[f.unknown(2, n)], 0);
    EXPECT_NE(f.S()[f.unknown(2, twin)], 0);
}

// Nodal values land at their unknowns; values where a variable has no unknown are dropped.
TEST(ResidualRows, UnmapVariable) {
    residual_problem f;
    unit_square(f);
    f.variables(2);
    f.active_only(2, {}, 1);
    poisson(f, 1, {{1, 2.0}});
    square_mesh(f, 1);
    f.lay_out();
    f.solution(wavy);
    dvector out;
    out.create(f.sys().total_unknowns, f.sys().total_unknowns);
    out.fill(-1);
    operate::unmap_variable(&f.pd, out, f.values);
    for (int32_t n = 1; n <= f.mesh().NODES; ++n)
        EXPECT_EQ(out[f.unknown(1, n)], f.values[1][n]);
    for (double v : out)
        EXPECT_NE(v, -1);
    EXPECT_EQ(out.length(), f.mesh().NODES);
}

// ---- equation signs --------------------------------------------------------------------------

namespace {

struct sign_case {
    const char *name;
    std::function<void(residual_problem &)> terms;
    double sign;
};

// A constant velocity.
tree *velocity(double x, double y) {
    tree *t = new tree(x, y, 0.0);
    t->value_class = Vector;
    return t;
}

void put_row(treevector2 &rows, int32_t region, int32_t v, tree *t) {
    if (rows.count < region) rows.resize(region, region);
    residual_problem::put(rows[region], v, t);
}

} // namespace

TEST(EquationSigns, FromTimeCoefficientUpwindingOrInflow) {
    const std::vector<sign_case> cases = {
        {"time coefficient -2",
         [](residual_problem &f) { put_row(f.equation(1).time_jacobians, 1, 1, num(-2)); }, -1},
        {"time coefficient 3",
         [](residual_problem &f) { put_row(f.equation(1).time_jacobians, 1, 1, num(3)); }, 1},
        {"time coefficient wins over upwinding",
         [](residual_problem &f) {
             put_row(f.equation(1).time_jacobians, 1, 1, num(-2));
             residual_problem::put(f.equation(1).upwind_diffusion, 1, num(-1));
         },
         -1},
        {"upwind coefficient +1",
         [](residual_problem &f) {
             residual_problem::put(f.equation(1).upwind_diffusion, 1, num(1));
         },
         -1},
        {"zero time coefficient, upwind coefficient -1",
         [](residual_problem &f) {
             put_row(f.equation(1).time_jacobians, 1, 1, num(0));
             residual_problem::put(f.equation(1).upwind_diffusion, 1, num(-1));
         },
         1},
        {"nothing decides", [](residual_problem &) {}, 0},
        {"inflow through the value side",
         [](residual_problem &f) {
             residual_problem::put(f.equation(1).upwind_velocity, 1, velocity(1, 0));
         },
         1},
        {"outflow through the value side",
         [](residual_problem &f) {
             residual_problem::put(f.equation(1).upwind_velocity, 1, velocity(-1, 0));
         },
         -1},
    };
    for (const sign_case &c : cases) {
        SCOPED_TRACE(c.name);
        residual_problem f;
        unit_square(f);
        f.variables(2);
        poisson(f, 1, {{1, 2.0}});
        poisson(f, 2, {{1, 2.0}});
        c.terms(f);
        // The left side holds values of u; v has none.
        f.dom().edge_list[4].bctag = f.tag({f.condition(bckind::value, 1, {{1, num(0)}})});
        square_mesh(f, 2);
        f.lay_out();
        f.solution(wavy);
        operate::equation_signs(&f.pd);
        ASSERT_EQ(f.sys().equation_signs.length(), 2);
        EXPECT_EQ(f.sys().equation_signs[1], c.sign);
        EXPECT_EQ(f.sys().equation_signs[2], 0);
    }
}

// A void region never decides: the sign comes from the first included one.
TEST(EquationSigns, VoidRegionNeverDecides) {
    residual_problem f;
    meshtest::hand_domain &p = f.geometry;
    int32_t j1 = p.joint(0, 0), j2 = p.joint(1, 0), j3 = p.joint(1, 1), j4 = p.joint(0, 1);
    p.edge(j1, j2, 1, 0);
    p.edge(j2, j3, 1, 0);
    p.edge(j3, j4, 1, 0);
    p.edge(j4, j1, 1, 0);
    p.finish();
    f.regions(1, voidreg);
    f.regions(1, includereg);
    f.variables(1);
    poisson(f, 1, {{1, 2.0}, {2, 2.0}});
    put_row(f.equation(1).time_jacobians, 1, 1, num(5));
    put_row(f.equation(1).time_jacobians, 2, 1, num(-2));
    femtest::grid(f.mesh(), 1, 1, 2, 2, [](double x, double) { return x < 0.5 ? 1 : 2; });
    meshtest::tag_plane(f.mesh());
    f.lay_out();
    f.solution(wavy);
    operate::equation_signs(&f.pd);
    EXPECT_EQ(f.sys().equation_signs[1], -1);
}

// ---- failures ----------------------------------------------------------------------------------

// A fractional power of a negative value met by a worker: the run reports a script error at
// the line of the expression being integrated, and the worker lists that expression. An
// expression without a place of its own leaves the error where the evaluator put it.
TEST(ResidualFailures, WorkerFailureIsAScriptErrorAtTheExpression) {
    const struct {
        const char *name;
        bool source, placed;
        int32_t line;
    } cases[] = {
        {"residual", false, true, 7}, {"source", true, true, 7}, {"unplaced", false, false, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *debug = tmpfile();
        ASSERT_NE(debug, nullptr);
        {
            residual_problem f;
            unit_square(f);
            f.variables(1);
            tree *bad =
                integral(compose(treeops::powerop, tree_ptr(var(1)), tree_ptr(num(0.5))).release());
            place(bad, 9);
            // The expression, whose inner nodes say line 9.
            bad->where = c.placed ? textlocator{meshtest::script, 4, 7} : textlocator{};
            if (c.source)
                f.residual(1, 1, stiffness(1, 2), bad);
            else
                f.residual(1, 1, bad, integral(num(1)));
            square_mesh(f, 4);
            f.lay_out();
            f.solution([](int32_t, const dpoint3 &, int32_t) { return -1.0; });
            worker_pool pool(8, 2, debug);
            f.sys().pool = &pool.pool;
            try {
                meshtest::debug_written([&] {
                    if (c.source)
                        operate::build_source(&f.pd, 0);
                    else
                        operate::operate(&f.pd, 0, 0);
                });
                ADD_FAILURE() << "no error";
            } catch (const rt_exception &e) {
                EXPECT_EQ(e.kind, rt_script);
                EXPECT_STREQ(e.message, "Fractional Power(0.5)\nof Negative Number(-1)");
                ASSERT_NE(e.location, nullptr);
                EXPECT_EQ(e.location->line, c.line);
            }
            EXPECT_EQ(f.sys().failed_expression, bad);
            f.sys().pool = nullptr;
        }
        std::string written = read_all(debug);
        fclose(debug);
        EXPECT_NE(written.find(c.source ? "CELL_SOURCE: EXCEPTION EVALUATING"
                                        : "CELL_OPERATE: EXCEPTION EVALUATING"),
                  std::string::npos);
    }
}

// A stop that reaches the solver thread through a failed dispatch while an expression with a
// place in the script is recorded as the one being evaluated: the Stop command, a signal and a
// closed page stay what they are, and only a failure of the evaluation becomes a script error
// at the expression (a signal once ended a run with an empty script error there).
TEST(ResidualFailures, AStopDuringAnEvaluationStaysAStop) {
    residual_problem f;
    unit_square(f);
    f.variables(1);
    tree *t = integral(num(1));
    f.residual(1, 1, t, integral(num(1)));
    square_mesh(f, 2);
    f.lay_out();
    t->where = textlocator{meshtest::script, 4, 7};
    f.sys().failed_expression = t;
    const struct {
        int32_t kind, expected;
    } cases[] = {
        {rt_end_run, rt_end_run}, {rt_close, rt_close}, {rt_edit, rt_edit}, {rt_error, rt_script}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        try {
            operate_detail::report_failure(f.pd, rt_exception("stopped", c.kind));
        } catch (const rt_exception &e) {
            EXPECT_EQ(e.kind, c.expected);
            if (c.expected == rt_script) {
                ASSERT_NE(e.location, nullptr);
                EXPECT_EQ(e.location->line, 7);
            }
        }
    }
    f.sys().failed_expression = nullptr;
}

// A tangled cell (negative volume factor) stops the run with an error naming it, never adds
// negated integrals; no expression is blamed.
TEST(ResidualFailures, TangledCellStopsTheRun) {
    for (int32_t workers : {0, 8}) {
        SCOPED_TRACE(workers);
        residual_problem f;
        plain_square(f, 2);
        f.lay_out();
        f.solution(wavy);
        // Cell 3 turned clockwise: vertices 2 and 3 and the side nodes of sides 2 and 3
        // exchanged.
        compmesh &m = f.mesh();
        std::swap(m.NODIX(3, 2), m.NODIX(3, 3));
        std::swap(m.NODIX(3, 5), m.NODIX(3, 6));
        std::unique_ptr<worker_pool> pool;
        if (workers > 0) {
            pool = std::make_unique<worker_pool>(workers, 2);
            f.sys().pool = &pool->pool;
        }
        for (bool source : {false, true}) {
            std::pair<std::string, int32_t> raised = femtest::raised([&] {
                if (source)
                    operate::build_source(&f.pd, 0);
                else
                    operate::operate(&f.pd, 0, 0);
            });
            EXPECT_EQ(raised.second, rt_error);
            EXPECT_NE(raised.first.find("Cell 3 of Region 1 is tangled or degenerate:\nits "
                                        "volume factor is -"),
                      std::string::npos)
                << raised.first;
            EXPECT_EQ(f.sys().failed_expression, nullptr);
        }
        f.sys().pool = nullptr;
    }
}
