// Element loads, structure building and conversions of SparseMx.
#include "baselib/linalg/sparsemx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "baselib/containers/bmatrix.h"
#include "baselib/containers/bvector.h"
#include "baselib/linalg/dbandmx.h"
#include "baselib/containers/dmatrix.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/linalg/sparsemx_detail.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"

namespace {

// Refuses a map entry that names no element of the vector it indexes.
void check_index(const lvector &map, int32_t k, int32_t length, const char *operation) {
    if (map[k] < 1 || map[k] > length) index_error(map[k], length, operation);
}

void check_square_block(const dmatrix &m, int32_t n, const char *operation) {
    if (m.rows() < n) length_error(m.rows(), n, operation);
    if (m.cols() < n) length_error(m.cols(), n, operation);
}

constexpr const char *load_name = "SparseMx::load_submatrix";

// The element loads' trace entry and lock, taken with one look-up of the thread's context;
// both are given back when an exception passes. The lock is held for the checks as well.
class load_guard {
public:
    explicit load_guard(Mutex &lock) : lock_(lock) {
        ThreadContext *context = current_context();
        table_ = context->trace;
        if (table_) table_->enter(load_name);
        lock_.lock(load_name, context->slot);
    }
    ~load_guard() noexcept(false) {
        lock_.unlock();
        if (table_) table_->leave(load_name);
    }
    load_guard(const load_guard &) = delete;
    load_guard &operator=(const load_guard &) = delete;

private:
    Mutex &lock_;
    TBtable *table_;
};

// Columns of an element sorted once, for the merge with each of its rows.
constexpr int32_t max_sorted_columns = 64;

// Adds m(a + 1, b + 1) at (rows[a], cols[b]) for a < nr and b < nc. Each row is walked once
// in column order against the element's columns in ascending order (equal columns in their
// own order, so that an entry takes its additions in the order they are listed). Where an
// index is out of range or the element too wide, the entries are added one by one, so that
// the failure comes where it always came, after the same additions.
void add_block(SparseMx &s, const int32_t *rows, int32_t nr, const int32_t *cols, int32_t nc,
               const dmatrix &m) {
    bool merge = nc <= max_sorted_columns;
    for (int32_t a = 0; merge && a < nr; ++a)
        merge = rows[a] >= 1 && rows[a] <= s.count;
    for (int32_t b = 0; merge && b < nc; ++b)
        merge = cols[b] >= 1;
    if (!merge) {
        for (int32_t a = 0; a < nr; ++a)
            for (int32_t b = 0; b < nc; ++b)
                s.add(rows[a], cols[b], m(a + 1, b + 1));
        return;
    }
    int32_t order[max_sorted_columns];
    for (int32_t b = 0; b < nc; ++b) {
        int32_t k = b;
        for (; k > 0 && cols[order[k - 1]] > cols[b]; --k)
            order[k] = order[k - 1];
        order[k] = b;
    }
    for (int32_t a = 0; a < nr; ++a) {
        ldvector &r = s.row[rows[a]];
        int32_t p = 1;
        for (int32_t k = 0; k < nc; ++k) {
            const int32_t b = order[k], j = cols[b];
            const int32_t n = r.length();
            while (p <= n && r.index(p) < j)
                ++p;
            if (p <= n && r.index(p) == j)
                r.value(p) += m(a + 1, b + 1);
            else
                r.insert_at(p, j, m(a + 1, b + 1));
        }
    }
}

// The element's indices, on the stack when they are few.
class index_list {
public:
    explicit index_list(int32_t n) {
        if (n > local_size) heap_.resize(static_cast<size_t>(n));
        data_ = n > local_size ? heap_.data() : local_;
    }
    int32_t &operator[](int32_t k) { return data_[k]; }
    const int32_t *data() const { return data_; }

private:
    static constexpr int32_t local_size = 64;
    int32_t local_[local_size];
    std::vector<int32_t> heap_;
    int32_t *data_;
};

} // namespace

// ---- element loads -------------------------------------------------------------------------

void SparseMx::load_submatrix(const lvector &list, const dmatrix &m, const lvector &rowmap,
                              const lvector &colmap) {
    load_guard guard(lock);
    int32_t n = list.length();
    check_square_block(m, n, "SparseMx::load_submatrix");
    for (int32_t a = 1; a <= n; ++a) {
        check_index(list, a, rowmap.length(), "SparseMx::load_submatrix");
        check_index(list, a, colmap.length(), "SparseMx::load_submatrix");
    }
    index_list rows(n), cols(n);
    for (int32_t a = 1; a <= n; ++a) {
        rows[a - 1] = rowmap[list[a]];
        cols[a - 1] = colmap[list[a]];
    }
    add_block(*this, rows.data(), n, cols.data(), n, m);
}

