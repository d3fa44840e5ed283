// The 2D mesh build over the 2D node front: region meshing, boundary ids and geometry bases of
// the triangles, finishing, midside nodes, and the surfaces of a layered domain.

#include "mesh/generation/compmesh2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/geometry/boundsrec.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainrun.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "problem/pderec.h"
#include "problem/selectrec.h"

namespace compmesh2 {

namespace {

bool boundary_node(const compmesh &m, int32_t n) {
    return m.NODEKIND[n] != meshbits::interior;
}

bool curved_edge(const domain &d, int32_t edge) {
    return edge >= 1 && edge <= d.edge_list.count && d.edge_list[edge].shape != edgeshape::line;
}

// Whether some cell's neighbour does not name it back: cells the front laid over each other
// (an outline that crosses itself where the domain could not cut it, as a spline) share a
// side three or more times.
bool overlapping_cells(const compmesh &m) {
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t n = m.NABOR(c, k);
            if (n > 0 && (n > m.NCELLS || !m.cell_live(n) || m.nabor_index(n, c) < 1)) return true;
        }
    }
    return false;
}

} // namespace

void infer_bdid2(compmesh &m, int32_t c) {
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    m.CELLFLAGS[c] = static_cast<uint16_t>(m.CELLFLAGS[c] & ~meshbits::boundary_cell);
    for (int32_t k = 1; k <= 3; ++k)
        m.BDID(c, k) = 0;
    int32_t on_boundary = 0;
    for (int32_t k = 1; k <= 3; ++k)
        if (boundary_node(m, m.NODIX(c, k))) ++on_boundary;
    // A side can lie on an edge only when both its ends do.
    if (on_boundary >= 2) {
        bool any = false;
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t id = m.common_edge(m.NODIX(c, rot[k][2]), m.NODIX(c, rot[k][3]));
            m.BDID(c, k) = id;
            if (id > 0) any = true;
        }
        if (any) m.CELLFLAGS[c] = static_cast<uint16_t>(m.CELLFLAGS[c] | meshbits::boundary_cell);
    }
    if (m.curveall) m.XBASIS[c] = m.basis;
    // A cell on a curved edge, and its neighbours, take the curved basis.
    if (on_boundary < 2 || !m.curvegrid || !m.owner_domain) return;
    for (int32_t k = 1; k <= 3; ++k) {
        if (m.XBASIS[c] == m.basis) break;
        if (m.BDID(c, k) <= 0 || !curved_edge(*m.owner_domain, m.BDID(c, k))) continue;
        m.XBASIS[c] = m.basis;
        for (int32_t j = 1; j <= 3; ++j) {
            const int32_t across = m.NABOR(c, j);
            if (j != k && across > 0) m.XBASIS[across] = m.basis;
        }
    }
}

