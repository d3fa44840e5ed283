/*
 * Tests the problem record and the run control steps that fill it in: defaults, derived sizes,
 * aliases, header, status lines, interrupts and pauses. The steps depend on order: preset clears
 * what a script would set, the test then plays the script by assigning fields, and sizes derives
 * the rest from them. Tests that need a clock, a log, an interrupt word or a worker count make a
 * solver thread and tie the record to it; the others use a record without a thread. A test that
 * makes a thread closes it and waits for it before returning.
 */
#include <memory>
#include <string>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "run/runfixture.h"

using namespace runtest;

namespace {

class ProblemRecord : public RunFolder {
protected:
    // The null first argument leaves the record without a thread, which is enough for tests that
    // use no clock, log or interrupt word.
    std::unique_ptr<pderec> record(int32_t stage = 1) {
        return std::make_unique<pderec>(nullptr, bstring("job"), bstring(dir.c_str()), stage,
                                        false);
    }
    // The report table counts from 1 to length inclusive. A line without text becomes an empty
    // string, so it still takes its place in a comparison.
    static std::vector<std::string> labels(const pderec &p) {
        std::vector<std::string> out;
        for (int32_t i = 1; i <= p.report_labels.length; ++i)
            out.push_back(p.report_labels.data[i].text ? p.report_labels.data[i].text : "");
        return out;
    }
};

TEST_F(ProblemRecord, ConstructionGivesTheFixedStartingValues) {
    auto p = record(3);
    EXPECT_EQ(p->stage, 3);
    EXPECT_EQ(std::string(p->name.text), "job");
    // Placeholder numbers run one ahead of the index: entry 0 ends in XB1 and entry 11 in XB12.
    EXPECT_EQ(std::string(p->placeholder[0].text), "--------XB1");
    EXPECT_EQ(std::string(p->placeholder[11].text), "--------XB12");
    const int32_t frames[6] = {3, 5, 3, 3, 5, 5};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p->styles[i].tick_style, frames[i]);
        EXPECT_EQ(p->styles[i].textsize[0], 35);
        EXPECT_EQ(p->styles[i].textsize[1], 42);
    }
    EXPECT_EQ(p->fault_injection, 1);
    EXPECT_EQ(p->dimension, 0);
}

