// Trimming a linear triangle plot mesh to a zoom window. A cell that crosses the window's
// border is cut exactly: its part inside the window is a convex polygon whose corners are the
// cell's vertices inside, the points where its sides cross the border and the window's corners
// inside it; the polygon becomes a fan of triangles around its centre. A point where a side
// crosses the border is made once and shared with the cell across that side, so that the cut
// mesh stays conforming.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "baselib/runtime/tbtable.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/model/coremesh2.h"
#include "plots/meshes/plotmesh.h"

namespace {

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

constexpr int32_t cells_between_polls = 4096;
// Relative to the size of the window and the cell: how close two points of a cut are to be
// one point, and how far outside the cell a window corner may lie and still be taken as on
// its boundary (so that the two cells beside a side both see a corner on it).
constexpr double merge_fraction = 1e-12;
constexpr double boundary_fraction = 1e-12;

double cross(const dpoint &u, const dpoint &v) {
    return u.x * v.y - u.y * v.x;
}

dpoint minus(const dpoint &p, const dpoint &q) {
    return dpoint{p.x - q.x, p.y - q.y};
}

// The area coordinates of the point in the triangle; false for a triangle of no area.
bool area_coordinates(const dpoint p[3], const dpoint &q, double l[3]) {
    const double whole = cross(minus(p[1], p[0]), minus(p[2], p[0]));
    if (whole == 0) return false;
    for (int32_t k = 0; k < 3; ++k)
        l[k] = cross(minus(p[(k + 1) % 3], q), minus(p[(k + 2) % 3], q)) / whole;
    return true;
}

dpoint3 combine(const dpoint3 s[3], const double l[3]) {
    return dpoint3{l[0] * s[0].x + l[1] * s[1].x + l[2] * s[2].x,
                   l[0] * s[0].y + l[1] * s[1].y + l[2] * s[2].y,
                   l[0] * s[0].z + l[1] * s[1].z + l[2] * s[2].z};
}

dpoint3 along(const dpoint3 &p, const dpoint3 &q, double t) {
    return dpoint3{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)};
}

// The corners of the range in the order they are tried: (low, low), (high, low), (low, high),
// (high, high).
dpoint corner_of(const rangeinfo &range, int32_t k) {
    return dpoint{(k & 1) ? range.xmax : range.xmin, (k & 2) ? range.ymax : range.ymin};
}

// One corner of a cell's part inside the window.
struct cut_point {
    enum : int32_t { at_vertex = 0, at_corner = 1, at_crossing = 2 }; // preferred in this order
    dpoint at;
    dpoint3 position; // plot position with its z
    dpoint3 source;
    int32_t kind = at_vertex;
    int32_t node = 0;   // of a vertex
    int32_t corner = 0; // of a window corner, 0-3
    uint64_t key = 0;   // of a crossing: the side's two nodes and the border line
    int32_t bdid = 0;   // of a crossing: the boundary id of its side
    uint32_t sides = 0; // bit j: lies on side j of the cell
    double angle = 0;
};

} // namespace

struct plotmesh::trim_state {
    std::unordered_map<uint64_t, int32_t> crossings; // border crossings made, by key
    int32_t corners[4] = {0, 0, 0, 0};               // nodes made at the window's corners
    lvector pieces;                                  // nodes of one cut, to link
};

bool plotmesh::snap_to_corner(int32_t cell, const rangeinfo &range, int32_t k,
                              dpoint3 &source) const {
    dpoint p[3];
    dpoint3 s[3];
    for (int32_t j = 0; j < 3; ++j) {
        const int32_t n = NODIX(cell, j + 1);
        p[j] = dpoint{POS[n].x, POS[n].y};
        s[j] = SRCPOS[n];
    }
    double l[3];
    if (!area_coordinates(p, corner_of(range, k), l)) return false;
    for (double value : l)
        if (value < -boundary_fraction) return false;
    source = combine(s, l);
    return true;
}

void plotmesh::trimbox(const rangeinfo &range) {
    traced trace("plotmesh::trimbox");
    if (dimension != 2 || nodes_per_cell > 3) return;
    trim_state state;
    const int32_t cells = NCELLS;
    for (int32_t c = 1; c <= cells; ++c) {
        if (c % cells_between_polls == 0) test_interrupt();
        if (!cell_live(c)) continue;
        cut_cell(c, range, state);
    }
}

