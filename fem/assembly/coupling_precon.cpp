// Between assembly and solve: the symmetry test, the row and column scaling, the
// preconditioner with its fallbacks, and the JACOBIAN records' diagonals.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "baselib/containers/dmatrix.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/formulas.h"
#include "fem/assembly/coupling.h"
#include "fem/assembly/operate_detail.h"
#include "fem/measures/measurerec.h"
#include "fem/measures/measures.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using namespace operate_detail;

namespace {

bool symmetric(const pderec &p) {
    return p.formulation && p.formulation->facts.symmetric != 0;
}

// The kind a failed factor falls back to: the block inverse where several field variables
// couple at a node (unless BIPRECON is off), else the inverse diagonal.
int32_t fallback_kind(const pderec &p) {
    return p.select.biprecon == select_off || p.field_vars <= 1 ? precondkind::dinv
                                                                : precondkind::binv;
}

void scale_both(pderec &p, const dvector &rows, const dvector &columns) {
    systemrec &s = system_of(p);
    s.jacobian.scale_rows(rows, s.pool);
    s.jacobian.scale_columns(columns, s.pool);
    if (p.timedep && s.time_jacobian.count == s.jacobian.count) {
        s.time_jacobian.scale_rows(rows, s.pool);
        s.time_jacobian.scale_columns(columns, s.pool);
    }
    p.show_elapsed_time(p.lines.elapsed);
}

void reciprocal(dvector &out, const dvector &in) {
    out.resize(in.length(), in.length());
    for (int32_t i = 1; i <= in.length(); ++i)
        out[i] = in[i] != 0 ? 1.0 / in[i] : 1.0;
}

// Factors A for a DIRECT solve: a singular system stops the run with the solver's failure,
// one whose factors would not fit in the memory the factorisation may take is the user's to
// change. A request to stop the solver leaves no factors: the solve then changes nothing.
void factor_direct(pderec &p, SparseMx &A) {
    systemrec &s = system_of(p);
    const double bound = sparsefactor::memory_bound();
    switch (s.factor.factor(A, bound)) {
    case sparsefactor::outcome::factored:
        s.factored_matrix = &A;
        return;
    case sparsefactor::outcome::stopped:
        return;
    case sparsefactor::outcome::singular:
        Thrower::run_halted(coupling::singular_system);
    case sparsefactor::outcome::too_large: {
        char text[240];
        snprintf(text, sizeof text,
                 "The factors of a DIRECT solve are too large: %d unknowns would take %.0f MB, "
                 "more than the %.0f MB a factorisation may take here.",
                 A.count, s.factor.estimate() / 1048576.0, bound / 1048576.0);
        Thrower::parse_error_unplaced(text);
    }
    }
}

// Whether a band factor holds a usable pivot in every row: one that rounding alone could
// have made, beside the size of the band's entries, marks a singular matrix.
bool band_factored(const dbandmxp &band) {
    const dmatrix &a = band.bandrows;
    double largest = 0;
    for (int32_t k = 1; k <= a.rows(); ++k)
        for (int32_t j = 1; j <= a.cols(); ++j)
            largest = std::fmax(largest, std::fabs(a(k, j)));
    for (int32_t k = 1; k <= a.rows(); ++k) {
        const double pivot = a(k, 1);
        if (!std::isfinite(pivot) || std::fabs(pivot) <= 1e-14 * largest) return false;
    }
    return true;
}

// A global whose equation holds no term in itself (a multiplier that only its condition fixes)
// leaves a zero on the diagonal: the symmetric system is then indefinite, which the
// conjugate-gradient path cannot solve, though it has one solution.
bool zero_global_diagonal(const pderec &p, const systemrec &s, const SparseMx &A) {
    for (int32_t g = 1; g <= p.global_vars; ++g) {
        const int32_t r = unknown(s.equation_map, p.field_vars + g, 1);
        if (r >= 1 && r <= A.count && A.get(r, r) == 0) return true;
    }
    return false;
}

} // namespace

