// The 3D front's record, its mesh spacing with the border boxes that keep a lookup within one
// box, the node boxes, the walk of one local spacing along a direction, and the face planes.

#include "mesh/front3/nodefront3.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "baselib/geometry/point3ops.h"
#include "baselib/runtime/thrower.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/treevector.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

nodefront3::nodefront3() = default;

// ---- the keyed heap ---------------------------------------------------------------------------

void nodefront3::keyed_heap::rise(size_t at) {
    const std::pair<double, int32_t> entry = entries_[at];
    while (at > 0) {
        const size_t up = (at - 1) / 2;
        if (!before(entry, entries_[up])) break;
        put(at, entries_[up]);
        at = up;
    }
    put(at, entry);
}

void nodefront3::keyed_heap::sink(size_t at) {
    const std::pair<double, int32_t> entry = entries_[at];
    const size_t count = entries_.size();
    for (;;) {
        size_t down = 2 * at + 1;
        if (down >= count) break;
        if (down + 1 < count && before(entries_[down + 1], entries_[down])) ++down;
        if (!before(entries_[down], entry)) break;
        put(at, entries_[down]);
        at = down;
    }
    put(at, entry);
}

void nodefront3::keyed_heap::file(double key, int32_t id) {
    if (size_t(id) >= place_.size()) place_.resize(size_t(id) * 3 / 2 + 64, 0);
    const int32_t at = place_[size_t(id)];
    if (at == 0) {
        entries_.emplace_back(key, id);
        rise(entries_.size() - 1);
        return;
    }
    std::pair<double, int32_t> &entry = entries_[size_t(at - 1)];
    if (entry.first == key) return;
    const bool rises = key < entry.first;
    entry.first = key;
    if (rises)
        rise(size_t(at - 1));
    else
        sink(size_t(at - 1));
}

void nodefront3::keyed_heap::pop() {
    if (entries_.empty()) return;
    place_[size_t(entries_.front().second)] = 0;
    const std::pair<double, int32_t> last = entries_.back();
    entries_.pop_back();
    if (entries_.empty()) return;
    put(0, last);
    sink(0);
}

void nodefront3::keyed_heap::clear() {
    for (const auto &entry : entries_)
        place_[size_t(entry.second)] = 0;
    entries_.clear();
}

nodefront3::~nodefront3() {
    pending_hold hold;
    hitratios.release();
    pinchcells.release();
    hitcells.release();
    nearcells.release();
    owncells.release();
    renodes.release();
    boxids.release();
    borderboxes.clear();
    nodeboxes.clear();
    visited.release();
    tacoflag.Release();
    active.release();
    tacoangle.Release();
    faceplanes.release();
    rings.Release(true);
    nodereach.release();
    nodeangle.release();
    nodetarget.release();
    nodedir.release();
    destruct();
}

void nodefront3::construct(pderec *owner, compmesh *target_mesh, ::domain *owner_domain,
                           double first, double second) {
    traced trace("nodefront3::construct");
    nodefront::construct(owner, target_mesh, owner_domain, basisfun::tri3, first, second);
    nodedir.release();
    nodetarget.release();
    nodeangle.release();
    nodereach.release();
    rings.Release(true);
    faceplanes.release();
    tacoangle.Release();
    active.release();
    tacoflag.Release();
    visited.release();
    nodeboxes.clear();
    borderboxes.clear();
    boxids.release();
    renodes.release();
    owncells.release();
    nearcells.release();
    hitcells.release();
    pinchcells.release();
    hitratios.release();
    heap_.clear();
    mark_node = mark_node2 = mark_meshnode = show_targets = 0;
    blocked = nactive = linked = 0;
    sheet_id1 = sheet_id2 = 0;
    minratio = hitratio = reachfactor = 0;
    longest_side_ = 0;
    chop_angle = 100 * M_PI / 180;
    // The setting as run control left it; a value it has not set asks for its default.
    grow = 0.25;
    if (owner && owner->select.grow3 > 0) grow = owner->select.grow3;
    debug_picture = owner && owner->drawings[0] ? owner->drawings[0].get() : nullptr;
    view3.forget();
    size_controls = owner_domain ? owner_domain->size_controls : nullptr;
    trvnTLS *thread_record = trvnTLS::current();
    if (thread_record) {
        ev = &thread_record->evaluators[0];
    } else {
        if (!own_ev_) own_ev_ = std::make_unique<evaluator>();
        ev = own_ev_.get();
    }
    // The front reads and writes the spacing of every target node.
    if (target && !target->scaled) {
        target->scaled = 1;
        const int32_t had = target->SCALE.length();
        target->SCALE.resize(target->NODES, target->node_capacity);
        for (int32_t i = had + 1; i <= target->NODES; ++i)
            target->SCALE[i] = 0;
    }
}

