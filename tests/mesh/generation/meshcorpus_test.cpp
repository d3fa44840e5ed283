// The 2D build over a corpus of domains: straight and curved outlines, holes, touching
// regions, fixed points, graded sizes and a periodic pair all give sound meshes; random and
// perturbed outlines give a sound mesh or a script error.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "domain/construction/domainbuild.h"
#include "domain/domaintest.h"
#include "domain/outlines.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "mesh/fronts/front2fixture.h"
#include "mesh/generation/compmesh2.h"
#include "mesh/model/compmesh1.h"
#include "mesh/model/compmeshfixture.h"
#include "mesh/refinement/corerefine.h"

namespace {

using domaintest::plane_domain;
using domaintest::polygon_region;
using domaintest::region_of;

std::vector<dpoint> rectangle(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A circle of three arcs about the centre, as a region of the kind.
int32_t circle_region(plane_domain &p, double cx, double cy, double r, int32_t kind) {
    const int32_t loop = p.d.loops.new_loop();
    int32_t js[3];
    for (int32_t i = 0; i < 3; ++i)
        js[i] = p.joint(cx + r * std::cos(2 * M_PI * i / 3 + 0.3),
                        cy + r * std::sin(2 * M_PI * i / 3 + 0.3));
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t e = p.centre_arc(js[i], js[(i + 1) % 3], {cx, cy});
        p.d.loops.add_edge(loop, e);
        p.edge(e).bloops.enlist(loop);
    }
    return region_of(p, loop, kind);
}

// The unit square with its corner (1, 1) marked for a fillet of the radius, as the reader
// leaves it, and rounded.
void filleted_square(plane_domain &p, double radius) {
    const std::vector<dpoint> points{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const int32_t loop = p.d.loops.new_loop();
    std::vector<int32_t> js;
    int32_t a = 0, b = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        js.push_back(p.joint(points[i].x, points[i].y));
        if (i != 2) continue;
        a = js.back();
        b = p.d.joints.new_joint(points[i].x, points[i].y);
        js.push_back(b);
    }
    for (size_t i = 0; i < js.size(); ++i) {
        const int32_t e = p.line(js[i], js[(i + 1) % js.size()]);
        p.d.loops.add_edge(loop, e);
        p.edge(e).bloops.enlist(loop);
        if (js[i] != a) continue;
        edgerec &f = p.edge(e);
        f.flags |= edgeflag::fillet;
        f.arc.rx = f.arc.ry = radius;
    }
    p.d.joints[a].kind = p.d.joints[b].kind = jointkind::fillet;
    region_of(p, loop);
    p.d.joints.set_tolerance(p.d.bounds);
    p.d.filletize();
}

// A region closed by a spline path through four points and two lines.
void spline_region(plane_domain &p) {
    const std::vector<dpoint> curve{{1, 0}, {1.3, 0.5}, {1, 1}, {0.4, 1.2}};
    const int32_t loop = p.d.loops.new_loop();
    const int32_t origin = p.joint(0, 0);
    auto add = [&](int32_t e) {
        p.d.loops.add_edge(loop, e);
        p.edge(e).bloops.enlist(loop);
    };
    lvector joints, path;
    for (const dpoint &q : curve)
        joints.append(p.joint(q.x, q.y));
    add(p.line(origin, joints[1]));
    for (int32_t k = 1; k < joints.length(); ++k) {
        path.append(p.d.edge_list.new_edge(joints[k], joints[k + 1]));
        add(path[path.length()]);
    }
    add(p.line(joints[joints.length()], origin));
    p.d.make_spline_edges(joints, path);
    region_of(p, loop);
}

struct corpus_case {
    const char *name;
    std::function<void(plane_domain &)> outline;
    int32_t ngrid;
    uint8_t basis = basisfun::tri3;
};

// The domain built and gridded as the 2D driver does, then the 2D build.
struct corpus_mesh {
    plane_domain p;
    front2test::target_mesh m;

