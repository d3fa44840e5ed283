// Mesh relaxation: every interior node in turn moves to the minimum of a convex energy over
// its ring of cells. For a ring cell k with the unit normal n_k and offset b_k of the side
// (face) opposite the node, the node's scaled height over it is t = (n_k . P - b_k) / D_k and
// the cell's energy phi(t) = exp(-alpha t) + c t^2. phi' vanishes at t = 1, so every cell pulls
// the node to the height D_k, and the barrier grows steeply as the height falls towards 0 or
// below (an inverted cell). phi'' > 0 everywhere: the sum is convex and Newton's method finds
// its minimum.
//
// meshmin2 and meshmin3 run once per node over a whole mesh, many times: they are not traced,
// and the ring's geometry is set up once per node, since only the node itself moves.

#include "mesh/generation/relaxer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <immintrin.h>
#include <vector>

#include "baselib/geometry/point3ops.h"
#include "baselib/linalg/dmalgebra.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

constexpr int32_t initial_cellmats = 100;
// The barrier's Newton steps converge in a handful; a ratio for which they do not must not
// hang the run.
constexpr int32_t barrier_step_limit = 100;

// The side of a triangle opposite each vertex, from and to, so that its left normal points
// towards the vertex in a counter-clockwise triangle.
constexpr int32_t side_from[4] = {0, 2, 3, 1};
constexpr int32_t side_to[4] = {0, 3, 1, 2};

bool eligible(const compmesh &m, int32_t node, int32_t region) {
    return (m.NODEFLAGS[node] & meshbits::live) != 0 && m.NODEKIND[node] == meshbits::interior &&
           (region == 0 || m.KINDEX[node] == region);
}

// Grows a list to hold m entries without shrinking what it holds.
template <class V> void room_for(V &v, int32_t m) {
    v.resize(m, v.capacity() > m ? v.capacity() : m);
}

using double_quad = double __attribute__((vector_size(32)));

// The faces of a move, four at a time, as lists by face (whole fours; the places past the m
// faces are worked and not read):
// - the plane of each face from its corners a, b, c (nine lists, stride apart: a.x, a.y, a.z,
//   b.x, ...), as dplane::set makes it: the unit normal of (b - a) x (c - a), the normal
//   itself where its length is 0, and the offset N . a;
// - the cap of each face's size: the squared heights of the ring's points over the plane,
//   summed over the even and the odd points apart and then added, less those of the face's
//   own corners (b where other_b is not 0, c where other_c is not 0), at least 0, over the
//   count of the other ring nodes; where the count is above 0 the size falls to the square
//   root of that when it is smaller (a NaN size gives way);
// - the reciprocal of each size and its square;
// - the Newton loop's products of each face, eight in a row: N N^T's xx, xy, xz, yy, yz, zz,
//   then -N.x and -N.y.
// Roots takes the square roots of four lanes. Each face's sums, products and quotients are
// those of the plain formulas.
template <class Roots>
inline void face_stage(int32_t m, const double *corners, size_t stride, const double *other_b,
                       const double *other_c, const double *counts, int32_t nring, const double *rx,
                       const double *ry, const double *rz, double *px, double *py, double *pz,
                       double *pd, double *sizes, double *inverse, double *inverse2,
                       double *products, Roots roots) {
    auto load = [](double_quad &q, const double *at) { std::memcpy(&q, at, sizeof q); };
    auto store = [](double *at, const double_quad &q) { std::memcpy(at, &q, sizeof q); };
    const double_quad zero = {0, 0, 0, 0};
    for (int32_t k = 0; k < m; k += 4) {
        double_quad ax, ay, az, bx, by, bz, cx, cy, cz;
        load(ax, corners + k);
        load(ay, corners + stride + size_t(k));
        load(az, corners + 2 * stride + size_t(k));
        load(bx, corners + 3 * stride + size_t(k));
        load(by, corners + 4 * stride + size_t(k));
        load(bz, corners + 5 * stride + size_t(k));
        load(cx, corners + 6 * stride + size_t(k));
        load(cy, corners + 7 * stride + size_t(k));
        load(cz, corners + 8 * stride + size_t(k));
        const double_quad ux = bx - ax, uy = by - ay, uz = bz - az;
        const double_quad vx = cx - ax, vy = cy - ay, vz = cz - az;
        const double_quad nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const double_quad n2 = nx * nx + ny * ny + nz * nz;
        double_quad length;
        roots(length, n2);
        const double_quad x = length != 0 ? nx / length : nx;
        const double_quad y = length != 0 ? ny / length : ny;
        const double_quad z = length != 0 ? nz / length : nz;
        const double_quad d = x * ax + y * ay + z * az;
        store(px + k, x);
        store(py + k, y);
        store(pz + k, z);
        store(pd + k, d);
        double_quad s0 = zero, s1 = zero;
        int32_t i = 0;
        for (; i + 1 < nring; i += 2) {
            const double_quad h0 = x * rx[i] + y * ry[i] + z * rz[i] - d;
            const double_quad h1 = x * rx[i + 1] + y * ry[i + 1] + z * rz[i + 1] - d;
            s0 += h0 * h0;
            s1 += h1 * h1;
        }
        if (i < nring) {
            const double_quad h0 = x * rx[i] + y * ry[i] + z * rz[i] - d;
            s0 += h0 * h0;
        }
        double_quad with_b, with_c, n, size;
        load(with_b, other_b + k);
        load(with_c, other_c + k);
        load(n, counts + k);
        load(size, sizes + k);
        const double_quad ha = x * ax + y * ay + z * az - d;
        const double_quad hb = x * bx + y * by + z * bz - d;
        const double_quad hc = x * cx + y * cy + z * cz - d;
        double_quad on_face = ha * ha;
        on_face += with_b != 0 ? hb * hb : zero;
        on_face += with_c != 0 ? hc * hc : zero;
        const double_quad sum = s0 + s1 - on_face;
        const double_quad squares = sum > 0 ? sum : zero;
        const double_quad quotient = squares / n;
        double_quad cap;
        roots(cap, quotient);
        size = (n > 0) & ~(size <= cap) ? cap : size;
        const double_quad r = 1 / size;
        store(sizes + k, size);
        store(inverse + k, r);
        store(inverse2 + k, r * r);
        // The Newton loop's products of each face, eight in a row: the four faces' lists of
        // each product, turned into the faces' rows.
        auto rows = [&](const double_quad &a, const double_quad &b, const double_quad &c,
                        const double_quad &e, size_t at) {
            const double_quad ab_low = __builtin_shufflevector(a, b, 0, 4, 2, 6);
            const double_quad ab_high = __builtin_shufflevector(a, b, 1, 5, 3, 7);
            const double_quad ce_low = __builtin_shufflevector(c, e, 0, 4, 2, 6);
            const double_quad ce_high = __builtin_shufflevector(c, e, 1, 5, 3, 7);
            double *row = products + 8 * size_t(k) + at;
            store(row, __builtin_shufflevector(ab_low, ce_low, 0, 1, 4, 5));
            store(row + 8, __builtin_shufflevector(ab_high, ce_high, 0, 1, 4, 5));
            store(row + 16, __builtin_shufflevector(ab_low, ce_low, 2, 3, 6, 7));
            store(row + 24, __builtin_shufflevector(ab_high, ce_high, 2, 3, 6, 7));
        };
        rows(x * x, x * y, x * z, y * y, 0);
        rows(y * z, z * z, -x, -y, 4);
    }
}

