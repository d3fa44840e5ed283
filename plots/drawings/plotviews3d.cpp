/*
 * Draws the 3D pictures of meshes, domains and surfaces, and the status pane of a run. Mesh
 * pictures collect triangles in a surfplot, which then draws itself from the viewpoint; surface
 * plots project the plot mesh here and fill its triangles from far to near. The status functions
 * take the problem's plot mutex, note what they show in its status record and draw into drawing 0,
 * and status_grid repeats the picture from that record. redo_plot turns a finished plot from the
 * surface or contour data kept with its record. The box and the view must be set before anything
 * is projected.
 */
#include "plots/drawings/plotviews3d.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "baselib/containers/dvector2.h"
#include "fem/solution/solutionrec.h"
#include "graphics/drawing.h"
#include "graphics/plotstyle.h"
#include "graphics/surfplot.h"
#include "graphics/viewpoint.h"
#include "mesh/model/compmesh.h"
#include "plots/drawings/contourplot.h"
#include "plots/drawings/meshdrawing.h"
#include "plots/drawings/plotaxes.h"
#include "plots/drawings/plotlevels.h"
#include "plots/exporter/exporter.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotdriver.h"
#include "plots/records/plotkinds.h"
#include "plots/records/plotrecstate.h"
#include "problem/pderec.h"

