#pragma once
#include <cstdint>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/runtime/rtexception.h"
#include "expr/evaluation/basisfun.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "expr/trees/tree.h"
#include "graphics/drawlist.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmeshfixture.h"
#include "mesh/model/coremesh2.h"
#include "problem/pderec.h"

namespace recordtest {

// A run's problem record without a thread, named "heat", with a 2D domain whose box is the
// rectangle (x0, y0) - (x1, y1). The domain is declared first so that it outlives the mesh.
struct problem_fixture {
    meshtest::hand_domain geometry;
    pderec pd;

    explicit problem_fixture(int32_t dimension = 2, double x0 = 0, double y0 = 0, double x1 = 1,
                             double y1 = 1, const char *folder = "")
        : geometry(uint8_t(dimension)), pd(nullptr, bstring("heat"), bstring(folder), 1, true) {
        pd.dimension = dimension;
        geometry.joint(x0, y0);
        geometry.joint(x1, y0);
        geometry.joint(x1, y1);
        geometry.joint(x0, y1);
    }

    // A new record of the kind in the problem's plot vector, as the reader makes it.
    plotrec &record(int32_t kind) {
        const int32_t index = pd.plot_records.push();
        plotrec &r = pd.plot_records[index];
        r.setup(index, kind, 0, &pd);
        return r;
    }
};

// The problem's mesh: the rectangle of its domain in nx x ny squares of two tri3 cells each,
// the cells left of x = split in region 1 and the others in region 2 (material = region),
// neighbours linked and outer sides on boundary 1.
inline compmesh &grid_mesh(problem_fixture &f, int32_t nx, int32_t ny, double split = 1e300) {
    f.pd.mesh.reset(new compmesh(&f.pd, basisfun::tri3, false, false));
    compmesh &m = *f.pd.mesh;
    m.attach_domain(&f.geometry.d);
    const dbox &box = f.geometry.d.bounds.BOX;
    const double w = box.max.x - box.min.x, h = box.max.y - box.min.y;
    for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i)
            m.new_node2(box.min.x + w * i / nx, box.min.y + h * j / ny, 0);
    auto at = [nx](int32_t i, int32_t j) { return j * (nx + 1) + i + 1; };
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const int32_t region = box.min.x + w * (i + 0.5) / nx < split ? 1 : 2;
            const int32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            const int32_t first = m.new_tri(a, b, c, region);
            const int32_t second = m.new_tri(a, c, d, region);
            m.CELLMAT[first] = m.CELLMAT[second] = region;
        }
    for (int32_t node = 1; node <= m.NODES; ++node)
        coremesh2::naborize2(m, node);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t s = 1; s <= 3; ++s)
            if (m.NABOR(c, s) == 0) m.BDID(c, s) = 1;
    m.find_bounds();
    return m;
}

// A plot-mesh record of the problem as the reader starts one: the whole domain, sampled.
inline plotbase &place(problem_fixture &f) {
    plotbasevector &bases = f.pd.plot_bases;
    const int32_t index = bases.push();
    plotbase &b = bases[index];
    b.setup(index, 51, 1, textlocator{meshtest::script, 7, 4}); // line 4, column 7
    return b;
}

// The error the work raises: its message and, for a script error, its line and column.
struct raised_error {
    std::string message;
    int32_t kind = 0;
    int32_t line = 0, column = 0;
};
template <typename F> raised_error error_of(F work) {
    raised_error out;
    try {
        work();
    } catch (const rt_exception &e) {
        out.message = e.message ? e.message : "";
        out.kind = e.kind;
        if (e.location) {
            out.line = e.location->line;
            out.column = e.location->column;
        }
    }
    return out;
}

// The first line of a message.
inline std::string first_line(const std::string &text) {
    return text.substr(0, text.find('\n'));
}

// The texts drawn into a chain of list blocks, in order.
inline std::vector<std::string> texts_of(const dlblock *head) {
    std::vector<uint32_t> words;
    for (const dlblock *b = head; b; b = b->next)
        words.insert(words.end(), b->words, b->words + b->windex);
    std::vector<std::string> out;
    for (size_t i = 0; i < words.size();) {
        const uint32_t opcode = words[i] & 0xffff, count = words[i] >> 16;
        ++i;
        std::string text;
        for (uint32_t k = 0; k < count && i < words.size(); ++k, ++i) {
            char bytes[4];
            memcpy(bytes, &words[i], 4);
            for (char c : bytes)
                if (c) text.push_back(c);
        }
        if (opcode == DLprint) out.push_back(text);
    }
    return out;
}

} // namespace recordtest
