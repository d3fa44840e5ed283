/*
 * Holds the working state of one plot and turns the problem's mesh into the mesh that is drawn.
 * validate_plot_mesh drives the work: it settles the window in the plotbase's bounds, has the
 * cells copied or cut according to the mesh's dimension, then sets the axis labels and the box
 * around the resulting nodes. The result is kept until the plotbase's valid flag is cleared.
 * copy_pmesh makes a renumbered copy of the reference mesh that remembers each node's and cell's
 * source, which later evaluation on the plot depends on. The remaining code evaluates zoom
 * windows, picks axis values and writes debug output.
 */
#include "plots/records/plotbasestate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/plotbase.h"
#include "expr/rewriting/metric.h"
#include "graphics/drawing.h"
#include "mesh/model/compmesh.h"
#include "plots/drawings/meshdrawing.h"
#include "plots/meshes/plotbase2.h"
#include "plots/meshes/plotbase3.h"
#include "problem/pderec.h"

namespace {

// The diagonal of a box's x-y extent.
double diagonal(double x0, double y0, double x1, double y1) {
    return std::hypot(x1 - x0, y1 - y0);
}

// The lows start above the highs, so the first ordinary point taken in replaces both.
rangeinfo empty_range() {
    rangeinfo r;
    r.xmin = r.ymin = 1e300;
    r.xmax = r.ymax = -1e300;
    return r;
}

// The coordinate name of an axis (1-3): the problem's, else X, Y, Z.
const char *coordinate_name(const pderec *problem, int32_t axis) {
    static const char *const plain[] = {"", "X", "Y", "Z"};
    const char *name = problem ? problem->coordinate_name(axis) : nullptr;
    return name ? name : plain[axis];
}

// The label of a projected axis: the terms of the three coefficients, each with its
// coordinate's name, a coefficient of 1 unwritten and one near 0 left out.
void projection_label(bstring &label, const double *coefficients, const pderec *problem) {
    // Coefficients 1, 0, -2 give "X+-2*Z": the first number is left out, the second term is
    // dropped, and a negative term keeps its sign behind the plus.
    label.assign("");
    for (int32_t k = 1; k <= 3; ++k) {
        const double c = coefficients[k - 1];
        if (std::fabs(c) <= 1e-5) continue;
        if (label.length > 0) label.append("+");
        if (std::fabs(c - 1) > 1e-5) {
            bstring number;
            number.from_double_trim(c);
            const char *text = number.text ? number.text : "";
            // Leading blanks are skipped, so that none lands inside the label.
            while (*text == ' ')
                ++text;
            int32_t length = int32_t(strlen(text));
            if (length > 0 && text[length - 1] == '.') --length; // "-2." reads "-2"
            label.append(text, length);
            label.append("*");
        }
        label.append(coordinate_name(problem, k));
    }
}

void print_list(FILE *file, const char *name, const lvector &list) {
    fprintf(file, "%s (%d):", name, list.length());
    for (int32_t i = 1; i <= list.length(); ++i)
        fprintf(file, " %d", list[i]);
    fprintf(file, "\n");
}

void print_range(FILE *file, const char *name, const rangeinfo &r) {
    fprintf(file, "%s = (%.8g,%.8g) (%.8g,%.8g)\n", name, r.xmin, r.ymin, r.xmax, r.ymax);
}

void print_box(FILE *file, const char *name, const double *low, const double *high) {
    fprintf(file, "%s = (%.8g,%.8g,%.8g) (%.8g,%.8g,%.8g)\n", name, low[0], low[1], low[2], high[0],
            high[1], high[2]);
}

void print_point(FILE *file, const char *name, const dpoint3 &p) {
    fprintf(file, "%s = (%.8g,%.8g,%.8g)\n", name, p.x, p.y, p.z);
}

// Both ends are printed. Callers with arrays counted from 1 pass first = 1, which leaves entry 0
// out.
void print_values(FILE *file, const char *name, const double *values, int32_t first, int32_t last) {
    fprintf(file, "%s =", name);
    for (int32_t i = first; i <= last; ++i)
        fprintf(file, " %.8g", values[i]);
    fprintf(file, "\n");
}

// The marked items, "%d MARKED ..." and then their numbers ten to a line.
void print_marks(FILE *file, const bitvector &marks, const char *what) {
    fprintf(file, "%d MARKED %s\n", marks.count(), what);
    int32_t on_line = 0;
    // Items count from 1, so a result of 0 ends the loop.
    for (int32_t i = marks.next_set(0, 0); i > 0; i = marks.next_set(i, 0)) {
        fprintf(file, " %d", i);
        if (++on_line == 10) {
            fprintf(file, "\n");
            on_line = 0;
        }
    }
    // Only a part-filled line still needs its end: 23 marks print as lines of 10, 10 and 3, while
    // 20 marks have ended their last line in the loop.
    if (on_line > 0) fprintf(file, "\n");
}

} // namespace

