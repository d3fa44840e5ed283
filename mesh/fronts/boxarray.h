#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "baselib/containers/bvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/containers/lvectorv.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dpoint.h"

// A box address: the x index in bits 0-7, y in bits 8-15 and z in bits 16-23 of one word,
// each 1-based. A grid has at most 50 boxes per axis, so an index always fits in its byte
// and a node's box travels in one word or three bytes.
namespace boxaddress {
inline uint32_t pack(int32_t i, int32_t j, int32_t k) {
    return (uint32_t(i) & 255u) | (uint32_t(j) & 255u) << 8 | (uint32_t(k) & 255u) << 16;
}
inline int32_t x_of(uint32_t box) {
    return int32_t(box & 255u);
}
inline int32_t y_of(uint32_t box) {
    return int32_t(box >> 8 & 255u);
}
inline int32_t z_of(uint32_t box) {
    return int32_t(box >> 16 & 255u);
}
} // namespace boxaddress

// For each of a caller's items, the box it was filed in: three bytes per item (x, y and z
// index), so that a caller can check later that an item still lies in its box.
class boxitemlist : public bvector {
public:
    boxitemlist(int32_t count, int32_t capacity) { create(3 * count, 3 * capacity); }

    int32_t item_count() const { return length() / 3; }
    // Room for count items; the boxes of new items are 0.
    void resize_items(int32_t count, int32_t capacity) { resize(3 * count, 3 * capacity); }
    uint32_t box(int32_t item) const {
        const uint8_t *b = &(*this)[3 * item - 2];
        return boxaddress::pack(b[0], b[1], b[2]);
    }
    void set_box(int32_t item, uint32_t box) {
        uint8_t *b = &(*this)[3 * item - 2];
        b[0] = uint8_t(boxaddress::x_of(box));
        b[1] = uint8_t(boxaddress::y_of(box));
        b[2] = uint8_t(boxaddress::z_of(box));
    }
};

// A uniform grid of cubic boxes over a 3D region, each box holding a list of the caller's
// item numbers (positive), so that the items near a point are found by visiting a few boxes
// instead of every item. The 3D node front files its nodes here.
//
// Use: build, then any number of add, move, find and renumber calls, then clear (or
// destroy). A point outside the grid belongs to the nearest box on the grid's border.
class boxarray {
public:
    static constexpr int32_t max_boxes = 50; // per axis: an index fits in one byte

    int32_t radius = 0; // of find_near, in boxes
    int32_t nx = 0, ny = 0, nz = 0;
    double delta = 0; // the edge of a box
    dpoint3 origin;   // the low corner of box (1,1,1)
    lvectorv found;   // the box lists gathered by find_near, each once
    lvector4 boxes;   // the item list of box (i, j, k) at [i][j][k]

    boxarray() = default;
    ~boxarray();
    boxarray(const boxarray &) = delete;
    boxarray &operator=(const boxarray &) = delete;

    // Lays boxes of edge size over the bounds, widening the boxes as much as keeps every
    // axis within max_boxes; returns the edge used. A size that is not positive or bounds that
    // are not finite (or inverted) are refused as internal errors.
    double build(const dbox &bounds, double size, int32_t radius);
    // Releases every box list and the gathered lists; nx becomes 0.
    void clear();

