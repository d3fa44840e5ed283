// Edge splits of tetrahedral computational meshes with their periodic images, and the merges
// that undo them.
#include "mesh/refinement/comprefine3.h"

#include <cstdio>

#include "baselib/containers/lvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh3.h"
#include "mesh/model/coremesh3.h"
#include "mesh/model/worklists.h"
#include "mesh/refinement/corerefine.h"

namespace {

using coremesh3::edge_ends;
using coremesh3::edge_name;
using coremesh3::third_position;

bool flagged(const compmesh &m, int32_t cell, uint16_t bits) {
    return (m.CELLFLAGS[cell] & bits) != 0;
}

bool waiting(const lvector &stack, int32_t base, int32_t cell) {
    for (int32_t i = base + 1; i <= stack.length(); ++i)
        if (stack[i] == cell) return true;
    return false;
}

// Restores the length of the work list when the split that grew it ends, also by an error.
class list_mark {
public:
    explicit list_mark(lvector &list) : list_(list), length_(list.length()) {}
    ~list_mark() {
        if (list_.length() > length_) list_.resize(length_, -1);
    }
    list_mark(const list_mark &) = delete;
    list_mark &operator=(const list_mark &) = delete;
    int32_t base() const { return length_; }

private:
    lvector &list_;
    int32_t length_;
};

int32_t split_ring(compmesh &m, int32_t key, int32_t row, const lvector &ring, const lvector &names,
                   int32_t closure) {
    switch (m.basis) {
    case basisfun::tet4:
        return corerefine::split_ring4(m, key, row, ring, names, closure);
    case basisfun::tet10:
        return corerefine::split_ring10(m, key, row, ring, names, closure);
    case basisfun::tet20:
        return corerefine::split_ring20(m, key, row, ring, names, closure);
    default:
        Thrower::internal_error("BAD BASIS SELECTOR");
    }
}

// Whether the domain edge or face the split edge key-row lies on (the face through key and
// the new node M where no edge holds both ends) is periodic or a jump boundary.
bool image_split_wanted(compmesh &m, int32_t key, int32_t row, int32_t M) {
    const domain *d = m.owner_domain;
    if (!d) return false;
    if (int32_t e = m.common_edge(key, row); e > 0) {
        const edgerec &edge = d->edge_list[e];
        return edge.periodic > 0 || edge.rimage > 0 || (edge.flags & edgeflag::jump) != 0;
    }
    int32_t f = compmesh3::common_face(m, key, M);
    if (f <= 0 || !d->faces.has(f)) return false;
    const auto &face = d->faces[f];
    return face.periodic > 0 || face.rimage > 0 || face.jump != 0;
}

// Whether the domain face is a jump boundary that no periodic map pairs: the cells on its two
// sides hold twin nodes at the same places.
bool jump_face(const compmesh &m, int32_t f) {
    const domain *d = m.owner_domain;
    return d && d->faces.has(f) && d->faces[f].jump != 0 && m.face_record(f) == 0;
}

// Whether the node is one of a pair split at a jump and lies on a periodic face as well (on the
// line where a contact meets a periodic wall): IMAGE names its twin, and its image across the
// map is another node again.
bool split_on_map(const compmesh &m, int32_t node) {
    const domain *d = m.owner_domain;
    if (!d || m.dimension != 3 || node < 1 || node > m.NODES ||
        !(m.NODEFLAGS[node] & meshbits::jump_pair))
        return false;
    const int32_t k = m.KINDEX[node];
    const lvector *faces = nullptr;
    if (m.NODEKIND[node] == meshbits::edge && k >= 1 && k <= d->edge_list.count)
        faces = &d->edge_list[k].faces;
    else if (m.NODEKIND[node] == meshbits::joint && k >= 1 && k <= d->joints.count)
        faces = &d->joints[k].face_list;
    if (!faces) return false;
    for (int32_t f : *faces) {
        const int32_t p = m.face_record(f);
        if (p >= 1 && p <= d->periodic_records.count &&
            d->periodic_records[p].kind != periodkind::top_to_bottom)
            return true;
    }
    return false;
}

// Whether IMAGE alone cannot name the images of an edge with this end: the end lies on two
// maps, or on a map and a jump.
bool many_images(const compmesh &m, int32_t node) {
    return m.on_two_maps(node) || split_on_map(m, node);
}

// ---- splits along the corner of two maps ----------------------------------------------------
//
// A node on the column over a plan corner periodic in two directions has an image under each
// map and one under both, but IMAGE names one of them only (the chain the matching made, which
// ends at the image of two). A node where a contact meets a periodic wall has a twin across
// the jump and an image across the map, and the twin has an image of its own. An edge there
// finds its images through the links of its ring's periodic and jump faces, each periodic face
// under its own map, and the images of those in turn.

// The image a2-b2 of the edge a-b across the periodic or jump face `side` of cell c: the
// vertices of the linked face nearest the mapped ends, under whichever way of the face's map
// carries them there (across a jump, the twins in the same places). False where the face is
// neither.
bool image_across(compmesh &m, int32_t c, int32_t side, int32_t a, int32_t b, int32_t &a2,
                  int32_t &b2) {
    const domain &d = *m.owner_domain;
    const int32_t p = m.face_record(m.BDID(c, side));
    const bool jump = jump_face(m, m.BDID(c, side));
    if (!jump && (p < 1 || p > d.periodic_records.count)) return false;
    const int32_t x = -m.NABOR(c, side);
    if (x < 1 || x > m.NCELLS) return false;
    const int32_t back = m.nabor_index(x, -c);
    if (back < 1 || back > 4) m.trace.mismatch();
    drotation same;
    same.set_identity();
    const drotation *to = &same, *from = &same;
    if (!jump) {
        to = &d.periodic_records[p].warp_to;
        from = &d.periodic_records[p].warp_from;
    }
    double best = 1e300;
    for (const drotation *warp : {to, from}) {
        int32_t found[2] = {0, 0};
        double sum = 0;
        for (int32_t e = 0; e < 2; ++e) {
            dpoint3 mapped;
            warp->apply(mapped, m.POS[e == 0 ? a : b]);
            double nearest = 1e300;
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t v = m.NODIX(x, basisfun::tet_faces[back][k]);
                const double d2 = mapped.distance2(m.POS[v]);
                if (d2 < nearest) {
                    nearest = d2;
                    found[e] = v;
                }
            }
            sum += nearest;
        }
        if (sum < best) {
            best = sum;
            a2 = found[0];
            b2 = found[1];
        }
    }
    // The image nodes stand where the map puts the nodes; anything far off is a wrong link.
    if (a2 == b2 || best > 1e-4 * m.POS[a].distance2(m.POS[b])) m.trace.mismatch();
    return true;
}

