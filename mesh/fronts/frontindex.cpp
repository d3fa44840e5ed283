/*
 * Answers nearness questions in a plane spanned by two directions u and v, and keeps a priority
 * heap. layout_tree copies a node list's points into a tree of boxes, and query walks it for the
 * least distance times growth plus size, pruning with distances in the plane but measuring in
 * space. size_changed keeps the tree's bounds right between builds, because the sizes are read
 * through a pointer to the caller's list. front_grid files items under hashed square cells, or in
 * one separate list when they cover too many cells or have no usable place. pick_queue is a binary
 * heap held in three parallel lists.
 */
#include "mesh/fronts/frontindex.h"

#include <algorithm>
#include <cmath>

namespace {

// A distance in the plane is a lower bound of the distance in space only up to rounding, which
// is bounded by a few units in the last place of the coordinates: a bound is lowered by this
// share of the coordinates' size before it prunes anything.
constexpr double prune_margin = 1e-12;

// Cell coordinates are held well inside 32 bits, so that ranges and their products fit.
constexpr double cell_limit = 1e9;

// Only ever lengthens. The spare capacity keeps items that arrive one number at a time from
// reallocating at each step: going from 100 to 101 asks for room for 100 + 50 + 16 = 166. New
// elements must be 0, since a state of 0 means the item is not filed.
void resize_zeroed(lvector &list, int32_t length) {
    const int32_t had = list.length();
    if (length <= had) return;
    list.resize(length, std::max(length, had + had / 2 + 16));
    for (int32_t i = had + 1; i <= length; ++i)
        list[i] = 0;
}

} // namespace

// ---- layout_tree --------------------------------------------------------------------------

void layout_tree::clear() {
    built_ = false;
    listed_ = first_node_ = last_node_ = 0;
    sizes_ = nullptr;
    for (lvector *l : {&node_, &leaf_of_, &sorted_nodes_, &sorted_points_, &begin_, &end_, &left_,
                       &right_, &parent_})
        l->release();
    for (dvector *d : {&px_, &py_, &lox_, &loy_, &hix_, &hiy_, &smin_})
        d->release();
    pos_.release();
}

// Compares the length and the two end nodes with what build recorded, so it takes constant time.
// listed_ counts the nodes as they were passed in, including those build left out for lying
// outside the mesh.
bool layout_tree::matches(const lvector &nodes) const {
    if (!built_ || nodes.length() != listed_) return false;
    if (listed_ == 0) return true;
    return nodes[1] == first_node_ && nodes[listed_] == last_node_;
}

