#include "mesh/model/coremesh2.h"

#include <bit>

#include "baselib/runtime/tbtable.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"

namespace {

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

// Twice the signed area of the triangle a, b, c in the x-y plane, positive counter-clockwise.
// A vertex given for a or b or c makes its own term vanish exactly, so that the area
// coordinates of a vertex are exactly 1 and 0.
double doubled_area(const dpoint &a, const dpoint &b, const dpoint &c) {
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

dpoint xy(const dpoint3 &p) {
    return dpoint{p.x, p.y};
}

// The area coordinates of the point; false for a triangle of no area.
bool area_coords(const dpoint &p1, const dpoint &p2, const dpoint &p3, const dpoint &point,
                 double l[3]) {
    double whole = doubled_area(p1, p2, p3);
    if (whole == 0) return false;
    l[0] = doubled_area(point, p2, p3) / whole;
    l[1] = doubled_area(p1, point, p3) / whole;
    l[2] = doubled_area(p1, p2, point) / whole;
    return true;
}

double negated_smallest(const double *l, int32_t n) {
    double smallest = l[0];
    for (int32_t k = 1; k < n; ++k)
        if (l[k] < smallest) smallest = l[k];
    return -smallest;
}

// For a node at vertex m of a triangle: side[m][r] is the side leaving it (r = 0), coming
// to it (1) and across from it (2); role[m][k] is the kind of side k.
struct side_roles {
    static constexpr int32_t partner[3] = {1, 0, 2};
    int32_t side[4][3] = {};
    int32_t role[4][4] = {};
    side_roles() {
        for (int32_t m = 1; m <= 3; ++m)
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t r = rot[k][2] == m ? 0 : rot[k][3] == m ? 1 : 2;
                side[m][r] = k;
                role[m][k] = r;
            }
    }
};

} // namespace

double tri_interp(const dpoint &p1, double a, const dpoint &p2, double b, const dpoint &p3,
                  double c, const dpoint &point) {
    double l[3];
    if (!area_coords(p1, p2, p3, point, l)) return (a + b + c) / 3;
    return l[0] * a + l[1] * b + l[2] * c;
}

