#pragma once
#include <cstdint>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/geometry/dpoint.h"

// The searches of the 2D node front, kept off the plain scans over every boundary node, front
// edge and front node that would make a mesh cost the square of its size. Each answers exactly
// what the scan answers: the indexes only pass over items that cannot matter, and the caller
// applies the scan's own test to the rest.
//
// All of them work in the front's plot plane: a point p is seen at (p . u, p . v) for the two
// orthonormal axes of the mapping plane. That projection never lengthens a distance, so a
// bound found in the plane is a bound in space too, for fronts on curved surfaces as well.

// The boundary nodes of one region, in a 2D tree over their projections, for the boundary term
// of the front's spacing: the least of d x growth + size over the nodes, d being the distance
// in space from the point, and the two smallest distances.
//
// Node positions are read once, when the tree is built, and must not move while it lives. The
// sizes are read from the lent size vector at every query; a box of the tree keeps the least
// size below it, which size_changed brings up to date after a node's size was changed.
class layout_tree {
public:
    layout_tree() = default;
    layout_tree(const layout_tree &) = delete;
    layout_tree &operator=(const layout_tree &) = delete;

    // Builds the tree of the listed nodes; positions and sizes are lent by the mesh and must
    // outlive the tree (the size vector may grow, the positions may not move).
    void build(const lvector &nodes, const dpoint3vector &positions, const dvector &sizes,
               const dpoint3 &u, const dpoint3 &v);
    void clear();
    bool built() const { return built_; }
    // Whether the tree was built from this list: same length, same first and last node.
    bool matches(const lvector &nodes) const;

    // best becomes min(best, least of d x growth + size); with want_near, d1 <= d2 the two
    // smallest distances of the nodes together with the values they came in with.
    void query(const dpoint3 &p, double growth, double &best, bool want_near, double &d1,
               double &d2) const;
    // The node's size was changed in the size vector.
    void size_changed(int32_t node);

private:
    static constexpr int32_t leaf_size = 8;
    bool built_ = false;
    int32_t listed_ = 0, first_node_ = 0, last_node_ = 0;
    const dvector *sizes_ = nullptr;
    dpoint3 u_, v_;
    double magnitude_ = 0; // the largest coordinates of the points, for the rounding slack
    // The points in tree order: node number, position in space, projected position, and
    // which box holds it.
    lvector node_;
    dpoint3vector pos_;
    dvector px_, py_;
    lvector leaf_of_;
    // Node numbers sorted, and the point each stands at, for size_changed.
    lvector sorted_nodes_, sorted_points_;
    // The boxes: projected extent, least size, points begin..end (1-based, inclusive),
    // children (0 for a leaf) and parent.
    dvector lox_, loy_, hix_, hiy_, smin_;
    lvector begin_, end_, left_, right_, parent_;

    int32_t build_box(int32_t begin, int32_t end, int32_t parent, lvector &order);
    void refresh_leaf(int32_t box);
    double box_distance(int32_t box, double x, double y) const;
};

// A grid of square cells over the plot plane, hashed into a table of buckets, that holds front
// nodes as points and front edges as the cells their extent covers. Items are numbered from 1
// and registered at most once; putting an item again moves it. An item too large for a few
// cells, or one that is not finite, is kept on a list that every search visits.
class front_grid {
public:
    front_grid() = default;
    front_grid(const front_grid &) = delete;
    front_grid &operator=(const front_grid &) = delete;