void SparseMx::load_submatrix(const lvector &rows, const lvector &cols, const dmatrix &m) {
    load_guard guard(lock);
    if (m.rows() < rows.length()) length_error(m.rows(), rows.length(), "SparseMx::load_submatrix");
    if (m.cols() < cols.length()) length_error(m.cols(), cols.length(), "SparseMx::load_submatrix");
    add_block(*this, rows.length() > 0 ? &rows[1] : nullptr, rows.length(),
              cols.length() > 0 ? &cols[1] : nullptr, cols.length(), m);
}

void SparseMx::missing_element(const ldvector &r, int32_t position, const char *text) const {
    ThreadContext *context = current_context();
    FILE *debug = context->debug;
    int32_t found = position > 0 ? r.index(position) : 0;
    fprintf(debug, "LIST=%d, JROW[LIST]=%d  JROW:\n", position, found);
    for (int32_t p = 1; p <= r.length(); ++p)
        fprintf(debug, " %d", r.index(p));
    fputc('\n', debug);
    if (context->trace) context->trace->print_traceback(debug);
    matrix_error(text);
}

// Adds into an entry the pattern must already hold.
void SparseMx::add_mapped(int32_t i, int32_t j, double value, const char *text) {
    if (i < 1 || i > count) matrix_error("BAD MATRIX MAP ROW");
    ldvector &r = row[i];
    int32_t p = sparserow::first_at_or_after(r, j);
    if (p == 0 || r.index(p) != j) missing_element(r, p, text);
    r.value(p) += value;
}

void SparseMx::Load_Mapped_Block(const lvector &map, const dmatrix &m) {
    traced trace("SparseMx::Load_Mapped_Block");
    int32_t n = m.rows() > m.cols() ? m.rows() : m.cols();
    if (map.length() < n) length_error(map.length(), n, "SparseMx::Load_Mapped_Block");
    for (int32_t i = 1; i <= m.rows(); ++i)
        for (int32_t j = 1; j <= m.cols(); ++j)
            add_mapped(map[i], map[j], m(i, j), "MISSING ELEMENT in Load_Mapped_Block");
}

void SparseMx::Load_Mapped_Row(int32_t i, const lvector &colmap, const dvector &values) {
    traced trace("SparseMx::Load_Mapped_Row");
    if (colmap.length() < values.length())
        length_error(colmap.length(), values.length(), "SparseMx::Load_Mapped_Row");
    for (int32_t j = 1; j <= values.length(); ++j)
        add_mapped(i, colmap[j], values[j], "MISSING ELEMENT in Load_Mapped_Row");
}

template <bool add_entries>
void SparseMx::load_node_block(const lvector2 &eqs, int32_t r, int32_t c, const SparseMx &block) {
    if (r < 1 || r > eqs.count()) matrix_error("BLOCK ROW RANGE");
    if (c < 1 || c > eqs.count()) matrix_error("BLOCK COLUMN RANGE");
    const lvector &row_eqs = eqs[r];
    const lvector &col_eqs = eqs[c];
    if (block.count > row_eqs.length()) matrix_error("NODE ROW RANGE");
    // Every column is checked before anything is written, so a refused block leaves the
    // matrix as it was.
    for (int32_t k = 1; k <= block.count; ++k) {
        const ldvector &b = block.row[k];
        if (b.length() > 0 && b.index(b.length()) > col_eqs.length())
            matrix_error("NODE COLUMN RANGE");
    }
    for (int32_t k = 1; k <= block.count; ++k) {
        const ldvector &b = block.row[k];
        for (int32_t p = 1; p <= b.length(); ++p) {
            if (add_entries)
                add(row_eqs[k], col_eqs[b.index(p)], b.value(p));
            else
                store(row_eqs[k], col_eqs[b.index(p)], b.value(p));
        }
    }
}

void SparseMx::store_node_block(const lvector2 &eqs, int32_t r, int32_t c, const SparseMx &block) {
    traced trace("SparseMx::store_node_block");
    load_node_block<false>(eqs, r, c, block);
}

void SparseMx::add_node_block(const lvector2 &eqs, int32_t r, int32_t c, const SparseMx &block) {
    traced trace("SparseMx::add_node_block");
    load_node_block<true>(eqs, r, c, block);
}

// ---- structure -----------------------------------------------------------------------------

