#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "expr/records/paramtable.h"
#include "mesh/generation/compmesh2.h"
#include "mesh/layered/layerfixture3.h"
#include "mesh/model/compmesh1.h"

using namespace domaintest;
using namespace layertest;

namespace {

// A height table of the test: linear over the given lines, or a spline (which the grid of
// table surfaces cannot take its lines from).
struct test_table : tablerec {
    dlintab data;
    Mutex lock;
    bool spline = false;
    test_table(const std::vector<double> &xs, const std::vector<double> &ys, bool is_spline)
        : spline(is_spline) {
        axes[0] = 1;
        axes[1] = 2;
        data.dimension = 2;
        data.X.resize(int32_t(xs.size()), -1);
        data.Y.resize(int32_t(ys.size()), -1);
        for (size_t i = 0; i < xs.size(); ++i)
            data.X[int32_t(i) + 1] = xs[i];
        for (size_t j = 0; j < ys.size(); ++j)
            data.Y[int32_t(j) + 1] = ys[j];
        data.resize(int32_t(xs.size()), int32_t(ys.size()), 0);
        for (int32_t j = 1; j <= data.F2.count(); ++j)
            data.F2[j].fill(0);
    }
    bool lookup_view(tableview &view) const override {
        view.spline = spline ? 1 : 0;
        view.dimension = 2;
        view.linear = spline ? nullptr : const_cast<dlintab *>(&data);
        view.lock = const_cast<Mutex *>(&lock);
        return true;
    }
};

std::vector<double> axis_of(const dvector &v) {
    std::vector<double> out;
    for (int32_t i = 1; i <= v.length(); ++i)
        out.push_back(v[i]);
    return out;
}

std::vector<double> even(double from, double to, int32_t parts) {
    std::vector<double> out;
    for (int32_t k = 0; k <= parts; ++k)
        out.push_back(from + (to - from) * k / parts);
    return out;
}

void expect_lines(const std::vector<double> &want, const std::vector<double> &got) {
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(want[i], got[i], 1e-12) << i;
}

} // namespace

