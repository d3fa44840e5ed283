/*
 * Draws domain outlines and triangle meshes into the list the drawing has selected. The show
 * functions for a mesh lead to mesh_with_axes, which sets the scale and then calls draw_mesh; that
 * picks the live cells whose nodes have positions and passes each to paint_cell or outline_cell.
 * Domain outlines run from regions through loops to show_segment, which draws one edge by its
 * shape. Node, cell, region and edge numbers start at 1. show_domain, draw_mesh and label_mesh set
 * no scale of their own, so one must stand before they are called.
 */
#include "plots/drawings/meshdrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "graphics/drawing.h"
#include "graphics/plotstyle.h"
#include "plots/drawings/plotaxes.h"

namespace {

// A spline edge is drawn as this many chords of equal arc length.
constexpr int32_t spline_chords = 10;
// An arc's chords are at most this fraction of the smaller extent of its ellipse.
constexpr double arc_chord_fraction = 0.03;

// The sides of a triangle as the mesh pictures draw them: from vertex, to vertex, the
// neighbour entry of the side, and the side's inner nodes in a cubic cell (the first alone in
// a quadratic one).
struct side_path {
    // nabor is the number of the vertex opposite the side, so side 1-2 has entry 3. The inner
    // nodes are listed in the direction of travel; a reversed pair would make a cubic side double
    // back on itself.
    int32_t from, to, nabor, inner[2];
};
constexpr side_path side_paths[3] = {{1, 2, 3, {6, 9}}, {2, 3, 1, {4, 7}}, {3, 1, 2, {5, 8}}};
// The outline of a painted cell, by inner nodes per side (0, 1 or 2).
constexpr int32_t outline_linear[3] = {1, 2, 3};
constexpr int32_t outline_quadratic[6] = {1, 6, 2, 4, 3, 5};
// The same walk as side_paths, each corner followed by the inner nodes after it: 1, 6, 9, then 2,
// 4, 7, then 3, 5, 8. The tables must agree, or painted and outlined cells would differ in shape.
constexpr int32_t outline_cubic[9] = {1, 6, 9, 2, 4, 7, 3, 5, 8};

dpoint xy(const dpoint3 &p) {
    return dpoint{p.x, p.y};
}

// How many nodes each side of the basis has between its ends, as far as the mesh's rows hold
// them.
int32_t inner_nodes(const coremesh &mesh, uint8_t selector) {
    // A selector other than tri3 and tri6 is taken as cubic, then lowered until the columns
    // suffice: on rows of 6 columns it drops from 2 to 1, since 6 is less than 9 but not less than
    // 6.
    int32_t inner = selector == basisfun::tri3 ? 0 : selector == basisfun::tri6 ? 1 : 2;
    const int32_t columns = mesh.NODIX.cols();
    while (inner > 0 && columns < 3 + 3 * inner)
        --inner;
    return inner;
}

// Whether every node the cell's picture reads has a position.
bool placed(const coremesh &mesh, int32_t cell, int32_t nodes, const dpoint3vector &positions) {
    for (int32_t k = 1; k <= nodes; ++k) {
        // Node numbers start at 1, so an entry of 0 fails here before it can serve as an index.
        const int32_t n = mesh.NODIX(cell, k);
        if (n < 1 || n > positions.length()) return false;
    }
    return true;
}

void paint_cell(const coremesh &mesh, drawing &picture, int32_t cell,
                const dpoint3vector &positions, int32_t inner, uint8_t fill, uint8_t edge) {
    // k is a column of the cell's row. draw_mesh has already asked placed about these nodes, so
    // the lookup makes no check of its own.
    auto at = [&](int32_t k) { return xy(positions[mesh.NODIX(cell, k)]); };
    if (inner == 0) {
        const int32_t *o = outline_linear;
        picture.fill_triangle(at(o[0]), at(o[1]), at(o[2]), fill, edge);
        return;
    }
    if (inner == 1) {
        const int32_t *o = outline_quadratic;
        picture.fill_polygon6(at(o[0]), at(o[1]), at(o[2]), at(o[3]), at(o[4]), at(o[5]), fill,
                              edge);
        return;
    }
    dpoint outline[9];
    for (int32_t i = 0; i < 9; ++i)
        outline[i] = at(outline_cubic[i]);
    picture.fill_polygon9(outline, fill, edge);
}

void outline_cell(const coremesh &mesh, drawing &picture, int32_t cell,
                  const dpoint3vector &positions, int32_t inner, bool every_side) {
    for (const side_path &side : side_paths) {
        // An entry of 0 or less is below every cell number, so a side without a neighbour cell is
        // drawn too. Between cells 5 and 9 the side is left to cell 9 and takes that cell's
        // colour.
        if (!every_side && mesh.NABOR(cell, side.nabor) >= cell) continue;
        const dpoint from = xy(positions[mesh.NODIX(cell, side.from)]);
        picture.move_to(from.x, from.y);
        for (int32_t i = 0; i < inner; ++i) {
            // Straight pieces through the inner nodes stand for a curved side: a quadratic side
            // becomes two pieces, a cubic one three.
            const dpoint via = xy(positions[mesh.NODIX(cell, side.inner[i])]);
            picture.draw_to(via.x, via.y);
        }
        const dpoint to = xy(positions[mesh.NODIX(cell, side.to)]);
        picture.draw_to(to.x, to.y);
    }
}

rangeinfo box_range(const dbox &box) {
    rangeinfo range;
    range.xmin = box.min.x;
    range.ymin = box.min.y;
    range.xmax = box.max.x;
    range.ymax = box.max.y;
    return range;
}

void mesh_with_axes(const coremesh &mesh, drawing &picture, const rangeinfo &window,
                    const dpoint3vector &positions, uint8_t selector, const char *x_label,
                    const char *y_label, const lvector &colours, int32_t region, bool paint,
                    int32_t colour_count) {
    // The axes fix the scale from the window, so they have to precede the mesh, whose points are
    // given in the same coordinates.
    plot::set_axes(picture, window, 0, true, x_label, y_label);
    picture.set_color(uint8_t(picture.look().frame_color));
    plot::draw_mesh(mesh, picture, positions, selector, colours, region, paint, colour_count);
}

} // namespace

