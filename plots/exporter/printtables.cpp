// The text tables: printouts of 2D plots and elevations, and the TABLE export. Without a
// FORMAT they write the layout the TABLE statement reads: axis blocks, then DATA blocks of
// values in rows over x, five numbers to a line.

#include <algorithm>
#include <cstdio>

#include "baselib/containers/dvector2.h"
#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "expr/trees/tree.h"
#include "mesh/model/compmesh.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfile.h"
#include "plots/exporter/exportnumbers.h"
#include "plots/exporter/exportvalue.h"
#include "plots/meshes/plotbase3.h"
#include "plots/meshes/plotmesh.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotrecstate.h"
#include "problem/pderec.h"

namespace {

const char *const write_failed = "Can't write Export FILE";

pderec *problem_of(plotrec &record) {
    return dynamic_cast<pderec *>(record.owner);
}

plotbase *base_of(pderec &problem, const plotrec &record) {
    return problem.plot_bases.at(record.mesh_index);
}

// A grid count: the first positive of the choices. A count of one would space its points by
// a division by zero: every axis takes at least two.
int32_t grid_count(int32_t first, int32_t second, int32_t fallback) {
    const int32_t n = first > 0 ? first : second > 0 ? second : fallback;
    return std::max(n, 2);
}

// Numbers in rows: a line ends after every fifth number of a row and after its last one.
void put_in_row(FILE *out, double value, int32_t index, int32_t row_length) {
    exporter::put_number(out, value);
    if (index % 5 == 0 || index == row_length) fputc('\n', out);
}

// "\n name count\n" (two blanks before the count with `wide`), then the axis's points.
void axis_block(FILE *out, const char *name, int32_t count, double low, double step, bool wide) {
    bstring shown;
    exporter::quote_name(shown, name);
    fprintf(out, wide ? "\n %s  %d\n" : "\n %s %d\n", shown.text ? shown.text : "", count);
    for (int32_t i = 1; i <= count; ++i)
        put_in_row(out, low + (i - 1) * step, i, count);
}

// The export file of one record while it is written: opened with its report lines, ended
// (checked) and its report lines removed. An error on the way abandons the file, which keeps
// what it held before.
struct print_session {
    plotrec &record;
    export_file file;
    FILE *out = nullptr;
    int32_t report = 0;

