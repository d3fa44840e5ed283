// Node-moving sweeps, the 2D diagonal swap and node spreading along a line.
#include "mesh/model/smoothing.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/functions/specialfun.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/queries/levelfield.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/treevector.h"
#include "mesh/generation/relaxer.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

// The 2D sweeps give up here, the 3D stretch later: its passes are cheaper per node moved.
constexpr int32_t pass_limit2 = 40;
constexpr int32_t pass_limit3 = 101;
// The apex iteration of ortho2 settles within a handful of steps; a surface that keeps
// pushing the apex about must not hold the sweep.
constexpr int32_t apex_step_limit = 40;

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

dpoint3 minus(const dpoint3 &a, const dpoint3 &b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

dpoint3 along(const dpoint3 &p, double s, const dpoint3 &d) {
    return {p.x + s * d.x, p.y + s * d.y, p.z + s * d.z};
}

void add_scaled(dpoint3 &sum, double w, const dpoint3 &p) {
    sum.x += w * p.x;
    sum.y += w * p.y;
    sum.z += w * p.z;
}

dpoint3 cross(const dpoint3 &a, const dpoint3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Work arrays as long as the node rows, zeroed.
void zeroed(dpoint3vector &sums, dvector &weights, int32_t n) {
    if (sums.length() != n) sums.resize(n, n);
    if (weights.length() != n) weights.resize(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        sums[i] = dpoint3{};
        weights[i] = 0;
    }
}

bool movable(const coremesh &m, int32_t node) {
    return m.node_live(node) && m.NODEKIND[node] == meshbits::interior;
}

// The surface functions of a region on a curved mesh; both null on a flat mesh or for a
// region without them.
struct surface_of {
    tree *level = nullptr;
    tree *gradient = nullptr;

    surface_of(const treevector &levels, const treevector &gradients, int32_t region) {
        if (region >= 1 && region <= levels.count) level = levels[region];
        if (region >= 1 && region <= gradients.count) gradient = gradients[region];
    }
    bool complete() const { return level && gradient; }
};

bool curved(const treevector &levels) {
    return levels.count > 0;
}

// The region whose surface a node is put back onto: that of the first cell it lists.
int32_t node_region(const coremesh &m, int32_t node) {
    const lvector &cells = m.NODECELLS[node];
    return cells.length() > 0 ? m.CELLREG[cells[1]] : 0;
}

void push_onto(dpoint3 &p, tree *level, tree *gradient, evaluator &ev, double scale) {
    tree_level_field field(ev, level, gradient);
    domain::push_to_level(p, field, scale);
}

void push_onto(dpoint3 &p, const surface_of &s, evaluator &ev, double scale) {
    push_onto(p, s.level, s.gradient, ev, scale);
}

// The sweeps read a size at every node they touch.
void check_sizes(const coremesh &m, const dvector &sizes) {
    if (sizes.length() < m.NODES) Thrower::internal_error("Smoothing Without Node Sizes");
}

} // namespace

// ---- node spreading -----------------------------------------------------------------------

namespace coremesh1 {

void spreadout(dvector &positions, dvector &sizes, double start_size, double general_size,
               double end_size, double length, double growth, int32_t min_intervals) {
    traced trace("coremesh1::spreadout");
    // An edge of no length gets one node and no interval.
    if (!(length > 0)) {
        positions.resize(1, 1);
        sizes.resize(1, 1);
        positions[1] = 0;
        sizes[1] = 0;
        return;
    }
    // A size of nothing would ask for endless samples.
    const double s = general_size > 0 ? general_size : length;
    const double s0 = start_size > 0 ? start_size : s;
    const double s1 = end_size > 0 ? end_size : s;
    const double m = std::min(s, std::min(s0, s1));
    // The samples resolve the smallest size; count holds the cells needed up to each.
    const int32_t h = int32_t(std::trunc(length / std::min(m, length)));
    const int32_t samples = std::max(h + 1, 2);
    const int32_t steps = std::max(h, 1);
    dvector x, size, count;
    x.resize(samples, samples);
    size.resize(samples, samples);
    count.resize(samples, samples);
    for (int32_t i = 1; i <= samples; ++i) {
        x[i] = (i - 1) * length / steps;
        size[i] = std::min(std::min(x[i] * growth + s0, (length - x[i]) * growth + s1), s);
        count[i] = i == 1 ? 0 : count[i - 1] + (x[i] - x[i - 1]) / ((size[i] + size[i - 1]) / 2);
    }
    // The interval count: the cells the sizes ask for, at least the minimum asked for.
    const double total = count[samples];
    const int32_t rounded = int32_t(std::round(total));
    const int32_t q = std::max(std::max(min_intervals, rounded), 1);
    // Equal shares of the count, found by a forward search.
    positions.resize(q + 1, q + 1);
    sizes.resize(q + 1, q + 1);
    int32_t k = 1;
    for (int32_t j = 1; j <= q + 1; ++j) {
        const double target = (j - 1) * total / q;
        while (k < samples - 1 && target > count[k + 1])
            ++k;
        const double span = count[k + 1] - count[k];
        const double f = span > 0 ? (target - count[k]) / span : 0;
        positions[j] = x[k] + f * (x[k + 1] - x[k]);
        sizes[j] = size[k] + f * (size[k + 1] - size[k]);
    }
    // No node's size may exceed the intervals beside it.
    sizes[1] = std::min(sizes[1], positions[2] - positions[1]);
    sizes[q + 1] = std::min(sizes[q + 1], positions[q + 1] - positions[q]);
    for (int32_t j = 2; j <= q; ++j)
        sizes[j] = std::min(sizes[j], (positions[j + 1] - positions[j - 1]) / 2);
}

} // namespace coremesh1

// ---- 2D sweeps ------------------------------------------------------------------------------

namespace coremesh2 {

sweep_result stretch_mesh(coremesh &mesh, double tolerance, const dvector &sizes,
                          const treevector &levels, const treevector &gradients, evaluator &ev,
                          const lvector &excluded) {
    traced trace("coremesh2::stretch_mesh");
    check_sizes(mesh, sizes);
    // Cells of excluded regions take no part in the sweeps.
    bvector skipped;
    skipped.resize(mesh.NCELLS, mesh.NCELLS);
    for (int32_t c = 1; c <= mesh.NCELLS; ++c)
        skipped[c] = excluded.length() > 0 && excluded.find(mesh.CELLREG[c]) != 0;
    dpoint3vector sums;
    dvector weights;
    sweep_result result;
    for (int32_t pass = 1; pass <= pass_limit2; ++pass) {
        // Each node gathers its cells' centres, weighted by its squared distance to each.
        zeroed(sums, weights, mesh.NODES);
        for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
            if (!mesh.cell_live(c) || skipped[c]) continue;
            const dpoint3 &p1 = mesh.POS[mesh.NODIX(c, 1)], &p2 = mesh.POS[mesh.NODIX(c, 2)],
                          &p3 = mesh.POS[mesh.NODIX(c, 3)];
            const dpoint3 centre{(p1.x + p2.x + p3.x) / 3, (p1.y + p2.y + p3.y) / 3,
                                 (p1.z + p2.z + p3.z) / 3};
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t v = mesh.NODIX(c, k);
                const double w = mesh.POS[v].distance2(centre);
                add_scaled(sums[v], w, centre);
                weights[v] += w;
            }
        }
        // Move each free node half way to its gathered centre, back onto its surface on a
        // curved mesh; the measure is the moves against the node sizes.
        double sum = 0;
        int32_t count = 0;
        for (int32_t n = 1; n <= mesh.NODES; ++n) {
            if (!movable(mesh, n) || (mesh.NODEFLAGS[n] & meshbits::front_moved) ||
                !(weights[n] > 0))
                continue;
            surface_of surface(levels, gradients, node_region(mesh, n));
            if (curved(levels) && !surface.complete()) continue;
            const double w = weights[n];
            const dpoint3 target{sums[n].x / w, sums[n].y / w, sums[n].z / w};
            const dpoint3 d = minus(target, mesh.POS[n]);
            dpoint3 &p = mesh.POS[n];
            p = along(p, 0.5, d);
            const double size = sizes[n];
            sum += size > 0 ? d.magnitude2() / (size * size) : d.magnitude2();
            ++count;
            if (curved(levels)) push_onto(p, surface, ev, size);
        }
        result.passes = pass;
        result.measure = count > 0 ? std::sqrt(sum / count) : 0;
        mesh.test_interrupt();
        if (result.measure <= tolerance) break;
    }
    return result;
}