// Keeps a pointer to its owner, which must outlive it. Only the object's own size is added to the
// thread's byte count, not what its vectors and meshes allocate.
plotbasestate::plotbasestate(plotbase &owner) : spec(&owner) {
    current_context()->bytes_in_use += sizeof(plotbasestate);
    keepbox = empty_range();
    fitbox = empty_range();
}

plotbasestate::~plotbasestate() {
    // Takes off exactly what the constructor added; the count balances only if the same context is
    // current at both times.
    current_context()->bytes_in_use -= sizeof(plotbasestate);
}

dbox plotbasestate::domain_box(const pderec *problem) const {
    // The domain's box is preferred to the mesh's own bounds: first the domain of the reference
    // mesh, then that of the problem's mesh. With neither domain nor reference mesh the result is
    // a default box.
    const domain *d = refmesh ? refmesh->owner_domain : nullptr;
    if (!d && problem && problem->mesh) d = problem->mesh->owner_domain;
    if (d) return d->bounds.BOX;
    return refmesh ? refmesh->bounds : dbox{};
}

// Builds the plot mesh if there is no valid one and tells whether it has nodes. A matrix plot
// returns at once, because build_contour_data makes its grid after evaluating the matrix.
bool plotbasestate::validate_plot_mesh(compmesh &mesh) {
    traced trace("plotbasestate::validate_plot_mesh");
    plotbase &b = *spec;
    if (b.valid || b.matrix) return true;
    // Both old plot meshes go before the rebuild, and refmesh and pdedat are set before the calls
    // below, which read them through this state.
    pmesh.reset();
    pmesh1.reset();
    refmesh = &mesh;
    pdedat = mesh.problem;
    if (b.cut) plotbase3::infer_cutplane(*this);
    // The window.
    const dbox whole = domain_box(pdedat);
    // Lows at 0-2 and highs at 3-5, the same layout as the frame and the bounds, so that either
    // can be copied over whole.
    const double whole_box[6] = {whole.min.x, whole.min.y, whole.min.z,
                                 whole.max.x, whole.max.y, whole.max.z};
    // The first case that applies wins: a given frame, the whole domain, an evaluated zoom, then
    // the projected box of a cut. If none does, the bounds stay as they were.
    if (b.framed) {
        std::copy(b.frame, b.frame + 6, b.bounds);
        // True when the frame is smaller than the domain by diagonal: a 3 by 4 frame (5) in a 10
        // by 10 domain (about 14.1) counts as zoomed.
        framezoom = diagonal(whole.min.x, whole.min.y, whole.max.x, whole.max.y) >
                    diagonal(b.frame[0], b.frame[1], b.frame[3], b.frame[4]);
    } else if (b.auto_bounds) {
        std::copy(whole_box, whole_box + 6, b.bounds);
    } else if (b.zoom && !b.zoom_only) {
        eval_zoom(pdedat);
    } else if (b.cut) {
        plotbase3::project_box(*this);
    }
    // The keep box: the plotted bounds widened by a thousandth, so that nodes on them count.
    fitbox = empty_range();
    // Bounds of 0 to 10 give a margin of 0.01 and a keep box from -0.01 to 10.01. Bounds of no
    // width get no margin.
    const double widen_x = 0.001 * (b.bounds[3] - b.bounds[0]);
    const double widen_y = 0.001 * (b.bounds[4] - b.bounds[1]);
    keepbox.xmin = b.bounds[0] - widen_x;
    keepbox.xmax = b.bounds[3] + widen_x;
    keepbox.ymin = b.bounds[1] - widen_y;
    keepbox.ymax = b.bounds[4] + widen_y;
    switch (mesh.dimension) {
    case 2:
        plotbase2::copy_2d_cells(*this);
        break;
    case 3:
        if (b.cut)
            plotbase3::cut_3d_cells(*this);
        else if (b.surface > 0)
            plotbase3::copy_3d_surface(*this);
        else
            Thrower::internal_error("no plot surface selector");
        break;
    default:
        Thrower::parse_error(b.statement_location, "This Plot Form is not supported in 1D");
    }
    // Grid moves and the off-axis step need the copied cells and may shift nodes, so they run
    // after the switch and before the fit box is gathered.
    if (b.grid_x) plotbase2::move_plot_grid(*this);
    if (pdedat && pdedat->metric && pdedat->metric->dimension == 2)
        plotbase2::off_axis2(*this, pdedat->metric->system);
    fix_labels();
    // The fit box holds every plot node.
    b.valid = pmesh && pmesh->NODES > 0 ? 1 : 0;
    // fitbox was emptied above, so it covers this mesh's nodes alone, at their final plot
    // positions.
    if (pmesh)
        for (int32_t n = 1; n <= pmesh->NODES; ++n)
            fitbox.include(dpoint{pmesh->POS[n].x, pmesh->POS[n].y});
    // Comes last because the arrow spacing is worked out from the fit box. It also recreates
    // marked_cells and marked_nodes, which from then on number the plot mesh and not the source
    // mesh.
    if (b.vector && b.valid) vector_plot_mesh();
    // Without nodes the flag stays 0, so the next call builds again.
    return b.valid != 0;
}