namespace {

constexpr uint8_t unpainted_colour = 4;

// The layer of a cell's region, 0 when the domain does not know it.
int32_t layer_of(const coremesh &mesh, const domain *blocks, int32_t cell) {
    const int32_t region = mesh.CELLREG[cell];
    return blocks && region >= 1 && region <= blocks->regions.count ? blocks->regions[region].layer
                                                                    : 0;
}

// The region of the script a cell lies in, as a plot's ON REGION lists it: the mesh has a
// region record for each region and layer.
int32_t region_of(const coremesh &mesh, const domain *blocks, int32_t cell) {
    const int32_t region = mesh.CELLREG[cell];
    return blocks ? blocks->base_region(region) : region;
}

uint8_t face_colour(const coremesh &mesh, const drawing &picture, int32_t cell, bool painted,
                    bool by_region, int32_t colour, int32_t colour_count) {
    // Unpainted beats every other choice, then comes a positive colour from the caller, then the
    // cell's region or material number. The count is raised to 1 so that contour_color is not
    // asked to choose among 0 colours.
    if (!painted) return unpainted_colour;
    const int32_t item = colour > 0 ? colour : by_region ? mesh.CELLREG[cell] : mesh.CELLMAT[cell];
    return uint8_t(picture.look().contour_color(item, std::max(colour_count, 1)));
}

// The node of the cell's column on the face side from corner a to corner b, `step` nodes
// along it (1 or 2 of a cubic side, 1 of a quadratic one).
int32_t side_node(const coremesh &mesh, int32_t cell, int32_t a, int32_t b, int32_t step) {
    // Searches the six edges of the tetrahedron for the one joining a and b, whichever way round
    // the table lists it. Edges and the entries of a chain are counted from 1.
    for (int32_t e = 1; e <= 6; ++e) {
        if (mesh.basis == basisfun::tet10) {
            const int32_t *chain = basisfun::tet10_edges[e];
            // A quadratic side has a single inner node, so step plays no part and the direction
            // makes no difference.
            if ((chain[1] == a && chain[3] == b) || (chain[1] == b && chain[3] == a))
                return mesh.NODIX(cell, chain[2]);
        } else {
            const int32_t *chain = basisfun::tet20_edges[e];
            if (chain[1] == a && chain[4] == b) return mesh.NODIX(cell, chain[1 + step]);
            // Listed the other way round, the chain is counted from its end: step 1 reads entry 3,
            // the inner node next to a, and step 2 reads entry 2.
            if (chain[1] == b && chain[4] == a) return mesh.NODIX(cell, chain[4 - step]);
        }
    }
    // No edge joins the two corners. Any two different corners of a tetrahedron share an edge, so
    // add_cell_face, which passes corners of one face, does not meet this 0.
    return 0;
}

void add_triangle(surfplot &list, const coremesh &mesh, int32_t a, int32_t b, int32_t c,
                  uint8_t fill, uint8_t edges) {
    // The points go in under their mesh node numbers before the face that names them. Neighbouring
    // triangles share nodes, so the same number comes in repeatedly; both list builders give the
    // list the mesh's node count first.
    list.add_point(a, mesh.POS[a]);
    list.add_point(b, mesh.POS[b]);
    list.add_point(c, mesh.POS[c]);
    list.add_face(a, b, c, fill, edges);
}

// Face k of the cell as triangles whose masks stroke only the face's own sides.
void add_cell_face(surfplot &list, const coremesh &mesh, int32_t cell, int32_t k, uint8_t fill) {
    const int32_t *corner = basisfun::tet_faces[k];
    const int32_t v1 = corner[1], v2 = corner[2], v3 = corner[3];
    const int32_t n1 = mesh.NODIX(cell, v1), n2 = mesh.NODIX(cell, v2), n3 = mesh.NODIX(cell, v3);
    if (mesh.basis == basisfun::tet10) {
        const int32_t m12 = side_node(mesh, cell, v1, v2, 1);
        const int32_t m23 = side_node(mesh, cell, v2, v3, 1);
        const int32_t m31 = side_node(mesh, cell, v3, v1, 1);
        // A quadratic face becomes four flat triangles, one at each corner and one in the middle.
        // Each corner triangle starts with its corner, so that mask 3 strokes the two sides
        // meeting there; the middle one has mask 0 and strokes none.
        add_triangle(list, mesh, n1, m12, m31, fill, 3);
        add_triangle(list, mesh, n2, m23, m12, fill, 3);
        add_triangle(list, mesh, n3, m31, m23, fill, 3);
        add_triangle(list, mesh, m12, m23, m31, fill, 0);
    } else if (mesh.basis == basisfun::tet20) {
        // a_b: the side node from a towards b, one third of the way.
        const int32_t a12 = side_node(mesh, cell, v1, v2, 1),
                      a21 = side_node(mesh, cell, v1, v2, 2);
        const int32_t a23 = side_node(mesh, cell, v2, v3, 1),
                      a32 = side_node(mesh, cell, v2, v3, 2);
        // Counted from corner 3, so step 1 gives the node next to corner 3 (a31) and step 2 the
        // one next to corner 1 (a13).
        const int32_t a31 = side_node(mesh, cell, v3, v1, 1),
                      a13 = side_node(mesh, cell, v3, v1, 2);
        // The node in the middle of face k: faces 1 to 4 have theirs in columns 17 to 20 of the
        // row.
        const int32_t centre = mesh.NODIX(cell, 16 + k);
        // Nine triangles cover the cubic face: three at the corners with two outer sides each,
        // three on the middle thirds of the sides with one, and three around the centre with none.
        // The masks go by the position of a node in the call, so reordering the nodes would stroke
        // the wrong sides.
        add_triangle(list, mesh, n1, a12, a13, fill, 3);
        add_triangle(list, mesh, n2, a23, a21, fill, 3);
        add_triangle(list, mesh, n3, a31, a32, fill, 3);
        add_triangle(list, mesh, a12, a21, centre, fill, 1);
        add_triangle(list, mesh, a23, a32, centre, fill, 1);
        add_triangle(list, mesh, a31, a13, centre, fill, 1);
        add_triangle(list, mesh, a12, centre, a13, fill, 0);
        add_triangle(list, mesh, a23, centre, a21, fill, 0);
        add_triangle(list, mesh, a31, centre, a32, fill, 0);
    } else {
        // Linear cells, and any basis not named above, show the flat triangle of the three corners
        // with all its sides stroked.
        add_triangle(list, mesh, n1, n2, n3, fill, 7);
    }
}

// Every extent of exactly 0 widened to a thousandth of the largest (or to 0.001).
void fix_zero_extents(boundsrec &bounds) {
    dbox &box = bounds.BOX;
    // The 0.0 keeps the result from going negative for a box that is still inside out because it
    // took in no point.
    const double largest =
        std::max({box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z, 0.0});
    // For a box of 2 by 1 by 0 half is 0.001, so a z of 0 becomes -0.001 to 0.001. A single point
    // has no largest extent and gets 0.0005 each way.
    const double half = 0.0005 * (largest > 0 ? largest : 1);
    for (double *low : {&box.min.x, &box.min.y, &box.min.z}) {
        // Finds the upper end belonging to this lower end by its address. The test that follows is
        // for exactly 0, so a very thin box keeps its shape.
        double *high = low == &box.min.x ? &box.max.x : low == &box.min.y ? &box.max.y : &box.max.z;
        if (*high - *low == 0) {
            *low -= half;
            *high += half;
        }
    }
    // Called after the widening, so that the bounds are adjusted to the box as it now is.
    adjust_bounds(bounds);
}

// The room above the frame of a status picture for its message: a line of caption type with
// a quarter line to spare below it; nothing without a message.
void status_room(drawing &picture, const char *text) {
    // Written for an empty message too, so that the room made for an earlier message does not
    // carry over. It has to be set before the view is drawn.
    picture.caption_room = text && *text ? 1.25 : 0;
}

const char *axis_name(const pderec *problem, int32_t axis) {
    static const char *const plain[] = {"", "X", "Y", "Z"};
    // Without a problem, or where the problem has no name for the axis, the plain letter is used.
    // Entry 0 of plain only fills the place before axis 1.
    const char *name = problem ? problem->coordinate_name(axis) : nullptr;
    return name ? name : plain[axis];
}

// The message of a status view, in the style's font at the top left. It hangs from the
// page's top edge into the room the margins keep free above the axes' frame and its ticks
// (status_room): standing on that edge it would lie wholly above the page, where every pane
// cuts it off, and without the room it ran across the frame in the small mesh pane.
//
// It runs from a tenth of the page's width to its right edge, and is fitted there as a plot
// page's title is, smaller and then cut short, where a long one ran off the pane through a
// letter. The page is the pane's, of the window's shape, and that of a picture exported or
// printed from it, 4:3: the text is fitted to the narrower of the two.
void status_text(drawing &picture, const char *text) {
    if (!text || !*text) return;
    const plotstyle &look = picture.look();
    // A window of aspect 2 is fitted as 4:3, while a square pane keeps its own 1.
    const double aspect = std::min(picture.getwindowaspect(drawing::grid_list), 4.0 / 3);
    bstring fitted;
    // The 0.9 is the share of the width left to the right of the text's start, which lies at 0.1
    // of the span; the two numbers belong together.
    picture.set_font(look.font,
                     doplot::fitted_title(text, {}, look.textsize[0], fitted, aspect, 0.9), 0, 0);
    picture.set_textcenter(0, 1);
    picture.text_at_point(
        dpoint{picture.origin_x + 0.1 * picture.span_x, picture.origin_y + picture.span_y},
        fitted.text ? fitted.text : "");
}

void publish(drawing &picture) {
    // A drawing of another class fails the cast and is left as it is.
    if (auto *shown = dynamic_cast<fdrawing *>(&picture)) shown->swap();
}

// The panel of a plot with nothing to show.
void empty_panel(drawing &picture) {
    picture.select_list(drawing::grid_list);
    // A unit square as the scale puts 0.5, 0.5 in the middle of the panel, whatever scale an
    // earlier picture left.
    picture.set_scale(0, 0, 1, 1, 0, false);
    picture.set_textcenter(0.5, 0.5);
    picture.set_font(1, 20, 0, 0);
    picture.set_textcolor(5);
    picture.text_at_point(dpoint{0.5, 0.5}, "EMPTY PLOT DOMAIN");
}

// Marks the status pane (pane 0) of the run's panel as one the user may turn, or not: through
// the panes of the run's plot driver, so a run without a panel marks nothing.
void mark_status_pane(pderec &problem, bool rotatable) {
    if (auto *driver = dynamic_cast<plot_driver *>(&views_of(problem)))
        if (driver->panes) driver->panes->set_rotatable(0, rotatable);
}

// The record's viewpoint label as the last of its labels for as long as this lives, so that
// the legend of a 3D picture says where it is seen from.
class viewpoint_line {
public:
    explicit viewpoint_line(plotrec &record) : labels_(record.labels) {
        bstring text;
        plot::viewpoint_label(text, record.view);
        // The label's place is kept so that the destructor can tell whether it is still the last
        // one.
        at_ = labels_.append_string(text);
    }
    ~viewpoint_line() {
        // The label goes only while it is last. If others were appended after it, nothing is
        // removed and no foreign label is taken by mistake.
        if (at_ > 0 && at_ == labels_.length) labels_.remove(at_);
    }
    viewpoint_line(const viewpoint_line &) = delete;
    viewpoint_line &operator=(const viewpoint_line &) = delete;

private:
    // A reference into the record, which therefore has to outlive this object.
    bstringvector &labels_;
    int32_t at_ = 0;
};

// The labels of a grid-3D plot with its viewpoint, as a letter legend without levels.
void grid3_legend(plotrec &record) {
    // Lives to the end of the function, so the label is there while the legend is written and gone
    // from the record afterwards.
    viewpoint_line seen_from(record);
    record.drawing.select_list(drawing::label_list);
    dvector no_levels;
    record.drawing.legend_letters(no_levels, false, false, 0, 0, record.labels, 0);
}

// The problem's domain now: the working 3D domain, else the mesh's.
const domain *current_domain(const pderec &problem) {
    // The result is null when there is neither a working 3D domain nor a mesh with a domain;
    // status_grid then draws nothing.
    if (problem.domain3 && problem.domain3->working) return problem.domain3->working;
    return problem.mesh ? problem.mesh->owner_domain : nullptr;
}

// The 2D mesh drawing over the mesh's range, then the domain outline in the colour.
void flat_mesh_view(pderec &problem, drawing &picture, const coremesh &mesh, const domain *outline,
                    int32_t colour_count, int32_t outline_colour) {
    rangeinfo range;
    range.xmin = mesh.bounds.min.x;
    range.ymin = mesh.bounds.min.y;
    range.xmax = mesh.bounds.max.x;
    range.ymax = mesh.bounds.max.y;
    lvector colours;
    // The colour number of a cell is its region, held in a list indexed by cell number as
    // draw_mesh expects.
    colours.create(mesh.NCELLS, mesh.NCELLS);
    for (int32_t c = 1; c <= mesh.NCELLS; ++c)
        colours[c] = mesh.CELLREG[c];
    // A colour count of 0 or less falls back to the domain's region count, and to 1 when there is
    // no domain either.
    plot::show_mesh(mesh, picture, range, mesh.basis, axis_name(&problem, 1),
                    axis_name(&problem, 2), colours, problem.select.paintgrid != 0,
                    colour_count > 0 ? colour_count : (outline ? outline->regions.count : 1));
    // Comes after the mesh, so that the domain's edges lie over the cell sides and use the scale
    // show_mesh has set.
    if (outline) plot::show_domain(*outline, picture, range, outline_colour, false);
}

// The mesh of a line: the x axis over the mesh's extent under a square frame, each cell a line
// along the frame's middle in the colour of its region, each node a short upright tick across
// it (the cells' ends taller than the nodes within them).
void line_mesh_view(pderec &problem, drawing &picture, const coremesh &mesh, int32_t colour_count) {
    rangeinfo range;
    // Starts inside out; the first pass over the cells brings it to the extent of the nodes in
    // use, and the second pass draws.
    range.xmin = 1e300;
    range.xmax = -1e300;
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        for (int32_t k = 1; k <= mesh.NODIX.cols(); ++k) {
            const int32_t n = mesh.NODIX(c, k);
            if (n < 1 || n > mesh.NODES) continue;
            range.xmin = std::min(range.xmin, mesh.POS[n].x);
            range.xmax = std::max(range.xmax, mesh.POS[n].x);
        }
    }
    // Still inside out means that no live cell had a usable node, and nothing is drawn.
    if (range.xmin > range.xmax) return;
    // A mesh whose nodes all lie at one x gets a width of 1, since the scale and the tick heights
    // are derived from the width.
    if (range.xmax == range.xmin) range.xmax = range.xmin + 1;
    // The y range is made as long as the x range, which with equal scales gives the square frame.
    // For x from 0 to 4 half is 2, y runs from -2 to 2, and the ticks reach 0.125 at cell ends and
    // 0.0625 at the nodes within.
    const double half = (range.xmax - range.xmin) / 2;
    range.ymin = -half;
    range.ymax = half;
    picture.set_scale_margin(range, 0, true);
    const plotstyle &style = picture.look();
    picture.set_color(uint8_t(style.frame_color));
    picture.rect(picture.plot_range);
    picture.linear_x_axis(axis_name(&problem, 1));
    if (colour_count <= 0) colour_count = 1;
    const uint8_t black = picture.color_index(palette_color::black);
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        // The first two columns are the ends of the cell. A cell lacking either one is left out
        // whole, its ticks included.
        const int32_t a = mesh.NODIX(c, 1), b = mesh.NODIX(c, 2);
        if (a < 1 || a > mesh.NODES || b < 1 || b > mesh.NODES) continue;
        picture.set_color(uint8_t(style.contour_color(mesh.CELLREG[c], colour_count)));
        picture.line_points(dpoint{mesh.POS[a].x, 0}, dpoint{mesh.POS[b].x, 0});
        // Back to black for the ticks, because the cell's line has just been drawn in its region's
        // colour.
        picture.set_color(black);
        for (int32_t k = 1; k <= mesh.NODIX.cols(); ++k) {
            const int32_t n = mesh.NODIX(c, k);
            if (n < 1 || n > mesh.NODES) continue;
            const double tick = k <= 2 ? half / 16 : half / 32;
            picture.line_points(dpoint{mesh.POS[n].x, -tick}, dpoint{mesh.POS[n].x, tick});
        }
    }
}

