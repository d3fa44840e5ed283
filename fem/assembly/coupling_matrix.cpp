// The Jacobian of the residual: cell integrals and natural conditions on the worker pool, then
// the rows of globals, constraints, point equations and boundary conditions on the solver
// thread, then the symmetry test and the scaling.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "baselib/containers/dmatrix.h"
#include "baselib/runtime/platform.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/tree.h"
#include "fem/assembly/cellwalk.h"
#include "fem/assembly/coupling.h"
#include "fem/assembly/matrixpacket.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/measures/measures.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using namespace operate_detail;

// ---- the packet ------------------------------------------------------------------------------

MatrixPacket::MatrixPacket(pderec *problem_record, dvector2 &node_values, double at_time,
                           bool flag_value)
    : problem(problem_record), values(&node_values), time(at_time), flag(flag_value) {}

void MatrixPacket::size_workers(int32_t worker_count, int32_t block_count, int32_t global_count,
                                int32_t constraint_count, int32_t unknown_count) {
    workers = worker_count;
    blocks = block_count;
    globals = global_count;
    constraints = constraint_count;
    unknowns = unknown_count;
    auto size = [](dvector2 &set, int32_t count, int32_t length) {
        set.Resize(count, count);
        for (dvector &v : set) {
            if (v.length() != length) v.resize(length, length);
            v.fill(0.0);
        }
    };
    size(space_sums, workers, blocks);
    size(time_sums, workers, blocks);
    size(global_rows, workers * globals, unknowns);
    size(global_columns, workers * globals, unknowns);
    size(constraint_rows, workers * constraints, unknowns);
}

namespace {

int32_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count());
}

void matrix_job(void *argument, int32_t first, int32_t last, int32_t worker) {
    MatrixPacket &packet = *static_cast<MatrixPacket *>(argument);
    coupling::partial_matrix(packet.problem, packet, first, last, worker);
}

// Greedy classes of the live cells: a cell takes the lowest class that no cell sharing one of
// its nodes holds yet. Cells stay in ascending order within a class.
void make_cell_classes(systemrec &s, compmesh &m) {
    lvector class_of;
    class_of.create(m.NCELLS, m.NCELLS);
    class_of.fill(0);
    lvector seen; // seen[k] == c: class k is taken near cell c
    seen.create(0, 64);
    int32_t classes = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= m.nodes_per_cell; ++k) {
            const int32_t n = m.NODIX(c, k);
            if (n < 1 || n > m.NODES) continue;
            for (int32_t d : m.NODECELLS[n]) {
                if (d < 1 || d > m.NCELLS || class_of[d] == 0) continue;
                seen[class_of[d]] = c;
            }
        }
        int32_t k = 1;
        while (k <= classes && seen[k] == c)
            ++k;
        if (k > classes) {
            classes = k;
            seen.append(0);
        }
        class_of[c] = k;
    }
    lvector2 &out = s.cell_classes;
    out.Resize(classes, classes);
    lvector counts;
    counts.create(classes, classes);
    counts.fill(0);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (class_of[c] > 0) ++counts[class_of[c]];
    for (int32_t k = 1; k <= classes; ++k) {
        out[k].resize(0, counts[k] > 0 ? counts[k] : 1);
    }
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (class_of[c] > 0) out[class_of[c]].append(c);
    s.classes_for_cells = m.NCELLS;
}

// The equation numbers of a variable at the element's nodes (0: none).
void element_unknowns(int32_t *out, const lvector &map_row, const element &e) {
    for (int32_t a = 1; a <= e.nodes; ++a) {
        const int32_t node = e.node_numbers[a];
        out[a] = node >= 1 && node <= map_row.length() ? map_row[node] : 0;
    }
}

// The square of the dominant eigenvalue estimate of a diagonal block: the block's size. The
// power iteration of dmatrix::DominantEigen (tolerance 0.001, at most 101 products), started
// from the alternating vector rather than a random one, so that every run of the same
// assembly gives the same magnitudes, and kept on the stack: it runs for every cell.
double block_size(const dmatrix &E) {
    const int32_t n = E.rows() < E.cols() ? E.rows() : E.cols();
    if (n < 1 || n > element::max_nodes) return 0;
    double x[element::max_nodes + 1], y[element::max_nodes + 1];
    for (int32_t i = 1; i <= n; ++i)
        x[i] = i % 2 == 1 ? 1.0 : -1.0;
    double previous = 1.0;
    for (int32_t iteration = 1;; ++iteration) {
        double nx = 0;
        for (int32_t i = 1; i <= n; ++i)
            nx += x[i] * x[i];
        if (nx < 1e-300) return 0;
        double r = 0;
        for (int32_t i = 1; i <= n; ++i) {
            double sum = 0;
            for (int32_t j = 1; j <= n; ++j)
                sum += E(i, j) * x[j];
            y[i] = sum;
            r += x[i] * sum;
        }
        if (std::fabs(r) < 1e-300) return 0;
        const double lambda = r / nx;
        const double norm = std::sqrt(nx);
        for (int32_t i = 1; i <= n; ++i)
            x[i] = y[i] / norm;
        if (std::fabs(lambda - previous) <= std::fabs(lambda) * 0.001 || iteration == 101)
            return lambda * lambda;
        previous = lambda;
    }
}

