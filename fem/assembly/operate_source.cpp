// The source vector, the equation signs and the scatter of nodal values into unknowns.
#include <algorithm>
#include <cmath>
#include <vector>

#include "baselib/runtime/progress.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/tree.h"
#include "fem/assembly/cellwalk.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/assembly/operatepacket.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using namespace operate_detail;

namespace {

// The mode number that expressions of an eigenmode read, held for the span of a scope.
class mode_scope {
public:
    mode_scope(pderec &p) : data_(p.eigen && p.data ? p.data : nullptr) {
        if (data_) data_->mode = 1;
    }
    ~mode_scope() {
        if (data_) data_->mode = 0;
    }
    mode_scope(const mode_scope &) = delete;
    mode_scope &operator=(const mode_scope &) = delete;

private:
    problemdata *data_;
};

} // namespace

void operate::build_source(pderec *problem, double time) {
    traced trace("operate::build_source");
    thread_pass pass(problem);
    const variable_table vars(pass.p);
    systemrec &s = ready_for_cells(pass.p, vars);
    pass.bind_first(time);
    sum_cells(pass.p, time, cell_source, "Compute Sources", s.source, nullptr, "sourcethread");
    if (vars.any_point_equation) node_source(problem, time);
    carry_source_rows(problem);
}

void operate::carry_source_rows(pderec *problem) {
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    systemrec &s = laid_out(p);
    const int32_t fields = p.field_vars;
    variable_table vars(p);
    dvector &S = s.source;
    const bctables &t = s.tables;
    const lvector2 &map = s.equation_map;
    // The source rows go to the image as the residual rows do: under the map's factor.
    for (int32_t node : t.periodic_nodes) {
        const int32_t q = t.periodic_image(node, m.image_of(node));
        if (q <= 0 || q == node) continue;
        const double factor = periodic_factor(m, node);
        for (int32_t k = 1; k <= fields; ++k) {
            if (!vars.in_set[k]) continue;
            const int32_t i_p = unknown(map, k, node), i_q = unknown(map, k, q);
            if (i_p == 0 || i_q == 0) continue;
            S[i_q] += factor * S[i_p];
            S[i_p] = 0;
        }
    }
    // A node with a value condition has no source: its row holds the condition. Cleared after
    // the fold, as the residual's and the matrix's rows are: cleared before it, the row of an
    // image held by a value condition took its partner's source, and the solve moved the held
    // value off its condition.
    for (int32_t k = 1; k <= fields && k <= t.value_nodes.count(); ++k) {
        if (!vars.in_set[k]) continue;
        for (int32_t node : t.value_nodes[k])
            if (const int32_t i = unknown(map, k, node)) S[i] = 0;
    }
    // A jump node's source goes to its twin.
    for (int32_t k = 1; k <= fields && k <= t.jump_nodes.count(); ++k) {
        if (!vars.in_set[k]) continue;
        for (int32_t node : t.jump_nodes[k]) {
            const int32_t twin = m.image_of(node);
            const int32_t i_n = unknown(map, k, node), i_e = unknown(map, k, twin);
            if (twin <= 0 || i_n == 0 || i_e == 0) continue;
            S[i_e] += S[i_n];
            S[i_n] = 0;
        }
    }
    // A linear-only variable has unknowns at the vertices alone: its higher nodes take no source.
    if (!vars.any_linear_only) return;
    for (int32_t k = 1; k <= fields; ++k) {
        if (!vars.linear_only[k] || !vars.in_set[k]) continue;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            for (int32_t j = m.dimension + 2; j <= m.nodes_per_cell; ++j)
                if (const int32_t i = unknown(map, k, m.NODIX(c, j))) S[i] = 0;
        }
    }
}

void operate::cell_source(pderec *problem, OperatePacket &packet, int32_t first, int32_t last,
                          int32_t worker) {
    const cell_walk_kind kind{"CELL_SOURCE: EXCEPTION EVALUATING", false, false, 255};
    cell_pass pass(problem, packet.time, kind.sides);
    dvector &S = packet.partial[worker];
    S.fill(0.0);
    // The equations' source integrals into S; an equation without a source has nothing to
    // weigh, so its upwind weights are not evaluated.
    struct source_sink : cell_sink {
        cell_pass &w;
        dvector &S;
        dvector local;
        tree *source = nullptr;
        bool takes(int32_t, const equationrec &eq, int32_t region) {
            source = tree_at(eq.source, region);
            return source != nullptr;
        }
        void cell_terms(int32_t k, const equationrec &, int32_t) {
            w.evaluating = source;
            w.ev.cell_basis_integral(local, source);
            w.evaluating = nullptr;
            const lvector &row = w.s.equation_map[k];
            for (int32_t j = 1; j <= w.e.nodes && j <= local.length(); ++j) {
                const int32_t node = w.e.node_numbers[j];
                const int32_t i = node >= 1 && node <= row.length() ? row[node] : 0;
                if (i != 0) S[i] += local[j];
            }
        }
    } sink{{}, pass, S, {}};
    sink.local.create(0, element::max_nodes);
    walk_cells(pass, kind, nullptr, first, last, worker, sink);
}