// The status pane gives its picture the whole page, where the plot panes keep a margin round
// their frames: the labels at the near corners of a 3D box, which the view brings forward,
// are given room inside the page.
void room_for_box_labels(drawing &picture) {
    constexpr double room = 1.2;
    // The limits are multiplied, which widens a range lying around 0: -1 to 1 becomes -1.2 to 1.2.
    // A second call on the same ranges would widen them again, to 1.44, so both callers run it
    // once, right after set_box3d.
    for (rangeinfo *range : {&picture.data_range, &picture.plot_range}) {
        range->xmin *= room;
        range->ymin *= room;
        range->xmax *= room;
        range->ymax *= room;
    }
}

// The mesh view of a status picture: 3D, flat, or along a line.
void draw_status_mesh(pderec &problem, drawing &picture, const coremesh &mesh, int32_t dimension,
                      const doplot::status_view &shown, int32_t outline_colour) {
    // Only a compmesh leads to its domain. For another mesh blocks stays null, and the views go
    // without the domain's outline, layers and region count.
    const domain *blocks = nullptr;
    if (const auto *own = dynamic_cast<const compmesh *>(&mesh)) blocks = own->owner_domain;
    // dimension is the view asked for, which need not be the mesh's own. Whatever is neither 1 nor
    // 3 is drawn flat.
    if (dimension == 1) {
        line_mesh_view(problem, picture, mesh,
                       shown.colour_count > 0 ? shown.colour_count
                                              : (blocks ? blocks->regions.count : 1));
    } else if (dimension == 3) {
        doplot3::mesh_view(mesh, picture, problem.view, problem.select.paintgrid != 0, true,
                           shown.region, shown.layer, shown.colour_count, shown.colour, blocks,
                           &problem);
    } else {
        flat_mesh_view(problem, picture, mesh, blocks, shown.colour_count, outline_colour);
    }
}

} // namespace

