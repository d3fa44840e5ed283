#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "mesh/layered/layerfixture3.h"
#include "mesh/model/coremesh2.h"

using namespace domaintest;
using namespace layertest;

namespace {

// The unit square over three flat surfaces.
struct two_slabs {
    layered_fixture f{{number(0), number(0.5), number(1)}};
    meshed_layers t{f};
    two_slabs() {
        f.region(rectangle(0, 0, 1, 1));
        t.build();
    }
};

} // namespace

// Two layers of the unit square: positive tetrahedra filling the unit volume, a conforming
// mesh whose boundary sides lie on the faces they name, both layers meshed, and the region
// lines in the debug file.
TEST(LayerMesh, TwoLayersOfTheUnitSquare) {
    two_slabs s;
    EXPECT_NEAR(1.0, s.t.m.domain_measure, 1e-12);
    EXPECT_NEAR(1.0, s.t.volume(), 1e-9);
    EXPECT_EQ("", layer_faults(s.t));
    const domain &w = s.f.w();
    ASSERT_EQ(2, w.regions.count);
    for (int32_t r = 1; r <= 2; ++r) {
        EXPECT_GT(s.t.cells_in(r), 0) << r;
        for (int32_t c = 1; c <= s.t.m.NCELLS; ++c) {
            if (!s.t.m.cell_live(c) || s.t.m.CELLREG[c] != r) continue;
            for (int32_t k = 1; k <= 4; ++k) {
                const double z = s.t.m.POS[s.t.m.NODIX(c, k)].z;
                EXPECT_TRUE(z >= 0.5 * (r - 1) - 1e-12 && z <= 0.5 * r + 1e-12) << c;
            }
        }
    }
    EXPECT_NE(std::string::npos, s.t.debug.find("MESH GENERATION LAYER 1 REGION 1\n"));
    EXPECT_NE(std::string::npos, s.t.debug.find("MESH GENERATION LAYER 2 REGION 1\n"));
    EXPECT_EQ(std::string::npos, s.t.debug.find("EEK"));
    // The surfaces and faces were freed.
    EXPECT_EQ(nullptr, s.f.record->surface_meshes);
    for (int32_t f = 1; f <= w.faces.nfaces; ++f)
        EXPECT_EQ(nullptr, w.faces[f].mesh) << f;
}

// A fixed point of the extrusion is a node of the mesh when it lies between the surfaces of
// a layer, the surfaces included. (One above the top surface stops the domain build with
// "Fixed Point is Outside Domain!": DomainRun.ANodePointOutsideTheLayersStopsAtThePoint.)
TEST(LayerMesh, FixedPointsInsideTheLayersBecomeNodes) {
    layered_fixture f{{number(0), number(0.5), number(1)}};
    f.region(rectangle(0, 0, 1, 1));
    const dpoint3 points[] = {{0.5, 0.5, 1.0}, {0.3, 0.6, 0.25}};
    for (const dpoint3 &p : points) {
        const int32_t j = f.record->joints.get_joint2(p.x, p.y, f.record->bounds);
        f.record->joints[j].position.z = p.z;
        f.record->joints[j].kind = jointkind::fixpoint3;
    }
    meshed_layers t{f};
    t.build();
    EXPECT_EQ("", layer_faults(t));
    auto node_at = [&](const dpoint3 &p) {
        for (int32_t n = 1; n <= t.m.NODES; ++n)
            if (t.m.node_live(n) && t.m.POS[n].distance(p) < 1e-12) return n;
        return 0;
    };
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t n = node_at(points[i]);
        ASSERT_GT(n, 0) << i;
        EXPECT_EQ(meshbits::joint, t.m.NODEKIND[n]);
        EXPECT_GT(t.m.NODECELLS[n].length(), 0);
    }
}

