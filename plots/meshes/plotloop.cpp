// Path plot meshes along a boundary loop of the domain: the cells beside the loop, copied and
// refined along it, and the walk over the copy's boundary nodes from one end of the loop to
// the other.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/records/plotbase.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/linearize.h"
#include "mesh/refinement/corerefine.h"
#include "plots/meshes/plotbase1.h"
#include "plots/records/plotbasestate.h"
#include "problem/pderec.h"

namespace {

constexpr int32_t max_refine_passes = 10;

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

void poll_every(coremesh &mesh, int32_t item) {
    if ((item & 4095) == 0) mesh.test_interrupt();
}

rangeinfo empty_range() {
    rangeinfo r;
    r.xmin = r.ymin = 1e300;
    r.xmax = r.ymax = -1e300;
    return r;
}

const domain &loop_domain(const plotbasestate &record) {
    const domain *d = record.refmesh ? record.refmesh->owner_domain : nullptr;
    if (!d) Thrower::internal_error("Boundary path without a domain");
    return *d;
}

// The domain edges of the record's loop, in edge order: live, listing the loop, and in a 3D
// problem with a sheet chosen, on that sheet.
std::vector<int32_t> loop_edges(const plotbasestate &record) {
    const domain &d = loop_domain(record);
    const plotbase &spec = *record.spec;
    std::vector<int32_t> edges;
    for (int32_t e = 1; e <= d.edge_list.count; ++e) {
        const edgerec &r = d.edge_list[e];
        if (!r.is_live() || !r.bloops.find(spec.loop)) continue;
        if (d.dimension == 3 && spec.surface > 0 && r.sheet != spec.surface) continue;
        edges.push_back(e);
    }
    return edges;
}

bool on_loop(const std::vector<int32_t> &edges, int32_t e) {
    return e > 0 && std::find(edges.begin(), edges.end(), e) != edges.end();
}

// +1 when the loop lists the edge forward, -1 when backward, 0 when it does not list it.
int32_t loop_sense(const domain &d, int32_t loop, int32_t e) {
    if (loop < 1 || loop > d.loops.count) return 0;
    const lvector &listed = d.loops[loop].edge_list;
    for (int32_t k = 1; k <= listed.length(); ++k) {
        if (listed[k] == e) return 1;
        if (listed[k] == -e) return -1;
    }
    return 0;
}

// The loop edge the segment between two nodes of the mesh lies on; 0 for none.
int32_t segment_edge(const domain &d, const coremesh &mesh, int32_t a, int32_t b,
                     const std::vector<int32_t> &edges) {
    const int32_t e =
        d.common_edge(mesh.NODEKIND[a], mesh.KINDEX[a], mesh.NODEKIND[b], mesh.KINDEX[b]);
    return on_loop(edges, e) ? e : 0;
}

// In 3D: whether one of the domain edge's faces has a listed region on one of its sides. The
// list holds the script's regions, the faces the domain's records of a region in a layer.
bool faces_in_regions(const domain &d, const edgerec &r, const lvector &regions) {
    for (int32_t k = 1; k <= r.faces.length(); ++k) {
        const int32_t f = r.faces[k];
        if (!d.faces.has(f)) continue;
        const facerec &face = d.faces[f];
        for (int32_t side : {face.regions[0], face.regions[1]})
            if (side && regions.find(d.base_region(side))) return true;
    }
    return false;
}

// The vertex pairs of a tetrahedron's six edges.
const int32_t tet_edges[7][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};

// In 3D: whether the tetrahedron touches the loop: one of its edges lies along a loop edge,
// or one of its vertices is a node of a loop edge or a joint at the end of one.
bool tet_on_loop(const domain &d, const coremesh &mesh, int32_t cell,
                 const std::vector<int32_t> &edges) {
    for (int32_t k = 1; k <= 6; ++k) {
        const int32_t a = mesh.NODIX(cell, tet_edges[k][0]), b = mesh.NODIX(cell, tet_edges[k][1]);
        if (segment_edge(d, mesh, a, b, edges)) return true;
    }
    for (int32_t v = 1; v <= 4; ++v) {
        const int32_t n = mesh.NODIX(cell, v);
        const int32_t kind = mesh.NODEKIND[n], index = mesh.KINDEX[n];
        if (kind == meshbits::edge && on_loop(edges, index)) return true;
        if (kind == meshbits::joint && index >= 1 && index <= d.joints.count) {
            const lvector &met = d.joints[index].edge_list;
            for (int32_t j = 1; j <= met.length(); ++j)
                if (on_loop(edges, met[j])) return true;
        }
    }
    return false;
}

// The length the loop refinement compares: of the cell's last side (edge) on the loop, of the
// cell itself in 1D, else 0.
double loop_side_length(const plotbasestate &record, const coremesh &mesh, int32_t cell,
                        const std::vector<int32_t> &edges) {
    const domain &d = loop_domain(record);
    auto length = [&](int32_t a, int32_t b) { return mesh.POS[a].distance(mesh.POS[b]); };
    if (mesh.dimension == 1) return length(mesh.NODIX(cell, 1), mesh.NODIX(cell, 2));
    double found = 0;
    if (mesh.dimension == 2) {
        for (int32_t s = 1; s <= 3; ++s) {
            const int32_t a = mesh.NODIX(cell, rot[s][2]), b = mesh.NODIX(cell, rot[s][3]);
            if (segment_edge(d, mesh, a, b, edges)) found = length(a, b);
        }
        return found;
    }
    for (int32_t k = 1; k <= 6; ++k) {
        const int32_t a = mesh.NODIX(cell, tet_edges[k][0]), b = mesh.NODIX(cell, tet_edges[k][1]);
        if (segment_edge(d, mesh, a, b, edges)) found = length(a, b);
    }
    return found;
}

} // namespace

