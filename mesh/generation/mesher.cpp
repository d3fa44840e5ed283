// The mesh generation drivers: the sequences of the 1D and 2D builds over the domain's
// features, the boundary gridding and the 2D region mesher.

#include "mesh/generation/mesher.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/text/datetime.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainbuild.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/records/bcrec.h"
#include "mesh/generation/compmesh2.h"
#include "mesh/generation/impmesh.h"
#include "mesh/layered/layermesh.h"
#include "mesh/model/meshtransfer.h"
#include "mesh/model/compmesh.h"
#include "domain/construction/domainrun.h"
#include "mesh/model/compmesh1.h"
#include "problem/meshchangelock.h"
#include "problem/pderec.h"
#include "problem/selectrec.h"

namespace {

constexpr int32_t gridded = 6; // the run state after mesh generation

// The evaluator of the run's solver thread when it is bound to this problem, else one of the
// build's own.
evaluator *thread_evaluator(pderec &p) {
    trvnTLS *record = trvnTLS::current();
    if (record && record->problem == &p) return &record->evaluators[0];
    return nullptr;
}

// The size features of the domain for the script's grid count.
void build_features(pderec &p, domain &d) {
    evaluator *ev = thread_evaluator(p);
    evaluator own;
    domainbuild build = problem_build(p, ev ? *ev : own);
    d.build_features(build, build.ngrid);
}

// Whether the domain has a region that is to be meshed. When it has, a mesh without cells
// means the region was lost on the way (its boundary gone from the domain), which must not
// pass for a mesh.
bool meshed_region(const domain &d) {
    for (int32_t r = 1; r <= d.regions.count; ++r)
        if (d.regions[r].kind == includereg) return true;
    return false;
}

[[noreturn]] void generation_failed() {
    Thrower::parse_error_unplaced("Mesh Generation Failed");
}

// The extent of a region's outline, from its segments as the script drew them.
dbox outline_box(const domain &d, const regionrec &region) {
    dbox box;
    bool first = true;
    for (int32_t loop : region.loops) {
        if (std::abs(loop) < 1 || std::abs(loop) > d.loops.count) continue;
        for (int32_t signed_edge : d.loops[std::abs(loop)].edge_list) {
            const int32_t e = std::abs(signed_edge);
            if (e < 1 || e > d.edge_list.count) continue;
            if (first)
                box = d.edge_list[e].box;
            else
                box.include_box(d.edge_list[e].box);
            first = false;
        }
    }
    return box;
}

// The first segment of a region's outline that has a place in the script.
const textlocator *outline_place(const domain &d, const regionrec &region) {
    for (int32_t loop : region.loops) {
        if (std::abs(loop) < 1 || std::abs(loop) > d.loops.count) continue;
        for (int32_t signed_edge : d.loops[std::abs(loop)].edge_list) {
            const int32_t e = std::abs(signed_edge);
            if (e >= 1 && e <= d.edge_list.count && d.edge_list[e].where.file)
                return &d.edge_list[e].where;
        }
    }
    return nullptr;
}

// A plane domain that kept no cell of its regions: an EXCLUDE that covers a region whole
// has cut all of it away. The error stands where the script can be mended, at that hole's
// outline, else at the outline of the region left without cells.
[[noreturn]] void nothing_meshed(const domain &d) {
    const double fuzz = std::max(d.bounds.fuzz, 1e-12);
    const regionrec *lost = nullptr;
    for (int32_t r = 1; r <= d.regions.count; ++r) {
        const regionrec &region = d.regions[r];
        if (region.kind != includereg) continue;
        if (!lost) lost = &region;
        const dbox inside = outline_box(d, region);
        for (int32_t h = 1; h <= d.regions.count; ++h) {
            const regionrec &hole = d.regions[h];
            if (hole.kind != excludereg) continue;
            const dbox around = outline_box(d, hole);
            if (!(around.min.x <= inside.min.x + fuzz && around.min.y <= inside.min.y + fuzz &&
                  inside.max.x <= around.max.x + fuzz && inside.max.y <= around.max.y + fuzz))
                continue;
            const textlocator *where = outline_place(d, hole);
            if (!where) continue;
            char reason[300];
            const bool named = region.name.length > 0 && region.name.text;
            snprintf(reason, sizeof reason,
                     "\nThis EXCLUDE covers all of Region %d%s%s: nothing of it is left to mesh",
                     region.display_number(), named ? " " : "", named ? region.name.text : "");
            Thrower::parse_error(*where, "Mesh Generation Failed", reason);
        }
    }
    if (const textlocator *where = lost ? outline_place(d, *lost) : nullptr)
        Thrower::parse_error(*where, "Mesh Generation Failed");
    generation_failed();
}

// The FINAL grid report and the list of boundary-condition tags, in the thread's debug file.
void final_report(pderec &p, compmesh &m) {
    FILE *debug = current_context()->debug;
    if (!debug) return;
    m.print(debug, "FINAL", 0);
    if (p.formulation) {
        std::vector<const char *> names{nullptr}; // variables count from 1
        for (int32_t v = 1; v <= p.var_names.length; ++v)
            names.push_back(p.var_names.data[v].text);
        bcs::print_tags(p.formulation->bcs, debug, names.data(), p.var_names.length);
    }
    fflush(debug);
}

} // namespace

int32_t mesher1::grid1d(pderec &p, grid_status *status) {
    return grid1d(p, *p.mesh, *p.domain3, status);
}

