// The matrix structure: node graphs, the equation map and the pattern of the system matrix,
// held against brute-force sets of the node pairs that share a live cell.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fem/assembly/operate.h"
#include "fem/femfixture.h"
#include "fem/structure/loading.h"
#include "mesh/meshfixture.h"

using namespace femtest;

namespace {

using node_pairs = std::set<std::pair<int32_t, int32_t>>;

// The nodes of the basis in each live cell, pairwise, each node with itself; then the
// couplings a periodic node's rows bring to its image.
node_pairs brute_pairs(const coremesh &m, int32_t per_cell, const lvector &periodic) {
    node_pairs pairs;
    for (int32_t n = 1; n <= m.NODES; ++n)
        pairs.insert({n, n});
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t a = 1; a <= per_cell; ++a)
            for (int32_t b = 1; b <= per_cell; ++b)
                pairs.insert({m.NODIX(c, a), m.NODIX(c, b)});
    }
    const compmesh &cm = static_cast<const compmesh &>(m);
    for (int32_t d : periodic) {
        int32_t e = cm.image_of(d);
        for (int32_t c : m.NODECELLS[d])
            for (int32_t k = 1; k <= per_cell; ++k) {
                int32_t f = m.NODIX(c, k);
                pairs.insert({e, f});
                pairs.insert({f, e});
                if (int32_t g = cm.image_of(f)) {
                    pairs.insert({e, g});
                    pairs.insert({g, e});
                }
            }
    }
    return pairs;
}

node_pairs graph_pairs(const SparseMx &g) {
    node_pairs pairs;
    for (int32_t i = 1; i <= g.count; ++i)
        for (int32_t p = 1; p <= g.row[i].length(); ++p)
            pairs.insert({i, g.row[i].index(p)});
    return pairs;
}

// Whether variable v exists around the node: in a live cell of a region where it is active.
bool expected_present(const pderec &p, const coremesh &m, int32_t n, int32_t v) {
    bool in_set = false;
    for (int32_t k = 1; k <= p.eqset_vars.length(); ++k)
        in_set = in_set || p.eqset_vars[k] == v;
    if (!in_set || !m.node_live(n)) return false;
    for (int32_t c : m.NODECELLS[n])
        if (m.cell_live(c) && p.data->active_in(v, m.CELLREG[c])) return true;
    return false;
}

// The widest reach below or above the diagonal among the node rows and columns.
int32_t node_band(const SparseMx &a, int32_t node_unknowns) {
    int32_t band = 0;
    for (int32_t i = 1; i <= node_unknowns; ++i)
        for (int32_t q = 1; q <= a.row[i].length(); ++q) {
            int32_t j = a.row[i].index(q);
            if (j <= node_unknowns) band = std::max(band, std::abs(i - j));
        }
    return band;
}

struct structure_case {
    const char *name;
    std::function<void(fem_problem &)> build;
    int reordered; // 1 a reordering is expected, 0 none, -1 either
};

void two_regions(fem_problem &f, uint32_t seed) {
    grid(
        f.mesh(), 2, 1, 4, 2, [](double x, double) { return x < 1 ? 1 : 2; }, seed);
}

