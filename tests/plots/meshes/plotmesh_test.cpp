// The plot mesh's own arrays through the base mesh's edits: refinement, linearization,
// deletion and compaction keep one source position per node and one source cell per cell,
// and the split hooks name exactly the nodes the splits make.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "mesh/model/linearize.h"
#include "mesh/refinement/corerefine.h"
#include "plots/plotfixture.h"

using plottest::xy;

namespace {

// A plot mesh that notes, at each split hook, which nodes the hook gives their own positions as
// source positions, and whether the new cells took their old cells' source cells.
struct noting_mesh : plotmesh {
    using plotmesh::plotmesh;
    std::set<int32_t> named;
    int32_t hooks = 0;
    bool sources_follow = true;

    template <typename F> void note(F hook) {
        ++hooks;
        const dpoint3 unset{-7, -7, -7};
        std::vector<dpoint3> saved(SRCPOS.begin(), SRCPOS.end());
        for (dpoint3 &p : SRCPOS)
            p = unset;
        hook();
        for (int32_t n = 1; n <= NODES; ++n) {
            if (SRCPOS[n].x != unset.x && SRCPOS[n].x == POS[n].x && SRCPOS[n].y == POS[n].y)
                named.insert(n);
            else
                SRCPOS[n] = saved[size_t(n) - 1];
        }
    }
    void line_split(int32_t a, int32_t b, locator &at) override {
        SRCCELL[b] = 0;
        note([&] { plotmesh::line_split(a, b, at); });
        sources_follow = sources_follow && SRCCELL[b] == SRCCELL[a];
    }
    void tri_split(int32_t a, const int32_t *q, int32_t d, const int32_t *r, int32_t a2, int32_t d2,
                   locator &at_a, locator &at_d) override {
        SRCCELL[a2] = 0;
        if (d > 0) SRCCELL[d2] = 0;
        note([&] { plotmesh::tri_split(a, q, d, r, a2, d2, at_a, at_d); });
        sources_follow =
            sources_follow && SRCCELL[a2] == SRCCELL[a] && (d <= 0 || SRCCELL[d2] == SRCCELL[d]);
    }
};

// Higher-order nodes evenly along every side of a linear mesh, set to the new basis first.
void raise_basis(plotmesh &m, uint8_t selector) {
    m.set_basis(selector);
    std::vector<std::vector<int32_t>> chains;
    if (selector == basisfun::lin3) chains = {{1, 3, 2}};
    if (selector == basisfun::lin4) chains = {{1, 3, 4, 2}};
    for (int32_t k = 1; k <= 3; ++k) {
        if (selector == basisfun::tri6)
            chains.push_back({basisfun::tri6_sides[k][1], basisfun::tri6_sides[k][2],
                              basisfun::tri6_sides[k][3]});
        if (selector == basisfun::tri9)
            chains.push_back({basisfun::tri9_sides[k][1], basisfun::tri9_sides[k][2],
                              basisfun::tri9_sides[k][3], basisfun::tri9_sides[k][4]});
    }
    meshtest::add_side_nodes(m, chains);
}

// A mesh of the basis: a jittered unit square of triangles, or a chain of lines.
void build_mesh(plotmesh &m, uint8_t selector, std::mt19937 &random) {
    if (basisfun::basis_dim[selector] == 1) {
        meshtest::build_lin2(m, 6);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            m.SRCCELL[c] = c;
    } else {
        plottest::build_grid(m, 4, &random, 0.25);
    }
    if (selector != basisfun::lin2 && selector != basisfun::tri3) raise_basis(m, selector);
}

// The cell's vertices in the plane: a line's two ends, a triangle's three corners.
std::vector<dpoint> corners_of(const coremesh &m, int32_t c) {
    std::vector<dpoint> v;
    for (int32_t k = 1; k <= m.dimension + 1; ++k)
        v.push_back(xy(m.POS[m.NODIX(c, k)]));
    return v;
}

dpoint centre_of(const std::vector<dpoint> &v) {
    dpoint m{0, 0};
    for (const dpoint &p : v) {
        m.x += p.x / double(v.size());
        m.y += p.y / double(v.size());
    }
    return m;
}

bool holds(const std::vector<dpoint> &cell, const dpoint &at) {
    if (cell.size() == 2)
        return at.x >= std::min(cell[0].x, cell[1].x) - 1e-12 &&
               at.x <= std::max(cell[0].x, cell[1].x) + 1e-12;
    return plottest::in_triangle(cell[0], cell[1], cell[2], at, 1e-9);
}

const dpoint3 marked_offset{10, 20, 30};

// The invariants of the arrays, and for every live node and cell where its source lies: an
// original node keeps its marked source position, a node made since is its own source, and a
// cell lies within the original cell its source number names.
void expect_sources(const plotmesh &m, const std::map<std::tuple<double, double, double>, int> &old,
                    const std::vector<std::vector<dpoint>> &originals, const char *when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(m.SRCPOS.length(), m.NODES);
    ASSERT_EQ(m.SRCCELL.length(), m.NCELLS);
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const dpoint3 &p = m.POS[n], &s = m.SRCPOS[n];
        if (old.count({p.x, p.y, p.z})) {
            EXPECT_EQ(s.x, p.x + marked_offset.x) << "node " << n;
            EXPECT_EQ(s.y, p.y + marked_offset.y) << "node " << n;
        } else {
            EXPECT_EQ(s.x, p.x) << "new node " << n;
            EXPECT_EQ(s.y, p.y) << "new node " << n;
            EXPECT_EQ(s.z, p.z) << "new node " << n;
        }
    }
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const int32_t source = m.SRCCELL[c] - 1000;
        ASSERT_TRUE(source >= 1 && source <= int32_t(originals.size())) << "cell " << c;
        EXPECT_TRUE(holds(originals[size_t(source) - 1], centre_of(corners_of(m, c))))
            << "cell " << c << " outside its source cell " << source;
    }
}

} // namespace