struct corner_ring {
    int32_t key = 0, row = 0, M = 0;
    btrace trace;
};

// The new nodes on the column edge of ring i take their images as the matching gave the old
// ones: the node on the image edge where the edge's map puts them, and on the edge that is the
// image of two, the node whose image they are. A column on a jump (where a contact meets two
// wall faces) keeps the twins its jump links made.
void image_column_nodes(compmesh &m, const corner_ring *rings, int32_t count) {
    const domain &d = *m.owner_domain;
    auto each_new = [&m, rings](int32_t i, int32_t e, auto visit) {
        for (int32_t c : m.NODECELLS[rings[i].M])
            for (int32_t k = 1; k <= m.nodes_per_cell; ++k) {
                const int32_t x = m.NODIX(c, k);
                if (x == rings[i].key || x == rings[i].row) continue;
                if (m.NODEFLAGS[x] & meshbits::jump_pair) continue;
                if (m.NODEKIND[x] == meshbits::edge && m.KINDEX[x] == e) visit(x);
            }
    };
    for (int32_t pass = 0; pass < 2; ++pass)
        for (int32_t i = 0; i < count; ++i) {
            const int32_t e = m.common_edge(rings[i].key, rings[i].row);
            if (e < 1 || e > d.edge_list.count || !m.on_two_maps(rings[i].M)) continue;
            const edgerec &edge = d.edge_list[e];
            const bool master = edge.pimage == 0;
            if ((pass == 0) == master) continue;
            const int32_t target = master ? edge.rimage : edge.pimage;
            const int32_t p = edge.periodic;
            if (!master && (p < 1 || p > d.periodic_records.count)) m.trace.mismatch();
            each_new(i, e, [&](int32_t x) {
                dpoint3 mapped;
                if (!master) d.periodic_records[p].warp_to.apply(mapped, m.POS[x]);
                int32_t best = 0;
                double nearest = 1e300;
                for (int32_t j = 0; j < count; ++j)
                    each_new(j, target, [&](int32_t y) {
                        if (master) {
                            if (m.IMAGE[y] == x) best = y;
                            return;
                        }
                        const double d2 = mapped.distance2(m.POS[y]);
                        if (d2 < nearest) {
                            nearest = d2;
                            best = y;
                        }
                    });
                if (best == 0) m.trace.mismatch();
                m.IMAGE[x] = best;
            });
        }
}