// A straight-sided cell follows its corners alone: moving a corner moves the cell's points by
// the corner's linear basis function, and moving any other node moves nothing. The columns of
// an element matrix made against the interpolation basis become the corners' columns, each
// the sum of the columns weighted by the corner's linear function at their nodes.
void to_corner_columns(dmatrix &E, const element &e) {
    if (e.curved || e.basis == e.linear) return;
    const int32_t corners = e.dimension + 1;
    const int32_t n = E.cols() < e.nodes ? E.cols() : e.nodes;
    for (int32_t i = 1; i <= E.rows(); ++i) {
        double corner[5] = {};
        for (int32_t b = 1; b <= n; ++b) {
            const double *local = basisfun::node_local(e.basis, b);
            for (int32_t a = 1; a <= corners && a <= 4; ++a)
                corner[a] += E(i, b) * local[a - 1];
        }
        for (int32_t b = 1; b <= E.cols(); ++b)
            E(i, b) = b <= corners && b <= 4 ? corner[b] : 0.0;
    }
}

void sized_zero(dvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, n);
    v.fill(0.0);
}

// The root mean square of row r's entries left of the last column, 0 for an empty row.
double row_rms(const SparseMx &A, int32_t r) {
    if (r < 1 || r > A.count) return 0;
    const int32_t n = A.row[r].length();
    return n > 0 ? std::sqrt(A.row_norm2_below(r, 0) / n) : 0;
}

} // namespace

namespace {

// The columns b = 1..n of the block that are set, in ascending column order (equal columns in
// b order); returns their count.
int32_t sorted_columns(int32_t *order, const int32_t *cols, int32_t n, const dmatrix &E) {
    int32_t kept = 0;
    for (int32_t b = 1; b <= n && b <= E.cols(); ++b) {
        if (cols[b] <= 0) continue;
        int32_t k = kept++;
        for (; k > 0 && cols[order[k - 1]] > cols[b]; --k)
            order[k] = order[k - 1];
        order[k] = b;
    }
    return kept;
}

// The unlocked load by search: each row's first block column by bisection, the rest by
// merging forward, absent entries inserted. With a slot, the positions are written to it.
void search_block(SparseMx &A, const int32_t *rows, const int32_t *cols, int32_t n,
                  const dmatrix &E, double factor, const int32_t *order, int32_t kept,
                  uint16_t *slot, int32_t stride) {
    for (int32_t a = 1; a <= n && a <= E.rows(); ++a) {
        const int32_t i = rows[a];
        if (i <= 0 || i > A.count) continue;
        ldvector &r = A.row[i];
        int32_t p = 1, high = r.length() + 1;
        const int32_t lowest = cols[order[0]];
        while (p < high) {
            const int32_t middle = (p + high) / 2;
            if (r.index(middle) < lowest)
                p = middle + 1;
            else
                high = middle;
        }
        for (int32_t k = 0; k < kept; ++k) {
            const int32_t b = order[k], j = cols[b];
            const int32_t length = r.length();
            while (p <= length && r.index(p) < j)
                ++p;
            const double value = factor * E(a, b);
            if (p <= length && r.index(p) == j)
                r.value(p) += value;
            else
                r.insert_at(p, j, value);
            if (slot) slot[(a - 1) * stride + b - 1] = p <= 65535 ? uint16_t(p) : 0;
        }
    }
}

} // namespace

