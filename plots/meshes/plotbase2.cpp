/*
 * Prepares the plot mesh for two-dimensional plots, matrix plots and plots on a moved grid. For a
 * 2D plot, control runs from marking source cells and nodes, through copying them into pmesh, to
 * an optional refinement of the copy. The steps communicate through the record: refmesh is the
 * source, keepbox the window and pmesh the result. Matrix plots skip the copy and lay out
 * triangles from two arrays of axis values. Moving the grid and the axis correction both work on a
 * pmesh built beforehand.
 */
#include "plots/meshes/plotbase2.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/tree.h"
#include "expr/records/plotbase.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/linearize.h"
#include "mesh/refinement/corerefine.h"
#include "problem/pderec.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotkinds.h"

namespace {

constexpr int32_t max_refine_passes = 10;

// The run's interrupt poll, every 4096 items of a loop.
void poll_every(coremesh &mesh, int32_t item) {
    // Item numbers start at 1, so the first poll comes at item 4096 and a shorter loop does not
    // poll here at all; copy_2d_cells and map_2dplot_cells test once more at their end.
    if ((item & 4095) == 0) mesh.test_interrupt();
}

void clear_marks(bitvector &marks, int32_t length) {
    marks.create(length, length);
    marks.clear_all();
}

// The area of the triangle of the cell's first three nodes.
double corner_area(const coremesh &mesh, int32_t cell) {
    const dpoint3 &p = mesh.POS[mesh.NODIX(cell, 1)];
    const dpoint3 &q = mesh.POS[mesh.NODIX(cell, 2)];
    const dpoint3 &r = mesh.POS[mesh.NODIX(cell, 3)];
    // Half the cross product of two edges; the absolute value makes the result independent of the
    // node order. Corners (0,0), (4,0) and (0,2) give 4. Other nodes and z play no part.
    return 0.5 * std::fabs((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
}

// Refines the copied plot mesh to cells of about 1/npointx of the window's mean side, makes it
// linear, trims it to a window, classifies its boundary sides and splits interface nodes.
void refine_plot_cells(plotbasestate &record, int32_t npointx) {
    plotbase &spec = *record.spec;
    plotmesh &plot = *record.pmesh;
    // The cell size the sample count asks for over the kept box.
    const rangeinfo &keep = record.keepbox;
    const double order = basisfun::basis_order[plot.basis];
    // A cell of order 2 may be twice as wide as a linear one for the same sample count. A 4 by 1
    // window with order 2 and 20 samples gives 2 * sqrt(4) / 20 = 0.2; the area limit below
    // becomes 0.02, a right triangle with legs of 0.2.
    record.cellsize =
        order * std::sqrt((keep.xmax - keep.xmin) * (keep.ymax - keep.ymin)) / npointx;
    const double limit = record.cellsize * record.cellsize / 2;
    // Split the cells larger than that.
    for (int32_t pass = 1; pass <= max_refine_passes; ++pass) {
        int32_t splits = 0;
        const int32_t count = plot.NCELLS;
        for (int32_t c = 1; c <= count; ++c) {
            if (plot.cell_live(c) && corner_area(plot, c) > limit) {
                corerefine::split_cell(plot, c);
                ++splits;
            }
            poll_every(plot, c);
        }
        if (splits == 0) break;
    }
    // Vector plots skip this block: their copy keeps its basis and is neither trimmed nor
    // compressed here. For the others, cells are compressed before nodes, so that the node step
    // sees the final set of cells.
    if (!spec.vector) {
        linearize(plot);
        if (spec.zoom || record.framezoom) plot.trimbox(keep);
        plot.compress_cells();
        plot.compress_nodes();
    }
    const uint8_t featureplot = record.pdedat ? record.pdedat->select.featureplot : 0;
    for (int32_t c = 1; c <= plot.NCELLS; ++c) {
        if (!plot.cell_live(c)) continue;
        for (int32_t s = 1; s <= 3; ++s) {
            // Ids of 0 or less stay as they are. A positive id becomes 1 first, which stands when
            // there is no neighbour or the neighbour has another material; a side inside one
            // material goes on to 2 or 0.
            if (plot.BDID(c, s) <= 0) continue;
            plot.BDID(c, s) = 1;
            const int32_t n = plot.NABOR(c, s);
            if (n > 0 && plot.CELLMAT[n] == plot.CELLMAT[c])
                plot.BDID(c, s) = featureplot == 255 ? 0 : 2;
        }
    }
    plot.replicate2();
}

} // namespace

namespace plotbase2 {

void copy_2d_cells(plotbasestate &record) {
    traced trace("plotbase2::copy_2d_cells");
    plotbase &spec = *record.spec;
    map_2dplot_cells(record);
    record.copy_pmesh(false);
    const int32_t npointx = spec.points[0];
    // refine_plot_cells divides by the sample count, so a count of zero must not reach it.
    if (spec.sampled && npointx > 0) refine_plot_cells(record, npointx);
    record.refmesh->test_interrupt();
}

void map_2dplot_cells(plotbasestate &record) {
    traced trace("plotbase2::map_2dplot_cells");
    plotbase &spec = *record.spec;
    compmesh &mesh = *record.refmesh;
    clear_marks(record.marked_nodes, mesh.NODES);
    clear_marks(record.marked_cells, mesh.NCELLS);
    // Listed regions take precedence: with a region listed the window is not consulted here, and
    // cells of that region outside it are marked too.
    if (spec.regions.length() > 0) {
        // The listed regions' cells, or those the zoom window touches, or all.
        for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
            if (mesh.cell_live(c) && spec.regions.find(mesh.CELLREG[c])) include_cell(record, c);
            poll_every(mesh, c);
        }
    } else if (spec.zoom || record.framezoom) {
        const rangeinfo &keep = record.keepbox;
        for (int32_t n = 1; n <= mesh.NODES; ++n) {
            if (mesh.node_live(n) && keep.contains(mesh.POS[n].x, mesh.POS[n].y)) {
                const lvector &cells = mesh.NODECELLS[n];
                for (int32_t k = 1; k <= cells.length(); ++k)
                    include_cell(record, cells[k]);
            }
            poll_every(mesh, n);
        }
        // include_point searches with this finder, so it is given its mesh first; a mesh already
        // set is kept.
        if (!mesh.finder.mesh.load()) mesh.finder.mesh.store(&mesh);
        record.ccorners[1] = include_point(record, keep.xmin, keep.ymin);
        record.ccorners[2] = include_point(record, keep.xmax, keep.ymin);
        record.ccorners[3] = include_point(record, keep.xmax, keep.ymax);
        record.ccorners[4] = include_point(record, keep.xmin, keep.ymax);
    } else {
        for (int32_t c = 1; c <= mesh.NCELLS; ++c)
            if (mesh.cell_live(c)) include_cell(record, c);
    }
    mesh.test_interrupt();
}

void include_cell(plotbasestate &record, int32_t cell) {
    const compmesh &mesh = *record.refmesh;
    record.marked_cells.set(cell);
    for (int32_t k = 1; k <= mesh.nodes_per_cell; ++k)
        record.marked_nodes.set(mesh.NODIX(cell, k));
}

int32_t include_point(plotbasestate &record, double x, double y) {
    compmesh &mesh = *record.refmesh;
    // The search borrows the mesh's first work element and locator and overwrites them, so a
    // caller must not rely on what they held before the call.
    element &e = mesh.work_elements[0];
    locator &at = mesh.work_locators[0];
    e.set_basis(mesh.basis);
    at.set_element(e);
    at.global = dpoint3{x, y, 0};
    const int32_t cell = finder::find_cell(mesh.finder, at, 0.001);
    if (cell > 0) include_cell(record, cell);
    return cell;
}

// The axis values of a matrix plot: the VS expression's array, which must hold one value per
// row (or column), labelled with the expression as written; else 1..count with the index label.
void matrix_axis(evaluator &ev, tree *axis, const bstring &caption, int32_t count, dvector &out,
                 bstring &label, const char *index_label) {
    if (axis) {
        ev.eval_array(out, axis);
        if (out.length() != count) {
            char message[80];
            snprintf(message, sizeof message, "ARRAYS are different length (%d : %d)", out.length(),
                     count);
            Thrower::reader_error(axis, message);
        }
        label.assign(caption.text ? caption.text : "");
        return;
    }
    out.resize(count, count);
    for (int32_t i = 1; i <= count; ++i)
        out[i] = i;
    label = bstring(index_label);
}

bool build_matrixgrid(plotbasestate &record, int32_t rows, int32_t columns) {
    traced trace("plotbase2::build_matrixgrid");
    plotbase &spec = *record.spec;
    pderec &problem = *record.pdedat;
    record.refmesh = problem.mesh.get();
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[0];
    ev.bind_problem(&problem);
    ev.setup(tls->elements[0], tls->locators[0], *record.refmesh);
    record.pmesh = std::make_unique<plotmesh>(basisfun::tri3, nullptr);
    plotmesh &plot = *record.pmesh;
    matrix_axis(ev, spec.vs_exprs[0], spec.vs_captions[0], rows, record.matrix_x, record.axlabel,
                "Index 1");
    matrix_axis(ev, spec.vs_exprs[1], spec.vs_captions[1], columns, record.matrix_y, record.aylabel,
                "Index 2");
    const dvector &xs = record.matrix_x, &ys = record.matrix_y;
    // The plotted box spans the matrix's axis values.
    if (rows > 0 && columns > 0) {
        const auto [xmin, xmax] = xs.minmax();
        const auto [ymin, ymax] = ys.minmax();
        const double box[6] = {xmin, ymin, 0, xmax, ymax, 0};
        std::copy(box, box + 6, spec.bounds);
    }
    // A matrix without rows has no first column to start from.
    const int32_t ny = xs.length() > 0 ? ys.length() : 0;
    // The first column is made alone, so that later columns have one before them to connect to.
    // The numbering below relies on new_node handing out consecutive numbers.
    for (int32_t j = 1; j <= ny; ++j)
        plot.new_node(dpoint3{xs[1], ys[j], 0}, 0);
    for (int32_t i = 2; i <= xs.length(); ++i)
        for (int32_t j = 1; j <= ny; ++j) {
            const int32_t b = plot.new_node(dpoint3{xs[i], ys[j], 0}, 0);
            // Node b follows b - 1 in its own column and faces b - ny in the previous one. The
            // first triangle completes the square before b, the second begins the square after it.
            // With ny = 3, i = 2, j = 2, b is 5 and the triangles are (4, 5, 2) and (2, 5, 3).
            if (j > 1) plot.new_tri(b - 1, b, b - ny, 0);
            if (j < ny) plot.new_tri(b - ny, b, b - ny + 1, 0);
        }
    for (int32_t n = 1; n <= plot.NODES; ++n)
        plot.SRCPOS[n] = plot.POS[n];
    for (int32_t n = 1; n <= plot.NODES; ++n)
        coremesh2::naborize2(plot, n);
    return true;
}

void move_plot_grid(plotbasestate &record) {
    traced trace("plotbase2::move_plot_grid");
    plotbase &spec = *record.spec;
    pderec &problem = *record.pdedat;
    compmesh &mesh = *problem.mesh;
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[0];
    element &e = tls->elements[0];
    locator &at = tls->locators[0];
    ev.bind_problem(&problem);
    ev.setup(e, at, mesh);
    plotmesh &plot = *record.pmesh;
    bitvector moved;
    clear_marks(moved, plot.NODES);
    rangeinfo range;
    range.xmin = range.ymin = 1e300;
    range.xmax = range.ymax = -1e300;
    for (int32_t c = 1; c <= plot.NCELLS; ++c) {
        const int32_t source = plot.SRCCELL[c];
        if (source <= 0 || source > mesh.NCELLS) Thrower::internal_error("Invalid Plot Cell Map");
        mesh.load_cell(e, source);
        for (int32_t k = 1; k <= plot.nodes_per_cell; ++k) {
            const int32_t n = plot.NODIX(c, k);
            // Cells share nodes: the bit lets the first cell that reaches a node move it, while
            // that cell's source cell is loaded in e, and later cells pass it by.
            if (n <= 0 || moved.test(n)) continue;
            moved.set(n);
            // The expressions are evaluated at SRCPOS, which this loop leaves alone, so a node's
            // new position does not feed back into the values.
            at.locate_point(plot.SRCPOS[n]);
            const double x = ev.value(spec.grid_x);
            const double y = spec.grid_y ? ev.value(spec.grid_y) : plot.POS[n].y;
            plot.POS[n].x = x;
            plot.POS[n].y = y;
            range.include(dpoint{x, y});
            poll_every(plot, n);
        }
        poll_every(plot, c);
    }
    // With no node moved the range is still reversed (1e300 to -1e300) and must not reach the
    // bounds. Entries 2 and 5 of the bounds are left untouched.
    if (range.xmin <= range.xmax) {
        spec.bounds[0] = range.xmin;
        spec.bounds[1] = range.ymin;
        spec.bounds[3] = range.xmax;
        spec.bounds[4] = range.ymax;
    }
    record.keepbox = range;
}

void off_axis2(plotbasestate &record, int32_t coordinate_kind) {
    traced trace("plotbase2::off_axis2");
    if (coordinate_kind != 5 && coordinate_kind != 6) return;
    plotmesh *pmesh = record.pmesh.get();
    if (!pmesh) return;
    const domain *d = record.refmesh ? record.refmesh->owner_domain : nullptr;
    const double tolerance = d ? d->bounds.gridlock : 0;
    for (int32_t n = 1; n <= pmesh->NODES; ++n) {
        dpoint3 &source = pmesh->SRCPOS[n];
        // Only the source position is raised; the drawn position POS stays. With a tolerance of
        // 1e-6 a radius of 0 becomes 1e-6 and one of 0.5 is unchanged.
        if (coordinate_kind == 5)
            source.y = std::max(source.y, tolerance);
        else
            source.x = std::max(source.x, tolerance);
    }
}

} // namespace plotbase2
