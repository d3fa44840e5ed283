#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/runtime/dialog.h"
#include "domain/domaintest.h"
#include "fem/femfixture.h"
#include "fem/solution/solutionrec.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "plots/records/recordfixture.h"
#include "graphics/recordingdrawing.h"
#include "graphics/surfplot.h"
#include "graphics/viewpoint.h"
#include "mesh/meshfixture.h"
#include "mesh/model/domain3fixture.h"
#include "plots/drawings/plotdomainviews.h"
#include "plots/drawings/plotviews3d.h"
#include "plots/drawings/plotaxes.h"
#include "plots/meshes/plotmesh.h"
#include "plots/records/plotdriver.h"
#include "plots/records/plotkinds.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/recordfixture.h"

namespace {

using recordtest::problem_fixture;

// The panes of a run's panel as the plot driver sees them, writing down which panes were
// marked as turnable or not.
struct marked_panes : plot_panes {
    std::vector<std::pair<int32_t, bool>> marks;
    void set_rotatable(int32_t pane, bool rotatable) override {
        marks.push_back({pane, rotatable});
    }
};

// A plot driver with those panes, lent to the problem as its views.
struct panes_driver {
    marked_panes panes;
    plot_driver driver;
    pderec &problem;
    explicit panes_driver(pderec &p) : problem(p) {
        driver.panes = &panes;
        solution_of(p).views = &driver;
    }
    ~panes_driver() { solution_of(problem).views = nullptr; }
};

// The texts a list holds in its loading (or, shown, its published) chain.
std::vector<std::string> printed(const drawlist *list, bool shown = false) {
    return recordtest::texts_of(list ? (shown ? list->display_head : list->load_head) : nullptr);
}

// Whether one of the texts contains the part.
bool holds(const std::vector<std::string> &texts, const std::string &part) {
    for (const std::string &text : texts)
        if (text.find(part) != std::string::npos) return true;
    return false;
}

// The edges a face list strokes and leaves out, as node pairs of the mesh.
struct stroked_edges {
    std::vector<std::pair<int32_t, int32_t>> drawn, hidden;
};

stroked_edges edges_of(const surfplot &list, const coremesh &mesh) {
    std::vector<int32_t> node_of(size_t(list.points.length()) + 1, 0);
    for (int32_t n = 1; n <= mesh.NODES; ++n)
        if (list.node_map[n] > 0) node_of[size_t(list.node_map[n])] = n;
    stroked_edges out;
    for (int32_t f = 1; f <= list.faces.length(); ++f) {
        const lpoint3 &face = list.faces[f];
        const int32_t a = node_of[size_t(face.x)], b = node_of[size_t(face.y)],
                      c = node_of[size_t(face.z)];
        const uint8_t mask = list.edge_flags[f];
        const std::pair<int32_t, int32_t> sides[3] = {{a, b}, {c, a}, {b, c}};
        for (int32_t k = 0; k < 3; ++k)
            (mask & (1 << k) ? out.drawn : out.hidden).push_back(sides[k]);
    }
    return out;
}

// The outer faces of tet4 and tet10 cubes: linear faces are one triangle with every side
// stroked; quadratic ones four, stroked only along the face's own sides (a corner to a side
// node), never between two side nodes.
TEST(SurfaceList, MeshLinesAlongTheFacesOwnSides) {
    for (uint8_t basis : {basisfun::tet4, basisfun::tet10}) {
        plotmesh m(basisfun::tet4, nullptr);
        if (basis == basisfun::tet10)
            meshtest::build_tet10(m, 1);
        else
            meshtest::build_tet4(m, 1);
        recording_drawing picture;
        surfplot list;
        lvector none;
        const int32_t faces =
            doplot3::surface_list(m, picture, list, false, false, 0, 1, none, none, nullptr);
        EXPECT_EQ(faces, 12); // two triangles per side of the cube
        const int32_t per_face = basis == basisfun::tet4 ? 1 : 4;
        ASSERT_EQ(list.faces.length(), faces * per_face);
        const stroked_edges e = edges_of(list, m);
        const int32_t corners = 8;
        for (const auto &[p, q] : e.drawn)
            EXPECT_TRUE(basis == basisfun::tet4 || ((p <= corners) != (q <= corners)))
                << p << "-" << q;
        for (const auto &[p, q] : e.hidden) {
            EXPECT_EQ(basis, basisfun::tet10);
            EXPECT_TRUE(p > corners && q > corners) << p << "-" << q;
        }
        EXPECT_EQ(e.drawn.size(), size_t(faces * (basis == basisfun::tet4 ? 3 : 6)));
        for (int32_t f = 1; f <= list.faces.length(); ++f)
            EXPECT_EQ(list.fill_colors[f], 4); // unpainted
    }
}

// Selections by region and layer in a box of two layers: the faces around the selected
// cells; a region and layer that never meet select nothing.
TEST(SurfaceList, RegionsAndLayers) {
    meshtest::box_domain box{2, 1, 1, {1}};
    domain &d = box.p.d;
    d.regions[1].layer = 1;
    d.regions[2].layer = 2;
    recording_drawing picture;
    const struct {
        std::vector<int32_t> regions, layers;
        int32_t faces;
    } cases[] = {
        {{}, {}, 20},     // the box's outer boundary: 2 x 10 squares of two triangles
        {{1}, {}, 12},    // one cube: its six sides
        {{}, {2}, 12},    // the same by layer
        {{1}, {1}, 12},   // both
        {{1}, {2}, 0},    // never together
        {{1, 2}, {}, 20}, // the interface is inside the selection
    };
    for (const auto &c : cases) {
        lvector regions, layers;
        for (int32_t r : c.regions)
            regions.append(r);
        for (int32_t l : c.layers)
            layers.append(l);
        surfplot list;
        EXPECT_EQ(
            doplot3::surface_list(box.m, picture, list, true, true, 0, 2, regions, layers, &d),
            c.faces);
    }
}

// The box's two cubes as the records of one region in two layers: a selection by the region
// takes both, and the second record's number selects nothing. The list was compared with the
// record numbers, so that the upper cube was left out.
TEST(SurfaceList, ARegionIsSelectedInEveryLayer) {
    meshtest::box_domain box{2, 1, 1, {1}};
    domain &d = box.p.d;
    d.regions[1].layer = 1;
    d.regions[2].layer = 2;
    d.regions[2].base = 1;
    recording_drawing picture;
    const struct {
        std::vector<int32_t> regions, layers;
        int32_t faces;
    } cases[] = {
        {{1}, {}, 20},  // both cubes: the box's outer boundary
        {{1}, {2}, 12}, // the upper cube
        {{2}, {}, 0},   // no region of the script
    };
    for (const auto &c : cases) {
        lvector regions, layers;
        for (int32_t r : c.regions)
            regions.append(r);
        for (int32_t l : c.layers)
            layers.append(l);
        surfplot list;
        EXPECT_EQ(
            doplot3::surface_list(box.m, picture, list, true, true, 0, 2, regions, layers, &d),
            c.faces);
    }
}

// A painted face takes the style's colour of the fixed colour, else of its region or material.
TEST(SurfaceList, PaintedColours) {
    meshtest::box_domain box{2, 1, 1, {1}};
    for (int32_t c = 1; c <= box.m.NCELLS; ++c)
        box.m.CELLMAT[c] = 3 - box.m.CELLREG[c];
    recording_drawing picture;
    const plotstyle &look = picture.look();
    lvector none;
    for (const auto &[by_region, fixed] : {std::pair{true, 0}, {false, 0}, {true, 2}}) {
        surfplot list;
        doplot3::surface_list(box.m, picture, list, true, by_region, fixed, 2, none, none,
                              &box.p.d);
        std::set<int32_t> colours;
        for (int32_t k = 1; k <= list.fill_colors.length(); ++k)
            colours.insert(list.fill_colors[k]);
        if (fixed > 0) {
            EXPECT_EQ(colours, std::set<int32_t>{look.contour_color(2, 2)});
        } else {
            EXPECT_EQ(colours,
                      (std::set<int32_t>{look.contour_color(1, 2), look.contour_color(2, 2)}));
        }
    }
}

// A problem with a status drawing that writes down what it is told.
struct status_problem {
    femtest::solver_record thread;
    problem_fixture f{3};
    recording_drawing *picture = new recording_drawing;