// The square roots of four lanes: in one instruction of the wide registers, or lane by lane.
// Both are the correctly rounded roots.
struct wide_roots {
    __attribute__((target("avx2"))) inline void operator()(double_quad &root,
                                                           const double_quad &q) const {
        root = _mm256_sqrt_pd(q);
    }
};
struct lane_roots {
    inline void operator()(double_quad &root, const double_quad &q) const {
        root = double_quad{std::sqrt(q[0]), std::sqrt(q[1]), std::sqrt(q[2]), std::sqrt(q[3])};
    }
};

// Each of the two runs the whole stage in one body, its roots inline.
__attribute__((target("avx2"), flatten)) void
face_stage_wide(int32_t m, const double *corners, size_t stride, const double *other_b,
                const double *other_c, const double *counts, int32_t nring, const double *rx,
                const double *ry, const double *rz, double *px, double *py, double *pz, double *pd,
                double *sizes, double *inverse, double *inverse2, double *products) {
    face_stage(m, corners, stride, other_b, other_c, counts, nring, rx, ry, rz, px, py, pz, pd,
               sizes, inverse, inverse2, products, wide_roots{});
}

__attribute__((flatten)) void
face_stage_plain(int32_t m, const double *corners, size_t stride, const double *other_b,
                 const double *other_c, const double *counts, int32_t nring, const double *rx,
                 const double *ry, const double *rz, double *px, double *py, double *pz, double *pd,
                 double *sizes, double *inverse, double *inverse2, double *products) {
    face_stage(m, corners, stride, other_b, other_c, counts, nring, rx, ry, rz, px, py, pz, pd,
               sizes, inverse, inverse2, products, lane_roots{});
}

