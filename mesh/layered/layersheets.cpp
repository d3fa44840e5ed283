// The surfaces of a layered domain made fit for its volume mesh: turned into linear tables over
// one grid of lines when regular meshes are asked for, and the bottom surface mesh refined
// where the surfaces bend strongly against the thickness of the layers between them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/functions/dlintab.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bstring.h"
#include "domain/construction/domainrun.h"
#include "domain/records/layereddomain.h"
#include "domain/records/edges.h"
#include "expr/evaluation/evaluator.h"
#include "expr/records/paramtable.h"
#include "expr/rewriting/treedif.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "mesh/layered/layermesh.h"
#include "mesh/model/compmesh.h"
#include "mesh/refinement/corerefine.h"

namespace {

compmesh *surface_mesh(domainspec &spec, int32_t s) {
    if (!spec.surface_meshes || s < 1 || s > spec.surface_count()) return nullptr;
    return static_cast<compmesh *>(spec.surface_meshes[s]);
}

// ---- table surfaces -------------------------------------------------------------------------

// The surface function z - T(x, y) of table number `index`, with its gradient and second
// gradient, as the surface domains keep them.
void table_functions(paramtable &tables, int32_t index, tree *&function, tree *&gradient,
                     tree *&hessian) {
    modifier context(nullptr, 0, 0);
    context.params = &tables;
    function = compose(treeops::subop, tree_ptr(new tree(3)),
                       tree_ptr(new tree(treeops::tableval, int16_t(index))))
                   .release();
    treeclas::classify_value(context, function, 0);
    gradient = treedif::gradient3(context, function).release();
    treeclas::classify_value(context, gradient, 0);
    hessian = treedif::hessian3(context, gradient).release();
    treeclas::classify_value(context, hessian, 0);
}

// Inserts v into the ascending lines when it lies strictly inside the first and last line and
// is not there already.
void insert_line(std::vector<double> &lines, double v) {
    if (!(v > lines.front() && v < lines.back())) return;
    const auto at = std::lower_bound(lines.begin(), lines.end(), v);
    if (at != lines.end() && *at == v) return;
    lines.insert(at, v);
}

// Every gap wider than 1.2 step split into n + 1 equal parts, n = gap / (1.2 step); then,
// from the second line on, a line within a tenth of a step of the last kept one dropped, the
// last line always kept.
std::vector<double> spread_lines(const std::vector<double> &lines, double step) {
    std::vector<double> fine{lines.front()};
    for (size_t i = 1; i < lines.size(); ++i) {
        const double gap = lines[i] - lines[i - 1];
        if (step > 0 && gap > 1.2 * step) {
            const int32_t n = int32_t(gap / (1.2 * step));
            for (int32_t k = 1; k <= n; ++k)
                fine.push_back(lines[i - 1] + gap * k / (n + 1));
        }
        fine.push_back(lines[i]);
    }
    std::vector<double> kept{fine.front()};
    for (size_t i = 1; i + 1 < fine.size(); ++i)
        if (!(fine[i] - kept.back() < 0.1 * step)) kept.push_back(fine[i]);
    if (fine.size() > 1) kept.push_back(fine.back());
    return kept;
}

// The mean of the gaps on either side of line i.
double line_spacing(const std::vector<double> &lines, size_t i) {
    const size_t n = lines.size();
    if (n < 2) return 0;
    const double before = i > 0 ? lines[i] - lines[i - 1] : lines[1] - lines[0];
    const double after = i + 1 < n ? lines[i + 1] - lines[i] : lines[n - 1] - lines[n - 2];
    return (before + after) / 2;
}

} // namespace

layermesh::sheet_table::sheet_table() {
    axes[0] = 1;
    axes[1] = 2;
}

bool layermesh::sheet_table::lookup_view(tableview &view) const {
    view.spline = 0;
    view.dimension = 2;
    view.linear = const_cast<dlintab *>(&data);
    view.curve = nullptr;
    view.surface = nullptr;
    view.lock = const_cast<Mutex *>(&lock);
    return true;
}

