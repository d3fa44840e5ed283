// The stored-plot file of every kind of run, read back whole, and the silent viewer
// ("tervane -S -V file.pg6"), which reads a file through and answers with its exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/text/bfilio.h"
#include "graphics/storedplot.h"
#include "program_fixture.h"
#include "storedpages.h"

namespace {

using run_test::read_file;
using run_test::write_file;

class StoredPlotRun : public ::testing::Test {
protected:
    run_test::temp_folder home;

    int start(const std::vector<std::string> &given) {
        return run_test::run_program(home.path, given, run_test::hang_limit);
    }
};

// Every group of a file, as the viewer steps through them.
std::vector<storedgrouprec> groups_of(const std::string &path, storedheaderrec &header) {
    std::vector<storedgrouprec> found;
    run_test::read_groups(path, header,
                          [&](const storedgrouprec &group, std::vector<run_test::stored_page> &) {
                              found.push_back(group);
                          });
    return found;
}

// A time-dependent, an eigenvalue, a staged and a steady run: every group they stored carries
// the counts of the mesh it was drawn on, so that a viewer reads all of them, to the last
// byte of the file.
TEST_F(StoredPlotRun, EveryKindOfRunStoresGroupsTheViewerReads) {
    struct run_case {
        const char *script;
        bool time_flag;
        int32_t modes, stages;
        size_t least_groups;
    };
    const run_case cases[] = {
        {"decay.pde", true, 0, 0, 3},
        {"modes.pde", false, 4, 0, 1},
        {"stages.pde", false, 0, 3, 3},
        {"heat.pde", false, 0, 0, 1},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.script);
        write_file(home.path + "/job.pde",
                   read_file(std::string(TERVANE_EXAMPLES) + "/" + c.script));
        ASSERT_EQ(0, start({"-S", "job.pde"}));
        const std::string path = home.path + "/job.pg6";
        storedheaderrec header;
        std::vector<storedgrouprec> groups = groups_of(path, header);
        EXPECT_EQ(header.time_flag != 0, c.time_flag);
        EXPECT_EQ(header.modes, c.modes);
        EXPECT_EQ(header.stages, c.stages);
        ASSERT_GE(groups.size(), c.least_groups);
        for (const storedgrouprec &g : groups) {
            EXPECT_GT(g.nodes, 8) << "group at " << g.offset;
            EXPECT_GT(g.cells, 8) << "group at " << g.offset;
            EXPECT_GE(g.plots, 1);
        }
        if (c.stages > 0) {
            EXPECT_EQ(groups.back().stage, c.stages);
        }
        if (c.time_flag) {
            EXPECT_NEAR(groups.back().time, 0.1, 1e-9);
        }
        // Nothing is left after the last group.
        bfilio in;
        ASSERT_TRUE(in.openget(1 << 16, path.c_str()));
        storedheaderrec again;
        EXPECT_EQ(size_t(storedplot::read_file(in, again)), groups.size());
        in.closeget();
        EXPECT_EQ(0, start({"-S", "-V", "job.pg6"}));
    }
}

// The silent viewer reads the file: a good one exits 0, a damaged one 1 with the reader's
// message on the terminal's error stream; a missing one 99.
TEST_F(StoredPlotRun, TheSilentViewerJudgesTheFileItIsGiven) {
    write_file(home.path + "/job.pde", read_file(std::string(TERVANE_EXAMPLES) + "/decay.pde"));
    ASSERT_EQ(0, start({"-S", "job.pde"}));
    const std::string good = read_file(home.path + "/job.pg6");
    ASSERT_GT(good.size(), 200u);
    EXPECT_EQ(0, start({"-S", "-V", "job.pg6"}));
    // The name without its extension is completed as for the window.
    EXPECT_EQ(0, start({"-S", "-V", "job"}));

    std::mt19937 random(117);
    std::string noise(4096, '\0');
    for (char &b : noise)
        b = char(random());
    // The run's header alone, claiming 65535 plot positions: identity, heading, then the
    // positions and four more words.
    const size_t positions_at = 2 + 13 + 2 + (uint8_t(good[15]) | uint8_t(good[16]) << 8);
    std::string wide = good.substr(0, positions_at + 10);
    wide[positions_at] = wide[positions_at + 1] = char(0xff);
    const struct {
        const char *what;
        std::string bytes;
    } bad[] = {
        {"random bytes", noise},
        {"a header that claims 65535 positions", wide},
        {"cut inside a group", good.substr(0, good.size() - 7)},
        {"bytes after the last group", good + std::string(12, '\x01')},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        write_file(home.path + "/bad.pg6", b.bytes);
        EXPECT_EQ(1, start({"-S", "-V", "bad.pg6"}));
    }
    EXPECT_EQ(99, start({"-S", "-V", "missing.pg6"}));
}

