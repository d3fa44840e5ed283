// Printouts of SparseMx to a text stream, the product self-checks and the dominant
// eigenvalue.
#include "baselib/linalg/sparsemx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "baselib/text/bstring.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/linalg/sparsemx_detail.h"
#include "baselib/functions/specialfun.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// The text of a value as every matrix print shows it.
void print_value(FILE *file, double value, const char *format) {
    // The number becomes text first, so format must hold one string conversion such as "%10s", not
    // a numeric one. A null text prints as an empty field.
    bstring text;
    text.from_double(value);
    fprintf(file, format, text.text ? text.text : "");
}

// The character that shows a block size; sizes beyond the 62 symbols show as '*'.
char size_digit(int32_t size) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // sizeof counts the terminating NUL, hence the minus 1: size 61 is the last with a symbol,
    // 'Z', and 62 already gives '*'.
    if (size < 0 || size >= static_cast<int32_t>(sizeof digits) - 1) return '*';
    return digits[size];
}

} // namespace

// ---- printouts -----------------------------------------------------------------------------

void SparseMx::print(FILE *file, const char *title) const {
    traced trace("SparseMx::print");
    fprintf(file, "\n%s\n", title);
    if (!row) return;
    for (int32_t i = 1; i <= count; ++i)
        print_row(file, i);
}

// An index outside 1..count, or a matrix without a row array, prints nothing and raises no error.
void SparseMx::print_row(FILE *file, int32_t i) const {
    if (!row || i < 1 || i > count) return;
    const ldvector &r = row[i];
    // The array accessors are called only for a row with capacity; otherwise the header shows null
    // addresses and size 0.
    const bool stored = r.capacity() > 0;
    const void *columns = stored ? sparserow::columns_of(r) : nullptr;
    const void *values = stored ? sparserow::values_of(r) : nullptr;
    // Positions count from 1, so the arrays span one slot more than the capacity.
    const int32_t size = stored ? r.capacity() + 1 : 0;
    fprintf(file, "ROW %u @%p MAP @%p(%d) DATA @%p(%d)\n", static_cast<unsigned>(i),
            static_cast<const void *>(&r), columns, size, values, size);
    for (int32_t p = 1; p <= r.length(); ++p) {
        fprintf(file, "(%5d)", r.index(p));
        print_value(file, r.value(p), "%10s ");
        // Five entries to a line; the second test ends a partly filled last line without adding a
        // blank one after a full line. An empty row prints its header alone.
        if (p % 5 == 0 || p == r.length()) fputc('\n', file);
    }
}

void SparseMx::print_map(FILE *file, const char *title) const {
    traced trace("SparseMx::print_map");
    fprintf(file, "\n%s\n", title);
    for (int32_t i = 1; i <= count; ++i) {
        const ldvector &r = row[i];
        fprintf(file, "ROW %u\n", static_cast<unsigned>(i));
        for (int32_t p = 1; p <= r.length(); ++p) {
            fprintf(file, "%5d ", r.index(p));
            if (p % 10 == 0 || p == r.length()) fputc('\n', file);
        }
    }
}

void SparseMx::print_profile(FILE *file, const char *title) const {
    traced trace("SparseMx::print_profile");
    fprintf(file, "\n%s\n", title);
    // The half width of the widest row and the columns per character.
    int32_t w = 0;
    for (int32_t i = 1; i <= count; ++i) {
        const ldvector &r = row[i];
        // An empty row has no first or last column to read and cannot widen the band.
        if (r.length() == 0) continue;
        // Columns ascend, so the first and last entries alone give a row's reach to either side of
        // the diagonal.
        if (i - r.index(1) > w) w = i - r.index(1);
        if (r.index(r.length()) - i > w) w = r.index(r.length()) - i;
    }
    // Keeps the band near 120 characters: w = 59 spans 119 columns and gives e = 1, while w = 60
    // spans 121 and gives e = 2, with a width of 60.
    const int32_t e = (2 * w + 1) / 120 + 1;
    fprintf(file, "(%d elements per column)\n", e);
    const int32_t width = (2 * w + 1) / e;
    // One picture line per row, the diagonal at its centre.
    std::string line;
    for (int32_t k = 1; k <= count; ++k) {
        // The two extra characters leave index 0 blank and make room for the rightmost column.
        // With w = 60 and e = 2 that column lands at 120 / 2 + 1 = 61, the last index of a
        // 62-character line.
        line.assign(static_cast<size_t>(width) + 2, ' ');
        // Set before the entries are read, so the centre is marked even in a row that stores no
        // diagonal.
        line[static_cast<size_t>(w / e + 1)] = 'O';
        int32_t lower = 0, upper = 0;
        const ldvector &r = row[k];
        for (int32_t p = 1; p <= r.length(); ++p) {
            const int32_t c = r.index(p);
            if (k - c > lower) lower = k - c;
            if (c - k > upper) upper = c - k;
            // Keeps the index computed below inside the line; the reach counters above have
            // already taken the entry into account.
            if (c < k - w || c > k + w) continue;
            auto at = static_cast<size_t>((c + w - k) / e + 1);
            // With e above 1 several columns share a character. The diagonal's 'O' wins whatever
            // the order, because an 'X' goes only onto a blank.
            if (c == k)
                line[at] = 'O';
            else if (line[at] == ' ')
                line[at] = 'X';
        }
        fprintf(file, "%5d|%5d %s +%d\n", k, -lower, line.c_str(), upper);
    }
}

