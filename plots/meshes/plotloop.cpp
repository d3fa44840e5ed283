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
#include "expr/evaluation/element.h"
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

// The joints a signed loop edge is walked from and to.
int32_t start_joint(const domain &d, int32_t signed_edge) {
    const edgerec &r = d.edge_list[std::abs(signed_edge)];
    return signed_edge > 0 ? r.first : r.second;
}

int32_t end_joint(const domain &d, int32_t signed_edge) {
    const edgerec &r = d.edge_list[std::abs(signed_edge)];
    return signed_edge > 0 ? r.second : r.first;
}

// The loop's edges in the order they are walked, signed: as the script draws the loop, from its
// START (the split pieces of an edge in their place). A 3D domain holds a copy of the loop on
// each sheet, made from the same base loop; the first list that holds one of the collected
// edges gives the order. Without such a list the edges are chained by their joints, from the
// head that the chain of the last collected to the first leads to.
std::vector<int32_t> walking_order(const domain &d, int32_t loop,
                                   const std::vector<int32_t> &edges) {
    std::vector<int32_t> order;
    if (edges.empty()) return order;
    const int32_t sheet = d.edge_list[edges.front()].sheet;
    const int32_t base = loop >= 1 && loop <= d.loops.count ? d.loops[loop].base : 0;
    for (int32_t l = 1; l <= d.loops.count && order.empty(); ++l) {
        if (l != loop && (base == 0 || d.loops[l].base != base)) continue;
        const lvector &listed = d.loops[l].edge_list;
        for (int32_t k = 1; k <= listed.length(); ++k) {
            const int32_t e = std::abs(listed[k]);
            if (on_loop(edges, e) && d.edge_list[e].sheet == sheet) order.push_back(listed[k]);
        }
    }
    if (!order.empty()) return order;
    int32_t head = 0;
    for (auto it = edges.rbegin(); it != edges.rend(); ++it) {
        if (d.edge_list[*it].sheet != sheet) continue;
        if (head == 0 || d.edge_list[*it].second == d.edge_list[head].first) head = *it;
    }
    std::vector<bool> used(size_t(d.edge_list.count) + 1, false);
    for (int32_t signed_edge = head; signed_edge != 0;) {
        order.push_back(signed_edge);
        used[size_t(std::abs(signed_edge))] = true;
        const int32_t joint = end_joint(d, signed_edge);
        signed_edge = 0;
        for (int32_t candidate : edges) {
            if (used[size_t(candidate)]) continue;
            if (d.edge_list[candidate].first == joint) {
                signed_edge = candidate;
                break;
            }
            if (d.edge_list[candidate].second == joint) {
                signed_edge = -candidate;
                break;
            }
        }
    }
    return order;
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

// The live, unvisited vertex of the copy at the joint's node; 0 when the copy has none there.
int32_t joint_vertex(const domain &d, const compmesh &mesh, const plotmesh &copy, int32_t joint,
                     const std::vector<bool> &visited) {
    dpoint3 at = d.joints[joint].position;
    if (joint <= mesh.JOINTNODE.length() && mesh.JOINTNODE[joint] > 0)
        at = mesh.POS[mesh.JOINTNODE[joint]];
    int32_t found = 0;
    double nearest = 1e300;
    for (int32_t n = 1; n <= copy.NODES; ++n) {
        if (!copy.node_live(n) || visited[size_t(n)]) continue;
        const double distance = copy.POS[n].distance(at);
        if (distance < nearest) {
            nearest = distance;
            found = n;
        }
    }
    return found;
}

// The walk's next vertex from the current one along the loop edge: the first unvisited
// neighbour that is a node of the edge or a joint at its end (at such a joint the edge becomes
// the joint's next loop edge); failing that the last other joint seen, or in a 1D mesh the
// last neighbour seen. 0 for none.
int32_t next_vertex(const domain &d, const plotmesh &copy, const std::vector<int32_t> &edges,
                    int32_t current, int32_t &edge, const std::vector<bool> &visited) {
    lvector neighbours;
    copy.node_nabors(neighbours, current);
    int32_t last_joint = 0, last_seen = 0;
    for (int32_t k = 1; k <= neighbours.length(); ++k) {
        const int32_t n = neighbours[k];
        if (n == current || visited[size_t(n)]) continue;
        last_seen = n;
        const int32_t kind = copy.NODEKIND[n], index = copy.KINDEX[n];
        if (kind == meshbits::edge && index == edge) return n;
        if (kind != meshbits::joint) continue;
        const edgerec &r = d.edge_list[edge];
        if (r.first != index && r.second != index) {
            last_joint = n;
            continue;
        }
        const lvector &met = d.joints[index].edge_list;
        for (int32_t j = 1; j <= met.length(); ++j)
            if (met[j] != edge && on_loop(edges, met[j])) {
                edge = met[j];
                break;
            }
        return n;
    }
    if (last_joint > 0) return last_joint;
    return copy.dimension == 1 ? last_seen : 0;
}

// Where the walk takes up the loop again after the copy ends on the current edge: the start of
// the first later edge in the walking order that the copy holds, around to the order's start
// on a closed loop; it becomes the current edge. 0 when every edge after the current one up to
// an edge already walked lies beside no copied cell.
int32_t resume_vertex(const domain &d, const compmesh &mesh, const plotmesh &copy,
                      const std::vector<int32_t> &edges, const std::vector<int32_t> &order,
                      bool closed, int32_t &edge, const std::vector<bool> &walked,
                      std::vector<bool> &visited) {
    const int32_t count = int32_t(order.size());
    int32_t at = -1;
    for (int32_t k = 0; k < count && at < 0; ++k)
        if (std::abs(order[size_t(k)]) == edge) at = k;
    if (at < 0) return 0;
    const double tolerance = d.bounds.gridlock;
    for (int32_t step = 1; step < count; ++step) {
        const int32_t k = at + step;
        if (k >= count && !closed) return 0;
        const int32_t signed_edge = order[size_t(k % count)];
        const int32_t candidate = std::abs(signed_edge);
        if (walked[size_t(candidate)]) return 0;
        const int32_t joint = start_joint(d, signed_edge);
        const int32_t vertex = joint_vertex(d, mesh, copy, joint, visited);
        if (vertex == 0) continue;
        dpoint3 joint_at = d.joints[joint].position;
        if (joint <= mesh.JOINTNODE.length() && mesh.JOINTNODE[joint] > 0)
            joint_at = mesh.POS[mesh.JOINTNODE[joint]];
        if (copy.POS[vertex].distance(joint_at) > tolerance) continue;
        // The copy holds the joint; it holds the edge when the step from there goes along it,
        // to a node of the edge or to the joint at its other end.
        int32_t along = candidate;
        visited[size_t(vertex)] = true;
        const int32_t next = next_vertex(d, copy, edges, vertex, along, visited);
        visited[size_t(vertex)] = false;
        const edgerec &r = d.edge_list[candidate];
        const bool steps_along =
            next > 0 && (copy.NODEKIND[next] == meshbits::edge || copy.KINDEX[next] == r.first ||
                         copy.KINDEX[next] == r.second);
        if (!steps_along) continue;
        edge = candidate;
        return vertex;
    }
    return 0;
}

// The way along a side of the computational cell between two points on it, measured along the
// side as the cell's geometry curves it: the length the boundary integrals take. A straight
// cell, and points the cell does not hold, take the chord.
double side_length(const compmesh &mesh, int32_t cell, const dpoint3 &a, const dpoint3 &b) {
    const double chord = a.distance(b);
    if (chord == 0 || cell < 1 || cell > mesh.NCELLS || !mesh.cell_live(cell)) return chord;
    element e;
    mesh.cell_element(e, cell, mesh.basis, mesh.POS);
    if (!e.curved) return chord;
    locator at(e);
    const int32_t vertices = e.dimension + 1;
    double la[4], lb[4];
    at.locate_point(a);
    std::copy(at.local, at.local + 4, la);
    at.locate_point(b);
    std::copy(at.local, at.local + 4, lb);
    // A point off the cell by more than a sliver (the walk's chords across a curved side lie
    // that close to it) is not on its side.
    for (int32_t k = 0; k < vertices; ++k)
        if (!(la[k] > -0.01 && lb[k] > -0.01)) return chord;
    // Four-point Gauss-Legendre along the local segment, whose image is the way on the side.
    static const double nodes[4] = {0.0694318442029737, 0.3300094782075719, 0.6699905217924281,
                                    0.9305681557970263};
    static const double weights[4] = {0.1739274225687269, 0.3260725774312731, 0.3260725774312731,
                                      0.1739274225687269};
    double length = 0;
    for (int32_t q = 0; q < 4; ++q) {
        double point[4];
        for (int32_t k = 0; k < 4; ++k)
            point[k] = la[k] + nodes[q] * (lb[k] - la[k]);
        at.set_local(point);
        double speed2 = 0;
        for (int32_t i = 0; i < 3; ++i) {
            double v = 0;
            for (int32_t k = 0; k < e.dimension; ++k)
                v += at.jac[i][k] * (lb[k] - la[k]);
            speed2 += v * v;
        }
        length += weights[q] * std::sqrt(speed2);
    }
    return std::isfinite(length) ? length : chord;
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
    // The walk starts where the script starts the loop.
    const std::vector<int32_t> edges = loop_edges(record);
    const std::vector<int32_t> order = walking_order(d, spec.loop, edges);
    int32_t first = order.empty() ? 0 : order.front();
    // The first edge bordering a listed region, and the side the region lies on.
    if (spec.regions.length() > 0) {
        record.rightnormal = 1;
        first = 0;
        for (int32_t signed_edge : order) {
            const edgerec &r = d.edge_list[std::abs(signed_edge)];
            bool borders = mesh.dimension == 1;
            if (mesh.dimension == 3) borders = faces_in_regions(d, r, spec.regions);
            if (mesh.dimension == 2 && spec.regions.find(r.left_region)) {
                borders = true;
                if (signed_edge < 0) record.rightnormal = 0;
            } else if (mesh.dimension == 2 && spec.regions.find(r.right_region)) {
                borders = true;
                if (signed_edge > 0) record.rightnormal = 0;
            }
            if (!borders) continue;
            first = signed_edge;
            break;
        }
        if (first == 0) Thrower::parse_error_unplaced("No Edges on Requested Elevation");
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
    const compmesh &mesh = *record.refmesh;
    std::vector<bool> visited(size_t(copy.NODES) + 1, false);
    const int32_t start = joint_vertex(d, mesh, copy, start_joint(d, first_edge), visited);
    if (start == 0) {
        record.pmesh = std::move(record.pmesh1);
        return;
    }
    const std::vector<int32_t> order = walking_order(d, record.spec->loop, edges);
    const bool closed =
        !order.empty() && start_joint(d, order.front()) == end_joint(d, order.back());
    std::vector<bool> walked(size_t(d.edge_list.count) + 1, false);
    walked[size_t(edge)] = true;
    int32_t last_node = line.new_node(dpoint3{0, 0, 0}, 0);
    line.SRCPOS[last_node] = copy.SRCPOS[start];
    record.path_marks.append(last_node);
    record.path_vertices.append(last_node);
    plotbase1::boxer1(record, 0, line.SRCPOS[last_node]);
    visited[size_t(start)] = true;
    int32_t current = start, previous_line = 0;
    bool resumed = false;
    for (;;) {
        int32_t next = next_vertex(d, copy, edges, current, edge, visited);
        if (next == 0 && copy.dimension > 1) {
            // The loop goes on along edges that border no listed region: the walk takes up
            // again where it borders one, a piece of its own.
            const int32_t at =
                resume_vertex(d, mesh, copy, edges, order, closed, edge, walked, visited);
            if (at == 0) break;
            current = at;
            visited[size_t(current)] = true;
            resumed = true;
            continue;
        }
        if (next == 0) break;
        walked[size_t(edge)] = true;
        visited[size_t(next)] = true;
        const int32_t shared = copy.common_cell(current, next);
        const int32_t region = shared > 0 ? copy.CELLREG[shared] : 0;
        const int32_t material = shared > 0 ? copy.CELLMAT[shared] : 0;
        const int32_t source = shared > 0 ? copy.SRCCELL[shared] : 0;
        if (resumed) {
            // The previous piece ends where the loop left the listed regions, and this one
            // starts at the same distance: the distance counts the sides walked.
            record.path_marks.append(last_node);
            record.path_vertices.append(last_node);
            last_node = line.new_node(line.POS[last_node], material);
            line.SRCPOS[last_node] = copy.SRCPOS[current];
            record.path_marks.append(last_node);
            record.path_vertices.append(last_node);
            plotbase1::boxer1(record, line.POS[last_node].x, line.SRCPOS[last_node]);
            previous_line = 0;
            resumed = false;
            visited[size_t(start)] = false;
        } else if (copy.NODEKIND[current] == meshbits::joint && current != start) {
            // A corner: a node of its own starts the next side, and the start may be reached
            // again.
            const int32_t corner = line.new_node(line.POS[last_node], material);
            line.SRCPOS[corner] = copy.SRCPOS[current];
            record.path_marks.append(corner);
            record.path_vertices.append(corner);
            last_node = corner;
            visited[size_t(start)] = false;
        }
        const double x = line.POS[last_node].x +
                         side_length(mesh, source, copy.SRCPOS[current], copy.SRCPOS[next]);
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