// A start that fails before the run stores a plot (a script error, a hole that leaves nothing
// to mesh) and a parse-only start leave the stored plots of the run before them whole: they
// were emptied to 0 bytes. A run that ends as it should replaces them, with no plot at all.
TEST_F(StoredPlotRun, AFailedStartKeepsTheStoredPlotsOfTheRunBefore) {
    const std::string heat = read_file(std::string(TERVANE_EXAMPLES) + "/heat.pde");
    const size_t plots = heat.find("PLOTS\n");
    const size_t outline = heat.find("TO CLOSE\n");
    ASSERT_NE(plots, std::string::npos);
    ASSERT_NE(outline, std::string::npos);
    write_file(home.path + "/job.pde", heat);
    ASSERT_EQ(0, start({"-S", "job.pde"}));
    const std::string path = home.path + "/job.pg6";
    const std::string stored = read_file(path);
    ASSERT_GT(stored.size(), 10000u);
    std::string undefined = heat, covered = heat;
    undefined.insert(plots + 6, "  CONTOUR(qq)\n");
    covered.insert(outline + 9, "  EXCLUDE\n    START (-1, -1) LINE TO (2, -1) TO (2, 2) "
                                "TO (-1, 2) TO CLOSE\n");
    const struct {
        const char *what;
        std::string script;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"an undefined name", undefined, {"-S", "job.pde"}, 1},
        {"a hole over the whole region", covered, {"-S", "job.pde"}, 1},
        {"a parse-only start", heat, {"-S", "-P", "job.pde"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(home.path + "/job.pde", c.script);
        EXPECT_EQ(c.status, start(c.args)) << read_file(home.path + "/job.log");
        EXPECT_TRUE(read_file(path) == stored) << read_file(path).size() << " bytes";
        EXPECT_FALSE(run_test::temporary_left(path));
    }
    write_file(home.path + "/job.pde", heat.substr(0, plots) + "END\n");
    ASSERT_EQ(0, start({"-S", "job.pde"})) << read_file(home.path + "/job.log");
    storedheaderrec header;
    EXPECT_TRUE(groups_of(path, header).empty());
    EXPECT_EQ(header.positions, 0);
    EXPECT_FALSE(run_test::temporary_left(path));
}

// The integrals in the labels of the stored plots, in the order of the plots: the kind the
// label names ("Vol_", "Surf_", ... or none) and the number.
std::vector<std::pair<std::string, double>> label_integrals(const std::string &bytes) {
    std::vector<std::pair<std::string, double>> found;
    const std::regex integral("(\\w*)Integral= (\\S+)");
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), integral);
         it != std::sregex_iterator(); ++it)
        found.emplace_back((*it)[1].str(), std::stod((*it)[2].str()));
    return found;
}

// u = 1 - r^2 in a cylinder of radius 1 and height 1 (in 2D and 3D the same with r = x, a
// square and a cube): a label says what its integral is. In a body of revolution a contour
// integrates over the volume (pi/2) or the cross-section (2/3), a path across it along its
// line (2/3) or over the surface it sweeps (pi/2); in the plane a path's integral is a plain
// one, and in 3D a plot on a surface of the extrusion says so. Before, every contour was a
// plain "Integral" and every path whose integral was weighed a "Surf_" one, in the plane too.
TEST_F(StoredPlotRun, APlotLabelNamesTheKindOfItsIntegral) {
    const std::string body = "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + NN = 0\n";
    const std::string square = "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0"
                               " LINE TO (1, 0)\n    VALUE(u) = 0 LINE TO (1, 1)\n"
                               "    NATURAL(u) = 0 LINE TO (0, 1) TO CLOSE\n";
    const struct {
        const char *name;
        std::string script;
        std::vector<std::pair<std::string, double>> labels;
    } cases[] = {
        {"body of revolution",
         "COORDINATES\n  ycylinder('r', 'z')\n" + std::regex_replace(body, std::regex("NN"), "4") +
             square +
             "PLOTS\n  CONTOUR(u) VOL_INTEGRATE\n  CONTOUR(u) AREA_INTEGRATE\n"
             "  ELEVATION(u) FROM (0, 0.5) TO (1, 0.5) LINE_INTEGRATE\n"
             "  ELEVATION(u) FROM (0, 0.5) TO (1, 0.5) SURF_INTEGRATE\n",
         {{"Vol_", M_PI / 2}, {"Area_", 2.0 / 3}, {"Line_", 2.0 / 3}, {"Surf_", M_PI / 2}}},
        {"plane",
         std::regex_replace(body, std::regex("NN"), "2") + square +
             "PLOTS\n  CONTOUR(u)\n  ELEVATION(u) FROM (0, 0.5) TO (1, 0.5)\n"
             "  ELEVATION(u) FROM (0, 0.5) TO (1, 0.5) LINE_INTEGRATE\n",
         {{"", 2.0 / 3}, {"", 2.0 / 3}, {"", 2.0 / 3}}},
        {"extrusion",
         "COORDINATES\n  cartesian3\nSELECT\n  NGRID = 4\n" +
             std::regex_replace(body, std::regex("NN"), "2") +
             "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n" + square +
             "PLOTS\n  CONTOUR(u) ON SURFACE 'top'\n  CONTOUR(u) ON z = 0.5\n"
             "  ELEVATION(u) FROM (0, 0.5, 0.5) TO (1, 0.5, 0.5)\n",
         {{"Surf_", 2.0 / 3}, {"", 2.0 / 3}, {"", 2.0 / 3}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home.path + "/job.pde", "TITLE 'Integrals'\n" + c.script + "END\n");
        ASSERT_EQ(0, start({"-S", "job.pde"})) << read_file(home.path + "/job.log");
        const auto found = label_integrals(read_file(home.path + "/job.pg6"));
        ASSERT_EQ(found.size(), c.labels.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].first, c.labels[i].first) << "plot " << i + 1;
            EXPECT_NEAR(found[i].second, c.labels[i].second, 1e-3) << "plot " << i + 1;
        }
    }
}

