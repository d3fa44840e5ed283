// Integrals over the mesh: areas of the whole square, of a region and of the live cells; the
// divergence theorem on a non-convex polygon (normals and side weights); a side between two
// selected regions counted once; a periodic side counted whole.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fem/fitting/fitfixture.h"
#include "domain/records/layereddomain.h"
#include "domain/records/facevec.h"
#include "expr/records/constrn.h"
#include "mesh/model/coremesh3.h"

using namespace fittest;

namespace {

// The L-shape: the unit square without its upper right quarter, as region 1 (region 2 the
// quarter).
int32_t quarter(double x, double y) {
    return x > 0.5 && y > 0.5 ? 2 : 1;
}

struct l_problem : fit_problem {
    // Sides between the two regions carry boundary id 5.
    explicit l_problem(int32_t n) : fit_problem(n, basisfun::tri3, 0.5) {
        compmesh &m = mesh();
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            const dpoint3 centre = m.cell_centre(c, m.basis);
            m.CELLREG[c] = quarter(centre.x, centre.y);
        }
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t j = 1; j <= 3; ++j) {
                const int32_t n = m.NABOR(c, j);
                if (n > 0 && m.CELLREG[n] != m.CELLREG[c]) m.BDID(c, j) = 5;
            }
    }

    int32_t integral(treeops kind, tree *expr, std::initializer_list<int32_t> regions,
                     std::initializer_list<int32_t> sides = {}) {
        const int32_t k = record(
            kind, expr, {trees::copy_tree(expr).release(), trees::copy_tree(expr).release()});
        fitrec &r = table()[k];
        for (int32_t g : regions)
            r.regions.set(g);
        for (int32_t b : sides)
            r.edges.set(b);
        return k;
    }

    double value(int32_t k) {
        validate({k});
        return data().global_values[k];
    }
};

// p = x^3 + x^2 y - 2 y^3 + x y: grad p and its divergence 6x - 10y.
tree *grad_p_normal() {
    tree *gx = add(add(mul(num(3), mul(x_leaf(), x_leaf())), mul(num(2), mul(x_leaf(), y_leaf()))),
                   y_leaf());
    tree *gy = add(sub(mul(x_leaf(), x_leaf()), mul(num(6), mul(y_leaf(), y_leaf()))), x_leaf());
    tree *v = new tree(treeops::vector, int16_t(0));
    v->arity = 2;
    v->value_class = Vector;
    v->child(1) = gx;
    v->child(2) = gy;
    return compose(treeops::vncomp, tree_ptr(v)).release();
}
tree *laplacian_p() {
    return sub(mul(num(6), x_leaf()), mul(num(10), y_leaf()));
}

} // namespace

// AREA_INTEGRAL(1) is the measure of what the selectors admit: the whole square, the
// L-shaped region, the quarter, and the live cells only; AREA_INTEGRAL(x) on the square is
// one half.
TEST(FitIntegrals, VolumeIntegralsMeasureTheSelectedCells) {
    l_problem f(4);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, num(1), {})), 1.0, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, num(1), {1})), 0.75, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, num(1), {2})), 0.25, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, x_leaf(), {})), 0.5, 1e-12);
    // Each region its own tree.
    const int32_t k = f.integral(treeops::volint, num(1), {});
    trees::destroy_tree(f.table()[k].regiontrees[2]);
    f.table()[k].regiontrees[2] = num(3);
    EXPECT_NEAR(f.value(k), 0.75 + 3 * 0.25, 1e-12);

    compmesh &m = f.mesh();
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.CELLREG[c] == 2) m.CELLFLAGS[c] &= uint16_t(~meshbits::live);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, num(1), {})), 0.75, 1e-12);
}

// The boundary integral of grad(p).n equals the area integral of div grad p for a cubic p,
// on the non-convex L-shape (its re-entrant sides carry id 5) and on the whole square.
TEST(FitIntegrals, BoundaryIntegralObeysTheDivergenceTheorem) {
    l_problem f(4);
    struct {
        std::initializer_list<int32_t> regions;
        std::initializer_list<int32_t> sides;
    } cases[] = {{{1}, {1, 2, 3, 4, 5}}, {{1, 2}, {1, 2, 3, 4}}, {{2}, {2, 3, 5}}};
    for (const auto &c : cases) {
        const double flux =
            f.value(f.integral(treeops::bdryint, grad_p_normal(), c.regions, c.sides));
        const double source = f.value(f.integral(treeops::volint, laplacian_p(), c.regions));
        EXPECT_NEAR(flux, source, 1e-10 * std::fmax(1.0, std::fabs(source)));
        EXPECT_GT(std::fabs(source), 0.1);
    }
}