// The smallest dihedral angle of the mesh's live tetrahedra, in degrees; with a node filter,
// of those with a corner it takes.
template <typename Filter = std::nullptr_t>
double smallest_dihedral(const compmesh &m, Filter corner = nullptr) {
    double least = 180;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        dpoint3 p[4];
        bool taken = false;
        for (int32_t k = 0; k < 4; ++k) {
            p[k] = m.POS[m.NODIX(c, k + 1)];
            if constexpr (std::is_same_v<Filter, std::nullptr_t>)
                taken = true;
            else
                taken = taken || corner(p[k]);
        }
        if (!taken) continue;
        // The angle at edge (i, j) between the faces through it and the other two corners.
        for (int32_t i = 0; i < 4; ++i)
            for (int32_t j = i + 1; j < 4; ++j) {
                int32_t o[2], n = 0;
                for (int32_t k = 0; k < 4; ++k)
                    if (k != i && k != j) o[n++] = k;
                auto minus = [](const dpoint3 &a, const dpoint3 &b) {
                    return dpoint3{a.x - b.x, a.y - b.y, a.z - b.z};
                };
                auto cross = [](const dpoint3 &a, const dpoint3 &b) {
                    return dpoint3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z,
                                   a.x * b.y - a.y * b.x};
                };
                const dpoint3 e = minus(p[j], p[i]);
                const dpoint3 n1 = cross(e, minus(p[o[0]], p[i]));
                const dpoint3 n2 = cross(e, minus(p[o[1]], p[i]));
                const double cosine = (n1.x * n2.x + n1.y * n2.y + n1.z * n2.z) /
                                      std::sqrt((n1.x * n1.x + n1.y * n1.y + n1.z * n1.z) *
                                                (n2.x * n2.x + n2.y * n2.y + n2.z * n2.z));
                least = std::min(least, std::acos(std::max(-1.0, std::min(1.0, cosine))) * 180 /
                                            3.14159265358979323846);
            }
    }
    return least;
}

// A fixed point inside a layer waits for the front, and an advance that comes near ends on it:
// the point leaves the waiting list a node of the cells around it, and the mesh keeps its
// quality. The list was emptied only to be filled once the front had closed, so no advance
// ever took a point, and each was split into the finished cells.
TEST(LayerMesh, AnAdvanceTakesAWaitingPoint) {
    layered_fixture f{{number(0), number(1)}};
    f.region(rectangle(0, 0, 1, 1));
    const dpoint3 point{0.5, 0.5, 0.5};
    const int32_t j = f.record->joints.get_joint2(point.x, point.y, f.record->bounds);
    f.record->joints[j].position.z = point.z;
    f.record->joints[j].kind = jointkind::fixpoint3;
    meshed_layers t{f};
    t.build();
    EXPECT_EQ("", layer_faults(t));
    EXPECT_EQ(0, f.w().fixed_nodes.length());
    int32_t node = 0;
    for (int32_t n = 1; n <= t.m.NODES; ++n)
        if (t.m.node_live(n) && t.m.POS[n].distance(point) < 1e-12) node = n;
    ASSERT_GT(node, 0);
    EXPECT_GT(t.m.NODECELLS[node].length(), 4);
    EXPECT_NEAR(1.0, t.volume(), 1e-9);
    EXPECT_GE(smallest_dihedral(t.m), 15);
}

// Points inside the layer of the unit cube wait for the front. An advance lands on a point
// only from within a few of its own steps; measured in lengths (1.4 of them), points drew
// steps from across the cube: a point at the centre with one beside it left a sliver of 6.6
// degrees, and two points a tenth apart a front that did not close. The last set is one the
// front once could not close around, which meshed the region again with the points split in
// afterwards. Each set meshes whole, every point a joint node among its cells, with the
// quality of the cube without points (19 degrees) or near it.
TEST(LayerMesh, TheFrontLandsOnWaitingPointsAndCloses) {
    const struct {
        std::vector<dpoint3> points;
        bool taken; // every point ends an advance
    } cases[] = {
        {{{0.5, 0.5, 0.5}, {0.37, 0.41, 0.53}}, true},
        {{{0.45, 0.5, 0.5}, {0.55, 0.5, 0.5}}, true},
        {{{0.05, 0.5, 0.5}}, true},
        {{{0.2, 0.2, 0.2}, {0.8, 0.8, 0.8}, {0.2, 0.8, 0.5}, {0.8, 0.2, 0.5}}, true},
        {{{0.3375825205724125, 0.55760235182506113, 0.49061810877822365},
          {0.1214129482739667, 0.65922657408864538, 0.83989376411730465},
          {0.92846549675805978, 0.076080916191508266, 0.42566688870636255},
          {0.71201683366062496, 0.58109876640922453, 0.47265459633192447},
          {0.15756574586632227, 0.94846028776211144, 0.59911631226709527},
          {0.26393286586671405, 0.20838895372882407, 0.69258479045922583}},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.points.size() << " points from " << c.points[0].x
                                        << "," << c.points[0].y << "," << c.points[0].z);
        layered_fixture f{{number(0), number(1)}};
        f.region(rectangle(0, 0, 1, 1));
        for (const dpoint3 &point : c.points) {
            const int32_t j = f.record->joints.get_joint2(point.x, point.y, f.record->bounds);
            f.record->joints[j].position.z = point.z;
            f.record->joints[j].kind = jointkind::fixpoint3;
        }
        meshed_layers t{f};
        EXPECT_EQ("", meshtest::error_of([&] { t.build(); }));
        EXPECT_EQ("", layer_faults(t));
        EXPECT_NEAR(1.0, t.volume(), 1e-9);
        if (c.taken) {
            EXPECT_EQ(0, f.w().fixed_nodes.length());
        }
        for (const dpoint3 &point : c.points) {
            int32_t node = 0;
            for (int32_t n = 1; n <= t.m.NODES; ++n)
                if (t.m.node_live(n) && t.m.POS[n].distance(point) < 1e-12) node = n;
            ASSERT_GT(node, 0) << point.x << "," << point.y << "," << point.z;
            EXPECT_EQ(meshbits::joint, t.m.NODEKIND[node]);
            EXPECT_GT(t.m.NODECELLS[node].length(), 4);
        }
        EXPECT_GE(smallest_dihedral(t.m), 15);
    }
}