namespace doplot3 {

int32_t surface_list(const coremesh &mesh, const drawing &picture, surfplot &list, bool painted,
                     bool by_region, int32_t colour, int32_t colour_count, const lvector &regions,
                     const lvector &layers, const domain *blocks) {
    traced trace("doplot3::surface_list");
    // The list learns the mesh's node count before the first point goes in, since points are
    // entered by node number.
    list.set_nodecount(mesh.NODES);
    const bool by_layers = layers.length() > 0, by_regions = regions.length() > 0;
    // An empty list sets no limit; with both given a cell must pass both. Layer 2 with region 3,
    // for instance, leaves the cells of region 3 that lie in layer 2.
    auto selected = [&](int32_t cell) {
        if (by_layers && !layers.find(layer_of(mesh, blocks, cell))) return false;
        if (by_regions && !regions.find(region_of(mesh, blocks, cell))) return false;
        return true;
    };
    int32_t faces = 0;
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c) || !selected(c)) continue;
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t nabor = mesh.NABOR(c, k);
            // A face between two selected cells lies inside and is left out. One without a
            // neighbour, or towards an unselected cell, belongs to the surface, so a selection
            // also shows the faces where it was cut out of the mesh.
            if (nabor > 0 && nabor <= mesh.NCELLS && selected(nabor)) continue;
            add_cell_face(list, mesh, c, k,
                          face_colour(mesh, picture, c, painted, by_region, colour, colour_count));
            // Counts faces of cells, not triangles: a quadratic face adds four triangles but
            // counts once.
            ++faces;
        }
    }
    return faces;
}

// Here the cell itself is the face, so each live cell gives one triangle and no neighbour is
// consulted. There is no choice of region or layer in this form, so those arguments of mesh_view
// have no effect on such a mesh.
int32_t triangle_list(const coremesh &mesh, const drawing &picture, surfplot &list, bool painted,
                      bool by_region, int32_t colour, int32_t colour_count) {
    traced trace("doplot3::triangle_list");
    list.set_nodecount(mesh.NODES);
    int32_t faces = 0;
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        add_triangle(list, mesh, mesh.NODIX(c, 1), mesh.NODIX(c, 2), mesh.NODIX(c, 3),
                     face_colour(mesh, picture, c, painted, by_region, colour, colour_count), 7);
        ++faces;
    }
    return faces;
}

int32_t mesh_view(const coremesh &mesh, drawing &picture, viewpoint &view, bool painted,
                  bool by_region, int32_t region, int32_t layer, int32_t colour_count,
                  int32_t colour, const domain *blocks, const pderec *problem) {
    traced trace("doplot3::mesh_view");
    surfplot list;
    lvector regions, layers;
    // 0 stands for no limit and leaves the list empty, which surface_list reads as every region or
    // every layer.
    if (region != 0) regions.append(region);
    if (layer != 0) layers.append(layer);
    list.set_labels(axis_name(problem, 1), axis_name(problem, 2), axis_name(problem, 3));
    // Without a count from the caller the colours are spread over the domain's regions or
    // materials, matching the number face_colour looks up.
    if (colour_count <= 0) {
        colour_count = blocks ? (by_region ? blocks->regions.count : blocks->material_count) : 1;
        if (colour_count <= 0) colour_count = 1;
    }
    picture.select_list(drawing::grid_list);
    // Only the tri3 basis takes the triangle form; with any other basis the cells are read as
    // tetrahedra with four faces.
    const int32_t faces =
        mesh.basis == basisfun::tri3
            ? triangle_list(mesh, picture, list, painted, by_region, colour, colour_count)
            : surface_list(mesh, picture, list, painted, by_region, colour, colour_count, regions,
                           layers, blocks);
    // Fewer than three points cannot hold a triangle, and the box of no points at all could not be
    // scaled.
    if (list.points.length() > 2) {
        boundsrec box;
        box.BOX.min = {1e300, 1e300, 1e300};
        box.BOX.max = {-1e300, -1e300, -1e300};
        for (int32_t i = 1; i <= list.points.length(); ++i)
            box.BOX.include_point(list.points[i]);
        // A mesh lying in a coordinate plane has one extent of 0, which is widened before the box
        // is used as a scale.
        fix_zero_extents(box);
        list.bounds = box;
        // The order matters: room_for_box_labels works on the ranges the drawing holds after
        // set_box3d, and the surface is then drawn to the widened ranges.
        picture.set_box3d(box, 0, true, true, 1.1);
        room_for_box_labels(picture);
        list.show_3d_surface(picture, view, false);
    }
    return faces;
}

