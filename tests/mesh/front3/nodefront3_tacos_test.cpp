#include <gtest/gtest.h>

#include <cmath>

#include "domain/records/domain.h"
#include "mesh/front3/front3fixture.h"

using namespace front3test;
using meshtest::mesh_faults;

namespace {

// Two faces folded about the y axis: F = (W, X, Y) on z = 0 facing +z, and G = (X, Z, Y)
// turned about the shared side so that the unmeshed wedge between them opens by the angle.
surface fold(double angle) {
    surface s;
    const dpoint3 W{1, 0.5, 0}, X{0, 1, 0}, Y{0, 0, 0};
    const dpoint3 Z{std::cos(angle), 0.5, std::sin(angle)};
    s.add(W, X, Y, 1);
    s.add(X, Z, Y, 2);
    return s;
}

// The faces of the tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1), facing inward.
surface tetrahedron() {
    surface s;
    const dpoint3 A{0, 0, 0}, B{1, 0, 0}, C{0, 1, 0}, D{0, 0, 1};
    s.add(A, B, C, 1);
    s.add(A, D, B, 2);
    s.add(A, C, D, 3);
    s.add(B, D, C, 4);
    return s;
}

// The fold of 90 degrees, and a pair of faces in the plane x = z whose shared side crosses the
// closing edge W-Z at its middle, offset along it by the shift.
surface crossed_fold(double shift, int32_t id = 0) {
    surface s = fold(M_PI / 2);
    const dpoint3 a{0.3 + shift, 0.5, 0.3 + shift}, b{0.7 + shift, 0.5, 0.7 + shift};
    s.add(a, b, {0.5 + shift, 1.0, 0.5 + shift}, id);
    s.add(b, a, {0.5 + shift, 0.0, 0.5 + shift}, id);
    return s;
}

} // namespace

// The angle at the shared side grows with the opening of the fold: pi/2 at a right angle, pi
// for coplanar faces, more where the meshed part juts out (the measure is the one that orders
// planes about an axis, atan2(1, cos) of the opening). A side is a taco below 2.4 and sharp
// enough to close or chop below 100 degrees: coplanar faces make no taco, a fold of 120
// degrees is a taco that is neither sharp enough to close nor to chop.
TEST(Front3Tacos, AnglesAndFlagsOfAFold) {
    const struct {
        double opening, angle;
        bool taco, sharp;
    } cases[] = {{M_PI, M_PI, false, false},
                 {M_PI / 2, M_PI / 2, true, true},
                 {2 * M_PI / 3, std::atan2(1, -0.5), true, false},
                 {0.3, std::atan2(1, std::cos(0.3)), true, true},
                 {2.5, std::atan2(1, std::cos(2.5)), true, false},
                 {3 * M_PI / 2, 3 * M_PI / 2, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opening);
        target_mesh t;
        front3 fr(t, fold(c.opening), 1.0, 1);
        nodefront3 &f = fr.f;
        f.build_tacos();
        EXPECT_NEAR(c.angle, f.tacoangle(1, 1), 1e-12);
        const int32_t j = f.front->nabor_index(2, 1);
        ASSERT_NE(0, j);
        EXPECT_EQ(f.tacoangle(1, 1), f.tacoangle(2, j));
        EXPECT_EQ(c.taco ? 1 : 0, f.tacoflag(1, 1));
        // The sides without a neighbour are no tacos.
        EXPECT_EQ(0, f.tacoflag(1, 2) + f.tacoflag(1, 3));
        int32_t face, side;
        const double sharpest = f.sharpest_taco(face, side);
        if (!c.taco) {
            EXPECT_EQ(0, face);
            continue;
        }
        // Ties go to the lowest face.
        EXPECT_EQ(1, face);
        EXPECT_EQ(1, side);
        EXPECT_EQ(c.sharp, sharpest < f.chop_angle);
        if (!c.sharp) {
            EXPECT_FALSE(f.chop_taco(face, side));
        }
    }
}

