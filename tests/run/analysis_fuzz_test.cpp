#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/formulation/formulas.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "run/scriptrun.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace runtest;

namespace {

// Scripts made of plausible pieces of the language, and byte-level mutations of them, read
// by the real reader and, when they are read, analysed over one or two compartments in one to
// three dimensions by every builder of the formulation. Every script ends accepted or with a
// script error at a place of the script; nothing else may happen. The sanitizer build runs
// the same cases and names the first script after which memory is lost, also after a script
// error. The scripts keep to the sections whose values the reader consumes itself: the
// stand-ins of the domain, time and plot sections drop what they are given.
class AnalysisFuzz : public ScriptRun {
protected:
    static int32_t compartments;
    std::mt19937 random{20261212};

    void SetUp() override {
        ScriptRun::SetUp();
        give_compartments(compartments);
    }

    // A fresh problem record for the next script.
    void renew() {
        problem.reset();
        thread->close();
        thread->wait();
        thread = make_thread("job.pde");
        make_problem();
        give_compartments(compartments);
    }

    size_t pick(size_t n) { return random() % n; }
    template <size_t N> const char *one_of(const char *const (&list)[N]) { return list[pick(N)]; }
    bool chance(int percent) { return int(random() % 100) < percent; }

    std::string generate();
    std::string leaf(const std::vector<std::string> &names);
    std::string expression(const std::vector<std::string> &names, int depth);
    std::string mutate(std::string text);
};

int32_t AnalysisFuzz::compartments = 1;

const char *const field_names[] = {"u", "v", "w"};
const char *const functions[] = {"sin", "cos", "exp", "sqrt", "abs", "ln", "tanh"};
const char *const whole_calls[] = {
    "integral(%s)",       "integral(%s, 1)", "bintegral(%s)", "FIT(%s)",
    "SAVE(%s)",           "GLOBALMAX(%s)",   "GLOBALMIN(%s)", "VAL(%s, 0.5, 0.5)",
    "EVAL(%s, 0.2, 0.3)", "LUMP(%s)",        "FIT(%s, 0.1)",  "area_integral(%s)",
    "line_integral(%s)",
};
// cse and upwind are on unless the script turns them off
const char *const switches[] = {
    "cse off",      "upwind off",      "firstparts on", "moving on",
    "couplevbc on", "pointeqs on",     "nonlinear on",  "nonsymmetric",
    "ngrid 5",      "debug(formulas)", "errlim 1e-3",   "modes 2",
};

// The call with the argument in place of its %s.
std::string call(const char *pattern, const std::string &argument) {
    std::string text = pattern;
    return text.replace(text.find("%s"), 2, argument);
}

std::string AnalysisFuzz::leaf(const std::vector<std::string> &names) {
    switch (pick(5)) {
    case 0:
        return std::to_string(int(pick(9)) + 1);
    case 1:
        return one_of({"x", "y", "t", "0.5", "1e-3", "pi"});
    default:
        return names[pick(names.size())];
    }
}

std::string AnalysisFuzz::expression(const std::vector<std::string> &names, int depth) {
    if (depth <= 0 || chance(20)) return leaf(names);
    const std::string a = expression(names, depth - 1);
    // Most derivatives take a simple operand, so that most equations stay of second order.
    const std::string b = chance(75) ? leaf(names) + "*" + leaf(names) : a;
    switch (pick(17)) {
    case 0:
        return a + " + " + expression(names, depth - 1);
    case 1:
        return a + " - " + expression(names, depth - 1);
    case 2:
        return a + "*" + expression(names, depth - 1);
    case 3:
        return "(" + a + ")/(" + expression(names, depth - 1) + ")";
    case 4:
        return "(" + a + ")^" + one_of({"2", "3", "0.5", "(-1)", "u"});
    case 5:
        return std::string(one_of(functions)) + "(" + a + ")";
    case 6:
        return "div(" + leaf(names) + "*grad(" + b + "))";
    case 7:
        return "dx(" + b + ")";
    case 8:
        return "dy(" + b + ")";
    case 9:
        return "dt(" + b + ")";
    case 10:
        return chance(20) ? "grad(" + b + ")" : "dx(" + b + ")*dy(" + b + ")";
    case 11:
        return "div(grad(" + b + "))";
    case 12:
        return call(one_of(whole_calls), a);
    case 13:
        return "(-" + a + ")";
    case 14:
        return "(if " + a + " > 0 then " + a + " else " + expression(names, depth - 1) + ")";
    case 15:
        return "dxy(" + leaf(names) + ")";
    default:
        return "dxx(" + b + ")";
    }
}

std::string AnalysisFuzz::generate() {
    std::string s = "TITLE 'fuzz'\n";
    if (chance(70)) {
        s += "SELECT";
        // distinct switches, in the table's order
        for (const char *item : switches)
            if (chance(20)) s += std::string(" ") + item;
        s += "\n";
    }
    const size_t fields = 1 + pick(3);
    std::vector<std::string> names;
    s += "VARIABLES";
    for (size_t k = 0; k < fields; ++k) {
        s += std::string(k ? ", " : " ") + field_names[k];
        if (chance(15)) s += "(threshold = 0.1)";
        names.push_back(field_names[k]);
    }
    if (chance(20)) {
        // a vector variable whose components have equations of their own
        s += ", p = vector(px, py)";
        names.push_back("px");
        names.push_back("py");
    }
    if (chance(15)) {
        // an array variable, each element with its equation
        s += ", ar = array[2]";
        names.push_back("ar[1]");
        names.push_back("ar[2]");
    }
    if (chance(15)) {
        s += ", z = complex(zr, zi)";
        names.push_back("zr");
        names.push_back("zi");
    }
    s += "\n";
    const bool global = chance(40);
    if (global) {
        s += "GLOBAL VARIABLES g\n";
        names.push_back("g");
    }
    std::vector<std::string> known = names;
    s += "DEFINITIONS\n k = " + expression({"x", "y", "2"}, 1) + "\n";
    known.push_back("k");
    if (chance(60)) {
        s += " f(a) = a^2 + " + expression(known, 1) + "\n";
        known.push_back("f(" + names[0] + ")");
    }
    if (chance(15)) {
        s += " st = STAGED(1, 2)\n";
        known.push_back("st");
    }
    if (chance(15)) {
        s += " sm = SUM(i, 1, 3, i*" + leaf(known) + ")\n";
        known.push_back("sm");
    }
    if (s.find("modes") != std::string::npos && chance(70)) known.push_back("lambda");
    if (chance(60)) {
        s += " c = " + expression(known, 2) + "\n";
        known.push_back("c");
    }
    if (chance(40)) {
        s += " q = " + call(one_of(whole_calls), expression(names, 1)) + "\n";
        known.push_back("q");
    }
    if (chance(50)) {
        s += "INITIAL VALUES\n";
        for (const std::string &n : names)
            if (chance(70)) s += " " + n + " = " + expression({"x", "y", "k"}, 1) + "\n";
    }
    if (names.size() == 1 && chance(30))
        s += "INITIAL EQUATIONS\n " + names[0] + " = " + expression(known, 1) + "\n";
    s += "EQUATIONS\n";
    for (const std::string &n : names) {
        s += " " + n + ": ";
        if (n == "g")
            s += std::string(chance(50) ? "dt(g) = " : "g = ") + expression(known, 2) + "\n";
        else
            s += "div(" + expression(known, int(pick(2))) + "*grad(" + n + ")) + " +
                 expression(known, 2) + " = " + expression(known, 2) + "\n";
    }
    if (chance(30)) {
        s += "CONSTRAINTS\n integral(" + expression(known, 1) + ") = 1\n";
        if (chance(30)) s += " bintegral(" + names[0] + ") = 0\n";
    }
    if (chance(25)) s += "RESOLVE (" + names[0] + ") (" + expression(known, 1) + ", 0.5)\n";
    if (chance(15)) s += "FRONT (" + names[0] + ", 0.1)\n";
    s += "END\n";
    return s;
}

const char *const fragments[] = {
    "(",           ")",           "*",       "^",   "+",  "-", "/",         "grad(", "div(",
    "dt(",         "dx(",         "u",       "g",   "k",  ",", "integral(", "FIT(",  "SAVE(",
    "VAL(",        "GLOBALMAX(",  "=",       ":",   "\n", " ", "1e308",     "0",     "EQUATIONS",
    "DEFINITIONS", "CONSTRAINTS", "RESOLVE", "END", "[",  "]", "'",         "{",     "}",
};

std::string AnalysisFuzz::mutate(std::string text) {
    for (size_t e = 0, edits = 1 + pick(5); e < edits; ++e) {
        const size_t at = text.empty() ? 0 : pick(text.size() + 1);
        switch (pick(4)) {
        case 0:
            if (at < text.size()) text[at] = static_cast<char>(random() % 256);
            break;
        case 1:
            if (at < text.size()) text.erase(at, 1 + pick(6));
            break;
        case 2:
            text.insert(at, one_of(fragments));
            break;
        default: {
            // a piece of the script repeated elsewhere
            if (text.empty()) break;
            const size_t from = pick(text.size()), length = 1 + pick(20);
            text.insert(at, text.substr(from, length));
        }
        }
    }
    return text;
}

TEST_F(AnalysisFuzz, GeneratedAndMutatedScriptsAreReadAndAnalysed) {
    ThreadContext *context = current_context();
    FILE *quiet = std::fopen("/dev/null", "w");
    ASSERT_NE(quiet, nullptr);
    FILE *debug = context->debug, *log = context->log;
    const bool trace = std::getenv("TERVANE_FUZZ_TRACE") != nullptr;
    // TERVANE_FUZZ_SEED and TERVANE_FUZZ_CASES explore beyond the fixed run.
    const char *seed = std::getenv("TERVANE_FUZZ_SEED");
    const char *count = std::getenv("TERVANE_FUZZ_CASES");
    if (seed) random.seed(uint32_t(std::strtoul(seed, nullptr, 10)));
    const int cases = count ? std::atoi(count) : 300;
    int parsed = 0, analysed = 0;
    [[maybe_unused]] bool leaked = false;
    const char *only = std::getenv("TERVANE_FUZZ_SCRIPT"); // one script file instead
    for (int i = 0; i < cases; ++i) {
        std::string text = generate();
        if (i % 3 == 2) text = mutate(text);
        if (only) {
            if (i > 0) break;
            text = read_file(only);
        }
        compartments = 1 + int32_t(pick(2));
        const int32_t dimension = 1 + int32_t(pick(3));
        if (trace)
            std::fprintf(stderr, "---- case %d (%d compartments)\n%s", i, compartments,
                         text.c_str());
        renew();
        context->debug = quiet;
        context->log = quiet;
        const auto start = std::chrono::steady_clock::now();
        int stage = 0;
        try {
            const int32_t result = parse(text);
            if (result == pdeparsed) {
                ++parsed;
                stage = 1;
                if (problem->dimension == 0) problem->dimension = dimension;
                if (problem->formulation) {
                    control::prepare_formulation(problem.get());
                    problem->formulation->analyze_eq(problem.get());
                    ++analysed;
                    // as the next stage does: the analysis again over what it built
                    if (i % 4 == 1) problem->formulation->analyze_eq(problem.get());
                }
            }
        } catch (const rt_exception &e) {
            if (trace)
                std::fprintf(stderr, "=> %s at %d:%d\n", e.message ? e.message : "",
                             e.location ? e.location->line : 0,
                             e.location ? e.location->column : 0);
            EXPECT_EQ(e.kind, rt_script) << "case " << i << (stage ? " (analysis): " : ": ")
                                         << (e.message ? e.message : "") << "\n"
                                         << text;
            EXPECT_NE(e.location, nullptr)
                << "case " << i << ": " << (e.message ? e.message : "") << "\n"
                << text;
        } catch (...) {
            ADD_FAILURE() << "case " << i << ": not a script error\n" << text;
        }
        context->debug = debug;
        context->log = log;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 5.0) << "case " << i << "\n" << text;
#if defined(__SANITIZE_ADDRESS__)
        // What the script left behind once its record is gone; the first script that leaks
        // is named (later checks would report the same objects again).
        if (!leaked) {
            problem.reset();
            leaked = __lsan_do_recoverable_leak_check() != 0;
            EXPECT_FALSE(leaked) << "case " << i << " leaks\n" << text;
        }
#endif
    }
    std::fclose(quiet);
    std::printf("%d scripts, %d read, %d analysed\n", cases, parsed, analysed);
    if (!only) {
        EXPECT_GT(parsed, cases / 4);
    }
}

} // namespace