namespace {

// The room a list that needs at least `wanted` gets: half as much again as it has, so that a
// front growing a block at a time copies each list a few times rather than once per block.
int32_t room_after(int32_t has, int32_t wanted) {
    return has >= wanted ? has : std::max(wanted, has + has / 2);
}

} // namespace

void nodefront3::node_resize() {
    const int32_t count = front->NODES, capacity = front->node_capacity;
    auto fit = [count, capacity](auto &list) {
        if (list.length() == count && list.capacity() >= capacity) return;
        const int32_t had = list.length();
        list.resize(count, room_after(list.capacity(), std::max(count, capacity)));
        for (int32_t i = had + 1; i <= count; ++i)
            list[i] = {};
    };
    fit(target_of);
    fit(nodedir);
    fit(nodetarget);
    fit(nodereach);
    fit(nodeangle);
    fit(active);
    if (rings.count() != count || rings.capacity() < capacity) {
        const int32_t had = rings.count();
        rings.Resize(count, room_after(rings.capacity(), std::max(count, capacity)));
        for (int32_t i = had + 1; i <= count; ++i)
            if (rings[i].length() != 0) rings[i].resize(0, -1);
    }
    const int32_t had = boxids.item_count();
    if (had != count) {
        boxids.resize_items(count, room_after(boxids.capacity() / 3, std::max(count, capacity)));
        for (int32_t i = had + 1; i <= count; ++i)
            boxids.set_box(i, 0);
    }
}

void nodefront3::cell_resize() {
    const int32_t count = front->NCELLS, capacity = front->cell_capacity;
    const int32_t had = faceplanes.length;
    faceplanes.resize(count, room_after(faceplanes.capacity, std::max(count, capacity)));
    for (int32_t c = had + 1; c <= count; ++c)
        faceplanes[c] = patchd{};
    const int32_t rows = tacoangle.rows();
    if (rows != count || tacoangle.cols() != 3) {
        const int32_t room =
            room_after(std::max(0, tacoangle.capacity_bits() - 1), std::max(count, capacity));
        tacoangle.Resize(count, 3, room);
        tacoflag.Resize(count, 3, room);
        for (int32_t c = rows + 1; c <= count; ++c)
            for (int32_t k = 1; k <= 3; ++k) {
                tacoangle(c, k) = 0;
                tacoflag(c, k) = 0;
            }
    }
}

int32_t nodefront3::new_frontnode(const dpoint3 &p, int32_t target_node) {
    const int32_t n = front->new_node(p, 0);
    node_resize();
    target_of[n] = target_node;
    front->SCALE[n] =
        target_node >= 1 && target_node <= target->SCALE.length() ? target->SCALE[target_node] : 0;
    if (nodeboxes.nx > 0) boxids.set_box(n, nodeboxes.add_item(n, p));
    return n;
}

void nodefront3::move_frontnode(int32_t node, const dpoint3 &p) {
    front->POS[node] = p;
    if (nodeboxes.nx > 0) boxids.set_box(node, nodeboxes.move_item(node, boxids.box(node), p));
}

void nodefront3::log_text(const char *text) {
    if (problem && problem->thread) {
        problem->log_elapsed(text, "\n");
        return;
    }
    std::fprintf(current_context()->debug, "%s\n", text);
}

// ---- the spacing ----------------------------------------------------------------------------