// The side between the regions is reached from both sides: with both regions selected each
// half counts, so its length comes out once; with one region the whole side from that one.
// Without a selected id nothing is summed.
TEST(FitIntegrals, SideBetweenSelectedRegionsCountsOnce) {
    l_problem f(4);
    EXPECT_NEAR(f.value(f.integral(treeops::bdryint, num(1), {1, 2}, {5})), 1.0, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::bdryint, num(1), {1}, {5})), 1.0, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::bdryint, num(1), {}, {1, 5})), 2.0, 1e-12);
    EXPECT_EQ(f.value(f.integral(treeops::bdryint, num(1), {}, {})), 0.0);
}

// A side with a periodic partner (a negative neighbour) is not halved.
TEST(FitIntegrals, PeriodicSideIsNotHalved) {
    l_problem f(4);
    compmesh &m = f.mesh();
    // Pair the left and right sides at the same height as periodic neighbours.
    auto height = [&](int32_t c, int32_t j) {
        const int32_t(&rot)[4][10] = basisfun::tri_rotation;
        return m.POS[m.NODIX(c, rot[j][2])].y + m.POS[m.NODIX(c, rot[j][3])].y;
    };
    int32_t pairs = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t j = 1; j <= 3; ++j) {
            if (m.BDID(c, j) != 4) continue;
            for (int32_t o = 1; o <= m.NCELLS; ++o)
                for (int32_t k = 1; k <= 3; ++k)
                    if (m.BDID(o, k) == 2 && std::fabs(height(o, k) - height(c, j)) < 1e-9) {
                        m.NABOR(c, j) = -o;
                        m.NABOR(o, k) = -c;
                        ++pairs;
                    }
        }
    EXPECT_EQ(pairs, 4);
    EXPECT_NEAR(f.value(f.integral(treeops::bdryint, num(1), {}, {2, 4})), 2.0, 1e-12);
}

namespace {

// The box [0, 2] x [0, 1] x [0, 1] in cubes of side 1/n, six tetrahedra each: region 1 for
// x < 1, region 2 beyond. Face ids: x = 0 1, x = 2 2, y = 0 3, y = 1 4, z = 0 5, z = 1 6,
// and 7 on x = 1 between the regions.
struct box_problem : fit_problem {
    explicit box_problem(int32_t n) : fit_problem(bare{}, 3, basisfun::tet4) {
        regions(2);
        compmesh &m = mesh();
        const int32_t nx = 2 * n;
        auto at = [&](int32_t i, int32_t j, int32_t k) {
            return (k * (n + 1) + j) * (nx + 1) + i + 1;
        };
        for (int32_t k = 0; k <= n; ++k)
            for (int32_t j = 0; j <= n; ++j)
                for (int32_t i = 0; i <= nx; ++i)
                    m.new_node3(double(i) / n, double(j) / n, double(k) / n, 0);
        const int32_t steps[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                     {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (int32_t k = 0; k < n; ++k)
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < nx; ++i)
                    for (const auto &path : steps) {
                        int32_t q[3] = {i, j, k};
                        int32_t v[4];
                        v[0] = at(q[0], q[1], q[2]);
                        for (int32_t s = 0; s < 3; ++s) {
                            ++q[path[s]];
                            v[s + 1] = at(q[0], q[1], q[2]);
                        }
                        if (tet_volume(m.POS[v[0]], m.POS[v[1]], m.POS[v[2]], m.POS[v[3]]) < 0)
                            std::swap(v[1], v[2]);
                        m.new_tet(v[0], v[1], v[2], v[3], i < n ? 1 : 2);
                    }
        lvector scratch;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            coremesh3::nabor_cell(m, c, scratch);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t f = 1; f <= 4; ++f)
                m.BDID(c, f) = face_id(c, f);
        m.find_bounds();
        finish(basisfun::tet4, 2);
    }

