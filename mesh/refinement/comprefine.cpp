// The refinement pass of the computational mesh and the coarsening drivers of lines and
// triangles.
#include "mesh/refinement/comprefine.h"

#include <algorithm>
#include <climits>

#include "baselib/containers/dvector.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/lvector.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh3.h"
#include "mesh/refinement/comprefine3.h"
#include "mesh/refinement/corerefine.h"
#include "problem/pderec.h"
#include "problem/selectrec.h"

namespace {

// The split factor: each half of a split cell holds a quarter of the old measure, so the cap
// keeps a cell at most two splits (and 1 %) above the split limit.
constexpr double split_share = 0.25;
constexpr double cap_factor = 1.01 / (split_share * split_share);

bool flagged(const compmesh &m, int32_t cell, uint16_t bits) {
    return (m.CELLFLAGS[cell] & bits) != 0;
}

// The length n, keeping the storage when it suffices: a pass grows its lists once per cycle,
// never per cell.
template <class V> void fit(V &v, int32_t n) {
    v.resize(n, v.capacity() >= n ? -1 : n + n / 2 + 16);
}

// The grid debug level raised to the refinement's for the pass, and given back after it also
// when the pass ends by an error.
class debug_levels {
public:
    debug_levels() : saved_(debug_switch(dbs_grid)) {
        uint8_t refine = debug_switch(dbs_refine);
        if (refine > saved_) set_debug_switch(dbs_grid, refine);
    }
    ~debug_levels() { set_debug_switch(dbs_grid, saved_); }
    debug_levels(const debug_levels &) = delete;
    debug_levels &operator=(const debug_levels &) = delete;

private:
    uint8_t saved_;
};

// The pass's work vector: one of the problem's pool, given back at the end, or the mesh's own
// for a mesh of no run.
class work_vector {
public:
    explicit work_vector(compmesh &m)
        : pool_(m.problem ? &m.problem->work_vectors : nullptr),
          vector_(pool_ ? pool_->get_work(0, m.NCELLS) : &m.refine_work) {}
    ~work_vector() {
        if (pool_) pool_->return_work(vector_);
    }
    work_vector(const work_vector &) = delete;
    work_vector &operator=(const work_vector &) = delete;
    dvector &operator*() { return *vector_; }

private:
    dvectorpool *pool_;
    dvector *vector_;
};

int32_t merge_at(compmesh &m, int32_t cell, double limit) {
    switch (m.dimension) {
    case 1:
        return comprefine::merge_line_at(m, cell, limit);
    case 2:
        return comprefine::merge_tri_at(m, cell, limit);
    default:
        return comprefine3::merge_tet_at(m, cell, limit);
    }
}

// What the split of the cell did within the room it has: 1 changed the mesh, 0 left it as it
// was (a triangle that no side of qualifies), held_back would have passed the room.
int32_t split_at(compmesh &m, int32_t cell, int32_t room) {
    switch (m.dimension) {
    case 1:
        return corerefine::split_line(m, cell, room) > 0 ? 1 : corerefine::held_back;
    case 2: {
        const int32_t result = corerefine::split_tri(m, cell, 1, room);
        return result == corerefine::held_back ? result : result > 0 ? 1 : 0;
    }
    default:
        return comprefine3::subdivide3(m, cell, room);
    }
}

// The shared rules of a merge: a live cell within the limit whose last split made the node,
// neither split nor merged in this pass (a survivor of one merge is not absorbed into another
// as the partner of a later driver).
bool may_merge(const compmesh &m, int32_t cell, int32_t node, double limit) {
    if (cell < 1 || cell > m.NCELLS || !m.cell_live(cell)) return false;
    if (flagged(m, cell, meshbits::split_cell | meshbits::merged_cell)) return false;
    if (!(m.MEASURE[cell] <= limit)) return false;
    const lvector &codes = m.SPLITNODE[cell];
    if (codes.length() == 0) return false;
    int32_t low = codes[codes.length()] & 15;
    return low >= 1 && low <= m.nodes_per_cell && m.NODIX(cell, low) == node;
}

// The driver's own cell: live, not split in this pass, with a split to undo; its last split
// node, or 0.
int32_t driver_node(const compmesh &m, int32_t cell) {
    if (cell < 1 || cell > m.NCELLS || !m.cell_live(cell)) return 0;
    if (flagged(m, cell, meshbits::split_cell)) return 0;
    const lvector &codes = m.SPLITNODE[cell];
    if (codes.length() == 0) return 0;
    int32_t low = codes[codes.length()] & 15;
    if (low < 1 || low > m.nodes_per_cell) return 0;
    return m.NODIX(cell, low);
}

int32_t member(const compmesh &m, int32_t cell) {
    const lvector &codes = m.SPLITNODE[cell];
    return codes[codes.length()] >> 4;
}

// The cells of the node in member order (1..count), or false when they are not the family of
// one split: every member number from 1 to count exactly once.
bool family(const compmesh &m, int32_t node, int32_t members[5]) {
    const lvector &cells = m.NODECELLS[node];
    int32_t count = cells.length();
    for (int32_t k = 0; k < 5; ++k)
        members[k] = 0;
    for (int32_t c : cells) {
        int32_t k = member(m, c);
        if (k < 1 || k > count || members[k] != 0) return false;
        members[k] = c;
    }
    return true;
}

// The pattern of the basis for the cells listed at the node in member order.
void merge_tri_pattern(compmesh &m, int32_t node, int32_t count) {
    bool inner = count == 4;
    switch (m.basis) {
    case basisfun::tri3:
        inner ? corerefine::merge_tri3_inner(m, node) : corerefine::merge_tri3_edge(m, node);
        return;
    case basisfun::tri6:
        inner ? corerefine::merge_tri6_inner(m, node) : corerefine::merge_tri6_edge(m, node);
        return;
    case basisfun::tri9:
        inner ? corerefine::merge_tri9_inner(m, node) : corerefine::merge_tri9_edge(m, node);
        return;
    default:
        Thrower::internal_error("Bad Merge Basis");
    }
}

} // namespace