// Closing a fold of 90 degrees makes the tetrahedron on its four nodes with the faces' ids on
// its sides, and turns the two faces into the other two sides of it. With the split flag, a
// new edge longer than 1.8 spacings is split in the front and in the target mesh.
TEST(Front3Tacos, LinkTacoClosesAFoldAndSplitsALongEdge) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split);
        target_mesh t;
        front3 fr(t, fold(M_PI / 2), 0.5, 1);
        nodefront3 &f = fr.f;
        f.build_tacos();
        const int32_t W = fr.nodes[0], X = fr.nodes[1], Y = fr.nodes[2], Z = fr.nodes[3];
        const int32_t nodes_before = f.front->NODES;
        ASSERT_EQ(1, f.link_taco(W, X, Y, Z, 0, 0, split ? 1 : 0));
        double least, sum;
        tet_volumes(t.m, least, sum);
        EXPECT_GT(least, 0);
        EXPECT_NEAR(1.0 / 6, sum, 1e-12); // a base of area 1/2 under a height of 1
        EXPECT_EQ("", mesh_faults(*f.front));
        EXPECT_EQ("", mesh_faults(t.m));
        if (!split) {
            ASSERT_EQ(1, t.m.NCELLS);
            EXPECT_EQ(2, t.m.BDID(1, 1)); // across from W: G
            EXPECT_EQ(1, t.m.BDID(1, 4)); // across from Z: F
            EXPECT_EQ(0, t.m.BDID(1, 2) + t.m.BDID(1, 3));
            EXPECT_EQ(1, f.front->common_cell3(W, X, Z));
            EXPECT_EQ(2, f.front->common_cell3(W, Z, Y));
            EXPECT_EQ(0, f.front->CELLREG[1] + f.front->CELLREG[2]);
            EXPECT_EQ(nodes_before, f.front->NODES);
            continue;
        }
        // The middle of W-Z is a new front node standing for a new target node there, and the
        // tetrahedron is halved.
        ASSERT_EQ(nodes_before + 1, f.front->NODES);
        const int32_t s = f.front->NODES;
        const dpoint3 middle{0.5, 0.5, 0.5};
        EXPECT_NEAR(0, f.front->POS[s].distance(middle), 1e-15);
        EXPECT_NEAR(0, t.m.POS[f.target_of[s]].distance(middle), 1e-15);
        EXPECT_EQ(2, t.m.NCELLS);
        EXPECT_EQ(4, f.front->NODECELLS[s].length());
        EXPECT_GT(f.front->SCALE[s], 0);
        EXPECT_EQ(f.nodeboxes.box_of(middle), f.boxids.box(s));
    }
}

// A front of four faces closes into one tetrahedron: the taco's two new faces meet the other
// two face to face, and all four leave the front with their nodes.
TEST(Front3Tacos, AClosedFourFaceFrontBecomesOneTetrahedron) {
    target_mesh t;
    front3 fr(t, tetrahedron(), 1.0, 1);
    nodefront3 &f = fr.f;
    f.build_tacos();
    int32_t face, side;
    f.sharpest_taco(face, side);
    ASSERT_NE(0, face);
    int32_t W, X, Y, Z;
    f.taco_nodes(face, side, W, X, Y, Z);
    ASSERT_EQ(1, f.link_taco(W, X, Y, Z, face, f.front->NABOR(face, side), 1));
    ASSERT_EQ(1, t.m.NCELLS);
    EXPECT_NEAR(1.0 / 6, coremesh3::cell_volume(t.m, 1), 1e-15);
    EXPECT_EQ(0, fr.live_faces());
    for (int32_t n = 1; n <= f.front->NODES; ++n)
        EXPECT_FALSE(f.front->node_live(n));
    // Each side of the tetrahedron keeps the id of the face it was made on.
    std::vector<int32_t> ids;
    for (int32_t k = 1; k <= 4; ++k)
        ids.push_back(t.m.BDID(1, k));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), ids);
    // The coincident pairs were recorded by their face ids.
    EXPECT_EQ(2, f.front->REGIONPAIRS.length());
}

