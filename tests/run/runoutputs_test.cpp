/*
 * Checks what a run leaves on disk, and how its plots are assigned to panes, by comparing the
 * results with text and numbers worked out here. Some tests drive a solver thread: write the
 * script, call runjob, wait until the thread is idle again, then close it and wait for its end.
 * Others fill a pderec by hand and call the control functions on it directly, with no thread at
 * all. The thread's clock is fixed and moves only through clock_offset, which is why whole log
 * lines can be compared exactly. Output is read back only once its writer has closed or flushed
 * it.
 */
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bfilio.h"
#include "graphics/drawing.h"
#include "graphics/plotwindowrec.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "plots/drawings/plotviews3d.h"
#include "run/run_fixture.h"
#include "run/runfixture.h"
#include "run/shell.h"

using namespace runtest;

namespace {

// The line of 64 equal signs that stands above and below the debug file's header.
const std::string rule(64, '=');

class RunOutputs : public RunFolder {
protected:
    std::unique_ptr<PDEThread> make(const std::string &file, const std::string &text) {
        write_file(path(file), text);
        return make_thread(file);
    }
};

// Little-endian reads of the stored-plot file, independent of the writer.
struct reader {
    std::string bytes;
    size_t at = 0;
    // Reads n bytes, lowest first, with n at most 4 since the result has 32 bits: D2 04 00 00
    // gives 0x4D2, which is 1234. bytes.at throws past the end, so a file that is too short fails
    // the test.
    uint32_t u(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint32_t(uint8_t(bytes.at(at + i))) << (8 * i);
        at += n;
        return v;
    }
    // The cast restores the sign: -7 is stored as F9 FF FF FF, read as 4294967289 and turned back
    // into -7.
    int32_t i32() { return int32_t(u(4)); }
    // Needs a loop of its own because u holds only 32 bits. The bit pattern is then copied
    // unchanged into the double, so values can be compared for exact equality.
    double f64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= uint64_t(uint8_t(bytes.at(at + i))) << (8 * i);
        at += 8;
        double d;
        memcpy(&d, &v, 8);
        return d;
    }
    // A string is stored as a two-byte length followed by that many characters, with no
    // terminator.
    std::string counted() {
        uint32_t n = u(2);
        std::string s = bytes.substr(at, n);
        at += n;
        return s;
    }
};

TEST_F(RunOutputs, RunLogAndDebugHeaderLineForLine) {
    runlink::switches sw;
    sw.parse_only = true;
    runlink::set_switches(sw);
    auto t = make("job.pde", "");
    t->runjob(0);
    // The thread may also be idle before it has taken up the job, so the test waits for the
    // problem record as well.
    ASSERT_TRUE(eventually([&] { return t->state.load() == pdeidle && t->problem; }));
    // Must fall between the parse and the close: START keeps 14:05:09, while END is stamped 3725
    // seconds later, at 15:07:14.
    clock_offset = 3725; // 1 h 2 min 5 s later
    t->close();
    ASSERT_TRUE(t->wait(QDeadlineTimer(5000)));
    std::string log = read_file(path("job.log"));
    EXPECT_EQ(log, std::string(runlink::banner()) +
                       "\n(Times listed are wall-clock times, not charged CPU).\n"
                       "\nSTART " +
                       dir +
                       "job.pde  14:05:09 3/7/26\n"
                       " +01:02:05| END 15:07:14 3/7/26\n");
    t.reset();
    std::string debug = read_file(path("job.dbg"));
    std::string header = "\n" + rule + "\n===  " + runlink::banner() + "  " + runlink::notice() +
                         "\n===  " + dir + "job.pde 14:05:09 3/7/26\n" + rule + "\n";
    // Only the start of the file is compared, so whatever the run adds below the header does not
    // matter here.
    EXPECT_EQ(debug.substr(0, header.size()), header) << debug;
}

