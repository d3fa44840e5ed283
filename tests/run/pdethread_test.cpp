#include <memory>

#include "run/runfixture.h"

using namespace runtest;

namespace {

class PDEThreadTest : public RunFolder {
protected:
    std::unique_ptr<PDEThread> make(const std::string &file, const std::string &text) {
        write_file(path(file), text);
        return make_thread(file);
    }
    static void close_and_join(PDEThread &t) {
        t.close();
        ASSERT_TRUE(t.wait(QDeadlineTimer(5000)));
        EXPECT_EQ(t.state.load(), pdeclosed);
    }
    static bool idle_after_run(PDEThread &t) {
        return eventually([&] { return t.state.load() == pdeidle && t.problem; });
    }
};

TEST_F(PDEThreadTest, WaitsIdleUntilCommandedAndEndsWhenClosed) {
    auto t = make("job.pde", "");
    EXPECT_EQ(t->state.load(), pdeidle);
    EXPECT_EQ(t->name.text, std::string("job"));
    EXPECT_EQ(t->folder.text, dir);
    EXPECT_EQ(t->script_path.text, path("job.pde"));
    EXPECT_EQ(t->plot_path.text, path("job.pg6"));
    EXPECT_EQ(t->log_path.text, path("job.log"));
    EXPECT_EQ(t->interrupt->load(), 0);
    EXPECT_EQ(PDEThread::first(), t.get());
    close_and_join(*t);
    EXPECT_TRUE(t->finished.load());
    t.reset();
    // A page that never ran leaves no debug file behind.
    EXPECT_FALSE(std::ifstream(path("job.dbg")).good());
    EXPECT_EQ(PDEThread::first(), nullptr);
}

// Every solver thread says on the program's debug log that it started and what its doubles
// resolve.
TEST_F(PDEThreadTest, StartIsRecordedWithTheFloatingPointPrecision) {
    FILE *saved = default_debug_stream;
    FILE *capture = tmpfile();
    ASSERT_NE(capture, nullptr);
    default_debug_stream = capture;
    auto t = make("job.pde", "");
    default_debug_stream = saved;
    close_and_join(*t);
    t.reset();
    fflush(capture);
    rewind(capture);
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, capture))
        text += buffer;
    fclose(capture);
    EXPECT_NE(text.find("START THREAD"), std::string::npos) << text;
    EXPECT_NE(text.find(" job\nFP precision=2.22045e-16\n"), std::string::npos) << text;
}

TEST_F(PDEThreadTest, RunWalksTheStatesAndReturnsIdleKeepingTheRecord) {
    auto t = make("job.pde", "");
    t->runjob(0);
    ASSERT_TRUE(idle_after_run(*t));
    EXPECT_EQ(solves.load(), 1);
    EXPECT_FALSE(t->failed.load());
    EXPECT_EQ(t->problem->stage, 1);
    // The thread's record is run control's, with its domain and mesh.
    EXPECT_TRUE(t->problem->domain3);
    EXPECT_TRUE(t->problem->mesh);
    std::string log = read_file(path("job.log"));
    EXPECT_NE(log.find("\nSTART " + dir + "job.pde  14:05:09 3/7/26\n"), std::string::npos) << log;
    EXPECT_NE(log.find("--DONE-- 14:05:09 3/7/26\n"), std::string::npos) << log;
    // A second run deletes the first record and starts again from stage 1.
    pderec *first = t->problem;
    t->runjob(0);
    ASSERT_TRUE(eventually([&] { return solves.load() == 2 && t->state.load() == pdeidle; }));
    EXPECT_NE(t->problem, nullptr);
    (void)first;
    close_and_join(*t);
    std::string closed = read_file(path("job.log"));
    EXPECT_NE(closed.find("| END 14:05:09 3/7/26\n"), std::string::npos) << closed;
}