    // Starts empty with the cell size and the plot axes.
    void start(double cell, const dpoint3 &u, const dpoint3 &v);
    void put_point(int32_t item, const dpoint3 &p);
    void put_segment(int32_t item, const dpoint3 &a, const dpoint3 &b);
    void drop(int32_t item);
    void project(const dpoint3 &p, double &x, double &y) const {
        x = p.x * u_.x + p.y * u_.y + p.z * u_.z;
        y = p.x * v_.x + p.y * v_.y + p.z * v_.z;
    }
    // Calls visit(item) once for every item in a cell that meets the box [x0, x1] x [y0, y1]
    // and for every item on the large list. Returns false, calling nothing, when the box is
    // not finite or covers too many cells to be worth it: the caller then scans.
    template <class F> bool search(double x0, double y0, double x1, double y1, F &&visit);

private:
    static constexpr int32_t most_cells = 16; // per item, beyond which it counts as large
    double inverse_ = 1;
    dpoint3 u_, v_;
    int32_t mask_ = 0; // buckets - 1, a power of two less one
    lvector head_;     // per bucket, its first entry (0 none); bucket b at b + 1
    // The entries: item, cell and next entry of the bucket; free entries chained by next.
    lvector entry_item_, entry_i_, entry_j_, entry_next_;
    int32_t free_entry_ = 0, entries_used_ = 0;
    // Per item: its state (0 absent, 1 in cells i0..i1 x j0..j1, 2 on the large list at
    // position i0), its cell range, and the stamp of the last search that visited it.
    lvector state_, i0_, i1_, j0_, j1_;
    lvector stamp_;
    uint32_t search_stamp_ = 0;
    lvector large_;

    bool cell_of(double x, double y, int32_t &i, int32_t &j) const;
    int32_t bucket(int32_t i, int32_t j) const;
    void grow_items(int32_t item);
    void register_range(int32_t item, int32_t i0, int32_t j0, int32_t i1, int32_t j1);
    void add_entry(int32_t item, int32_t i, int32_t j);
    void remove_entry(int32_t item, int32_t i, int32_t j);
    void rehash(int32_t buckets);
    uint32_t next_stamp();
};

template <class F> bool front_grid::search(double x0, double y0, double x1, double y1, F &&visit) {
    int32_t i0, j0, i1, j1;
    if (!cell_of(x0, y0, i0, j0) || !cell_of(x1, y1, i1, j1)) return false;
    const int64_t cells = (int64_t(i1) - i0 + 1) * (int64_t(j1) - j0 + 1);
    if (cells > int64_t(mask_ + 1) * 4 + 64) return false;
    const uint32_t stamp = next_stamp();
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j)
            for (int32_t e = head_[bucket(i, j) + 1]; e; e = entry_next_[e]) {
                if (entry_i_[e] != i || entry_j_[e] != j) continue;
                const int32_t item = entry_item_[e];
                if (uint32_t(stamp_[item]) == stamp) continue;
                stamp_[item] = int32_t(stamp);
                visit(item);
            }
    for (int32_t item : large_)
        visit(item);
    return true;
}

// The front nodes that may be chosen next, by the largest cosine and the lowest node on a tie.
// An entry is pushed whenever a node's cosine is computed; an entry that no longer matches its
// node's stamp is passed over when it comes to the top.
class pick_queue {
public:
    void clear() { size_ = 0; }
    void push(double cosine, int32_t node, int32_t stamp);
    bool empty() const { return size_ == 0; }
    // The top entry; valid only when not empty.
    double top_cosine() const { return cosine_[1]; }
    int32_t top_node() const { return node_[1]; }
    int32_t top_stamp() const { return stamp_[1]; }
    void pop();
    int32_t size() const { return size_; }
    // Keeps only the entries for which keep(cosine, node, stamp) holds, in heap order again.
    template <class F> void compact(F &&keep);

private:
    int32_t size_ = 0;
    dvector cosine_;
    lvector node_, stamp_;
    bool before(int32_t a, int32_t b) const {
        return cosine_[a] > cosine_[b] || (cosine_[a] == cosine_[b] && node_[a] < node_[b]);
    }
    void exchange(int32_t a, int32_t b);
    void sift_down(int32_t i);
};

template <class F> void pick_queue::compact(F &&keep) {
    int32_t kept = 0;
    for (int32_t i = 1; i <= size_; ++i) {
        if (!keep(cosine_[i], node_[i], stamp_[i])) continue;
        ++kept;
        cosine_[kept] = cosine_[i];
        node_[kept] = node_[i];
        stamp_[kept] = stamp_[i];
    }
    size_ = kept;
    for (int32_t i = size_ / 2; i >= 1; --i)
        sift_down(i);
}