TEST_F(RunOutputs, SecondRunReplacesTheLogAndAddsADebugHeader) {
    runlink::switches sw;
    sw.parse_only = true;
    runlink::set_switches(sw);
    auto t = make("job.pde", "");
    // Counts the header lines that name the script. The banner line also begins with the three
    // signs but is not followed by the folder, so each run adds one to the count.
    auto headers = [&] {
        std::string debug = read_file(path("job.dbg"));
        int n = 0;
        for (size_t at = debug.find("===  " + dir); at != std::string::npos;
             at = debug.find("===  " + dir, at + 1))
            ++n;
        return n;
    };
    for (int run = 1; run <= 2; ++run) {
        t->runjob(0);
        // Idle alone cannot tell the second run's end from the first's; the header count shows
        // that this run has really begun.
        ASSERT_TRUE(eventually([&] { return headers() == run && t->state.load() == pdeidle; }));
    }
    t->close();
    ASSERT_TRUE(t->wait(QDeadlineTimer(5000)));
    std::string log = read_file(path("job.log"));
    // The first and last START coincide, so the first run's entry is gone from the log.
    EXPECT_EQ(log.find("START"), log.rfind("START")) << log;
    t.reset();
    std::string debug = read_file(path("job.dbg"));
    size_t first = debug.find("===  " + dir + "job.pde");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(debug.find("===  " + dir + "job.pde", first + 1), std::string::npos);
}

TEST_F(RunOutputs, LogLinesCarryTheElapsedTimeSinceTheParse) {
    auto t = make("job.pde", "");
    t->open_logfile();
    // No script is parsed here, so the start of the elapsed time is set by hand.
    t->now(t->start_stamp);
    // 172861 seconds, which the log shows as 48:01:01 instead of starting again after a day.
    clock_offset = 2 * 86400 + 61; // days count as 24 hours each
    t->log_elapsed_time("solve", "\n");
    t->log_report("done\n");
    // With neither a label nor an ending, only the time stamp is written, and the line stays open.
    t->log_elapsed_time(nullptr, nullptr);
    // The log is still open in the thread, so its buffer is flushed before the file is read
    // through another stream.
    fflush(t->run_log);
    std::string log = read_file(path("job.log"));
    std::string tail = " +48:01:01| solve\n +48:01:01| done\n +48:01:01| ";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    t->close();
    t->wait();
}

TEST_F(RunOutputs, StoredPlotHeaderAndGroupReadBackFieldByField) {
    pderec p(nullptr, bstring("job"), bstring(dir.c_str()), 1, false);
    bfilio out;
    ASSERT_TRUE(out.openput(32768, path("job.pg6").c_str()));
    p.plot_stream = &out;
    p.header.assign("job.pde  14:05:09 3/7/26");
    p.stage = 1;
    p.stage_count = 3;
    p.timedep = 1;
    p.select.hardmonitor = 1;
    p.monitors.append(1);
    p.monitors.append(2);
    p.plots.append(3);
    p.plots.append(4);
    p.plots.append(5);
    control::initialize_plots(&p);
    EXPECT_EQ(p.plot_count, 5);
    // With HARDMONITOR on, the two monitors are stored along with the three plots: 2 + 3 = 5
    // groups.
    EXPECT_EQ(p.groups, 5);
    // These values are set after the file header has been written, so they can reach the file only
    // through put_group. Its argument, 4, comes back as the group's plot count.
    p.nodes = 1234;
    p.cells = -7;
    p.rms_error = 1.25e-3;
    p.time = 0.5;
    p.cycle = 42;
    p.stage = 2;
    p.regrids = 3;
    p.put_group(4);
    out.closeput();

    reader r{read_file(path("job.pg6"))};
    EXPECT_EQ(r.counted(), runlink::name_and_version());
    EXPECT_EQ(r.counted(), "job.pde  14:05:09 3/7/26");
    EXPECT_EQ(r.u(2), 5u); // groups
    EXPECT_EQ(r.u(2), 0u); // modes
    EXPECT_EQ(r.u(2), 1u); // time-dependent
    EXPECT_EQ(r.u(2), 3u); // stages
    EXPECT_EQ(r.u(2), 0u); // reserved
    EXPECT_EQ(r.i32(), 1234);
    EXPECT_EQ(r.i32(), -7);
    EXPECT_EQ(r.f64(), 1.25e-3);
    EXPECT_EQ(r.f64(), 0.5);
    EXPECT_EQ(r.i32(), 42);
    EXPECT_EQ(r.i32(), 0); // elapsed: no thread
    EXPECT_EQ(r.u(2), 2u); // stage
    EXPECT_EQ(r.u(2), 3u); // regrids
    EXPECT_EQ(r.u(2), 4u); // plots
    EXPECT_EQ(r.u(2), 0u); // extra
    // Every byte has been accounted for, so nothing follows the group.
    EXPECT_EQ(r.at, r.bytes.size());
}