TEST_F(PDEThreadTest, MissingSubsystemEndsTheRunWithAnErrorNamingIt) {
    // A record without its formulation stands for a build without the equation analysis.
    struct without_analysis : fake_stages {
        int32_t grid2d(pderec *p) override {
            formulas *held = p->formulation;
            p->formulation = nullptr;
            try {
                run_stages::analyze(p);
            } catch (...) {
                p->formulation = held;
                throw;
            }
            p->formulation = held;
            return pdegridded;
        }
    } no_analysis;
    stages = &no_analysis;
    auto t = make("job.pde", "");
    int32_t before = PDEThread::failures();
    t->runjob(0);
    ASSERT_TRUE(idle_after_run(*t));
    EXPECT_TRUE(t->failed.load());
    EXPECT_EQ(PDEThread::failures(), before + 1);
    std::string log = read_file(path("job.log"));
    EXPECT_NE(
        log.find("***** Error: The equation analysis is not part of this build of the program."),
        std::string::npos)
        << log;
    close_and_join(*t);
}

TEST_F(PDEThreadTest, HaltEndsTheRunningStepAndTheThreadGoesIdle) {
    auto t = make("job.pde", "WAIT");
    t->runjob(0);
    ASSERT_TRUE(eventually([] { return waiting.load() == 1; }));
    t->request(interrupt_end);
    ASSERT_TRUE(idle_after_run(*t));
    EXPECT_EQ(t->interrupt->load(), 0);
    std::string log = read_file(path("job.log"));
    EXPECT_NE(log.find("Interrupt: Program Stopped by User!\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" User Interrupt\n"), std::string::npos) << log;
    close_and_join(*t);
}

TEST_F(PDEThreadTest, CloseDuringARunEndsTheThread) {
    auto t = make("job.pde", "WAIT");
    t->runjob(0);
    ASSERT_TRUE(eventually([] { return waiting.load() == 1; })) << read_file(path("job.log"));
    close_and_join(*t);
    EXPECT_EQ(t->problem, nullptr);
}

TEST_F(PDEThreadTest, PauseHoldsTheSolverUntilTheWordChanges) {
    auto t = make("job.pde", "WAIT");
    t->runjob(0);
    ASSERT_TRUE(eventually([] { return waiting.load() == 1; }));
    t->request(interrupt_pause);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(t->state.load(), pdeanalyzed);
    t->request(interrupt_break);
    ASSERT_TRUE(idle_after_run(*t));
    std::string log = read_file(path("job.log"));
    EXPECT_NE(log.find("***** INTERRUPT\n"), std::string::npos) << log;
    close_and_join(*t);
}

TEST_F(PDEThreadTest, StartHaltAndCloseRepeatedly) {
    for (int round = 0; round < 12; ++round) {
        auto t = make("job.pde", round % 2 ? "WAIT" : "");
        for (int run = 0; run < 3; ++run) {
            t->runjob(0);
            if (round % 2) {
                ASSERT_TRUE(eventually([&] { return waiting.load() > 0; }));
                waiting = 0;
                t->request(interrupt_end);
            }
            ASSERT_TRUE(eventually([&] { return t->state.load() == pdeidle; }));
        }
        if (round % 3 == 2) {
            // Close while a run is under way.
            t->runjob(0);
        }
        close_and_join(*t);
    }
}

TEST_F(PDEThreadTest, AFaultInTheSolverEndsTheRunWithItsName) {
    auto t = make("job.pde", "SEGV");
    t->runjob(0);
    ASSERT_TRUE(idle_after_run(*t));
    EXPECT_TRUE(t->failed.load());
    std::string log = read_file(path("job.log"));
    EXPECT_NE(log.find("| ***** Memory Protection Fault\n"), std::string::npos) << log;
    // The thread survives its fault and runs again.
    write_file(path("job.pde"), "");
    t->runjob(0);
    ASSERT_TRUE(eventually([] { return solves.load() == 1; }));
    close_and_join(*t);
}

TEST_F(PDEThreadTest, SecondSystemErrorClosesTheJob) {
    auto t = make("job.pde", "SYSERR");
    t->runjob(0);
    ASSERT_TRUE(idle_after_run(*t));
    EXPECT_EQ(t->system_errors, 1);
    t->runjob(0);
    ASSERT_TRUE(t->wait(QDeadlineTimer(5000)));
    EXPECT_EQ(t->state.load(), pdeclosed);
    EXPECT_EQ(t->system_errors, 2);
}

TEST_F(PDEThreadTest, ScriptErrorInteractiveKeepsThePageIdle) {
    auto t = make("job.pde", "ERROR");
    t->runjob(0);
    ASSERT_TRUE(idle_after_run(*t));
    EXPECT_EQ(t->pool, nullptr); // a parse that throws starts no service pool
    std::string log = read_file(path("job.log"));
    EXPECT_NE(log.find("***** Line 2 Col 3:\nUnexpected word ERROR\n"), std::string::npos) << log;
    close_and_join(*t);
}

// Where nobody can answer, a failure ends the run: the thread closes instead of idling.
TEST_F(PDEThreadTest, FailureInASilentRunClosesTheRun) {
    const char *scripts[] = {"ERROR", "FAIL"};
    for (const char *text : scripts) {
        runlink::switches sw;
        sw.silent = true;
        sw.quit_at_end = true;
        runlink::set_switches(sw);
        auto t = make("job.pde", text);
        int32_t before = PDEThread::failures();
        t->runjob(0);
        ASSERT_TRUE(t->wait(QDeadlineTimer(5000))) << text;
        EXPECT_EQ(t->state.load(), pdeclosed);
        EXPECT_TRUE(t->failed.load()) << text;
        EXPECT_EQ(PDEThread::failures(), before + 1);
        std::string log = read_file(path("job.log"));
        EXPECT_NE(log.find("| END 14:05:09 3/7/26\n"), std::string::npos) << log;
    }
}

// A silent run whose mesh check finds the mesh tangled cannot ask anyone: it ends at its next
// traced call, and its failure is what the check found. The run's log ended with "***** " and
// nothing after it, since the end came with no message.
TEST_F(PDEThreadTest, AFaultThatEndsASilentRunIsItsFailure) {
    struct tangled : fake_stages {
        int32_t grid2d(pderec *p) override {
            p->pause_quit("Cell 1 Is Inverted!\nMesh is tangled near (0.5,0)!", false);
            traced next("pdethread_test::after_the_check");
            return pdegridded;
        }
    } tangled_mesh;
    stages = &tangled_mesh;
    runlink::switches sw;
    sw.silent = true;
    sw.quit_at_end = true;
    runlink::set_switches(sw);
    auto t = make("job.pde", "");
    t->runjob(0);
    ASSERT_TRUE(t->wait(QDeadlineTimer(5000)));
    EXPECT_TRUE(t->failed.load());
    const std::string log = read_file(path("job.log"));
    EXPECT_NE(log.find("| ***** Cell 1 Is Inverted!\nMesh is tangled near (0.5,0)!\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("***** \n"), std::string::npos) << log;
}

TEST_F(PDEThreadTest, SilentRunThatSucceedsClosesWithoutFailure) {
    runlink::switches sw;
    sw.silent = true;
    sw.quit_at_end = true;
    runlink::set_switches(sw);
    auto t = make("job.pde", "");
    int32_t before = PDEThread::failures();
    t->runjob(0);
    ASSERT_TRUE(t->wait(QDeadlineTimer(5000)));
    EXPECT_FALSE(t->failed.load());
    EXPECT_EQ(PDEThread::failures(), before);
}

TEST_F(PDEThreadTest, BatchRunsItsScriptsInOrderIntoTheMastersLog) {
    write_file(path("a.pde"), "");
    write_file(path("b.pde"), "ERROR");
    write_file(path("c.pde"), "");
    auto t = make("list.pde", "BATCH a b missing c");
    t->runjob(0);
    ASSERT_TRUE(
        eventually([&] { return t->state.load() == pdeidle && t->batch_names.length == 0; }));
    EXPECT_EQ(solves.load(), 2);
    std::string log = read_file(path("list.log"));
    size_t a = log.find("START " + dir + "a.pde");
    size_t b = log.find("START " + dir + "b.pde");
    size_t c = log.find("START " + dir + "c.pde");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    ASSERT_NE(c, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // A missing item closes without a question, its failure named in the log; the list goes
    // on.
    EXPECT_NE(log.find("***** Can't Open File: " + dir + "missing.pde\n"), std::string::npos)
        << log;
    // The failing item is logged and closed; the list goes on to the next.
    EXPECT_NE(log.find("Unexpected word ERROR", b), std::string::npos);
    EXPECT_NE(log.find("Batch Done."), std::string::npos) << log;
    close_and_join(*t);
}

// The run of a batch list as the program makes it: the list read by the script reader
// itself, its items run by the stand-in.
bool is_batch_list(pderec *p) {
    return script_text(p).rfind("BATCH", 0) == 0;
}
class batch_reading_stages : public fake_stages {
public:
    bool open_script(pderec *p) override {
        return is_batch_list(p) ? run_stages::open_script(p) : fake_stages::open_script(p);
    }
    void parse_script(pderec *p) override {
        if (is_batch_list(p))
            run_stages::parse_script(p);
        else
            fake_stages::parse_script(p);
    }
};

class BatchRun : public PDEThreadTest {
protected:
    batch_reading_stages batch_stages;
    void SetUp() override {
        PDEThreadTest::SetUp();
        stages = &batch_stages;
    }
};

// Three items, the second failing: each runs in turn, the master's log holds each item's run
// with the failure in the second's, and the silent run counts the failure.
TEST_F(BatchRun, ItemsRunInOrderAndTheFailingOneIsNamed) {
    runlink::switches sw;
    sw.silent = true;
    sw.quit_at_end = true;
    runlink::set_switches(sw);
    write_file(path("a.pde"), "");
    write_file(path("b.pde"), "ERROR");
    write_file(path("c.pde"), "");
    auto t = make("list.pde", "BATCH 'a', 'b'; 'c' DELAY 0\n");
    int32_t before = PDEThread::failures();
    t->runjob(0);
    ASSERT_TRUE(t->wait(QDeadlineTimer(10000)));
    EXPECT_EQ(t->state.load(), pdeclosed);
    EXPECT_EQ(solves.load(), 2);
    EXPECT_EQ(PDEThread::failures(), before + 1);
    EXPECT_EQ(t->batch_names.length, 0);
    std::string log = read_file(path("list.log"));
    size_t a = log.find("\nSTART " + dir + "a.pde  ");
    size_t b = log.find("\nSTART " + dir + "b.pde  ");
    size_t c = log.find("\nSTART " + dir + "c.pde  ");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    ASSERT_NE(c, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    size_t failure = log.find("***** Line 2 Col 3:\nUnexpected word ERROR\n");
    EXPECT_GT(failure, b) << log;
    EXPECT_LT(failure, c) << log;
    EXPECT_EQ(log.find("*****"), failure) << log;
    // Each item keeps its own debug file, with its own run header.
    for (const char *item : {"a", "b", "c"})
        EXPECT_NE(read_file(path(std::string(item) + ".dbg")).find(dir + item + ".pde"),
                  std::string::npos)
            << item;
}

// A name that names no script stops the list before anything runs.
TEST_F(BatchRun, AMissingItemStopsTheListBeforeItRuns) {
    write_file(path("a.pde"), "");
    auto t = make("list.pde", "BATCH 'a' 'none'\n");
    t->runjob(0);
    ASSERT_TRUE(idle_after_run(*t));
    EXPECT_EQ(solves.load(), 0);
    std::string log = read_file(path("list.log"));
    EXPECT_NE(log.find("***** Line 1 Col 17:\nMissing File: none.pde\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("START " + dir + "a.pde"), std::string::npos) << log;
    close_and_join(*t);
}

} // namespace