void coupling::symmetry_check(pderec *problem, SparseMx &A, const dvector *factors) {
    traced trace("coupling::symmetry_check");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    // A matrix found unsymmetric, or symmetric but indefinite through a global's zero
    // diagonal, is no longer treated as symmetric.
    const bool symmetric_rows = factors && factors->length() == A.count
                                    ? A.is_symmetric(1e-6, *factors)
                                    : A.is_symmetric(1e-6, 0, 0);
    if (symmetric(p) && (zero_global_diagonal(p, s, A) || !symmetric_rows))
        p.formulation->facts.symmetric = 0;
    if (symmetric(p)) return;
    // An unsymmetric matrix is not solved by Orthomin: Lanczos takes over, with the preconditioner
    // asked for.
    if (s.method == solvermethod::orthomin) {
        const selectrec &sel = p.select;
        s.method = solvermethod::lanczos;
        if (sel.precondition == select_off)
            s.preconditioner = precondkind::none;
        else if (sel.diprecon == select_on)
            s.preconditioner = precondkind::dinv;
        else if (sel.ataprecon == select_on)
            s.preconditioner = precondkind::ata;
        else if (sel.biprecon == select_on)
            s.preconditioner = precondkind::binv;
        else if (sel.iccg == select_on || sel.iluprecon == select_on)
            s.preconditioner = precondkind::ilu;
        else
            s.preconditioner = fallback_kind(p);
    }
    s.solver.method = s.method;
}

namespace {

// The kind of every unknown for the equation factors: its variable block, and one kind past
// the blocks for the constraints.
std::vector<int32_t> unknown_blocks(const pderec &p, const systemrec &s, int32_t n,
                                    int32_t &kinds) {
    const int32_t blocks = std::min(p.field_vars + p.global_vars, s.equation_map.count());
    kinds = blocks + 1;
    std::vector<int32_t> kind(size_t(n) + 1, kinds);
    for (int32_t v = 1; v <= blocks; ++v)
        for (int32_t q : s.equation_map[v])
            if (q >= 1 && q <= n) kind[size_t(q)] = v;
    return kind;
}

// Adds the squares of the matrix's entries to the sums of their pair of kinds (row, column).
void add_pair_sums(const SparseMx &A, const std::vector<int32_t> &kind, int32_t kinds,
                   std::vector<double> &sums) {
    for (int32_t i = 1; i <= A.count; ++i) {
        const ldvector &row = A.row[i];
        const size_t a = size_t(kind[size_t(i)]);
        for (int32_t k = 1; k <= row.length(); ++k) {
            const int32_t j = row.index(k);
            if (j < 1 || j > A.count) continue;
            const double v = row.value(k);
            sums[a * size_t(kinds + 1) + size_t(kind[size_t(j)])] += v * v;
        }
    }
}

} // namespace

namespace {

// The factors of equation_factors for the matrices given (the null ones left out) into
// factors; false, with factors emptied, when none make every matrix symmetric.
bool factors_for(const pderec &p, const systemrec &s, std::initializer_list<const SparseMx *> all,
                 dvector &factors) {
    factors.resize(0, factors.capacity());
    const int32_t n = s.jacobian.count;
    auto all_symmetric = [&](auto &&symmetric_as) {
        for (const SparseMx *X : all)
            if (X && !symmetric_as(*X)) return false;
        return true;
    };
    // Were each kind's rows multiplied by a factor of their own, a block of a pair of kinds
    // and its mirror would stand in the ratio of the two factors: read the ratios off the
    // blocks' sizes, from kind to coupled kind, then test the rows with them.
    int32_t kinds = 0;
    const std::vector<int32_t> kind = unknown_blocks(p, s, n, kinds);
    const size_t stride = size_t(kinds + 1);
    std::vector<double> sums(stride * stride, 0.0);
    for (const SparseMx *X : all)
        if (X) add_pair_sums(*X, kind, kinds, sums);
    auto pair = [&](int32_t a, int32_t b) { return sums[size_t(a) * stride + size_t(b)]; };
    std::vector<double> factor(stride, 0.0);
    std::vector<int32_t> queue;
    for (int32_t root = 1; root <= kinds; ++root) {
        if (factor[size_t(root)] != 0) continue;
        factor[size_t(root)] = 1;
        queue.assign(1, root);
        for (size_t at = 0; at < queue.size(); ++at) {
            const int32_t a = queue[at];
            for (int32_t b = 1; b <= kinds; ++b) {
                if (b == a || factor[size_t(b)] != 0) continue;
                const double ab = pair(a, b), ba = pair(b, a);
                if (ab == 0 && ba == 0) continue;
                // A block without its mirror is no symmetric system's.
                if (ab == 0 || ba == 0) return false;
                factor[size_t(b)] = factor[size_t(a)] * std::sqrt(ab / ba);
                queue.push_back(b);
            }
        }
    }
    factors.resize(n, n);
    for (int32_t q = 1; q <= n; ++q)
        factors[q] = factor[size_t(kind[size_t(q)])];
    if (all_symmetric([&](const SparseMx &X) { return X.is_symmetric(1e-6, factors); }))
        return true;
    factors.resize(0, factors.capacity());
    return false;
}

} // namespace

