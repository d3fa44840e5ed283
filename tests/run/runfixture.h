#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "baselib/text/datetime.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "run/pdethread.h"
#include "run/runlink.h"

// A stand-in reader and solver for run-control tests. A script is a few words:
//   BATCH a b c   the run is a batch list of the scripts a.pde, b.pde, c.pde beside it
//   ERROR         a script error on line 2, column 3
//   FAIL          an internal error during the solve
//   WAIT          the solve polls the interrupt word until a request ends it
//   STAGES n      n stages on one mesh
//   STAGEGRID     every stage parses the script again
//   EIGEN         an eigenvalue run with three modes
//   TIME          a time-dependent run
//   STOP          the solve asks to finish the stage (stop request 102)
//   HALTSTEP      the time stepper stops on the user's request (103)
//   SYSERR        the solve fails with a system error
//   SEGV          the solve faults (a memory protection fault)
//   HISTORY       a history record of two expressions at three points; each solve records
//                 one time, the stage, and on every curve the value 100*stage + 10*k + l
//   PLOTMESH      a plot mesh that each solve marks valid, counting it in stale_plot_meshes
//                 when it finds it valid already
// Anything else is a steady-state 2D problem with one variable that solves at once.
namespace runtest {

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string script_text(pderec *p) {
    std::string path = std::string(p->folder.text ? p->folder.text : "") + p->name.text + ".pde";
    return read_file(path);
}

extern std::atomic<int32_t> waiting;           // solves inside WAIT
extern std::atomic<int32_t> solves;            // solves finished
extern std::atomic<int32_t> stale_plot_meshes; // plot meshes a solve found valid already

// The stand-in reader and solver described above; the stages it does not stand in for are the
// program's.
class fake_stages : public run_stages {
public:
    bool open_script(pderec *problem) override;
    void parse_script(pderec *problem) override;
    int32_t grid1d(pderec *problem) override;
    int32_t grid2d(pderec *problem) override;
    int32_t grid3d(pderec *problem) override;
    void analyze(pderec *problem) override;
    void initial_values(pderec *problem) override;
    int32_t steady_state(pderec *problem) override;
    int32_t eigenvalues(pderec *problem) override;
    int32_t time_stepper(pderec *problem) override;
};

// Waits (at most five seconds) until the predicate holds.
template <typename F> bool eventually(F predicate) {
    for (int i = 0; i < 500; ++i) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return predicate();
}

// A fixed clock: 14:05:09 on 3/7/2026, plus the seconds that tests advance.
extern std::atomic<int64_t> clock_offset;
class fixed_clock : public run_clock {
public:
    void now(datetime &stamp) const override;
};

// A fresh folder under the temporary folder, removed with its files afterwards, and the
// stages and clock of the solver threads the test makes.
class RunFolder : public ::testing::Test {
protected:
    std::string dir;
    fake_stages fakes;
    fixed_clock clock;
    // What the test's threads run: the stand-ins unless the test picks others.
    run_stages *stages = &fakes;

    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string &file) const { return dir + file; }
    // A solver thread for the file of the folder, on the test's stages and clock.
    std::unique_ptr<PDEThread> make_thread(const std::string &file, jobnode *job = nullptr) {
        return std::make_unique<PDEThread>(bstring(path(file).c_str()), job, *stages, clock);
    }
};

} // namespace runtest