void link_traced(compmesh &m);

constexpr int32_t most_rings = 4;

// The edge key-row and its images, found across the periodic and jump faces of the rings,
// each periodic face under its own map (a column edge has three: under each map and under
// both; an edge where a contact meets a wall has its twin, its image and its twin's image),
// into rings; every two rings that face each other across a face into links, the links across
// jumps first (their new nodes are twins before any map pairs nodes). Returns the number of
// rings.
int32_t find_images(compmesh &m, int32_t key, int32_t row, corner_ring *rings, int32_t (*links)[2],
                    int32_t &link_count) {
    bool across_jump[most_rings] = {};
    int32_t count = 1;
    link_count = 0;
    rings[0].key = key;
    rings[0].row = row;
    lvector cells, labels;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = rings[i].key, r = rings[i].row;
        if (corerefine::order_cells(m, cells, labels, k, r) < -1 || cells.length() == 0)
            m.trace.mismatch();
        for (int32_t c : cells) {
            if (c <= 0) continue;
            for (int32_t side = 1; side <= 4; ++side) {
                const int32_t opposite = m.NODIX(c, side);
                if (opposite == k || opposite == r || m.NABOR(c, side) >= 0) continue;
                int32_t k2 = 0, r2 = 0;
                if (!image_across(m, c, side, k, r, k2, r2)) continue;
                int32_t j = 0;
                while (j < count && !(rings[j].key == k2 && rings[j].row == r2)) {
                    if (rings[j].key == r2 && rings[j].row == k2) m.trace.mismatch();
                    ++j;
                }
                if (j == i) m.trace.mismatch();
                if (j == count) {
                    if (count == most_rings) m.trace.mismatch();
                    rings[count].key = k2;
                    rings[count].row = r2;
                    ++count;
                }
                bool known = false;
                for (int32_t l = 0; l < link_count; ++l)
                    known = known || (links[l][0] == j && links[l][1] == i) ||
                            (links[l][0] == i && links[l][1] == j);
                if (known) continue;
                if (link_count == most_rings) m.trace.mismatch();
                links[link_count][0] = i;
                links[link_count][1] = j;
                across_jump[link_count] = jump_face(m, m.BDID(c, side));
                ++link_count;
            }
        }
    }
    int32_t ordered[most_rings][2], placed = 0;
    for (bool jump : {true, false})
        for (int32_t l = 0; l < link_count; ++l)
            if (across_jump[l] == jump) {
                ordered[placed][0] = links[l][0];
                ordered[placed][1] = links[l][1];
                ++placed;
            }
    for (int32_t l = 0; l < link_count; ++l) {
        links[l][0] = ordered[l][0];
        links[l][1] = ordered[l][1];
    }
    return count;
}

// An edge on the corner of two maps: its ring and the rings of its images each split, then
// every two rings that face each other linked.
void split_at_corner(compmesh &m, int32_t key, int32_t row, lvector &ring, lvector &names,
                     int32_t closure) {
    corner_ring rings[most_rings];
    int32_t links[most_rings][2];
    int32_t link_count = 0;
    const int32_t count = find_images(m, key, row, rings, links, link_count);
    for (int32_t i = 0; i < count; ++i) {
        int32_t shape = closure;
        if (i > 0) {
            shape = corerefine::order_cells(m, ring, names, rings[i].key, rings[i].row);
            if (shape < -1) Thrower::internal_error("Mesh Refinement Error (Hourglass links)");
            if (ring.length() == 0) m.trace.mismatch();
        }
        m.trace.clear();
        rings[i].M = split_ring(m, rings[i].key, rings[i].row, ring, names, shape);
        rings[i].trace = m.trace;
    }
    for (int32_t l = 0; l < link_count; ++l) {
        const corner_ring &a = rings[links[l][0]], &b = rings[links[l][1]];
        btrace &t = m.trace;
        t = a.trace;
        // Both splits keep the edge's first end in the old cell, or neither does.
        if ((t.left_leg[0] == a.key) != (b.trace.left_leg[0] == b.key)) t.mismatch();
        t.right_count = b.trace.left_count;
        for (int32_t k = 0; k < 2; ++k)
            t.right_leg[k] = b.trace.left_leg[k];
        for (int32_t k = 0; k < btrace::capacity; ++k) {
            t.right_a[k] = b.trace.left_a[k];
            t.right_b[k] = b.trace.left_b[k];
            t.right_a_side[k] = b.trace.left_a_side[k];
            t.right_b_side[k] = b.trace.left_b_side[k];
        }
        link_traced(m);
    }
    image_column_nodes(m, rings, count);
}