const std::vector<structure_case> &structure_cases() {
    static const std::vector<structure_case> cases = {
        {"one variable, shuffled, steady symmetric REORDER",
         [](fem_problem &f) {
             grid(
                 f.mesh(), 1, 1, 5, 5, [](double, double) { return 1; }, 7);
             f.variables(1);
         },
         1},
        {"two variables, one absent from region 2",
         [](fem_problem &f) {
             two_regions(f, 3);
             f.variables(2);
             f.active_only(2, {1}, 2);
             f.pd.select.reorder = 0;
         },
         0},
        {"globals only",
         [](fem_problem &f) {
             two_regions(f, 0);
             f.variables(0, 2);
         },
         -1},
        {"constraints without globals",
         [](fem_problem &f) {
             two_regions(f, 0);
             f.variables(1, 0, 2);
         },
         -1},
        {"globals and constraints, one global and one field outside the set",
         [](fem_problem &f) {
             two_regions(f, 5);
             f.variables(2, 2, 1, {1, 4});
             f.pd.select.reorder = 0;
         },
         0},
        {"a dead node",
         [](fem_problem &f) {
             two_regions(f, 0);
             int32_t extra = f.mesh().new_node2(5, 5, 0);
             f.mesh().kill_node(extra);
             f.variables(2);
         },
         -1},
        {"REORDER on a time-dependent problem",
         [](fem_problem &f) {
             grid(
                 f.mesh(), 1, 1, 5, 5, [](double, double) { return 1; }, 7);
             f.variables(1);
             f.pd.timedep = 1;
         },
         0},
        {"REORDER on a nonsymmetric problem",
         [](fem_problem &f) {
             grid(
                 f.mesh(), 1, 1, 5, 5, [](double, double) { return 1; }, 7);
             f.variables(1);
             f.pd.formulation->facts.symmetric = 0;
         },
         0},
        {"BANDMIN on a time-dependent problem, weighted by DENSE",
         [](fem_problem &f) {
             grid(
                 f.mesh(), 1, 1, 5, 5, [](double, double) { return 1; }, 11);
             f.variables(2);
             f.pd.timedep = 1;
             f.pd.select.bandmin = 1;
             f.pd.select.dense = 1;
         },
         1},
        {"periodic square, reordered",
         [](fem_problem &f) {
             periodic_square(f, 4, 1, 5);
             f.variables(1);
         },
         -1},
        {"periodic square in mesh order",
         [](fem_problem &f) {
             periodic_square(f, 3, -1);
             f.variables(2, 1);
             f.pd.select.reorder = 0;
         },
         0},
        {"tri6 cells",
         [](fem_problem &f) {
             meshtest::build_tri6(f.mesh(), 3);
             f.pd.solution_basis = basisfun::tri6;
             f.variables(1);
         },
         -1},
        {"lin2 cells",
         [](fem_problem &f) {
             meshtest::build_lin2(f.mesh(), 6);
             f.pd.solution_basis = basisfun::lin2;
             f.variables(1, 1);
         },
         -1},
        {"tet4 cells",
         [](fem_problem &f) {
             meshtest::build_tet4(f.mesh(), 2);
             f.pd.solution_basis = basisfun::tet4;
             f.variables(2);
         },
         -1},
    };
    return cases;
}

std::unique_ptr<fem_problem> made(const structure_case &c) {
    uint8_t basis = basisfun::tri3;
    std::string name = c.name;
    if (name == "lin2 cells") basis = basisfun::lin2;
    if (name == "tet4 cells") basis = basisfun::tet4;
    auto f = std::make_unique<fem_problem>(basisfun::basis_dim[basis], basis);
    c.build(*f);
    return f;
}

} // namespace