void coupling::add_block(SparseMx &A, const int32_t *rows, const int32_t *cols, int32_t n,
                         const dmatrix &E, double factor, bool locked) {
    int32_t order[element::max_nodes + 1];
    const int32_t kept = sorted_columns(order, cols, n, E);
    if (kept == 0) return;
    if (locked) {
        lvector row_list, column_list;
        row_list.create(0, n);
        column_list.create(0, kept);
        for (int32_t k = 0; k < kept; ++k)
            column_list.append(cols[order[k]]);
        int32_t row_count = 0;
        for (int32_t a = 1; a <= n && a <= E.rows(); ++a)
            if (rows[a] > 0) row_list.append(rows[a]), ++row_count;
        dmatrix block;
        block.Create(row_count > 0 ? row_count : 1, kept, 0);
        int32_t r = 0;
        for (int32_t a = 1; a <= n && a <= E.rows(); ++a) {
            if (rows[a] <= 0) continue;
            ++r;
            for (int32_t k = 0; k < kept; ++k)
                block(r, k + 1) = factor * E(a, order[k]);
        }
        if (row_count > 0) A.load_submatrix(row_list, column_list, block);
        return;
    }
    search_block(A, rows, cols, n, E, factor, order, kept, nullptr, 0);
}

void coupling::add_block_mapped(SparseMx &A, const int32_t *rows, const int32_t *cols, int32_t n,
                                const dmatrix &E, double factor, uint16_t *slot, int32_t stride,
                                bool record) {
    if (record) {
        int32_t order[element::max_nodes + 1];
        const int32_t kept = sorted_columns(order, cols, n, E);
        if (kept > 0) search_block(A, rows, cols, n, E, factor, order, kept, slot, stride);
        return;
    }
    // Each entry is added once, so the order over distinct columns does not matter; equal
    // columns are added in b order, as the search adds them.
    const int32_t columns = n < E.cols() ? n : E.cols();
    for (int32_t a = 1; a <= n && a <= E.rows(); ++a) {
        const int32_t i = rows[a];
        if (i <= 0 || i > A.count) continue;
        ldvector &r = A.row[i];
        const uint16_t *at = slot + (a - 1) * stride;
        const int32_t length = r.length();
        for (int32_t b = 1; b <= columns; ++b) {
            const int32_t j = cols[b];
            if (j <= 0) continue;
            const int32_t p = at[b - 1];
            const double value = factor * E(a, b);
            if (p >= 1 && p <= length && r.index(p) == j)
                r.value(p) += value;
            else
                A.add(i, j, value);
        }
    }
}

