/*
 * Stands in for the stages of a run, so that run control can be tested without real meshing or
 * solving. Words in the script set flags on the problem record or leave one word in its
 * further_text, and the solve later acts on that word by throwing, stopping, waiting or going on
 * to made-up results. Shared counters note what the solves did, and the folder's setup clears them
 * before each test. The clock is fixed and moves only by an offset.
 */
#include "run/runfixture.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/textlocator.h"

namespace runtest {

std::atomic<int32_t> waiting{0};
std::atomic<int32_t> solves{0};
// Counts plot meshes still marked valid when a later solve begins, that is, those nobody
// invalidated after the solve before.
std::atomic<int32_t> stale_plot_meshes{0};
std::atomic<int64_t> clock_offset{0};

namespace {

bool stand_in_open(pderec *p) {
    // Folder and name are joined without a separator, so the folder has to end in a slash.
    std::string path = std::string(p->folder.text ? p->folder.text : "") + p->name.text + ".pde";
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return false;
    fclose(f);
    return true;
}

// Reads the script word by word and skips words it does not know. Flags take effect as they are
// met, so whatever stands before ERROR has already been applied to the record.
void stand_in_parse(pderec *p) {
    std::istringstream words(script_text(p));
    std::string word;
    p->dimension = 2;
    p->field_vars = 1;
    while (words >> word) {
        if (word == "BATCH") {
            PDEThread *t = PDEThread::of(p);
            t->batch_list = 1;
            t->close_delay = 0; // the items close at once, to keep the tests quick
            t->batch_names.release(true);
            // BATCH takes all the remaining words as item names, so it must come last in a script:
            // "BATCH a b" in /tmp/x/ lists /tmp/x/a.pde and /tmp/x/b.pde.
            while (words >> word) {
                std::string item = std::string(p->folder.text) + word + ".pde";
                t->batch_names.append(item.c_str());
            }
        } else if (word == "ERROR") {
            textlocator where{};
            where.line = 2;
            where.column = 3;
            Thrower::parse_error(where, "Unexpected word ERROR");
        } else if (word == "STAGES") {
            words >> p->select.stages;
            p->stage_count = p->select.stages;
        } else if (word == "EIGEN") {
            p->eigen = 1;
            p->select.modes = 3;
        } else if (word == "STAGEGRID") {
            p->select.stagegrid = 1;
        } else if (word == "TIME") {
            p->timedep = 1;
        } else if (word == "PLOTMESH") {
            p->plot_bases.push();
        } else if (word == "HISTORY") {
            plotrec &history = p->plot_records[p->plot_records.push()];
            history.kind = historyplot;
            history.history_values.ResizeAll(2, 3);
        } else if (word == "FAIL" || word == "WAIT" || word == "STOP" || word == "HALTSTEP" ||
                   word == "SYSERR" || word == "SEGV") {
            // Only one such word is kept, so the last one in the script decides what the solve
            // does.
            p->further_text.assign(word.c_str());
        }
    }
}

int32_t grid(pderec *p) {
    p->nodes = 100;
    p->cells = 180;
    return pdegridded;
}

void analyze_nothing(pderec *) {}
void no_initial_values(pderec *) {}

// Shared by the steady, eigenvalue and time stages. STOP only leaves its request and still solves
// to the end, while HALTSTEP returns before any results are written; both count as solves, but a
// solve that throws does not.
int32_t solve(pderec *p) {
    std::string what = p->further_text.text ? p->further_text.text : "";
    if (what == "FAIL") Thrower::internal_error("Solver diverged");
    if (what == "SYSERR") {
        rt_exception e("Read: disk.dat", rt_system);
        e.errnum = 5;
        throw e;
    }
    if (what == "SEGV") raise(SIGSEGV);             // what the processor would raise
    if (what == "STOP") p->stop_request.store(102); // "Finish Stage" from the stop menu
    if (what == "HALTSTEP") {
        // The time stepper ends on a stop request of 103 or more.
        p->stop_request.store(103);
        ++solves;
        return pdestop;
    }
    if (what == "WAIT") {
        // Raised before the loop, so a test can see that the solve has started waiting. The loop
        // has no exit of its own: only an exception out of test_interrupt ends it.
        ++waiting;
        for (;;) {
            p->test_interrupt();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (int32_t i = 1; i <= p->plot_bases.count; ++i) {
        if (p->plot_bases[i].valid) ++stale_plot_meshes;
        p->plot_bases[i].valid = 1;
    }
    for (int32_t i = 1; i <= p->plot_records.count; ++i) {
        plotrec &record = p->plot_records[i];
        if (record.kind != historyplot) continue;
        // The times are shared by all histories, so only the first record adds the stage, once per
        // solve.
        if (i == 1) p->history_times.append(p->stage);
        dvector3 &curves = record.history_values;
        // Each value tells where it came from: stage 2, k = 1, l = 3 appends 213.
        for (int32_t k = 1; k <= curves.count(); ++k)
            for (int32_t l = 1; l <= curves[k].count(); ++l)
                curves[k][l].append(100 * p->stage + 10 * k + l);
    }
    if (p->eigen) {
        // Three values, to match the three modes that EIGEN asks for in the script.
        p->eigenvalues.resize(3, 3);
        p->eigenvalues[1] = 1.5;
        p->eigenvalues[2] = 2.25;
        p->eigenvalues[3] = 1e-3;
    }
    ++solves;
    return pdesolved;
}

} // namespace

bool fake_stages::open_script(pderec *p) {
    return stand_in_open(p);
}
void fake_stages::parse_script(pderec *p) {
    stand_in_parse(p);
}
int32_t fake_stages::grid1d(pderec *p) {
    return grid(p);
}
int32_t fake_stages::grid2d(pderec *p) {
    return grid(p);
}
int32_t fake_stages::grid3d(pderec *p) {
    return grid(p);
}
void fake_stages::analyze(pderec *p) {
    analyze_nothing(p);
}
void fake_stages::initial_values(pderec *p) {
    no_initial_values(p);
}
int32_t fake_stages::steady_state(pderec *p) {
    return solve(p);
}
int32_t fake_stages::eigenvalues(pderec *p) {
    return solve(p);
}
int32_t fake_stages::time_stepper(pderec *p) {
    return solve(p);
}

void fixed_clock::now(datetime &stamp) const {
    stamp = datetime();
    stamp.time = 1772892309 + clock_offset.load();
    // Seconds are counted from 14:05:00 and start at 9, so that an offset carries into the larger
    // fields: 125 gives s = 134, which is 14:07:14.
    int64_t s = 9 + clock_offset.load();
    stamp.second = int32_t(s % 60);
    stamp.minute = int32_t(5 + s / 60 % 60);
    stamp.hour = 14 + int32_t(s / 3600);
    stamp.day = 7;
    stamp.month = 3;
    stamp.year = 2026;
}

void RunFolder::SetUp() {
    char pattern[] = "/tmp/tervane_run_XXXXXX";
    char *made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    // The closing slash lets file names be appended directly to the folder.
    dir = std::string(made) + "/";
    waiting = 0;
    solves = 0;
    stale_plot_meshes = 0;
    clock_offset = 0;
    runlink::set_switches(runlink::switches());
}

void RunFolder::TearDown() {
    // Puts the default switches back, so that a silent or parse-only test does not affect what
    // runs after it.
    runlink::set_switches(runlink::switches());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace runtest