void layermesh::table_sheets(domainspec &spec, const settings &set, paramtable *tables,
                             const char *name) {
    traced trace("domainspec::table_sheets");
    const int32_t S = spec.surface_count();
    const dbox &box = spec.bounds.BOX;
    // The extents, and the breakpoints of every linear height table inside them.
    std::vector<double> xs{box.min.x, box.max.x}, ys{box.min.y, box.max.y};
    if (!(box.max.x > box.min.x) || !(box.max.y > box.min.y)) return;
    for (int32_t t = 1; t <= S; ++t) {
        const domain &d = spec.surface_domain(t);
        if (d.surface_entry == 0 || !tables) continue;
        const tablerec *record = tables->table_list.at(d.surface_entry);
        tableview view;
        if (!record || !record->lookup_view(view) || view.spline || !view.linear) {
            spec.host().pause_quit("NOT A LINEAR TABLE!", true);
            continue;
        }
        const dlintab &table = *view.linear;
        for (int32_t k = 0; k < 2 && k < view.dimension; ++k) {
            const dvector &axis = k == 0 ? table.X : table.Y;
            std::vector<double> *lines = record->axes[k] == 1   ? &xs
                                         : record->axes[k] == 2 ? &ys
                                                                : nullptr;
            if (!lines) continue;
            for (int32_t i = 1; i <= axis.length(); ++i)
                insert_line(*lines, axis[i]);
        }
    }
    const double dx = (box.max.x - box.min.x) / std::max({set.ngrid, set.ngridx, 1});
    const double dy = (box.max.y - box.min.y) / std::max({set.ngrid, set.ngridy, 1});
    xs = spread_lines(xs, dx);
    ys = spread_lines(ys, dy);
    const size_t nx = xs.size(), ny = ys.size();
    // The heights at the grid points, from the surface functions as they were.
    evaluator ev;
    ev.params = tables;
    std::vector<std::vector<double>> heights(size_t(S) + 1, std::vector<double>(nx * ny, 0.0));
    for (int32_t t = 1; t <= S; ++t) {
        const domain &d = spec.surface_domain(t);
        std::vector<double> &h = heights[size_t(t)];
        for (size_t j = 0; j < ny; ++j)
            for (size_t i = 0; i < nx; ++i) {
                const double x = xs[i], y = ys[j];
                const int32_t r = d.find_region(dpoint{x, y}, 0.01 * line_spacing(xs, i),
                                                0.01 * line_spacing(ys, j));
                double z = 0;
                if (r > 0)
                    z = domainspec::height_at(d, r, x, y, ev);
                else if (d.surface_definition)
                    z = 0.0 - ev.value_at_point3(d.surface_definition, {x, y, 0});
                h[j * nx + i] = z;
            }
    }
    // A surface never dips below the one beneath it, nor lies within the point tolerance
    // above it.
    const double tolerance = spec.bounds.gridlock;
    for (int32_t t = 2; t <= S; ++t)
        for (size_t k = 0; k < nx * ny; ++k) {
            const double below = heights[size_t(t) - 1][k];
            if (heights[size_t(t)][k] - below < tolerance) heights[size_t(t)][k] = below;
        }
    // The tables, and the surface functions that read them.
    for (int32_t t = 1; t <= S; ++t) {
        domain &d = spec.surface_domain(t);
        dlintab &table = d.sheet_table;
        table.dimension = 2;
        table.X.resize(int32_t(nx), -1);
        table.Y.resize(int32_t(ny), -1);
        for (size_t i = 0; i < nx; ++i)
            table.X[int32_t(i) + 1] = xs[i];
        for (size_t j = 0; j < ny; ++j)
            table.Y[int32_t(j) + 1] = ys[j];
        table.resize(int32_t(nx), int32_t(ny), 0);
        for (size_t j = 0; j < ny; ++j)
            for (size_t i = 0; i < nx; ++i)
                table.F2[int32_t(j) + 1][int32_t(i) + 1] = heights[size_t(t)][j * nx + i];
        table.last_ix = table.last_iy = 0;
        d.table_surface = 1;
        if (!tables) continue;
        auto *record = new sheet_table;
        char text[300];
        snprintf(text, sizeof text, "%s_sheet%d.tbl", name ? name : "", t);
        record->name.assign(text);
        record->data.dimension = 2;
        record->data.assign(table);
        const int32_t index = tables->table_list.add(record);
        for (int32_t r = 1; r <= d.surface_functions[0].count; ++r) {
            tree *f = nullptr, *g = nullptr, *h = nullptr;
            table_functions(*tables, index, f, g, h);
            tree *made[3] = {f, g, h};
            for (int32_t k = 0; k < 3; ++k) {
                treevector &list = d.surface_functions[k];
                if (r > list.count) {
                    trees::destroy_tree(made[k]);
                    continue;
                }
                trees::destroy_tree(list[r]);
                list[r] = made[k];
            }
        }
        spec.host().poll_interrupt();
    }
}