    bool build(const corpus_case &c) {
        c.outline(p);
        p.d.joints.set_tolerance(p.d.bounds);
        domainbuild build;
        p.d.phoney_sheets();
        p.d.build_2d_domain(build);
        p.d.build_features(build, c.ngrid);
        m.target_basis = c.basis;
        m.curvegrid = 1;
        m.attach_domain(&p.d);
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
        return compmesh2::newmesh(m, true, "Grid", 3, 1, 0);
    }
};

double edge_distance(const domain &d, int32_t edge, const dpoint3 &p) {
    dpoint nearest;
    return edges::edge_distance(d.edge_list[edge], d.joints, dpoint{p.x, p.y}, nearest, 1e-12);
}

// The properties of a finished mesh: the consistency check silent, every triangle positive,
// the areas summing to the area of the boundary-node polygon (its boundary sides taken as the
// cells run them), every boundary side on the edge its id names, its side nodes too.
void expect_properties(corpus_mesh &cm, const char *name) {
    SCOPED_TRACE(name);
    compmesh &m = cm.m;
    const domain &d = cm.p.d;
    const uint16_t extra = m.basis == basisfun::tri3 ? 0 : meshcheck::node_placement;
    const std::string written = meshtest::check_written(m, m.basis, 127 | extra);
    EXPECT_TRUE(meshtest::eek_messages(written).empty()) << written.substr(0, 2000);
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    double sum = 0, outline = 0, scale = 0;
    int32_t cells = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        ++cells;
        const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)],
                      &e = m.POS[m.NODIX(c, 3)];
        const double area = ((b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x)) / 2;
        EXPECT_GT(area, 0) << c;
        sum += area;
        scale += std::fabs(area);
        for (int32_t k = 1; k <= 3; ++k) {
            if (m.NABOR(c, k) > 0) continue;
            const int32_t p = m.NODIX(c, rot[k][2]), q = m.NODIX(c, rot[k][3]);
            outline += (m.POS[p].x * m.POS[q].y - m.POS[q].x * m.POS[p].y) / 2;
            const int32_t id = m.BDID(c, k);
            ASSERT_GT(id, 0) << c << " side " << k;
            // A spline segment's distance comes from a search of its parameter, good to a few
            // millionths.
            const double near = d.edge_list[id].shape == edgeshape::cubic ? 1e-5 : 1e-9;
            for (int32_t v : {p, q})
                EXPECT_LT(edge_distance(d, id, m.POS[v]), near) << c << " " << v;
            if (m.basis == basisfun::tri3) continue;
            const int32_t sides = m.basis == basisfun::tri9 ? 2 : 1;
            for (int32_t s = 0; s < sides; ++s)
                EXPECT_LT(edge_distance(d, id, m.POS[m.NODIX(c, 3 + k + 3 * s)]), near)
                    << c << " side node of " << k;
        }
    }
    EXPECT_GT(cells, 0);
    EXPECT_NEAR(outline, sum, 1e-12 * scale);
}

