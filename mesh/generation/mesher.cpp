// The mesh generation drivers: the sequences of the 1D and 2D builds over the domain's
// features, the boundary gridding and the 2D region mesher.

#include "mesh/generation/mesher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "baselib/runtime/platform.h"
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
            // A straight segment by its ends: the box a line kept from before a split at a
            // joint on it is still the whole line's.
            const edgerec &edge = d.edge_list[e];
            dbox piece = edge.box;
            if (edge.shape == edgeshape::line) {
                piece.min = piece.max = d.joints[edge.first].position;
                piece.include_point(d.joints[edge.second].position);
            }
            if (first)
                box = piece;
            else
                box.include_box(piece);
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

// Where an EXCLUDE block stands in the script: its keyword, else the first segment of its
// outline that has a place (a segment it shares with a region has the region's place).
const textlocator *hole_place(const domain &d, const regionrec &hole) {
    return hole.where.file ? &hole.where : outline_place(d, hole);
}

bool boxes_meet(const dbox &a, const dbox &b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y;
}

// A domain that kept no cell of its regions, of a line, a plane or layers: an EXCLUDE that
// covers a region whole has cut all of it away, or several have between them (a line left
// shorter than the domain's tolerance counts as cut away). The error stands where the script
// can be mended, at that hole's EXCLUDE (the last of several that meets a region), else at
// the outline of the region left without cells.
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
            const textlocator *where = hole_place(d, hole);
            if (!where) continue;
            char reason[300];
            const bool named = region.name.length > 0 && region.name.text;
            snprintf(reason, sizeof reason,
                     "\nThis EXCLUDE covers all of Region %d%s%s: nothing of it is left to mesh",
                     region.display_number(), named ? " " : "", named ? region.name.text : "");
            Thrower::parse_error(*where, "Mesh Generation Failed", reason);
        }
    }
    for (int32_t h = d.regions.count; h >= 1; --h) {
        const regionrec &hole = d.regions[h];
        if (hole.kind != excludereg) continue;
        const dbox around = outline_box(d, hole);
        const textlocator *where = hole_place(d, hole);
        for (int32_t r = 1; r <= d.regions.count && where; ++r) {
            const regionrec &region = d.regions[r];
            if (region.kind != includereg || !boxes_meet(around, outline_box(d, region))) continue;
            char reason[300];
            const bool named = region.name.length > 0 && region.name.text;
            snprintf(reason, sizeof reason,
                     "\nThis EXCLUDE and those before it cover all of Region %d%s%s: nothing of "
                     "it is left to mesh",
                     region.display_number(), named ? " " : "", named ? region.name.text : "");
            Thrower::parse_error(*where, "Mesh Generation Failed", reason);
        }
    }
    if (const textlocator *where = lost ? outline_place(d, *lost) : nullptr)
        Thrower::parse_error(*where, "Mesh Generation Failed");
    generation_failed();
}

// A mesh without a live cell has nothing to solve on: run on, a line or layers cut away
// whole "solved" the problem with no values at all and wrote exports no reader takes.
// `script` is the domain the reader filled, whose regions hold their outlines.
void refuse_empty_mesh(const compmesh &m, const domain &script) {
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) return;
    nothing_meshed(script);
}

// ---- the first mesh against the node limit and the memory ----

// The integral of x dy along the edge from its first joint: exact on a line, over 32 pieces
// of a curve.
double x_dy(const domain &d, const edgerec &e) {
    const dpoint3 &a = d.joints[e.first].position, &b = d.joints[e.second].position;
    if (e.shape == edgeshape::line || !(e.length > 0)) return 0.5 * (a.x + b.x) * (b.y - a.y);
    constexpr int32_t pieces = 32;
    double sum = 0;
    dpoint from{a.x, a.y};
    for (int32_t k = 1; k <= pieces; ++k) {
        dpoint to{b.x, b.y};
        if (k < pieces) edges::move_dist(e, d.joints, e.length * k / pieces, to);
        sum += 0.5 * (from.x + to.x) * (to.y - from.y);
        from = to;
    }
    return sum;
}

bool meshed(const domain &d, int32_t r) {
    return r >= 1 && r <= d.regions.count && d.regions[r].kind == includereg &&
           !d.regions[r].is_void;
}

// The area of a plane domain's regions that are meshed (Green's theorem over the edges: the
// region on an edge's left counts it one way, the one on its right the other, so that an edge
// between two such regions counts nothing).
double meshed_area(const domain &d) {
    double area = 0;
    for (int32_t e = 1; e <= d.edge_list.count; ++e) {
        const edgerec &edge = d.edge_list[e];
        if (!edge.is_live()) continue;
        const int32_t weight =
            (meshed(d, edge.left_region) ? 1 : 0) - (meshed(d, edge.right_region) ? 1 : 0);
        if (weight != 0) area += weight * x_dy(d, edge);
    }
    return std::fabs(area);
}

// The length of a line domain's meshed pieces.
double meshed_length(const domain &d) {
    double length = 0;
    for (int32_t e = 1; e <= d.edge_list.count; ++e) {
        const edgerec &edge = d.edge_list[e];
        if (edge.is_live() && meshed(d, edge.left_region))
            length += d.joints[edge.first].position.distance(d.joints[edge.second].position);
    }
    return length;
}