int32_t mesher1::grid1d(pderec &p, compmesh &m, domain &d, grid_status *status) {
    traced trace("mesher1::grid1d");
    if (status) {
        status->set_traces(2);
        status->push(1, 1);
    }
    build_features(p, d);
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    compmesh1::oned_cells(m);
    if (status) status->push(m.NODES, m.NCELLS);
    d.host().views().status_mesh(m, 0, p.further_text.text ? p.further_text.text : "", 0, 0,
                                 d.regions.count, 0);
    return gridded;
}

int32_t mesher2::grid2d(pderec &p, grid_status *status) {
    return grid2d(p, *p.mesh, *p.domain3, status);
}

int32_t mesher2::grid2d(pderec &p, compmesh &m, domain &d, grid_status *status) {
    traced trace("mesher2::grid2d");
    // The node plot follows the mesh from its generation on; the solvers add a point per grid.
    if (status) status->set_traces(2);
    // The front makes linear triangles; the higher nodes come after it.
    m.set_basis(basisfun::tri3);
    m.target_basis = p.basis_selector();
    // The cell finder is rebuilt on demand for the new cells.
    m.finder.built = 0;
    // Images are kept for periodic pairs and jump boundaries.
    m.imaging =
        d.periodic_records.count > 0 || d.jump_edges.length() > 0 || d.jump_joints.length() > 0 ? 1
                                                                                                : 0;
    // A transferred mesh replaces generation.
    bool outcome = false;
    if (xfer *set = p.transfers.at(p.mesh_xfer); set && p.mesh_transfer) {
        outcome = impmesh::importmesh(m, *set, *p.mesh_transfer, status) != 0;
    } else {
        build_features(p, d);
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
        const char *title = p.further_text.text ? p.further_text.text : "";
        outcome = compmesh2::newmesh(m, p.select.ngrid != 0, title, p.select.relax2, 1, 0);
        if (outcome && m.NCELLS == 0 && meshed_region(d)) nothing_meshed(d);
    }
    if (!outcome) generation_failed();
    if (status) status->push(m.NODES, m.NCELLS);
    for (int32_t j = 1; j <= d.joints.count; ++j)
        d.joints[j].number = j;
    if (p.select.print_grid || debug_switch(dbs_grid)) final_report(p, m);
    m.check_mesh(m.basis, 127);
    if (p.domain_review) p.pause_quit("Final Mesh", true);
    // The per-edge node lists served the front only.
    m.BLIST.Release(true);
    return gridded;
}

int32_t mesher3::grid3d(pderec &p, grid_status *status) {
    // The working domain is the problem's; the one of an earlier generation goes once the
    // mesh has left it.
    auto made = std::make_unique<domain>(&p);
    domain &working = *made;
    working.views = p.domain3->views;
    working.run = p.domain3->run;
    working.size_controls = p.domain3->size_controls;
    {
        // A turned status pane redraws the mesh with its domain: the old domain goes under
        // the plot lock.
        mesh_change_lock hold(p);
        p.mesh->attach_domain(&working);
        p.domain_work.reset(made.release());
        p.domain_source = &working;
        p.domain3->working = &working;
    }
    return grid3d(p, *p.mesh, *p.domain3, working, status);
}

int32_t mesher3::grid3d(pderec &p, compmesh &m, domainspec &spec, domain &working,
                        grid_status *status) {
    traced trace("mesher3::grid3d");
    const uint32_t started = cpu_msec(0);
    if (status) status->set_traces(2);
    // The problem's mesh changes under the plot lock, never across a pause (see
    // mesh_change_lock); a mesh of no run has none.
    std::optional<mesh_change_lock> hold;
    const bool problem_mesh = m.problem == &p && p.mesh.get() == &m;
    if (problem_mesh) hold.emplace(p);
    // Start as a straight tet4 mesh on the working domain.
    m.attach_domain(&working);
    m.set_basis(basisfun::tet4);
    m.target_basis = p.basis_selector();
    m.finder.built = 0;
    hold.reset();
    // Build the layered domain the volume mesh is made from.
    evaluator *ev = thread_evaluator(p);
    evaluator own;
    domainbuild build = problem_build(p, ev ? *ev : own);
    spec.build_layers(working, build);
    p.regions = working.regions.count;
    m.imaging = working.periodic_records.count > 0 || working.jump_faces.length() > 0 ? 1 : 0;
    if (problem_mesh) hold.emplace(p);
    m.JOINTNODE.resize(working.joints.count, working.joints.count);
    m.JOINTNODE.fill(0);
    m.BLIST.Resize(working.edge_list.count, working.edge_list.count);
    for (int32_t e = 1; e <= working.edge_list.count; ++e)
        m.BLIST[e].resize(0, -1);
    if (xfer *set = p.transfers.at(p.mesh_xfer); set && p.mesh_transfer) {
        if (impmesh::importmesh(m, *set, *p.mesh_transfer, status) == 0) generation_failed();
    } else {
        hold.reset();
        if (layermesh::newmesh3(spec, m, build) == 0) generation_failed();
        if (problem_mesh) hold.emplace(p);
        m.split_jumps();
    }
    hold.reset();
    m.check_periodics();
    m.check_mesh(m.basis, 127);
    if (status) status->push(m.NODES, m.NCELLS);
    if (debug_switch(dbs_grid3) || p.domain_review) p.pause_quit("COMPLETED 3D MESH", true);
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, "\n3D MESH GENERATION TIME %u MS\n", cpu_msec(started));
        fflush(debug);
    }
    if (problem_mesh) hold.emplace(p);
    m.BLIST.Release(true);
    hold.reset();
    p.poll_interrupt();
    return gridded;
}