void coupling::equation_factors(pderec *problem, const SparseMx &A, const SparseMx *T,
                                const SparseMx *M) {
    traced trace("coupling::equation_factors");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    dvector &factors = s.equation_factors;
    factors.resize(0, factors.capacity());
    const int32_t n = A.count;
    if (!symmetric(p) || n == 0 || (T && T->count != n)) return;
    if (M && M->count != n) M = nullptr;
    auto plain = [](const SparseMx *X) { return !X || X->is_symmetric(1e-6, 0, 0); };
    if (plain(&A) && plain(T) && plain(M)) return;
    // An eigenvalue term that no factors make symmetric is the problem's own: the factors
    // still serve the rest of the system.
    if (factors_for(p, s, {&A, T, M}, factors) || !M) return;
    if (!(plain(&A) && plain(T))) factors_for(p, s, {&A, T}, factors);
}

namespace {

// The constraints' rows and columns with the variables' own scales: a constraint's row and
// its column (the same entries: a constraint's multiplier enters the rows it reads) are each
// brought to the size of the fields' scaled entries. Taken from the mean of the fields' raw
// sizes, a field in millionths, or the constraint written times 1e6, left them orders of
// magnitude apart from the rest and the solve took the system for singular.
void shared_constraint_scales(pderec &p, bool factored) {
    systemrec &s = system_of(p);
    const SparseMx &A = s.jacobian;
    const int32_t n = A.count, fields = p.field_vars, last = s.solved_unknowns;
    double sum = 0;
    int32_t counted = 0;
    for (int32_t i = 1; i <= fields && i <= s.equation_map.count(); ++i) {
        const double h = entry_or(s.space_magnitudes, i, 1.0);
        for (int32_t q : s.equation_map[i]) {
            if (q < 1 || q > n) continue;
            const double entry = h * s.lscale[q] * s.rscale[q];
            sum += entry * entry;
            ++counted;
            break;
        }
    }
    const double typical = counted > 0 && sum > 0 ? std::sqrt(sum / counted) : 1;
    const bool sym = symmetric(p);
    for (int32_t k = 1; k <= p.constraints; ++k) {
        const int32_t q = last + k;
        if (q < 1 || q > n) continue;
        const double row = A.scaled_row_rms(q, s.rscale, last);
        const double column = A.scaled_row_rms(q, s.lscale, last);
        if (row == 0 || column == 0) {
            s.rscale[q] = 1;
            s.lscale[q] = -1;
            continue;
        }
        // A symmetric system keeps its symmetry: the column as the row.
        s.lscale[q] = -typical / row;
        s.rscale[q] = sym ? typical / row : typical / column;
        if (factored) s.lscale[q] *= s.equation_factors[q];
    }
}

} // namespace

