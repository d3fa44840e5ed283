// The program itself, started as a process with its home in a fresh folder. Every start is
// silent (-S): a message box would wait for a user that a test does not have.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "program_fixture.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"

namespace {

using run_test::read_file;
using run_test::write_file;

struct outcome {
    int status = -1; // the exit code; -1 when the program did not end by itself
    std::string ini, dbg;
    std::string err; // what it wrote to standard error
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        user = home.path + "/tervane6user";
        ini = user + "/tervane6.ini";
    }

    // Starts the program in the home folder with the arguments and waits for it (at most
    // 60 seconds, then it is killed). `changes` alters its environment: "NAME=value" sets a
    // variable, a bare "NAME" takes it out.
    outcome start(std::vector<std::string> args, const std::vector<std::string> &changes = {}) {
        outcome out;
        run_test::launch how;
        how.errors = "stderr.txt";
        how.environment = changes;
        const pid_t pid = run_test::start_program(home.path, std::move(args), how);
        if (pid < 0) return out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        for (;;) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the program did not end";
                return out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (WIFEXITED(status)) out.status = WEXITSTATUS(status);
        out.ini = read_file(ini);
        out.dbg = read_file(user + "/tervane6.dbg");
        out.err = read_file(home.path + "/stderr.txt");
        return out;
    }

    void preferences(const std::string &text) {
        mkdir(user.c_str(), 0755);
        write_file(ini, text);
    }

    static bool holds(const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    }

    run_test::temp_folder home;
    std::string user, ini;
};