void domain_view(const domain &shown, drawing &picture, viewpoint &view, const pderec *problem) {
    traced trace("doplot3::domain_view");
    boundsrec box;
    // A copy, so that the widening leaves the domain's own bounds alone.
    box.BOX = shown.bounds.BOX;
    fix_zero_extents(box);
    picture.set_box3d(box, 0, true, true, 1.1);
    room_for_box_labels(picture);
    // The view is resolved against the widened box before the drawing takes it over, as the box
    // and the edges drawn next depend on it.
    view.resolve(box);
    picture.set_view(view);
    picture.draw_box3d(box, box.BOX.min.z, box.BOX.max.z, axis_name(problem, 1),
                       axis_name(problem, 2), axis_name(problem, 3));
    // The surface an edge belongs to: its sheet, or for an edge joining two surfaces the one
    // below (its layer).
    const auto surface_of = [](const edgerec &edge) {
        // Numbers below 1 count as surface 1, so every live edge falls to a surface that the loop
        // below reaches.
        return std::max(edge.shape == edgeshape::vline ? edge.layer : edge.sheet, 1);
    };
    int32_t surfaces = 1;
    for (int32_t e = 1; e <= shown.edge_list.count; ++e)
        if (shown.edge_list[e].is_live())
            surfaces = std::max(surfaces, surface_of(shown.edge_list[e]));
    for (int32_t s = 1; s <= surfaces; ++s) {
        const uint8_t colour = uint8_t(picture.look().contour_color(s, surfaces));
        picture.set_color(colour);
        picture.set_textcolor(colour);
        // The surface's own edges along their curves (arcs and splines as they run), then the
        // edges up to the next surface as straight lines.
        for (int32_t pass = 0; pass < 2; ++pass) {
            for (int32_t e = 1; e <= shown.edge_list.count; ++e) {
                const edgerec &edge = shown.edge_list[e];
                const bool joining = edge.shape == edgeshape::vline;
                // Pass 0 takes the edges lying in the surface, pass 1 those joining it to the
                // next. An edge fits just one surface and one pass, so it is drawn once, in the
                // colour of that surface.
                if (!edge.is_live() || joining != (pass == 1) || surface_of(edge) != s) continue;
                // A joining edge with a joint number out of range fits neither branch and is not
                // drawn.
                if (joining && edge.first >= 1 && edge.first <= shown.joints.count &&
                    edge.second >= 1 && edge.second <= shown.joints.count)
                    picture.line3(shown.joints[edge.first].position,
                                  shown.joints[edge.second].position);
                else if (!joining)
                    edges::show_3d_edge(edge, picture, shown.joints);
            }
        }
    }
}

// Collects the surface of the problem's mesh, moves its points to the three coordinate expressions
// if the record has them, and draws it. Returns 1 for a picture, and 0 when there is no mesh, no
// plot base or no selected face; grid_work then draws the empty panel.
int32_t grid_plot(plot_job &job) {
    traced trace("doplot3::grid_plot");
    plotrec &record = job.record;
    pderec &problem = job.problem;
    compmesh *mesh = problem.mesh.get();
    if (!mesh || !job.base) return 0;
    plotbase &spec = *job.base;
    drawing &picture = record.drawing;
    // The evaluator, element and locator belong to the current thread, so this must run on one
    // that has been given them.
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[0];
    element &e = tls->elements[0];
    locator &at = tls->locators[0];
    // The problem is bound before setup ties the evaluator to the element, the locator and this
    // mesh. load_cell and locate_point further down act on these same objects, and ev.value then
    // reads from them.
    ev.bind_problem(&problem);
    ev.setup(e, at, *mesh);
    // Kept in the record and not as a local, because redo_plot draws it again from another
    // viewpoint without collecting the faces anew.
    if (!record.surface) record.surface = std::make_unique<surfplot>();
    surfplot &list = *record.surface;
    // The list may still hold the surface of an earlier picture, which would otherwise be drawn
    // along with the new one.
    list.points.resize(0, 0);
    list.faces.resize(0, 0);
    list.fill_colors.resize(0, 0);
    list.edge_flags.resize(0, 0);
    list.clear_bounds();
    list.set_labels(axis_name(&problem, 1), axis_name(&problem, 2), axis_name(&problem, 3));
    picture.set_style(&problem.styles[0]);
    picture.select_list(drawing::grid_list);
    const domain *blocks = mesh->owner_domain;
    // Counts regions or materials by the same flag that face_colour chooses by, so that number and
    // count belong together.
    int32_t colour_count =
        blocks ? (record.paint_regions ? blocks->regions.count : blocks->material_count) : 1;
    if (colour_count <= 0) colour_count = 1;
    // Colour 0 lets the cells' own numbers decide, and the plot base's region and layer lists make
    // the selection.
    if (surface_list(*mesh, picture, list, record.paint != 0, record.paint_regions != 0, 0,
                     colour_count, spec.regions, spec.layers, blocks) == 0)
        return 0;
    boundsrec box;
    box.BOX.min = {1e300, 1e300, 1e300};
    box.BOX.max = {-1e300, -1e300, -1e300};
    for (int32_t n = 1; n <= mesh->NODES; ++n) {
        // node_map leads from a mesh node to its point in the list. 0 marks a node that no
        // collected face uses; its position must not enter the box.
        const int32_t point = n <= list.node_map.length() ? list.node_map[n] : 0;
        if (point <= 0) continue;
        if (record.function_trees.count >= 3) {
            // The expressions are evaluated in the first cell listed for the node. Cells on two
            // sides of an interface may give different values there, but one cell decides, so the
            // node gets a single position and the surface stays joined.
            const int32_t cell = mesh->NODECELLS[n].length() > 0 ? mesh->NODECELLS[n][1] : 0;
            if (cell <= 0) continue;
            // The cell is loaded and the place in it found before the three values are taken.
            mesh->load_cell(e, cell);
            at.locate_point(mesh->POS[n]);
            const int32_t region = mesh->CELLREG[cell];
            dpoint3 moved;
            double *coordinate[3] = {&moved.x, &moved.y, &moved.z};
            for (int32_t k = 1; k <= 3; ++k) {
                const treevector &trees = record.function_trees[k];
                // Each coordinate has a tree per region. A region without one uses the first:
                // where only one tree exists, region 3 takes trees[1]. With no tree at all the
                // coordinate is 0.
                tree *t = region >= 1 && region <= trees.count && trees[region]
                              ? trees[region]
                              : (trees.count >= 1 ? trees[1] : nullptr);
                *coordinate[k - 1] = t ? ev.value(t) : 0;
            }
            list.points[point] = moved;
        }
        // Taken after the move, so that the box fits the points as they are drawn.
        box.BOX.include_point(list.points[point]);
    }
    // The frame can only shrink the box: points from 0 to 5 with a frame from 1 to 10 leave 1 to
    // 5.
    if (spec.framed) {
        dbox frame;
        frame.min = {spec.frame[0], spec.frame[1], spec.frame[2]};
        frame.max = {spec.frame[3], spec.frame[4], spec.frame[5]};
        box.BOX.min = {std::max(box.BOX.min.x, frame.min.x), std::max(box.BOX.min.y, frame.min.y),
                       std::max(box.BOX.min.z, frame.min.z)};
        box.BOX.max = {std::min(box.BOX.max.x, frame.max.x), std::min(box.BOX.max.y, frame.max.y),
                       std::min(box.BOX.max.z, frame.max.z)};
    }
    fix_zero_extents(box);
    // Stored with the surface, because redo_plot sets up the same box from these bounds.
    list.bounds = box;
    picture.set_box3d(box, 0, true, true, 1.1);
    record.view.resolve(box);
    picture.select_list(drawing::grid_list);
    list.show_3d_surface(picture, record.view, false);
    return 1;
}