void SparseMx::reduce_bandwidth(lvector &newpos, lvector &order, bool weighted) {
    traced trace("SparseMx::reduce_bandwidth");
    bandwidth_order(newpos, order, weighted);
    const int32_t n = count;
    ldvector *moved = new ldvector[static_cast<size_t>(capacity) + 1];
    for (int32_t k = 1; k <= n; ++k)
        moved[k].relocate(row[order[k]]);
    for (int32_t k = n + 1; k <= capacity; ++k)
        moved[k].relocate(row[k]);
    delete[] row;
    row = moved;
    for (int32_t k = 1; k <= n; ++k) {
        ldvector &r = row[k];
        for (int32_t p = 1; p <= r.length(); ++p)
            r.index(p) = newpos[r.index(p)];
        r.sort();
    }
}

void SparseMx::bandwidth_order(lvector &newpos, lvector &order, bool weighted) {
    int32_t n = count;
    newpos.resize(n, n);
    order.resize(n, n);
    for (int32_t k = 1; k <= n; ++k) {
        newpos[k] = k;
        order[k] = k;
    }
    dvector mean;
    mean.create(n, n);
    lvector sorted, previous_order;
    previous_order.create(n, n);
    const int32_t min_sweeps = weighted ? 50 : 20;
    double previous_total = 1e300;
    // The rows stay where they are until the sweeps end: newpos turns a row's columns, input
    // numbers, into current ones. Each sum runs over a row's entries in their stored order, as
    // it would over rows moved and renumbered after every sweep, so the means and the ordering
    // are the same; but a sweep reads the rows in the order they lie in memory and costs a
    // pass over the entries and a sort, and the rows are moved and renumbered once at the end.
    for (int32_t sweep = 1;; ++sweep) {
        // The mean position of every node's neighbours, by the node's current number.
        for (int32_t i = 1; i <= n; ++i) {
            const ldvector &r = row[i];
            if (r.length() == 0) Thrower::internal_error("UNLINKED NODE");
            const int32_t j = newpos[i];
            if (!weighted && static_cast<int64_t>(n) * r.length() < (int64_t{1} << 53)) {
                // Each partial sum of the plain mean is a whole number below 2^53, exact in a
                // double: summed as integers it is the same number, and the weight is the count.
                int64_t whole = 0;
                for (int32_t p = 1; p <= r.length(); ++p) {
                    const int32_t input = r.index(p);
                    if (input < 1 || input > n) matrix_error("MATRIX SIZE MISMATCH");
                    whole += newpos[input];
                }
                mean[j] = static_cast<double>(whole) / static_cast<double>(r.length());
                if (i % 4096 == 0) service();
                continue;
            }
            double sum = 0.0, weight = 0.0;
            for (int32_t p = 1; p <= r.length(); ++p) {
                int32_t input = r.index(p);
                if (input < 1 || input > n) matrix_error("MATRIX SIZE MISMATCH");
                int32_t c = newpos[input];
                double w = !weighted || c == j ? 1.0 : 1.0 / std::abs(j - c);
                sum += w * c;
                weight += w;
            }
            mean[j] = sum / weight;
            if (i % 4096 == 0) service();
        }
        double total = 0.0;
        for (int32_t j = 1; j <= n; ++j)
            total += std::fabs(mean[j] - j);
        // Nodes in the order of their means: the node at sorted position k becomes node k.
        mean.sort_index(sorted);
        for (int32_t k = 1; k <= n; ++k)
            previous_order[k] = order[k];
        for (int32_t k = 1; k <= n; ++k) {
            order[k] = previous_order[sorted[k]];
            newpos[order[k]] = k;
        }
        service();
        if (sweep > min_sweeps) {
            previous_total *= 0.99;
            if (!(total < previous_total)) break;
        }
        previous_total = total;
    }
}