// The nodes that split_with_image makes for the edge key-row with its ring: the ring's, and
// those of the rings of the edge's images. An image's ring is counted wherever the edge has a
// distinct image, also where the split turns out not to need it: the count is what the split
// may make at most.
int32_t split_nodes(compmesh &m, int32_t key, int32_t row, const lvector &ring, int32_t closure) {
    int32_t nodes = corerefine::ring_split_nodes(m.basis, ring, closure);
    if (!m.imaging) return nodes;
    lvector cells, labels;
    if (many_images(m, key) || many_images(m, row)) {
        corner_ring rings[most_rings];
        int32_t links[most_rings][2];
        int32_t link_count = 0;
        const int32_t count = find_images(m, key, row, rings, links, link_count);
        for (int32_t i = 1; i < count; ++i) {
            const int32_t shape =
                corerefine::order_cells(m, cells, labels, rings[i].key, rings[i].row);
            nodes += corerefine::ring_split_nodes(m.basis, cells, shape);
        }
        return nodes;
    }
    const int32_t e = m.image_of(key), f = m.image_of(row);
    if (!((e != 0 && e != key) || (f != 0 && f != row))) return nodes;
    const int32_t shape =
        corerefine::order_cells(m, cells, labels, e != 0 ? e : key, f != 0 ? f : row);
    return nodes + corerefine::ring_split_nodes(m.basis, cells, shape);
}

// Steps 3 and 4 of a split: the ring of key-row split, then the image edge's.
void split_with_image(compmesh &m, int32_t key, int32_t row, lvector &ring, lvector &names,
                      int32_t closure) {
    if (m.imaging && (many_images(m, key) || many_images(m, row))) {
        split_at_corner(m, key, row, ring, names, closure);
        return;
    }
    m.trace.clear();
    int32_t M = split_ring(m, key, row, ring, names, closure);
    // A periodic or jump image of the edge splits as well.
    if (!m.imaging) return;
    int32_t e = m.image_of(key), f = m.image_of(row);
    if (e == 0 && f == 0) return;
    bool distinct = (e != 0 && e != key) || (f != 0 && f != row);
    if (distinct) {
        if (!image_split_wanted(m, key, row, M)) return;
        int32_t image_key = e != 0 ? e : key, image_row = f != 0 ? f : row;
        int32_t image_closure = corerefine::order_cells(m, ring, names, image_key, image_row);
        if (image_closure < -1) Thrower::internal_error("Mesh Refinement Error (Hourglass links)");
        if (ring.length() == 0) m.trace.mismatch();
        m.trace.flip();
        split_ring(m, image_key, image_row, ring, names, image_closure);
        comprefine3::periodic_split3(m);
        return;
    }
    const btrace &t = m.trace;
    if (t.left_count != 2) return;
    int32_t A1 = t.left_a[0], s1 = t.left_a_side[0], A2 = t.left_a[1], s2 = t.left_a_side[1];
    if (m.NABOR(A1, s1) != -A2 || m.NABOR(A2, s2) != -A1) return;
    m.NABOR(t.left_b[0], t.left_b_side[0]) = -t.left_b[1];
    m.NABOR(t.left_b[1], t.left_b_side[1]) = -t.left_b[0];
}

// Pairs two nodes facing each other across a periodic face, or across a jump face (twins).
void pair_images(compmesh &m, int32_t a, int32_t b, bool jump) {
    if (a <= 0 || b <= 0 || a > m.IMAGE.length() || b > m.IMAGE.length()) return;
    if (jump) {
        m.NODEFLAGS[a] |= meshbits::jump_pair;
        m.NODEFLAGS[b] |= meshbits::jump_pair;
    } else if (m.on_two_maps(a) || m.on_two_maps(b)) {
        // A node on two maps keeps its chain of images: two faces under different maps pair
        // it with two different nodes, neither of them both ways.
        return;
    } else if ((m.NODEFLAGS[a] | m.NODEFLAGS[b]) & meshbits::jump_pair) {
        // A node where a jump meets the wall keeps its twin; its image across the map is the
        // mesh's to look up.
        return;
    }
    m.IMAGE[a] = b;
    m.IMAGE[b] = a;
}

