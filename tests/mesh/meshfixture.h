#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"

namespace meshtest {

// A concrete mesh that notes what its hooks were told.
struct hooked_mesh : coremesh {
    using coremesh::coremesh;

    std::vector<std::string> pauses;
    int32_t nodes_added = 0, cells_added = 0, cells_cleared = 0, cells_copied = 0;
    int32_t nodes_moved = 0, node_resizes = 0, cell_resizes = 0;
    std::vector<int32_t> last_cell_map, last_node_map; // 1-based maps as lists from index 1
    int32_t cell_squeezes = 0, node_squeezes = 0;

    void pause_quit(const char *message) override { pauses.emplace_back(message); }
    void check_mesh(uint8_t selector, int32_t flags) override {
        coremesh::check_mesh(selector, flags);
    }
    void node_added() override { ++nodes_added; }
    void cell_added() override { ++cells_added; }
    void cell_cleared(int32_t) override { ++cells_cleared; }
    void cell_copied(int32_t, int32_t) override { ++cells_copied; }
    void node_moved(int32_t, int32_t) override { ++nodes_moved; }
    void nodes_resized(int32_t, int32_t) override { ++node_resizes; }
    void cells_resized(int32_t, int32_t) override { ++cell_resizes; }
    void cell_compress(const lvector &map) override {
        ++cell_squeezes;
        last_cell_map.assign(map.begin(), map.end());
    }
    void nodes_renumbered(const lvector &map) override {
        ++node_squeezes;
        last_node_map.assign(map.begin(), map.end());
    }
};

// What the work writes to the thread's debug file; an exception it raises is raised again
// once the file is back.
template <typename F> std::string debug_written(F work) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    FILE *saved = current_context()->debug;
    current_context()->debug = stream;
    rt_exception failure;
    bool failed = false;
    try {
        work();
    } catch (const rt_exception &e) {
        failure = e;
        failed = true;
    }
    current_context()->debug = saved;
    fclose(stream);
    std::string text(buffer, size);
    free(buffer);
    if (failed) throw failure;
    return text;
}

// What the consistency check writes to the debug file, with the bounds made current first.
inline std::string check_written(coremesh &m, uint8_t selector, int32_t flags) {
    m.find_bounds();
    return debug_written([&] { m.check_mesh(selector, flags); });
}

// The messages of the "EEK!" lines of a debug text, in order; a report writes its message
// twice, around its grid report.
inline std::vector<std::string> eek_messages(const std::string &text) {
    std::vector<std::string> found;
    size_t at = 0;
    while ((at = text.find("EEK! ", at)) != std::string::npos) {
        size_t end = text.find('\n', at);
        found.push_back(text.substr(at + 5, end - at - 5));
        at = end;
    }
    return found;
}

// The message of the error the work raises; empty when it raises none.
template <typename F> std::string error_of(F work) {
    try {
        work();
    } catch (const rt_exception &e) {
        return e.message ? e.message : "";
    }
    return "";
}

// What was written before an error's own report, which starts with "Error: ".
inline std::string before_error(const std::string &written) {
    return written.substr(0, written.find("Error: "));
}

// The first line of an internal error's message ("Error: BAD NODECELL").
inline std::string first_line(const std::string &message) {
    return message.substr(0, message.find('\n'));
}

// The cell's vertices: the first dimension + 1 columns of its row.
inline std::vector<int32_t> vertices(const coremesh &m, int32_t cell) {
    std::vector<int32_t> v;
    for (int32_t k = 1; k <= m.dimension + 1; ++k)
        v.push_back(m.NODIX(cell, k));
    return v;
}

// The vertices of side k of a cell: every vertex but vertex k.
inline std::vector<int32_t> side_vertices(const coremesh &m, int32_t cell, int32_t k) {
    std::vector<int32_t> v;
    for (int32_t j = 1; j <= m.dimension + 1; ++j)
        if (j != k) v.push_back(m.NODIX(cell, j));
    std::sort(v.begin(), v.end());
    return v;
}

