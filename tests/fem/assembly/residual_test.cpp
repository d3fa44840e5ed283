// The residual and the source at known solutions: on quadratic cells a quadratic solution
// satisfies the discrete equations exactly, so S - R vanishes at every unknown to rounding,
// whatever the conditions, when residual and source treat every row alike.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "baselib/parkedworkers.h"
#include "fem/assembly/residualfixture.h"

using namespace restest;
using femtest::node_at;

namespace {

using exact_fn = std::function<double(int32_t, const dpoint3 &, int32_t)>;

struct exact_case {
    const char *name;
    int32_t dimension;
    std::function<void(residual_problem &)> build; // domain, mesh, equations, conditions
    exact_fn u;
};

std::vector<exact_case> exact_cases() {
    std::vector<exact_case> cases;

    // u = x^2 + 2y^2 - xy + 3x + 1: -div(grad(u)) = -6.
    auto quadratic = [](int32_t, const dpoint3 &q, int32_t) {
        return q.x * q.x + 2 * q.y * q.y - q.x * q.y + 3 * q.x + 1;
    };
    cases.push_back({"value on every side", 2,
                     [](residual_problem &f) {
                         unit_square(f);
                         f.variables(1);
                         poisson(f, 1, {{1, -6.0}});
                         tag_all(f, f.tag({f.condition(bckind::value, 1, {{1, num(0)}})}));
                         square_mesh(f, 4);
                     },
                     quadratic});
    // The outward flux of -grad(u) on the natural sides: bottom u_y = 4y - x, right
    // -u_x = -(2x - y + 3), top -u_y; the left side holds values.
    cases.push_back(
        {"natural with the exact flux", 2,
         [](residual_problem &f) {
             unit_square(f);
             f.variables(1);
             poisson(f, 1, {{1, -6.0}});
             int32_t value = f.tag({f.condition(bckind::value, 1, {{1, num(0)}})});
             int32_t bottom =
                 f.tag({f.condition(bckind::natural, 1, {{1, bintegral(linear(0, -1, 4))}})});
             int32_t right =
                 f.tag({f.condition(bckind::natural, 1, {{1, bintegral(linear(-3, -2, 1))}})});
             int32_t top =
                 f.tag({f.condition(bckind::natural, 1, {{1, bintegral(linear(0, 1, -4))}})});
             tag_all(f, value, {{1, bottom}, {2, right}, {3, top}}, {{2, 0}, {3, 0}});
             square_mesh(f, 4);
         },
         quadratic});

    // u = x^2 + y^2, plus 1.5 (x - 1) right of x = 1: the border carries the jump of the
    // outward fluxes of -grad(u) as a line source met from both sides.
    cases.push_back(
        {"line source on a region border", 2,
         [](residual_problem &f) {
             f.variables(1);
             poisson(f, 1, {{1, -4.0}, {2, -4.0}});
             int32_t value = f.tag({f.condition(bckind::value, 1, {{1, num(0)}, {2, num(0)}})});
             int32_t line = f.tag({f.condition(
                 bckind::natural, 1, {{1, bintegral(num(1.5))}, {2, bintegral(num(1.5))}})});
             two_regions(f, 3, false);
             tag_all(f, value, {{7, line}});
         },
         [](int32_t, const dpoint3 &q, int32_t) {
             return q.x * q.x + q.y * q.y + (q.x > 1 ? 1.5 * (q.x - 1) : 0);
         }});

    // u lives left of x = 1 only, where its flux leaves through the border.
    cases.push_back(
        {"natural where the variable lives on one side", 2,
         [](residual_problem &f) {
             f.variables(1);
             f.active_only(1, {1}, 2);
             poisson(f, 1, {{1, -4.0}});
             int32_t value = f.tag({f.condition(bckind::value, 1, {{1, num(0)}})});
             int32_t border = f.tag({f.condition(bckind::natural, 1, {{1, bintegral(num(-2))}})});
             two_regions(f, 3, false);
             tag_all(f, value, {{7, border}});
         },
         [](int32_t, const dpoint3 &q, int32_t) { return q.x * q.x + q.y * q.y; }});

    // Periodic top and bottom: u = 2x^2 - x + 1 with values on the left and right.
    cases.push_back(
        {"periodic in y", 2,
         [](residual_problem &f) {
             unit_square(f);
             f.geometry.d.periodic_records[f.geometry.translation({1}, {3}, 0, 1)].factor = 1;
             f.variables(1);
             poisson(f, 1, {{1, -4.0}});
             int32_t value = f.tag({f.condition(bckind::value, 1, {{1, num(0)}})});
             tag_all(f, value, {{1, 0}, {3, 0}});
             square_mesh(f, 4, true);
         },
         [](int32_t, const dpoint3 &q, int32_t) { return 2 * q.x * q.x - q.x + 1; }});
    // Antiperiodic: u = 3(y - y^2) takes opposite values and slopes on the two sides.
    cases.push_back(
        {"antiperiodic in y", 2,
         [](residual_problem &f) {
             unit_square(f);
             f.geometry.d.periodic_records[f.geometry.translation({1}, {3}, 0, 1)].factor = -1;
             f.variables(1);
             poisson(f, 1, {{1, 6.0}});
             int32_t value = f.tag({f.condition(bckind::value, 1, {{1, num(0)}})});
             tag_all(f, value, {{1, 0}, {3, 0}});
             square_mesh(f, 4, true);
         },
         [](int32_t, const dpoint3 &q, int32_t) { return 3 * (q.y - q.y * q.y); }});

    // On [0, 2]: u = x^2, plus 0.75 (x - 1) beyond x = 1, where a point load carries the
    // change of slope.
    cases.push_back({"point load in 1D", 1,
                     [](residual_problem &f) {
                         meshtest::hand_domain &p = f.geometry;
                         int32_t j1 = p.joint(0, 0), j2 = p.joint(1, 0), j3 = p.joint(2, 0);
                         f.regions(1);
                         f.variables(1);
                         poisson(f, 1, {{1, -2.0}});
                         int32_t value = f.tag({f.condition(bckind::value, 1, {{1, num(0)}})});
                         int32_t load = f.tag(
                             {f.condition(bckind::point_load, 1, {{1, bintegral(num(0.75))}})});
                         f.dom().joints[j1].bctag = f.dom().joints[j3].bctag = value;
                         f.dom().joints[j2].bctag = load;
                         compmesh &m = f.mesh();
                         const int32_t n = 8;
                         for (int32_t k = 0; k <= n; ++k)
                             m.new_node1(2.0 * k / n, 0);
                         for (int32_t c = 1; c <= n; ++c)
                             meshtest::add_cell(m, {c, c + 1});
                         for (int32_t c = 1; c <= n; ++c)
                             m.set_nabors(c, c < n ? c + 1 : 0, c > 1 ? c - 1 : 0, 0, 0);
                         m.set_basis(basisfun::lin3);
                         meshtest::add_side_nodes(m, {{1, 3, 2}});
                         for (int32_t j : {j1, j2, j3}) {
                             int32_t node = node_at(m, p.d.joints[j].position.x, 0);
                             m.NODEKIND[node] = meshbits::joint;
                             m.KINDEX[node] = j;
                         }
                         m.find_bounds();
                         f.pd.solution_basis = basisfun::lin3;
                     },
                     [](int32_t, const dpoint3 &q, int32_t) {
                         return q.x * q.x + (q.x > 1 ? 0.75 * (q.x - 1) : 0);
                     }});

    // Across the split line x = 1, u jumps by q = 1.5 + 0.5y, and the outward flux of
    // -grad(u) on either side is -2 JUMP(u) (a contact condition); v goes on across the
    // line. u = x^2 + xy + x + y^2 on the left, u - q on the right; v = x^2 + y^2.
    auto contact_solution = [](int32_t v, const dpoint3 &q, int32_t region) {
        double left = q.x * q.x + q.x * q.y + q.x + q.y * q.y;
        if (v == 2) return q.x * q.x + q.y * q.y;
        return region == 1 ? left : left - 1.5 - 0.5 * q.y;
    };
    cases.push_back(
        {"contact boundary with its jump", 2,
         [](residual_problem &f) {
             f.variables(2);
             poisson(f, 1, {{1, -4.0}, {2, -4.0}});
             poisson(f, 2, {{1, -4.0}, {2, -4.0}});
             int32_t vu = f.condition(bckind::value, 1, {{1, num(0)}, {2, num(0)}});
             int32_t vv = f.condition(bckind::value, 2, {{1, num(0)}, {2, num(0)}});
             auto flux = [] { return bintegral(mul(num(2), jump(1))); };
             int32_t contact = f.condition(bckind::contact, 1, {{1, flux()}, {2, flux()}});
             two_regions(f, 3, true);
             tag_all(f, f.tag({vu, vv}), {{7, f.tag({contact, 0})}},
                     {{2, f.tag({contact, vv})}, {5, f.tag({contact, vv})}});
         },
         contact_solution});
    // The same split line, where v jumps by 0.25 under a contact condition with its exact
    // slope, and u goes on across with a natural condition that reads v's jump from the
    // other side: 8 JUMP(v) is the outward flux of -grad(u) on either side.
    cases.push_back(
        {"natural across a split line", 2,
         [](residual_problem &f) {
             f.variables(2);
             poisson(f, 1, {{1, -4.0}, {2, -4.0}});
             poisson(f, 2, {{1, -4.0}, {2, -4.0}});
             int32_t vu = f.condition(bckind::value, 1, {{1, num(0)}, {2, num(0)}});
             int32_t vv = f.condition(bckind::value, 2, {{1, num(0)}, {2, num(0)}});
             auto flux = [] { return bintegral(mul(num(8), jump(2))); };
             int32_t natural = f.condition(bckind::natural, 1, {{1, flux()}, {2, flux()}});
             // v's outward normal slope on either side.
             int32_t contact_v =
                 f.condition(bckind::contact, 2, {{1, bintegral(num(2))}, {2, bintegral(num(-2))}});
             two_regions(f, 3, true);
             tag_all(f, f.tag({vu, vv}), {{7, f.tag({natural, contact_v})}});
         },
         [](int32_t v, const dpoint3 &q, int32_t region) {
             return q.x * q.x + q.y * q.y + (v == 2 && region == 2 ? 0.25 : 0);
         }});
    return cases;
}

struct run_result {
    dvector R, S;
};

run_result run(const exact_case &c, int32_t workers) {
    residual_problem f(uint8_t(c.dimension), c.dimension == 1 ? basisfun::lin2 : basisfun::tri3);
    c.build(f);
    f.lay_out();
    f.solution(c.u);
    std::unique_ptr<worker_pool> pool;
    if (workers > 0) {
        pool = std::make_unique<worker_pool>(workers, c.dimension);
        f.sys().pool = &pool->pool;
    }
    operate::operate(&f.pd, 0, 0);
    operate::build_source(&f.pd, 0);
    f.sys().pool = nullptr;
    run_result out;
    out.R.assign(f.R());
    out.S.assign(f.S());
    return out;
}

// The residual and source of c on 4 workers, once as they come and once with the workers
// in parked held up as the system holds up a thread it has descheduled; false when the
// workers could not be held up.
bool run_parked(const exact_case &c, const std::vector<int32_t> &parked, run_result &free,
                run_result &held) {
    residual_problem f(uint8_t(c.dimension), c.dimension == 1 ? basisfun::lin2 : basisfun::tri3);
    c.build(f);
    f.lay_out();
    f.solution(c.u);
    worker_pool pool(4, c.dimension);
    f.sys().pool = &pool.pool;
    operate::operate(&f.pd, 0, 0);
    operate::build_source(&f.pd, 0);
    free.R.assign(f.R());
    free.S.assign(f.S());
    bool reached = false;
    {
        parked_workers hold(pool.pool, parked);
        reached = hold.all_parked();
        if (reached) {
            operate::operate(&f.pd, 0, 0);
            operate::build_source(&f.pd, 0);
            EXPECT_FALSE(hold.timed_out()) << "the assembly waited for a held-up worker";
        }
    }
    f.sys().pool = nullptr;
    held.R.assign(f.R());
    held.S.assign(f.S());
    return reached;
}

} // namespace