// The grid lines: the domain's extents, the breakpoints of the linear height tables strictly
// inside them (once each), gaps wider than 1.2 cells divided (one of exactly 1.2 cells is not,
// one of 2.5 gets two lines), a line within a tenth of a cell of the last kept one dropped,
// the grid counts per axis; a spline table gives its message once and no lines.
TEST(LayerTableSheets, GridLinesFromTablesAndCellCounts) {
    const struct {
        const char *name;
        int32_t ngrid, ngridx, ngridy;
        std::vector<double> table_x; // breakpoints of the linear table of surface 1
        bool spline_on_top;          // surface 2 carries a spline with other breakpoints
        std::vector<double> xs, ys;
    } cases[] = {
        {"extents only", 4, 0, 0, {}, false, {0, 1, 2, 3, 4}, even(0, 2, 4)},
        {"breakpoints",
         4,
         0,
         0,
         {-1, 1.2, 1.2, 3.7, 3.75, 4, 5},
         false,
         {0, 1.2, 1.2 + 2.5 / 3, 1.2 + 5.0 / 3, 3.7, 4},
         even(0, 2, 4)},
        {"per axis", 2, 4, 8, {}, false, {0, 1, 2, 3, 4}, even(0, 2, 7)},
        {"spline", 4, 0, 0, {}, true, {0, 1, 2, 3, 4}, even(0, 2, 4)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        layered_fixture f{{number(0), number(1), number(2)}};
        f.region(rectangle(0, 0, 4, 2));
        f.build_all();
        paramtable tables;
        const int32_t linear = tables.table_list.add(new test_table(
            c.table_x.empty() ? std::vector<double>{0, 4} : c.table_x, {0, 2}, false));
        const int32_t spline =
            tables.table_list.add(new test_table({0, 0.5, 4}, {0, 0.3, 2}, true));
        f.record->surface_domain(1).surface_entry = uint8_t(linear);
        if (c.spline_on_top) f.record->surface_domain(2).surface_entry = uint8_t(spline);
        layermesh::settings set;
        set.ngrid = c.ngrid;
        set.ngridx = c.ngridx;
        set.ngridy = c.ngridy;
        layermesh::table_sheets(*f.record, set, &tables, "job");
        for (int32_t s = 1; s <= 3; ++s) {
            const domain &d = f.record->surface_domain(s);
            EXPECT_EQ(1, d.table_surface);
            expect_lines(c.xs, axis_of(d.sheet_table.X));
            expect_lines(c.ys, axis_of(d.sheet_table.Y));
        }
        EXPECT_EQ(c.spline_on_top ? 1u : 0u, f.run.entries("pause NOT A LINEAR TABLE!").size());
    }
}

// Every surface joins the table list as "<name>_sheet<s>.tbl" (linear in x and y), and its
// functions become z minus its table: at every grid point the height is the surface's own,
// where it does not cross the surface beneath it; where it crosses, it lies on that surface.
TEST(LayerTableSheets, SurfacesBecomeTablesOfTheirHeights) {
    // z = 0.1 x^2, a surface that dips under it for x > 0.5, and a flat top.
    tree *curved = times(number(0.1), times(x_leaf(), x_leaf()));
    tree *dipping = minus(number(0.05), times(number(0.1), x_leaf()));
    layered_fixture f{{curved, dipping, number(1)}};
    f.region(rectangle(0, 0, 1, 1));
    f.build_all();
    paramtable tables;
    tables.table_list.add(new test_table({0, 1}, {0, 1}, false)); // another table of the script
    layermesh::settings set;
    set.ngrid = 5;
    layermesh::table_sheets(*f.record, set, &tables, "job");
    ASSERT_EQ(4, tables.table_list.count());
    evaluator ev;
    ev.params = &tables;
    auto own = [](int32_t s, double x) {
        return s == 1 ? 0.1 * x * x : s == 2 ? 0.05 - 0.1 * x : 1.0;
    };
    for (int32_t s = 1; s <= 3; ++s) {
        SCOPED_TRACE(s);
        auto *record = dynamic_cast<layermesh::sheet_table *>(tables.table_list.at(s + 1));
        ASSERT_NE(nullptr, record);
        EXPECT_STREQ(("job_sheet" + std::to_string(s) + ".tbl").c_str(), record->name.text);
        EXPECT_EQ(1, record->axes[0]);
        EXPECT_EQ(2, record->axes[1]);
        tableview view;
        ASSERT_TRUE(record->lookup_view(view));
        EXPECT_EQ(0, view.spline);
        const domain &d = f.record->surface_domain(s);
        const dlintab &grid = d.sheet_table;
        ASSERT_EQ(6, grid.X.length());
        for (int32_t j = 1; j <= grid.Y.length(); ++j)
            for (int32_t i = 1; i <= grid.X.length(); ++i) {
                const double x = grid.X[i], y = grid.Y[j];
                const double want = std::max(own(s, x), s > 1 ? own(s - 1, x) : -1e300);
                EXPECT_NEAR(want, grid.F2[j][i], 1e-12) << x << " " << y;
                EXPECT_NEAR(want, domainspec::height_at(d, 1, x, y, ev), 1e-12) << x << " " << y;
                EXPECT_NEAR(want, view.linear->value(x, y, 0), 1e-12);
            }
        // The gradient follows the table: z minus a table of x^2 slopes by the chord.
        dpoint3 g;
        ev.vector_at_point3(g, d.surface_functions[1][1], {0.5, 0.5, 0});
        EXPECT_NEAR(1.0, g.z, 1e-12);
        if (s == 1) {
            EXPECT_NEAR(-0.1 * (0.36 - 0.16) / 0.2, g.x, 1e-9);
        }
    }
}

// A surface within the point tolerance above the one beneath it lies on it; one just beyond
// keeps its height.
TEST(LayerTableSheets, SurfacesWithinTheToleranceMeet) {
    layered_fixture f{{number(0), number(1e-7), number(3e-5), number(1)}};
    f.region(rectangle(0, 0, 1, 1));
    f.build_all();
    ASSERT_EQ(1e-5, f.record->bounds.gridlock);
    layermesh::settings set;
    set.ngrid = 2;
    layermesh::table_sheets(*f.record, set, nullptr, "job");
    const double want[] = {0, 0, 0, 3e-5, 1};
    for (int32_t s = 1; s <= 4; ++s) {
        const dlintab &grid = f.record->surface_domain(s).sheet_table;
        for (int32_t j = 1; j <= grid.Y.length(); ++j)
            for (int32_t i = 1; i <= grid.X.length(); ++i)
                EXPECT_EQ(want[s], grid.F2[j][i]) << s;
    }
}

// With regular meshes the mesh keeps every property: its surfaces are meshes of the grid,
// whose interior nodes stand on the grid's points.
TEST(LayerTableSheets, RegularMeshesStandOnTheGrid) {
    layered_fixture f{{number(0), plus(number(0.4), times(number(0.1), x_leaf())), number(1)}};
    f.region(rectangle(0, 0, 1, 1));
    meshed_layers t{f};
    t.own_settings = true;
    t.set.regular = true;
    t.set.ngrid = 4;
    t.build();
    EXPECT_EQ("", layer_faults(t));
    EXPECT_NEAR(1.0, t.volume(), 1e-9);
    const dlintab &grid = f.record->surface_domain(1).sheet_table;
    ASSERT_EQ(5, grid.X.length());
    int32_t inside = 0;
    for (int32_t n = 1; n <= t.m.NODES; ++n) {
        const dpoint3 &p = t.m.POS[n];
        const double e = 1e-9;
        if (!t.m.node_live(n) || p.z != 0 || p.x < e || p.x > 1 - e || p.y < e || p.y > 1 - e)
            continue;
        ++inside;
        bool on_x = false, on_y = false;
        for (int32_t i = 1; i <= grid.X.length(); ++i)
            on_x = on_x || std::fabs(grid.X[i] - p.x) < 1e-12;
        for (int32_t j = 1; j <= grid.Y.length(); ++j)
            on_y = on_y || std::fabs(grid.Y[j] - p.y) < 1e-12;
        EXPECT_TRUE(on_x && on_y) << p.x << " " << p.y;
    }
    EXPECT_EQ(9, inside);
}

namespace {

tree *sine(tree *a) {
    return compose(treeops::sinop, tree_ptr(a)).release();
}

// The bottom surface z = 0.5 sin(4x) under a thin layer that follows it and a flat top, the
// surface meshes made as the assembly makes them, up to surface 1 meshed.
struct bent_surfaces {
    layered_fixture f{{times(number(0.5), sine(times(number(4), x_leaf()))),
                       plus(number(0.08), times(number(0.5), sine(times(number(4), x_leaf())))),
                       number(1)}};
    std::vector<std::unique_ptr<compmesh>> meshes;
    std::vector<coremesh *> pointers;
    layermesh::settings set;

    bent_surfaces() {
        f.region(rectangle(0, 0, 1, 1));
        f.record->align_all = 1;
        f.build_all();
        domainspec &spec = *f.record;
        const int32_t S = spec.surface_count();
        set.ngrid = 4;
        set.curvegrid = true;
        pointers.assign(size_t(S) + 1, nullptr);
        for (int32_t s = 1; s <= S; ++s) {
            layermesh::surface_density(spec, s);
            spec.surface_domain(s).build_features(f.build, set.ngrid);
        }
        for (int32_t s = 1; s <= S; ++s) {
            meshes.push_back(std::make_unique<compmesh>(nullptr, basisfun::tri3, true, false));
            pointers[size_t(s)] = meshes.back().get();
        }
        spec.surface_meshes = pointers.data();
        for (int32_t s = 1; s <= S; ++s) {
            compmesh &sm = mesh(s);
            layermesh::surface_domain(spec, sm, s);
            compmesh1::joint_nodes(sm);
            compmesh1::grid_edges(sm, s, s > 1 ? &mesh(s - 1) : nullptr);
        }
        for (int32_t a = 1; a < S; ++a)
            layermesh::align_edges(spec, a, true);
        for (int32_t a = S - 1; a >= 1; --a)
            layermesh::align_edges(spec, a, false);
        EXPECT_TRUE(compmesh2::grid_surface(mesh(1), 1, nullptr));
        // The assembly puts the front's nodes onto the surface.
        compmesh &m = mesh(1);
        for (int32_t n = 1; n <= m.NODES; ++n)
            if (m.node_live(n) && m.NODEKIND[n] != meshbits::joint)
                m.POS[n].z = 0.5 * std::sin(4 * m.POS[n].x);
    }
    ~bent_surfaces() { f.record->surface_meshes = nullptr; }
    compmesh &mesh(int32_t s) { return *meshes[size_t(s) - 1]; }

    // The largest bend of a live cell of surface mesh 1 against the thin layer.
    double largest_bend() {
        compmesh &m = mesh(1);
        double most = 0;
        auto h = [](int32_t s, double x) { return 0.5 * std::sin(4 * x) + (s == 2 ? 0.08 : 0); };
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            double v[3] = {0, 0, 0}, cx = 0;
            for (int32_t k = 1; k <= 3; ++k)
                cx += m.POS[m.NODIX(c, k)].x / 3;
            for (int32_t s = 1; s <= 2; ++s)
                for (int32_t k = 1; k <= 3; ++k)
                    v[s] += h(s, m.POS[m.NODIX(c, k)].x) / 3;
            const double d = h(2, cx) - v[1];
            if (d > 0) most = std::max({most, (h(1, cx) - v[1]) / d, (v[2] - h(2, cx)) / d});
        }
        return most;
    }
};

} // namespace