TEST_F(ProblemRecord, ReleasingTheRecordReturnsTheThreadsByteTotal) {
    // The total belongs to the calling thread's context, so both readings are taken on this
    // thread, the second after the inner scope has destroyed the record.
    uint64_t before = current_context()->bytes_in_use;
    {
        auto p = record();
        // The difference is cast to signed so that a drop shows as negative instead of a huge
        // unsigned number.
        EXPECT_GT(int64_t(current_context()->bytes_in_use - before), 0);
        p->eigenvalues.resize(50, 50);
        p->monitors.append(1);
        p->dimension = 2;
        p->field_vars = 6;
        p->constraints = 3;
        control::preset(p.get());
        // Preset has put the dimension back to 0, so it is given again before sizes, which derives
        // its defaults from it.
        p->dimension = 2;
        p->constraints = 3;
        control::sizes(p.get());
        p->ss_status();
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

TEST_F(ProblemRecord, PresetGivesEveryParseTheSameDefaults) {
    runlink::switches sw;
    sw.threads = 4;
    // The switches are set before the thread and the preset, since the worker count of 4 checked
    // below comes from them.
    runlink::set_switches(sw);
    auto t = make_thread("job.pde");
    pderec p(t.get(), bstring("job"), bstring(dir.c_str()), 1, false);
    // What a first parse left behind.
    p.eigen = p.timedep = 1;
    p.dimension = 3;
    p.field_vars = 7;
    p.select.ngrid = 40;
    p.select.autostage = 0;
    p.select.order = 3;
    p.alias[3].assign("TT");
    p.rms_error = 0.25;
    p.squeeze = 1;
    p.next_stage = 1;
    // Preset must wipe the earlier parse: ngrid 40 returns to 0, which leaves sizes free to choose
    // it, and order 3 returns to 2.
    control::preset(&p);
    EXPECT_EQ(p.eigen, 0);
    EXPECT_EQ(p.timedep, 0);
    EXPECT_EQ(p.dimension, 0);
    EXPECT_EQ(p.field_vars, 0);
    EXPECT_EQ(p.select.ngrid, 0);
    EXPECT_EQ(p.select.order, 2);
    EXPECT_EQ(p.select.autostage, 1);
    EXPECT_EQ(p.alias[3].length, 0);
    EXPECT_EQ(p.rms_error, 1.0);
    EXPECT_EQ(p.max_error, 1.0);
    EXPECT_EQ(p.solution_basis, 5);
    EXPECT_EQ(p.squeeze, 0);
    EXPECT_EQ(p.next_stage, 1); // stays set within one record
    EXPECT_EQ(t->worker_count, 4);
    // The thread is asked to end and then waited for, so it no longer runs when the record,
    // declared after it, is destroyed ahead of it.
    t->close();
    t->wait();
}

TEST_F(ProblemRecord, SizesDerivesTheDefaultsFromTheScript) {
    // Dimension and order go in; the other columns are the expected results. In 2D, order 0 gives
    // solution basis 4 and order 3 gives 6, while the geometry basis stays 4: it does not follow
    // the order.
    struct row {
        int32_t dimension, order, ngrid, basis, geometry;
        double grow2;
    };
    const row rows[] = {
        {1, 0, 100, 1, 1, 0.3},
        {2, 0, 15, 4, 4, 0.3},
        {2, 3, 15, 6, 4, 0.3},
        {3, 2, 10, 9, 8, 0.25},
    };
    for (const row &c : rows) {
        // A fresh record for each row keeps values derived for one dimension out of the next.
        auto p = record();
        control::preset(p.get());
        p->dimension = c.dimension;
        p->select.order = c.order;
        control::sizes(p.get());
        EXPECT_EQ(p->select.ngrid, c.ngrid) << c.dimension;
        EXPECT_EQ(p->solution_basis, c.basis) << c.dimension << " " << c.order;
        EXPECT_EQ(p->geometry_basis, c.geometry);
        EXPECT_EQ(p->select.grow2, c.grow2);
        EXPECT_EQ(p->select.aspect, 2.0);
        EXPECT_EQ(p->select.gridarc, 30.0);
        EXPECT_EQ(p->select.status_window, 200);
        EXPECT_EQ(p->select.overshoot, 0.0005);
        EXPECT_EQ(p->select.changelim, 0.5); // the preset -1 asks for the steady default
    }
    // The script's own values stand; negative ones ask for the derived default.
    auto p = record();
    // Preset comes before the script's values; run after them it would clear the 40 given for
    // ngrid.
    control::preset(p.get());
    p->dimension = 2;
    p->select.ngrid = 40;
    p->select.mergerr = -1;
    p->select.curvature = -1;
    p->select.changelim = -1;
    p->select.degradecg = -1;
    control::sizes(p.get());
    EXPECT_EQ(p->select.ngrid, 40);
    EXPECT_EQ(p->select.mergerr, 0.01);
    EXPECT_EQ(p->select.curvature, 30.0);
    EXPECT_EQ(p->select.changelim, 0.5);
    EXPECT_EQ(p->select.degradecg, 0.0005);
    // Centre of a triangle.
    EXPECT_DOUBLE_EQ(p->centre[0] + p->centre[1] + p->centre[2], 1.0);
}

TEST_F(ProblemRecord, EigenvalueSubspaceAndSqueeze) {
    struct row {
        int32_t modes, subspace, expected;
    };
    // Without a subspace the results fit the smaller of twice the modes and the modes plus 8: 5
    // modes give min(10, 13) = 10, 20 modes give min(40, 28) = 28. A given subspace of 7 is kept.
    for (const row &c : {row{5, 0, 10}, row{20, 0, 28}, row{5, 7, 7}}) {
        auto p = record();
        control::preset(p.get());
        p->dimension = 2;
        p->eigen = 1;
        p->select.modes = c.modes;
        p->select.subspace = c.subspace;
        control::sizes(p.get());
        EXPECT_EQ(p->subspace, c.expected) << c.modes;
        EXPECT_EQ(p->eigenvalues.length(), c.modes);
        // An eigenvalue problem gets a much tighter overshoot than the 0.0005 the other problems
        // derive.
        EXPECT_EQ(p->select.overshoot, 1e-6);
    }
    struct sq {
        int32_t vars, select, active;
    };
    // Left unset, squeeze follows the number of field variables: 6 turn it on, 4 do not. An
    // explicit choice wins both ways, off with 6 variables and on with just 1.
    for (const sq &c : {sq{6, select_unset, 1}, sq{4, select_unset, 0}, sq{6, select_off, 0},
                        sq{1, select_on, 1}}) {
        auto p = record();
        control::preset(p.get());
        p->dimension = 2;
        p->field_vars = c.vars;
        p->select.squeeze = c.select;
        control::sizes(p.get());
        EXPECT_EQ(p->squeeze, c.active) << c.vars << " " << c.select;
    }
}

TEST_F(ProblemRecord, AliasesFillFromTheCoordinateNames) {
    auto p = record();
    for (const char *n : {"X", "Y", "Z", "T"})
        p->coord_names.append(n);
    // An alias that is already set must survive; only the empty ones take the coordinate name.
    p->alias[1].assign("height");
    control::aliases(p.get());
    EXPECT_EQ(std::string(p->alias[0].text), "X");
    EXPECT_EQ(std::string(p->alias[1].text), "height");
    EXPECT_EQ(std::string(p->alias[3].text), "T");
    auto staged = record();
    for (const char *n : {"X", "Y", "Z", "T"})
        staged->coord_names.append(n);
    // With more than one stage the fourth alias becomes STAGE in place of the time coordinate's
    // name.
    staged->stage_count = 3;
    control::aliases(staged.get());
    EXPECT_EQ(std::string(staged->alias[3].text), "STAGE");
}

TEST_F(ProblemRecord, HeaderLineAndTemporalErrorMark) {
    // The time stamp is read from the clock of the record's thread.
    auto t = make_thread("job.pde");
    auto p = std::make_unique<pderec>(t.get(), bstring("job"), bstring(dir.c_str()), 1, false);
    control::build_header(p.get());
    EXPECT_EQ(std::string(p->header.text), "job.pde  14:05:09 3/7/26");
    EXPECT_EQ(std::string(p->timestamp.text), "14:05:09 3/7/26");
    // The mark keeps the largest magnitude and its place. The first call stores 0.5 at (3, 4); the
    // second, 0.25, is smaller and changes neither.
    p->terr_mark(-0.5, 3, 4);
    p->terr_mark(0.25, 5, 6);
    EXPECT_EQ(p->max_terror, 0.5);
    EXPECT_EQ(p->terr_where[0], 3);
    EXPECT_EQ(p->terr_where[1], 4);
    // The record refers to its thread, so it is released while the thread still exists.
    p.reset();
    t->close();
    t->wait();
}

TEST_F(ProblemRecord, FontsByNumberAndByName) {
    auto p = record();
    // Each call is checked on a different style, so a change that reached only the first one would
    // be caught. Both names and the number 7 end at font 1, while 2 is kept.
    p->allfonts("times");
    EXPECT_EQ(p->styles[0].font, 1);
    p->allfonts("Helvetica");
    EXPECT_EQ(p->styles[5].font, 1);
    p->allfonts(7);
    EXPECT_EQ(p->styles[2].font, 1);
    p->allfonts(2);
    EXPECT_EQ(p->styles[4].font, 2);
    // The sizes of style 1 move from their starting 35 and 42 to 40 and 45, although the first
    // argument is 0, so that argument is not simply the index of the style to change.
    p->set_textsize(0, -3);
    EXPECT_EQ(p->styles[1].textsize[0], 40);
    EXPECT_EQ(p->styles[1].textsize[1], 45);
}

TEST_F(ProblemRecord, StatusLinesByRunKind) {
    auto t = make_thread("job.pde");
    pderec p(t.get(), bstring("job"), bstring(dir.c_str()), 2, false);
    // The run start is taken from the same stamp, so the elapsed time begins at 0:00 and later
    // depends on clock_offset alone.
    t->now(t->start_stamp);
    t->run_start = t->start_stamp.time;
    p.nodes = 500;
    p.nodes_at_limit = 1;
    p.field_vars = 2;
    p.global_vars = 1;
    p.constraints = 1;
    p.ss_status();
    EXPECT_EQ(labels(p),
              (std::vector<std::string>{"Elapsed Time", "Grid", "Nodes>Limit", "Cells", "Unknowns",
                                        "Mem(K)", "RMS Error", "Max Error", ""}));
    // 500 nodes times 2 field variables, plus 1 global variable and 1 constraint, make 1002
    // unknowns.
    EXPECT_EQ(std::string(p.report_values.data[p.lines.unknowns].text), "1002");
    EXPECT_EQ(std::string(p.report_values.data[p.lines.elapsed].text), "0:00");
    p.stage_count = 3;
    p.select.resolve = 1;
    p.eqset = -1;
    p.nodes = 10;
    p.nodes_at_limit = 0;
    p.ss_status();
    EXPECT_EQ(labels(p), (std::vector<std::string>{"Elapsed Time", "Stage", "Grid", "Nodes",
                                                   "Cells", "Unknowns", "Mem(K)", "RMS Error",
                                                   "Max Error", "Resolve Error", "Final set"}));
    // Look up row numbers in p.lines after the latest status call: the added Stage line has moved
    // Grid and all that follows down by one.
    EXPECT_EQ(std::string(p.report_values.data[p.lines.stage].text), "2");
    p.eqset = 2;
    p.tr_status();
    EXPECT_EQ(labels(p),
              (std::vector<std::string>{"Elapsed Time", "Cycle", "Time", "Dt", "Nodes", "Cells",
                                        "Unknowns", "Mem(K)", "RMS XError", "Max XError",
                                        "RMS TError", "Max TError", "PDE set"}));
    // The eigenvalue layout shows neither a stage nor an equation set, though stage_count is still
    // 3 and eqset still 2.
    p.eig_status();
    EXPECT_EQ(labels(p),
              (std::vector<std::string>{"Elapsed Time", "Grid", "Nodes", "Cells", "Unknowns",
                                        "Mem(K)", "RMS Error", "Max Error", "Mode"}));
    // Elapsed time: minutes below an hour, hours from one on; at most one update a second.
    clock_offset = 59 * 60 + 7;
    p.show_elapsed_time(p.lines.elapsed);
    EXPECT_EQ(std::string(p.report_values.data[p.lines.elapsed].text), "59:07");
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds; minutes get a leading zero once hours are
    // shown.
    clock_offset = 3725;
    p.show_elapsed_time(p.lines.elapsed);
    EXPECT_EQ(std::string(p.report_values.data[p.lines.elapsed].text), "1:02:05");
    // The clock has not moved since the last update, so the marker text must survive the next
    // call.
    p.report_text(p.lines.elapsed, "x");
    p.show_elapsed_time(p.lines.elapsed);
    EXPECT_EQ(std::string(p.report_values.data[p.lines.elapsed].text), "x");
    t->close();
    t->wait();
}

TEST_F(ProblemRecord, InterruptTestTurnsRequestsIntoExceptions) {
    auto t = make_thread("job.pde");
    pderec p(t.get(), bstring("job"), bstring(dir.c_str()), 1, false);
    struct row {
        int32_t word, kind;
    };
    for (const row &c : {row{interrupt_break, rt_error}, row{interrupt_close, rt_close},
                         row{interrupt_end, rt_end_run}}) {
        // The request is only a word in the thread; test_interrupt, called here on the test's own
        // thread, turns it into an exception of the matching kind.
        t->request(c.word);
        try {
            p.test_interrupt();
            ADD_FAILURE() << c.word;
        } catch (const rt_exception &e) {
            EXPECT_EQ(e.kind, c.kind);
        }
        // The word is cleared as the exception is thrown. Left set, the call after the loop would
        // throw again.
        EXPECT_EQ(t->interrupt->load(), 0);
    }
    p.test_interrupt(); // nothing asked: returns
    // A pause holds the solver until the word changes.
    t->request(interrupt_pause);
    // A second thread has to lift the pause, because this one is blocked inside test_interrupt.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        t->request(interrupt_none);
    });
    auto start = std::chrono::steady_clock::now();
    p.test_interrupt();
    release.join();
    // The clock is read after the helper has started its 250 ms sleep, so the measured wait can
    // fall a little short; 200 ms leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    t->close();
    t->wait();
}