// The nodes a layered domain's first mesh holds at cells of size h, about: every layer's
// plan as triangles of side h, a node for each h of its thickness (its mean at the layer's
// corners) and the bottom surface's own.
double layered_nodes(domainspec &spec, evaluator &ev, double h) {
    const double per_area = 1.16 / (h * h);
    double nodes = 0;
    for (int32_t a = 1; a < spec.surface_domains.count && a <= spec.layer_domains.count; ++a) {
        const domain &layer = spec.layer_domain(a);
        const double area = meshed_area(layer);
        if (!(area > 0)) continue;
        double thickness = 0;
        int32_t corners = 0;
        for (int32_t j = 1; j <= layer.joints.count; ++j) {
            if (!layer.joints[j].live) continue;
            const dpoint3 &x = layer.joints[j].position;
            const double t = layermesh::surface_height(spec, a + 1, x.x, x.y, ev) -
                             layermesh::surface_height(spec, a, x.x, x.y, ev);
            thickness += t > 0 ? t : 0;
            ++corners;
        }
        if (corners > 0) thickness /= corners;
        nodes += per_area * area * (thickness / h + (a == 1 ? 1 : 0));
    }
    return nodes;
}

// A first mesh that the node limit or the memory cannot hold is refused before it is begun,
// at the selector that asked for it: begun, NGRID = 1e5 over a square took memory for a
// minute until an allocation failed. `corners` is the corner nodes a mesh of cells as large
// as the grid count allows holds (the domain's features only add to it), each taking about
// `bytes_per_corner`; the nodes named are all the mesh's nodes in the run's basis, which the
// limit counts. Half of the count is taken, for the refusal to stand on the mesh being sure
// to need it. A mesh that the generation itself counts is left to it while it is sure to stay
// within twice the limit, so that it is refused with its count: a line or plane mesh, whose
// corners the generators count up to twice the limit (`by_corners`), or a layered mesh,
// counted once made. A bare script, which chose neither the grid count nor the node limit, is
// meshed without this.
void refuse_oversized_mesh(const pderec &p, double corners, double bytes_per_corner,
                           bool by_corners) {
    const selectrec &s = p.select;
    const double nodes = compmesh::nodes_in_basis(corners, p.basis_selector());
    const double sure = 0.5 * (by_corners ? corners : nodes);
    const double counted = double(s.node_limit) + std::fmin(double(s.node_limit), 100000.0);
    char text[300], count[40];
    compmesh::estimate_text(count, sizeof count, nodes);
    const textlocator &where = s.mesh_size_where();
    if (s.node_limit > 0 && sure > counted && where.file) {
        snprintf(text, sizeof text,
                 "The first mesh would need about %s nodes,\nmore than NODELIMIT = %d allows",
                 count, s.node_limit);
        Thrower::parse_error(where, text);
    }
    if (!s.ngrid_where.file) return;
    const double room = double(platform::memory_room());
    if (room > 0 && 0.5 * corners * bytes_per_corner > room) {
        snprintf(text, sizeof text,
                 "The first mesh would need about %s nodes,\nmore than the %.2g GB of memory "
                 "left can hold",
                 count, room / 1e9);
        Thrower::parse_error(s.ngrid_where, text);
    }
}

// A first mesh made with more nodes than the node limit lets it have is refused with its
// count, the count the run's log gives a mesh: every live node, of the corners and of the
// sides and faces of the cells.
void refuse_full_mesh(const pderec &p, const compmesh &m) {
    const double nodes = double(m.NODES) - double(m.dead_nodes);
    if (nodes > compmesh::node_limit(&p)) compmesh::refuse_node_count(&p, nodes, true);
}

// The largest cell size of the mesh: the domain's extent over the grid count.
double largest_cell(const pderec &p, double extent) {
    return extent / std::max(1, p.select.ngrid);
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
    refuse_oversized_mesh(p, meshed_length(d) / largest_cell(p, d.bounds.gridrange), 300, true);
    build_features(p, d);
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    compmesh1::oned_cells(m);
    refuse_empty_mesh(m, d);
    refuse_full_mesh(p, m);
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
        const double h = largest_cell(p, d.bounds.gridrange);
        refuse_oversized_mesh(p, 1.16 * meshed_area(d) / (h * h), 1000, true);
        build_features(p, d);
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
        const char *title = p.further_text.text ? p.further_text.text : "";
        outcome = compmesh2::newmesh(m, p.select.ngrid != 0, title, p.select.relax2, 1, 0);
    }
    refuse_empty_mesh(m, d);
    if (!outcome) generation_failed();
    refuse_full_mesh(p, m);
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
    auto failed = [&] {
        refuse_empty_mesh(m, spec);
        generation_failed();
    };
    if (xfer *set = p.transfers.at(p.mesh_xfer); set && p.mesh_transfer) {
        if (impmesh::importmesh(m, *set, *p.mesh_transfer, status) == 0) failed();
    } else {
        hold.reset();
        const dpoint3 &range = spec.bounds.RANGE;
        const double h = largest_cell(p, std::max(range.x, std::max(range.y, range.z)));
        refuse_oversized_mesh(p, layered_nodes(spec, build.evaluate(), h), 2000, false);
        if (layermesh::newmesh3(spec, m, build) == 0) failed();
        if (problem_mesh) hold.emplace(p);
        m.split_jumps();
    }
    hold.reset();
    refuse_empty_mesh(m, spec);
    refuse_full_mesh(p, m);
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
