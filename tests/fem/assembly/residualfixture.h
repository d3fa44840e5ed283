#pragma once
// Problems for the residual and the source: trees of the shapes the formulation builds, a
// solution set by a function of place and region, and a worker pool whose workers carry
// solver records.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "baselib/containers/dvector2.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/eqnrec.h"
#include "fem/assembly/operate.h"
#include "fem/femfixture.h"
#include "fem/structure/loading.h"
#include "mesh/meshfixture.h"

namespace restest {

// ---- trees ----------------------------------------------------------------------------------

inline tree *num(double v) {
    return new tree(v);
}
inline tree *x_leaf() {
    return new tree(1);
}
inline tree *y_leaf() {
    return new tree(2);
}
inline tree *add(tree *a, tree *b) {
    return compose(treeops::addop, tree_ptr(a), tree_ptr(b)).release();
}
inline tree *mul(tree *a, tree *b) {
    return compose(treeops::mulop, tree_ptr(a), tree_ptr(b)).release();
}
// a + b x + c y.
inline tree *linear(double a, double b, double c) {
    return add(num(a), add(mul(num(b), x_leaf()), mul(num(c), y_leaf())));
}
// Variable v, differentiated along direction 1-3 (0: its value).
inline tree *var(int32_t v, uint8_t along = 0) {
    tree *t = new tree(treeops::varble, int16_t(v));
    t->slot(1) = along;
    return t;
}
// The integral of the child against the test function (along 0) or its derivative.
inline tree *integral(tree *child, uint8_t along = 0) {
    tree *t = new tree(treeops::integral, int16_t(0));
    t->child(1) = child;
    t->slot(1) = along;
    return t;
}
// The boundary integral of the child against the test function.
inline tree *bintegral(tree *child) {
    tree *t = new tree(treeops::bintegral, int16_t(0));
    t->child(1) = child;
    return t;
}
// The jump of variable v across a split boundary: this side's value minus the other's.
inline tree *jump(int32_t v) {
    return new tree(treeops::jump, int16_t(v));
}
// The weak form of -div(grad(u_v)): the gradient against the test function's gradient.
inline tree *stiffness(int32_t v, int32_t dimension) {
    tree *t = integral(var(v, 1), 1);
    for (uint8_t d = 2; d <= dimension; ++d)
        t = add(t, integral(var(v, d), d));
    return t;
}

// ---- a worker pool with solver records -----------------------------------------------------

// A pool whose every worker holds a solver record with the quadrature rules of the dimension
// (and order 2); the records are freed on their own threads before the pool ends. Without a
// debug stream of the caller's the workers write into a scratch file of the pool's.
struct worker_pool {
    FILE *own_debug;
    std::unique_ptr<ServicePool> threads;
    ServicePool &pool;
    int32_t dimension;

    static void start(void *argument, int32_t, int32_t, int32_t) {
        ThreadContext *context = current_context();
        context->tls = trvnTLS::create();
        for (evaluator &e : context->tls->evaluators)
            e.quadrate(*static_cast<int32_t *>(argument), 2);
    }
    static void stop(void *, int32_t, int32_t, int32_t) {
        ThreadContext *context = current_context();
        trvnTLS::destroy(context->tls);
        context->tls = nullptr;
    }

    worker_pool(int32_t workers, int32_t dim, FILE *debug = nullptr)
        : own_debug(debug ? nullptr : tmpfile()),
          threads(std::make_unique<ServicePool>(workers, debug ? debug : own_debug, nullptr)),
          pool(*threads), dimension(dim) {
        pool.dispatch(start, &dimension, 0, "start", chunk_placement::own_worker);
    }
    ~worker_pool() {
        pool.dispatch(stop, nullptr, 0, "stop", chunk_placement::own_worker);
        threads.reset();
        if (own_debug) fclose(own_debug);
    }
    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;
};

// ---- the problem ---------------------------------------------------------------------------

// A problem whose formulation is made by hand: per field variable and region the volume
// residual, the source and the time residual; conditions with their residual trees per
// region; the solution a function of place and region.
struct residual_problem : femtest::fem_problem {
    dvector2 values, rates;
    femtest::solver_record thread;

    explicit residual_problem(uint8_t dimension = 2, uint8_t basis = basisfun::tri3)
        : fem_problem(dimension, basis) {
        pd.data->mesh = pd.mesh.get();
        pd.data->current_set = &values;
        pd.data->deriv_set = &rates;
        for (evaluator &e : current_context()->tls->evaluators)
            e.quadrate(dimension, 2);
    }

    formulas &form() { return *pd.formulation; }

    // Regions 1..count of the kind, as the domain keeps them.
    void regions(int32_t count, int32_t kind = includereg) {
        for (int32_t r = 1; r <= count; ++r)
            dom().regions.new_region(kind, 0, 0);
    }

    equationrec &equation(int32_t v) {
        while (form().equations.count < v)
            eqns::new_equation(form().equations);
        return form().equations[v];
    }
    // Stores the tree in slot `slot` of the list, growing it.
    static void put(treevector &list, int32_t slot, tree *t) {
        if (list.count < slot) list.resize(slot, slot);
        trees::destroy_tree(list[slot]);
        list[slot] = t;
    }
    void residual(int32_t v, int32_t region, tree *galerkin, tree *source) {
        put(equation(v).galerkin, region, galerkin);
        put(equation(v).source, region, source);
    }