// Copies the live nodes and cells of the reference mesh into a new plot mesh: all of them, or only
// the marked ones. Without all, the marks must already be sized and set by source number.
void plotbasestate::copy_pmesh(bool all) {
    traced trace("plotbasestate::copy_pmesh");
    compmesh &source = *refmesh;
    const domain *d = source.owner_domain;
    pmesh = std::make_unique<plotmesh>(source.basis, d);
    plotmesh &plot = *pmesh;
    if (d) {
        plot.region_count = d->regions.count;
        plot.material_count = d->material_count;
    }
    plot.space_dim = source.dimension;
    // Nodes in source order.
    lvector node_map, cell_map;
    // Source number to copy number; 0 means not copied, and the checks below rely on that.
    node_map.create(source.NODES, source.NODES);
    cell_map.create(source.NCELLS, source.NCELLS);
    for (int32_t n = 1; n <= source.NODES; ++n) {
        if (source.node_live(n) && (all || marked_nodes.test(n))) {
            // Copies are numbered as they are made: if source nodes 2, 5 and 7 are chosen, they
            // become 1, 2 and 3.
            const int32_t p = plot.new_node(source.POS[n], source.KINDEX[n]);
            plot.NODEKIND[p] = source.NODEKIND[n];
            plot.KINDEX[p] = source.KINDEX[n];
            plot.SRCPOS[p] = source.POS[n];
            node_map[n] = p;
        }
        // Polls for an interrupt at every 4096th node, copied or not.
        if ((n & 4095) == 0) source.test_interrupt();
    }
    if (all) source.test_interrupt();
    // Cells in source order.
    const int32_t sides = source.dimension + 1;
    for (int32_t c = 1; c <= source.NCELLS; ++c) {
        if (source.cell_live(c) && (all || marked_cells.test(c))) {
            const int32_t q = plot.new_cell(source.CELLREG[c]);
            plot.CELLMAT[q] = source.CELLMAT[c];
            plot.XBASIS[q] = source.XBASIS[c];
            for (int32_t k = 1; k <= source.nodes_per_cell; ++k) {
                const int32_t node = node_map[source.NODIX(c, k)];
                // A cell comes with all its nodes (include_cell marks them), so a missing one
                // is a broken selection, not a plot mesh with a hole.
                if (node == 0) Thrower::internal_error("Plot cell without its nodes");
                plot.NODIX(q, k) = node;
                plot.new_nodecell(node, q);
            }
            // The way back to the source cell: the evaluation routines load this cell and choose
            // the expression by its region.
            plot.SRCCELL[q] = c;
            for (int32_t s = 1; s <= sides; ++s)
                plot.BDID(q, s) = source.BDID(c, s);
            cell_map[c] = q;
        }
        if ((c & 4095) == 0) source.test_interrupt();
    }
    // Neighbours.
    for (int32_t q = 1; q <= plot.NCELLS; ++q) {
        // A second pass, because a neighbour with a higher number has no place in cell_map until
        // every cell has been copied.
        const int32_t c = plot.SRCCELL[q];
        for (int32_t s = 1; s <= sides; ++s) {
            // A neighbour left out of the copy maps to 0, so that side reads as having none. In
            // one dimension the sign of a negative entry is kept: -7 becomes -3 when cell 7 was
            // copied as cell 3.
            const int32_t nabor = source.NABOR(c, s);
            if (nabor > 0)
                plot.NABOR(q, s) = cell_map[nabor];
            else if (nabor < 0 && source.dimension == 1)
                plot.NABOR(q, s) = -cell_map[-nabor];
        }
    }
    // The corner cells, renumbered into the copy.
    for (int32_t k = 1; k <= 4; ++k)
        pcorners[k] = ccorners[k] > 0 && ccorners[k] <= source.NCELLS ? cell_map[ccorners[k]] : 0;
}