void midsides2(compmesh &m, uint8_t basis) {
    traced trace("compmesh2::midsides2");
    if (basis != basisfun::tri6 && basis != basisfun::tri9)
        Thrower::internal_error("ILLEGAL ORDER");
    const int32_t per_cell = basisfun::basis_nodes[basis];
    if (m.NODIX.cols() < per_cell)
        m.NODIX.Reshape(m.NCELLS, per_cell, std::max(m.cell_capacity, m.NCELLS));
    m.set_basis(basis);
    const bool thirds = basis == basisfun::tri9;
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    const domain *d = m.owner_domain;
    const int32_t cells = m.NCELLS;
    // Room for every new node at once: the node arrays grow by a block at a time, and the
    // node-to-cell lists are moved whole at each growth, which cost more than the nodes
    // themselves on a large mesh. Each side gets its nodes in the cell with the lower number.
    int64_t added = 0;
    for (int32_t i = 1; i <= cells; ++i) {
        if (!m.cell_live(i)) continue;
        for (int32_t j = 1; j <= 3; ++j) {
            const int32_t f = m.NABOR(i, j);
            if (!(f > 0 && f < i)) added += thirds ? 2 : 1;
        }
    }
    if (m.NODES + added > m.node_capacity && m.NODES + added <= vector_storage::max_capacity)
        m.node_resize(m.NODES, static_cast<int32_t>(m.NODES + added));
    for (int32_t i = 1; i <= cells; ++i) {
        if (!m.cell_live(i)) continue;
        infer_bdid2(m, i);
        for (int32_t j = 1; j <= 3; ++j) {
            const int32_t f = m.NABOR(i, j);
            // The neighbour made the side's nodes already: they run the other way in it.
            if (f > 0 && f < i) {
                const int32_t k = m.nabor_index(f, i);
                if (k < 1) Thrower::internal_error("ILLEGAL ORDER");
                if (thirds) {
                    m.NODIX(i, 3 + j) = m.NODIX(f, 6 + k);
                    m.NODIX(i, 6 + j) = m.NODIX(f, 3 + k);
                } else {
                    m.NODIX(i, 3 + j) = m.NODIX(f, 3 + k);
                }
                continue;
            }
            const int32_t g = m.NODIX(i, rot[j][2]), h = m.NODIX(i, rot[j][3]);
            const int32_t edge =
                boundary_node(m, g) && boundary_node(m, h) ? m.common_edge(g, h) : 0;
            const int32_t count = thirds ? 2 : 1;
            for (int32_t q = 1; q <= count; ++q) {
                const double u = thirds ? q / 3.0 : 0.5;
                const dpoint3 &pg = m.POS[g], &ph = m.POS[h];
                dpoint3 p{u * ph.x + (1 - u) * pg.x, u * ph.y + (1 - u) * pg.y, 0};
                // On a curved edge the nodes go to the same shares of the arc length, so that
                // the thirds of a side stay even along the curve.
                if (edge > 0 && m.curvegrid && d && curved_edge(*d, edge)) {
                    const edgerec &curve = d->edge_list[edge];
                    const double sg = edges::way_along(curve, d->joints, {pg.x, pg.y});
                    const double sh = edges::way_along(curve, d->joints, {ph.x, ph.y});
                    dpoint on;
                    edges::move_dist(curve, d->joints, (1 - u) * sg + u * sh, on);
                    p.x = on.x;
                    p.y = on.y;
                }
                const int32_t n = m.new_node(p, m.CELLREG[i]);
                if (m.scaled) m.SCALE[n] = u * m.SCALE[h] + (1 - u) * m.SCALE[g];
                if (edge > 0) {
                    m.NODEKIND[n] = meshbits::edge;
                    m.KINDEX[n] = edge;
                }
                m.NODIX(i, q == 1 ? 3 + j : 6 + j) = n;
                m.new_nodecell(n, i);
                if (f > 0) m.new_nodecell(n, f);
            }
        }
        if (i % 4096 == 0) m.test_interrupt();
    }
}

