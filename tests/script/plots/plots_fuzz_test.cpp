/*
 * Feeds randomly damaged scripts to the script reader and checks that it accepts them or stops
 * with a located script error. The first four inputs are the seeds as written, which have to be
 * accepted; later ones cycle through the same seeds and go through mutate, which splices in
 * fragments, clauses and extreme numbers. The loop drops the previous reader and problem before
 * each read, and prepares a 3D domain for the last seed. The debug and log streams of the thread's
 * context are replaced for the loop and put back after it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "baselib/runtime/threadcontext.h"
#include "script/plots/plotfixture.h"

namespace {

using namespace plottest;

// Output sections of steady, time-dependent, eigenvalue and 3D problems, using most of what
// the plot statements know.
const char *const seeds[] = {
    "VARIABLES u v z = COMPLEX(zr, zi) w = VECTOR(wx, wy) a = ARRAY[3]\n"
    "DEFINITIONS k = 2 m = MATRIX((1, 2), (3, 4)) arr = ARRAY(1, 2, 3) p = POINT(0.5, 0.5)\n"
    "BOUNDARIES REGION 1 'left' START 'rim' (0,0) LINE TO (1,0) TO (1,1) TO (0,1) CLOSE\n"
    "PLOTS CONTOUR(z) ON REGION 1, 'left' LOG(3) PNG(800, 2) AS 'c' REPORT (k+1)\n"
    "  ELEVATION(u, w, a) ON 'rim' VS arr POINTS = (20, 30) PRINT(10) FILE 'f' FORMAT '#1'\n"
    "  ELEVATION(arr) VS arr FROM (0,0) TO p ZOOM(0, 0, 1, 1) FRAME(0, 0, 1, 2)\n"
    "  GRID(x, y) PAINTREGIONS CONTOUR(m) CONTOUR(u) ON x + y = 1 ON GRID(x + u, y)\n"
    "  VECTOR(u, v) NORM SURFACE(u) VIEWANGLE(30, 45) VIEWPOINT(1, 2, 30) RANGE(0, 1)\n"
    "  REPEAT i = 1 TO 2 TABLE(u, z) MERGE ENDREPEAT TRANSFER() SUMMARY REPORT 'x' REPORT u AS "
    "'u'\n"
    "MONITORS CONTOUR(u) LEVELS = 0.1, 0.2 CONTOURS = 5 LOGLOG\n",

    "VARIABLES u\nEQUATIONS u: div(grad(u)) = dt(u)\nTIME 0 TO 2\n"
    "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) CLOSE\n"
    "MONITORS FOR CYCLE = 5 CONTOUR(u)\n"
    "PLOTS FOR t = 0 BY 0.25 TO 1, 2 CONTOUR(u) VTK(u) HISTORY(u) AT (0,0) (1,1) WINDOW = 1\n"
    "HISTORIES HISTORY(u, u*u) AT (0.5, 0.5) VS u WINDOW (0, 1) AS 'h' REPORT u\n",

    "SELECT MODES = 3 STAGES = 2\nVARIABLES u\n"
    "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) CLOSE\n"
    "PLOTS CONTOUR(u) SUMMARY REPORT lambda MODE_SUMMARY('m') ACUMESH(u)\n"
    "HISTORIES HISTORY(u) AT (0,0) HISTORY(u, u)\n",

    "COORDINATES cartesian3\nVARIABLES u\n"
    "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) CLOSE\n"
    "PLOTS CONTOUR(u) ON z = 0.5 CONTOUR(u) ON SURFACE 'top' ON LAYERS 1, 'lower'\n"
    "  CONTOUR(u) ON SURFACE 2 ELEVATION(u) FROM (0,0,0) TO (1,1,1) GRID(x, y, z)\n"
    "  ZOOM(0, 0, 0, 1, 1, 1) FRAME(0, 0, 0, 1, 1, 1) CDF(u)\n",
};

// Pieces broken off in mid-clause, such as an open CONTOUR( or a lone quote, which can leave
// brackets and strings unbalanced. They go in at any offset, even inside a word.
const char *const fragments[] = {
    "CONTOUR(",   "ELEVATION(", "HISTORY(",
    "ON REGION ", "ON LAYER ",  "ON SURFACE ",
    "ON ",        "FROM (0,0)", " TO ",
    "VS ",        "ZOOM(",      "FRAME(",
    "FOR t = ",   " BY ",       "CYCLE",
    " AT ",       "REPORT ",    "TRANSFER(",
    "CDF(",       "SUMMARY",    "LOG(",
    "PNG(",       "POINTS = ",  "PRINT ",
    "FILE ",      " AS ",       "REPEAT i = 1 TO 3 ",
    "ENDREPEAT ", "#coded ",    "1e300",
    "-1e300",     "0",          "'",
    ")",          ",",          "(",
    "\n",         "\t",         "MODES = 3",
    "WINDOW",     "PLOTS ",     "MONITORS ",
    "HISTORIES ", "a",          "arr",
    "m",          "z",          "1e-9",
};

// Whole clauses and statements, put in at a blank: most edits then still read as statements
// and reach the actions.
const char *const clauses[] = {
    " ON REGION 1",
    " ON REGION 'left', 2",
    " LOG(3)",
    " LOGLOG",
    " ZOOM(0,0,1,1)",
    " ZOOM",
    " VS arr",
    " VS a",
    " FOR t = 1 BY 0.5 TO 2",
    " FOR CYCLE = 0",
    " BY 1 TO 3",
    " CONTOUR(u)",
    " CONTOUR(z)",
    " HISTORY(u) AT (0,0)",
    " REPORT u",
    " REPORT (k)",
    " ON 'left'",
    " ON 'rim'",
    " FROM (0,0) TO (1,1)",
    " PNG",
    " FILE 'x'",
    " ON x = 0.5",
    " ON SURFACE 1",
    " ON LAYER 1",
    " SUMMARY",
    " TRANSFER()",
    " PRINT",
    " AS 'title'",
    " POINTS = 5",
    " ELEVATION(u) ON 'rim'",
    " VECTOR(w)",
    " ON GRID(x, y)",
    " HISTORIES",
    " MONITORS",
    " PLOTS",
    " MODE_SUMMARY",
    " FRAME(0,0,1,1)",
    " VIEWANGLE(10, 20)",
    " RANGE(0, 1)",
    " LEVELS = 1, 2",
};

// Numbers that statements reduce to constants: far out, zero, negative, fractional.
const char *const numbers_in[] = {"1e300",  "-1e300", "0",          "-1",   "0.5",
                                  "1e-300", "70000",  "2147483648", "(0/0)"};

// Applies one to three edits to its own copy of the text. All choices come from the caller's
// generator, so one more random() call here shifts every later input of the test. An edit that
// finds no place is skipped but still counts.
std::string mutate(std::string text, std::mt19937 &random) {
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
        const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        // Values 4 and 5 both reach default, so a whole clause is tried about one time in three,
        // each other edit about one time in six.
        switch (random() % 6) {
        case 0:
            if (at < text.size()) text[at] = static_cast<char>(random() % 256);
            break;
        case 1:
            if (at < text.size()) text.erase(at, 1 + random() % 12);
            break;
        case 2:
            text.insert(at, fragments[random() % (sizeof(fragments) / sizeof(fragments[0]))]);
            break;
        case 3: {
            // a digit becomes another number
            const size_t digit = text.find_first_of("0123456789", at);
            if (digit == std::string::npos) break;
            // One digit goes, its neighbours stay: 1e300 in place of the 8 in PNG(800, 2) gives
            // PNG(1e30000, 2).
            text.replace(digit, 1,
                         numbers_in[random() % (sizeof(numbers_in) / sizeof(numbers_in[0]))]);
            break;
        }
        default: {
            // in the output sections, where the clauses belong
            size_t from = text.find("PLOTS");
            if (from == std::string::npos) from = 0;
            // The + 1 keeps the divisor above zero for an empty text and lets the search start at
            // the very end, where it finds nothing.
            const size_t blank = text.find(' ', from + random() % (text.size() - from + 1));
            if (blank == std::string::npos) break;
            text.insert(blank, clauses[random() % (sizeof(clauses) / sizeof(clauses[0]))]);
            break;
        }
        }
    }
    return text;
}

class plot_fuzz : public plots {};

// Each mutated script is read for a fresh problem record: it ends accepted or with a script
// error placed in the script, never with another failure.
TEST_F(plot_fuzz, MutatedOutputSections) {
    ThreadContext *context = current_context();
    FILE *quiet = std::fopen("/dev/null", "w");
    ASSERT_NE(quiet, nullptr);
    FILE *debug = context->debug, *log = context->log;
    context->debug = quiet;
    context->log = quiet;

    // A constant seed repeats the same inputs on each run; only how many are reached before the
    // deadline can vary.
    std::mt19937 random(20260611);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int runs = 0, accepted = 0;
    const int seed_count = static_cast<int>(sizeof(seeds) / sizeof(seeds[0]));
    for (int i = 0; i < 1500 && std::chrono::steady_clock::now() < deadline; ++i) {
        const int seed = i % seed_count;
        // Inputs 0 to 3 are the plain seeds; input 4 is seed 0 again, now mutated. Mutation starts
        // from the original seed each time, so edits do not pile up.
        const std::string text = i < seed_count ? seeds[seed] : mutate(seeds[seed], random);
        reader.reset();
        problem = std::make_unique<scripttest::script_problem>(folder.path() + "/");
        record().quiet = 1;
        // The cartesian3 seed names the surface 'top' and the layer 'lower', so these names have
        // to be in the domain before the read.
        if (seed == 3) {
            record().domain3.reset(new domainspec(&record()));
            for (double z : {0.0, 1.0, 2.0})
                dom().surface_trees.push(new tree(z));
            for (const char *name : {"bottom", "middle", "top"})
                dom().sheet_names.append(name);
            for (const char *name : {"lower", "upper"})
                dom().layer_names.append(name);
        }
        // Another exception type is not caught here and so fails the test.
        try {
            read_anew("p.pde", text + "\nEND\n", &record());
            ++accepted;
            if (i < seed_count) {
                // An eigenvalue problem keeps its SUMMARY outside the plot list, so it is counted
                // separately.
                EXPECT_GT(plot_count() + (record().eigen_summary ? 1 : 0), 0);
            }
        } catch (const rt_exception &e) {
            EXPECT_EQ(e.kind, rt_script) << "input " << i << ": " << e.message;
            ASSERT_NE(e.location, nullptr) << "input " << i;
            if (i < seed_count) ADD_FAILURE() << "seed " << seed << ": " << e.message;
        }
        ++runs;
    }
    reader.reset();
    problem.reset();
    // The context gets its streams back before the sink is closed, so it is not left with a closed
    // file.
    context->debug = debug;
    context->log = log;
    std::fclose(quiet);
    // Without this, a reader so slow that the deadline cuts the loop after a few inputs would
    // still pass.
    EXPECT_GT(runs, 100);
    std::printf("%d reads, %d accepted\n", runs, accepted);
}

} // namespace
