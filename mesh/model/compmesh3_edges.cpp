// Edge removal in a tetrahedral mesh and the two scans that repair the long and the flat cells
// the 3D node front leaves. Removing an interior edge takes away the ring of cells around it
// and fills the ring of nodes with triangles, each the common face of two new cells, one on
// each end node of the old edge.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "baselib/geometry/parline3.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh3.h"
#include "mesh/model/coremesh3.h"
#include "mesh/model/cutpolygon.h"
#include "mesh/model/worklists.h"
#include "mesh/refinement/corerefine.h"
#include "problem/selectrec.h"

namespace {

// The volume of a regular tetrahedron of unit edge. A new cell must hold at least a fifth of
// that of the local size, so that a removal never trades a long edge for a sliver.
constexpr double regular_tet = 0.11785;
constexpr double smallest_share = 0.2;

// The interrupt is polled after this many nodes or cells.
constexpr int32_t poll_every = 4096;

// The ends of a tetrahedron's edges 1-6, and its three pairs of opposite edges.
const int32_t edge_ends[7][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};
const int32_t opposite_edges[3][2] = {{1, 4}, {2, 5}, {3, 6}};

// The new cells are written on their four vertices only: edge and face nodes of a higher
// order mesh would be left behind on the old cells, so only four-node tetrahedra are edited.
bool straight_tets(const coremesh &m) {
    return m.dimension == 3 && m.nodes_per_cell == 4;
}

void empty(lvector &list) {
    if (list.length() != 0) list.resize(0, -1);
}

// The node's wanted spacing; 0 where the mesh keeps none.
double node_size(const compmesh &m, int32_t node) {
    return node >= 1 && node <= m.SCALE.length() ? m.SCALE[node] : 0;
}

int32_t milliseconds_since(clock_t started) {
    return int32_t((clock() - started) * 1000 / CLOCKS_PER_SEC);
}

// The vertex of the cell other than a, b and the given node (0 for none).
int32_t other_vertex(const coremesh &m, int32_t cell, int32_t a, int32_t b, int32_t given) {
    for (int32_t k = 1; k <= 4; ++k) {
        int32_t v = m.NODIX(cell, k);
        if (v != a && v != b && v != given) return v;
    }
    return 0;
}

bool holds_vertex(const coremesh &m, int32_t cell, int32_t node) {
    for (int32_t k = 1; k <= 4; ++k)
        if (m.NODIX(cell, k) == node) return true;
    return false;
}

// The nodes around the edge a-b from its cells in rotational order: node j is shared by cells
// j - 1 and j, node 1 by the last cell and the first.
void ring_nodes(const coremesh &m, const lvector &cells, int32_t a, int32_t b, lvector &ring) {
    empty(ring);
    const int32_t n = cells.length();
    int32_t X = other_vertex(m, cells[1], a, b, 0);
    int32_t Y = other_vertex(m, cells[1], a, b, X);
    if (!holds_vertex(m, cells[n], X)) {
        if (!holds_vertex(m, cells[n], Y)) Thrower::internal_error("Can't Orient Node Ring!");
        std::swap(X, Y);
    }
    ring.append(X);
    ring.append(Y);
    for (int32_t j = 2; j <= n - 1; ++j) {
        int32_t previous = ring[j];
        if (!holds_vertex(m, cells[j], previous)) Thrower::internal_error("Broken Node Ring!");
        ring.append(other_vertex(m, cells[j], a, b, previous));
    }
}

// The removed edges of the mesh's lists as a set of pairs of either order, kept in step with
// the lists: entries appended since the last look are added, and lists that were emptied or
// that changed otherwise are read again, so the set always holds what the lists hold.
class removed_pairs {
public:
    void follow(const compmesh &m) {
        const lvector &P = m.RINGPAIRS[0], &Q = m.RINGPAIRS[1];
        const size_t count = size_t(std::min(P.length(), Q.length()));
        const size_t known = first_.size();
        if (count < known || !std::equal(first_.begin(), first_.end(), P.begin()) ||
            !std::equal(second_.begin(), second_.end(), Q.begin())) {
            first_.clear();
            second_.clear();
            pairs_.clear();
        }
        for (size_t k = first_.size(); k < count; ++k) {
            first_.push_back(P.begin()[k]);
            second_.push_back(Q.begin()[k]);
            pairs_.insert(key(P.begin()[k], Q.begin()[k]));
        }
    }
    bool holds(int32_t a, int32_t b) const { return !pairs_.empty() && pairs_.count(key(a, b)); }

private:
    static uint64_t key(int32_t a, int32_t b) {
        if (a > b) std::swap(a, b);
        return uint64_t(uint32_t(a)) << 32 | uint32_t(b);
    }
    std::vector<int32_t> first_, second_;
    std::unordered_set<uint64_t> pairs_;
};

thread_local removed_pairs removed_edges;

// Whether the chosen triangulation makes cells large enough on both ends and no edge that
// was removed before.
bool acceptable(const compmesh &m, const cutpolygon &cutter, int32_t E, int32_t F,
                double smallest) {
    const int32_t t = cutter.triangles.rows();
    for (int32_t k = 1; k <= t; ++k) {
        int32_t first = cutter.triangles(k, 1), middle = cutter.triangles(k, 2),
                last = cutter.triangles(k, 3);
        if (!(coremesh3::node_volume(m, middle, first, last, E) >= smallest)) return false;
        if (!(coremesh3::node_volume(m, middle, last, first, F) >= smallest)) return false;
    }
    // No cut edge (first, last) may be a removed edge, in either order.
    removed_pairs &removed = removed_edges;
    removed.follow(m);
    for (int32_t k = 1; k <= t; ++k)
        if (removed.holds(cutter.triangles(k, 1), cutter.triangles(k, 3))) return false;
    return true;
}

// Builds the cells of the triangulation in place of the ring's cells, which are reused, then
// added to or cut short to 2t.
void rebuild(compmesh &m, lvector &cells, const lvector &ring, const cutpolygon &cutter, int32_t E,
             int32_t F) {
    const int32_t n = ring.length();
    const int32_t region = m.CELLREG[cells[1]], material = m.CELLMAT[cells[1]];
    // The ring's cells leave the node lists of the ring, E and F.
    for (int32_t j = 1; j <= n; ++j) {
        int32_t c = cells[j];
        m.drop_nodecell(ring[j], c);
        m.drop_nodecell(ring[j == n ? 1 : j + 1], c);
        m.drop_nodecell(E, c);
        m.drop_nodecell(F, c);
    }
    // Two new cells for each triangle of the cut, one towards E and one towards F.
    const int32_t t = cutter.triangles.rows();
    while (cells.length() < 2 * t) {
        int32_t c = m.new_cell(region);
        m.CELLMAT[c] = material;
        cells.append(c);
    }
    while (cells.length() > 2 * t) {
        int32_t c = cells.pop();
        m.CELLFLAGS[c] = static_cast<uint16_t>(m.CELLFLAGS[c] & ~meshbits::live);
    }
    for (int32_t k = 1; k <= t; ++k) {
        int32_t first = cutter.triangles(k, 1), middle = cutter.triangles(k, 2),
                last = cutter.triangles(k, 3);
        int32_t on_E = cells[2 * k - 1], on_F = cells[2 * k];
        m.set_tet_nodes(on_E, middle, first, last, E);
        m.set_tet_nodes(on_F, middle, last, first, F);
        m.new_nodecell(E, on_E);
        m.new_nodecell(F, on_F);
        for (int32_t node : {first, middle, last})
            m.new_nodecells(node, on_E, on_F);
    }
    // Only the new cells have faces whose neighbours changed: the ring's outer faces are
    // faces of new cells, and the far side of each is set from the new cell's side.
    coremesh3::renabor_cell_list(m, cells);
    // Every face of the new cells takes its saved id, or none.
    if (m.saved_faces.rows() > 0) coremesh3::restore_bdids(m, m.saved_faces, cells);
}

// Marks on node (cell) numbers: for measure_legs, a node met again around the same node
// measures the same, so each neighbour is measured once, where the list of distinct neighbours
// has it; for surely_refused, the cells on the far end's list.
struct node_marks {
    std::vector<uint32_t> mark;
    uint32_t stamp = 0;