TEST_F(ProgramTest, NoFileEndsWith99AndLeavesThePreferences) {
    outcome out = start({"-S"});
    EXPECT_EQ(out.status, 99);
    EXPECT_TRUE(holds(out.ini, "[THREADS] 1\n")) << out.ini;
    EXPECT_TRUE(holds(out.ini, "[DIR] \"\"\n")) << out.ini;
    EXPECT_TRUE(holds(out.dbg, "Error: File '' Does not exist!\n")) << out.dbg;
    struct stat st;
    ASSERT_EQ(stat(user.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(ProgramTest, AMissingScriptIsNamedWithItsExtension) {
    outcome out = start({"-S", "nowhere"});
    EXPECT_EQ(out.status, 99);
    EXPECT_TRUE(holds(out.dbg, "Error: File 'nowhere.pde' Does not exist!\n")) << out.dbg;
    // No run log is written for a file that is not there: the terminal is told, in the words
    // of the desktop's box.
    EXPECT_EQ(out.err, "Error: File 'nowhere.pde' Does not exist!\n");
    out = start({"-S", "-V", "plots"});
    EXPECT_TRUE(holds(out.dbg, "Error: File 'plots.pg6' Does not exist!\n")) << out.dbg;
    EXPECT_EQ(out.err, "Error: File 'plots.pg6' Does not exist!\n");
    out = start({"-S", "-D", "PLAN.DXF"});
    EXPECT_TRUE(holds(out.dbg, "Error: File 'PLAN.DXF' Does not exist!\n")) << out.dbg;
    EXPECT_EQ(out.err, "Error: File 'PLAN.DXF' Does not exist!\n");
}

TEST_F(ProgramTest, TheCommandLineThreadCountIsKept) {
    const struct {
        const char *file;
        std::vector<std::string> args;
        const char *written;
    } cases[] = {
        {nullptr, {"-T4", "-S"}, "[THREADS] 4\n"},
        {nullptr, {"-T20", "-S"}, "[THREADS] 8\n"},
        {"[THREADS] 3", {"-T0", "-S"}, "[THREADS] 3\n"},
        {"[THREADS] 3", {"-T-2", "-S"}, "[THREADS] 3\n"},
        {"[THREADS] 0", {"-S"}, "[THREADS] 1\n"},
        {"[THREADS] -3", {"-S"}, "[THREADS] 1\n"},
        {"[THREADS] 12", {"-S"}, "[THREADS] 8\n"},
    };
    for (const auto &c : cases) {
        if (c.file) preferences(c.file);
        outcome out = start(c.args);
        EXPECT_EQ(out.status, 99);
        EXPECT_TRUE(holds(out.ini, c.written)) << ::testing::PrintToString(c.args) << out.ini;
    }
}

TEST_F(ProgramTest, AnEmptyPreferencesFileIsReportedAndRewritten) {
    preferences("");
    outcome out = start({"-S"});
    EXPECT_EQ(out.status, 99);
    EXPECT_TRUE(holds(out.dbg, "Error: Preference File \"" + ini +
                                   "\" is Corrupt (err=ffff).\nIt will be discarded.\n"))
        << out.dbg;
    EXPECT_TRUE(holds(out.ini, "[THREADS] 1\n")) << out.ini;
}

TEST_F(ProgramTest, PreferencesAreReadAndWrittenBack) {
    preferences("[threads] 2.9 [WINDOW] 1 2 3 4 [WINDOW] 5 6 7 8 [FOO] 1 \"x\"");
    outcome out = start({"-S"});
    EXPECT_EQ(out.status, 99);
    EXPECT_TRUE(holds(out.ini, "[THREADS] 2\n")) << out.ini;
    EXPECT_TRUE(holds(out.ini, "[WINDOW] 5 6 7 8\n")) << out.ini;
    EXPECT_FALSE(holds(out.ini, "FOO")) << out.ini;
    EXPECT_FALSE(holds(out.dbg, "Corrupt")) << out.dbg;
}

TEST_F(ProgramTest, AnOverlongNameIsReportedMissing) {
    outcome out = start({"-S", std::string(70000, 'x')});
    EXPECT_EQ(out.status, 99);
    EXPECT_TRUE(holds(out.dbg, "Error: File 'xxxxxxxx")) << out.dbg.substr(0, 200);
}

TEST_F(ProgramTest, ASilentRunOfABrokenScriptExitsWithOne) {
    write_file(home.path + "/bad.pde", "= = =\n");
    outcome out = start({"-S", "bad"});
    EXPECT_EQ(out.status, 1);
    std::string log = read_file(home.path + "/bad.log");
    EXPECT_TRUE(holds(log, "START " + home.path + "/bad.pde")) << log;
    EXPECT_TRUE(holds(log, "***** Line 1 Col 2:\n")) << log;
}

// A minimised start that quits at the end (-Q) shows its window, runs the script, closes
// every page through the close-all task and ends with the run's status: 0 for a run that
// went through (an empty batch list), 1 for one that failed. It ended with a memory fault.
TEST_F(ProgramTest, QuitAtTheEndEndsWithTheRunsStatus) {
    const struct {
        const char *script;
        int status;
    } cases[] = {{"BATCH\n", 0}, {"= = =\n", 1}};
    for (const auto &c : cases) {
        write_file(home.path + "/job.pde", c.script);
        outcome out = start({"-Q", "job.pde"});
        EXPECT_EQ(out.status, c.status) << c.script;
        std::string log = read_file(home.path + "/job.log");
        EXPECT_TRUE(holds(log, "START " + home.path + "/job.pde")) << log;
        EXPECT_TRUE(holds(log, "| END ")) << log;
    }
}

// Without a runtime folder named, the program takes one of its own in the temporary folder,
// for the user alone, and the toolkit has nothing to warn of; one the user names is kept, and a
// folder of that name that others may enter is not taken.
TEST_F(ProgramTest, ARunWithoutARuntimeFolderTakesAPrivateOneQuietly) {
    write_file(home.path + "/job.pde", "BATCH\n");
    const std::string temp = home.path + "/temp";
    mkdir(temp.c_str(), 0755);
    const std::string own = temp + "/tervane-runtime-" + std::to_string(getuid());
    const std::string named = home.path + "/named";
    mkdir(named.c_str(), 0700);
    auto mode_of = [](const std::string &path) {
        struct stat info;
        return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? info.st_mode & 07777 : 0u;
    };
    for (int pass = 0; pass < 2; ++pass) {
        // Made on the first start, taken as it is on the second.
        outcome out = start({"-S", "job.pde"}, {"XDG_RUNTIME_DIR", "TMPDIR=" + temp});
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_FALSE(holds(out.err, "XDG_RUNTIME_DIR")) << out.err;
        EXPECT_EQ(mode_of(own), 0700u);
    }
    rmdir(own.c_str());
    outcome out = start({"-S", "job.pde"}, {"XDG_RUNTIME_DIR=" + named, "TMPDIR=" + temp});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_FALSE(holds(out.err, "XDG_RUNTIME_DIR")) << out.err;
    EXPECT_EQ(mode_of(own), 0u);
    mkdir(own.c_str(), 0755);
    chmod(own.c_str(), 0755);
    out = start({"-S", "job.pde"}, {"XDG_RUNTIME_DIR", "TMPDIR=" + temp});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(mode_of(own), 0755u);
}

// A start that nobody watches ends by itself: a silent one that opens a stored-plot file or a
// script it does not run, and a minimised one that names no file where no screen could show
// its message box (the message goes to standard error instead).
TEST_F(ProgramTest, StartsThatNobodyWatchesEndByThemselves) {
    write_file(home.path + "/view.pg6", "not plots at all");
    write_file(home.path + "/job.pde", "BATCH\n");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *err;
    } cases[] = {
        // A stored-plot file is read through as the viewer would: these bytes are no plots.
        {{"-S", "view.pg6"}, 1, "GARBLED PLOTFILE"},
        {{"-S", "-V", "view"}, 1, "GARBLED PLOTFILE"},
        {{"-S", "-E", "job.pde"}, 0, ""},
        {{"-Q"}, 99, "Error: File '' Does not exist!\n"},
        {{"-Q", "missing"}, 99, "Error: File 'missing.pde' Does not exist!\n"},
    };
    for (const auto &c : cases) {
        outcome out = start(c.args);
        EXPECT_EQ(out.status, c.status) << ::testing::PrintToString(c.args);
        if (*c.err) {
            EXPECT_TRUE(holds(out.err, c.err)) << out.err;
            EXPECT_TRUE(holds(out.dbg, c.err)) << out.dbg;
        }
    }
    // The script was opened, not run.
    EXPECT_FALSE(std::ifstream(home.path + "/job.log").good());
}

// A stored-plot file that a run wrote reads through whole; the same file with a few bytes
// more, which no run writes (too few for a group record, or a group record of no nodes), is
// damaged: the silent view says so, and how many groups before the damage the viewer shows.
TEST_F(ProgramTest, AStoredPlotFileWithBytesAfterItsLastGroupIsDamaged) {
    write_file(home.path + "/job.pde",
               "TITLE 'Plots'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n"
               "  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
               "PLOTS\n  CONTOUR(u)\nEND\n");
    ASSERT_EQ(start({"-S", "job.pde"}).status, 0) << read_file(home.path + "/job.log");
    const std::string whole = read_file(home.path + "/job.pg6");
    ASSERT_GT(whole.size(), 100u);
    outcome out = start({"-S", "-V", "job"});
    EXPECT_EQ(out.status, 0) << out.err;
    for (const std::string &tail :
         {std::string("\x01"), std::string(3, '\x7f'), std::string(4, '\0')}) {
        write_file(home.path + "/job.pg6", whole + tail);
        out = start({"-S", "-V", "job"});
        EXPECT_EQ(out.status, 1) << tail.size() << " bytes";
        EXPECT_TRUE(holds(out.err, "Error: GARBLED PLOTFILE\n1 whole group before the damage\n"))
            << out.err;
    }
}

// A stored-plot file refused by the reader is bad input, not a failure inside the program:
// the silent view names the fault alone, without the advice to send in the script. Damaged
// bytes, and a good file whose identity names version 7.
TEST_F(ProgramTest, ARefusedStoredPlotFileIsNoInternalFailure) {
    write_file(home.path + "/job.pde",
               "TITLE 'Plots'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n"
               "  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
               "PLOTS\n  CONTOUR(u)\nEND\n");
    ASSERT_EQ(start({"-S", "job.pde"}).status, 0) << read_file(home.path + "/job.log");
    std::string later = read_file(home.path + "/job.pg6");
    const size_t version = later.find("Tervane 6");
    ASSERT_NE(version, std::string::npos);
    later[version + 8] = '7';
    const struct {
        std::string bytes, err;
    } cases[] = {
        {"not plots at all", "bad.pg6: Error: GARBLED PLOTFILE\n"},
        {later, "bad.pg6: Error: Unsupported File Type\n"},
    };
    for (const auto &c : cases) {
        write_file(home.path + "/bad.pg6", c.bytes);
        outcome out = start({"-S", "-V", "bad.pg6"});
        EXPECT_EQ(out.status, 1) << c.err;
        EXPECT_EQ(out.err, c.err);
        EXPECT_EQ(out.dbg.find("internal processing error"), std::string::npos) << out.dbg;
    }
}

// The drawing's groups, one code and one value a line each.
std::string drawing_text() {
    std::string text;
    auto g = [&text](int code, const std::string &value) {
        text += std::to_string(code) + "\n" + value + "\n";
    };
    g(0, "SECTION");
    g(2, "TABLES");
    g(0, "TABLE");
    g(2, "LAYER");
    g(70, "2");
    for (const char *layer : {"0", "PLATE"}) {
        g(0, "LAYER");
        g(2, layer);
        g(70, "0");
    }
    g(0, "ENDTAB");
    g(0, "ENDSEC");
    g(0, "SECTION");
    g(2, "ENTITIES");
    // A bottom line, a half circle up the right side as a polyline bulge, a top line and a
    // quarter arc on from its end.
    for (const auto &line : {std::pair{std::pair{0, 0}, std::pair{4, 0}},
                             std::pair{std::pair{4, 2}, std::pair{1, 2}}}) {
        g(0, "LINE");
        g(8, "PLATE");
        g(10, std::to_string(line.first.first));
        g(20, std::to_string(line.first.second));
        g(11, std::to_string(line.second.first));
        g(21, std::to_string(line.second.second));
    }
    g(0, "LWPOLYLINE");
    g(8, "PLATE");
    g(90, "2");
    g(10, "4");
    g(20, "0");
    g(42, "1");
    g(10, "4");
    g(20, "2");
    g(0, "ARC");
    g(8, "PLATE");
    g(10, "1");
    g(20, "0");
    g(40, "2");
    g(50, "90");
    g(51, "180");
    g(0, "ENDSEC");
    g(0, "EOF");
    return text;
}

void pass_up(parse_pde &, parsevalue *) {}

// -D hands the drawing to the converter, which writes the script beside it; the page then
// opens that script (and runs it when asked). The script reads back through the reader.
TEST_F(ProgramTest, ADrawingOnTheCommandLineBecomesAScriptBesideIt) {
    write_file(home.path + "/plan.dxf", drawing_text());
    outcome out = start({"-S", "-E", "-D", "plan"});
    EXPECT_EQ(out.status, 0);
    std::string script = read_file(home.path + "/plan.pde");
    EXPECT_EQ(script, "BOUNDARIES\n"
                      "  REGION 1 'PLATE'\n"
                      "    start(0,0)\n"
                      "    line to (4,0)\n"
                      "    arc(center=4,1) angle=180\n"
                      "    line to (1,2)\n"
                      "    arc(center=1,0) angle=90\n");

    std::vector<pde_handler> saved(pde_action_count + 1);
    for (int32_t code = 1; code <= pde_action_count; ++code)
        saved[code] = set_pde_handler(code, pass_up);
    {
        parse_pde reader(nullptr);
        ASSERT_TRUE(reader.initialize((home.path + "/plan.pde").c_str(), nullptr));
        reader.scopes->nest();
        reader.files.reset(nullptr);
        EXPECT_NO_THROW(reader.parse()) << script;
    }
    for (int32_t code = 1; code <= pde_action_count; ++code)
        set_pde_handler(code, saved[code]);

    // Run at once, the page reads the script, not the drawing.
    std::remove((home.path + "/plan.pde").c_str());
    out = start({"-S", "-D", "plan.dxf"});
    EXPECT_NE(out.status, -1);
    EXPECT_EQ(read_file(home.path + "/plan.pde"), script);
    std::string log = read_file(home.path + "/plan.log");
    EXPECT_TRUE(holds(log, "START " + home.path + "/plan.pde")) << log;
    EXPECT_FALSE(holds(log, "<integer>")) << log;
}

// A drawing whose conversion fails (a point without its y group) ends the silent start with
// exit status 1 and the reason in the log beside the script and on standard error; the part of
// the drawing that was read is written for the user to mend, but no run of it starts. A
// closed outline is written with CLOSE, which the reader takes without the notice FINISH gets,
// so a converted drawing runs on its first start.
TEST_F(ProgramTest, AFailedDrawingConversionIsReportedAndNotRun) {
    std::string drawing = drawing_text();
    const std::string y = "\n21\n0\n";
    const size_t at = drawing.find(y);
    ASSERT_NE(at, std::string::npos);
    drawing.replace(at, y.size(), "\n");
    write_file(home.path + "/plan.dxf", drawing);
    outcome out = start({"-S", "-D", "plan.dxf"});
    EXPECT_EQ(out.status, 1);
    const std::string log = read_file(home.path + "/plan.log");
    for (const std::string &text : {log, out.err}) {
        EXPECT_TRUE(holds(text, "DXF Conversion Failed!\nInvalid Y-coord code\nat line ")) << text;
        EXPECT_FALSE(holds(text, "START ")) << text;
    }

    // The drawing's layer table, then a unit square drawn as one closed polyline on PLATE
    // with its condition beside the bottom, and the script's texts on layer 0.
    std::string box = drawing_text();
    box.resize(box.find("2\nENTITIES\n") + 11);
    auto g = [&box](int code, const std::string &value) {
        box += std::to_string(code) + "\n" + value + "\n";
    };
    auto text = [&g](double y, const std::string &line, const char *layer = "0") {
        g(0, "TEXT");
        g(8, layer);
        g(10, "0.5");
        g(20, std::to_string(y));
        g(40, "0.1");
        g(1, line);
    };
    text(5, "TITLE 'Box'");
    text(4, "VARIABLES u");
    text(3, "EQUATIONS div(grad(u)) + 1 = 0");
    text(-1, "PLOTS");
    text(-2, "SUMMARY PRINT REPORT integral(1) AS 'area'");
    text(-3, "END");
    text(0.05, "VALUE(u) = 0", "PLATE");
    g(0, "LWPOLYLINE");
    g(8, "PLATE");
    g(90, "4");
    g(70, "1");
    for (const auto &[x, y] : std::vector<std::pair<const char *, const char *>>{
             {"0", "0"}, {"1", "0"}, {"1", "1"}, {"0", "1"}}) {
        g(10, x);
        g(20, y);
    }
    g(0, "ENDSEC");
    g(0, "EOF");
    write_file(home.path + "/box.dxf", box);
    out = start({"-S", "-D", "box.dxf"});
    EXPECT_EQ(out.status, 0) << read_file(home.path + "/box.log");
    EXPECT_TRUE(holds(read_file(home.path + "/box.pde"), "    line to close\n"));
    EXPECT_TRUE(holds(read_file(home.path + "/box.p01"), "\n area= 1\n"))
        << read_file(home.path + "/box.p01");
}

// A silent batch run: each item runs in its own page, one after another, into the master's
// log; the failing item's error stands in its own part of that log and the exit status says
// that an item failed.
TEST_F(ProgramTest, ABatchListRunsItsItemsInOrder) {
    write_file(home.path + "/a.pde", "TITLE 'a'\nEND\n");
    write_file(home.path + "/b.pde", "TITLE 'b' = =\nEND\n");
    write_file(home.path + "/c.pde", "TITLE 'c'\nEND\n");
    write_file(home.path + "/list.pde", "BATCH 'a' 'b' 'c' DELAY 0\n");
    outcome out = start({"-S", "list.pde"});
    EXPECT_EQ(out.status, 1);
    std::string log = read_file(home.path + "/list.log");
    size_t a = log.find("\nSTART " + home.path + "/a.pde  ");
    size_t b = log.find("\nSTART " + home.path + "/b.pde  ");
    size_t c = log.find("\nSTART " + home.path + "/c.pde  ");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    ASSERT_NE(c, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    size_t failure = log.find("***** Line 1 Col 12:\nTervane grammar does not allow '<equal>'");
    EXPECT_GT(failure, b) << log;
    EXPECT_LT(failure, c) << log;
    for (const char *item : {"a", "b", "c"})
        EXPECT_FALSE(std::ifstream(home.path + "/" + item + ".log").good()) << item;
}

TEST_F(ProgramTest, AnUnknownSwitchIsReportedAndTheStartGoesOn) {
    outcome out = start({"-K", "-S"});
    EXPECT_EQ(out.status, 99);
    EXPECT_TRUE(holds(out.dbg, "Invalid Switch")) << out.dbg;
}

} // namespace