    print_session(plotrec &r, int32_t form) : record(r) {
        out = exporter::get_print_file(record, form, plot::state_of(record).plot_count, file);
        if (out) report = exporter::report_filename(record);
    }
    ~print_session() { exporter::clear_reports(record, report); }
    void finish() { exporter::end_print_file(record, file, write_failed); }
};

// The point in space of a plot point: on a cut plane mapped back into space, on a surface
// with its height interpolated in the plot cell from the source positions.
dpoint3 space_point(const plotbasestate &state, plotmesh &plot, int32_t cell, locator &at, double x,
                    double y) {
    const plotbase &base = *state.spec;
    if (base.cut) {
        dpoint3 p;
        plotbase3::unproject(state, p, x, y);
        return p;
    }
    if (base.surface > 0 && cell > 0) {
        dvector heights;
        heights.create(plot.NODES, plot.NODES);
        heights.fill(0.0);
        for (int32_t k = 1; k <= plot.nodes_per_cell; ++k) {
            const int32_t node = plot.NODIX(cell, k);
            if (node > 0) heights[node] = plot.SRCPOS[node].z;
        }
        return dpoint3{x, y, at.interpolate(heights)};
    }
    return dpoint3{x, y, 0};
}

// The tree of a record's expression k for a cell's region: the analysed tree of the region,
// else of the first compartment, else the expression as read.
tree *expression_tree(const plotrec &record, int32_t k, int32_t region) {
    if (k <= record.function_trees.count) {
        const treevector &trees = record.function_trees[k];
        if (region >= 1 && region <= trees.count && trees[region]) return trees[region];
        if (trees.count >= 1 && trees[1]) return trees[1];
    }
    return k <= record.functions.count ? record.functions[k] : nullptr;
}

const char *label_of(const plotrec &record, int32_t k) {
    return k <= record.function_labels.length && record.function_labels.data[k].text
               ? record.function_labels.data[k].text
               : "";
}

// The printout of a two-dimensional plot on a grid over its window. With exact set the
// columns are the record's expressions `first` and `second`, read at each grid point in the
// source cell of the plot cell holding it (the plot nodes' values are taken a little inside
// their cells, so that interpolating them is off by a thousandth of a cell's change); a point
// where an expression cannot be read takes the interpolated value.
void print_grid(plotrec &record, const dvector2 &values, int32_t first, int32_t second,
                bool exact) {
    traced trace("exporter::print_2dplot");
    pderec *problem = problem_of(record);
    plotbase *base = problem ? base_of(*problem, record) : nullptr;
    if (!base) return;
    plotbasestate &state = plot::state_of(*base);
    if (!state.pmesh) return;
    plotmesh &plot = *state.pmesh;
    // A second column is printed by a format of two values, so that a contour of two
    // expressions prints both; more expressions than columns are refused, checked first so
    // that a refused printout leaves no file behind. A plot on a cut or a surface of a 3D
    // problem places its points by all three coordinates: x and y alone drop the one the
    // plane runs along.
    if (second > 0 && !record.has_format) {
        const bool in_space = base->cut || base->surface > 0;
        record.format.assign(in_space ? "#x #y #z   #1 #2" : "#x #y   #1 #2");
        record.has_format = 1;
    }
    if (record.functions.count > 1 && !record.has_format)
        Thrower::reader_error(record.functions[record.functions.count], "Too Many Table Functions");
    element e;
    e.set_basis(plot.basis);
    locator at(e);
    finder::build_finder(plot.finder, plot, 0);
    print_session session(record, 1);
    if (!session.out) return;
    FILE *out = session.out;
    exporter::print_header(record, out, second > 0 ? 1 : 0);
    int32_t nx, ny;
    if (base->matrix) {
        nx = grid_count(state.matrix_x.length(), 0, 0);
        ny = grid_count(state.matrix_y.length(), 0, 0);
    } else {
        nx = grid_count(record.print_points, base->points[0], 0);
        ny = grid_count(record.print_points2, base->points[1], nx);
    }
    double xmin = base->bounds[0], ymin = base->bounds[1];
    double xmax = base->bounds[3], ymax = base->bounds[4];
    if (xmin > xmax || ymin > ymax) {
        plot.find_bounds();
        xmin = plot.bounds.min.x, xmax = plot.bounds.max.x;
        ymin = plot.bounds.min.y, ymax = plot.bounds.max.y;
    }
    const double dx = (xmax - xmin) / (nx - 1), dy = (ymax - ymin) / (ny - 1);
    const bool formatted = record.has_format != 0;
    if (!formatted) {
        axis_block(out, state.axlabel.text, nx, xmin, dx, false);
        axis_block(out, state.aylabel.text, ny, ymin, dy, false);
        fputs("\n DATA \n", out);
    }
    const int32_t columns = second > 0 ? 2 : 1;
    const int32_t column[2] = {first, second};
    dvector point_values;
    point_values.create(columns, columns);
    for (int32_t j = 1; j <= ny; ++j) {
        const double y = ymin + (j - 1) * dy;
        for (int32_t i = 1; i <= nx; ++i) {
            const double x = xmin + (i - 1) * dx;
            at.global = dpoint3{x, y, 0};
            const int32_t cell = finder::find_cell(plot.finder, at, 0.1);
            // Within the tolerance but outside the cell: a point just beside the mesh.
            const bool beside = cell > 0 && plot.in_cell(cell, dpoint3{x, y, 0}) > 0;
            for (int32_t k = 0; k < columns; ++k)
                point_values[k + 1] = cell > 0 ? at.interpolate(values[column[k]]) : 0;
            const dpoint3 p3 = cell > 0 ? space_point(state, plot, cell, at, x, y) : dpoint3{};
            if (exact && cell > 0 && !base->matrix)
                for (int32_t k = 0; k < columns; ++k) {
                    if (column[k] > record.function_trees.count) continue;
                    double value = 0;
                    if (state.value_at(record.function_trees[column[k]], plot.SRCCELL[cell], p3,
                                       value))
                        point_values[k + 1] = value;
                }
            if (!formatted) {
                put_in_row(out, point_values[1], i, nx);
                continue;
            }
            if (cell <= 0) continue;
            exporter::print_point(record, out, dpoint{x, y}, p3, 0, problem->time, point_values,
                                  record.format, record.format_locator, beside && record.dropout);
        }
        if (!formatted) fputc('\n', out);
        problem->test_interrupt();
    }
    session.finish();
}

} // namespace