namespace {

// How a source tree reads the variables, for source_columns.
enum class reading { none, plain, refused };

reading worse(reading a, reading b) {
    if (a == reading::refused || b == reading::refused) return reading::refused;
    return a == reading::plain || b == reading::plain ? reading::plain : reading::none;
}

// none: the tree reads no variable, nor anything else that a solve changes; plain: it reads
// the eigenfunctions' values and derivatives only through sums, differences, products and
// numerators, where any values evaluate without failing; refused: anything else (a function or
// power of a variable, the current solution, a parameter, a fit, a table, a transfer, ...).
reading source_reading(const tree *node) {
    if (!node) return reading::none;
    switch (node->code()) {
    case treeops::realzero:
    case treeops::realval:
    case treeops::xcoord:
    case treeops::ycoord:
    case treeops::zcoord:
    case treeops::tcoord:
    case treeops::voljac:
    case treeops::febasis:
        return reading::none;
    case treeops::eigvec:
        return reading::plain;
    case treeops::negateop:
    case treeops::passive:
    case treeops::integral:
    case treeops::addop:
    case treeops::subop:
    case treeops::mulop: {
        reading r = reading::none;
        for (int32_t i = 1; i <= node->arity && i <= 3; ++i)
            r = worse(r, source_reading(node->child(i)));
        return r;
    }
    case treeops::divop:
        if (node->arity != 2 || source_reading(node->child(2)) != reading::none)
            return reading::refused;
        return source_reading(node->child(1));
    default:
        break;
    }
    // Any other operator of operands that read nothing reads nothing; a leaf not listed
    // above may read the solution.
    if (node->arity == 0 || node->group == 0) return reading::refused;
    for (int32_t i = 1; i <= node->arity && i <= 3; ++i)
        if (source_reading(node->child(i)) != reading::none) return reading::refused;
    return reading::none;
}

} // namespace

bool operate::source_columns(pderec *problem, dvector2 &probe, double time,
                             std::vector<source_entry> &entries, bool any_reading) {
    traced trace("operate::source_columns");
    entries.clear();
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = laid_out(p);
    const int32_t fields = p.field_vars;
    variable_table vars(p);
    for (int32_t k = 1; k <= fields && k <= f.equations.count; ++k) {
        if (!vars.in_set[k]) continue;
        if (vars.point_equation[k] || vars.upwinded[k]) return false;
        const treevector &sources = f.equations[k].source;
        for (int32_t r = 1; r <= sources.count; ++r)
            if (!any_reading && source_reading(sources[r]) == reading::refused) return false;
    }
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    bind(ev, p, time, e, tls.locators[0], m);
    const lvector2 &map = s.equation_map;
    const int32_t columns = std::min(fields, probe.count());
    dvector local;
    local.create(0, element::max_nodes);
    // A cell couples each of its nodes with each: room for all, so that the list does not
    // move while it grows.
    int64_t room = 0;
    for (int32_t k = 1; k <= fields && k <= f.equations.count; ++k)
        if (vars.in_set[k]) room += int64_t(columns) * m.nodes_per_cell * m.nodes_per_cell;
    entries.reserve(size_t(room * std::max(m.NCELLS, 0)));
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        m.load_cell(e, c);
        ev.cell_quadrature(e, e.basis);
        check_volume(ev, e);
        const int32_t region = e.region;
        for (int32_t k = 1; k <= fields && k <= f.equations.count; ++k) {
            if (!vars.in_set[k] || !exists_in(p, k, region)) continue;
            tree *source = tree_at(f.equations[k].source, region);
            if (!source) continue;
            ev.upwind = 0;
            const lvector &row = map[k];
            for (int32_t l = 1; l <= columns; ++l) {
                dvector &values = probe[l];
                for (int32_t b = 1; b <= e.nodes; ++b) {
                    const int32_t node = e.node_numbers[b];
                    if (node < 1 || node > values.length()) continue;
                    values[node] = 1;
                    try {
                        ev.cell_basis_integral(local, source);
                    } catch (...) {
                        values[node] = 0;
                        throw;
                    }
                    values[node] = 0;
                    for (int32_t j = 1; j <= e.nodes && j <= local.length(); ++j) {
                        const int32_t at = e.node_numbers[j];
                        const int32_t i = at >= 1 && at <= row.length() ? row[at] : 0;
                        if (i != 0 && local[j] != 0) entries.push_back({i, l, node, local[j]});
                    }
                }
            }
        }
    }
    return true;
}