// The faults of a mesh, one line each; empty for a consistent mesh:
// - the arrays are as long as the counts and hold at least the capacities;
// - every node of a live cell is a live node that lists the cell;
// - every cell a live node lists is a live cell that holds the node;
// - every neighbour link of a live cell leads to a live cell that links back with the same
//   sign, across a side with the same vertices.
inline std::string mesh_faults(const coremesh &m) {
    std::string faults;
    char line[160];
    auto fault = [&](const char *format, auto... args) {
        snprintf(line, sizeof line, format, args...);
        faults += line;
        faults += '\n';
    };
    if (m.POS.length() != m.NODES || m.NODEFLAGS.length() != m.NODES ||
        m.NODEKIND.length() != m.NODES || m.KINDEX.length() != m.NODES ||
        m.NODECELLS.count() != m.NODES)
        fault("node arrays are not %d long", m.NODES);
    if (m.CELLFLAGS.length() != m.NCELLS || m.CELLREG.length() != m.NCELLS ||
        m.CELLMAT.length() != m.NCELLS || m.XBASIS.length() != m.NCELLS ||
        m.NODIX.rows() != m.NCELLS || m.NABOR.rows() != m.NCELLS || m.BDID.rows() != m.NCELLS)
        fault("cell arrays are not %d long", m.NCELLS);
    if (m.POS.capacity() < m.node_capacity || m.NODECELLS.capacity() < m.node_capacity)
        fault("node arrays hold fewer than %d rows", m.node_capacity);
    if (m.CELLFLAGS.capacity() < m.cell_capacity ||
        m.NODIX.allocated() < m.cell_capacity * m.NODIX.cols())
        fault("cell arrays hold fewer than %d rows", m.cell_capacity);
    if (!faults.empty()) return faults;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= m.nodes_per_cell; ++k) {
            int32_t n = m.NODIX(c, k);
            if (n < 1 || n > m.NODES)
                fault("cell %d node %d is %d", c, k, n);
            else if (!m.node_live(n))
                fault("cell %d holds dead node %d", c, n);
            else if (!m.NODECELLS[n].find(c))
                fault("node %d does not list cell %d", n, c);
        }
        for (int32_t k = 1; k <= m.dimension + 1; ++k) {
            int32_t d = m.NABOR(c, k);
            if (d == 0) continue;
            int32_t other = std::abs(d);
            int32_t back = d > 0 ? c : -c;
            if (other > m.NCELLS || !m.cell_live(other)) {
                fault("cell %d side %d leads to dead cell %d", c, k, d);
                continue;
            }
            int32_t j = m.nabor_index(other, back);
            if (j == 0) {
                fault("cell %d side %d: cell %d does not link back", c, k, d);
                continue;
            }
            if (d > 0 && side_vertices(m, c, k) != side_vertices(m, other, j))
                fault("cell %d side %d and cell %d side %d differ", c, k, other, j);
        }
    }
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        for (int32_t c : m.NODECELLS[n]) {
            if (c < 1 || c > m.NCELLS || !m.cell_live(c))
                fault("node %d lists dead cell %d", n, c);
            else if (!m.node_index(c, n))
                fault("node %d lists cell %d, which lacks it", n, c);
        }
    }
    return faults;
}

// Cells on given nodes, listed in their nodes' lists.
inline int32_t add_cell(coremesh &m, const std::vector<int32_t> &nodes, int32_t region = 1) {
    int32_t c = m.new_cell(region);
    for (size_t k = 0; k < nodes.size(); ++k) {
        m.NODIX(c, int32_t(k) + 1) = nodes[k];
        m.new_nodecell(nodes[k], c);
    }
    return c;
}

// A chain of n lin2 cells along x from 0 to n, each linked to the next: side 1 (the end at
// vertex 2) to the next cell, side 2 to the one before.
inline void build_lin2(coremesh &m, int32_t n) {
    for (int32_t i = 0; i <= n; ++i)
        m.new_node1(i, 0);
    for (int32_t c = 1; c <= n; ++c) {
        add_cell(m, {c, c + 1});
        if (c > 1) m.set_nabors(c, 0, c - 1, 0, 0);
        if (c < n) m.set_nabors(c, c + 1, 0, 0, 0);
    }
}