// The scaled heights t = (N . p - offset) r of the point p over the m faces' planes, four
// faces at a time, in lists by face as face_stage leaves them.
inline void face_heights(int32_t m, const double *px, const double *py, const double *pz,
                         const double *pd, const double *inverse, double x, double y, double z,
                         double *heights) {
    for (int32_t k = 0; k < m; k += 4) {
        double_quad nx, ny, nz, d, r;
        std::memcpy(&nx, px + k, sizeof nx);
        std::memcpy(&ny, py + k, sizeof ny);
        std::memcpy(&nz, pz + k, sizeof nz);
        std::memcpy(&d, pd + k, sizeof d);
        std::memcpy(&r, inverse + k, sizeof r);
        const double_quad t = (nx * x + ny * y + nz * z - d) * r;
        std::memcpy(heights + k, &t, sizeof t);
    }
}

// The Newton sums over the m faces, in face order: for each face its curvature
// (alpha^2 e + c2) r^2 and slope (-alpha e + c2 t) r, from its height t and barrier e, and the
// sums of the curvature times N N^T and of -slope times N. products holds eight numbers a
// face: N N^T's xx, xy, xz, yy, yz, zz, then -N.x and -N.y; the sums come out in the same
// order, then the sum for N.z.
inline void newton_sums(int32_t m, const double *heights, const double *barriers,
                        const double *inverse, const double *inverse2, const double *products,
                        const double *pz, double alpha, double c2, double *sums) {
    const double a2 = alpha * alpha, minus_alpha = -alpha;
    double_quad first = {0, 0, 0, 0}, second = {0, 0, 0, 0};
    double third = 0;
    for (int32_t k = 0; k < m; k += 4) {
        double_quad t, e, r, r2;
        std::memcpy(&t, heights + k, sizeof t);
        std::memcpy(&e, barriers + k, sizeof e);
        std::memcpy(&r, inverse + k, sizeof r);
        std::memcpy(&r2, inverse2 + k, sizeof r2);
        const double_quad curvature = (a2 * e + c2) * r2;
        const double_quad slope = (minus_alpha * e + c2 * t) * r;
        const int32_t lanes = m - k < 4 ? m - k : 4;
        for (int32_t j = 0; j < lanes; ++j) {
            const double c = curvature[j], s = slope[j];
            double_quad p1, p2;
            std::memcpy(&p1, products + 8 * size_t(k + j), sizeof p1);
            std::memcpy(&p2, products + 8 * size_t(k + j) + 4, sizeof p2);
            first += c * p1;
            second += double_quad{c, c, s, s} * p2;
            third -= s * pz[k + j];
        }
    }
    std::memcpy(sums, &first, sizeof first);
    std::memcpy(sums + 4, &second, sizeof second);
    sums[8] = third;
}

// The two Newton kernels in the wide registers and lane by lane.
__attribute__((target("avx2"), flatten)) void
face_heights_wide(int32_t m, const double *px, const double *py, const double *pz, const double *pd,
                  const double *inverse, double x, double y, double z, double *heights) {
    face_heights(m, px, py, pz, pd, inverse, x, y, z, heights);
}
__attribute__((flatten)) void face_heights_plain(int32_t m, const double *px, const double *py,
                                                 const double *pz, const double *pd,
                                                 const double *inverse, double x, double y,
                                                 double z, double *heights) {
    face_heights(m, px, py, pz, pd, inverse, x, y, z, heights);
}
__attribute__((target("avx2"), flatten)) void
newton_sums_wide(int32_t m, const double *heights, const double *barriers, const double *inverse,
                 const double *inverse2, const double *products, const double *pz, double alpha,
                 double c2, double *sums) {
    newton_sums(m, heights, barriers, inverse, inverse2, products, pz, alpha, c2, sums);
}
__attribute__((flatten)) void newton_sums_plain(int32_t m, const double *heights,
                                                const double *barriers, const double *inverse,
                                                const double *inverse2, const double *products,
                                                const double *pz, double alpha, double c2,
                                                double *sums) {
    newton_sums(m, heights, barriers, inverse, inverse2, products, pz, alpha, c2, sums);
}

void check_sizes(const compmesh &m, const dvector &sizes) {
    if (sizes.length() < m.NODES) Thrower::internal_error("Relaxer Without Node Sizes");
}

} // namespace

relaxer::relaxer(double barrier_ratio) {
    wide = __builtin_cpu_supports("avx2");
    iterations = 0;
    ratio = barrier_ratio;
    alpha = barrier_rate(ratio, nullptr);
    spring = 0.5 * alpha * std::exp(-alpha);
    cellmats = new dmatrix[initial_cellmats + 1];
    cellmat_capacity = initial_cellmats;
    counted_ = uint64_t(initial_cellmats + 1) * sizeof(dmatrix);
    current_context()->bytes_in_use += counted_;
}

relaxer::~relaxer() {
    pending_hold hold;
    delete[] cellmats;
    current_context()->bytes_in_use -= counted_;
}