void SparseMx::expand_node_graph(lvector2 &eqmap, bvector &bsize, const SparseMx &graph,
                                 const lvector &order, const bmatrix &varmap, const bvector &nvars,
                                 int32_t extra, const lvector *newpos) {
    traced trace("SparseMx::expand_node_graph");
    const int32_t nodes = graph.count;
    const bool identity = order.length() == 0;
    if (!identity && order.length() < nodes)
        length_error(order.length(), nodes, "SparseMx::expand_node_graph");
    // A graph in input numbering: new node i's row is the input row order[i], its columns
    // renumbered by newpos and taken ascending, as the renumbered graph would hold them.
    const bool renumber = newpos && !identity;
    if (renumber && newpos->length() < nodes)
        length_error(newpos->length(), nodes, "SparseMx::expand_node_graph");
    auto graph_row = [&](int32_t i) -> const ldvector & {
        return graph.row[renumber ? order[i] : i];
    };
    auto column_of = [&](int32_t c) { return renumber && c >= 1 && c <= nodes ? (*newpos)[c] : c; };
    std::vector<int32_t> sorted;
    if (extra < 0) extra = 0;

    // Block sizes and offsets in new order.
    bsize.resize(nodes, nodes);
    lvector offset;
    offset.create(nodes + 1, nodes + 1);
    int32_t variables = 0;
    for (int32_t i = 1; i <= nodes; ++i) {
        int32_t o = identity ? i : order[i];
        if (o < 1 || o > nvars.length())
            index_error(o, nvars.length(), "SparseMx::expand_node_graph");
        bsize[i] = nvars[o];
        offset[i + 1] = offset[i] + bsize[i];
        if (bsize[i] > 0 && (o > varmap.rows() || bsize[i] > varmap.cols()))
            index_error(o, varmap.rows(), "SparseMx::expand_node_graph");
        for (int32_t j = 1; j <= bsize[i]; ++j) {
            if (varmap(o, j) < 1)
                index_error(varmap(o, j), variables, "SparseMx::expand_node_graph");
            if (varmap(o, j) > variables) variables = varmap(o, j);
        }
    }
    const int32_t equations = nodes > 0 ? offset[nodes] + bsize[nodes] : 0;
    // The rows lie in one block from the start, each with room for the caller's extra
    // columns, so that the assembly's compaction finds them in place and copies nothing.
    release();
    resize(equations + extra, equations + extra);
    lvector room;
    room.create(equations, equations);
    for (int32_t i = 1, e = 0; i <= nodes; ++i) {
        const ldvector &g = graph_row(i);
        int32_t width = 0;
        for (int32_t p = 1; p <= g.length(); ++p) {
            const int32_t c = column_of(g.index(p));
            if (c >= 1 && c <= nodes) width += bsize[c];
        }
        for (int32_t j = 1; j <= bsize[i]; ++j)
            room[++e] = width + extra;
    }
    const bool lent = lend_block(room);

    // The map receives an equation number for every variable at every input node.
    if (eqmap.count() < variables) eqmap.Resize(variables, variables);
    for (int32_t v = 1; v <= eqmap.count(); ++v)
        if (eqmap[v].length() < nodes) eqmap[v].resize(nodes, nodes);

    // Equations numbered consecutively in new node order, each row one dense block per
    // coupled node, the columns ascending.
    int32_t e = 0;
    for (int32_t i = 1; i <= nodes; ++i) {
        int32_t o = identity ? i : order[i];
        const ldvector &g = graph_row(i);
        sorted.clear();
        int32_t width = 0;
        for (int32_t p = 1; p <= g.length(); ++p) {
            int32_t c = g.index(p);
            if (c < 1 || c > nodes) matrix_error("MATRIX SIZE MISMATCH");
            c = column_of(c);
            width += bsize[c];
            sorted.push_back(c);
        }
        if (renumber) std::sort(sorted.begin(), sorted.end());
        for (int32_t j = 1; j <= bsize[i]; ++j) {
            ++e;
            eqmap[varmap(o, j)][o] = e;
            ldvector &r = row[e];
            if (lent)
                r.resize(width, -1);
            else
                r.create(width, width + extra);
            int32_t filled = 0;
            for (const int32_t c : sorted) {
                for (int32_t k = 1; k <= bsize[c] && filled < width; ++k) {
                    ++filled;
                    r.index(filled) = offset[c] + k;
                    r.value(filled) = 0.0;
                }
            }
            if (filled != width) matrix_error("COUNT MISMATCH");
        }
        if (i % 4096 == 0) service();
    }
    // The caller fills the rows of its global equations.
    for (int32_t k = equations + 1; k <= equations + extra; ++k)
        row[k].resize(0, -1);
}

void SparseMx::copy_pattern(const SparseMx &a) {
    traced trace("SparseMx::copy_pattern");
    if (&a == this) {
        zero();
        return;
    }
    resize(a.count, a.capacity);
    for (int32_t i = 1; i <= count; ++i) {
        const ldvector &from = a.row[i];
        ldvector &to = row[i];
        to.create(from.length(), from.capacity());
        for (int32_t p = 1; p <= from.length(); ++p)
            to.index(p) = from.index(p);
    }
}