namespace plot {

void show_segment(const domain &shown, drawing &picture, int32_t edge, int32_t colour, bool force) {
    if (edge < 1 || edge > shown.edge_list.count) return;
    const edgerec &e = shown.edge_list[edge];
    if (!force && !(e.flags & 1)) return;
    const jointvec &joints = shown.joints;
    // Both joints are checked whatever the shape, though only a line ends at the second one; an
    // edge with a joint number out of range draws nothing.
    if (e.first < 1 || e.first > joints.count || e.second < 1 || e.second > joints.count) return;
    uint8_t ink;
    // Flag bit 1 wins over the colour the caller asked for.
    if (e.flags & 2)
        ink = picture.color_index(palette_color::gray75);
    else if (colour > 0)
        ink = uint8_t(colour);
    else
        ink = picture.color_index(palette_color::black);
    picture.set_color(ink);
    const dpoint start = joints[e.first].xy();
    switch (e.shape) {
    case edgeshape::line:
        picture.line_points(start, joints[e.second].xy());
        return;
    case edgeshape::arc:
    case edgeshape::erc: {
        const arc_spec &a = e.arc;
        // For rx 2 and ry 1 the extents are 4 and 2, so the limit is 0.06. Taking the smaller
        // extent keeps the narrow ends of a long ellipse from turning into corners.
        const double limit = arc_chord_fraction * std::min(2 * a.rx, 2 * a.ry);
        picture.arc_chords(start, a.rx, a.ry, a.start, a.sweep, limit, a.tilt);
        return;
    }
    case edgeshape::cubic: {
        // Each chord starts where the last one ended, so the chain has no gaps. The first starts
        // at the joint itself, not at the spline's own point for length 0.
        dpoint from = start;
        for (int32_t k = 1; k <= spline_chords; ++k) {
            // point_at takes an arc length: on a spline of length 5 the chords end at 0.5, 1.0 and
            // so on up to 5.
            const dpoint to = e.spline.point_at(e.spline.length * k / spline_chords);
            picture.line_points(from, to);
            from = to;
        }
        return;
    }
    default:
        return;
    }
}

void show_domain(const domain &shown, drawing &picture, const rangeinfo &, int32_t colour,
                 bool force) {
    traced trace("plot::show_domain");
    const int32_t regions = shown.regions.count;
    // A negative colour is only carried through here; the loop replaces it for each region before
    // show_segment is called.
    int32_t ink = colour == 0 ? picture.color_index(palette_color::black) : colour;
    for (int32_t i = 1; i <= regions; ++i) {
        if (colour < 0) ink = picture.look().contour_color(i, regions);
        for (int32_t loop : shown.regions[i].loops) {
            if (loop < 1 || loop > shown.loops.count) continue;
            // Loop entries may be negative edge numbers. The sign is dropped because show_segment
            // ignores numbers below 1.
            for (int32_t entry : shown.loops[loop].edge_list)
                show_segment(shown, picture, std::abs(entry), ink, force);
        }
    }
}

void show_region(const domain &shown, drawing &picture, int32_t region) {
    traced trace("plot::show_region");
    if (region < 1 || region > shown.regions.count) return;
    // The same choice that show_domain makes for a negative colour, so a region has one colour in
    // both pictures.
    const int32_t ink = picture.look().contour_color(region, shown.regions.count);
    picture.set_scale_margin(box_range(shown.regions[region].box), 0, true);
    picture.draw_axes(nullptr, nullptr);
    for (int32_t e = 1; e <= shown.edge_list.count; ++e) {
        const edgerec &edge = shown.edge_list[e];
        // An edge belongs to the picture when the region lies on either side of it. Edges without
        // flag bit 0 stay hidden, since force is false.
        if (edge.left_region == region || edge.right_region == region)
            show_segment(shown, picture, e, ink, false);
    }
}

void draw_mesh(const coremesh &mesh, drawing &picture, const dpoint3vector &positions,
               uint8_t selector, const lvector &colours, int32_t region, bool paint,
               int32_t colour_count) {
    traced trace("plot::draw_mesh");
    if (mesh.dimension != 2 || mesh.NODIX.cols() < 3) return;
    const int32_t inner = inner_nodes(mesh, selector);
    // 3, 6 or 9 leading columns of a row, for linear, quadratic and cubic cells.
    const int32_t nodes = 3 + 3 * inner;
    const plotstyle &style = picture.look();
    const uint8_t black = picture.color_index(palette_color::black);
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        if (region != 0 && mesh.CELLREG[c] != region) continue;
        // Tested before any position is read; a cell with even one node lacking a position is left
        // out whole.
        if (!placed(mesh, c, nodes, positions)) continue;
        // The colour list may be shorter than the mesh: cells beyond its end get number 0.
        const int32_t number = c <= colours.length() ? colours[c] : 0;
        const uint8_t ink = uint8_t(style.contour_color(number, colour_count));
        if (paint) {
            // With a region chosen, cells of region 0 were passed over above, so this can strike
            // only when the whole mesh is painted.
            if (mesh.CELLREG[c] == 0) Thrower::internal_error("ZERO REGION");
            paint_cell(mesh, picture, c, positions, inner, ink, black);
            continue;
        }
        picture.set_color(ink);
        // In a region's picture the neighbour across a side may belong to another region and not
        // be drawn, so each cell draws all its sides. Sides inside the region are then stroked by
        // both cells.
        outline_cell(mesh, picture, c, positions, inner, region != 0);
    }
}