double relaxer::barrier_rate(double barrier_ratio, int32_t *steps) {
    // The fixed point satisfies 1/r = 2 alpha exp(-alpha) - exp(-2 alpha).
    double a = 1;
    int32_t n = 0;
    for (;;) {
        const double e = std::exp(a);
        const double delta = (e * e / barrier_ratio - 2 * a * e + 1) / (2 * (1 - a) * e - (a + 1));
        a += delta;
        ++n;
        if (std::fabs(delta) <= 0.001 || n >= barrier_step_limit) break;
    }
    if (steps) *steps = n;
    return a;
}

// ---- passes -------------------------------------------------------------------------------

relax_result relaxer::relax2(compmesh &mesh, double tolerance, int32_t region,
                             const dvector &sizes) {
    traced trace("relaxer::relax2");
    check_sizes(mesh, sizes);
    relaxer r(4.0);
    r.mesh = &mesh;
    relax_result result;
    for (int32_t pass = 1; pass <= pass_limit; ++pass) {
        double sum = 0;
        int32_t count = 0;
        for (int32_t i = 1; i <= mesh.NODES; ++i) {
            if (!eligible(mesh, i, region)) continue;
            ++count;
            const dpoint3 old = mesh.POS[i];
            r.meshmin2(i, sizes);
            const double dx = mesh.POS[i].x - old.x, dy = mesh.POS[i].y - old.y;
            sum += (dx * dx + dy * dy) / (sizes[i] * sizes[i]);
        }
        result.passes = pass;
        result.measure = sum > 0 ? std::sqrt(sum / count) : 0;
        mesh.test_interrupt();
        if (result.measure <= tolerance) break;
    }
    return result;
}

relax_result relaxer::relax3(compmesh &mesh, double tolerance, int32_t region, relaxer *work) {
    traced trace("relaxer::relax3");
    const dvector &sizes = mesh.SCALE;
    check_sizes(mesh, sizes);
    std::optional<relaxer> own;
    relaxer &r = work ? *work : own.emplace(4.0);
    r.mesh = &mesh;
    r.hold_rings();
    // Nothing the relaxation changes decides which nodes are eligible.
    std::vector<int32_t> order;
    for (int32_t i = 1; i <= mesh.NODES; ++i)
        if (eligible(mesh, i, region)) order.push_back(i);
    relax_result result;
    for (int32_t pass = 1; pass <= pass_limit; ++pass) {
        double sum = 0;
        const size_t count = order.size();
        for (size_t j = 0; j < count; ++j) {
            const int32_t i = order[j];
            r.prefetch3(order.data(), count, j);
            const dpoint3 old = mesh.POS[i];
            r.meshmin3_held(i, sizes);
            sum += mesh.POS[i].distance2(old) / (sizes[i] * sizes[i]);
        }
        result.passes = pass;
        result.measure = sum > 0 ? std::sqrt(sum / int32_t(count)) : 0;
        if (mesh.problem) mesh.problem->poll_interrupt();
        if (result.measure <= tolerance) break;
    }
    return result;
}

relax_result relaxer::relax3_near(compmesh &mesh, double tolerance, int32_t region,
                                  const lvector *seeds, relaxer *work) {
    traced trace("relaxer::relax3_near");
    const dvector &sizes = mesh.SCALE;
    check_sizes(mesh, sizes);
    std::optional<relaxer> own;
    relaxer &r = work ? *work : own.emplace(4.0);
    r.mesh = &mesh;
    r.hold_rings();
    relax_result result;
    // The nodes of the next pass, each once: taken[n] is the pass that listed node n, -1 for
    // a node that is not eligible. The measure is that of a pass over every eligible node,
    // those left out counted as not moving, so that the smoothing ends where the whole mesh's
    // would.
    std::vector<int32_t> now, next;
    std::vector<int32_t> taken(size_t(mesh.NODES) + 1, -1);
    int32_t eligible_count = 0;
    for (int32_t n = 1; n <= mesh.NODES; ++n)
        if (eligible(mesh, n, region)) {
            taken[size_t(n)] = 0;
            ++eligible_count;
        }
    auto take = [&](int32_t n, int32_t pass) {
        if (n < 1 || n > mesh.NODES) return;
        int32_t &listed = taken[size_t(n)];
        if (listed < 0 || listed == pass) return;
        listed = pass;
        next.push_back(n);
    };
    if (seeds) {
        for (int32_t n : *seeds)
            take(n, 1);
    } else {
        for (int32_t n = 1; n <= mesh.NODES; ++n)
            take(n, 1);
    }
    const double spread2 = spread * spread;
    for (int32_t pass = 1; pass <= pass_limit && !next.empty(); ++pass) {
        now.swap(next);
        next.clear();
        std::sort(now.begin(), now.end());
        double sum = 0;
        const size_t count = now.size();
        for (size_t j = 0; j < count; ++j) {
            const int32_t i = now[j];
            r.prefetch3(now.data(), count, j);
            const dpoint3 old = mesh.POS[i];
            r.meshmin3_held(i, sizes);
            const double moved = mesh.POS[i].distance2(old) / (sizes[i] * sizes[i]);
            sum += moved;
            if (!(moved > spread2)) continue;
            take(i, pass + 1);
            for (int32_t k = 0; k < r.last_ring_count_; ++k)
                take(r.last_ring_[k], pass + 1);
        }
        result.passes = pass;
        result.measure = sum > 0 ? std::sqrt(sum / eligible_count) : 0;
        if (mesh.problem) mesh.problem->poll_interrupt();
        if (result.measure <= tolerance) break;
    }
    return result;
}