namespace comprefine {

int32_t count_splits(const compmesh &mesh, double split_limit, double merge_limit) {
    return corerefine::count_splits(mesh, split_limit, merge_limit, mesh.MEASURE);
}

int32_t refine(compmesh &m, double S, double merge_limit, int32_t node_limit, uint8_t merge) {
    traced trace("comprefine::refine");
    debug_levels levels;
    work_vector held(m);
    dvector &work = *held;
    lvector &index = m.refine_order;
    Progress *progress = m.problem ? m.problem->progress() : nullptr;
    // No cell's measure counts above the cap; the split and merge marks of the last pass are
    // cleared.
    double cap = S * cap_factor;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        m.CELLFLAGS[c] =
            static_cast<uint16_t>(m.CELLFLAGS[c] & ~(meshbits::split_cell | meshbits::merged_cell));
        if (m.MEASURE[c] > cap) m.MEASURE[c] = cap;
    }
    double limit = merge_limit;
    int32_t merged = 0, splits = 0;
    // The node limit holds for the mesh the pass leaves: each split is given the room left
    // below it, and the first that does not fit ends the cycle's splits.
    bool limited = false;
    for (;;) {
        limited = false;
        // Cells in order of their measure, smallest first.
        int32_t n = m.NCELLS;
        fit(work, n);
        for (int32_t c = 1; c <= n; ++c)
            work[c] = m.MEASURE[c];
        work.sort_index(index);
        // Merge the smallest cells, below the merge limit.
        if (merge) {
            for (int32_t i = 1; i <= n; ++i) {
                int32_t c = index[i];
                if (work[c] > limit) break;
                if (!m.cell_live(c) || flagged(m, c, meshbits::split_cell | meshbits::merged_cell))
                    continue;
                if (!(limit > m.MEASURE[c])) continue;
                merged += merge_at(m, c, limit);
            }
        }
        if (progress) progress->update(0);
        int32_t live = m.NODES - m.dead_nodes;
        // Split from the largest measure down, while the node count allows.
        int32_t count = 0;
        double V = 0;
        for (int32_t j = n; j >= 1; --j) {
            V = work[index[j]];
            if (V < S) break;
            ++count;
        }
        if (progress) progress->start("Refine Mesh", count, false);
        int32_t step = count / 20 + 1;
        // A cell that no side of qualifies stays unsplit; it does not count as a split
        // of the cycle, or a mesh holding one would cycle for ever.
        int32_t cycle_splits = 0, visited = 0;
        for (int32_t j = n; j >= 1; --j) {
            int32_t c = index[j];
            V = work[c];
            if (work[c] < S) break;
            if (++visited % step == 0 && progress) progress->increment(step);
            if (m.cell_live(c) && !flagged(m, c, meshbits::merged_cell) && m.MEASURE[c] > S) {
                const int64_t room = int64_t(node_limit) - live;
                const int32_t cells = m.NCELLS;
                const int32_t made =
                    room > 0 ? split_at(m, c, int32_t(std::min<int64_t>(room, INT32_MAX)))
                             : corerefine::held_back;
                live = m.NODES - m.dead_nodes;
                if (made == corerefine::held_back) {
                    // The pairs of a chain split before the one held back stay split.
                    if (m.NCELLS > cells) ++splits;
                    limited = true;
                    break;
                }
                ++splits;
                if (made > 0) ++cycle_splits;
            }
            if ((j & 255) == 0 && m.problem) m.problem->poll_interrupt();
        }
        // Each cycle merges more; it repeats while splits are made and the largest measure left is
        // large enough.
        limit *= 1.5;
        if (progress) progress->update(count);
        if (cycle_splits == 0 || !(0.5 * V >= limit)) break;
    }
    m.node_limit_met = limited ? 1 : 0;
    // The nodes of sides split on a curved wall went onto the wall, which can turn a thin cell
    // over as it did the first mesh's.
    if (splits > 0 && m.dimension == 3 && m.curvegrid && !m.timedep)
        compmesh3::keep_cells_upright(m);
    // Compress once the dead cells or nodes pass the share allowed.
    double share = m.problem ? m.problem->select.deadshare : 0.0;
    if (merged > 0 && (m.dead_cells > m.NCELLS * share || m.dead_nodes > share * m.NODES)) {
        m.node_compress(m.ULIST);
        m.acell_compress();
    }
    return splits + merged;
}

