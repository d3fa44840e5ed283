#pragma once
#include <cstdint>
#include <vector>

class domain;
class region_index;
struct dpoint3;

// A box in the plane: x and y extents.
struct edge_box {
    double x0, y0, x1, y1;
    bool meets(const edge_box &o) const {
        return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
    }
};

// The edges of a domain by the cells of a uniform grid over its joints that their boxes meet,
// for the searches that look for the edges near a point or a curve: a joint near an edge, a
// crossing, a boundary near enough to bound the size of the cells. The boxes are generous
// (an arc's is its whole ellipse's, all are widened by the merge distances and a little
// rounding), never too small; a box that covers much of the grid, and a curve of another
// shape, is kept aside and met by every search. An edge that is cut keeps the box it had,
// which holds its piece; the new piece is added. The domain is lent and must outlive the grid.
class edge_grid {
public:
    explicit edge_grid(const domain &d);

    // Enters edge e (after those already in, in any order).
    void add(int32_t e);
    // The edges numbered above `after` whose boxes meet the box, in ascending order.
    std::vector<int32_t> near(const edge_box &b, int32_t after);
    // The box of the edge as it is now: its end points' for a line, its ellipse's for an arc,
    // the whole plane for any other shape.
    edge_box box_of(int32_t e) const;

private:
    const domain &d_;
    int32_t side_ = 1;
    double x0_ = 0, y0_ = 0, cell_w_ = 1, cell_h_ = 1, pad_ = 0;
    std::vector<std::vector<int32_t>> cells_;
    std::vector<int32_t> wide_;
    std::vector<edge_box> boxes_;
    std::vector<uint32_t> seen_;
    uint32_t stamp_ = 0;

    // The cells the box covers; a box beyond the grid is held by its border cells.
    void span(const edge_box &b, int32_t &i0, int32_t &j0, int32_t &i1, int32_t &j1) const;
};

// The joints of a domain by the cells of a uniform grid over them, for the searches that look
// for the joints near a point or an edge. The domain is lent; its joints must stay where they
// were.
class joint_grid {
public:
    explicit joint_grid(const domain &d);

    // The joints whose positions lie in the box, edges included, in ascending order; a joint
    // that has no place in the plane (a coordinate not a number) is in every box.
    std::vector<int32_t> within(const edge_box &b) const;

private:
    const domain &d_;
    int32_t side_ = 1;
    double x0_ = 0, y0_ = 0, cell_w_ = 1, cell_h_ = 1;
    std::vector<std::vector<int32_t>> cells_;
    std::vector<int32_t> nowhere_;
};

// The box about p that reaches r in each direction, widened by a little rounding.
edge_box reach_box(double x, double y, double r);
// The box widened by r on every side, and by a little rounding.
edge_box widen(const edge_box &b, double r);

// The size that the boundaries of the domain allow at p on edge `edge` (0: none), no larger
// than `size`, growing by `growth` with the distance: domain::bdry_feature, looking only at
// the edges of the grid near enough to matter and finding regions through the index. The grid
// and the index hold the domain's edges as they are.
double near_boundary_size(const domain &d, edge_grid &grid, const region_index &search,
                          const dpoint3 &p, int32_t edge, double size, double growth);