bool tablemesh(compmesh &m) {
    traced trace("compmesh2::tablemesh");
    if (!m.owner_domain) return true;
    domain &d = *m.owner_domain;
    dlintab &table = d.sheet_table;
    const int32_t nx = table.X.length(), ny = table.Y.length();
    if (table.dimension != 2 || nx < 2 || ny < 2 || table.F2.count() < ny) return true;
    // The spacing of an axis at a line: the mean of the gaps on either side of it.
    auto spacing = [](const dvector &axis, int32_t i) {
        const int32_t n = axis.length();
        const double before = i > 1 ? axis[i] - axis[i - 1] : axis[i + 1] - axis[i];
        const double after = i < n ? axis[i + 1] - axis[i] : axis[i] - axis[i - 1];
        return (before + after) / 2;
    };
    const int32_t edge_nodes = m.NODES;
    // The grid's cells reach the boundary only where it runs along grid lines: the joints
    // must be grid points, and a boundary node between grid points must lie on a line edge
    // along a grid line, which the cells' sides cover. Any other (on an arc, or a line across
    // the grid) would be left out of every cell, the mesh stopping short of it in steps.
    auto on_grid_line = [&spacing](const dvector &axis, double v) {
        const int32_t n = axis.length();
        int32_t i = 1;
        while (i < n && axis[i + 1] <= v)
            ++i;
        for (int32_t k = std::max(1, i - 1); k <= std::min(n, i + 1); ++k)
            if (std::fabs(axis[k] - v) < 0.001 * spacing(axis, k)) return true;
        return false;
    };
    auto along_grid_line = [&](int32_t e) {
        if (e < 1 || e > d.edge_list.count || d.edge_list[e].shape != edgeshape::line) return false;
        const dpoint a = d.joints[d.edge_list[e].first].xy();
        const dpoint b = d.joints[d.edge_list[e].second].xy();
        return (on_grid_line(table.X, a.x) && on_grid_line(table.X, b.x) &&
                std::fabs(a.x - b.x) < 0.001 * std::fabs(a.y - b.y)) ||
               (on_grid_line(table.Y, a.y) && on_grid_line(table.Y, b.y) &&
                std::fabs(a.y - b.y) < 0.001 * std::fabs(a.x - b.x));
    };
    // The fixed points of the surface (nodes of no joint of its plan, in no cell yet) are
    // placed in the grid below.
    auto fixed_point = [&](int32_t i) {
        return d.fixed_nodes.find(i) > 0 && m.NODECELLS[i].length() == 0;
    };
    for (int32_t i = 1; i <= edge_nodes; ++i) {
        if (!m.node_live(i) || m.NODEKIND[i] == meshbits::interior || fixed_point(i)) continue;
        if (on_grid_line(table.X, m.POS[i].x) && on_grid_line(table.Y, m.POS[i].y)) continue;
        if (m.NODEKIND[i] != meshbits::edge || !along_grid_line(m.KINDEX[i])) return false;
    }
    // The grid points inside the domain, each with its region and the joint or edge node it
    // meets, if any.
    struct grid_point {
        int32_t region = 0, node = 0, fixed = 0;
        double size = 0;
    };
    std::vector<grid_point> grid(size_t(nx) * size_t(ny));
    auto at = [nx](int32_t j, int32_t k) { return size_t(j - 1) * size_t(nx) + size_t(k - 1); };
    for (int32_t j = 1; j <= ny; ++j) {
        const double sy = spacing(table.Y, j);
        for (int32_t k = 1; k <= nx; ++k) {
            const double sx = spacing(table.X, k);
            const double x = table.X[k], y = table.Y[j];
            const int32_t t = d.find_region(dpoint{x, y}, 0.01 * sx, 0.01 * sy);
            if (t == 0) continue;
            const double u = std::sqrt(sx * sx + sy * sy);
            // A joint or edge node in the plane: a surface's nodes stand at its heights,
            // which the table's and the joints' own may differ from by rounding.
            int32_t n = 0;
            for (int32_t i = 1; i <= edge_nodes && n == 0; ++i)
                if (m.node_live(i) && !fixed_point(i) && std::fabs(m.POS[i].x - x) < 0.001 * u &&
                    std::fabs(m.POS[i].y - y) < 0.001 * u)
                    n = i;
            grid[at(j, k)] = {t, n, 0, u};
        }
    }
    // A fixed point either takes the place of a grid point near it, which the grid's cells
    // then reach out to, or stands inside the grid cell it falls in, whose square is then
    // cut into four triangles meeting at it: whichever keeps the larger smallest angle (the
    // first for a point near a grid point or line, the second for one inside a cell). Split
    // into the two triangles of its cell, a point a few hundredths of a cell from a grid line
    // left triangles thin enough to make slivers of the tetrahedra on them (1 degree). When
    // neither can take it, the front meshes the surface, linking the point as any other.
    std::vector<int32_t> fan(size_t(nx) * size_t(ny), 0); // by the cell's lower left corner
    auto place = [&](int32_t j, int32_t k) {
        const grid_point &g = grid[at(j, k)];
        if (g.fixed) return dpoint{m.POS[g.fixed].x, m.POS[g.fixed].y};
        if (g.node) return dpoint{m.POS[g.node].x, m.POS[g.node].y};
        return dpoint{table.X[k], table.Y[j]};
    };
    auto centre = [](const dpoint(&q)[3]) {
        return dpoint{(q[0].x + q[1].x + q[2].x) / 3, (q[0].y + q[1].y + q[2].y) / 3};
    };
    // The smallest angle of a triangle, in radians; -1 when it is turned over or flat.
    auto smallest_angle = [](const dpoint(&q)[3]) {
        double least = 4;
        for (int32_t v = 0; v < 3; ++v) {
            const dpoint &a = q[v], &b = q[(v + 1) % 3], &c = q[(v + 2) % 3];
            const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
            const double cross = ux * vy - uy * vx;
            if (!(cross > 0)) return -1.0;
            least = std::min(least, std::atan2(cross, ux * vx + uy * vy));
        }
        return least;
    };
    // The two triangles of cell (j, k), as grid points.
    auto cell_triangles = [](int32_t j, int32_t k) {
        return std::array<std::array<std::array<int32_t, 2>, 3>, 2>{
            {{{{j, k}, {j, k + 1}, {j + 1, k + 1}}}, {{{j, k}, {j + 1, k + 1}, {j + 1, k}}}}};
    };
    // The smallest angle of the cells at grid point (j, k) with it moved to p; -1 when one
    // would turn over, leave its region or enter the outside, or a cell there is cut already.
    auto moved_angle = [&](int32_t j, int32_t k, const dpoint &p) {
        double least = 4;
        for (int32_t jj = std::max(1, j - 1); jj <= std::min(ny - 1, j); ++jj)
            for (int32_t kk = std::max(1, k - 1); kk <= std::min(nx - 1, k); ++kk) {
                if (fan[at(jj, kk)]) return -1.0;
                for (const auto &tri : cell_triangles(jj, kk)) {
                    dpoint before[3], after[3];
                    bool present = true;
                    for (int32_t v = 0; v < 3; ++v) {
                        const int32_t tj = tri[size_t(v)][0], tk = tri[size_t(v)][1];
                        present = present && grid[at(tj, tk)].region > 0;
                        before[v] = after[v] = place(tj, tk);
                        if (tj == j && tk == k) after[v] = p;
                    }
                    if (!present) continue;
                    const int32_t was = d.find_region(centre(before));
                    if (was != d.find_region(centre(after))) return -1.0;
                    if (was != 0) least = std::min(least, smallest_angle(after));
                }
            }
        return least < 4 ? least : -1.0;
    };
    // The smallest angle of the four triangles cell (j, k) is cut into at p; -1 when the cell
    // is not whole in region r or is taken.
    auto fan_angle = [&](int32_t j, int32_t k, const dpoint &p, int32_t r) {
        if (j < 1 || j >= ny || k < 1 || k >= nx || fan[at(j, k)]) return -1.0;
        const int32_t corners[4][2] = {{j, k}, {j, k + 1}, {j + 1, k + 1}, {j + 1, k}};
        dpoint q[4];
        for (int32_t v = 0; v < 4; ++v) {
            const grid_point &g = grid[at(corners[v][0], corners[v][1])];
            if (g.region == 0 || g.fixed) return -1.0;
            q[v] = place(corners[v][0], corners[v][1]);
        }
        const dpoint halves[2][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
        for (const auto &half : halves)
            if (d.find_region(centre(half)) != r) return -1.0;
        double least = 4;
        for (int32_t v = 0; v < 4; ++v) {
            const dpoint tri[3] = {q[v], q[(v + 1) % 4], p};
            if (d.find_region(centre(tri)) != r) return -1.0;
            least = std::min(least, smallest_angle(tri));
        }
        return least;
    };
    auto line_below = [](const dvector &axis, double v) {
        int32_t i = 1;
        while (i < axis.length() - 1 && axis[i + 1] <= v)
            ++i;
        return i;
    };
    const std::vector<int32_t> points(d.fixed_nodes.begin(), d.fixed_nodes.end());
    for (const int32_t f : points) {
        if (f < 1 || f > edge_nodes || !m.node_live(f) || !fixed_point(f)) continue;
        const dpoint p{m.POS[f].x, m.POS[f].y};
        const int32_t r = d.find_region(p);
        if (r == 0) return false;
        const int32_t j0 = line_below(table.Y, p.y), k0 = line_below(table.X, p.x);
        double best = fan_angle(j0, k0, p, r), nearest = 1e300;
        int32_t bj = 0, bk = 0;
        for (int32_t j = std::max(1, j0 - 1); j <= std::min(ny, j0 + 2); ++j)
            for (int32_t k = std::max(1, k0 - 1); k <= std::min(nx, k0 + 2); ++k) {
                const grid_point &g = grid[at(j, k)];
                if (g.region != r || g.node != 0 || g.fixed != 0) continue;
                const double angle = moved_angle(j, k, p);
                const double distance = place(j, k).distance(p);
                if (angle > best || (angle == best && angle > 0 && distance < nearest)) {
                    best = angle;
                    nearest = distance;
                    bj = j;
                    bk = k;
                }
            }
        if (!(best > 0)) return false;
        if (bj > 0)
            grid[at(bj, bk)].fixed = f;
        else
            fan[at(j0, k0)] = f;
    }
    std::vector<int32_t> node_at(size_t(nx) * size_t(ny), 0);
    for (int32_t j = 1; j <= ny; ++j)
        for (int32_t k = 1; k <= nx; ++k) {
            const grid_point &g = grid[at(j, k)];
            if (g.region == 0) continue;
            int32_t n = g.node;
            if (g.fixed) {
                n = g.fixed;
                m.SCALE[n] = g.size;
            } else {
                if (n == 0) n = m.new_node(dpoint3{table.X[k], table.Y[j], table.F2[j][k]}, 0);
                if (m.KINDEX[n] == 0) {
                    m.KINDEX[n] = g.region;
                    m.SCALE[n] = g.size;
                }
            }
            node_at[at(j, k)] = n;
        }
    auto centre_region = [&](int32_t a, int32_t b, int32_t c) {
        const dpoint3 &pa = m.POS[a], &pb = m.POS[b], &pc = m.POS[c];
        return d.find_region(dpoint{(pa.x + pb.x + pc.x) / 3, (pa.y + pb.y + pc.y) / 3});
    };
    auto triangle = [&](int32_t a, int32_t b, int32_t c) {
        if (!a || !b || !c) return;
        // A triangle whose middle lies in no region would cover a hole or the outside.
        const int32_t r = centre_region(a, b, c);
        if (r > 0) m.new_tri(a, b, c, r);
    };
    for (int32_t j = 1; j < ny; ++j)
        for (int32_t k = 1; k < nx; ++k) {
            const int32_t corner = node_at[at(j, k)];
            if (!corner) continue;
            if (const int32_t f = fan[at(j, k)]) {
                const int32_t ring[4] = {corner, node_at[at(j, k + 1)], node_at[at(j + 1, k + 1)],
                                         node_at[at(j + 1, k)]};
                for (int32_t v = 0; v < 4; ++v)
                    triangle(ring[v], ring[(v + 1) % 4], f);
                continue;
            }
            triangle(corner, node_at[at(j, k + 1)], node_at[at(j + 1, k + 1)]);
            triangle(corner, node_at[at(j + 1, k + 1)], node_at[at(j + 1, k)]);
        }
    // The fixed points are linked.
    for (int32_t i = d.fixed_nodes.length(); i >= 1; --i)
        if (m.NODECELLS[d.fixed_nodes[i]].length() > 0) d.fixed_nodes.remove_at(i);
    coremesh2::resolve_nabors2(m);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const int32_t r = m.CELLREG[c];
        if (r >= 1 && r <= d.material_list.length()) m.CELLMAT[c] = d.material_list[r];
        infer_bdid2(m, c);
    }
    m.check_mesh(basisfun::tri3,
                 meshcheck::shared_nodes | meshcheck::boundary_ids | meshcheck::inverted);
    return true;
}