    // A condition of the kind for the variable, with a residual tree for each listed region.
    int32_t condition(int32_t kind, int32_t variable, std::vector<std::pair<int32_t, tree *>> trees,
                      bool coupled = false) {
        int32_t b = bcs::new_bc(bcs());
        bcrec &r = bcs()[b];
        r.kind = kind;
        r.variable = variable;
        r.coupled = coupled ? 1 : 0;
        const int32_t n = int32_t(trees.size());
        r.regions.create(0, n);
        r.residual.resize(n, n);
        r.bc_form.resize(n, n);
        int32_t l = 0;
        for (auto &[region, t] : trees) {
            r.regions.append(region);
            r.residual[++l] = t;
            r.bc_form[l] = nullptr;
        }
        return b;
    }

    // The solution of every field variable from a function of (variable, position, region of
    // the node's first cell).
    void solution(const std::function<double(int32_t, const dpoint3 &, int32_t)> &u) {
        compmesh &m = mesh();
        const int32_t fields = pd.field_vars;
        values.Resize(fields, fields);
        rates.Resize(fields, fields);
        for (int32_t v = 1; v <= fields; ++v) {
            values[v].resize(m.NODES, m.NODES);
            rates[v].resize(m.NODES, m.NODES);
            rates[v].fill(0.0);
            for (int32_t n = 1; n <= m.NODES; ++n) {
                const int32_t region =
                    m.NODECELLS[n].length() > 0 ? m.CELLREG[m.NODECELLS[n][1]] : 0;
                values[v][n] = u(v, m.POS[n], region);
            }
        }
    }

    // The structure of the system (condition tables included).
    void lay_out() { loading::map_matrix(&pd, 1); }

    dvector &R() { return sys().residual; }
    dvector &S() { return sys().source; }
    dvector &T() { return sys().time_residual; }
    int32_t unknown(int32_t v, int32_t node) { return sys().equation_map[v][node]; }
};

// Higher-order nodes on every side of a triangle mesh, shared by the cells around the side.
inline void to_tri6(coremesh &m) {
    m.set_basis(basisfun::tri6);
    std::vector<std::vector<int32_t>> chains;
    for (int32_t k = 1; k <= 3; ++k)
        chains.push_back(
            {basisfun::tri6_sides[k][1], basisfun::tri6_sides[k][2], basisfun::tri6_sides[k][3]});
    meshtest::add_side_nodes(m, chains);
}

// The largest |S - R| over the unknowns, relative to the largest |R| or |S| (at least 1).
inline double mismatch(const dvector &R, const dvector &S) {
    double worst = 0, size = 1;
    for (int32_t i = 1; i <= R.length(); ++i) {
        worst = std::fmax(worst, std::fabs(S[i] - R[i]));
        size = std::fmax(size, std::fmax(std::fabs(R[i]), std::fabs(S[i])));
    }
    return worst / size;
}

// Whether two vectors hold the same bits.
inline bool same_bits(const dvector &a, const dvector &b) {
    if (a.length() != b.length()) return false;
    for (int32_t i = 1; i <= a.length(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    return true;
}

// ---- domains and meshes ------------------------------------------------------------------

// The unit square (joints 1 (0,0), 2 (1,0), 3 (1,1), 4 (0,1); edges 1 bottom, 2 right, 3 top,
// 4 left), one region.
inline void unit_square(residual_problem &f) {
    meshtest::hand_domain &p = f.geometry;
    int32_t j1 = p.joint(0, 0), j2 = p.joint(1, 0), j3 = p.joint(1, 1), j4 = p.joint(0, 1);
    p.edge(j1, j2, 1, 0);
    p.edge(j2, j3, 1, 0);
    p.edge(j3, j4, 1, 0);
    p.edge(j4, j1, 1, 0);
    p.finish();
    f.regions(1);
}

// Its mesh: n x n squares of tri6 cells, paired across the periodic sides when asked.
inline void square_mesh(residual_problem &f, int32_t n, bool periodic = false) {
    compmesh &m = f.mesh();
    femtest::grid(m, 1, 1, n, n, [](double, double) { return 1; });
    to_tri6(m);
    meshtest::tag_plane(m);
    m.find_bounds();
    if (periodic) m.map_periodics();
    f.pd.solution_basis = basisfun::tri6;
}

// The [0, 2] x [0, 1] rectangle in regions 1 (x < 1) and 2 (x > 1) with the border x = 1 as
// edge 7 (joint 2 at the bottom to joint 5 at the top); a jump boundary when asked.
// Edges 1 (0,0)-(1,0), 2 (1,0)-(2,0), 3 right, 4 (2,1)-(1,1), 5 (1,1)-(0,1), 6 left.
inline void two_regions(residual_problem &f, int32_t ny, bool split) {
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
    femtest::grid(m, 2, 1, 2 * ny, ny, [](double x, double) { return x < 1 ? 1 : 2; });
    to_tri6(m);
    meshtest::tag_plane(m);
    m.find_bounds();
    if (split) m.split_jumps();
    f.pd.solution_basis = basisfun::tri6;
}

// Every edge and joint of the domain with the tag, except those listed apart.
inline void tag_all(residual_problem &f, int32_t tag, std::map<int32_t, int32_t> edges = {},
                    std::map<int32_t, int32_t> joints = {}) {
    domain &d = f.dom();
    for (int32_t e = 1; e <= d.edge_list.count; ++e)
        d.edge_list[e].bctag = edges.count(e) ? edges[e] : tag;
    for (int32_t j = 1; j <= d.joints.count; ++j)
        d.joints[j].bctag = joints.count(j) ? joints[j] : tag;
}

// -div(grad(u)) = f as the formulation leaves it, in the regions listed.
inline void poisson(residual_problem &f, int32_t v,
                    std::initializer_list<std::pair<int32_t, double>> by_region) {
    for (auto [region, source] : by_region)
        f.residual(v, region, stiffness(v, f.pd.dimension), integral(num(source)));
}

} // namespace restest