// A cell that spans more bend than the fraction of the layer's thickness is split, with its
// neighbours, until no cell does or the mesh has twice its nodes; the mesh stays conforming
// and on its surface, and the other surfaces' edges take surface 1's edge nodes at their own
// heights, their ends at the joints.
TEST(LayerBrokenSheets, BentCellsAreSplitAndTheEdgesAboveFollow) {
    for (double fraction : {0.25, 0.02}) {
        SCOPED_TRACE(fraction);
        bent_surfaces b;
        compmesh &m = b.mesh(1);
        const int32_t nodes = m.NODES;
        auto listed = [&m] {
            int32_t n = 0;
            for (const lvector &list : m.BLIST)
                n += list.length();
            return n;
        };
        const int32_t edge_nodes = listed();
        ASSERT_GT(b.largest_bend(), fraction);
        b.set.bend_fraction = fraction;
        layermesh::broken_sheets(*b.f.record, b.set);
        EXPECT_GT(m.NODES, nodes);
        EXPECT_LE(m.NODES, 2 * nodes + 8);
        if (fraction == 0.25) {
            EXPECT_LE(b.largest_bend(), fraction);
        } else {
            EXPECT_GE(m.NODES, 2 * nodes);
            EXPECT_GT(listed(), edge_nodes); // boundary sides were split too
        }
        EXPECT_EQ("", meshtest::mesh_faults(m));
        EXPECT_EQ(std::string::npos, meshtest::check_written(m, basisfun::tri3, 127).find("EEK"));
        for (int32_t n = 1; n <= m.NODES; ++n)
            if (m.node_live(n) && m.NODECELLS[n].length() > 0) {
                EXPECT_NEAR(0.5 * std::sin(4 * m.POS[n].x), m.POS[n].z, 1e-9) << n;
            }
        const domain &d1 = b.f.record->surface_domain(1);
        for (int32_t t = 2; t <= 3; ++t) {
            compmesh &mt = b.mesh(t);
            for (int32_t k = 1; k <= d1.edge_list.count; ++k) {
                const lvector &below = m.BLIST[k], &above = mt.BLIST[k];
                ASSERT_EQ(below.length(), above.length()) << t << " " << k;
                for (int32_t i = 1; i <= below.length(); ++i) {
                    const dpoint3 &p = m.POS[below[i]], &q = mt.POS[above[i]];
                    EXPECT_NEAR(p.x, q.x, 1e-12);
                    EXPECT_NEAR(p.y, q.y, 1e-12);
                    const double z = t == 3 ? 1 : 0.08 + 0.5 * std::sin(4 * q.x);
                    EXPECT_NEAR(z, q.z, 1e-9);
                    const bool end = i == 1 || i == below.length();
                    EXPECT_EQ(end ? meshbits::joint : meshbits::edge, mt.NODEKIND[above[i]]);
                    EXPECT_TRUE(mt.node_live(above[i]));
                }
            }
        }
        // Every boundary node of surface 1 is in its edge's list, in order along the (straight)
        // edge.
        for (int32_t n = 1; n <= m.NODES; ++n)
            if (m.node_live(n) && m.NODEKIND[n] == meshbits::edge) {
                EXPECT_GT(m.BLIST[m.KINDEX[n]].find(n), 0) << n;
            }
        for (int32_t k = 1; k <= d1.edge_list.count; ++k) {
            const lvector &list = m.BLIST[k];
            const dpoint3 &start = m.POS[list[1]];
            auto along = [&](int32_t n) {
                return std::hypot(m.POS[n].x - start.x, m.POS[n].y - start.y);
            };
            for (int32_t i = 2; i <= list.length(); ++i)
                EXPECT_LT(along(list[i - 1]), along(list[i])) << k << " " << i;
        }
    }
}