// Draws one set of contour data as a relief and leaves in range the range it was drawn with, which
// surface_work keeps. False means that there is no plot mesh with nodes, and nothing was drawn.
bool surface_plot(plotrec &record, const dvector &values, valuerange &range, dvector &levels,
                  int32_t count) {
    traced trace("doplot3::surface_plot");
    pderec *problem = dynamic_cast<pderec *>(record.owner);
    plotbase *spec = problem ? problem->plot_bases.at(record.mesh_index) : nullptr;
    if (!spec) Thrower::internal_error("Plot Without Plot Mesh");
    plotbasestate &base = plot::state_of(*spec);
    if (!base.pmesh || base.pmesh->NODES == 0) return false;
    plotrecstate &state = plot::state_of(record);
    drawing &picture = record.drawing;
    picture.set_style(&problem->styles[0]);
    // Comes before the levels and the box, as both are built from the adjusted range.
    count = plot::adjust_levels(record, range, count);
    const plotmesh &mesh = *base.pmesh;
    rangeinfo grid;
    grid.xmin = grid.ymin = 1e300;
    grid.xmax = grid.ymax = -1e300;
    for (int32_t n = 1; n <= mesh.NODES; ++n)
        grid.include(dpoint{mesh.POS[n].x, mesh.POS[n].y});
    state.grid_range = grid;
    // Widened by 5 % in all: x from 0 to 2 gives half_x = 1.05 and a box from -0.05 to 2.05.
    const double half_x = 0.5 * 1.05 * (grid.xmax - grid.xmin);
    const double half_y = 0.5 * 1.05 * (grid.ymax - grid.ymin);
    const double mid_x = 0.5 * (grid.xmin + grid.xmax), mid_y = 0.5 * (grid.ymin + grid.ymax);
    const bool log_values = (record.log_axes & 4) != 0;
    // The levels first, since a listed list fixes the value range.
    if (count == 0 && levels.length() > 0) {
        state.level_values.assign(levels);
        // The list is taken to be in ascending order, its first entry the bottom of the range and
        // its last the top.
        range.low = levels[1];
        range.high = levels[levels.length()];
        // This stays set in the record, so on a later redraw adjust_levels leaves the range as the
        // list gave it.
        record.fixed_range = 1;
    } else if (record.mesh) {
        // A mesh surface has no colour bands; in surface_faces its levels give only the lower and
        // upper end of the box.
        state.level_values.resize(0, 0);
        drawing::tick_values(range.low, range.high, 2, state.level_values, true,
                             record.fixed_range != 0);
    } else if (log_values && range.low > 0) {
        // Logarithmic steps need a positive lower end; with low at 0 or below, the linear ticks of
        // the last branch are used.
        drawing::log_ticks(range.low, range.high, count, state.level_values, false);
    } else {
        drawing::tick_values(range.low, range.high, count, state.level_values, true,
                             record.fixed_range != 0);
    }
    boundsrec box;
    box.BOX.min = {mid_x - half_x, mid_y - half_y, range.low};
    box.BOX.max = {mid_x + half_x, mid_y + half_y, range.high};
    // A field that is 0 everywhere can still have low equal to high here, and gets some height
    // from this.
    fix_zero_extents(box);
    record.view.resolve(box);
    // x and y share one scale except in a zoomed plot or a matrix plot.
    const bool equal_xy = !spec->zoom && !record.matrix_plot;
    picture.set_box3d(box, record.log_axes, equal_xy, false, 1.1);
    // The eye placed on the drawing's box now, so that the viewpoint label says where the
    // faces below are seen from.
    picture.set_view(record.view);
    // The legend in the label list, with the viewpoint among the labels.
    {
        // The braces end this object's life before surface_faces runs, which hands the record's
        // first label to the box. In a record without labels the viewpoint text would otherwise
        // turn up there.
        viewpoint_line seen_from(record);
        picture.select_list(drawing::label_list);
        // A mesh surface with listed levels fits neither branch and gets no legend.
        if (record.mesh && !(count == 0 && levels.length() > 0)) {
            dvector no_levels;
            picture.legend_letters(no_levels, true, true, range.low, range.high, record.labels, 0);
        } else if (!record.mesh) {
            picture.legend_bands(state.level_values, true, log_values, range.low, range.high,
                                 record.labels, 0);
        }
    }
    // Back from the label list, or the faces would be drawn among the labels.
    picture.select_list(drawing::grid_list);
    surface_faces(record, values, state.level_values, range);
    return true;
}