    status_problem() { f.pd.drawings[0].reset(picture); }
};

// A 3D mesh is drawn with its faces, the message and a publish, and may be rotated; a 1D mesh
// is drawn along its axis, a line per cell and a tick per node, and may not.
TEST(StatusViews, MeshViews) {
    status_problem p;
    compmesh solid(&p.f.pd, basisfun::tet4);
    meshtest::build_tet4(solid, 1);
    solid.find_bounds();
    doplot::status_mesh(p.f.pd, solid, 3, "Final 3D Mesh", 0, 0, 1, 0);
    EXPECT_EQ(p.picture->count("set_box3d"), 1);
    EXPECT_EQ(p.picture->count("set_view"), 1);
    EXPECT_EQ(p.picture->count("draw_box3d"), 1);
    EXPECT_EQ(p.picture->count("swap"), 1);
    bool said = false;
    for (const std::string &call : p.picture->calls)
        said = said || call.find("Final 3D Mesh") != std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_EQ(doplot::status_shown(p.f.pd).rotatable, 1);
    EXPECT_EQ(doplot::status_shown(p.f.pd).dimension, 3);

    compmesh line(&p.f.pd, basisfun::lin2);
    meshtest::build_lin2(line, 3);
    p.picture->calls.clear();
    doplot::status_mesh(p.f.pd, line, 0, "Line", 0, 0, 0, 0);
    // Three cells along the line and a tick at each end of each.
    EXPECT_GE(p.picture->count("line_points"), 3 + 6);
    EXPECT_EQ(p.picture->count("swap"), 1);
    EXPECT_STREQ(doplot::status_shown(p.f.pd).message.text, "Line");
    EXPECT_EQ(doplot::status_shown(p.f.pd).dimension, 1);
    EXPECT_EQ(doplot::status_shown(p.f.pd).rotatable, 0);
}

// status_grid draws again what was shown last, from the problem's current mesh or domain.
TEST(StatusViews, RedrawShowsTheLastView) {
    {
        // Nothing shown yet: nothing to draw again.
        status_problem fresh;
        doplot::status_grid(fresh.f.pd);
        EXPECT_TRUE(fresh.picture->calls.empty());
    }
    status_problem p;
    p.f.pd.mesh.reset(new compmesh(&p.f.pd, basisfun::tet4, false, false));
    compmesh &mesh = *p.f.pd.mesh;
    meshtest::build_tet4(mesh, 1);
    mesh.find_bounds();
    doplot::status_mesh(p.f.pd, mesh, 3, "Bend-Adapted Mesh", 0, 0, 1, 0);
    const std::vector<std::string> first = p.picture->calls;
    p.picture->calls.clear();
    doplot::status_grid(p.f.pd);
    EXPECT_EQ(p.picture->calls, first);
}

// The domain views: the outline with its name and the marked point, then again on request.
TEST(StatusViews, DomainView) {
    status_problem p;
    problem_fixture flat(2);
    p.f.pd.mesh.reset(new compmesh(&p.f.pd, basisfun::tri3, false, false));
    p.f.pd.mesh->attach_domain(&flat.geometry.d);
    const dpoint3 point{0.5, 0.5, 0};
    doplot::status_domain(p.f.pd, flat.geometry.d, "Domain", &point);
    EXPECT_EQ(doplot::status_shown(p.f.pd).domain, 1);
    EXPECT_EQ(doplot::status_shown(p.f.pd).rotatable, 0);
    EXPECT_GE(p.picture->count("text_at_point"), 2); // the X and the name
    EXPECT_EQ(p.picture->count("swap"), 1);
    const std::vector<std::string> first = p.picture->calls;
    p.picture->calls.clear();
    doplot::status_grid(p.f.pd);
    EXPECT_EQ(p.picture->calls, first);
}

// Every status view publishes while it holds the plot mutex, so that a redraw from the GUI
// thread never meets the solver's on the status drawing.
TEST(StatusViews, DrawUnderThePlotMutex) {
    struct watching_drawing : recording_drawing {
        pderec *problem = nullptr;
        std::vector<std::string> holders;
        void swap() override {
            const char *holder = problem->plot_mutex.holder();
            holders.push_back(holder ? holder : "");
            recording_drawing::swap();
        }
    };
    femtest::solver_record thread;
    problem_fixture f(3);
    auto *picture = new watching_drawing;
    picture->problem = &f.pd;
    f.pd.drawings[0].reset(picture);
    f.pd.mesh.reset(new compmesh(&f.pd, basisfun::tet4, false, false));
    meshtest::build_tet4(*f.pd.mesh, 1);
    f.pd.mesh->find_bounds();
    f.pd.mesh->attach_domain(&f.geometry.d);
    f.geometry.d.dimension = 2;
    doplot::status_domain(f.pd, f.geometry.d, "Domain", nullptr);
    doplot::status_grid(f.pd);
    doplot::status_mesh(f.pd, *f.pd.mesh, 3, "", 0, 0, 1, 0);
    doplot::status_grid(f.pd);
    EXPECT_EQ(picture->holders, (std::vector<std::string>(4, "do_plot")));
}

// A pane turned from another thread while the solver redraws: both draw on the one status
// drawing, one after the other (the sanitizers check that they never overlap).
TEST(StatusViews, RotationWhileTheSolverRedraws) {
    status_problem p;
    p.f.pd.mesh.reset(new compmesh(&p.f.pd, basisfun::tet4, false, false));
    meshtest::build_tet4(*p.f.pd.mesh, 2);
    p.f.pd.mesh->find_bounds();
    std::atomic<bool> done{false};
    std::thread gui([&] {
        femtest::solver_record own;
        while (!done.load())
            doplot::status_grid(p.f.pd);
    });
    for (int32_t i = 0; i < 40; ++i) {
        doplot::status_mesh(p.f.pd, *p.f.pd.mesh, 3, "Final 3D Mesh", 0, 0, 1, 0);
        doplot::status_grid(p.f.pd);
    }
    done.store(true);
    gui.join();
    EXPECT_GE(p.picture->count("swap"), 80);
}

// The domain's views go to the run that owns the domain or mesh.
TEST(StatusViews, DomainViewsOfARun) {
    status_problem p;
    plot_domainviews views;
    compmesh solid(&p.f.pd, basisfun::tet4);
    meshtest::build_tet4(solid, 1);
    solid.find_bounds();
    views.status_mesh(solid, 0, "Final 3D Mesh", 0, 0, 1, 0);
    EXPECT_EQ(p.picture->count("swap"), 1);
    EXPECT_EQ(doplot::status_shown(p.f.pd).dimension, 3);
    compmesh orphan(nullptr, basisfun::tet4);
    meshtest::build_tet4(orphan, 1);
    views.status_mesh(orphan, 0, "", 0, 0, 1, 0);
    EXPECT_EQ(p.picture->count("swap"), 1);
}

// Pane 0 of the run's panel may be turned after a 3D view and not after a flat one or a line.
TEST(StatusViews, PaneZeroTurnsAfterA3DViewOnly) {
    status_problem p;
    panes_driver run(p.f.pd);
    compmesh solid(&p.f.pd, basisfun::tet4);
    meshtest::build_tet4(solid, 1);
    solid.find_bounds();
    compmesh line(&p.f.pd, basisfun::lin2);
    meshtest::build_lin2(line, 3);
    problem_fixture flat(2);
    doplot::status_mesh(p.f.pd, solid, 3, "", 0, 0, 1, 0);
    doplot::status_domain(p.f.pd, flat.geometry.d, "Domain", nullptr);
    doplot::status_mesh(p.f.pd, line, 0, "", 0, 0, 0, 0);
    doplot::status_mesh(p.f.pd, solid, 0, "", 0, 0, 1, 0);
    EXPECT_EQ(run.panes.marks, (std::vector<std::pair<int32_t, bool>>{
                                   {0, true}, {0, false}, {0, false}, {0, true}}));
}

// The outline of a domain of two surfaces: each surface's arc runs on its circle at the
// surface's height, in the surface's colour, and the edges joining the surfaces are single
// straight lines in the colour of the surface below.
TEST(DomainView, CurvedEdgesAndTheEdgesBetweenSurfaces) {
    struct line_catcher : recording_drawing {
        uint8_t colour = 0;
        std::vector<std::tuple<dpoint3, dpoint3, uint8_t>> lines;
        void set_color(uint8_t index) override {
            recording_drawing::set_color(index);
            colour = index;
        }
        void line3(const dpoint3 &p, const dpoint3 &q) override {
            recording_drawing::line3(p, q);
            lines.push_back({p, q, colour});
        }
    };
    domaintest::plane_domain p;
    domain &d = p.d;
    int32_t a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
    for (int32_t s = 1; s <= 2; ++s) {
        a[s] = d.joints.new_joint(1, 0, s - 1);
        b[s] = d.joints.new_joint(0, 1, s - 1);
        p.edge(p.centre_arc(a[s], b[s], {0, 0})).sheet = s;
    }
    for (const int32_t *ends : {a, b})
        d.edge_list[std::abs(d.edge_list.make_vline_edge(d.joints, ends[1], ends[2], d.bounds))]
            .layer = 1;
    d.dimension = 3;
    d.bounds.BOX.min = dpoint3{0, 0, 0};
    d.bounds.BOX.max = dpoint3{1, 1, 1};
    line_catcher picture;
    viewpoint view;
    doplot3::domain_view(d, picture, view, nullptr);

    std::set<int32_t> colours[2];
    double widest[2] = {0, 0};
    std::vector<std::pair<dpoint3, dpoint3>> joining;
    int32_t on_arcs = 0;
    for (const auto &[from, to, colour] : picture.lines) {
        if (from.z != to.z) {
            joining.push_back({from, to});
            EXPECT_EQ(colour, picture.look().contour_color(1, 2));
            continue;
        }
        const int32_t s = from.z == 0 ? 0 : 1;
        ASSERT_EQ(from.z, double(s));
        colours[s].insert(colour);
        for (const dpoint3 &q : {from, to}) {
            EXPECT_NEAR(std::hypot(q.x, q.y), 1, 1e-9) << q.x << " " << q.y;
            widest[s] = std::max(widest[s], std::atan2(q.y, q.x));
        }
        ++on_arcs;
    }
    EXPECT_EQ(on_arcs, 2 * 21);
    for (int32_t s = 0; s < 2; ++s) {
        EXPECT_EQ(colours[s], std::set<int32_t>{picture.look().contour_color(s + 1, 2)});
        EXPECT_GT(widest[s], 0.99 * M_PI / 2); // the whole quarter, not its chord
    }
    ASSERT_EQ(joining.size(), 2u);
    EXPECT_EQ(joining[0].first.distance(dpoint3{1, 0, 0}), 0);
    EXPECT_EQ(joining[0].second.distance(dpoint3{1, 0, 1}), 0);
    EXPECT_EQ(joining[1].first.distance(dpoint3{0, 1, 0}), 0);
    EXPECT_EQ(joining[1].second.distance(dpoint3{0, 1, 1}), 0);
}

// The grid plot of a 3D problem moves the faces' nodes to its three expressions; a selection
// that meets no cell gives no face.
TEST(GridPlot3, MovedFacesAndEmptySelections) {
    femtest::solver_record thread;
    problem_fixture f(3);
    f.pd.mesh.reset(new compmesh(&f.pd, basisfun::tet4, false, false));
    compmesh &mesh = *f.pd.mesh;
    mesh.attach_domain(&f.geometry.d);
    meshtest::build_tet4(mesh, 1);
    mesh.find_bounds();
    trvnTLS::bind(trvnTLS::current(), &f.pd);
    plotrec &record = f.record(gridplot3);
    plotbase &base = recordtest::place(f);
    record.mesh_index = uint16_t(base.index);
    record.function_trees.resize(3, 3);
    record.function_trees[1].push(new tree(1));
    record.function_trees[2].push(new tree(2));
    record.function_trees[3].push(
        compose(treeops::mulop, tree_ptr(new tree(2.0)), tree_ptr(new tree(3))).release());
    plot_job job(f.pd, record);
    job.base = &base;
    EXPECT_EQ(doplot3::grid_plot(job), 1);
    ASSERT_TRUE(record.surface);
    EXPECT_EQ(record.surface->faces.length(), 12);
    EXPECT_NEAR(record.surface->bounds.BOX.max.z, 2, 1e-12);
    EXPECT_NEAR(record.surface->bounds.BOX.max.x, 1, 1e-12);

    base.regions.append(5);
    EXPECT_EQ(doplot3::grid_plot(job), 0);
}

// The legend of a grid-3D plot lists its labels with the viewpoint, drawn and after a turn;
// the record's labels stay as they were.
TEST(GridPlot3, LegendNamesTheViewpoint) {
    femtest::solver_record thread;
    problem_fixture f(3);
    f.pd.mesh.reset(new compmesh(&f.pd, basisfun::tet4, false, false));
    compmesh &mesh = *f.pd.mesh;
    mesh.attach_domain(&f.geometry.d);
    meshtest::build_tet4(mesh, 1);
    mesh.find_bounds();
    trvnTLS::bind(trvnTLS::current(), &f.pd);
    plotrec &record = f.record(gridplot3);
    plotbase &base = recordtest::place(f);
    record.mesh_index = uint16_t(base.index);
    record.labels.append("Moved grid");
    plot_job job(f.pd, record);
    job.base = &base;
    plot::kind_work(job);
    bstring label;
    plot::viewpoint_label(label, record.view);
    ASSERT_NE(std::string(label.text), "");
    std::vector<std::string> texts = printed(record.drawing.pages->LabelList);
    EXPECT_TRUE(holds(texts, label.text));
    EXPECT_TRUE(holds(texts, "Moved grid"));
    EXPECT_EQ(record.labels.length, 1);

    record.view.set_angles(3.0, 20, 40);
    doplot::redo_plot(record, nullptr);
    plot::viewpoint_label(label, record.view);
    EXPECT_TRUE(holds(printed(record.drawing.pages->LabelList, true), label.text));
    EXPECT_EQ(record.labels.length, 1);
}

} // namespace