TEST(ResidualAtExactSolutions, SourceMinusResidualVanishes) {
    for (const exact_case &c : exact_cases()) {
        SCOPED_TRACE(c.name);
        run_result alone = run(c, 0);
        ASSERT_GT(alone.R.length(), 0);
        EXPECT_LT(mismatch(alone.R, alone.S), 1e-11);
        // Not a vacuous balance: the cell integrals are there.
        double largest = 0;
        for (double r : alone.R)
            largest = std::fmax(largest, std::fabs(r));
        EXPECT_GT(largest, 0.01);
        run_result one = run(c, 1);
        EXPECT_TRUE(same_bits(one.R, alone.R));
        EXPECT_TRUE(same_bits(one.S, alone.S));
        run_result eight = run(c, 8);
        EXPECT_LT(mismatch(eight.R, eight.S), 1e-11);
        EXPECT_LT(mismatch(eight.R, alone.R), 1e-13);
        run_result again = run(c, 8);
        EXPECT_TRUE(same_bits(eight.R, again.R));
        EXPECT_TRUE(same_bits(eight.S, again.S));
        run_result three = run(c, 3);
        EXPECT_TRUE(same_bits(three.R, run(c, 3).R));
    }
}

// A worker the system holds up delays no assembly, and the other workers that run its cells
// produce the same bits: each chunk of cells keeps its worker number, so its integrals go to
// the same partial sums, which are added in worker order.
TEST(ResidualAtExactSolutions, HeldUpWorkersChangeNoBit) {
    const std::vector<exact_case> cases = exact_cases();
    for (const std::vector<int32_t> &parked : {std::vector<int32_t>{2}, {1, 3, 4}}) {
        for (const exact_case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << parked.size() << " held up");
            run_result free, held;
            if (!run_parked(c, parked, free, held)) GTEST_SKIP() << "no worker could be held up";
            ASSERT_GT(free.R.length(), 0);
            EXPECT_TRUE(same_bits(held.R, free.R));
            EXPECT_TRUE(same_bits(held.S, free.S));
        }
    }
}