TEST(PlotMesh, RandomEditsKeepSourcePositionsAndCells) {
    const uint8_t bases[] = {basisfun::lin2, basisfun::lin3, basisfun::lin4,
                             basisfun::tri3, basisfun::tri6, basisfun::tri9};
    for (uint8_t selector : bases) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(basisfun::basis_names[selector]) + " seed " +
                         std::to_string(seed));
            std::mt19937 random(seed);
            plotmesh m(basisfun::basis_dim[selector] == 1 ? basisfun::lin2 : basisfun::tri3,
                       nullptr);
            build_mesh(m, selector, random);
            // Source positions away from the plot positions, so that a node the edits make
            // is told from an original one; source cells numbered apart from the cells.
            std::map<std::tuple<double, double, double>, int> old;
            std::vector<std::vector<dpoint>> originals;
            for (int32_t n = 1; n <= m.NODES; ++n) {
                const dpoint3 &p = m.POS[n];
                old[{p.x, p.y, p.z}] = n;
                m.SRCPOS[n] =
                    dpoint3{p.x + marked_offset.x, p.y + marked_offset.y, p.z + marked_offset.z};
            }
            for (int32_t c = 1; c <= m.NCELLS; ++c) {
                m.SRCCELL[c] = 1000 + c;
                originals.push_back(corners_of(m, c));
            }
            for (int32_t step = 0; step < 40; ++step) {
                const uint32_t what = random() % 10;
                std::vector<int32_t> live;
                for (int32_t c = 1; c <= m.NCELLS; ++c)
                    if (m.cell_live(c)) live.push_back(c);
                const int32_t cell = live[random() % live.size()];
                if (what < 6) {
                    corerefine::split_cell(m, cell);
                } else if (what == 6 && live.size() > 8) {
                    m.delete_cell(cell);
                } else if (what < 9) {
                    m.compress_cells();
                } else {
                    m.compress_nodes();
                }
                ASSERT_EQ(m.SRCPOS.length(), m.NODES);
                ASSERT_EQ(m.SRCCELL.length(), m.NCELLS);
            }
            expect_sources(m, old, originals, "after the edits");
            linearize(m);
            expect_sources(m, old, originals, "linearized");
            m.compress_cells();
            m.compress_nodes();
            expect_sources(m, old, originals, "compressed");
            EXPECT_EQ(meshtest::mesh_faults(m), "");
        }
    }
}

