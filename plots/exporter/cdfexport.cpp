// The netCDF export: the expressions sampled on a regular grid over the plot mesh's range,
// one record per export of a time-dependent, staged or eigenvalue run.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "expr/trees/tree.h"
#include "mesh/model/compmesh.h"
#include "plots/exporter/cdfdataset.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportvalue.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotrecstate.h"
#include "problem/pderec.h"

namespace {

// The value of a grid point outside the mesh.
constexpr double missing_value = 1.0e37;
// How often a column that meets no cell is moved before it is written as missing.
constexpr int32_t column_retries = 10;

const char *text_of(const bstring &s) {
    return s.text ? s.text : "";
}

tree *expression_tree(const plotrec &record, int32_t k, int32_t region) {
    if (k <= record.function_trees.count) {
        const treevector &trees = record.function_trees[k];
        if (region >= 1 && region <= trees.count && trees[region]) return trees[region];
        if (trees.count >= 1 && trees[1]) return trees[1];
    }
    return k <= record.functions.count ? record.functions[k] : nullptr;
}

const char *label_of(const plotrec &record, int32_t k) {
    return k <= record.function_labels.length ? text_of(record.function_labels.data[k]) : "";
}

// A failure: the user is told; with a record, its file was not written (whole), for the
// system's reason `error` (an errno, 0 for none).
void tell(pderec &problem, const char *message, plotrec *record = nullptr,
          const char *path = nullptr, int error = 0) {
    if (record) {
        exporter::tell_not_written(*record, std::string(message) + "\n" + (path ? path : ""), path,
                                   error);
        return;
    }
    if (FILE *debug = Thrower::debug_stream()) {
        fprintf(debug, "%s\n", message);
        fflush(debug);
    }
    problem.pause_quit(message, true);
}

// The record dimension's name; empty when the run has none.
std::string record_name(const pderec &problem) {
    if (problem.eigen) return "Mode";
    if (problem.stage_count > 1) return "Stage";
    if (problem.timedep) return problem.alias[3].length > 0 ? text_of(problem.alias[3]) : "t";
    return "";
}

// A variable name the readers take: letters, digits and "_" (any other character becomes
// "_"), not starting with a digit, and unlike the names before it (the coordinates' first).
std::string cdf_name(const char *text, std::vector<std::string> &taken) {
    std::string name;
    for (const char *p = text; *p; ++p) {
        const char c = *p;
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        name += plain ? c : '_';
    }
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name = "_" + name;
    std::string unique = name;
    for (int32_t n = 2; std::find(taken.begin(), taken.end(), unique) != taken.end(); ++n)
        unique = name + "_" + std::to_string(n);
    taken.push_back(unique);
    return unique;
}

cdf_grid grid_of(pderec &problem, plotbase *base) {
    compmesh &mesh = *problem.mesh;
    mesh.find_bounds();
    cdf_grid g;
    double low[3] = {mesh.bounds.min.x, mesh.bounds.min.y, mesh.bounds.min.z};
    double high[3] = {mesh.bounds.max.x, mesh.bounds.max.y, mesh.bounds.max.z};
    if (base)
        for (int32_t k = 0; k < 3; ++k)
            if (base->bounds[k] < base->bounds[3 + k]) {
                low[k] = base->bounds[k];
                high[k] = base->bounds[3 + k];
            }
    const int32_t dimension = std::clamp(problem.dimension, 1, 3);
    // An axis of one sample would be spaced by a division by zero: it takes two.
    const int32_t first = base && base->points[0] > 0 ? base->points[0] : 2;
    g.n[0] = std::max(first, 2);
    if (dimension > 1) g.n[1] = std::max(base && base->points[1] > 0 ? base->points[1] : g.n[0], 2);
    if (dimension > 2) g.n[2] = std::max(base && base->points[2] > 0 ? base->points[2] : g.n[0], 2);
    for (int32_t k = 0; k < dimension; ++k) {
        g.low[k] = low[k];
        g.step[k] = (high[k] - low[k]) / (g.n[k] - 1);
    }
    return g;
}

// Whether a set's grid serves for the grid asked for: the same counts, and the ends of every
// axis within a thousandth of its length of the ends asked for. Sampled on the file's own
// coordinates such a grid meets the same cells (the plot meshes keep their nodes as close to
// their window), so a mesh whose outline nodes move a little at a regrid does not scatter its
// records over files; a window that moves or grows does start one.
bool serves(const cdf_grid &file, const cdf_grid &wanted, int32_t dimension) {
    for (int32_t k = 0; k < dimension; ++k) {
        if (file.n[k] != wanted.n[k]) return false;
        const double span = double(file.n[k] - 1);
        const double slack = 1e-3 * std::fabs(file.step[k]) * span;
        const double high = file.low[k] + file.step[k] * span;
        const double wanted_high = wanted.low[k] + wanted.step[k] * span;
        if (!(std::fabs(file.low[k] - wanted.low[k]) <= slack)) return false;
        if (!(std::fabs(high - wanted_high) <= slack)) return false;
    }
    return true;
}

// The numbers that name a set started because its values stand on another grid than the open
// set's: in a staged run the stage, followed by the export's count when the open set began in
// this same stage (so that no two files of one stage share a name); in an eigenvalue run the
// mode; otherwise the export's count.
void moved_suffix(const pderec &problem, const CDFdataset &open, int32_t plot_count,
                  int32_t &suffix, int32_t &second) {
    second = 0;
    if (problem.stage_count > 1) {
        suffix = problem.stage;
        if (open.stage == problem.stage) second = std::max(plot_count, 1);
        return;
    }
    if (problem.eigen && problem.data) {
        suffix = problem.data->mode;
        return;
    }
    suffix = std::max(plot_count, 1);
}

// The number that names a record's first set: in a staged run its stage, as every export of
// such a run is named, and otherwise none.
int32_t first_suffix(const pderec &problem) {
    return problem.stage_count > 1 ? std::max(problem.stage, 1) : 0;
}

// Closes the record's open set; a file that could not be finished is told.
void close_set(plotrec &record, pderec &problem) {
    plotrecstate &own = plot::state_of(record);
    CDFdataset *set = own.cdf;
    if (!set) return;
    own.cdf = nullptr;
    if (!set->close())
        tell(problem, "CDF Header Error", &record, text_of(set->path()), set->error());
    delete set;
}

// Sets up the record's set on the grid: the file (named without a suffix, or by the numbers
// given), the dimensions and coordinate variables, one variable per expression, the header
// and the coordinates. False (the user told) when it could not be set up.
bool start_set(plotrec &record, pderec &problem, plotbase *base, const cdf_grid &g, int32_t suffix,
               int32_t second) {
    plotrecstate &own = plot::state_of(record);
    const int32_t dimension = std::clamp(problem.dimension, 1, 3);
    if (dimension == 3 && base && (base->cut || base->surface > 0)) {
        Dialog::underconstruction();
        return false;
    }
    const bstring &path = suffix > 0
                              ? exporter::numbered_file_name(record, ".cdf", suffix, second)
                              : exporter::print_file_name(record, ".cdf", true, 2, own.plot_count);
    auto *set = new CDFdataset;
    if (!set->open(text_of(path))) {
        const int error = set->error();
        delete set;
        tell(problem, "Can't open CDF output file", &record, text_of(path), error);
        return false;
    }
    set->add_attribute(0, "title", text_of(problem.further_text));
    const int32_t type = problem.select.cdfdouble ? CDFdataset::nc_double : CDFdataset::nc_float;
    std::vector<std::string> taken;
    std::vector<int16_t> dims;
    const std::string recname = record_name(problem);
    if (!recname.empty()) {
        const std::string name = cdf_name(recname.c_str(), taken);
        const auto d = int16_t(set->add_dimension(name.c_str(), 0));
        set->add_variable(name.c_str(), type, {d});
        dims.push_back(d);
        if (problem.eigen && problem.stage_count > 1)
            set->stage_var = set->add_variable(cdf_name("Stage", taken).c_str(), type, {d});
    }
    if (base)
        for (int32_t k = 0; k < dimension; ++k)
            base->points[k] = g.n[k];
    std::vector<int32_t> axis_vars;
    for (int32_t k = 1; k <= dimension; ++k) {
        const char *coordinate = problem.coordinate_name(k);
        const std::string name = cdf_name(coordinate ? coordinate : "x", taken);
        const auto d = int16_t(set->add_dimension(name.c_str(), g.n[k - 1]));
        axis_vars.push_back(set->add_variable(name.c_str(), type, {d}));
        dims.push_back(d);
    }
    for (int32_t k = 1; k <= record.functions.count; ++k) {
        const std::string name = cdf_name(label_of(record, k), taken);
        const int32_t v = set->add_variable(name.c_str(), type, dims);
        set->add_attribute(v, "valid_range", -0.99 * missing_value, 0.99 * missing_value);
        set->add_attribute(v, "missing_value", missing_value);
        set->add_attribute(v, "long_name", label_of(record, k));
        set->export_ids.push_back(v);
        set->minima.push_back(missing_value);
        set->maxima.push_back(-missing_value);
    }
    if (!set->write_header(0)) {
        set->abandon();
        const int error = set->error();
        delete set;
        tell(problem, "CDF Initialization Failure", &record, text_of(path), error);
        return false;
    }
    for (int32_t k = 0; k < dimension; ++k) {
        if (!set->seek(set->var(axis_vars[size_t(k)]).begin)) break;
        if (type == CDFdataset::nc_double) {
            std::vector<double> values;
            for (int32_t i = 1; i <= g.n[k]; ++i)
                values.push_back((i - 1) * g.step[k] + g.low[k]);
            set->write_data(values);
        } else {
            std::vector<float> values;
            for (int32_t i = 1; i <= g.n[k]; ++i)
                values.push_back(float((i - 1) * g.step[k] + g.low[k]));
            set->write_data(values);
        }
    }
    set->first_export = std::max<int32_t>(own.plot_count, 1);
    set->unconverged = problem.unconverged != 0;
    set->grid = g;
    set->suffix = suffix;
    set->suffix_second = second;
    set->stage = problem.stage;
    own.cdf = set;
    return true;
}

// Brings the zoom of the record's plot mesh up to the run's time and stage.
void eval_window(pderec &problem, plotbase *base) {
    if (!base) return;
    plotbasestate &bs = plot::state_of(*base);
    bs.pdedat = &problem;
    bs.eval_zoom(&problem);
}

} // namespace

