#include "mesh/model/closenodes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "expr/evaluation/coremesh.h"

// Two nodes that close lie in the same or in neighbouring bins of that width, so each node
// looks only at the 27 bins around its own, found by binary search in the bins sorted by key.
bool first_close_pair(const coremesh &m, double tolerance, int32_t &first, int32_t &second,
                      const std::function<bool(int32_t, int32_t)> &skip) {
    if (!(tolerance > 0)) return false;
    auto close = [&m, tolerance, &skip](int32_t i, int32_t j) {
        return m.POS[i].distance(m.POS[j]) < tolerance && !(skip && skip(i, j));
    };
    if (!std::isfinite(tolerance)) {
        // Bounds beyond the doubles: no bins; every finite pair is that close.
        for (int32_t i = 1; i <= m.NODES; ++i) {
            if (!m.node_live(i)) continue;
            for (int32_t j = i + 1; j <= m.NODES; ++j)
                if (m.node_live(j) && close(i, j)) {
                    first = i;
                    second = j;
                    return true;
                }
        }
        return false;
    }
    struct binned {
        int64_t key[3];
        int32_t node;
    };
    // Keys stay two steps away from overflow, and a NaN coordinate gets a bin of its own.
    const double limit = 4611686018427387904.0; // 2^62
    auto bin = [tolerance, limit](double v) -> int64_t {
        double q = std::floor(v / tolerance);
        if (std::isnan(q)) return static_cast<int64_t>(limit) + 8;
        return static_cast<int64_t>(std::clamp(q, -limit, limit));
    };
    std::vector<binned> bins;
    std::vector<int32_t> slot(static_cast<size_t>(m.NODES) + 1, -1);
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const dpoint3 &p = m.POS[n];
        bins.push_back(binned{{bin(p.x), bin(p.y), bin(p.z)}, n});
    }
    auto before = [](const binned &a, const binned &b) {
        return std::lexicographical_compare(a.key, a.key + 3, b.key, b.key + 3);
    };
    std::sort(bins.begin(), bins.end(), before);
    for (size_t k = 0; k < bins.size(); ++k)
        slot[static_cast<size_t>(bins[k].node)] = static_cast<int32_t>(k);
    for (int32_t i = 1; i <= m.NODES; ++i) {
        if (slot[static_cast<size_t>(i)] < 0) continue;
        const binned &own = bins[static_cast<size_t>(slot[static_cast<size_t>(i)])];
        int32_t best = 0;
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    binned probe{{own.key[0] + dx, own.key[1] + dy, own.key[2] + dz}, 0};
                    auto range = std::equal_range(bins.begin(), bins.end(), probe, before);
                    for (auto it = range.first; it != range.second; ++it) {
                        int32_t j = it->node;
                        if (j > i && (best == 0 || j < best) && close(i, j)) best = j;
                    }
                }
        if (best != 0) {
            first = i;
            second = best;
            return true;
        }
    }
    return false;
}
