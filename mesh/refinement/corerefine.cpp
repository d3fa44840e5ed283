#include "mesh/refinement/corerefine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "baselib/containers/dvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/element.h"
#include "mesh/model/btrace.h"
#include "mesh/model/worklists.h"
#include "mesh/refinement/splitwork.h"

namespace {

using splitwork::load_work;
using splitwork::new_cell_from;
using splitwork::require_shape;

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

dpoint3 midpoint(const dpoint3 &p, const dpoint3 &q) {
    return dpoint3{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2};
}

double squared_distance(const dpoint3 &p, const dpoint3 &q) {
    double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return dx * dx + dy * dy + dz * dz;
}

btrace *trace_of(coremesh &m) {
    auto *owner = dynamic_cast<btrace_owner *>(&m);
    return owner ? &owner->trace : nullptr;
}

void make_edge_node(coremesh &m, int32_t node, int32_t index) {
    m.NODEKIND[node] = meshbits::edge;
    m.KINDEX[node] = index;
}

// The position of the local point a fraction t of the way from node position x to node
// position y of the mesh's basis, through the parent's element.
dpoint3 place(const element &e, const double *x, const double *y, double t) {
    double local[4];
    basisfun::interpolate_local(local, x, y, t);
    return e.global_point(local);
}

const double *local_of(const coremesh &m, int32_t position) {
    return basisfun::node_local(m.basis, position);
}

// The cells and rows of one pair split: cell a split on the side opposite its vertex q[1],
// neighbour d (0 or below: none) on the side opposite its vertex r[1].
struct pair_split {
    int32_t a, d, a2 = 0, d2 = 0;
    const int32_t *q, *r;
    int32_t V1, U, V3, W = 0;
};

// Steps common to every basis: the two new cells with their neighbours, boundary ids and
// vertices, the new vertex M in place. Node lists are each basis's own.
void link_halves(coremesh &m, pair_split &s, int32_t M) {
    const int32_t *q = s.q, *r = s.r;
    int32_t a = s.a, d = s.d, a2 = s.a2, d2 = s.d2;
    m.NODIX(a2, q[1]) = s.V1;
    m.NODIX(a2, q[2]) = M;
    m.NODIX(a2, q[3]) = s.V3;
    int32_t outer = m.NABOR(a, q[2]);
    m.NABOR(a2, q[1]) = d > 0 ? d2 : 0;
    m.NABOR(a2, q[2]) = outer;
    m.fix_nabor(outer, a, a2);
    m.NABOR(a2, q[3]) = a;
    m.BDID(a2, q[1]) = m.BDID(a, q[1]);
    m.BDID(a2, q[2]) = m.BDID(a, q[2]);
    m.BDID(a2, q[3]) = 0;
    if (d > 0) {
        m.NODIX(d2, r[1]) = s.W;
        m.NODIX(d2, r[2]) = s.V3;
        m.NODIX(d2, r[3]) = M;
        int32_t beyond = m.NABOR(d, r[3]);
        m.NABOR(d2, r[1]) = a2;
        m.NABOR(d2, r[2]) = d;
        m.NABOR(d2, r[3]) = beyond;
        m.fix_nabor(beyond, d, d2);
        m.BDID(d2, r[1]) = m.BDID(d, r[1]);
        m.BDID(d2, r[2]) = 0;
        m.BDID(d2, r[3]) = m.BDID(d, r[3]);
    }
    m.NODIX(a, q[3]) = M;
    m.NABOR(a, q[2]) = a2;
    m.BDID(a, q[2]) = 0;
    if (d > 0) {
        m.NODIX(d, r[2]) = M;
        m.NABOR(d, r[3]) = d2;
        m.BDID(d, r[3]) = 0;
    }
}

// The start of every pair split: the parents loaded, the new cells made.
pair_split begin_split(coremesh &m, int32_t a, int32_t side, int32_t d, int32_t e) {
    pair_split s;
    s.a = a;
    s.d = d;
    s.q = rot[side];
    s.r = d > 0 ? rot[e] : rot[0];
    require_shape(m, load_work(m, 0, a), a);
    if (d > 0) require_shape(m, load_work(m, 1, d), d);
    s.a2 = new_cell_from(m, a);
    if (d > 0) s.d2 = new_cell_from(m, d);
    s.V1 = m.NODIX(a, s.q[1]);
    s.U = m.NODIX(a, s.q[2]);
    s.V3 = m.NODIX(a, s.q[3]);
    if (d > 0) s.W = m.NODIX(d, s.r[1]);
    return s;
}

void end_split(coremesh &m, const pair_split &s) {
    m.tri_split(s.a, s.q, s.d, s.r, s.a2, s.d2, m.work_locators[0], m.work_locators[1]);
}

int32_t split_by_basis(coremesh &m, int32_t a, int32_t side, int32_t d, int32_t e) {
    switch (m.basis) {
    case basisfun::tri3:
        return corerefine::split_pair(m, a, side, d, e);
    case basisfun::tri6:
        return corerefine::split_pair6(m, a, side, d, e);
    case basisfun::tri9:
        return corerefine::split_pair9(m, a, side, d, e);
    default:
        Thrower::internal_error("BAD SPLIT BASIS");
    }
}

// The split side of a lies on a periodic boundary: its image side, on cell image, is split
// alone with the same pattern, and the mesh links the new cells of the two sides. The trace
// holds a's pair on its right side and the image's on its left.
void split_image(coremesh &m, int32_t a, int32_t image) {
    btrace *trace = trace_of(m);
    if (trace) trace->flip();
    int32_t e = m.nabor_index(image, -a);
    if (e == 0) {
        // The link is not reciprocal: there is no image side to split.
        if (trace) trace->mismatch();
        Thrower::internal_error("Special Boundaries don't Match");
    }
    split_by_basis(m, image, e, 0, 0);
    m.periodic_tri_split();
}

// The cells of split_tri waiting for a neighbour to be split first, kept in the mesh's work
// lists: per frame the cell, the side it will be split on and the neighbour split first (0:
// none yet). Each waiting cell is marked, so that a chain that comes back to it is seen. The
// frames above the base belong to this call; whatever is left when the call ends, by a
// return or an error, is unmarked and dropped.
class split_chain {
public:
    explicit split_chain(coremesh &m)
        : mesh_(m), frames_(m.work_lists[worklists::split_stack]),
          marks_(m.work_lists[worklists::split_marks]), base_(frames_.length()) {}
    ~split_chain() {
        while (!empty())
            pop();
    }
    split_chain(const split_chain &) = delete;
    split_chain &operator=(const split_chain &) = delete;

