// The script's own refinement criteria: RESOLVE (the misfit of an expression's FIT) and FRONT
// (cells across which an expression changes sign), both folded into the mesh's MEASURE.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "baselib/containers/dvector2.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/fitrec.h"
#include "fem/assembly/operate_detail.h"
#include "fem/measures/measurerec.h"
#include "fem/measures/measures.h"
#include "fem/measures/measures_detail.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using namespace operate_detail;
using namespace measures_detail;

namespace {

// Grows MEASURE to one entry per cell and never shrinks it. Entries already there keep their
// values, because both callers fold new errors into them, and the added ones start at 0, which is
// neutral in a maximum and in a sum of squares.
void measure_fits_cells(compmesh &m) {
    if (m.MEASURE.length() >= m.NCELLS) return;
    const int32_t had = m.MEASURE.length();
    m.MEASURE.resize(m.NCELLS, m.NCELLS);
    for (int32_t c = had + 1; c <= m.NCELLS; ++c)
        m.MEASURE[c] = 0;
}

// The FIT values of record w, one per node, as the evaluator reads them.
dvector &fit_values_of(problemdata &d, int32_t w, int32_t nodes) {
    if (d.fit_values.count() < w) d.fit_values.Resize(w, w);
    dvector &values = d.fit_values[w];
    if (values.length() != nodes) values.resize(nodes, nodes);
    return values;
}

// Flags added on the way to w are cleared, so that no record in between passes as current: with 3
// flags and w = 6, records 4 and 5 get 0 and only 6 gets 1. The spatial measure recomputes the
// equations' records whose flag is 0.
void mark_fit_valid(problemdata &d, int32_t w) {
    if (d.global_valid.length() < w) {
        const int32_t had = d.global_valid.length();
        d.global_valid.resize(w, w);
        for (int32_t k = had + 1; k <= w; ++k)
            d.global_valid[k] = 0;
    }
    d.global_valid[w] = 1;
}

} // namespace

double measures::resolve(pderec *problem, double time) {
    traced trace("measures::resolve");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    measurerec &rec = measures_of(p);
    if (!p.data) Thrower::internal_error("Resolve Without Problem Data");
    problemdata &d = *p.data;
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    bind(ev, p, time, e, tls.locators[0], m);
    const std::vector<int32_t> &list = p.resolve_fits;
    // The misfit (FIT(e) - e)^2 (times the weight) and e^2 are integrated point by point
    // below, the FIT read from the record's nodal values.
    if (!list.empty() && !rec.fitter)
        Thrower::run_halted("RESOLVE needs the FIT of its expressions, which is not part of this "
                            "build of the program.");
    measure_fits_cells(m);
    const int32_t cells = m.NCELLS;
    dvector W;
    W.create(cells, cells);
    W.fill(0);
    // From here to the closing loop MEASURE holds squares, so that it compares directly with the
    // ratios of squared integrals. An early return in between would leave squared values behind.
    for (int32_t c = 1; c <= cells; ++c)
        if (m.cell_live(c)) m.MEASURE[c] *= m.MEASURE[c];
    const int32_t count = int32_t(list.size());
    if (rec.resolve_errors.length() != count) rec.resolve_errors.resize(count, count);
    // An entry whose expression integrates to 0 is skipped below and keeps this 0 as its error.
    rec.resolve_errors.fill(0);
    // Without materials the whole mesh is one.
    const domain *dom = m.owner_domain;
    const int32_t materials = dom && dom->material_count > 0 ? dom->material_count : 0;
    double total = 0;
    for (int32_t i = 1; i <= count; ++i) {
        const int32_t w = list[size_t(i - 1)];
        const fitrec &record = f.fits[w];
        dvector &values = fit_values_of(d, w, m.NODES);
        if (w <= f.facts.fit_basis.length()) f.facts.fit_basis[w] = m.basis;
        double square_sum = 0, largest = 0;
        // With 3 materials the passes are 1, 2 and 3; with none there is a single pass with 0.
        for (int32_t material = materials > 0 ? 1 : 0; material <= materials; ++material) {
            // The cells of a material are integrated before the next material is fitted, since
            // values has one slot per node and a node on an interface belongs to both sides.
            rec.fitter->fit_material(p, w, material, time, values);
            mark_fit_valid(d, w);
            for (int32_t c = 1; c <= cells; ++c) {
                if ((c & 4095) == 0) p.poll_interrupt();
                if (!m.cell_select(c, -material)) continue;
                m.load_cell(e, c);
                ev.cell_quadrature(e, e.basis);
                // Looked up per cell because the expression can differ by region; where there is
                // none it counts as 0.
                tree *expression = f.fits.find_fit_tree(w, e.region, 0);
                double v = 0, misfit = 0;
                for (int32_t q = 1; q <= ev.cell_point_count; ++q) {
                    locator &at = ev.cell_points[q];
                    ev.point = &at;
                    ev.point_index = uint8_t(q);
                    const double x = expression ? ev.value(expression) : 0;
                    const double fit = at.derivative(0, 0, 0, values);
                    double d2 = (fit - x) * (fit - x);
                    // The weight enters the misfit but not the square integral it is divided by,
                    // so a constant weight of 4 doubles the entry's relative error.
                    if (record.second) d2 *= ev.value(record.second);
                    v += at.weight * x * x;
                    misfit += at.weight * d2;
                }
                W[c] = misfit;
                // Sums over the cells of all materials, so each misfit is judged against the whole
                // expression and not against its own cell or material.
                square_sum += v;
                largest = std::max(largest, misfit);
            }
        }
        // Each cell's measure is its largest share of a fit's squared error.
        if (square_sum > 0) {
            // With a misfit of 0.02 and a square sum of 0.5 the share is 0.04; a cell that came in
            // with MEASURE 0.1 holds 0.01 here, takes 0.04 and ends at 0.2. A cell already above
            // its share is unchanged, and several entries do not add up.
            for (int32_t c = 1; c <= cells; ++c)
                if (m.cell_live(c)) m.MEASURE[c] = std::max(m.MEASURE[c], W[c] / square_sum);
            rec.resolve_errors[i] = std::sqrt(largest / square_sum);
            // Kept squared across the entries; the one root is taken on return.
            total = std::max(total, largest / square_sum);
        }
    }
    for (int32_t c = 1; c <= cells; ++c)
        if (m.cell_live(c)) m.MEASURE[c] = std::sqrt(m.MEASURE[c]);
    return std::sqrt(total);
}

