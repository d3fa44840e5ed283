// The refinement pass: its limits, the shares of the error measure, the merge rules within a
// pass, the compression after merging, the periodic pairs, the progress display and the stop
// request.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "baselib/runtime/progress.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/text/datetime.h"
#include "mesh/refinement/comprefine.h"
#include "mesh/refinement/comprefine3.h"
#include "mesh/refinement/corerefine.h"
#include "mesh/refinement/refinefixture.h"
#include "problem/pderec.h"
#include "problem/runthread.h"

using meshtest::error_of;
using meshtest::first_line;
using meshtest::mesh_faults;

namespace {

// A chain of n lin2 cells from 0 to n, its ends on boundary 1.
struct line_mesh {
    compmesh m{nullptr, basisfun::lin2};
    explicit line_mesh(int32_t n, bool timedep = false) {
        meshtest::build_lin2(m, n);
        m.BDID(1, 2) = 1;
        m.BDID(n, 1) = 1;
        m.timedep = timedep ? 1 : 0;
    }
    void measures(std::vector<double> values) {
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            m.MEASURE[c] = size_t(c) <= values.size() ? values[size_t(c) - 1] : 0;
    }
    void clear_measures() {
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            m.MEASURE[c] = 0;
    }
};

constexpr int32_t no_limit = 1000000;

// A run's thread as far as the pass reaches it: a progress bar and an interrupt word.
struct bare_thread : run_thread {
    Progress bar;
    std::atomic<int32_t> word{interrupt_none};
    bare_thread() { interrupt = &word; }
    void now(datetime &stamp) const override { stamp.time = 0; }
    void log_elapsed_time(const char *, const char *) override {}
    PDEPanel *plot_panel() override { return nullptr; }
    SidePanel *side_panel() override { return nullptr; }
    Progress *progress() override { return &bar; }
    void status_changed(pderec &, int32_t) override {}
    void export_not_written(const char *, int) override {}
    void show_threads(int32_t) override {}
    void clear_status_plots() override {}
    void save_modified(const char *) override {}
    bool scalar_notice() override { return false; }
    bool finish_notice() override { return false; }
};

} // namespace

TEST(Refine, CountSplitsCountsTheMeasuresBeyondEitherLimit) {
    line_mesh l(5);
    l.measures({0.5, 2, 1, 0.1, 3});
    EXPECT_EQ(comprefine::count_splits(l.m, 1, 0), 2);
    EXPECT_EQ(comprefine::count_splits(l.m, 1, 0.5), 3); // 0.5 itself is not below the limit
    l.m.CELLFLAGS[5] = 0;
    EXPECT_EQ(comprefine::count_splits(l.m, 1, 0.5), 2);
}

// Nothing above the limit and no merging: nothing changes. A cell at the limit is not split,
// one just above is, and its two halves each hold a quarter; a measure beyond the cap is cut
// to 16.16 times the limit even when the node limit lets nothing be split.
TEST(Refine, TheSplitLimitTheCapAndTheShares) {
    line_mesh below(4);
    below.measures({1, 0.5, 0.999, 0});
    EXPECT_EQ(comprefine::refine(below.m, 1, 0, no_limit, 0), 0);
    EXPECT_EQ(below.m.NCELLS, 4);
    EXPECT_EQ(below.m.MEASURE[1], 1);

    line_mesh above(4);
    double just = std::nextafter(1.0, 2.0);
    above.measures({1, just, 0, 0});
    EXPECT_EQ(comprefine::refine(above.m, 1, 0, no_limit, 0), 1);
    ASSERT_EQ(above.m.NCELLS, 5);
    EXPECT_EQ(above.m.MEASURE[1], 1);
    EXPECT_EQ(above.m.MEASURE[2], just * 0.25);
    EXPECT_EQ(above.m.MEASURE[5], just * 0.25);
    EXPECT_EQ(above.m.POS[above.m.NODIX(2, 2)].x, 1.5);
    EXPECT_TRUE(above.m.CELLFLAGS[2] & meshbits::split_cell);
    EXPECT_TRUE(above.m.CELLFLAGS[5] & meshbits::split_cell);
    EXPECT_EQ(mesh_faults(above.m), "");

    line_mesh capped(3);
    capped.measures({1e9, 20, 16});
    EXPECT_EQ(comprefine::refine(capped.m, 1, 0, 0, 0), 0);
    EXPECT_EQ(capped.m.NCELLS, 3);
    EXPECT_EQ(capped.m.MEASURE[1], 1.01 / 0.0625);
    EXPECT_EQ(capped.m.MEASURE[2], 1.01 / 0.0625);
    EXPECT_EQ(capped.m.MEASURE[3], 16);
}

