// What a run that fails while it draws its plots leaves of the stored-plot file: the file of
// the run before it when it stored no whole group, else the whole groups it stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/text/bfilio.h"
#include "graphics/storedplot.h"
#include "program_fixture.h"

namespace {

using run_test::read_file;

// u = x + 2y on the rectangle [0,2] x [0,1], held on its outline: the solution is exact.
std::string rectangle(const std::string &plots) {
    return "TITLE 't'\n"
           "VARIABLES\n"
           "  u\n"
           "EQUATIONS\n"
           "  div(grad(u)) = 0\n"
           "BOUNDARIES\n"
           "  REGION 1\n"
           "    START(0, 0)\n"
           "    VALUE(u) = x + 2*y\n"
           "    LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n" +
           plots + "END\n";
}

// The integrals that the labels of the stored plots show.
std::vector<double> label_integrals(const std::string &bytes) {
    std::vector<double> found;
    const std::regex integral("Integral= (\\S+)");
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), integral);
         it != std::sregex_iterator(); ++it)
        found.push_back(std::stod((*it)[1].str()));
    return found;
}

// A plot that fails when it is drawn (an empty zoom box, a format naming an argument that is
// not there), first or after a plot of its group that was drawn, ended the run after the
// group record had been written: a file with that cut group alone took the place of the
// stored plots of the run before (92 bytes for 24 kB). They stay whole now; a first run so
// failing leaves no file.
TEST(StoredPlotFailure, APlotThatCannotBeDrawnKeepsTheStoredPlotsOfTheRunBefore) {
    run_test::job_home job;
    const std::string path = job.home.path + "/job.pg6";
    ASSERT_EQ(job.run(rectangle("  CONTOUR(u)\n")), 0) << job.log();
    const std::string stored = read_file(path);
    ASSERT_GT(stored.size(), 10000u);
    // The contour's integral of x + 2y over the rectangle.
    const std::vector<double> integrals = label_integrals(stored);
    ASSERT_EQ(integrals.size(), 1u);
    EXPECT_NEAR(integrals[0], 4.0, 1e-5);
    const struct {
        const char *what;
        const char *plots;
        const char *message;
    } cases[] = {
        {"an empty zoom box", "  CONTOUR(u) ZOOM(5,5,1,1)\n", "Empty ZOOM Box(X)"},
        {"a format naming a missing argument",
         "  ELEVATION(u) FROM (0,0) TO (2,1) PRINT(2) FORMAT '#2'\n", "Illegal Argument Index"},
        {"the second plot of a group", "  CONTOUR(u)\n  CONTOUR(u) ZOOM(5,5,1,1)\n",
         "Empty ZOOM Box(X)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(job.run(rectangle(c.plots)), 1) << job.log();
        EXPECT_NE(job.log().find(c.message), std::string::npos) << job.log();
        EXPECT_TRUE(read_file(path) == stored) << read_file(path).size() << " bytes";
        EXPECT_FALSE(run_test::temporary_left(path));
    }
    std::filesystem::remove(path);
    EXPECT_EQ(job.run(rectangle(cases[0].plots)), 1) << job.log();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(run_test::temporary_left(path));
}

// A time run whose plot fails at t = 0.1 has stored the groups before it: they replace the
// file of the run before, and the viewer reads them all. The group the failure cut short
// made the viewer refuse the file ("GARBLED PLOTFILE"); it is left out.
TEST(StoredPlotFailure, ATimeRunThatFailsKeepsTheWholeGroupsItStored) {
    run_test::job_home job;
    const std::string path = job.home.path + "/job.pg6";
    ASSERT_EQ(job.run(rectangle("  CONTOUR(u)\n")), 0) << job.log();
    const std::string steady = read_file(path);
    const std::string script = "TITLE 't'\n"
                               "SELECT\n"
                               "  ERRLIM = 1e-3\n"
                               "VARIABLES\n"
                               "  u (threshold = 1e-3)\n"
                               "INITIAL VALUES\n"
                               "  u = x + 2*y\n"
                               "EQUATIONS\n"
                               "  u: dt(u) = div(grad(u))\n"
                               "BOUNDARIES\n"
                               "  REGION 1\n"
                               "    START(0, 0)\n"
                               "    VALUE(u) = x + 2*y\n"
                               "    LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
                               "TIME 0 TO 0.1\n"
                               "PLOTS\n"
                               "  FOR t = 0.05 BY 0.05 TO 0.1\n"
                               "    CONTOUR(u)\n"
                               "  FOR t = 0.1\n"
                               "    CONTOUR(u) ZOOM(5,5,1,1)\n"
                               "END\n";
    EXPECT_EQ(job.run(script), 1) << job.log();
    EXPECT_NE(job.log().find("Empty ZOOM Box(X)"), std::string::npos) << job.log();
    const std::string stored = read_file(path);
    ASSERT_FALSE(stored == steady);
    EXPECT_FALSE(run_test::temporary_left(path));
    bfilio in;
    ASSERT_TRUE(in.openget(1 << 16, path.c_str()));
    storedheaderrec header;
    int32_t whole = 0;
    int32_t groups = -1;
    try {
        groups = storedplot::read_file(in, header, &whole);
    } catch (const rt_exception &e) {
        ADD_FAILURE() << (e.message ? e.message : "") << " after " << whole << " whole groups";
    }
    in.closeget();
    EXPECT_EQ(header.time_flag, 1);
    EXPECT_GE(groups, 1);
    // Every stored contour is of the steady solution: its integral stays 4.
    const std::vector<double> integrals = label_integrals(stored);
    ASSERT_FALSE(integrals.empty());
    for (double integral : integrals)
        EXPECT_NEAR(integral, 4.0, 1e-5);
    EXPECT_EQ(run_test::run_program(job.home.path, {"-S", "-V", "job.pg6"}, run_test::hang_limit),
              0);
}

} // namespace