// The ring's nodes are marked with the ring's stamp, so that building a ring costs its length
// rather than its square; a node beyond the marks is searched for.
void relaxer::start_ring() {
    ring.resize(0, ring.capacity());
    const int32_t nodes = mesh ? mesh->NODES : 0;
    if (ring_marks.length() < nodes) {
        const int32_t old = ring_marks.length();
        ring_marks.resize(nodes, nodes);
        for (int32_t i = old + 1; i <= nodes; ++i)
            ring_marks[i] = 0;
        ring_slot_.resize(size_t(nodes) + 1);
    }
    if (ring_stamp == INT32_MAX) {
        ring_marks.fill(0);
        ring_stamp = 0;
    }
    ++ring_stamp;
}

inline int32_t relaxer::enlist_ring(int32_t node) {
    if (node >= 1 && node <= ring_marks.length()) {
        if (ring_marks[node] == ring_stamp) return ring_slot_[size_t(node)];
        ring_marks[node] = ring_stamp;
        ring.append(node);
        return ring_slot_[size_t(node)] = ring.length() - 1;
    }
    const int32_t found = ring.find(node);
    if (found != 0) return found - 1;
    ring.append(node);
    return ring.length() - 1;
}

// ---- 2D -----------------------------------------------------------------------------------

void relaxer::size_ring2(int32_t m) {
    room_for(cellsize, m);
    room_for(opp2, m);
    room_for(opp3, m);
    room_for(normals, m);
    room_for(nxx, m);
    room_for(nxy, m);
    room_for(nyy, m);
    room_for(offsets, m);
    start_ring();
}

double relaxer::energy2(int32_t m, double x, double y) const {
    double e = 0;
    for (int32_t k = 1; k <= m; ++k) {
        const double t = (normals[k].x * x + normals[k].y * y - offsets[k]) / cellsize[k];
        e += std::exp(-alpha * t) + spring * t * t;
    }
    return e;
}

void relaxer::meshmin2(int32_t node, const dvector &sizes) {
    compmesh &g = *mesh;
    const lvector &cells = g.NODECELLS[node];
    const int32_t m = cells.length();
    iterations = 0;
    if (m == 0) return;
    size_ring2(m);
    // Each cell's side opposite the node, its normal and the height the cell's sizes ask for.
    const double own_size = sizes[node];
    double size_sum = 0;
    for (int32_t k = 1; k <= m; ++k) {
        const int32_t cell = cells[k];
        const int32_t v = g.node_index(cell, node);
        // Only the corners of a cell have an opposite side.
        if (v < 1 || v > 3) return;
        const int32_t u = g.NODIX(cell, side_from[v]), w = g.NODIX(cell, side_to[v]);
        opp2[k] = u;
        opp3[k] = w;
        enlist_ring(u);
        enlist_ring(w);
        const dpoint3 &pu = g.POS[u], &pw = g.POS[w];
        const double length =
            std::sqrt((pw.x - pu.x) * (pw.x - pu.x) + (pw.y - pu.y) * (pw.y - pu.y));
        const double nx = -(pw.y - pu.y) / length, ny = (pw.x - pu.x) / length;
        normals[k] = dpoint{nx, ny};
        offsets[k] = nx * pu.x + ny * pu.y;
        nxx[k] = nx * nx;
        nxy[k] = nx * ny;
        nyy[k] = ny * ny;
        cellsize[k] = (own_size + sizes[u] + sizes[w]) / 3;
        size_sum += cellsize[k];
    }
    // The Newton steps stop once a step is below a thousandth of the ring's mean size.
    const double tau = 0.001 * (size_sum / m);
    // A cell may not ask for more height than the other ring nodes give it room for.
    for (int32_t k = 1; k <= m; ++k) {
        double squares = 0;
        int32_t count = 0;
        for (int32_t r : ring) {
            if (r == opp2[k] || r == opp3[k]) continue;
            const double h = normals[k].x * g.POS[r].x + normals[k].y * g.POS[r].y - offsets[k];
            squares += h * h;
            ++count;
        }
        if (count > 0) cellsize[k] = std::fmin(cellsize[k], std::sqrt(squares / count / 2));
    }
    // Newton steps on the node's position from where it stands.
    const double x0 = g.POS[node].x, y0 = g.POS[node].y;
    double x = x0, y = y0;
    const double a2 = alpha * alpha, c2 = 2 * spring;
    for (;;) {
        ++iterations;
        double h11 = 0, h12 = 0, h22 = 0, g1 = 0, g2 = 0;
        for (int32_t k = 1; k <= m; ++k) {
            const double d = cellsize[k];
            const double t = (normals[k].x * x + normals[k].y * y - offsets[k]) / d;
            const double e = std::exp(-alpha * t);
            const double curvature = (a2 * e + c2) / (d * d);
            h11 += curvature * nxx[k];
            h12 += curvature * nxy[k];
            h22 += curvature * nyy[k];
            const double slope = (-alpha * e + c2 * t) / d;
            g1 -= slope * normals[k].x;
            g2 -= slope * normals[k].y;
        }
        double sx, sy;
        // A degenerate ring (no finite step) leaves the node where it was.
        if (!solve2x2(sx, sy, h11, h12, h12, h22, g1, g2) || !std::isfinite(sx) ||
            !std::isfinite(sy))
            return;
        x += sx;
        y += sy;
        if (sx * sx + sy * sy <= tau * tau) break;
        if (iterations >= newton_limit) {
            const double before = energy2(m, x0, y0), after = energy2(m, x, y);
            if (!(after <= before)) return;
            break;
        }
    }
    g.POS[node].x = x;
    g.POS[node].y = y;
}