    uint32_t box_of(const dpoint3 &point) const {
        return boxaddress::pack(axis_index(point.x, origin.x, nx),
                                axis_index(point.y, origin.y, ny),
                                axis_index(point.z, origin.z, nz));
    }
    // The item list of the point's box, for a grid that is laid out.
    lvector &list_at(const dpoint3 &point) {
        return boxes[axis_index(point.x, origin.x, nx)][axis_index(point.y, origin.y, ny)]
                    [axis_index(point.z, origin.z, nz)];
    }
    // A packed copy of every list, for a grid whose lists no longer change: the items of each
    // box in one run, the runs in box order, so that a lookup reads one offset and its run
    // instead of the list. A change through this class (filing, moving, handing out a list,
    // renumbering, clearing) drops the copy; a list must not be changed otherwise while it is
    // packed.
    void pack();
    bool packed() const { return !pack_start_.empty(); }
    // The run of the point's box in the packed copy, [first, last); the grid must be packed.
    std::pair<const int32_t *, const int32_t *> packed_at(const dpoint3 &point) const {
        const size_t at =
            flat_index(axis_index(point.x, origin.x, nx), axis_index(point.y, origin.y, ny),
                       axis_index(point.z, origin.z, nz));
        const int32_t *items = pack_items_.data();
        return {items + pack_start_[at], items + pack_start_[at + 1]};
    }
    // Files the item in the box of the point; returns that box.
    uint32_t add_item(int32_t item, const dpoint3 &point);
    // As add_item, but an item already in the box's list is not added again; item 0 is
    // refused ("ENLIST 0").
    uint32_t add_item_once(int32_t item, const dpoint3 &point);
    // Refiles an item filed in old_box whose position is now the point; returns its box.
    // When the box is unchanged no list is touched.
    uint32_t move_item(int32_t item, uint32_t old_box, const dpoint3 &point);
    // Gathers into found the point's own box first, then every box within radius boxes of it
    // on each axis; with clear_found unset the lists are added to those already there. found
    // holds the lists themselves, not copies. Returns the point's box.
    uint32_t find_near(const dpoint3 &point, bool clear_found);
    // Calls visit(list) with the item list of box a and then of every other box within radius
    // boxes of it on each axis, in the order find_near gathers them (empty lists are passed
    // over). The box must be inside the grid.
    template <class Visit> void visit_near(uint32_t a, Visit &&visit) {
        lvector &home = checked_list(a, "boxarray::visit_near");
        const int32_t ai = boxaddress::x_of(a), aj = boxaddress::y_of(a), ak = boxaddress::z_of(a);
        if (home.length() != 0) visit(home);
        const int32_t k1 = std::max(1, ak - radius), k2 = std::min(ak + radius, nz);
        for (int32_t i = std::max(1, ai - radius); i <= std::min(ai + radius, nx); ++i)
            for (int32_t j = std::max(1, aj - radius); j <= std::min(aj + radius, ny); ++j) {
                const bool home_row = i == ai && j == aj;
                visit_row(i, j, k1, k2, [&](lvector &list, int32_t k) {
                    if (!home_row || k != ak) visit(list);
                });
            }
    }
    // Calls visit(list, i, j, k) with the item list of every box (i, j, k) within radius boxes
    // of box a or of box b on each axis, each box once (empty lists are passed over): the lists
    // find_near gathers for the two boxes' points, without gathering them. Both boxes must be
    // inside the grid.
    template <class Visit> void visit_near2(uint32_t a, uint32_t b, Visit &&visit) {
        checked_list(a, "boxarray::visit_near2");
        checked_list(b, "boxarray::visit_near2");
        const int32_t ai = boxaddress::x_of(a), aj = boxaddress::y_of(a), ak = boxaddress::z_of(a);
        const int32_t bi = boxaddress::x_of(b), bj = boxaddress::y_of(b), bk = boxaddress::z_of(b);
        auto near = [this](int32_t index, int32_t home) {
            return index >= home - radius && index <= home + radius;
        };
        const int32_t i1 = std::max(1, std::min(ai, bi) - radius);
        const int32_t i2 = std::min(nx, std::max(ai, bi) + radius);
        const int32_t j1 = std::max(1, std::min(aj, bj) - radius);
        const int32_t j2 = std::min(ny, std::max(aj, bj) + radius);
        // The rows of k about each box, and their union when they meet.
        const int32_t ka1 = std::max(1, ak - radius), ka2 = std::min(nz, ak + radius);
        const int32_t kb1 = std::max(1, bk - radius), kb2 = std::min(nz, bk + radius);
        const bool rows_meet = ka1 <= kb2 + 1 && kb1 <= ka2 + 1;
        const int32_t lower1 = ka1 <= kb1 ? ka1 : kb1, lower2 = ka1 <= kb1 ? ka2 : kb2;
        const int32_t upper1 = ka1 <= kb1 ? kb1 : ka1, upper2 = ka1 <= kb1 ? kb2 : ka2;
        // The rows' list headers are asked for first, all at once.
        prefetch_rows(i1, i2, j1, j2, std::min(ka1, kb1), std::max(ka2, kb2));
        for (int32_t i = i1; i <= i2; ++i) {
            const bool ia = near(i, ai), ib = near(i, bi);
            for (int32_t j = j1; j <= j2; ++j) {
                const bool ja = ia && near(j, aj), jb = ib && near(j, bj);
                auto pass = [&](lvector &list, int32_t k) { visit(list, i, j, k); };
                if (ja && jb) {
                    if (rows_meet) {
                        visit_row(i, j, lower1, std::max(lower2, upper2), pass);
                    } else {
                        visit_row(i, j, lower1, lower2, pass);
                        visit_row(i, j, upper1, upper2, pass);
                    }
                } else if (ja) {
                    visit_row(i, j, ka1, ka2, pass);
                } else if (jb) {
                    visit_row(i, j, kb1, kb2, pass);
                }
            }
        }
    }
    // Each item n becomes map[n]; items mapped to 0 or less leave their lists, the rest keep
    // their order. An item beyond the map is an index error.
    void renumber(const lvector &map);