    int32_t face_id(int32_t c, int32_t f) {
        compmesh &m = mesh();
        dpoint3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
        for (int32_t s = 1; s <= 3; ++s) {
            const dpoint3 &q = m.POS[m.NODIX(c, basisfun::tet_faces[f][s])];
            lo = dpoint3{std::fmin(lo.x, q.x), std::fmin(lo.y, q.y), std::fmin(lo.z, q.z)};
            hi = dpoint3{std::fmax(hi.x, q.x), std::fmax(hi.y, q.y), std::fmax(hi.z, q.z)};
        }
        const double planes[7][2] = {{0, 0}, {0, 2}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 1}};
        for (int32_t id = 1; id <= 7; ++id) {
            const int32_t axis = int32_t(planes[id - 1][0]);
            const double v = planes[id - 1][1];
            const double a = axis == 0 ? lo.x : axis == 1 ? lo.y : lo.z;
            const double b = axis == 0 ? hi.x : axis == 1 ? hi.y : hi.z;
            if (std::fabs(a - v) < 1e-12 && std::fabs(b - v) < 1e-12) return id;
        }
        return 0;
    }

    int32_t integral(treeops kind, tree *expr, std::initializer_list<int32_t> regions,
                     std::initializer_list<int32_t> faces = {}) {
        const int32_t k = record(
            kind, expr, {trees::copy_tree(expr).release(), trees::copy_tree(expr).release()});
        fitrec &r = table()[k];
        for (int32_t g : regions)
            r.regions.set(g);
        for (int32_t b : faces)
            r.faces.set(b);
        return k;
    }

    double value(int32_t k) {
        validate({k});
        return data().global_values[k];
    }
};

tree *z_leaf() {
    return new tree(3);
}

// p = x^3 + x y z - 2 z^3 + x y^2: grad p and its divergence 8x - 12z.
tree *grad_p3_normal() {
    tree *gx = add(add(mul(num(3), mul(x_leaf(), x_leaf())), mul(y_leaf(), z_leaf())),
                   mul(y_leaf(), y_leaf()));
    tree *gy = add(mul(x_leaf(), z_leaf()), mul(num(2), mul(x_leaf(), y_leaf())));
    tree *gz = sub(mul(x_leaf(), y_leaf()), mul(num(6), mul(z_leaf(), z_leaf())));
    tree *v = new tree(treeops::vector, int16_t(0));
    v->arity = 3;
    v->value_class = Vector;
    v->child(1) = gx;
    v->child(2) = gy;
    v->child(3) = gz;
    return compose(treeops::vncomp, tree_ptr(v)).release();
}
tree *laplacian_p3() {
    return sub(mul(num(8), x_leaf()), mul(num(12), z_leaf()));
}

} // namespace

// In 3D: volumes of the slabs, the divergence theorem over one slab (its face to the other
// slab selected) and over both, and the face between the slabs counted once.
TEST(FitIntegrals, SurfaceIntegralsOnALayeredBox) {
    box_problem f(2);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, num(1), {})), 2.0, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, num(1), {2})), 1.0, 1e-12);
    struct {
        std::initializer_list<int32_t> regions;
        std::initializer_list<int32_t> faces;
    } cases[] = {{{1}, {1, 3, 4, 5, 6, 7}}, {{2}, {2, 3, 4, 5, 6, 7}}, {{}, {1, 2, 3, 4, 5, 6}}};
    for (const auto &c : cases) {
        const double flux =
            f.value(f.integral(treeops::surfint, grad_p3_normal(), c.regions, c.faces));
        const double source = f.value(f.integral(treeops::volint, laplacian_p3(), c.regions));
        EXPECT_NEAR(flux, source, 1e-10 * std::fmax(1.0, std::fabs(source)));
        EXPECT_GT(std::fabs(source), 0.1);
    }
    EXPECT_NEAR(f.value(f.integral(treeops::surfint, num(1), {1, 2}, {7})), 1.0, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::surfint, num(1), {2}, {7})), 1.0, 1e-12);
}

// A face with a periodic partner is counted whole from each side.
TEST(FitIntegrals, PeriodicFaceIsNotHalved) {
    box_problem f(1);
    compmesh &m = f.mesh();
    auto centre = [&](int32_t c, int32_t j) {
        dpoint3 s;
        for (int32_t k = 1; k <= 3; ++k) {
            const dpoint3 &q = m.POS[m.NODIX(c, basisfun::tet_faces[j][k])];
            s = dpoint3{s.x + q.y, s.y + q.z, 0};
        }
        return s;
    };
    int32_t pairs = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t j = 1; j <= 4; ++j) {
            if (m.BDID(c, j) != 1) continue;
            for (int32_t o = 1; o <= m.NCELLS; ++o)
                for (int32_t k = 1; k <= 4; ++k)
                    if (m.BDID(o, k) == 2 && centre(o, k).distance(centre(c, j)) < 1e-9) {
                        m.NABOR(c, j) = -o;
                        m.NABOR(o, k) = -c;
                        ++pairs;
                    }
        }
    EXPECT_EQ(pairs, 2);
    EXPECT_NEAR(f.value(f.integral(treeops::surfint, num(1), {}, {1, 2})), 2.0, 1e-12);
}