void coupling::scale_factors(pderec *problem) {
    traced trace("coupling::scale_factors");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    selectrec &sel = p.select;
    const int32_t n = s.jacobian.count;
    const bool sym = symmetric(p);
    // Without a mode of the script's, each variable's unknowns are scaled by its range and its
    // equations' rows by the inverse of range times magnitude (a symmetric problem's both by
    // the range): every unknown a share of its variable's range and every row a share of its
    // terms, whatever the units of either. By the root of the range, the rows of a variable in
    // millionths were lost beside the others', and its linear solve did not converge.
    if (sel.scaling && sel.scaling_value == 0) sel.scaling_value = 52;
    if (!sel.scaling) sel.scaling_value = 0;
    const int32_t mode = sel.scaling_value;
    const int32_t u = mode % 10;
    const int32_t r = sym ? u : mode / 10;
    if (s.lscale.length() != n) s.lscale.resize(n, n);
    if (s.rscale.length() != n) s.rscale.resize(n, n);
    s.lscale.fill(1.0);
    s.rscale.fill(1.0);
    if (r == 6) s.jacobian.column_scale(s.lscale, sym ? 2 : 1);
    const int32_t fields = p.field_vars, globals = p.global_vars;
    double sum = sel.scaling ? 0 : 1;
    int32_t counted = sel.scaling ? 0 : 1;
    for (int32_t i = 1; i <= fields + globals && i <= s.equation_map.count(); ++i) {
        const double g = measures::range_of(p, i);
        const double w = entry_or(s.variable_weights, i, 1.0);
        const double h = entry_or(s.space_magnitudes, i, 1.0);
        double c = 1;
        if (u == 1) c = std::sqrt(g);
        if (u == 2) c = g;
        if (u == 3) c = 1 / std::sqrt(std::fabs(h));
        double row = w;
        switch (r) {
        case 1:
            row = std::sqrt(g) * w;
            break;
        case 2:
            row = g * w;
            break;
        case 3:
            row = 1 / std::sqrt(std::fabs(h));
            break;
        case 4:
            row = 1 / (std::sqrt(g) * h);
            break;
        case 5:
            row = 1 / (g * h);
            // A global's row mostly reads other variables: its own range and a magnitude of 1
            // left it a millionth of the others' rows when the global was in millions, or its
            // equation written times 1e-6, and the solve lost it. It is weighed by its size in
            // the ranges of what it reads and by the global's own range alike (by the first
            // alone, a global with no threshold beside a field offset by 300 took Newton
            // steps it had to cut until it stopped).
            if (i > fields && entry_or(s.global_row_sizes, i - fields, 0) > 0)
                row = 1 / std::sqrt(s.global_row_sizes[i - fields] * g);
            break;
        default:
            break;
        }
        for (int32_t q : s.equation_map[i]) {
            if (q < 1 || q > n) continue;
            s.rscale[q] = c;
            if (r == 6)
                s.lscale[q] *= w;
            else
                s.lscale[q] = row;
        }
        sum += (c * h) * (c * h);
        ++counted;
    }
    // A global's column keeps its range. Brought up to the size of the rows' own entries, a
    // global read by every row of a field (a source g spread over the domain) weighed on each
    // row as much as its diagonal: the bordered system's Schur complement stood orders of
    // magnitude off the rest of its spectrum, and the solves took two to four times the
    // iterations (or broke down and fell back to the slower method) for the same answer.
    // A symmetric matrix keeps its symmetry by scaling rows and columns alike; where its
    // equations are symmetric only with their factors, the rows carry those too.
    if (sym)
        for (int32_t q = 1; q <= n; ++q)
            s.rscale[q] = std::fabs(s.lscale[q]);
    const bool factored = sym && s.equation_factors.length() == n;
    if (factored)
        for (int32_t q = 1; q <= s.solved_unknowns; ++q)
            s.lscale[q] *= s.equation_factors[q];
    // Constraint rows are scaled to the mean size of the others.
    const double F = counted > 0 ? std::sqrt(sum / counted) : 1;
    if (mode == 52) {
        shared_constraint_scales(p, factored);
        return;
    }
    for (int32_t k = 1; k <= p.constraints; ++k) {
        const int32_t q = s.solved_unknowns + k;
        if (q < 1 || q > n) continue;
        const double v = entry_or(s.extra_diagonal, globals + k, 0);
        if (v == 0) {
            s.rscale[q] = 1;
            s.lscale[q] = -1;
            continue;
        }
        s.rscale[q] = std::sqrt(F / v);
        s.lscale[q] = -std::sqrt(F / v);
    }
    if (factored)
        for (int32_t q = s.solved_unknowns + 1; q <= n; ++q)
            s.lscale[q] *= s.equation_factors[q];
}

