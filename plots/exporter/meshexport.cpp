// The exports of the whole mesh with nodal values: TecPlot (and its AcuMesh form) zones per
// material, and legacy VTK unstructured grids with the mesh's own cells or a linear copy.
// Numbers are written with 9 significant digits, which read back to the same float.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "baselib/containers/lvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/tree.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/linearize.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfile.h"
#include "plots/exporter/exportvalue.h"
#include "plots/meshes/plotmesh.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotrecstate.h"
#include "problem/pderec.h"

namespace {

const char *text_of(const bstring &s) {
    return s.text ? s.text : "";
}

// A text between TecPlot's double quotes: a double quote (and the backslash that escapes it)
// goes with a backslash before it, and a line end, which would end the line, as a blank.
std::string tecplot_text(const char *text) {
    std::string out;
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p == '\n' || *p == '\r' ? ' ' : *p;
    }
    return out;
}

// A number of the exports: 9 significant digits and a trailing blank.
void put_real(FILE *out, double value) {
    fprintf(out, "%.9g ", value);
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
    return k <= record.function_labels.length ? text_of(record.function_labels.data[k]) : "";
}

// The "Writing:" lines while the file is written, also when an error ends the export.
struct report_lines {
    plotrec &record;
    int32_t first;
    explicit report_lines(plotrec &r) : record(r), first(exporter::report_filename(r)) {}
    ~report_lines() { exporter::clear_reports(record, first); }
    report_lines(const report_lines &) = delete;
    report_lines &operator=(const report_lines &) = delete;
};

// A failure the user is told of through the problem's pause-or-quit message; with a record,
// its file was not written, for the system's reason `error` (an errno, 0 for none).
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

// What the exports of a whole mesh share: the problem, its mesh, the evaluator bound to it,
// and the plot mesh's state for a cut plane's normal.
struct mesh_export {
    plotrec &record;
    pderec &problem;
    compmesh &mesh;
    evaluator &ev;
    element &e;
    locator &at;
    plotbase *base = nullptr;
    plotbasestate *state = nullptr;

    mesh_export(plotrec &r, pderec &p, trvnTLS &tls)
        : record(r), problem(p), mesh(*p.mesh), ev(tls.evaluators[0]), e(tls.elements[0]),
          at(tls.locators[0]) {
        ev.bind_problem(&problem);
        ev.setup(e, at, mesh);
        base = problem.plot_bases.at(record.mesh_index);
        state = base ? &plot::state_of(*base) : nullptr;
        if (state) {
            state->pdedat = &problem;
            state->eval_zoom(&problem);
        }
    }

    // The value of expression k with the locator placed in the computational cell.
    double value(int32_t k, int32_t cell, const char *caption) {
        if (base && base->cut && state) at.set_normal(state->cutplane.N);
        tree *t = expression_tree(record, k, mesh.CELLREG[cell]);
        if (!t) Thrower::internal_error("Invalid Plot Data");
        return exporter::export_value(ev, t, caption);
    }
    // At node n of cell c of the linear copy: its source cell loaded, the locator at the
    // node's source position.
    // With off_axis, a node of an axisymmetric problem (coordinate system 5 or 6) closer to
    // the axis than the domain's point tolerance is evaluated that far from it.
    void locate_copy(const plotmesh &copy, int32_t c, int32_t n, bool off_axis = false) {
        const int32_t source = copy.SRCCELL[c];
        if (source <= 0 || source > mesh.NCELLS) Thrower::internal_error("Invalid Plot Cell Map");
        mesh.load_cell(e, source);
        dpoint3 p = copy.SRCPOS[n];
        const int32_t system = off_axis && problem.metric ? problem.metric->system : 0;
        const double tolerance = mesh.owner_domain ? mesh.owner_domain->bounds.gridlock : 0;
        if (system == 5 && p.y < tolerance) p.y = tolerance;
        if (system == 6 && p.x < tolerance) p.x = tolerance;
        at.locate_point(p);
    }
};

pderec &problem_for(plotrec &record, trvnTLS *&tls) {
    auto *problem = dynamic_cast<pderec *>(record.owner);
    if (!problem || !problem->mesh) Thrower::internal_error("Export without a mesh");
    tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    return *problem;
}

// A linear copy of the problem's mesh, whose cells know their computational cells.
std::unique_ptr<plotmesh> linear_copy(compmesh &mesh) {
    auto copy = std::make_unique<plotmesh>(mesh.basis, mesh.owner_domain);
    copy->copy_mesh(mesh);
    linearize(*copy);
    return copy;
}

// The largest material of the live cells; a live cell of material 0 is an internal error.
int32_t material_count(const coremesh &mesh) {
    int32_t materials = 0;
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        if (mesh.CELLMAT[c] == 0) Thrower::internal_error("Zero material index");
        materials = std::max(materials, int32_t(mesh.CELLMAT[c]));
    }
    return materials;
}