TEST_F(RunOutputs, PlotGroupsAndPanes) {
    struct row {
        bool eigen, hardmonitor;
        int32_t groups;
        std::vector<int> monitor_panes, plot_panes;
    };
    // In an eigenvalue run pane 1 belongs to both lists. The two monitors and that pane take 1 to
    // 3, the three plots move on to 4 to 6, and the groups come to 3 + 1 = 4.
    const row rows[] = {
        {false, false, 3, {1, 2}, {3, 4, 5}},
        {false, true, 5, {1, 2}, {3, 4, 5}},
        {true, false, 4, {1, 2, 3}, {1, 4, 5, 6}},
        {true, true, 4, {1, 2, 3}, {1, 4, 5, 6}}, // HARDMONITOR is switched off
    };
    for (const row &c : rows) {
        pderec p(nullptr, bstring("job"), bstring(dir.c_str()), 2, false);
        p.eigen = c.eigen;
        p.select.hardmonitor = c.hardmonitor;
        p.monitors.append(1);
        p.monitors.append(2);
        for (uint16_t i = 3; i <= 5; ++i)
            p.plots.append(i);
        control::initialize_plots(&p);
        EXPECT_EQ(p.groups, c.groups);
        ASSERT_EQ(p.monitor_panes.length(), int32_t(c.monitor_panes.size()));
        // The record's pane lists count from 1, the expected vectors from 0.
        for (size_t i = 0; i < c.monitor_panes.size(); ++i)
            EXPECT_EQ(p.monitor_panes[int32_t(i + 1)], c.monitor_panes[i]);
        ASSERT_EQ(p.plot_panes.length(), int32_t(c.plot_panes.size()));
        for (size_t i = 0; i < c.plot_panes.size(); ++i)
            EXPECT_EQ(p.plot_panes[int32_t(i + 1)], c.plot_panes[i]);
        if (c.eigen) {
            EXPECT_EQ(p.select.hardmonitor, 0);
        }
    }
}

// A run with a plot panel binds the status drawing to the panel's pane 0 when its plots are
// set up, before its mesh is built, and a 3D status view then marks that pane as one to turn;
// a run without a panel draws no status pictures.
TEST_F(RunOutputs, TheStatusPaneOfARunWithAPanel) {
    // Offers a window for pane 0 alone and keeps a list of the calls to set_rotatable, so that the
    // test can check their number as well as their arguments.
    struct pane_shell : headless_shell {
        plotwindowrec window;
        std::vector<std::tuple<PDEPanel *, int32_t, bool>> marks;
        plotwindowrec *plotwindow(PDEPanel *, int32_t pane) override {
            return pane == 0 ? &window : nullptr;
        }
        void set_rotatable(PDEPanel *panel, int32_t pane, bool rotatable) override {
            marks.push_back({panel, pane, rotatable});
        }
    } stand_in;
    shell::attach(&stand_in);
    {
        pderec silent(nullptr, bstring("job"), bstring(dir.c_str()), 1, false);
        control::initialize_plots(&silent);
        EXPECT_FALSE(silent.drawings[0]);
    }
    PDEPanel *const panel = reinterpret_cast<PDEPanel *>(0x40);
    {
        pderec p(nullptr, bstring("job"), bstring(dir.c_str()), 1, false);
        p.plot_panel = panel;
        control::initialize_plots(&p);
        ASSERT_TRUE(p.drawings[0]);
        EXPECT_EQ(p.drawings[0]->window, &stand_in.window);
        compmesh solid(&p, basisfun::tet4);
        meshtest::build_tet4(solid, 1);
        solid.find_bounds();
        doplot::status_mesh(p, solid, 3, "Final 3D Mesh", 0, 0, 1, 0);
        EXPECT_EQ(stand_in.marks,
                  (std::vector<std::tuple<PDEPanel *, int32_t, bool>>{{panel, 0, true}}));
    }
    // The attached shell is a local object of this test, so the pointer to it is cleared before
    // the object goes out of scope.
    shell::attach(nullptr);
}