// The positions are copied, so a node that moves is seen only after another build; the sizes are
// kept by pointer, so that list must outlive the tree or the next clear. The directions u and v
// must not stretch lengths (perpendicular unit vectors do not), because query uses distances in
// the plane as lower bounds.
void layout_tree::build(const lvector &nodes, const dpoint3vector &positions, const dvector &sizes,
                        const dpoint3 &u, const dpoint3 &v) {
    clear();
    built_ = true;
    sizes_ = &sizes;
    u_ = u;
    v_ = v;
    listed_ = nodes.length();
    if (listed_ == 0) return;
    first_node_ = nodes[1];
    last_node_ = nodes[listed_];
    // Nodes outside the mesh take no part, as they could take none in a scan.
    lvector order;
    order.create(0, listed_);
    for (int32_t i = 1; i <= listed_; ++i) {
        const int32_t n = nodes[i];
        if (n >= 1 && n <= positions.length()) order.append(n);
    }
    const int32_t count = order.length();
    // The tree then counts as built but has no boxes, which query and size_changed both take as
    // nothing to do.
    if (count == 0) return;
    node_.create(count, count);
    pos_.create(count, count);
    px_.create(count, count);
    py_.create(count, count);
    leaf_of_.create(count, count);
    magnitude_ = 0;
    for (int32_t i = 1; i <= count; ++i) {
        const dpoint3 &p = positions[order[i]];
        node_[i] = order[i];
        pos_[i] = p;
        px_[i] = p.x * u.x + p.y * u.y + p.z * u.z;
        py_[i] = p.x * v.x + p.y * v.y + p.z * v.z;
        const double size = std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z) + std::fabs(px_[i]) +
                            std::fabs(py_[i]);
        // A size that is not a number fails this comparison and leaves the magnitude as it was.
        if (size > magnitude_) magnitude_ = size;
    }
    // The point index of each slot, permuted by the splits below; the data follow at the end.
    lvector perm;
    perm.create(count, count);
    for (int32_t i = 1; i <= count; ++i)
        perm[i] = i;
    // A starting capacity only: the lists begin with length 0, because build_box takes each box
    // number from append.
    const int32_t boxes = 2 * (count / leaf_size + 1) + 1;
    for (dvector *d : {&lox_, &loy_, &hix_, &hiy_, &smin_})
        d->create(0, boxes);
    for (lvector *l : {&begin_, &end_, &left_, &right_, &parent_})
        l->create(0, boxes);
    build_box(1, count, 0, perm);
    // Lay the points out in tree order.
    lvector nodes_sorted;
    dpoint3vector pos_sorted;
    dvector x_sorted, y_sorted;
    nodes_sorted.create(count, count);
    pos_sorted.create(count, count);
    x_sorted.create(count, count);
    y_sorted.create(count, count);
    for (int32_t i = 1; i <= count; ++i) {
        nodes_sorted[i] = node_[perm[i]];
        pos_sorted[i] = pos_[perm[i]];
        x_sorted[i] = px_[perm[i]];
        y_sorted[i] = py_[perm[i]];
    }
    // The points must be in tree order before the leaves are refreshed below, since begin_ and
    // end_ are ranges of that order and refresh_leaf reads node_ through them.
    node_.move(nodes_sorted);
    pos_.move(pos_sorted);
    px_.move(x_sorted);
    py_.move(y_sorted);
    for (int32_t b = 1; b <= begin_.length(); ++b) {
        if (left_[b]) continue;
        for (int32_t i = begin_[b]; i <= end_[b]; ++i)
            leaf_of_[i] = b;
        refresh_leaf(b);
    }
    for (int32_t b = begin_.length(); b >= 1; --b)
        if (left_[b]) smin_[b] = std::fmin(smin_[left_[b]], smin_[right_[b]]);
    // For size_changed: the points of each node number.
    lvector index;
    // A node listed twice gets two neighbouring entries here, one for each of its points.
    node_.sort_index(index);
    sorted_nodes_.create(count, count);
    sorted_points_.create(count, count);
    for (int32_t i = 1; i <= count; ++i) {
        sorted_nodes_[i] = node_[index[i]];
        sorted_points_[i] = index[i];
    }
}

// Boxes are numbered in the order they are made, a parent before its children, so a pass
// from the last box back to the first sees every child before its parent.
int32_t layout_tree::build_box(int32_t begin, int32_t end, int32_t parent, lvector &order) {
    // Every box list is appended to once per box, so one number addresses the same box in all of
    // them. A left child of 0 marks a leaf, which works because box numbers start at 1.
    const int32_t b = begin_.append(begin);
    end_.append(end);
    left_.append(0);
    right_.append(0);
    parent_.append(parent);
    smin_.append(0);
    double lx = px_[order[begin]], hx = lx, ly = py_[order[begin]], hy = ly;
    for (int32_t i = begin + 1; i <= end; ++i) {
        const double x = px_[order[i]], y = py_[order[i]];
        lx = std::fmin(lx, x);
        hx = std::fmax(hx, x);
        ly = std::fmin(ly, y);
        hy = std::fmax(hy, y);
    }
    lox_.append(lx);
    loy_.append(ly);
    hix_.append(hx);
    hiy_.append(hy);
    if (end - begin + 1 <= leaf_size) return b;
    // Split the wider extent at its median.
    const bool along_x = !(hy - ly > hx - lx);
    const dvector &key = along_x ? px_ : py_;
    // Slots 1 to 9 split into 1 to 5 and 6 to 9, so neither half is ever empty.
    const int32_t middle = begin + (end - begin) / 2;
    // Slots count from 1 and pointers from 0, so slot s lies at begin() + (s - 1), and begin() +
    // end is one past the last slot of the range.
    int32_t *first = order.begin() + (begin - 1);
    std::nth_element(first, order.begin() + (middle - 1), order.begin() + end,
                     [&key](int32_t a, int32_t c) {
                         // A coordinate that is not a number sorts as the largest, so that
                         // the order stays strict and weak.
                         const double ka = std::isnan(key[a]) ? INFINITY : key[a];
                         const double kc = std::isnan(key[c]) ? INFINITY : key[c];
                         if (ka < kc) return true;
                         if (kc < ka) return false;
                         return a < c;
                     });
    const int32_t l = build_box(begin, middle, b, order);
    const int32_t r = build_box(middle + 1, end, b, order);
    // Stored by index once both halves are done, since the recursion appends to these same lists.
    left_[b] = l;
    right_[b] = r;
    return b;
}