TEST(MeshCorpus, DomainsMeshIntoSoundMeshes) {
    const corpus_case cases[] = {
        {"unit square", [](plane_domain &p) { polygon_region(p, rectangle(0, 0, 1, 1)); }, 10},
        {"l-shape",
         [](plane_domain &p) {
             polygon_region(p, {{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {0.5, 1}, {0, 1}});
         },
         10},
        {"disk", [](plane_domain &p) { circle_region(p, 0, 0, 1, includereg); }, 10},
        {"annulus",
         [](plane_domain &p) {
             circle_region(p, 0, 0, 1, includereg);
             circle_region(p, 0, 0, 0.4, excludereg);
         },
         12},
        {"disk with two holes",
         [](plane_domain &p) {
             circle_region(p, 0, 0, 1, includereg);
             polygon_region(p, rectangle(-0.6, -0.2, -0.2, 0.2), excludereg);
             circle_region(p, 0.4, 0.1, 0.25, excludereg);
         },
         12},
        {"touching regions",
         [](plane_domain &p) {
             polygon_region(p, rectangle(0, 0, 1, 1));
             polygon_region(p, rectangle(1, 0, 2, 1));
             polygon_region(p, rectangle(0, 1, 2, 1.5));
         },
         10},
        {"fixed points",
         [](plane_domain &p) {
             polygon_region(p, rectangle(0, 0, 1, 1));
             for (dpoint f : {dpoint{0.31, 0.42}, dpoint{0.7, 0.66}})
                 p.d.joints[p.joint(f.x, f.y)].kind = jointkind::fixpoint;
         },
         8},
        {"graded by a short edge",
         [](plane_domain &p) {
             polygon_region(p, {{0, 0}, {2, 0}, {2, 1}, {1.01, 1}, {1, 0.99}, {0.99, 1}, {0, 1}});
         },
         6},
        {"periodic pair",
         [](plane_domain &p) {
             polygon_region(p, rectangle(0, 0, 1, 1));
             // The left side is the image of the right one moved by one to the left.
             const int32_t r = p.d.periodic_records.one_more();
             tree *map = new tree(treeops::vector, int16_t(0));
             map->child(1) = compose(treeops::addop, tree_ptr(new tree(1)), compose(1.0)).release();
             map->child(2) = new tree(2);
             map->child(3) = nullptr;
             p.d.periodic_records[r].map = map;
             p.d.periodic_records[r].to_edges.append(4);
             p.edge(4).periodic = r;
         },
         7},
        {"filleted corner", [](plane_domain &p) { filleted_square(p, 0.3); }, 10},
        {"spline outline", spline_region, 10},
        {"tri6 disk", [](plane_domain &p) { circle_region(p, 0, 0, 1, includereg); }, 8,
         basisfun::tri6},
        // An elliptic arc run clockwise, whose distances along it are measured negative: the
        // side nodes once went that far behind its start, or stopped the build.
        {"tri6 beside a clockwise ellipse",
         [](plane_domain &p) {
             const int32_t loop = p.d.loops.new_loop();
             const int32_t top = p.joint(0, 10), foot = p.joint(3, 3), right = p.joint(6, 3),
                           corner = p.joint(6, 10);
             const int32_t arc = p.centre_arc(top, foot, {-1, 2});
             for (int32_t e :
                  {arc, p.line(foot, right), p.line(right, corner), p.line(corner, top)}) {
                 p.d.loops.add_edge(loop, e);
                 p.edge(e).bloops.enlist(loop);
             }
             region_of(p, loop);
         },
         6, basisfun::tri6},
        {"tri9 annulus",
         [](plane_domain &p) {
             circle_region(p, 0, 0, 1, includereg);
             circle_region(p, 0, 0, 0.5, excludereg);
         },
         8, basisfun::tri9},
    };
    for (const corpus_case &c : cases) {
        corpus_mesh cm;
        ASSERT_TRUE(cm.build(c)) << c.name;
        expect_properties(cm, c.name);
        if (std::string(c.name) != "periodic pair") continue;
        // Every node of the declared side has its image on the other side.
        int32_t paired = 0;
        for (int32_t n = 1; n <= cm.m.NODES; ++n) {
            if (cm.m.POS[n].x != 0 || cm.m.POS[n].y <= 0 || cm.m.POS[n].y >= 1) continue;
            const int32_t image = cm.m.image_of(n);
            ASSERT_GT(image, 0) << n;
            EXPECT_EQ(1, cm.m.POS[image].x);
            EXPECT_NEAR(cm.m.POS[n].y, cm.m.POS[image].y, 1e-12);
            ++paired;
        }
        EXPECT_GT(paired, 3);
    }
}

// A mesh spacing given by an expression over the region grades the mesh: the triangles where
// it asks for small ones are several times smaller than where it asks for large ones.
TEST(MeshCorpus, ASpacingExpressionGradesTheMesh) {
    treevector controls;
    tree *size = compose(treeops::addop, compose(0.01),
                         compose(treeops::mulop, compose(0.1), tree_ptr(new tree(1))))
                     .release();
    modifier context(nullptr, 0, 0);
    treeclas::classify_value(context, size, 0);
    controls.push(size);
    corpus_case c{"graded",
                  [&controls](plane_domain &p) {
                      polygon_region(p, rectangle(0, 0, 1, 1));
                      p.d.size_controls = &controls;
                      p.d.regions[1].spaces.append(1);
                  },
                  4};
    corpus_mesh cm;
    ASSERT_TRUE(cm.build(c));
    expect_properties(cm, c.name);
    double small = 0, large = 0;
    int32_t left = 0, right = 0;
    for (int32_t k = 1; k <= cm.m.NCELLS; ++k) {
        const dpoint3 &a = cm.m.POS[cm.m.NODIX(k, 1)], &b = cm.m.POS[cm.m.NODIX(k, 2)],
                      &e = cm.m.POS[cm.m.NODIX(k, 3)];
        const double x = (a.x + b.x + e.x) / 3;
        const double side = std::max({a.distance(b), b.distance(e), e.distance(a)});
        if (x < 0.2) {
            small += side;
            ++left;
        } else if (x > 0.8) {
            large += side;
            ++right;
        }
    }
    ASSERT_GT(left, 0);
    ASSERT_GT(right, 0);
    EXPECT_GT(large / right, 3 * (small / left));
    trees::destroy_tree(size);
}

// Random outlines, near-coincident points, tiny edges and self-touching loops: each build ends
// with a mesh that has the properties, or with an error, never a crash or a hang.
TEST(MeshCorpus, BadOutlinesEndInASoundMeshOrAnError) {
    std::mt19937 random(20261212);
    std::uniform_real_distribution<double> unit(0, 1);
    int32_t meshed = 0, refused = 0;
    for (int32_t trial = 0; trial < 60; ++trial) {
        const int32_t corners = 3 + int32_t(unit(random) * 9);
        const int32_t kind = trial % 4;
        std::vector<dpoint> points;
        for (int32_t i = 0; i < corners; ++i) {
            const double t = 2 * M_PI * (i + 0.8 * unit(random)) / corners;
            const double r = kind == 0 ? 0.2 + unit(random) : 1;
            points.push_back({r * std::cos(t), r * std::sin(t)});
        }
        if (kind == 1) // a point within a millionth of the one before
            points.insert(points.begin() + 1, dpoint{points[0].x + 1e-7, points[0].y - 1e-7});
        if (kind == 2) // a tiny edge
            points.insert(points.begin() + 1, dpoint{points[0].x * 0.999, points[0].y * 0.999});
        if (kind == 3) // the loop touches itself at its first point
            points.insert(points.begin() + corners / 2, points[0]);
        corpus_case c{"random", [&points](plane_domain &p) { polygon_region(p, points); },
                      4 + int32_t(unit(random) * 8)};
        corpus_mesh cm;
        bool built = false;
        try {
            built = cm.build(c);
        } catch (const rt_exception &e) {
            ++refused;
            continue;
        }
        if (!built) {
            ++refused;
            continue;
        }
        ++meshed;
        expect_properties(cm, ("trial " + std::to_string(trial)).c_str());
    }
    EXPECT_GT(meshed, 30);
}

// A circle about a far centre is taken through two ends whose distances from it agree to a
// relative 1e-8, which leaves one end 2.5 off the circle. The nodes splitting the sides at that
// end lie between the two ends' distances from the centre, never on the circle beyond them,
// where the side next to the end would never get shorter and the build would not end.
TEST(MeshCorpus, NodesOnAnArcWithAnEndOffItsCircleStayBetweenTheEnds) {
    const dpoint centre{0.5, 1e9}, off{1.5, -1}, on{-1, 1.5};
    for (int32_t ngrid : {2, 6}) {
        int32_t arc = 0;
        corpus_case c{"off the circle",
                      [&](plane_domain &p) {
                          const int32_t loop = p.d.loops.new_loop();
                          const int32_t a = p.joint(on.x, on.y), b = p.joint(-1, -1),
                                        e = p.joint(off.x, off.y);
                          arc = p.centre_arc(e, a, centre);
                          for (int32_t k : {p.line(a, b), p.line(b, e), arc}) {
                              p.d.loops.add_edge(loop, k);
                              p.edge(k).bloops.enlist(loop);
                          }
                          region_of(p, loop);
                      },
                      ngrid};
        corpus_mesh cm;
        bool built = false;
        try {
            meshtest::debug_written([&] { built = cm.build(c); });
        } catch (const rt_exception &e) {
            ADD_FAILURE() << ngrid << ": " << (e.message ? e.message : "");
        }
        if (!built) continue;
        ASSERT_EQ(edgeshape::arc, cm.p.edge(arc).shape);
        const double near = std::hypot(on.x - centre.x, on.y - centre.y),
                     far = std::hypot(off.x - centre.x, off.y - centre.y);
        ASSERT_GT(far - near, 2.4);
        int32_t on_arc = 0;
        for (int32_t n = 1; n <= cm.m.NODES; ++n) {
            if (!cm.m.node_live(n) || cm.m.NODEKIND[n] != meshbits::edge || cm.m.KINDEX[n] != arc)
                continue;
            ++on_arc;
            const double r = std::hypot(cm.m.POS[n].x - centre.x, cm.m.POS[n].y - centre.y);
            EXPECT_GE(r, near - 1e-6) << ngrid << " " << n;
            EXPECT_LE(r, far + 1e-6) << ngrid << " " << n;
        }
        EXPECT_GT(on_arc, 0) << ngrid;
        // The sides along the arc, the one at the end off the circle included, are split below
        // that end's distance from the circle.
        const int32_t(&rot)[4][10] = basisfun::tri_rotation;
        double longest = 0;
        for (int32_t k = 1; k <= cm.m.NCELLS; ++k)
            for (int32_t j = 1; cm.m.cell_live(k) && j <= 3; ++j)
                if (cm.m.NABOR(k, j) <= 0 && cm.m.BDID(k, j) == arc)
                    longest = std::max(longest, cm.m.POS[cm.m.NODIX(k, rot[j][2])].distance(
                                                    cm.m.POS[cm.m.NODIX(k, rot[j][3])]));
        EXPECT_LT(longest, 2) << ngrid;
        EXPECT_EQ("", meshtest::check_written(cm.m, basisfun::tri3,
                                              meshcheck::shared_nodes | meshcheck::list_nabors))
            << ngrid;
    }
}

// A side along a spline is split by a node on the curve, unless the curve bends so far away
// between the side's ends that its point nearest the middle lies at an end or beyond the side:
// the spline through (0, 0), (0.5, -1) and (1, -3e7) put every node splitting the side from
// (0.5, -1) to (214.2, -428.4) back at its far end, the side never got shorter, and the split
// of one cell beside it went on without end. Beside a gently bending spline the node lies on
// the curve, unless the cell's apex lies there.
TEST(MeshCorpus, ASplitOfASideAlongASplineShortensTheSide) {
    const struct {
        const char *name;
        std::vector<dpoint> curve;
        int32_t segment;       // the spline segment the side runs along
        dpoint near_end, apex; // the side runs from the segment's first joint to near_end
        bool on_curve;         // the node is expected on the curve
    } cases[] = {
        {"bending far away",
         {{0, 0}, {0.5, -1}, {1, -3e7}},
         2,
         {214.21271739215004, -428.43567925709038},
         {66.192946937391582, -215.71374432506246},
         false},
        {"bending gently",
         {{1, 0}, {1.3, 0.5}, {1, 1}, {0.4, 1.2}},
         2,
         {1.2, 0.9},
         {1.1, 0.65},
         true},
        // The apex (no number here) on the curve where it comes nearest the side's middle: a
        // node there would flatten both halves.
        {"apex on the curve",
         {{1, 0}, {1.3, 0.5}, {1, 1}, {0.4, 1.2}},
         2,
         {1, 1},
         {NAN, NAN},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plane_domain p;
        lvector joints, path;
        for (const dpoint &q : c.curve)
            joints.append(p.joint(q.x, q.y));
        for (int32_t k = 1; k < joints.length(); ++k)
            path.append(p.d.edge_list.new_edge(joints[k], joints[k + 1]));
        p.d.make_spline_edges(joints, path);
        const int32_t e = path[c.segment];
        ASSERT_EQ(edgeshape::cubic, p.edge(e).shape);
        front2test::target_mesh m;
        m.curvegrid = 1;
        m.attach_domain(&p.d);
        const dpoint u = p.at(joints[c.segment]);
        dpoint top = c.apex;
        if (std::isnan(top.x)) {
            top = {(u.x + c.near_end.x) / 2, (u.y + c.near_end.y) / 2};
            edges::push_to_bdry(p.edge(e), top);
        }
        const int32_t a = m.new_node2(u.x, u.y, e), b = m.new_node2(c.near_end.x, c.near_end.y, e),
                      apex = m.new_node2(top.x, top.y, 1);
        m.NODEKIND[a] = m.NODEKIND[b] = meshbits::edge;
        // Counter-clockwise, the side a-b opposite the apex on the boundary.
        const double turn =
            (c.near_end.x - u.x) * (top.y - u.y) - (c.near_end.y - u.y) * (top.x - u.x);
        const int32_t cell = turn > 0 ? m.new_tri(a, b, apex, 1) : m.new_tri(b, a, apex, 1);
        m.BDID(cell, 3) = e;
        m.relaxing = 1;
        const int32_t nodes = m.NODES;
        corerefine::split_cell(m, cell);
        ASSERT_EQ(nodes + 1, m.NODES);
        const dpoint3 &x = m.POS[m.NODES];
        const dpoint3 from{u.x, u.y, 0}, to{c.near_end.x, c.near_end.y, 0};
        const double side = from.distance(to);
        EXPECT_LE(x.distance(from), 0.75 * side);
        EXPECT_LE(x.distance(to), 0.75 * side);
        if (c.on_curve) {
            EXPECT_LT(edge_distance(p.d, e, x), 1e-5);
        }
        // Both halves keep the cell's turn.
        for (int32_t k = 1; k <= m.NCELLS; ++k) {
            const dpoint3 &r = m.POS[m.NODIX(k, 1)], &s = m.POS[m.NODIX(k, 2)],
                          &t = m.POS[m.NODIX(k, 3)];
            EXPECT_GT((s.x - r.x) * (t.y - r.y) - (s.y - r.y) * (t.x - r.x), 0) << k;
        }
    }
}

// Two outline points a ten-millionth apart ask for spacings from 1e-7 to 0.1 within a few
// cells; the smoothing that finishes the mesh must not turn a cell over there.
TEST(MeshCorpus, SmoothingKeepsCellsTurnedRightWhereTheSpacingFallsSteeply) {
    const std::vector<dpoint> points{
        {0.9644840622791695, 0.26414104870214916},    {0.96448416227916944, 0.26414094870214916},
        {0.73936451119283297, 0.67330536875074976},   {0.23127039764275648, 0.97288951231584431},
        {-0.63846950480990372, 0.76964712136653657},  {-0.98405492047332932, 0.17786487425073408},
        {-0.99291647489767032, -0.11881445146439029}, {-0.4603518636857768, -0.88773653839471545},
        {-0.14821889104048075, -0.9889545795124921},  {0.33398645850115677, -0.94257787239986446},
        {0.92832938194280445, -0.37175873711547219}};
    int32_t meshed = 0;
    for (int32_t ngrid = 9; ngrid <= 12; ++ngrid) {
        corpus_case c{"steep", [&points](plane_domain &p) { polygon_region(p, points); }, ngrid};
        corpus_mesh cm;
        if (!cm.build(c)) continue;
        ++meshed;
        expect_properties(cm, ("grid " + std::to_string(ngrid)).c_str());
    }
    EXPECT_GT(meshed, 0);
}

} // namespace
