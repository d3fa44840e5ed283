#include "fem/solution/init.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "baselib/containers/dvector2.h"
#include "baselib/functions/specialfun.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/tree.h"
#include "fem/assembly/operate.h"
#include "fem/fitting/fitsolver.h"
#include "fem/measures/measurerec.h"
#include "fem/solution/solutionrec.h"
#include "fem/solution/solutionviews.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "mesh/refinement/comprefine.h"
#include "problem/pderec.h"

namespace {

// The start of the eigenvalue start vectors' sequence when the script gives no RANDOM_SEED.
constexpr uint32_t fixed_eigen_seed = 1;

compmesh &mesh_of(pderec &p) {
    if (!p.mesh) Thrower::internal_error("Initial Values Without A Mesh");
    return *p.mesh;
}

struct thread_tools {
    evaluator &ev;
    element &e;
    locator &at;
};

thread_tools tools_of() {
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    return {tls->evaluators[0], tls->elements[0], tls->locators[0]};
}

// The evaluator reads the given values, the problem's rates and the time; the locator sits on
// an element of the mesh's basis.
void bind(pderec &p, thread_tools &t, dvector2 &values, double time) {
    compmesh &m = mesh_of(p);
    t.ev.bind_problem(&p);
    t.ev.solution = &values;
    t.ev.time_deriv = p.data ? p.data->deriv_set : nullptr;
    t.ev.time = time;
    t.e.set_basis(m.basis);
    t.ev.setup(t.e, t.at, m);
}

// The initial-value tree of variable v in the compartment; null where there is none.
tree *initial_tree(pderec &p, int32_t v, int32_t region) {
    if (!p.formulation) return nullptr;
    treevector2 &terms = p.formulation->initial_terms;
    if (v < 1 || v > terms.count) return nullptr;
    treevector &row = terms[v];
    if (region < 1 || region > row.count) return nullptr;
    return row[region];
}

int32_t coordinate_kind(pderec &p, int32_t v) {
    if (!p.formulation) return 0;
    formdata &facts = p.formulation->facts;
    if (v < 1 || v >= facts.variable_slots) return 0;
    return facts.variables[v].mesh_coordinate;
}

bool time_dependent(const pderec &p) {
    return p.timedep != 0;
}

void validate(pderec &p, const nvector *list, dvector2 &values, double time) {
    if (!list || !p.fit_work) return;
    p.fit_work->validate_fits(*list, &values, time);
}

// The round of the initial values in which variable v's is evaluated again (0: the first
// alone).
int32_t initial_round(pderec &p, int32_t v) {
    if (!p.formulation) return 0;
    formdata &facts = p.formulation->facts;
    if (v < 1 || v >= facts.variable_slots) return 0;
    return facts.variables[v].initial_round;
}

// Whether round `round` evaluates variable v: the first round evaluates every variable.
bool in_round(pderec &p, int32_t v, int32_t round) {
    return round == 0 || initial_round(p, v) == round;
}

// The values of every global of the round from its initial-value tree, evaluated in the first
// live cell.
void global_values(pderec &p, thread_tools &t, dvector2 &values, int32_t round = 0) {
    compmesh &m = mesh_of(p);
    int32_t cell = 1;
    while (cell <= m.NCELLS && !m.cell_live(cell))
        ++cell;
    if (cell <= m.NCELLS) {
        m.localcell(t.at, cell);
        t.at.set_local(t.e.centre);
    }
    for (int32_t g = 1; g <= p.global_vars; ++g) {
        const int32_t v = p.field_vars + g;
        if (!in_round(p, v, round)) continue;
        values[v].resize(1, 1);
        tree *value_tree = nullptr;
        for (int32_t r = 1; r <= std::max(p.regions, 1) && !value_tree; ++r)
            value_tree = initial_tree(p, v, r);
        values[v][1] = value_tree ? t.ev.value(value_tree) : 0.0;
    }
}

// Step 3b-c: every node the mean of its cells' values, from a point a thousandth of the way
// toward the cell's other nodes, so that it lies inside the cell whose expression it takes;
// for the variables of the round.
void nodal_means(pderec &p, thread_tools &t, dvector2 &values, dvector2 &sums, dvector2 &counts,
                 int32_t round = 0) {
    compmesh &m = mesh_of(p);
    const int32_t fields = p.field_vars;
    sums.Resize(fields, fields);
    counts.Resize(fields, fields);
    for (int32_t v = 1; v <= fields; ++v) {
        sums[v].resize(m.NODES, m.NODES);
        sums[v].fill(0.0);
        counts[v].resize(m.NODES, m.NODES);
        counts[v].fill(0.0);
    }
    Progress *progress = p.progress();
    if (progress) progress->start("Initial Values", m.NCELLS, true);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (progress) progress->increment(1);
        if (!m.cell_live(c)) continue;
        m.localcell(t.at, c);
        const int32_t n = t.e.nodes;
        double total[3] = {0, 0, 0};
        for (int32_t k = 1; k <= n; ++k) {
            total[0] += t.e.coords[k].x;
            total[1] += t.e.coords[k].y;
            total[2] += t.e.coords[k].z;
        }
        const double shrink = 1.0 / (1 + 0.001 * n);
        for (int32_t k = 1; k <= n; ++k) {
            const dpoint3 &x = t.e.coords[k];
            const dpoint3 point{(x.x + 0.001 * total[0]) * shrink,
                                (x.y + 0.001 * total[1]) * shrink,
                                (x.z + 0.001 * total[2]) * shrink};
            t.at.locate_point(point);
            const int32_t node = t.e.node_numbers[k];
            for (int32_t v = 1; v <= fields; ++v) {
                if (!in_round(p, v, round)) continue;
                if (p.data && !p.data->active_in(v, t.e.region)) continue;
                tree *value_tree = initial_tree(p, v, t.e.region);
                sums[v][node] += value_tree ? t.ev.value(value_tree) : 0.0;
                counts[v][node] += 1;
            }
        }
    }
    for (int32_t v = 1; v <= fields; ++v) {
        if (!in_round(p, v, round)) continue;
        const int32_t kind = coordinate_kind(p, v);
        dvector &u = values[v];
        for (int32_t node = 1; node <= m.NODES; ++node) {
            if (kind >= 1 && kind <= 3) {
                const dpoint3 &x = m.POS[node];
                u[node] = kind == 1 ? x.x : kind == 2 ? x.y : x.z;
                continue;
            }
            const double count = counts[v][node];
            u[node] = sums[v][node] / (count > 0 ? count : 1);
        }
    }
}

