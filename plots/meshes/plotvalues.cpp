#include <algorithm>
#include <cmath>
#include <cstdio>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/tree.h"
#include "expr/trees/treecompare.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/treevector.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/plotbase2.h"
#include "plots/meshes/plotbase3.h"
#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector2.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotkinds.h"
#include "plots/records/valuerange.h"
#include "problem/pderec.h"

// The values of plots on their plot meshes.

namespace {

constexpr int32_t items_between_polls = 4096;

trvnTLS &thread_record() {
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    return *tls;
}

// The thread's first evaluator, element and locator, the evaluator bound to the problem on
// the mesh.
struct thread_tools {
    evaluator &ev;
    element &e;
    locator &at;
};

thread_tools bound_tools(pderec &problem, compmesh &mesh) {
    trvnTLS &tls = thread_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    locator &at = tls.locators[0];
    ev.bind_problem(&problem);
    ev.setup(e, at, mesh);
    return {ev, e, at};
}

// The tree of the cell's region: its own, else the first one given.
tree *region_tree(const treevector &trees, int32_t region) {
    if (region >= 1 && region <= trees.count && trees[region]) return trees[region];
    return trees.count >= 1 ? trees[1] : nullptr;
}

// Widens the range by the value found at the plot point: the first extreme in evaluation
// order stays.
void widen(valuerange &range, double value, const dpoint3 &at) {
    if (value > range.maximum) {
        range.maximum = value;
        range.max_at = dpoint{at.x, at.y};
    }
    if (value < range.minimum) {
        range.minimum = value;
        range.min_at = dpoint{at.x, at.y};
    }
}

// An error raised while evaluating the plot expression: the expression and its enclosing one
// go to the thread's debug stream under the caption and "IN CONTEXT", and the error is raised
// again as a script error at the expression; a script error placed already, or one in an
// expression without a place in the script, goes on unchanged.
[[noreturn]] void evaluation_failed(const rt_exception &e, const evaluator &ev, tree *evaluating,
                                    const char *caption) {
    tree *context = ev.root ? ev.root : evaluating;
    if (FILE *debug = Thrower::debug_stream()) {
        trees::print_tree(evaluating, debug, caption);
        trees::print_tree(context, debug, "IN CONTEXT");
        fflush(debug);
    }
    if (e.kind != rt_error && e.kind != rt_script) throw e;
    if (!evaluating || !evaluating->where.file) throw e;
    // A script error placed in the script (at the index or name inside the expression that it
    // is about) was written to the log there when it was raised: raised again at the
    // expression it was in the log twice, at two places.
    if (e.kind == rt_script && e.location && e.location->file) throw e;
    Thrower::reader_error(evaluating, e.message ? e.message : "");
}

} // namespace

// The ratio of the area of the source cell's side on the plotted surface (the last side whose
// boundary is one of plotfaces) to its projection on the x-y plane, at the located point.
double plotbasestate::surface_weight(compmesh &mesh, int32_t source, locator &at) {
    int32_t side = 0;
    const int32_t sides = std::min(mesh.dimension + 1, 4);
    for (int32_t k = 1; k <= sides; ++k)
        if (plotfaces.find(mesh.BDID(source, k))) side = k;
    if (side == 0) Thrower::internal_error("Bad Evaluation Side");
    at.face = side;
    at.face_normal();
    const dpoint3 &v = at.unit_normal;
    return std::sqrt((v.x * v.x + v.y * v.y + v.z * v.z) / (v.z * v.z));
}