// ---- 3D -----------------------------------------------------------------------------------

void relaxer::size_ring3(int32_t m) {
    room_for(cellsize, m);
    room_for(opp1, m);
    room_for(opp2, m);
    room_for(opp3, m);
    if (m > cellmat_capacity) {
        const int32_t grown = m + 20;
        dmatrix *array = new dmatrix[grown + 1];
        delete[] cellmats;
        current_context()->bytes_in_use -= counted_;
        cellmats = array;
        cellmat_capacity = grown;
        counted_ = uint64_t(grown + 1) * sizeof(dmatrix);
        current_context()->bytes_in_use += counted_;
    }
}

double relaxer::energy3(int32_t m, const dpoint3 &p) const {
    const double *px = stage_.data() + planes_at * fours_, *py = px + fours_, *pz = py + fours_,
                 *pd = pz + fours_;
    double e = 0;
    for (int32_t k = 1; k <= m; ++k) {
        const size_t f = size_t(k - 1);
        const double t = (px[f] * p.x + py[f] * p.y + pz[f] * p.z - pd[f]) / cellsize[k];
        e += std::exp(-alpha * t) + spring * t * t;
    }
    return e;
}

// The node's ring from the mesh: the opposite face of each cell, its vertices as places in
// the ring in face_slots_. False when a cell of the node's list is not one of its cells.
bool relaxer::gather3(int32_t node) {
    compmesh &g = *mesh;
    const lvector &cells = g.NODECELLS[node];
    const int32_t m = cells.length();
    if (m == 0) return false;
    size_ring3(m);
    start_ring();
    if (face_slots_.size() < 3 * size_t(m)) face_slots_.resize(3 * size_t(m) + 60);
    int32_t *places = face_slots_.data();
    for (int32_t k = 1; k <= m; ++k) {
        const int32_t cell = cells[k];
        // The node's place in the cell, as coremesh::node_index finds it.
        if (cell < 1 || cell > g.NCELLS) return false;
        const int32_t *row = &g.NODIX(cell, 1);
        const int32_t v = row[0] == node   ? 1
                          : row[1] == node ? 2
                          : row[2] == node ? 3
                          : row[3] == node ? 4
                                           : 0;
        if (v == 0) return false;
        const int32_t *face = basisfun::tet_faces[v];
        const int32_t a = row[face[1] - 1], b = row[face[2] - 1], c = row[face[3] - 1];
        opp1[k] = a;
        opp2[k] = b;
        opp3[k] = c;
        places[3 * (k - 1)] = enlist_ring(a);
        places[3 * (k - 1) + 1] = enlist_ring(b);
        places[3 * (k - 1) + 2] = enlist_ring(c);
    }
    return true;
}

void relaxer::meshmin3(int32_t node, const dvector &sizes) {
    holding_ = false;
    iterations = 0;
    last_ring_ = nullptr;
    last_ring_count_ = 0;
    if (!gather3(node)) return;
    const int32_t m = mesh->NODECELLS[node].length();
    face_sizes3(node, sizes, m, ring.begin(), face_slots_.data());
    minimise3(node, m, ring.length(), ring.begin(), face_slots_.data(), face_size_.data());
}