bool newmesh(compmesh &m, bool midsides, const char *title, int32_t method, int32_t step,
             int32_t sheet, const compmesh *below) {
    traced trace("compmesh2::newmesh");
    if (!m.owner_domain) return false;
    domain &d = *m.owner_domain;
    pderec *problem = m.problem;
    const bool relax = problem ? problem->select.relax != 0 : true;
    const bool breaks = problem ? problem->select.breaks != 0 : false;
    m.scaled = 1;
    if (!d.table_surface || !tablemesh(m)) {
        nodefront2 front;
        front.construct(problem, &m, &d, 1e36, 4.0);
        front.previous_sheet = below;
        if (!front.meshgen(title, sheet)) return false;
        // Smoothing and splitting need a mesh whose cells meet side to side.
        if (overlapping_cells(m)) return false;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            const int32_t r = m.CELLREG[c];
            if (r >= 1 && r <= d.material_list.length()) m.CELLMAT[c] = d.material_list[r];
            infer_bdid2(m, c);
        }
        m.close_holes();
        if (breaks && problem && problem->dimension == 3) front.follow_breaks();
        if (relax) front.do_relax_hooks(method, step);
        m.check_mesh(basisfun::tri3,
                     meshcheck::shared_nodes | meshcheck::boundary_ids | meshcheck::inverted);
        if (m.debug || debug_switch(dbs_grid))
            if (FILE *debug = current_context()->debug) m.print(debug, "RELAXED", 0);
    }
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) infer_bdid2(m, c);
    if (midsides && m.target_basis != basisfun::tri3 && m.target_basis != 0)
        midsides2(m, m.target_basis);
    m.map_periodics();
    m.split_jumps();
    d.host().views().status_mesh(m, 0, title, 0, 0, d.regions.count, 0);
    return true;
}

bool grid_surface(compmesh &m, int32_t s, const compmesh *below) {
    traced trace("compmesh2::grid_surface");
    if (!m.owner_domain) return false;
    domain &d = *m.owner_domain;
    char title[300];
    if (d.surface_name.length > 0)
        snprintf(title, sizeof title, "Surface '%s' Mesh",
                 d.surface_name.text ? d.surface_name.text : "");
    else
        snprintf(title, sizeof title, "Surface %d Mesh", s);
    if (!newmesh(m, false, title, 1, 0, s, below)) return false;
    for (int32_t n = 1; n <= m.NODES; ++n)
        if (m.node_live(n)) check_bounds(d.bounds, m.POS[n]);
    adjust_bounds(d.bounds);
    pderec *problem = m.problem;
    const bool review = problem && problem->domain_review;
    if (review || debug_switch(dbs_grid)) {
        if (FILE *debug = current_context()->debug)
            fprintf(debug, "GRID_SURFACE Domainonly=%d db=%d\n", review ? 1 : 0,
                    debug_switch(dbs_grid) ? 1 : 0);
        d.host().views().status_mesh(m, 0, title, 0, 0, d.regions.count, 0);
        m.pause_quit(title);
    }
    return true;
}

} // namespace compmesh2