// Apexes on one domain face that are not front neighbours would join across the face: the
// taco is refused. Off the domain the same fold closes.
TEST(Front3Tacos, ApexesOnOneDomainFaceAreRefused) {
    domain d(nullptr);
    d.dimension = 3;
    const int32_t face = d.faces.new_face(facekind::surface);
    d.faces[face].source = face;
    for (bool on_face : {true, false}) {
        SCOPED_TRACE(on_face);
        target_mesh t;
        front3 fr(t, fold(M_PI / 2), 1.0, 1);
        nodefront3 &f = fr.f;
        t.m.owner_domain = &d;
        const int32_t W = fr.nodes[0], X = fr.nodes[1], Y = fr.nodes[2], Z = fr.nodes[3];
        for (int32_t n : {W, Z}) {
            t.m.NODEKIND[f.target_of[n]] = meshbits::face;
            t.m.KINDEX[f.target_of[n]] = on_face ? face : 0;
        }
        f.build_tacos();
        EXPECT_EQ(on_face ? 0 : 1, f.link_taco(W, X, Y, Z, 0, 0, 0));
        EXPECT_EQ(on_face ? 0 : 1, t.m.NCELLS);
    }
}

// A front side that crosses the middle of a sharp taco's closing edge is split there, in the
// front and in the target mesh; one whose middle lies farther than a tenth of the shorter of
// the two edges is left alone, and so is a side of faces that still carry their face id (they
// lie on the region's boundary, which the region beyond shares). A second pass finds nothing
// more to cut.
TEST(Front3Tacos, ChopupSplitsTheSideThatCrossesASharpTaco) {
    const struct {
        double shift;
        int32_t id;
    } cases[] = {{0.0, 0}, {0.03, 0}, {0.2, 0}, {0.0, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.shift << " id " << c.id);
        const double shift = c.shift;
        target_mesh t;
        front3 fr(t, crossed_fold(shift, c.id), 1.0, 1);
        nodefront3 &f = fr.f;
        const int32_t nodes = f.front->NODES, cells = f.front->NCELLS;
        // |M - middle| = shift x sqrt(2); the bound is 0.1 x min(|W-Z|, |a-b|) = 0.1 x 0.566.
        const bool near = c.id == 0 && shift * std::sqrt(2.0) < 0.1 * 0.4 * std::sqrt(2.0);
        EXPECT_EQ(near ? 1 : 0, f.chopup());
        EXPECT_EQ("", mesh_faults(*f.front));
        if (!near) {
            EXPECT_EQ(nodes, f.front->NODES);
            EXPECT_EQ(cells, f.front->NCELLS);
            continue;
        }
        const int32_t s = f.front->NODES;
        ASSERT_EQ(nodes + 1, s);
        EXPECT_EQ(cells + 2, f.front->NCELLS);
        const dpoint3 middle{0.5 + shift, 0.5, 0.5 + shift};
        EXPECT_NEAR(0, f.front->POS[s].distance(middle), 1e-15);
        EXPECT_NEAR(0, t.m.POS[f.target_of[s]].distance(middle), 1e-15);
        EXPECT_EQ(0, f.chopup());
    }
}

// The sharpest taco from the heap and the nearest side from the box rings answer what the
// scans of the whole front answer: the same fronts, grown both ways, give the same meshes,
// and the nearest side agrees at points inside and around a front.
TEST(Front3Tacos, HeapAndBoxRingsAnswerAsTheScans) {
    const struct {
        int32_t n;
        double size;
    } cases[] = {{1, 0.3}, {3, 0.5}, {4, 0.3}, {5, 0.5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.size);
        surface s;
        add_box(s, {0, 0, 0}, {1, 1, 1}, c.n, 1);
        target_mesh fast, plain;
        front3 a(fast, s, c.size, 1), b(plain, s, c.size, 1);
        b.f.plain_scans = true;
        a.grow();
        b.grow();
        ASSERT_EQ(plain.m.NODES, fast.m.NODES);
        ASSERT_EQ(plain.m.NCELLS, fast.m.NCELLS);
        for (int32_t n = 1; n <= fast.m.NODES; ++n) {
            EXPECT_EQ(plain.m.POS[n].x, fast.m.POS[n].x);
            EXPECT_EQ(plain.m.POS[n].y, fast.m.POS[n].y);
            EXPECT_EQ(plain.m.POS[n].z, fast.m.POS[n].z);
        }
        for (int32_t cell = 1; cell <= fast.m.NCELLS; ++cell)
            for (int32_t k = 1; k <= 4; ++k)
                EXPECT_EQ(plain.m.NODIX(cell, k), fast.m.NODIX(cell, k));
    }
    surface s;
    add_box(s, {0, 0, 0}, {3, 2, 1}, 6, 1);
    target_mesh t;
    front3 fr(t, s, 0.5, 1);
    nodefront3 &f = fr.f;
    for (int32_t i = 0; i < 300; ++i) {
        const dpoint3 M{std::fmod(i * 0.173, 4.0) - 0.5, std::fmod(i * 0.117, 3.0) - 0.5,
                        std::fmod(i * 0.071, 2.0) - 0.5};
        const int32_t W = 1 + i % f.front->NODES, Z = 1 + (7 * i) % f.front->NODES;
        int32_t face1, side1, face2, side2;
        f.plain_scans = false;
        f.nearest_side(M, W, Z, 1 + i % 5, 0, face1, side1);
        f.plain_scans = true;
        f.nearest_side(M, W, Z, 1 + i % 5, 0, face2, side2);
        EXPECT_EQ(face2, face1) << i;
        EXPECT_EQ(side2, side1) << i;
    }
}