// ---- TecPlot ------------------------------------------------------------------------------

// "MATERIAL k", or the name of the last named base region of the zone's cells (in 3D with
// its layer's name when that has one).
std::string zone_title(const coremesh &mesh, const domain *d, int32_t dimension, int32_t k) {
    std::string title = "MATERIAL " + std::to_string(k);
    if (!d) return title;
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c) || mesh.CELLMAT[c] != k) continue;
        const int32_t r = mesh.CELLREG[c];
        if (r < 1 || r > d->regions.count) continue;
        const regionrec &region = d->regions[r];
        const int32_t b = region.base >= 1 && region.base <= d->regions.count ? region.base : r;
        const char *name = text_of(d->regions[b].name);
        if (!*name) continue;
        title = name;
        if (dimension == 3 && region.layer >= 1 && region.layer <= d->layer_names.length) {
            const char *layer = text_of(d->layer_names.data[region.layer]);
            if (*layer) title = title + "/" + layer;
        }
    }
    return title;
}

// The surface number of side s of the 3D cell: its boundary face's surface when that face is
// of surface kind; else 0.
int32_t surface_tag(const coremesh &mesh, const domain *d, int32_t cell, int32_t s) {
    const int32_t face = mesh.BDID(cell, s);
    if (!d || face <= 0 || !d->faces.has(face)) return 0;
    const facerec &f = d->faces[face];
    return f.kind == facekind::surface ? f.level : 0;
}

// ---- VTK ----------------------------------------------------------------------------------

// The cell type of a basis and the positions of its nodes in the order the format takes
// them; type 0: the basis has none. The format's quadratic line lists both ends before its
// middle, as the mesh does.
struct vtk_cell {
    int32_t type;
    int32_t count;
    int32_t order[10];
};

vtk_cell vtk_cell_of(int32_t basis) {
    switch (basis) {
    case basisfun::lin2:
        return {3, 2, {1, 2}};
    case basisfun::lin3:
        return {21, 3, {1, 2, 3}};
    case basisfun::tri3:
        return {5, 3, {1, 2, 3}};
    case basisfun::tri6:
        return {22, 6, {1, 2, 3, 6, 4, 5}};
    case basisfun::tet4:
        return {10, 4, {1, 2, 3, 4}};
    case basisfun::tet10:
        return {24, 10, {1, 2, 3, 4, 7, 5, 6, 8, 9, 10}};
    default:
        return {0, 0, {}};
    }
}

// A data set name the format reads: no blanks or control characters, not empty, and unlike
// the names before it.
std::string vtk_name(const char *text, std::vector<std::string> &taken) {
    std::string name;
    for (const char *p = text; *p; ++p)
        name += static_cast<unsigned char>(*p) <= ' ' ? '_' : *p;
    if (name.empty()) name = "value";
    std::string unique = name;
    for (int32_t n = 2; std::find(taken.begin(), taken.end(), unique) != taken.end(); ++n)
        unique = name + "_" + std::to_string(n);
    taken.push_back(unique);
    return unique;
}