void show_mesh(const coremesh &mesh, drawing &picture, const rangeinfo &window,
               const dpoint3vector &positions, uint8_t selector, const char *x_label,
               const char *y_label, const lvector &colours, bool paint, int32_t colour_count) {
    traced trace("plot::show_mesh");
    if (positions.length() == 0) return;
    mesh_with_axes(mesh, picture, window, positions, selector, x_label, y_label, colours, 0, paint,
                   colour_count);
}

void show_mesh(const coremesh &mesh, drawing &picture, const rangeinfo &window, uint8_t selector,
               const char *x_label, const char *y_label, const lvector &colours, bool paint,
               int32_t colour_count) {
    show_mesh(mesh, picture, window, mesh.POS, selector, x_label, y_label, colours, paint,
              colour_count);
}

void show_region_mesh(const coremesh &mesh, drawing &picture, const regionrec &region,
                      const dpoint3vector &positions, uint8_t selector, const char *x_label,
                      const char *y_label, const lvector &colours, bool paint,
                      int32_t colour_count) {
    traced trace("plot::show_region_mesh");
    if (positions.length() == 0) return;
    // The region's number becomes draw_mesh's cell filter, in which 0 would mean the whole mesh.
    mesh_with_axes(mesh, picture, box_range(region.box), positions, selector, x_label, y_label,
                   colours, region.number, paint, colour_count);
}

void show_dbmesh(const coremesh &mesh, fdrawing &picture, const rangeinfo &window,
                 const dpoint3vector &positions, uint8_t selector, const char *x_label,
                 const char *y_label, const lvector &colours, bool paint, int32_t colour_count) {
    traced trace("plot::show_dbmesh");
    // The list is selected and clipping lifted before the first stroke, as both govern what
    // follows; the swap comes last, so that a finished picture is shown.
    picture.select_list(drawing::grid_list);
    picture.unclip();
    mesh_with_axes(mesh, picture, window, positions, selector, x_label, y_label, colours, 0, paint,
                   colour_count);
    picture.swap();
}