namespace exporter {

void print_2dplot(plotrec &record, int32_t, const dvector2 &values, int32_t first, int32_t second) {
    print_grid(record, values, first, second, true);
}

void print_2dplot(plotrec &record, int32_t, const dpointvector &vectors) {
    const int32_t n = vectors.length();
    dvector2 columns;
    columns.ResizeAll(2, n);
    for (int32_t i = 1; i <= n; ++i) {
        columns[1][i] = vectors[i].x;
        columns[2][i] = vectors[i].y;
    }
    print_grid(record, columns, 1, 2, false);
}

void print_lineout(plotrec &record, const path_points &path, const dvector2 &values,
                   const dvector &integrals) {
    traced trace("exporter::print_lineout");
    pderec *problem = problem_of(record);
    const double time = problem ? problem->time : 0;
    const int32_t expressions = values.count();
    const int32_t own = path.distances.length();
    // The points: equally spaced along the path, or the path's own.
    dvector distances;
    dpoint3vector positions;
    dvector2 sampled;
    sampled.Resize(expressions, expressions);
    if (record.print_points > 0 && own > 0) {
        const int32_t m = std::max(int32_t(record.print_points), 2);
        // From the path's first point to its last: a path that starts outside the mesh has
        // no values before the mesh, and a point placed there would repeat the first value.
        const double begin = path.distances[1], length = path.distances[own] - begin;
        distances.create(m, m);
        positions.create(m, m);
        for (int32_t k = 1; k <= expressions; ++k)
            sampled[k].create(m, m);
        // A point takes the first segment whose end reaches it: at a corner of the path, or
        // where it crosses into another material, the segment before. The distances are sums
        // of the segments' lengths and the points' distances shares of the sum of all: a point
        // at a corner lies a rounding error before or after it, and would take the side
        // before or the side after by the way the path's lengths round.
        const double reach = 1e-9 * length;
        int32_t segment = 1; // the point that ends the segment searched
        for (int32_t i = 1; i <= m; ++i) {
            const double d = i == m ? path.distances[own] : begin + length * (i - 1) / (m - 1);
            while (segment < own && path.distances[segment] < d - reach)
                ++segment;
            const int32_t a = std::max(segment - 1, 1), b = segment;
            const double span = path.distances[b] - path.distances[a];
            const double t = span > 0 ? std::clamp((d - path.distances[a]) / span, 0.0, 1.0) : 0;
            const dpoint3 &p = path.positions[a], &q = path.positions[b];
            distances[i] = d;
            positions[i] =
                dpoint3{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)};
            for (int32_t k = 1; k <= expressions; ++k)
                sampled[k][i] = values[k][a] + t * (values[k][b] - values[k][a]);
        }
    } else {
        distances.assign(path.distances);
        positions.assign(path.positions);
        for (int32_t k = 1; k <= expressions; ++k)
            sampled[k].assign(values[k]);
    }
    const int32_t count = distances.length();
    print_session session(record, 1);
    if (!session.out) return;
    FILE *out = session.out;
    print_header(record, out, 0);
    if (record.has_format) {
        dvector point_values;
        point_values.create(expressions, expressions);
        for (int32_t i = 1; i <= count; ++i) {
            for (int32_t k = 1; k <= expressions; ++k)
                point_values[k] = sampled[k][i];
            const dpoint3 &p = positions[i];
            print_point(record, out, dpoint{p.x, p.y}, p, distances[i], time, point_values,
                        record.format, record.format_locator, false);
        }
    } else {
        bstring shown;
        quote_name(shown, path.axis_name);
        fprintf(out, "\n %s  %d\n", shown.text ? shown.text : "", count);
        for (int32_t i = 1; i <= count; ++i)
            put_in_row(out, distances[i], i, count);
        for (int32_t k = 1; k <= expressions; ++k) {
            fprintf(out, "\n DATA { %s }\n", exporter::comment_text(label_of(record, k)).c_str());
            if (record.integrate)
                fprintf(out, "{ Integral=%14.10e }\n",
                        k <= integrals.length() ? integrals[k] : 0.0);
            for (int32_t i = 1; i <= count; ++i)
                put_in_row(out, sampled[k][i], i, count);
        }
    }
    session.finish();
}