// Writes one VTK file of the mesh: `evaluate_at(copy, k)` gives the value of expression k at
// the copy. The cells written are the live ones.
void write_vtk(mesh_export &x, coremesh &mesh, const vtk_cell &kind,
               const std::function<double(int32_t, int32_t, int32_t)> &value_at) {
    plotrec &record = x.record;
    pderec &problem = x.problem;
    // Each export a file of its own: a legacy file holds one data set.
    const bstring &path =
        exporter::print_file_name(record, ".vtk", false, 2, plot::state_of(record).plot_count);
    export_file file;
    if (!file.open(text_of(path), false)) {
        tell(problem, "Can't Open VTK Output File", &record, text_of(path), file.error());
        return;
    }
    FILE *out = file.stream();
    const report_lines report(record);
    // The title line within the format's 256 characters, on one line.
    fputs("# vtk DataFile Version 3.0\n", out);
    std::string title = std::string(problem.thread ? problem.thread->identity_line() : "") + " " +
                        text_of(problem.header) + " " + text_of(problem.further_text);
    for (char &c : title)
        if (static_cast<unsigned char>(c) < ' ') c = ' ';
    if (title.size() > 255) title.resize(255);
    fprintf(out, "%s\n", title.c_str());
    fputs("ASCII\n", out);
    fputs("DATASET UNSTRUCTURED_GRID\n", out);
    // Copies: per material, the nodes of its live cells in mesh order.
    const int32_t materials = material_count(mesh);
    const int32_t nodes = mesh.NODES;
    lvector copy_of, cell_of, copies_node, copies_cell, copies_material;
    copy_of.create(nodes * std::max(materials, 1), nodes * std::max(materials, 1));
    cell_of.create(nodes, nodes);
    copies_node.create(0, nodes);
    copies_cell.create(0, nodes);
    copies_material.create(0, nodes);
    const int32_t per_cell = mesh.nodes_per_cell;
    for (int32_t m = 1; m <= materials; ++m) {
        cell_of.fill(0);
        for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
            if (!mesh.cell_live(c) || mesh.CELLMAT[c] != m) continue;
            for (int32_t j = 1; j <= per_cell; ++j) {
                const int32_t n = mesh.NODIX(c, j);
                if (n >= 1 && n <= nodes && cell_of[n] == 0) cell_of[n] = c;
            }
        }
        for (int32_t n = 1; n <= nodes; ++n) {
            if (cell_of[n] == 0) continue;
            copy_of[(m - 1) * nodes + n] = copies_node.append(n) - 1;
            copies_cell.append(cell_of[n]);
            copies_material.append(m);
        }
    }
    const int32_t copies = copies_node.length();
    int32_t cells = 0;
    for (int32_t c = 1; c <= mesh.NCELLS; ++c)
        if (mesh.cell_live(c)) ++cells;
    fprintf(out, "POINTS %d float\n", copies);
    for (int32_t i = 1; i <= copies; ++i) {
        const dpoint3 &p = mesh.POS[copies_node[i]];
        fprintf(out, " %.9g %.9g %.9g\n", p.x, p.y, p.z);
    }
    fprintf(out, "CELLS %d %d\n", cells, cells * (kind.count + 1));
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        const int32_t m = mesh.CELLMAT[c];
        fprintf(out, " %d", kind.count);
        for (int32_t j = 0; j < kind.count; ++j)
            fprintf(out, " %d", copy_of[(m - 1) * nodes + mesh.NODIX(c, kind.order[j])]);
        fputc('\n', out);
    }
    fprintf(out, "CELL_TYPES %d\n", cells);
    for (int32_t i = 1; i <= cells; ++i) {
        fprintf(out, " %d", kind.type);
        if (i % 10 == 0 || i == cells) fputc('\n', out);
    }
    fprintf(out, "POINT_DATA %d\n", copies);
    std::vector<std::string> taken;
    for (int32_t k = 1; k <= record.functions.count; ++k) {
        fprintf(out, "SCALARS %s FLOAT\nLOOKUP_TABLE default\n",
                vtk_name(label_of(record, k), taken).c_str());
        int32_t in_material = 0;
        for (int32_t i = 1; i <= copies; ++i) {
            fprintf(out, " %.9g", value_at(k, copies_node[i], copies_cell[i]));
            ++in_material;
            const bool last = i == copies || copies_material[i + 1] != copies_material[i];
            if (in_material % 10 == 0 || last) fputc('\n', out);
            if (last) in_material = 0;
        }
        problem.test_interrupt();
    }
    fprintf(out, "CELL_DATA %d\n", cells);
    fputs("SCALARS material int\nLOOKUP_TABLE default\n", out);
    int32_t written = 0;
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        fprintf(out, " %d", int32_t(mesh.CELLMAT[c]));
        ++written;
        if (written % 10 == 0 || written == cells) fputc('\n', out);
    }
    exporter::end_print_file(record, file, "Can't Write VTK Output File");
}

} // namespace

