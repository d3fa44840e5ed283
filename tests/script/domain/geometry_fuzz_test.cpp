#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "baselib/runtime/threadcontext.h"
#include "script/domain/geometryfixture.h"
#include "script/pdegrammar.h"

namespace {

// Coordinates: mostly plain ones, which make points repeat and lie on lines, now and then one
// that strains the geometry (huge, tiny, infinite, undefined, not constant, staged).
const char *const plain[] = {"0", "1", "2", "0.5", "3", "-1"};
const char *const strange[] = {
    "1e300", "-1e300", "1e-300",       "w", "xs[2]", "1e308*10", "(1e308*10)-(1e308*10)",
    "0/0",   "u",      "3.0000000001",
};

const char *const segments[] = {
    "LINE TO (@,@)",
    "LINE TO (@,@) TO (@,@)",
    "SPLINE TO (@,@) TO (@,@)",
    "SPLINE TO (@,@)",
    "LINE LIST(xs, ys)",
    "SPLINE LIST(xs, ys)",
    "LINE LIST(m)",
    "SPLINE LIST(m)",
    "MESH_SPACING = @",
    "MESH_DENSITY = @",
    "LINE TO CLOSE",
    "LINE TO (@,@) CLOSE",
    "LINE TO (@,@) FINISH",
    "LABEL 'a' LINE TO (@,@) ENDLABEL 'a'",
    "LINE TO (@,@) TO (@,@) TO (@,@) TO (@,@)",
};

// Statements out of their usual place, and those refused everywhere.
const char *const strays[] = {
    "REGION 1",
    "FEATURE",
    "START(@)",
    "LINE TO (@)",
    "NODE POINT (@,@,@)",
    "FIXED POINT (@,@)",
    "USE 'a'",
    "INACTIVE(u)",
    "TO CLOSE",
    "INACTIVE(k)",
    "REPEAT i = 1 TO 3 LINE TO (i,@) ENDREPEAT",
    "LINE LIST(xs, m)",
    "SPLINE LIST(ys)",
};

const char *const blocks[] = {
    "REGION 1", "REGION 'r'",       "REGION 2 k = @",          "FEATURE",
    "EXCLUDE",  "LIMITED REGION 3", "REGION MESH_SPACING = @", "REGION INACTIVE(u)",
};

const char *const headers[] = {
    "",
    "",
    "",
    "",
    "COORDINATES cartesian1\n",
    "COORDINATES cartesian3\n",
    "COORDINATES ycylinder('R','Z')\n",
    "COORDINATES xcylinder\n",
};

template <size_t N> std::string pick(const char *const (&list)[N], std::mt19937 &random) {
    return list[random() % N];
}

std::string number(std::mt19937 &random) {
    return random() % 8 ? pick(plain, random) : pick(strange, random);
}

// The statement with each @ replaced by a number.
std::string filled(std::string statement, std::mt19937 &random) {
    for (size_t at = statement.find('@'); at != std::string::npos; at = statement.find('@'))
        statement.replace(at, 1, number(random));
    return statement;
}

std::string script(std::mt19937 &random) {
    std::string text = pick(headers, random);
    const bool timed = random() % 4 == 0;
    text += "VARIABLES u\nDEFINITIONS k";
    if (random() % 3) text += " = 1";
    text += timed ? " w = 2\n" : " w = STAGED(1, 2)\n";
    const int32_t n = 1 + static_cast<int32_t>(random() % 5);
    std::string xs, ys;
    for (int32_t i = 0; i < n; ++i) {
        // An array's elements never name the array itself.
        std::string x = number(random), y = number(random);
        xs += (i ? ", " : "") + (x == "xs[2]" ? "2" : x);
        ys += (i ? ", " : "") + (y == "xs[2]" ? "2" : y);
    }
    text += "  xs = ARRAY(" + xs + ")  ys = ARRAY(" + ys + ")\n";
    text += "  m = MATRIX((" + xs + "), (" + ys + "))\n";
    if (timed) text += filled("TIME 0 TO @ CRITICAL @\n", random);
    text += "BOUNDARIES\n";
    for (int32_t b = static_cast<int32_t>(random() % 4); b >= 0; --b) {
        text += filled(pick(blocks, random), random) + "\n";
        for (int32_t p = static_cast<int32_t>(random() % 2); p >= 0; --p) {
            text += filled("  START(@,@)", random);
            for (int32_t g = static_cast<int32_t>(random() % 6); g >= 0; --g) {
                text += " " + filled(pick(segments, random), random);
                if (random() % 12 == 0) text += " " + filled(pick(strays, random), random);
            }
            text += "\n";
        }
        if (random() % 4 == 0) text += filled("  NODE POINT (@,@)\n", random);
    }
    // Now and then a character changed or added.
    if (random() % 5 == 0) {
        size_t at = random() % (text.size() + 1);
        if (at < text.size() && random() % 2)
            text[at] = static_cast<char>(random() % 128);
        else
            text.insert(at, 1, "(),.'0 "[random() % 7]);
    }
    return text + "\nEND\n";
}

class geometry_fuzz : public geometrytest::geometry {};

// Random boundary sections, read with the reader's own actions (END passing its values up):
// every one ends accepted or with a script error placed at a line and column.
TEST_F(geometry_fuzz, EveryInputEndsAcceptedOrPlaced) {
    saved.reset();
    std::vector<pde_handler> ends;
    for (int32_t code : {act_rdomain_end_key, act_rdomain_end_key1, act_rdomain_eof_end})
        ends.push_back(set_pde_handler(code, pass_up));

    ThreadContext *context = current_context();
    FILE *quiet = std::fopen("/dev/null", "w");
    ASSERT_NE(quiet, nullptr);
    FILE *debug = context->debug, *log = context->log;
    context->debug = quiet;
    context->log = quiet;

    std::mt19937 random(5701);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int32_t runs = 0, accepted = 0;
    for (int32_t i = 0; i < 1500 && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string text = script(random);
        try {
            if (i % 4 == 3) {
                // A reader without a problem record builds a domain of its own.
                read_anew("g.pde", text, nullptr);
            } else {
                reader.reset();
                problem = std::make_unique<scripttest::script_problem>(folder.path() + "/");
                problem->thread.finish_notices = i % 2; // FINISH told before, or not yet
                read_anew("g.pde", text, &problem->record);
            }
            ++accepted;
        } catch (const rt_exception &e) {
            ASSERT_EQ(e.kind, rt_script) << text << "\n" << (e.message ? e.message : "");
            ASSERT_NE(e.location, nullptr) << text;
            ASSERT_GT(e.location->line, 0) << text << "\n" << (e.message ? e.message : "");
        }
        ++runs;
    }
    reader.reset();
    context->debug = debug;
    context->log = log;
    std::fclose(quiet);
    int32_t k = 0;
    for (int32_t code : {act_rdomain_end_key, act_rdomain_end_key1, act_rdomain_eof_end})
        set_pde_handler(code, ends[k++]);
    EXPECT_GT(runs, 100);
    EXPECT_GT(accepted, 0);
    std::printf("%d boundary scripts, %d accepted\n", runs, accepted);
}

} // namespace