namespace plotbase1 {

int32_t trace_loop(plotbasestate &record) {
    traced trace("plotbase1::trace_loop");
    const int32_t first = map_loop_cells(record);
    record.copy_pmesh(false);
    plotmesh &copy = *record.pmesh;
    if (copy.NODES > 0) {
        const double length = record.eleng;
        const int32_t n = record.spec->points[0];
        const double order = basisfun::basis_order[copy.basis];
        // Without a sample count nothing is split.
        const double step = n > 0 ? length / n : 0;
        refine_loop(record, step * order);
        linearize(copy);
        refine_loop(record, step);
        loop_mesh(record, first, n > 0 ? step / order : 0);
    }
    return record.pmesh ? record.pmesh->NODES : 0;
}

int32_t map_loop_cells(plotbasestate &record) {
    traced trace("plotbase1::map_loop_cells");
    const plotbase &spec = *record.spec;
    compmesh &mesh = *record.refmesh;
    const domain &d = loop_domain(record);
    // Chain each sheet's edges by joints, from the last collected to the first.
    const std::vector<int32_t> edges = loop_edges(record);
    int32_t first = 0;
    if (!edges.empty()) {
        const int32_t sheet = d.edge_list[edges.front()].sheet;
        for (auto it = edges.rbegin(); it != edges.rend(); ++it) {
            if (d.edge_list[*it].sheet != sheet) continue;
            if (first == 0 || d.edge_list[*it].second == d.edge_list[first].first) first = *it;
        }
    }
    // The first edge bordering a listed region, and the side the region lies on.
    if (spec.regions.length() > 0) {
        record.rightnormal = 1;
        std::vector<bool> used(size_t(d.edge_list.count) + 1, false);
        int32_t signed_edge = first;
        int32_t joint = first > 0 ? d.edge_list[first].second : 0;
        for (;;) {
            if (signed_edge == 0) Thrower::parse_error_unplaced("No Edges on Requested Elevation");
            const int32_t e = std::abs(signed_edge);
            used[size_t(e)] = true;
            const edgerec &r = d.edge_list[e];
            if (mesh.dimension == 1) break;
            if (mesh.dimension == 3 && faces_in_regions(d, r, spec.regions)) break;
            if (mesh.dimension == 2 && spec.regions.find(r.left_region)) {
                if (signed_edge < 0) record.rightnormal = 0;
                break;
            }
            if (mesh.dimension == 2 && spec.regions.find(r.right_region)) {
                if (signed_edge > 0) record.rightnormal = 0;
                break;
            }
            // The next edge: one starting at the current joint, or one ending there, reversed.
            signed_edge = 0;
            for (int32_t candidate : edges) {
                if (used[size_t(candidate)]) continue;
                if (d.edge_list[candidate].first == joint) {
                    signed_edge = candidate;
                    joint = d.edge_list[candidate].second;
                    break;
                }
                if (d.edge_list[candidate].second == joint) {
                    signed_edge = -candidate;
                    joint = d.edge_list[candidate].first;
                    break;
                }
            }
        }
        first = signed_edge;
    }
    record.eleng = 0;
    record.marked_cells.create(mesh.NCELLS, mesh.NCELLS);
    record.marked_cells.clear_all();
    record.marked_nodes.create(mesh.NODES, mesh.NODES);
    record.marked_nodes.clear_all();
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        poll_every(mesh, c);
        if (!mesh.cell_live(c)) continue;
        // A 3D mesh has a region record for each region and layer; the list holds the script's.
        const int32_t listed_as =
            mesh.dimension == 3 ? d.base_region(mesh.CELLREG[c]) : mesh.CELLREG[c];
        if (spec.regions.length() > 0 && !spec.regions.find(listed_as)) continue;
        bool marked = false;
        if (mesh.dimension == 1) {
            record.eleng += mesh.POS[mesh.NODIX(c, 1)].distance(mesh.POS[mesh.NODIX(c, 2)]);
            marked = true;
        } else if (mesh.dimension == 3) {
            marked = tet_on_loop(d, mesh, c, edges);
            if (marked)
                record.eleng += mesh.POS[mesh.NODIX(c, 3)].distance(mesh.POS[mesh.NODIX(c, 4)]);
        } else {
            for (int32_t s = 1; s <= 3; ++s) {
                const int32_t e = mesh.BDID(c, s);
                if (!on_loop(edges, e)) continue;
                const edgerec &r = d.edge_list[e];
                const dpoint3 &a = mesh.POS[mesh.NODIX(c, rot[s][2])];
                const dpoint3 &b = mesh.POS[mesh.NODIX(c, rot[s][3])];
                bool accepted = spec.regions.length() > 0;
                // An edge with the cell's region on one side and nothing or the same region on
                // the other.
                const int32_t region = mesh.CELLREG[c];
                const bool own_left = r.left_region == region, own_right = r.right_region == region;
                if ((own_left && (r.right_region == 0 || own_right)) ||
                    (own_right && r.left_region == 0))
                    accepted = true;
                if (!accepted) {
                    const dpoint3 &j1 = d.joints[r.first].position,
                                  &j2 = d.joints[r.second].position;
                    const double along = (b.x - a.x) * (j2.x - j1.x) + (b.y - a.y) * (j2.y - j1.y);
                    const int32_t sense = loop_sense(d, spec.loop, e);
                    accepted = (along > 0 && sense > 0) || (along < 0 && sense < 0);
                }
                if (!accepted) continue;
                record.eleng += a.distance(b);
                marked = true;
            }
        }
        if (!marked) continue;
        record.marked_cells.set(c);
        for (int32_t k = 1; k <= mesh.nodes_per_cell; ++k)
            record.marked_nodes.set(mesh.NODIX(c, k));
    }
    return first;
}