// Step 3e: the misfit of the interpolated initial values in every cell against the
// expressions (the evaluator reads the values the caller bound); refines the mesh where they
// are not resolved. Returns the cells split. With `before` (the values held before the initial
// values, by variable), a variable's expression reads what it read when it was evaluated:
// the values before for its own round and later ones, the new values of earlier rounds; an
// expression that reads its own variable would otherwise never match it.
int32_t resolve_initial(pderec &p, thread_tools &t, const dvector2 *before) {
    compmesh &m = mesh_of(p);
    const int32_t fields = p.field_vars;
    dvector2 &values = *t.ev.solution;
    std::vector<dvector2> read_by_round;
    if (before) {
        int32_t rounds = 0;
        for (int32_t v = 1; v <= fields; ++v)
            rounds = std::max(rounds, initial_round(p, v));
        read_by_round.resize(size_t(rounds + 1));
        for (int32_t r = 0; r <= rounds; ++r) {
            dvector2 &read = read_by_round[size_t(r)];
            read.Resize(values.count(), values.count());
            for (int32_t v = 1; v <= values.count(); ++v)
                read[v].assign(v <= fields && initial_round(p, v) >= r && v <= before->count()
                                   ? (*before)[v]
                                   : values[v]);
        }
    }
    dvector2 difference;
    difference.Resize(fields, fields);
    std::vector<double> sum_a(size_t(fields + 1), 0.0), sum_d(size_t(fields + 1), 0.0);
    for (int32_t v = 1; v <= fields; ++v) {
        difference[v].resize(m.NCELLS, m.NCELLS);
        difference[v].fill(0.0);
    }
    std::vector<tree_ptr> variable_trees(size_t(fields + 1));
    for (int32_t v = 1; v <= fields; ++v)
        variable_trees[size_t(v)].reset(new tree(treeops::varble, int16_t(v)));

    // Each variable's misfit is measured about its least value where it is active, which
    // moves with any constant added to the values: the squares of the values themselves grow
    // with the constant's square while their misfit grows with it only once, and a step on top
    // of 300 looked resolved on a mesh where the same step on top of 0 was refined. Of the
    // values a variable holds, its least is the one that leaves a field starting from 0 measured
    // as about 0: about an arbitrary one (the first node's) a billet at 1100 meeting a wall at
    // 20 was measured about 1100, its misfit judged against the few cells along the wall, and
    // its first mesh grew by two fifths.
    std::vector<double> base(size_t(fields + 1), 0.0);
    std::vector<bool> placed(size_t(fields + 1), false);
    tree_ptr zero(new tree(0.0)), one(new tree(1.0));
    // The misfits are measured against a floor over each cell, the larger of two: XERRLIM
    // times the square of the variable's range (its spread, at least its threshold and XERRLIM
    // times its mean size), and the square of XERRLIM times its mean size, the least range
    // the error measures give it. Without a floor, values that are constant but for rounding
    // had their misfit measured against their own rounding, and the mesh was refined to the
    // node limit; with the first alone, a constant that the mesh moves by a few parts in 1e5
    // (an extreme of another variable, read before and after its boundary values) was judged
    // against XERRLIM cubed times its size and refined some twentyfold. The second is in the
    // values' own size, as the error measures' range is: below its spread it leaves a step on
    // top of a constant measured as the same step on top of 0.
    const double xerrlim = p.data && p.data->xerrlim > 0  ? p.data->xerrlim
                           : p.data && p.data->errlim > 0 ? p.data->errlim
                                                          : 0.002;
    std::vector<double> floor_density(size_t(fields + 1), 0.0), sum_floor(size_t(fields + 1), 0.0);
    const measurerec *ranges = p.measures.get();
    for (int32_t v = 1; v <= fields; ++v) {
        const dvector &u = values[v];
        if (u.length() == 0) continue;
        auto [low, high] = u.minmax();
        const double least = xerrlim * u.mean_abs();
        double range = std::max(high - low, least);
        if (ranges && v < int32_t(ranges->variables.size()))
            range = std::max(range, std::fabs(ranges->variables[size_t(v)].threshold));
        const double density = std::max(xerrlim * range * range, least * least);
        if (std::isfinite(density)) floor_density[size_t(v)] = density;
    }

    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        m.localcell(t.at, c);
        for (int32_t v = 1; v <= fields; ++v) {
            if (coordinate_kind(p, v) != 0) continue;
            if (p.data && !p.data->active_in(v, t.e.region)) continue;
            for (int32_t k = 1; k <= t.e.nodes; ++k) {
                const int32_t node = t.e.node_numbers[k];
                if (node < 1 || node > values[v].length()) continue;
                if (!placed[size_t(v)] || values[v][node] < base[size_t(v)])
                    base[size_t(v)] = values[v][node];
                placed[size_t(v)] = true;
            }
        }
    }

    Progress *progress = p.progress();
    if (progress) progress->start("Resolve Initial Values", m.NCELLS, true);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (progress) progress->increment(1);
        if (c % 100 == 0) p.test_interrupt();
        if (!m.cell_live(c)) continue;
        m.localcell(t.at, c);
        t.ev.cell_quadrature(t.e, t.e.basis);
        double measure = -1;
        for (int32_t v = 1; v <= fields; ++v) {
            if (coordinate_kind(p, v) != 0) continue;
            if (p.data && !p.data->active_in(v, t.e.region)) continue;
            tree *value_tree = initial_tree(p, v, t.e.region);
            double ignored = 0, a = 0, u = 0;
            if (before) t.ev.solution = &read_by_round[size_t(initial_round(p, v))];
            t.ev.cell_moments(value_tree ? value_tree : zero.get(), ignored, a, base[size_t(v)]);
            t.ev.solution = &values;
            t.ev.cell_moments(variable_trees[size_t(v)].get(), ignored, u, base[size_t(v)]);
            const double d = a - u;
            difference[v][c] = d;
            sum_a[size_t(v)] += a * a;
            sum_d[size_t(v)] += d * d;
            if (measure < 0) t.ev.cell_moments(one.get(), measure, ignored);
            const double floor = floor_density[size_t(v)] * measure;
            sum_floor[size_t(v)] += floor * floor;
        }
    }
    double total = 0;
    std::vector<double> scale(size_t(fields + 1), 0.0);
    int32_t live_cells = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) ++live_cells;
    for (int32_t v = 1; v <= fields; ++v) {
        if (coordinate_kind(p, v) != 0) continue;
        double &a2 = sum_a[size_t(v)];
        a2 = std::max({sum_d[size_t(v)], a2, sum_floor[size_t(v)]});
        if (a2 != 0) total += sum_d[size_t(v)] / a2;
        scale[size_t(v)] = std::sqrt(a2 / std::max(live_cells, 1));
    }
    if (m.MEASURE.length() < m.NCELLS) m.MEASURE.resize(m.NCELLS, m.NCELLS);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        double e2 = 0;
        for (int32_t v = 1; v <= fields; ++v)
            if (scale[size_t(v)] > 0) {
                const double r = difference[v][c] / scale[size_t(v)];
                e2 += r * r;
            }
        m.MEASURE[c] = std::sqrt(e2);
    }
    if (std::sqrt(total / fields) <= xerrlim) return 0;
    const int32_t node_limit = p.select.node_limit > 0 ? p.select.node_limit : 40000000;
    int32_t split = 0;
    {
        mesh_change_lock hold(p);
        split = comprefine::refine(m, xerrlim, xerrlim, node_limit, 0);
    }
    p.nodes_at_limit = m.at_node_limit() ? 1 : 0;
    if (split <= 0) return 0;
    p.nodes = m.NODES;
    p.cells = m.NCELLS;
    p.ss_status();
    views_of(p).status_grid(p);
    if (p.fit_work) p.fit_work->invalidate_fits(1, 0);
    return split;
}

