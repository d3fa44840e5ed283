// Straight path plot meshes: the selection of the cells a path crosses, their copy, and the
// walk through it that makes the line mesh.
#include "plots/meshes/plotbase1.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "baselib/geometry/dplane.h"
#include "baselib/geometry/point3ops.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/plotbase.h"
#include "expr/rewriting/metric.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh3.h"
#include "mesh/model/linearize.h"
#include "mesh/refinement/corerefine.h"
#include "plots/meshes/plotbase2.h"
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

dpoint3 minus(const dpoint3 &a, const dpoint3 &b) {
    return dpoint3{a.x - b.x, a.y - b.y, a.z - b.z};
}

double dot(const dpoint3 &a, const dpoint3 &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

dpoint3 along(const dpoint3 &origin, double distance, const dpoint3 &direction) {
    return dpoint3{origin.x + distance * direction.x, origin.y + distance * direction.y,
                   origin.z + distance * direction.z};
}

double plane_value(const double *coef, const dpoint3 &p) {
    return coef[1] * p.x + coef[2] * p.y + coef[3] * p.z + coef[4];
}

int32_t problem_dimension(const plotbasestate &record) {
    if (record.pdedat && record.pdedat->dimension > 0) return record.pdedat->dimension;
    return record.refmesh ? record.refmesh->dimension : 2;
}

// The tolerance within which the domain takes two points as one.
double point_tolerance(const plotbasestate &record) {
    const domain *d = record.refmesh ? record.refmesh->owner_domain : nullptr;
    return d ? d->bounds.gridlock : 0;
}

// The vertex count of a cell of the mesh.
int32_t vertex_count(const coremesh &mesh) {
    return mesh.dimension + 1;
}

// The measure a straight-path refinement compares: length, corner area or corner volume.
double cell_size_measure(const coremesh &mesh, int32_t cell) {
    const dpoint3 &p = mesh.POS[mesh.NODIX(cell, 1)], &q = mesh.POS[mesh.NODIX(cell, 2)];
    if (mesh.dimension == 1) return p.distance(q);
    const dpoint3 &r = mesh.POS[mesh.NODIX(cell, 3)];
    if (mesh.dimension == 2)
        return 0.5 * std::fabs((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
    return std::fabs(tet_volume(p, q, r, mesh.POS[mesh.NODIX(cell, 4)]));
}

// A new plot node of the line mesh at distance x along the path.
int32_t new_plot_node(plotmesh &line, double x, int32_t material, const dpoint3 &source) {
    const int32_t n = line.new_node(dpoint3{x, 0, 0}, material);
    line.NODEKIND[n] = 0;
    line.KINDEX[n] = material;
    line.SRCPOS[n] = source;
    return n;
}

// A new line cell from node a to node b, linked after the previous cell (0: a piece starts).
int32_t new_line_cell(plotmesh &line, int32_t a, int32_t b, int32_t region, int32_t material,
                      int32_t source, int32_t previous) {
    const int32_t c = line.new_cell(region);
    line.set_line_nodes(c, a, b);
    line.new_nodecell(a, c);
    line.new_nodecell(b, c);
    line.CELLMAT[c] = material;
    line.SRCCELL[c] = source;
    line.NABOR(c, 1) = 0;
    line.NABOR(c, 2) = previous;
    if (previous > 0) line.NABOR(previous, 1) = c;
    return c;
}

// The appended mark unless the list ends with it.
void append_mark(lvector &marks, int32_t node) {
    if (marks.length() > 0 && marks[marks.length()] == node) return;
    marks.append(node);
}

void clear_hits(plotbasestate &record) {
    record.sample_points.resize(0, -1);
    record.path_abscissae.resize(0, -1);
    record.sample_cells.resize(0, -1);
}

// The empty line mesh that a walk fills.
plotmesh &start_line_mesh(plotbasestate &record, double cellsize) {
    record.pmesh1 = std::make_unique<plotmesh>(basisfun::lin2, nullptr);
    record.pmesh1->space_dim = record.refmesh ? record.refmesh->dimension : 1;
    record.path_marks.resize(0, -1);
    record.path_vertices.resize(0, -1);
    record.cellsize = cellsize;
    return *record.pmesh1;
}

// PATHMARK of a straight path: 1, the first node of a piece 2, its last node 3.
void mark_pieces(plotmesh &line) {
    line.PATHMARK.resize(line.NODES, line.NODES);
    line.PATHMARK.fill(1);
    for (int32_t c = 1; c <= line.NCELLS; ++c) {
        if (line.NABOR(c, 2) == 0) line.PATHMARK[line.NODIX(c, 1)] = 2;
        if (line.NABOR(c, 1) == 0) line.PATHMARK[line.NODIX(c, 2)] = 3;
    }
}

// The line mesh replaces the copy.
void take_line_mesh(plotbasestate &record) {
    record.pmesh = std::move(record.pmesh1);
    clear_hits(record);
}

// Whether a side (face) of the copy that holds the node carries a boundary id and has a
// neighbour as `across` asks: none (the outline) or a cell (an interface).
bool on_boundary_side(const plotmesh &copy, int32_t node, bool across) {
    const lvector &cells = copy.NODECELLS[node];
    for (int32_t k = 1; k <= cells.length(); ++k) {
        const int32_t c = cells[k];
        const int32_t at = copy.node_index(c, node);
        for (int32_t s = 1; s <= copy.dimension + 1; ++s)
            if (s != at && (across ? copy.NABOR(c, s) > 0 : copy.NABOR(c, s) == 0) &&
                copy.BDID(c, s) != 0)
                return true;
    }
    return false;
}

// Whether the node lies on a side of the copy's outline that is a boundary of the domain (the
// sides trimming leaves open carry no boundary).
bool on_outline(const plotmesh &copy, int32_t node) {
    return on_boundary_side(copy, node, false);
}

// Whether the outline faces of a tetrahedral copy that hold the node all pass through the point
// (within a millionth of their size): moved there, the node drags no outline off its place. A
// path that runs in the outline (a boundary surface, or an interface whose other side the
// trimming took away) moves the outline's vertices along it.
bool in_outline_faces(const plotmesh &copy, int32_t node, const dpoint3 &point) {
    const lvector &cells = copy.NODECELLS[node];
    for (int32_t k = 1; k <= cells.length(); ++k) {
        const int32_t c = cells[k];
        const int32_t at = copy.node_index(c, node);
        for (int32_t s = 1; s <= 4; ++s) {
            if (s == at || copy.NABOR(c, s) != 0 || copy.BDID(c, s) == 0) continue;
            const int32_t *face = basisfun::tet_faces[s];
            const dpoint3 &a = copy.POS[copy.NODIX(c, face[1])];
            const dpoint3 ab = sub3(copy.POS[copy.NODIX(c, face[2])], a);
            const dpoint3 ac = sub3(copy.POS[copy.NODIX(c, face[3])], a);
            const dpoint3 normal = cross3(ab, ac);
            const double area = std::sqrt(dot3(normal, normal));
            const double size = std::sqrt(std::max(dot3(ab, ab), dot3(ac, ac)));
            if (area > 0 && std::fabs(dot3(normal, sub3(point, a))) > 1e-6 * size * area)
                return false;
        }
    }
    return true;
}

// Whether the node lies on a side (face) of the copy between two of its cells that carries a
// boundary id: an interface between regions or materials, or a feature line inside a region.
bool on_interface(const plotmesh &copy, int32_t node) {
    return on_boundary_side(copy, node, true);
}

// The longest side of the cell, which bounds how far a step through it may go.
double cell_extent(const plotmesh &copy, int32_t cell) {
    double most = 0;
    const int32_t vertices = copy.dimension + 1;
    for (int32_t i = 1; i <= vertices; ++i)
        for (int32_t j = i + 1; j <= vertices; ++j)
            most = std::max(most,
                            copy.POS[copy.NODIX(cell, i)].distance(copy.POS[copy.NODIX(cell, j)]));
    return most;
}

// Where the path crosses an interface side (face) of the copy at the vertex, ahead of the
// walk's point: the crossing nearest the walk's point. False when it crosses none.
bool interface_crossing(plotbasestate &record, const plotmesh &copy, int32_t vertex, double reach,
                        dpoint3 &point, double &distance) {
    parline3x &line = record.path_line;
    bool found = false;
    const lvector &cells = copy.NODECELLS[vertex];
    for (int32_t k = 1; k <= cells.length(); ++k) {
        const int32_t c = cells[k];
        const int32_t at = copy.node_index(c, vertex);
        for (int32_t s = 1; s <= copy.dimension + 1; ++s) {
            if (s == at || copy.NABOR(c, s) <= 0 || copy.BDID(c, s) == 0) continue;
            dpoint3 hit;
            double t;
            if (copy.dimension == 2) {
                if (!line.cut_segment(copy.POS[copy.NODIX(c, rot[s][2])],
                                      copy.POS[copy.NODIX(c, rot[s][3])], 1e-9))
                    continue;
                hit = line.hit;
                t = line.t;
            } else {
                const int32_t *face = basisfun::tet_faces[s];
                patchd patch;
                patch.set(copy.POS[copy.NODIX(c, face[1])], copy.POS[copy.NODIX(c, face[2])],
                          copy.POS[copy.NODIX(c, face[3])]);
                t = patch.hit_ray(line.origin, line.direction, reach, 1e-9, 0);
                if (!(t < reach)) continue;
                hit = patch.hitpoint;
            }
            if (!(t > record.edist) || (found && t >= distance)) continue;
            point = hit;
            distance = t;
            found = true;
        }
    }
    return found;
}

// The walk may not step more often than four times per cell of the copy: the vertex moves
// deform the copy, so strictly growing distances alone do not prove that it ends.
void count_step(int32_t &steps, int32_t limit) {
    if (++steps > limit) Thrower::internal_error("Path Walk Does Not End");
}

// The evaluator a path's ends are found with: the thread's first when it serves the problem,
// else the one given, bound to the problem.
evaluator &path_evaluator(pderec *problem, evaluator &own) {
    trvnTLS *tls = trvnTLS::current();
    if (tls && problem && tls->problem == problem) return tls->evaluators[0];
    if (problem) own.bind_problem(problem);
    return own;
}

// The time a path of the problem is found at now.
double path_time(pderec *problem) {
    evaluator own;
    return path_evaluator(problem, own).time;
}

} // namespace

namespace plotbase1 {

bool validate_1dplot_mesh(plotbasestate &record, compmesh &mesh) {
    traced trace("plotbase1::validate_1dplot_mesh");
    plotbase &spec = *record.spec;
    // A path whose ends move with the time is found again at each new time.
    const bool moved = spec.timed_path && path_time(mesh.problem) != record.path_time;
    if (spec.valid && !moved) return true;
    record.refmesh = &mesh;
    record.pdedat = mesh.problem;
    record.pmesh.reset();
    record.pmesh1.reset();
    record.fitbox = empty_range();
    // The path's end points and its axis.
    if (spec.fromto) {
        fromtopoints(record, spec.from_point, spec.to_point, spec.statement_location);
    } else if (problem_dimension(record) == 1) {
        double low = 1e300, high = -1e300;
        for (int32_t n = 1; n <= mesh.NODES; ++n) {
            if (!mesh.node_live(n)) continue;
            low = std::min(low, mesh.POS[n].x);
            high = std::max(high, mesh.POS[n].x);
        }
        record.edir = dpoint3{1, 0, 0};
        record.epoint1.x = low;
        record.epoint2.x = high;
        record.eleng = record.epoint1.distance(record.epoint2);
        record.fitbox.xmin = low;
        record.fitbox.xmax = high;
        record.fitbox.ymin = record.fitbox.ymax = 0;
        std::fill(spec.bounds, spec.bounds + 6, 0.0);
        spec.bounds[0] = low;
        spec.bounds[3] = high;
        record.axistag = 1;
    }
    if (spec.loop > 0)
        trace_loop(record);
    else
        skewer_cells(record);
    off_axis1(record);
    // The axis label: the coordinate the path runs along, else the distance along it.
    switch (record.axistag) {
    case 1:
    case 2:
    case 3: {
        const char *name = record.pdedat ? record.pdedat->coordinate_name(record.axistag) : nullptr;
        static const char *const plain[] = {"", "X", "Y", "Z"};
        record.axlabel.assign(name ? name : plain[record.axistag]);
        break;
    }
    case 9:
        break;
    default:
        record.axlabel.assign("Distance");
    }
    spec.valid = record.pmesh && record.pmesh->NODES > 1 ? 1 : 0;
    return spec.valid != 0;
}

void fromtopoints(plotbasestate &record, tree *from, tree *to, const textlocator &where) {
    traced trace("plotbase1::fromtopoints");
    pderec *problem = record.pdedat;
    const int32_t dimension = problem_dimension(record);
    evaluator own;
    evaluator &e = path_evaluator(problem, own);
    record.path_time = e.time;
    e.eval_point(record.epoint1, from, dimension);
    e.eval_point(record.epoint2, to, dimension);
    dpoint3 d = minus(record.epoint2, record.epoint1);
    record.eleng = std::sqrt(dot(d, d));
    if (!(record.eleng > 0)) Thrower::parse_error(where, "ZERO Length Plot Axis");
    d = dpoint3{d.x / record.eleng, d.y / record.eleng, d.z / record.eleng};
    record.edir = d;
    // A path nearly along x or y is labelled by that coordinate.
    if (std::fabs(d.x) > 0.95)
        record.axistag = 1;
    else if (std::fabs(d.y) > 0.95)
        record.axistag = 2;
    const dpoint3 &p1 = record.epoint1;
    if (dimension == 3) {
        // Plane p holds the path and the axis along which the path moves least.
        const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
        dpoint3 n;
        if (ax <= ay && ax <= az)
            n = dpoint3{0, d.z, -d.y};
        else if (ay <= ax && ay <= az)
            n = dpoint3{-d.z, 0, d.x};
        else
            n = dpoint3{d.y, -d.x, 0};
        const double length = std::sqrt(dot(n, n));
        n = dpoint3{n.x / length, n.y / length, n.z / length};
        record.pcoef[1] = n.x;
        record.pcoef[2] = n.y;
        record.pcoef[3] = n.z;
        record.pcoef[4] = -dot(n, p1);
        if (az > 0.95) record.axistag = 3;
        const dpoint3 m{d.y * n.z - d.z * n.y, d.z * n.x - d.x * n.z, d.x * n.y - d.y * n.x};
        record.qcoef[1] = m.x;
        record.qcoef[2] = m.y;
        record.qcoef[3] = m.z;
        record.qcoef[4] = -dot(m, p1);
        return;
    }
    // In 2D the path is the line of normal (d.y, -d.x) through its start.
    record.pcoef[1] = d.y;
    record.pcoef[2] = -d.x;
    record.pcoef[3] = 0;
    record.pcoef[4] = -(d.y * p1.x - d.x * p1.y);
}

double elevation_project(const plotbasestate &record, const dpoint3 &point) {
    return dot(minus(point, record.epoint1), record.edir);
}

bool cut_cell(const plotbasestate &record, const coremesh &mesh, int32_t cell, double tolerance) {
    const int32_t vertices = vertex_count(mesh);
    auto straddles = [&](const double *coef) {
        int32_t above = 0, below = 0;
        for (int32_t k = 1; k <= vertices; ++k) {
            const double p = plane_value(coef, mesh.POS[mesh.NODIX(cell, k)]);
            above += p >= -tolerance;
            below += p < tolerance;
        }
        return above >= 1 && below >= 1;
    };
    if (!straddles(record.pcoef)) return false;
    if (mesh.dimension == 3 && !straddles(record.qcoef)) return false;
    bool reaches_start = false, reaches_end = false;
    for (int32_t k = 1; k <= vertices; ++k) {
        const double s = elevation_project(record, mesh.POS[mesh.NODIX(cell, k)]);
        reaches_start |= s >= -tolerance;
        reaches_end |= s <= tolerance + record.eleng;
    }
    return reaches_start && reaches_end;
}

void trim1(plotbasestate &record, double tolerance) {
    traced trace("plotbase1::trim1");
    plotmesh &copy = *record.pmesh;
    int32_t deleted = 0;
    for (int32_t c = 1; c <= copy.NCELLS; ++c) {
        if (copy.cell_live(c) && !cut_cell(record, copy, c, tolerance)) {
            copy.delete_cell(c);
            ++deleted;
        }
        poll_every(copy, c);
    }
    if (deleted == 0) return;
    copy.compress_cells();
    copy.compress_nodes();
}

void map_lineplot_cells(plotbasestate &record) {
    traced trace("plotbase1::map_lineplot_cells");
    const plotbase &spec = *record.spec;
    compmesh &mesh = *record.refmesh;
    record.marked_cells.create(mesh.NCELLS, mesh.NCELLS);
    record.marked_cells.clear_all();
    record.marked_nodes.create(mesh.NODES, mesh.NODES);
    record.marked_nodes.clear_all();
    const domain *d = mesh.owner_domain;
    const double tolerance = point_tolerance(record);
    const double low_x = std::min(record.epoint1.x, record.epoint2.x);
    const double high_x = std::max(record.epoint1.x, record.epoint2.x);
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        poll_every(mesh, c);
        if (!mesh.cell_live(c)) continue;
        const int32_t region = mesh.CELLREG[c];
        // A 3D mesh has a region record for each region and layer; the list holds the script's.
        const int32_t listed_as = mesh.dimension == 3 && d ? d->base_region(region) : region;
        if (spec.regions.length() > 0 && !spec.regions.find(listed_as)) continue;
        if (spec.layers.length() > 0) {
            const int32_t layer =
                d && region >= 1 && region <= d->regions.count ? d->regions[region].layer : 0;
            if (!spec.layers.find(layer)) continue;
        }
        bool crossed;
        if (mesh.dimension == 1)
            crossed =
                mesh.POS[mesh.NODIX(c, 2)].x >= low_x && mesh.POS[mesh.NODIX(c, 1)].x <= high_x;
        else
            crossed = cut_cell(record, mesh, c, tolerance);
        if (!crossed) continue;
        record.marked_cells.set(c);
        for (int32_t k = 1; k <= mesh.nodes_per_cell; ++k)
            record.marked_nodes.set(mesh.NODIX(c, k));
    }
}

void boxer1(plotbasestate &record, double distance, const dpoint3 &source) {
    double value;
    switch (record.axistag) {
    case 0:
        value = distance;
        break;
    case 1:
    case 9:
        value = source.x;
        break;
    case 2:
        value = source.y;
        break;
    case 3:
        value = source.z;
        break;
    default:
        Thrower::internal_error("Illegal Axis Tag");
    }
    record.fitbox.xmin = std::min(record.fitbox.xmin, value);
    record.fitbox.xmax = std::max(record.fitbox.xmax, value);
}

void skewer_cells(plotbasestate &record) {
    traced trace("plotbase1::skewer_cells");
    const plotbase &spec = *record.spec;
    map_lineplot_cells(record);
    record.copy_pmesh(false);
    plotmesh &copy = *record.pmesh;
    if (copy.NODES == 0) return;
    // Without refinement the path is the copy's x extent.
    if (!spec.sampled) {
        int32_t low = 1, high = 1;
        for (int32_t n = 2; n <= copy.NODES; ++n) {
            if (copy.POS[n].x < copy.POS[low].x) low = n;
            if (copy.POS[n].x > copy.POS[high].x) high = n;
        }
        record.epoint1 = copy.POS[low];
        record.epoint2 = copy.POS[high];
        record.edir = minus(record.epoint2, record.epoint1);
        record.pcoef[1] = 1;
    }
    record.cellsize = record.epoint2.distance(record.epoint1) / copy.NODES;
    double tolerance = 0.01 * record.cellsize;
    // Sampled at the points asked for, the cell size follows their spacing.
    const int32_t npointx = spec.points[0];
    if (spec.sampled && npointx > 0) {
        const double order = basisfun::basis_order[copy.basis];
        const double e = 2 * order * record.eleng / npointx;
        record.cellsize = e / order;
        tolerance = 0.01 * e / order;
        double limit = e;
        if (copy.dimension == 2) limit = 1.6 * 0.21650635 * e * e;
        if (copy.dimension == 3) limit = 2 * 0.11785 * e * e * e;
        for (int32_t pass = 1; pass <= max_refine_passes; ++pass) {
            int32_t splits = 0;
            const int32_t count = copy.NCELLS;
            for (int32_t c = 1; c <= count; ++c) {
                poll_every(copy, c);
                if (!copy.cell_live(c) || cell_size_measure(copy, c) <= limit) continue;
                if (copy.dimension == 1)
                    corerefine::split_line(copy, c);
                else if (copy.dimension == 2)
                    corerefine::split_tri(copy, c, 1);
                else
                    corerefine::split_tet(copy, c);
                ++splits;
            }
            if (record.refmesh->dimension > 1) trim1(record, tolerance);
            if (splits == 0) break;
        }
    }
    linearize(copy);
    if (spec.sampled) trim1(record, tolerance);
    if (copy.dimension == 1)
        line_mesh1(record, record.cellsize);
    else
        line_mesh(record, record.cellsize);
}

void line_intersections(plotbasestate &record, double cellsize) {
    traced trace("plotbase1::line_intersections");
    plotmesh &copy = *record.pmesh;
    record.path_line.set(record.epoint1, record.epoint2);
    record.path_line.tmin = 1e300;
    record.path_line.tmax = -1e300;
    clear_hits(record);
    const int32_t sides = copy.dimension + 1;
    const double reach = 2 * cellsize + record.eleng;
    for (int32_t c = 1; c <= copy.NCELLS; ++c) {
        poll_every(copy, c);
        if (!copy.cell_live(c)) continue;
        for (int32_t s = 1; s <= sides; ++s)
            if (copy.NABOR(c, s) == 0) hit_face(record, c, s, entries, reach);
    }
    // Sort by distance; a group of hits within a thousandth of the cell size of its first is
    // one entry (a path through a boundary vertex meets both sides there), represented by its
    // last member that lies in its own cell, else by its first.
    const int32_t count = record.path_abscissae.length();
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return record.path_abscissae[a] < record.path_abscissae[b];
    });
    dpoint3vector points;
    dvector distances;
    lvector tags;
    size_t at = 0;
    while (at < order.size()) {
        const double first = record.path_abscissae[order[at]];
        size_t end = at + 1;
        while (end < order.size() && record.path_abscissae[order[end]] - first <= 0.001 * cellsize)
            ++end;
        int32_t chosen = order[at];
        if (end - at > 1)
            for (size_t k = at; k < end; ++k) {
                const int32_t h = order[k];
                if (copy.in_cell(record.sample_cells[h] / 16, record.sample_points[h]) < 1e-6)
                    chosen = h;
            }
        points.append(record.sample_points[chosen]);
        distances.append(record.path_abscissae[chosen]);
        tags.append(record.sample_cells[chosen]);
        at = end;
    }
    record.sample_points.assign(points);
    record.path_abscissae.assign(distances);
    record.sample_cells.assign(tags);
}