// A cell far above the limit is split until every piece is below it, neighbours in 2D too;
// without timedep no split code is kept and merging does nothing.
TEST(Refine, SplitsUntilEveryCellIsWithinTheLimit) {
    compmesh m(nullptr, basisfun::tri3);
    meshtest::build_tri3(m, 2);
    m.MEASURE[3] = 10;
    int32_t result = comprefine::refine(m, 1, 0, no_limit, 1);
    EXPECT_GE(result, 2);
    double total = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        EXPECT_LE(m.MEASURE[c], 1) << c;
        EXPECT_EQ(m.SPLITNODE[c].length(), 0) << c;
        total += m.MEASURE[c];
    }
    EXPECT_GT(total, 0);
    EXPECT_EQ(splittest::split_faults(m), "");
    int32_t cells = m.NCELLS;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.MEASURE[c] = 0;
    EXPECT_EQ(comprefine::refine(m, 1, 1, no_limit, 1), 0);
    EXPECT_EQ(m.NCELLS, cells);
}

// A merge gives the survivor the sum of the two measures; with the node limit reached nothing
// is split, but merging goes on, and with DEADSHARE 0 the dead cell and node are squeezed out.
TEST(Refine, MergesSumTheMeasuresAndGoOnAtTheNodeLimit) {
    line_mesh l(3, true);
    l.measures({2});
    ASSERT_EQ(comprefine::refine(l.m, 1, 0, no_limit, 0), 1);
    ASSERT_EQ(l.m.NCELLS, 4);
    ASSERT_EQ(l.m.NODES, 5);
    EXPECT_EQ(l.m.SPLITNODE[1].length(), 1);
    EXPECT_EQ(l.m.SPLITNODE[1][1], 1 * 16 + 2);
    EXPECT_EQ(l.m.SPLITNODE[4][1], 2 * 16 + 1);
    l.measures({0.1, 0, 5, 0.2});
    EXPECT_EQ(comprefine::refine(l.m, 1, 0.5, 0, 1), 1);
    ASSERT_EQ(l.m.NCELLS, 3);
    EXPECT_EQ(l.m.NODES, 4);
    EXPECT_EQ(l.m.MEASURE[1], 0.1 + 0.2);
    EXPECT_EQ(l.m.MEASURE[3], 5);
    EXPECT_EQ(l.m.dead_cells, 0);
    EXPECT_EQ(l.m.dead_nodes, 0);
    EXPECT_EQ(l.m.NODIX(1, 2), 2);
    EXPECT_EQ(l.m.NABOR(1, 1), 2);
    EXPECT_EQ(l.m.NABOR(2, 2), 1);
    EXPECT_EQ(mesh_faults(l.m), "");
}

// A node shared by a cell above the merge limit is not merged, however small the other cell.
TEST(Refine, AllCellsAtTheNodeMustBeWithinTheMergeLimit) {
    line_mesh l(2, true);
    l.measures({2});
    ASSERT_EQ(comprefine::refine(l.m, 1, 0, no_limit, 0), 1);
    l.measures({0.1, 0, 0.6});
    EXPECT_EQ(comprefine::refine(l.m, 1, 0.5, no_limit, 1), 0);
    EXPECT_EQ(l.m.NCELLS, 3);
    EXPECT_EQ(comprefine::refine(l.m, 1, 0.6, no_limit, 1), 1);
    EXPECT_EQ(l.m.NCELLS, 2);
}