    // A fresh stamp for numbers up to count.
    uint32_t fresh(int32_t count) {
        if (mark.size() < size_t(count) + 1) mark.resize(size_t(count) + 1, 0);
        if (stamp == UINT32_MAX) {
            std::fill(mark.begin(), mark.end(), 0);
            stamp = 0;
        }
        return ++stamp;
    }
};

thread_local node_marks leg_marks;
thread_local node_marks far_marks;

// A node's longest edge, measured in the sizes at its ends: the far end (0 for none) and the
// squared length over the product of the sizes. Held tells whether every cell of the node's
// list is one of the mesh's cells and holds the node.
struct leg {
    int32_t far = 0;
    double ratio = 0;
    bool held = true;
};

// The node's longest edge, over the neighbours straight from its cells, each the first time it
// is met: the order of the list of distinct neighbours. An interior node shares no domain face
// with any node, so none of its edges lies on one.
leg measure_legs(const compmesh &mesh, int32_t i) {
    leg longest;
    const int32_t cols = std::min(mesh.nodes_per_cell, mesh.NODIX.cols());
    const dpoint3 &at = mesh.POS[i];
    const double own = node_size(mesh, i);
    const uint32_t s = leg_marks.fresh(mesh.NODES);
    uint32_t *seen = leg_marks.mark.data();
    for (int32_t c : mesh.NODECELLS[i]) {
        if (c < 1 || c > mesh.NCELLS) {
            longest.held = false;
            continue;
        }
        bool holds = false;
        for (int32_t k = 1; k <= cols; ++k) {
            const int32_t p = mesh.NODIX(c, k);
            if (p == i) holds = true;
            if (p <= 0 || p == i || p > mesh.NODES || seen[p] == s) continue;
            seen[p] = s;
            // Without sizes at both ends there is nothing to measure the edge against.
            const double sizes = own * node_size(mesh, p);
            if (!(sizes > 0)) continue;
            const double ratio = at.distance2(mesh.POS[p]) / sizes;
            if (!(longest.far == 0 || ratio > longest.ratio)) continue;
            longest.far = p;
            longest.ratio = ratio;
        }
        if (!holds) longest.held = false;
    }
    return longest;
}

// Whether the long-edge scan measures the node: a live interior node of the region (0: any).
bool leg_node(const compmesh &mesh, int32_t i, int32_t region) {
    if (!mesh.node_live(i) || mesh.NODEKIND[i] != meshbits::interior) return false;
    return region == 0 || mesh.KINDEX[i] == region;
}

// What the long-edge scan last saw of a mesh, so that a scan can tell the nodes whose answers
// cannot have changed since they were measured. A scan first compares every node's position
// and size and every cell's nodes with the copy kept here: a node or a cell that differs takes
// the current stamp, so does every cell on the list of a node that did (a node's list holds
// every cell holding it), and every node of such a cell, as it was and as it is, is marked;
// where many nodes moved, every node is. An edge removal stamps the cells it rewrites and
// marks their nodes; whatever else changed the mesh since is found by the next comparison.
//
// A node's longest edge depends on its position and size, its cell list, those cells' nodes
// and their vertices' positions and sizes. It is kept only where every cell of the list holds
// the node, and reused while the node is unmarked and its list reads as it did. Whether the
// removal of that edge is surely refused depends besides on the far end's list, and a refusal
// holds for every smaller factor: it is kept with a copy of that list. As the copy is checked
// against whatever mesh a scan gets, one per thread serves every mesh.
class scan_memo {
public:
    void sync(const compmesh &m) {
        if (now_ > UINT32_MAX - 1024 || m.NODES < nodes_ || m.NCELLS < cells_ ||
            m.NODIX.cols() != cols_) {
            forget();
            cols_ = m.NODIX.cols();
        }
        const uint32_t t = ++now_;
        const size_t nodes = size_t(m.NODES) + 1, cells = size_t(m.NCELLS) + 1;
        if (pos_.size() < nodes) {
            pos_.resize(nodes);
            size_.resize(nodes, 0);
            moved_.resize(nodes, 0);
            marked_.resize(nodes, 0);
            legs_.resize(nodes);
            // Room for about two cell lists a node, so that the copies seldom move.
            pool_.reserve(size_t(48) * nodes);
        }
        int32_t moved = 0;
        for (int32_t n = 1; n <= m.NODES; ++n) {
            const dpoint3 &p = m.POS[n];
            const double h = node_size(m, n);
            if (n <= nodes_ && same(pos_[size_t(n)], p) && same(size_[size_t(n)], h)) continue;
            ++moved;
            pos_[size_t(n)] = p;
            size_[size_t(n)] = h;
            moved_[size_t(n)] = t;
            marked_[size_t(n)] = t;
        }
        if (rows_.size() < 4 * cells) {
            rows_.resize(4 * cells, 0);
            cell_stamp_.resize(cells, 0);
        }
        const int32_t cols = std::min(4, cols_);
        if (size_t(moved) * 8 > size_t(m.NODES)) {
            // Where many nodes moved, every cell and node is taken as changed at once.
            take_rows(m, cols);
            std::fill(cell_stamp_.begin() + 1, cell_stamp_.begin() + cells, t);
            std::fill(marked_.begin() + 1, marked_.begin() + nodes, t);
        } else {
            compare_rows(m, t, cols);
            for_moved_cells(m, t, cols);
        }
        nodes_ = m.NODES;
        cells_ = m.NCELLS;
        // What is measured from here on is newer than every stamp just given.
        ++now_;
    }

