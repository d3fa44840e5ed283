#pragma once
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "expr/evaluation/basisfun.h"

// Meshes made by hand and written in the layout of the system's transfer export, for the
// reader's tests: one group per material, each group's nodes numbered in the order its cells
// first use them, the mesh's own numbers after ":".
namespace xfertest {

using point = std::array<double, 3>;

struct hand_mesh {
    int dimension = 2;
    int basis = basisfun::tri3;
    std::vector<point> nodes;            // node k + 1
    std::vector<std::vector<int>> cells; // node numbers from 1, in the basis's order
    std::vector<int> material;           // per cell, from 1
    std::vector<int> kind;               // per cell, its geometry kind (0: the linear one)

    int add_node(double x, double y, double z = 0) {
        nodes.push_back({x, y, z});
        return int(nodes.size());
    }
    void add_cell(std::vector<int> list, int m) {
        cells.push_back(std::move(list));
        material.push_back(m);
        kind.push_back(0);
    }
    int materials() const {
        int most = 0;
        for (int m : material)
            most = std::max(most, m);
        return most;
    }
};

// A variable of the file: a field written at every node, or a constant in the header.
struct variable {
    std::string name;
    std::function<double(const point &)> field; // empty for a constant
    double constant = 0;
};

// A number as the export writes it: 12 significant digits, a blank in place of a plus sign,
// a blank after it.
inline std::string number(double v) {
    char text[40];
    snprintf(text, sizeof text, "%s%.12g ", v < 0 ? "" : " ", v);
    return text;
}
// The value a written number reads back as.
inline double as_written(double v) {
    return std::strtod(number(v).c_str(), nullptr);
}

struct writer_options {
    int version = 6;
    bool numbers = true; // ":" data on node and cell lines
    bool time = false;   // TIME and DELTAT lines
    bool lists = true;   // JOINTS, EDGES, (FACES,) REGIONS
};

// The file's text.
inline std::string write_file(const hand_mesh &m, const std::vector<variable> &vars,
                              const writer_options &o = writer_options()) {
    static const char *const axes[3] = {"X", "Y", "Z"};
    const char *versions[] = {"", "", "", "v301", "v400", "v500", "v600"};
    std::string s = std::string("Tervane ") + versions[o.version] + " Transfer File\n";
    s += "hand-made mesh\n";
    s += " " + std::to_string(m.dimension) + " DIMENSIONS\n";
    for (int i = 0; i < m.dimension; ++i)
        s += std::string(axes[i]) + "\n";
    s += " " + std::to_string(m.basis) + " BASIS\n";
    s += " " + std::to_string(int(basisfun::basis_nodes[m.basis])) + " DOF\n";
    if (o.time) s += "TIME = 0.5\nDELTAT = 0.01\n";
    s += " " + std::to_string(vars.size()) + " VARIABLES\n";
    for (const variable &v : vars) {
        s += v.name;
        if (!v.field) s += " =" + number(v.constant);
        s += "\n";
    }
    if (o.lists) {
        s += " 2 JOINTS\n 1 0 1 0 1\n 2 0 2 0 1\n";
        s += " 1 EDGES\n 1 1 1 2 0 0 0 1 0 0 \"outer\"\n";
        if (m.dimension == 3) s += " 1 FACES\n 1 1 1 0 0 1 1 1 0 \"bottom\"\n";
        s += " 1 REGIONS\n 1 1 0 0 1 \"all\"\n";
    }
    const int n = int(basisfun::basis_nodes[m.basis]);
    for (int mat = 1; mat <= m.materials(); ++mat) {
        std::map<int, int> within; // mesh node -> number in the group
        std::vector<int> order;
        std::vector<size_t> members;
        for (size_t c = 0; c < m.cells.size(); ++c) {
            if (m.material[c] != mat) continue;
            members.push_back(c);
            for (int node : m.cells[c])
                if (!within.count(node)) {
                    within[node] = int(order.size()) + 1;
                    order.push_back(node);
                }
        }
        if (members.empty()) continue;
        s += " " + std::to_string(order.size()) + " NODES\n";
        for (int node : order) {
            const point &p = m.nodes[size_t(node) - 1];
            for (int i = 0; i < m.dimension; ++i)
                s += number(p[size_t(i)]);
            for (const variable &v : vars)
                if (v.field) s += number(v.field(p));
            if (o.numbers) {
                s += " : " + std::to_string(node) + " 0 0";
                if (o.version >= 4) s += " 0";
            }
            s += "\n";
        }
        s += " " + std::to_string(members.size()) + " CELLS\n";
        for (size_t c : members) {
            int kind = m.kind[c] ? m.kind[c] : basisfun::basis_linear[m.basis];
            s += " " + std::to_string(kind);
            for (int k = 0; k < n; ++k)
                s += " " + std::to_string(within[m.cells[c][size_t(k)]]);
            if (o.numbers) {
                s += " : " + std::to_string(c + 1) + " " + std::to_string(mat) + " " +
                     std::to_string(mat);
                if (o.version >= 4)
                    for (int k = 0; k <= m.dimension; ++k)
                        s += " 0";
            }
            s += "\n";
        }
    }
    s += " 0 NODES\n";
    return s;
}

// The rectangle [0, 2] x [0, 1] in 2n x n squares, each cut into two counter-clockwise
// triangles; material 1 left of x = 1, 2 right of it.
inline hand_mesh two_regions(int n) {
    hand_mesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= 2 * n; ++i)
            m.add_node(double(i) / n, double(j) / n);
    auto at = [n](int i, int j) { return j * (2 * n + 1) + i + 1; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < 2 * n; ++i) {
            int mat = i < n ? 1 : 2;
            m.add_cell({at(i, j), at(i + 1, j), at(i + 1, j + 1)}, mat);
            m.add_cell({at(i, j), at(i + 1, j + 1), at(i, j + 1)}, mat);
        }
    return m;
}