// Within one pass a cell split in it is not merged (the second cycle finds both halves below
// the raised merge limit), and a cell merged once is not merged again.
TEST(Refine, APassMergesNoCellItSplitAndNoCellTwice) {
    line_mesh split(3, true);
    split.measures({1.2, 0.9});
    EXPECT_EQ(comprefine::refine(split.m, 1, 0.25, no_limit, 1), 1);
    EXPECT_EQ(split.m.NCELLS, 4);
    EXPECT_EQ(split.m.MEASURE[1], 0.3);
    EXPECT_EQ(split.m.MEASURE[4], 0.3);

    line_mesh twice(2, true);
    twice.measures({2});
    ASSERT_EQ(comprefine::refine(twice.m, 1, 0, no_limit, 0), 1);
    twice.clear_measures();
    twice.m.MEASURE[1] = 2;
    ASSERT_EQ(comprefine::refine(twice.m, 1, 0, no_limit, 0), 1);
    ASSERT_EQ(twice.m.NCELLS, 4);
    EXPECT_EQ(twice.m.SPLITNODE[1].length(), 2);
    twice.clear_measures();
    EXPECT_EQ(comprefine::refine(twice.m, 1, 1, no_limit, 1), 1);
    EXPECT_EQ(twice.m.NCELLS, 3);
    EXPECT_EQ(twice.m.POS[twice.m.NODIX(1, 2)].x, 0.5);
    twice.clear_measures();
    EXPECT_EQ(comprefine::refine(twice.m, 1, 1, no_limit, 1), 1);
    EXPECT_EQ(twice.m.NCELLS, 2);
    EXPECT_EQ(twice.m.NODES, 3);
    EXPECT_EQ(twice.m.POS[twice.m.NODIX(1, 2)].x, 1);
    EXPECT_EQ(mesh_faults(twice.m), "");
}

// The lin3 and lin4 patterns run backwards give back the cells' nodes.
TEST(Refine, LineMergesRestoreHigherOrderCells) {
    for (uint8_t selector : {basisfun::lin3, basisfun::lin4}) {
        SCOPED_TRACE(basisfun::basis_names[selector]);
        compmesh m(nullptr, basisfun::lin2);
        meshtest::build_lin2(m, 2);
        m.set_basis(selector);
        std::vector<std::vector<int32_t>> chain{selector == basisfun::lin3
                                                    ? std::vector<int32_t>{1, 3, 2}
                                                    : std::vector<int32_t>{1, 3, 4, 2}};
        meshtest::add_side_nodes(m, chain);
        m.timedep = 1;
        std::vector<int32_t> rows;
        for (int32_t c = 1; c <= 2; ++c)
            for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
                rows.push_back(m.NODIX(c, k));
        int32_t nodes = m.NODES;
        m.MEASURE[2] = 2;
        ASSERT_EQ(comprefine::refine(m, 1, 0, no_limit, 0), 1);
        EXPECT_EQ(mesh_faults(m), "");
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            m.MEASURE[c] = 0;
        ASSERT_EQ(comprefine::refine(m, 1, 1, no_limit, 1), 1);
        EXPECT_EQ(m.NODES, nodes);
        std::vector<int32_t> after;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
                after.push_back(m.NODIX(c, k));
        EXPECT_EQ(after, rows);
        EXPECT_EQ(mesh_faults(m), "");
    }
}

