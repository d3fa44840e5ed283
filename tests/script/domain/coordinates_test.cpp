/*
 * Feeds short scripts to the geometry fixture and checks what their COORDINATES and TIME sections
 * leave in the problem record, the metric and the reader. Accepted rows are compared field by
 * field; refused rows are caught as rt_exception and compared as one string, the message followed
 * by @line:column. The rows of a table share one fixture object but not their results: a second
 * COORDINATES section within one script is refused, while the next row's parse may open with its
 * own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/rewriting/metric.h"
#include "expr/trees/tree.h"
#include "script/domain/geometryfixture.h"

namespace {

using geometrytest::report;

class coordinates : public geometrytest::geometry {
protected:
    // Joins the first four coordinate names with commas. The list counts from 1, a shorter list
    // ends the loop early, and a null text shows as an empty name between its commas.
    std::string names() {
        const bstringvector &list = record().coord_names;
        std::string out;
        for (int32_t i = 1; i <= 4 && i <= list.length; ++i)
            out += (i > 1 ? "," : "") + std::string(list.data[i].text ? list.data[i].text : "");
        return out;
    }
    const metricrec &metric() { return *rdexpr::fields_of(*reader).metric; }
};

// Given names replace the defaults from the front and come out in upper case, and the rest keep
// their defaults: xcylinder(a, b) gives A,B,PHI,T. Where the system name has no digit, the number
// of names can set the dimension, so cartesian('S') is one-dimensional.
TEST_F(coordinates, SystemsGiveTheirDimensionAndNames) {
    struct accepted {
        const char *script;
        int32_t dimension;
        int32_t system;
        const char *names;
    } cases[] = {
        {"COORDINATES cartesian2", 2, 2, "X,Y,Z,T"},
        {"COORDINATES cartesian(3)", 3, 3, "X,Y,Z,T"},
        {"COORDINATES cartesian('S')", 1, 1, "S,Y,Z,T"},
        {"COORDINATES ycylinder('R', 'Z')", 2, 6, "R,Z,PHI,T"},
        {"COORDINATES xcylinder(a, b)", 2, 5, "A,B,PHI,T"},
        {"COORDINATES cartesian3(u, v, w)", 3, 3, "U,V,W,T"},
        {"COORDINATES sphere1", 1, 8, "R,THETA,PHI,T"},
    };
    for (const accepted &c : cases) {
        parse(c.script);
        EXPECT_EQ(record().dimension, c.dimension) << c.script;
        EXPECT_EQ(metric().system, c.system) << c.script;
        EXPECT_EQ(metric().coords_set, 1) << c.script;
        EXPECT_EQ(names(), c.names) << c.script;
        EXPECT_EQ(reader->section, sections::none) << c.script;
    }
}

TEST_F(coordinates, RefusedSpecifiersAtTheSystemName) {
    // The refusal of a system goes on to name the systems there are.
    const std::string bad =
        "BAD COORDINATE SPECIFIER\nThe coordinate systems are CARTESIAN1, CARTESIAN2, "
        "CARTESIAN3, CYLINDER1, XCYLINDER, YCYLINDER, SPHERE1, SPHERE2 and SPHERE3 (the digit "
        "is the dimension; XCYLINDER and YCYLINDER are 2D), each with as many coordinate names "
        "as dimensions, if any";
    // The reported column is the one just past the last word read. In "COORDINATES special" the
    // name fills columns 13 to 19, hence 1:20; a wrong count of names, as in cartesian1(a, b), is
    // also placed behind the system name and not at the list. The stray r of the Unimplemented row
    // ends in column 24, hence 1:25.
    struct refused {
        const char *script;
        std::string error;
    } cases[] = {
        {"COORDINATES special", bad + " @1:20"},
        {"COORDINATES nowhere", bad + " @1:20"},
        {"COORDINATES cartesian1(a, b)", bad + " @1:23"},
        {"COORDINATES cartesian2(3)", bad + " @1:23"},
        // Dimensions that no system has: a system taking the requested one took them.
        {"COORDINATES cartesian(4)", bad + " @1:22"},
        {"COORDINATES special(7)", bad + " @1:20"},
        {"COORDINATES cartesian2\nCOORDINATES cartesian2", "SECTION OUT OF ORDER @2:23"},
        {"DEFINITIONS a = 1\n  COORDINATES cartesian2", "SECTION OUT OF ORDER @2:25"},
        {"VARIABLES u\nCOORDINATES cartesian1", "SECTION OUT OF ORDER @2:23"},
        {"COORDINATES cartesian2 r = 1", "This Feature is currently Unimplemented @1:25"},
        // A system named with its dimension passes the specifier test; a user's own system
        // and the 3D cylinder cannot be built, and say so at the name.
        {"COORDINATES special(2)", "USER METRIC UNIMPLEMENTED @1:20"},
        {"COORDINATES special(a, b)", "USER METRIC UNIMPLEMENTED @1:20"},
        {"COORDINATES cylinder3",
         "Three-dimensional cylindrical coordinates are not implemented: use CARTESIAN3 @1:22"},
    };
    for (const refused &c : cases) {
        rt_exception e = raised([&] { parse(c.script); });
        EXPECT_EQ(e.kind, rt_script) << c.script;
        EXPECT_EQ(report(e), c.error) << c.script;
    }
}

TEST_F(coordinates, TimeCoordinateNamedInTheSection) {
    // TIME('tau') renames the fourth coordinate, hence code 4 below, and by itself makes the
    // problem time dependent. The derivative operator follows the new name, so dtau is known as
    // DTAU.
    parse("COORDINATES cartesian2 TIME('tau')\nVARIABLES u\nEQUATIONS dtau(u) = div(grad(u))");
    EXPECT_EQ(names(), "X,Y,Z,TAU");
    EXPECT_EQ(record().timedep, 1);
    // ASSERT and not EXPECT, because the next lines dereference the entry.
    ASSERT_NE(entry("TAU"), nullptr);
    EXPECT_EQ(entry("TAU")->kind, idkind::Coordinate);
    EXPECT_EQ(entry("TAU")->code, 4);
    ASSERT_NE(entry("DTAU"), nullptr);
    EXPECT_EQ(entry("DTAU")->kind, idkind::DifferentialOp);
}

class time_range : public geometrytest::geometry {};

TEST_F(time_range, RangeStepAndTheirForms) {
    // BY may stand before or after TO, and the equals signs are optional. A second TO replaces the
    // first, so the third row ends at 5 and not 4; without BY the step stays 0, as in the last
    // row, where t0 = 3 gives the range 3 to 6.
    struct range {
        const char *script;
        double start, end, step;
    } cases[] = {
        {"TIME 0 TO 10 BY 0.01", 0, 10, 0.01},
        {"TIME FROM 1 BY 0.5 TO 3", 1, 3, 0.5},
        {"TIME = 2 TO = 4 BY = 0.25 TO 5", 2, 5, 0.25},
        {"DEFINITIONS t0 = 3\nTIME FROM t0 TO 2*t0", 3, 6, 0},
    };
    for (const range &c : cases) {
        parse("VARIABLES u\n" + std::string(c.script));
        EXPECT_EQ(record().start_time, c.start) << c.script;
        EXPECT_EQ(record().end_time, c.end) << c.script;
        EXPECT_EQ(record().select.deltat, c.step) << c.script;
        EXPECT_EQ(record().timedep, 1) << c.script;
        EXPECT_EQ(declared_of(*reader).range_complete, 1) << c.script;
    }
}

TEST_F(time_range, HaltLimitAndCriticalTimes) {
    // HALT with a plain number sets halt_step and leaves the condition null. The commas between
    // critical times are optional, so "1, 2 3" gives three, counted from 1.
    parse("VARIABLES u\nTIME 0 TO 1 HALT 1e-6 LIMIT = 0.5 CRITICAL 1, 2 3");
    EXPECT_EQ(record().halt_step, 1e-6);
    EXPECT_EQ(record().step_limit, 0.5);
    ASSERT_EQ(record().critical_times.length(), 3);
    EXPECT_EQ(record().critical_times[1], 1);
    EXPECT_EQ(record().critical_times[2], 2);
    EXPECT_EQ(record().critical_times[3], 3);
    EXPECT_EQ(record().halt_condition, nullptr);

    // A comparison is a condition; the later one replaces the earlier.
    parse("VARIABLES u\nTIME 0 TO 1 HALT u > 1 HALT u < 2 AND u > 0");
    // With a condition in force the numeric limit reads -1. The AND at the root shows that the
    // second HALT's tree is the one kept, since the first was a bare comparison.
    EXPECT_EQ(record().halt_step, -1);
    ASSERT_NE(record().halt_condition, nullptr);
    EXPECT_TRUE(record().halt_condition->is(treeops::logand));
}

TEST_F(time_range, RefusedRanges) {
    struct refused {
        const char *script;
        const char *error;
    } cases[] = {
        {"TIME 0 TO 10\nTIME 1 TO 2", "TIME RANGE DUPLICATION @3:7"},
        {"TIME 1 TO 0", "TIME RANGE ENDS BEFORE ITS START @2:12"},
        {"TIME FROM 2 TO 3 BY 0.1 TO 1.5", "TIME RANGE ENDS BEFORE ITS START @2:31"},
        {"TIME 0 TO 10 BY u", "A Constant value is required @2:18"},
        {"TIME 0 TO 1 CRITICAL 0.5, u", "A Constant value is required @2:28"},
        {"DEFINITIONS s = STAGED(1, 2)\nTIME 0 TO 10",
         "Staged Problems Cannot Be Time Dependent. @3:13"},
    };
    for (const refused &c : cases) {
        rt_exception e = raised([&] { parse("VARIABLES u\n" + std::string(c.script)); });
        EXPECT_EQ(report(e), c.error) << c.script;
    }
}

// A range read before the coordinates are built does not count: the end of the script then
// finds no range.
TEST_F(time_range, RangeBeforeTheCoordinatesIsNotKept) {
    parse("TIME 0 TO 1\nVARIABLES u");
    EXPECT_EQ(declared_of(*reader).range_complete, 0);
    EXPECT_EQ(record().timedep, 1);
    // The same range after VARIABLES counts, and a DEFINITIONS section following it does not undo
    // that.
    parse("VARIABLES u\nTIME 0 TO 1\nDEFINITIONS k = 1");
    EXPECT_EQ(declared_of(*reader).range_complete, 1);
}

} // namespace