    // The cells an edge removal rewrote, the ring's nodes and the edge's ends. New cells are
    // taken as changed until the next comparison.
    void rewritten(const compmesh &m, const lvector &cells, const lvector &ring, int32_t E,
                   int32_t F) {
        const uint32_t t = ++now_;
        for (int32_t c : cells) {
            if (c >= 1 && c <= cells_) cell_stamp_[size_t(c)] = t;
            if (c >= 1 && c <= m.NCELLS)
                for (int32_t k = 1; k <= 4; ++k)
                    mark(m.NODIX(c, k), t);
        }
        for (int32_t n : ring)
            mark(n, t);
        mark(E, t);
        mark(F, t);
        ++now_;
    }

    // The node's longest edge; reused tells whether it was found as measured before.
    leg legs(const compmesh &m, int32_t i, bool &reused) {
        reused = false;
        if (i > nodes_) return measure_legs(m, i);
        saved_leg &l = legs_[size_t(i)];
        const lvector &list = m.NODECELLS[i];
        if (l.at != 0 && marked_[size_t(i)] < l.at && kept_list(list, l.first, l.count)) {
            reused = true;
            return {l.far, l.ratio, true};
        }
        const leg measured = measure_legs(m, i);
        l.at = 0;
        l.refused = 0;
        // Only a list whose every cell holds the node is kept: a change to any of them then
        // marks the node.
        if (!measured.held) return measured;
        for (int32_t c : list)
            if (c > cells_) return measured;
        keep_list(list, l.first, l.count, l.room);
        l.far = measured.far;
        l.ratio = measured.ratio;
        l.at = now_;
        return measured;
    }