dpoint3 tri_interp_point(const coremesh &mesh, int32_t cell, const dpoint &point,
                         const dpoint3vector &values) {
    int32_t n1 = mesh.NODIX(cell, 1), n2 = mesh.NODIX(cell, 2), n3 = mesh.NODIX(cell, 3);
    const dpoint3 &a = values[n1], &b = values[n2], &c = values[n3];
    double l[3];
    if (!area_coords(xy(mesh.POS[n1]), xy(mesh.POS[n2]), xy(mesh.POS[n3]), point, l))
        return dpoint3{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
    return dpoint3{l[0] * a.x + l[1] * b.x + l[2] * c.x, l[0] * a.y + l[1] * b.y + l[2] * c.y,
                   l[0] * a.z + l[1] * b.z + l[2] * c.z};
}

double tri_bary_max(const dpoint &p1, const dpoint &p2, const dpoint &p3, const dpoint &point) {
    double l[3];
    if (!area_coords(p1, p2, p3, point, l)) return 1e300;
    return negated_smallest(l, 3);
}

namespace coremesh2 {

// The fraction is taken along the cell in x and y. The coordinate of end k goes to out[k - 1],
// as a located point's local coordinates do, so that the locator interpolates the right way
// round.
double inlin2(const coremesh &mesh, int32_t cell, const dpoint3 &point, double out[2]) {
    const dpoint3 &a = mesh.POS[mesh.NODIX(cell, 1)], &b = mesh.POS[mesh.NODIX(cell, 2)];
    double dx = b.x - a.x, dy = b.y - a.y;
    double s = (dx * (point.x - a.x) + dy * (point.y - a.y)) / (dx * dx + dy * dy);
    out[0] = 1 - s;
    out[1] = s;
    return -(s < 1 - s ? s : 1 - s);
}

double in_tri(const coremesh &mesh, int32_t cell, const dpoint3 &point, double out[3]) {
    double l[3];
    if (!area_coords(xy(mesh.POS[mesh.NODIX(cell, 1)]), xy(mesh.POS[mesh.NODIX(cell, 2)]),
                     xy(mesh.POS[mesh.NODIX(cell, 3)]), xy(point), l))
        return 1e300;
    for (int32_t k = 0; k < 3; ++k)
        out[k] = l[k];
    return negated_smallest(l, 3);
}

double outside_cell(coremesh &mesh, int32_t cell, locator &at) {
    dpoint3 p = at.global; // the location writes the locator's own point
    mesh.load_cell(*at.elem, cell);
    at.locate_point(p);
    return negated_smallest(at.local, 3);
}

void tri_normal(const coremesh &mesh, dpoint3 &normal, int32_t cell) {
    const dpoint3 &p1 = mesh.POS[mesh.NODIX(cell, 1)], &p2 = mesh.POS[mesh.NODIX(cell, 2)],
                  &p3 = mesh.POS[mesh.NODIX(cell, 3)];
    double ux = p2.x - p1.x, uy = p2.y - p1.y, uz = p2.z - p1.z;
    double vx = p3.x - p1.x, vy = p3.y - p1.y, vz = p3.z - p1.z;
    normal.normalize(dpoint3{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx});
}

void naborize2(coremesh &mesh, int32_t node) {
    if (node < 1 || node > mesh.NODES || !mesh.node_live(node)) return;
    const lvector &cells = mesh.NODECELLS[node];
    int32_t n = cells.length();
    // The sides of the cells, read once, each as one key of its two ends, and the key of the
    // same side run backwards: the neighbour entries written on the way are not node numbers,
    // so the rows read stay as they are.
    constexpr int32_t most = 64;
    if (n <= most) {
        // Where the node stands once in every cell, each cell has one side leaving it, one
        // coming to it and one across from it, and a side can only run backwards along a side
        // of the partner kind: leaving against coming (the same far end), across against
        // across. Three comparisons per pair of cells then find every match.
        static const side_roles roles;
        int32_t at[most], leaving[most], coming[most];
        uint64_t across[most], across_back[most];
        bool once = true;
        for (int32_t i = 1; i <= n && once; ++i) {
            const int32_t c = cells[i];
            const int32_t v[4] = {0, mesh.NODIX(c, 1), mesh.NODIX(c, 2), mesh.NODIX(c, 3)};
            const int32_t m = v[1] == node ? 1 : v[2] == node ? 2 : v[3] == node ? 3 : 0;
            if (m == 0 || (v[1] == node) + (v[2] == node) + (v[3] == node) != 1) {
                once = false;
                break;
            }
            at[i - 1] = m;
            leaving[i - 1] = v[rot[roles.side[m][0]][3]];
            coming[i - 1] = v[rot[roles.side[m][1]][2]];
            const int32_t far = roles.side[m][2];
            const uint64_t a1 = uint32_t(v[rot[far][2]]), a2 = uint32_t(v[rot[far][3]]);
            across[i - 1] = a1 << 32 | a2;
            across_back[i - 1] = a2 << 32 | a1;
        }
        if (once) {
            for (int32_t i = 1; i <= n; ++i) {
                const int32_t a = cells[i], ma = at[i - 1];
                const int32_t out = leaving[i - 1], in = coming[i - 1];
                const uint64_t x = across[i - 1];
                for (int32_t j = i + 1; j <= n; ++j) {
                    const uint32_t match = uint32_t(out == coming[j - 1]) |
                                           uint32_t(in == leaving[j - 1]) << 1 |
                                           uint32_t(x == across_back[j - 1]) << 2;
                    if (match == 0) continue;
                    const int32_t b = cells[j], mb = at[j - 1];
                    if ((match & (match - 1)) == 0) { // one side shared, as nearly always
                        const int32_t r = std::countr_zero(match);
                        mesh.NABOR(a, roles.side[ma][r]) = b;
                        mesh.NABOR(b, roles.side[mb][side_roles::partner[r]]) = a;
                        continue;
                    }
                    for (int32_t k = 1; k <= 3; ++k) {
                        const int32_t r = roles.role[ma][k];
                        if (!(match >> r & 1)) continue;
                        mesh.NABOR(a, k) = b;
                        mesh.NABOR(b, roles.side[mb][side_roles::partner[r]]) = a;
                    }
                }
            }
            return;
        }
        uint64_t ahead[most][3], back[most][3];
        for (int32_t i = 1; i <= n; ++i) {
            const int32_t c = cells[i];
            for (int32_t k = 1; k <= 3; ++k) {
                const uint64_t a1 = uint32_t(mesh.NODIX(c, rot[k][2]));
                const uint64_t a2 = uint32_t(mesh.NODIX(c, rot[k][3]));
                ahead[i - 1][k - 1] = a1 << 32 | a2;
                back[i - 1][k - 1] = a2 << 32 | a1;
            }
        }
        for (int32_t i = 1; i <= n; ++i) {
            const int32_t a = cells[i];
            const uint64_t *s = ahead[i - 1];
            for (int32_t j = i + 1; j <= n; ++j) {
                const uint64_t *t = back[j - 1];
                const int32_t b = cells[j];
                for (int32_t k = 1; k <= 3; ++k)
                    for (int32_t l = 1; l <= 3; ++l) {
                        if (s[k - 1] != t[l - 1]) continue;
                        mesh.NABOR(a, k) = b;
                        mesh.NABOR(b, l) = a;
                    }
            }
        }
        return;
    }
    for (int32_t i = 1; i <= n; ++i) {
        int32_t a = cells[i];
        for (int32_t j = i + 1; j <= n; ++j) {
            int32_t b = cells[j];
            for (int32_t k = 1; k <= 3; ++k) {
                int32_t a1 = mesh.NODIX(a, rot[k][2]), a2 = mesh.NODIX(a, rot[k][3]);
                for (int32_t l = 1; l <= 3; ++l) {
                    if (a1 != mesh.NODIX(b, rot[l][3]) || a2 != mesh.NODIX(b, rot[l][2])) continue;
                    mesh.NABOR(a, k) = b;
                    mesh.NABOR(b, l) = a;
                }
            }
        }
    }
}

void resolve_nabors2(coremesh &mesh) {
    traced trace("coremesh2::resolve_nabors2");
    bool degenerate = false;
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        int32_t a = mesh.NODIX(c, 1), b = mesh.NODIX(c, 2), d = mesh.NODIX(c, 3);
        if (a != b && b != d && a != d) continue;
        mesh.CELLFLAGS[c] = static_cast<uint16_t>(mesh.CELLFLAGS[c] & ~meshbits::live);
        degenerate = true;
    }
    if (degenerate) mesh.compress_cells();
    mesh.NABOR.Fill(0);
    for (int32_t n = 1; n <= mesh.NODES; ++n)
        if (mesh.node_live(n) && mesh.NODECELLS[n].length() > 0) naborize2(mesh, n);
}

void collapse_edge(coremesh &mesh, int32_t keep, int32_t gone, int32_t first, int32_t second,
                   lvector &cells) {
    traced trace("coremesh2::collapse_edge");
    int32_t d = first > 0 ? mesh.nabor_index(first, second) : 0;
    int32_t e = second > 0 ? mesh.nabor_index(second, first) : 0;
    if (cells.length() == 0) {
        mesh.copy_nodecells(cells, keep);
        mesh.add_nodecells(cells, gone);
    }
    if (first > 0) cells.remove(first);
    if (second > 0) cells.remove(second);
    for (int32_t c : cells)
        for (int32_t k = 1; k <= 3; ++k) {
            int32_t n = mesh.NODIX(c, k);
            if (n == gone) {
                mesh.NODIX(c, k) = keep;
                continue;
            }
            if (first > 0) mesh.drop_nodecell(n, first);
            if (second > 0) mesh.drop_nodecell(n, second);
        }
    mesh.set_nodecells(keep, cells);
    const int32_t dying[2][2] = {{first, d}, {second, e}};
    for (const auto &[cell, side] : dying) {
        if (cell <= 0 || side <= 0) continue;
        int32_t across_s = mesh.NABOR(cell, rot[side][2]);
        int32_t across_t = mesh.NABOR(cell, rot[side][3]);
        if (across_s > 0) mesh.replace_nabor(across_s, cell, across_t);
        if (across_t > 0) mesh.replace_nabor(across_t, cell, across_s);
        mesh.CELLFLAGS[cell] = static_cast<uint16_t>(mesh.CELLFLAGS[cell] & ~meshbits::live);
    }
    mesh.kill_node(gone);
}

} // namespace coremesh2