    bool empty() const { return frames_.length() <= base_; }
    int32_t cell() const { return frames_[frames_.length() - 2]; }
    int32_t side() const { return frames_[frames_.length() - 1]; }
    int32_t waiting() const { return frames_[frames_.length()]; }
    void wait_for(int32_t side, int32_t nabor) {
        frames_[frames_.length() - 1] = side;
        frames_[frames_.length()] = nabor;
    }
    bool holds(int32_t cell) const { return cell <= marks_.length() && marks_[cell] != 0; }
    void push(int32_t cell) {
        int32_t had = marks_.length();
        if (had < mesh_.NCELLS) {
            int32_t n = mesh_.NCELLS;
            marks_.resize(n, n > marks_.capacity() ? 2 * n : -1);
            for (int32_t i = had + 1; i <= n; ++i)
                marks_[i] = 0;
        }
        marks_[cell] = 1;
        frames_.append3(cell, 0, 0);
    }
    void pop() {
        int32_t c = cell();
        if (c <= marks_.length()) marks_[c] = 0;
        frames_.resize(frames_.length() - 3, -1);
    }

private:
    coremesh &mesh_;
    lvector &frames_;
    lvector &marks_;
    int32_t base_;
};

} // namespace

namespace corerefine {

int32_t line_split_nodes(int32_t basis) {
    switch (basis) {
    case basisfun::lin3:
        return 2;
    case basisfun::lin4:
        return 3;
    default:
        return 1;
    }
}

int32_t pair_split_nodes(int32_t basis, bool with_neighbour) {
    switch (basis) {
    case basisfun::tri6: // the side node becomes the vertex: the halves' side nodes and the
                         // inner sides' (one in each cell)
        return with_neighbour ? 4 : 3;
    case basisfun::tri9: // the vertex, the halves' two pairs, the inner sides' pairs
        return with_neighbour ? 7 : 5;
    default:
        return 1;
    }
}

int32_t split_cell(coremesh &mesh, int32_t cell) {
    traced trace("corerefine::split_cell");
    switch (mesh.dimension) {
    case 1:
        return split_line(mesh, cell);
    case 2:
        return split_tri(mesh, cell, 1);
    case 3:
        return split_tet(mesh, cell);
    default:
        Thrower::internal_error("BAD BASIS");
    }
}

int32_t count_splits(const coremesh &mesh, double split_limit, double merge_limit,
                     const dvector &values) {
    int32_t n = mesh.NCELLS < values.length() ? mesh.NCELLS : values.length();
    int32_t count = 0;
    for (int32_t c = 1; c <= n; ++c) {
        if (!mesh.cell_live(c)) continue;
        if (values[c] > split_limit || values[c] < merge_limit) ++count;
    }
    return count;
}

int32_t split_line(coremesh &m, int32_t a, int32_t room) {
    traced trace("corerefine::split_line");
    if (m.basis != basisfun::lin2 && m.basis != basisfun::lin3 && m.basis != basisfun::lin4)
        Thrower::internal_error("BAD SPLIT BASIS");
    if (line_split_nodes(m.basis) > room) return held_back;
    load_work(m, 0, a);
    int32_t P = m.NODIX(a, 1), Q = m.NODIX(a, 2);
    // D takes a's end at Q.
    int32_t d = new_cell_from(m, a);
    int32_t beyond = m.NABOR(a, 1);
    m.NABOR(d, 1) = beyond;
    m.fix_nabor(beyond, a, d);
    m.NABOR(a, 1) = d;
    m.NABOR(d, 2) = a;
    m.fix_nodecell(Q, a, d);
    m.BDID(d, 1) = m.BDID(a, 1);
    m.BDID(a, 1) = 0;
    int32_t region = m.CELLREG[a];
    switch (m.basis) {
    case basisfun::lin2: {
        int32_t M = m.new_node(midpoint(m.POS[P], m.POS[Q]), region);
        m.NODEKIND[M] = meshbits::edge;
        m.new_nodecells(M, a, d);
        m.NODIX(a, 2) = M;
        m.NODIX(d, 1) = M;
        m.NODIX(d, 2) = Q;
        break;
    }
    case basisfun::lin3: {
        int32_t K = m.NODIX(a, 3);
        int32_t M1 = m.new_node(midpoint(m.POS[K], m.POS[P]), region);
        int32_t M2 = m.new_node(midpoint(m.POS[K], m.POS[Q]), region);
        make_edge_node(m, M1, m.KINDEX[K]);
        make_edge_node(m, M2, m.KINDEX[K]);
        m.new_nodecell(K, d);
        m.new_nodecell(M1, a);
        m.new_nodecell(M2, d);
        const int32_t first[3] = {P, K, M1}, second[3] = {K, Q, M2};
        for (int32_t k = 1; k <= 3; ++k) {
            m.NODIX(a, k) = first[k - 1];
            m.NODIX(d, k) = second[k - 1];
        }
        break;
    }
    case basisfun::lin4: {
        int32_t C1 = m.NODIX(a, 3), C2 = m.NODIX(a, 4);
        int32_t K = m.new_node(midpoint(m.POS[C1], m.POS[P]), region);
        int32_t M = m.new_node(midpoint(m.POS[C1], m.POS[C2]), region);
        int32_t L = m.new_node(midpoint(m.POS[C2], m.POS[Q]), region);
        for (int32_t n : {K, M, L})
            make_edge_node(m, n, m.KINDEX[C1]);
        m.fix_nodecell(C2, a, d);
        m.new_nodecell(K, a);
        m.new_nodecells(M, a, d);
        m.new_nodecell(L, d);
        const int32_t first[4] = {P, M, K, C1}, second[4] = {M, Q, C2, L};
        for (int32_t k = 1; k <= 4; ++k) {
            m.NODIX(a, k) = first[k - 1];
            m.NODIX(d, k) = second[k - 1];
        }
        break;
    }
    }
    m.line_split(a, d, m.work_locators[0]);
    return 1;
}

int32_t choose_side(coremesh &m, int32_t a, int32_t asker, int32_t any_side) {
    // Squared side lengths, bulged for curved cells.
    double v[4] = {0, 0, 0, 0};
    for (int32_t k = 1; k <= 3; ++k)
        v[k] = squared_distance(m.POS[m.NODIX(a, rot[k][2])], m.POS[m.NODIX(a, rot[k][3])]);
    if (m.basis != basisfun::tri3) m.side_bulge(v + 1, a);
    // The running maximum: a boundary side that sets it leaves the earlier result unless
    // any side may be split.
    double longest = 0;
    int32_t result = 0;
    for (int32_t k = 1; k <= 3; ++k) {
        if (!(v[k] > longest)) continue;
        longest = v[k];
        if (any_side || m.BDID(a, k) == 0) result = k;
    }
    // The side facing the asking neighbour, when nearly as long (0.8 squared).
    if (asker > 0) {
        double near = 0.64 * longest;
        for (int32_t k = 1; k <= 3; ++k)
            if (m.NABOR(a, k) == asker && v[k] > near && (any_side || m.BDID(a, k) == 0)) return k;
        for (int32_t k = 1; k <= 3; ++k)
            if (std::abs(m.NABOR(a, k)) == asker && v[k] > near) result = k;
    }
    return result;
}

int32_t split_tri(coremesh &m, int32_t cell, int32_t any_side, int32_t room) {
    traced trace("corerefine::split_tri");
    split_chain chain(m);
    chain.push(cell);
    int32_t result = 0; // of the frame that ended last
    // Whether the pair split of a across its side with c (with its image across a periodic
    // side) fits in what is left of the room.
    const int32_t nodes_before = m.NODES;
    auto fits = [&](int32_t c) {
        const int32_t made =
            pair_split_nodes(m.basis, c > 0) + (c < 0 ? pair_split_nodes(m.basis, false) : 0);
        return int64_t(m.NODES) - nodes_before + made <= room;
    };
    while (!chain.empty()) {
        int32_t a = chain.cell();
        // 3 (continued). Back from the neighbour split first: when it could not be split and
        // still faces a, the two are split on their shared side; otherwise a's sides have
        // changed and a starts again.
        if (int32_t c = chain.waiting()) {
            int32_t idx = chain.side();
            chain.wait_for(0, 0);
            if (result <= 0 && m.NABOR(a, idx) == c) {
                if (!fits(c)) return held_back;
                result = split_by_basis(m, a, idx, c, m.nabor_index(c, a));
                chain.pop();
                continue;
            }
        }
        // The side of a to split.
        int32_t idx = choose_side(m, a, 0, any_side);
        if (idx == 0) {
            result = 0;
            chain.pop();
            continue;
        }
        int32_t c = m.NABOR(a, idx);
        if (c == -a) {
            result = 0;
            chain.pop();
            continue;
        }
        if (c <= 0) {
            // No neighbour is split with a; a periodic side splits its image.
            if (!fits(c)) return held_back;
            result = split_by_basis(m, a, idx, c, 0);
            if (c < 0) split_image(m, a, -c);
            chain.pop();
            continue;
        }
        // The neighbour splits with a when it would choose the same side; else it is split first.
        int32_t index = choose_side(m, c, a, any_side);
        if (index > 0 && m.NABOR(c, index) == a) {
            if (!fits(c)) return held_back;
            result = split_by_basis(m, a, idx, c, index);
            chain.pop();
            continue;
        }
        if (chain.holds(c)) {
            // c waits for the chain that led here: splitting it with a on their shared side
            // keeps the mesh conforming, and c starts again when its turn comes.
            if (!fits(c)) return held_back;
            result = split_by_basis(m, a, idx, c, m.nabor_index(c, a));
            chain.pop();
            continue;
        }
        chain.wait_for(idx, c);
        chain.push(c);
    }
    return result;
}

int32_t split_pair(coremesh &m, int32_t a, int32_t side, int32_t d, int32_t e) {
    traced trace("corerefine::split_pair");
    pair_split s = begin_split(m, a, side, d, e);
    int32_t M = m.new_node(midpoint(m.POS[s.U], m.POS[s.V3]), m.CELLREG[a]);
    link_halves(m, s, M);
    m.new_nodecell(s.V1, s.a2);
    m.fix_nodecell(s.V3, a, s.a2);
    m.new_nodecells(M, a, s.a2);
    if (d > 0) {
        m.new_nodecell(s.W, s.d2);
        m.fix_nodecell(s.V3, d, s.d2);
        m.new_nodecells(M, d, s.d2);
    }
    if (int32_t id = m.BDID(a, s.q[1]); id > 0) make_edge_node(m, M, id);
    end_split(m, s);
    return M;
}

int32_t split_pair6(coremesh &m, int32_t a, int32_t side, int32_t d, int32_t e) {
    traced trace("corerefine::split_pair6");
    pair_split s = begin_split(m, a, side, d, e);
    const int32_t *q = s.q, *r = s.r;
    const element &ea = m.work_elements[0];
    int32_t M = m.NODIX(a, q[4]), S = m.NODIX(a, q[5]);
    int32_t region = m.CELLREG[a];
    const double *at_v1 = local_of(m, q[1]), *at_u = local_of(m, q[2]);
    const double *at_v3 = local_of(m, q[3]), *at_m = local_of(m, q[4]);
    int32_t N1 = m.new_node(place(ea, at_v1, at_m, 0.5), region);
    int32_t N2 = m.new_node(place(ea, at_u, at_m, 0.5), region);
    int32_t N3 = m.new_node(place(ea, at_m, at_v3, 0.5), region);
    int32_t T = 0, N4 = 0;
    if (d > 0) {
        const element &ed = m.work_elements[1];
        T = m.NODIX(d, r[6]);
        N4 = m.new_node(place(ed, local_of(m, r[1]), local_of(m, r[4]), 0.5), m.CELLREG[d]);
    }
    link_halves(m, s, M);
    m.NODIX(s.a2, q[4]) = N3;
    m.NODIX(s.a2, q[5]) = S;
    m.NODIX(s.a2, q[6]) = N1;
    m.NODIX(a, q[4]) = N2;
    m.NODIX(a, q[5]) = N1;
    m.new_nodecell(s.V1, s.a2);
    m.new_nodecell(M, s.a2);
    m.new_nodecell(N3, s.a2);
    m.new_nodecells(N1, a, s.a2);
    m.new_nodecell(N2, a);
    m.fix_nodecell(s.V3, a, s.a2);
    m.fix_nodecell(S, a, s.a2);
    if (d > 0) {
        m.NODIX(s.d2, r[4]) = N3;
        m.NODIX(s.d2, r[5]) = N4;
        m.NODIX(s.d2, r[6]) = T;
        m.NODIX(d, r[4]) = N2;
        m.NODIX(d, r[6]) = N4;
        m.new_nodecell(M, s.d2);
        m.new_nodecell(N3, s.d2);
        m.new_nodecell(N2, d);
        m.new_nodecell(s.W, s.d2);
        m.new_nodecells(N4, d, s.d2);
        m.fix_nodecell(s.V3, d, s.d2);
        m.fix_nodecell(T, d, s.d2);
    }
    if (int32_t id = m.BDID(a, q[1]); id > 0) {
        make_edge_node(m, N2, id);
        make_edge_node(m, N3, id);
    }
    end_split(m, s);
    return 1;
}

int32_t split_pair9(coremesh &m, int32_t a, int32_t side, int32_t d, int32_t e) {
    traced trace("corerefine::split_pair9");
    pair_split s = begin_split(m, a, side, d, e);
    const int32_t *q = s.q, *r = s.r;
    const element &ea = m.work_elements[0];
    int32_t P1 = m.NODIX(a, q[4]), P2 = m.NODIX(a, q[7]);
    int32_t S1 = m.NODIX(a, q[5]), S2 = m.NODIX(a, q[8]);
    int32_t region = m.CELLREG[a];
    const double *at_v1 = local_of(m, q[1]), *at_u = local_of(m, q[2]);
    const double *at_v3 = local_of(m, q[3]);
    double at_m[4];
    basisfun::interpolate_local(at_m, at_u, at_v3, 0.5);
    const double third = 1.0 / 3.0;
    int32_t M = m.new_node(place(ea, at_u, at_v3, 0.5), region);
    int32_t Q1 = m.new_node(place(ea, at_u, at_m, third), region);
    int32_t Q2 = m.new_node(place(ea, at_v3, at_m, third), region);
    int32_t I1 = m.new_node(place(ea, at_v1, at_m, third), region);
    int32_t I2 = m.new_node(place(ea, at_m, at_v1, third), region);
    int32_t T1 = 0, T2 = 0, J1 = 0, J2 = 0;
    if (d > 0) {
        const element &ed = m.work_elements[1];
        T1 = m.NODIX(d, r[6]);
        T2 = m.NODIX(d, r[9]);
        double at_w[4], at_md[4];
        for (int32_t i = 0; i < 4; ++i)
            at_w[i] = local_of(m, r[1])[i];
        basisfun::interpolate_local(at_md, local_of(m, r[2]), local_of(m, r[3]), 0.5);
        J1 = m.new_node(place(ed, at_w, at_md, third), m.CELLREG[d]);
        J2 = m.new_node(place(ed, at_md, at_w, third), m.CELLREG[d]);
    }
    link_halves(m, s, M);
    const int32_t a2_rows[6][2] = {{4, P2}, {5, S1}, {6, I1}, {7, Q2}, {8, S2}, {9, I2}};
    for (const auto &row : a2_rows)
        m.NODIX(s.a2, q[row[0]]) = row[1];
    const int32_t a_rows[4][2] = {{4, Q1}, {5, I2}, {7, P1}, {8, I1}};
    for (const auto &row : a_rows)
        m.NODIX(a, q[row[0]]) = row[1];
    m.new_nodecell(s.V1, s.a2);
    m.new_nodecell(Q2, s.a2);
    for (int32_t n : {s.V3, S1, P2, S2})
        m.fix_nodecell(n, a, s.a2);
    for (int32_t n : {I1, I2, M})
        m.new_nodecells(n, a, s.a2);
    m.new_nodecell(Q1, a);
    if (d > 0) {
        const int32_t d2_rows[6][2] = {{4, Q2}, {5, J2}, {6, T1}, {7, P2}, {8, J1}, {9, T2}};
        for (const auto &row : d2_rows)
            m.NODIX(s.d2, r[row[0]]) = row[1];
        const int32_t d_rows[4][2] = {{4, P1}, {6, J1}, {7, Q1}, {9, J2}};
        for (const auto &row : d_rows)
            m.NODIX(d, r[row[0]]) = row[1];
        m.new_nodecell(s.W, s.d2);
        m.new_nodecell(Q2, s.d2);
        for (int32_t n : {J1, J2, M})
            m.new_nodecells(n, d, s.d2);
        for (int32_t n : {s.V3, P2, T1, T2})
            m.fix_nodecell(n, d, s.d2);
        m.new_nodecell(Q1, d);
    }
    if (int32_t id = m.BDID(a, q[1]); id > 0) {
        make_edge_node(m, M, id);
        make_edge_node(m, Q1, id);
        make_edge_node(m, Q2, id);
    }
    end_split(m, s);
    return 1;
}

int32_t split_link(coremesh &m, int32_t p, int32_t q) {
    traced trace("corerefine::split_link");
    int32_t a = m.common_cell(p, q), b = m.last_common_cell(p, q);
    int32_t i = m.nabor_index(a, b), j = m.nabor_index(b, a);
    if (i == 0 || j == 0) return 0;
    if (m.BDID(a, i) != 0 || m.BDID(b, j) != 0) return 0;
    return split_pair(m, a, i, b, j);
}

void split_tri3(coremesh &m, int32_t a, int32_t X) {
    traced trace("corerefine::split_tri3");
    int32_t P = m.NODIX(a, 1), Q = m.NODIX(a, 2), R = m.NODIX(a, 3);
    int32_t b = new_cell_from(m, a);
    int32_t c = new_cell_from(m, a);
    lvector &around = m.NODECELLS[X];
    if (around.length() != 0) around.resize(0, -1);
    int32_t across1 = m.NABOR(a, 1), across2 = m.NABOR(a, 2);
    // b = (Q, R, X) takes a's side 1.
    m.NODIX(b, 1) = Q;
    m.NODIX(b, 2) = R;
    m.NODIX(b, 3) = X;
    m.NABOR(b, 1) = c;
    m.NABOR(b, 2) = a;
    m.NABOR(b, 3) = across1;
    m.fix_nabor(across1, a, b);
    m.new_nodecell(Q, b);
    m.new_nodecell(X, b);
    m.fix_nodecell(R, a, b);
    // c = (R, P, X) takes a's side 2.
    m.NODIX(c, 1) = R;
    m.NODIX(c, 2) = P;
    m.NODIX(c, 3) = X;
    m.NABOR(c, 1) = a;
    m.NABOR(c, 2) = b;
    m.NABOR(c, 3) = across2;
    m.fix_nabor(across2, a, c);
    m.new_nodecell(R, c);
    m.new_nodecell(X, c);
    m.new_nodecell(P, c);
    // a = (P, Q, X).
    m.NODIX(a, 3) = X;
    m.NABOR(a, 1) = b;
    m.NABOR(a, 2) = c;
    m.new_nodecell(X, a);
}

void rotate_cell_list(coremesh &m, int32_t node) {
    if (node < 1 || node > m.NODES) return;
    lvector &list = m.NODECELLS[node];
    int32_t n = list.length();
    if (n < 2) return;
    int32_t first = list[1];
    for (int32_t j = 1; j < n; ++j)
        list[j] = list[j + 1];
    list[n] = first;
}

} // namespace corerefine