// The time integral: the first update stores the integrand and leaves 0, each later one adds
// the trapezoid of the integrand at the step's two ends; other records are left alone.
TEST(FitIntegrals, TimeIntegralAddsTrapezoids) {
    fit_problem f(2);
    const int32_t k = f.record(treeops::timeint, mul(t_leaf(), t_leaf()), {}, 1, 2);
    const int32_t other = f.record(treeops::volint, num(1));
    nvector list;
    list.create(0, 4);
    list.append(uint16_t(k));
    list.append(uint16_t(other));
    f.fits->time_integrals(list, 1, 1, nullptr, nullptr);
    EXPECT_EQ(f.data().global_values[k], 0);
    f.fits->time_integrals(list, 1, 2, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(f.data().global_values[k], 0.5 * (1 + 4));
    f.fits->time_integrals(list, 2, 4, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(f.data().global_values[k], 2.5 + 0.5 * (4 + 16) * 2);
    EXPECT_EQ(f.data().global_values[other], 0);
    EXPECT_FALSE(f.valid(other));
}

// XBOUNDARY and YBOUNDARY: the selected side's coordinate at the point's height (or
// abscissa); where two selected sides cover it, the first in cell order, as a scan of every
// cell finds it; 0 where none covers it.
TEST(FitIntegrals, BoundaryPositions) {
    l_problem f(4);
    compmesh &m = f.mesh();
    auto make = [&](treeops kind, std::initializer_list<int32_t> sides) {
        const int32_t k = f.integral(kind, num(0), {}, sides);
        return k;
    };
    const int32_t right = make(treeops::bxposop, {2});
    const int32_t both = make(treeops::bxposop, {2, 4, 5});
    const int32_t top = make(treeops::byposop, {3, 5});
    EXPECT_DOUBLE_EQ(f.fits->boundary_position(right, dpoint3{0.2, 0.3, 0}), 1.0);
    EXPECT_EQ(f.fits->boundary_position(right, dpoint3{0.2, 1.5, 0}), 0);
    // The scan the index stands for.
    auto scanned = [&](int32_t k, const dpoint3 &p) {
        const fitrec &r = f.table()[k];
        const bool along_x = r.kind == int32_t(treeops::bxposop);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t j = 1; j <= 3; ++j) {
                const int32_t b = m.BDID(c, j);
                if (!m.cell_live(c) || b <= 0 || !r.edges.test(b)) continue;
                const dpoint3 &a = m.POS[m.NODIX(c, basisfun::tri_rotation[j][2])];
                const dpoint3 &q = m.POS[m.NODIX(c, basisfun::tri_rotation[j][3])];
                const double pa = along_x ? a.y : a.x, pb = along_x ? q.y : q.x;
                const double at = along_x ? p.y : p.x;
                if (at < std::fmin(pa, pb) || at > std::fmax(pa, pb)) continue;
                const double qa = along_x ? a.x : a.y, qb = along_x ? q.x : q.y;
                return pb == pa ? qa : qa + (qb - qa) * (at - pa) / (pb - pa);
            }
        return 0.0;
    };
    for (double s : {0.0, 0.1, 0.25, 0.5, 0.6, 0.75, 0.9, 1.0})
        for (int32_t k : {right, both, top}) {
            const dpoint3 p{s, s, 0};
            EXPECT_EQ(f.fits->boundary_position(k, p), scanned(k, p)) << k << " " << s;
        }
    EXPECT_DOUBLE_EQ(f.fits->boundary_position(top, dpoint3{0.8, 0.1, 0}), 0.5);
    EXPECT_DOUBLE_EQ(f.fits->boundary_position(top, dpoint3{0.2, 0.1, 0}), 1.0);
    // The record asks its problem's services; a record of no problem answers 0.
    fitrec &record = f.table()[top];
    record.owner = &f.pd;
    EXPECT_DOUBLE_EQ(record.find_bpos(dpoint3{0.8, 0.1, 0}), 0.5);
    record.owner = nullptr;
    EXPECT_EQ(record.find_bpos(dpoint3{0.8, 0.1, 0}), 0);
}

// Face selectors on the box as two layers of one region: faces 1-6 its walls, face 7 the
// surface "middle" (surface 2) between layer 1 (x < 1) and layer 2. Without UPPER or LOWER
// the surface takes the cells above it, with LOWER those below; no selector takes the outer
// walls; an unrecognised name is refused.
TEST(FitIntegrals, FaceSelectorsOfALayeredBox) {
    box_problem f(2);
    domain &d = f.dom();
    d.regions[1].base = 1;
    d.regions[1].layer = 1;
    d.regions[2].base = 1;
    d.regions[2].layer = 2;
    for (const char *name : {"bottom", "middle", "top"})
        d.sheet_names.append(name);
    for (int32_t i = 1; i <= 7; ++i) {
        const int32_t k = d.faces.new_face(i == 7 ? facekind::surface : facekind::sidewall);
        facerec &face = d.faces[k];
        face.live = 1;
        face.regions[0] = i == 1 ? 0 : i == 2 ? 2 : 1;
        face.regions[1] = i == 1 ? 1 : i == 7 ? 2 : 0;
        if (i == 7) {
            face.level = 2;
            face.cover = 1;
        }
    }
    auto mapped = [&](std::vector<const char *> names) {
        const int32_t k = f.integral(treeops::surfint, num(1), {});
        fitrec &r = f.table()[k];
        for (const char *n : names)
            r.names.append(n);
        f.fits->map_fit_faces(r, r.kind);
        return k;
    };
    auto members = [](const bitvector &set) {
        std::vector<int32_t> out;
        for (int32_t i = 1; i <= set.length(); ++i)
            if (set.test(i)) out.push_back(i);
        return out;
    };
    const int32_t upper = mapped({"middle"});
    EXPECT_EQ(members(f.table()[upper].faces), (std::vector<int32_t>{7}));
    EXPECT_EQ(members(f.table()[upper].regions), (std::vector<int32_t>{2}));
    EXPECT_NEAR(f.value(upper), 1.0, 1e-12);
    const int32_t lower = mapped({"middle", "lower"});
    EXPECT_EQ(members(f.table()[lower].regions), (std::vector<int32_t>{1}));
    EXPECT_NEAR(f.value(lower), 1.0, 1e-12);
    const int32_t outside = mapped({});
    EXPECT_EQ(members(f.table()[outside].faces), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(members(f.table()[outside].regions), (std::vector<int32_t>{1, 2}));
    EXPECT_NEAR(f.value(outside), 10.0, 1e-12);
    const std::string message = femtest::raised([&] { mapped({"middle", "LOWR"}); }).first;
    EXPECT_EQ(message, "The Selector LOWR is Undefined");
}

namespace {

// The box as a mesh of the working domain of a layered problem, whose numbers differ from
// those of the problem's domain: the problem's domain has regions "core" (1), "shell" (2) and
// the feature "seam" (3, along loop 2 "rim"), layers "lower" and "upper", surfaces "bottom",
// "middle" and "top". The mesh's regions 1 and 2 are shell in layers 1 and 2 (core is in no
// layer); the surface face 7 on "middle" covers shell, which the surface's own domain numbers
// 1; the wall x = 2 (face 2) stands on rim, the other walls on loop 1 "outer".
struct layered_box : box_problem {
    layered_box() : box_problem(1) {
        domain &w = dom();
        for (int32_t r = 1; r <= 2; ++r) {
            w.regions[r].base = 2;
            w.regions[r].layer = r;
        }
        for (int32_t i = 1; i <= 7; ++i) {
            const int32_t k = w.faces.new_face(i == 7 ? facekind::surface : facekind::sidewall);
            facerec &face = w.faces[k];
            face.live = 1;
            face.regions[0] = i == 1 ? 0 : i == 2 ? 2 : 1;
            face.regions[1] = i == 1 ? 1 : i == 7 ? 2 : 0;
            face.level = i == 7 || i == 2 ? 2 : 1;
            if (i == 7) {
                face.cover = 1;
                face.source = 2;
            } else {
                face.bloops.append(i == 2 ? 2 : 1);
            }
        }
        pd.domain3.reset(new domainspec(&pd));
        domainspec &d = *pd.domain3;
        d.regions.new_region(includereg, 0, 0);
        d.regions.new_region(includereg, 0, 0);
        d.regions.new_region(featurereg, 0, 0);
        for (const char *name : {"core", "shell", "seam"})
            d.region_names.append(name);
        for (const char *name : {"lower", "upper"})
            d.layer_names.append(name);
        for (const char *name : {"bottom", "middle", "top"})
            d.sheet_names.append(name);
        for (const char *name : {"outer", "rim"}) {
            const int32_t loop = d.loops.new_loop();
            d.loops[loop].name = bstring(name);
        }
        d.regions[3].loops.append(2);
    }

    int32_t selected(treeops kind, std::vector<const char *> names, int32_t sel1 = 0,
                     int32_t sel2 = 0) {
        const int32_t k = integral(kind, num(1), {});
        fitrec &r = table()[k];
        for (const char *n : names)
            r.names.append(n);
        r.sel1 = sel1;
        r.sel2 = sel2;
        r.where = textlocator{meshtest::script, 4, 9};
        if (kind == treeops::volint)
            fits->map_fit_regions(r, r.kind);
        else
            fits->map_fit_faces(r, r.kind);
        return k;
    }
};

std::vector<int32_t> members_of(const bitvector &set) {
    std::vector<int32_t> out;
    for (int32_t i = 1; i <= set.length(); ++i)
        if (set.test(i)) out.push_back(i);
    return out;
}

} // namespace

// Names and numbers of the problem's domain reach the mesh domain's records through what those
// records derive from: a region through its base region and layer, a surface face through the
// region it covers, a wall through the loops of its edge, a feature through its loop in the
// problem's domain; a constraint's sets are those of the mesh domain.
TEST(FitIntegrals, SelectorsOfALayeredProblemReachTheMeshDomain) {
    layered_box f;
    f.pd.dimension = 3;
    struct row {
        treeops kind;
        std::vector<const char *> names;
        std::vector<int32_t> faces, regions;
    } rows[] = {
        {treeops::surfint, {"middle", "shell"}, {7}, {2}},
        {treeops::surfint, {"middle", "shell", "lower"}, {7}, {1}},
        {treeops::surfint, {"seam"}, {2}, {2}},
        {treeops::surfint, {"rim", "upper"}, {2}, {2}},
        {treeops::surfint, {"outer", "lower"}, {1, 3, 4, 5, 6}, {1}},
        {treeops::volint, {"shell", "upper"}, {}, {2}},
        {treeops::volint, {"shell"}, {}, {1, 2}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(
            ::testing::PrintToString(std::vector<std::string>(r.names.begin(), r.names.end())));
        int32_t k = 0;
        const std::string message = femtest::raised([&] { k = f.selected(r.kind, r.names); }).first;
        ASSERT_EQ(message, "");
        EXPECT_EQ(members_of(f.table()[k].faces), r.faces);
        EXPECT_EQ(members_of(f.table()[k].regions), r.regions);
    }
    // The wall on rim, and the surface face seen from above, each measure 1.
    EXPECT_NEAR(f.value(f.selected(treeops::surfint, {"seam"})), 1.0, 1e-12);
    EXPECT_NEAR(f.value(f.selected(treeops::surfint, {"middle", "shell"})), 1.0, 1e-12);

    constraintrec c;
    c.expression = record_leaf(treeops::surfint, f.selected(treeops::surfint, {"middle", "shell"}));
    f.fits->map_constraint_fits(c);
    EXPECT_EQ(members_of(c.fit_sets[1]), (std::vector<int32_t>{2}));
    EXPECT_EQ(members_of(c.fit_sets[2]), (std::vector<int32_t>{7}));
}

// Numbers beyond what the problem has are the lookups' script errors; a region of the
// problem that no layer holds selects nothing (and a silent run answers the question Abort).
TEST(FitIntegrals, LayeredSelectorFailures) {
    layered_box f;
    f.pd.dimension = 3;
    struct row {
        treeops kind;
        std::vector<const char *> names;
        int32_t sel1, sel2;
        const char *message;
    } rows[] = {
        {treeops::volint, {"", ""}, 0, 3, "Can't Find Layer 3"},
        {treeops::volint, {"", ""}, 4, 0, "Can't Find Region 4"},
        {treeops::surfint, {"", ""}, 4, 0, "Can't Find Surface 4"},
        {treeops::surfint, {"", ""}, 2, 4, "Can't Find Region 4"},
        {treeops::surfint, {"outer", ""}, 0, 3, "Can't Find Layer 3"},
        {treeops::volint, {"core"}, 0, 0, "No Evaluation Regions Found for "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        const std::string message =
            femtest::raised([&] { f.selected(r.kind, r.names, r.sel1, r.sel2); }).first;
        EXPECT_NE(message.find(r.message), std::string::npos) << message;
    }
}