bool hit_face(plotbasestate &record, int32_t cell, int32_t side, int32_t mode, double reach) {
    plotmesh &copy = *record.pmesh;
    if (side < 1 || side > copy.dimension + 1) return false;
    parline3x &line = record.path_line;
    dpoint3 point;
    double distance = 0, product = 0;
    if (copy.dimension == 2) {
        const dpoint3 &a = copy.POS[copy.NODIX(cell, rot[side][2])];
        const dpoint3 &b = copy.POS[copy.NODIX(cell, rot[side][3])];
        // (dy, -dx) points out of a counter-clockwise cell.
        product = (b.y - a.y) * record.edir.x - (b.x - a.x) * record.edir.y;
        if (mode == entries && !(product < 0)) return false;
        if (mode == exits && !(product > 0)) return false;
        if (!line.cut_segment(a, b, 0.01)) return false;
        point = line.hit;
        distance = line.t;
    } else if (copy.dimension == 3) {
        const int32_t *face = basisfun::tet_faces[side];
        patchd patch;
        patch.set(copy.POS[copy.NODIX(cell, face[1])], copy.POS[copy.NODIX(cell, face[2])],
                  copy.POS[copy.NODIX(cell, face[3])]);
        // The face normals of the table point into the cell.
        product = -dot(patch.N, record.edir);
        if (mode == entries && !(product < 0)) return false;
        if (mode == exits && !(product > 0)) return false;
        distance = patch.hit_ray(line.origin, line.direction, reach, 0.001, 0);
        if (!(distance < reach)) return false;
        point = patch.hitpoint;
    } else {
        const dpoint3 &end = copy.POS[copy.NODIX(cell, side)];
        const dpoint3 &other = copy.POS[copy.NODIX(cell, 3 - side)];
        dpoint3 direction = minus(end, other);
        const double length = std::sqrt(dot(direction, direction));
        if (length > 0)
            direction = dpoint3{direction.x / length, direction.y / length, direction.z / length};
        product = dot(direction, record.edir);
        if (mode == entries && !(product < 0)) return false;
        if (mode == exits && !(product > 0)) return false;
        point = end;
        distance = elevation_project(record, end);
    }
    const int32_t tag = cell * 16 + side * 2 + (mode == crossings && product > 0 ? 1 : 0);
    record.sample_points.append(point);
    record.path_abscissae.append(distance);
    record.sample_cells.append(tag);
    return true;
}