namespace exporter {

bool cdf_init(plotrec &record) {
    traced trace("exporter::cdf_init");
    auto *problem = dynamic_cast<pderec *>(record.owner);
    if (!problem || !problem->mesh) return false;
    plotbase *base = problem->plot_bases.at(record.mesh_index);
    eval_window(*problem, base);
    return start_set(record, *problem, base, grid_of(*problem, base), first_suffix(*problem), 0);
}

void cdf_export(plotrec &record) {
    traced trace("exporter::cdf_export");
    auto *problem = dynamic_cast<pderec *>(record.owner);
    if (!problem || !problem->mesh) return;
    compmesh &mesh = *problem->mesh;
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    plotrecstate &own = plot::state_of(record);
    evaluator &ev = tls->evaluators[0];
    element &e = tls->elements[0];
    locator &at = tls->locators[0];
    ev.bind_problem(problem);
    ev.setup(e, at, mesh);
    finder::build_finder(mesh.finder, mesh, 0);
    plotbase *base = problem->plot_bases.at(record.mesh_index);
    plotbasestate *bs = base ? &plot::state_of(*base) : nullptr;
    const int32_t dimension = std::clamp(problem->dimension, 1, 3);
    // The grid of this export: a window that follows the time or the stage is evaluated now.
    eval_window(*problem, base);
    const cdf_grid wanted = grid_of(*problem, base);
    if (own.cdf) {
        // Every record of a set stands on the coordinates its file declares: values on another
        // grid close the file as it is and start one of their own, named by the stage (or the
        // mode, or the export) that starts it. The first values of a stage that did not
        // converge do not join a set of converged ones either: they start a set under the
        // marked name (in a staged run, of their own stage).
        CDFdataset &open = *own.cdf;
        const bool moved = !serves(open.grid, wanted, dimension);
        const bool mixed = problem->unconverged && !open.unconverged;
        if (moved || mixed) {
            int32_t suffix = open.suffix, second = open.suffix_second;
            if (moved || problem->stage_count > 1)
                moved_suffix(*problem, open, own.plot_count, suffix, second);
            close_set(record, *problem);
            if (!start_set(record, *problem, base, wanted, suffix, second)) return;
        }
    }
    if (!own.cdf) {
        // A set that could not go on is not started again.
        if (own.plot_count > 1) return;
        if (!start_set(record, *problem, base, wanted, first_suffix(*problem), 0)) return;
    }
    CDFdataset &set = *own.cdf;
    const cdf_grid &g = set.grid;
    const bool doubles =
        set.var(set.export_ids.empty() ? 1 : set.export_ids[0]).type == CDFdataset::nc_double;
    const int32_t report = report_filename(record);
    struct clear_at_end {
        plotrec &record;
        int32_t first;
        ~clear_at_end() { clear_reports(record, first); }
    } clear{record, report};
    const bool records = !record_name(*problem).empty();
    const int32_t count = records ? std::max<int32_t>(own.plot_count - set.first_export + 1, 1) : 0;
    // Stops the set with a message; the file is cut back to its last whole export (before
    // the first one, the older file stays as it was).
    auto stop = [&](const char *message) {
        const std::string path = text_of(set.path());
        set.abandon();
        const int error = set.error();
        delete own.cdf;
        own.cdf = nullptr;
        tell(*problem, message, &record, path.c_str(), error);
    };
    if (records && !set.fits(count)) {
        stop("CDF file exceeds the 32-bit offsets of the classic format");
        return;
    }
    const int64_t record_offset = records ? int64_t(count - 1) * set.record_size() : 0;
    bool ok = true;
    auto put_column = [&](const std::vector<double> &column) {
        if (doubles) {
            ok = set.write_data(column) && ok;
        } else {
            std::vector<float> floats(column.begin(), column.end());
            ok = set.write_data(floats) && ok;
        }
    };
    if (records) {
        const int32_t time_var = 1;
        double value = problem->time;
        if (problem->eigen)
            value = problem->data ? problem->data->mode : 0;
        else if (problem->stage_count > 1)
            value = problem->stage;
        ok = set.seek(set.var(time_var).begin + record_offset) && ok;
        ok = (doubles ? set.write_data(value) : set.write_data(float(value))) && ok;
        if (set.stage_var > 0) {
            const double stage = problem->stage;
            ok = set.seek(set.var(set.stage_var).begin + record_offset) && ok;
            ok = (doubles ? set.write_data(stage) : set.write_data(float(stage))) && ok;
        }
    }
    const bool on_cut = base && base->cut && bs;
    const int32_t inner = dimension == 1 ? g.n[0] : dimension == 2 ? g.n[1] : g.n[2];
    std::vector<double> column(size_t(inner), missing_value);
    for (size_t x = 0; x < set.export_ids.size(); ++x) {
        const CDFdataset::variable &var = set.var(set.export_ids[x]);
        ok = set.seek(var.begin + record_offset) && ok;
        double &lowest = set.minima[x];
        double &highest = set.maxima[x];
        // One column: the values along the innermost axis at (i, j); shift moves it across.
        auto fill = [&](int32_t i, int32_t j, double shift) {
            bool any = false;
            for (int32_t m = 1; m <= inner; ++m) {
                dpoint3 p{g.low[0] + (i - 1) * g.step[0], 0, 0};
                if (dimension == 1) p.x = g.low[0] + (m - 1) * g.step[0];
                if (dimension == 2) {
                    p.x += shift;
                    p.y = g.low[1] + (m - 1) * g.step[1];
                }
                if (dimension == 3) {
                    p.y = g.low[1] + (j - 1) * g.step[1] + shift;
                    p.z = g.low[2] + (m - 1) * g.step[2];
                }
                at.global = p;
                const int32_t cell = finder::find_cell(mesh.finder, at, 0.1);
                if (cell <= 0) {
                    column[size_t(m) - 1] = missing_value;
                    continue;
                }
                any = true;
                if (on_cut) at.set_normal(bs->cutplane.N);
                tree *t = expression_tree(record, int32_t(x) + 1, mesh.CELLREG[cell]);
                if (!t) Thrower::internal_error("Invalid Plot Data");
                const double value = export_value(ev, t, "CDF_EXPORT: EXCEPTION EVALUATING");
                column[size_t(m) - 1] = value;
                lowest = std::min(lowest, value);
                highest = std::max(highest, value);
            }
            return any;
        };
        if (dimension == 1) {
            fill(1, 1, 0);
            put_column(column);
        } else {
            const int32_t outer_i = g.n[0];
            const int32_t outer_j = dimension == 3 ? g.n[1] : 1;
            for (int32_t i = 1; i <= outer_i; ++i)
                for (int32_t j = 1; j <= outer_j; ++j) {
                    // A column that meets no cell is moved by a tenth of a grid step at a time
                    // into the grid, at most ten times; then it stays missing.
                    const int32_t index = dimension == 2 ? i : j;
                    const int32_t half = dimension == 2 ? g.n[0] / 2 : g.n[1] / 2;
                    const double step =
                        0.1 * (dimension == 2 ? g.step[0] : g.step[1]) * (index < half ? 1 : -1);
                    double shift = 0;
                    for (int32_t tries = 0; !fill(i, j, shift) && tries < column_retries; ++tries)
                        shift += step;
                    put_column(column);
                }
        }
        problem->test_interrupt();
    }
    ok = set.flush() && ok;
    set.mark_rewrite();
    for (size_t x = 0; x < set.export_ids.size(); ++x)
        set.add_attribute(set.export_ids[x], "valid_range", set.minima[x], set.maxima[x]);
    // The file under its own name holds every whole record after each export: a run stopped
    // from outside leaves a valid file.
    if (!ok || !set.write_header(count) || !set.commit()) {
        stop("CDF Header Error");
        return;
    }
    written(record, text_of(set.path()));
}

void close_exports(pderec &problem) {
    traced trace("exporter::close_exports");
    // Merged files are appended to within a stage only.
    drop_append_shadows();
    // Only a CDF record keeps its file open between exports; its per-mode copies borrow the
    // master's set and leave it to the master.
    for (int32_t i = 1; i <= problem.plot_records.count; ++i) {
        plotrec &record = problem.plot_records[i];
        if (record.kind != cdfexport || record.first_mode_record || !record.state) continue;
        close_set(record, problem);
    }
}

} // namespace exporter