namespace {

// The debug listing's milestones of an assembly, each with the milliseconds since it began.
struct assembly_clock {
    FILE *debug;
    bool listing;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void milestone(const char *format) const {
        const int32_t ms = elapsed_ms(start);
        if (listing && debug) fprintf(debug, format, ms);
    }
};

// Before the cells: the matrices and scales cleared, the range, the method and the equation
// signs made, each variable's weight and the magnitudes' global slots set.
void clear_assembly(pderec *problem, dvector2 &values) {
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    systemrec &s = system_of(p);
    const int32_t fields = p.field_vars, globals = p.global_vars, constraints = p.constraints;
    const int32_t blocks = fields + globals + (constraints > 0 ? 1 : 0);
    SparseMx &A = s.jacobian;
    s.jacobian.owner = problem;
    A.zero();
    if (p.timedep) {
        s.time_jacobian.owner = problem;
        s.time_jacobian.copy_pattern(A);
    }
    sized_zero(s.lscale, A.count);
    sized_zero(s.rscale, A.count);
    sized_zero(s.extra_diagonal, globals + constraints);
    if (Progress *progress = p.progress()) progress->start("Build Matrix", m.NCELLS, true);
    p.show_elapsed_time(p.lines.elapsed);
    measures::get_range(problem, values);
    operate::set_method(problem);
    operate::equation_signs(problem);
    // Each variable's weight is its equation's sign, 1 where it has none.
    sized_zero(s.variable_weights, blocks);
    for (int32_t v = 1; v <= blocks; ++v)
        s.variable_weights[v] = -1;
    for (int32_t v = 1; v <= fields; ++v) {
        const double sign = entry_or(s.equation_signs, v, 0);
        s.variable_weights[v] = sign != 0 ? sign : 1.0;
    }
    sized_zero(s.space_magnitudes, blocks);
    sized_zero(s.time_magnitudes, blocks);
    // The global slots hold 1: set here, before the workers read the magnitudes.
    for (int32_t g = 1; g <= globals; ++g)
        s.space_magnitudes[fields + g] = s.time_magnitudes[fields + g] = 1;
    s.failed_expression = s.failed_context = nullptr;
    // Report progress every power-of-two run of cells near a thousandth of the mesh.
    const double cells = std::fmax(33.0, m.NCELLS * 0.001);
    const int32_t k = int32_t(std::log(cells) / std::log(2.0));
    s.progress_mask = (1 << k) - 1;
}

// The cells' partial matrices, built by the pool's workers, and their own sums merged in
// worker order.
void assemble_cells(pderec &p, compmesh &m, systemrec &s, dvector2 &values, double time, bool flag,
                    const assembly_clock &clock) {
    pderec *problem = &p;
    const int32_t fields = p.field_vars, globals = p.global_vars, constraints = p.constraints;
    const int32_t blocks = fields + globals + (constraints > 0 ? 1 : 0);
    SparseMx &A = s.jacobian;
    ServicePool *pool = s.pool;
    const int32_t workers = pool && pool->count > 0 ? pool->count : 1;
    MatrixPacket packet(problem, values, time, flag);
    packet.size_workers(workers, blocks, globals, constraints, s.total_unknowns);
    packet.locked = s.locked_loads;
    // The workers read the problem's view as it is now, and may search the mesh (point
    // values, transfers): its finder is built first.
    p.evaluation_data();
    m.finder.mesh.store(&m);
    finder::build_finder(m.finder, m, 0);
    if (!packet.locked && s.classes_for_cells != m.NCELLS) make_cell_classes(s, m);
    // The cell-to-entry map, taken again while the pattern differs from the one it was
    // taken on (a new structure, entries inserted or squeezed out since).
    int64_t entries_before = 0;
    if (!packet.locked) {
        for (int32_t i = 1; i <= A.count; ++i)
            entries_before += A.row[i].length();
        const int32_t nodes = m.nodes_per_cell;
        const int64_t stride = int64_t(fields) * fields * nodes * nodes;
        const bool current = s.entries_for_cells == m.NCELLS && s.entry_nodes == nodes &&
                             s.entry_fields == fields && s.entry_map_entries == entries_before;
        if (!current) {
            s.entries_for_cells = -1;
            s.entry_map.assign(size_t(m.NCELLS > 0 ? m.NCELLS : 0) * size_t(stride), 0);
            s.entry_nodes = nodes;
            s.entry_fields = fields;
        }
        if (!s.entry_map.empty()) {
            packet.entry_map = s.entry_map.data();
            packet.entry_cell_stride = stride;
            packet.entry_nodes = nodes;
            packet.entry_fields = fields;
            packet.record_entries = !current;
        }
    }
    try {
        if (packet.locked) {
            // Contiguous cell ranges, every element block under the matrix's lock.
            if (pool && pool->count > 0)
                pool->dispatch(matrix_job, &packet, m.NCELLS, "matrixthread");
            else
                coupling::partial_matrix(problem, packet, 1, m.NCELLS, 1);
        }
        for (int32_t k = 1; !packet.locked && k <= s.cell_classes.count(); ++k) {
            const lvector &cells = s.cell_classes[k];
            packet.cells = &cells;
            if (pool && pool->count > 0)
                pool->dispatch(matrix_job, &packet, cells.length(), "matrixthread");
            else
                coupling::partial_matrix(problem, packet, 1, cells.length(), 1);
        }
    } catch (const rt_exception &e) {
        report_failure(p, e);
    }
    p.poll_interrupt();
    // The positions hold when the cells inserted nothing while they were taken.
    if (packet.record_entries) {
        int64_t entries_after = 0;
        for (int32_t i = 1; i <= A.count; ++i)
            entries_after += A.row[i].length();
        if (entries_after == entries_before) {
            s.entries_for_cells = m.NCELLS;
            s.entry_map_entries = entries_after;
        }
    }
    // The workers' own sums, in worker order: magnitudes, then the global rows and
    // columns, then the constraint rows with their columns.
    for (int32_t w = 1; w <= workers; ++w)
        for (int32_t v = 1; v <= fields; ++v) {
            s.space_magnitudes[v] += packet.space_sums[w][v];
            s.time_magnitudes[v] += packet.time_sums[w][v];
        }
    for (int32_t w = 1; w <= workers; ++w)
        for (int32_t g = 1; g <= globals; ++g) {
            const int32_t r = unknown(s.equation_map, fields + g, 1);
            if (r == 0) continue;
            const dvector &row = packet.global_row(w, g);
            const dvector &column = packet.global_column(w, g);
            for (int32_t j = 1; j <= row.length(); ++j)
                if (row[j] != 0) A.add(r, j, row[j]);
            for (int32_t i = 1; i <= column.length(); ++i)
                if (column[i] != 0) A.add(i, r, column[i]);
        }
    clock.milestone("FINISHED SCALARS AT %d\n");
    for (int32_t w = 1; w <= workers; ++w)
        for (int32_t k = 1; k <= constraints; ++k) {
            const int32_t r = s.solved_unknowns + k;
            const dvector &row = packet.constraint_row(w, k);
            for (int32_t j = 1; j <= row.length(); ++j) {
                if (row[j] == 0) continue;
                A.add(r, j, row[j]);
                A.add(j, r, row[j]);
            }
        }
    clock.milestone("FINISHED CONSTRAINTS AT %d\n");
    if (packet.length_mismatch && current_context()->log)
        fprintf(current_context()->log, "GLOBAL:NDOF Mismatch\n");
}

// A global's equation mostly reads other variables (an integral of a field set to a value):
// its row's size in its own unknown's units says nothing of what its residual stands for.
// Each entry is taken times the range of its column's variable, so that the row's size is
// that of a share of each variable it reads, and neither the units of those variables nor a
// factor on the equation move the global's verdict or its row's scale.
void global_row_sizes(pderec &p, const SparseMx &A, systemrec &s) {
    const int32_t fields = p.field_vars, globals = p.global_vars;
    sized_zero(s.global_row_sizes, globals);
    if (globals == 0) return;
    const int32_t blocks = std::min(fields + globals, s.equation_map.count());
    // The constraints' columns keep a range of 0: a global's row does not read them.
    dvector column_range;
    sized_zero(column_range, A.count);
    for (int32_t v = 1; v <= blocks; ++v) {
        const double range = measures::range_of(p, v);
        for (int32_t q : s.equation_map[v])
            if (q >= 1 && q <= A.count) column_range[q] = range;
    }
    for (int32_t g = 1; g <= globals; ++g) {
        const int32_t r = unknown(s.equation_map, fields + g, 1);
        if (r >= 1 && r <= A.count) s.global_row_sizes[g] = A.scaled_row_rms(r, column_range);
    }
}

// A global's and a constraint's extra diagonal, the RMS of its row; the RMS space and time
// magnitudes of each field, weighted by its sign.
void finish_magnitudes(pderec &p, compmesh &m, systemrec &s) {
    const int32_t fields = p.field_vars, globals = p.global_vars, constraints = p.constraints;
    const bool timedep = p.timedep != 0;
    SparseMx &A = s.jacobian;
    // A global's extra diagonal is the RMS of its row.
    for (int32_t g = 1; g <= globals; ++g) {
        const int32_t r = unknown(s.equation_map, fields + g, 1);
        if (r != 0) s.extra_diagonal[g] = row_rms(A, r);
    }
    global_row_sizes(p, A, s);
    for (int32_t k = 1; k <= constraints; ++k) {
        const int32_t r = s.solved_unknowns + k;
        if (r < 1 || r > A.count) continue;
        A.add(r, r, 0.0);
        s.extra_diagonal[globals + k] = row_rms(A, r);
    }
    // The RMS space and time magnitudes of each field, weighted by its sign.
    const double dt = timedep ? p.timestep : 0;
    const double N = m.NCELLS > 0 ? m.NCELLS : 1;
    for (int32_t v = 1; v <= fields; ++v) {
        const double w = s.variable_weights[v];
        double &space = s.space_magnitudes[v];
        double &time_size = s.time_magnitudes[v];
        if (dt > 0) {
            space = std::sqrt((time_size / dt + space) / N) * w;
            time_size = std::sqrt(time_size / N) * w;
        } else {
            space = std::sqrt(space / N) * w;
        }
        if (space == 0) space = w;
        if (time_size == 0) time_size = w;
    }
}

} // namespace