    // The item list of a box; the box must be inside the grid.
    lvector &box_list(uint32_t box);
    // Whether box (i, j, k) of the grid may hold items (false: its list is empty).
    bool maybe_filled(int32_t i, int32_t j, int32_t k) const {
        const size_t at = flat_index(i, j, k);
        return (filled_[at >> 6] >> (at & 63) & 1) != 0;
    }

    void print(FILE *stream, const char *label) const;
    // The label, then each item's box ten to a line, each line headed by its first item.
    static void print_boxids(FILE *stream, const char *label, const boxitemlist &list);

private:
    // The 1-based index along an axis of count boxes, clamped to the grid.
    int32_t axis_index(double coordinate, double low, int32_t count) const {
        double t = (coordinate - low) / delta;
        // Compared in double before any conversion, so that a point however far outside (or
        // not a number) lands in a border box.
        if (!(t >= 1)) return 1;
        if (t >= count) return count;
        return int32_t(t) + 1;
    }
    // Calls visit(list, k) for boxes (i, j, k1..k2) in order of k, reading the lists only of
    // the boxes whose bit is set; a list found empty has its bit cleared, so that later walks
    // pass over it unread until an item is filed there again.
    template <class Visit>
    void visit_row(int32_t i, int32_t j, int32_t k1, int32_t k2, Visit &&visit) {
        if (k1 > k2) return;
        lvector2 &row = boxes[i][j];
        const size_t first = flat_index(i, j, k1), end = first + size_t(k2 - k1 + 1);
        for (size_t at = first; at < end;) {
            uint64_t &word = filled_[at >> 6];
            const size_t shift = at & 63, span = std::min<size_t>(64 - shift, end - at);
            uint64_t bits = word >> shift;
            if (span < 64) bits &= (uint64_t(1) << span) - 1;
            while (bits != 0) {
                const size_t bit = size_t(__builtin_ctzll(bits));
                bits &= bits - 1;
                const int32_t k = k1 + int32_t(at + bit - first);
                lvector &list = row[k];
                if (list.length() != 0)
                    visit(list, k);
                else
                    word &= ~(uint64_t(1) << (shift + bit));
            }
            at += span;
        }
    }
    // Asks for the list headers of boxes (i1..i2, j1..j2, k1..k2) ahead of a walk, all at once.
    void prefetch_rows(int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t k1, int32_t k2) {
        for (int32_t i = i1; i <= i2; ++i)
            for (int32_t j = j1; j <= j2; ++j) {
                const lvector *row = &boxes[i][j][k1];
                for (int32_t k = 0; k <= k2 - k1; k += 4)
                    __builtin_prefetch(row + k);
                __builtin_prefetch(row + (k2 - k1));
            }
    }
    // The box list after checking the address against the grid.
    lvector &checked_list(uint32_t box, const char *operation);
    // Adds a box's list to found unless it is there already.
    void gather(int32_t i, int32_t j, int32_t k, bool marked);

    // Which lists found holds: box (i, j, k) holds gather_stamp_ while its list is in found.
    // The marks are trusted only while found has the length find_near left it with.
    std::vector<uint32_t> gathered_;
    // One bit per box (by flat index), set while its list may hold items: every list that
    // gains an item through this class, or is handed out to be changed, has its bit set, and a
    // walk that finds a list empty clears it; a clear bit means an empty list, so walks pass
    // over empty boxes without reading them.
    std::vector<uint64_t> filled_;
    size_t flat_index(int32_t i, int32_t j, int32_t k) const {
        return size_t(((i - 1) * ny + (j - 1)) * nz + (k - 1));
    }
    void mark_filled(uint32_t box) {
        const size_t at =
            flat_index(boxaddress::x_of(box), boxaddress::y_of(box), boxaddress::z_of(box));
        filled_[at >> 6] |= uint64_t(1) << (at & 63);
    }
    uint32_t gather_stamp_ = 0;
    int32_t gathered_length_ = -1;
    // The packed copy: the run of the box of flat index f is [pack_start_[f],
    // pack_start_[f + 1]) in pack_items_; no starts when there is no copy.
    std::vector<uint32_t> pack_start_;
    std::vector<int32_t> pack_items_;
    void unpack() {
        if (pack_start_.empty()) return;
        pack_start_.clear();
        pack_items_.clear();
    }
};