void table_export(plotrec &record, int32_t kind) {
    traced trace("exporter::table_export");
    pderec *problem = problem_of(record);
    if (!problem || !problem->mesh) return;
    compmesh &mesh = *problem->mesh;
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[0];
    element &e = tls->elements[0];
    locator &at = tls->locators[0];
    ev.bind_problem(problem);
    ev.setup(e, at, mesh);
    plotbase *base = base_of(*problem, record);
    plotbasestate *state = base ? &plot::state_of(*base) : nullptr;
    if (state) {
        state->pdedat = problem;
        state->eval_zoom(problem);
    }
    mesh.find_bounds();
    double low[3] = {mesh.bounds.min.x, mesh.bounds.min.y, mesh.bounds.min.z};
    double high[3] = {mesh.bounds.max.x, mesh.bounds.max.y, mesh.bounds.max.z};
    if (base && base->bounds[0] <= base->bounds[3])
        for (int32_t k = 0; k < 3; ++k) {
            if (base->bounds[k] > base->bounds[3 + k]) continue;
            low[k] = base->bounds[k];
            high[k] = base->bounds[3 + k];
        }
    finder::build_finder(mesh.finder, mesh, 0);
    print_session session(record, kind);
    if (!session.out) return;
    FILE *out = session.out;
    print_header(record, out, 0);
    const int32_t dimension = std::clamp(problem->dimension, 1, 3);
    const int32_t *points = base ? base->points : nullptr;
    int32_t n[3] = {1, 1, 1};
    n[0] = grid_count(record.print_points, points ? points[0] : 0, 0);
    if (dimension > 1) n[1] = grid_count(record.print_points2, points ? points[1] : 0, n[0]);
    if (dimension > 2) n[2] = grid_count(record.print_points3, points ? points[2] : 0, n[0]);
    double step[3] = {0, 0, 0};
    for (int32_t k = 0; k < dimension; ++k)
        step[k] = (high[k] - low[k]) / (n[k] - 1);
    const bool formatted = record.has_format != 0;
    if (!formatted)
        for (int32_t k = 0; k < dimension; ++k)
            axis_block(out, problem->coordinate_name(k + 1), n[k], low[k], step[k], false);
    if (dimension == 3 && base && (base->cut || base->surface > 0)) {
        Dialog::warningmsg(nullptr, "TABLE on Surface not yet implemented.");
        session.finish();
        return;
    }
    const int32_t expressions = record.functions.count;
    const bool on_cut = base && base->cut;
    auto point_at = [&](int32_t i, int32_t j, int32_t k) {
        return dpoint3{low[0] + (i - 1) * step[0], low[1] + (j - 1) * step[1],
                       low[2] + (k - 1) * step[2]};
    };
    auto value_at = [&](int32_t expression, int32_t cell) {
        if (on_cut) at.set_normal(state->cutplane.N);
        tree *t = expression_tree(record, expression, mesh.CELLREG[cell]);
        if (!t) Thrower::internal_error("Invalid Plot Data");
        return export_value(ev, t, "TABLE_EXPORT: EXCEPTION EVALUATING");
    };
    if (!formatted) {
        for (int32_t x = 1; x <= expressions; ++x) {
            fprintf(out, "\n DATA { %s }\n", exporter::comment_text(label_of(record, x)).c_str());
            for (int32_t k = 1; k <= n[2]; ++k)
                for (int32_t j = 1; j <= n[1]; ++j) {
                    for (int32_t i = 1; i <= n[0]; ++i) {
                        at.global = point_at(i, j, k);
                        const int32_t cell = finder::find_cell(mesh.finder, at, 0.01);
                        put_in_row(out, cell > 0 ? value_at(x, cell) : 0, i, n[0]);
                    }
                    fputc('\n', out);
                    problem->test_interrupt();
                }
        }
    } else {
        dvector point_values;
        point_values.create(expressions, expressions);
        for (int32_t k = 1; k <= n[2]; ++k)
            for (int32_t j = 1; j <= n[1]; ++j) {
                for (int32_t i = 1; i <= n[0]; ++i) {
                    const dpoint3 p = point_at(i, j, k);
                    at.global = p;
                    const int32_t cell = finder::find_cell(mesh.finder, at, 0.1);
                    for (int32_t x = 1; x <= expressions; ++x)
                        point_values[x] = cell > 0 ? value_at(x, cell) : 0;
                    print_point(record, out, dpoint{p.x, p.y}, p, 0, problem->time, point_values,
                                record.format, record.format_locator, cell <= 0 && record.dropout);
                }
                problem->test_interrupt();
            }
    }
    session.finish();
}

} // namespace exporter
