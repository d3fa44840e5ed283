#include "plots/meshes/plotbase2.h"

#include <algorithm>

#include "baselib/runtime/tbtable.h"
#include "domain/records/domain.h"
#include "expr/records/plotbase.h"
#include "mesh/model/compmesh.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotkinds.h"

namespace {

// The run's interrupt poll, every 4096 items of a loop.
void poll_every(compmesh &mesh, int32_t item) {
    if ((item & 4095) == 0) mesh.test_interrupt();
}

void clear_marks(bitvector &marks, int32_t length) {
    marks.create(length, length);
    marks.clear_all();
}

} // namespace

namespace plotbase2 {

void copy_2d_cells(plotbasestate &record) {
    traced trace("plotbase2::copy_2d_cells");
    // 1.
    map_2dplot_cells(record);
    record.copy_pmesh(false);
    // 3.
    record.refmesh->test_interrupt();
}

void map_2dplot_cells(plotbasestate &record) {
    traced trace("plotbase2::map_2dplot_cells");
    plotbase &spec = *record.spec;
    compmesh &mesh = *record.refmesh;
    clear_marks(record.marked_nodes, mesh.NODES);
    clear_marks(record.marked_cells, mesh.NCELLS);
    if (spec.regions.length() > 0) {
        // 1.
        for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
            if (mesh.cell_live(c) && spec.regions.find(mesh.CELLREG[c])) include_cell(record, c);
            poll_every(mesh, c);
        }
    } else if (spec.zoom || record.framezoom) {
        // 2.
        const rangeinfo &keep = record.keepbox;
        for (int32_t n = 1; n <= mesh.NODES; ++n) {
            if (mesh.node_live(n) && keep.contains(mesh.POS[n].x, mesh.POS[n].y)) {
                const lvector &cells = mesh.NODECELLS[n];
                for (int32_t k = 1; k <= cells.length(); ++k)
                    include_cell(record, cells[k]);
            }
            poll_every(mesh, n);
        }
        if (!mesh.finder.mesh.load()) mesh.finder.mesh.store(&mesh);
        record.ccorners[1] = include_point(record, keep.xmin, keep.ymin);
        record.ccorners[2] = include_point(record, keep.xmax, keep.ymin);
        record.ccorners[3] = include_point(record, keep.xmax, keep.ymax);
        record.ccorners[4] = include_point(record, keep.xmin, keep.ymax);
    } else {
        // 3.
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
    element &e = mesh.work_elements[0];
    locator &at = mesh.work_locators[0];
    e.set_basis(mesh.basis);
    at.set_element(e);
    at.global = dpoint3{x, y, 0};
    const int32_t cell = finder::find_cell(mesh.finder, at, 0.001);
    if (cell > 0) include_cell(record, cell);
    return cell;
}

void move_plot_grid(plotbasestate &) {
    plot::not_built("Plots on grids moved by expressions");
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
        if (coordinate_kind == 5)
            source.y = std::max(source.y, tolerance);
        else
            source.x = std::max(source.x, tolerance);
    }
}

} // namespace plotbase2
