/*
 * Feeds made-up argument lists to ccontrol::get_params and checks what it leaves behind: the file
 * name and its length, the globals in the namespace cmdline and the text in the log. The lists go
 * through read_args, which builds the argv, and current_flags gathers eight of the globals into
 * one value that can be compared at once. Because globals outlive a test, the fixture zeroes four
 * of them before and after each one. The last two tests leave the command line aside and check
 * process::format_hms and process::fp_precision.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baselib/runtime/dialog.h"
#include "baselib/text/bstring.h"
#include "run/cmdline.h"
#include "run/trvnmain.h"
#include "run_fixture.h"

namespace {

struct flags {
    // The order is that of the braces in current_flags and in the tables of expected values, so a
    // new field must be added at the same place in all of them.
    int named_file, run, view, dxf, minimised, quit_at_end, parse_only, html_dump;
    bool operator==(const flags &) const = default;
};

flags current_flags() {
    using namespace cmdline;
    return {named_file, run, view, dxf, minimised, quit_at_end, parse_only, html_dump};
}

// Reads an argument list (the program's name is added) and returns the file name.
std::string read_args(std::vector<std::string> args, uint16_t *length = nullptr) {
    // The name goes in before the pointers are taken: a later insert could move the strings and
    // leave argv pointing at old memory. The count passed on includes the name but not the closing
    // null.
    args.insert(args.begin(), "tervane");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    bstring name;
    uint16_t n = ccontrol::get_params(name, static_cast<int32_t>(args.size()), argv.data());
    if (length) *length = n;
    return name.text ? name.text : "";
}

class CmdlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A reading does not clear the DXF flag, so a test that sets it would change the result of
        // the next one.
        cmdline::dxf = 0;
        cmdline::tab_width = 0;
        cmdline::threads = 0;
        cmdline::fault_rate = 0;
        log.start();
    }
    void TearDown() override {
        log.stop();
        cmdline::dxf = 0;
        cmdline::tab_width = 0;
        cmdline::threads = 0;
        cmdline::fault_rate = 0;
    }
    run_test::log_capture log;
};

TEST_F(CmdlineTest, SwitchesSetTheirFlagsInOrder) {
    // The last of two contrary switches wins: -E after -R clears run, while -R after -E sets it.
    // In the same way b.pde replaces a.pde.
    const struct {
        std::vector<std::string> args;
        flags expected;
        std::string file;
    } cases[] = {
        {{}, {0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {{"heat"}, {1, 0, 0, 0, 0, 0, 0, 0}, "heat"},
        {{"-R", "heat"}, {1, 1, 0, 0, 0, 0, 0, 0}, "heat"},
        {{"-E", "-R", "heat"}, {1, 1, 0, 0, 0, 0, 0, 0}, "heat"},
        {{"-R", "-E", "heat"}, {1, 0, 0, 0, 0, 0, 0, 0}, "heat"},
        {{"-q"}, {0, 1, 0, 0, 1, 1, 0, 0}, ""},
        {{"-M", "-X", "-H"}, {0, 0, 0, 0, 1, 1, 0, 1}, ""},
        {{"-V", "a.pg6"}, {1, 0, 1, 0, 0, 0, 0, 0}, "a.pg6"},
        {{"old.PG5.pde"}, {1, 0, 1, 0, 0, 0, 0, 0}, "old.PG5.pde"},
        {{"run.pgx"}, {1, 0, 1, 0, 0, 0, 0, 0}, "run.pgx"},
        {{"a.pde", "b.pde"}, {1, 0, 0, 0, 0, 0, 0, 0}, "b.pde"},
        {{"-P"}, {0, 0, 0, 0, 0, 0, 1, 0}, ""},
        {{"-p"}, {0, 0, 0, 0, 0, 0, 1, 0}, ""},
        {{"-Px"}, {0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {{"-", "-W anything", "-Y", "-Z"}, {0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {{"-D", "plan"}, {1, 0, 0, 1, 0, 0, 0, 0}, "plan"},
    };
    for (const auto &c : cases) {
        // Flags left over from an earlier reading are cleared (all but the DXF flag).
        cmdline::named_file = cmdline::run = cmdline::view = cmdline::minimised = 1;
        cmdline::quit_at_end = cmdline::parse_only = cmdline::html_dump = 1;
        cmdline::dxf = 0;
        uint16_t length = 99;
        EXPECT_EQ(read_args(c.args, &length), c.file) << ::testing::PrintToString(c.args);
        EXPECT_EQ(length, c.file.size());
        EXPECT_TRUE(current_flags() == c.expected) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(log.text(), "");
}

TEST_F(CmdlineTest, TheSilentSwitchAlsoRunsMinimisedAndQuits) {
    EXPECT_EQ(read_args({"-s", "heat.pde"}), "heat.pde");
    EXPECT_TRUE(silentmode);
    EXPECT_TRUE((current_flags() == flags{1, 1, 0, 0, 1, 1, 0, 0}));
    // Every reading starts quiet again.
    read_args({"heat.pde"});
    EXPECT_FALSE(silentmode);
}

TEST_F(CmdlineTest, NumbersOfSwitches) {
    // A missing or zero number gives a tab width of 4, and -Tx, which has no number, leaves the 4
    // that -T4 set before it.
    const struct {
        std::vector<std::string> args;
        int32_t tab_width, threads, fault_rate;
    } cases[] = {
        {{"-u"}, 4, 0, 0},         {{"-U8"}, 8, 0, 0},   {{"-U0"}, 4, 0, 0},   {{"-T4"}, 0, 4, 0},
        {{"-T4", "-Tx"}, 0, 4, 0}, {{"-T-2"}, 0, -2, 0}, {{"-B30"}, 0, 0, 30}, {{"-b"}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        cmdline::tab_width = cmdline::threads = cmdline::fault_rate = 0;
        read_args(c.args);
        EXPECT_EQ(cmdline::tab_width, c.tab_width) << ::testing::PrintToString(c.args);
        EXPECT_EQ(cmdline::threads, c.threads) << ::testing::PrintToString(c.args);
        EXPECT_EQ(cmdline::fault_rate, c.fault_rate) << ::testing::PrintToString(c.args);
    }
}

TEST_F(CmdlineTest, AnUnknownSwitchIsReportedOnceAndReadingGoesOn) {
    EXPECT_EQ(read_args({"-K", "-R", "heat.pde"}), "heat.pde");
    EXPECT_EQ(log.text(), "Tervane: Invalid Switch\n");
    EXPECT_EQ(cmdline::run, 1);
}

TEST_F(CmdlineTest, AnOverlongNameIsCutToWhatAStringHolds) {
    std::string name(70000, 'a');
    uint16_t length = 0;
    EXPECT_EQ(read_args({name}, &length).size(), size_t(bstring::max_length - 4));
    EXPECT_EQ(length, bstring::max_length - 4);
    EXPECT_EQ(cmdline::named_file, 1);
}

TEST(FormatHms, HoursOnlyWhenThereAreAny) {
    // The minutes get a leading zero only after an hour: 65 is 1:05, but 3725 = 3600 + 2 * 60 + 5
    // is 1:02:05. The largest uint32_t leaves 1695 seconds after 1193046 hours, which is 28:15.
    const struct {
        uint32_t seconds;
        const char *text;
    } cases[] = {
        {0, "0:00"},
        {65, "1:05"},
        {3599, "59:59"},
        {3600, "1:00:00"},
        {3725, "1:02:05"},
        {360000, "100:00:00"},
        {4294967295u, "1193046:28:15"},
    };
    for (const auto &c : cases) {
        bstring text;
        process::format_hms(text, c.seconds);
        EXPECT_STREQ(text.text, c.text) << c.seconds;
    }
}

TEST(FpPrecision, ReportsTheUnitRoundoffOfDoubles) {
    FILE *saved = default_debug_stream;
    run_test::log_capture capture;
    capture.start();
    // The stream is a global, so it points at the captured log just for the call and is then put
    // back for the tests that follow.
    default_debug_stream = current_context()->log;
    process::fp_precision();
    default_debug_stream = saved;
    EXPECT_EQ(capture.text(), "FP precision=2.22045e-16\n");
}

} // namespace