// The nodes each split hook names are exactly the nodes the split made.
TEST(PlotMesh, SplitHooksNameTheNewNodes) {
    const uint8_t bases[] = {basisfun::lin2, basisfun::lin3, basisfun::lin4,
                             basisfun::tri3, basisfun::tri6, basisfun::tri9};
    for (uint8_t selector : bases) {
        SCOPED_TRACE(basisfun::basis_names[selector]);
        std::mt19937 random(11);
        noting_mesh m(basisfun::basis_dim[selector] == 1 ? basisfun::lin2 : basisfun::tri3,
                      nullptr);
        build_mesh(m, selector, random);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            m.SRCCELL[c] = c;
        // Inner cells (split with their neighbours) and a corner cell on the boundary.
        for (int32_t cell : {m.NCELLS / 2, 1, m.NCELLS / 3}) {
            const int32_t before = m.NODES;
            m.named.clear();
            m.hooks = 0;
            corerefine::split_cell(m, cell);
            EXPECT_GE(m.hooks, 1);
            std::set<int32_t> made;
            for (int32_t n = before + 1; n <= m.NODES; ++n)
                made.insert(n);
            EXPECT_EQ(m.named, made) << "cell " << cell;
        }
        EXPECT_TRUE(m.sources_follow);
    }
}

TEST(PlotMesh, LineSplitOfAnotherBasisIsIllegal) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 1);
    EXPECT_EQ(plottest::error_of([&] { m.line_split(1, 2, m.work_locators[0]); }),
              "Error: Illegal basis");
}

TEST(PlotMesh, LinearizingCubicTrianglesGivesTheCentreItsPosition) {
    std::mt19937 random(3);
    plotmesh m(basisfun::tri3, nullptr);
    build_mesh(m, basisfun::tri9, random);
    const int32_t cells = m.NCELLS, nodes = m.NODES;
    for (int32_t c = 1; c <= cells; ++c)
        m.SRCCELL[c] = 500 + c;
    for (int32_t n = 1; n <= nodes; ++n)
        m.SRCPOS[n] = dpoint3{-1, -1, -1};
    linearize(m);
    ASSERT_EQ(m.NCELLS, 9 * cells);
    ASSERT_EQ(m.NODES, nodes + cells);
    for (int32_t n = nodes + 1; n <= m.NODES; ++n)
        EXPECT_EQ(m.SRCPOS[n].x, m.POS[n].x) << "centre " << n;
    // Nine sub-cells of each old cell, all with its source cell.
    std::map<int32_t, int32_t> per_source;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        ++per_source[m.SRCCELL[c]];
    EXPECT_EQ(int32_t(per_source.size()), cells);
    for (auto [source, count] : per_source)
        EXPECT_EQ(count, 9) << "source " << source;
}

TEST(PlotMesh, ReportsPrintTheSources) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 1);
    m.SRCPOS[1] = dpoint3{1.5, -2, 0.25};
    m.SRCCELL[2] = 7;
    struct row {
        int32_t space_dim;
        const char *printed;
    };
    const row rows[] = {{1, "|   1.500000 "},
                        {2, "|   1.500000  -2.000000 "},
                        {3, "|   1.500000  -2.000000   0.250000 "}};
    for (const row &r : rows) {
        m.space_dim = r.space_dim;
        char *text = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        const int32_t written = m.print_node_extra(out, 1);
        fclose(out);
        EXPECT_EQ(std::string(text, size), r.printed);
        EXPECT_EQ(written, int32_t(size));
        free(text);
    }
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    m.print_cell_extra(out, 2);
    fclose(out);
    EXPECT_EQ(std::string(text, size), " |   7");
    free(text);
}

TEST(PlotMesh, CopiesTakeSourcesAlong) {
    meshtest::hooked_mesh plain(basisfun::tri3);
    meshtest::build_tri3(plain, 2);
    plotmesh copy(basisfun::tri3, nullptr);
    copy.copy_mesh(plain);
    ASSERT_EQ(copy.SRCPOS.length(), plain.NODES);
    ASSERT_EQ(copy.SRCCELL.length(), plain.NCELLS);
    for (int32_t n = 1; n <= plain.NODES; ++n)
        EXPECT_EQ(copy.SRCPOS[n].x, plain.POS[n].x);
    for (int32_t c = 1; c <= plain.NCELLS; ++c)
        EXPECT_EQ(copy.SRCCELL[c], c);

    copy.SRCPOS[3] = dpoint3{9, 9, 9};
    copy.SRCCELL[4] = 77;
    plotmesh again(basisfun::tri3, nullptr);
    again.copy_mesh(copy);
    EXPECT_EQ(again.SRCPOS[3].x, 9);
    EXPECT_EQ(again.SRCCELL[4], 77);
    EXPECT_EQ(meshtest::mesh_faults(again), "");
}