// The size of each ring cell: the geometric mean of the node's own size and the mean size of
// the opposite face, into face_size_.
template <class Slot>
void relaxer::face_sizes3(int32_t node, const dvector &sizes, int32_t m, const int32_t *ring_nodes,
                          const Slot *faces) {
    if (face_size_.size() < size_t(m)) face_size_.resize(size_t(m) + 20);
    const double own_size = sizes[node];
    for (int32_t k = 0; k < m; ++k) {
        const Slot *f = faces + 3 * k;
        const double sa = sizes[ring_nodes[f[0]]], sb = sizes[ring_nodes[f[1]]],
                     sc = sizes[ring_nodes[f[2]]];
        face_size_[size_t(k)] = std::sqrt(own_size * (sa + sb + sc) / 3);
    }
}

void relaxer::hold_rings() {
    holding_ = true;
    held_.assign(size_t(mesh->NODES) + 1, held_ring{});
    held_nodes_.clear();
    held_faces_.clear();
    held_sizes_.clear();
    // Room for about every ring at once, so that the lists seldom move as they grow: each cell
    // is in the rings of four nodes, with three face places and a size in each, and a ring has
    // fewer than one node per cell. A relaxer that runs again takes a quarter more, so that
    // the cells its mesh gains in between seldom move the lists either.
    const size_t cells = size_t(std::max(mesh->NCELLS, 0));
    auto room = [cells](auto &list, size_t per_cell) {
        if (list.capacity() < per_cell * cells) list.reserve(per_cell * (cells + cells / 4));
    };
    room(held_nodes_, 3);
    room(held_faces_, 12);
    room(held_sizes_, 4);
}

// Starts loading what the coming visits of a pass over the listed nodes read first, each in
// time for the load it waits on: the cell list of the node three ahead, the cells of the
// node two ahead and the ring positions of the next node.
void relaxer::prefetch3(const int32_t *order, size_t count, size_t j) const {
    const compmesh &g = *mesh;
    if (j + 3 < count && held_[size_t(order[j + 3])].ring_at < 0)
        __builtin_prefetch(g.NODECELLS[order[j + 3]].begin());
    if (j + 2 < count && held_[size_t(order[j + 2])].ring_at < 0)
        for (int32_t c : g.NODECELLS[order[j + 2]])
            if (c >= 1 && c <= g.NCELLS) __builtin_prefetch(&g.NODIX(c, 1));
    if (j + 1 >= count) return;
    const int32_t next = order[j + 1];
    const held_ring &h = held_[size_t(next)];
    if (h.ring_at >= 0) {
        const int32_t *ring_nodes = held_nodes_.data() + h.ring_at;
        for (int32_t i = 0; i < h.nring; ++i)
            __builtin_prefetch(&g.POS[ring_nodes[i]]);
        return;
    }
    for (int32_t c : g.NODECELLS[next]) {
        if (c < 1 || c > g.NCELLS) continue;
        const int32_t *row = &g.NODIX(c, 1);
        for (int32_t k = 0; k < 4; ++k)
            if (row[k] >= 1 && row[k] <= g.NODES) __builtin_prefetch(&g.POS[row[k]]);
    }
}

void relaxer::meshmin3_held(int32_t node, const dvector &sizes) {
    iterations = 0;
    last_ring_ = nullptr;
    last_ring_count_ = 0;
    held_ring &h = held_[size_t(node)];
    if (h.ring_at < 0) {
        if (!gather3(node)) return;
        const int32_t m = mesh->NODECELLS[node].length(), nring = ring.length();
        face_sizes3(node, sizes, m, ring.begin(), face_slots_.data());
        // A ring too large for the short places is gathered afresh at every visit.
        if (nring <= UINT16_MAX) {
            h.ring_at = int32_t(held_nodes_.size());
            h.face_at = int32_t(held_faces_.size());
            h.size_at = int32_t(held_sizes_.size());
            h.nring = nring;
            h.m = m;
            held_nodes_.insert(held_nodes_.end(), ring.begin(), ring.begin() + nring);
            for (int32_t i = 0; i < 3 * m; ++i)
                held_faces_.push_back(uint16_t(face_slots_[size_t(i)]));
            held_sizes_.insert(held_sizes_.end(), face_size_.begin(), face_size_.begin() + m);
        }
        minimise3(node, m, nring, ring.begin(), face_slots_.data(), face_size_.data());
        return;
    }
    size_ring3(h.m);
    minimise3(node, h.m, h.nring, held_nodes_.data() + h.ring_at, held_faces_.data() + h.face_at,
              held_sizes_.data() + h.size_at);
}

