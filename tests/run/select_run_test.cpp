#include <memory>
#include <string>
#include <vector>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/rtexception.h"
#include "run/runfixture.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/switches.h"

using namespace runtest;

namespace {

void pass_up(parse_pde &, parsevalue *) {}

// SELECT items read by the real reader into run control's own records.
class SelectRun : public RunFolder {
protected:
    std::unique_ptr<PDEThread> thread;
    std::unique_ptr<pderec> problem;
    std::vector<pde_handler> saved;

    void SetUp() override {
        RunFolder::SetUp();
        remove_fakes();
        // The actions of the language that are still to come (the end of the script) pass.
        saved.assign(pde_action_count + 1, nullptr);
        for (int32_t code = 1; code <= pde_action_count; ++code) {
            saved[code] = pde_handler_of(code);
            if (!saved[code]) set_pde_handler(code, pass_up);
        }
        runlink::switches sw;
        sw.threads = 4;
        runlink::set_switches(sw);
        thread = std::make_unique<PDEThread>(bstring(path("job.pde").c_str()), nullptr);
        problem =
            std::make_unique<pderec>(thread.get(), bstring("job"), bstring(dir.c_str()), 1, false);
    }
    void TearDown() override {
        problem.reset();
        thread->close();
        thread->wait();
        thread.reset();
        runlink::set_switches(runlink::switches());
        for (int32_t code = 1; code <= pde_action_count; ++code)
            set_pde_handler(code, saved[code]);
        RunFolder::TearDown();
    }
    int32_t parse(const std::string &text) {
        write_file(path("job.pde"), text);
        return control::parse_file(problem.get());
    }
};

TEST_F(SelectRun, TheScriptsSettingsReachTheProblemAndItsThread) {
    ASSERT_EQ(parse("SELECT ngrid 7.9 order 3 modes 4 stages 3 threads 2\n"
                    "  textsize 20 font 2 alias(x) = \"Depth\" nodelimit 1000\n"
                    "  cubic debug(mesh init=2) print(grid) delete(log) random_seed 5\n"
                    "END\n"),
              pdeparsed);
    pderec &p = *problem;
    EXPECT_EQ(p.select.ngrid, 7);
    EXPECT_EQ(p.select.order, 3);
    EXPECT_EQ(p.select.modes, 4);
    EXPECT_EQ(p.eigen, 1);
    EXPECT_EQ(p.stage_count, 3);
    EXPECT_EQ(thread->worker_count, 2);
    EXPECT_EQ(p.styles[0].textsize[0], 20);
    EXPECT_EQ(p.styles[0].textsize[1], 27);
    EXPECT_STREQ(p.alias[0].text, "Depth");
    EXPECT_EQ(p.select.node_limit, 1000);
    EXPECT_EQ(p.select.debug_mesh, 1);
    EXPECT_EQ(p.select.debug_init, 2);
    EXPECT_EQ(p.select.print_grid, 1);
    ASSERT_EQ(thread->delete_list.length, 1);
    EXPECT_STREQ(thread->delete_list.data[1].text, "log");
    ranfstate same;
    same.seed(5);
    EXPECT_EQ(thread->random.next(), same.next());

    // The next parse starts from the defaults again.
    ASSERT_EQ(parse("SELECT autohist\nEND\n"), pdeparsed);
    EXPECT_EQ(p.select.ngrid, 0);
    EXPECT_EQ(p.select.order, 2);
    EXPECT_EQ(p.select.node_limit, 40000000);
    EXPECT_EQ(p.select.autostage, 1);
    EXPECT_EQ(p.select.tgrowth, 1.1220184543019633);
    EXPECT_EQ(p.select.threads, 4);
    EXPECT_EQ(p.select.debug_init, 0);
    EXPECT_EQ(p.select.mesh.curvegrid, 1);
    EXPECT_EQ(p.select.featureplot, 255);
    EXPECT_EQ(p.eigen, 0);
    EXPECT_EQ(p.alias[0].length, 0);
    EXPECT_EQ(thread->worker_count, 4);
}

TEST_F(SelectRun, DeletingTheScriptIsAScriptError) {
    write_file(path("job.pde"), "SELECT delete(pde)\nEND\n");
    try {
        control::parse_file(problem.get());
        ADD_FAILURE() << "no error";
    } catch (const rt_exception &e) {
        EXPECT_EQ(e.kind, rt_script);
        EXPECT_STREQ(e.message, "DELETE cannot remove the script itself");
    }
    EXPECT_EQ(thread->delete_list.length, 0);
}

} // namespace