double ortho2(dpoint3 &accumulator, const dpoint3 &a, const dpoint3 &b, double size, tree *level,
              tree *gradient, evaluator &ev, ranfstate &random) {
    // The side's midpoint, on the surface where there is one.
    const dpoint3 d = minus(b, a);
    dpoint3 middle{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
    const bool on_surface = level && gradient;
    const double length = d.magnitude();
    if (length == 0) return 0;
    const double scale = size > 0 ? size : length;
    if (on_surface) push_onto(middle, level, gradient, ev, scale);
    dpoint3 normal{0, 0, 1};
    if (gradient) ev.vector_at_point3(normal, gradient, middle);
    const dpoint3 across = cross(normal, d);
    // The first step towards the apex of an equilateral triangle on the side (of the node
    // size where there is one), and the weight of the apex.
    double step, weight;
    if (size > 0) {
        step = 0.55 * size / length;
        weight = 1 / size;
    } else {
        step = 0.866025 / length;
        weight = 1;
    }
    // The height settles where it equals the running blend of the heights before it.
    double w = length;
    dpoint3 apex;
    for (int32_t i = 1; i <= apex_step_limit; ++i) {
        apex = along(middle, step, across);
        if (on_surface) push_onto(apex, level, gradient, ev, scale);
        const double height = apex.distance(middle);
        const double v = 0.4 + 0.2 * random.next();
        const double blended = v * w + (1 - v) * height;
        step = step * w / blended;
        if (0.01 * blended > std::fabs(w - blended)) break;
        w = blended;
    }
    add_scaled(accumulator, weight, apex);
    return weight;
}

sweep_result relax_mesh(coremesh &mesh, double tolerance, const dvector &sizes,
                        const treevector &levels, const treevector &gradients, evaluator &ev,
                        ranfstate &random) {
    traced trace("coremesh2::relax_mesh");
    check_sizes(mesh, sizes);
    dpoint3vector sums;
    dvector weights;
    // Nodes of a cell whose region lacks its surface on a curved mesh stay where they are.
    bvector held;
    dbox box{{0, 0, 0}, {0, 0, 0}};
    sweep_result result;
    for (int32_t pass = 1; pass <= pass_limit2; ++pass) {
        // Each node gathers the apexes of the ideal triangles on the sides opposite it.
        zeroed(sums, weights, mesh.NODES);
        if (held.length() != mesh.NODES) held.resize(mesh.NODES, mesh.NODES);
        held.fill(0);
        for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
            if (!mesh.cell_live(c)) continue;
            const surface_of surface(levels, gradients, mesh.CELLREG[c]);
            const bool hold = curved(levels) && !surface.complete();
            double t = 0;
            for (int32_t k = 1; k <= 3; ++k)
                t += sizes[mesh.NODIX(c, k)];
            t /= 3;
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t v = mesh.NODIX(c, k);
                if (!movable(mesh, v)) continue;
                if (hold) {
                    held[v] = 1;
                    continue;
                }
                const dpoint3 &from = mesh.POS[mesh.NODIX(c, rot[k][2])];
                const dpoint3 &to = mesh.POS[mesh.NODIX(c, rot[k][3])];
                weights[v] +=
                    ortho2(sums[v], from, to, t, surface.level, surface.gradient, ev, random);
            }
        }
        // Move each free node half way to its gathered apex.
        double sum = 0;
        for (int32_t n = 1; n <= mesh.NODES; ++n) {
            if (!movable(mesh, n) || held[n] || !(weights[n] > 0)) continue;
            const surface_of surface(levels, gradients, node_region(mesh, n));
            if (curved(levels) && !surface.complete()) continue;
            dpoint3 &p = mesh.POS[n];
            box.include_point(p);
            const double w = weights[n];
            const dpoint3 d = minus(dpoint3{sums[n].x / w, sums[n].y / w, sums[n].z / w}, p);
            sum += d.magnitude2();
            p = along(p, 0.5, d);
            if (curved(levels)) push_onto(p, surface, ev, sizes[n]);
        }
        result.passes = pass;
        result.measure = std::sqrt(sum);
        mesh.test_interrupt();
        // The moves are measured against the extent of the nodes that moved.
        if (result.measure <= tolerance * box.min.distance(box.max)) break;
    }
    return result;
}

