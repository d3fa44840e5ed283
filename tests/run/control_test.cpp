/*
 * Runs small scripts through a PDEThread and checks the outcome from outside: the log, the debug
 * and eigenvalue files, the count of solves and the state of the thread. Most tests go through
 * run, which writes job.pde, starts it, waits for the idle page, closes the thread and returns the
 * log. Two drive the thread themselves, because they need its live problem record or a run that
 * fails on opening. The last one calls functions of control on a record of its own, without a
 * thread.
 */
#include <memory>

#include "expr/trees/idrec.h"
#include "run/runfixture.h"

using namespace runtest;

namespace {

class RunStages : public RunFolder {
protected:
    // Runs the script to its end (the page idle again) and gives its log.
    std::string run(const std::string &text) {
        write_file(path("job.pde"), text);
        auto t = make_thread("job.pde");
        t->runjob(0);
        EXPECT_TRUE(eventually([&] { return t->state.load() == pdeidle && t->problem; }));
        failed = t->failed.load();
        // An idle thread does not end by itself, so close comes before wait, and the log is read
        // only when the thread can no longer write to it.
        t->close();
        t->wait();
        return read_file(path("job.log"));
    }
    static int count(const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    bool failed = false;
};

TEST_F(RunStages, StagesOnOneMeshParseOnce) {
    std::string log = run("STAGES 3");
    EXPECT_EQ(count(log, "\nSTART "), 1) << log;
    EXPECT_EQ(solves.load(), 3);
    size_t s1 = log.find("| END STAGE 1\n");
    size_t s3 = log.find("| END STAGE 3\n");
    size_t done = log.find("| --DONE-- 14:05:09 3/7/26\n");
    ASSERT_NE(s1, std::string::npos) << log;
    ASSERT_NE(s3, std::string::npos) << log;
    EXPECT_LT(s1, s3);
    EXPECT_LT(s3, done);
    // The first and the last place found are the same, so the later stages do not repeat the line.
    EXPECT_EQ(log.find("Using 1 Thread(s)\n"), log.rfind("Using 1 Thread(s)\n"));
    EXPECT_FALSE(failed);
}

TEST_F(RunStages, StagesWithStagedGeometryParseEveryStage) {
    std::string log = run("STAGES 3 STAGEGRID");
    EXPECT_EQ(count(log, "\nSTART "), 3) << log;
    EXPECT_EQ(count(log, "Using 1 Thread(s)\n"), 1) << log;
    EXPECT_EQ(count(log, "| END STAGE "), 3) << log;
    EXPECT_EQ(solves.load(), 3);
    std::string debug = read_file(path("job.dbg"));
    EXPECT_EQ(count(debug, "DO_NEXTSTAGE pde "), 3);
    EXPECT_NE(debug.find("  MAXSTAGE=3\n"), std::string::npos);
}

// The plot meshes of a stage are dropped when the next stage begins on the same mesh: no
// solve after the first finds its plot mesh still valid.
TEST_F(RunStages, NextStageDropsThePlotMeshes) {
    run("STAGES 3 PLOTMESH");
    EXPECT_EQ(solves.load(), 3);
    EXPECT_EQ(stale_plot_meshes.load(), 0);
    EXPECT_FALSE(failed);
}

// Each stage that parses the script again makes a new history record: the curves recorded
// in the stages before reach it, and the last stage's record holds every stage's values.
TEST_F(RunStages, StagedGeometryKeepsTheHistories) {
    write_file(path("job.pde"), "STAGES 3 STAGEGRID HISTORY");
    auto t = make_thread("job.pde");
    // A failed assertion returns early: the thread is closed on that path too, or its
    // destructor would wait for ever on a thread that idles.
    struct closer {
        PDEThread &thread;
        // closing is declared after t and so destroyed before it, which ends the thread before t's
        // own destructor runs.
        ~closer() {
            thread.close();
            thread.wait();
        }
    } closing{*t};
    t->runjob(0);
    ASSERT_TRUE(eventually([&] { return t->state.load() == pdeidle && t->problem; }));
    EXPECT_FALSE(t->failed.load());
    pderec &p = *t->problem;
    EXPECT_EQ(p.stage, 3);
    ASSERT_EQ(p.history_times.length(), 3);
    for (int32_t s = 1; s <= 3; ++s)
        EXPECT_EQ(p.history_times[s], s);
    ASSERT_EQ(p.plot_records.count, 1);
    const dvector3 &curves = p.plot_records[1].history_values;
    ASSERT_EQ(curves.count(), 2);
    for (int32_t k = 1; k <= 2; ++k) {
        ASSERT_EQ(curves[k].count(), 3);
        for (int32_t l = 1; l <= 3; ++l) {
            ASSERT_EQ(curves[k][l].length(), 3) << k << " " << l;
            // The value names its own place: stage 2, k = 1, l = 3 must hold 213. A value lost or
            // moved between stages or curves therefore shows as a wrong number.
            for (int32_t s = 1; s <= 3; ++s)
                EXPECT_EQ(curves[k][l][s], 100 * s + 10 * k + l) << k << " " << l;
        }
    }
}

TEST_F(RunStages, FinishStageEndsTheRunAfterTheCurrentStage) {
    std::string log = run("STAGES 3 STOP");
    // The stop lets the current stage finish: one solve is made and its END STAGE line written,
    // and the run still ends with --DONE--.
    EXPECT_EQ(solves.load(), 1);
    EXPECT_NE(log.find("| END STAGE 1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("END STAGE 2"), std::string::npos);
    EXPECT_NE(log.find("--DONE--"), std::string::npos);
    EXPECT_NE(log.find(" User Interrupt\n"), std::string::npos);
}

TEST_F(RunStages, TimeStepperStopWritesStopAndFinishes) {
    std::string log = run("TIME STAGES 2 HALTSTEP");
    size_t stop = log.find("| --STOP--\n");
    ASSERT_NE(stop, std::string::npos) << log;
    EXPECT_LT(stop, log.find("--DONE--"));
    EXPECT_EQ(log.find("END STAGE 2"), std::string::npos);
}

TEST_F(RunStages, EigenvalueRunWritesItsList) {
    run("EIGEN");
    std::string eig = read_file(path("job.eig"));
    EXPECT_EQ(eig.substr(0, 44), "job.pde  14:05:09 3/7/26\n\nEIGENVALUES\n   1: ");
    // Counts the lines of the list by the colon and space after each number; the colons in the
    // time have no space after them and do not count.
    EXPECT_EQ(count(eig, ": "), 3);
}

TEST_F(RunStages, ScriptThatCannotBeOpenedClosesTheRun) {
    write_file(path("job.pde"), "");
    auto t = make_thread("job.pde");
    // Removed between making the thread and starting the job, so that the failure comes from the
    // run itself.
    remove(path("job.pde").c_str());
    t->runjob(0);
    // Nothing calls close here: the thread must end by itself, and the limit keeps a failure from
    // hanging the test.
    ASSERT_TRUE(t->wait(QDeadlineTimer(5000)));
    EXPECT_EQ(t->state.load(), pdeclosed);
    EXPECT_TRUE(t->failed.load());
    std::string log = read_file(path("job.log"));
    EXPECT_NE(log.find("ERROR: Can't Open File: " + dir + "job.pde\n"), std::string::npos) << log;
}

TEST_F(RunStages, ParseOnlyStopsAfterTheParse) {
    runlink::switches sw;
    sw.parse_only = true;
    // The switches are set before run makes its thread, so that the whole run takes place under
    // them.
    runlink::set_switches(sw);
    std::string log = run("");
    EXPECT_EQ(solves.load(), 0);
    EXPECT_EQ(log.find("Using"), std::string::npos);
    EXPECT_FALSE(failed);
}

TEST_F(RunStages, MagicNamesAreFoundInTheNameTable) {
    pderec p(nullptr, bstring("job"), bstring(dir.c_str()), 1, false);
    SYMtable *scope = p.names.nest();
    bstring key("ERRLIM");
    auto *entry = new idrec(key, int(key.hash()));
    entry->code = 7;
    scope->insert(entry);
    EXPECT_EQ(control::find_magic(&p, "ERRLIM"), 7);
    // The same name with one letter more in front: the whole name has to match, and 0 means not
    // found.
    EXPECT_EQ(control::find_magic(&p, "TERRLIM"), 0);
    control::preset(&p);
    // After preset the table is back at depth 0, and the entry put into the nested scope can no
    // longer be found.
    EXPECT_EQ(p.names.depth, 0);
    EXPECT_EQ(control::find_magic(&p, "ERRLIM"), 0);
}

} // namespace