void plotbasestate::fix_labels() {
    const plotbase &b = *spec;
    // From-to and loop plots keep the labels they have.
    if (b.fromto || b.loop > 0) return;
    const int32_t dimension = pdedat ? pdedat->dimension : (refmesh ? refmesh->dimension : 0);
    if (b.cut && dimension != 2) {
        // pmatrix counts from 1: entries 1-3 are the coefficients of the across axis and 4-6 those
        // of the up axis, while projection_label reads its three from index 0.
        projection_label(axlabel, pmatrix + 1, pdedat);
        projection_label(aylabel, pmatrix + 4, pdedat);
        return;
    }
    axlabel.assign(coordinate_name(pdedat, 1));
    aylabel.assign(coordinate_name(pdedat, 2));
}

// Evaluates the zoom expressions into the plotbase's bounds, and raises a parse error if the
// window misses the domain. Does nothing without a zoom or when it is zoom_only.
void plotbasestate::eval_zoom(pderec *problem) {
    traced trace("plotbasestate::eval_zoom");
    plotbase &b = *spec;
    if (!b.zoom || b.zoom_only) return;
    // The thread's first evaluator when it serves the problem, else one of our own.
    trvnTLS *tls = trvnTLS::current();
    evaluator own;
    // The thread's evaluator is borrowed only if it already serves this problem; otherwise the
    // local one is bound, so that the thread's is not turned to another problem.
    const bool served = tls && problem && tls->problem == problem;
    if (!served && problem) own.bind_problem(problem);
    evaluator &e = served ? tls->evaluators[0] : own;
    const int32_t dimension = problem ? problem->dimension : (refmesh ? refmesh->dimension : 2);
    // Axis k (0 x, 1 y, 2 z): low = origin, high = low + extent.
    auto window = [&](int32_t k) {
        tree *origin = b.zoom_exprs[k];
        if (!origin) return false;
        // Origin 2 with extent 3 gives bounds 2 to 5; without an extent the high bound equals the
        // low one. An axis without an origin keeps the bounds it had.
        b.bounds[k] = e.value(origin);
        tree *extent = b.zoom_exprs[3 + k];
        b.bounds[3 + k] = b.bounds[k] + (extent ? e.value(extent) : 0);
        return true;
    };
    window(0);
    if (dimension > 1) window(1);
    // Three-dimensional windows return here, ahead of the overlap tests.
    if (dimension > 2) {
        window(2);
        return;
    }
    const dbox whole = domain_box(problem);
    // Touching the domain is enough. With x from 0 to 10, a window from 10 to 12 passes and one
    // from 11 to 12 is empty.
    if (b.bounds[0] > whole.max.x || whole.min.x > b.bounds[3])
        Thrower::parse_error(b.zoom_locator, "Empty ZOOM Box(X)");
    if (dimension == 2 && (b.bounds[1] > whole.max.y || whole.min.y > b.bounds[4]))
        Thrower::parse_error(b.zoom_locator, "Empty ZOOM Box(Y)");
}