// Step 3a-c in rounds: every variable from the values held before, then, round by round,
// those whose initial values read others once these hold theirs. A variable of a later round
// starts it from its values before, so that where it reads itself it reads those.
void initial_rounds(pderec &p, thread_tools &t, dvector2 &values, dvector2 &sums, dvector2 &counts,
                    double time) {
    const formdata *facts = p.formulation ? &p.formulation->facts : nullptr;
    const int32_t blocks = std::min(p.field_vars + p.global_vars, values.count());
    int32_t rounds = 0;
    for (int32_t v = 1; v <= blocks; ++v)
        rounds = std::max(rounds, initial_round(p, v));
    dvector2 before;
    if (rounds > 0) {
        before.Resize(blocks, blocks);
        for (int32_t v = 1; v <= blocks; ++v)
            before[v].assign(values[v]);
    }
    for (int32_t round = 0;; ++round) {
        if (round > 0) {
            for (int32_t v = 1; v <= blocks; ++v)
                if (initial_round(p, v) == round) values[v].assign(before[v]);
            if (p.fit_work) p.fit_work->invalidate_fits(3, 0);
            validate(p, facts ? &facts->initial_fits : nullptr, values, time);
            bind(p, t, values, time);
            global_values(p, t, values, round);
        }
        nodal_means(p, t, values, sums, counts, round);
        if (round >= rounds) break;
    }
    // The records computed on the way read values that are no longer held.
    if (p.fit_work) p.fit_work->invalidate_fits(3, 0);
}

} // namespace

