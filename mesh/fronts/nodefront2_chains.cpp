// The loops of the 2D front: incoming and outgoing edges, removing an edge, collapsing
// zero-length edges and needles, and the edits through which the search indexes follow every
// change of the front.

#include <cmath>

#include "baselib/runtime/tbtable.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/model/compmesh.h"

// ---- reading the loops ----------------------------------------------------------------------

bool nodefront2::in_out(int32_t k, int32_t &in, int32_t &out) const {
    in = out = 0;
    if (k < 1 || k > front->NODES) return false;
    const lvector &cells = front->NODECELLS[k];
    if (cells.length() < 2) return false;
    // An edge runs from NODIX 1 to NODIX 2, so the one that starts at k is the outgoing edge. The
    // order that set_in_out stores passes this test; a pair stored the other way round is swapped
    // in the else branch.
    if (front->NODIX(cells[2], 1) == k) {
        in = cells[1];
        out = cells[2];
    } else {
        in = cells[2];
        out = cells[1];
    }
    return true;
}

// On failure in_out leaves both edges at 0, so its result need not be tested here: 0 means no
// edge.
int32_t nodefront2::in_edge(int32_t k) const {
    int32_t in, out;
    in_out(k, in, out);
    return in;
}

int32_t nodefront2::out_edge(int32_t k) const {
    int32_t in, out;
    in_out(k, in, out);
    return out;
}

int32_t nodefront2::previous_node(int32_t k) const {
    const int32_t in = in_edge(k);
    return in ? front->NODIX(in, 1) : 0;
}

int32_t nodefront2::next_node(int32_t k) const {
    const int32_t out = out_edge(k);
    return out ? front->NODIX(out, 2) : 0;
}

// NODECELLS can still list an edge that was killed or now ends at another node, and in_out does
// not check for that. One listed edge that is live and touches k is enough here.
bool nodefront2::has_edge(int32_t k) const {
    for (int32_t e : front->NODECELLS[k])
        if (e >= 1 && e <= front->NCELLS && front->cell_live(e) &&
            (front->NODIX(e, 1) == k || front->NODIX(e, 2) == k))
            return true;
    return false;
}

// ---- edits ------------------------------------------------------------------------------------

double nodefront2::size(int32_t k) const {
    return front->SCALE[k];
}

void nodefront2::set_size(int32_t k, double s) {
    front->SCALE[k] = s;
}

// Changes only the edge's end. The caller must bring the edge lists of the nodes concerned into
// line with set_in_out.
void nodefront2::set_edge_node(int32_t edge, int32_t vertex, int32_t node) {
    front->NODIX(edge, vertex) = node;
    touch_edge(edge);
}

// Side 1 holds the edge that follows at the end node, side 2 the one that precedes at the start
// node. An edge of 0 is ignored, so callers may pass an absent neighbour.
void nodefront2::set_nabor(int32_t edge, int32_t side, int32_t other) {
    if (edge > 0) front->NABOR(edge, side) = other;
}

void nodefront2::set_in_out(int32_t k, int32_t in, int32_t out) {
    lvector &cells = front->NODECELLS[k];
    if (cells.length() != 2) cells.resize(2, -1);
    cells[1] = in;
    cells[2] = out;
}

void nodefront2::move_node(int32_t k, const dpoint3 &p) {
    front->POS[k] = p;
    touch_node(k);
    // The edges at k move with it, so their segments in the edge grid are out of date too.
    for (int32_t e : front->NODECELLS[k])
        if (e >= 1 && e <= front->NCELLS) touch_edge(e);
}

void nodefront2::kill_node(int32_t k) {
    // A second kill of the same node must not lower live_nodes_ again, since pick_vertex reports
    // that number as its count.
    if (!front->node_live(k)) return;
    front->kill_node(k);
    touch_node(k);
    if (indexed_) --live_nodes_;
}

void nodefront2::kill_edge(int32_t e) {
    front->CELLFLAGS[e] = static_cast<uint16_t>(front->CELLFLAGS[e] & ~meshbits::live);
    touch_edge(e);
}

// Only notes the number; flush_grids does the grid work. The flag keeps a node that changes
// several times between flushes in the list once.
void nodefront2::touch_node(int32_t k) {
    if (!indexed_) return;
    if (node_dirty_.length() < k) {
        const int32_t had = node_dirty_.length();
        node_dirty_.resize(k, k + k / 2 + 16);
        for (int32_t i = had + 1; i <= k; ++i)
            node_dirty_[i] = 0;
    }
    if (node_dirty_[k]) return;
    node_dirty_[k] = 1;
    dirty_nodes_.append(k);
}

void nodefront2::touch_edge(int32_t e) {
    if (!indexed_) return;
    if (edge_dirty_.length() < e) {
        const int32_t had = edge_dirty_.length();
        edge_dirty_.resize(e, e + e / 2 + 16);
        for (int32_t i = had + 1; i <= e; ++i)
            edge_dirty_[i] = 0;
    }
    if (edge_dirty_[e]) return;
    edge_dirty_[e] = 1;
    dirty_edges_.append(e);
}