void surface_faces(plotrec &record, const dvector &values, const dvector &levels,
                   const valuerange &range) {
    traced trace("doplot3::surface_faces");
    pderec *problem = dynamic_cast<pderec *>(record.owner);
    plotbase *spec = problem ? problem->plot_bases.at(record.mesh_index) : nullptr;
    if (!spec) return;
    plotbasestate &base = plot::state_of(*spec);
    if (!base.pmesh) return;
    const plotmesh &mesh = *base.pmesh;
    drawing &picture = record.drawing;
    // The box reaches from the first level to the last, or over the range when there are no
    // levels.
    const double low = levels.length() > 0 ? levels[1] : range.low;
    const double high = levels.length() > 0 ? levels[levels.length()] : range.high;
    picture.set_view(record.view);
    picture.set_window(picture.plot_range, true);
    picture.draw_box3d(picture.bounds3, low, high, base.axlabel.text, base.aylabel.text,
                       record.labels.length > 0 ? record.labels.data[1].text : "");
    // Taken from the drawing, since its axes decide where a point belongs: 1 for x, 2 for y, 4 for
    // the value axis.
    const int32_t logs =
        (picture.log3_x ? 1 : 0) | (picture.log3_y ? 2 : 0) | (picture.log3_z ? 4 : 0);
    // Node numbers start at 1, so entry 0 stays unused.
    std::vector<dpoint> at(size_t(mesh.NODES) + 1);
    std::vector<double> key(size_t(mesh.NODES) + 1, 0);
    const viewpoint &eye = record.view;
    for (int32_t n = 1; n <= mesh.NODES; ++n) {
        double value = n <= values.length() ? values[n] : 0;
        // On a logarithmic axis a value below the range is lifted to its lower end, so that 0 and
        // negative values do not reach the logarithm as long as that end is positive.
        if (logs & 4) value = std::max(value, range.low);
        const dpoint3 p{mesh.POS[n].x, mesh.POS[n].y, value};
        const dpoint3 shown{logs & 1 ? std::log(p.x) : p.x, logs & 2 ? std::log(p.y) : p.y,
                            logs & 4 ? std::log(p.z) : p.z};
        picture.view.project(at[size_t(n)], shown);
        // The squared distance from the eye in the x-y plane. Height plays no part, as the surface
        // has one value over each point of that plane, and comparing needs no square root.
        const double dx = p.x - eye.x, dy = p.y - eye.y;
        key[size_t(n)] = dx * dx + dy * dy;
    }
    std::vector<int32_t> order;
    std::vector<double> cell_key(size_t(mesh.NCELLS) + 1, 0);
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        // A cell ranks by its corner nearest to the eye.
        cell_key[size_t(c)] =
            std::min({key[size_t(mesh.NODIX(c, 1))], key[size_t(mesh.NODIX(c, 2))],
                      key[size_t(mesh.NODIX(c, 3))]});
        order.push_back(c);
    }
    // Sorted from near to far and then walked backwards, so that near triangles are painted over
    // far ones. Keys 4, 1 and 9 for cells 1, 2 and 3 give the order 2, 1, 3, drawn as 3, 1, 2. The
    // stable sort keeps cells of equal key in number order, so the same view gives the same
    // picture.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return cell_key[size_t(a)] < cell_key[size_t(b)];
    });
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const int32_t c = *it;
        const int32_t a = mesh.NODIX(c, 1), b = mesh.NODIX(c, 2), d = mesh.NODIX(c, 3);
        const dpoint &p = at[size_t(a)], &q = at[size_t(b)], &r = at[size_t(d)];
        if (record.mesh) {
            // Twice the signed area of the projected triangle: (0,0), (1,0), (0,1) gives 1. The
            // sign tells which way round the corners run on the page, so in a mesh whose cells all
            // turn the same way the two sides of the sheet get different colours.
            const double turn = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
            if (turn > 0)
                picture.fill_triangle(p, q, r, 4, 3);
            else
                picture.fill_triangle(p, q, r, 15, 13);
        } else {
            // The bands are cut by the node values themselves, not by the lifted heights used for
            // the projection.
            picture.fill_triangle_bands(p, q, r, values[a], values[b], values[d], levels,
                                        record.fixed_range != 0);
        }
    }
}

// Builds the contour data for the record's first expression, integrates it if asked, then draws
// and prints as the record demands. The early returns leave the job's outcome as it was.
void surface_work(plot_job &job) {
    traced trace("doplot3::surface_work");
    plotrec &record = job.record;
    if (!job.base || !job.problem.mesh || record.function_trees.count < 1) return;
    plotbasestate &base = plot::state_of(*job.base);
    // The plot mesh is brought into agreement with the current mesh first, because the contour
    // data is built on its nodes.
    if (!base.validate_plot_mesh(*job.problem.mesh)) return;
    plotrecstate &state = plot::state_of(record);
    state.contour_data.Resize(1, 1);
    state.integral_values.resize(1, 1);
    if (!base.build_contour_data(state.contour_data[1], job.range, record.function_trees[1],
                                 job.on_surface, false))
        return;
    // A surface is the contour plot of its expression drawn in relief: it integrates and
    // prints as one.
    if (record.integrate)
        state.integral_values[1] = plot::integrate_2dplot(record, state.contour_data[1]);
    if (!record.print_only) {
        const bool listed = record.levels.length() > 0;
        // Without a list this is the state's own vector, which surface_plot also fills, so its
        // input and its result are then the same object.
        dvector &levels = listed ? record.levels : state.level_values;
        surface_plot(record, state.contour_data[1], job.range, levels,
                     listed ? 0 : record.contours);
        // Stored after surface_plot, which has adjusted the range in place; redo_plot starts from
        // this value.
        state.value_range = job.range;
        job.outcome = plot_job::made_picture;
    }
    // Stands outside the test for print_only, so a plot can be drawn, printed or both.
    if (record.print) exporter::print_2dplot(record, 1, state.contour_data, 1, 0);
}

void grid_work(plot_job &job) {
    traced trace("doplot3::grid_work");
    if (job.record.print_only) return;
    if (grid_plot(job) == 0)
        empty_panel(job.record.drawing);
    else
        grid3_legend(job.record);
    // An empty selection counts as a made picture too, with the message in place of the mesh.
    job.outcome = plot_job::made_picture;
}

} // namespace doplot3

namespace doplot {

// Creates the record on first use, which is why the const is cast away. The lock is one for all
// problems and covers only the creation; the status functions hold the problem's plot mutex while
// they read or change the record.
status_record &status_shown(const pderec &problem) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    part_ptr<status_record> &record = const_cast<pderec &>(problem).status_shown;
    if (!record) record.reset(new status_record);
    return *record;
}

void status_mesh(pderec &problem, const coremesh &mesh, int32_t dimension, const char *message,
                 int32_t region, int32_t layer, int32_t colour_count, int32_t colour) {
    traced trace("doplot::status_mesh");
    // 0 asks for the mesh's own dimension; a result below 1 cannot be drawn and leaves the record
    // untouched.
    if (dimension == 0) dimension = mesh.dimension;
    if (dimension < 1) return;
    // Held to the end of the function, so that the record and the picture change together and
    // status_grid cannot run in between.
    MutexLock hold(&problem.plot_mutex, "do_plot");
    fdrawing *picture = problem.drawings[0].get();
    doplot::status_record &shown = doplot::status_shown(problem);
    // Noted before the test for a picture, so the request is remembered even when there is nothing
    // to draw in. Clearing domain makes status_grid repeat this mesh and not an earlier domain.
    shown.mesh = 1;
    shown.domain = 0;
    shown.dimension = dimension;
    shown.region = region;
    shown.layer = layer;
    shown.colour_count = colour_count;
    shown.colour = colour;
    shown.rotatable = dimension == 3 ? 1 : 0;
    shown.message.assign(message ? message : "");
    mark_status_pane(problem, dimension == 3);
    if (!picture) return;
    picture->select_list(drawing::grid_list);
    // The room comes before the view, whose margins depend on it, the message after it, and
    // publishing last, so that the pane shows the finished picture.
    status_room(*picture, message);
    draw_status_mesh(problem, *picture, mesh, dimension, shown, 0);
    status_text(*picture, message);
    publish(*picture);
}