void coupling::scale_matrix(pderec *problem) {
    traced trace("coupling::scale_matrix");
    systemrec &s = system_of(*problem);
    scale_both(*problem, s.lscale, s.rscale);
}

void coupling::unscale_matrix(pderec *problem) {
    traced trace("coupling::unscale_matrix");
    systemrec &s = system_of(*problem);
    dvector rows, columns;
    reciprocal(rows, s.lscale);
    reciprocal(columns, s.rscale);
    scale_both(*problem, rows, columns);
}

void coupling::size_kinds(pderec *problem, sparsecg &solver) {
    traced trace("coupling::size_kinds");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    const int32_t n = s.rhs.length();
    const int32_t blocks = std::min(p.field_vars + p.global_vars, s.equation_map.count());
    lvector &kinds = s.unknown_kinds;
    dvector &units = s.kind_units;
    if (kinds.length() != n) kinds.resize(n, n);
    kinds.fill(0);
    if (units.length() != blocks) units.resize(blocks, blocks);
    units.fill(0);
    for (int32_t v = 1; v <= blocks; ++v) {
        for (int32_t q : s.equation_map[v]) {
            if (q < 1 || q > n) continue;
            kinds[q] = v;
            // The column scale is the same for every unknown of a variable.
            const double column = q <= s.rscale.length() ? std::fabs(s.rscale[q]) : 1.0;
            if (units[v] == 0 && column > 0) units[v] = measures::range_of(p, v) / column;
        }
    }
    solver.kinds = &kinds;
    solver.units = &units;
}

void coupling::rescale_matrix(pderec *problem) {
    traced trace("coupling::rescale_matrix");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    // b is the right-hand side of the scaled system: it follows the new row scale.
    dvector &b = s.rhs;
    const bool scaled = s.rhs_scaled && b.length() == s.lscale.length();
    unscale_matrix(problem);
    if (scaled) {
        dvector inverse;
        reciprocal(inverse, s.lscale);
        b.prod(b, inverse, s.pool);
    }
    if (p.data && p.data->current_set) measures::get_range(problem, *p.data->current_set);
    scale_factors(problem);
    scale_matrix(problem);
    if (scaled) b.prod(b, s.lscale, s.pool);
}