bool plotbasestate::build_contour_data(dvector &values, valuerange &range, const treevector &trees,
                                       bool weights, bool keep_range) {
    traced trace("plotbase::build_contour_data");
    if (!keep_range) range.reset_data();
    pderec &problem = *pdedat;
    compmesh &mesh = *problem.mesh;
    auto [ev, e, at] = bound_tools(problem, mesh);
    // A matrix plot is evaluated once and drawn as a grid.
    if (spec->matrix) {
        tree *t = trees.count >= 1 ? trees[1] : nullptr;
        if (!t) Thrower::internal_error("Invalid Plot Data");
        dmatrix m;
        m.Create(0, 0, 0);
        ev.eval_matrix(m, t);
        const int32_t rows = m.rows(), columns = m.cols();
        values.resize(rows * columns, rows * columns);
        for (int32_t i = 1; i <= rows; ++i)
            for (int32_t j = 1; j <= columns; ++j) {
                const double value = m(i, j);
                values[(i - 1) * columns + j] = value;
                if (value > range.maximum) range.maximum = value;
                if (value < range.minimum) range.minimum = value;
            }
        return plotbase2::build_matrixgrid(*this, rows, columns);
    }
    plotmesh &plot = *pmesh;
    values.resize(plot.NODES, plot.NODES);
    if (weights) surfweight.resize(plot.NODES, plot.NODES);
    bitvector done;
    done.create(plot.NODES, plot.NODES);
    done.clear_all();
    const double w = 1 / (1 + 0.001 * plot.nodes_per_cell);
    for (int32_t c = 1; c <= plot.NCELLS; ++c) {
        // Each plot node is evaluated once, from the first cell that holds it.
        const int32_t source = plot.SRCCELL[c];
        if (source <= 0 || source > mesh.NCELLS) Thrower::internal_error("Invalid Plot Cell Map");
        mesh.load_cell(e, source);
        dpoint3 pull{0, 0, 0};
        for (int32_t k = 1; k <= plot.nodes_per_cell; ++k) {
            const dpoint3 &p = plot.SRCPOS[plot.NODIX(c, k)];
            pull.x += 0.001 * p.x;
            pull.y += 0.001 * p.y;
            pull.z += 0.001 * p.z;
        }
        tree *t = region_tree(trees, mesh.CELLREG[source]);
        for (int32_t k = 1; k <= plot.nodes_per_cell; ++k) {
            const int32_t n = plot.NODIX(c, k);
            if (n <= 0 || done.test(n)) continue;
            done.set(n);
            // The node is located pulled slightly towards the cell's centre, so that it lies inside
            // the cell.
            const dpoint3 &p = plot.SRCPOS[n];
            at.locate_point(dpoint3{w * (p.x + pull.x), w * (p.y + pull.y), w * (p.z + pull.z)});
            if (spec->cut) at.set_normal(cutplane.N);
            if (weights && spec->surface > 0) surfweight[n] = surface_weight(mesh, source, at);
            if (!t || t->value_class != 0) Thrower::reader_error(t, "Invalid Plot Data");
            double value = 0;
            try {
                value = ev.value(t);
            } catch (const rt_exception &failure) {
                evaluation_failed(failure, ev, t, "BUILD_CONTOUR_DATA: EXCEPTION EVALUATING");
            }
            values[n] = value;
            widen(range, value, plot.POS[n]);
            if (n % items_between_polls == 0) mesh.test_interrupt();
        }
        if (c % items_between_polls == 0) mesh.test_interrupt();
    }
    return true;
}

bool plotbasestate::value_at(const treevector &trees, int32_t source, const dpoint3 &point,
                             double &value) {
    pderec &problem = *pdedat;
    compmesh &mesh = *problem.mesh;
    if (source <= 0 || source > mesh.NCELLS) return false;
    tree *t = region_tree(trees, mesh.CELLREG[source]);
    if (!t || t->value_class != 0) return false;
    auto [ev, e, at] = bound_tools(problem, mesh);
    mesh.load_cell(e, source);
    at.locate_point(point);
    if (spec->cut) at.set_normal(cutplane.N);
    try {
        value = ev.value(t);
    } catch (const rt_exception &) {
        return false;
    }
    return std::isfinite(value);
}