// ---- bend adaptation ------------------------------------------------------------------------

namespace {

// Region r of surface 1 in surface domain t: the region of the same base; 0 for none.
int32_t region_in(const domain &from, int32_t r, const domain &to) {
    if (r < 1 || r > from.regions.count) return 0;
    if (r <= to.regions.count && to.regions[r].base == from.regions[r].base) return r;
    return domainspec::match_region(to.regions, from.regions[r]);
}

// Edge k of surface 1 in surface domain t: the live edge between the same places in the plane,
// either way round (reversed tells which), the one through the same middle where several are
// (the pieces of one curve); 0 for none.
int32_t edge_in(const domain &from, int32_t k, const domain &to, bool &reversed) {
    const edgerec &e = from.edge_list[k];
    auto place = [](const domain &d, int32_t j, dpoint &p) {
        if (j < 1 || j > d.joints.count) return false;
        p = dpoint{d.joints[j].position.x, d.joints[j].position.y};
        return true;
    };
    dpoint a, b;
    if (!place(from, e.first, a) || !place(from, e.second, b)) return 0;
    const double tolerance = std::max(from.bounds.fuzz, 1e-9);
    auto near = [tolerance](const dpoint &p, const dpoint &q) {
        return std::hypot(p.x - q.x, p.y - q.y) <= tolerance;
    };
    dpoint middle;
    edges::move_dist(e, from.joints, e.length / 2, middle);
    int32_t best = 0;
    double closest = 1e300;
    for (int32_t j = 1; j <= to.edge_list.count; ++j) {
        const edgerec &o = to.edge_list[j];
        dpoint c, d;
        if (!o.is_live() || !place(to, o.first, c) || !place(to, o.second, d)) continue;
        const bool same = near(a, c) && near(b, d), back = near(a, d) && near(b, c);
        if (!same && !back) continue;
        dpoint there;
        edges::move_dist(o, to.joints, o.length / 2, there);
        const double gap = std::hypot(there.x - middle.x, there.y - middle.y);
        if (gap < closest) {
            closest = gap;
            best = j;
            reversed = !same;
        }
    }
    return best;
}

// The nodes that share a cell with each node, by node.
std::vector<std::vector<int32_t>> neighbours(const compmesh &m) {
    std::vector<std::vector<int32_t>> out(size_t(m.NODES) + 1);
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        for (int32_t c : m.NODECELLS[n])
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t w = m.NODIX(c, k);
                auto &list = out[size_t(n)];
                if (w != n && std::find(list.begin(), list.end(), w) == list.end())
                    list.push_back(w);
            }
    }
    return out;
}

// The nodes a split made above `before`: each on the surface at its place, with the mean
// size of the nodes it joins, and a node on a boundary side entered in its edge's list
// between the two ends of that side (whose middle it is).
void settle_new_nodes(domainspec &spec, compmesh &m, int32_t before) {
    const domain &d = spec.surface_domain(1);
    evaluator &ev = m.surface_evaluation();
    for (int32_t n = before + 1; n <= m.NODES; ++n) {
        if (!m.node_live(n) || m.NODECELLS[n].length() == 0) continue;
        double sum = 0;
        int32_t count = 0;
        for (int32_t c : m.NODECELLS[n])
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t w = m.NODIX(c, k);
                if (w != n && w <= before && m.SCALE[w] > 0) {
                    sum += m.SCALE[w];
                    ++count;
                }
            }
        if (count > 0) m.SCALE[n] = sum / count;
        dpoint3 &p = m.POS[n];
        const int32_t region = m.CELLREG[m.NODECELLS[n][1]];
        const int32_t e = m.NODEKIND[n] == meshbits::edge ? m.KINDEX[n] : 0;
        if (e >= 1 && e <= m.BLIST.count() && e <= d.edge_list.count) {
            lvector &list = m.BLIST[e];
            int32_t best = 0;
            double nearest = 1e300;
            for (int32_t i = 1; i < list.length(); ++i) {
                const dpoint3 &a = m.POS[list[i]], &b = m.POS[list[i + 1]];
                const double dx = (a.x + b.x) / 2 - p.x, dy = (a.y + b.y) / 2 - p.y;
                const double gap = dx * dx + dy * dy;
                if (gap < nearest) {
                    nearest = gap;
                    best = i;
                }
            }
            if (best > 0) list.insert_at(best + 1, n);
            // The middle of a chord of a curved edge goes onto the curve.
            dpoint q{p.x, p.y};
            edges::push_to_bdry(d.edge_list[e], q);
            p.x = q.x;
            p.y = q.y;
        }
        p.z = domainspec::height_at(d, region, p.x, p.y, ev);
    }
}

} // namespace