void operate::source_product(pderec *problem, const std::vector<source_entry> &entries,
                             const dvector2 &values) {
    traced trace("operate::source_product");
    systemrec &s = laid_out(*problem);
    const int32_t n = s.total_unknowns;
    dvector &S = s.source;
    if (S.length() != n) S.resize(n, n);
    S.fill(0.0);
    // The entries come cell by cell and variable by variable: the variable's values are
    // looked up again only when it changes.
    int32_t variable = 0;
    const dvector *v = nullptr;
    for (const source_entry &entry : entries) {
        if (entry.variable != variable) {
            variable = entry.variable;
            v = variable >= 1 && variable <= values.count() ? &values[variable] : nullptr;
        }
        if (!v || entry.row < 1 || entry.row > n || entry.node > v->length()) continue;
        S[entry.row] += entry.value * (*v)[entry.node];
    }
    carry_source_rows(problem);
}

void operate::node_source(pderec *problem, double) {
    traced trace("operate::node_source");
    thread_pass pass(problem);
    walk_point_equations(pass, [&](int32_t, int32_t, int32_t i, const equationrec &eq) {
        if (tree *source = tree_at(eq.source, pass.e.region))
            pass.s.source[i] = pass.ev.value(source);
    });
}

void operate::equation_signs(pderec *problem) {
    traced trace("operate::equation_signs");
    thread_pass pass(problem);
    pderec &p = pass.p;
    compmesh &m = pass.m;
    formulas &f = pass.f;
    systemrec &s = pass.s;
    evaluator &ev = pass.ev;
    element &e = pass.e;
    locator &at = pass.at;
    const domain *d = m.owner_domain;
    pass.bind_first(p.time);
    mode_scope mode(p);

    // The first cell (lowest number) of every region.
    int32_t regions = d ? d->regions.count : 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c) && m.CELLREG[c] > regions && !d) regions = m.CELLREG[c];
    std::vector<int32_t> first_cell(size_t(regions) + 1, 0);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        const int32_t r = m.CELLREG[c];
        if (m.cell_live(c) && r >= 1 && r <= regions && first_cell[size_t(r)] == 0)
            first_cell[size_t(r)] = c;
    }

    const int32_t fields = p.field_vars;
    s.equation_signs.resize(fields, fields);
    const bctables &t = s.tables;
    for (int32_t j = 1; j <= fields; ++j) {
        const equationrec *eq = j <= f.equations.count ? &f.equations[j] : nullptr;
        // An equation's sign comes from the first region that shows one: its time term, else its
        // upwind diffusion, else the inflow.
        double sign_of = 0;
        for (int32_t b = 1; eq && b <= regions && sign_of == 0; ++b) {
            if (d && d->regions[b].kind != includereg) continue;
            const int32_t cell = first_cell[size_t(b)];
            if (cell == 0) continue;
            m.load_cell(e, cell);
            at.set_element(e);
            at.set_local(e.centre); // the point's values are those at the centre, made afresh
            const dpoint3 centre = m.cell_centre(cell, m.basis);
            ev.point = &at;
            ev.current = &e;
            if (tree *time = tree_at(eq->time_jacobians, b, j)) {
                sign_of = ev.value_in_region(time, centre, b);
                if (sign_of != 0) break;
            }
            if (tree *coefficient = tree_at(eq->upwind_diffusion, b)) {
                sign_of = -ev.value_in_region(coefficient, centre, b);
                if (sign_of != 0) break;
            }
            // The strongest inflow over the variable's outer value boundaries.
            tree *velocity = tree_at(eq->upwind_velocity, b);
            if (!velocity || j > t.value_nodes.count()) continue;
            for (int32_t node : t.value_nodes[j])
                for (int32_t c : m.NODECELLS[node]) {
                    if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
                    for (int32_t side = 1; side <= m.dimension + 1; ++side) {
                        const int32_t id = m.BDID(c, side);
                        if (id <= 0 || m.NABOR(c, side) != 0) continue;
                        const int32_t index = boundary_condition(d, m.dimension, id, j, f.bcs);
                        if (index <= 0 || f.bcs[index].kind != bckind::value) continue;
                        m.load_cell(e, c);
                        at.set_element(e);
                        at.locate_point(m.POS[node]);
                        at.jacobian();
                        dpoint3 normal{-at.ginv[side - 1][0], -at.ginv[side - 1][1],
                                       -at.ginv[side - 1][2]};
                        normal.normalize();
                        ev.point = &at;
                        ev.current = &e;
                        dpoint3 v;
                        ev.eval_vector(v, velocity);
                        const double g = -(v.x * normal.x + v.y * normal.y + v.z * normal.z);
                        if (std::fabs(g) > std::fabs(sign_of)) sign_of = g;
                    }
                }
        }
        s.equation_signs[j] = sign_of > 0 ? 1.0 : sign_of < 0 ? -1.0 : 0.0;
    }
    // (the mode scope)
}

void operate::unmap_variable(pderec *problem, dvector &out, const dvector2 &values) {
    traced trace("operate::unmap_variable");
    const lvector2 &map = system_of(*problem).equation_map;
    for (int32_t j = 1; j <= values.count(); ++j) {
        const dvector &v = values[j];
        for (int32_t n = 1; n <= v.length(); ++n) {
            const int32_t i = unknown(map, j, n);
            if (i >= 1 && i <= out.length()) out[i] = v[n];
        }
    }
}