// The border entries (positions in the border list) filed in a uniform grid of cells by their
// nodes' positions. A lookup visits the cells in growing shells around the point's cell and
// stops once no entry farther out can offer less than the spacing found: an entry in a shell
// beyond the r-th is at least r cells away, and its spacing is at least the least one.
// Entries at no finite position are left out: their offers are no numbers and never count.
class nodefront3::border_grid {
public:
    border_grid(const compmesh &target, const lvector &border, int32_t count) {
        std::vector<int32_t> entries;
        for (int32_t i = 1; i <= count; ++i) {
            const int32_t n = border[i];
            if (n < 1 || n > target.NODES) continue;
            const dpoint3 &p = target.POS[n];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
            if (entries.empty()) low_ = high_ = p;
            low_ = {std::min(low_.x, p.x), std::min(low_.y, p.y), std::min(low_.z, p.z)};
            high_ = {std::max(high_.x, p.x), std::max(high_.y, p.y), std::max(high_.z, p.z)};
            entries.push_back(i);
        }
        if (entries.empty()) return;
        // About two entries to a cell of a surface: n entries on a surface fill some n^(2/3)
        // cells of a grid of n^(1/3) per axis.
        const double extent = std::max({high_.x - low_.x, high_.y - low_.y, high_.z - low_.z});
        const int32_t per_axis =
            std::clamp(int32_t(std::cbrt(double(entries.size())) * 1.5), 1, 100);
        cell_ = extent > 0 ? extent / per_axis : 1;
        for (int32_t a = 0; a < 3; ++a)
            count_[a] = std::clamp(int32_t((axis(high_, a) - axis(low_, a)) / cell_) + 1, 1, 101);
        std::vector<int32_t> cell_of(entries.size());
        starts_.assign(size_t(count_[0]) * count_[1] * count_[2] + 1, 0);
        for (size_t e = 0; e < entries.size(); ++e) {
            const dpoint3 &p = target.POS[border[entries[e]]];
            cell_of[e] = index(place(p, 0), place(p, 1), place(p, 2));
            ++starts_[size_t(cell_of[e]) + 1];
        }
        for (size_t c = 1; c < starts_.size(); ++c)
            starts_[c] += starts_[c - 1];
        entries_.resize(entries.size());
        std::vector<int32_t> filled(starts_.begin(), starts_.end() - 1);
        for (size_t e = 0; e < entries.size(); ++e)
            entries_[size_t(filled[size_t(cell_of[e])]++)] = entries[e];
    }

    // A lower bound of every entry's spacing; lowered as spacings change.
    double least = 0;

    // Calls offer(i) for every entry i that might offer less than h, which offer lowers.
    template <class F> void visit(const dpoint3 &p, const double &h, double grow, F offer) const {
        if (entries_.empty()) return;
        const int32_t ci = place(p, 0), cj = place(p, 1), ck = place(p, 2);
        const int32_t widest = std::max({count_[0], count_[1], count_[2]});
        for (int32_t r = 0; r <= widest; ++r) {
            // Every entry not yet visited lies at least r cells from the point.
            if (r > 0 && grow > 0) {
                const double bound = least + grow * (r - 1) * cell_ * (1 - 1e-9);
                if (bound > h) return;
            }
            for (int32_t k = ck - r; k <= ck + r; ++k) {
                if (k < 0 || k >= count_[2]) continue;
                for (int32_t j = cj - r; j <= cj + r; ++j) {
                    if (j < 0 || j >= count_[1]) continue;
                    const bool face = k == ck - r || k == ck + r || j == cj - r || j == cj + r;
                    // On the shell's inner rows only the two ends are new.
                    const int32_t step = face || r == 0 ? 1 : 2 * r;
                    for (int32_t i = ci - r; i <= ci + r; i += step) {
                        if (i < 0 || i >= count_[0]) continue;
                        const int32_t c = index(i, j, k);
                        for (int32_t e = starts_[size_t(c)]; e < starts_[size_t(c) + 1]; ++e)
                            offer(entries_[size_t(e)]);
                    }
                }
            }
        }
    }

private:
    dpoint3 low_, high_;
    double cell_ = 1;
    int32_t count_[3] = {1, 1, 1};
    std::vector<int32_t> starts_;  // per cell, its first entry; one more at the end
    std::vector<int32_t> entries_; // by cell

    static double axis(const dpoint3 &p, int32_t a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }
    // The cell along an axis, a point beyond the grid taking the nearest.
    int32_t place(const dpoint3 &p, int32_t a) const {
        const double u = (axis(p, a) - axis(low_, a)) / cell_;
        if (!(u >= 0)) return 0;
        return u >= count_[a] - 1 ? count_[a] - 1 : int32_t(u);
    }
    int32_t index(int32_t i, int32_t j, int32_t k) const {
        return (k * count_[1] + j) * count_[0] + i;
    }
};