    // Starts loading what the scan reads at the next nodes, which it visits in order: the
    // cell list three nodes ahead, the cells two ahead, and the positions and sizes of the
    // next node's neighbours, or where its longest edge is kept, the lists to compare. The
    // far end's list is wanted either way, and the far end found last is most often the one.
    // Nodes the scan passes over are left alone.
    void ahead(const compmesh &m, int32_t i, int32_t region) const {
        if (i + 3 <= m.NODES && leg_node(m, i + 3, region))
            __builtin_prefetch(m.NODECELLS[i + 3].begin());
        if (i + 2 <= m.NODES && leg_node(m, i + 2, region)) {
            const int32_t n = i + 2;
            const bool known = kept(n);
            if (known) {
                __builtin_prefetch(pool_.data() + legs_[size_t(n)].first);
            } else {
                for (int32_t c : m.NODECELLS[n])
                    if (c >= 1 && c <= m.NCELLS) __builtin_prefetch(m.NODIX.row(c));
            }
            const int32_t far = n <= nodes_ ? legs_[size_t(n)].far : 0;
            if (far >= 1 && far <= m.NODES) __builtin_prefetch(m.NODECELLS[far].begin());
        }
        if (i + 1 <= m.NODES && leg_node(m, i + 1, region)) {
            const int32_t n = i + 1;
            const int32_t far = n <= nodes_ ? legs_[size_t(n)].far : 0;
            if (far >= 1 && far <= m.NODES && !(kept(n) && legs_[size_t(n)].refused > 0)) {
                // The marks the refusal test sets on the far end's cells.
                const std::vector<uint32_t> &marks = far_marks.mark;
                for (int32_t c : m.NODECELLS[far])
                    if (c >= 1 && size_t(c) < marks.size()) __builtin_prefetch(&marks[size_t(c)]);
            }
            if (kept(n)) {
                if (legs_[size_t(n)].refused > 0)
                    __builtin_prefetch(pool_.data() + legs_[size_t(n)].far_first);
            } else {
                for (int32_t c : m.NODECELLS[n]) {
                    if (c < 1 || c > m.NCELLS) continue;
                    const int32_t *row = m.NODIX.row(c);
                    for (int32_t k = 0; k < 4; ++k)
                        if (row[k] >= 1 && row[k] <= m.NODES) {
                            __builtin_prefetch(&m.POS[row[k]]);
                            __builtin_prefetch(&m.SCALE[row[k]]);
                        }
                }
            }
        }
    }

    // Whether the removal of the node's longest edge, found as measured before, was surely
    // refused at a factor no smaller, with the far end's list as it is.
    bool known_refusal(const compmesh &m, int32_t i, double factor) const {
        const saved_leg &l = legs_[size_t(i)];
        return l.refused > 0 && factor >= 0 && factor <= l.refused &&
               kept_list(m.NODECELLS[l.far], l.far_first, l.far_count);
    }
    void refused(const compmesh &m, int32_t i, double factor) {
        if (i > nodes_ || !(factor > 0)) return;
        saved_leg &l = legs_[size_t(i)];
        if (l.at == 0) return;
        keep_list(m.NODECELLS[l.far], l.far_first, l.far_count, l.far_room);
        l.refused = factor;
    }

private:
    struct saved_leg {
        uint32_t at = 0; // when measured; 0 for not kept
        int32_t far = 0;
        double ratio = 0;
        double refused = 0; // the factor of a sure refusal; 0 for none
        int64_t first = 0;  // the node's cell list, in the pool
        int32_t count = 0, room = 0;
        int64_t far_first = 0; // the far end's, for the refusal
        int32_t far_count = 0, far_room = 0;
    };

    // Copies the rows that changed, a block at a time where they are packed four to a cell.
    void take_rows(const compmesh &m, int32_t cols) {
        constexpr int32_t block = 64;
        for (int32_t start = 1; start <= m.NCELLS; start += block) {
            const int32_t end = std::min(start + block - 1, m.NCELLS);
            if (cols_ == 4) {
                const size_t bytes = sizeof(int32_t) * 4 * size_t(end - start + 1);
                int32_t *kept = rows_.data() + 4 * size_t(start);
                if (end > cells_ || std::memcmp(m.NODIX.row(start), kept, bytes) != 0)
                    std::memcpy(kept, m.NODIX.row(start), bytes);
                continue;
            }
            for (int32_t c = start; c <= end; ++c)
                std::copy(m.NODIX.row(c), m.NODIX.row(c) + cols, rows_.data() + 4 * size_t(c));
        }
    }

    // Stamps the cells whose rows changed and marks their nodes as they were and as they are.
    // The rows are compared a block at a time where they are packed four to a cell.
    void compare_rows(const compmesh &m, uint32_t t, int32_t cols) {
        constexpr int32_t block = 64;
        for (int32_t start = 1; start <= m.NCELLS; start += block) {
            const int32_t end = std::min(start + block - 1, m.NCELLS);
            if (cols_ == 4 && end <= cells_ &&
                std::memcmp(m.NODIX.row(start), rows_.data() + 4 * size_t(start),
                            sizeof(int32_t) * 4 * size_t(end - start + 1)) == 0)
                continue;
            for (int32_t c = start; c <= end; ++c) {
                const int32_t *row = m.NODIX.row(c);
                int32_t *kept = rows_.data() + 4 * size_t(c);
                if (c <= cells_ && std::equal(row, row + cols, kept)) continue;
                for (int32_t k = 0; k < cols; ++k) {
                    mark(kept[k], t);
                    mark(row[k], t);
                }
                std::copy(row, row + cols, kept);
                cell_stamp_[size_t(c)] = t;
            }
        }
    }