int32_t line_start(plotbasestate &record, const dpoint3 &point, double distance, int32_t tag,
                   bool first, int32_t &cell) {
    traced trace("plotbase1::line_start");
    plotmesh &copy = *record.pmesh;
    plotmesh &line = *record.pmesh1;
    // An entry behind the walk's point is passed over, and so is one at or past the
    // path's end, which would start a piece beyond it.
    const double b = 0.01 * record.cellsize;
    if (!first && distance < record.edist - b) return 0;
    if (distance > record.eleng - b) return 0;
    dpoint3 start = point;
    cell = tag / 16;
    if (record.edist > distance + b) {
        // The entry lies behind the path's start: the start lies inside the mesh, unless the
        // finder finds no cell that holds it (a start in a hole), when this entry is passed.
        start = along(record.epoint1, record.edist, record.edir);
        element e;
        e.set_basis(copy.basis);
        locator at(e);
        at.global = start;
        copy.finder.clear();
        finder::build_finder(copy.finder, copy, 0);
        const int32_t found = finder::find_cell(copy.finder, at, 1e-6);
        if (found <= 0) return 0;
        if (copy.in_cell(found, start) >= 1e-6) Thrower::internal_error("Can't find start point!");
        cell = found;
    } else if (first && distance < record.edist) {
        // An entry a hair before the start, within the tolerance, is where the mesh meets the
        // start point: the path starts at its start point, at distance 0, in the entry's cell.
        start = along(record.epoint1, record.edist, record.edir);
    } else {
        record.edist = distance;
    }
    // The cell's vertex nearest the entry point starts the walk.
    int32_t vertex = 0;
    double nearest = 1e300;
    for (int32_t k = 1; k <= vertex_count(copy); ++k) {
        const int32_t v = copy.NODIX(cell, k);
        const double d = copy.POS[v].distance(start);
        if (d < nearest) {
            nearest = d;
            vertex = v;
        }
    }
    copy.POS[vertex] = start;
    copy.SRCPOS[vertex] = start;
    boxer1(record, record.edist, start);
    const int32_t node = new_plot_node(line, record.edist, copy.CELLMAT[cell], start);
    record.path_marks.append(node);
    if (node == 1) record.path_vertices.append(1);
    return vertex;
}