// A plot on a sloped top z = 1 + x/2 over the unit square integrates over the surface itself,
// whose area is sqrt(1.25): 1 gives that area and u = x + y + z (solved exactly) 2.25 times
// it, on contour and surface pages alike, as the surface integral of the same run does; the
// flat bottom stays the plain integral of x + y. Before, the pages weighed the slope twice
// and said 1.25 and 2.8125.
TEST_F(StoredPlotRun, APlotOnASlopedSurfaceIntegratesOverTheSurface) {
    write_file(home.path + "/job.pde",
               "TITLE 'Sloped top'\nCOORDINATES\n  cartesian3\nSELECT\n  NGRID = 3\n"
               "VARIABLES\n  u\nDEFINITIONS\n  exact = x + y + z\nEQUATIONS\n"
               "  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
               "  SURFACE 'top' z = 1 + x/2\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n"
               "  SURFACE 'top' VALUE(u) = exact\n  REGION 1\n    START(0, 0) VALUE(u) = exact\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n"
               "  CONTOUR(1 + 0*u) ON SURFACE 'top' INTEGRATE\n"
               "  CONTOUR(u) ON SURFACE 'top' INTEGRATE\n"
               "  SURFACE(u) ON SURFACE 'top' INTEGRATE\n"
               "  CONTOUR(u) ON SURFACE 'bottom' INTEGRATE\n"
               "  CONTOUR(u) ON SURFACE 'top' REPORT(SURF_INTEGRAL(1, 'top')) AS 'area'\nEND\n");
    ASSERT_EQ(0, start({"-S", "job.pde"})) << read_file(home.path + "/job.log");
    const std::string stored = read_file(home.path + "/job.pg6");
    const double area = std::sqrt(1.25);
    const std::pair<std::string, double> expected[] = {
        {"Surf_", area}, {"Surf_", 2.25 * area}, {"Surf_", 2.25 * area}, {"Surf_", 1}};
    const auto found = label_integrals(stored);
    ASSERT_GE(found.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(found[i].first, expected[i].first) << "plot " << i + 1;
        EXPECT_NEAR(found[i].second, expected[i].second, 1e-6) << "plot " << i + 1;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stored, m, std::regex("area= (\\S+)")));
    EXPECT_NEAR(std::stod(m[1].str()), area, 1e-6);
}

// Each stored page carries the script's title at its top left (the file's name and the date
// stood there); the pages' answer is the centre of u = 1 - r^2 in the unit
// disk, 1.
TEST_F(StoredPlotRun, EveryPageCarriesTheScriptsTitle) {
    write_file(home.path + "/plate.pde",
               "TITLE 'A round plate'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 4 = 0\n"
               "BOUNDARIES\n  REGION 1\n    START(1, 0) VALUE(u) = 0\n"
               "    ARC(CENTER = 0, 0) ANGLE = 360\nPLOTS\n  CONTOUR(u) REPORT(val(u, 0, 0)) AS "
               "'centre'\n  ELEVATION(u) FROM (-1, 0) TO (1, 0)\nEND\n");
    ASSERT_EQ(0, start({"-S", "plate.pde"})) << read_file(home.path + "/plate.log");
    const std::string bytes = read_file(home.path + "/plate.pg6");
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("A round plate"), 2u);
    // The file's name and date stay in the file's heading only.
    EXPECT_EQ(count("plate.pde  "), 1u);
    std::smatch centre;
    ASSERT_TRUE(std::regex_search(bytes, centre, std::regex("centre= (\\S+)")));
    EXPECT_NEAR(std::stod(centre[1].str()), 1.0, 1e-3);
}

} // namespace