void init::initial_val(pderec *problem, double time) {
    traced trace("init::initial_val");
    pderec &p = *problem;
    bind_solution(p);
    solutionrec &s = solution_of(p);
    thread_tools t = tools_of();
    bind(p, t, s.values, time);
    if (p.stage > 1 && !p.select.stagegrid && !p.select.reinitialize) return;
    p.time = time;
    if (p.data) p.data->time = time;
    if (p.eigen) {
        init_eigen(problem);
        return;
    }
    init_ss(problem, s.values, time);
}

void init::init_ss(pderec *problem, dvector2 &values, double time) {
    traced trace("init::init_ss");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    thread_tools t = tools_of();
    bind(p, t, values, time);
    const int32_t fields = p.field_vars, blocks = p.field_vars + p.global_vars;
    if (values.count() != blocks) values.Resize(blocks, blocks);
    for (int32_t v = 1; v <= fields; ++v)
        if (values[v].length() != m.NODES) values[v].resize(m.NODES, m.NODES);
    global_values(p, t, values);
    dvector2 sums, counts;
    const int64_t node_cap = 10 * int64_t(m.NODES);
    // 0 asks for no refinement of the initial mesh (a script's 0, or values imported with
    // their mesh).
    const int32_t initgridlimit = std::max(0, p.select.initgridlimit);
    // Initial values read the values held before, 0 at the start of a run: every pass
    // evaluates them from those, never from what the pass before made of them (u = u + 1
    // would grow by one a pass, and a refinement chasing it would split every cell).
    bool from_zero = true;
    for (int32_t v = 1; v <= fields && from_zero; ++v)
        for (int32_t n = 1; n <= values[v].length() && from_zero; ++n)
            from_zero = values[v][n] == 0;
    const formdata *facts = p.formulation ? &p.formulation->facts : nullptr;
    // Evaluate the initial values, refining the mesh until it resolves them or the pass limit is
    // met.
    for (int32_t pass = 1;; ++pass) {
        validate(p, facts ? &facts->initial_fits : nullptr, values, time);
        bind(p, t, values, time);
        // The last pass may have refined the mesh: resize to its nodes before evaluating them.
        for (int32_t v = 1; v <= fields; ++v)
            if (values[v].length() != m.NODES) values[v].resize(m.NODES, m.NODES);
        if (pass > 1 && from_zero)
            for (int32_t v = 1; v <= fields; ++v)
                values[v].fill(0.0);
        initial_rounds(p, t, values, sums, counts, time);
        // Boundary values override the initial values where the conditions fix them. A steady
        // run keeps the values they override for its first Newton step.
        operate::tabulate_bcs(problem);
        validate(p, facts ? &facts->bc_fits : nullptr, values, time);
        if (!time_dependent(p)) solution_of(p).unheld_start.Assign(values);
        operate::set_bvals(problem, values, time, 0);
        bind(p, t, values, time);
        // A time-dependent problem refines the initial mesh where the values are not resolved,
        // within the node limit.
        int32_t split = 0;
        if (time_dependent(p) && p.select.regrid && pass <= initgridlimit && fields > 0) {
            const bool full = m.at_node_limit() || m.NODES >= node_cap;
            if (!full && p.stop_request.load() == 0) {
                // The values before, 0 at the start of a run, at this pass's nodes.
                dvector2 zeros;
                if (from_zero) {
                    zeros.Resize(blocks, blocks);
                    for (int32_t v = 1; v <= fields; ++v) {
                        zeros[v].resize(m.NODES, m.NODES);
                        zeros[v].fill(0.0);
                    }
                }
                split = resolve_initial(p, t, from_zero ? &zeros : nullptr);
            }
        }
        p.test_interrupt();
        // A pass that split cells is followed by one more that evaluates the values on the
        // new cells (past the pass limit it refines no more): the split cells would otherwise
        // keep values spread from the coarser cells.
        if (split <= 0 || p.stop_request.load() >= 103) break;
    }
    if (time_dependent(p) && p.select.smoothinit) smoothinit(problem, values, time);
}

