// Random and degenerate plane geometry through the grid stage of a run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "problem/pderec.h"
#include "run/control.h"
#include "run/scriptrun.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"

using namespace runtest;

namespace {

// The reader's own end of the boundaries, which completes the domain the grid stage builds.
class GridFuzz : public ScriptRun {
protected:
    std::mt19937 random{seed()};

    static uint32_t seed() {
        const char *given = std::getenv("TERVANE_FUZZ_SEED");
        return given ? uint32_t(std::strtoul(given, nullptr, 10)) : 20261212u;
    }

    void SetUp() override {
        const int32_t codes[] = {act_rdomain_end_key, act_rdomain_end_key1, act_rdomain_eof_end};
        pde_handler own[3];
        for (int32_t k = 0; k < 3; ++k)
            own[k] = pde_handler_of(codes[k]);
        ScriptRun::SetUp();
        for (int32_t k = 0; k < 3; ++k)
            set_pde_handler(codes[k], own[k]);
    }

    void renew() {
        problem.reset();
        thread->close();
        thread->wait();
        thread = make_thread("job.pde");
        make_problem();
    }

    size_t pick(size_t n) { return random() % n; }
    template <size_t N> const char *one_of(const char *const (&list)[N]) { return list[pick(N)]; }

    std::string number();
    std::string filled(std::string statement);
    std::string generate();
};

// Mostly plain coordinates, which make points repeat and lie on lines; now and then one that
// strains the geometry: tiny, nearly equal, or far beyond the rest of the outline, up to a
// thousand million million, which makes the domain's merge distances coarse and the spacing
// run from unit features to the far ends.
const char *const plain[] = {"0", "1", "2", "0.5", "3", "-1", "1.5"};
const char *const strange[] = {"1e-9", "1.0000001", "0.4999999", "1e-300", "4.5",  "2e7",
                               "-3e7", "100",       "-3e5",      "1e9",    "-1e15"};

const char *const segments[] = {
    "LINE TO (@,@)",
    "LINE TO (@,@) TO (@,@)",
    "LINE TO (@,@) TO (@,@) TO (@,@)",
    "ARC(CENTER=@,@) ANGLE=@",
    "ARC(CENTER=@,@) TO (@,@)",
    "ARC(RADIUS=@) TO (@,@)",
    "ARC TO (@,@) TO (@,@)",
    "SPLINE TO (@,@) TO (@,@)",
    "LINE TO (@,@) FILLET @",
    "LINE TO (@,@) BEVEL @ TO (@,@)",
    "MESH_SPACING = @",
    "VALUE(u) = 0",
    "NATURAL(u) = 1",
    "POINT VALUE(u) = 0",
};

const char *const blocks[] = {"REGION 1",         "REGION 2", "EXCLUDE",        "REGION 'r'",
                              "LIMITED REGION 3", "FEATURE",  "LIMITED FEATURE"};

const char *const endings[] = {"LINE TO CLOSE", "TO CLOSE", "LINE TO CLOSE FILLET @", "",
                               "ARC(CENTER=@,@) TO CLOSE"};

std::string GridFuzz::number() {
    return pick(6) ? one_of(plain) : one_of(strange);
}

std::string GridFuzz::filled(std::string statement) {
    for (size_t at = statement.find('@'); at != std::string::npos; at = statement.find('@'))
        statement.replace(at, 1, number());
    return statement;
}

std::string GridFuzz::generate() {
    const bool line = pick(6) == 0;
    std::string text = "TITLE 'fuzz'\n";
    if (line) text += "COORDINATES cartesian1\n";
    // Outlines that need millions of nodes end at the run's node limit, kept low here so that
    // every case ends within seconds.
    text += "SELECT ngrid " + std::to_string(1 + pick(8)) + " nodelimit 100000\n";
    text += "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n";
    if (line) {
        text +=
            "  REGION 1\n    START(" + number() + ") POINT VALUE(u) = 0 LINE TO (" + number() + ")";
        if (pick(2)) text += " TO (" + number() + ")";
        text += "\n";
        return text + "END\n";
    }
    for (int32_t b = int32_t(pick(3)); b >= 0; --b) {
        text += std::string("  ") + one_of(blocks) + "\n    " + filled("START(@,@)");
        for (int32_t g = int32_t(pick(5)); g >= 0; --g)
            text += " " + filled(one_of(segments));
        text += " " + filled(one_of(endings)) + "\n";
    }
    return text + "END\n";
}

// Every generated plane script that is read ends the grid stage with a mesh or with a script
// error; the sanitizer build runs the same cases for what memory they touch.
TEST_F(GridFuzz, PlaneScriptsEndWithAMeshOrAScriptError) {
    ThreadContext *context = current_context();
    FILE *quiet = std::fopen("/dev/null", "w");
    ASSERT_NE(quiet, nullptr);
    FILE *debug = context->debug, *log = context->log;
    const char *count = std::getenv("TERVANE_FUZZ_CASES");
    const int cases = count ? std::atoi(count) : 60;
    const char *seconds = std::getenv("TERVANE_FUZZ_SECONDS");
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds ? std::atoi(seconds) : 8);
    int parsed = 0, meshed = 0;
    for (int i = 0; i < cases && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string text = generate();
        if (std::getenv("TERVANE_FUZZ_TRACE"))
            std::fprintf(stderr, "---- case %d\n%s", i, text.c_str());
        renew();
        problem->quiet = 1; // a batch item: no one answers a pause
        context->debug = quiet;
        context->log = quiet;
        try {
            if (parse(text) == pdeparsed) {
                ++parsed;
                if (control::do_gridgen(problem.get()) == pdegridded) ++meshed;
            }
        } catch (const rt_exception &e) {
            context->debug = debug;
            context->log = log;
            ASSERT_EQ(rt_script, e.kind) << text << "\n" << (e.message ? e.message : "");
        }
        context->debug = debug;
        context->log = log;
    }
    std::fclose(quiet);
    std::printf("%d scripts read, %d meshed\n", parsed, meshed);
    EXPECT_GT(meshed, 0);
}

} // namespace
