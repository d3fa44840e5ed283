#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/containers/nvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/records/bcrec.h"
#include "expr/trees/tree.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmeshfixture.h"
#include "mesh/model/coremesh2.h"
#include "problem/pderec.h"

namespace femtest {

// A run's problem record without a thread, with a mesh of its own on a domain made by hand.
// The domain is declared first so that it outlives the record's mesh.
struct fem_problem {
    meshtest::hand_domain geometry;
    pderec pd{nullptr, bstring("fem"), bstring(""), 1, true};

    explicit fem_problem(uint8_t dimension = 2, uint8_t basis = basisfun::tri3)
        : geometry(dimension) {
        pd.mesh.reset(new compmesh(&pd, basis, true, true));
        pd.mesh->attach_domain(&geometry.d);
        pd.dimension = dimension;
        pd.solution_basis = basis;
        pd.formulation->facts.symmetric = 1;
        pd.select.reorder = 1;
    }

    compmesh &mesh() { return *pd.mesh; }
    systemrec &sys() { return system_of(pd); }
    domain &dom() { return geometry.d; }
    bcvector &bcs() { return pd.formulation->bcs; }

    // Field variables 1..fields, then the globals, all in the current equation set unless
    // the set is given; constraints made as records with empty region and boundary sets.
    void variables(int32_t fields, int32_t globals = 0, int32_t constraints = 0,
                   std::vector<int32_t> set = {}) {
        pd.field_vars = fields;
        pd.global_vars = globals;
        pd.constraints = constraints;
        pd.total_vars = fields + globals;
        if (set.empty())
            for (int32_t v = 1; v <= fields + globals; ++v)
                set.push_back(v);
        nvector current;
        current.create(0, 8);
        for (int32_t v : set)
            current.append(int16_t(v));
        pd.set_eqset(current);
        for (int32_t k = 1; k <= constraints; ++k)
            constrn::new_constraint(pd.formulation->constraints);
    }
    // Variable v exists only in the listed regions (of `regions` in all).
    void active_only(int32_t v, std::initializer_list<int32_t> listed, int32_t regions) {
        bvector2 &a = pd.data->activity;
        if (a.count() < v) {
            int32_t had = a.count();
            a.Resize(v, v);
            for (int32_t k = had + 1; k <= v; ++k)
                a[k].resize(0, -1);
        }
        a[v].resize(regions, regions);
        a[v].fill(0);
        for (int32_t r : listed)
            a[v][r] = 1;
    }

    // A condition record of the kind for the variable, valid in the listed regions with the
    // constant value there.
    int32_t condition(int32_t kind, int32_t variable, double value = 0,
                      std::initializer_list<int32_t> regions = {1, 2}) {
        int32_t b = bcs::new_bc(bcs());
        bcrec &r = bcs()[b];
        r.kind = kind;
        r.variable = variable;
        r.regions.create(0, 4);
        r.bc_form.create(int32_t(regions.size()), int32_t(regions.size()));
        int32_t l = 0;
        for (int32_t region : regions) {
            r.regions.append(region);
            r.bc_form[++l] = new tree(value);
        }
        return b;
    }
    // The tag of the per-variable list of condition records (0: none).
    int32_t tag(std::initializer_list<int32_t> per_variable) {
        nvector row;
        row.create(0, 8);
        for (int32_t b : per_variable)
            row.append(int16_t(b));
        return bcs::find_tag(bcs(), row);
    }
};

// The thread's solver record for the evaluations of a test, freed at its end. A test that
// holds two problems at once nests them: the inner one's record is freed and the outer one's
// is the thread's again.
struct solver_record {
    trvnTLS *outer = current_context()->tls;
    solver_record() { current_context()->tls = trvnTLS::create(); }
    solver_record(const solver_record &) = delete;
    solver_record &operator=(const solver_record &) = delete;
    ~solver_record() {
        trvnTLS::destroy(current_context()->tls);
        current_context()->tls = outer;
    }
};

// The [0, w] x [0, h] rectangle in nx by ny squares, each cut into two counter-clockwise
// triangles whose region the centre decides, with the neighbours found through the nodes.
// With a seed the grid points are numbered in a shuffled order.
inline void grid(coremesh &m, double w, double h, int32_t nx, int32_t ny,
                 const std::function<int32_t(double, double)> &region_at, uint32_t seed = 0) {
    const int32_t points = (nx + 1) * (ny + 1);
    std::vector<int32_t> order(static_cast<size_t>(points));
    for (int32_t k = 0; k < points; ++k)
        order[size_t(k)] = k;
    if (seed) std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    std::vector<int32_t> node_of(static_cast<size_t>(points));
    for (int32_t k : order)
        node_of[size_t(k)] = m.new_node2(w * (k % (nx + 1)) / nx, h * (k / (nx + 1)) / ny, 0);
    auto at = [&](int32_t i, int32_t j) { return node_of[size_t(j * (nx + 1) + i)]; };
    auto region = [&](int32_t a, int32_t b, int32_t c) {
        return region_at((m.POS[a].x + m.POS[b].x + m.POS[c].x) / 3,
                         (m.POS[a].y + m.POS[b].y + m.POS[c].y) / 3);
    };
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            int32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            m.new_tri(a, b, c, region(a, b, c));
            m.new_tri(a, c, d, region(a, c, d));
        }
    for (int32_t node = 1; node <= m.NODES; ++node)
        coremesh2::naborize2(m, node);
}

// The unit square as one region with the left edge declared periodic with the right one
// (joints 1 (0,0), 2 (1,0), 3 (1,1), 4 (0,1); edges 1 bottom, 2 right, 3 top, 4 left):
// the mesh paired across, its images in IMAGE. The record's factor is given.
inline void periodic_square(fem_problem &f, int32_t n, int32_t factor, uint32_t seed = 0) {
    meshtest::hand_domain &p = f.geometry;
    int32_t j1 = p.joint(0, 0), j2 = p.joint(1, 0), j3 = p.joint(1, 1), j4 = p.joint(0, 1);
    p.edge(j1, j2, 1, 0);
    p.edge(j2, j3, 1, 0);
    p.edge(j3, j4, 1, 0);
    p.edge(j4, j1, 1, 0);
    p.finish();
    int32_t record = p.translation({4}, {2}, 1, 0);
    p.d.periodic_records[record].factor = factor;
    grid(
        f.mesh(), 1, 1, n, n, [](double, double) { return 1; }, seed);
    meshtest::tag_plane(f.mesh());
    f.mesh().find_bounds();
    f.mesh().map_periodics();
}

// The node at the place; with several (the twins of a jump), the lowest-numbered.
inline int32_t node_at(const coremesh &m, double x, double y, double z = 0) {
    for (int32_t n = 1; n <= m.NODES; ++n)
        if (m.POS[n].distance(dpoint3{x, y, z}) < 1e-9) return n;
    return 0;
}

// The values of a list, as a sorted set.
inline std::set<int32_t> as_set(const lvector &list) {
    return std::set<int32_t>(list.begin(), list.end());
}

// Whether the row holds the column (a stored zero included).
inline bool has_entry(const SparseMx &a, int32_t i, int32_t j) {
    return i >= 1 && i <= a.count && a.row[i].find(j) > 0;
}

// The message and kind of the error the work raises; an empty message and kind 0 for none.
template <typename F> std::pair<std::string, int32_t> raised(F work) {
    try {
        work();
    } catch (const rt_exception &e) {
        return {e.message ? e.message : "", e.kind};
    }
    return {"", 0};
}

// The first line of a message.
inline std::string first_line(const std::string &message) {
    return message.substr(0, message.find('\n'));
}

} // namespace femtest