// Over a table of small meshes: the unknowns are numbered 1..total without gaps, node by node
// in the reorder map's order with ascending variables, then the globals of the current set,
// then the constraints; a variable absent around a node has no number there; the pattern
// holds exactly the pairs of nodes that share a live cell and the periodic couplings, with
// dense global and constraint rows and columns; it is structurally symmetric; and reordering
// never widens the band.
TEST(MatrixStructure, EquationMapAndPatternInvariants) {
    for (const structure_case &c : structure_cases()) {
        SCOPED_TRACE(c.name);
        auto f = made(c);
        pderec &p = f->pd;
        compmesh &m = f->mesh();
        loading::map_matrix(&p, 1);
        systemrec &s = f->sys();
        const int32_t fields = p.field_vars, globals = p.global_vars, constraints = p.constraints;
        const int32_t nodes = m.NODES;

        // Block sizes and the shape of the map.
        const int32_t blocks = fields + globals + (constraints > 0 ? 1 : 0);
        ASSERT_EQ(s.block_sizes.length(), blocks);
        ASSERT_EQ(s.equation_map.count(), blocks);
        for (int32_t b = 1; b <= blocks; ++b) {
            int32_t size = b <= fields ? nodes : b <= fields + globals ? 1 : constraints;
            EXPECT_EQ(s.block_sizes[b], size);
            EXPECT_EQ(s.equation_map[b].length(), size);
        }

        // The reorder map is a permutation with its inverse, or empty.
        if (c.reordered >= 0) {
            EXPECT_EQ(s.reorder.length() > 0, c.reordered == 1);
        }
        if (s.reorder.length() > 0) {
            ASSERT_EQ(s.reorder.length(), nodes);
            ASSERT_EQ(s.reorder_inverse.length(), nodes);
            for (int32_t k = 1; k <= nodes; ++k)
                EXPECT_EQ(s.reorder_inverse[s.reorder[k]], k);
        }

        // Node blocks in order, variables ascending, numbers consecutive.
        int32_t next = 0;
        for (int32_t position = 1; position <= nodes; ++position) {
            int32_t n = s.reorder.length() ? s.reorder[position] : position;
            int32_t count = 0;
            for (int32_t v = 1; v <= fields; ++v) {
                int32_t e = s.equation_map[v][n];
                EXPECT_EQ(e != 0, expected_present(p, m, n, v)) << "node " << n << " var " << v;
                if (e == 0) continue;
                EXPECT_EQ(e, ++next);
                ++count;
                EXPECT_EQ(s.node_vars(n, count), v);
            }
            EXPECT_EQ(s.node_counts[n], count);
            EXPECT_EQ(s.row_blocks[position], count);
        }
        EXPECT_EQ(s.node_unknowns, next);
        for (int32_t g = 1; g <= globals; ++g) {
            int32_t e = s.equation_map[fields + g][1];
            bool in_set = false;
            for (int32_t k = 1; k <= p.eqset_vars.length(); ++k)
                in_set = in_set || p.eqset_vars[k] == fields + g;
            EXPECT_EQ(e, in_set ? ++next : 0);
        }
        EXPECT_EQ(s.solved_unknowns, next);
        for (int32_t k = 1; k <= constraints; ++k)
            EXPECT_EQ(s.equation_map[blocks][k], ++next);
        EXPECT_EQ(s.total_unknowns, next);

        // The pattern.
        const SparseMx &a = s.jacobian;
        const int32_t total = s.total_unknowns, solved = s.solved_unknowns;
        ASSERT_EQ(a.count, total);
        std::vector<int32_t> node_of(size_t(total) + 1, 0);
        for (int32_t n = 1; n <= nodes; ++n)
            for (int32_t v = 1; v <= fields; ++v)
                if (int32_t e = s.equation_map[v][n]) node_of[size_t(e)] = n;
        const int32_t per_cell =
            std::min<int32_t>(basisfun::basis_nodes[p.solution_basis], m.nodes_per_cell);
        node_pairs expected = brute_pairs(m, per_cell, s.tables.periodic_nodes);
        int64_t entries = 0;
        for (int32_t i = 1; i <= total; ++i) {
            const ldvector &r = a.row[i];
            for (int32_t q = 1; q <= r.length(); ++q) {
                if (q > 1) {
                    EXPECT_LT(r.index(q - 1), r.index(q)) << "row " << i;
                }
                EXPECT_EQ(r.value(q), 0.0);
                int32_t j = r.index(q);
                EXPECT_TRUE(has_entry(a, j, i)) << "(" << i << "," << j << ") unmirrored";
                if (i <= s.node_unknowns && j <= s.node_unknowns) {
                    EXPECT_TRUE(expected.count({node_of[size_t(i)], node_of[size_t(j)]}))
                        << "extra (" << i << "," << j << ")";
                }
            }
            entries += r.length();
        }
        // Every coupled pair of nodes has the full block of their unknowns.
        int64_t node_entries = 0;
        for (const auto &[x, y] : expected)
            for (int32_t v = 1; v <= fields; ++v)
                for (int32_t w = 1; w <= fields; ++w) {
                    int32_t i = s.equation_map[v][x], j = s.equation_map[w][y];
                    if (!i || !j) continue;
                    ++node_entries;
                    EXPECT_TRUE(has_entry(a, i, j)) << "missing (" << i << "," << j << ")";
                }
        // Dense global rows and columns; constraint rows see every solved unknown and
        // themselves, and no other constraint.
        const int32_t node_unknowns = s.node_unknowns;
        for (int32_t i = node_unknowns + 1; i <= solved; ++i)
            EXPECT_EQ(a.row[i].length(), total) << "global row " << i;
        for (int32_t k = 1; k <= constraints; ++k) {
            int32_t e = solved + k;
            EXPECT_EQ(a.row[e].length(), solved + 1);
            EXPECT_TRUE(has_entry(a, e, e));
        }
        const int64_t dense = int64_t(total - node_unknowns);
        EXPECT_EQ(entries, node_entries + dense * node_unknowns +
                               int64_t(solved - node_unknowns) * total +
                               int64_t(constraints) * (solved + 1));

        // The node graph is back in mesh numbering and holds exactly the brute-force pairs.
        EXPECT_EQ(graph_pairs(s.node_graph), expected);

        // Reordering never widens the band of the node rows.
        if (s.reorder.length() > 0) {
            auto plain = made(c);
            plain->pd.select.reorder = 0;
            plain->pd.select.bandmin = 0;
            loading::map_matrix(&plain->pd, 1);
            EXPECT_TRUE(plain->sys().reorder.length() == 0);
            EXPECT_LE(node_band(a, node_unknowns),
                      node_band(plain->sys().jacobian, plain->sys().node_unknowns));
        }
    }
}