void swap_diagonal(coremesh &mesh, int32_t a, int32_t b, int32_t c, int32_t d) {
    traced trace("coremesh2::swap_diagonal");
    const int32_t b1 = rot[b][2], b2 = rot[b][3]; // a's positions of H and M
    const int32_t d1 = rot[d][2], d2 = rot[d][3]; // c's positions of M and H
    const int32_t G = mesh.NODIX(a, b), H = mesh.NODIX(a, b1), M = mesh.NODIX(a, b2);
    const int32_t F = mesh.NODIX(c, d);
    // The outer sides that change cells: M-G of a (opposite H) and H-F of c (opposite M).
    const int32_t across_mg = mesh.NABOR(a, b1), id_mg = mesh.BDID(a, b1);
    const int32_t across_hf = mesh.NABOR(c, d1), id_hf = mesh.BDID(c, d1);
    // The diagonal H-M becomes G-F.
    mesh.NODIX(a, b2) = F;
    mesh.NODIX(c, d2) = G;
    mesh.NABOR(a, b) = across_hf;
    mesh.BDID(a, b) = id_hf;
    mesh.NABOR(a, b1) = c;
    mesh.BDID(a, b1) = 0;
    mesh.NABOR(c, d) = across_mg;
    mesh.BDID(c, d) = id_mg;
    mesh.NABOR(c, d1) = a;
    mesh.BDID(c, d1) = 0;
    // The cells beyond the outer sides now border the other cell.
    if (across_mg != 0) mesh.fix_nabor(across_mg, a, c);
    if (across_hf != 0) mesh.fix_nabor(across_hf, c, a);
    mesh.drop_nodecell(M, a);
    mesh.drop_nodecell(H, c);
    mesh.new_nodecell(G, c);
    mesh.new_nodecell(F, a);
}

} // namespace coremesh2