double measures::map_fronts(pderec *problem) {
    traced trace("measures::map_fronts");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    locator &at = tls.locators[0];
    bind(ev, p, p.time, e, at, m);
    measure_fits_cells(m);
    const double limit = spatial_limit(p);
    double sum = 0;
    int32_t crossed = 0;
    // Cells that a front crosses gain measure in proportion to its rise over its width.
    for (int32_t w : p.front_fits) {
        const fitrec &record = f.fits[w];
        for (int32_t k = 1; k <= m.NCELLS; ++k) {
            if (!m.cell_live(k)) continue;
            m.load_cell(e, k);
            at.set_element(e);
            ev.point = &at;
            ev.current = &e;
            // The width once per cell, at its centre.
            at.set_local(e.centre);
            // A record without a second expression gets width 0 and so ends in the error below.
            // The negated test also catches a width that is not a number, which a plain comparison
            // with 0 would let through.
            const double width = record.second ? ev.value(record.second) : 0;
            // A front without width would divide by it.
            if (!(width > 0)) {
                char text[120];
                snprintf(text, sizeof text, "FRONT width must be positive (it is %g here)", width);
                if (record.where.file) Thrower::parse_error(record.where, text);
                Thrower::parse_error_unplaced(text);
            }
            tree *expression = f.fits.find_fit_tree(w, e.region, 0);
            // The bounds start inverted so that the first node's value replaces both.
            double lo = 1e37f, hi = -1e37f;
            for (int32_t l = 1; l <= e.nodes; ++l) {
                at.set_point(basisfun::node_local(e.basis, l), e.coords[l]);
                const double g = expression ? ev.value(expression) : 0;
                lo = std::min(lo, g);
                hi = std::max(hi, g);
            }
            // Only the node values are compared, and strictly: values of 0 and 2 merely touch the
            // front and do not count as a crossing. A region without an expression gives 0 at
            // every node and is never crossed.
            if (hi > 0 && lo < 0) {
                // Values from -1 to 3 with a limit of 0.01 and a width of 0.5 give 4 * 0.01 / 0.5
                // = 0.08; an earlier MEASURE of 0.06 then becomes 0.1.
                const double g = (hi - lo) * limit / width;
                m.MEASURE[k] = std::sqrt(m.MEASURE[k] * m.MEASURE[k] + g * g);
                // Counts crossings, not cells: a cell crossed by two fronts enters the mean twice,
                // and its MEASURE grows by both.
                ++crossed;
                sum += g * g;
            }
        }
    }
    return crossed > 0 ? std::sqrt(sum / crossed) : 0;
}