void coupling::build_matrix(pderec *problem, dvector2 &values, double time, bool flag,
                            const SparseMx *eigen_term) {
    traced trace("coupling::build_matrix");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = laid_out(p);
    const int32_t fields = p.field_vars, globals = p.global_vars;
    const bool timedep = p.timedep != 0;
    FILE *debug = current_context()->debug;
    const bool printing = p.select.debug_coupling != 0 || p.select.print_matrix != 0;
    const assembly_clock clock{debug, p.select.debug_coupling != 0};
    SparseMx &A = s.jacobian;
    clear_assembly(problem, values);
    assemble_cells(p, m, s, values, time, flag, clock);
    clock.milestone("FINISHED PARTIALS AT %d\n");
    finish_magnitudes(p, m, s);
    clock.milestone("START POINT EQUATIONS AT %d\n");
    variable_table vars(p);
    for (int32_t v = 1; v <= fields; ++v)
        if (vars.in_set[v] && vars.point_equation[v]) point_matrix(problem, v);
    clock.milestone("START SCALAR_SCALARS AT %d\n");
    if (globals > 0) scalar_scalar(problem, values, time);
    clock.milestone("START BCS AT %d\n");
    const bctables &t = s.tables;
    auto any_nodes = [](const lvector2 &lists) {
        for (const lvector &l : lists)
            if (l.length() > 0) return true;
        return false;
    };
    if (any_nodes(t.load_nodes)) lbc_matrix(problem, values, time);
    if (t.jump_cells.length() > 0) jbc_matrix(problem, values, time);
    // The periodic rows move after the loads and contacts have added to them, as the
    // residual's do: a contact that ends on a periodic boundary adds to a node whose row goes
    // to its image, and added after the move it would land in the row that ties the two.
    if (t.periodic_nodes.length() > 0) pbc_matrix(problem);
    if (any_nodes(t.value_nodes)) vbc_matrix(problem);
    clock.milestone("START SIMPLEX AT %d\n");
    if (vars.any_linear_only) simplex_matrix(problem);
    if (printing && debug) {
        A.print(debug, "MODIFIED SPACE JACOBIAN");
        if (timedep) s.time_jacobian.print(debug, "MODIFIED TIME JACOBIAN");
    }
    clock.milestone("START SQUEEZE AT %d\n");
    const bool squeeze = p.select.squeeze == select_on ||
                         (p.select.squeeze == select_unset && fields > 4) || p.squeeze;
    if (squeeze) {
        A.remove_zeros();
        if (timedep) s.time_jacobian.remove_zeros();
    }
    // The JACOBIAN records read the assembled diagonal as the equations see it, unscaled.
    for (int32_t k : p.jacobian_fits)
        if (k >= 1 && k <= f.fits.count) get_jdiag(problem, A, f.fits[k].jrow, f.fits[k].jcol);
    clock.milestone("START SYMMETRY CHECK AT %d\n");
    // A system symmetric but for a factor in some of its equations is solved as symmetric,
    // with those factors in its row scales: the same system as written plainly.
    equation_factors(problem, A, timedep ? &s.time_jacobian : nullptr, eigen_term);
    if (!timedep) symmetry_check(problem, A, &s.equation_factors);
    clock.milestone("START SCALE AT %d\n");
    scale_factors(problem);
    scale_matrix(problem);
    if (printing && debug) {
        fprintf(debug, "REORDER MAP\n");
        for (int32_t v = 1; v <= s.equation_map.count(); ++v) {
            fprintf(debug, "[%d]", v);
            for (int32_t e : s.equation_map[v])
                fprintf(debug, " %d", e);
            fputc('\n', debug);
        }
        A.print(debug, "SPACE JACOBIAN");
        if (timedep) s.time_jacobian.print(debug, "TIME JACOBIAN");
        s.lscale.print(debug, "LSCALE", 10, 6);
        s.rscale.print(debug, "RSCALE", 10, 6);
    }
    // The rows into one block, in row order: the solver's products stream it. An assembly
    // that inserted no entry leaves the rows where the last one put them.
    int64_t entries = 0;
    for (int32_t i = 1; i <= A.count; ++i)
        entries += A.row[i].length();
    if (entries != s.compacted_entries) {
        A.compact();
        s.compacted_entries = entries;
    }
    if (timedep) s.time_jacobian.compact();
    p.show_elapsed_time(p.lines.elapsed);
    measures::build_measure(problem, values, time);
    clock.milestone("BUILD_MATRIX TIME=%d MS\n");
}

