#include "mesh/model/coremesh3.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

#include "baselib/geometry/dplane.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "mesh/model/worklists.h"

// A third of the area of the first face times the distance of p4 from its plane.
double tet_volume(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &p4) {
    dplane plane(p1, p2, p3);
    if (!plane.valid) return 0;
    return plane.A * plane.distance(p4) / 6;
}

double tet_outside(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &p4,
                   const dpoint3 &point) {
    double whole = tet_volume(p1, p2, p3, p4);
    if (whole == 0) return 1e300;
    const dpoint3 *v[5] = {nullptr, &p1, &p2, &p3, &p4};
    double smallest = 1e300;
    for (int32_t j = 1; j <= 4; ++j) {
        const int32_t *f = basisfun::tet_faces[j];
        double l = tet_volume(*v[f[1]], *v[f[2]], *v[f[3]], point) / whole;
        if (l < smallest) smallest = l;
    }
    return -smallest;
}

namespace coremesh3 {

const int32_t tet10_face_nodes[5][4] = {
    {0, 0, 0, 0}, {0, 10, 5, 9}, {0, 8, 6, 10}, {0, 7, 8, 9}, {0, 5, 6, 7}};
const int32_t tet20_face_nodes[5][7] = {{0, 0, 0, 0, 0, 0, 0},
                                        {0, 10, 11, 15, 16, 5, 9},
                                        {0, 8, 12, 16, 14, 6, 10},
                                        {0, 13, 14, 9, 7, 8, 15},
                                        {0, 5, 6, 7, 11, 12, 13}};
const int32_t edge_faces[7][3] = {{0, 0, 0}, {0, 1, 4}, {0, 2, 4}, {0, 3, 4},
                                  {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
const int32_t vertex_faces[5][4] = {
    {0, 0, 0, 0}, {0, 2, 3, 4}, {0, 1, 3, 4}, {0, 1, 2, 4}, {0, 1, 2, 3}};

const int32_t edge_ends[11][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 2, 3},
                                  {0, 3, 1}, {0, 1, 2}, {0, 1, 4}, {0, 2, 4}, {0, 3, 4}};

int32_t edge_name(int32_t u, int32_t v) {
    for (int32_t m = 5; m <= 10; ++m)
        if ((edge_ends[m][1] == u && edge_ends[m][2] == v) ||
            (edge_ends[m][1] == v && edge_ends[m][2] == u))
            return m;
    return 0;
}

int32_t third_position(int32_t u, int32_t v, int32_t third) {
    int32_t m = edge_name(u, v);
    if (m == 0 || (third != 1 && third != 2)) return 0;
    const int32_t *chain = basisfun::tet20_edges[m - 4];
    bool forward = chain[1] == u;
    return chain[forward ? 1 + third : 4 - third];
}

namespace {

// The twelve rows, by (p - 1) * 4 + q - 1; the four rows with p = q stay zero.
struct rotation_table {
    tet_rotation rows[16] = {};
    rotation_table() {
        for (int32_t p = 1; p <= 4; ++p)
            for (int32_t q = 1; q <= 4; ++q) {
                if (p == q) continue;
                tet_rotation &t = rows[(p - 1) * 4 + q - 1];
                int32_t rest[2], n = 0;
                for (int32_t k = 1; k <= 4; ++k)
                    if (k != p && k != q) rest[n++] = k;
                t.v[1] = p;
                t.v[2] = q;
                t.v[3] = rest[0];
                t.v[4] = rest[1];
                // An odd permutation swaps its last two entries.
                int32_t inversions = 0;
                for (int32_t i = 1; i <= 4; ++i)
                    for (int32_t j = i + 1; j <= 4; ++j)
                        if (t.v[i] > t.v[j]) ++inversions;
                if (inversions % 2 != 0) {
                    t.v[3] = rest[1];
                    t.v[4] = rest[0];
                }
                for (int32_t m = 5; m <= 10; ++m)
                    t.edge[m] = edge_name(t.v[edge_ends[m][1]], t.v[edge_ends[m][2]]);
            }
    }
};

const rotation_table rotations;

const dpoint3 &vertex(const coremesh &mesh, int32_t cell, int32_t k) {
    return mesh.POS[mesh.NODIX(cell, k)];
}

// Whether (a, b, c) is a cyclic rotation of (x, y, z): the same face in the same sense.
bool same_rotation(int32_t a, int32_t b, int32_t c, int32_t x, int32_t y, int32_t z) {
    return (a == x && b == y && c == z) || (a == y && b == z && c == x) ||
           (a == z && b == x && c == y);
}

} // namespace

const tet_rotation &rotation(int32_t p, int32_t q) {
    return rotations.rows[((p - 1) & 3) * 4 + ((q - 1) & 3)];
}

double node_volume(const coremesh &mesh, int32_t a, int32_t b, int32_t c, int32_t d) {
    return tet_volume(mesh.POS[a], mesh.POS[b], mesh.POS[c], mesh.POS[d]);
}

double cell_volume(const coremesh &mesh, int32_t cell) {
    return node_volume(mesh, mesh.NODIX(cell, 1), mesh.NODIX(cell, 2), mesh.NODIX(cell, 3),
                       mesh.NODIX(cell, 4));
}

// Each coordinate is a face's doubled area times the point's distance from the face's plane,
// over the same product of face 4 and vertex 4: the signed volumes without the sixth.
double in_tet(const coremesh &mesh, int32_t cell, const dpoint3 &point, double out[4]) {
    dplane base(vertex(mesh, cell, 1), vertex(mesh, cell, 2), vertex(mesh, cell, 3));
    double whole = base.A * base.distance(vertex(mesh, cell, 4));
    if (whole == 0) return 1e300;
    double local[4];
    for (int32_t j = 1; j <= 4; ++j) {
        const int32_t *f = basisfun::tet_faces[j];
        dplane plane(vertex(mesh, cell, f[1]), vertex(mesh, cell, f[2]), vertex(mesh, cell, f[3]));
        local[j - 1] = plane.A * plane.distance(point) / whole;
    }
    double smallest = local[0];
    for (int32_t j = 0; j < 4; ++j) {
        out[j] = local[j];
        if (local[j] < smallest) smallest = local[j];
    }
    return -smallest;
}

double outside_tet(const patchd faces[4], const dpoint3 &point) {
    double smallest = faces[0].distance(point) * faces[0].A;
    for (int32_t j = 1; j < 4; ++j) {
        double d = faces[j].distance(point) * faces[j].A;
        if (d < smallest) smallest = d;
    }
    return -smallest;
}

double outside_cell(coremesh &mesh, int32_t cell, locator &at) {
    dpoint3 p = at.global; // the location writes the locator's own point
    mesh.load_cell(*at.elem, cell);
    at.locate_point(p);
    double smallest = at.local[0];
    for (int32_t j = 1; j < 4; ++j)
        if (at.local[j] < smallest) smallest = at.local[j];
    return -smallest;
}

namespace {

// ((x - a) x (b - a)) . n
double turn(const dpoint3 &x, const dpoint3 &a, const dpoint3 &b, const dpoint3 &n) {
    double ux = x.x - a.x, uy = x.y - a.y, uz = x.z - a.z;
    double vx = b.x - a.x, vy = b.y - a.y, vz = b.z - a.z;
    return (uy * vz - uz * vy) * n.x + (uz * vx - ux * vz) * n.y + (ux * vy - uy * vx) * n.z;
}

} // namespace

bool inside_patch(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &point,
                  const patchd &patch, double tolerance) {
    double slack = tolerance * tolerance * patch.A;
    if (turn(point, p1, p2, patch.N) > slack) return false;
    if (turn(point, p2, p3, patch.N) > slack) return false;
    return turn(point, p3, p1, patch.N) <= slack;
}

void transfer_point(const coremesh &mesh, int32_t cell, const dpoint3 &point,
                    const dpoint3vector &positions, dpoint3 &out) {
    double local[4];
    if (in_tet(mesh, cell, point, local) == 1e300) return;
    dpoint3 moved;
    for (int32_t j = 1; j <= 4; ++j) {
        const dpoint3 &q = positions[mesh.NODIX(cell, j)];
        moved.x += local[j - 1] * q.x;
        moved.y += local[j - 1] * q.y;
        moved.z += local[j - 1] * q.z;
    }
    out = moved;
}

void face_centre(const coremesh &mesh, int32_t cell, int32_t face, dpoint3 &out) {
    const int32_t *f = basisfun::tet_faces[face];
    const dpoint3 &a = vertex(mesh, cell, f[1]), &b = vertex(mesh, cell, f[2]),
                  &c = vertex(mesh, cell, f[3]);
    out = dpoint3{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
}

int32_t node_on_face(const coremesh &mesh, int32_t node, int32_t face, int32_t cell) {
    if (face < 1 || face > 4 || cell < 1 || cell > mesh.NCELLS) return 0;
    const int32_t *side = nullptr;
    int32_t side_count = 0;
    switch (mesh.basis) {
    case basisfun::tet4:
        break;
    case basisfun::tet10:
        side = tet10_face_nodes[face];
        side_count = 3;
        break;
    case basisfun::tet20:
        side = tet20_face_nodes[face];
        side_count = 6;
        break;
    default:
        return 0;
    }
    const int32_t *f = basisfun::tet_faces[face];
    for (int32_t k = 1; k <= 3; ++k)
        if (mesh.NODIX(cell, f[k]) == node) return 1;
    for (int32_t k = 1; k <= side_count; ++k)
        if (mesh.NODIX(cell, side[k]) == node) return 1;
    return 0;
}

void save_bdids(const coremesh &mesh, lmatrix &saved, const lvector &cells) {
    saved.Resize(0, 4, 4 * cells.length());
    for (int32_t cell : cells) {
        if (cell <= 0) continue;
        for (int32_t j = 1; j <= 4; ++j) {
            int32_t id = mesh.BDID(cell, j);
            if (id <= 0) continue;
            const int32_t *f = basisfun::tet_faces[j];
            int32_t row = saved.rows() + 1;
            saved.SetRows(row);
            saved(row, 1) = mesh.NODIX(cell, f[1]);
            saved(row, 2) = mesh.NODIX(cell, f[2]);
            saved(row, 3) = mesh.NODIX(cell, f[3]);
            saved(row, 4) = id;
        }
    }
}

void restore_bdids(coremesh &mesh, const lmatrix &saved, const lvector &cells) {
    for (int32_t cell : cells) {
        if (cell <= 0) continue;
        for (int32_t j = 1; j <= 4; ++j) {
            const int32_t *f = basisfun::tet_faces[j];
            int32_t a = mesh.NODIX(cell, f[1]), b = mesh.NODIX(cell, f[2]),
                    c = mesh.NODIX(cell, f[3]);
            mesh.BDID(cell, j) = 0;
            for (int32_t r = 1; r <= saved.rows(); ++r)
                if (same_rotation(saved(r, 1), saved(r, 2), saved(r, 3), a, b, c))
                    mesh.BDID(cell, j) = saved(r, 4);
        }
    }
}

namespace {

// The faces a pass over many cells has already resolved from the cell across them, bit k for
// face k of a cell: resolving a face again from its other side finds the same two cells and
// writes the same neighbours, so it is skipped. Only a face found on exactly two cells is
// marked; one with another count is looked at from both sides as before.
struct resolved_faces {
    std::vector<uint32_t> stamp;
    std::vector<uint8_t> faces;
    uint32_t current = 0;

    void start(int32_t cells) {
        if (stamp.size() < size_t(cells) + 1) {
            stamp.resize(size_t(cells) + 1, 0);
            faces.resize(size_t(cells) + 1, 0);
        }
        if (current == UINT32_MAX) {
            std::fill(stamp.begin(), stamp.end(), 0);
            current = 0;
        }
        ++current;
    }
    uint8_t done(int32_t cell) const {
        return cell > 0 && size_t(cell) < stamp.size() && stamp[size_t(cell)] == current
                   ? faces[size_t(cell)]
                   : 0;
    }
    void mark(int32_t cell, int32_t face) {
        if (cell <= 0 || size_t(cell) >= stamp.size()) return;
        if (stamp[size_t(cell)] != current) {
            stamp[size_t(cell)] = current;
            faces[size_t(cell)] = 0;
        }
        faces[size_t(cell)] = uint8_t(faces[size_t(cell)] | 1u << face);
    }
};

thread_local resolved_faces resolved;

// The faces of cell a not in skip, each resolved from the cells holding all three of its
// nodes: common(p, q, r, two) counts them and gives the first two. The faces resolved on the
// far cell are marked when a pass is given.
template <class Common>
void resolve_faces(coremesh &mesh, int32_t a, uint8_t skip, resolved_faces *pass, Common &&common) {
    for (int32_t i = 1; i <= 4; ++i) {
        if (skip & 1u << i) continue;
        const int32_t *face = basisfun::tet_faces[i];
        int32_t p = mesh.NODIX(a, face[1]), q = mesh.NODIX(a, face[2]), r = mesh.NODIX(a, face[3]);
        int32_t two[2] = {0, 0};
        int32_t found = common(p, q, r, two);
        if (found == 0) continue;
        if (found > 2) {
            char text[96];
            snprintf(text, sizeof text, "Too Many Neighbors for (%d,%d,%d)", p, q, r);
            if (FILE *f = current_context()->debug) fprintf(f, "%s\n", text);
            mesh.pause_quit(text);
            continue;
        }
        if (found == 1) {
            if (two[0] != a) Thrower::internal_error("Neighbor Failure");
            mesh.NABOR(a, i) = 0;
            continue;
        }
        if (two[0] != a && two[1] != a) Thrower::internal_error("Neighbor Failure");
        int32_t d = two[0] == a ? two[1] : two[0];
        int32_t j = mesh.face_index(d, p, r, q);
        if (j == 0) Thrower::internal_error("Neighbor Failure");
        mesh.NABOR(a, i) = d;
        mesh.NABOR(d, j) = a;
        if (pass) pass->mark(d, j);
    }
}

// nabor_cell over the faces not in skip, the cells of a face found by intersecting the
// three nodes' lists.
void nabor_faces(coremesh &mesh, int32_t a, lvector &list, uint8_t skip, resolved_faces *pass) {
    resolve_faces(mesh, a, skip, pass, [&](int32_t p, int32_t q, int32_t r, int32_t two[2]) {
        const int32_t found = mesh.common_cells3(list, p, q, r);
        if (found > 0) two[0] = list[1];
        if (found > 1) two[1] = list[2];
        return found;
    });
}

// The nodes of a node's cells, each with a bit (up to 64 of them), and for every cell in
// their lists the bits of the lists holding it. A face of three such nodes is then held by
// the cells of one of their lists that carry all three bits: one short list read per face
// in place of three lists marked and read.
struct ball_lists {
    std::vector<uint32_t> node_stamp;
    std::vector<uint8_t> slot;
    std::vector<uint32_t> cell_stamp;
    std::vector<uint64_t> bits;
    uint32_t current = 0;
    int32_t used = 0;

    void start(int32_t nodes, int32_t cells) {
        if (node_stamp.size() < size_t(nodes) + 1) {
            node_stamp.resize(size_t(nodes) + 1, 0);
            slot.resize(size_t(nodes) + 1, 0);
        }
        if (cell_stamp.size() < size_t(cells) + 1) {
            cell_stamp.resize(size_t(cells) + 1, 0);
            bits.resize(size_t(cells) + 1, 0);
        }
        if (current == UINT32_MAX) {
            std::fill(node_stamp.begin(), node_stamp.end(), 0);
            std::fill(cell_stamp.begin(), cell_stamp.end(), 0);
            current = 0;
        }
        ++current;
        used = 0;
    }
    // Gives node v (of the mesh's nodes) its bit and sets it on the cells of v's list; false
    // where the bits run out or the list names a cell beyond the mesh's cells.
    bool add(const coremesh &mesh, int32_t v) {
        if (node_stamp[size_t(v)] == current) return true;
        if (used == 64) return false;
        node_stamp[size_t(v)] = current;
        slot[size_t(v)] = uint8_t(used);
        const uint64_t bit = uint64_t(1) << used++;
        for (int32_t x : mesh.NODECELLS[v]) {
            if (x <= 0) continue;
            if (x > mesh.NCELLS) return false;
            if (cell_stamp[size_t(x)] != current) {
                cell_stamp[size_t(x)] = current;
                bits[size_t(x)] = 0;
            }
            bits[size_t(x)] |= bit;
        }
        return true;
    }
    uint64_t bit(int32_t v) const { return uint64_t(1) << slot[size_t(v)]; }
    uint64_t of_cell(int32_t x) const {
        return cell_stamp[size_t(x)] == current ? bits[size_t(x)] : 0;
    }
    // For each node's bit, the cells of the ring (up to 64) whose bits hold it, bit i for the
    // ring's cell i + 1: the cells on a face through the ring's own node are all in the ring.
    uint64_t around[64];
    void gather(const lvector &ring) {
        std::fill(around, around + used, 0);
        for (int32_t i = 0; i < ring.length(); ++i)
            for (uint64_t b = of_cell(ring[i + 1]); b != 0; b &= b - 1)
                around[std::countr_zero(b)] |= uint64_t(1) << i;
    }
    uint64_t ring_cells(int32_t v) const { return around[slot[size_t(v)]]; }
};

thread_local ball_lists balls;

} // namespace

void nabor_cell(coremesh &mesh, int32_t a, lvector &list) {
    nabor_faces(mesh, a, list, 0, nullptr);
}

void nabor_node_cells(coremesh &mesh, int32_t node, lvector &list) {
    if (node < 1 || node > mesh.NODES) return;
    const lvector &cells = mesh.NODECELLS[node];
    resolved_faces &pass = resolved;
    pass.start(mesh.NCELLS);
    for (int32_t k = 1; k <= cells.length(); ++k)
        nabor_faces(mesh, cells[k], list, pass.done(cells[k]), &pass);
}

namespace {

// nabor_cell for each of the cells in turn, with the lists of their nodes read once. The
// cells of a face are the same set as the three lists' intersection; only their order may
// differ, and no outcome depends on it (two cells are told apart by which is a, more than two
// are only shown). Where the cells are those of the centre node's list, a face through the
// centre is held by cells of that list alone.
void renabor_cells(coremesh &mesh, const lvector &cells, int32_t centre) {
    ball_lists &ball = balls;
    ball.start(mesh.NODES, mesh.NCELLS);
    bool plain = false;
    for (int32_t k = 1; k <= cells.length() && !plain; ++k) {
        const int32_t c = cells[k];
        if (c < 1 || c > mesh.NCELLS) {
            plain = true;
            break;
        }
        for (int32_t j = 1; j <= 4 && !plain; ++j) {
            const int32_t v = mesh.NODIX(c, j);
            if (v >= 1 && v <= mesh.NODES && !ball.add(mesh, v)) plain = true;
        }
    }
    resolved_faces &pass = resolved;
    if (plain) {
        lvector list;
        pass.start(mesh.NCELLS);
        for (int32_t k = 1; k <= cells.length(); ++k)
            nabor_faces(mesh, cells[k], list, pass.done(cells[k]), &pass);
        return;
    }
    const int32_t nodes = mesh.NODES;
    const bool small = centre != 0 && cells.length() <= 64;
    if (small) ball.gather(cells);
    auto common = [&](int32_t p, int32_t q, int32_t r, int32_t two[2]) {
        if (p < 1 || p > nodes || q < 1 || q > nodes || r < 1 || r > nodes) return 0;
        if (small && (p == centre || q == centre || r == centre)) {
            uint64_t held = ball.ring_cells(p) & ball.ring_cells(q) & ball.ring_cells(r);
            const int32_t found = std::popcount(held);
            for (int32_t k = 0; k < 2 && held != 0; ++k, held &= held - 1)
                two[k] = cells[std::countr_zero(held) + 1];
            return found;
        }
        const uint64_t all = ball.bit(p) | ball.bit(q) | ball.bit(r);
        const lvector *shortest = &mesh.NODECELLS[p];
        for (const lvector *other : {&mesh.NODECELLS[q], &mesh.NODECELLS[r]})
            if (other->length() < shortest->length()) shortest = other;
        int32_t found = 0;
        for (int32_t x : *shortest) {
            if (x <= 0 || (ball.of_cell(x) & all) != all) continue;
            if (found < 2) two[found] = x;
            ++found;
        }
        return found;
    };
    pass.start(mesh.NCELLS);
    for (int32_t k = 1; k <= cells.length(); ++k)
        resolve_faces(mesh, cells[k], pass.done(cells[k]), &pass, common);
}

} // namespace

// nabor_node_cells with the lists around the node read once.
void renabor_node(coremesh &mesh, int32_t node) {
    if (node < 1 || node > mesh.NODES) return;
    renabor_cells(mesh, mesh.NODECELLS[node], node);
}

void renabor_cell_list(coremesh &mesh, const lvector &cells) {
    renabor_cells(mesh, cells, 0);
}

void resolve_nabors3(coremesh &mesh, int32_t region) {
    traced trace("coremesh3::resolve_nabors3");
    lvector &scratch = mesh.work_lists[worklists::nabor_scratch];
    resolved_faces &pass = resolved;
    pass.start(mesh.NCELLS);
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        if (region != 0 && mesh.CELLREG[c] != region) continue;
        nabor_faces(mesh, c, scratch, pass.done(c), &pass);
    }
}

// The faces of the four cells, by the table of faces: a's faces 1-3 open onto the new cells,
// each new cell's face 4 is the old face of a it took over.
void split_tet4(coremesh &mesh, int32_t a, int32_t X) {
    traced trace("coremesh3::split_tet4");
    int32_t P1 = mesh.NODIX(a, 1), P2 = mesh.NODIX(a, 2), P3 = mesh.NODIX(a, 3),
            P4 = mesh.NODIX(a, 4);
    int32_t region = mesh.CELLREG[a];
    int32_t outer[4] = {0, mesh.NABOR(a, 1), mesh.NABOR(a, 2), mesh.NABOR(a, 3)};
    int32_t ids[4] = {0, mesh.BDID(a, 1), mesh.BDID(a, 2), mesh.BDID(a, 3)};
    mesh.drop_nodecell(P4, a);
    int32_t g = mesh.new_tet(P2, P4, P3, X, region);
    int32_t h = mesh.new_tet(P3, P4, P1, X, region);
    int32_t l = mesh.new_tet(P1, P4, P2, X, region);
    mesh.NODIX(a, 4) = X;
    mesh.new_nodecell(X, a);
    const int32_t made[4] = {0, g, h, l};
    for (int32_t k = 1; k <= 3; ++k) {
        int32_t c = made[k];
        mesh.CELLMAT[c] = mesh.CELLMAT[a];
        mesh.NABOR(c, 4) = outer[k];
        mesh.fix_nabor(outer[k], a, c);
        mesh.BDID(c, 4) = ids[k];
        mesh.BDID(a, k) = 0;
    }
    // The inner faces: a's face k meets face 2 of made[k]; g, h and l meet each other
    // across their faces 1 and 3.
    mesh.NABOR(a, 1) = g;
    mesh.NABOR(a, 2) = h;
    mesh.NABOR(a, 3) = l;
    mesh.NABOR(g, 2) = a;
    mesh.NABOR(h, 2) = a;
    mesh.NABOR(l, 2) = a;
    mesh.NABOR(g, 1) = h;
    mesh.NABOR(h, 3) = g;
    mesh.NABOR(g, 3) = l;
    mesh.NABOR(l, 1) = g;
    mesh.NABOR(h, 1) = l;
    mesh.NABOR(l, 3) = h;
}

} // namespace coremesh3

// ---- the base mesh's part in the 3D splits ------------------------------------------------

int32_t coremesh::local_node(int32_t cell, locator &at, double a, double b, double c,
                             const int32_t perm[5], int32_t face) {
    double local[4] = {0, 0, 0, 0};
    local[perm[1] - 1] = a;
    local[perm[2] - 1] = b;
    local[perm[3] - 1] = c;
    local[perm[4] - 1] = 1 - a - b - c;
    at.set_local(local);
    dpoint3 point = at.global; // the node arrays may move as the node is added
    int32_t node = new_node(point, CELLREG[cell]);
    local_node_made(node, cell, face, at);
    return node;
}

void coremesh::restore_split_faces(const lvector &old_cells, const lvector &new_cells,
                                   const lmatrix &saved, int32_t key, int32_t row, int32_t M) {
    coremesh3::restore_bdids(*this, saved, old_cells);
    coremesh3::restore_bdids(*this, saved, new_cells);
    // A face of an old cell lies in the old face it came from once M is read as row (the old
    // cells keep key), one of a new cell once M is read as key.
    auto give_halves = [&](const lvector &cells, int32_t as, int32_t r) {
        for (int32_t cell : cells) {
            if (cell <= 0) continue;
            for (int32_t j = 1; j <= 4; ++j) {
                const int32_t *f = basisfun::tet_faces[j];
                int32_t n[3];
                for (int32_t k = 0; k < 3; ++k) {
                    n[k] = NODIX(cell, f[k + 1]);
                    if (n[k] == M) n[k] = as;
                }
                if (coremesh3::same_rotation(saved(r, 1), saved(r, 2), saved(r, 3), n[0], n[1],
                                             n[2]))
                    BDID(cell, j) = saved(r, 4);
            }
        }
    };
    for (int32_t r = 1; r <= saved.rows(); ++r) {
        bool has_key = false, has_row = false;
        for (int32_t k = 1; k <= 3; ++k) {
            has_key = has_key || saved(r, k) == key;
            has_row = has_row || saved(r, k) == row;
        }
        if (!has_key || !has_row) continue;
        give_halves(old_cells, row, r);
        give_halves(new_cells, key, r);
    }
}