double nodefront3::bspace_feature(const dpoint3 &p) {
    double h = size_limit;
    // The spacing borrowed from the border nodes nearby.
    if (layout_nodes.count() >= 1 && layout_sizes.count() >= 1) {
        const lvector &border = layout_nodes[1];
        const dvector &sizes = layout_sizes[1];
        auto offer = [&](int32_t i) {
            const int32_t n = border[i];
            if (n < 1 || n > target->NODES || i > sizes.length()) return;
            const double s = sizes[i] + grow * p.distance(target->POS[n]);
            if (s < h) h = s;
        };
        if (borderboxes.nx > 0) {
            // A search of radius 0 finds the point's own box alone: its list is taken at once.
            if (borderboxes.radius != 0) Thrower::internal_error("Too Many Border Boxes");
            if (borderboxes.packed()) {
                const auto [first, last] = borderboxes.packed_at(p);
                for (const int32_t *i = first; i != last; ++i)
                    offer(*i);
            } else {
                for (int32_t i : borderboxes.list_at(p))
                    offer(i);
            }
        } else if (scale_grid_) {
            scale_grid_->visit(p, h, grow, offer);
        } else {
            for (int32_t i = 1; i <= border.length(); ++i)
                offer(i);
        }
    }
    // A size expression may give 0 or a negative size; the front needs a positive spacing
    // to walk and to stop, so such a value counts as the floor (one that is no number says
    // nothing). The floor holds for what the expressions give only: the spacing the border
    // sets may lie far below it (small features in a wide domain), and raising that would make
    // the front step across the features it must follow.
    const double least = floor_spacing();
    if (features && size_controls && ev)
        for (uint16_t index : *features) {
            if (index < 1 || index > size_controls->count) continue;
            tree *expression = (*size_controls)[index];
            if (!expression) continue;
            double value = ev->value_at_point3(expression, p);
            if (value < least) value = least;
            if (value < h) h = value;
        }
    if (!(h > 0)) h = least;
    return h;
}

void nodefront3::build_scales() {
    traced trace("nodefront3::build_scales");
    // With border sizes, each front node's scale is the spacing found at it.
    if (layout_nodes.count() >= 1 && layout_sizes.count() >= 1) {
        const lvector &border = layout_nodes[1];
        dvector &sizes = layout_sizes[1];
        const int32_t count = std::min(border.length(), sizes.length());
        // The grid gives the lookups the answers of the scan over every border node; it
        // needs a lower bound of the spacings, which only lowers as they change.
        border_grid grid(*target, border, count);
        grid.least = 1e300;
        for (int32_t i = 1; i <= count; ++i)
            grid.least = std::fmin(grid.least, sizes[i]);
        struct lent {
            border_grid *&slot;
            ~lent() { slot = nullptr; }
        } lend{scale_grid_};
        if (borderboxes.nx == 0 && grid.least >= -1e300) scale_grid_ = &grid;
        for (int32_t pass = 1; pass <= 3; ++pass)
            for (int32_t i = 1; i <= count; ++i) {
                const int32_t n = border[i];
                if (n < 1 || n > target->NODES) continue;
                sizes[i] = bspace_feature(target->POS[n]);
                grid.least = std::fmin(grid.least, sizes[i]);
            }
        for (int32_t k = 1; k <= front->NODES; ++k)
            if (front->node_live(k)) front->SCALE[k] = bspace_feature(front->POS[k]);
        return;
    }
    // Without them, the spacing controls alone.
    for (int32_t k = 1; k <= front->NODES; ++k)
        if (front->node_live(k)) front->SCALE[k] = bspace_feature(front->POS[k]);
}