// ---- 3D stretch -----------------------------------------------------------------------------

namespace coremesh3 {

namespace {

using double_quad = double __attribute__((vector_size(32)));

// One sweep of the stretch over the listed cells. A point is four lanes x, y, z, 0; a node's
// gathered record is its weighted sum of centroids x, y, z and its sum of weights. Each cell
// adds its centroid, weighted by each vertex's squared distance from it over the cell's
// squared mean size, to its four vertices' records. The four vertices' weights are reckoned
// side by side, in the wide registers where the processor has them, each lane with the sums
// and the quotient of the plain formulas.
inline void gather_cells(size_t count, const int32_t *corners, const double *squared_means,
                         const double *places, double *gathers) {
    // Loads and stores by copies: the lists are aligned to their doubles only.
    auto load = [](double_quad &q, const double *at) { std::memcpy(&q, at, sizeof q); };
    auto add = [](double *at, const double_quad &q) {
        double_quad sum;
        std::memcpy(&sum, at, sizeof sum);
        sum += q;
        std::memcpy(at, &sum, sizeof sum);
    };
    const double_quad quarter = {0.25, 0.25, 0.25, 0.25};
    for (size_t i = 0; i < count; ++i) {
        const int32_t *v = corners + 4 * i;
        double_quad a, b, c, d;
        load(a, places + 4 * size_t(v[0]));
        load(b, places + 4 * size_t(v[1]));
        load(c, places + 4 * size_t(v[2]));
        load(d, places + 4 * size_t(v[3]));
        double_quad centre = {0, 0, 0, 0};
        centre += quarter * a;
        centre += quarter * b;
        centre += quarter * c;
        centre += quarter * d;
        const double_quad da = a - centre, db = b - centre, dc = c - centre, dd = d - centre;
        const double_quad qa = da * da, qb = db * db, qc = dc * dc, qd = dd * dd;
        // The squares by coordinate, a vertex to a lane.
        const double_quad ab_even = __builtin_shufflevector(qa, qb, 0, 4, 2, 6);
        const double_quad ab_odd = __builtin_shufflevector(qa, qb, 1, 5, 3, 7);
        const double_quad cd_even = __builtin_shufflevector(qc, qd, 0, 4, 2, 6);
        const double_quad cd_odd = __builtin_shufflevector(qc, qd, 1, 5, 3, 7);
        const double_quad xx = __builtin_shufflevector(ab_even, cd_even, 0, 1, 4, 5);
        const double_quad yy = __builtin_shufflevector(ab_odd, cd_odd, 0, 1, 4, 5);
        const double_quad zz = __builtin_shufflevector(ab_even, cd_even, 2, 3, 6, 7);
        double_quad w = xx + yy + zz;
        const double s = squared_means[i];
        if (s > 0) w /= s;
        // The centroid with a fourth lane of 1, so that the weight adds to the sum of weights.
        double_quad carried = centre;
        carried[3] = 1;
        add(gathers + 4 * size_t(v[0]), w[0] * carried);
        add(gathers + 4 * size_t(v[1]), w[1] * carried);
        add(gathers + 4 * size_t(v[2]), w[2] * carried);
        add(gathers + 4 * size_t(v[3]), w[3] * carried);
    }
}

// The sweep built for the wide registers and for any processor; the choice is made where the
// sweep is called, as a resolver run while the program loads cannot be instrumented.
__attribute__((target("avx2"), flatten)) void
gather_cells_wide(size_t count, const int32_t *corners, const double *squared_means,
                  const double *places, double *gathers) {
    gather_cells(count, corners, squared_means, places, gathers);
}
__attribute__((flatten)) void gather_cells_plain(size_t count, const int32_t *corners,
                                                 const double *squared_means, const double *places,
                                                 double *gathers) {
    gather_cells(count, corners, squared_means, places, gathers);
}

} // namespace

sweep_result stretch_mesh3(coremesh &mesh, double tolerance, int32_t region, const dvector &sizes) {
    traced trace("coremesh3::stretch_mesh3");
    check_sizes(mesh, sizes);
    const clock_t started = clock();
    // The cells of the region and its free nodes. The lists take their room at once: memory
    // first touched costs more than memory kept.
    lvector cells, nodes;
    cells.resize(0, std::max(mesh.NCELLS, 1));
    nodes.resize(0, std::max(mesh.NODES, 1));
    for (int32_t c = 1; c <= mesh.NCELLS; ++c)
        if (mesh.cell_live(c) && (region == 0 || mesh.CELLREG[c] == region)) cells.append(c);
    for (int32_t n = 1; n <= mesh.NODES; ++n)
        if (movable(mesh, n) && (region == 0 || mesh.KINDEX[n] == region)) nodes.append(n);
    // The sweep works on a packed copy: the listed nodes first, in list order, then the other
    // vertices of the listed cells, which gather into slots that are never read. Each cell's
    // four packed numbers and its squared mean size (the sizes do not move) are taken once.
    std::vector<int32_t> packed(size_t(mesh.NODES) + 1, -1);
    std::vector<double> places;
    places.reserve(4 * size_t(std::max(mesh.NODES, 0)));
    auto place = [&](const dpoint3 &p) { places.insert(places.end(), {p.x, p.y, p.z, 0.0}); };
    for (int32_t n : nodes) {
        packed[size_t(n)] = int32_t(places.size() / 4);
        place(mesh.POS[n]);
    }
    const size_t count = size_t(cells.length());
    static const bool wide = __builtin_cpu_supports("avx2");
    std::vector<double> squared_means(count);
    std::vector<int32_t> corners(4 * count);
    for (size_t i = 0; i < count; ++i) {
        double mean = 0;
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t v = mesh.NODIX(cells[int32_t(i) + 1], k);
            mean += sizes[v];
            if (packed[size_t(v)] < 0) {
                packed[size_t(v)] = int32_t(places.size() / 4);
                place(mesh.POS[v]);
            }
            corners[4 * i + size_t(k - 1)] = packed[size_t(v)];
        }
        mean /= 4;
        squared_means[i] = mean * mean;
    }
    std::vector<double> gathers(places.size());
    sweep_result result;
    for (int32_t pass = 1; pass <= pass_limit3; ++pass) {
        std::fill(gathers.begin(), gathers.end(), 0.0);
        (wide ? gather_cells_wide : gather_cells_plain)(count, corners.data(), squared_means.data(),
                                                        places.data(), gathers.data());
        double sum = 0;
        for (int32_t j = 1; j <= nodes.length(); ++j) {
            const double *g = &gathers[4 * size_t(j - 1)];
            const double w = g[3];
            if (w == 0) continue;
            double *q = &places[4 * size_t(j - 1)];
            dpoint3 p{q[0], q[1], q[2]};
            const dpoint3 d = minus(dpoint3{g[0] / w, g[1] / w, g[2] / w}, p);
            p = along(p, 0.5, d);
            q[0] = p.x;
            q[1] = p.y;
            q[2] = p.z;
            mesh.POS[nodes[j]] = p;
            sum += d.magnitude2();
        }
        result.passes = pass;
        result.measure = std::sqrt(sum);
        mesh.test_interrupt();
        if (result.measure < tolerance) break;
    }
    if (FILE *debug = current_context()->debug)
        fprintf(debug, "STRETCH_MESH3 TIME = %d MS\n",
                int32_t((clock() - started) * 1000 / CLOCKS_PER_SEC));
    return result;
}

} // namespace coremesh3

