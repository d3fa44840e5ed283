/*
 * Checks the eigenvalue listing of matrixmodes::show_modes through its debug output, its stored
 * eigenvalues and the progress calls it makes. A small matrix type supplies the dense values and
 * records the progress, debug_text captures the listing, and pair_after reads numbers back out of
 * it. The matrices are diagonal or nearly so, which lets the expected values be read off directly.
 */
#include "baselib/linalg/matrixmodes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "baselib/runtime/threadcontext.h"
#include "baselib/dmtest.h"

using namespace dmtest;

namespace {

// A matrix that offers what the listing needs of a sparse matrix, and records the progress
// it is shown.
struct probe_matrix {
    dmatrix values;
    std::vector<std::string> progress;

    void to_dense(dmatrix &m, int32_t flags) {
        EXPECT_EQ(0, flags);
        m.Assign(values);
    }
    int32_t progress_begin(const char *text, int32_t total) {
        progress.push_back(std::string(text) + "/" + std::to_string(total));
        // The number is arbitrary; the step and end calls check that the same handle comes back.
        return 42;
    }
    void progress_step(int32_t handle, int32_t position) {
        EXPECT_EQ(42, handle);
        progress.push_back(std::to_string(position));
    }
    void progress_end(int32_t handle) {
        EXPECT_EQ(42, handle);
        progress.push_back("end");
    }
};

// The two numbers printed after a label such as "BIGGEST = (".
std::pair<double, double> pair_after(const std::string &text, const std::string &label) {
    size_t at = text.find(label);
    EXPECT_NE(std::string::npos, at) << label;
    double a = 0, b = 0;
    // The label ends with the opening parenthesis, so scanning starts right at the first number.
    sscanf(text.c_str() + at + label.size(), "%lf,%lf", &a, &b);
    return {a, b};
}

// The eigenvalues 8, -2 and 4 differ in magnitude, so the biggest is clearly 8 and the smallest
// -2, with the reciprocal -0.5.
probe_matrix diagonal_probe() {
    probe_matrix m;
    m.values.Create(3, 3, 0);
    m.values(1, 1) = 8;
    m.values(2, 2) = -2;
    m.values(3, 3) = 4;
    return m;
}

} // namespace

TEST(Matrixmodes, DiagonalMatrixListing) {
    for (int32_t with_vectors : {0, 1}) {
        // Each pass needs a new matrix because the progress list only grows.
        probe_matrix m = diagonal_probe();
        matrixmodes modes;
        std::string out = debug_text([&] { modes.show_modes(m, "probe", with_vectors, false); });
        EXPECT_EQ(0u, out.find("SHOW_MODES probe\n"));
        // Sorted by magnitude, all real.
        ASSERT_EQ(3, modes.lambda_r.length());
        EXPECT_NEAR(-2, modes.lambda_r[1], 1e-14);
        EXPECT_NEAR(4, modes.lambda_r[2], 1e-14);
        EXPECT_NEAR(8, modes.lambda_r[3], 1e-14);
        for (int32_t i = 1; i <= 3; ++i)
            EXPECT_EQ(0, modes.lambda_i[i]);
        EXPECT_NE(std::string::npos, out.find("LambdaR"));
        EXPECT_NE(std::string::npos, out.find("LambdaI"));
        EXPECT_EQ(with_vectors != 0, out.find("EigeNVectors") != std::string::npos);
        EXPECT_EQ(std::string::npos, out.find("EXPLODED"));
        auto biggest = pair_after(out, "BIGGEST = (");
        // The tolerances here and for the reciprocal are one per cent of the expected value.
        EXPECT_NEAR(8, biggest.first, 0.08);
        EXPECT_NEAR(8, biggest.second, 0.08);
        auto smallest = pair_after(out, "1/SMALLEST = (");
        EXPECT_NEAR(-0.5, smallest.first, 0.005);
        EXPECT_NEAR(-0.5, smallest.second, 0.005);
        // Step 4 is reported only when eigenvectors are asked for. Without them the steps go from
        // 3 to 5, while the announced total stays 9.
        std::vector<std::string> expected = {"Analyzing Matrix/9", "1", "2", "3"};
        if (with_vectors) expected.push_back("4");
        for (const char *s : {"5", "6", "7", "8", "end"})
            expected.push_back(s);
        EXPECT_EQ(expected, m.progress);
    }
}

TEST(Matrixmodes, PrintsTheMatricesWhenAsked) {
    probe_matrix m = diagonal_probe();
    // One entry off the diagonal makes the matrix differ from its transpose.
    m.values(1, 3) = 1;
    matrixmodes modes;
    std::string out = debug_text([&] { modes.show_modes(m, "t", 0, true); });
    size_t exploded = out.find("EXPLODED");
    size_t transposed = out.find("TRANSPOSED");
    ASSERT_NE(std::string::npos, exploded);
    ASSERT_NE(std::string::npos, transposed);
    EXPECT_LT(exploded, transposed);
}

// A singular matrix has no smallest eigenvalue to estimate: the inversion's failure is an
// error, not a listing of the matrix that was never inverted.
TEST(Matrixmodes, SingularMatrixIsAnError) {
    probe_matrix m = diagonal_probe();
    m.values(2, 2) = 0;
    matrixmodes modes;
    std::string message;
    // The error is caught inside the capture, so what was printed before it is still returned.
    std::string out =
        debug_text([&] { message = error_of([&] { modes.show_modes(m, "singular", 0, false); }); });
    EXPECT_EQ("Singular Matrix", message);
    EXPECT_NE(std::string::npos, out.find("BIGGEST"));
    EXPECT_EQ(std::string::npos, out.find("1/SMALLEST"));
    // The error leaves after step 5, so neither a later step nor the end call is recorded.
    EXPECT_EQ("5", m.progress.back());
}
