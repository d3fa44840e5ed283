#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/runtime/rtexception.h"
#include "expr/evaluation/basisfun.h"
#include "graphics/drawlist.h"
#include "mesh/meshfixture.h"
#include "mesh/model/coremesh2.h"
#include "plots/meshes/plotmesh.h"

namespace plottest {

// The unit square in n x n squares, each cut into two counter-clockwise triangles along a
// diagonal chosen at random when a generator is given (else always the rising one), with the
// interior nodes moved by up to jitter / n in x and y. Outer sides carry boundary 1 and their
// nodes are edge nodes; every cell is its own source cell and lies in material 1.
inline void build_grid(plotmesh &m, int32_t n, std::mt19937 *random = nullptr, double jitter = 0) {
    std::uniform_real_distribution<double> shift(-jitter / n, jitter / n);
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t i = 0; i <= n; ++i) {
            double x = double(i) / n, y = double(j) / n;
            if (random && i > 0 && i < n && j > 0 && j < n) {
                x += shift(*random);
                y += shift(*random);
            }
            const int32_t node = m.new_node2(x, y, 0);
            // Outline nodes are edge nodes, as a mesh builder leaves them.
            if (i == 0 || i == n || j == 0 || j == n) {
                m.NODEKIND[node] = meshbits::edge;
                m.KINDEX[node] = 1;
            }
        }
    auto at = [n](int32_t i, int32_t j) { return j * (n + 1) + i + 1; };
    std::bernoulli_distribution flip(0.5);
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            const int32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            if (random && flip(*random)) {
                m.new_tri(a, b, d, 1);
                m.new_tri(b, c, d, 1);
            } else {
                m.new_tri(a, b, c, 1);
                m.new_tri(a, c, d, 1);
            }
        }
    for (int32_t node = 1; node <= m.NODES; ++node)
        coremesh2::naborize2(m, node);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        m.SRCCELL[c] = c;
        m.CELLMAT[c] = 1;
        for (int32_t k = 1; k <= 3; ++k)
            if (m.NABOR(c, k) == 0) m.BDID(c, k) = 1;
    }
}

inline dpoint xy(const dpoint3 &p) {
    return dpoint{p.x, p.y};
}

// The signed area of the triangle.
inline double area(const dpoint &p, const dpoint &q, const dpoint &r) {
    return 0.5 * ((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
}

inline double cell_area(const coremesh &m, int32_t c) {
    return area(xy(m.POS[m.NODIX(c, 1)]), xy(m.POS[m.NODIX(c, 2)]), xy(m.POS[m.NODIX(c, 3)]));
}

inline double live_area(const coremesh &m) {
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) sum += cell_area(m, c);
    return sum;
}

// Whether the point lies in the triangle p, q, r, within the tolerance (in area coordinates).
inline bool in_triangle(const dpoint &p, const dpoint &q, const dpoint &r, const dpoint &at,
                        double tolerance) {
    const double whole = area(p, q, r);
    const double l1 = area(at, q, r) / whole, l2 = area(p, at, r) / whole,
                 l3 = area(p, q, at) / whole;
    return l1 >= -tolerance && l2 >= -tolerance && l3 >= -tolerance;
}

inline bool in_cell(const coremesh &m, int32_t c, const dpoint &at, double tolerance) {
    return in_triangle(xy(m.POS[m.NODIX(c, 1)]), xy(m.POS[m.NODIX(c, 2)]), xy(m.POS[m.NODIX(c, 3)]),
                       at, tolerance);
}

// The polylines of a contour's debug trace, in the order they were drawn.
inline std::vector<std::vector<dpoint>> traced_polylines(const std::string &text) {
    std::vector<std::vector<dpoint>> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.find("CONTOUR POINTS") != std::string::npos) {
            lines.emplace_back();
            continue;
        }
        unsigned index;
        double x, y;
        if (!lines.empty() && sscanf(line.c_str(), "%u (%lf,%lf)", &index, &x, &y) == 3)
            lines.back().push_back(dpoint{x, y});
    }
    return lines;
}

// One item of a display list: its opcode and argument words.
struct list_item {
    uint32_t opcode;
    std::vector<uint32_t> words;
    float at(size_t i) const {
        float f;
        std::memcpy(&f, &words[i], sizeof f);
        return f;
    }
};

// The items written to the list's load chain so far.
inline std::vector<list_item> load_items(const drawlist *list) {
    std::vector<uint32_t> words;
    for (const dlblock *b = list ? list->load_head : nullptr; b; b = b->next)
        words.insert(words.end(), b->words, b->words + b->windex);
    std::vector<list_item> items;
    for (size_t i = 0; i < words.size();) {
        const uint32_t head = words[i++];
        list_item item{head & 0xffff, {}};
        const size_t count = head >> 16;
        for (size_t k = 0; k < count && i < words.size(); ++k)
            item.words.push_back(words[i++]);
        items.push_back(std::move(item));
    }
    return items;
}

inline int32_t count_items(const std::vector<list_item> &items, uint32_t opcode) {
    int32_t n = 0;
    for (const list_item &item : items)
        n += item.opcode == opcode;
    return n;
}

// The message of the error the work raises; empty when it raises none.
template <typename F> std::string error_of(F work) {
    return meshtest::first_line(meshtest::error_of(work));
}

} // namespace plottest