void SparseMx::print_block_map(FILE *file, const char *title, const bvector &bsize) const {
    traced trace("SparseMx::print_block_map");
    fprintf(file, "\n%s\n", title);
    fprintf(file, "(Entries represent block size)\n");
    const int32_t n = count;
    // A node that bsize does not cover shows as '?' instead of being read past the vector's end.
    auto digit_of = [&bsize](int32_t node) {
        return node >= 1 && node <= bsize.length() ? size_digit(bsize[node]) : '?';
    };
    // Characters are counted from 1: character k is line[k - 1].
    std::string line;
    for (int32_t i = 1; i <= n; ++i) {
        line.assign(static_cast<size_t>(n) + 2, ' ');
        const ldvector &r = row[i];
        for (int32_t q = 1; q <= r.length(); ++q) {
            const int32_t p = r.index(q);
            if (p < 1 || p > n) continue;
            // The diagonal takes three characters, so columns right of it shift by two and the
            // line needs n + 2. For n = 3 and i = 2, column 1 is character 1, the bracketed
            // diagonal is 2 to 4 and column 3 is character 5. Entries left of the diagonal show
            // the row's block size, those right of it the column's.
            if (p < i) {
                line[static_cast<size_t>(p - 1)] = digit_of(i);
            } else if (p == i) {
                line[static_cast<size_t>(i - 1)] = '(';
                line[static_cast<size_t>(i)] = digit_of(i);
                line[static_cast<size_t>(i + 1)] = ')';
            } else {
                line[static_cast<size_t>(p + 1)] = digit_of(p);
            }
        }
        fprintf(file, "%s\n", line.c_str());
    }
}

void SparseMx::print_xmap(FILE *file, const char *title) const {
    traced trace("SparseMx::print_xmap");
    fprintf(file, "\n%s\n", title);
    const int32_t n = count;
    // Rounded up, so a line never exceeds 120 characters: n = 250 gives e = 3 and a width of 84.
    const int32_t e = (n + 119) / 120;
    fprintf(file, "(Each X represents %d elements)\n", e);
    // An empty matrix gives e = 0, which the width below would divide by.
    if (e < 1) return;
    const auto width = static_cast<size_t>((n + e - 1) / e);
    std::string line(width, ' ');
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &r = row[i];
        for (int32_t p = 1; p <= r.length(); ++p) {
            const int32_t c = r.index(p);
            if (c < 1 || c > n) continue;
            // Columns 1..e share the first character: with e = 3, column 3 gives 5 / 3 - 1 = 0 and
            // column 4 gives 6 / 3 - 1 = 1.
            line[static_cast<size_t>((e + c - 1) / e - 1)] = 'X';
        }
        // The line gathers the entries of e consecutive rows before it is printed and blanked.
        if (i % e != 0) continue;
        fprintf(file, "%s\n", line.c_str());
        line.assign(width, ' ');
    }
}

void SparseMx::print_dense(FILE *file, int32_t first, int32_t last, const char *title) const {
    traced trace("SparseMx::print_dense");
    fprintf(file, "\n%s\n            ", title);
    for (int32_t c = first; c <= last; ++c)
        fprintf(file, "%6d    ", c);
    fputc('\n', file);
    for (int32_t k = 0; k < last - first + 2; ++k)
        fputs("----------", file);
    fputc('\n', file);
    if (!row) return;
    std::vector<double> values(last >= first ? static_cast<size_t>(last - first + 1) : 0);
    for (int32_t i = 1; i <= count; ++i) {
        // The buffer is reused from row to row; without the reset, a column this row does not
        // store would show an earlier row's value instead of zero.
        std::fill(values.begin(), values.end(), 0.0);
        const ldvector &r = row[i];
        for (int32_t p = 1; p <= r.length(); ++p) {
            const int32_t c = r.index(p);
            if (c >= first && c <= last) values[static_cast<size_t>(c - first)] = r.value(p);
        }
        fprintf(file, "%6d | ", i);
        for (double v : values)
            print_value(file, v, "%10s ");
        fputc('\n', file);
    }
}

// ---- product checks ------------------------------------------------------------------------