// The unit square in n x n squares, each cut into two counter-clockwise triangles, with the
// neighbours found through the nodes' lists and the outer sides on boundary 1.
inline void build_tri3(coremesh &m, int32_t n) {
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t i = 0; i <= n; ++i)
            m.new_node2(double(i) / n, double(j) / n, 0);
    auto at = [n](int32_t i, int32_t j) { return j * (n + 1) + i + 1; };
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            m.new_tri(at(i, j), at(i + 1, j), at(i + 1, j + 1), 1);
            m.new_tri(at(i, j), at(i + 1, j + 1), at(i, j + 1), 1);
        }
    for (int32_t node = 1; node <= m.NODES; ++node)
        coremesh2::naborize2(m, node);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            if (m.NABOR(c, k) == 0) m.BDID(c, k) = 1;
}

// Higher-order nodes on the sides or edges of every cell of a linear mesh (set to the new
// basis first): one node per side or edge, shared by the cells around it. chains lists, for
// each side or edge, its two ends and the columns of the new nodes between them.
inline void add_side_nodes(coremesh &m, const std::vector<std::vector<int32_t>> &chains) {
    std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> made;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (const auto &chain : chains) {
            int32_t a = m.NODIX(c, chain.front()), b = m.NODIX(c, chain.back());
            int32_t inner = int32_t(chain.size()) - 2;
            auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto found = made.find(key);
            if (found == made.end()) {
                std::vector<int32_t> nodes;
                for (int32_t s = 1; s <= inner; ++s) {
                    double t = double(s) / (inner + 1);
                    const dpoint3 &p = m.POS[a], &q = m.POS[b];
                    nodes.push_back(m.new_node(dpoint3{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y),
                                                       p.z + t * (q.z - p.z)},
                                               0));
                }
                if (a > b) std::reverse(nodes.begin(), nodes.end());
                found = made.emplace(key, nodes).first;
            }
            std::vector<int32_t> nodes = found->second;
            if (a > b) std::reverse(nodes.begin(), nodes.end());
            for (int32_t s = 0; s < inner; ++s) {
                m.NODIX(c, chain[size_t(s) + 1]) = nodes[size_t(s)];
                m.new_nodecell(nodes[size_t(s)], c);
            }
        }
}

inline void build_tri6(coremesh &m, int32_t n) {
    build_tri3(m, n);
    m.set_basis(basisfun::tri6);
    std::vector<std::vector<int32_t>> chains;
    for (int32_t k = 1; k <= 3; ++k)
        chains.push_back(
            {basisfun::tri6_sides[k][1], basisfun::tri6_sides[k][2], basisfun::tri6_sides[k][3]});
    add_side_nodes(m, chains);
}

// The cube [0, n]^3 of unit cubes, each cut into six positive tetrahedra around its main
// diagonal, with the neighbours resolved face by face.
inline void build_tet4(coremesh &m, int32_t n) {
    auto at = [n](int32_t i, int32_t j, int32_t k) { return (k * (n + 1) + j) * (n + 1) + i + 1; };
    for (int32_t k = 0; k <= n; ++k)
        for (int32_t j = 0; j <= n; ++j)
            for (int32_t i = 0; i <= n; ++i)
                m.new_node3(i, j, k, 0);
    // The paths from corner (0,0,0) to (1,1,1) along the axes, one per permutation.
    const int32_t steps[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int32_t k = 0; k < n; ++k)
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i)
                for (const auto &path : steps) {
                    int32_t p[3] = {i, j, k};
                    int32_t v[4];
                    v[0] = at(p[0], p[1], p[2]);
                    for (int32_t s = 0; s < 3; ++s) {
                        ++p[path[s]];
                        v[s + 1] = at(p[0], p[1], p[2]);
                    }
                    const dpoint3 &a = m.POS[v[0]], &b = m.POS[v[1]], &c = m.POS[v[2]],
                                  &d = m.POS[v[3]];
                    if (tet_volume(a, b, c, d) < 0) std::swap(v[1], v[2]);
                    m.new_tet(v[0], v[1], v[2], v[3], 1);
                }
    lvector scratch;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        coremesh3::nabor_cell(m, c, scratch);
}

inline void build_tet10(coremesh &m, int32_t n) {
    build_tet4(m, n);
    m.set_basis(basisfun::tet10);
    std::vector<std::vector<int32_t>> chains;
    for (int32_t e = 1; e <= 6; ++e)
        chains.push_back({basisfun::tet10_edges[e][1], basisfun::tet10_edges[e][2],
                          basisfun::tet10_edges[e][3]});
    add_side_nodes(m, chains);
}

} // namespace meshtest