// ---- the dispatch of the node fronts --------------------------------------------------------

namespace compmesh2 {

void do_relax2(compmesh &mesh, double tolerance, int32_t method, const dvector &sizes,
               const treevector &levels, const treevector &gradients, evaluator &ev,
               const lvector &excluded) {
    traced trace("compmesh2::do_relax2");
    switch (method) {
    case 1:
        coremesh2::stretch_mesh(mesh, tolerance, sizes, levels, gradients, ev, excluded);
        return;
    case 2: {
        problemdata *data = mesh.problem ? mesh.problem->data : nullptr;
        if (data) {
            // The sweep draws on the solver thread; an evaluation of RANDOM elsewhere waits.
            MutexLock lock(&data->random_lock, "compmesh2::do_relax2");
            coremesh2::relax_mesh(mesh, tolerance, sizes, levels, gradients, ev, data->random);
            return;
        }
        ranfstate random;
        random.seed(uint32_t(ranf() * 4294967296.0));
        coremesh2::relax_mesh(mesh, tolerance, sizes, levels, gradients, ev, random);
        return;
    }
    case 3:
        relaxer::relax2(mesh, tolerance, 0, sizes);
        return;
    default:
        return;
    }
}

} // namespace compmesh2

namespace compmesh3 {

void do_relax3(compmesh &mesh, double tolerance, int32_t method, int32_t region) {
    traced trace("compmesh3::do_relax3");
    if (method == 3) relaxer::relax3(mesh, tolerance, region);
}

void do_stretch3(compmesh &mesh, double tolerance, int32_t region) {
    traced trace("compmesh3::do_stretch3");
    coremesh3::stretch_mesh3(mesh, tolerance, region, mesh.SCALE);
}

} // namespace compmesh3