void nodefront2::flush_grids() {
    for (int32_t k : dirty_nodes_) {
        // With the flag left set, touch_node would return early and later changes of k would never
        // reach the grid.
        node_dirty_[k] = 0;
        if (front->node_live(k))
            node_grid_.put_point(k, front->POS[k]);
        else
            node_grid_.drop(k);
    }
    dirty_nodes_.resize(0, -1);
    for (int32_t e : dirty_edges_) {
        edge_dirty_[e] = 0;
        // The state at the flush decides, not the one at the touch: an edge moved and then killed
        // is simply dropped.
        if (front->cell_live(e))
            edge_grid_.put_segment(e, front->POS[front->NODIX(e, 1)],
                                   front->POS[front->NODIX(e, 2)]);
        else
            edge_grid_.drop(e);
    }
    dirty_edges_.resize(0, -1);
}

int32_t nodefront2::count_live_nodes() const {
    int32_t count = 0;
    for (int32_t k = 1; k <= front->NODES; ++k)
        count += front->node_live(k) ? 1 : 0;
    return count;
}

// The grids take every live node and edge of the front as it is; their cells are as large
// as the mean edge, so that a search for a segment of about one spacing visits a few cells.
void nodefront2::start_indexes() {
    stop_indexes();
    // indexed_ stays false here, so pick_vertex scans all nodes and the touches do nothing.
    if (plain_scans) return;
    double total = 0;
    int32_t edges = 0;
    for (int32_t e = 1; e <= front->NCELLS; ++e) {
        if (!front->cell_live(e)) continue;
        const double length =
            front->POS[front->NODIX(e, 1)].distance(front->POS[front->NODIX(e, 2)]);
        if (!std::isfinite(length)) continue;
        total += length;
        ++edges;
    }
    // Edges of length 1, 2 and 3 give cells of 2; with no edge of positive finite length the size
    // falls back to 1.
    const double cell = edges > 0 && total > 0 ? total / edges : 1;
    node_grid_.start(cell, map_u, map_v);
    edge_grid_.start(cell, map_u, map_v);
    for (int32_t k = 1; k <= front->NODES; ++k)
        if (front->node_live(k)) node_grid_.put_point(k, front->POS[k]);
    for (int32_t e = 1; e <= front->NCELLS; ++e)
        if (front->cell_live(e))
            edge_grid_.put_segment(e, front->POS[front->NODIX(e, 1)],
                                   front->POS[front->NODIX(e, 2)]);
    queue_.clear();
    const int32_t had = queue_stamp_.length();
    queue_stamp_.resize(front->NODES, front->node_capacity);
    for (int32_t k = had + 1; k <= front->NODES; ++k)
        queue_stamp_[k] = 0;
    live_nodes_ = count_live_nodes();
    indexed_ = true;
}

// Pending flags are cleared together with their lists, so that the next start finds none set.
// linkup calls this before compress, because the lists hold node and edge numbers that renumbering
// changes.
void nodefront2::stop_indexes() {
    indexed_ = false;
    for (int32_t k : dirty_nodes_)
        node_dirty_[k] = 0;
    for (int32_t e : dirty_edges_)
        edge_dirty_[e] = 0;
    dirty_nodes_.resize(0, -1);
    dirty_edges_.resize(0, -1);
    queue_.clear();
}

// ---- removing edges -------------------------------------------------------------------------

void nodefront2::remove(int32_t e) {
    // The end node t survives and the start node s dies. With edges 4-7, 7-9 and 9-12, removing
    // the middle one leaves 4-9 and 9-12, and node 7 is killed.
    const int32_t s = front->NODIX(e, 1), t = front->NODIX(e, 2);
    const int32_t before = front->NABOR(e, 2), after = front->NABOR(e, 1);
    if (before) set_edge_node(before, 2, t);
    set_nabor(before, 1, after);
    set_nabor(after, 2, before);
    set_in_out(t, before, after);
    kill_node(s);
    kill_edge(e);
}

void nodefront2::null_check(int32_t n1, int32_t n2, int32_t n3, int32_t n4, int32_t n5,
                            int32_t n6) {
    for (int32_t k : {n1, n2, n3, n4, n5, n6}) {
        // Removing an edge for one node may kill another in the list, so each is tested when its
        // turn comes.
        if (k <= 0 || k > front->NODES || !front->node_live(k)) continue;
        int32_t in, out;
        if (!has_edge(k) || !in_out(k, in, out)) {
            kill_node(k);
            continue;
        }
        // The two sides of a split node stay apart.
        const int32_t a = front->NODIX(in, 1), b = front->NODIX(out, 2);
        // The copies made by bifurcate share one target_of, so the needle test below would
        // otherwise take them for the same point and close the front between them.
        if ((b != 0 && front->image_of(a) == b) || (a != 0 && front->image_of(b) == a)) continue;
        // A needle: out from k and straight back.
        if (target_of[a] == target_of[b]) {
            // The first call kills a and makes the edge before it end at k; the second kills k and
            // makes that edge end at b. A loop of just these two edges disappears entirely.
            remove(in);
            remove(out);
            continue;
        }
        // Zero-length edges.
        if (target_of[a] == target_of[k]) remove(in);
        if (target_of[b] == target_of[k]) remove(out);
    }
}