// A triangle split on the periodic side splits its image cell: the four cells are linked
// across the boundary with negative entries and the two new nodes are each other's images.
// Merging goes only with the image: while the image's cells may not merge, neither side does.
TEST(Refine, PeriodicSplitsAndMergesGoTogether) {
    refinetest::mesh_case mc(basisfun::tri3, false);
    compmesh &m = *mc.m;
    m.timedep = 1;
    int32_t cell = 0, side = 0;
    for (int32_t c = 1; c <= m.NCELLS && !cell; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            if (m.NABOR(c, k) < 0) {
                cell = c;
                side = k;
            }
    ASSERT_GT(cell, 0);
    int32_t image = -m.NABOR(cell, side);
    int32_t nodes = m.NODES, cells = m.NCELLS;
    corerefine::split_pair(m, cell, side, 0, 0);
    m.trace.flip();
    int32_t e = m.nabor_index(image, -cell);
    corerefine::split_pair(m, image, e, 0, 0);
    m.periodic_tri_split();
    ASSERT_EQ(m.NODES, nodes + 2);
    ASSERT_EQ(m.NCELLS, cells + 2);
    EXPECT_EQ(m.IMAGE[nodes + 1], nodes + 2);
    EXPECT_EQ(m.IMAGE[nodes + 2], nodes + 1);
    int32_t links = 0;
    for (int32_t c : {cell, image, cells + 1, cells + 2})
        for (int32_t k = 1; k <= 3; ++k)
            if (m.NABOR(c, k) < 0) ++links;
    EXPECT_EQ(links, 4);
    EXPECT_EQ(mc.image_faults(), "");
    EXPECT_EQ(mesh_faults(m), "");

    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        m.MEASURE[c] = 0;
        m.CELLFLAGS[c] = static_cast<uint16_t>(m.CELLFLAGS[c] & ~meshbits::split_cell);
    }
    m.MEASURE[image] = 2;
    EXPECT_EQ(comprefine::merge_tri_at(m, cell, 1), 0);
    EXPECT_EQ(comprefine::merge_tri_at(m, cells + 1, 1), 0);
    m.MEASURE[image] = 0;
    EXPECT_EQ(comprefine::merge_tri_at(m, cell, 1), 2);
    EXPECT_EQ(mc.image_faults(), "");
    EXPECT_EQ(mesh_faults(m), "");
    EXPECT_EQ(m.NABOR(cell, side), -image);
    EXPECT_EQ(m.NABOR(image, e), -cell);
}

// The whole pass on a periodic square: the cells along the boundary split with their images.
TEST(Refine, APassOnAPeriodicSquareSplitsImageCells) {
    refinetest::mesh_case mc(basisfun::tri3, false);
    compmesh &m = *mc.m;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.MEASURE[c] = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            if (m.NABOR(c, k) < 0) m.MEASURE[c] = 16;
    int32_t nodes = m.NODES;
    EXPECT_GT(comprefine::refine(m, 1, 0, no_limit, 0), 0);
    int32_t paired = 0;
    for (int32_t n = nodes + 1; n <= m.NODES; ++n)
        if (m.IMAGE[n] != 0) ++paired;
    EXPECT_GT(paired, 0);
    EXPECT_EQ(mc.image_faults(), "");
    EXPECT_EQ(splittest::split_faults(m, 1), "");
}

// Linear tetrahedra have no merge pattern.
TEST(Refine, MergingLinearTetrahedraIsAnError) {
    meshtest::box_domain box(2, 1, 1);
    compmesh &m = box.m;
    m.timedep = 1;
    m.MEASURE[1] = 2;
    ASSERT_GT(comprefine::refine(m, 1, 0, no_limit, 0), 0);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.MEASURE[c] = 0;
    EXPECT_EQ(first_line(error_of([&] { comprefine::refine(m, 1, 1, no_limit, 1); })),
              "Error: Merge_tet4");
}

