#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "baselib/functions/dlintab.h"
#include "domain/records/domain.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "mesh/generation/impmesh.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/meshtransfer.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfixture.h"
#include "script/rdtable.h"
#include "script/rdtables.h"
#include "script/readerfixture.h"

// Files the exporter writes, read back by a second script: TABLE exports through the TABLE
// statement, transfer files through TRANSFER and TRANSFERMESH.
namespace {

using exporttest::export_problem;
using exporttest::read_file;

struct second_script : scripttest::script_reader {
    std::unique_ptr<scripttest::script_problem> run;

    void TearDown() override {
        reader.reset();
        run.reset();
        script_reader::TearDown();
    }
    // Parses a script of the definitions for a new problem record in the folder.
    void parse(const std::string &definitions) {
        reader.reset();
        run = std::make_unique<scripttest::script_problem>(folder.path() + "/");
        read_anew("second.pde", "DEFINITIONS\n" + definitions + "\nEND\n", &run->record);
    }
    tree *definition(const char *name) {
        bstring text(name);
        auto *entry = static_cast<idrec *>(reader->scopes->find(text, text.hash()));
        EXPECT_NE(entry, nullptr) << name;
        return entry ? static_cast<tree *>(entry->definition) : nullptr;
    }
    xfer &set(int32_t i) { return *run->record.transfers.at(i); }
};

std::vector<dpoint3> random_points(int32_t count, int32_t dimension, uint32_t seed) {
    std::mt19937 draw(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<dpoint3> points;
    for (int32_t i = 0; i < count; ++i)
        points.push_back(dpoint3{unit(draw), unit(draw), dimension == 3 ? unit(draw) : 0});
    return points;
}

// u = x^2 + y exported as a TABLE on a 6 x 4 grid and read by a TABLE statement: at every
// grid point the table gives the exported value.
TEST_F(second_script, TableReadBack) {
    export_problem p;
    recordtest::grid_mesh(p.f, 4, 4);
    plotrec &r = p.record(tblexport, {{"u", exporttest::x2_plus_y()}});
    r.list_index = 1;
    r.print_points = 6;
    r.print_points2 = 4;
    exporter::table_export(r, 2);
    folder.write("u.tbl", read_file(p.folder.file("heat_01.tbl")));
    parse("f = TABLE('u.tbl')");
    table *t = table_at(table_list_of(*reader), 1);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->dimension, 2);
    ASSERT_EQ(t->linear->X.length(), 6);
    ASSERT_EQ(t->linear->Y.length(), 4);
    for (int32_t j = 1; j <= 4; ++j)
        for (int32_t i = 1; i <= 6; ++i) {
            const double x = (i - 1) / 5.0, y = (j - 1) / 3.0;
            // Written in a field of 12 digits: 1/3 as 0.3333333333.
            EXPECT_NEAR(t->linear->X[i], x, 1e-10);
            EXPECT_NEAR(t->linear->Y[j], y, 1e-10);
            EXPECT_NEAR(t->linear->value(t->linear->X[i], t->linear->Y[j], 0), x * x + y, 1e-9)
                << i << " " << j;
        }
}

// The domain of the exported run: the unit square split at x = 0.5 into two regions, its four
// sides and the splitting edge, one of them named with a sign.
struct split_square {
    export_problem p;
    split_square() {
        meshtest::hand_domain &g = p.f.geometry;
        const int32_t a = g.joint(0.5, 0), b = g.joint(0.5, 1);
        g.edge(1, a, 0, 1);
        g.edge(a, 2, 0, 2);
        g.edge(2, 3, 0, 2);
        g.edge(3, b, 0, 2);
        g.edge(b, 4, 0, 1);
        g.edge(4, 1, 0, 1);
        g.edge(a, b, 1, 2);
        g.d.edge_list[7].name.assign("inner-wall");
        g.finish();
        g.d.regions.new_region(includereg, 0, 0);
        g.d.regions.new_region(includereg, 0, 0);
        g.d.regions[2].name.assign("right side");
        p.f.pd.further_text.assign("square");
        recordtest::grid_mesh(p.f, 4, 4, 0.5);
    }
};

// Exported values come back at random points through TRANSFER: exactly (to the digits
// written, a field of 12) for a field the linear basis holds, at the nodes for any other;
// TRANSFERMESH rebuilds the same mesh under the same numbers.
TEST_F(second_script, TransferReadBack) {
    split_square s;
    auto linear = [](const dpoint3 &q) { return 1 + 2 * q.x - 3 * q.y; };
    tree *u =
        compose(treeops::subop,
                compose(treeops::addop, tree_ptr(new tree(1.0)),
                        compose(treeops::mulop, tree_ptr(new tree(2.0)), tree_ptr(new tree(1)))),
                compose(treeops::mulop, tree_ptr(new tree(3.0)), tree_ptr(new tree(2))))
            .release();
    tree *v = compose(treeops::mulop, tree_ptr(new tree(1)), tree_ptr(new tree(2))).release();
    plotrec &r = s.p.record(xferexport, {{"u", u}, {"v*2", v}, {"k", new tree(4.5)}});
    r.list_index = 1;
    ASSERT_TRUE(exporter::transfer_export(r));
    folder.write("in.dat", read_file(s.p.folder.file("heat_01.dat")));

    parse("TRANSFER('in.dat', a, b, k)");
    EXPECT_EQ(set(1).version, 6);
    ASSERT_EQ(set(1).edge_names.length, 7);
    EXPECT_STREQ(set(1).edge_names.data[7].text, "inner-wall");
    EXPECT_STREQ(set(1).region_names.data[2].text, "right side");
    evaluator ev;
    ev.bind_problem(&run->record);
    tree *a = definition("A"), *b = definition("B"), *k = definition("K");
    for (const dpoint3 &q : random_points(200, 2, 11))
        EXPECT_NEAR(ev.value_at_point3(a, q), linear(q), 1e-9) << q.x << "," << q.y;
    const compmesh &mine = *s.p.f.pd.mesh;
    for (int32_t n = 1; n <= mine.NODES; ++n) {
        const dpoint3 &q = mine.POS[n];
        EXPECT_NEAR(ev.value_at_point3(b, q), q.x * q.y, 1e-9) << n;
    }
    EXPECT_EQ(ev.value_at_point3(k, dpoint3{0.3, 0.3, 0}), 4.5);

    // The mesh taken over: the same counts, positions, regions and cells.
    parse("TRANSFERMESH('in.dat', a)");
    compmesh taken(&run->record, basisfun::tri3, false, false);
    taken.attach_domain(&s.p.f.geometry.d);
    ASSERT_EQ(impmesh::importmesh(taken, set(1), *run->record.mesh_transfer), 1);
    ASSERT_EQ(taken.NODES, mine.NODES);
    ASSERT_EQ(taken.NCELLS, mine.NCELLS);
    for (int32_t n = 1; n <= mine.NODES; ++n) {
        EXPECT_EQ(taken.POS[n].x, mine.POS[n].x) << n;
        EXPECT_EQ(taken.POS[n].y, mine.POS[n].y) << n;
    }
    for (int32_t c = 1; c <= mine.NCELLS; ++c) {
        EXPECT_EQ(taken.CELLREG[c], mine.CELLREG[c]) << c;
        EXPECT_EQ(taken.CELLMAT[c], mine.CELLMAT[c]) << c;
        for (int32_t j = 1; j <= 3; ++j)
            EXPECT_EQ(taken.NODIX(c, j), mine.NODIX(c, j)) << c;
    }
}

// A tet10 mesh of the unit cube in two materials: a quadratic field comes back exactly at
// random points, and the mesh read from the file holds the same nodes and cells.
TEST_F(second_script, Tet10ReadBack) {
    export_problem p(3, 0, 0, 1, 1);
    p.f.geometry.d.regions.new_region(includereg, 0, 0);
    p.f.geometry.d.regions.new_region(includereg, 0, 0);
    p.f.pd.mesh.reset(new compmesh(&p.f.pd, basisfun::tet4, false, false));
    compmesh &mine = *p.f.pd.mesh;
    mine.attach_domain(&p.f.geometry.d);
    meshtest::build_tet10(mine, 2);
    for (int32_t n = 1; n <= mine.NODES; ++n)
        mine.POS[n] = dpoint3{mine.POS[n].x / 2, mine.POS[n].y / 2, mine.POS[n].z / 2};
    for (int32_t c = 1; c <= mine.NCELLS; ++c) {
        dpoint3 centre{0, 0, 0};
        for (int32_t j = 1; j <= 4; ++j)
            centre.x += mine.POS[mine.NODIX(c, j)].x / 4;
        mine.CELLMAT[c] = centre.x < 0.5 ? 1 : 2;
        mine.CELLREG[c] = mine.CELLMAT[c];
    }
    auto quadratic = [](const dpoint3 &q) { return q.x * q.y - q.z * q.z + 0.25 * q.x; };
    tree *f =
        compose(treeops::addop,
                compose(treeops::subop,
                        compose(treeops::mulop, tree_ptr(new tree(1)), tree_ptr(new tree(2))),
                        compose(treeops::mulop, tree_ptr(new tree(3)), tree_ptr(new tree(3)))),
                compose(treeops::mulop, tree_ptr(new tree(0.25)), tree_ptr(new tree(1))))
            .release();
    plotrec &r = p.record(xferexport, {{"f", f}});
    r.list_index = 1;
    ASSERT_TRUE(exporter::transfer_export(r));
    const std::string text = read_file(p.folder.file("heat_01.dat"));
    EXPECT_NE(text.find(" 9 BASIS\n 10 DOF\n"), std::string::npos);
    EXPECT_NE(text.find(" 0 FACES\n"), std::string::npos);
    folder.write("cube.dat", text);

    parse("TRANSFER('cube.dat', g)");
    evaluator ev;
    ev.bind_problem(&run->record);
    tree *g = definition("G");
    for (const dpoint3 &q : random_points(200, 3, 5))
        EXPECT_NEAR(ev.value_at_point3(g, q), quadratic(q), 1e-9)
            << q.x << "," << q.y << "," << q.z;
    // The file's mesh: every cell of the exported one, the shared nodes joined again.
    const coremesh &read = *set(1).mesh;
    EXPECT_EQ(read.basis, basisfun::tet10);
    EXPECT_EQ(read.NCELLS, mine.NCELLS);
    int32_t matched = 0;
    for (int32_t c = 1; c <= read.NCELLS; ++c)
        for (int32_t j = 1; j <= 10; ++j) {
            const dpoint3 &q = read.POS[read.NODIX(c, j)];
            matched += std::fabs(quadratic(q) - set(1).values[1][read.NODIX(c, j)]) < 1e-9;
        }
    EXPECT_EQ(matched, 10 * read.NCELLS);

    // The mesh taken over: the same nodes and cells under the same numbers.
    parse("TRANSFERMESH('cube.dat', g)");
    compmesh taken(&run->record, basisfun::tet4, false, false);
    taken.attach_domain(&p.f.geometry.d);
    ASSERT_EQ(impmesh::importmesh(taken, set(1), *run->record.mesh_transfer), 1);
    EXPECT_EQ(taken.basis, basisfun::tet10);
    ASSERT_EQ(taken.NODES, mine.NODES);
    ASSERT_EQ(taken.NCELLS, mine.NCELLS);
    for (int32_t n = 1; n <= mine.NODES; ++n) {
        EXPECT_EQ(taken.POS[n].x, mine.POS[n].x) << n;
        EXPECT_EQ(taken.POS[n].z, mine.POS[n].z) << n;
    }
    for (int32_t c = 1; c <= mine.NCELLS; ++c) {
        EXPECT_EQ(taken.CELLREG[c], mine.CELLREG[c]) << c;
        for (int32_t j = 1; j <= 10; ++j)
            EXPECT_EQ(taken.NODIX(c, j), mine.NODIX(c, j)) << c;
    }
}

} // namespace