namespace {

// What the Jacobian writes where the cell walk goes: the blocks of the equations' derivatives
// into the system matrix and the time Jacobian (through the cell-to-entry map where there is
// one), and the worker's own sums: magnitudes, global rows and columns, constraint rows.
struct jacobian_sink : cell_sink {
    cell_pass &w;
    MatrixPacket &packet;
    const int32_t worker;
    SparseMx &A, &T;
    const bool timedep, mesh_jacobians;
    dmatrix E, column;
    dvector local;
    int32_t rows[element::max_nodes + 1], cols[element::max_nodes + 1];
    uint16_t *cell_slots = nullptr; // the current cell's part of the entry map

    jacobian_sink(cell_pass &pass, MatrixPacket &matrix_packet, int32_t worker_number)
        : w(pass), packet(matrix_packet), worker(worker_number), A(pass.s.jacobian),
          T(pass.s.time_jacobian), timedep(pass.p.timedep != 0),
          mesh_jacobians(pass.p.select.moving && pass.p.select.movejac) {
        local.create(0, element::max_nodes);
    }

    // Whether variable v exists in the region with the set being solved.
    bool column_of(int32_t v, int32_t region) const {
        return w.vars.in_set[v] && exists_in(w.p, v, region);
    }
    bool mesh_coordinate(int32_t v) const {
        return v < w.f.facts.variable_slots && w.f.facts.variables[v].mesh_coordinate > 0;
    }
    // Adds the element block E of equation eq and variable v, through the map when it has one.
    void load(SparseMx &into, int32_t eq, int32_t v, double factor) {
        const int32_t n = w.e.nodes, map_nodes = packet.entry_nodes, fields = packet.entry_fields;
        if (cell_slots && n <= map_nodes && eq <= fields && v <= fields) {
            uint16_t *slot =
                cell_slots + size_t((eq - 1) * fields + (v - 1)) * size_t(map_nodes * map_nodes);
            coupling::add_block_mapped(into, rows, cols, n, E, factor, slot, map_nodes,
                                       packet.record_entries);
        } else {
            coupling::add_block(into, rows, cols, n, E, factor, packet.locked);
        }
    }
    // The block of a volume derivative J of equation k by variable v into the matrix, its size
    // added to the magnitude sum when it is the equation's own; a mesh derivative's columns go
    // to the corners that move the cell.
    void volume_block(SparseMx &into, tree *J, int32_t k, int32_t v, dvector *sizes, bool corners) {
        if (live_zero(J)) return;
        w.evaluating = J;
        w.ev.vol_jacobian(E, J);
        if (corners) to_corner_columns(E, w.e);
        load(into, k, v, 1.0);
        if (sizes && v == k) (*sizes)[k] += block_size(E);
    }