void show_dbmesh(const coremesh &mesh, fdrawing &picture, const rangeinfo &window, uint8_t selector,
                 const char *x_label, const char *y_label, const lvector &colours, bool paint,
                 int32_t colour_count) {
    show_dbmesh(mesh, picture, window, mesh.POS, selector, x_label, y_label, colours, paint,
                colour_count);
}

void label_mesh(const coremesh &mesh, drawing &picture, const dpoint3vector &positions,
                int32_t text_size, uint8_t node_colour, uint8_t cell_colour) {
    traced trace("plot::label_mesh");
    picture.set_font(1, text_size, 0, 0);
    picture.set_textcenter(0.5, 0.5);
    // Room for any 32-bit number: at most 11 characters with the sign, and the closing zero.
    char text[16];
    picture.set_textcolor(node_colour);
    // The shorter of the two, since a list of moved positions may cover fewer nodes than the mesh
    // has.
    const int32_t nodes = std::min(mesh.NODES, positions.length());
    for (int32_t n = 1; n <= nodes; ++n) {
        if (!mesh.node_live(n)) continue;
        snprintf(text, sizeof text, "%d", n);
        picture.text_at_point(xy(positions[n]), text);
    }
    picture.set_textcolor(cell_colour);
    const int32_t vertices = std::min(3, mesh.NODIX.cols());
    if (vertices < 1) return;
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        // Only the corners need positions here, so a cell that draw_mesh leaves out for want of an
        // inner node's position still gets its number.
        if (!mesh.cell_live(c) || !placed(mesh, c, vertices, positions)) continue;
        dpoint mean{0, 0};
        for (int32_t k = 1; k <= vertices; ++k) {
            const dpoint3 &p = positions[mesh.NODIX(c, k)];
            mean.x += p.x / vertices;
            mean.y += p.y / vertices;
        }
        snprintf(text, sizeof text, "%d", c);
        picture.text_at_point(mean, text);
    }
}

void label_mesh(const coremesh &mesh, drawing &picture, int32_t text_size, uint8_t node_colour,
                uint8_t cell_colour) {
    label_mesh(mesh, picture, mesh.POS, text_size, node_colour, cell_colour);
}

void show_node_pair(const coremesh &mesh, drawing &picture, int32_t a, int32_t b, uint8_t selector,
                    const char *x_label, const char *y_label, const domain *outline) {
    traced trace("plot::show_node_pair");
    if (a < 1 || a > mesh.NODES || b < 1 || b > mesh.NODES) return;
    rangeinfo box;
    // An inside-out box, which the first point taken turns into a real one. Both a and b are known
    // to be in range, so it never stays empty.
    box.xmin = box.ymin = 1e300;
    box.xmax = box.ymax = -1e300;
    auto take = [&](int32_t n) {
        if (n >= 1 && n <= mesh.NODES) box.include(xy(mesh.POS[n]));
    };
    take(a);
    take(b);
    // A cell has one corner more than its dimension: 3 for a triangle, 4 for a tetrahedron. Inner
    // nodes do not enlarge the box.
    const int32_t vertices = std::min(mesh.dimension + 1, mesh.NODIX.cols());
    int32_t regions = 0;
    for (int32_t node : {a, b})
        for (int32_t c : mesh.NODECELLS[node]) {
            if (c < 1 || c > mesh.NCELLS) continue;
            for (int32_t k = 1; k <= vertices; ++k)
                take(mesh.NODIX(c, k));
        }
    // The colour count is the highest region number in use, or the domain's region count when that
    // is larger, so that the numbers of the live cells lie within it.
    for (int32_t c = 1; c <= mesh.NCELLS; ++c)
        if (mesh.cell_live(c)) regions = std::max(regions, mesh.CELLREG[c]);
    if (outline) regions = std::max(regions, outline->regions.count);
    // A square about the neighbourhood's centre, five times its larger extent.
    const double half = 2.5 * std::max(box.xmax - box.xmin, box.ymax - box.ymin);
    const double cx = 0.5 * (box.xmin + box.xmax), cy = 0.5 * (box.ymin + box.ymax);
    rangeinfo window;
    window.xmin = cx - half;
    window.xmax = cx + half;
    window.ymin = cy - half;
    window.ymax = cy + half;
    show_mesh(mesh, picture, window, mesh.POS, selector, x_label, y_label, mesh.CELLREG, false,
              regions);
    // Drawn after the mesh, so that the black boundary lies over the coloured cell sides and uses
    // the scale show_mesh has just set.
    if (outline) show_domain(*outline, picture, window, 0, false);
}

} // namespace plot