// Pairs the nodes of face s of cell A with those of face t of cell B: the vertex `anchor` of
// A with `anchor2` of B, the vertex `fresh` with `fresh2`, the third with the third, and the
// side and centre nodes by the vertices they lie between.
void pair_faces(compmesh &m, int32_t A, int32_t s, int32_t B, int32_t t, int32_t anchor,
                int32_t anchor2, int32_t fresh, int32_t fresh2) {
    const bool jump = jump_face(m, m.BDID(A, s));
    const int32_t *fa = basisfun::tet_faces[s], *fb = basisfun::tet_faces[t];
    int32_t pa[3] = {0, 0, 0}, pb[3] = {0, 0, 0}; // anchor, fresh, third positions
    for (int32_t k = 1; k <= 3; ++k) {
        int32_t x = m.NODIX(A, fa[k]), y = m.NODIX(B, fb[k]);
        (x == anchor ? pa[0] : x == fresh ? pa[1] : pa[2]) = fa[k];
        (y == anchor2 ? pb[0] : y == fresh2 ? pb[1] : pb[2]) = fb[k];
    }
    for (int32_t k = 0; k < 3; ++k)
        if (pa[k] == 0 || pb[k] == 0) m.trace.mismatch();
    for (int32_t k = 0; k < 3; ++k)
        pair_images(m, m.NODIX(A, pa[k]), m.NODIX(B, pb[k]), jump);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j) {
            if (i == j) continue;
            if (m.basis == basisfun::tet10 && i < j)
                pair_images(m, m.NODIX(A, edge_name(pa[i], pa[j])),
                            m.NODIX(B, edge_name(pb[i], pb[j])), jump);
            if (m.basis == basisfun::tet20)
                pair_images(m, m.NODIX(A, third_position(pa[i], pa[j], 1)),
                            m.NODIX(B, third_position(pb[i], pb[j], 1)), jump);
        }
    if (m.basis == basisfun::tet20) pair_images(m, m.NODIX(A, 16 + s), m.NODIX(B, 16 + t), jump);
}

} // namespace

namespace comprefine3 {

int32_t subdivide3(compmesh &m, int32_t cell, int32_t room) {
    traced trace("comprefine3::subdivide3");
    if (m.basis != basisfun::tet4 && m.basis != basisfun::tet10 && m.basis != basisfun::tet20)
        Thrower::internal_error("BAD BASIS SELECTOR");
    lvector &stack = m.work_lists[worklists::tet_stack];
    lvector &ring = m.work_lists[worklists::ring_cells];
    lvector &names = m.work_lists[worklists::ring_names];
    list_mark mark(stack);
    stack.append(cell);
    // Every round splits a ring or sends a cell that is not yet waiting to the stack: far
    // fewer rounds than this unless the cells' preferences run in a circle no split breaks.
    const int64_t limit = 1000 + 16 * int64_t(m.NCELLS);
    int64_t rounds = 0;
    const int32_t nodes_before = m.NODES;
    while (stack.length() > mark.base()) {
        if (++rounds > limit) Thrower::internal_error("Mesh Refinement Error (Splits Do Not End)");
        int32_t a = stack[stack.length()];
        int32_t name = corerefine::choose_edge3(m, a, 0, 0);
        int32_t key = m.NODIX(a, edge_ends[name][1]), row = m.NODIX(a, edge_ends[name][2]);
        int32_t closure = corerefine::order_cells(m, ring, names, key, row);
        if (closure < -1) Thrower::internal_error("Mesh Refinement Error (Hourglass links)");
        // A ring cell that would rather split another edge goes first; then a starts again.
        if (m.longest_edge_first && !flagged(m, a, meshbits::jump_cell)) {
            int32_t first = 0;
            for (int32_t i = 1; i <= ring.length() && first == 0; ++i) {
                int32_t d = ring[i];
                if (d <= 0 || corerefine::choose_edge3(m, d, key, row) == names[i]) continue;
                if (!waiting(stack, mark.base(), d)) first = d;
            }
            if (first != 0) {
                stack.append(first);
                continue;
            }
        }
        if (room != corerefine::unlimited_room &&
            int64_t(m.NODES) - nodes_before + split_nodes(m, key, row, ring, closure) > room)
            return corerefine::held_back;
        split_with_image(m, key, row, ring, names, closure);
        stack.resize(stack.length() - 1, -1);
    }
    return 1;
}

void periodic_split3(compmesh &m) {
    traced trace("comprefine3::periodic_split3");
    const btrace &t = m.trace;
    for (int32_t k = 0; k < 2; ++k)
        if (t.right_leg[k] != t.left_leg[k] && t.right_leg[k] != m.image_of(t.left_leg[k]))
            m.trace.mismatch();
    link_traced(m);
}

} // namespace comprefine3

