// A boundary value read from a table file, run silently: a good file gives the exact answer;
// a file that cannot make a table stops the run with its reason, at a line of the file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "program_fixture.h"

namespace {

// u = k on the outline of [0,2] x [0,1], k read from k.tbl: with k = 1 + x the solution is
// 1 + x, 2 at the middle.
const char *const script = "TITLE 'tab'\n"
                           "VARIABLES\n"
                           "  u\n"
                           "DEFINITIONS\n"
                           "  k = TABLE('k.tbl')\n"
                           "EQUATIONS\n"
                           "  div(grad(u)) = 0\n"
                           "BOUNDARIES\n"
                           "  REGION 1\n"
                           "    START(0, 0)\n"
                           "    VALUE(u) = k\n"
                           "    LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
                           "PLOTS\n"
                           "  SUMMARY PRINT REPORT(val(u, 1, 0.5)) AS 'middle'\n"
                           "END\n";

// A table of one point is refused as having no data to interpolate; an empty file was placed
// at line 0; a file naming x twice made a table read along its diagonal alone, without a
// word.
TEST(TableFileRun, AFileThatMakesNoTableSaysWhyAtItsLine) {
    run_test::job_home job;
    run_test::write_file(job.home.path + "/k.tbl", "x 2\n0 2\ndata\n1 3\n");
    ASSERT_EQ(job.run(script), 0) << job.log();
    EXPECT_NEAR(job.printed("job.p01", "middle"), 2.0, 1e-6);
    const struct {
        const char *what;
        const char *file;
        const char *told; // the place and the message in the log
    } cases[] = {
        {"one point", "x 1\n0.5\ndata\n7\n", "***** Line 1 Col 4:\nTable <k.tbl> Has NO DATA\n"},
        {"an empty file", "", "***** Line 1 Col 1:\nIllegal Symbol\n"},
        {"x twice", "x 2 0 1 x 2 0 1 data 1 2 3 4\n",
         "***** Line 1 Col 12:\nDuplicate Table Coordinate Name\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        run_test::write_file(job.home.path + "/k.tbl", c.file);
        EXPECT_EQ(job.run(script), 1) << job.log();
        EXPECT_NE(job.log().find(c.told), std::string::npos) << job.log();
        EXPECT_EQ(job.log().find("Line 0"), std::string::npos) << job.log();
    }
}

} // namespace