void walk_line(plotbasestate &record, int32_t vertex, int32_t cell) {
    traced trace("plotbase1::walk_line");
    plotmesh &copy = *record.pmesh;
    plotmesh &line = *record.pmesh1;
    // Exits past the path's end are clipped to it, so that a path ending inside the mesh ends
    // at its length: on a 3D face the reach takes in every face of the copy.
    const dbox &extent = copy.bounds;
    const double reach = record.eleng + 0.01 * record.cellsize + extent.min.distance(extent.max);
    const int32_t step_limit = 4 * std::max(copy.NCELLS, 1);
    int32_t steps = 0;
    int32_t previous_region = copy.CELLREG[cell];
    int32_t previous_line = 0;
    int32_t last_node = line.NODES;
    int32_t v = vertex;
    for (;;) {
        count_step(steps, step_limit);
        // The cell faces the path leaves through, around the vertex.
        clear_hits(record);
        const lvector &fan = copy.NODECELLS[v];
        for (int32_t k = 1; k <= fan.length(); ++k) {
            const int32_t c = fan[k];
            if (copy.cell_live(c)) hit_face(record, c, copy.node_index(c, v), exits, reach);
        }
        // The farthest exit ahead, in the region of the previous step first.
        int32_t best = 0;
        for (int32_t pass = 1; pass <= 2 && best == 0; ++pass)
            for (int32_t h = 1; h <= record.path_abscissae.length(); ++h) {
                const double d = record.path_abscissae[h];
                if (!(d > record.edist)) continue;
                if (pass == 1 && copy.CELLREG[record.sample_cells[h] / 16] != previous_region)
                    continue;
                if (best == 0 || d > record.path_abscissae[best]) best = h;
            }
        if (best == 0) {
            append_mark(record.path_marks, last_node);
            return;
        }
        const int32_t crossed = record.sample_cells[best] / 16;
        const int32_t side = (record.sample_cells[best] % 16) / 2;
        dpoint3 exit_point = record.sample_points[best];
        double exit = record.path_abscissae[best];
        // A vertex of the exit side moves onto the exit point.
        int32_t moved;
        if (copy.dimension == 2) {
            const int32_t a = copy.NODIX(crossed, rot[side][2]);
            const int32_t b = copy.NODIX(crossed, rot[side][3]);
            const dpoint3 da = minus(copy.POS[a], exit_point), db = minus(copy.POS[b], exit_point);
            moved = dot(da, da) < dot(db, db) ? a : b;
            // A vertex of the domain's outline stays on it when the exit is not at the vertex
            // and the side's other end is free: moved, it would drag the outline onto the path
            // and end the piece short of the boundary.
            const int32_t other = moved == a ? b : a;
            const dpoint3 side_vector = minus(copy.POS[b], copy.POS[a]);
            const double near2 = std::min(dot(da, da), dot(db, db));
            if (near2 > 1e-12 * dot(side_vector, side_vector) && on_outline(copy, moved) &&
                !on_outline(copy, other))
                moved = other;
        } else {
            const int32_t *face = basisfun::tet_faces[side];
            const int32_t f1 = copy.NODIX(crossed, face[1]), f2 = copy.NODIX(crossed, face[2]),
                          f3 = copy.NODIX(crossed, face[3]);
            const double d12 = segment_distance3(exit_point, copy.POS[f1], copy.POS[f2]);
            const double d23 = segment_distance3(exit_point, copy.POS[f2], copy.POS[f3]);
            const double d31 = segment_distance3(exit_point, copy.POS[f3], copy.POS[f1]);
            int32_t u = f1, w = f2;
            if (d23 < d12 && d23 < d31) {
                u = f2;
                w = f3;
            } else if (d31 < d12) {
                u = f3;
                w = f1;
            }
            // On a tie the end later in the face's vertex list.
            const double du = copy.POS[u].distance(exit_point),
                         dw = copy.POS[w].distance(exit_point);
            const bool later_w = (u == f3 && w == f1) ? false : true;
            if (du < dw)
                moved = u;
            else if (dw < du)
                moved = w;
            else
                moved = later_w ? w : u;
            // As in 2D, a vertex of the outline stays on it while another vertex of the face
            // is free; the nearest free one moves instead. An exit in the outline's own faces
            // moves the vertex along them: a free vertex moved there would flatten its cells
            // and end the path in the face.
            const double near = copy.POS[moved].distance(exit_point);
            if (near > 1e-6 * std::max(d12, std::max(d23, d31)) && on_outline(copy, moved) &&
                !in_outline_faces(copy, moved, exit_point)) {
                int32_t free_vertex = 0;
                for (int32_t f : {f1, f2, f3})
                    if (!on_outline(copy, f) &&
                        (free_vertex == 0 || copy.POS[f].distance(exit_point) <
                                                 copy.POS[free_vertex].distance(exit_point)))
                        free_vertex = f;
                if (free_vertex > 0) moved = free_vertex;
            }
        }
        // A vertex of an interface moved off it would move the place where the path passes
        // into the other material: when the path leaves through a side (face) beside such a
        // vertex, the vertex slides along the interface to where the path crosses it, and
        // the step ends there.
        if (copy.BDID(crossed, side) == 0 && copy.POS[moved].distance(exit_point) > 0 &&
            on_interface(copy, moved)) {
            dpoint3 crossing;
            double at = 0;
            const double most = cell_extent(copy, crossed);
            if (interface_crossing(record, copy, moved, reach, crossing, at) && at > record.edist &&
                std::fabs(at - exit) <= most) {
                exit_point = crossing;
                exit = at;
            }
        }
        const int32_t material = copy.CELLMAT[crossed];
        if (previous_line > 0 && line.CELLMAT[previous_line] != material) {
            // Both materials' values at the interface: a second node at the same place.
            last_node =
                new_plot_node(line, line.POS[last_node].x, material, line.SRCPOS[last_node]);
            record.path_marks.append(last_node);
        }
        const bool clipped = exit >= record.eleng;
        dpoint3 end_point = exit_point;
        if (clipped) {
            exit = record.eleng;
            end_point = along(record.epoint1, record.eleng, record.edir);
        }
        const int32_t node = new_plot_node(line, exit, material, end_point);
        previous_line = new_line_cell(line, last_node, node, copy.CELLREG[crossed], material,
                                      copy.SRCCELL[crossed], previous_line);
        last_node = node;
        copy.POS[moved] = exit_point;
        record.edist = exit;
        record.emax = exit;
        boxer1(record, exit, end_point);
        previous_region = copy.CELLREG[crossed];
        v = moved;
        // The path ends here; a walk on would only repeat its end.
        if (clipped) {
            append_mark(record.path_marks, last_node);
            return;
        }
    }
}