// Starting from NAN works because fmin returns its other operand, so sizes that are not numbers
// drop out. A node beyond the sizes list counts as 0, just as in query; the two must agree or the
// bound could exceed a real candidate.
void layout_tree::refresh_leaf(int32_t box) {
    double least = NAN;
    for (int32_t i = begin_[box]; i <= end_[box]; ++i) {
        const int32_t n = node_[i];
        const double s = n <= sizes_->length() ? (*sizes_)[n] : 0.0;
        least = std::fmin(least, s);
    }
    smin_[box] = least;
}

// To be called after a node's entry in the sizes list changes; a stale, too large minimum would
// make query skip boxes that matter. Each point of the node has its leaf recomputed from scratch,
// then every ancestor up to the root, whose parent is 0.
void layout_tree::size_changed(int32_t node) {
    if (!built_ || sorted_nodes_.length() == 0) return;
    const int32_t *found = std::lower_bound(sorted_nodes_.begin(), sorted_nodes_.end(), node);
    for (; found != sorted_nodes_.end() && *found == node; ++found) {
        const int32_t point = sorted_points_[int32_t(found - sorted_nodes_.begin()) + 1];
        int32_t b = leaf_of_[point];
        refresh_leaf(b);
        for (b = parent_[b]; b; b = parent_[b])
            smin_[b] = std::fmin(smin_[left_[b]], smin_[right_[b]]);
    }
}

// The distance is 0 inside the box. For a box spanning x 2 to 5 and y 1 to 3, the point (8, 7)
// gives dx 3 and dy 4, hence 5.
double layout_tree::box_distance(int32_t box, double x, double y) const {
    const double dx = x < lox_[box] ? lox_[box] - x : (x > hix_[box] ? x - hix_[box] : 0.0);
    const double dy = y < loy_[box] ? loy_[box] - y : (y > hiy_[box] ? y - hiy_[box] : 0.0);
    return std::sqrt(dx * dx + dy * dy);
}

