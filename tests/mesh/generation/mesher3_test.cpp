// The 3D generation driver over a problem record while another thread reads the problem's
// mesh as the GUI thread's redraw of a turned status pane does.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "mesh/generation/mesher.h"
#include "mesh/meshredraws.h"
#include "mesh/layered/layerfixture3.h"
#include "problem/pderec.h"

namespace {

using namespace domaintest;

// A problem record of a layered domain, whose pauses are kept with whether another thread
// could take the plot mutex while the question was open.
struct layered_problem : pderec {
    layered_fixture f{{number(0), number(0.5), number(1)}};
    std::vector<std::string> pauses;
    std::vector<bool> free_at_pause;

    layered_problem() : pderec(nullptr, bstring("job"), bstring(""), 1, true) {
        dimension = 3;
        solution_basis = basisfun::tet4;
        select.ngrid = 5;
        f.region(rectangle(0, 0, 1, 1));
        f.record->run = &f.run;
        f.record->joints.set_tolerance(f.record->bounds);
        mesh.reset(new compmesh(this, basisfun::tri3, true, true));
        domain3.reset(f.record.release());
    }
    ~layered_problem() override {
        mesh.reset();
        domain_work.reset();
        domain3.reset();
    }
    void pause_quit(const char *message, bool) override {
        pauses.emplace_back(message);
        bool taken = false;
        std::thread other([&] {
            taken = plot_mutex.tryLock("Pane0") != 0;
            if (taken) plot_mutex.unlock();
        });
        other.join();
        free_at_pause.push_back(taken);
    }
};

} // namespace

// The reader takes the plot mutex only when it is free, never waiting, and reads every cell's
// nodes as a redraw of the mesh does: the generation changes the mesh only while it holds the
// mutex, so the reader never meets a half-grown array (the address sanitizer sees a read of
// a freed array, the thread sanitizer the race).
TEST(Mesher3, TheMeshGrowsUnderThePlotLock) {
    layered_problem p;
    meshtest::mesh_redraws reader(p);
    const std::string written = meshtest::debug_written([&] { mesher3::grid3d(p, nullptr); });
    reader.stop();
    EXPECT_GT(p.mesh->NCELLS, 0);
    EXPECT_GT(reader.reads(), 0);
    EXPECT_EQ(0, reader.faults());
    EXPECT_EQ(std::string::npos, written.find("EEK"));
    EXPECT_EQ(p.domain_source, p.domain3->working);
}

// A domain review pauses at every stage of the generation, and no question is asked while
// the generation holds the plot mutex: a turned pane can be redrawn while it is open.
TEST(Mesher3, NoQuestionHoldsThePlotLock) {
    layered_problem p;
    p.domain_review = 1;
    meshtest::debug_written([&] { mesher3::grid3d(p, nullptr); });
    ASSERT_FALSE(p.pauses.empty());
    EXPECT_EQ("COMPLETED 3D MESH", p.pauses.back());
    for (size_t i = 0; i < p.pauses.size(); ++i)
        EXPECT_TRUE(p.free_at_pause[i]) << p.pauses[i];
}
