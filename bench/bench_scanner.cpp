/*
 * Measures how fast the script reader splits a large script into tokens. A generated script goes
 * to a temporary file, its names are entered in a nested scope, and each timed pass then reads
 * symbols until the end symbol.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "baselib/runtime/threadcontext.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"

// A large script of the usual mix: names, numbers, operators, built-in calls, strings and
// comments, one definition a line.
static std::string generated_script(int lines) {
    std::string text = "TITLE 'generated'\nVARIABLES u, v\nDEFINITIONS\n";
    char line[200];
    for (int i = 0; i < lines; ++i) {
        // For i = 100 this gives k100, sin(x*3) and 'label 100': names and labels differ on each
        // line, while the factor repeats every 97.
        std::snprintf(line, sizeof line,
                      "  k%d = 2.5e-3*(u + v) - sin(x*%d)/(1 + y**2) { note } 'label %d' ! end\n",
                      i, i % 97, i);
        text += line;
    }
    return text + "END\n";
}

static void BM_ScanTokens(benchmark::State &state) {
    std::string path = "/tmp/tervane_bench_scanner.pde";
    FILE *out = std::fopen(path.c_str(), "w");
    if (!out) {
        state.SkipWithError("cannot write the script");
        return;
    }
    std::string text = generated_script(static_cast<int>(state.range(0)));
    std::fwrite(text.data(), 1, text.size(), out);
    // Closing flushes the buffered text, which must be on file before the reader is given the
    // path.
    std::fclose(out);

    parse_pde reader(nullptr);
    // The names are declared, as a parse's declaring sections would have entered them.
    SYMtable *scope = reader.scopes->nest();
    char name[32];
    for (const char *n : {"U", "V", "X", "Y"})
        scope->insert(new idrec(bstring(n)));
    for (int64_t i = 0; i < state.range(0); ++i) {
        std::snprintf(name, sizeof name, "K%lld", static_cast<long long>(i));
        scope->insert(new idrec(bstring(name)));
    }
    reader.values.resize(0, 4);
    // Summed over all passes, since kIsRate divides by the time of the whole loop.
    int64_t tokens = 0;
    for (auto _ : state) {
        reader.initialize(path.c_str(), nullptr);
        reader.files.reset(nullptr);
        for (;;) {
            // Counted before the test, so the end symbol adds one per pass.
            ++tokens;
            if (reader.readsymbol(1) == sym_eof) break;
        }
    }
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
    std::remove(path.c_str());
}
BENCHMARK(BM_ScanTokens)->Arg(20000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