// best, d1 and d2 are both input and output: the caller's starting values act as limits and are
// only ever lowered. d1 must not exceed d2 on entry, and both stay untouched unless want_near is
// set.
void layout_tree::query(const dpoint3 &p, double growth, double &best, bool want_near, double &d1,
                        double &d2) const {
    const int32_t boxes = begin_.length();
    if (boxes == 0) return;
    const double x = p.x * u_.x + p.y * u_.y + p.z * u_.z;
    const double y = p.x * v_.x + p.y * v_.y + p.z * v_.z;
    // Without a finite place in the plane, or with a growth that does not grow, the bounds
    // mean nothing: every box is visited.
    const bool prune = std::isfinite(x) && std::isfinite(y) && growth >= 0;
    // The query point's own size counts too, as its projection is rounded like the others. With
    // both sizes at 1000 the slack is 2e-9.
    const double slack = prune_margin * (magnitude_ + std::fabs(x) + std::fabs(y) + std::fabs(p.x) +
                                         std::fabs(p.y) + std::fabs(p.z));
    const dvector &sizes = *sizes_;
    // A candidate is never below the least size of its box plus growth times the box's
    // distance (less the slack), so a box whose bound reaches the best so far holds nothing
    // better; likewise for the two smallest distances.
    auto hopeless = [&](int32_t b, double d) {
        const double near = d > slack ? d - slack : 0.0;
        // A box that could still improve the second smallest distance is kept even if its
        // candidates cannot beat best.
        if (want_near && near < d2) return false;
        // With growth 0.3, near 10 and a least size of 1 the bound is 4, so a best of 3.5 rules
        // the box out. A bound that is not a number compares false, and the box is visited.
        return near * growth + smin_[b] >= best;
    };
    auto visit_points = [&](int32_t b) {
        for (int32_t i = begin_[b]; i <= end_[b]; ++i) {
            const int32_t n = node_[i];
            const double d = p.distance(pos_[i]);
            if (want_near) {
                // Equal distances fill both places: 5, 3, 3 from infinite starts ends with d1 = 3
                // and d2 = 3, the last one failing this test but passing the next.
                if (d < d1) {
                    d2 = d1;
                    d1 = d;
                } else if (d < d2) {
                    d2 = d;
                }
            }
            const double candidate = d * growth + (n <= sizes.length() ? sizes[n] : 0.0);
            if (candidate < best) best = candidate;
        }
    };
    // The tree halves its points at every level, so its depth stays below 30 and the stack
    // below twice that.
    int32_t stack[64];
    double distance[64];
    int32_t top = 0;
    stack[top] = 1;
    distance[top++] = prune ? box_distance(1, x, y) : 0.0;
    while (top > 0) {
        --top;
        const int32_t b = stack[top];
        // Tested when the box is taken off the stack, not when put on, because best and d2 may
        // have dropped in between.
        if (prune && hopeless(b, distance[top])) continue;
        if (left_[b] == 0) {
            visit_points(b);
            continue;
        }
        // The nearer child goes on top, so that it is searched first and tightens the bounds.
        int32_t nearer = left_[b], farther = right_[b];
        double dn = 0, df = 0;
        if (prune) {
            dn = box_distance(nearer, x, y);
            df = box_distance(farther, x, y);
            if (df < dn) {
                std::swap(nearer, farther);
                std::swap(dn, df);
            }
        }
        stack[top] = farther;
        distance[top++] = df;
        stack[top] = nearer;
        distance[top++] = dn;
    }
}

// ---- front_grid ---------------------------------------------------------------------------

void front_grid::start(double cell, const dpoint3 &u, const dpoint3 &v) {
    // The negated test also catches a cell that is not a number.
    if (!(cell > 0) || !std::isfinite(cell)) cell = 1;
    inverse_ = 1 / cell;
    u_ = u;
    v_ = v;
    for (lvector *l : {&entry_item_, &entry_i_, &entry_j_, &entry_next_, &large_})
        l->resize(0, -1);
    free_entry_ = 0;
    entries_used_ = 0;
    // Clearing the state is enough: the ranges of an item in state 0 are not read before they are
    // written again.
    for (int32_t i = 1; i <= state_.length(); ++i)
        state_[i] = 0;
    // Has to follow the emptying of the entries, or old ones would be chained into the new table.
    rehash(1024);
}

// Rounding down keeps cells the same width across zero: with cells of 2, x = -0.5 falls in cell
// -1, where truncation would put it in cell 0. On false, i and j are left unset.
bool front_grid::cell_of(double x, double y, int32_t &i, int32_t &j) const {
    const double fx = std::floor(x * inverse_), fy = std::floor(y * inverse_);
    // Checked before the conversion, since converting a double that does not fit an int32_t is
    // undefined. Written negated so that a value that is not a number is refused too.
    if (!(std::fabs(fx) < cell_limit) || !(std::fabs(fy) < cell_limit)) return false;
    i = int32_t(fx);
    j = int32_t(fy);
    return true;
}