    // Stamps the cells on the lists of the nodes that moved and marks their nodes: a node's
    // list holds every cell holding it.
    void for_moved_cells(const compmesh &m, uint32_t t, int32_t cols) {
        for (int32_t n = 1; n <= m.NODES; ++n) {
            if (moved_[size_t(n)] != t) continue;
            for (int32_t c : m.NODECELLS[n]) {
                if (c < 1 || c > m.NCELLS || cell_stamp_[size_t(c)] == t) continue;
                cell_stamp_[size_t(c)] = t;
                const int32_t *row = m.NODIX.row(c);
                for (int32_t k = 0; k < cols; ++k)
                    mark(row[k], t);
            }
        }
    }

    // Bit for bit: a position or size that changes in any way is new.
    static bool same(const dpoint3 &a, const dpoint3 &b) {
        return std::memcmp(&a, &b, sizeof(dpoint3)) == 0;
    }
    static bool same(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

    // Whether the node's longest edge is kept and the node unmarked since.
    bool kept(int32_t n) const {
        return n <= nodes_ && legs_[size_t(n)].at != 0 && marked_[size_t(n)] < legs_[size_t(n)].at;
    }

    void mark(int32_t n, uint32_t t) {
        if (n >= 1 && size_t(n) < marked_.size()) marked_[size_t(n)] = t;
    }

    bool kept_list(const lvector &list, int64_t first, int32_t count) const {
        return list.length() == count &&
               std::equal(list.begin(), list.begin() + count, pool_.data() + first);
    }
    void keep_list(const lvector &list, int64_t &first, int32_t &count, int32_t &room) {
        const int32_t length = list.length();
        if (length > room) {
            // A pool grown far past the lists it holds starts again.
            if (pool_.size() > size_t(128) * (size_t(nodes_) + 16)) forget_legs();
            first = int64_t(pool_.size());
            room = length;
            pool_.resize(pool_.size() + size_t(length));
        }
        std::copy(list.begin(), list.begin() + length, pool_.data() + first);
        count = length;
    }

    void forget_legs() {
        for (saved_leg &l : legs_)
            l = saved_leg{};
        pool_.clear();
    }
    void forget() {
        nodes_ = cells_ = 0;
        now_ = 0;
        pos_.clear();
        size_.clear();
        moved_.clear();
        marked_.clear();
        rows_.clear();
        cell_stamp_.clear();
        legs_.clear();
        pool_.clear();
    }

    uint32_t now_ = 0;
    int32_t nodes_ = 0, cells_ = 0, cols_ = 0;
    std::vector<dpoint3> pos_;
    std::vector<double> size_;
    std::vector<uint32_t> moved_;  // when the node's position or size last changed
    std::vector<uint32_t> marked_; // when a cell holding the node, or its own data, last did
    std::vector<int32_t> rows_;
    std::vector<uint32_t> cell_stamp_;
    std::vector<saved_leg> legs_;
    std::vector<int32_t> pool_;
};

thread_local scan_memo memo;

// Whether remove_edge is sure to refuse the edge i-p at the factor, found from i's cells
// alone: the cells around the edge close into a ring of more than nine nodes, or into one
// whose closest nodes that are not neighbours lie too far apart for any triangulation (the
// test of remove_edge). The scan finds most long legs refused so, and the cells it asks
// about are the ones measure_legs has just read. Anything else (a ring that does not close, cell
// lists and cell rows that disagree) is left to remove_edge: false.
bool surely_refused(const compmesh &mesh, int32_t i, int32_t p, double factor) {
    constexpr int32_t most = 16;
    int32_t cell[most], first[most], second[most];
    int32_t n = 0;
    const uint32_t s = far_marks.fresh(mesh.NCELLS);
    uint32_t *on_far = far_marks.mark.data();
    for (int32_t c : mesh.NODECELLS[p])
        if (c >= 1 && c <= mesh.NCELLS) on_far[c] = s;
    for (int32_t c : mesh.NODECELLS[i]) {
        if (c <= 0) continue;
        if (c > mesh.NCELLS) return false;
        const int32_t *row = mesh.NODIX.row(c);
        bool holds_i = false, holds_p = false;
        int32_t rest[4], others = 0;
        for (int32_t k = 0; k < 4; ++k) {
            if (row[k] == i)
                holds_i = true;
            else if (row[k] == p)
                holds_p = true;
            else
                rest[others++] = row[k];
        }
        // The edge's cells are those on both lists; each must hold both ends.
        const bool listed = on_far[c] == s;
        if (listed != holds_p) return false;
        if (!listed) continue;
        if (!holds_i || others != 2 || rest[0] == rest[1] || n == most) return false;
        for (int32_t k = 0; k < n; ++k)
            if (cell[k] == c) return false;
        cell[n] = c;
        first[n] = rest[0];
        second[n] = rest[1];
        ++n;
    }
    if (n < 3) return false;
    // The ring: each cell's two other vertices are neighbours on it, each node on two cells.
    int32_t ring[most];
    bool placed[most] = {};
    ring[0] = first[0];
    ring[1] = second[0];
    placed[0] = true;
    for (int32_t j = 2; j <= n; ++j) {
        const int32_t last = ring[j - 1];
        int32_t next = -1, found = 0;
        for (int32_t k = 1; k < n; ++k) {
            if (placed[k] || (first[k] != last && second[k] != last)) continue;
            ++found;
            next = k;
        }
        if (found != 1) return false;
        placed[next] = true;
        const int32_t node = first[next] == last ? second[next] : first[next];
        if (j == n) {
            if (node != ring[0]) return false;
        } else {
            for (int32_t k = 0; k < j; ++k)
                if (ring[k] == node) return false;
            ring[j] = node;
        }
    }
    if (n > cutpolygon::largest_ring) return true;
    if (n == 3) return false;
    double closest2 = 1e300;
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = a + 2; b <= (a == 0 ? n - 2 : n - 1); ++b)
            closest2 = std::min(closest2, mesh.POS[ring[a]].distance2(mesh.POS[ring[b]]));
    const double h = (node_size(mesh, i) + node_size(mesh, p)) / 2;
    const double reach = factor * h;
    return closest2 >= reach * reach * (1 + 1e-9);
}

// Whether the cell is far from flat by a margin that no rounding can close: for each pair of
// opposite edges, of squared lengths p and q, (6 v)^2 >= (0.4 (1 + 1e-6))^2 p q s (1 + 1e-9),
// s the shortest squared length. That is the volume test of repair_flat_cell squared, without
// its roots and divisions; a cell it passes passes that test too. Lengths of extreme size are
// left to it.
bool clearly_apart(const compmesh &mesh, int32_t c, double v) {
    double q[7];
    double shortest = 0;
    for (int32_t e = 1; e <= 6; ++e) {
        q[e] = mesh.POS[mesh.NODIX(c, edge_ends[e][0])].distance2(
            mesh.POS[mesh.NODIX(c, edge_ends[e][1])]);
        if (!(q[e] >= 1e-90 && q[e] <= 1e90)) return false;
        if (e == 1 || q[e] < shortest) shortest = q[e];
    }
    constexpr double share = 0.4 * (1 + 1e-6);
    const double bound = 36 * v * v;
    for (const auto &pair : opposite_edges)
        if (!(bound >= share * share * (1 + 1e-9) * q[pair[0]] * q[pair[1]] * shortest))
            return false;
    return true;
}

// Whether the middle of the edge p-q is a boundary node: when the edge runs along a domain
// edge or face.
bool boundary_middle(compmesh &mesh, int32_t p, int32_t q) {
    if (mesh.NODEKIND[p] == meshbits::interior && mesh.NODEKIND[q] == meshbits::interior)
        return false;
    return mesh.common_edge(p, q) > 0 || compmesh3::common_face(mesh, p, q) > 0;
}

// Whether splitting the opposite edges a-b and c-d of a cell at their middles and merging the
// two new nodes leaves the mesh sound: no new cell inverted where the cell it comes from was
// not, no two new cells alike and no face held by more than two cells. The cells around each
// edge, but for those that hold both edges, become two halves on the surviving node; the cells
// around both edges share only the four vertices in a sound neighbourhood, but where the mesh
// is tangled they may share more, and the merge would then lay cells over one another.
bool sound_merge(compmesh &mesh, int32_t a, int32_t b, int32_t c, int32_t d) {
    const bool first_boundary = boundary_middle(mesh, a, b);
    const bool second_boundary = boundary_middle(mesh, c, d);
    if (first_boundary && second_boundary) return true; // nothing is merged
    // The middle of a-b survives unless only that of c-d lies on the boundary.
    const int32_t p = first_boundary || !second_boundary ? a : c;
    const int32_t q = p == a ? b : d;
    const dpoint3 &from = mesh.POS[p], &to = mesh.POS[q];
    const dpoint3 middle{0.5 * from.x + 0.5 * to.x, 0.5 * from.y + 0.5 * to.y,
                         0.5 * from.z + 0.5 * to.z};
    lvector around_first, around_second;
    mesh.common_cells(around_first, a, b);
    mesh.common_cells(around_second, c, d);
    // The new cells' vertices, the surviving node as 0, sorted.
    std::vector<std::array<int32_t, 4>> made;
    auto halves = [&](const lvector &ring, const lvector &other, int32_t e, int32_t f) {
        for (int32_t x : ring) {
            if (other.find(x) != 0) continue;
            const bool upright = coremesh3::cell_volume(mesh, x) > 0;
            for (int32_t replaced : {e, f}) {
                std::array<int32_t, 4> row;
                dpoint3 at[4];
                for (int32_t k = 0; k < 4; ++k) {
                    const int32_t n = mesh.NODIX(x, k + 1);
                    row[size_t(k)] = n == replaced ? 0 : n;
                    at[k] = n == replaced ? middle : mesh.POS[n];
                }
                if (upright && !(tet_volume(at[0], at[1], at[2], at[3]) > 0)) return false;
                std::sort(row.begin(), row.end());
                made.push_back(row);
            }
        }
        return true;
    };
    if (!halves(around_first, around_second, a, b) || !halves(around_second, around_first, c, d))
        return false;
    std::sort(made.begin(), made.end());
    if (std::adjacent_find(made.begin(), made.end()) != made.end()) return false;
    // The faces on the surviving node (row[0] is 0): all others are the old mesh's.
    std::vector<std::array<int32_t, 3>> faces;
    for (const auto &row : made)
        for (int32_t k = 1; k <= 3; ++k) {
            std::array<int32_t, 3> face{0, 0, 0};
            for (int32_t j = 1, n = 1; j <= 3; ++j)
                if (j != k) face[size_t(n++)] = row[size_t(j)];
            faces.push_back(face);
        }
    std::sort(faces.begin(), faces.end());
    for (size_t i = 2; i < faces.size(); ++i)
        if (faces[i] == faces[i - 2]) return false;
    return true;
}

// Repairs the cell when it is flat; returns 1 when it was.
int32_t repair_flat_cell(compmesh &mesh, int32_t c, cutpolygon &cutter) {
    if (const double v = coremesh3::cell_volume(mesh, c); v > 0 && clearly_apart(mesh, c, v))
        return 0;
    int32_t ends[7][2];
    double length[7];
    bool on_face[7];
    int32_t shortest = 1;
    for (int32_t e = 1; e <= 6; ++e) {
        ends[e][0] = mesh.NODIX(c, edge_ends[e][0]);
        ends[e][1] = mesh.NODIX(c, edge_ends[e][1]);
        length[e] = mesh.POS[ends[e][0]].distance(mesh.POS[ends[e][1]]);
        if (length[e] < length[shortest]) shortest = e;
    }
    const double v = coremesh3::cell_volume(mesh, c);
    // Most cells are far from flat, which their volume shows at once: two opposite edges of
    // lengths a and b lie at least 6 v / (a b) apart. The margin keeps rounding on the side of
    // measuring the distances.
    if (v > 0) {
        bool apart = true;
        for (int32_t k = 0; k < 3 && apart; ++k) {
            const int32_t *e = opposite_edges[k];
            apart = 6 * v / (length[e[0]] * length[e[1]]) >= 0.4 * length[shortest] * (1 + 1e-6);
        }
        if (apart) return 0;
    }
    for (int32_t e = 1; e <= 6; ++e)
        on_face[e] = compmesh3::common_face(mesh, ends[e][0], ends[e][1]) != 0;
    // The closest pair of opposite edges, and the closest of those off the faces.
    int32_t closest = 0, closest_free = -1;
    double distance[3];
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t *e = opposite_edges[k];
        distance[k] = segments_distance3(mesh.POS[ends[e[0]][0]], mesh.POS[ends[e[0]][1]],
                                         mesh.POS[ends[e[1]][0]], mesh.POS[ends[e[1]][1]]);
        if (distance[k] < distance[closest]) closest = k;
        if (on_face[e[0]] || on_face[e[1]]) continue;
        if (closest_free < 0 || distance[k] < distance[closest_free]) closest_free = k;
    }
    // Only an inverted cell, or one whose opposite edges nearly meet, is worked on.
    if (!(v < 0 || distance[closest] < 0.4 * length[shortest])) return 0;
    // The longest edges off the faces in turn, each made short once tried.
    for (int32_t attempt = 1; attempt <= 6; ++attempt) {
        int32_t longest = 0;
        for (int32_t e = 1; e <= 6; ++e)
            if (!on_face[e] && (longest == 0 || length[e] > length[longest])) longest = e;
        if (longest == 0) break;
        if (compmesh3::remove_edge(mesh, ends[longest][0], ends[longest][1], 2, cutter) != 0)
            return 1;
        length[longest] *= 0.01;
    }
    // Two opposite edges that nearly cross are split and their middles made one node.
    if (closest_free < 0) return 0;
    if (!(v < 0 || distance[closest_free] < 0.05 * length[shortest])) return 0;
    const int32_t *pair = opposite_edges[closest_free];
    // A merge that would tangle the mesh is not made; the cell stays as it is.
    if (!sound_merge(mesh, ends[pair[0]][0], ends[pair[0]][1], ends[pair[1]][0], ends[pair[1]][1]))
        return 0;
    int32_t M = corerefine::split_edge3(mesh, ends[pair[0]][0], ends[pair[0]][1]);
    int32_t N = corerefine::split_edge3(mesh, ends[pair[1]][0], ends[pair[1]][1]);
    if (M == 0 || N == 0) return 0;
    lvector &merged = mesh.work_lists[worklists::collapse_cells];
    lvector &common = mesh.work_lists[worklists::collapse_common];
    empty(merged);
    mesh.collapse_edge(M, N, merged, common);
    return 1;
}

} // namespace