// A fixed point on the top or bottom surface is a node of that surface's mesh, so the layer's
// shell holds it before the front starts. Split into the finished cells instead, it cut a
// triangle of the face into slivers: the smallest dihedral angle fell from 19 to 1.3 degrees
// for a point at the middle of the top. Now the cells at the point keep about the quality of
// the mesh without it, and the mesh its volume. The cells along an interior line (a plan
// point through the layer), whose nodes wait for the front, are held to the same bound.
TEST(LayerMesh, AFixedPointOnASurfaceKeepsTheMeshQuality) {
    // The smallest dihedral angle of the unit cube's mesh with the point; a point of the
    // extrusion must be a joint node among the cells.
    auto least_with = [](const std::optional<dpoint3> &point, bool line) {
        layered_fixture f{{number(0), number(1)}};
        f.region(rectangle(0, 0, 1, 1));
        if (point) {
            const int32_t j = f.record->joints.get_joint2(point->x, point->y, f.record->bounds);
            f.record->joints[j].position.z = point->z;
            f.record->joints[j].kind = line ? jointkind::fixpoint : jointkind::fixpoint3;
        }
        meshed_layers t{f};
        t.build();
        EXPECT_EQ("", layer_faults(t));
        EXPECT_NEAR(1.0, t.volume(), 1e-9);
        if (point && !line) {
            int32_t node = 0;
            for (int32_t n = 1; n <= t.m.NODES; ++n)
                if (t.m.node_live(n) && t.m.POS[n].distance(*point) < 1e-12) node = n;
            EXPECT_GT(node, 0);
            if (node > 0) {
                EXPECT_EQ(meshbits::joint, t.m.NODEKIND[node]);
                EXPECT_GT(t.m.NODECELLS[node].length(), 2);
            }
        }
        if (!point) return smallest_dihedral(t.m);
        // The cells at the point, or along the line through it.
        return smallest_dihedral(t.m, [&](const dpoint3 &q) {
            return line ? std::hypot(q.x - point->x, q.y - point->y) < 1e-12
                        : q.distance(*point) < 1e-12;
        });
    };
    const double without = least_with(std::nullopt, false);
    const struct {
        dpoint3 point;
        bool line; // a plan point, standing on both surfaces
    } cases[] = {{{0.5, 0.5, 1}, false},
                 {{0.3, 0.6, 1}, false},
                 {{0.37, 0.41, 1}, false},
                 {{0.5, 0.5, 0}, false},
                 {{0.5, 0.5, 0}, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y << "," << c.point.z
                                        << (c.line ? " line" : ""));
        EXPECT_GE(least_with(c.point, c.line), without - 4) << without;
    }
}

