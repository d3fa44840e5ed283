// Integrals of an expression over the mesh: over the cells of the selected regions, over the
// selected boundary faces in 3D and along the selected boundary sides in 2D; and VAL, the
// value of an expression at a point.
#include <algorithm>
#include <utility>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/records/fitrec.h"
#include "expr/trees/tree.h"
#include "fem/fitting/fitsolver.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "problem/pderec.h"

namespace {

// Whether the record admits the cell: live, and of a selected region (no selection: every
// region).
bool selected_cell(const coremesh &m, const fitrec &record, int32_t c) {
    if (!m.cell_live(c)) return false;
    return record.regions.length() == 0 || record.regions.test(m.CELLREG[c]) != 0;
}

// The record's tree for a region: the region's own, else the argument expression when the
// record has no per-region trees.
tree *tree_for(const fitrec &record, int32_t region) {
    if (region >= 1 && region <= record.regiontrees.count && record.regiontrees[region])
        return record.regiontrees[region];
    return record.regiontrees.count > 0 ? nullptr : record.expr;
}

compmesh &mesh_for(pderec &p) {
    if (!p.mesh) Thrower::internal_error("FIT Without A Mesh");
    return *p.mesh;
}

element &element_of(evaluator &ev) {
    if (!ev.current) Thrower::internal_error("FIT Without An Element");
    return *ev.current;
}

} // namespace

double fitsolver::do_volint(fitrec &record, evaluator &ev) {
    traced trace("fitsolver::do_volint");
    compmesh &m = mesh_for(problem);
    element &e = element_of(ev);
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if ((c & 255) == 0) problem.test_interrupt();
        if (!selected_cell(m, record, c)) continue;
        m.load_cell(e, c);
        tree *t = tree_for(record, e.region);
        if (!t) continue;
        ev.cell_quadrature(e, e.basis);
        sum += ev.cell_integral(t);
    }
    return sum;
}

// The sides of the selected cells whose boundary id is in the set; a side shared with another
// selected cell is reached from both and counts half from each. Only a true neighbour
// halves: the flux through a periodic side is counted whole on each side.
double fitsolver::side_integral(fitrec &record, evaluator &ev, const bitvector &ids,
                                bool interrupts) {
    compmesh &m = mesh_for(problem);
    element &e = element_of(ev);
    const int32_t sides = m.dimension + 1;
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (interrupts && (c & 255) == 0) problem.test_interrupt();
        if (!selected_cell(m, record, c)) continue;
        bool loaded = false;
        tree *t = nullptr;
        for (int32_t j = 1; j <= sides; ++j) {
            const int32_t b = m.BDID(c, j);
            if (b <= 0 || !ids.test(b)) continue;
            if (!loaded) {
                m.load_cell(e, c);
                ev.face_quadrature(e);
                t = tree_for(record, e.region);
                loaded = true;
            }
            if (!t) break;
            double d = ev.face_integral(t, j);
            const int32_t n = m.NABOR(c, j);
            if (n > 0 && n <= m.NCELLS && selected_cell(m, record, n)) d *= 0.5;
            sum += d;
        }
    }
    return sum;
}

double fitsolver::do_surfint(fitrec &record, evaluator &ev) {
    traced trace("fitsolver::do_surfint");
    return side_integral(record, ev, record.faces, true);
}

double fitsolver::do_bdryint(fitrec &record, evaluator &ev) {
    traced trace("fitsolver::do_bdryint");
    return side_integral(record, ev, record.edges, false);
}