// A second layout on a changed mesh replaces the first whole: nothing of the larger one is
// left behind.
TEST(MatrixStructure, ANewLayoutReplacesTheOld) {
    fem_problem f;
    grid(f.mesh(), 1, 1, 4, 4, [](double, double) { return 1; });
    f.variables(2, 1, 1);
    loading::map_matrix(&f.pd, 1);
    EXPECT_EQ(f.sys().total_unknowns, 2 * 25 + 2);
    f.pd.set_eqset([] {
        nvector set;
        set.create(0, 2);
        set.append(1);
        return set;
    }());
    f.pd.global_vars = 0;
    f.pd.constraints = 0;
    loading::map_matrix(&f.pd, 2);
    systemrec &s = f.sys();
    EXPECT_EQ(s.total_unknowns, 25);
    EXPECT_EQ(s.jacobian.count, 25);
    EXPECT_EQ(s.equation_map.count(), 2);
    for (int32_t n = 1; n <= 25; ++n)
        EXPECT_EQ(s.equation_map[2][n], 0);
    for (int32_t i = 1; i <= 25; ++i)
        EXPECT_LE(s.jacobian.row[i].index(s.jacobian.row[i].length()), 25);
}

// The byte tables hold at most 255 unknowns at a node: more is the script's doing and a script
// error that gives the count, never a wrapped size.
TEST(MatrixStructure, MoreThan255UnknownsAtANodeIsAScriptError) {
    fem_problem f;
    grid(f.mesh(), 1, 1, 1, 1, [](double, double) { return 1; });
    f.variables(256);
    auto [message, kind] = raised([&] { loading::map_matrix(&f.pd, 1); });
    EXPECT_EQ(kind, rt_script);
    EXPECT_EQ(message, "256 Unknowns At Node 1 Exceed The Limit Of 255");

    // 255 fit; a variable numbered beyond the table is refused by its number.
    fem_problem g;
    grid(g.mesh(), 1, 1, 1, 1, [](double, double) { return 1; });
    g.variables(255);
    loading::map_matrix(&g.pd, 1);
    EXPECT_EQ(g.sys().node_counts[1], 255);
    EXPECT_EQ(g.sys().node_vars(1, 255), 255);

    fem_problem h;
    grid(h.mesh(), 1, 1, 1, 1, [](double, double) { return 1; });
    h.variables(257);
    h.active_only(1, {2}, 2);
    h.active_only(2, {2}, 2);
    auto [text, how] = raised([&] { loading::map_matrix(&h.pd, 1); });
    EXPECT_EQ(how, rt_script);
    EXPECT_EQ(text, "Variable 256 At Node 1 Exceeds The Limit Of 255 Variables");
}