// A fixed point on a surface below an aligned region, on a surface whose region is aligned
// with the one below, and on two surfaces that coincide (the layer between them pinched out,
// the upper surface a copy of the lower one, the point's node with it): each meshes whole with
// the point a joint node.
TEST(LayerMesh, AFixedPointOnAnAlignedOrPinchedSurfaceIsANode) {
    const struct {
        double middle; // the height of the middle of three surfaces, over z = 0 and z = 1
        double z;      // the point's height
        bool aligned;
    } cases[] = {{0.5, 0, true}, {0.5, 0.5, true}, {0.5, 1, true}, {0, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.middle << " " << c.z << " " << c.aligned);
        layered_fixture f{{number(0), number(c.middle), number(1)}};
        f.region(rectangle(0, 0, 1, 1));
        f.record->align_all = c.aligned ? 1 : 0;
        const dpoint3 point{0.37, 0.41, c.z};
        const int32_t j = f.record->joints.get_joint2(point.x, point.y, f.record->bounds);
        f.record->joints[j].position.z = point.z;
        f.record->joints[j].kind = jointkind::fixpoint3;
        meshed_layers t{f};
        EXPECT_EQ("", meshtest::error_of([&] { t.build(); }));
        EXPECT_EQ("", layer_faults(t));
        EXPECT_NEAR(1.0, t.volume(), 1e-9);
        int32_t node = 0;
        for (int32_t n = 1; n <= t.m.NODES; ++n)
            if (t.m.node_live(n) && t.m.POS[n].distance(point) < 1e-12) node = n;
        ASSERT_GT(node, 0);
        EXPECT_EQ(meshbits::joint, t.m.NODEKIND[node]);
        EXPECT_GT(t.m.NODECELLS[node].length(), 2);
    }
}

// Two surfaces that lie on each other over the whole plan pinch the layer between them out:
// it gets no cells, its top face merges into its bottom face, and the layer above is meshed
// on the shared surface.
TEST(LayerMesh, APinchedLayerGetsNoCells) {
    layered_fixture f{{number(0), number(0), number(1)}};
    f.region(rectangle(0, 0, 1, 1));
    meshed_layers t{f};
    t.build();
    EXPECT_EQ("", layer_faults(t));
    EXPECT_EQ(pinchedreg, f.record->layer_domain(1).regions[1].kind);
    const domain &w = f.w();
    int32_t lower = 0, upper = 0;
    for (int32_t r = 1; r <= w.regions.count; ++r)
        (w.regions[r].layer == 1 ? lower : upper) += t.cells_in(r);
    EXPECT_EQ(0, lower);
    EXPECT_GT(upper, 0);
    EXPECT_NEAR(1.0, t.volume(), 1e-9);
}

// With regular meshes asked for, every sidewall is a strip of columns: its nodes stand
// exactly above the nodes of its bottom edge, and the mesh keeps every property.
TEST(LayerMesh, RegularSidewallsStandInColumns) {
    layered_fixture f{{number(0), number(0.5), number(1)}};
    f.region(rectangle(0, 0, 1, 1));
    meshed_layers t{f};
    t.own_settings = true;
    t.set.regular = true;
    t.build();
    EXPECT_EQ("", layer_faults(t));
    // Every node on the side y = 0 stands above a node of the bottom edge there.
    std::vector<double> columns;
    for (int32_t n = 1; n <= t.m.NODES; ++n)
        if (t.m.node_live(n) && t.m.POS[n].y == 0 && t.m.POS[n].z == 0)
            columns.push_back(t.m.POS[n].x);
    ASSERT_GT(columns.size(), 2u);
    for (int32_t n = 1; n <= t.m.NODES; ++n) {
        if (!t.m.node_live(n) || t.m.POS[n].y != 0) continue;
        const double x = t.m.POS[n].x;
        EXPECT_NE(columns.end(), std::find_if(columns.begin(), columns.end(),
                                              [x](double c) { return std::fabs(c - x) < 1e-12; }))
            << n;
    }
}

