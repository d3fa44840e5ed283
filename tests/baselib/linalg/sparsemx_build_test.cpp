/*
 * Checks how a SparseMx is filled, renumbered, expanded, symmetrised and copied out, by comparing
 * it with something simpler worked out beside it. The load tests add small element matrices
 * through several loaders and a thread pool, and compare the sums exactly with a dense array or a
 * second matrix. The structure tests renumber a node graph and expand it into an equation pattern,
 * with renumber_plainly as the reference for the numbering. Rows, columns, nodes and equations
 * count from 1, so the standard vectors indexed by them carry an unused slot 0.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/linalg/sparsemx.h"
#include "baselib/containers/bmatrix.h"
#include "baselib/containers/bvector.h"
#include "baselib/linalg/dbandmx.h"
#include "baselib/containers/dmatrix.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/file_fixture.h"
#include "baselib/heaporder.h"
#include "baselib/sparsemx_fixture.h"

namespace {

// Sizes v to the list and fills it from index 1, which is why k is incremented before it is used.
void set_list(lvector &v, std::initializer_list<int32_t> values) {
    v.resize(static_cast<int32_t>(values.size()), 0);
    int32_t k = 0;
    for (int32_t x : values)
        v[++k] = x;
}

// The local element matrix of element e: small integers, so that any order of additions
// gives the same sums.
void element_matrix(dmatrix &m, int32_t size, int32_t e) {
    // Entries lie between -5 and 5 and may be zero: for e = 1, a = b = 1 the sum 7 + 3 + 5 = 15
    // leaves 4, which gives -1.
    m.Create(size, size, 0);
    for (int32_t a = 1; a <= size; ++a)
        for (int32_t b = 1; b <= size; ++b)
            m(a, b) = static_cast<double>((e * 7 + a * 3 + b * 5) % 11 - 5);
}

// The three matrix rows element e couples in a matrix of n rows.
void element_rows(lvector &rows, int32_t e, int32_t n) {
    // The three rows need not differ. With n = 7, e = 1 gives 2, 1, 5, but e = 3 gives 4, 4, 4, so
    // a load must add into a row it has just touched. With n = 40 the three are distinct for every
    // e.
    set_list(rows, {1 + e % n, 1 + (e * 5 + 2) % n, 1 + (e * 3 + 1) % n});
}

// Covers both forms of load_submatrix: one reads its rows and columns from a list of local
// equations through two maps, the other takes matrix rows and columns directly.
TEST(SparseMxLoad, SubmatrixLoadsMatchDenseReference) {
    const int32_t n = 7;
    lvector rowmap, colmap;
    set_list(rowmap, {3, 1, 7, 5, 2, 6, 4}); // local equation -> matrix row
    set_list(colmap, {2, 4, 6, 1, 3, 5, 7});
    SparseMx mapped(n, n), direct(n, n);
    dense expect_mapped = dense_zero(n, n), expect_direct = dense_zero(n, n);
    for (int32_t e = 1; e <= 20; ++e) {
        lvector list;
        // Element 1 lists local equations 2 and 5, which the maps turn into rows 1 and 2 and
        // columns 4 and 3. The columns arrive in falling order, so the sorted rows checked at the
        // end are not given by the input.
        set_list(list, {1 + e % 7, 1 + (e + 3) % 7});
        dmatrix m;
        element_matrix(m, 2, e);
        mapped.load_submatrix(list, m, rowmap, colmap);
        for (int32_t a = 1; a <= 2; ++a)
            for (int32_t b = 1; b <= 2; ++b)
                expect_mapped[rowmap[list[a]]][colmap[list[b]]] += m(a, b);

        lvector rows, cols;
        element_rows(rows, e, n);
        // The columns differ from the rows, so a swap of the two would show. They may also repeat:
        // e = 4 gives 2, 2, 4, and both entries for column 2 must be summed.
        set_list(cols, {1 + (e * 2) % n, 1 + (e + 4) % n, 1 + (e * 6) % n});
        element_matrix(m, 3, e);
        direct.load_submatrix(rows, cols, m);
        for (int32_t a = 1; a <= 3; ++a)
            for (int32_t b = 1; b <= 3; ++b)
                expect_direct[rows[a]][cols[b]] += m(a, b);
    }
    EXPECT_EQ(dense_of(mapped, n), expect_mapped);
    EXPECT_EQ(dense_of(direct, n), expect_direct);
    EXPECT_TRUE(rows_sorted(mapped, n));
    EXPECT_TRUE(rows_sorted(direct, n));
    EXPECT_EQ(mapped.lock.holder(), nullptr); // the lock is given back
}

// What every job of one dispatch shares. The matrix is borrowed and must outlive the jobs; n is
// the row count that element_rows wraps around.
struct load_packet {
    SparseMx *a;
    int32_t n;
};

// Loads elements first to last, both included. Rows and element matrix are local to each pass, so
// jobs running side by side share nothing but the target matrix. The serial reference calls this
// same function over the whole range.
void load_job(void *packet, int32_t first, int32_t last, int32_t) {
    auto *p = static_cast<load_packet *>(packet);
    for (int32_t e = first; e <= last; ++e) {
        lvector rows;
        element_rows(rows, e, p->n);
        dmatrix m;
        element_matrix(m, 3, e);
        p->a->load_submatrix(rows, rows, m);
    }
}

// Workers adding elements into one matrix at the same time lose nothing.
TEST(SparseMxLoad, ConcurrentLoadsEqualSerialLoads) {
    // The rows of an element depend on e modulo 40, so each of the 40 row triples is loaded by 100
    // elements and the workers meet in the same rows again and again.
    const int32_t n = 40, elements = 4000;
    SparseMx serial(n, n), pooled(n, n);
    load_packet serial_packet{&serial, n};
    load_job(&serial_packet, 1, elements, 1);
    ServicePool pool(4, stdout, stdout);
    load_packet pooled_packet{&pooled, n};
    pool.dispatch(load_job, &pooled_packet, elements, "load");
    EXPECT_EQ(dense_of(pooled, n), dense_of(serial, n));
    EXPECT_TRUE(rows_sorted(pooled, n));
}

// A 4-node path with 2 equations per node, as the assembly builds it.
struct path_graph {
    // The graph holds node couplings, the pattern the equations made from them. eqmap[v][i] is the
    // equation of variable v at node i. Nothing is put into order, and the equations then follow
    // the nodes as numbered.
    SparseMx graph{4, 4};
    lvector2 eqmap;
    bvector bsize, nvars;
    bmatrix varmap;
    lvector order;
    SparseMx pattern;
    // Builds the graph before the pattern, since the expansion reads it. The zeros stored here
    // count as couplings: what matters is that an entry exists, not its value. Each node is
    // coupled with itself and its one or two neighbours on the path.
    path_graph() {
        for (int32_t i = 1; i <= 4; ++i)
            for (int32_t j = std::max(1, i - 1); j <= std::min(4, i + 1); ++j)
                graph.store(i, j, 0.0);
        nvars.create(4, 4);
        varmap.Create(4, 2, 0);
        for (int32_t i = 1; i <= 4; ++i) {
            // Both variables are present at every node, in the order 1, 2, so node i owns
            // equations 2i - 1 and 2i and the pattern has 8 rows.
            nvars[i] = 2;
            varmap(i, 1) = 1;
            varmap(i, 2) = 2;
        }
        pattern.expand_node_graph(eqmap, bsize, graph, order, varmap, nvars, 0);
    }
};

// Loads the same blocks by Load_Mapped_Block and by load_submatrix into two copies of one pattern.
// Nodes e and e + 1 are coupled, so each target entry exists beforehand, as the mapped loader
// requires.
TEST(SparseMxLoad, MappedBlockLoadsIntoTheFixedPattern) {
    path_graph g;
    SparseMx mapped, added;
    mapped.copy_pattern(g.pattern);
    added.copy_pattern(g.pattern);
    for (int32_t e = 1; e <= 3; ++e) {
        lvector map; // the equations of nodes e and e + 1
        set_list(map, {g.eqmap[1][e], g.eqmap[2][e], g.eqmap[1][e + 1], g.eqmap[2][e + 1]});
        dmatrix m;
        element_matrix(m, 4, e);
        mapped.Load_Mapped_Block(map, m);
        added.load_submatrix(map, map, m);
    }
    EXPECT_EQ(dense_of(mapped, 8), dense_of(added, 8));
    for (int32_t i = 1; i <= 8; ++i) // nothing inserted
        EXPECT_EQ(mapped.row[i].length(), g.pattern.row[i].length());

    lvector cols;
    set_list(cols, {3, 4});
    dvector values;
    values.create(2, 2);
    values[1] = 1.5;
    values[2] = 2.5;
    // Row 1 is touched by element 1 alone, whose entry (1, 4) is (7 + 3 + 20) % 11 - 5 = 3. The
    // mapped row must add to that and give 5.5; a loader that overwrote the entry would leave 2.5.
    double before = mapped.get(1, 4);
    mapped.Load_Mapped_Row(1, cols, values);
    EXPECT_EQ(mapped.get(1, 4), before + 2.5);
}

TEST(SparseMxLoad, MissingPatternEntryIsReportedWithTheRow) {
    path_graph g;
    lvector map; // nodes 1 and 3 are not coupled
    // Equation 5 belongs to node 3, while row 1 holds columns 1 to 4. Entry (1, 1) is therefore
    // found and entry (1, 5) is not.
    set_list(map, {1, 5});
    dmatrix m;
    element_matrix(m, 2, 1);
    debug_capture debug;
    rt_exception e = raised([&] { g.pattern.Load_Mapped_Block(map, m); });
    EXPECT_STREQ(e.message, "MISSING ELEMENT in Load_Mapped_Block");
    // Searching backwards from position 0 can match nowhere but at the start, so this asks for a
    // prefix and lets more text follow.
    EXPECT_EQ(debug.text().rfind("LIST=4, JROW[LIST]=4  JROW:\n 1 2 3 4\n", 0), 0u) << debug.text();
    // A failed load is not rolled back: the entry keeps its -1 although the call raised an error.
    EXPECT_EQ(g.pattern.get(1, 1), m(1, 1)); // added before the failure
    lvector cols;
    set_list(cols, {8});
    dvector values;
    values.create(1, 1);
    EXPECT_STREQ(raised([&] { g.pattern.Load_Mapped_Row(1, cols, values); }).message,
                 "MISSING ELEMENT in Load_Mapped_Row");
}

// Block row r and column c go to equation r of the row node and equation c of the column node. For
// nodes 1 and 3, block entry (1, 3) lands in (1, 6), since the third equation of node 3 is 6.
TEST(SparseMxLoad, NodeBlocksGoToTheNodesEquations) {
    lvector2 eqs;
    eqs.Create(3, 3);
    set_list(eqs[1], {1, 2});
    set_list(eqs[2], {3});
    set_list(eqs[3], {4, 5, 6});
    SparseMx block(2, 2);
    block.store(1, 1, 1.0);
    block.store(1, 3, 2.0);
    block.store(2, 2, 3.0);
    SparseMx a(6, 6);
    a.add_node_block(eqs, 1, 3, block);
    // The second add doubles the values, 2 to 4 at (1, 6); store_node_block below then puts the
    // plain 2 back, so storing replaces where adding accumulates.
    a.add_node_block(eqs, 1, 3, block);
    EXPECT_EQ(a.get(1, 4), 2.0);
    EXPECT_EQ(a.get(1, 6), 4.0);
    EXPECT_EQ(a.get(2, 5), 6.0);
    a.store_node_block(eqs, 1, 3, block);
    EXPECT_EQ(a.get(1, 6), 2.0);

    struct bad_case {
        int32_t r, c;
        const char *message;
    };
    // The first two cases name a node 4 where there are three. In the third, node 2 has one
    // equation but the block has a second row; in the last, node 1 has two equations but the block
    // reaches column 3.
    const bad_case cases[] = {{4, 1, "BLOCK ROW RANGE"},
                              {1, 4, "BLOCK COLUMN RANGE"},
                              {2, 3, "NODE ROW RANGE"},
                              {1, 1, "NODE COLUMN RANGE"}};
    for (const bad_case &c : cases) {
        SparseMx untouched(6, 6);
        EXPECT_STREQ(raised([&] { untouched.add_node_block(eqs, c.r, c.c, block); }).message,
                     c.message);
        // In the last case entry (1, 1) of the block would fit, yet the matrix must stay zero: the
        // ranges have to be checked before anything is added.
        EXPECT_EQ(dense_of(untouched, 6), dense_zero(6, 6)) << c.message;
    }
}

TEST(SparseMxStructure, TridiagonalGraphKeepsItsNumbering) {
    for (bool weighted : {false, true}) {
        const int32_t n = 12;
        recording_matrix g(n, n);
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t j = std::max(1, i - 1); j <= std::min(n, i + 1); ++j)
                g.store(i, j, 1.0);
        lvector newpos, order;
        // Inner nodes have their own number as mean, and the ends have 1.5 and 11.5, so the order
        // cannot change. The moves add up to 1 in every sweep, weighted or not; that fails the
        // required 1% drop at the first sweep where it is tested, the 21st or the 51st.
        g.reduce_bandwidth(newpos, order, weighted);
        for (int32_t i = 1; i <= n; ++i) {
            EXPECT_EQ(newpos[i], i);
            EXPECT_EQ(order[i], i);
        }
        // one service call per sweep: the first sweep past the minimum stops
        EXPECT_EQ(g.services, weighted ? 51 : 21);
        EXPECT_TRUE(rows_sorted(g, n));
    }
}

// The renumbered graph is the input graph under the permutation it reports; a band graph whose
// nodes were shuffled comes back much narrower from the plain means (the weighted means move
// nodes slowly and promise no such gain).
TEST(SparseMxStructure, RenumberingIsAConsistentPermutation) {
    const int32_t n = 60;
    std::vector<int32_t> shuffle(n + 1);
    for (int32_t i = 1; i <= n; ++i)
        shuffle[i] = i;
    std::mt19937 gen(3);
    std::shuffle(shuffle.begin() + 1, shuffle.end(), gen);
    for (bool weighted : {false, true}) {
        SparseMx g(n, n);
        // Before shuffling, a node reaches two places either way. The value encodes the place of
        // the entry: row 17, column 5 holds 1705, and as columns stay below 100 no two entries are
        // equal, so one that went astray is noticed.
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t j = std::max(1, i - 2); j <= std::min(n, i + 2); ++j)
                g.store(shuffle[i], shuffle[j], 100.0 * shuffle[i] + shuffle[j]);
        // Taken before the call, because reduce_bandwidth renumbers g itself.
        dense input = dense_of(g, n);
        int32_t lower_before, upper_before, lower, upper;
        g.bandwidth(lower_before, upper_before);
        lvector newpos, order;
        g.reduce_bandwidth(newpos, order, weighted);
        EXPECT_TRUE(rows_sorted(g, n));
        for (int32_t i = 1; i <= n; ++i) {
            // newpos leads from input node to new node and order leads back, so each undoes the
            // other.
            EXPECT_EQ(order[newpos[i]], i);
            for (int32_t j = 1; j <= n; ++j)
                EXPECT_EQ(g.get(newpos[i], newpos[j]), input[i][j]);
        }
        g.bandwidth(lower, upper);
        if (!weighted) {
            EXPECT_LT(lower + upper, (lower_before + upper_before) / 2);
        }
    }
}

// The renumbering as plain sweeps: the rows are moved and their columns renumbered after
// every sweep. The matrix's own renumbering keeps its rows in place until the end and must give
// the same permutations to the last tie, the same rows and as many service calls.
struct plain_renumbering {
    // newpos[old] is the new number of a node and order[new] its old one. sweeps includes the last
    // sweep, the one that ends the loop.
    std::vector<int32_t> newpos, order;
    int32_t sweeps = 0;
};
// Takes the rows by value because it permutes them. Every row needs at least one column, otherwise
// its mean is 0 / 0.
plain_renumbering renumber_plainly(std::vector<std::vector<int32_t>> rows, bool weighted) {
    const int32_t n = static_cast<int32_t>(rows.size()) - 1;
    plain_renumbering out;
    out.newpos.resize(static_cast<size_t>(n) + 1);
    out.order.resize(static_cast<size_t>(n) + 1);
    for (int32_t k = 1; k <= n; ++k)
        out.newpos[k] = out.order[k] = k;
    // A placeholder: by the first comparison, after min_sweeps, it has been replaced by the total
    // of a real sweep.
    double previous_total = 1e300;
    const int32_t min_sweeps = weighted ? 50 : 20;
    for (int32_t sweep = 1;; ++sweep) {
        ++out.sweeps;
        dvector mean;
        mean.create(n, n);
        double total = 0;
        for (int32_t j = 1; j <= n; ++j) {
            double sum = 0, weight = 0;
            for (int32_t c : rows[j]) {
                // The node itself weighs 1, which also avoids dividing by a distance of zero. For
                // node 5 with columns 5, 6 and 9 the plain mean is 20 / 3 = 6.67, while the
                // weights 1, 1 and 1/4 give 13.25 / 2.25 = 5.89: far neighbours pull less.
                double w = !weighted || c == j ? 1.0 : 1.0 / std::abs(j - c);
                sum += w * c;
                weight += w;
            }
            mean[j] = sum / weight;
            total += std::fabs(mean[j] - j);
        }
        // sorted[k] is the node that moves to place k. Nodes with equal means fall as
        // plain_heap_order leaves them, and the permutations compared later depend on that choice.
        const std::vector<int32_t> sorted =
            plain_heap_order(mean.length(), [&mean](int32_t t) { return mean[t]; });
        std::vector<int32_t> renumber(static_cast<size_t>(n) + 1);
        // Inverts sorted, from place to node into from node to place: sorted 2, 3, 1 gives
        // renumber[2] = 1, renumber[3] = 2 and renumber[1] = 3.
        for (int32_t k = 1; k <= n; ++k)
            renumber[sorted[k]] = k;
        std::vector<std::vector<int32_t>> moved(static_cast<size_t>(n) + 1);
        for (int32_t k = 1; k <= n; ++k)
            moved[k] = rows[sorted[k]];
        // The rows have moved, but their columns still carry the numbers from before this sweep.
        // Without this step the next means would mix two numberings.
        for (auto &r : moved)
            for (int32_t &c : r)
                c = renumber[c];
        rows = moved;
        // The copy is needed because order[k] reads the old order at sorted[k], a slot that may
        // already be overwritten. newpos needs none, as each of its entries is computed from
        // itself.
        std::vector<int32_t> previous_order = out.order;
        for (int32_t k = 1; k <= n; ++k) {
            out.newpos[k] = renumber[out.newpos[k]];
            out.order[k] = previous_order[sorted[k]];
        }
        // Past the minimum, a sweep must bring the total more than 1% below the one before: after
        // 100, a total of 98.9 goes on and 99.5 stops. The break comes after the permutations are
        // updated, so the last sweep counts even though it gained too little.
        if (sweep > min_sweeps) {
            previous_total *= 0.99;
            if (!(total < previous_total)) break;
        }
        previous_total = total;
    }
    return out;
}

TEST(SparseMxStructure, RenumberingEqualsPlainSweeps) {
    std::mt19937 gen(5);
    // Grids of nodes (many equal means), shuffled, with a few long links; rows filled in a
    // shuffled order so that the entries' stored order matters to the sums.
    for (int32_t side : {4, 9, 17}) {
        const int32_t n = side * side;
        std::vector<int32_t> shuffle(static_cast<size_t>(n) + 1);
        for (int32_t i = 1; i <= n; ++i)
            shuffle[i] = i;
        std::shuffle(shuffle.begin() + 1, shuffle.end(), gen);
        std::vector<std::pair<int32_t, int32_t>> links;
        // Links each node of the grid to itself and to its right and upper neighbours, in both
        // directions; -1 marks a neighbour beyond the edge. On a side of 4, node 1 gets links to
        // 1, 2 and 5. The self links ensure that no row is empty.
        for (int32_t a = 0; a < n; ++a) {
            const int32_t x = a % side, y = a / side;
            links.push_back({a + 1, a + 1});
            for (int32_t b : {x + 1 < side ? a + 1 : -1, y + 1 < side ? a + side : -1})
                if (b >= 0) {
                    links.push_back({a + 1, b + 1});
                    links.push_back({b + 1, a + 1});
                }
        }
        // Adds up to side / 3 random links: 1, 3 and 5 for the three sides. A pair of equal nodes
        // is skipped, being linked already.
        for (int32_t k = 0; k < side / 3; ++k) {
            const int32_t a = 1 + static_cast<int32_t>(gen() % static_cast<uint32_t>(n));
            const int32_t b = 1 + static_cast<int32_t>(gen() % static_cast<uint32_t>(n));
            if (a == b) continue;
            links.push_back({a, b});
            links.push_back({b, a});
        }
        std::shuffle(links.begin(), links.end(), gen);
        for (bool weighted : {false, true}) {
            recording_matrix g(n, n);
            std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n) + 1);
            for (const auto &[a, b] : links) {
                const int32_t i = shuffle[a], j = shuffle[b];
                // A random link may repeat a grid link or another random one. At this stage rows
                // serves to spot such repeats; it is then refilled from g.
                if (std::find(rows[i].begin(), rows[i].end(), j) != rows[i].end()) continue;
                g.store(i, j, 1.0);
                rows[i].push_back(j);
            }
            // The stored order of each row, which the plain sweeps must sum in too.
            for (int32_t i = 1; i <= n; ++i) {
                rows[i].clear();
                const ldvector &r = g.row[i];
                for (int32_t p = 1; p <= r.length(); ++p)
                    rows[i].push_back(r.index(p));
            }
            const dense input = dense_of(g, n);
            const plain_renumbering plain = renumber_plainly(rows, weighted);
            lvector newpos, order;
            g.reduce_bandwidth(newpos, order, weighted);
            for (int32_t i = 1; i <= n; ++i) {
                ASSERT_EQ(newpos[i], plain.newpos[i]) << side << " " << weighted << " " << i;
                ASSERT_EQ(order[i], plain.order[i]) << side << " " << weighted << " " << i;
            }
            EXPECT_EQ(g.services, plain.sweeps);
            EXPECT_TRUE(rows_sorted(g, n));
            for (int32_t i = 1; i <= n; ++i)
                for (int32_t j = 1; j <= n; ++j)
                    ASSERT_EQ(g.get(newpos[i], newpos[j]), input[i][j]);
        }
    }
}

// The graphs of quadratic triangles (corner and midside nodes, every node of a cell coupled
// with every other), numbered at random, with the diagonals of the squares drawn either way:
// means tie by the thousand, and the renumbering keeps the plain sweeps' order of every tie.
TEST(SparseMxStructure, RenumberingOfQuadraticTriangleGraphsEqualsPlainSweeps) {
    std::mt19937 gen(23);
    for (int32_t side : {3, 8, 21}) {
        // A square has two steps a side, so that midside nodes fall between its corners: 21
        // squares a side make 43 x 43 = 1849 nodes.
        const int32_t m = 2 * side + 1, n = m * m;
        std::vector<int32_t> shuffle(static_cast<size_t>(n) + 1);
        for (int32_t i = 1; i <= n; ++i)
            shuffle[i] = i;
        std::shuffle(shuffle.begin() + 1, shuffle.end(), gen);
        // Turns grid coordinates counted from 0 into the node's shuffled number, counted from 1.
        auto node = [&](int32_t x, int32_t y) { return shuffle[y * m + x + 1]; };
        std::vector<std::vector<int32_t>> cells;
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x) {
                const int32_t x0 = 2 * x, y0 = 2 * y;
                // Each cell lists three corners and then three midside nodes. Both ways of cutting
                // the square use all nine of its nodes, the centre being the midside node that the
                // two triangles share, so no node is left unlinked.
                if (gen() % 2 == 0) {
                    cells.push_back({node(x0, y0), node(x0 + 2, y0), node(x0 + 2, y0 + 2),
                                     node(x0 + 1, y0), node(x0 + 2, y0 + 1), node(x0 + 1, y0 + 1)});
                    cells.push_back({node(x0, y0), node(x0 + 2, y0 + 2), node(x0, y0 + 2),
                                     node(x0 + 1, y0 + 1), node(x0 + 1, y0 + 2), node(x0, y0 + 1)});
                } else {
                    cells.push_back({node(x0, y0), node(x0 + 2, y0), node(x0, y0 + 2),
                                     node(x0 + 1, y0), node(x0 + 1, y0 + 1), node(x0, y0 + 1)});
                    cells.push_back({node(x0 + 2, y0), node(x0 + 2, y0 + 2), node(x0, y0 + 2),
                                     node(x0 + 2, y0 + 1), node(x0 + 1, y0 + 2),
                                     node(x0 + 1, y0 + 1)});
                }
            }
        std::shuffle(cells.begin(), cells.end(), gen);
        for (bool weighted : {false, true}) {
            SparseMx g(n, n);
            for (const auto &cell : cells)
                for (int32_t a : cell)
                    for (int32_t b : cell)
                        g.store(a, b, 1.0);
            std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n) + 1);
            for (int32_t i = 1; i <= n; ++i) {
                const ldvector &r = g.row[i];
                for (int32_t p = 1; p <= r.length(); ++p)
                    rows[i].push_back(r.index(p));
            }
            const plain_renumbering plain = renumber_plainly(rows, weighted);
            // The permutations alone, the graph left as it was.
            SparseMx input;
            input.copy(g, nullptr);
            lvector found_newpos, found_order;
            input.bandwidth_order(found_newpos, found_order, weighted);
            // bandwidth_order must leave the graph alone, down to the stored order of each row;
            // the expansion through newpos further down reads this same graph.
            for (int32_t i = 1; i <= n; ++i) {
                ASSERT_EQ(input.row[i].length(), int32_t(rows[i].size()));
                for (int32_t p = 1; p <= input.row[i].length(); ++p)
                    ASSERT_EQ(input.row[i].index(p), rows[i][size_t(p) - 1]);
            }
            lvector newpos, order;
            g.reduce_bandwidth(newpos, order, weighted);
            for (int32_t i = 1; i <= n; ++i) {
                ASSERT_EQ(newpos[i], plain.newpos[i]) << side << " " << weighted << " " << i;
                ASSERT_EQ(order[i], plain.order[i]) << side << " " << weighted << " " << i;
                ASSERT_EQ(found_newpos[i], newpos[i]);
                ASSERT_EQ(found_order[i], order[i]);
            }
            // The equation pattern of the input graph read through the renumbering is that of
            // the renumbered graph: nodes of none, one or two equations, two extra rows.
            bvector nvars;
            nvars.create(n, n);
            bmatrix varmap;
            varmap.Create(n, 2, 0);
            for (int32_t i = 1; i <= n; ++i) {
                // Node 15 has no equation, node 6 has two and node 7 has one. Multiples of 3 list
                // variable 2 before variable 1, so equation order within a node differs from
                // variable order. For node 15 varmap is filled but its count of 0 decides.
                nvars[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : i % 3 == 0 ? 2 : 1);
                varmap(i, 1) = i % 3 == 0 ? 2 : 1;
                varmap(i, 2) = 1;
            }
            lvector2 eqmap_moved, eqmap_read;
            bvector bsize_moved, bsize_read;
            SparseMx moved, read;
            // The first call expands the graph already renumbered, the second the untouched one
            // with newpos to translate it. Both take the same order, since variables belong to
            // input nodes. Lengths, capacities, columns and both maps must agree.
            moved.expand_node_graph(eqmap_moved, bsize_moved, g, order, varmap, nvars, 2);
            read.expand_node_graph(eqmap_read, bsize_read, input, order, varmap, nvars, 2, &newpos);
            ASSERT_EQ(moved.count, read.count);
            for (int32_t e = 1; e <= moved.count; ++e) {
                ASSERT_EQ(moved.row[e].length(), read.row[e].length()) << e;
                ASSERT_EQ(moved.row[e].capacity(), read.row[e].capacity()) << e;
                for (int32_t p = 1; p <= moved.row[e].length(); ++p)
                    ASSERT_EQ(moved.row[e].index(p), read.row[e].index(p)) << e;
            }
            for (int32_t i = 1; i <= n; ++i)
                ASSERT_EQ(bsize_moved[i], bsize_read[i]);
            for (int32_t v = 1; v <= 2; ++v)
                for (int32_t i = 1; i <= n; ++i)
                    ASSERT_EQ(eqmap_moved[v][i], eqmap_read[v][i]) << v << " " << i;
        }
    }
}

TEST(SparseMxStructure, UnlinkedNodeIsAnInternalError) {
    SparseMx g(3, 3);
    // Node 2 gets no entry, not even its own diagonal, so there are no columns to take a mean of.
    g.store(1, 1, 1.0);
    g.store(3, 3, 1.0);
    lvector newpos, order;
    rt_exception e = raised([&] { g.reduce_bandwidth(newpos, order, false); });
    EXPECT_NE(std::string(e.message).find("UNLINKED NODE"), std::string::npos);
}

TEST(SparseMxStructure, ExpandedGraphHasOneDenseBlockPerCoupling) {
    path_graph g;
    EXPECT_EQ(g.pattern.count, 8);
    for (int32_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(g.bsize[i], 2);
        EXPECT_EQ(g.eqmap[1][i], 2 * i - 1); // equations in node order
        EXPECT_EQ(g.eqmap[2][i], 2 * i);
    }
    for (int32_t e = 1; e <= 8; ++e)
        for (int32_t f = 1; f <= 8; ++f) {
            // (e + 1) / 2 is the node of equation e: 1 and 2 give 1, 3 and 4 give 2. Equations 1
            // and 4 are thus coupled, 1 and 5 are not.
            bool coupled = std::abs((e + 1) / 2 - (f + 1) / 2) <= 1;
            EXPECT_EQ(g.pattern.row[e].find(f) != 0, coupled) << e << "," << f;
        }
    EXPECT_TRUE(rows_sorted(g.pattern, 8));

    // a renumbered graph with unequal blocks and two rows for global equations
    SparseMx graph(3, 3);
    graph.store(1, 1, 0.0);
    graph.store(1, 2, 0.0);
    graph.store(2, 1, 0.0);
    graph.store(2, 2, 0.0);
    graph.store(3, 3, 0.0);
    lvector order;
    set_list(order, {3, 1, 2}); // new node 1 is input node 3
    bvector nvars, bsize;
    nvars.create(3, 3);
    // nvars and varmap go by input node, bsize by new node. The new order is input nodes 3, 1, 2:
    // node 3 takes equation 1 for variable 1, node 1 takes 2 for variable 2, and node 2 takes 3
    // and 4. With the two extra rows the count is 6.
    nvars[1] = 1;
    nvars[2] = 2;
    nvars[3] = 1;
    bmatrix varmap;
    varmap.Create(3, 2, 0);
    varmap(1, 1) = 2;
    varmap(2, 1) = 1;
    varmap(2, 2) = 2;
    varmap(3, 1) = 1;
    lvector2 eqmap;
    SparseMx a;
    a.expand_node_graph(eqmap, bsize, graph, order, varmap, nvars, 2);
    ASSERT_EQ(a.count, 6);
    EXPECT_EQ(bsize[1], 1);
    EXPECT_EQ(bsize[2], 1);
    EXPECT_EQ(bsize[3], 2);
    EXPECT_EQ(eqmap[2][3], 0); // input node 3 has no variable 2
    EXPECT_EQ(eqmap[1][3], 1);
    EXPECT_EQ(eqmap[2][1], 2);
    EXPECT_EQ(eqmap[1][2], 3);
    EXPECT_EQ(eqmap[2][2], 4);
    // The graph's own rows are in the new numbering: new nodes 1 and 2 are coupled and share
    // columns 1 and 2, while new node 3 stands alone with 3 and 4. Each row keeps two free places,
    // one for each extra equation.
    const std::vector<std::vector<int32_t>> columns = {{}, {1, 2}, {1, 2}, {3, 4}, {3, 4}};
    for (int32_t e = 1; e <= 4; ++e) {
        ASSERT_EQ(a.row[e].length(), static_cast<int32_t>(columns[e].size()));
        EXPECT_EQ(a.row[e].capacity(), a.row[e].length() + 2);
        for (int32_t p = 1; p <= a.row[e].length(); ++p)
            EXPECT_EQ(a.row[e].index(p), columns[e][p - 1]);
    }
    EXPECT_EQ(a.row[5].length(), 0);
    EXPECT_EQ(a.row[6].length(), 0);
}

TEST(SparseMxStructure, CopiesAndTransposeKeepTheirEntries) {
    SparseMx a;
    fill_random(a, 9, 4, 21);
    dense d = dense_of(a, 9);

    SparseMx t;
    t.transpose_of(a);
    SparseMx self_t;
    // The copy is then transposed onto itself, source and target being one matrix, which must give
    // the same as t.
    self_t.copy_rows(a, 0, 0);
    self_t.transpose_of(self_t);
    SparseMx pattern;
    pattern.copy_pattern(a);
    SparseMx shape;
    shape.copy_shape(a);
    EXPECT_TRUE(rows_sorted(t, 9));
    for (int32_t i = 1; i <= 9; ++i) {
        EXPECT_EQ(pattern.row[i].length(), a.row[i].length());
        EXPECT_EQ(pattern.row[i].capacity(), a.row[i].capacity());
        EXPECT_EQ(shape.row[i].length(), a.row[i].length());
        EXPECT_EQ(shape.row[i].capacity(), a.row[i].capacity());
        for (int32_t p = 1; p <= a.row[i].length(); ++p) {
            EXPECT_EQ(pattern.row[i].index(p), a.row[i].index(p));
            EXPECT_EQ(pattern.row[i].value(p), 0.0);
            // copy_shape takes over lengths and capacities but no columns: its indices are 0 until
            // someone fills them.
            EXPECT_EQ(shape.row[i].index(p), 0);
        }
        for (int32_t j = 1; j <= 9; ++j) {
            EXPECT_EQ(t.get(j, i), d[i][j]);
            EXPECT_EQ(self_t.get(j, i), d[i][j]);
            // Asks for the entry itself, because get alone would not tell a stored zero from an
            // absent entry.
            EXPECT_EQ(t.row[j].find(i) != 0, a.row[i].find(j) != 0);
        }
    }
}

TEST(SparseMxStructure, SymmetrizedMatricesAreSymmetric) {
    // the small case: a(2,1) = 4 and no (1,2)
    SparseMx s(2, 2);
    s.store(1, 1, 1.0);
    s.store(2, 1, 4.0);
    s.store(2, 2, 1.0);
    // A missing mirror counts as zero, so both sides become (4 + 0) / 2 = 2 and entry (1, 2) has
    // to be created.
    s.symmetrize();
    EXPECT_EQ(s.get(1, 2), 2.0);
    EXPECT_EQ(s.get(2, 1), 2.0);
    EXPECT_EQ(s.get(1, 1), 1.0);
    // an upper entry without its mirror is averaged as well
    SparseMx u(2, 2);
    u.store(1, 2, 4.0);
    u.symmetrize();
    EXPECT_EQ(u.get(1, 2), 2.0);
    EXPECT_EQ(u.get(2, 1), 2.0);

    SparseMx a;
    fill_random(a, 10, 4, 8);
    dense d = dense_of(a, 10);
    SparseMx from, in_place;
    from.symmetrize_from(a);
    in_place.copy_rows(a, 0, 0);
    in_place.symmetrize();
    EXPECT_TRUE(rows_sorted(from, 10));
    EXPECT_TRUE(rows_sorted(in_place, 10));
    for (int32_t i = 1; i <= 10; ++i) {
        EXPECT_EQ(from.row[i].length(), a.row[i].length()); // a's pattern
        for (int32_t j = 1; j <= 10; ++j) {
            double mean = (d[i][j] + d[j][i]) / 2;
            EXPECT_EQ(in_place.get(i, j), mean);
            // symmetrize_from keeps the pattern of a, so the mean is expected just where a has an
            // entry; symmetrize in place also creates missing mirrors and is checked everywhere.
            if (a.row[i].find(j)) {
                EXPECT_EQ(from.get(i, j), mean);
            }
        }
    }

    // the lower triangle completed by its mirror
    SparseMx lower(10, 10);
    for (int32_t i = 1; i <= 10; ++i)
        for (int32_t j = 1; j <= i; ++j)
            if (d[i][j] != 0.0 || i == j) lower.store(i, j, d[i][j]);
    lower.mirror_lower();
    EXPECT_TRUE(rows_sorted(lower, 10));
    for (int32_t i = 1; i <= 10; ++i)
        for (int32_t j = 1; j <= 10; ++j)
            EXPECT_EQ(lower.get(i, j), i >= j ? d[i][j] : d[j][i]);
}

TEST(SparseMxStructure, BandCopyDropsEntriesOutsideTheBand) {
    recording_matrix a(300, 300);
    for (int32_t i = 1; i <= 300; ++i)
        for (int32_t j = std::max(1, i - 2); j <= std::min(300, i + 2); ++j)
            a.store(i, j, 10.0 * i + j);
    dbandmxp band;
    // A width of 3 leaves one diagonal on each side of the main one, so the outermost two of the
    // five stored are dropped.
    a.to_band(band, 3);
    EXPECT_EQ(band.lower, 1);
    EXPECT_EQ(band.upper, 1);
    EXPECT_EQ(band.width, 3);
    ASSERT_EQ(band.bandrows.rows(), 300);
    ASSERT_EQ(band.bandrows.cols(), 3);
    for (int32_t i = 1; i <= 300; ++i)
        for (int32_t k = 1; k <= 3; ++k) {
            // Slot 2 of a band row is the diagonal. Row 1 has slot 1 at column 0 and row 300 has
            // slot 3 at column 301; both lie outside the matrix and must read zero.
            int32_t c = i + k - 2;
            double expected = c >= 1 && c <= 300 ? 10.0 * i + c : 0.0;
            EXPECT_EQ(band.bandrows(i, k), expected);
        }
    EXPECT_EQ(a.text, "Banding Matrix");
    EXPECT_EQ(a.total, 300);
    EXPECT_EQ(a.steps, 1); // every 256 rows
    EXPECT_EQ(a.ends, 1);
}

TEST(SparseMxStructure, DenseCopyByParts) {
    SparseMx a(3, 3);
    for (int32_t i = 1; i <= 3; ++i)
        for (int32_t j = 1; j <= 3; ++j)
            if ((i + j) % 2 == 0 || i == 2) a.store(i, j, 10.0 * i + j);
    struct flag_case {
        int32_t flags;
        bool below, on, above;
    };
    // Bit 2 selects the diagonal, bit 4 the part below it and bit 1 the part above; 5 therefore
    // leaves out the diagonal. A value of 0 selects everything, just as 7 does.
    const flag_case cases[] = {{0, true, true, true},   {2, false, true, false},
                               {4, true, false, false}, {1, false, false, true},
                               {5, true, false, true},  {7, true, true, true}};
    for (const flag_case &c : cases) {
        dmatrix m;
        // Starts with the wrong shape and full of nines, so that to_dense has to resize the target
        // and clear the places it does not fill.
        m.Create(1, 5, 0);
        m.Fill(9.0);
        a.to_dense(m, c.flags);
        ASSERT_EQ(m.rows(), 3);
        ASSERT_EQ(m.cols(), 3);
        for (int32_t i = 1; i <= 3; ++i)
            for (int32_t j = 1; j <= 3; ++j) {
                bool wanted = j < i ? c.below : (j == i ? c.on : c.above);
                EXPECT_EQ(m(i, j), wanted ? a.get(i, j) : 0.0) << c.flags << ":" << i << j;
            }
    }
}

} // namespace