    void begin_cell(int32_t c) {
        cell_slots = packet.entry_map
                         ? packet.entry_map + size_t(c - 1) * size_t(packet.entry_cell_stride)
                         : nullptr;
    }
    void cell_terms(int32_t k, const equationrec &eq, int32_t region) {
        const lvector2 &map = w.s.equation_map;
        element_unknowns(rows, map[k], w.e);
        for (int32_t v = 1; v <= w.vars.fields; ++v) {
            if (!column_of(v, region)) continue;
            element_unknowns(cols, map[v], w.e);
            volume_block(A, tree_at(eq.volume_jacobians, region, v), k, v,
                         &packet.space_sums[worker], false);
            if (timedep)
                volume_block(T, tree_at(eq.time_jacobians, region, v), k, v,
                             &packet.time_sums[worker], false);
        }
        // Moving mesh: the derivatives by the node positions go into the columns of the
        // mesh-motion variables.
        if (!mesh_jacobians || mesh_coordinate(k)) return;
        for (int32_t axis = 1; axis <= 3 && axis <= w.m.dimension; ++axis) {
            const int32_t v = w.f.facts.motion[axis - 1];
            if (v < 1 || v > w.vars.fields || !column_of(v, region)) continue;
            element_unknowns(cols, map[v], w.e);
            volume_block(A, tree_at(eq.mesh_jacobians, region, v), k, v, nullptr, true);
            if (timedep && w.p.select.tmovej)
                volume_block(T, tree_at(eq.mesh_time_jacobians, region, v), k, v, nullptr, true);
        }
    }
    void side_term(int32_t k, const bcrec &bc, int32_t side, int32_t region, double share) {
        const int32_t l = bc.region_index(region), fields = w.vars.fields, n = w.e.nodes;
        for (int32_t v = 1; v <= fields; ++v) {
            if (!column_of(v, region)) continue;
            tree *J = tree_at(bc.jacobians, l, v);
            if (live_zero(J)) continue;
            w.evaluating = J;
            w.ev.face_matrix_integral(E, J, side);
            element_unknowns(cols, w.s.equation_map[v], w.e);
            load(A, k, v, share);
        }
        for (int32_t g = 1; g <= w.p.global_vars; ++g) {
            if (!w.vars.in_set[fields + g]) continue;
            tree *J = tree_at(bc.jacobians, l, fields + g);
            if (live_zero(J)) continue;
            w.evaluating = J;
            w.ev.face_basis_integral(local, J, side);
            if (local.length() != n) {
                packet.length_mismatch = true;
                continue;
            }
            dvector &into = packet.global_column(worker, g);
            for (int32_t a = 1; a <= n; ++a)
                if (rows[a] > 0) into[rows[a]] += share * local[a];
        }
    }
    // The globals' rows and columns, and the constraints' rows, from the cell.
    void end_cell(int32_t, uint16_t flags, int32_t region) {
        for (int32_t g = 1; g <= w.p.global_vars && g <= w.f.globals.count; ++g)
            global_terms(g, region);
        if (!(flags & cellflag::constraint)) return;
        for (int32_t k = 1; k <= w.p.constraints && k <= w.f.constraints.count; ++k)
            row_terms(w.f.constraints[k], region, packet.constraint_row(worker, k));
        w.evaluating = nullptr;
    }
    // A constraint's row: its derivatives by each field variable at the cell's nodes.
    void row_terms(const constraintrec &record, int32_t region, dvector &row) {
        const int32_t n = w.e.nodes;
        for (int32_t v = 1; v <= w.vars.fields; ++v) {
            if (!column_of(v, region)) continue;
            tree *J = tree_at(record.region_jacobians, region, v);
            if (live_zero(J)) continue;
            w.evaluating = J;
            w.ev.basis_array_value(local, J, nullptr);
            if (local.length() != n) continue;
            element_unknowns(cols, w.s.equation_map[v], w.e);
            for (int32_t a = 1; a <= n; ++a)
                if (cols[a] > 0) row[cols[a]] += local[a];
        }
    }
    void global_terms(int32_t g, int32_t region);
};

void jacobian_sink::global_terms(int32_t g, int32_t region) {
    const int32_t fields = w.vars.fields, n = w.e.nodes;
    const lvector2 &map = w.s.equation_map;
    if (unknown(map, fields + g, 1) == 0) return;
    const constraintrec &record = w.f.globals[g];
    dvector &row = packet.global_row(worker, g);
    dvector &col = packet.global_column(worker, g);
    for (int32_t v = 1; v <= fields; ++v) {
        if (!column_of(v, region)) continue;
        element_unknowns(cols, map[v], w.e);
        if (tree *J = tree_at(record.region_jacobians, region, v); !live_zero(J)) {
            w.evaluating = J;
            w.ev.basis_array_value(local, J, nullptr);
            if (local.length() == n)
                for (int32_t a = 1; a <= n; ++a)
                    if (cols[a] > 0) row[cols[a]] += local[a];
        }
        if (v > w.f.equations.count || w.vars.point_equation[v]) continue;
        tree *H = tree_at(w.f.equations[v].volume_jacobians, region, fields + g);
        if (live_zero(H)) continue;
        w.evaluating = H;
        w.ev.vol_source(column, H);
        if (column.rows() != n) continue;
        for (int32_t a = 1; a <= n; ++a)
            if (cols[a] > 0) col[cols[a]] += column(a, 1);
    }
    w.evaluating = nullptr;
}

} // namespace