// The multiplications wrap as unsigned numbers, and the shift brings high bits into the low ones
// that the mask keeps. The result counts from 0, so callers add 1 to index head_. Different cells
// can share a bucket, so a chain's entries must be compared by their own cell.
int32_t front_grid::bucket(int32_t i, int32_t j) const {
    uint32_t h = uint32_t(i) * 0x9E3779B1u ^ uint32_t(j) * 0x85EBCA77u;
    h ^= h >> 15;
    return int32_t(h & uint32_t(mask_));
}

// Never returns 0, the mark of an item no search has reached. When the counter wraps, the old
// marks are wiped so that none can equal a reused stamp.
uint32_t front_grid::next_stamp() {
    if (++search_stamp_ == 0) {
        for (int32_t i = 1; i <= stamp_.length(); ++i)
            stamp_[i] = 0;
        search_stamp_ = 1;
    }
    return search_stamp_;
}

void front_grid::grow_items(int32_t item) {
    if (item <= state_.length()) return;
    for (lvector *l : {&state_, &i0_, &i1_, &j0_, &j1_, &stamp_})
        resize_zeroed(*l, item);
}

// The size is rounded up to a power of two so that mask_ can select a bucket: 5000 gives 8192.
void front_grid::rehash(int32_t buckets) {
    int32_t size = 1024;
    while (size < buckets)
        size *= 2;
    mask_ = size - 1;
    head_.resize(size, size);
    for (int32_t b = 1; b <= size; ++b)
        head_[b] = 0;
    for (int32_t e = 1; e <= entry_item_.length(); ++e) {
        // A freed entry has item 0 and uses its link for the free list; chaining it here would
        // destroy that list.
        if (entry_item_[e] == 0) continue;
        const int32_t b = bucket(entry_i_[e], entry_j_[e]) + 1;
        entry_next_[e] = head_[b];
        head_[b] = e;
    }
}

void front_grid::add_entry(int32_t item, int32_t i, int32_t j) {
    int32_t e = free_entry_;
    if (e) {
        free_entry_ = entry_next_[e];
    } else {
        e = entry_item_.append(0);
        entry_i_.append(0);
        entry_j_.append(0);
        entry_next_.append(0);
    }
    entry_item_[e] = item;
    entry_i_[e] = i;
    entry_j_[e] = j;
    const int32_t b = bucket(i, j) + 1;
    entry_next_[e] = head_[b];
    head_[b] = e;
    // Growth starts above two entries per bucket: with 1024 buckets the 2049th entry leads to
    // 4096. It comes last because the rehash relinks every entry, and the new one must be complete
    // by then.
    if (++entries_used_ > 2 * (mask_ + 1)) rehash(4 * (mask_ + 1));
}

void front_grid::remove_entry(int32_t item, int32_t i, int32_t j) {
    const int32_t b = bucket(i, j) + 1;
    // link points at whichever number leads to the entry, the bucket's head or the previous
    // entry's link, so unlinking is the same in both cases.
    for (int32_t *link = &head_[b]; *link; link = &entry_next_[*link]) {
        const int32_t e = *link;
        if (entry_item_[e] != item || entry_i_[e] != i || entry_j_[e] != j) continue;
        *link = entry_next_[e];
        entry_item_[e] = 0;
        entry_next_[e] = free_entry_;
        free_entry_ = e;
        --entries_used_;
        return;
    }
}

// State 1 means filed in cells i0_ to i1_ by j0_ to j1_, and state 2 means held in large_ at
// position i0_. An item not filed or never seen is ignored, so the put methods can call this
// unconditionally.
void front_grid::drop(int32_t item) {
    if (item < 1 || item > state_.length() || state_[item] == 0) return;
    if (state_[item] == 2) {
        // Swap the last of the large list into the place left.
        const int32_t at = i0_[item], last = large_[large_.length()];
        large_[at] = last;
        i0_[last] = at;
        large_.resize(large_.length() - 1, -1);
    } else {
        for (int32_t i = i0_[item]; i <= i1_[item]; ++i)
            for (int32_t j = j0_[item]; j <= j1_[item]; ++j)
                remove_entry(item, i, j);
    }
    state_[item] = 0;
}