bool SparseMx::check_product(const dvector &y, const dvector &x, bool transposed) const {
    if (x.length() != count) vector_length_error(x.length(), count);
    if (y.length() != count) vector_length_error(y.length(), count);
    // A product entry counts as wrong beyond 1e-10 of the RMS of y.
    const double yy = y.selfdot_serial();
    // For four entries of 3, yy = 36 and the limit is 1e-10 * 6 / 2 = 3e-10. A zero y gives a
    // limit of 0, so any nonzero entry of z then counts as wrong.
    const double limit = 1e-10 * std::sqrt(yy) / std::sqrt(static_cast<double>(count));
    dvector z;
    if (transposed)
        mtv_serial(z, x);
    else
        mv_serial(z, x);
    bool mismatch = false;
    // Stops at the first wrong entry; the full listing below is made only after a failure and
    // stars entries by the same test.
    for (int32_t i = 1; i <= count && !mismatch; ++i)
        mismatch = std::fabs(y[i] - z[i]) > limit;
    if (!mismatch) return true;
    FILE *debug = current_context()->debug;
    fprintf(debug, transposed ? "MTV Mismatch RMS %g::%g\n" : "MV Mismatch RMS %g::%g\n",
            std::sqrt(yy), std::sqrt(z.selfdot_serial()));
    for (int32_t i = 1; i <= count; ++i) {
        fprintf(debug, " %d %18.12g :: %18.12g", i, y[i], z[i]);
        if (std::fabs(y[i] - z[i]) > limit) fputs(" *", debug);
        fputc('\n', debug);
    }
    return false;
}

bool SparseMx::check_mv(const dvector &y, const dvector &x) const {
    traced trace("SparseMx::check_mv");
    return check_product(y, x, false);
}

bool SparseMx::check_mtv(const dvector &y, const dvector &x) const {
    traced trace("SparseMx::check_mtv");
    return check_product(y, x, true);
}

// ---- dominant eigenvalue -------------------------------------------------------------------

double SparseMx::big_eigen(dvectorpool &vectors, double amplitude, double base, double tol,
                           bool normal, dvector *ratios) {
    traced trace("SparseMx::big_eigen");
    const int32_t n = count;
    sparsework::borrowed_vectors borrowed(&vectors);
    dvector &q = *borrowed.take(n);
    dvector &r = *borrowed.take(n);
    // Stays null unless normal is set, so each use of s must be guarded by normal.
    dvector *s = normal ? borrowed.take(n) : nullptr;
    // The start vector: random about base, or alternating signs.
    for (int32_t i = 1; i <= n; ++i) {
        if (amplitude != 0.0)
            q[i] = amplitude * ranf() + base;
        else
            q[i] = i % 2 == 1 ? base : -base;
    }
    // r = A q, or A^T A q with s = A q.
    auto apply = [&]() {
        if (!normal) {
            mv_serial(r, q);
            return;
        }
        mv_serial(*s, q);
        mtv_serial(r, *s);
    };
    // Declared outside the try block so that the handler can return the last completed step's
    // value, or 1.0 if no step completed.
    double estimate = 1.0;
    try {
        // Power iteration, at most 101 steps.
        bool vanished = false;
        double previous = estimate;
        for (int32_t iteration = 1; iteration <= 101; ++iteration) {
            const double g = q.selfdot_serial();
            // A zero q, from the start vector or from a product that vanished, has no direction
            // left and would make the quotient below divide by zero.
            if (g == 0.0) {
                estimate = 0.0;
                vanished = true;
                break;
            }
            apply();
            // The Rayleigh quotient. For A = diag(2, 1) and q = (1, 1), r = (2, 1) and g = 2, so
            // the estimate is 3 / 2 = 1.5.
            estimate = q.dot_serial(r) / g;
            // This is the length of the old q, not of r, so the new q is not a unit vector. That
            // keeps its size bounded, and the next step's division by g allows for it.
            const double norm = std::sqrt(g);
            for (int32_t i = 1; i <= n; ++i)
                q[i] = r[i] / norm;
            if (std::fabs(estimate - previous) <= std::fabs(estimate) * tol) break;
            previous = estimate;
        }
        double result = estimate;
        if (normal) {
            // The iteration ran on A^T A, whose eigenvalues are squares.
            result = std::sqrt(estimate);
            // The root loses the sign. Near convergence r is parallel to q, so s . r has the sign
            // of q . A q. After a zero start vector s holds no product, hence the test of
            // vanished.
            if (!vanished && s->dot_serial(r) < 0.0) result = -result;
        }
        if (ratios) {
            // The loop rescaled q after computing r, so the product is formed again to match the
            // current q. For an exact eigenvector all the ratios agree, and their spread shows how
            // far q is from one.
            apply();
            if (ratios->length() != n) ratios->resize(n, n);
            for (int32_t i = 1; i <= n; ++i) {
                (*ratios)[i] = r[i] / q[i];
                if (normal) (*ratios)[i] = std::sqrt((*ratios)[i]);
            }
        }
        return result;
    } catch (const rt_exception &e) {
        // A numerical failure ends the iteration with what it has; the user's interrupt
        // is not the iteration's to swallow.
        if (stops_the_run(e)) throw;
        fprintf(current_context()->debug, "CAUGHT EXCEPTION IN BIG_EIGEN. RETURN R1=%g\n",
                estimate);
        return estimate;
    }
}