void init::smoothinit(pderec *problem, dvector2 &values, double time) {
    traced trace("init::smoothinit");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    // Boundary values first: the smoothing holds them fixed.
    operate::tabulate_bcs(problem);
    operate::set_bvals(problem, values, time, 0);
    if (!time_dependent(p) || !p.select.smoothinit || !p.fit_work) return;
    // The smoothing length from the mean squared reciprocal edge length of the cells.
    if (p.select.smoothinit_value < 0) {
        double S = 0;
        int32_t cells = 0;
        const int32_t d = p.dimension;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            ++cells;
            for (int32_t i = 1; i <= d; ++i) {
                const dpoint3 &a = m.POS[m.NODIX(c, i)];
                const dpoint3 &b = m.POS[m.NODIX(c, i + 1)];
                const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
                const double d2 = dx * dx + dy * dy + dz * dz;
                if (d2 > 0) S += 1 / d2;
            }
        }
        p.select.smoothinit_value = S > 0 ? 0.1 * std::sqrt(cells / S) : 0;
    }
    const double L = p.select.smoothinit_value;
    // The fitted expression is the variable itself; its index changes per variable below.
    tree_ptr variable(new tree(treeops::varble, int16_t(0)));
    tree_ptr length(new tree(L));
    treevector list;
    list.create(1, 1);
    list[1] = variable.get();
    // The fit's evaluator reads the values being smoothed as the current solution.
    struct current_set_view {
        problemdata *data;
        dvector2 *saved;
        ~current_set_view() {
            if (data) data->current_set = saved;
        }
    } view{p.data, p.data ? p.data->current_set : nullptr};
    if (p.data) p.data->current_set = &values;
    measurerec &rec = measures_of(p);
    const bctables &tables = system_of(p).tables;
    for (int32_t v = 1; v <= p.field_vars; ++v) {
        if (v >= int32_t(rec.variables.size()) || !rec.variable(v).time_derivative) continue;
        if (coordinate_kind(p, v) != 0) continue;
        const lvector *fixed = v <= tables.value_nodes.count() ? &tables.value_nodes[v] : nullptr;
        const bvector *mask =
            p.data && v <= p.data->activity.count() ? &p.data->activity[v] : nullptr;
        p.fit_work->mass_matrix(0, length.get(), fixed, mask, false);
        variable->index = int16_t(v);
        if (v < int32_t(p.variable_name_refs.size())) variable->name = p.variable_name_refs[v];
        dvector smoothed;
        smoothed.copy(values[v]);
        p.fit_work->fit(smoothed, 0, p.start_time, list, fixed, &values[v]);
        values[v].copy(smoothed);
    }
}