namespace compmesh3 {

void block_blinks(compmesh &mesh, lvector &blocked, const lvector &ring) {
    empty(blocked);
    const int32_t n = ring.length();
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = i + 2; j <= (i == 1 ? n - 1 : n); ++j)
            if (common_face(mesh, ring[i], ring[j]) > 0) blocked.append(i << 8 | j);
}

int32_t remove_edge(compmesh &mesh, int32_t a, int32_t b, double factor) {
    cutpolygon cutter;
    return remove_edge(mesh, a, b, factor, cutter);
}

int32_t remove_edge(compmesh &mesh, int32_t a, int32_t b, double factor, cutpolygon &cutter) {
    traced trace("compmesh3::remove_edge");
    if (!straight_tets(mesh) || a < 1 || a > mesh.NODES || b < 1 || b > mesh.NODES || a == b)
        return 0;
    // The mean size of the edge's two ends.
    const double h = (node_size(mesh, a) + node_size(mesh, b)) / 2;
    lvector &cells = mesh.work_lists[worklists::removal_cells];
    lvector &names = mesh.work_lists[worklists::removal_names];
    empty(cells);
    empty(names);
    if (corerefine::order_cells(mesh, cells, names, a, b) != 1) return 0;
    // The boundary faces of the ring are saved once the removal is certain (below): a
    // refusal leaves nothing to restore, and most edges the scans try are refused.
    // The ring's cells must share one region.
    const int32_t region = mesh.CELLREG[cells[1]];
    for (int32_t c : cells)
        if (mesh.CELLREG[c] != region) return 0;
    lvector &ring = mesh.work_lists[worklists::removal_ring];
    ring_nodes(mesh, cells, a, b, ring);
    if (ring.length() > cutpolygon::largest_ring) return 0;
    // The diagonals of any triangulation of the ring are no shorter in the mean square than
    // its closest two nodes that are not neighbours: when those are already too far apart for
    // the quality test below, no triangulation need be sought.
    if (const int32_t n = ring.length(); n > 3) {
        double closest2 = 1e300;
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t j = i + 2; j <= (i == 1 ? n - 1 : n); ++j)
                closest2 = std::min(closest2, mesh.POS[ring[i]].distance2(mesh.POS[ring[j]]));
        const double reach = factor * h;
        if (closest2 >= reach * reach * (1 + 1e-9)) return 0;
    }
    int32_t E = b, F = a;
    if (coremesh3::node_volume(mesh, ring[1], ring[2], a, b) > 0) std::swap(E, F);
    // Triangulate the ring, without diagonals between ring nodes that share a face.
    lvector &blocked = mesh.work_lists[worklists::removal_blocked];
    block_blinks(mesh, blocked, ring);
    if (cutter.cut(mesh, E, ring, blocked, 0) == 0) return 0;
    // The cut must be good enough for the size, and leave no cell too thin.
    if (!(cutter.quality < factor * h)) return 0;
    if (!acceptable(mesh, cutter, E, F, smallest_share * regular_tet * h * h * h)) return 0;
    coremesh3::save_bdids(mesh, mesh.saved_faces, cells);
    rebuild(mesh, cells, ring, cutter, E, F);
    memo.rewritten(mesh, cells, ring, E, F);
    mesh.RINGPAIRS[0].append(E);
    mesh.RINGPAIRS[1].append(F);
    return 1;
}