namespace {

void link_traced(compmesh &m) {
    const btrace &t = m.trace;
    if (t.left_count != t.right_count) m.trace.mismatch();
    for (int32_t i = 0; i < t.left_count; ++i) {
        int32_t A = t.left_a[i], s = t.left_a_side[i], B = t.left_b[i], u = t.left_b_side[i];
        if (m.NODIX(B, 1) != t.left_leg[1]) Thrower::internal_error("BAD NPL2");
        for (int32_t j = 0; j < t.right_count; ++j) {
            int32_t A2 = t.right_a[j], s2 = t.right_a_side[j];
            int32_t B2 = t.right_b[j], u2 = t.right_b_side[j];
            if (m.NABOR(A, s) != -A2 || m.NABOR(A2, s2) != -A) continue;
            int32_t M = m.NODIX(B, 2), M2 = m.NODIX(B2, 2);
            pair_faces(m, A, s, A2, s2, t.left_leg[0], t.right_leg[0], M, M2);
            m.NABOR(B, u) = -B2;
            m.NABOR(B2, u2) = -B;
            if (m.NODIX(B2, 1) != t.right_leg[1]) Thrower::internal_error("BAD NPR2");
            pair_faces(m, B, u, B2, u2, t.left_leg[1], t.right_leg[1], M, M2);
        }
    }
}

} // namespace

// ---- merging ---------------------------------------------------------------------------------

namespace {

// A node the undone split made leaves the mesh.
void retire(compmesh &m, int32_t node) {
    if (node < 1 || node > m.NODES || !m.node_live(node)) return;
    m.kill_node(node);
    m.dead_nodes += 1;
}

bool holds(const compmesh &m, int32_t cell, int32_t node) {
    for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
        if (m.NODIX(cell, k) == node) return true;
    return false;
}

// The node lists after the kept cell's row changed from `before` and the absorbed cell (row
// `gone`) is about to be cleared.
void relist(compmesh &m, int32_t kept, const int32_t *before, int32_t absorbed,
            const int32_t *gone) {
    int32_t n = m.nodes_per_cell;
    for (int32_t k = 1; k <= n; ++k) {
        int32_t x = before[k];
        if (x > 0 && !holds(m, kept, x) && m.has_nodecell(x, kept)) m.drop_nodecell(x, kept);
    }
    for (int32_t k = 1; k <= n; ++k) {
        int32_t x = gone[k];
        if (x <= 0 || !m.has_nodecell(x, absorbed)) continue;
        if (holds(m, kept, x) && !m.has_nodecell(x, kept))
            m.fix_nodecell(x, absorbed, kept);
        else
            m.drop_nodecell(x, absorbed);
    }
}

void copy_row(const compmesh &m, int32_t cell, int32_t *row) {
    for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
        row[k] = m.NODIX(cell, k);
}

int32_t last_code(const compmesh &m, int32_t cell) {
    const lvector &codes = m.SPLITNODE[cell];
    return codes.length() > 0 ? codes[codes.length()] : 0;
}

// The shared rules of a merge for a ring cell or its partner; the codes are checked apart.
bool within(const compmesh &m, int32_t cell, double limit) {
    return cell >= 1 && cell <= m.NCELLS && m.cell_live(cell) && m.MEASURE[cell] <= limit &&
           m.SPLITNODE[cell].length() > 0 &&
           !flagged(m, cell, meshbits::split_cell | meshbits::merged_cell);
}

// The kept cell's code, read as positions (p of the kept end, q of the split node).
void code_positions(const compmesh &m, int32_t cell, int32_t &p, int32_t &q) {
    int32_t code = last_code(m, cell);
    p = code >> 4;
    q = code & 15;
    if (p < 1 || p > 4 || q < 1 || q > 4 || p == q) Thrower::internal_error("BAD CELL PAIR");
}

// The end of a merge of a kept cell c with its partner o: measures, codes, flags, lists, and o
// cleared.
void absorb(compmesh &m, int32_t c, const int32_t *before, int32_t o, const int32_t *gone,
            int32_t p) {
    // c takes o's outer face (opposite M in o, face 2) in place of its face opposite key.
    int32_t outer = m.NABOR(o, 2);
    m.NABOR(c, p) = outer;
    if (outer != 0) m.fix_nabor(outer, o, c);
    m.BDID(c, p) = m.BDID(o, 2);
    relist(m, c, before, o, gone);
    m.MEASURE[c] += m.MEASURE[o];
    lvector &codes = m.SPLITNODE[c];
    codes.resize(codes.length() - 1, -1);
    m.CELLFLAGS[c] = static_cast<uint16_t>(m.CELLFLAGS[c] | meshbits::merged_cell);
    m.clear_cell(o);
}

} // namespace

