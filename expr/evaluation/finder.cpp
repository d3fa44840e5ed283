// The cell finder: a tree of boxes over the cell centres of a mesh, descended by coordinate
// comparisons to a cell near the point, from which the mesh's walk reaches the cell that
// holds it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "expr/evaluation/coremesh.h"

namespace {

// The corners of the children relative to their parent's centre, in units of its width, by
// dimension and child (both from 1).
constexpr double corner_offsets[4][9][3] = {
    {},
    {{0, 0, 0}, {-0.5, 0, 0}, {0.5, 0, 0}},
    {{0, 0, 0}, {-0.5, -0.5, 0}, {0.5, -0.5, 0}, {-0.5, 0.5, 0}, {0.5, 0.5, 0}},
    {{0, 0, 0},
     {-0.5, -0.5, -0.5},
     {0.5, -0.5, -0.5},
     {-0.5, 0.5, -0.5},
     {0.5, 0.5, -0.5},
     {-0.5, -0.5, 0.5},
     {0.5, -0.5, 0.5},
     {-0.5, 0.5, 0.5},
     {0.5, 0.5, 0.5}},
};

std::atomic_ref<uint8_t> built_flag(finderec &record) {
    return std::atomic_ref<uint8_t>(record.built);
}

double squared_distance(const dpoint3 &a, const dpoint3 &b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Appends an empty box and returns its number; the children table grows with the boxes.
int32_t new_box(finderec &f, const dpoint3 &centre, const dpoint3 &width) {
    f.center.append(centre);
    f.delta.append(width);
    const int32_t box = f.cell.append(0);
    if (box > f.children.rows()) {
        // The block doubles when it is full: growing it to fit each new box copied the table
        // once per box wherever the allocator cannot remap pages.
        const int32_t held = f.nchild > 0 ? f.children.allocated() / f.nchild : 0;
        const int32_t reserved = box > held ? std::max(box, 2 * held) : held;
        f.children.Resize(box, f.nchild, reserved);
    }
    for (int32_t k = 1; k <= f.nchild; ++k)
        f.children(box, k) = 0;
    return box;
}

// Whether every corner of cell a is a corner of cell d (the same cell entered twice).
bool same_corners(const coremesh &m, int32_t a, int32_t d, int32_t corners) {
    for (int32_t i = 1; i <= corners; ++i) {
        const int32_t node = m.NODIX(a, i);
        bool found = false;
        for (int32_t j = 1; j <= corners && !found; ++j)
            found = m.NODIX(d, j) == node;
        if (!found) return false;
    }
    return true;
}

// Enters cell a under box b: into the empty leaf its centre reaches, dividing a leaf that
// holds another cell until the two centres part. A centre that coincides with the stored
// one, or the same cell again, is not entered: the walk from the stored cell reaches it.
int32_t insert_cell(finderec &f, const coremesh &m, int32_t a, int32_t b) {
    const dpoint3 &ca = f.cellcenter[a];
    const double root_size = std::sqrt(3.0) * f.delta[1].x;
    for (;;) {
        const int32_t leaf = finder::descend(f, b, ca);
        const int32_t d = f.cell[leaf];
        if (d == 0) {
            f.cell[leaf] = a;
            return leaf;
        }
        const dpoint3 width = f.delta[leaf]; // a copy: the new boxes may move the table
        const double size = std::sqrt(width.x * width.x + width.y * width.y + width.z * width.z);
        if (!(std::sqrt(squared_distance(ca, f.cellcenter[d])) >= 1e-9 * size)) return leaf;
        // Centres beyond the root on the same side (or not numbers) would never part: boxes
        // are not divided below a trillionth of the root.
        if (size <= 1e-12 * root_size) return leaf;
        if (same_corners(m, a, d, f.dimension + 1)) return leaf;
        const dpoint3 centre = f.center[leaf];
        const dpoint3 half{0.5 * width.x, 0.5 * width.y, 0.5 * width.z};
        for (int32_t k = 1; k <= f.nchild; ++k) {
            const double *o = corner_offsets[f.dimension][k];
            const int32_t child =
                new_box(f,
                        dpoint3{centre.x + half.x * o[0], centre.y + half.y * o[1],
                                centre.z + half.z * o[2]},
                        half);
            f.children(leaf, k) = child;
        }
        f.cell[leaf] = -1;
        // The stored cell moves into one of the new, empty children; a goes on from here.
        f.cell[finder::descend(f, leaf, f.cellcenter[d])] = d;
        b = leaf;
    }
}

// Gives every empty leaf under box p the cell under its parent whose centre is nearest to the
// leaf's centre (the first met in depth-first child order on a tie). Appends to `out` the
// cells stored under p; those given to empty leaves are not added.
void fill_leaves(finderec &f, int32_t p, std::vector<int32_t> &out) {
    const size_t first = out.size();
    for (int32_t k = 1; k <= f.nchild; ++k) {
        const int32_t child = f.children(p, k);
        const int32_t c = f.cell[child];
        if (c < 0)
            fill_leaves(f, child, out);
        else if (c > 0)
            out.push_back(c);
    }
    for (int32_t k = 1; k <= f.nchild; ++k) {
        const int32_t child = f.children(p, k);
        if (f.cell[child] != 0) continue;
        double nearest = 1e300;
        int32_t chosen = 0;
        for (size_t i = first; i < out.size(); ++i) {
            const double d = squared_distance(f.cellcenter[out[i]], f.center[child]);
            if (d < nearest) {
                nearest = d;
                chosen = out[i];
            }
        }
        f.cell[child] = chosen;
    }
}

// Gives box p its reach and returns it: for a leaf whose cell has its centre there, the
// distance from that centre to the cell's farthest node; for a divided box the largest of its
// children's; -1 for an empty leaf. Runs before the empty leaves are filled.
double set_reach(finderec &f, const coremesh &m, int32_t p) {
    const int32_t c = f.cell[p];
    double reach = -1;
    if (c > 0) {
        const dpoint3 &centre = f.cellcenter[c];
        reach = 0;
        for (int32_t k = 1; k <= m.NODIX.cols(); ++k) {
            const int32_t node = m.NODIX(c, k);
            if (node >= 1 && node <= m.NODES)
                reach = std::max(reach, std::sqrt(squared_distance(m.POS[node], centre)));
        }
    } else if (c < 0) {
        for (int32_t k = 1; k <= f.nchild; ++k)
            reach = std::max(reach, set_reach(f, m, f.children(p, k)));
    }
    f.reach[p] = reach;
    return reach;
}

// The steps of a build, on a finder that nobody else reads or writes meanwhile.
void build_tree(finderec &f, coremesh &m, int32_t count) {
    traced trace("finder::build_finder");
    f.dimension = m.dimension;
    f.nchild = f.dimension >= 1 && f.dimension <= 3 ? 1 << f.dimension : 0;
    f.mesh.store(&m, std::memory_order_relaxed);
    const int32_t n = count > 0 && count <= m.NCELLS ? count : m.NCELLS;
    f.center.resize(0, n + 1);
    f.delta.resize(0, n + 1);
    f.cell.resize(0, n + 1);
    f.reach.resize(0, 0);
    f.children.Release();
    f.cellcenter.resize(n, n);
    if (f.nchild == 0) return; // no tree without a dimension: every search finds nothing

    // The root: a cube anchored at the minimum corner of the nodes' box, a little wider than
    // the box's largest extent.
    dbox bounds;
    bounds.min = dpoint3{1e300, 1e300, 1e300};
    bounds.max = dpoint3{-1e300, -1e300, -1e300};
    for (int32_t i = 1; i <= m.NODES; ++i)
        bounds.include_point(m.POS[i]);
    if (m.NODES < 1) bounds.min = bounds.max = dpoint3{};
    double e = bounds.max.x - bounds.min.x;
    if (f.dimension > 1 && bounds.max.y - bounds.min.y > e) e = bounds.max.y - bounds.min.y;
    if (f.dimension > 2 && bounds.max.z - bounds.min.z > e) e = bounds.max.z - bounds.min.z;
    new_box(f, dpoint3{bounds.min.x + e / 2, bounds.min.y + e / 2, bounds.min.z + e / 2},
            dpoint3{1.01 * e, 1.01 * e, 1.01 * e});

    // Dead cells are not entered: a walk must not start in one.
    for (int32_t i = 1; i <= n; ++i) {
        if (!m.cell_live(i)) continue;
        f.cellcenter[i] = m.cell_centre(i, m.basis);
        insert_cell(f, m, i, 1);
    }
    f.reach.resize(f.cell.length(), f.cell.length());
    set_reach(f, m, 1);
    if (f.cell[1] < 0) {
        std::vector<int32_t> out;
        out.reserve(static_cast<size_t>(n));
        fill_leaves(f, 1, out);
    }
    f.cellcenter.release();
}

// The walk locates points in a plane cell with coordinates rounded through single precision,
// so that a point on a side has exact zeros; the caller interpolates at the point found, which
// gets its coordinates in full precision here.
void full_precision(locator &at, const dpoint3 &p) {
    element &e = *at.elem;
    if (e.curved || e.dimension != 2) return;
    const dpoint3 &last = e.coords[3];
    const double dx = p.x - last.x, dy = p.y - last.y;
    double local[4] = {dx * at.ginv[0][0] + dy * at.ginv[0][1],
                       dx * at.ginv[1][0] + dy * at.ginv[1][1], 0, 0};
    local[2] = 1 - local[0] - local[1];
    at.set_local(local);
    at.global = p;
}

// The smallest local coordinate of the locator: how far its point lies outside its cell's
// sides (negative) or inside all of them; NaN when a coordinate is not a number.
double local_depth(const locator &at, int32_t dimension) {
    double depth = at.local[0];
    for (int32_t k = 1; k <= dimension; ++k) {
        if (std::isnan(at.local[k])) return at.local[k];
        depth = std::min(depth, at.local[k]);
    }
    return depth;
}

// Loads the cell into the locator at the point and returns the point's depth in it.
double depth_in(coremesh &m, int32_t cell, const dpoint3 &p, locator &at) {
    m.load_cell(*at.elem, cell);
    at.locate_point(p);
    return local_depth(at, m.dimension);
}

// A cell and how deep a point lies in it.
struct held {
    int32_t cell = 0;
    double depth = 0;
};

// The walk goes straight for the point and stops at the mesh's boundary when the point lies
// beyond it as seen from the walk's cell: behind a re-entrant corner or across a notch a
// point in the mesh, a wall point too, is taken for one outside. Here every cell that may hold
// the point within the tolerance is tried instead: the one the point lies deepest in, when it
// holds the point within the tolerance; cell 0 when none does. A cell's region within the
// tolerance is the cell grown about its centre by 1 + (dimension + 1) tolerance, so its centre
// lies within that multiple of its reach from the point; the boxes whose cells are all
// farther are passed by.
held deepest_cell(finderec &f, coremesh &m, const dpoint3 &p, locator &at, double tolerance) {
    // Room for a curved side bowing out between its nodes.
    const double grown = 1.25 * (1 + (f.dimension + 1) * std::max(tolerance, 0.0));
    held best;
    std::vector<int32_t> boxes{1};
    while (!boxes.empty()) {
        const int32_t box = boxes.back();
        boxes.pop_back();
        const double reach = f.reach[box];
        if (!(reach >= 0)) continue;
        const dpoint3 &c = f.center[box], &w = f.delta[box];
        const double gap[3] = {std::max(std::fabs(p.x - c.x) - w.x / 2, 0.0),
                               std::max(std::fabs(p.y - c.y) - w.y / 2, 0.0),
                               std::max(std::fabs(p.z - c.z) - w.z / 2, 0.0)};
        double gap2 = 0;
        for (int32_t a = 0; a < f.dimension; ++a)
            gap2 += gap[a] * gap[a];
        const double within = grown * reach;
        if (!(gap2 <= within * within)) continue;
        const int32_t cell = f.cell[box];
        if (cell < 0) {
            for (int32_t k = f.nchild; k >= 1; --k)
                boxes.push_back(f.children(box, k));
            continue;
        }
        const double depth = depth_in(m, cell, p, at);
        if (depth >= -tolerance && (best.cell == 0 || depth > best.depth)) best = held{cell, depth};
    }
    return best;
}

} // namespace

void finderec::clear() {
    center.release();
    delta.release();
    cell.release();
    children.Release();
    reach.release();
    cellcenter.release();
    built = 0;
}

namespace finder {

bool is_built(const finderec &record) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t &>(record.built))
               .load(std::memory_order_acquire) != 0;
}