bool plotbasestate::build_line_data(dvector2 &values, valuerange &range,
                                    const treevector2 &expressions) {
    traced trace("plotbase::build_line_data");
    pderec &problem = *pdedat;
    compmesh &mesh = *refmesh;
    auto [ev, e, at] = bound_tools(problem, mesh);
    range.reset_data();
    plotmesh &plot = *pmesh;
    const int32_t count = expressions.count;
    values.Resize(count, count);
    for (int32_t k = 1; k <= count; ++k) {
        values[k].resize(plot.NODES, plot.NODES);
        values[k].fill(0.0);
    }
    bitvector done;
    done.create(plot.NODES, plot.NODES);
    done.clear_all();
    for (int32_t c = 1; c <= plot.NCELLS; ++c) {
        const int32_t source = plot.SRCCELL[c];
        if (source <= 0 || source > mesh.NCELLS) Thrower::internal_error("Invalid Plot Cell Map");
        mesh.load_cell(e, source);
        const dpoint3 &p1 = plot.SRCPOS[plot.NODIX(c, 1)], &p2 = plot.SRCPOS[plot.NODIX(c, 2)];
        const dpoint3 tangent{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
        for (int32_t k = 1; k <= 2; ++k) {
            const int32_t n = plot.NODIX(c, k);
            if (n <= 0 || done.test(n)) continue;
            done.set(n);
            at.locate_point(plot.SRCPOS[n]);
            at.set_tangent(tangent);
            if (spec->fromto)
                at.set_normal_xyz(pcoef[1], pcoef[2], pcoef[3]);
            else if (rightnormal)
                at.set_normal_xyz(tangent.y, -tangent.x, 0);
            else
                at.set_normal_xyz(-tangent.y, tangent.x, 0);
            at.path_normal = 1;
            for (int32_t j = 1; j <= count; ++j) {
                tree *t = region_tree(expressions[j], mesh.CELLREG[source]);
                if (!t) Thrower::internal_error("Invalid Plot Data");
                double value = 0;
                try {
                    value = ev.value(t);
                } catch (const rt_exception &failure) {
                    evaluation_failed(failure, ev, t, "BUILD_LINE_DATA: EXCEPTION EVALUATING");
                }
                values[j][n] = value;
                widen(range, value, plot.POS[n]);
            }
            if (n % items_between_polls == 0) mesh.test_interrupt();
        }
    }
    return true;
}

void plotbasestate::build_meshplot1(dvector &values, valuerange &range, const treevector &trees) {
    traced trace("plotbase::build_meshplot1");
    pderec &problem = *pdedat;
    compmesh &mesh = *refmesh;
    auto [ev, e, at] = bound_tools(problem, mesh);
    range.reset_data();
    plotmesh &plot = *pmesh;
    bitvector done;
    done.create(plot.NODES, plot.NODES);
    done.clear_all();
    for (int32_t c = 1; c <= plot.NCELLS; ++c) {
        const int32_t source = plot.SRCCELL[c];
        if (source <= 0 || source > mesh.NCELLS) Thrower::internal_error("Invalid Plot Cell Map");
        mesh.localcell(at, source);
        tree *t = region_tree(trees, mesh.CELLREG[source]);
        if (!t) Thrower::internal_error("Invalid Plot Data");
        for (int32_t k = 1; k <= 2; ++k) {
            const int32_t n = plot.NODIX(c, k);
            if (n <= 0 || done.test(n)) continue;
            done.set(n);
            at.locate_point(plot.SRCPOS[n]);
            try {
                plot.POS[n].x = ev.value(t);
            } catch (const rt_exception &failure) {
                evaluation_failed(failure, ev, t, "BUILD_CONTOUR_DATA: EXCEPTION EVALUATING");
            }
        }
    }
    const int32_t n = plot.NODES;
    values.resize(n, n);
    for (int32_t i = 1; i <= n; ++i)
        values[i] = i;
    range.low = 0;
    range.minimum = 0;
    range.high = n;
    range.maximum = n;
}

bool plotbasestate::build_vector_data(dpointvector &vectors, valuerange &range,
                                      const treevector &trees) {
    traced trace("plotbase::build_vector_data");
    pderec &problem = *pdedat;
    compmesh &mesh = *refmesh;
    auto [ev, e, at] = bound_tools(problem, mesh);
    // A vector of three components is seen on a cut through its projection.
    int32_t components = 0;
    if (mesh.dimension == 3)
        for (int32_t k = 1; k <= trees.count; ++k)
            components = std::max(components, trees::vector_dimension(trees[k]));
    range.reset_data();
    plotmesh &plot = *pmesh;
    vectors.resize(plot.NODES, plot.NODES);
    bitvector done;
    done.create(plot.NODES, plot.NODES);
    done.clear_all();
    for (int32_t c = 1; c <= plot.NCELLS; ++c) {
        const int32_t source = plot.SRCCELL[c];
        if (source <= 0 || source > mesh.NCELLS) Thrower::internal_error("Invalid Plot Cell Map");
        mesh.load_cell(e, source);
        tree *t = region_tree(trees, mesh.CELLREG[source]);
        if (!t) Thrower::internal_error("Invalid Plot Data");
        if (t->is(treeops::vector))
            for (int32_t k = 1; k <= t->arity; ++k)
                if (t->child(k) && t->child(k)->value_class != 0)
                    Thrower::reader_error(t->child(k), "Vector components must be scalar");
        for (int32_t k = 1; k <= plot.nodes_per_cell; ++k) {
            const int32_t n = plot.NODIX(c, k);
            if (n <= 0 || done.test(n)) continue;
            done.set(n);
            at.locate_point(plot.SRCPOS[n]);
            if (spec->cut) at.set_normal(cutplane.N);
            dpoint3 v{0, 0, 0};
            try {
                ev.vector_value(v, t);
            } catch (const rt_exception &failure) {
                evaluation_failed(failure, ev, t, "BUILD_VECTOR_DATA: EXCEPTION EVALUATING");
            }
            if (spec->cut && components > 2) {
                dpoint3 shown = v;
                plotbase3::project(*this, shown, v);
                v = shown;
            }
            vectors[n] = dpoint{v.x, v.y};
            widen(range, std::sqrt(v.x * v.x + v.y * v.y), plot.POS[n]);
            if (n % items_between_polls == 0) mesh.test_interrupt();
        }
        if (c % items_between_polls == 0) mesh.test_interrupt();
    }
    return true;
}

void plotbasestate::vector_plot_mesh() {
    traced trace("plotbase::vector_plot_mesh");
    plotmesh &plot = *pmesh;
    trvnTLS &tls = thread_record();
    element &e = tls.elements[0];
    locator &at = tls.locators[0];
    e.set_basis(plot.basis);
    at.set_element(e);
    finder::build_finder(plot.finder, plot, 0);
    // At least two samples per axis, so that a count of 1 spaces by the whole width.
    const int32_t npointx = std::max(2, spec->points[0]);
    const int32_t npointy = spec->points[1] > 0 ? std::max(2, spec->points[1]) : npointx;
    const double width = fitbox.xmax - fitbox.xmin, height = fitbox.ymax - fitbox.ymin;
    double dx = width / (npointx - 1), dy = height / (npointy - 1);
    if (!spec->zoom) dx = dy = std::max(dx, dy);
    // A plot mesh of no width (or height) is spaced by the other direction.
    if (!(dx > 0)) dx = dy;
    if (!(dy > 0)) dy = dx;
    vxspace = dx;
    vyspace = dy;
    marked_cells.create(plot.NCELLS, plot.NCELLS);
    marked_cells.clear_all();
    marked_nodes.create(plot.NODES, plot.NODES);
    marked_nodes.clear_all();
    sample_points.resize(0, -1);
    sample_cells.resize(0, -1);
    if (!(dx > 0) || !std::isfinite(dx) || !std::isfinite(dy)) return;
    const int32_t nx = std::max(2, int32_t(std::min(width / dx, 1e6)));
    const int32_t ny = std::max(2, int32_t(std::min(height / dy, 1e6)));
    // The arrows' grid is centred on the plotted box.
    const double x0 = 0.5 * (fitbox.xmin + fitbox.xmax) - nx * dx / 2;
    const double y0 = 0.5 * (fitbox.ymin + fitbox.ymax) - ny * dy / 2;
    for (int32_t i = 1; i <= npointx - 1; ++i)
        for (int32_t j = 1; j <= npointy - 1; ++j) {
            at.global = dpoint3{x0 + (i - 1) * dx, y0 + (j - 1) * dy, 0};
            const int32_t cell = finder::find_cell(plot.finder, at, 0.001);
            if (cell <= 0) continue;
            sample_points.append(at.global);
            sample_cells.append(cell);
            marked_cells.set(cell);
            for (int32_t k = 1; k <= plot.nodes_per_cell; ++k)
                marked_nodes.set(plot.NODIX(cell, k));
        }
    plot.test_interrupt();
}