namespace {

// A surface plot of x^2 + y over the unit square, on a plain copy of the mesh.
struct surface_fixture {
    femtest::solver_record thread;
    problem_fixture f;
    plotrec *record = nullptr;
    plotbase *base = nullptr;

    surface_fixture() {
        recordtest::grid_mesh(f, 4, 4);
        trvnTLS::bind(trvnTLS::current(), &f.pd);
        record = &f.record(surfaceplot);
        base = &recordtest::place(f);
        base->points[0] = 0;
        record->mesh_index = uint16_t(base->index);
        record->contours = 10;
        record->function_trees.resize(1, 1);
        record->function_trees[1].push(
            compose(treeops::addop,
                    compose(treeops::mulop, tree_ptr(new tree(1)), tree_ptr(new tree(1))),
                    tree_ptr(new tree(2)))
                .release());
    }

    valuerange run() {
        plot_job job(f.pd, *record);
        job.base = base;
        plot::kind_work(job);
        return job.range;
    }
};

// Listed levels fix the range from the first to the last; computed ones cover the data.
TEST(SurfacePlot, Levels) {
    {
        surface_fixture listed;
        for (double level : {0.25, 0.5, 1.5})
            listed.record->levels.append(level);
        const valuerange fixed = listed.run();
        EXPECT_EQ(fixed.low, 0.25);
        EXPECT_EQ(fixed.high, 1.5);
        EXPECT_EQ(listed.record->fixed_range, 1);
        const dvector &used = plot::state_of(*listed.record).level_values;
        ASSERT_EQ(used.length(), 3);
        EXPECT_EQ(used[2], 0.5);
    }
    surface_fixture computed;
    const valuerange data = computed.run();
    EXPECT_NEAR(data.low, 0, 0.01); // values are taken a little inside the cells
    EXPECT_NEAR(data.high, 2, 0.01);
    EXPECT_EQ(computed.record->fixed_range, 0);
    EXPECT_GT(plot::state_of(*computed.record).level_values.length(), 2);
}

// A logarithmic value axis over more decades than the limit is cut at max / 10^decades.
TEST(SurfacePlot, LogValuesCutAtTheDecadeLimit) {
    for (int32_t decades : {1, 3}) {
        surface_fixture s;
        s.record->log_axes = 4;
        s.record->log_limit = uint16_t(decades);
        const valuerange range = s.run();
        EXPECT_NEAR(range.high, 2, 0.01);
        EXPECT_DOUBLE_EQ(range.low, range.high / std::pow(10.0, decades)) << decades;
    }
}

// A turned surface plot is drawn again; a turned plot of another kind asks the user, and
// in a silent run that stops it.
TEST(SurfacePlot, RedrawAfterRotation) {
    surface_fixture s;
    s.run();
    doplot::redo_plot(*s.record, nullptr); // draws again without raising

    plotrec &contour = s.f.record(contourplot);
    const bool was_silent = silentmode.load();
    silentmode.store(true);
    int32_t kind = 0;
    try {
        doplot::redo_plot(contour, nullptr);
        traced next("test::next");
    } catch (const rt_exception &e) {
        kind = e.kind;
    }
    silentmode.store(was_silent);
    EXPECT_EQ(kind, 255); // the question was asked, and silently answered Edit
}

// A turned plot is drawn again under the page's own labels (title, status and report lines
// stay shown), and a viewpoint straight along an axis is named with 0, not rounding dust.
TEST(SurfacePlot, ATurnKeepsThePageLabels) {
    surface_fixture s;
    s.record->labels.append("Surface");
    panes_driver run(s.f.pd);
    plot::state_of(*s.record).pane = 2;
    run.driver.do_plot(s.f.pd, *s.record, false, true);
    const std::vector<std::string> page = printed(s.record->drawing.pages->PlotList, true);
    ASSERT_FALSE(page.empty());

    s.record->view.set_angles(3.0, 30, 90);
    doplot::redo_plot(*s.record, nullptr);
    EXPECT_EQ(printed(s.record->drawing.pages->PlotList, true), page);
    bstring label;
    plot::viewpoint_label(label, s.record->view);
    EXPECT_TRUE(holds(printed(s.record->drawing.pages->LabelList, true), label.text));

    // The eye of a turn straight along the y axis keeps rounding dust in x.
    viewpoint along;
    along.x = 5e-16;
    along.y = -3;
    along.z = 2;
    along.polar = M_PI / 4;
    plot::viewpoint_label(label, along);
    EXPECT_STREQ(label.text, "viewpoint(0.00,-3.00,45.0)");
}

// The surface plot's legend names its viewpoint; the driver marks the plot's pane as one the
// user may turn.
TEST(SurfacePlot, LegendNamesTheViewpointAndThePaneTurns) {
    surface_fixture s;
    s.record->labels.append("Surface");
    panes_driver run(s.f.pd);
    plot::state_of(*s.record).pane = 2;
    run.driver.do_plot(s.f.pd, *s.record, false, true);
    bstring label;
    plot::viewpoint_label(label, s.record->view);
    EXPECT_TRUE(holds(printed(s.record->drawing.pages->LabelList, true), label.text));
    EXPECT_EQ(s.record->labels.length, 1);
    EXPECT_EQ(run.panes.marks, (std::vector<std::pair<int32_t, bool>>{{2, true}}));
}

} // namespace