void plotmesh::cut_cell(int32_t c, const rangeinfo &range, trim_state &state) {
    int32_t v[3];
    dpoint p[3];
    dpoint3 pos[3], src[3];
    bool all_inside = true;
    for (int32_t k = 0; k < 3; ++k) {
        v[k] = NODIX(c, k + 1);
        pos[k] = POS[v[k]];
        src[k] = SRCPOS[v[k]];
        p[k] = dpoint{pos[k].x, pos[k].y};
        all_inside = all_inside && range.contains(p[k]);
    }
    if (all_inside) return;

    double scale = std::max(range.xmax - range.xmin, range.ymax - range.ymin);
    for (int32_t k = 0; k < 3; ++k)
        scale = std::max(scale, p[k].distance(p[(k + 1) % 3]));
    const double merge_distance = merge_fraction * scale;

    cut_point found[20];
    int32_t count = 0;
    auto add = [&](const cut_point &q) {
        for (int32_t i = 0; i < count; ++i) {
            cut_point &had = found[i];
            if (had.at.distance(q.at) > merge_distance) continue;
            const uint32_t sides = had.sides | q.sides;
            if (q.kind < had.kind) had = q;
            had.sides = sides;
            return;
        }
        found[count++] = q;
    };

    // The vertices inside; vertex k lies on the two sides that do not face it.
    for (int32_t k = 0; k < 3; ++k) {
        if (!range.contains(p[k])) continue;
        cut_point q;
        q.at = p[k];
        q.position = pos[k];
        q.source = src[k];
        q.kind = cut_point::at_vertex;
        q.node = v[k];
        q.sides = 14u & ~(2u << k);
        add(q);
    }
    // Where each side crosses a border line within the window, measured from the side's
    // lower-numbered node so that the cell across the side finds the very same point.
    for (int32_t j = 1; j <= 3; ++j) {
        int32_t a = rot[j][2] - 1, b = rot[j][3] - 1;
        if (v[a] > v[b]) std::swap(a, b);
        for (int32_t line = 0; line < 4; ++line) {
            const bool vertical = line < 2;
            const double bound = line == 0   ? range.xmin
                                 : line == 1 ? range.xmax
                                 : line == 2 ? range.ymin
                                             : range.ymax;
            const double from = vertical ? p[a].x : p[a].y, to = vertical ? p[b].x : p[b].y;
            if (from == to) continue;
            const double t = (bound - from) / (to - from);
            if (!(t > 0 && t < 1)) continue;
            cut_point q;
            if (vertical) {
                q.at = dpoint{bound, p[a].y + t * (p[b].y - p[a].y)};
                if (q.at.y < range.ymin || q.at.y > range.ymax) continue;
            } else {
                q.at = dpoint{p[a].x + t * (p[b].x - p[a].x), bound};
                if (q.at.x < range.xmin || q.at.x > range.xmax) continue;
            }
            q.position = along(pos[a], pos[b], t);
            q.position.x = q.at.x;
            q.position.y = q.at.y;
            q.source = along(src[a], src[b], t);
            q.kind = cut_point::at_crossing;
            q.key =
                (uint64_t(uint32_t(v[a])) << 32) | (uint64_t(uint32_t(v[b])) << 2) | uint64_t(line);
            q.bdid = BDID(c, j);
            q.sides = 1u << j;
            add(q);
        }
    }
    // The window's corners in the cell, on its boundary included.
    double l[3];
    for (int32_t k = 0; k < 4; ++k) {
        cut_point q;
        if (!snap_to_corner(c, range, k, q.source)) continue;
        q.at = corner_of(range, k);
        area_coordinates(p, q.at, l);
        q.position = combine(pos, l);
        q.position.x = q.at.x;
        q.position.y = q.at.y;
        q.kind = cut_point::at_corner;
        q.corner = k;
        for (int32_t j = 0; j < 3; ++j)
            if (std::fabs(l[j]) <= boundary_fraction) q.sides |= 2u << j;
        add(q);
    }

    // The part inside, in the cell's own sense of rotation; a part of no area (the cell only
    // touches the window) goes with the cell.
    dpoint middle{0, 0};
    for (int32_t i = 0; i < count; ++i) {
        middle.x += found[i].at.x / count;
        middle.y += found[i].at.y / count;
    }
    for (int32_t i = 0; i < count; ++i)
        found[i].angle = std::atan2(found[i].at.y - middle.y, found[i].at.x - middle.x);
    std::sort(found, found + count,
              [](const cut_point &x, const cut_point &y) { return x.angle < y.angle; });
    double area = 0;
    for (int32_t i = 0; i < count; ++i)
        area += cross(found[i].at, found[(i + 1) % count].at);
    area *= 0.5;
    if (count < 3 || !(area > merge_fraction * scale * scale)) {
        delete_cell(c);
        return;
    }
    if (cross(minus(p[1], p[0]), minus(p[2], p[0])) < 0) std::reverse(found, found + count);

    // The nodes: a vertex is itself, a corner or a crossing is made once for every cell that
    // has it.
    const int32_t region = CELLREG[c], material = CELLMAT[c], source_cell = SRCCELL[c];
    auto made = [&](const cut_point &q) {
        const dpoint3 at = q.position, source = q.source;
        const int32_t n = new_node(at, region);
        SRCPOS[n] = source;
        if (q.bdid > 0) {
            NODEKIND[n] = meshbits::edge;
            KINDEX[n] = q.bdid;
        }
        return n;
    };
    int32_t nodes[20];
    for (int32_t i = 0; i < count; ++i) {
        const cut_point &q = found[i];
        if (q.kind == cut_point::at_vertex) {
            nodes[i] = q.node;
        } else if (q.kind == cut_point::at_corner) {
            int32_t &n = state.corners[q.corner];
            if (n == 0 || !node_live(n)) n = made(q);
            nodes[i] = n;
        } else {
            auto [entry, fresh] = state.crossings.try_emplace(q.key, 0);
            if (fresh) entry->second = made(q);
            nodes[i] = entry->second;
        }
    }
    area_coordinates(p, middle, l);
    dpoint3 centre_position = combine(pos, l);
    centre_position.x = middle.x;
    centre_position.y = middle.y;
    const dpoint3 centre_source = combine(src, l);
    const int32_t centre = new_node(centre_position, region);
    SRCPOS[centre] = centre_source;

    lvector &linked = state.pieces;
    linked.resize(0, -1);
    linked.append(centre);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t next = (i + 1) % count;
        const int32_t piece = new_tri(nodes[i], nodes[next], centre, region);
        CELLMAT[piece] = material;
        SRCCELL[piece] = source_cell;
        // Side 3 joins the first two vertices: the polygon's side, which keeps the boundary
        // id of the cell's side it lies on.
        const uint32_t shared = found[i].sides & found[next].sides;
        for (int32_t j = 1; j <= 3; ++j)
            if (shared & (1u << j)) BDID(piece, 3) = BDID(c, j);
        linked.append(nodes[i]);
    }
    delete_cell(c);
    for (int32_t n : linked)
        coremesh2::naborize2(*this, n);
}
