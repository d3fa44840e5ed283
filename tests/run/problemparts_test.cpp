#include <memory>
#include <string>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "domain/records/layereddomain.h"
#include "domain/views/domainviews.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/formulas.h"
#include "fem/fitting/fitsolver.h"
#include "fem/measures/measurerec.h"
#include "graphics/recordingdrawing.h"
#include "mesh/debug/meshdebug.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/meshtransfer.h"
#include "plots/drawings/plotdomainviews.h"
#include "run/runfixture.h"

using namespace runtest;

namespace {

class ProblemParts : public RunFolder {
protected:
    std::unique_ptr<pderec> made(run_thread *thread = nullptr) {
        return std::unique_ptr<pderec>(
            control::make_problem(thread, bstring("job"), bstring(dir.c_str()), 1, false));
    }
};

// A record made by run control owns its domain and mesh: the mesh belongs to the domain, both
// to the record, and the formulation reads the record's domain; its FIT record is lent to the
// expressions and the measures. Freeing the record frees both,
// with everything they grew, and the thread's byte total is back where it started.
TEST_F(ProblemParts, TheRecordOwnsItsDomainAndMeshAndFreesThem) {
    const uint64_t before = current_context()->bytes_in_use;
    {
        auto p = made();
        ASSERT_TRUE(p->domain3);
        ASSERT_TRUE(p->mesh);
        domainspec &d = *p->domain3;
        compmesh &m = *p->mesh;
        EXPECT_EQ(d.problem, p.get());
        EXPECT_NE(d.views, nullptr);
        EXPECT_EQ(m.problem, p.get());
        EXPECT_EQ(m.owner_domain, &d);
        EXPECT_EQ(&p->domain_facts(), static_cast<domain_view *>(&d));
        // The evaluator reads the record's mesh, the domain the formulation's spacings.
        EXPECT_EQ(p->data->mesh, &m);
        EXPECT_EQ(d.size_controls, &p->formulation->spacings);
        ASSERT_TRUE(p->mesh_transfer);
        EXPECT_EQ(p->mesh_transfer->largest_node, 0);
        EXPECT_EQ(m.basis, basisfun::tri3);
        EXPECT_EQ(m.target_basis, basisfun::tri3);
        EXPECT_EQ(m.scaled, 1);
        EXPECT_EQ(m.imaging, 1);
        EXPECT_EQ(m.surface, 1);
        EXPECT_EQ(m.timedep, 0);
        // The run's FIT record serves the expressions and RESOLVE's measure.
        ASSERT_TRUE(p->fit_work);
        EXPECT_EQ(p->fit_source, static_cast<fit_services *>(p->fit_work.get()));
        EXPECT_EQ(measures_of(*p).fitter, static_cast<material_fit *>(p->fit_work.get()));
        EXPECT_GE(current_context()->bytes_in_use - before, sizeof(pderec) + sizeof(domainspec) +
                                                                sizeof(compmesh) +
                                                                sizeof(mesh_transfer_rec));

        // What a run grows in them.
        d.dimension = 2;
        for (int32_t k = 0; k < 40; ++k)
            d.joints.get_joint2(k, k % 3, d.bounds);
        for (int32_t k = 1; k < 40; ++k)
            d.edge_list.make_line_edge(d.joints, k, k + 1, d.bounds);
        int32_t loop = d.loops.new_loop();
        for (int32_t k = 1; k < 40; ++k)
            d.loops.add_edge(loop, k);
        d.regions[d.regions.new_region(includereg, 0, 0)].loops.append(loop);
        for (int32_t k = 0; k < 3000; ++k)
            m.new_node3(k, 0, 0, 0);
        p->mesh_transfer->node_labels.resize(3000, 3000);
        EXPECT_EQ(p->domain_facts().compartment_count(), 1);
        EXPECT_EQ(p->domain_facts().edge_count(), 39);
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

// The domain of a run answers which node sits on a joint from the nodes its mesh made at the
// joints, and draws its outlines through the plot floor.
TEST_F(ProblemParts, TheDomainReadsItsMeshAndDrawsThroughThePlotFloor) {
    auto p = made();
    domainspec &d = *p->domain3;
    compmesh &m = *p->mesh;
    d.dimension = 2;
    const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto &c : corners)
        d.joints.get_joint2(c[0], c[1], d.bounds);
    int32_t loop = d.loops.new_loop();
    for (int32_t k = 1; k <= 4; ++k) {
        const int32_t e = d.edge_list.make_line_edge(d.joints, k, k % 4 + 1, d.bounds);
        d.loops.add_edge(loop, e);
        d.edge_list[e].left_region = 1;
    }
    d.regions[d.regions.new_region(includereg, 0, 0)].loops.append(loop);
    d.bound_regions();

    EXPECT_EQ(p->domain_facts().joint_node(2), 0); // no mesh nodes yet
    m.JOINTNODE.resize(4, 4);
    const int32_t nodes[4] = {7, 3, 9, 1};
    for (int32_t k = 1; k <= 4; ++k)
        m.JOINTNODE[k] = nodes[k - 1];
    for (int32_t k = 1; k <= 4; ++k)
        EXPECT_EQ(p->domain_facts().joint_node(k), nodes[k - 1]) << k;
    EXPECT_EQ(p->domain_facts().joint_node(5), 0);

    ASSERT_NE(d.views, nullptr);
    EXPECT_NE(dynamic_cast<plot_domainviews *>(d.views), nullptr);
    recording_drawing picture;
    d.views->show_region(d, picture, 1);
    EXPECT_EQ(picture.count("line_points"), 4);
}

// With grid debugging asked for, the run's mesh shows its pieces in the run's drawing through
// the record's debug view, which the GUI reaches through the mesh; without it the mesh has
// none. The script's print-grid request becomes the mesh's debug flag.
TEST_F(ProblemParts, GridDebuggingGivesTheMeshTheRunsDebugView) {
    struct grid_debugging {
        explicit grid_debugging(uint8_t on) { set_debug_switch(dbs_grid, on); }
        ~grid_debugging() { set_debug_switch(dbs_grid, 0); }
    };
    std::unique_ptr<pderec> p(
        control::make_problem(nullptr, bstring("job"), bstring(dir.c_str()), 2, true));
    auto *picture = new recording_drawing();
    p->drawings[0].reset(picture);
    compmesh &m = *p->mesh;
    {
        grid_debugging off(0);
        control::initialize_plots(p.get());
    }
    EXPECT_EQ(m.debug_view, nullptr);
    m.debug_cell(1, "Cell 1 Is Inverted!");
    EXPECT_TRUE(picture->calls.empty());
    {
        grid_debugging on(1);
        control::initialize_plots(p.get());
    }
    ASSERT_TRUE(p->mesh_debug);
    EXPECT_EQ(m.debug_view, p->mesh_debug.get());
    m.set_basis(basisfun::tet4);
    for (const dpoint3 &x :
         {dpoint3{0, 0, 0}, dpoint3{1, 0, 0}, dpoint3{0, 1, 0}, dpoint3{0, 0, 1}})
        m.new_node3(x.x, x.y, x.z, 0);
    m.new_tet(1, 2, 3, 4, 1);
    m.debug_cell(1, "Cell 1 Is Inverted!");
    // The cell among the cells around its four vertices (itself four times), then itself.
    EXPECT_EQ(picture->count("line3"), 5 * 6);
    EXPECT_EQ(picture->count("swap"), 1);

    for (uint8_t print_grid : {1, 0}) {
        p->select.print_grid = print_grid;
        control::set_debug(p.get());
        EXPECT_EQ(m.debug, print_grid);
    }
}

// After mesh generation the mesh keeps the solution's nodal vectors that exist, one per field
// variable of each set the run kind uses, long enough for its nodes; a global variable's
// value stays single. A new list replaces the old one.
TEST_F(ProblemParts, TheSolutionsNodalVectorsFollowTheMesh) {
    auto p = made();
    compmesh &m = *p->mesh;
    problemdata &data = *p->data;
    for (int32_t k = 0; k < 5; ++k)
        m.new_node3(k, 0, 0, 0);
    p->field_vars = 2;
    p->global_vars = 1;
    dvector2 sets[6];
    for (dvector2 &set : sets) {
        set.Resize(3, 3);
        set[3].resize(1, 1);
    }
    dvector2 *modes[3] = {nullptr, &sets[0], &sets[1]};
    data.current_set = &sets[0];
    data.deriv_set = &sets[1];
    for (int32_t k = 0; k < 4; ++k)
        data.history[k] = &sets[k + 2];
    data.eigenvectors = modes;
    data.eigenvector_count = 2;
    const struct {
        uint8_t timedep, eigen;
        int32_t sets;
    } kinds[] = {{0, 0, 1}, {1, 0, 6}, {0, 1, 2}};
    for (const auto &kind : kinds) {
        p->timedep = kind.timedep;
        p->eigen = kind.eigen;
        control::ulinks(p.get());
        ASSERT_EQ(m.ULIST.count(), 2 * kind.sets);
        for (int32_t s = 0; s < kind.sets; ++s)
            for (int32_t v = 1; v <= 2; ++v) {
                EXPECT_EQ(&m.ULIST[2 * s + v], &sets[s][v]) << s << " " << v;
                EXPECT_EQ(sets[s][v].length(), 5);
            }
        for (const dvector2 &set : sets)
            EXPECT_EQ(set[3].length(), 1);
    }
    // Every linked vector grows with the nodes.
    m.new_node3(9, 0, 0, 0);
    EXPECT_EQ(sets[0][1].length(), 6);
    EXPECT_EQ(sets[1][2].length(), 6);
    m.ULIST.unlink_all();
}

// Every parse starts from the same domain and mesh settings, whatever the parse before left.
TEST_F(ProblemParts, PresetGivesTheDomainAndMeshTheirDefaults) {
    auto p = made();
    domainspec &d = *p->domain3;
    compmesh &m = *p->mesh;
    // What a first parse and its mesh left behind.
    p->select.domain.mergedist = 0.5;
    p->select.domain.fuzzdist = 0.25;
    p->select.domain.feature_induction = 0;
    p->select.mesh.curvegrid = 0;
    p->select.mesh.curveall = 1;
    d.take_selects(p->select.domain);
    check_bounds(d.bounds, 4.0, 3.0);
    m.curvegrid = 0;
    m.curveall = m.timedep = m.debug = 1;
    m.scaled = m.surface = 0;
    m.node_block = m.cell_block = 1024;
    m.longest_edge_first = 0;
    m.finder.built = 1;

    control::preset(p.get());
    EXPECT_EQ(d.feature_induction, 2);
    EXPECT_EQ(d.bounds.gridlock_set, 0);
    EXPECT_EQ(d.bounds.fuzzmin, 0);
    EXPECT_EQ(d.bounds.BOX.min.x, 1e300); // the box is empty again
    EXPECT_EQ(m.curvegrid, 1);
    EXPECT_EQ(m.curveall, 0);
    EXPECT_EQ(m.scaled, 1);
    EXPECT_EQ(m.surface, 1);
    EXPECT_EQ(m.timedep, 0);
    EXPECT_EQ(m.debug, 0);
    EXPECT_EQ(m.node_block, 4096);
    EXPECT_EQ(m.cell_block, 4096);
    EXPECT_EQ(m.longest_edge_first, 1);
    EXPECT_EQ(m.finder.built, 0);
}

// The run's mesh asks its questions through the record: in a silent run a mesh fault goes into
// the run log and the run goes on, and the mesh's interrupt test ends the run on request.
TEST_F(ProblemParts, TheMeshPausesAndPollsThroughItsRecord) {
    runlink::switches sw;
    sw.silent = true;
    runlink::set_switches(sw);
    auto t = make_thread("job.pde");
    t->open_logfile();
    auto p = made(t.get());
    compmesh &m = *p->mesh;
    m.pause_quit("Too Many Neighbors for (1,2,3)");
    TBtable *table = current_context()->trace;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->pending, 0);
    fflush(t->run_log);
    std::string log = read_file(path("job.log"));
    EXPECT_NE(log.find("| Too Many Neighbors for (1,2,3)\n"), std::string::npos) << log;

    m.test_interrupt(); // nothing asked: returns
    t->request(interrupt_end);
    rt_exception caught;
    try {
        m.test_interrupt();
    } catch (const rt_exception &e) {
        caught = e;
    }
    EXPECT_EQ(caught.kind, rt_end_run);
    EXPECT_EQ(t->interrupt->load(), 0);
    p.reset();
    t->close();
    t->wait();
}

// A silent run's mesh that its check finds tangled: the report goes into the run log and the
// run ends with an error at its next traced call, since no one is there to answer.
TEST_F(ProblemParts, ASilentRunsTangledMeshIsLoggedAndEndsTheRun) {
    runlink::switches sw;
    sw.silent = true;
    runlink::set_switches(sw);
    auto t = make_thread("job.pde");
    t->open_logfile();
    auto p = made(t.get());
    compmesh &m = *p->mesh;
    meshtest::build_tri3(m, 2);
    m.NABOR(2, 1) = 7;
    rt_exception raised;
    bool thrown = false;
    try {
        meshtest::debug_written([&] {
            m.find_bounds();
            m.check_mesh(basisfun::tri3, 0);
            traced probe("problemparts_test::probe");
        });
    } catch (const rt_exception &e) {
        raised = e;
        thrown = true;
    }
    ASSERT_TRUE(thrown);
    EXPECT_EQ(raised.kind, rt_error);
    // The run's failure is what the check found.
    EXPECT_EQ(std::string(raised.message ? raised.message : "")
                  .rfind("Cell 2 Nabor 7 Nonreciprocal!\nMesh is tangled near (", 0),
              0u);
    fflush(t->run_log);
    std::string log = read_file(path("job.log"));
    EXPECT_NE(log.find("Cell 2 Nabor 7 Nonreciprocal!\nMesh is tangled near ("), std::string::npos)
        << log;
    current_context()->trace->clear_pending();
    p.reset();
    t->close();
    t->wait();
}

// Mesh generation may give the record a new mesh: the evaluator reads that one afterwards, and
// the solution's vectors follow its nodes.
TEST_F(ProblemParts, MeshGenerationHandsItsMeshToTheEvaluatorAndTheSolution) {
    struct new_mesh_stages : fake_stages {
        int32_t grid2d(pderec *p) override {
            p->mesh.reset(new compmesh(p, basisfun::tri3, true, true));
            for (int32_t k = 0; k < 3; ++k)
                p->mesh->new_node3(k, 0, 0, 0);
            return pdegridded;
        }
    } generator;
    stages = &generator;
    auto t = make_thread("job.pde");
    auto p = made(t.get());
    const compmesh *first = p->mesh.get();
    p->dimension = 2;
    p->field_vars = 1;
    dvector2 solution;
    solution.Resize(1, 1);
    p->data->current_set = &solution;
    EXPECT_EQ(control::do_gridgen(p.get()), pdegridded);
    EXPECT_NE(p->mesh.get(), first);
    EXPECT_EQ(p->data->mesh, p->mesh.get());
    ASSERT_EQ(p->mesh->ULIST.count(), 1);
    EXPECT_EQ(solution[1].length(), 3);
    p.reset();
    t->close();
    t->wait();
}

// A mesh of no run has no one to ask: its messages go into the debug file only.
TEST_F(ProblemParts, AMeshOfNoRunPausesNobody) {
    compmesh m(nullptr, basisfun::tri3);
    m.test_interrupt();
    m.pause_quit("Bad Nodecell Patch");
    EXPECT_EQ(m.problem, nullptr);
    EXPECT_EQ(m.scaled, 0);
    EXPECT_EQ(m.imaging, 0);
}

} // namespace