// A run's pass takes its work vector from the problem's pool and gives it back, shows its
// progress as "Refine Mesh" with the candidates as total, and a stop request of the user ends
// it at the next poll with the mesh consistent.
TEST(Refine, ARunsPassUsesItsPoolProgressAndStopRequest) {
    bare_thread thread;
    pderec p(&thread, bstring("job"), bstring(""), 1, true);
    compmesh m(&p, basisfun::lin2);
    meshtest::build_lin2(m, 300);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.MEASURE[c] = c <= 10 ? 2 : 0;
    EXPECT_EQ(comprefine::refine(m, 1, 0.1, no_limit, 0), 10);
    EXPECT_EQ(thread.bar.total(), 10);
    EXPECT_EQ(thread.bar.current(), 10);
    progress_view view;
    ASSERT_TRUE(thread.bar.take_view(view));
    EXPECT_EQ(view.title, "Refine Mesh");
    EXPECT_EQ(p.work_vectors.slot_count(), 1);
    dvector *lent = p.work_vectors.get_work(3, 3);
    EXPECT_EQ(p.work_vectors.slot_count(), 1); // given back by the pass
    p.work_vectors.return_work(lent);

    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.MEASURE[c] = 2;
    thread.word = interrupt_end;
    int32_t cells = m.NCELLS;
    EXPECT_THROW(comprefine::refine(m, 1, 0, no_limit, 0), rt_exception);
    EXPECT_GT(m.NCELLS, cells);
    EXPECT_LT(m.NCELLS, 2 * cells);
    EXPECT_EQ(mesh_faults(m), "");
}

// A cell that no split can change (its longest side is periodic with itself) stays as it is,
// and the pass ends rather than coming back to it for ever.
TEST(Refine, ACellThatCannotBeSplitEndsThePass) {
    compmesh m(nullptr, basisfun::tri3);
    int32_t a = m.new_node2(0, 0, 0), b = m.new_node2(2, 0, 0), c = m.new_node2(1, 0.5, 0);
    m.new_tri(a, b, c, 1);
    m.NABOR(1, 3) = -1; // the side a-b, the longest
    m.MEASURE[1] = 2;
    EXPECT_EQ(comprefine::refine(m, 1, 0, no_limit, 0), 1);
    EXPECT_EQ(m.NCELLS, 1);
    EXPECT_EQ(m.NODES, 3);
}

// With a DEADSHARE above the share of dead cells and nodes, a merge leaves the dead rows in
// place; at 0 any dead cell squeezes them out.
TEST(Refine, DeadshareDecidesWhetherAMergeCompressesTheMesh) {
    for (double share : {0.0, 0.9}) {
        SCOPED_TRACE(share);
        bare_thread thread;
        pderec p(&thread, bstring("job"), bstring(""), 1, true);
        p.select.deadshare = share;
        compmesh m(&p, basisfun::lin2);
        meshtest::build_lin2(m, 4);
        m.timedep = 1;
        m.MEASURE[2] = 2;
        ASSERT_EQ(comprefine::refine(m, 1, 0, no_limit, 0), 1);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            m.MEASURE[c] = 0;
        ASSERT_EQ(comprefine::refine(m, 1, 1, no_limit, 1), 1);
        EXPECT_EQ(m.NCELLS, share == 0 ? 4 : 5);
        EXPECT_EQ(m.NODES, share == 0 ? 5 : 6);
        if (share != 0) {
            EXPECT_FALSE(m.cell_live(5)); // the absorbed half stays as a dead row
        }
        EXPECT_EQ(mesh_faults(m), "");
    }
}

// With curvegrid, the new centre node of each half of a split face on a curved domain face is
// a face node of that face and lies on its surface.
TEST(Refine, NewFaceCentresMoveOntoTheCurvedFace) {
    meshtest::sphere_tet s;
    compmesh &m = s.m;
    compmesh3::midsides3(m, basisfun::tet20);
    compmesh3::set_cell_faces(m, 1);
    int32_t face = m.BDID(1, 4);
    ASSERT_GT(face, 0);
    comprefine3::subdivide3(m, 1);
    ASSERT_EQ(m.NCELLS, 2);
    int32_t centres = 0;
    for (int32_t c = 1; c <= 2; ++c)
        for (int32_t k = 1; k <= 4; ++k) {
            if (m.BDID(c, k) != face) continue;
            int32_t centre = m.NODIX(c, 16 + k);
            EXPECT_EQ(m.NODEKIND[centre], meshbits::face);
            EXPECT_EQ(m.KINDEX[centre], face);
            EXPECT_NEAR(m.POS[centre].magnitude(), 1, 1e-7);
            ++centres;
        }
    EXPECT_EQ(centres, 2);
}

