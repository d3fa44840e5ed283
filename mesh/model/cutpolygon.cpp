#include "mesh/model/cutpolygon.h"

#include <array>
#include <cmath>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "expr/evaluation/coremesh.h"
#include "mesh/model/coremesh3.h"

namespace {

constexpr int32_t table_size = cutpolygon::largest_table;
constexpr double none_chosen = 1e300;

uint16_t pack_triangle(int32_t first, int32_t middle, int32_t last) {
    return uint16_t(first << 8 | middle << 4 | last);
}

// The vertex set of a triangle as bits, to compare triangles whatever their order.
uint32_t vertex_set(uint16_t t) {
    return 1u << cutpolygon::first_of(t) | 1u << cutpolygon::middle_of(t) |
           1u << cutpolygon::last_of(t);
}

// Every triangulation of the convex n-gon for n = 3 .. 10, each as n - 2 packed triangles
// laid end to end. The order decides ties between equally good triangulations, so it is
// built by a fixed rule: cut off the ear at vertex i (i = 1 .. n - 2 in turn) and triangulate
// the rest as the (n - 1)-gon, skipping any result that also cuts off an ear at a vertex
// before i, which an earlier i has produced already.
struct triangulation_table {
    std::array<std::vector<uint16_t>, table_size + 1> triangles;
    std::array<int32_t, table_size + 1> count{};

    triangulation_table() {
        triangles[3] = {pack_triangle(3, 1, 2)};
        count[3] = 1;
        // The (n - 1)-gon's list as the rule reads it: for the triangle itself the single
        // triangle (1, 2, 3) rather than the table's own (3, 1, 2).
        std::vector<uint16_t> smaller = {pack_triangle(1, 2, 3)};
        int32_t smaller_count = 1;
        for (int32_t n = 4; n <= table_size; ++n) {
            std::vector<uint16_t> &made = triangles[size_t(n)];
            const size_t width = size_t(n) - 3; // triangles of an (n - 1)-gon triangulation
            std::vector<uint16_t> rewritten(width);
            for (int32_t i = 1; i <= n - 2; ++i) {
                uint16_t ear = pack_triangle(i == 1 ? n : i - 1, i, i + 1);
                // The remaining polygon S = (i + 1, ..., n, 1, ..., i - 1).
                int32_t rest[table_size + 1];
                for (int32_t k = 1; k <= n - 1; ++k)
                    rest[k] = (i + k - 1) % n + 1;
                for (int32_t t = 0; t < smaller_count; ++t) {
                    const uint16_t *from = &smaller[size_t(t) * width];
                    bool repeats = false;
                    for (size_t m = 0; m < width && !repeats; ++m) {
                        rewritten[m] = pack_triangle(rest[cutpolygon::first_of(from[m])],
                                                     rest[cutpolygon::middle_of(from[m])],
                                                     rest[cutpolygon::last_of(from[m])]);
                        uint32_t set = vertex_set(rewritten[m]);
                        for (int32_t j = 1; j < i && !repeats; ++j)
                            repeats =
                                set == vertex_set(pack_triangle(j == 1 ? n : j - 1, j, j + 1));
                    }
                    if (repeats) continue;
                    made.push_back(ear);
                    made.insert(made.end(), rewritten.begin(), rewritten.end());
                    ++count[size_t(n)];
                }
            }
            smaller = made;
            smaller_count = count[size_t(n)];
        }
    }
};

// Built once on first use and only read afterwards, by any thread.
const triangulation_table &table() {
    static const triangulation_table built;
    return built;
}

} // namespace

int32_t cutpolygon::triangulation_count(int32_t n) {
    if (n < 3 || n > table_size) return 0;
    return table().count[size_t(n)];
}

const uint16_t *cutpolygon::triangulation(int32_t n, int32_t k) {
    return &table().triangles[size_t(n)][size_t(k - 1) * size_t(n - 2)];
}

cutpolygon::cutpolygon() {
    triangles.Create(21, 3, 21);
    cut_lengths.create(21, 21);
    joined.create(21, 21);
    joined_marks.create(21, 21);
    cells.create(21, 21);
    joined_first.create(21, 21);
    joined_second.create(21, 21);
}

// Pairs (i, j) of ring positions, j >= i + 2 and (1, n) excepted, whose nodes already share
// a cell. Such a pair must be a diagonal of the new triangulation, unless it closes off an
// ear whose tetrahedron on the apex would be inverted; it no longer counts as blocked.
void cutpolygon::find_joined(const coremesh &mesh, int32_t apex, const lvector &ring,
                             lvector &blocked) {
    int32_t n = ring.length();
    joined.resize(0, -1);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = i + 2; j <= (i == 1 ? n - 1 : n); ++j) {
            if (mesh.common_cells(cells, ring[i], ring[j]) == 0) continue;
            bool recorded;
            if (j == i + 2)
                recorded =
                    coremesh3::node_volume(mesh, ring[i + 2], ring[i + 1], ring[i], apex) > 0;
            else if (i == 1 && j == n - 1)
                recorded = coremesh3::node_volume(mesh, ring[n], ring[n - 1], ring[1], apex) > 0;
            else
                recorded = true;
            if (!recorded) continue;
            joined.append(i << 8 | j);
            while (int32_t at = blocked.find(i << 8 | j))
                blocked.remove_at(at);
            while (int32_t at = blocked.find(j << 8 | i))
                blocked.remove_at(at);
        }
}