void front_grid::register_range(int32_t item, int32_t i0, int32_t j0, int32_t i1, int32_t j1) {
    // Cell coordinates stay below 1e9 in size, so each span fits 32 bits, but their product needs
    // 64.
    if (int64_t(i1 - i0 + 1) * int64_t(j1 - j0 + 1) > most_cells) {
        state_[item] = 2;
        i0_[item] = large_.append(item);
        return;
    }
    state_[item] = 1;
    i0_[item] = i0;
    i1_[item] = i1;
    j0_[item] = j0;
    j1_[item] = j1;
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j)
            add_entry(item, i, j);
}

// Filing an item again replaces its earlier place. The lists must be grown first, as the state and
// range are written by item number.
void front_grid::put_point(int32_t item, const dpoint3 &p) {
    grow_items(item);
    drop(item);
    double x, y;
    project(p, x, y);
    int32_t i, j;
    if (!cell_of(x, y, i, j)) {
        state_[item] = 2;
        i0_[item] = large_.append(item);
        return;
    }
    register_range(item, i, j, i, j);
}

// Files the segment under every cell of its bounding rectangle, crossed or not: with cells of 1,
// going from (0.5, 0.5) to (2.5, 1.5) covers 3 by 2 cells and makes 6 entries.
void front_grid::put_segment(int32_t item, const dpoint3 &a, const dpoint3 &b) {
    grow_items(item);
    drop(item);
    double ax, ay, bx, by;
    project(a, ax, ay);
    project(b, bx, by);
    int32_t i0, j0, i1, j1;
    // fmin and fmax ignore an operand that is not a number, so an end without a place would pass
    // as the other end; the sum exposes it.
    if (!cell_of(std::fmin(ax, bx), std::fmin(ay, by), i0, j0) ||
        !cell_of(std::fmax(ax, bx), std::fmax(ay, by), i1, j1) ||
        !std::isfinite(ax + ay + bx + by)) {
        state_[item] = 2;
        i0_[item] = large_.append(item);
        return;
    }
    register_range(item, i0, j0, i1, j1);
}

// ---- pick_queue ---------------------------------------------------------------------------

void pick_queue::exchange(int32_t a, int32_t b) {
    std::swap(cosine_[a], cosine_[b]);
    std::swap(node_[a], node_[b]);
    std::swap(stamp_[a], stamp_[b]);
}

// size_ counts the live entries and can be less than the lists' length after pops, in which case
// an old slot is overwritten. The new entry then climbs while it goes before its parent at i / 2.
void pick_queue::push(double cosine, int32_t node, int32_t stamp) {
    ++size_;
    if (size_ > cosine_.length()) {
        cosine_.append(cosine);
        node_.append(node);
        stamp_.append(stamp);
    } else {
        cosine_[size_] = cosine;
        node_[size_] = node;
        stamp_[size_] = stamp;
    }
    for (int32_t i = size_; i > 1 && before(i, i / 2); i /= 2)
        exchange(i, i / 2);
}

// The last entry takes the root's place and sinks to its level. The removed one stays just past
// size_, outside the heap, until a push reuses the slot.
void pick_queue::pop() {
    if (size_ == 0) return;
    exchange(1, size_);
    --size_;
    sift_down(1);
}

// The children of i are 2i and 2i + 1. The one that goes first of the three must move up, or it
// would end below an entry it should precede.
void pick_queue::sift_down(int32_t i) {
    for (;;) {
        int32_t first = i, l = 2 * i, r = 2 * i + 1;
        if (l <= size_ && before(l, first)) first = l;
        if (r <= size_ && before(r, first)) first = r;
        if (first == i) break;
        exchange(i, first);
        i = first;
    }
}