TEST_F(RunOutputs, EigenvalueListForThreeModes) {
    pderec p(nullptr, bstring("job"), bstring(dir.c_str()), 1, false);
    p.header.assign("job.pde  14:05:09 3/7/26");
    p.eigenvalues.resize(3, 3);
    p.eigenvalues[1] = 1.5;
    p.eigenvalues[2] = -2.25e-7;
    p.eigenvalues[3] = 123456789.125;
    control::eig_write(&p);
    std::string expected = "job.pde  14:05:09 3/7/26\n\nEIGENVALUES\n";
    // The numbers go through the program's own formatter with the same settings, so this test pins
    // the layout of the lines, not the digits of a value.
    for (int i = 1; i <= 3; ++i) {
        bstring value;
        format_number(value, p.eigenvalues[i], 10, false, false);
        char line[64];
        snprintf(line, sizeof line, "%4d: %s\n", i, value.text);
        expected += line;
    }
    EXPECT_EQ(read_file(path("job.eig")), expected);
    // Spells out the width of four for the mode number, independently of the format string above.
    EXPECT_NE(expected.find("   1: "), std::string::npos);
    EXPECT_FALSE(run_test::temporary_left(path("job.eig")));
}

// A write that cannot be done is a run error that names the file, and nothing that looks
// like a finished output is left behind.
TEST_F(RunOutputs, FailedWritesAreRunErrorsNamingTheFile) {
    {
        pderec p(nullptr, bstring("job"), bstring((dir + "missing/").c_str()), 1, false);
        p.eigenvalues.resize(1, 1);
        try {
            control::eig_write(&p);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception &e) {
            EXPECT_EQ(e.kind, rt_error);
            EXPECT_NE(std::string(e.message).find("Can't open Eigenvalue File\n" + dir +
                                                  "missing/job.eig"),
                      std::string::npos)
                << e.message;
        }
    }
    {
        // A folder in the way of the finished list.
        ASSERT_EQ(mkdir(path("job.eig").c_str(), 0755), 0);
        pderec p(nullptr, bstring("job"), bstring(dir.c_str()), 1, false);
        p.eigenvalues.resize(1, 1);
        // A file cannot take the place of a folder with the same name, so the list cannot reach
        // its final name. The next check makes sure that no temporary file stays behind either.
        EXPECT_THROW(control::eig_write(&p), rt_exception);
        EXPECT_FALSE(run_test::temporary_left(path("job.eig")));
    }
}

TEST_F(RunOutputs, UnwritableLogOrPlotFileEndsTheRunWithTheFileNamed) {
    struct row {
        const char *in_the_way;
        std::string message;
    };
    const row rows[] = {
        {"job.log", "Can't Open Log File\n" + dir + "job.log"},
        {"job.pg6", "Create: " + dir + "job.pg6"},
    };
    for (const row &c : rows) {
        ASSERT_EQ(mkdir(path(c.in_the_way).c_str(), 0755), 0);
        auto t = make("job.pde", "");
        // The counter is shared by all solver threads of the process, so only its growth during
        // this run counts.
        int32_t before = PDEThread::failures();
        t->runjob(0);
        ASSERT_TRUE(eventually([&] { return PDEThread::failures() == before + 1; }));
        // Waited for after the failure count, since an idle state on its own could date from
        // before the run began.
        ASSERT_TRUE(eventually([&] { return t->state.load() == pdeidle; }));
        EXPECT_EQ(solves.load(), 0);
        EXPECT_TRUE(t->failed.load());
        t->close();
        t->wait();
        t.reset();
        // Both files are searched because the message cannot be in job.log when a folder stands in
        // its place.
        std::string written = read_file(path("job.dbg")) + read_file(path("job.log"));
        EXPECT_NE(written.find(c.message), std::string::npos) << written;
        // The obstacle is removed so that the next row meets only its own.
        rmdir(path(c.in_the_way).c_str());
    }
}

} // namespace