// In 3D an edge on the periodic face splits together with its image edge, and its ring merges
// back only together with the image's ring.
TEST(Refine, PeriodicRingsMergeOnlyWithTheirImages) {
    refinetest::mesh_case mc(basisfun::tet10, false);
    compmesh &m = *mc.m;
    m.timedep = 1;
    int32_t cell = 0, key = 0, M = 0;
    // The cells' longest edges lie inside first: split cells at the face until one splits an
    // edge in it.
    for (int32_t c = 1; c <= m.NCELLS && !M; ++c) {
        if (!m.cell_live(c)) continue;
        bool on_face = false;
        for (int32_t k = 1; k <= 4; ++k)
            on_face = on_face || m.NABOR(c, k) < 0;
        if (!on_face) continue;
        comprefine3::subdivide3(m, c);
        int32_t code = m.SPLITNODE[c][m.SPLITNODE[c].length()];
        if (m.image_of(m.NODIX(c, code & 15)) == 0) continue;
        cell = c;
        key = m.NODIX(c, code >> 4);
        M = m.NODIX(c, code & 15);
    }
    ASSERT_GT(M, 0);
    EXPECT_EQ(mc.image_faults(), "");
    EXPECT_EQ(mesh_faults(m), "");
    int32_t image_cell = m.common_cell(m.image_of(key), m.image_of(M));
    ASSERT_GT(image_cell, 0);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        m.MEASURE[c] = 0;
        m.CELLFLAGS[c] = static_cast<uint16_t>(m.CELLFLAGS[c] & ~meshbits::split_cell);
    }
    m.MEASURE[image_cell] = 5;
    int32_t cells = m.NCELLS;
    EXPECT_EQ(comprefine3::merge_tet_at(m, cell, 1), 0);
    EXPECT_EQ(m.dead_cells, 0);
    m.MEASURE[image_cell] = 0;
    int32_t merged = comprefine3::merge_tet_at(m, cell, 1);
    EXPECT_GE(merged, 2);
    EXPECT_EQ(m.dead_cells, merged);
    EXPECT_EQ(m.NCELLS, cells);
    EXPECT_EQ(mc.image_faults(), "");
    EXPECT_EQ(mesh_faults(m), "");
}

// The pass runs at the refinement's debug level when that is the higher, and gives the grid's
// level back afterwards.
TEST(Refine, ThePassRaisesTheGridDebugLevelToTheRefinements) {
    struct watched_mesh : compmesh {
        using compmesh::compmesh;
        int32_t level = -1;
        void line_split(int32_t a, int32_t d, locator &at) override {
            level = debug_switch(dbs_grid);
            compmesh::line_split(a, d, at);
        }
    };
    for (uint8_t grid : {0, 3}) {
        SCOPED_TRACE(int(grid));
        watched_mesh m(nullptr, basisfun::lin2);
        meshtest::build_lin2(m, 2);
        m.MEASURE[1] = 2;
        set_debug_switch(dbs_grid, grid);
        set_debug_switch(dbs_refine, 2);
        EXPECT_EQ(comprefine::refine(m, 1, 0, no_limit, 0), 1);
        EXPECT_EQ(m.level, grid > 2 ? grid : 2);
        EXPECT_EQ(debug_switch(dbs_grid), grid);
        set_debug_switch(dbs_grid, 0);
        set_debug_switch(dbs_refine, 0);
    }
}