void layermesh::broken_sheets(domainspec &spec, const settings &set) {
    traced trace("domainspec::broken_sheets");
    compmesh *bottom = surface_mesh(spec, 1);
    if (!bottom || bottom->NCELLS == 0) return;
    compmesh &m = *bottom;
    const int32_t S = spec.surface_count();
    const domain &d1 = spec.surface_domain(1);
    evaluator &ev = m.surface_evaluation();
    const int32_t limit = 2 * m.NODES;
    // The region of each surface over each region of surface 1.
    std::vector<std::vector<int32_t>> regions(size_t(S) + 1);
    for (int32_t t = 1; t <= S; ++t) {
        regions[size_t(t)].assign(size_t(d1.regions.count) + 1, 0);
        for (int32_t r = 1; r <= d1.regions.count; ++r)
            regions[size_t(t)][size_t(r)] = region_in(d1, r, spec.surface_domain(t));
    }
    // The cell's bend: the largest rise of a layer's bottom, or fall of its top, at the
    // cell's middle from its corners' mean, against the layer's thickness there.
    std::vector<double> mean(size_t(S) + 1), middle(size_t(S) + 1);
    std::vector<bool> known(size_t(S) + 1);
    auto bend = [&](int32_t c) {
        const int32_t r = m.CELLREG[c];
        if (r < 1 || r > d1.regions.count) return 0.0;
        const dpoint3 &p1 = m.POS[m.NODIX(c, 1)], &p2 = m.POS[m.NODIX(c, 2)],
                      &p3 = m.POS[m.NODIX(c, 3)];
        const double cx = (p1.x + p2.x + p3.x) / 3, cy = (p1.y + p2.y + p3.y) / 3;
        for (int32_t t = 1; t <= S; ++t) {
            const int32_t rt = regions[size_t(t)][size_t(r)];
            known[size_t(t)] = rt > 0;
            if (rt == 0) continue;
            const domain &d = spec.surface_domain(t);
            mean[size_t(t)] = (domainspec::height_at(d, rt, p1.x, p1.y, ev) +
                               domainspec::height_at(d, rt, p2.x, p2.y, ev) +
                               domainspec::height_at(d, rt, p3.x, p3.y, ev)) /
                              3;
            middle[size_t(t)] = domainspec::height_at(d, rt, cx, cy, ev);
        }
        double most = 0;
        for (size_t t = 1; t < size_t(S); ++t) {
            if (!known[t] || !known[t + 1]) continue;
            const double thickness = middle[t + 1] - mean[t];
            if (!(thickness > 0)) continue;
            most = std::max({most, (middle[t] - mean[t]) / thickness,
                             (mean[t + 1] - middle[t + 1]) / thickness});
        }
        return most;
    };
    // Split the cells until none is too large, within the node limit.
    bool split_any = false;
    for (bool split = true; split && m.NODES < limit;) {
        split = false;
        const int32_t cells = m.NCELLS;
        for (int32_t c = 1; c <= cells && m.NODES < limit; ++c) {
            if (!m.cell_live(c) || !(bend(c) > set.bend_fraction)) continue;
            const int32_t before = m.NODES;
            if (corerefine::split_tri(m, c, 1) == 0) continue;
            settle_new_nodes(spec, m, before);
            split = split_any = true;
        }
        spec.host().poll_interrupt();
    }
    if (!split_any) return;
    // Each node's scale is held to the RMS distance to its neighbours.
    std::vector<std::vector<int32_t>> near = neighbours(m);
    for (int32_t n = 1; n <= m.NODES; ++n) {
        const auto &list = near[size_t(n)];
        if (list.empty()) continue;
        double sum = 0;
        for (int32_t w : list) {
            const double d = m.POS[n].distance(m.POS[w]);
            sum += d * d;
        }
        const double rms = std::sqrt(sum / double(list.size()));
        m.SCALE[n] = m.SCALE[n] > 0 ? std::min(m.SCALE[n], rms) : rms;
    }
    // Sizes grow from each node by the growth factor at most; sweeps until they settle.
    for (int32_t sweep = 0; sweep < 1000; ++sweep) {
        double change = 0;
        int32_t count = 0;
        for (int32_t n = 1; n <= m.NODES; ++n) {
            const auto &list = near[size_t(n)];
            if (list.empty()) continue;
            const double was = m.SCALE[n];
            double size = was;
            for (int32_t w : list)
                size = std::min(size, m.SCALE[w] + set.grofac * m.POS[n].distance(m.POS[w]));
            m.SCALE[n] = size;
            if (was > 0) change += ((was - size) / was) * ((was - size) / was);
            ++count;
        }
        if (count == 0 || std::sqrt(change / count) <= 0.01) break;
    }
    for (bool split = true; split && m.NODES < limit;) {
        split = false;
        const int32_t cells = m.NCELLS;
        for (int32_t c = 1; c <= cells && m.NODES < limit; ++c) {
            if (!m.cell_live(c)) continue;
            bool long_side = false;
            for (int32_t k = 1; k <= 3 && !long_side; ++k) {
                const int32_t a = m.NODIX(c, k), b = m.NODIX(c, k % 3 + 1);
                long_side = m.POS[a].distance(m.POS[b]) > 1.5 * (m.SCALE[a] + m.SCALE[b]) / 2;
            }
            if (!long_side) continue;
            const int32_t before = m.NODES;
            if (corerefine::split_cell(m, c) == 0) continue;
            settle_new_nodes(spec, m, before);
            split = true;
        }
        spec.host().poll_interrupt();
    }
    // The splits entered their edge nodes in order as they went.
    // The edges of every other surface take surface 1's nodes.
    for (int32_t t = 2; t <= S; ++t) {
        compmesh *other = surface_mesh(spec, t);
        if (!other) continue;
        compmesh &mt = *other;
        const domain &dt = spec.surface_domain(t);
        evaluator &evt = mt.surface_evaluation();
        for (int32_t k = 1; k <= d1.edge_list.count && k <= m.BLIST.count(); ++k) {
            const lvector &from = m.BLIST[k];
            const int32_t n = from.length();
            if (!d1.edge_list[k].is_live() || n < 2) continue;
            bool reversed = false; // the edge of surface t may run the other way
            const int32_t j = edge_in(d1, k, dt, reversed);
            if (j < 1 || j > mt.BLIST.count() || mt.BLIST[j].length() == 0) continue;
            const edgerec &edge = dt.edge_list[j];
            lvector old;
            old.assign(mt.BLIST[j]);
            lvector made;
            for (int32_t i = 1; i <= n; ++i) {
                const int32_t v = from[reversed ? n + 1 - i : i];
                dpoint3 p = m.POS[v];
                const int32_t r1 = m.NODECELLS[v].length() > 0 ? m.CELLREG[m.NODECELLS[v][1]] : 0;
                const int32_t rt = r1 > 0 ? regions[size_t(t)][size_t(r1)] : 0;
                p.z = domainspec::height_at(dt, rt, p.x, p.y, evt);
                const int32_t a = from[std::max(1, (reversed ? n + 1 - i : i) - 1)];
                const int32_t b = from[std::min(n, (reversed ? n + 1 - i : i) + 1)];
                const double tolerance = 1e-6 * m.POS[a].distance(m.POS[b]);
                int32_t w = 0;
                if (i == 1 || i == n) {
                    const int32_t joint = i == 1 ? edge.first : edge.second;
                    w = mt.joint_node(joint);
                    if (w == 0) w = mt.match_node(p, tolerance, mt.NODES);
                    mt.NODEKIND[w] = meshbits::joint;
                    mt.KINDEX[w] = joint;
                } else {
                    w = mt.match_node(p, tolerance, mt.NODES);
                    mt.NODEKIND[w] = meshbits::edge;
                    mt.KINDEX[w] = j;
                }
                mt.SCALE[w] = m.SCALE[v];
                made.append(w);
            }
            // The old interior nodes not taken over leave the surface, which has no cells
            // yet.
            for (int32_t i = 2; i < old.length(); ++i)
                if (!made.find(old[i]) && mt.NODECELLS[old[i]].length() == 0) mt.kill_node(old[i]);
            mt.BLIST[j].assign(made);
        }
    }
    if (set.debug || set.review) {
        if (FILE *debug = current_context()->debug) {
            fprintf(debug, "BROKEN_SHEETS Domainonly=%d db=%d\n", set.review ? 1 : 0,
                    set.debug ? 1 : 0);
            fflush(debug);
        }
        spec.host().views().status_mesh(m, 0, "Bend-Adapted Mesh", 0, 0, d1.regions.count, 0);
        m.pause_quit("Bend-Adapted Mesh");
    }
}
