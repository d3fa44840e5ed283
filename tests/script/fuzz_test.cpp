/*
 * Stress-tests the script reader with one intact seed script and then up to 400 generated ones,
 * within a time budget of about two seconds. Each generated text is written to a temporary file
 * and read twice, first by a new reader and then by a long-lived one that carries its state from
 * input to input. The action handlers and the context's debug and log streams are shared by all
 * readers, so the test swaps them, keeps the old values and puts them back in step with the reads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/runtime/threadcontext.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"

namespace {

// A script that uses most of what the scanner knows.
const char *const seed_script =
    "TITLE 'fuzz \"seed\"'\n"
    "SELECT errlim = 1e-4 { comment } modes = 2\n"
    "COORDINATES cartesian2\n"
    "VARIABLES u, v = vector(vx, vy)\n"
    "DEFINITIONS k = 2.5 /* block */ f(x) = x**2 + sin(x) a = array[3](1, 2, 3)\n"
    "  s = 'name'  n = sum(i, 1, 10, i*i) ! line comment\n"
    "#include 'part.pde'\n"
    "EQUATIONS u: div(k*grad(u)) + a[2] = 0 v: del2(v) *+ u // 2 = 3\n"
    "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) ARC(CENTER=0,0) TO (0,1) TO CLOSE\n"
    "PLOTS contour(u) REPEAT i = 1 TO 3 elevation(u) FROM (0,0) TO (1,1) ENDREPEAT\n"
    "END\n";

// Pieces that mutate inserts whole. Unpaired quotes, brackets and comment marks leave constructs
// open, "0x" and "1e" begin numbers without digits, and the twenty nines exceed 64 bits.
// 'part.pde' and 'fuzz.pde' name files the test writes, so an include can succeed or even name its
// own script.
const char *const fragments[] = {
    "#include ", "#coded ",   "#uncoded",   "#decode ",   "'",      "\"",
    "{",         "}",         "/*",         "*/",         "(",      ")",
    "[",         "]",         "$",          "+",          "END",    "\n",
    " ",         "!",         "0x",         "1e",         ".5",     "99999999999999999999",
    "LAMBDA",    "#",         "'part.pde'", "'fuzz.pde'", "$stage", "sin",
    "REPEAT",    "ENDREPEAT",
};

void pass_up(parse_pde &, parsevalue *) {}

// Applies one to six edits in sequence, each working on the result of the one before.
std::string mutate(std::string text, std::mt19937 &random) {
    int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
        // The position may equal the length: in a text of 3 characters it is 0 to 3, where 3 makes
        // an insertion append and a replacement or erasure do nothing.
        size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 4) {
        case 0:
            if (!text.empty() && at < text.size()) text[at] = static_cast<char>(random() % 256);
            break;
        case 1:
            if (!text.empty() && at < text.size()) text.erase(at, 1 + random() % 8);
            break;
        case 2:
            text.insert(at, fragments[random() % (sizeof(fragments) / sizeof(fragments[0]))]);
            break;
        default:
            text.insert(at, 1, static_cast<char>(random() % 256));
            break;
        }
    }
    return text;
}

// Reads every input with a fresh reader and again with one reused across inputs, with the
// grammar's own handlers and with every action passing its value up: each ends accepted or
// with a script error, never with another failure.
TEST(ReaderFuzz, RandomAndMutatedScripts) {
    temp_folder folder;
    folder.write("part.pde", "DEFINITIONS inc = 1 { included }\n");
    ThreadContext *context = current_context();
    FILE *quiet = std::fopen("/dev/null", "w");
    ASSERT_NE(quiet, nullptr);
    FILE *debug = context->debug, *log = context->log;
    context->debug = quiet;
    context->log = quiet;

    // Codes start at 1, so slot 0 stays unused and a code indexes its saved handler directly.
    std::vector<pde_handler> saved(pde_action_count + 1, nullptr);
    // A fixed seed repeats the same inputs in each run, though the deadline may cut the sequence
    // short.
    std::mt19937 random(20261212);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    {
        // The seed itself is a whole script.
        std::string path = folder.write("fuzz.pde", seed_script);
        for (int32_t code = 1; code <= pde_action_count; ++code)
            saved[code] = set_pde_handler(code, pass_up);
        parse_pde reader(nullptr);
        ASSERT_TRUE(reader.initialize(path.c_str(), nullptr));
        reader.scopes->nest();
        reader.files.reset(nullptr);
        // Debug output of the seed's parse goes to the original stream, while the log stays quiet.
        context->debug = debug;
        EXPECT_NO_THROW(reader.parse());
        context->debug = quiet;
        for (int32_t code = 1; code <= pde_action_count; ++code)
            set_pde_handler(code, saved[code]);
    }
    std::unique_ptr<parse_pde> reused = std::make_unique<parse_pde>(nullptr);
    int runs = 0, accepted = 0;
    // The clock is checked between inputs, so an input once begun gets both reads.
    for (int i = 0; i < 400 && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string text;
        // Every third input is 0 to 399 random bytes. As handlers alternate with period two, six
        // inputs cover each pairing: 0 is random with the grammar's handlers, 3 random with
        // pass_up.
        if (i % 3 == 0) {
            size_t n = random() % 400;
            for (size_t k = 0; k < n; ++k)
                text += static_cast<char>(random() % 256);
        } else {
            text = mutate(seed_script, random);
        }
        std::string path = folder.write("fuzz.pde", text);
        bool grammar_only = i % 2 == 1;
        if (grammar_only)
            for (int32_t code = 1; code <= pde_action_count; ++code)
                saved[code] = set_pde_handler(code, pass_up);
        for (int pass = 0; pass < 2; ++pass) {
            std::unique_ptr<parse_pde> fresh;
            parse_pde *reader = reused.get();
            if (pass == 0) {
                fresh = std::make_unique<parse_pde>(nullptr);
                reader = fresh.get();
            }
            // Only rt_exception is caught here; another exception type would escape and fail the
            // test.
            try {
                ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
                reader->disable_name("LAMBDA");
                // The reused reader may still have a scope open from an earlier input, in which
                // case no further one is nested.
                if (reader->scopes->depth == 0) reader->scopes->nest();
                reader->files.reset(nullptr);
                reader->text_prelude("SELECT ngrid = 10\n");
                reader->parse();
                ++accepted;
            } catch (const rt_exception &e) {
                EXPECT_EQ(e.kind, rt_script) << "input " << i << ": " << e.message;
                ASSERT_NE(e.location, nullptr) << "input " << i;
            }
            ++runs;
        }
        if (grammar_only)
            for (int32_t code = 1; code <= pde_action_count; ++code)
                set_pde_handler(code, saved[code]);
    }
    // The reader goes while the quiet stream is still open, and the context gets its own streams
    // back before that one is closed.
    reused.reset();
    context->debug = debug;
    context->log = log;
    std::fclose(quiet);
    // With two reads an input, this demands at least 51 inputs before the deadline; the accepted
    // count is only printed.
    EXPECT_GT(runs, 100);
    std::printf("%d reads, %d accepted\n", runs, accepted);
}

} // namespace