int32_t line_merge_ok(compmesh &m, int32_t node, double limit) {
    const lvector &cells = m.NODECELLS[node];
    if (cells.length() != 2) return 0;
    for (int32_t c : cells)
        if (!may_merge(m, c, node, limit)) return 0;
    return 1;
}

int32_t merge_line_at(compmesh &m, int32_t cell, double limit) {
    traced trace("comprefine::merge_line_at");
    int32_t node = driver_node(m, cell);
    if (node == 0 || !line_merge_ok(m, node, limit)) return 0;
    return corerefine::merge_line(m, node);
}

int32_t tri_merge_ok(compmesh &m, int32_t node, double limit) {
    if (node < 1 || node > m.NODES || !m.node_live(node)) return 0;
    const lvector &cells = m.NODECELLS[node];
    int32_t count = cells.length();
    if (count != 2 && count != 4) return 0;
    for (int32_t c : cells)
        if (!may_merge(m, c, node, limit)) return 0;
    int32_t members[5];
    if (!family(m, node, members)) return 0;
    // The patterns read the family from the node's list.
    for (int32_t k = 1; k <= count; ++k)
        m.NODECELLS[node][k] = members[k];
    return 1;
}

int32_t merge_tri_at(compmesh &m, int32_t cell, double limit) {
    traced trace("comprefine::merge_tri_at");
    int32_t N = driver_node(m, cell);
    if (N == 0 || !tri_merge_ok(m, N, limit)) return 0;
    int32_t count = m.NODECELLS[N].length();
    if (count == 4) {
        merge_tri_pattern(m, N, 4);
        return 2;
    }
    // A split node on a periodic or jump boundary merges only together with its image.
    int32_t image = m.imaging ? m.image_of(N) : 0;
    if (image <= 0 || image == N) {
        merge_tri_pattern(m, N, 2);
        return 1;
    }
    if (!tri_merge_ok(m, image, limit) || m.NODECELLS[image].length() != 2) return 0;
    const lvector &members = m.NODECELLS[N], &image_members = m.NODECELLS[image];
    // Survivors are the old cells (member 2), absorbed the new ones (member 1). Each survivor's
    // periodic side keeps its place in the row: it is linked to the other survivor once both
    // sides are merged.
    int32_t s = members[2], x = members[1], s2 = image_members[2], x2 = image_members[1];
    int32_t side = m.nabor_index(s, -x2), image_side = m.nabor_index(s2, -x);
    merge_tri_pattern(m, N, 2);
    merge_tri_pattern(m, image, 2);
    if (side > 0) m.NABOR(s, side) = -s2;
    if (image_side > 0) m.NABOR(s2, image_side) = -s;
    return 2;
}

} // namespace comprefine