TEST_F(ProblemRecord, SilentPauseLogsAndEndsTheRunWhenItMayNotGoOn) {
    runlink::switches sw;
    sw.silent = true;
    runlink::set_switches(sw);
    auto t = make_thread("job.pde");
    t->open_logfile();
    pderec p(t.get(), bstring("job"), bstring(dir.c_str()), 1, false);
    // The second argument says whether the run may go on. With true the message is only logged;
    // with false it is also left pending in this thread's trace table, and the run ends at a later
    // traced call.
    p.pause_quit("Final Mesh", true);
    TBtable *table = current_context()->trace;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->pending, 0);
    p.pause_quit("COMPLETED 3D MESH", false);
    EXPECT_EQ(table->pending, 1);
    EXPECT_EQ(table->pending_message, "COMPLETED 3D MESH");
    // The pending end belongs to the test's own thread, so it is cleared before another traced
    // call here can act on it.
    table->clear_pending();
    // The log is read back by name through another stream, so buffered text must reach the file
    // first.
    fflush(t->run_log);
    std::string log = read_file(path("job.log"));
    EXPECT_NE(log.find("| Final Mesh\n"), std::string::npos) << log;
    EXPECT_NE(log.find("| COMPLETED 3D MESH\n"), std::string::npos) << log;
    t->close();
    t->wait();
}

TEST_F(ProblemRecord, EquationSetAndNonlinearity) {
    auto p = record();
    nvector set;
    set.append(2);
    set.append(3);
    // The result tells whether the set is to be solved as nonlinear. The stored set counts from 1,
    // so entry 2 is the second one appended, 3.
    EXPECT_FALSE(p->set_eqset(set));
    EXPECT_EQ(p->eqset_vars.length(), 2);
    EXPECT_EQ(p->eqset_vars[2], 3);
    // Same record and same set: only the nonlinear selector has changed, so it alone turns the
    // answer to true.
    p->select.nonlinear = 1;
    EXPECT_TRUE(p->set_eqset(set));
}

} // namespace