void init::init_eigen(pderec *problem) {
    traced trace("init::init_eigen");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    solutionrec &s = solution_of(p);
    thread_tools t = tools_of();
    // Trigonometric starting vectors take a quarter wave over the domain's extent, times the mode
    // number.
    m.find_bounds();
    const dpoint3 lower = m.bounds.min;
    const dpoint3 extent{m.bounds.max.x - lower.x, m.bounds.max.y - lower.y,
                         m.bounds.max.z - lower.z};
    const double quarter = std::numbers::pi / 2;
    const double kx = extent.x != 0 ? quarter / extent.x : 0;
    const double ky = p.dimension >= 2 && extent.y != 0 ? quarter / extent.y : 0;
    const double kz = p.dimension >= 3 && extent.z != 0 ? quarter / extent.z : 0;
    // One slot per subspace vector, with its eigenvalue guess (1 where the script gives none).
    const int32_t q = p.subspace > 0 ? p.subspace : 1;
    const int32_t fields = p.field_vars;
    s.subspace.resize(size_t(q + 1));
    s.subspace_slots.assign(size_t(q + 1), nullptr);
    s.subspace_values.resize(q, q);
    for (int32_t i = 1; i <= q; ++i) {
        if (p.eigen_guess) {
            if (p.data) p.data->mode = i;
            bind(p, t, s.values, p.time);
            s.subspace_values[i] = t.ev.value(p.eigen_guess);
        } else {
            s.subspace_values[i] = 1.0;
        }
        if (!s.subspace[size_t(i)]) s.subspace[size_t(i)] = std::make_unique<dvector2>();
        dvector2 &vector = *s.subspace[size_t(i)];
        vector.Resize(fields, fields);
        for (int32_t v = 1; v <= fields; ++v)
            vector[v].resize(m.NODES, m.NODES);
        s.subspace_slots[size_t(i)] = &vector;
    }
    // Random numbers come from the run's own generator once RANDOM_SEED has reseeded it, so
    // that the seed chooses the start. Without it they come from a generator with a fixed
    // start: the run's own begins at the clock, and the passes would then differ from run to
    // run in the last digits of the eigenvalues.
    ranfstate fixed;
    fixed.seed(fixed_eigen_seed);
    auto draw = [&p, &fixed]() -> double {
        if (!p.data || !p.data->random_seeded) return fixed.next();
        MutexLock lock(&p.data->random_lock, "init::init_eigen");
        return p.data->random.next();
    };
    for (int32_t v = 1; v <= fields; ++v)
        for (int32_t i = 1; i <= q; ++i) {
            dvector &u = (*s.subspace[size_t(i)])[v];
            for (int32_t node = 1; node <= m.NODES; ++node) {
                if (!p.select.triginit) {
                    u[node] = draw();
                    continue;
                }
                const dpoint3 &x = m.POS[node];
                double value = std::sin((x.x - lower.x) * i * kx);
                if (p.dimension >= 2) value *= std::sin((x.y - lower.y) * i * ky);
                if (p.dimension >= 3) value *= std::sin((x.z - lower.z) * i * kz);
                u[node] = value;
            }
        }
    s.subspace_fresh = 1;
    if (p.data) {
        p.data->eigenvectors = s.subspace_slots.data();
        p.data->eigenvector_count = q;
        p.data->mode = 0;
    }
}