void line_mesh(plotbasestate &record, double cellsize) {
    traced trace("plotbase1::line_mesh");
    plotmesh &line = start_line_mesh(record, cellsize);
    record.fitbox = empty_range();
    line_intersections(record, cellsize);
    dpoint3vector points;
    dvector distances;
    lvector tags;
    points.assign(record.sample_points);
    distances.assign(record.path_abscissae);
    tags.assign(record.sample_cells);
    // Walk the path from each place it enters the mesh.
    record.pmesh->find_bounds();
    record.edist = 0;
    for (int32_t i = 1; i <= distances.length(); ++i) {
        int32_t cell = 0;
        const int32_t vertex = line_start(record, points[i], distances[i], tags[i], i == 1, cell);
        if (vertex > 0) walk_line(record, vertex, cell);
    }
    record.path_vertices.append(line.NODES);
    mark_pieces(line);
    take_line_mesh(record);
}

void line_mesh1(plotbasestate &record, double cellsize) {
    traced trace("plotbase1::line_mesh1");
    plotmesh &copy = *record.pmesh;
    plotmesh &line = start_line_mesh(record, cellsize);
    dpoint3 d = minus(record.epoint2, record.epoint1);
    const double length = std::sqrt(dot(d, d));
    if (length > 0) d = dpoint3{d.x / length, d.y / length, d.z / length};
    record.edir = d;
    dvector s;
    s.resize(copy.NODES, copy.NODES);
    int32_t current = 0;
    for (int32_t n = 1; n <= copy.NODES; ++n) {
        s[n] = elevation_project(record, copy.POS[n]);
        if (copy.NODECELLS[n].length() > 0 && (current == 0 || s[n] < s[current])) current = n;
    }
    if (current == 0) {
        take_line_mesh(record);
        return;
    }
    const int32_t step_limit = 4 * std::max(copy.NCELLS, 1);
    int32_t steps = 0;
    // The other node of a cell.
    auto other_node = [&](int32_t c, int32_t n) {
        return copy.NODIX(c, 1) == n ? copy.NODIX(c, 2) : copy.NODIX(c, 1);
    };
    // The next node along increasing s and the cell stepped through; 0 at the chain's end.
    auto step = [&](int32_t n, int32_t &through) {
        const lvector &cells = copy.NODECELLS[n];
        if (cells.length() == 0) return 0;
        const int32_t c1 = cells[1];
        if (s[other_node(c1, n)] > s[n]) {
            through = c1;
            return other_node(c1, n);
        }
        if (cells.length() > 1) {
            const int32_t c2 = cells[2];
            through = c2;
            return other_node(c2, n);
        }
        // A node with one cell: across a material interface to the node at the same place.
        for (int32_t k : {2, 1}) {
            const int32_t link = copy.NABOR(c1, k);
            if (link >= 0) continue;
            const int32_t c = -link;
            for (int32_t j = 1; j <= 2; ++j)
                if (s[copy.NODIX(c, j)] == s[n]) {
                    through = c;
                    return copy.NODIX(c, j);
                }
        }
        return 0;
    };
    int32_t first;
    if (s[current] < 0) {
        int32_t a = current, through = 0;
        int32_t b = step(a, through);
        while (b > 0 && s[b] < 0) {
            count_step(steps, step_limit);
            a = b;
            b = step(a, through);
        }
        if (b == 0) {
            take_line_mesh(record);
            return;
        }
        const double w = std::fabs(s[a]) / (s[b] - s[a]);
        const dpoint3 &pa = copy.POS[a], &pb = copy.POS[b];
        const dpoint3 spot{(1 - w) * pa.x + w * pb.x, (1 - w) * pa.y + w * pb.y,
                           (1 - w) * pa.z + w * pb.z};
        first = new_plot_node(line, 0, 0, spot);
        // The walk goes on from a, so that its first step reaches b.
        current = a;
    } else {
        first = new_plot_node(line, s[current], 0, copy.SRCPOS[current]);
    }
    record.edist = 0;
    record.path_marks.append(first);
    record.path_vertices.append(first);
    boxer1(record, 0, line.SRCPOS[first]);
    int32_t last_node = first, previous_line = 0;
    for (;;) {
        count_step(steps, step_limit);
        int32_t through = 0;
        const int32_t next = step(current, through);
        if (next == 0) break;
        // A path that ends inside the cell ends at its end point, as it begins at its start
        // point: the cell's far node lies beyond the path.
        const bool beyond = s[next] > length && s[next] > s[current];
        int32_t node;
        if (beyond) {
            const double w = (length - s[current]) / (s[next] - s[current]);
            const dpoint3 &pa = copy.POS[current], &pb = copy.POS[next];
            const dpoint3 spot{(1 - w) * pa.x + w * pb.x, (1 - w) * pa.y + w * pb.y,
                               (1 - w) * pa.z + w * pb.z};
            node = new_plot_node(line, length, 0, spot);
        } else {
            node = new_plot_node(line, s[next], 0, copy.SRCPOS[next]);
        }
        previous_line = new_line_cell(line, last_node, node, copy.CELLREG[through],
                                      copy.CELLMAT[through], copy.SRCCELL[through], previous_line);
        boxer1(record, beyond ? length : s[next], line.SRCPOS[node]);
        last_node = node;
        current = next;
        if (beyond) break;
    }
    record.path_marks.append(last_node);
    record.path_vertices.append(last_node);
    mark_pieces(line);
    take_line_mesh(record);
}

void off_axis1(plotbasestate &record) {
    const pderec *problem = record.pdedat;
    if (!problem || !problem->metric || problem_dimension(record) != 2) return;
    plotbase2::off_axis2(record, problem->metric->system);
}

} // namespace plotbase1