void coupling::build_precon(pderec *problem, SparseMx &A) {
    traced trace("coupling::build_precon");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    sparsecg &cg = s.solver;
    const bool root = s.method == solvermethod::orthomin;
    FILE *debug = current_context()->debug;

    // The factors of an earlier matrix are no factors of this one.
    s.factor.release();
    s.factored_matrix = nullptr;
    if (p.select.direct) {
        factor_direct(p, A);
        return;
    }
    // A run whose iterative solves failed solves by factorisation while its systems fit; one
    // that no longer fits, or that the factorisation cannot solve, goes back to the iterative
    // methods, which then judge it as they judge any system.
    if (s.factored_solves) {
        if (s.factor.factor(A, sparsefactor::memory_bound()) == sparsefactor::outcome::factored) {
            s.factored_matrix = &A;
            return;
        }
        s.factor.release();
        s.factored_solves = false;
    }

    for (;;) {
        switch (s.preconditioner) {
        case precondkind::none:
            s.precon_vector.resize(0, 0);
            cg.precond = precondkind::none;
            return;
        case precondkind::dinv:
            s.precon_vector.resize(A.count, A.count);
            A.diag_inverse(s.precon_vector, root);
            cg.precond = precondkind::dinv;
            cg.diag = &s.precon_vector;
            return;
        case precondkind::ata:
            s.precon_vector.resize(A.count, A.count);
            A.column_scale(s.precon_vector, 1);
            cg.precond = precondkind::ata;
            cg.diag = &s.precon_vector;
            return;
        case precondkind::binv: {
            cmatrix *owner = dynamic_cast<cmatrix *>(&A);
            if (!owner) Thrower::internal_error("Block Preconditioner Of A Plain Matrix");
            owner->diag_bip(s.precon, s.extra_diagonal, s.row_blocks, s.row_blocks.length(), root);
            cg.precond = precondkind::binv;
            cg.P = &s.precon;
            return;
        }
        case precondkind::ilu: {
            cmatrix &P = s.precon;
            P.owner = problem;
            bool factored = false;
            if (symmetric(p)) {
                const int32_t level = p.select.iccg_value;
                // The factor's rows lie in one block, in row order, so that the sweeps of
                // every iteration stream them; a factor remade on the same structure keeps
                // its block.
                auto lay_out = [&] {
                    if (level < 2) {
                        P.copy_compact(A);
                        return;
                    }
                    P.release();
                    if (level == 2)
                        P.product_pattern(A, true);
                    else
                        P.level_fill(A, 1);
                    P.compact();
                };
                lay_out();
                // Where the pattern fills nothing (a 1D mesh numbered along its line) the
                // factor is kept complete and the solve takes a few iterations. Raised, its
                // iterations grow with the square of the line's node count (2500 for 5000
                // cubic cells), past the budget, and the stopping rule, which watches the
                // solution's size settle, took a smooth wrong answer. The complete factor of
                // an indefinite matrix can meet a negative pivot that the raised one passes:
                // that one is made instead.
                const bool complete = P.fills_nothing();
                factored = P.ilu_factor(s.solved_unknowns, !complete);
                if (!factored && complete) {
                    lay_out();
                    factored = P.ilu_factor(s.solved_unknowns);
                }
            } else {
                P.release();
                if (p.select.fill_lu == select_on)
                    P.ilu_fill(A);
                else
                    P.level_fill(A, p.select.iluprecon_value);
                P.compact();
                s.precon_vector.resize(A.count, A.count);
                factored = P.lu_factor(s.precon_vector);
            }
            if (!factored) {
                P.release();
                s.preconditioner = fallback_kind(p);
                continue;
            }
            cg.precond = precondkind::ilu;
            cg.P = &P;
            cg.diag = &s.precon_vector;
            return;
        }
        case precondkind::blu: {
            fputs("BAND FACTOR\n", stdout);
            int32_t width = p.select.bandwidth;
            if (width < 2) width = 10;
            s.band.Release();
            A.to_band(s.band, 2 * width + 1);
            if (debug) fputs("BANDLU PRECON\n", debug);
            s.band.Factor();
            if (!band_factored(s.band)) {
                s.band.Release();
                s.preconditioner = fallback_kind(p);
                continue;
            }
            cg.precond = precondkind::blu;
            cg.band = &s.band;
            return;
        }
        default:
            s.preconditioner = precondkind::dinv;
            continue;
        }
    }
}

void coupling::get_jdiag(pderec *problem, SparseMx &A, int32_t first_variable,
                         int32_t second_variable) {
    traced trace("coupling::get_jdiag");
    pderec &p = *problem;
    if (!p.data || !p.formulation || !p.mesh) return;
    systemrec &s = system_of(p);
    problemdata &data = *p.data;
    fitting &fits = p.formulation->fits;
    const int32_t nodes = p.mesh->NODES;
    for (int32_t k : p.jacobian_fits) {
        if (k < 1 || k > fits.count) continue;
        const fitrec &record = fits[k];
        if (record.jrow != first_variable || record.jcol != second_variable) continue;
        if (data.fit_values.count() < k) data.fit_values.Resize(k, k);
        if (data.global_valid.length() < k) {
            const int32_t had = data.global_valid.length();
            data.global_valid.resize(k, k);
            for (int32_t j = had + 1; j <= k; ++j)
                data.global_valid[j] = 0;
        }
        dvector &values = data.fit_values[k];
        values.resize(nodes, nodes);
        for (int32_t n = 1; n <= nodes; ++n) {
            const int32_t i = unknown(s.equation_map, first_variable, n);
            const int32_t j = unknown(s.equation_map, second_variable, n);
            values[n] = i > 0 && j > 0 ? A.get(i, j) : 0;
        }
        data.global_valid[k] = 1;
    }
}