double fitsolver::evalat(fitrec &record, evaluator &ev, bool keep) {
    traced trace("fitsolver::evalat");
    compmesh &m = mesh_for(problem);
    tree *where = record.second;
    if (!where || !where->is(treeops::pointval))
        Thrower::reader_error(where ? where : record.expr, "Coordinate Point Expected");
    dpoint3 p;
    p.x = ev.eval_scalar(where->child(1));
    if (m.dimension > 1) p.y = ev.eval_scalar(where->child(2));
    if (m.dimension > 2) p.z = ev.eval_scalar(where->child(3));
    if (!ev.point || !ev.point->elem) Thrower::internal_error("FIT Without A Locator");
    locator &at = *ev.point;
    at.global = p;
    // A point outside the mesh is taken in the boundary cell where the search stopped.
    if (!m.finder.mesh.load()) m.finder.mesh.store(&m);
    const int32_t found = finder::find_cell(m.finder, at, 0.01);
    if (found == 0) {
        // No cell holds derivatives for the Jacobian either.
        if (keep) record.cell = 0;
        return 0;
    }
    // Beyond the search's tolerance the value is an extension of the cell's: the user is told.
    if (found < 0) problem.note_outside("VAL", record.where, p.x, p.y, p.z);
    const int32_t c = found < 0 ? -found : found;
    ev.point = &at;
    ev.current = at.elem;
    const int32_t region = at.elem->region;
    if (keep) record.cell = c;
    // The expression is computed once for the record, apart from the trees that read it.
    struct apart {
        evaluator &e;
        const char *before;
        ~apart() { e.apart_for = before; }
    } calling{ev, std::exchange(ev.apart_for, "VAL")};
    // The derivative values by variable; a variable without a tree has a zero entry.
    if (keep && record.hasvartrees && region >= 1 && region <= record.vartrees.count) {
        const treevector &row = record.vartrees[region];
        const int32_t fields = problem.field_vars;
        const int32_t variables = fields + problem.global_vars;
        record.varvals.Resize(variables, variables);
        for (int32_t j = 1; j <= variables; ++j) {
            dvector &out = record.varvals[j];
            out.resize(1, 1);
            out[1] = 0;
            tree *t = j <= row.count ? row[j] : nullptr;
            if (!t) continue;
            if (j <= fields)
                ev.eval_basis_array(out, t);
            else
                out[1] = ev.eval_scalar(t);
        }
    }
    tree *t = tree_for(record, region);
    return t ? ev.value(t) : 0;
}

void fitsolver::time_integrals(const nvector &list, double t0, double t1, dvector2 *values,
                               dvector2 *rates) {
    traced trace("fitsolver::time_integrals");
    pderec &p = problem;
    if (!p.formulation || !p.data) return;
    problemdata &data = *p.data;
    fitting &fits = p.formulation->fits;
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[2];
    auto bind = [&](double time) {
        ev.bind_problem(&p);
        if (values) ev.solution = values;
        if (rates) ev.time_deriv = rates;
        ev.time = time;
        if (p.mesh) ev.setup(tls->elements[2], tls->locators[2], *p.mesh);
    };
    for (int32_t k : list) {
        if (k < 1 || k > fits.count) continue;
        fitrec &record = fits[k];
        record.owner = &p;
        if (record.kind != int32_t(treeops::timeint)) continue;
        if (record.deps.length() > 0) {
            record.deps.remove(static_cast<uint16_t>(k));
            // The integrand reads the new values: a dependency that a plot or a history of the
            // step before left current holds the old ones, and the sum would lag a step.
            for (int32_t d : record.deps)
                if (d >= 1 && d <= data.global_valid.length()) data.global_valid[d] = 0;
            validate_fits(record.deps, values ? values : data.current_set, t1);
        }
        bind(t1);
        ev.current = nullptr;
        ev.point = nullptr;
        const double d = ev.value(record.expr);
        if (k > data.global_values.length() || k > data.global_where.length()) continue;
        dpoint3 &last = data.global_where[k];
        data.global_values[k] += 0.5 * (d + last.x) * (t1 - t0);
        last = dpoint3{d, t1, 0};
        if (k <= data.global_valid.length()) data.global_valid[k] = 1;
    }
}

// ---- boundary positions --------------------------------------------------------------------