// Gives a node's value along the plot's horizontal axis: tags 0 and 9 take the position in the
// plot mesh, 1 to 3 the source x, y or z. pmesh must exist and node must be one of its numbers.
double plotbasestate::plot_spot(int32_t node, bool log) const {
    double value = 0;
    switch (axistag) {
    case 0:
    case 9:
        value = pmesh->POS[node].x;
        break;
    case 1:
        value = pmesh->SRCPOS[node].x;
        break;
    case 2:
        value = pmesh->SRCPOS[node].y;
        break;
    case 3:
        value = pmesh->SRCPOS[node].z;
        break;
    default:
        Thrower::internal_error("Illegal Axis Tag");
    }
    // Natural logarithm: a value of 0 gives minus infinity and a negative one NaN, so callers must
    // expect both.
    return log ? std::log(value) : value;
}

// Writes the plot's settings and state as text; a null file writes nothing.
void plotbasestate::print(FILE *file, const char *title) const {
    if (!file) return;
    const plotbase &b = *spec;
    fprintf(file, "PLOTBASE %s\n", title ? title : "");
    fprintf(file, "pbasenum = %d\n", b.index);
    fprintf(file, "npointx = %d npointy = %d npointz = %d\n", b.points[0], b.points[1],
            b.points[2]);
    fprintf(file, "onloop = %d onsurface = %d numgroup = 0\n", b.loop, b.surface);
    print_list(file, "OnRegion", b.regions);
    print_list(file, "OnLayer", b.layers);
    fprintf(file,
            "pvalid = %d oncutplane = %d zoomed = %d zoomfit = %d framed = %d framezoom = %d\n",
            b.valid, b.cut, b.zoom, b.zoom_only, b.framed, framezoom);
    // Captions need not match member names: "vectors" prints vector, "splittable" prints sampled
    // and "fullgrid" prints auto_bounds.
    fprintf(file,
            "fromto = %d vectors = %d splittable = %d fullgrid = %d closed = %d byregion = %d\n",
            b.fromto, b.vector, b.sampled, b.auto_bounds, closed, b.paint_regions);
    fprintf(file, "arraygrid = %d matrixgrid = %d rightnormal = %d\n", b.array_grid, b.matrix,
            rightnormal);
    fprintf(file, "normaltag = %d axistag = %d cbasis = %d pbasis = %d\n", normaltag, axistag,
            cbasis, pbasis);
    fprintf(file, "cellsize = %.8g\n", cellsize);
    // The highs start three entries after the lows in both arrays.
    print_box(file, "zoombox", b.bounds, b.bounds + 3);
    print_box(file, "framebox", b.frame, b.frame + 3);
    print_range(file, "keepbox", keepbox);
    print_range(file, "fitbox", fitbox);
    print_range(file, "plotbox", plotbox);
    print_point(file, "cfdelta", cfdelta);
    fprintf(file, "vxspace = %.8g vyspace = %.8g\n", vxspace, vyspace);
    // Strings without text print as empty, since a null pointer must not reach %s.
    fprintf(file, "filename = %s\n", filename.text ? filename.text : "");
    fprintf(file, "axlabel = %s\n", axlabel.text ? axlabel.text : "");
    fprintf(file, "aylabel = %s\n", aylabel.text ? aylabel.text : "");
    // A mesh that has not been built shows as 0 nodes and 0 cells.
    fprintf(file, "pmesh = %d nodes %d cells\n", pmesh ? pmesh->NODES : 0,
            pmesh ? pmesh->NCELLS : 0);
    fprintf(file, "pmesh1 = %d nodes %d cells\n", pmesh1 ? pmesh1->NODES : 0,
            pmesh1 ? pmesh1->NCELLS : 0);
    // These arrays count from 1, so entry 0 is never printed.
    print_values(file, "pcoef", pcoef, 1, 4);
    print_values(file, "qcoef", qcoef, 1, 4);
    fprintf(file, "eleng = %.8g emin = %.8g emax = %.8g edist = %.8g\n", eleng, emin, emax, edist);
    print_point(file, "epoint1", epoint1);
    print_point(file, "epoint2", epoint2);
    print_point(file, "edir", edir);
    const double mesh_low[3] = {meshbox.min.x, meshbox.min.y, meshbox.min.z};
    const double mesh_high[3] = {meshbox.max.x, meshbox.max.y, meshbox.max.z};
    print_box(file, "meshbox", mesh_low, mesh_high);
    print_list(file, "plotfaces", plotfaces);
    print_list(file, "plotregions", plotregions);
    print_values(file, "pmatrix", pmatrix, 1, 6);
    print_values(file, "bmatrix", bmatrix, 1, 6);
    fprintf(file, "ccorners = %d %d %d %d\n", ccorners[1], ccorners[2], ccorners[3], ccorners[4]);
    fprintf(file, "pcorners = %d %d %d %d\n", pcorners[1], pcorners[2], pcorners[3], pcorners[4]);
}