namespace comprefine3 {

int32_t ring_merge_ok(compmesh &m, int32_t key, int32_t M, lvector &ring, lvector &partners,
                      lvector &names, double limit) {
    if (key < 1 || key > m.NODES || M < 1 || M > m.NODES) return 0;
    if (partners.length() != 0) partners.resize(0, -1);
    int32_t closure = corerefine::order_cells(m, ring, names, key, M);
    if (closure < -1 || ring.length() == 0) return 0;
    int32_t far_end = 0, members = 0;
    for (int32_t i = 1; i <= ring.length(); ++i) {
        int32_t c = ring[i];
        partners.append(0);
        if (c <= 0) continue;
        if (!within(m, c, limit)) return 0;
        int32_t code = last_code(m, c), p = code >> 4, q = code & 15;
        if (p < 1 || p > 4 || q < 1 || q > 4) return 0;
        if (m.NODIX(c, p) != key || m.NODIX(c, q) != M) return 0;
        int32_t o = m.NABOR(c, p);
        if (o <= 0 || !within(m, o, limit)) return 0;
        if (last_code(m, o) != 1 * 16 + 2 || m.NODIX(o, 2) != M) return 0;
        if (far_end == 0) far_end = m.NODIX(o, 1);
        if (m.NODIX(o, 1) != far_end) return 0;
        partners[i] = o;
        members += 2;
    }
    // Every cell at M belongs to the ring or its partners: M was made by this split alone.
    if (m.NODECELLS[M].length() != members) return 0;
    return 1;
}

int32_t merge_ring10(compmesh &m, const lvector &kept) {
    traced trace("comprefine3::merge_ring10");
    int32_t before[basisfun::max_nodes + 1], gone[basisfun::max_nodes + 1];
    int32_t H = 0, L = 0, count = 0;
    for (int32_t c : kept) {
        if (c <= 0) continue;
        int32_t p, q;
        code_positions(m, c, p, q);
        int32_t o = m.NABOR(c, p);
        if (o <= 0 || last_code(m, o) != 1 * 16 + 2) Thrower::internal_error("BAD CELL PAIR");
        const coremesh3::tet_rotation &t = coremesh3::rotation(p, q);
        int32_t r = t.v[3], s = t.v[4];
        int32_t M = m.NODIX(c, q);
        copy_row(m, c, before);
        copy_row(m, o, gone);
        H = before[edge_name(p, q)];
        L = gone[7];
        int32_t towards_s = before[edge_name(q, s)], towards_r = before[edge_name(q, r)];
        m.NODIX(c, q) = gone[1];
        m.NODIX(c, edge_name(p, q)) = M;
        m.NODIX(c, edge_name(q, r)) = gone[8];
        m.NODIX(c, edge_name(q, s)) = gone[6];
        absorb(m, c, before, o, gone, p);
        retire(m, towards_s);
        retire(m, towards_r);
        ++count;
    }
    retire(m, H);
    retire(m, L);
    return count;
}

int32_t merge_ring20(compmesh &m, const lvector &kept) {
    traced trace("comprefine3::merge_ring20");
    int32_t before[basisfun::max_nodes + 1], gone[basisfun::max_nodes + 1];
    int32_t count = 0, M = 0;
    for (int32_t c : kept) {
        if (c <= 0) continue;
        int32_t p, q;
        code_positions(m, c, p, q);
        int32_t o = m.NABOR(c, p);
        if (o <= 0 || last_code(m, o) != 1 * 16 + 2) Thrower::internal_error("BAD CELL PAIR");
        const coremesh3::tet_rotation &t = coremesh3::rotation(p, q);
        int32_t r = t.v[3], s = t.v[4];
        M = m.NODIX(c, q);
        copy_row(m, c, before);
        copy_row(m, o, gone);
        auto at = [](int32_t u, int32_t v, int32_t third) { return third_position(u, v, third); };
        // The nodes the split made around this cell.
        const int32_t made[] = {before[at(p, q, 1)], gone[at(1, 2, 1)], before[at(q, s, 2)],
                                before[at(q, r, 2)], before[16 + p],    before[16 + r],
                                before[16 + s],      gone[20],          gone[19]};
        int32_t Fx = before[at(q, r, 1)], Fy = before[at(q, s, 1)];
        m.NODIX(c, q) = gone[1];
        m.NODIX(c, at(p, q, 1)) = before[at(p, q, 2)];
        m.NODIX(c, at(p, q, 2)) = gone[at(1, 2, 2)];
        m.NODIX(c, at(q, r, 1)) = gone[at(1, 4, 1)];
        m.NODIX(c, at(q, r, 2)) = gone[at(1, 4, 2)];
        m.NODIX(c, at(q, s, 1)) = gone[at(1, 3, 1)];
        m.NODIX(c, at(q, s, 2)) = gone[at(1, 3, 2)];
        m.NODIX(c, 16 + p) = gone[18];
        m.NODIX(c, 16 + r) = Fy;
        m.NODIX(c, 16 + s) = Fx;
        absorb(m, c, before, o, gone, p);
        for (int32_t x : made)
            retire(m, x);
        ++count;
    }
    retire(m, M);
    for (int32_t c : kept)
        if (c > 0) compmesh3::find_cell_faces(m, c);
    return count;
}

int32_t merge_tet_at(compmesh &m, int32_t cell, double limit) {
    traced trace("comprefine3::merge_tet_at");
    if (cell < 1 || cell > m.NCELLS || !m.cell_live(cell)) return 0;
    if (flagged(m, cell, meshbits::split_cell) || m.SPLITNODE[cell].length() == 0) return 0;
    int32_t code = last_code(m, cell), high = code >> 4, low = code & 15;
    if (high < 1 || high > 4 || low < 1 || low > 4) return 0;
    int32_t key = m.NODIX(cell, high), M = m.NODIX(cell, low);
    if (m.basis == basisfun::tet4) Thrower::internal_error("Merge_tet4");
    if (m.basis != basisfun::tet10 && m.basis != basisfun::tet20)
        Thrower::internal_error("BAD ORDER");
    // A new cell's code names the far end: its ring is that of the far end and M.
    lvector &ring = m.merge_lists[0], &partners = m.merge_lists[1], &names = m.merge_lists[2];
    if (!ring_merge_ok(m, key, M, ring, partners, names, limit)) return 0;
    auto merge_ring = [&m](const lvector &list) {
        return m.basis == basisfun::tet10 ? merge_ring10(m, list) : merge_ring20(m, list);
    };
    // Along the corner of two maps (or of a map and a jump) the split had its images under
    // each, which IMAGE does not name: they are found as the split found them, and all merge
    // or none.
    if (m.imaging && (many_images(m, key) || many_images(m, M))) {
        corner_ring rings[most_rings];
        int32_t links[most_rings][2];
        int32_t link_count = 0;
        const int32_t count = find_images(m, key, M, rings, links, link_count);
        lvector image_rings[most_rings], image_partners[most_rings], image_names[most_rings];
        for (int32_t i = 1; i < count; ++i)
            if (!ring_merge_ok(m, rings[i].key, rings[i].row, image_rings[i], image_partners[i],
                               image_names[i], limit))
                return 0;
        int32_t merged = 0;
        for (int32_t i = 1; i < count; ++i)
            merged += merge_ring(image_rings[i]);
        return merged + merge_ring(ring);
    }
    // The image ring must allow the merge too.
    lvector &image_ring = m.merge_lists[3], &image_partners = m.merge_lists[4];
    lvector &image_names = m.merge_lists[5];
    int32_t image_key = m.imaging ? m.image_of(key) : 0, image_M = m.imaging ? m.image_of(M) : 0;
    bool with_image = image_key > 0 && image_M > 0 && image_M != M;
    if (with_image &&
        !ring_merge_ok(m, image_key, image_M, image_ring, image_partners, image_names, limit))
        return 0;
    int32_t merged = 0;
    if (with_image) merged += merge_ring(image_ring);
    merged += merge_ring(ring);
    return merged;
}

} // namespace comprefine3