void SparseMx::copy_shape(const SparseMx &a) {
    traced trace("SparseMx::copy_shape");
    resize(a.count, a.capacity);
    for (int32_t i = 1; i <= count; ++i) {
        int32_t length = a.row[i].length();
        int32_t room = a.row[i].capacity();
        row[i].create(length, room);
    }
}

void SparseMx::transpose_of(const SparseMx &a) {
    traced trace("SparseMx::transpose_of");
    if (&a == this) {
        SparseMx t;
        t.transpose_of(*this);
        take_rows(t);
        return;
    }
    int32_t n = a.count;
    resize(n, n);
    for (int32_t i = 1; i <= n; ++i)
        row[i].resize(0, -1);
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &r = a.row[i];
        for (int32_t p = 1; p <= r.length(); ++p) {
            int32_t j = r.index(p);
            if (j < 1 || j > n) matrix_error("MATRIX SIZE MISMATCH");
            row[j].append(i, r.value(p));
        }
    }
}

void SparseMx::symmetrize_from(const SparseMx &a) {
    traced trace("SparseMx::symmetrize_from");
    if (&a == this) {
        SparseMx t;
        t.symmetrize_from(*this);
        take_rows(t);
        return;
    }
    copy_shape(a);
    for (int32_t i = 1; i <= count; ++i) {
        const ldvector &from = a.row[i];
        ldvector &to = row[i];
        for (int32_t p = 1; p <= from.length(); ++p) {
            int32_t j = from.index(p);
            to.index(p) = j;
            to.value(p) = (from.value(p) + a.get(j, i)) / 2;
        }
    }
}

void SparseMx::mirror_lower() {
    traced trace("SparseMx::mirror_lower");
    for (int32_t i = 1; i <= count; ++i) {
        const ldvector &r = row[i];
        for (int32_t p = 1; p <= r.length() && r.index(p) < i; ++p)
            row[r.index(p)].append(i, r.value(p));
    }
}

// The mean is taken from the lower triangle, which misses an upper entry whose mirror is
// absent; such a mirror is first stored as 0, so that every pair is averaged and the result
// is symmetric.
void SparseMx::symmetrize() {
    traced trace("SparseMx::symmetrize");
    for (int32_t i = 1; i <= count; ++i) {
        const ldvector &r = row[i];
        for (int32_t p = 1; p <= r.length(); ++p) {
            int32_t j = r.index(p);
            if (j <= i) continue;
            if (j > count) matrix_error("MATRIX SIZE MISMATCH");
            if (row[j].find(i) == 0) sparserow::insert(row[j], i, 0.0);
        }
    }
    for (int32_t i = 1; i <= count; ++i) {
        ldvector &r = row[i];
        for (int32_t p = 1; p <= r.length() && r.index(p) < i; ++p) {
            int32_t j = r.index(p);
            double mean = (r.value(p) + get(j, i)) / 2;
            r.value(p) = mean;
            store(j, i, mean);
        }
    }
}

// ---- conversions ---------------------------------------------------------------------------

void SparseMx::to_band(dbandmxp &band, int32_t w) {
    traced trace("SparseMx::to_band");
    const int32_t h = w > 0 ? w / 2 : 0;
    const int32_t n = count;
    band.lower = static_cast<uint16_t>(h);
    band.upper = static_cast<uint16_t>(h);
    band.width = static_cast<uint16_t>(2 * h + 1);
    band.bandrows.Create(n, 2 * h + 1, 0);
    int32_t handle = progress_begin("Banding Matrix", n);
    for (int32_t i = 1; i <= n; ++i) {
        if (i % 256 == 0) progress_step(handle, i);
        const ldvector &r = row[i];
        for (int32_t p = 1; p <= r.length(); ++p) {
            int32_t c = r.index(p);
            if (c < i - h || c > i + h || c < 1 || c > n) continue;
            band.bandrows(i, c - i + h + 1) = r.value(p);
        }
    }
    progress_end(handle);
}

void SparseMx::to_dense(dmatrix &m, int32_t flags) const {
    traced trace("SparseMx::to_dense");
    const int32_t n = count;
    if (m.rows() != n || m.cols() != n) m.Resize(n, n, 0);
    m.Fill(0.0);
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &r = row[i];
        for (int32_t p = 1; p <= r.length(); ++p) {
            int32_t c = r.index(p);
            if (c < 1 || c > n) matrix_error("MATRIX SIZE MISMATCH");
            bool wanted = flags == 0 || (c < i && (flags & 4)) || (c == i && (flags & 2)) ||
                          (c > i && (flags & 1));
            if (wanted) m(i, c) = r.value(p);
        }
    }
}