// The numbers are those of whichever mesh the marks were last made for: the source mesh for a
// copy, the plot mesh after vector_plot_mesh.
void plotbasestate::print_marked(FILE *file) const {
    if (!file) return;
    print_marks(file, marked_cells, "CELLS");
    print_marks(file, marked_nodes, "NODES");
}

// Draws the plot mesh in the problem's first drawing and then pauses with the message. Without a
// drawing or a plot mesh only the pause remains, and without a problem nothing happens.
void plotbasestate::show_plot_mesh(int32_t colour_count, const char *message) {
    traced trace("plotbasestate::show_plot_mesh");
    fdrawing *picture = pdedat ? pdedat->drawings[0].get() : nullptr;
    if (picture && pmesh) {
        lvector colours;
        // The region numbers serve as the cells' colours, copied so that the mesh's own list is
        // not the one handed over.
        colours.assign(pmesh->CELLREG);
        picture->select_list(drawing::grid_list);
        picture->unclip();
        plot::show_mesh(*pmesh, *picture, plotbox, pmesh->basis, "PX", "PY", colours, false,
                        colour_count);
        picture->set_color(picture->color_index(palette_color::blue));
        // The segment between the two end points is drawn after the mesh, so it lies on top.
        picture->line_points(dpoint{epoint1.x, epoint1.y}, dpoint{epoint2.x, epoint2.y});
        picture->swap();
        picture->refresh();
    }
    if (pdedat) pdedat->pause_quit(message, true);
}

namespace plot {

// Creates the state at first use and returns the same one afterwards. The plotbase owns it, so the
// reference is good only while base.state is not reset.
plotbasestate &state_of(plotbase &base) {
    if (!base.state) base.state.reset(new plotbasestate(base));
    return *base.state;
}

} // namespace plot
