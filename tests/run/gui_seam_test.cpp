#include <memory>
#include <mutex>
#include <vector>

#include "run/runfixture.h"
#include "run/shell.h"
#include "run/tasklist.h"

using namespace runtest;

// Run control as the application shell sees it: a stand-in GUI that records what the solver
// thread asks, serves the task queue on the test's (GUI) thread, and owns batch slaves the way
// the page stack does.
namespace {

struct fake_gui {
    std::mutex lock;
    std::vector<int32_t> modes;
    std::vector<int32_t> colours;
    std::vector<PDEThread *> closed; // jobs whose close was posted
    std::vector<PDEThread *> slaves; // batch slaves the GUI made
    std::vector<std::string> errors; // script errors shown in an editor
};
fake_gui *gui = nullptr;
jobnode *const the_job = reinterpret_cast<jobnode *>(0x10);

// The shell the stand-in GUI attaches.
struct recording_shell : headless_shell {
    jobnode *create_job(const char *, int32_t) override { return the_job; }
    void editmode(jobnode *, int32_t mode) override {
        std::lock_guard g(gui->lock);
        gui->modes.push_back(mode);
    }
    void tabcolor(jobnode *, bool running) override {
        std::lock_guard g(gui->lock);
        gui->colours.push_back(running ? 1 : 0);
    }
    void closejob(jobnode *, PDEThread *thread) override {
        std::lock_guard g(gui->lock);
        gui->closed.push_back(thread);
    }
    void catchparserror(PDEPage *, const textlocator *, const char *message) override {
        std::lock_guard g(gui->lock);
        gui->errors.push_back(message ? message : "");
    }
    // What the page stack does for task 30: a run job for the item, linked and started.
    void batchslave(const char *name, PDEThread *master) override {
        auto *slave = new PDEThread(bstring(name), the_job, *master->stages, *master->clock);
        slave->batch_slave = 1;
        slave->close_delay = master->close_delay;
        slave->master = master;
        master->slave = slave;
        {
            std::lock_guard g(gui->lock);
            gui->slaves.push_back(slave);
        }
        slave->state.store(pdenamed);
        slave->command_semaphore.release();
    }
};

class GuiSeam : public RunFolder {
protected:
    fake_gui recorded;
    recording_shell shell_stand_in;
    void SetUp() override {
        RunFolder::SetUp();
        gui = &recorded;
        shell::attach(&shell_stand_in);
    }
    void TearDown() override {
        shell::attach(nullptr);
        gui = nullptr;
        RunFolder::TearDown();
    }
    // The GUI thread's turn: serve the queue, and for every closed job wait for its thread,
    // free a slave and release its master.
    void serve() {
        task_list.task_loop();
        std::vector<PDEThread *> closed;
        {
            std::lock_guard g(recorded.lock);
            closed.swap(recorded.closed);
        }
        for (PDEThread *t : closed) {
            t->wait();
            if (!t->batch_slave) continue;
            PDEThread *master = t->master;
            delete t;
            master->command_semaphore.release();
        }
    }
    template <typename F> bool serve_until(F predicate) {
        return eventually([&] {
            serve();
            return predicate();
        });
    }
};

TEST_F(GuiSeam, ARunShowsItselfRunningThenIdle) {
    write_file(path("job.pde"), "");
    PDEThread t(bstring(path("job.pde").c_str()), the_job, *stages, clock);
    t.runjob(0);
    ASSERT_TRUE(serve_until([&] { return solves.load() == 1 && t.state.load() == pdeidle; }));
    {
        std::lock_guard g(recorded.lock);
        // Defined: running (4), parsed: plots (2), done: not running (8), idle (8). The idle
        // thread of a new page asks nothing: the page starts as not running.
        EXPECT_EQ(recorded.modes, (std::vector<int32_t>{4, 2, 8, 8}));
        EXPECT_EQ(recorded.colours, (std::vector<int32_t>{1, 0}));
    }
    t.close();
    ASSERT_TRUE(serve_until([&] { return t.finished.load(); }));
    serve();
    std::lock_guard g(recorded.lock);
    EXPECT_TRUE(recorded.closed.empty());
}

TEST_F(GuiSeam, ScriptErrorIsShownInTheEditor) {
    write_file(path("job.pde"), "ERROR");
    PDEThread t(bstring(path("job.pde").c_str()), the_job, *stages, clock);
    t.page = reinterpret_cast<PDEPage *>(0x20);
    t.runjob(0);
    ASSERT_TRUE(serve_until([&] {
        std::lock_guard g(recorded.lock);
        return !recorded.errors.empty() && t.state.load() == pdeidle;
    }));
    EXPECT_EQ(recorded.errors.front(), "Unexpected word ERROR");
    t.close();
    ASSERT_TRUE(serve_until([&] { return t.finished.load(); }));
}

TEST_F(GuiSeam, BatchOfThreeThroughThePageStack) {
    write_file(path("a.pde"), "");
    write_file(path("b.pde"), "");
    write_file(path("c.pde"), "");
    write_file(path("list.pde"), "BATCH a b c");
    PDEThread t(bstring(path("list.pde").c_str()), the_job, *stages, clock);
    t.runjob(0);
    ASSERT_TRUE(serve_until([&] { return solves.load() == 3 && t.state.load() == pdeidle; }));
    {
        std::lock_guard g(recorded.lock);
        EXPECT_EQ(recorded.slaves.size(), 3u);
    }
    std::string log = read_file(path("list.log"));
    EXPECT_LT(log.find("START " + dir + "a.pde"), log.find("START " + dir + "b.pde"));
    EXPECT_LT(log.find("START " + dir + "b.pde"), log.find("START " + dir + "c.pde"));
    EXPECT_EQ(t.slave, nullptr);
    t.close();
    ASSERT_TRUE(serve_until([&] { return t.finished.load(); }));
}

} // namespace