void coupling::partial_matrix(pderec *problem, MatrixPacket &packet, int32_t first, int32_t last,
                              int32_t worker) {
    const cell_walk_kind kind{"BUILD_MATRIX: EXCEPTION EVALUATING", true, true, 4095};
    const auto started = std::chrono::steady_clock::now();
    systemrec &s = system_of(*problem);
    if (s.fault_rate > 0 && problem->fault_injection) platform::inject_fault(s.fault_rate);
    cell_pass pass(problem, packet.time, kind.sides);
    // The Jacobian is taken at the values it is handed.
    pass.ev.solution = pass.ev2.solution = packet.values;
    jacobian_sink sink(pass, packet, worker);
    walk_cells(pass, kind, packet.cells, first, last, worker, sink);
    if (problem->select.debug_coupling && current_context()->debug)
        fprintf(current_context()->debug, "PARTIAL PASS TIME=%d\n", elapsed_ms(started));
    // The sums are merged after the dispatch, in worker order.
}

void coupling::scalar_scalar(pderec *problem, dvector2 &values, double time) {
    traced trace("coupling::scalar_scalar");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = system_of(p);
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    bind(ev, p, time, tls.elements[0], tls.locators[0], m);
    ev.solution = &values;
    variable_table vars(p);
    const int32_t fields = p.field_vars;
    const lvector2 &map = s.equation_map;
    for (int32_t i = 1; i <= p.global_vars && i <= f.globals.count; ++i) {
        const int32_t r = unknown(map, fields + i, 1);
        if (r == 0 || !vars.in_set[fields + i]) continue;
        const constraintrec &record = f.globals[i];
        const treevector *row = nullptr;
        for (int32_t region = 1; region <= record.region_jacobians.count && !row; ++region)
            if (record.region_jacobians[region].count > 0) row = &record.region_jacobians[region];
        for (int32_t k = 1; k <= p.global_vars; ++k) {
            const int32_t a = unknown(map, fields + k, 1);
            if (a == 0 || !vars.in_set[fields + k]) continue;
            if (row)
                if (tree *J = tree_at(*row, fields + k)) {
                    const double v = ev.value(J);
                    if (v != 0) s.jacobian.add(r, a, v);
                }
            if (p.timedep)
                if (tree *H = tree_at(record.time_jacobians, k)) {
                    const double v = ev.value(H);
                    if (v != 0) s.time_jacobian.add(r, a, v);
                }
        }
    }
}