// No cell beyond the fraction: nothing changes, on surface 1 or on the edges above.
TEST(LayerBrokenSheets, NoBentCellChangesNothing) {
    bent_surfaces b;
    const int32_t nodes = b.mesh(1).NODES;
    std::vector<std::vector<dpoint3>> edges;
    for (int32_t t = 2; t <= 3; ++t)
        for (const lvector &list : b.mesh(t).BLIST) {
            edges.emplace_back();
            for (int32_t n : list)
                edges.back().push_back(b.mesh(t).POS[n]);
        }
    b.set.bend_fraction = 100;
    layermesh::broken_sheets(*b.f.record, b.set);
    EXPECT_EQ(nodes, b.mesh(1).NODES);
    size_t e = 0;
    for (int32_t t = 2; t <= 3; ++t)
        for (const lvector &list : b.mesh(t).BLIST) {
            ASSERT_EQ(edges[e].size(), size_t(list.length()));
            for (int32_t i = 1; i <= list.length(); ++i)
                EXPECT_EQ(0, edges[e][size_t(i) - 1].distance(b.mesh(t).POS[list[i]]));
            ++e;
        }
}

// The assembly adapts the bottom surface of an aligned, bent extrusion when CURVEGRID is on:
// the mesh keeps every property and fills the bent layers more closely; without CURVEGRID,
// or without alignment, it does not adapt.
TEST(LayerBrokenSheets, TheAssemblyAdaptsAlignedBentSurfaces) {
    // The layers' volume: 0.08 below, 0.92 less the integral of 0.5 sin(4x) above.
    const double exact = 0.08 + 0.92 - 0.125 * (1 - std::cos(4.0));
    auto meshed = [](bool curvegrid, bool aligned, int32_t &bottom_nodes, double &volume) {
        layered_fixture f{{times(number(0.5), sine(times(number(4), x_leaf()))),
                           plus(number(0.08), times(number(0.5), sine(times(number(4), x_leaf())))),
                           number(1)}};
        f.region(rectangle(0, 0, 1, 1));
        f.record->align_all = aligned ? 1 : 0;
        meshed_layers t{f};
        t.own_settings = true;
        t.set.ngrid = 4;
        t.set.curvegrid = curvegrid;
        t.build();
        bottom_nodes = 0;
        for (int32_t n = 1; n <= t.m.NODES; ++n)
            if (t.m.node_live(n) &&
                std::fabs(t.m.POS[n].z - 0.5 * std::sin(4 * t.m.POS[n].x)) < 1e-9)
                ++bottom_nodes;
        volume = t.volume();
        return layer_faults(t, 0.05, 1e-6);
    };
    int32_t adapted = 0, plain = 0, loose = 0;
    double adapted_volume = 0, plain_volume = 0, loose_volume = 0;
    EXPECT_EQ("", meshed(true, true, adapted, adapted_volume));
    EXPECT_EQ("", meshed(false, true, plain, plain_volume));
    EXPECT_EQ("", meshed(true, false, loose, loose_volume));
    EXPECT_GT(adapted, plain);
    EXPECT_EQ(plain, loose);
    EXPECT_LT(std::fabs(adapted_volume - exact), 0.5 * std::fabs(plain_volume - exact));
}