// build_tacos measures a side shared by two faces once where the two measures are the same: the
// angles and flags it leaves are those of rebuild_tacos run on every face in turn, on fronts
// as activated and part-way grown.
TEST(Front3Tacos, BuildingMeasuresAsRebuildingEveryFace) {
    surface block, holed;
    add_box(block, {0, 0, 0}, {2, 1, 1}, 5, 1);
    add_cubes(holed, holed_block(4, 2, 1, 2, true), 1.0);
    for (surface *s : {&block, &holed})
        for (int32_t cycles : {0, 1}) {
            SCOPED_TRACE(cycles);
            target_mesh t;
            front3 fr(t, *s, 0.3, 1);
            nodefront3 &f = fr.f;
            if (cycles > 0) fr.grow(cycles);
            f.build_tacos();
            std::vector<double> angles;
            std::vector<int32_t> flags;
            for (int32_t c = 1; c <= f.front->NCELLS; ++c)
                for (int32_t k = 1; k <= 3; ++k) {
                    angles.push_back(f.tacoangle(c, k));
                    flags.push_back(f.tacoflag(c, k));
                }
            f.tacoflag.Fill(0);
            for (int32_t c = 1; c <= f.front->NCELLS; ++c)
                f.rebuild_tacos(c, 0);
            int32_t sides = 0;
            for (int32_t c = 1; c <= f.front->NCELLS; ++c) {
                if (!f.front->cell_live(c)) continue;
                for (int32_t k = 1; k <= 3; ++k) {
                    const size_t at = size_t(3 * (c - 1) + k - 1);
                    EXPECT_EQ(int32_t(f.tacoflag(c, k)), flags[at]) << c << " " << k;
                    if (f.tacoflag(c, k) || flags[at]) {
                        EXPECT_EQ(f.tacoangle(c, k), angles[at]) << c << " " << k;
                    }
                    ++sides;
                }
            }
            EXPECT_GT(sides, 100);
        }
}

