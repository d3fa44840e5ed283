/*
 * Measures relaxation sweeps on a triangle mesh and a tetrahedron mesh, each built once and
 * reused. perturbed_mesh creates the grid nodes, shifts the inner ones, connects them into cells
 * and saves the shifted coordinates in start. relax_pass then restores those coordinates with the
 * clock stopped and times one sweep in node order. Cells find their nodes by computing numbers
 * from grid indices, so nodes must be created in exactly that order.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "expr/evaluation/basisfun.h"
#include "mesh/generation/relaxer.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh3.h"

// Interior nodes relaxed per second: one pass of the relaxer over a structured mesh of about a
// million triangles (a 707 x 707 grid of squares cut in two) or tetrahedra (a 55^3 grid of
// cubes cut into six), its interior nodes moved at random by up to a fifth of the spacing.
// Every pass starts from the same perturbed positions.
namespace {

struct perturbed_mesh {
    compmesh mesh;
    std::vector<dpoint3> start;
    int32_t interior = 0;

    explicit perturbed_mesh(int32_t dimension)
        : mesh(nullptr, dimension == 2 ? basisfun::tri3 : basisfun::tet4, true) {
        std::mt19937 random(1);
        std::uniform_real_distribution<double> shift(-0.2, 0.2);
        const int32_t n = dimension == 2 ? 707 : 55;
        const double h = 1.0 / n;
        const int32_t k_last = dimension == 2 ? 0 : n;
        // Node number of a grid point, counted from 1 with i running fastest, then j, then k, as
        // in the creation loop below. With n = 55, at(1, 0, 0) is 2, at(0, 1, 0) is 57 and at(0,
        // 0, 1) is 3137.
        auto at = [n](int32_t i, int32_t j, int32_t k) {
            return (k * (n + 1) + j) * (n + 1) + i + 1;
        };
        for (int32_t k = 0; k <= k_last; ++k)
            for (int32_t j = 0; j <= n; ++j)
                for (int32_t i = 0; i <= n; ++i) {
                    bool inside =
                        i > 0 && j > 0 && i < n && j < n && (dimension == 2 || (k > 0 && k < n));
                    dpoint3 p{i * h, j * h, k * h};
                    if (inside) {
                        // With shifts of at most 0.2h, neighbours on a grid line stay at least
                        // 0.6h apart along it and keep their order.
                        p.x += shift(random) * h;
                        p.y += shift(random) * h;
                        if (dimension == 3) p.z += shift(random) * h;
                    }
                    int32_t node = mesh.new_node(p, 1);
                    if (!inside) mesh.NODEKIND[node] = meshbits::edge;
                    interior += inside;
                }
        if (dimension == 2) {
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < n; ++i) {
                    mesh.new_tri(at(i, j, 0), at(i + 1, j, 0), at(i + 1, j + 1, 0), 1);
                    mesh.new_tri(at(i, j, 0), at(i + 1, j + 1, 0), at(i, j + 1, 0), 1);
                }
        } else {
            const int32_t paths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                         {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
            for (int32_t k = 0; k < n; ++k)
                for (int32_t j = 0; j < n; ++j)
                    for (int32_t i = 0; i < n; ++i)
                        for (const auto &path : paths) {
                            int32_t c[3] = {i, j, k}, v[4];
                            v[0] = at(i, j, k);
                            for (int32_t s = 0; s < 3; ++s) {
                                ++c[path[s]];
                                v[s + 1] = at(c[0], c[1], c[2]);
                            }
                            const dpoint3vector &p = mesh.POS;
                            // Half of the paths are odd permutations of the axes and wind the
                            // corners the other way; exchanging two corners flips the sign of the
                            // volume.
                            if (tet_volume(p[v[0]], p[v[1]], p[v[2]], p[v[3]]) < 0)
                                std::swap(v[1], v[2]);
                            mesh.new_tet(v[0], v[1], v[2], v[3], 1);
                        }
        }
        mesh.SCALE.resize(mesh.NODES, mesh.node_capacity);
        mesh.SCALE.fill(h);
        start.assign(mesh.POS.begin(), mesh.POS.end());
    }
};

void relax_pass(benchmark::State &state, int32_t dimension) {
    // Google Benchmark may call this function several times while settling the iteration count, so
    // the mesh is kept between calls, indexed directly by dimension, and lives until the program
    // ends.
    static perturbed_mesh *meshes[4] = {};
    if (!meshes[dimension]) meshes[dimension] = new perturbed_mesh(dimension);
    perturbed_mesh &m = *meshes[dimension];
    relaxer r(4.0);
    r.mesh = &m.mesh;
    for (auto _ : state) {
        state.PauseTiming();
        // Node numbers count from 1 and start from 0, hence the offset.
        for (int32_t i = 1; i <= m.mesh.NODES; ++i)
            m.mesh.POS[i] = m.start[size_t(i) - 1];
        state.ResumeTiming();
        for (int32_t i = 1; i <= m.mesh.NODES; ++i) {
            if (m.mesh.NODEKIND[i] != meshbits::interior) continue;
            if (dimension == 2)
                r.meshmin2(i, m.mesh.SCALE);
            else
                r.meshmin3(i, m.mesh.SCALE);
        }
    }
    // The rate counts only nodes off the boundary: 706 * 706 = 498436 per pass in 2D, 54 * 54 * 54
    // = 157464 in 3D.
    state.SetItemsProcessed(state.iterations() * m.interior);
    state.counters["cells"] = m.mesh.NCELLS;
}

void BM_relax_triangles(benchmark::State &state) {
    relax_pass(state, 2);
}
void BM_relax_tetrahedra(benchmark::State &state) {
    relax_pass(state, 3);
}

} // namespace

BENCHMARK(BM_relax_triangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_relax_tetrahedra)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