// The same triangles as tri6 cells, with a node at the middle of every side.
inline hand_mesh two_regions_tri6(int n) {
    hand_mesh lin = two_regions(n);
    hand_mesh m = lin;
    m.basis = basisfun::tri6;
    std::map<std::pair<int, int>, int> middle;
    for (std::vector<int> &cell : m.cells) {
        std::vector<int> six(6, 0);
        for (int k = 0; k < 3; ++k)
            six[size_t(k)] = cell[size_t(k)];
        for (int side = 1; side <= 3; ++side) {
            const int *chain = basisfun::tri6_sides[side];
            int a = six[size_t(chain[1]) - 1], b = six[size_t(chain[3]) - 1];
            std::pair<int, int> key{std::min(a, b), std::max(a, b)};
            if (!middle.count(key)) {
                const point &p = m.nodes[size_t(a) - 1], &q = m.nodes[size_t(b) - 1];
                middle[key] = m.add_node((p[0] + q[0]) / 2, (p[1] + q[1]) / 2);
            }
            six[size_t(chain[2]) - 1] = middle[key];
        }
        cell = six;
    }
    return m;
}

// The box [0, 2] x [0, 1] x [0, 1] in 2n x n x n cubes, each cut into six tetrahedra of
// positive volume along its main diagonal; material 1 left of x = 1, 2 right of it.
inline hand_mesh two_regions_3d(int n) {
    hand_mesh m;
    m.dimension = 3;
    m.basis = basisfun::tet4;
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= 2 * n; ++i)
                m.add_node(double(i) / n, double(j) / n, double(k) / n);
    auto at = [n](int i, int j, int k) { return (k * (n + 1) + j) * (2 * n + 1) + i + 1; };
    auto volume = [&](const std::vector<int> &t) {
        const point &a = m.nodes[size_t(t[0]) - 1], &b = m.nodes[size_t(t[1]) - 1],
                    &c = m.nodes[size_t(t[2]) - 1], &d = m.nodes[size_t(t[3]) - 1];
        double u[3], v[3], w[3];
        for (int x = 0; x < 3; ++x) {
            u[x] = b[size_t(x)] - a[size_t(x)];
            v[x] = c[size_t(x)] - a[size_t(x)];
            w[x] = d[size_t(x)] - a[size_t(x)];
        }
        return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
               u[2] * (v[0] * w[1] - v[1] * w[0]);
    };
    const int steps[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < 2 * n; ++i)
                for (const auto &s : steps) {
                    int c[3] = {i, j, k};
                    std::vector<int> tet{at(c[0], c[1], c[2])};
                    for (int a : s) {
                        ++c[a];
                        tet.push_back(at(c[0], c[1], c[2]));
                    }
                    if (volume(tet) < 0) std::swap(tet[2], tet[3]);
                    m.add_cell(tet, i < n ? 1 : 2);
                }
    return m;
}

} // namespace xfertest