// A sidewall whose loop does not close (here its left vertical edge is missing) cannot be
// laid out in columns: the user is told, and the generation stops instead of leaving a gap.
TEST(LayerMesh, AnOpenSidewallLoopStopsTheColumns) {
    two_slabs s;
    domain &w = s.f.w();
    // The wall over the first bottom edge: bottom edge, right vertical edge, top edge back.
    const int32_t loop = w.loops.new_loop();
    for (int32_t e : {1, 10, -5})
        w.loops.add_edge(loop, e);
    facerec face;
    face.number = 3;
    face.loops.append(loop);
    face.mesh = new compmesh(nullptr, basisfun::tri3, true, false);
    const std::string error =
        meshtest::error_of([&] { layermesh::table_face(*s.f.record, face, s.t.m, 1); });
    EXPECT_EQ("Mesh Generation Failed", meshtest::first_line(error)) << error;
    EXPECT_EQ(1u, s.f.run.entries("pause SIDEWALL LOOP IS NOT CLOSED!").size());
    // With the loop closed the same wall is a strip of triangles.
    w.loops.add_edge(loop, -9);
    delete face.mesh;
    face.mesh = new compmesh(nullptr, basisfun::tri3, true, false);
    EXPECT_EQ(1, layermesh::table_face(*s.f.record, face, s.t.m, 1));
    const compmesh &strip = *static_cast<compmesh *>(face.mesh);
    double area = 0;
    for (int32_t c = 1; c <= strip.NCELLS; ++c) {
        const dpoint3 &a = strip.POS[strip.NODIX(c, 1)], &b = strip.POS[strip.NODIX(c, 2)],
                      &e = strip.POS[strip.NODIX(c, 3)];
        // On the plane y = 0, facing -y (out of the layer, as the loop runs): minus half the
        // y component of (b - a) x (e - a).
        area -= 0.5 * ((b.z - a.z) * (e.x - a.x) - (b.x - a.x) * (e.z - a.z));
    }
    EXPECT_NEAR(0.5, area, 1e-12);
}

namespace {

// The mesh of surface s of the pinched fixture by hand: its four joint nodes and a middle
// node, four triangles of region 1; every node of the given size.
std::unique_ptr<compmesh> square_surface(layered_fixture &f, int32_t s, double size) {
    auto m = std::make_unique<compmesh>(nullptr, basisfun::tri3, true, false);
    const domain &d = f.record->surface_domain(s);
    m->attach_domain(const_cast<domain *>(&d));
    int32_t corners[4];
    for (int32_t j = 1; j <= 4; ++j) {
        corners[j - 1] = m->new_node(d.joints[j].position, j);
        m->NODEKIND[corners[j - 1]] = meshbits::joint;
    }
    const int32_t middle = m->new_node({0.5, 0.5, d.joints[1].position.z}, 1);
    for (int32_t n = 1; n <= m->NODES; ++n)
        m->SCALE[n] = size;
    for (int32_t k = 0; k < 4; ++k)
        m->new_tri(corners[k], corners[(k + 1) % 4], middle, 1);
    coremesh2::resolve_nabors2(*m);
    return m;
}

} // namespace

