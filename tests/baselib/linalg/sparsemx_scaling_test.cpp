#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/linalg/sparsemx.h"
#include "baselib/containers/bmatrix.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/lvector.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/file_fixture.h"
#include "baselib/sparsemx_fixture.h"
#include "baselib/sparsemx_solve_fixture.h"

using namespace solvetest;

namespace {

std::string message_of(const rt_exception &e) {
    return e.message ? e.message : "";
}

// ---- vectors -------------------------------------------------------------------------------

TEST(SparseMxScaling, DiagonalInverseFallsBackToTheRowScale) {
    SparseMx a;
    a.resize(6, 6);
    a.store(1, 1, 4.0);    // 1 / d
    a.store(2, 1, 3.0);    // no diagonal: 1 / rms
    a.store(2, 2, 0.0);    // a stored zero diagonal
    a.store(2, 3, 3.0);    //   rms = sqrt(18 / 3)
    a.store(3, 3, -1e-12); // negligible beside the row
    a.store(3, 4, 1e3);    //   rms = sqrt(1e6 / 2)
    a.store(4, 4, 0.0);    // a row of zeros: 1
    a.store(5, 5, -0.5);   // negative diagonal
    a.store(5, 1, 1.0);    // row 6 empty: 1
    const double expected[] = {0.25, 1.0 / std::sqrt(6.0), 1.0 / std::sqrt(5e5), 1.0, -2.0, 1.0};
    for (bool root : {false, true}) {
        dvector v;
        a.diag_inverse(v, root);
        ASSERT_EQ(v.length(), 6);
        for (int32_t i = 1; i <= 6; ++i) {
            const double e = expected[i - 1];
            EXPECT_DOUBLE_EQ(v[i], root ? std::sqrt(std::fabs(e)) : e) << i << " " << root;
        }
    }
}

TEST(SparseMxScaling, ColumnVectorsMatchTheDenseColumns) {
    SparseMx a;
    fill_random(a, 9, 3, 4);
    a.row[5].resize(0, -1); // an empty row
    for (int32_t i = 1; i <= 9; ++i)
        a.row[i].remove(9); // an empty column
    const dense d = dense_of(a, 9);
    dvector norm2, scale1, scale2, diagonal;
    a.column_norm2(norm2);
    a.column_scale(scale1, 1);
    a.column_scale(scale2, 2);
    a.get_diagonal(diagonal);
    for (int32_t j = 1; j <= 9; ++j) {
        double s = 0.0;
        for (int32_t i = 1; i <= 9; ++i)
            s += d[i][j] * d[i][j];
        EXPECT_EQ(norm2[j], s);
        EXPECT_DOUBLE_EQ(scale1[j], s == 0.0 ? 1.0 : 1.0 / std::sqrt(s));
        EXPECT_DOUBLE_EQ(scale2[j], s == 0.0 ? 1.0 : 1.0 / std::sqrt(std::sqrt(s)));
        EXPECT_EQ(diagonal[j], d[j][j]);
    }
    EXPECT_EQ(norm2[9], 0.0);
    EXPECT_EQ(scale1[9], 1.0);
    // a column beyond the row count has no place in the vector
    a.store(2, 10, 1.0);
    EXPECT_EQ(message_of(raised([&] { a.column_norm2(norm2); })), "MATRIX SIZE MISMATCH");
}

// ---- products ------------------------------------------------------------------------------

TEST(SparseMxScaling, ProductsMatchTheDenseProducts) {
    SparseMx a, b;
    fill_random(a, 12, 3, 8);
    fill_random(b, 12, 2, 9);
    const dense da = dense_of(a, 12), db = dense_of(b, 12);
    const dense aat = product(da, transposed(da));
    const dense abt = product(da, transposed(db));
    const dense ab = product(da, db);
    SparseMx pattern, valued, p_aat, p_abt, p_ab;
    pattern.product_pattern(a, false);
    valued.product_pattern(a, true);
    p_aat.product_AAt(a);
    p_abt.product_ABt(a, b);
    p_ab.product_AB_dense(a, b);
    for (int32_t i = 1; i <= 12; ++i) {
        EXPECT_EQ(p_ab.row[i].length(), 12);
        for (int32_t j = 1; j <= 12; ++j) {
            // (i, j) is held exactly where the rows share a column (a stored 0 counts)
            bool shared = false, shared_b = false;
            for (int32_t c = 1; c <= 12; ++c) {
                const bool held = a.row[i].find(c) != 0;
                shared = shared || (held && a.row[j].find(c) != 0);
                shared_b = shared_b || (held && b.row[j].find(c) != 0);
            }
            EXPECT_EQ(pattern.row[i].find(j) != 0, shared) << i << "," << j;
            EXPECT_EQ(valued.row[i].find(j) != 0, shared);
            EXPECT_EQ(p_abt.row[i].find(j) != 0, shared_b);
            EXPECT_EQ(pattern.get(i, j), 0.0);
            EXPECT_EQ(valued.get(i, j), shared ? da[i][j] : 0.0);
            EXPECT_EQ(p_aat.get(i, j), aat[i][j]); // small integers: exact
            EXPECT_EQ(p_abt.get(i, j), abt[i][j]);
            EXPECT_EQ(p_ab.get(i, j), ab[i][j]);
        }
    }
    EXPECT_TRUE(rows_sorted(p_aat, 12));
    EXPECT_TRUE(rows_sorted(p_abt, 12));
    // a diagonal matrix has a diagonal pattern
    SparseMx diagonal;
    diagonal.resize(3, 3);
    for (int32_t i = 1; i <= 3; ++i)
        diagonal.store(i, i, i);
    pattern.product_AAt(diagonal);
    for (int32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(pattern.row[i].length(), 1);
        EXPECT_EQ(pattern.get(i, i), i * i);
    }
}

TEST(SparseMxScaling, ProductsRefuseOperandsThatDoNotFit) {
    SparseMx a, b, c;
    fill_random(a, 4, 2, 1);
    fill_random(b, 3, 2, 2);
    EXPECT_EQ(message_of(raised([&] { c.product_pattern_ABt(a, b); })), "MATRIX SIZE MISMATCH");
    EXPECT_EQ(message_of(raised([&] { c.product_ABt(b, a); })), "MATRIX SIZE MISMATCH");
    EXPECT_EQ(message_of(raised([&] { a.product_AAt(a); })), "MATRIX OVERWRITE");
    EXPECT_EQ(a.count, 4);
}

// ---- symmetry tests ------------------------------------------------------------------------

TEST(SparseMxScaling, SymmetryIsJudgedOnEachRowsScale) {
    struct symmetry_case {
        const char *name;
        int32_t i, j; // entry changed
        double value; // its new value; (j, i) is removed when remove is set
        bool remove;
        int32_t first, last;
        bool symmetric;
    };
    const symmetry_case cases[] = {
        {"symmetric", 1, 1, 4.0, false, 0, 0, true},
        {"asymmetric above the tolerance", 2, 3, -1.01, false, 0, 0, false},
        {"asymmetric below the tolerance", 2, 3, -1.0 - 1e-9, false, 0, 0, true},
        {"tiny entry without its mirror", 1, 2, 1e-9, true, 0, 0, true},
        {"entry without its mirror", 1, 2, 1e-3, true, 0, 0, false},
        {"asymmetry outside the rows tested", 8, 9, 5.0, false, 1, 7, true},
    };
    for (const symmetry_case &c : cases) {
        SCOPED_TRACE(c.name);
        SparseMx a;
        from_dense(a, laplacian(3));
        a.store(c.i, c.j, c.value);
        if (c.remove) a.row[c.j].remove(c.i);
        EXPECT_EQ(a.is_symmetric(1e-6, c.first, c.last), c.symmetric);
    }
}

// A symmetric matrix whose rows were multiplied by factors of their own is symmetric again
// with rows multiplied by the inverse factors, and only then; the tolerance follows each row's
// factor, so that rows made a million times larger are judged on their own scale.
TEST(SparseMxScaling, RowsWithTheirFactorsAreTestedAsTheFactorsMakeThem) {
    SparseMx plain;
    from_dense(plain, laplacian(3));
    const int32_t n = plain.count;
    dvector rows, undo, ones;
    rows.create(n, n);
    undo.create(n, n);
    ones.create(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        rows[i] = i % 2 ? 1e6 : 1e-3;
        undo[i] = 1 / rows[i];
        ones[i] = 1;
    }
    SparseMx scaled;
    from_dense(scaled, laplacian(3));
    scaled.scale_rows(rows, nullptr);
    EXPECT_TRUE(plain.is_symmetric(1e-6, ones));
    EXPECT_FALSE(scaled.is_symmetric(1e-6, 0, 0));
    EXPECT_FALSE(scaled.is_symmetric(1e-6, ones));
    EXPECT_TRUE(scaled.is_symmetric(1e-6, undo));
    EXPECT_FALSE(scaled.is_symmetric(1e-6, rows));
    // An asymmetry a factor does not undo stays one.
    scaled.store(2, 3, scaled.get(2, 3) * 1.01);
    EXPECT_FALSE(scaled.is_symmetric(1e-6, undo));
}

// The per-variable test finds an asymmetry that the other variable's larger values would hide
// in the whole vector.
TEST(SparseMxScaling, ProbeFindsAsymmetryWithinOneVariable) {
    // 6 nodes of 2 equations, variable k in slot k; variable 2 scaled down by 1e-4
    const int32_t nodes = 6, n = 12;
    dense d = dense_zero(n, n);
    for (int32_t node = 1; node <= nodes; ++node)
        for (int32_t other = 1; other <= nodes; ++other)
            for (int32_t k = 1; k <= 2; ++k) {
                const int32_t i = 2 * (node - 1) + k, j = 2 * (other - 1) + k;
                const double scale = k == 1 ? 1.0 : 1e-4;
                d[i][j] = scale * (node == other ? 4.0 : 1.0 / (node + other));
            }
    bmatrix varmap;
    varmap.Create(nodes, 2, 0);
    bvector bsize;
    bsize.create(nodes, nodes);
    for (int32_t node = 1; node <= nodes; ++node) {
        varmap(node, 1) = 1;
        varmap(node, 2) = 2;
        bsize[node] = 2;
    }
    lvector identity, reversed;
    reversed.create(nodes, nodes);
    for (int32_t node = 1; node <= nodes; ++node)
        reversed[node] = nodes + 1 - node;
    dvectorpool vectors(4, 8);
    ServicePool pool(3, stdout, stdout);
    for (bool asymmetric : {false, true}) {
        dense e = d;
        if (asymmetric) e[2][4] *= 1.5; // variable 2 at nodes 1 and 2
        SparseMx a;
        from_dense(a, e);
        SCOPED_TRACE(asymmetric);
        EXPECT_TRUE(a.probe_symmetry(vectors, 1e-3, 1, varmap, bsize, identity));
        EXPECT_EQ(a.probe_symmetry(vectors, 1e-3, 2, varmap, bsize, identity), !asymmetric);
        EXPECT_EQ(a.probe_symmetry(vectors, 1e-3, 2, varmap, bsize, reversed), !asymmetric);
        EXPECT_EQ(a.probe_symmetry(&pool, vectors, 1e-3, 2, varmap, bsize, identity), !asymmetric);
    }
    // the work vectors went back to the pool
    dvector *first = vectors.get_work(1, 1);
    vectors.return_work(first);
    EXPECT_EQ(vectors.get_work(1, 1), first);
    vectors.return_work(first);
}

} // namespace
