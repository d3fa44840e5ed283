/*
 * Times finite element assembly, and with Eigen also matrix products and solves, under Google
 * Benchmark. main registers the variants of each shape and size; when one runs, it gets the cached
 * problem or has a new one built, with its mesh, equation trees, derivatives, field values and
 * worker pools. It then loops over the work to be timed and adds its counters. The cached problem
 * and the main thread's evaluator storage are shared state: the storage must exist before a
 * problem is built and outlive the last one.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef TERVANE_WITH_EIGEN
#include <Eigen/Sparse>
#endif

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/linalg/sparsecg.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/records/eqnrec.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treesurgery.h"
#include "fem/assembly/coupling.h"
#include "fem/assembly/operate.h"
#include "fem/measures/measures.h"
#include "fem/structure/loading.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"
#include "problem/pderec.h"

// The assembly on structured meshes: Poisson on linear and quadratic triangles of the unit
// square and tetrahedra of the unit cube, and a two-variable nonlinear system on the square,
// at about 10^4, 10^5 and 10^6 cells. Each measures the structure (loading::map_matrix), the
// Jacobian (coupling::build_matrix) and the residual (operate::operate) per cell, on one pool
// worker and on eight, and reports the bytes of the system matrix per unknown. The machine's
// load when the run starts is printed with the context: the speed-up of eight workers means
// little on a machine that other work keeps busy.
namespace {

// ---- trees ----------------------------------------------------------------------------------

tree *num(double v) {
    return new tree(v);
}
// Slot 1 holds the direction of differentiation: 0 stands for the variable itself, 1 to 3 for its
// derivative along that axis.
tree *var(int32_t v, uint8_t along = 0) {
    tree *t = new tree(treeops::varble, int16_t(v));
    t->slot(1) = along;
    return t;
}
// Both operands are handed over as owning pointers, so a caller must not use or pass them again.
tree *add(tree *a, tree *b) {
    return compose(treeops::addop, tree_ptr(a), tree_ptr(b)).release();
}
tree *mul(tree *a, tree *b) {
    return compose(treeops::mulop, tree_ptr(a), tree_ptr(b)).release();
}
// The slot here is the direction in which the test function is differentiated, 0 for the test
// function itself.
tree *integral(tree *child, uint8_t along = 0) {
    tree *t = new tree(treeops::integral, int16_t(0));
    t->child(1) = child;
    t->slot(1) = along;
    return t;
}
// The weak form of -div(k grad(u_v)).
tree *diffusion(int32_t v, int32_t dimension, const std::function<tree *()> &k) {
    // One term per direction: in two dimensions k times the x derivative against the test
    // function's x derivative, plus the same for y. k is a function, not a tree, because each term
    // owns its operands and needs a fresh copy.
    tree *t = integral(mul(k(), var(v, 1)), 1);
    for (uint8_t d = 2; d <= dimension; ++d)
        t = add(t, integral(mul(k(), var(v, d)), d));
    return t;
}

// Differentiates an equation's tree by variable v to get a Jacobian block. It works on a copy,
// because differ takes its operand over while the residual keeps the original. The copy is
// classified before differentiation, and the result again after it is simplified, since it is a
// different tree by then.
tree *derivative(pderec &pd, const tree *t, int32_t v) {
    modifier context(&pd, 1, 0);
    context.formulation = pd.formulation;
    tree *copy = trees::copy_tree(t).release();
    treeclas::classify_rhs(context, copy);
    tree *j = treedif::differ(context, tree_ptr(copy), -v).release();
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, j, &changed);
    treeclas::classify_value(context, j, 0);
    return j;
}

// ---- meshes ---------------------------------------------------------------------------------

void square(coremesh &m, int32_t n) {
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t i = 0; i <= n; ++i)
            m.new_node2(double(i) / n, double(j) / n, 0);
    // Turns grid coordinates into the node number, which relies on the nodes having been made row
    // by row and numbered from 1. With n = 2, at(1, 2) is 2 * 3 + 1 + 1 = 8.
    auto at = [n](int32_t i, int32_t j) { return j * (n + 1) + i + 1; };
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and list their
            // corners counterclockwise.
            m.new_tri(at(i, j), at(i + 1, j), at(i + 1, j + 1), 1);
            m.new_tri(at(i, j), at(i + 1, j + 1), at(i, j + 1), 1);
        }
    // Runs after the last triangle is made, so that it sees every cell around a node.
    for (int32_t node = 1; node <= m.NODES; ++node)
        coremesh2::naborize2(m, node);
}

void cube(coremesh &m, int32_t n) {
    // The same numbering with a third axis: x runs fastest, then y, then z, in the order the nodes
    // are made below.
    auto at = [n](int32_t i, int32_t j, int32_t k) { return (k * (n + 1) + j) * (n + 1) + i + 1; };
    for (int32_t k = 0; k <= n; ++k)
        for (int32_t j = 0; j <= n; ++j)
            for (int32_t i = 0; i <= n; ++i)
                m.new_node3(double(i) / n, double(j) / n, double(k) / n, 0);
    // Each row is an order of the three axes. Walking one step along each axis in that order leads
    // from a grid cube's low corner to its opposite corner, and the four corners met form one
    // tetrahedron. Row {1, 0, 2} meets (0,0,0), (0,1,0), (1,1,0) and (1,1,1). The six orders fill
    // the cube, and neighbouring cubes cut their common face along the same diagonal, so the mesh
    // fits together.
    const int32_t steps[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int32_t k = 0; k < n; ++k)
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i)
                for (const auto &path : steps) {
                    int32_t p[3] = {i, j, k};
                    int32_t v[4];
                    v[0] = at(p[0], p[1], p[2]);
                    for (int32_t s = 0; s < 3; ++s) {
                        ++p[path[s]];
                        v[s + 1] = at(p[0], p[1], p[2]);
                    }
                    const dpoint3 &a = m.POS[v[0]], &b = m.POS[v[1]], &c = m.POS[v[2]],
                                  &d = m.POS[v[3]];
                    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
                    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
                    const double wx = d.x - a.x, wy = d.y - a.y, wz = d.z - a.z;
                    // Six times the signed volume. In units of the grid step, order {0, 1, 2}
                    // gives 1 and order {1, 0, 2} gives -1; swapping two corners turns a negative
                    // one round, so that all cells have the same orientation.
                    const double volume = ux * (vy * wz - vz * wy) - uy * (vx * wz - vz * wx) +
                                          uz * (vx * wy - vy * wx);
                    if (volume < 0) std::swap(v[1], v[2]);
                    m.new_tet(v[0], v[1], v[2], v[3], 1);
                }
    lvector scratch;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        coremesh3::nabor_cell(m, c, scratch);
}

// One node in the middle of every side (edge) of the linear mesh, shared by its cells.
void add_side_nodes(coremesh &m, uint8_t basis) {
    // Rows and columns are used from 1: columns 1 and 3 give a side's end corners, column 2 the
    // place of its middle node.
    const int32_t(*sides)[4] = nullptr;
    int32_t count = 0;
    if (basis == basisfun::tri6) {
        sides = basisfun::tri6_sides;
        count = 3;
    } else {
        sides = basisfun::tet10_edges;
        count = 6;
    }
    const int32_t cells = m.NCELLS;
    // The basis changes before the loop, because the corners are read and the middle nodes stored
    // at the places the new basis gives them.
    m.set_basis(basis);
    std::unordered_map<int64_t, int32_t> made;
    // Sized as if two cells shared each side: 10000 triangles reserve 15000 entries. Tetrahedra
    // share an edge among more cells, so there the estimate is generous.
    made.reserve(size_t(cells) * size_t(count) / 2);
    for (int32_t c = 1; c <= cells; ++c)
        for (int32_t s = 1; s <= count; ++s) {
            const int32_t a = m.NODIX(c, sides[s][1]), b = m.NODIX(c, sides[s][3]);
            // The smaller node goes in the upper half, so the side has one key whichever cell
            // asks: nodes 12 and 7 give 7 << 32 | 12, just as 7 and 12 do.
            const int64_t key = int64_t(std::min(a, b)) << 32 | int64_t(std::max(a, b));
            auto found = made.find(key);
            int32_t node = 0;
            if (found == made.end()) {
                const dpoint3 &p = m.POS[a], &q = m.POS[b];
                node = m.new_node(dpoint3{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2}, 0);
                made.emplace(key, node);
            } else {
                node = found->second;
            }
            m.NODIX(c, sides[s][2]) = node;
            // Done for a node found again as well as for a new one, so that a shared node is tied
            // to each of its cells.
            m.new_nodecell(node, c);
        }
}

// ---- problems -------------------------------------------------------------------------------

enum class kind { poisson, pair };

// The mesh is built with the linear basis; where basis differs from it, the side nodes are added
// afterwards.
struct shape {
    const char *name;
    int32_t dimension;
    uint8_t linear, basis;
    kind equations;
};

// Benchmarks hold pointers to these entries and problem_for compares their addresses, so the table
// must stay in place for the whole run.
const shape shapes[] = {
    {"P1 Poisson square", 2, basisfun::tri3, basisfun::tri3, kind::poisson},
    {"P2 Poisson square", 2, basisfun::tri3, basisfun::tri6, kind::poisson},
    {"P1 pair square", 2, basisfun::tri3, basisfun::tri3, kind::pair},
    {"P2 pair square", 2, basisfun::tri3, basisfun::tri6, kind::pair},
    {"P1 Poisson cube", 3, basisfun::tet4, basisfun::tet4, kind::poisson},
    {"P2 Poisson cube", 3, basisfun::tet4, basisfun::tet10, kind::poisson},
};

// The grid divisions for about the number of cells.
int32_t divisions(int32_t dimension, int64_t cells) {
    // A grid of n divisions has 2n² triangles or 6n³ tetrahedra. For 10000 cells that gives n = 71
    // with 10082 triangles, or n = 12 with 10368 tetrahedra.
    return dimension == 2 ? int32_t(std::lround(std::sqrt(cells / 2.0)))
                          : int32_t(std::lround(std::cbrt(cells / 6.0)));
}

// Gives the worker's own thread context its evaluators and sets their quadrature as on the main
// thread. The argument is the problem's array of two settings.
void start_worker(void *argument, int32_t, int32_t, int32_t) {
    ThreadContext *context = current_context();
    context->tls = trvnTLS::create();
    const int32_t *setting = static_cast<const int32_t *>(argument);
    for (evaluator &e : context->tls->evaluators)
        e.quadrate(setting[0], setting[1]);
}
// Has to run on the worker itself, since current_context gives the context of the calling thread.
void stop_worker(void *, int32_t, int32_t, int32_t) {
    ThreadContext *context = current_context();
    trvnTLS::destroy(context->tls);
    context->tls = nullptr;
}

// Everything one shape and size needs, ready for timing once constructed. The system only borrows
// a pool for the length of a benchmark; the pools themselves belong here.
struct problem {
    pderec pd{nullptr, bstring("bench"), bstring(""), 1, true};
    dvector2 values, rates;
    std::unique_ptr<ServicePool> pools[2]; // one worker, eight
    FILE *scratch = tmpfile();
    int32_t setting[2] = {2, 2};

    // The order matters: the mesh gets its final nodes before the field values are sized by them,
    // the equations exist before the structure is mapped, and the evaluators of this thread and of
    // the workers are set before any assembly.
    problem(const shape &s, int64_t cells) {
        const int32_t fields = s.equations == kind::pair ? 2 : 1;
        pd.mesh.reset(new compmesh(&pd, s.linear, true, true));
        pd.dimension = s.dimension;
        compmesh &m = *pd.mesh;
        const int32_t n = divisions(s.dimension, cells);
        if (s.dimension == 2)
            square(m, n);
        else
            cube(m, n);
        if (s.basis != s.linear) add_side_nodes(m, s.basis);
        pd.solution_basis = s.basis;
        pd.field_vars = fields;
        pd.total_vars = fields;
        nvector set;
        set.create(0, 4);
        for (int32_t v = 1; v <= fields; ++v)
            set.append(int16_t(v));
        pd.set_eqset(set);
        formulas &f = *pd.formulation;
        // The pair is not symmetric: the first equation's derivative by variable 2 differs from
        // the second's by variable 1.
        f.facts.symmetric = s.equations == kind::poisson;
        // The problem data only points at the mesh and at the two field sets, which are filled
        // further down.
        pd.data->mesh = &m;
        pd.data->current_set = &values;
        pd.data->deriv_set = &rates;
        const int32_t d = s.dimension;
        for (int32_t v = 1; v <= fields; ++v) {
            eqns::new_equation(f.equations);
            equationrec &eq = f.equations[v];
            tree *g = nullptr;
            if (s.equations == kind::poisson) {
                // The weak form of -div(grad u) = 1, written as a residual that is zero at the
                // solution.
                g = add(diffusion(v, d, [] { return num(1); }), integral(num(-1)));
            } else if (v == 1) {
                // First equation of the pair: -div((1 + u2²) grad u1) + u1 u2 - 1 = 0.
                g = add(diffusion(1, d, [] { return add(num(1), mul(var(2), var(2))); }),
                        integral(add(mul(var(1), var(2)), num(-1))));
            } else {
                // Second equation of the pair: -div((1 + u1) grad u2) + u1² - 1 = 0.
                g = add(diffusion(2, d, [] { return add(num(1), var(1)); }),
                        integral(add(mul(var(1), var(1)), num(-1))));
            }
            eq.galerkin.resize(1, 1);
            eq.galerkin[1] = g;
            eq.volume_jacobians.resize(1, 1);
            // One derivative per variable, so the pair has two for each equation and four in all.
            eq.volume_jacobians[1].resize(fields, fields);
            for (int32_t w = 1; w <= fields; ++w)
                eq.volume_jacobians[1][w] = derivative(pd, g, w);
        }
        values.Resize(fields, fields);
        rates.Resize(fields, fields);
        for (int32_t v = 1; v <= fields; ++v) {
            values[v].resize(m.NODES, m.NODES);
            rates[v].resize(m.NODES, m.NODES);
            rates[v].fill(0.0);
            // With y from 0 to 1 the values stay between 0.25 and 0.75, so both diffusion
            // coefficients of the pair are positive and vary over the mesh.
            for (int32_t k = 1; k <= m.NODES; ++k)
                values[v][k] = 0.5 + 0.25 * std::sin(3 * m.POS[k].x + v) * m.POS[k].y;
        }
        setting[0] = d;
        // Linear cells use 1 and quadratic cells 2 as the second quadrature setting.
        setting[1] = s.basis == s.linear ? 1 : 2;
        for (evaluator &e : current_context()->tls->evaluators)
            e.quadrate(setting[0], setting[1]);
        for (int32_t k = 0; k < 2; ++k) {
            // Index 0 is the pool of one worker and index 1 that of eight; the pool argument of
            // the benchmarks is this index.
            pools[k] = std::make_unique<ServicePool>(k == 0 ? 1 : 8, scratch, nullptr);
            pools[k]->dispatch(start_worker, setting, 0, "start", chunk_placement::own_worker);
        }
        // The benchmarks that assemble do not map the structure themselves, so it has to be there
        // when construction ends.
        loading::map_matrix(&pd, 1);
    }
    ~problem() {
        // Each pool's workers free their evaluators while they still run, then the pool goes. The
        // scratch file was lent to the pools, so it is closed after both.
        for (auto &pool : pools) {
            pool->dispatch(stop_worker, nullptr, 0, "stop", chunk_placement::own_worker);
            pool.reset();
        }
        fclose(scratch);
    }
    systemrec &sys() { return system_of(pd); }
    int32_t cells() { return pd.mesh->NCELLS; }
};

// One problem at a time: the largest ones take much of the machine's memory.
std::unique_ptr<problem> current;
const shape *current_shape = nullptr;
int64_t current_size = 0;

// Google Benchmark may call a function several times while it settles the iteration count, and all
// variants of one problem are registered in a row. Keeping the last problem avoids a rebuild at
// each of those calls.
problem &problem_for(const shape &s, int64_t cells) {
    if (current_shape != &s || current_size != cells) {
        // The old problem is freed first; assigning the new one directly would hold both in memory
        // while it is built.
        current.reset();
        current = std::make_unique<problem>(s, cells);
        current_shape = &s;
        current_size = cells;
    }
    return *current;
}

void report(benchmark::State &state, problem &p) {
    state.counters["cells"] = p.cells();
    // The two flags together give time divided by cells times iterations: 10 iterations over 10082
    // cells in 0.5 s come to about 5 microseconds a cell.
    state.counters["s_per_cell"] =
        benchmark::Counter(double(p.cells()), benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
    const SparseMx &A = p.sys().jacobian;
    // Counts stored entries at 12 bytes each, a double and a 32-bit column index, without the
    // rows' own overhead. An average of 7 entries a row gives 84 bytes per unknown.
    double entries = 0;
    for (int32_t i = 1; i <= A.count; ++i)
        entries += A.row[i].length();
    const int32_t unknowns = p.sys().total_unknowns;
    if (unknowns > 0)
        state.counters["matrix_bytes_per_unknown"] =
            entries * (sizeof(double) + sizeof(int32_t)) / unknowns;
    // The map takes two bytes an entry. While it is empty the counter is left out instead of being
    // shown as zero.
    const size_t map_entries = p.sys().entry_map.size();
    if (unknowns > 0 && map_entries > 0)
        state.counters["entry_map_bytes_per_unknown"] =
            double(map_entries * sizeof(uint16_t)) / unknowns;
}

void structure(benchmark::State &state, const shape *s, int64_t cells) {
    // Building the problem happens ahead of the loop, so its cost is not in the measured time.
    problem &p = problem_for(*s, cells);
    for (auto _ : state)
        loading::map_matrix(&p.pd, 1);
    report(state, p);
}

void jacobian(benchmark::State &state, const shape *s, int64_t cells, int32_t pool) {
    problem &p = problem_for(*s, cells);
    // The pool is lent for this run only. It is taken back afterwards, so that a benchmark which
    // sets none does not find the last one's workers.
    p.sys().pool = p.pools[pool].get();
    for (auto _ : state)
        coupling::build_matrix(&p.pd, p.values, 0, false);
    p.sys().pool = nullptr;
    report(state, p);
}

void residual(benchmark::State &state, const shape *s, int64_t cells, int32_t pool) {
    // No field values are passed to the timed call; the problem record already points at them
    // through its data.
    problem &p = problem_for(*s, cells);
    p.sys().pool = p.pools[pool].get();
    for (auto _ : state)
        operate::operate(&p.pd, 0, 0);
    p.sys().pool = nullptr;
    report(state, p);
}

// The error measure of the values (the coupling measure of every cell), which the assembly
// rebuilds after the matrix: its share of the Jacobian's time.
void measure(benchmark::State &state, const shape *s, int64_t cells, int32_t pool) {
    problem &p = problem_for(*s, cells);
    p.sys().pool = p.pools[pool].get();
    for (auto _ : state)
        measures::build_measure(&p.pd, p.values, 0);
    p.sys().pool = nullptr;
    report(state, p);
}

#ifdef TERVANE_WITH_EIGEN
// Eigen's copy of a matrix, row-major and compressed, with the same pattern and values.
Eigen::SparseMatrix<double, Eigen::RowMajor, int> eigen_copy(const SparseMx &A) {
    const int32_t n = A.count;
    std::vector<Eigen::Triplet<double, int>> entries;
    // Rows and columns count from 1 here and from 0 in Eigen. setFromTriplets keeps entries whose
    // value is zero, so the pattern stays the same.
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t k = 1; k <= A.row[i].length(); ++k)
            entries.emplace_back(i - 1, A.row[i].index(k) - 1, A.row[i].value(k));
    Eigen::SparseMatrix<double, Eigen::RowMajor, int> e(n, n);
    e.setFromTriplets(entries.begin(), entries.end());
    e.makeCompressed();
    return e;
}

// The element loads alone: every cell's blocks (one per pair of variables, the same values
// everywhere) added into the assembled pattern, by the assembly's block load through the
// cell-to-entry map (kind 1) or by search (kind 0), beside Eigen's coeffRef into the same
// pattern reserved and compressed (kind 2). The time per cell is the figure.
void loads(benchmark::State &state, const shape *s, int64_t cells, int32_t kind) {
    problem &p = problem_for(*s, cells);
    // One full assembly supplies the pattern into which the blocks are then added.
    coupling::build_matrix(&p.pd, p.values, 0, false);
    SparseMx &A = p.sys().jacobian;
    compmesh &m = *p.pd.mesh;
    const int32_t fields = p.pd.field_vars, n = m.NODIX.cols();
    const lvector2 &map = p.sys().equation_map;
    // Per live cell and variable the element's unknowns.
    std::vector<int32_t> unknowns;
    // Each variable of a cell takes n + 1 places, the first a filler so that nodes count from 1.
    // For the pair on six-node triangles a cell takes 14 places, and variable 2 starts at place 7.
    unknowns.reserve(size_t(m.NCELLS) * size_t(fields) * size_t(n + 1));
    int32_t live = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        ++live;
        for (int32_t v = 1; v <= fields; ++v) {
            unknowns.push_back(0);
            for (int32_t j = 1; j <= n; ++j)
                unknowns.push_back(map[v][m.NODIX(c, j)]);
        }
    }
    dmatrix E;
    E.Create(n, n, 0);
    // A fixed symmetric block without zeros, for example E(1, 2) = -1/3, so that each of its
    // entries is a real addition.
    for (int32_t a = 1; a <= n; ++a)
        for (int32_t b = 1; b <= n; ++b)
            E(a, b) = a == b ? 2.0 : -1.0 / (a + b);
    const size_t stride = size_t(n + 1);
    if (kind == 0) {
        for (auto _ : state) {
            // Clearing the values is inside the timed loop for all three kinds, so they stay
            // comparable.
            A.zero();
            const int32_t *cell = unknowns.data();
            for (int32_t c = 0; c < live; ++c, cell += stride * fields)
                for (int32_t v = 0; v < fields; ++v)
                    for (int32_t w = 0; w < fields; ++w)
                        coupling::add_block(A, cell + stride * v, cell + stride * w, n, E, 1.0,
                                            false);
            // Keeps the compiler from dropping the additions, whose results nothing reads.
            benchmark::ClobberMemory();
        }
    } else if (kind == 1) {
        // The positions, taken once as the assembly takes them with the structure.
        const size_t block = size_t(n) * size_t(n);
        // One position per block entry: the pair on linear triangles needs 2 * 2 blocks of 9,
        // which is 36 positions a cell.
        std::vector<uint16_t> positions(size_t(live) * size_t(fields * fields) * block, 0);
        // Recording and replaying walk the cells and variables in the same order, so slot reaches
        // the same place for the same block both times. Changing the order for one alone would
        // break the map.
        auto pass = [&](bool record) {
            A.zero();
            const int32_t *cell = unknowns.data();
            uint16_t *slot = positions.data();
            for (int32_t c = 0; c < live; ++c, cell += stride * fields)
                for (int32_t v = 0; v < fields; ++v)
                    for (int32_t w = 0; w < fields; ++w, slot += block)
                        coupling::add_block_mapped(A, cell + stride * v, cell + stride * w, n, E,
                                                   1.0, slot, n, record);
        };
        // Records the positions before the timing starts.
        pass(true);
        for (auto _ : state) {
            pass(false);
            benchmark::ClobberMemory();
        }
    } else {
        Eigen::SparseMatrix<double, Eigen::RowMajor, int> e = eigen_copy(A);
        for (auto _ : state) {
            // Only the values are cleared. Eigen's setZero would drop the entries as well, and
            // coeffRef would then have to insert them again.
            std::fill(e.valuePtr(), e.valuePtr() + e.nonZeros(), 0.0);
            const int32_t *cell = unknowns.data();
            for (int32_t c = 0; c < live; ++c, cell += stride * fields)
                for (int32_t v = 0; v < fields; ++v)
                    for (int32_t w = 0; w < fields; ++w) {
                        const int32_t *rows = cell + stride * v, *cols = cell + stride * w;
                        for (int32_t a = 1; a <= n; ++a)
                            for (int32_t b = 1; b <= n; ++b)
                                e.coeffRef(rows[a] - 1, cols[b] - 1) += E(a, b);
                    }
            benchmark::ClobberMemory();
        }
    }
    report(state, p);
    // Replaces the counters set by report, which count all cells, by ones over the live cells that
    // were really loaded.
    state.counters["cells"] = live;
    state.counters["s_per_cell"] = benchmark::Counter(
        double(live), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Conjugate gradients with the inverse diagonal on the assembled (scaled) Poisson matrix, by
// the library's solver beside Eigen's on the same matrix, both on one thread: the time per
// iteration is the figure.
void pcg(benchmark::State &state, const shape *s, int64_t cells, bool eigen) {
    problem &p = problem_for(*s, cells);
    coupling::build_matrix(&p.pd, p.values, 0, false);
    SparseMx &A = p.sys().jacobian;
    const int32_t n = A.count;
    // Both solvers may therefore make up to 100 iterations.
    constexpr int32_t limit = 25; // the library's solver stops at 4 times its limit
    dvector b, x, diagonal;
    b.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        b[i] = std::sin(0.37 * i);
    A.diag_inverse(diagonal, false);
    double iterations = 0;
    if (!eigen) {
        // The solver's notes (it stops at its limit) go to the scratch file.
        FILE *debug = current_context()->debug;
        // The stream is put back after the loop, because the scratch file closes with the problem.
        current_context()->debug = p.scratch;
        dvectorpool work(sparsecg::work_slots, sparsecg::work_slots);
        for (auto _ : state) {
            sparsecg cg;
            cg.method = solvermethod::pcg;
            cg.precond = precondkind::dinv;
            cg.diag = &diagonal;
            cg.pool = &work;
            // Too small to be met in practice, so the iteration limit ends the solve and the runs
            // are of like length.
            cg.rtol = 1e-300;
            cg.atol = 0;
            cg.maxit = limit;
            cg.cg(A, x, b);
            iterations += cg.iterations;
        }
        current_context()->debug = debug;
    } else {
        Eigen::SparseMatrix<double, Eigen::RowMajor, int> e = eigen_copy(A);
        Eigen::VectorXd eb(n), ex(n);
        for (int32_t i = 1; i <= n; ++i)
            eb[i - 1] = b[i];
        // Lower and Upper together make Eigen use the whole stored matrix instead of mirroring one
        // triangle.
        Eigen::ConjugateGradient<Eigen::SparseMatrix<double, Eigen::RowMajor, int>,
                                 Eigen::Lower | Eigen::Upper, Eigen::DiagonalPreconditioner<double>>
            solver;
        solver.setMaxIterations(4 * limit);
        solver.setTolerance(1e-300);
        // Prepares the preconditioner outside the timing. The solver refers to the matrix, so e
        // must live as long as it does.
        solver.compute(e);
        for (auto _ : state) {
            ex = solver.solve(eb);
            benchmark::DoNotOptimize(ex.data());
            iterations += double(solver.iterations());
        }
    }
    report(state, p);
    // iterations is already summed over all passes, so a plain inverted rate is right: 2000
    // iterations in 0.5 s show 0.25 ms each.
    state.counters["s_per_iteration"] =
        benchmark::Counter(iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The product with the assembled (and compacted) system matrix beside Eigen's on a copy of
// the same matrix, in the same run: the ratio of the two times is the figure.
void product(benchmark::State &state, const shape *s, int64_t cells, bool eigen) {
    problem &p = problem_for(*s, cells);
    coupling::build_matrix(&p.pd, p.values, 0, false);
    const SparseMx &A = p.sys().jacobian;
    const int32_t n = A.count;
    dvector x, y;
    x.create(n, n);
    y.create(n, n);
    // The values run from 1 to 1.096 and repeat every 97 entries.
    for (int32_t i = 1; i <= n; ++i)
        x[i] = 1.0 + 0.001 * (i % 97);
    if (!eigen) {
        for (auto _ : state) {
            A.mv_serial(y, x);
            benchmark::DoNotOptimize(y.begin());
        }
    } else {
        Eigen::SparseMatrix<double, Eigen::RowMajor, int> e = eigen_copy(A);
        Eigen::VectorXd ex(n), ey(n);
        for (int32_t i = 1; i <= n; ++i)
            ex[i - 1] = x[i];
        for (auto _ : state) {
            // noalias lets Eigen write straight into ey without a temporary vector, which would
            // add a copy to its time.
            ey.noalias() = e * ex;
            benchmark::DoNotOptimize(ey.data());
        }
    }
    report(state, p);
}
#endif

} // namespace

int main(int argc, char **argv) {
    // Building a problem sets the quadrature of this thread's evaluators, so they must exist
    // before the first benchmark runs.
    current_context()->tls = trvnTLS::create();
    double load[3] = {0, 0, 0};
    // getloadavg returns the number of samples it got, or -1; samples it did not get are printed
    // as 0.
    if (getloadavg(load, 3) > 0) {
        char text[64];
        snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
        benchmark::AddCustomContext("load average", text);
    }
    for (const shape &s : shapes)
        for (int64_t cells : {10000, 100000, 1000000}) {
            // The pair on quadratic cells at 10^6 cells needs more memory than a shared
            // machine should give one benchmark.
            if (cells == 1000000 && s.equations == kind::pair && s.basis != s.linear) continue;
            const std::string name = std::string(s.name) + "/" + std::to_string(cells);
            benchmark::RegisterBenchmark((name + "/structure").c_str(), structure, &s, cells)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5)
                ->UseRealTime();
            // Warmed up: the structure's first assembly also makes the cell classes and the
            // cell-to-entry map, which a run pays once.
            for (int32_t pool : {0, 1})
                benchmark::RegisterBenchmark(
                    (name + "/jacobian/workers:" + (pool ? "8" : "1")).c_str(), jacobian, &s, cells,
                    pool)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.5)
                    ->MinWarmUpTime(0.2)
                    ->UseRealTime();
            // Wall time is used because the calling thread's CPU time leaves out what the pool's
            // threads do.
            for (int32_t pool : {0, 1})
                benchmark::RegisterBenchmark(
                    (name + "/residual/workers:" + (pool ? "8" : "1")).c_str(), residual, &s, cells,
                    pool)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.5)
                    ->UseRealTime();
            for (int32_t pool : {0, 1})
                benchmark::RegisterBenchmark(
                    (name + "/measure/workers:" + (pool ? "8" : "1")).c_str(), measure, &s, cells,
                    pool)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.5)
                    ->UseRealTime();
#ifdef TERVANE_WITH_EIGEN
            // These run on the calling thread alone, so the default CPU time serves.
            for (bool eigen : {false, true})
                benchmark::RegisterBenchmark(
                    (name + "/product/" + (eigen ? "eigen" : "sparsemx")).c_str(), product, &s,
                    cells, eigen)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.5);
            for (int32_t kind : {0, 1, 2})
                benchmark::RegisterBenchmark((name + "/loads/" +
                                              (kind == 2   ? "eigen"
                                               : kind == 1 ? "mapped"
                                                           : "search"))
                                                 .c_str(),
                                             loads, &s, cells, kind)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.5);
            // Conjugate gradients need a symmetric matrix, which the pair does not give.
            if (s.equations == kind::poisson)
                for (bool eigen : {false, true})
                    benchmark::RegisterBenchmark(
                        (name + "/pcg/" + (eigen ? "eigen" : "sparsemx")).c_str(), pcg, &s, cells,
                        eigen)
                        ->Unit(benchmark::kMillisecond)
                        ->MinTime(0.5);
#endif
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Destroyed here and not at program exit, so that the workers are stopped while this thread's
    // evaluator storage still exists.
    current.reset();
    trvnTLS::destroy(current_context()->tls);
    current_context()->tls = nullptr;
    return 0;
}
