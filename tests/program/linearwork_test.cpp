// What a run's linear solves cost: the iterations of every solve of a run, summed from the
// debug file, held to a bound over the figure an earlier release took for the same script,
// with the same answers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "program_fixture.h"

namespace {

class LinearWork : public ::testing::Test, protected run_test::job_home {
protected:
    // The iterations of all the linear solves of the run ("... ITERATION n, ..." lines).
    int iterations() const {
        std::istringstream in(run_test::read_file(home.path + "/job.dbg"));
        std::string line;
        int total = 0;
        const std::string key = " ITERATION ";
        while (std::getline(in, line)) {
            const size_t at = line.find(key);
            if (at != std::string::npos) total += std::atoi(line.c_str() + at + key.size());
        }
        return total;
    }
};

// A field u and a global g read by every row of u's equation: a source spread over the
// domain, or a multiplier that holds an integral. The global's column was brought up to the
// size of the rows' own entries, which made the bordered system far harder to solve: the
// multiplier's solves took 1755 iterations where the release before took 724, and the
// Newton run's first solve broke down and fell back to the slower method (2655 where the
// release took 715). `before` is the release's figure; the work may be at most a quarter
// above it.
TEST_F(LinearWork, ASystemWithAGlobalReadByEveryRow) {
    const struct {
        const char *name;
        std::string script;
        int before;
        const char *label;
        double exact;
        double tolerance;
    } cases[] = {
        {"a multiplier holding an integral",
         "TITLE 'Multiplier'\nVARIABLES\n  u\nGLOBAL VARIABLES\n  g\nEQUATIONS\n"
         "  u: div(grad(u)) + g = 0\n  g: integral(u) = 1\nBOUNDARIES\n  REGION 1\n"
         "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
         "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(u)) AS 'integral'\nEND\n",
         724, "integral", 1, 1e-6},
        // w + w^2/2 = (4 g / pi^2) sin(pi y / 2) with bintegral(w) along the top = 1: g is
        // 1.5 pi^2/4, the global without a threshold of its own beside u offset by 300. Newton
        // stops on the residual, which a global's last small error hardly shows: g is held
        // to a tenth of ERRLIM.
        {"a Newton run with a global of no threshold beside an offset of 300",
         "TITLE 'Newton with a global'\nSELECT\n  REGRID = OFF\nVARIABLES\n"
         "  u (threshold = 1e-3)\nGLOBAL VARIABLES\n  g\nDEFINITIONS\n  c = 300\n"
         "  w = u - c\nINITIAL VALUES\n  u = c\nEQUATIONS\n"
         "  u: div((1 + w)*grad(u)) + g*sin(pi*y/2) = 0\n  g: bintegral(w, 'top') - 1 = 0\n"
         "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = c LINE TO (1, 0) NATURAL(u) = 0\n"
         "    LINE TO (1, 1) TO (0, 1) TO CLOSE\n"
         "  FEATURE\n    START 'top' (0, 1) LINE TO (1, 1)\nPLOTS\n  SUMMARY PRINT\n"
         "    REPORT(g) AS 'g'\nEND\n",
         715, "g", 1.5 * M_PI * M_PI / 4, 2e-4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.script), 0) << log();
        EXPECT_NEAR(printed("job.p01", c.label), c.exact, c.tolerance * c.exact) << log();
        EXPECT_LE(iterations(), c.before * 5 / 4) << log();
    }
}

} // namespace