template <class Slot>
void relaxer::minimise3(int32_t node, int32_t m, int32_t nring, const int32_t *ring_nodes,
                        const Slot *faces, const double *face_sizes) {
    compmesh &g = *mesh;
    last_ring_ = ring_nodes;
    last_ring_count_ = nring;
    // The ring's positions by coordinate: the faces are built from them, and the heights over
    // each face run over them as one stream.
    if (ringx_.size() < size_t(nring)) {
        ringx_.resize(size_t(nring) + 32);
        ringy_.resize(size_t(nring) + 32);
        ringz_.resize(size_t(nring) + 32);
    }
    double *rx = ringx_.data(), *ry = ringy_.data(), *rz = ringz_.data();
    for (int32_t i = 0; i < nring; ++i) {
        const dpoint3 &q = g.POS[ring_nodes[i]];
        rx[i] = q.x;
        ry[i] = q.y;
        rz[i] = q.z;
    }
    // The lists of the faces run over whole fours.
    if (fours_ < size_t(m) + 3) {
        fours_ = (size_t(m) + 20 + 3) & ~size_t(3);
        stage_.assign(19 * fours_, 0.0);
        heights_.assign(fours_, 0.0);
        barriers_.assign(fours_, 0.0);
    }
    // The stage's lists, fours_ long each: the faces' corners by coordinate (nine lists), the
    // flags of corners b and c that are not corners named before, the counts of the cap, the
    // planes by coordinate and offset, the sizes and their reciprocals and squared reciprocals.
    double *corners = stage_.data();
    double *other_b = corners + 9 * fours_, *other_c = other_b + fours_;
    double *counts = other_c + fours_;
    double *px = corners + planes_at * fours_, *py = px + fours_, *pz = py + fours_,
           *pd = pz + fours_;
    double *sizes = pd + fours_, *inverse = sizes + fours_, *inverse2 = inverse + fours_;
    double size_sum = 0;
    for (int32_t k = 0; k < m; ++k) {
        const Slot *f = faces + 3 * k;
        for (int32_t j = 0; j < 3; ++j) {
            corners[size_t(3 * j) * fours_ + size_t(k)] = rx[f[j]];
            corners[size_t(3 * j + 1) * fours_ + size_t(k)] = ry[f[j]];
            corners[size_t(3 * j + 2) * fours_ + size_t(k)] = rz[f[j]];
        }
        const int32_t a = f[0], b = f[1], c = f[2];
        other_b[k] = b != a;
        other_c[k] = c != a && c != b;
        const int32_t count = nring - 1 - (b != a) - (c != a && c != b);
        counts[k] = count > 0 ? count : 0;
        sizes[k] = face_sizes[k];
        size_sum += sizes[k];
    }
    const double tau = 0.001 * (size_sum / m);
    // A cell may not ask for more height than the other ring nodes give it room for. The
    // Newton loop multiplies by each size's reciprocal rather than dividing by it.
    // The products fill whole fours of faces, eight numbers a face.
    if (products_.size() < 8 * fours_) products_.resize(8 * fours_);
    double *products = products_.data();
    (wide ? face_stage_wide : face_stage_plain)(m, corners, fours_, other_b, other_c, counts, nring,
                                                rx, ry, rz, px, py, pz, pd, sizes, inverse,
                                                inverse2, products);
    for (int32_t k = 0; k < m; ++k) {
        const double *e = products + 8 * size_t(k);
        cellsize[k + 1] = sizes[k];
        if (!holding_) {
            dmatrix &nn = cellmats[k + 1];
            if (nn.rows() != 3 || nn.cols() != 3) nn.Resize(3, 3, 3);
            double *n = nn.data();
            n[0] = e[0];
            n[1] = n[3] = e[1];
            n[2] = n[6] = e[2];
            n[4] = e[3];
            n[5] = n[7] = e[4];
            n[8] = e[5];
        }
    }
    const dpoint3 p0 = g.POS[node];
    dpoint3 p = p0;
    const double c2 = 2 * spring;
    double *ts = heights_.data(), *es = barriers_.data();
    for (;;) {
        ++iterations;
        // The scaled heights and their barriers first, so that the sums keep their registers.
        (wide ? face_heights_wide : face_heights_plain)(m, px, py, pz, pd, inverse, p.x, p.y, p.z,
                                                        ts);
        for (int32_t k = 0; k < m; ++k)
            es[k] = std::exp(-alpha * ts[k]);
        // N N^T is symmetric: six sums fill the matrix.
        double h[9];
        (wide ? newton_sums_wide : newton_sums_plain)(m, ts, es, inverse, inverse2, products, pz,
                                                      alpha, c2, h);
        double sx, sy, sz;
        if (!solve3x3(sx, sy, sz, h[0], h[1], h[2], h[1], h[3], h[4], h[2], h[4], h[5], h[6], h[7],
                      h[8]) ||
            !std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sz))
            return;
        p.x += sx;
        p.y += sy;
        p.z += sz;
        if (sx * sx + sy * sy + sz * sz <= tau * tau) break;
        if (iterations >= newton_limit) {
            if (!(energy3(m, p) <= energy3(m, p0))) return;
            break;
        }
    }
    g.POS[node] = p;
}