// The heap keeps one entry per side, which takes the side's new angle when it is pushed again:
// at every step of the taco phases of a growing front (tacos closed, edges split, sides
// refused) the heap names the side, and the angle, that the scan of every face names.
TEST(Front3Tacos, TheHeapNamesTheScansSideAtEveryStep) {
    surface block, holed;
    add_box(block, {0, 0, 0}, {2, 1, 1}, 5, 1);
    add_cubes(holed, holed_block(4, 2, 1, 2, true), 1.0);
    const struct {
        const char *name;
        surface *s;
        double size;
    } cases[] = {{"block", &block, 0.3}, {"holed block", &holed, 0.4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        target_mesh t;
        front3 fr(t, *c.s, c.size, 1);
        nodefront3 &f = fr.f;
        int32_t steps = 0;
        for (int32_t cycle = 0; cycle < 3; ++cycle) {
            if (cycle > 0) fr.grow(1);
            f.node_resize();
            f.cell_resize();
            for (int32_t n = 1; n <= f.front->NODES; ++n)
                f.rebuild_vertex(n);
            f.build_tacos();
            for (;; ++steps) {
                int32_t face, side, scan_face, scan_side;
                f.plain_scans = true;
                const double scan = f.sharpest_taco(scan_face, scan_side);
                f.plain_scans = false;
                const double angle = f.sharpest_taco(face, side);
                ASSERT_EQ(scan_face, face) << steps;
                ASSERT_EQ(scan_side, side) << steps;
                ASSERT_EQ(scan, angle) << steps;
                if (face == 0) break;
                int32_t W, X, Y, Z;
                f.taco_nodes(face, side, W, X, Y, Z);
                const int32_t G = f.front->NABOR(face, side);
                const bool closed = angle < f.chop_angle && Z != 0 && G > 0 &&
                                    f.link_taco(W, X, Y, Z, face, G, 1) != 0;
                if (!closed && face <= f.tacoflag.rows()) f.tacoflag(face, side) = 0;
            }
        }
        EXPECT_GT(steps, 100);
    }
}

// A front side through the middle of the closing edge, or a front edge at a node of the fold
// that pierces a new face, refuses the taco; the front and the target mesh stay as they were.
TEST(Front3Tacos, ATacoWithAFrontSideInTheWayIsRefused) {
    target_mesh t;
    front3 fr(t, crossed_fold(0), 1.0, 1);
    nodefront3 &f = fr.f;
    f.build_tacos();
    const int32_t W = fr.nodes[0], X = fr.nodes[1], Y = fr.nodes[2], Z = fr.nodes[3];
    EXPECT_FALSE(f.valid_taco(W, X, Y, Z, 1, 2));
    EXPECT_EQ(0, f.link_taco(W, X, Y, Z, 1, 2, 1));
    EXPECT_EQ(0, t.m.NCELLS);
    EXPECT_EQ(W, f.front->NODIX(1, 1));
    // Moved well away along the closing edge's normal plane, the pair is no obstacle.
    target_mesh t2;
    surface s = fold(M_PI / 2);
    s.add({3, 0.5, 3}, {3.4, 0.5, 3.4}, {3.2, 1, 3.2}, 3);
    s.add({3.4, 0.5, 3.4}, {3, 0.5, 3}, {3.2, 0, 3.2}, 4);
    front3 clear(t2, s, 1.0, 1);
    clear.f.build_tacos();
    EXPECT_TRUE(clear.f.valid_taco(W, X, Y, Z, 1, 2));
    EXPECT_EQ(1, clear.f.link_taco(W, X, Y, Z, 1, 2, 1));
}

// A taco whose tetrahedron would be flat is refused: a fold of almost no opening, and two
// faces back to back (as on the rim of a sheet), which measure as a fold of no angle.
TEST(Front3Tacos, AFlatTacoIsRefused) {
    surface back_to_back;
    const dpoint3 W{1, 0.5, 0}, X{0, 1, 0}, Y{0, 0, 0}, Z{0.5, 0.5, 0};
    back_to_back.add(W, X, Y, 1);
    back_to_back.add(X, Z, Y, 2);
    const surface cases[] = {fold(1e-7), back_to_back};
    for (const surface &s : cases) {
        target_mesh t;
        front3 fr(t, s, 1.0, 1);
        nodefront3 &f = fr.f;
        f.build_tacos();
        EXPECT_LT(f.tacoangle(1, 1), f.chop_angle);
        EXPECT_EQ(0, f.link_taco(fr.nodes[0], fr.nodes[1], fr.nodes[2], fr.nodes[3], 1, 2, 1));
        EXPECT_EQ(0, t.m.NCELLS);
    }
}

// simple_taco closes without the checks (also where link_taco would refuse); faces that
// cannot be found are an internal error of both.
TEST(Front3Tacos, SimpleTacoClosesWithoutChecks) {
    target_mesh t;
    front3 fr(t, crossed_fold(0), 1.0, 1);
    nodefront3 &f = fr.f;
    f.build_tacos();
    const int32_t W = fr.nodes[0], X = fr.nodes[1], Y = fr.nodes[2], Z = fr.nodes[3];
    EXPECT_EQ(1, f.simple_taco(W, X, Y, Z));
    EXPECT_EQ(1, t.m.NCELLS);
    EXPECT_GT(coremesh3::cell_volume(t.m, 1), 0);
    EXPECT_EQ("", mesh_faults(*f.front));
    EXPECT_EQ("Error: Bad Link Cells",
              meshtest::first_line(meshtest::error_of([&] { f.simple_taco(W, X, Y, Z); })));
    EXPECT_EQ("Error: Bad Link Cells",
              meshtest::first_line(meshtest::error_of([&] { f.link_taco(W, X, Y, Z, 0, 0, 0); })));
}