namespace exporter {

void tecp_export(plotrec &record) {
    traced trace("exporter::tecp_export");
    trvnTLS *tls = nullptr;
    pderec &problem = problem_for(record, tls);
    const bool acumesh = record.acumesh != 0;
    const char *what = acumesh ? "AcuMesh" : "TecPlot";
    mesh_export x(record, problem, *tls);
    std::unique_ptr<plotmesh> copy = linear_copy(x.mesh);
    plotmesh &plot = *copy;
    const int32_t dimension = std::clamp(int32_t(plot.dimension), 1, 3);
    plotrecstate &own = plot::state_of(record);
    const bstring &path =
        print_file_name(record, acumesh ? ".acu" : ".dat", record.merge != 0, 2, own.plot_count);
    const bool append = own.plot_count > 1 && record.merge;
    export_file file;
    if (!file.open(text_of(path), append)) {
        const std::string message = std::string("Can't Open ") + what + " Output File";
        tell(problem, message.c_str(), &record, text_of(path), file.error());
        return;
    }
    FILE *out = file.stream();
    const report_lines report(record);
    const int32_t expressions = record.functions.count;
    if (!append) {
        fprintf(out, "TITLE=\"%s", tecplot_text(text_of(problem.further_text)).c_str());
        if (record.labels.length > 0 && record.labels.data[1].length > 0)
            fprintf(out, " - %s", tecplot_text(text_of(record.labels.data[1])).c_str());
        fputs("\"\n", out);
        fputs("VARIABLES=", out);
        for (int32_t k = 1; k <= dimension; ++k)
            fprintf(out, "%s\"%s\"", k > 1 ? "," : "",
                    tecplot_text(problem.coordinate_name(k)).c_str());
        for (int32_t k = 1; k <= expressions; ++k)
            fprintf(out, ",\"%s\"", tecplot_text(label_of(record, k)).c_str());
        fputc('\n', out);
    }
    const int32_t materials = material_count(plot);
    const int32_t per_cell = dimension + 1;
    const bool tags = acumesh && dimension == 3 && problem.select.surftags;
    const char *const shapes[3] = {"LINESEG", "TRIANGLE", "TETRAHEDRON"};
    lvector number, order, first_cell;
    number.create(plot.NODES, plot.NODES);
    first_cell.create(plot.NODES, plot.NODES);
    for (int32_t k = 1; k <= materials; ++k) {
        number.fill(0);
        order.resize(0, -1);
        int32_t cells = 0;
        for (int32_t c = 1; c <= plot.NCELLS; ++c) {
            if (!plot.cell_live(c) || plot.CELLMAT[c] != k) continue;
            ++cells;
            for (int32_t j = 1; j <= per_cell; ++j) {
                const int32_t n = plot.NODIX(c, j);
                if (n < 1 || n > plot.NODES || number[n] != 0) continue;
                number[n] = order.append(n);
                first_cell[n] = c;
            }
        }
        if (order.length() == 0) continue;
        const std::string title =
            tecplot_text(zone_title(plot, x.mesh.owner_domain, dimension, k).c_str());
        fprintf(out, "ZONE N=%d E=%d ET=%s ", order.length(), cells, shapes[dimension - 1]);
        fprintf(out, "F=FEPOINT T=\"%s", title.c_str());
        if (problem.timedep) fprintf(out, " TIME=%g", problem.time);
        fputs("\"\n", out);
        if (problem.timedep) fprintf(out, "SOLUTIONTIME=%g STRANDID=%d\n", problem.time, k);
        for (int32_t i = 1; i <= order.length(); ++i) {
            const int32_t n = order[i];
            const dpoint3 &p = plot.POS[n];
            const double xyz[3] = {p.x, p.y, p.z};
            for (int32_t d = 0; d < dimension; ++d)
                put_real(out, xyz[d]);
            const int32_t c = first_cell[n];
            x.locate_copy(plot, c, n, true);
            for (int32_t v = 1; v <= expressions; ++v)
                put_real(out, x.value(v, plot.SRCCELL[c], "TECPLOT_EXPORT: EXCEPTION EVALUATING"));
            fputc('\n', out);
        }
        for (int32_t c = 1; c <= plot.NCELLS; ++c) {
            if (!plot.cell_live(c) || plot.CELLMAT[c] != k) continue;
            for (int32_t j = 1; j <= per_cell; ++j)
                fprintf(out, " %d", number[plot.NODIX(c, j)]);
            if (tags) {
                fputs(" : ", out);
                for (int32_t s = 1; s <= 4; ++s)
                    fprintf(out, " %d", surface_tag(plot, x.mesh.owner_domain, c, s));
            }
            fputc('\n', out);
        }
        problem.test_interrupt();
    }
    end_print_file(record, file, "Can't Write TecPlot Output File");
}

void vtk_export(plotrec &record) {
    traced trace("exporter::vtk_export");
    trvnTLS *tls = nullptr;
    pderec &problem = problem_for(record, tls);
    const vtk_cell kind = vtk_cell_of(problem.mesh->basis);
    if (kind.type == 0) {
        // Nothing is written: the export was asked for, so the run does not pass for whole.
        const bstring &path =
            exporter::print_file_name(record, ".vtk", false, 2, plot::state_of(record).plot_count);
        tell(problem, "VTK format does not support selected basis", &record, text_of(path));
        return;
    }
    mesh_export x(record, problem, *tls);
    write_vtk(x, x.mesh, kind, [&](int32_t k, int32_t node, int32_t cell) {
        x.mesh.locate_node(x.at, node, cell);
        return x.value(k, cell, "VTK_EXPORT: EXCEPTION EVALUATING");
    });
}

void vtklin_export(plotrec &record) {
    traced trace("exporter::vtklin_export");
    trvnTLS *tls = nullptr;
    pderec &problem = problem_for(record, tls);
    mesh_export x(record, problem, *tls);
    std::unique_ptr<plotmesh> copy = linear_copy(x.mesh);
    const vtk_cell kind = vtk_cell_of(copy->basis);
    if (kind.type == 0) Thrower::internal_error("BAD ORDER");
    write_vtk(x, *copy, kind, [&](int32_t k, int32_t node, int32_t cell) {
        x.locate_copy(*copy, cell, node);
        return x.value(k, copy->SRCCELL[cell], "VTK_EXPORT: EXCEPTION EVALUATING");
    });
}

} // namespace exporter