int32_t cutpolygon::cut(const coremesh &mesh, int32_t apex, const lvector &ring, lvector &blocked,
                        int32_t force) {
    traced trace("cutpolygon::cut");
    const int32_t n = ring.length();
    if (n < 3 || n > largest_ring) return 0;
    if (apex < 1 || apex > mesh.NODES) index_error(apex, mesh.NODES, "cutpolygon::cut");
    for (int32_t node : ring)
        if (node < 1 || node > mesh.NODES) index_error(node, mesh.NODES, "cutpolygon::cut");

    // The pairs already joined by mesh edges.
    find_joined(mesh, apex, ring, blocked);
    const int32_t joined_count = joined.length();
    joined_marks.resize(joined_count, -1);

    // Every triangulation asks the same few questions of the same pairs and triangles, so
    // they are answered once: per pair of positions whether it is blocked, which joined pair
    // it is and its squared length; per triangle its volume on the apex, when first asked.
    bool pair_blocked[table_size + 1][table_size + 1] = {};
    int32_t pair_joined[table_size + 1][table_size + 1] = {};
    double length2[table_size + 1][table_size + 1] = {};
    for (int32_t code : blocked) {
        int32_t i = code >> 8, j = code & 255;
        if (i >= 1 && i <= n && j >= 1 && j <= n) pair_blocked[i][j] = pair_blocked[j][i] = true;
    }
    for (int32_t k = 1; k <= joined_count; ++k) {
        int32_t i = joined[k] >> 8, j = joined[k] & 255;
        pair_joined[i][j] = pair_joined[j][i] = k;
    }
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j)
            length2[i][j] = mesh.POS[ring[i]].distance2(mesh.POS[ring[j]]);
    double volume[table_size + 1][table_size + 1][table_size + 1];
    bool volume_known[table_size + 1][table_size + 1][table_size + 1] = {};

    // Score every triangulation.
    double best = none_chosen, best_spread = none_chosen;
    int32_t chosen = 0;
    const int32_t count = triangulation_count(n);
    for (int32_t k = 1; k <= count; ++k) {
        const uint16_t *t = triangulation(n, k);
        joined_marks.fill(0);
        double smallest = 1e300, largest = 0, sum = 0;
        bool rejected = false;
        for (int32_t m = 0; m < n - 2; ++m) {
            int32_t f = first_of(t[m]), mid = middle_of(t[m]), l = last_of(t[m]);
            if (int32_t at = pair_joined[f][l]) joined_marks[at] = 1;
            if (pair_blocked[f][l]) {
                rejected = true;
                break;
            }
            if (!volume_known[f][mid][l]) {
                volume[f][mid][l] = coremesh3::node_volume(mesh, ring[f], ring[l], ring[mid], apex);
                volume_known[f][mid][l] = true;
            }
            double v = volume[f][mid][l];
            if (v < smallest) smallest = v;
            if (v > largest) largest = v;
            sum += length2[f][l];
        }
        if (rejected) continue;
        // The last triangle repeats the cut edge of the one before it: without it the sum
        // runs over the n - 3 diagonals.
        int32_t last_first = first_of(t[n - 3]), last_last = last_of(t[n - 3]);
        double q = n == 3 ? 0 : std::sqrt((sum - length2[last_first][last_last]) / (n - 3));
        bool all_joined = true;
        for (int32_t j = 1; j <= joined_count; ++j)
            all_joined = all_joined && joined_marks[j] != 0;
        if (!all_joined) continue;
        if (force <= 0 && (!(smallest > 0) || !(smallest > 0.1 * largest))) continue;
        // Within 0.1 % the earlier triangulation stays unless the later one's volumes are
        // more even.
        double spread = largest - smallest;
        if (q < 1.001 * best && (q < 0.999 * best || spread < 0.999 * best_spread)) {
            chosen = k;
            best = q;
            best_spread = spread;
        }
    }

    // Report the chosen one.
    if (chosen == 0) {
        triangles.SetRows(0);
        cut_lengths.resize(0, -1);
        quality = none_chosen;
        return 0;
    }
    const uint16_t *t = triangulation(n, chosen);
    triangles.SetRows(n - 2);
    cut_lengths.resize(n - 2, -1);
    longest = 0;
    for (int32_t m = 1; m <= n - 2; ++m) {
        int32_t f = first_of(t[m - 1]), mid = middle_of(t[m - 1]), l = last_of(t[m - 1]);
        triangles(m, 1) = ring[f];
        triangles(m, 2) = ring[mid];
        triangles(m, 3) = ring[l];
        cut_lengths[m] = mesh.POS[ring[f]].distance(mesh.POS[ring[l]]);
        if (cut_lengths[m] > longest) longest = cut_lengths[m];
    }
    joined_first.resize(joined_count, -1);
    joined_second.resize(joined_count, -1);
    for (int32_t j = 1; j <= joined_count; ++j) {
        joined_first[j] = ring[joined[j] >> 8];
        joined_second[j] = ring[joined[j] & 255];
    }
    quality = best;
    return n - 2;
}
