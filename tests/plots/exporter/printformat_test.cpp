#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "baselib/containers/dvector.h"
#include "baselib/text/bstring.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfixture.h"
#include "plots/records/plotrecstate.h"

namespace {

using exporttest::export_problem;

// What the work writes to a stream.
template <typename F> std::string written(F work) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    try {
        work(stream);
    } catch (...) {
        fclose(stream);
        free(buffer);
        throw;
    }
    fclose(stream);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

std::string right(const char *number) {
    return std::string(15 - std::string(number).size(), ' ') + number;
}

// One point by the format: the 2D point (0.25, 0.75), the 3D point (0.5, 1.5, -2), distance 3,
// time 4 and the values 1..count (value k is k + 0.5 from 10 on).
std::string point_line(plotrec &record, const char *format, int32_t count, bool exterior = false) {
    dvector values;
    values.create(count, count);
    for (int32_t k = 1; k <= count; ++k)
        values[k] = k < 10 ? k : k + 0.5;
    bstring text(format);
    textlocator where{nullptr, 3, 9};
    return written([&](FILE *out) {
        exporter::print_point(record, out, dpoint{0.25, 0.75}, dpoint3{0.5, 1.5, -2}, 3, 4, values,
                              text, where, exterior);
    });
}

TEST(PrintFormat, EscapesWriteTheirItems) {
    export_problem p;
    plotrec &record = p.record(contourplot, {});
    const std::string x = right("0.5"), y = right("1.5"), z = right("-2");
    const struct {
        const char *format;
        int32_t values;
        std::string line;
    } cases[] = {
        // x, then a comma before each of three values.
        {"#x#r,#i#e", 3, x + ",  1,  2,  3\n"},
        {"#12", 12, "  12.5\n"},
        {"#1a", 3, "  1a\n"},
        {"#X#Y#Z", 1, x + y + z + "\n"},
        {"#p#q#d#t", 1, right("0.25") + right("0.75") + right("3") + right("4") + "\n"},
        {"a#bb#,c#nd", 1, "a\tb,c\nd\n"},
        // A block left open repeats at the end of the format.
        {"#r[#i]", 3, "[  1][  2][  3]\n"},
        // After a closed block the format goes on once.
        {"#r#i#e;#2", 2, "  1  2;  2\n"},
        // Any other letter stands for value 1 and is then text; a "#" at the end is text.
        {"#w:#", 2, "  1w:#\n"},
        {"", 1, "\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(point_line(record, c.format, c.values), c.line) << c.format;
    EXPECT_EQ(point_line(record, "#1", 1, true), "{ exterior:   1 }\n");
}

TEST(PrintFormat, IndexBeyondTheValuesIsAScriptError) {
    export_problem p;
    plotrec &record = p.record(contourplot, {});
    for (const char *format : {"#4", "#x #0", "#i", "#r#i#e#r#i#e#5"}) {
        recordtest::raised_error e = recordtest::error_of([&] { point_line(record, format, 3); });
        EXPECT_EQ(e.message, "Illegal Argument Index") << format;
        EXPECT_EQ(e.kind, rt_script) << format;
    }
}

TEST(PrintFormat, PrototypeNamesTheItems) {
    export_problem p;
    plotrec &record = p.record(historyplot, {{"u", new tree(1)}, {"v+w", new tree(2)}});
    auto prototype = [&](const char *format, int32_t half) {
        return written([&](FILE *out) {
            exporter::print_prototype(record, out, bstring(format), textlocator{}, half);
        });
    };
    EXPECT_EQ(prototype("#x#y#z#d#t#b#2#,#1#n", 0), "<X> <Y> <Z> <Dist> <Time> \t<v+w> ,<u> \n\n");
    EXPECT_EQ(prototype("#r#i#e", 0), "<u> <v+w> \n");
    // With points each value names its point; half gives each point two values.
    dpoint3vector &at = plot::state_of(record).at_coords;
    at.append(dpoint3{1, 2, 0});
    at.append(dpoint3{0.5, -1, 0});
    EXPECT_EQ(prototype("#r#i#e", 0), "<u(1,2)> <v+w(1,2)> <u(0.5,-1)> <v+w(0.5,-1)> \n");
    EXPECT_EQ(prototype("#1#2#3", 1), "<u(1,2)> <u(1,2)> <v+w(1,2)> \n");
    EXPECT_EQ(recordtest::error_of([&] { prototype("#5", 0); }).message, "Illegal Argument Index");
}

// Every name that is no plain identifier is quoted, so that the readers take it as one item;
// a name holding double quotes goes in single ones.
TEST(PrintFormat, NamesWithOperatorsAreQuoted) {
    const struct {
        const char *name;
        const char *shown;
    } cases[] = {{"u", "u"},         {"u+v", "\"u+v\""},      {"a-b", "\"a-b\""},
                 {"2*x", "\"2*x\""}, {"f(x)", "\"f(x)\""},    {"u_2", "u_2"},
                 {"_u", "_u"},       {"u^2", "\"u^2\""},      {"u/2", "\"u/2\""},
                 {"2u", "\"2u\""},   {"a b", "\"a b\""},      {"a.b", "\"a.b\""},
                 {"a\"b", "'a\"b'"}, {"a\"b'c", "\"a'b'c\""}, {"", "\"\""}};
    for (const auto &c : cases) {
        bstring out;
        exporter::quote_name(out, c.name);
        EXPECT_STREQ(out.text ? out.text : "", c.shown) << c.name;
    }
}

// The header: identity and run heading, every title string on its own line, the stage of a
// staged run, the prototype of a FORMAT; nothing at all with NOHEADER.
TEST(PrintHeader, LinesOfTheHeader) {
    export_problem p;
    p.f.pd.header.assign("heat.pde  noon");
    plotrec &record = p.record(contourplot, {{"u", new tree(1)}});
    record.labels.append("first");
    record.labels.append("second");
    auto header = [&] {
        return written([&](FILE *out) { exporter::print_header(record, out, 0); });
    };
    EXPECT_EQ(header(), "{\n\nheat.pde  noon\nTitle: first\nsecond\n}\n");
    p.f.pd.stage_count = 3;
    p.f.pd.stage = 2;
    record.has_format = 1;
    record.format.assign("#x #1");
    EXPECT_EQ(header(), "{\n\nheat.pde  noon\nTitle: first\nsecond\n Stage 2\n<X>  <u> \n}\n");
    p.f.pd.stage_count = 1;
    p.f.pd.timedep = 1;
    p.f.pd.time = 0.25;
    record.has_format = 0;
    EXPECT_EQ(header(), "{\n\nheat.pde  noon\nTitle: first\nsecond\n Time 0.25\n}\n");
    record.noheader = 1;
    EXPECT_EQ(header(), "");
}

} // namespace
