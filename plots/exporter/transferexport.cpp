// The transfer file: a solved problem's mesh, domain lists and nodal values, for another run
// to interpolate as data or to take over as its mesh.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "baselib/containers/lvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "mesh/model/compmesh.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfile.h"
#include "plots/exporter/exportnumbers.h"
#include "plots/exporter/exportvalue.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotrecstate.h"
#include "problem/pderec.h"

namespace {

const char *text_of(const bstring &s) {
    return s.text ? s.text : "";
}

// A real number of the file: the number and one blank. Another run takes its mesh, values and
// time from the file: every number reads back to the double it was.
void put_real(FILE *out, double value) {
    exporter::put_exact(out, value);
    fputc(' ', out);
}

// The tree of variable k for a region: the analysed tree of the region, else of the first
// compartment, else the expression as read.
tree *variable_tree(const plotrec &record, int32_t k, int32_t region) {
    if (k <= record.function_trees.count) {
        const treevector &trees = record.function_trees[k];
        if (region >= 1 && region <= trees.count && trees[region]) return trees[region];
        if (trees.count >= 1 && trees[1]) return trees[1];
    }
    return k <= record.functions.count ? record.functions[k] : nullptr;
}

// Whether variable k is one constant over the whole mesh, and which. A definition that a region
// or a layer redefines is constant in each of them but not the same in all: written once, as
// the first region's constant, it lost the other regions' values.
bool constant_variable(pderec *problem, const plotrec &record, int32_t k, evaluator &ev,
                       double &value) {
    const int32_t regions = k <= record.function_trees.count ? record.function_trees[k].count : 0;
    for (int32_t r = 1; r <= std::max(regions, 1); ++r) {
        tree *t = variable_tree(record, k, r);
        if (!t) return false;
        modifier context(problem, regions > 0 ? r : 0, 0);
        if (treeclas::classify_rhs(context, t) != Constex) return false;
        const double v = exporter::export_value(ev, t, "TRANSFER_EXPORT: EXCEPTION EVALUATING");
        if (r > 1 && v != value) return false;
        value = v;
    }
    return true;
}

void write_domain(FILE *out, const domain *d, int32_t dimension, const compmesh &mesh) {
    // Joints.
    const int32_t joints = d ? d->joints.count : 0;
    fprintf(out, " %d JOINTS\n", joints);
    for (int32_t j = 1; j <= joints; ++j) {
        const jointrec &joint = d->joints[j];
        const int32_t node = j <= mesh.JOINTNODE.length() ? mesh.JOINTNODE[j] : 0;
        const int32_t secondary = joint.surfaces.length() > 0 ? joint.surfaces[1] : 0;
        fprintf(out, " %d %d %d %d %d\n", j, joint.pimage, node, secondary, joint.live ? 1 : 0);
    }
    // Edges; the external flag is the edge's being in use.
    const int32_t edges = d ? d->edge_list.count : 0;
    fprintf(out, " %d EDGES\n", edges);
    for (int32_t e = 1; e <= edges; ++e) {
        const edgerec &edge = d->edge_list[e];
        fprintf(out, " %d %d %d %d %d %d %d %d %d %d \"%s\"\n", e,
                edge.bases.length() > 0 ? edge.bases[1] : 0, edge.first, edge.second, edge.pimage,
                edge.sheet, edge.layer, edge.is_live() ? 1 : 0,
                (edge.flags & edgeflag::feature) ? 1 : 0, (edge.flags & edgeflag::jump) ? 1 : 0,
                text_of(edge.name));
    }
    // Faces of a 3D domain.
    if (dimension == 3) {
        const int32_t faces = d ? d->faces.nfaces : 0;
        fprintf(out, " %d FACES\n", faces);
        for (int32_t f = 1; f <= faces; ++f) {
            if (!d->faces.has(f)) {
                // An empty slot keeps the numbering: a face of nothing.
                fprintf(out, " %d 0 0 0 0 0 0 0 0 \"\"\n", f);
                continue;
            }
            const facerec &face = d->faces[f];
            fprintf(out, " %d %d %d %d %d %d %d %d %d \"%s\"\n", f, face.source, face.regions[0],
                    face.regions[1], face.pimage, face.kind, face.level, face.live ? 1 : 0,
                    face.jump ? 1 : 0, text_of(face.name));
        }
    }
    // Regions, without a leading index.
    const int32_t regions = d ? d->regions.count : 0;
    fprintf(out, " %d REGIONS\n", regions);
    for (int32_t r = 1; r <= regions; ++r) {
        const regionrec &region = d->regions[r];
        const int32_t shown = region.tag > 0 ? region.tag : region.base > 0 ? region.base : r;
        const int32_t included = region.kind == includereg && !region.is_void ? 1 : 0;
        fprintf(out, " %d %d %d %d %d \"%s\"\n", shown, region.base, region.layer,
                region.match_below, included, text_of(region.name));
    }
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

} // namespace

namespace exporter {

bool transfer_export(plotrec &record) {
    traced trace("exporter::transfer_export");
    auto *problem = dynamic_cast<pderec *>(record.owner);
    if (!problem || !problem->mesh) Thrower::internal_error("TRANSFER without a mesh");
    compmesh &mesh = *problem->mesh;
    const int32_t dimension = std::clamp(int32_t(mesh.dimension), 1, 3);
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[0];
    element &e = tls->elements[0];
    locator &at = tls->locators[0];
    ev.bind_problem(problem);
    ev.setup(e, at, mesh);
    plotbase *base = problem->plot_bases.at(record.mesh_index);
    plotbasestate *state = base ? &plot::state_of(*base) : nullptr;
    if (state) {
        state->pdedat = problem;
        state->eval_zoom(problem);
    }
    // Always written whole, whatever MERGE says.
    plotrecstate &own = plot::state_of(record);
    const bstring &path = print_file_name(record, ".dat", base == nullptr, 2, own.plot_count);
    export_file file;
    if (!file.open(text_of(path), false)) {
        tell_not_written(record, std::string("Can't Open TRANSFER Output File\n") + text_of(path),
                         text_of(path), file.error());
        return false;
    }
    FILE *out = file.stream();
    const report_lines report(record);
    // Items 1-12.
    print_header(record, out, 0);
    fputs("Tervane v600 Transfer File\n", out);
    fprintf(out, "%s\n", text_of(problem->further_text));
    fprintf(out, " %d DIMENSIONS\n", dimension);
    for (int32_t k = 1; k <= dimension; ++k) {
        const char *name = problem->coordinate_name(k);
        fprintf(out, "%s\n", name ? name : "");
    }
    fprintf(out, " %d BASIS\n", int32_t(mesh.basis));
    fprintf(out, " %d DOF\n", int32_t(mesh.nodes_per_cell));
    if (problem->timedep) {
        fputs("TIME =", out);
        exporter::put_exact(out, problem->time);
        fputs("\nDELTAT =", out);
        exporter::put_exact(out, problem->timestep);
        fputc('\n', out);
    }
    const int32_t variables = record.functions.count;
    fprintf(out, " %d VARIABLES\n", variables);
    lvector nodal; // the variables written at the nodes, in order
    nodal.create(0, variables);
    for (int32_t k = 1; k <= variables; ++k) {
        const char *label =
            k <= record.function_labels.length ? text_of(record.function_labels.data[k]) : "";
        bstring name;
        quote_name(name, label);
        fputs(text_of(name), out);
        double constant = 0;
        if (constant_variable(problem, record, k, ev, constant)) {
            fputs(" =", out);
            put_real(out, constant);
        } else {
            nodal.append(k);
        }
        fputc('\n', out);
    }
    write_domain(out, mesh.owner_domain, dimension, mesh);
    // One block per material.
    int32_t materials = 0;
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        if (mesh.CELLMAT[c] == 0) Thrower::internal_error("Zero material index");
        materials = std::max(materials, int32_t(mesh.CELLMAT[c]));
    }
    const int32_t per_cell = mesh.nodes_per_cell;
    const uint8_t linear = basisfun::basis_linear[mesh.basis];
    lvector number, first_cell, order;
    number.create(mesh.NODES, mesh.NODES);
    first_cell.create(mesh.NODES, mesh.NODES);
    dvector values;
    values.create(nodal.length(), nodal.length());
    for (int32_t k = 1; k <= materials; ++k) {
        // Pass 1: the block's cells, and its nodes numbered in the order of first use.
        number.fill(0);
        order.resize(0, -1);
        int32_t cells = 0;
        for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
            if (!mesh.cell_live(c) || mesh.CELLMAT[c] != k) continue;
            ++cells;
            for (int32_t j = 1; j <= per_cell; ++j) {
                const int32_t node = mesh.NODIX(c, j);
                if (node < 1 || node > mesh.NODES || number[node] != 0) continue;
                number[node] = order.append(node);
                first_cell[node] = c;
            }
        }
        if (cells == 0) continue;
        // Pass 2: each node where it is first used, its values evaluated in that cell.
        fprintf(out, " %d NODES\n", order.length());
        for (int32_t i = 1; i <= order.length(); ++i) {
            const int32_t node = order[i];
            const int32_t cell = first_cell[node];
            const dpoint3 &p = mesh.POS[node];
            const double xyz[3] = {p.x, p.y, p.z};
            for (int32_t d = 0; d < dimension; ++d)
                put_real(out, xyz[d]);
            mesh.locate_node(at, node, cell);
            if (base && base->cut) at.set_normal(state->cutplane.N);
            for (int32_t v = 1; v <= nodal.length(); ++v) {
                tree *t = variable_tree(record, nodal[v], mesh.CELLREG[cell]);
                if (!t) Thrower::internal_error("Invalid Plot Data");
                values[v] = export_value(ev, t, "TRANSFER_EXPORT: EXCEPTION EVALUATING");
            }
            for (int32_t v = 1; v <= nodal.length(); ++v)
                put_real(out, std::fabs(values[v]) < 1e-300 ? 0.0 : values[v]);
            fprintf(out, " : %d %d %d", node, int32_t(mesh.NODEKIND[node]),
                    int32_t(mesh.KINDEX[node]));
            fprintf(out, " %d\n", node <= mesh.IMAGE.length() ? mesh.IMAGE[node] : 0);
        }
        // Pass 3: the cells.
        fprintf(out, " %d CELLS\n", cells);
        for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
            if (!mesh.cell_live(c) || mesh.CELLMAT[c] != k) continue;
            const int32_t kind = mesh.XBASIS[c] != 0 ? mesh.XBASIS[c] : linear;
            fprintf(out, " %d", kind);
            for (int32_t j = 1; j <= per_cell; ++j) {
                const int32_t node = mesh.NODIX(c, j);
                fprintf(out, " %d", node >= 1 && node <= mesh.NODES ? number[node] : 0);
            }
            fprintf(out, " : %d %d %d", c, int32_t(mesh.CELLREG[c]), int32_t(mesh.CELLMAT[c]));
            for (int32_t s = 1; s <= dimension + 1; ++s)
                fprintf(out, " %d", int32_t(mesh.BDID(c, s)));
            fputc('\n', out);
        }
        problem->test_interrupt();
    }
    fputs(" 0 NODES\n", out);
    return end_print_file(record, file, "Can't Write TRANSFER Output File");
}

} // namespace exporter