void refine_loop(plotbasestate &record, double limit) {
    traced trace("plotbase1::refine_loop");
    plotmesh &copy = *record.pmesh;
    const std::vector<int32_t> edges = loop_edges(record);
    int32_t deleted = 0;
    // Like every other refinement of a plot mesh, at most ten passes; a limit of 0 or less
    // (no sample count) splits nothing and only drops the cells off the loop.
    for (int32_t pass = 1; pass <= max_refine_passes; ++pass) {
        int32_t splits = 0;
        const int32_t count = copy.NCELLS;
        for (int32_t c = 1; c <= count; ++c) {
            poll_every(copy, c);
            if (!copy.cell_live(c)) continue;
            const double length = loop_side_length(record, copy, c, edges);
            if (length == 0) {
                copy.delete_cell(c);
                ++deleted;
            } else if (limit > 0 && length > limit) {
                corerefine::split_cell(copy, c);
                ++splits;
            }
        }
        if (splits == 0) break;
    }
    if (deleted == 0) return;
    copy.compress_cells();
    copy.compress_nodes();
}

void loop_mesh(plotbasestate &record, int32_t first_edge, double cellsize) {
    traced trace("plotbase1::loop_mesh");
    plotmesh &copy = *record.pmesh;
    const domain &d = loop_domain(record);
    const std::vector<int32_t> edges = loop_edges(record);
    record.pmesh1 = std::make_unique<plotmesh>(basisfun::lin2, nullptr);
    plotmesh &line = *record.pmesh1;
    line.space_dim = record.refmesh->dimension;
    record.path_marks.resize(0, -1);
    record.path_vertices.resize(0, -1);
    record.cellsize = cellsize;
    record.fitbox = empty_range();
    int32_t edge = std::abs(first_edge);
    if (edge < 1 || edge > d.edge_list.count || copy.NODES == 0) {
        record.pmesh = std::move(record.pmesh1);
        return;
    }
    const edgerec &head = d.edge_list[edge];
    const int32_t start_joint = first_edge > 0 ? head.first : head.second;
    const compmesh &mesh = *record.refmesh;
    dpoint3 joint_at = d.joints[start_joint].position;
    if (start_joint <= mesh.JOINTNODE.length() && mesh.JOINTNODE[start_joint] > 0)
        joint_at = mesh.POS[mesh.JOINTNODE[start_joint]];
    int32_t start = 0;
    double nearest = 1e300;
    for (int32_t n = 1; n <= copy.NODES; ++n) {
        if (!copy.node_live(n)) continue;
        const double distance = copy.POS[n].distance(joint_at);
        if (distance < nearest) {
            nearest = distance;
            start = n;
        }
    }
    std::vector<bool> visited(size_t(copy.NODES) + 1, false);
    int32_t last_node = line.new_node(dpoint3{0, 0, 0}, 0);
    line.SRCPOS[last_node] = copy.SRCPOS[start];
    record.path_marks.append(last_node);
    record.path_vertices.append(last_node);
    plotbase1::boxer1(record, 0, line.SRCPOS[last_node]);
    visited[size_t(start)] = true;
    int32_t current = start, previous_line = 0;
    lvector neighbours;
    for (;;) {
        // Walk the loop node by node: an unvisited node on the current edge, or the joint that
        // leads on to the loop's next edge.
        copy.node_nabors(neighbours, current);
        int32_t next = 0, last_joint = 0, last_seen = 0;
        for (int32_t k = 1; k <= neighbours.length() && next == 0; ++k) {
            const int32_t n = neighbours[k];
            if (n == current || visited[size_t(n)]) continue;
            last_seen = n;
            const int32_t kind = copy.NODEKIND[n], index = copy.KINDEX[n];
            if (kind == meshbits::edge && index == edge) {
                next = n;
            } else if (kind == meshbits::joint) {
                const edgerec &r = d.edge_list[edge];
                if (r.first == index || r.second == index) {
                    next = n;
                    const lvector &met = d.joints[index].edge_list;
                    for (int32_t j = 1; j <= met.length(); ++j)
                        if (met[j] != edge && on_loop(edges, met[j])) {
                            edge = met[j];
                            break;
                        }
                } else {
                    last_joint = n;
                }
            }
        }
        if (next == 0) next = last_joint;
        if (next == 0 && copy.dimension == 1) next = last_seen;
        if (next == 0) break;
        visited[size_t(next)] = true;
        const int32_t shared = copy.common_cell(current, next);
        const int32_t region = shared > 0 ? copy.CELLREG[shared] : 0;
        const int32_t material = shared > 0 ? copy.CELLMAT[shared] : 0;
        const int32_t source = shared > 0 ? copy.SRCCELL[shared] : 0;
        if (copy.NODEKIND[current] == meshbits::joint && current != start) {
            // A corner: a node of its own starts the next side, and the start may be reached
            // again.
            const int32_t corner = line.new_node(line.POS[last_node], material);
            line.SRCPOS[corner] = copy.SRCPOS[current];
            record.path_marks.append(corner);
            record.path_vertices.append(corner);
            last_node = corner;
            visited[size_t(start)] = false;
        }
        const double x = line.POS[last_node].x + copy.POS[next].distance(copy.POS[current]);
        const int32_t node = line.new_node(dpoint3{x, 0, 0}, material);
        line.SRCPOS[node] = copy.SRCPOS[next];
        const int32_t c = line.new_cell(region);
        line.set_line_nodes(c, last_node, node);
        line.new_nodecell(last_node, c);
        line.new_nodecell(node, c);
        line.CELLMAT[c] = material;
        line.SRCCELL[c] = source;
        line.NABOR(c, 1) = 0;
        line.NABOR(c, 2) = previous_line;
        if (previous_line > 0) line.NABOR(previous_line, 1) = c;
        previous_line = c;
        plotbase1::boxer1(record, x, line.SRCPOS[node]);
        last_node = node;
        current = next;
    }
    record.path_marks.append(last_node);
    record.path_vertices.append(last_node);
    line.PATHMARK.resize(line.NODES, line.NODES);
    line.PATHMARK.fill(0);
    for (int32_t c = 1; c <= line.NCELLS; ++c) {
        if (line.NABOR(c, 2) == 0) line.PATHMARK[line.NODIX(c, 1)] = 2;
        line.PATHMARK[line.NODIX(c, 2)] = line.NABOR(c, 1) == 0 ? 3 : 1;
    }
    record.pmesh = std::move(record.pmesh1);
}

} // namespace plotbase1