int32_t scan_legs3(compmesh &mesh, double factor, int32_t region) {
    traced trace("compmesh3::scan_legs3");
    if (!straight_tets(mesh)) return 0;
    const clock_t started = clock();
    cutpolygon cutter;
    int32_t removed = 0;
    memo.sync(mesh);
    for (int32_t i = 1; i <= mesh.NODES; ++i) {
        memo.ahead(mesh, i, region);
        if (leg_node(mesh, i, region)) {
            // The longest edge, off the domain faces, when it is longer than the factor.
            bool reused = false;
            const leg longest = memo.legs(mesh, i, reused);
            const int32_t p = longest.ratio > factor * factor ? longest.far : 0;
            if (p != 0 && !(reused && memo.known_refusal(mesh, i, factor))) {
                if (!surely_refused(mesh, i, p, factor))
                    removed += remove_edge(mesh, i, p, factor, cutter);
                else
                    memo.refused(mesh, i, factor);
            }
        }
        if (i % poll_every == 0) mesh.test_interrupt();
    }
    if (debug_switch(dbs_grid) != 0)
        if (FILE *debug = current_context()->debug)
            fprintf(debug, "SCAN_LEGS3 TIME = %d MS\n", milliseconds_since(started));
    return removed;
}

int32_t scan_flat_cells(compmesh &mesh, int32_t region) {
    traced trace("compmesh3::scan_flat_cells");
    if (!straight_tets(mesh)) return 0;
    const clock_t started = clock();
    cutpolygon cutter;
    int32_t repaired = 0, processed = 0;
    // The cells made on the way are scanned too.
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        if (region != 0 && mesh.CELLREG[c] != region) continue;
        repaired += repair_flat_cell(mesh, c, cutter);
        if (++processed % poll_every == 1) mesh.test_interrupt();
    }
    if (debug_switch(dbs_grid) != 0)
        if (FILE *debug = current_context()->debug)
            fprintf(debug, "SCAN_FLAT_CELLS TIME = %d MS\n", milliseconds_since(started));
    return repaired;
}

} // namespace compmesh3