void build_finder(finderec &record, coremesh &mesh, int32_t count) {
    if (is_built(record)) return;
    std::lock_guard<std::mutex> hold(record.build_lock);
    if (is_built(record)) return;
    build_tree(record, mesh, count);
    built_flag(record).store(1, std::memory_order_release);
}

int32_t descend(const finderec &f, int32_t from, const dpoint3 &p) {
    int32_t box = from;
    switch (f.dimension) {
    case 1:
        while (f.cell[box] < 0)
            box = f.children(box, 1 + (p.x > f.center[box].x));
        return box;
    case 2:
        while (f.cell[box] < 0) {
            const dpoint3 &c = f.center[box];
            box = f.children(box, 1 + (p.x > c.x) + 2 * (p.y > c.y));
        }
        return box;
    case 3:
        while (f.cell[box] < 0) {
            const dpoint3 &c = f.center[box];
            box = f.children(box, 1 + (p.x > c.x) + 2 * (p.y > c.y) + 4 * (p.z > c.z));
        }
        return box;
    default:
        return box;
    }
}

int32_t find_cell(finderec &record, locator &at, double tolerance) {
    coremesh *mesh = record.mesh.load(std::memory_order_acquire);
    if (!mesh || !at.elem) return 0;
    if (!is_built(record)) build_finder(record, *mesh, 0);
    if (record.cell.length() < 1) return 0;
    const dpoint3 p = at.global;
    const int32_t start = record.cell[descend(record, 1, p)];
    // A mesh without (live) cells leaves the root an empty leaf: there is nowhere to walk.
    if (start <= 0) return 0;
    int32_t found = mesh->walk_to_point(p, start, at, tolerance);
    // A cell that holds the point up to round-off is the answer. Otherwise the walk may have
    // stopped short of the cell that holds it: one that holds it up to round-off, or one that
    // holds it within the tolerance where the walk found none, takes its place.
    const double exact = std::min(tolerance, coremesh::walk_round_off);
    if (found > 0 && local_depth(at, mesh->dimension) >= -exact) {
        full_precision(at, p);
        return found;
    }
    const held deepest = deepest_cell(record, *mesh, p, at, tolerance);
    if (deepest.cell > 0 && (found <= 0 || deepest.depth >= -exact)) found = deepest.cell;
    if (found != 0) depth_in(*mesh, found > 0 ? found : -found, p, at);
    full_precision(at, p);
    return found;
}

} // namespace finder
