#include <memory>
#include <string>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "domain/records/domainspec.h"
#include "domain/views/domainviews.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/model/compmesh.h"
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
// to the record, and the formulation reads the record's domain. Freeing the record frees both,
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
        EXPECT_EQ(m.basis, basisfun::tri3);
        EXPECT_EQ(m.target_basis, basisfun::tri3);
        EXPECT_EQ(m.scaled, 1);
        EXPECT_EQ(m.imaging, 1);
        EXPECT_EQ(m.surface, 1);
        EXPECT_EQ(m.timedep, 0);
        EXPECT_GE(current_context()->bytes_in_use - before,
                  sizeof(pderec) + sizeof(domainspec) + sizeof(compmesh));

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
        EXPECT_EQ(p->domain_facts().compartment_count(), 1);
        EXPECT_EQ(p->domain_facts().edge_count(), 39);
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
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