void nodefront3::build_boxes() {
    traced trace("nodefront3::build_boxes");
    dbox bounds;
    bounds.min = dpoint3{1e300, 1e300, 1e300};
    bounds.max = dpoint3{-1e300, -1e300, -1e300};
    double largest = 0;
    bool any = false;
    for (int32_t k = 1; k <= front->NODES; ++k) {
        if (!front->node_live(k)) continue;
        bounds.include_point(front->POS[k]);
        if (front->SCALE[k] > largest) largest = front->SCALE[k];
        any = true;
    }
    borderboxes.clear();
    nodeboxes.clear();
    // An empty front is not grown; it needs no boxes.
    if (!any) return;
    if (!(largest > 0)) largest = size_limit > 0 && size_limit < 1e30 ? size_limit : 1.0;
    const double d = borderboxes.build(bounds, largest, 0);
    const dpoint3 origin = borderboxes.origin;
    const int32_t nx = borderboxes.nx, ny = borderboxes.ny, nz = borderboxes.nz;
    // The lists are empty, so a lookup sees the size limit and the features only.
    dvector centre_spacing;
    centre_spacing.resize(nx * ny * nz, -1);
    auto box_index = [nx, ny](int32_t i, int32_t j, int32_t k) {
        return ((k - 1) * ny + (j - 1)) * nx + i;
    };
    auto centre = [&](int32_t i, int32_t j, int32_t k) {
        return dpoint3{(i - 0.5) * d + origin.x, (j - 0.5) * d + origin.y,
                       (k - 0.5) * d + origin.z};
    };
    double largest_centre = 0;
    for (int32_t k = 1; k <= nz; ++k)
        for (int32_t j = 1; j <= ny; ++j)
            for (int32_t i = 1; i <= nx; ++i) {
                const double s = bspace_feature(centre(i, j, k));
                centre_spacing[box_index(i, j, k)] = s;
                if (s > largest_centre) largest_centre = s;
            }
    // A border node's offer can only be below a centre's value within (largest centre
    // value - its spacing) / growth of it, so only the boxes within that reach are tested;
    // nodes taken in increasing order keep every list increasing.
    if (layout_nodes.count() >= 1 && layout_sizes.count() >= 1) {
        const lvector &border = layout_nodes[1];
        const dvector &sizes = layout_sizes[1];
        const int32_t count = std::min(border.length(), sizes.length());
        // The boxes from one before to one after those within the reach of x on an axis.
        auto axis_range = [d](double x, double low, int32_t n, double reach, int32_t &lo,
                              int32_t &hi) {
            const double u = (x - low) / d, r = reach / d;
            auto clamped = [n](double v) { return v < 1 ? 1 : v > n ? n : int32_t(v); };
            lo = clamped(std::floor(u - r));
            hi = clamped(std::floor(u + r) + 2);
        };
        for (int32_t b = 1; b <= count; ++b) {
            const int32_t n = border[b];
            if (n < 1 || n > target->NODES) continue;
            const dpoint3 &p = target->POS[n];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
            const double s = sizes[b];
            double reach = grow > 0 ? (largest_centre - s) / grow : 1e300;
            if (!(reach >= 0)) reach = 0;
            int32_t i0, i1, j0, j1, k0, k1;
            axis_range(p.x, origin.x, nx, reach, i0, i1);
            axis_range(p.y, origin.y, ny, reach, j0, j1);
            axis_range(p.z, origin.z, nz, reach, k0, k1);
            for (int32_t k = k0; k <= k1; ++k)
                for (int32_t j = j0; j <= j1; ++j)
                    for (int32_t i = i0; i <= i1; ++i) {
                        const dpoint3 low{origin.x + (i - 1) * d, origin.y + (j - 1) * d,
                                          origin.z + (k - 1) * d};
                        const bool inside = p.x >= low.x && p.x <= low.x + d && p.y >= low.y &&
                                            p.y <= low.y + d && p.z >= low.z && p.z <= low.z + d;
                        const double offer = s + grow * centre(i, j, k).distance(p);
                        if (!inside && !(offer < centre_spacing[box_index(i, j, k)])) continue;
                        borderboxes.box_list(boxaddress::pack(i, j, k)).append(b);
                    }
        }
    }
    centre_spacing.release();
    // The border lists are final: lookups read their packed copy.
    borderboxes.pack();
    // The node boxes, with every front node in its box.
    nodeboxes.build(bounds, d, 2);
    node_resize();
    for (int32_t k = 1; k <= front->NODES; ++k)
        boxids.set_box(k, nodeboxes.add_item(k, front->POS[k]));
}

double nodefront3::integrate_scale(dpoint3 &end, const dpoint3 &a, const dpoint3 &u, double s0) {
    // A start spacing of no use would walk backwards or not at all.
    dpoint3 x = a;
    double s = s0 >= floor_spacing() ? s0 : floor_spacing(), t = 0;
    // Twenty steps of a twentieth make one spacing; the sum of their rounded lengths may
    // fall short of 1 by a few units in the last place, which must not cost a twenty-first.
    for (int32_t step = 0; step < scale_steps; ++step) {
        const dpoint3 c = x;
        x = along3(c, 0.05 * s, u);
        const double s1 = bspace_feature(x);
        t += x.distance(c) / ((s + s1) / 2);
        if (!(t < 1 - 1e-12)) break;
        s = s1;
    }
    end = x;
    return x.distance(a);
}

void nodefront3::face_data(int32_t face) {
    if (face < 1 || face > front->NCELLS || !front->cell_live(face)) return;
    if (faceplanes.length < front->NCELLS) cell_resize();
    const dpoint3 &p1 = front->POS[front->NODIX(face, 1)];
    const dpoint3 &p2 = front->POS[front->NODIX(face, 2)];
    const dpoint3 &p3 = front->POS[front->NODIX(face, 3)];
    faceplanes[face].set(p1, p2, p3);
    const double longest = std::max({p1.distance(p2), p2.distance(p3), p3.distance(p1)});
    if (longest > longest_side_) longest_side_ = longest;
}

void nodefront3::nodal_face_data(int32_t node) {
    if (node < 1 || node > front->NODES || !front->node_live(node)) return;
    for (int32_t c : front->NODECELLS[node])
        face_data(c);
}
