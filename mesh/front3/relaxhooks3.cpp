// The smoothing and the repair scans that improve a region's tetrahedra once its front has
// filled it.

#include "mesh/front3/relaxhooks3.h"

#include <vector>

#include "baselib/runtime/tbtable.h"
#include "mesh/front3/nodefront3.h"
#include "mesh/generation/relaxer.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh3.h"
#include "mesh/model/smoothing.h"
#include "problem/pderec.h"

namespace {

// The cells' nodes as a repair scan found them, to tell afterwards which nodes lost or gained a
// cell: only there can the smoothing find anything new to do.
class cell_record {
public:
    void take(const compmesh &m) {
        cells_ = m.NCELLS;
        rows_.assign(size_t(cells_) * 4, 0);
        for (int32_t c = 1; c <= cells_; ++c)
            if (m.cell_live(c))
                for (int32_t k = 0; k < 4; ++k)
                    rows_[size_t(c - 1) * 4 + size_t(k)] = m.NODIX(c, k + 1);
    }
    // The nodes of every cell that is not as recorded, before and after, some more than once.
    void changed_nodes(const compmesh &m, lvector &nodes) const {
        nodes.resize(0, -1);
        const int32_t count = std::max(cells_, m.NCELLS);
        for (int32_t c = 1; c <= count; ++c) {
            int32_t now[4] = {0, 0, 0, 0};
            if (c <= m.NCELLS && m.cell_live(c))
                for (int32_t k = 0; k < 4; ++k)
                    now[k] = m.NODIX(c, k + 1);
            const int32_t *was = c <= cells_ ? &rows_[size_t(c - 1) * 4] : nullptr;
            bool same = true;
            for (int32_t k = 0; k < 4; ++k)
                same = same && now[k] == (was ? was[k] : 0);
            if (same) continue;
            for (int32_t k = 0; k < 4; ++k) {
                if (now[k] > 0) nodes.append(now[k]);
                if (was && was[k] > 0) nodes.append(was[k]);
            }
        }
    }

private:
    int32_t cells_ = 0;
    std::vector<int32_t> rows_;
};

} // namespace

namespace mesh3 {

int32_t relax_hooks3(nodefront3 &front, int32_t region, int32_t *passes) {
    traced trace("mesh3::relax_hooks3");
    compmesh &mesh = *front.target;
    // The node relaxer is method 3, what a run without a problem record gets.
    const int32_t method = front.problem ? front.problem->select.relax3 : 3;
    auto smooth = [&] { compmesh3::do_relax3(mesh, 0.01, method, region); };
    // After a repair only the nodes whose cells it changed start the smoothing, which spreads
    // from them as far as nodes still move.
    cell_record before;
    lvector changed;
    auto smooth_changed = [&] {
        if (method != 3) return smooth();
        before.changed_nodes(mesh, changed);
        relaxer::relax3_near(mesh, 0.01, region, &changed);
    };
    // The spacing is a function of the position: a node that has not moved keeps its own.
    std::vector<dpoint3> spaced_at(size_t(mesh.NODES) + 1);
    std::vector<bool> spaced(size_t(mesh.NODES) + 1, false);
    // 1.
    smooth();

    // 2.
    int32_t total = 0, ran = 0;
    for (int32_t i = 0; i < 10; ++i) {
        ++ran;
        // 2.1
        if (spaced.size() < size_t(mesh.NODES) + 1) {
            spaced.resize(size_t(mesh.NODES) + 1, false);
            spaced_at.resize(size_t(mesh.NODES) + 1);
        }
        for (int32_t n = 1; n <= mesh.NODES; ++n) {
            if (!(mesh.node_live(n) && mesh.NODEKIND[n] == meshbits::interior &&
                  mesh.KINDEX[n] == region && n <= mesh.SCALE.length()))
                continue;
            const dpoint3 &p = mesh.POS[n];
            const dpoint3 &q = spaced_at[size_t(n)];
            if (spaced[size_t(n)] && q.x == p.x && q.y == p.y && q.z == p.z) continue;
            mesh.SCALE[n] = front.bspace_feature(p);
            spaced[size_t(n)] = true;
            spaced_at[size_t(n)] = p;
        }
        // 2.2
        for (lvector &list : mesh.RINGPAIRS)
            if (list.length() != 0) list.resize(0, -1);
        // 2.3 The flat-cell scan has its own fixed tolerances.
        before.take(mesh);
        const int32_t d = compmesh3::scan_flat_cells(mesh, region);
        if (d > 0) smooth_changed();
        // 2.4
        before.take(mesh);
        const int32_t e = compmesh3::scan_legs3(mesh, 1.4 - 0.025 * i, region);
        if (e > 0) smooth_changed();
        // 2.5
        total += d + e;
        // 2.6
        if (front.stop_level() > 0) {
            if (passes) *passes = ran;
            return 0;
        }
        // 2.7
        if (front.problem) front.problem->poll_interrupt();
        // 2.8
        if (d + e == 0) break;
    }
    if (passes) *passes = ran;
    // 3.
    if (total > 0) {
        lvector map;
        mesh.squeeze_cells(map);
        mesh.node_compress(map, true);
    }
    // 4.
    return total;
}

} // namespace mesh3