// Draws the domain view; the caller holds the plot mutex and has remembered what it shows.
void show_status_domain(pderec &problem, const domain &shown, const char *name,
                        const dpoint3 *point) {
    fdrawing *picture = problem.drawings[0].get();
    if (!picture) return;
    picture->select_list(drawing::grid_list);
    status_room(*picture, name);
    if (shown.dimension == 3) {
        doplot3::domain_view(shown, *picture, problem.view, &problem);
        if (point) {
            picture->set_textcenter(0.5, 0.5);
            picture->set_font(1, 50, 0, 0);
            // Placed in space through the view that domain_view has just set, so it cannot come
            // earlier.
            picture->text3_at(*point, "X");
        }
    } else {
        rangeinfo range;
        range.xmin = shown.bounds.BOX.min.x;
        range.ymin = shown.bounds.BOX.min.y;
        range.xmax = shown.bounds.BOX.max.x;
        range.ymax = shown.bounds.BOX.max.y;
        // Bounds that are inside out hold no point, so axes and outline are left out. A range of
        // no width passes the test.
        if (range.xmin <= range.xmax && range.ymin <= range.ymax) {
            plot::set_axes(*picture, range, 0, true, axis_name(&problem, 1),
                           axis_name(&problem, 2));
            plot::show_domain(shown, *picture, range, 0, false);
        }
        if (point) {
            picture->set_textcenter(0.5, 0.5);
            picture->set_font(1, 50, 0, 0);
            picture->text_at_point(dpoint{point->x, point->y}, "X");
        }
    }
    if (name && *name) {
        // status_text sets its own font and alignment, replacing the large centred type of the X
        // mark, but it sets no colour.
        picture->set_textcolor(3);
        status_text(*picture, name);
    }
    publish(*picture);
}

void status_domain(pderec &problem, const domain &shown, const char *name, const dpoint3 *point) {
    traced trace("doplot::status_domain");
    MutexLock hold(&problem.plot_mutex, "do_plot");
    doplot::status_record &memory = doplot::status_shown(problem);
    // The mesh flag stays as it was. status_grid looks at domain first, so the domain is repeated
    // until status_mesh clears this flag.
    memory.domain = 1;
    memory.rotatable = shown.dimension == 3 ? 1 : 0;
    memory.message.assign(name ? name : "");
    memory.has_point = point ? 1 : 0;
    // Copied, because the caller's point need not exist any more when status_grid draws again.
    if (point) memory.point = *point;
    mark_status_pane(problem, shown.dimension == 3);
    show_status_domain(problem, shown, name, point);
}

void status_grid(pderec &problem) {
    traced trace("doplot::status_grid");
    MutexLock hold(&problem.plot_mutex, "do_plot");
    // What to show comes from the record, but the domain or mesh drawn is the one the problem has
    // now, which may have changed since the last picture.
    const doplot::status_view shown = doplot::status_shown(problem);
    if (shown.domain) {
        if (const domain *d = current_domain(problem))
            show_status_domain(problem, *d, shown.message.text,
                               shown.has_point ? &shown.point : nullptr);
        return;
    }
    fdrawing *picture = problem.drawings[0].get();
    const compmesh *mesh = problem.mesh.get();
    if (!shown.mesh || !mesh || !picture || shown.dimension < 1) return;
    picture->select_list(drawing::grid_list);
    status_room(*picture, shown.message.text);
    // problem.view is read anew for a 3D mesh, so a view turned since the last picture takes
    // effect here.
    draw_status_mesh(problem, *picture, *mesh, shown.dimension, shown, 15);
    status_text(*picture, shown.message.text);
    publish(*picture);
}

void redo_plot(plotrec &record, plotwindowrec *window) {
    traced trace("doplot::redo_plot");
    pderec *problem = dynamic_cast<pderec *>(record.owner);
    drawing &picture = record.drawing;
    try {
        picture.bind(window, problem ? &problem->styles[0] : nullptr);
        picture.select_list(drawing::grid_list);
        // Only the projection is new: the faces and their bounds are those grid_plot stored. A
        // grid plot that has no stored surface falls through all the branches and draws nothing,
        // without a message.
        if (record.kind == gridplot3 && record.surface) {
            picture.set_box3d(record.surface->bounds, 0, true, true, 1.1);
            record.view.resolve(record.surface->bounds);
            record.surface->show_3d_surface(picture, record.view, false);
            grid3_legend(record);
        } else if (record.kind == surfaceplot) {
            plotrecstate &state = plot::state_of(record);
            if (state.contour_data.count() >= 1) {
                // surface_plot changes the range it is given, so it works on a copy and the stored
                // range stays the same from one turn to the next.
                valuerange range = state.value_range;
                const bool listed = record.levels.length() > 0;
                doplot3::surface_plot(record, state.contour_data[1], range,
                                      listed ? record.levels : state.level_values,
                                      listed ? 0 : record.contours);
            }
        } else if (record.kind != gridplot3) {
            // Plots of other kinds are not drawn again here; the user is told instead.
            Dialog::editcontinue(problem ? problem->name.text : "", "illegal rotation request");
        }
    } catch (const rt_exception &e) {
        // The exception ends here: it is reported on the console and in a dialog, and the swap
        // below still runs with whatever was drawn.
        printf("Redo_Plot Runtime Exception: %s\n", e.message ? e.message : "");
        Dialog::infomsg("Redo_Plot", e.message ? e.message : "");
    }
    // Only the picture was drawn again: the page's title, status and report lines stay.
    if (auto *shown = dynamic_cast<fdrawing *>(&picture)) shown->swap_picture();
}

} // namespace doplot