// Boundary nodes of a pinched region a little apart are snapped together; apart by more than
// a twentieth of their sizes they are reported and keep their places, and the region is
// pinched all the same: it has no thickness inside, and left alone it would be meshed as a
// layer of none (it used to be).
TEST(LayerMesh, PinchoutBoundaryMismatch) {
    const struct {
        double size;
        size_t reports;
    } cases[] = {{1.0, 0}, {0.1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        layered_fixture f{{number(0), number(0), number(1)}};
        f.region(rectangle(0, 0, 1, 1));
        f.build_all();
        auto bottom = square_surface(f, 1, c.size), top = square_surface(f, 2, c.size);
        top->POS[1].x += 0.01;
        coremesh *meshes[4] = {nullptr, bottom.get(), top.get(), nullptr};
        f.record->surface_meshes = meshes;
        EXPECT_TRUE(layermesh::pinchout(*f.record, 1, 1));
        f.record->surface_meshes = nullptr;
        EXPECT_EQ(c.reports, f.run.entries("pause Boundary Node Pinchout Mismatch").size());
        EXPECT_EQ(c.reports == 0 ? 0.0 : 0.01, top->POS[1].x);
        // The top's cells are the bottom's, on the paired nodes.
        ASSERT_EQ(bottom->NCELLS, top->NCELLS);
        for (int32_t cell = 1; cell <= top->NCELLS; ++cell)
            for (int32_t k = 1; k <= 3; ++k)
                EXPECT_EQ(bottom->NODIX(cell, k), top->NODIX(cell, k));
    }
}

// A layer merged in a region whose top mesh cannot be laid on its bottom's (a boundary node
// of the top missing) would leave the region's faces apart and drop the condition of the
// merged top: the generation stops at the region's outline. Merged over a hole (no mesh on
// either surface) it is left alone, and pinched out it is merged.
TEST(LayerMesh, AMergedLayerThatCannotPinchOutStopsAtItsRegion) {
    const struct {
        double size;
        bool meshed, stops;
    } cases[] = {{1.0, true, false}, {0.1, true, true}, {0.1, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.meshed);
        layered_fixture f{{number(0), number(0.5), number(1)}};
        f.region(rectangle(0, 0, 1, 1));
        f.merge_layer(1, 1);
        f.build_all();
        // The outline's segments at lines 7 to 10 of a script.
        textfile *const script = reinterpret_cast<textfile *>(uintptr_t(0x1000));
        domain &top = f.record->surface_domain(2);
        for (int32_t e = 1; e <= top.edge_list.count; ++e)
            top.edge_list[e].where = textlocator{script, 5, 6 + e};
        auto bottom = square_surface(f, 1, c.size), upper = square_surface(f, 2, c.size);
        upper->POS[1].x += 0.01;
        if (c.stops) upper->NODEFLAGS[2] &= uint16_t(~meshbits::live);
        if (!c.meshed)
            for (auto *m : {bottom.get(), upper.get()})
                for (int32_t cell = 1; cell <= m->NCELLS; ++cell)
                    m->CELLREG[cell] = 2;
        coremesh *meshes[4] = {nullptr, bottom.get(), upper.get(), nullptr};
        f.record->surface_meshes = meshes;
        layermesh::check_pinchouts(*f.record, 1);
        int32_t line = 0;
        std::string message;
        try {
            layermesh::check_merged_pinchouts(*f.record, 1);
        } catch (const rt_exception &e) {
            message = e.message ? e.message : "";
            line = e.location ? e.location->line : 0;
        }
        f.record->surface_meshes = nullptr;
        if (!c.stops) {
            EXPECT_EQ("", message);
            continue;
        }
        EXPECT_EQ("Mesh Generation Failed\nLayer 1 is merged in Region 1, but the meshes of its "
                  "bottom and top surfaces there do not match: its top cannot be laid on its "
                  "bottom",
                  message);
        EXPECT_EQ(7, line);
    }
}

// A node has one periodic image: periodic walls on a periodic extrusion, whose rims would
// need two (across the wall and down to the bottom), are a script error at the extrusion
// before anything is meshed; either alone meshes.
TEST(LayerMesh, PeriodicWallsOnAPeriodicExtrusionAreRefused) {
    for (const bool walls : {false, true}) {
        SCOPED_TRACE(walls);
        layered_fixture f{{number(0), number(1)}};
        f.region(rectangle(0, 0, 1.5, 1));
        if (walls) periodic_side(f, {0, 0}, {1.5, 0}, 0, 1);
        periodic_extrusion(f, 1);
        meshed_layers t{f};
        const std::string error = meshtest::error_of([&] { t.build(); });
        if (!walls) {
            EXPECT_EQ("", error);
            continue;
        }
        EXPECT_EQ("A periodic extrusion cannot have periodic sidewalls",
                  meshtest::first_line(error))
            << error;
        EXPECT_EQ(0, t.m.NCELLS);
    }
}

// Over surfaces tilted in x, the wall at x = 0 is carried onto the one at x = 1 by a map that
// also raises z; a map that leaves z alone carries it below its image, whose vertical edges
// would have been moved off their corners: a script error at the map instead.
TEST(LayerMesh, APeriodicWallMustBeCarriedOntoItsImage) {
    for (const double dz : {0.2, 0.0}) {
        SCOPED_TRACE(dz);
        layered_fixture f{
            {times(number(0.2), x_leaf()), plus(number(1), times(number(0.2), x_leaf()))}};
        f.region(rectangle(0, 0, 1, 1));
        periodic_side(f, {0, 0}, {0, 1}, 1, 0, dz);
        meshed_layers t{f};
        const std::string error = meshtest::error_of([&] { t.build(); });
        if (dz > 0) {
            EXPECT_EQ("", error);
            EXPECT_EQ("", layer_faults(t));
            EXPECT_EQ("", periodic_faults(t));
            continue;
        }
        EXPECT_NE(std::string::npos,
                  error.find("Periodic Boundaries Don't Match\nNo Image of Point"))
            << error;
    }
}

// PRINT(GRID) writes the grid report of the finished mesh, titled MESHER3, to the debug file;
// without it the file holds only the region lines.
TEST(LayerMesh, TheGridReportIsWrittenWhenAskedFor) {
    for (const bool printed : {false, true}) {
        layered_fixture f{{number(0), number(1)}};
        f.region(rectangle(0, 0, 1, 1));
        meshed_layers t{f};
        t.own_settings = true;
        t.set.print_grid = printed;
        t.build();
        EXPECT_EQ(printed, t.debug.find("MESHER3") != std::string::npos) << printed;
    }
}