const std::vector<std::pair<int32_t, int32_t>> &fitsolver::selected_sides(int32_t k,
                                                                          fitrec &record) {
    compmesh &m = mesh_for(problem);
    std::lock_guard<std::mutex> hold(side_lock_);
    if (int32_t(side_indexes_.size()) <= k) side_indexes_.resize(size_t(k) + 1);
    std::unique_ptr<side_index> &slot = side_indexes_[size_t(k)];
    if (!slot) slot = std::make_unique<side_index>();
    side_index &index = *slot;
    if (index.mesh == &m && index.cells == m.NCELLS && index.nodes == m.NODES) return index.sides;
    index.mesh = &m;
    index.cells = m.NCELLS;
    index.nodes = m.NODES;
    index.sides.clear();
    const bitvector &ids = m.dimension == 3 ? record.faces : record.edges;
    const int32_t sides = m.dimension + 1;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!selected_cell(m, record, c)) continue;
        for (int32_t j = 1; j <= sides; ++j) {
            const int32_t b = m.BDID(c, j);
            if (b > 0 && ids.test(b)) index.sides.emplace_back(c, j);
        }
    }
    return index.sides;
}

double fitsolver::boundary_value(int32_t k, evaluator &caller) {
    if (!problem.formulation || k < 1 || k > problem.formulation->fits.count) return 0;
    const fitrec &record = problem.formulation->fits[k];
    dpoint3 at = caller.point ? caller.point->global : dpoint3();
    if (record.expr && record.expr->is(treeops::pointval)) {
        // The point as the caller's region reads it; where the record has no tree of that
        // region, as another region or the call itself reads it.
        const int32_t region = caller.current ? caller.current->region : 0;
        tree *where = region >= 1 && region <= record.regiontrees.count ? record.regiontrees[region]
                                                                        : nullptr;
        for (int32_t r = 1; !where && r <= record.regiontrees.count; ++r)
            where = record.regiontrees[r];
        if (!where || !where->is(treeops::pointval)) where = record.expr;
        caller.eval_point(at, where, 3);
    }
    return boundary_position(k, at);
}

double fitsolver::boundary_position(int32_t k, const dpoint3 &p) {
    if (!problem.formulation || !problem.mesh || k < 1 || k > problem.formulation->fits.count)
        return 0;
    fitrec &record = problem.formulation->fits[k];
    const compmesh &m = *problem.mesh;
    const treeops kind = static_cast<treeops>(record.kind);
    if (m.dimension == 2) {
        if (kind != treeops::bxposop && kind != treeops::byposop) return 0;
        const bool along_x = kind == treeops::bxposop;
        for (const auto &[c, j] : selected_sides(k, record)) {
            const dpoint3 &a = m.POS[m.NODIX(c, basisfun::tri_rotation[j][2])];
            const dpoint3 &b = m.POS[m.NODIX(c, basisfun::tri_rotation[j][3])];
            // XBOUNDARY: the side's x at the point's height; YBOUNDARY the other way round.
            const double pa = along_x ? a.y : a.x, pb = along_x ? b.y : b.x;
            const double qa = along_x ? a.x : a.y, qb = along_x ? b.x : b.y;
            const double at = along_x ? p.y : p.x;
            if (at < std::min(pa, pb) || at > std::max(pa, pb)) continue;
            if (pb == pa) return qa;
            return qa + (qb - qa) * (at - pa) / (pb - pa);
        }
        return 0;
    }
    if (m.dimension == 3) {
        if (kind != treeops::bxposop && kind != treeops::byposop && kind != treeops::bzposop)
            return 0;
        // The face and the point projected on the two other coordinates.
        auto project = [kind](const dpoint3 &q) {
            return kind == treeops::bxposop   ? dpoint{q.y, q.z}
                   : kind == treeops::byposop ? dpoint{q.x, q.z}
                                              : dpoint{q.x, q.y};
        };
        auto wanted = [kind](const dpoint3 &q) {
            return kind == treeops::bxposop ? q.x : kind == treeops::byposop ? q.y : q.z;
        };
        const dpoint at = project(p);
        for (const auto &[c, j] : selected_sides(k, record)) {
            const dpoint3 &n1 = m.POS[m.NODIX(c, basisfun::tet_faces[j][1])];
            const dpoint3 &n2 = m.POS[m.NODIX(c, basisfun::tet_faces[j][2])];
            const dpoint3 &n3 = m.POS[m.NODIX(c, basisfun::tet_faces[j][3])];
            const dpoint a = project(n1), b = project(n2), d = project(n3);
            if (tri_bary_max(a, b, d, at) < 0.001)
                return tri_interp(a, wanted(n1), b, wanted(n2), d, wanted(n3), at);
        }
    }
    return 0;
}