// The whole-mesh graph: a dead node lists only itself; a live node with no live cell lists
// itself; a dead cell couples nothing.
TEST(MatrixStructure, LinkMatrixRowsOfDeadNodesAndCells) {
    fem_problem f;
    compmesh &m = f.mesh();
    grid(m, 1, 1, 2, 2, [](double, double) { return 1; });
    int32_t lone = m.new_node2(3, 3, 0);
    int32_t dead = m.new_node2(4, 4, 0);
    m.kill_node(dead);
    // Kill the cell on nodes 1, 2, 5: nodes 1 and 5 still share cell 2 (1, 5, 4).
    m.CELLFLAGS[1] = 0;
    f.variables(1);
    cmatrix g;
    loading::link_matrix(&f.pd, g, m.NODES, basisfun::tri3);
    ASSERT_EQ(g.count, m.NODES);
    auto row = [&](int32_t n) {
        std::vector<int32_t> cols;
        for (int32_t q = 1; q <= g.row[n].length(); ++q)
            cols.push_back(g.row[n].index(q));
        return cols;
    };
    EXPECT_EQ(row(dead), std::vector<int32_t>{dead});
    EXPECT_EQ(row(lone), std::vector<int32_t>{lone});
    EXPECT_EQ(row(2), (std::vector<int32_t>{2, 3, 5, 6}));
    EXPECT_EQ(graph_pairs(g), brute_pairs(m, 3, lvector()));
}

// A periodic node whose image is missing: the mesh goes to the debug file under "BAD IMAGES"
// and the layout stops.
TEST(MatrixStructure, APeriodicNodeWithoutImageStopsTheLayout) {
    fem_problem f;
    periodic_square(f, 2, 1);
    f.variables(1);
    operate::tabulate_bcs(&f.pd);
    ASSERT_GT(f.sys().tables.periodic_nodes.length(), 0);
    f.mesh().IMAGE[f.sys().tables.periodic_nodes[1]] = 0;
    cmatrix g;
    std::pair<std::string, int32_t> error;
    std::string written = meshtest::debug_written(
        [&] { error = raised([&] { loading::link_matrix(&f.pd, g, f.mesh().NODES, 4); }); });
    EXPECT_EQ(first_line(error.first), "Error: BAD PERIODIC IMAGE TABLE");
    EXPECT_NE(written.find("BAD IMAGES"), std::string::npos);
}

// The selected graph numbers the nodes of the accepted cells in order of first appearance and
// couples them as the cells do; selector 0 keeps the node numbering.
TEST(MatrixStructure, SelectedGraphsByRegionMaterialAndAll) {
    fem_problem f;
    compmesh &m = f.mesh();
    two_regions(f, 9);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLMAT[c] = m.CELLREG[c] == 2 ? 7 : 3;
    f.variables(1);
    for (int32_t selector : {0, 1, 2, -7, -3, 5}) {
        SCOPED_TRACE(selector);
        cmatrix g;
        lvector local_to_node, node_to_local;
        loading::link_matrix(&f.pd, g, local_to_node, node_to_local, selector, basisfun::tri3);
        // The numbering: first appearances over the accepted cells.
        std::vector<int32_t> order;
        std::set<int32_t> seen;
        node_pairs expected;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_select(c, selector)) continue;
            for (int32_t k = 1; k <= 3; ++k)
                if (seen.insert(m.NODIX(c, k)).second) order.push_back(m.NODIX(c, k));
            for (int32_t a = 1; a <= 3; ++a)
                for (int32_t b = 1; b <= 3; ++b)
                    expected.insert({m.NODIX(c, a), m.NODIX(c, b)});
        }
        if (selector == 0) {
            order.clear();
            for (int32_t n = 1; n <= m.NODES; ++n)
                order.push_back(n);
        }
        ASSERT_EQ(local_to_node.length(), int32_t(order.size()));
        ASSERT_EQ(node_to_local.length(), m.NODES);
        for (size_t k = 0; k < order.size(); ++k) {
            EXPECT_EQ(local_to_node[int32_t(k) + 1], order[k]);
            EXPECT_EQ(node_to_local[order[k]], int32_t(k) + 1);
        }
        int32_t unnumbered = 0;
        for (int32_t n = 1; n <= m.NODES; ++n)
            unnumbered += node_to_local[n] == 0;
        EXPECT_EQ(unnumbered, m.NODES - int32_t(order.size()));
        node_pairs got;
        for (int32_t j = 1; j <= g.count; ++j)
            for (int32_t q = 1; q <= g.row[j].length(); ++q) {
                if (q > 1) {
                    EXPECT_LT(g.row[j].index(q - 1), g.row[j].index(q));
                }
                got.insert({local_to_node[j], local_to_node[g.row[j].index(q)]});
            }
        EXPECT_EQ(got, expected);
    }
}
