/*
 * Checks what the reader demands when a script reaches END or runs out of text: boundaries, a time
 * range where the problem depends on time, and closed REPEAT loops. The fixture switches on the
 * real end checks and passes each text on unchanged, so every row must bring its own END or go
 * without on purpose.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/domain/geometryfixture.h"

namespace {

using geometrytest::report;

// Three corners, so three edges with the closing one; the edge counts below rest on this.
const char *const square = "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (0,1) TO CLOSE\n";

class script_end : public geometrytest::geometry {
protected:
    void SetUp() override {
        geometry::SetUp();
        real_ends();
    }
    // The text as it stands, without an END added.
    void parse_as_is(const std::string &text) {
        // The old reader goes first, because it was given a record to fill, and only then is the
        // problem replaced.
        reader.reset();
        problem = std::make_unique<scripttest::script_problem>(folder.path() + "/");
        read_anew("e.pde", text, &record());
    }
};

TEST_F(script_end, EndChecks) {
    // Missing sections are reported just behind the first END, an open REPEAT behind its own
    // header. A region holding only node points has no outline and counts as no boundaries.
    struct ending {
        const char *text;
        const char *error; // null: accepted
    } cases[] = {
        {"VARIABLES u\nTIME 0 TO 1\nEND\n", "No BOUNDARIES Specified @3:4"},
        {"COORDINATES cartesian2 TIME('t')\nVARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO "
         "(1,0) TO CLOSE\nEND",
         "No Time Range Has been Specified @4:4"},
        {"VARIABLES u\nEQUATIONS dt(u) = div(grad(u))\nTIME 0 TO 1\nBOUNDARIES REGION 1 "
         "START(0,0) LINE TO (1,0) TO CLOSE\nEND",
         nullptr},
        {"BOUNDARIES REGION 1 NODE POINT (0,0) NODE POINT (1,1)\nEND",
         "No BOUNDARIES Specified @2:4"},
        {"VARIABLES u\n", "No BOUNDARIES Specified @2:4"},
        {"VARIABLES u\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO CLOSE\nREPEAT i = 1 TO "
         "3\nEND",
         "Unclosed REPEAT loop @3:18"},
        {"VARIABLES u\nEND END\nEND", "No BOUNDARIES Specified @2:4"},
    };
    for (const ending &c : cases) {
        std::string text = c.text;
        if (text == "VARIABLES u\n") text += "END";
        if (!c.error) {
            EXPECT_NO_THROW(parse_as_is(text)) << c.text;
            continue;
        }
        rt_exception e = raised([&] { parse_as_is(text); });
        EXPECT_EQ(e.kind, rt_script) << c.text;
        EXPECT_EQ(report(e), c.error) << c.text;
    }
}

TEST_F(script_end, TheWordEndAndWhatMayFollowIt) {
    for (const char *end : {"END", "END END", "END\nEND\nEND", "END .", "END stray", "END 1.5"}) {
        EXPECT_NO_THROW(parse_as_is(std::string("VARIABLES u\n") + square + end)) << end;
        EXPECT_EQ(dom().edge_list.count, 3) << end;
    }
    // A REPEAT closed before END passes.
    EXPECT_NO_THROW(parse_as_is("VARIABLES u\nBOUNDARIES REGION 1 START(0,0) REPEAT i = 1 TO 2 "
                                "LINE TO (i, i*i) ENDREPEAT LINE TO CLOSE\nEND"));
    // The loop adds (1,1) and (2,4), and the closing line makes the third edge.
    EXPECT_EQ(dom().edge_list.count, 3);
}

// A script that runs out before END is cut off: so the run is told.
TEST_F(script_end, TextEndingWithoutEnd) {
    rt_exception e = raised([&] { parse_as_is(std::string("VARIABLES u\n") + square); });
    // The second line has 62 characters and a line break, so column 64 lies just past both.
    EXPECT_EQ(report(e), "Unexpected End of File @2:64");
    // A reader not asked for END takes the text as it is, without the end checks.
    std::string path = folder.write("open.pde", "VARIABLES u\n");
    reader = std::make_unique<parse_pde>(nullptr);
    ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
    reader->scopes->nest();
    EXPECT_NO_THROW(reader->parse());
}

} // namespace
