// Contour tracing over a linear triangle plot mesh: each contour line of a level is followed
// cell by cell from a side the level crosses, and handed to the drawing as one polyline.
#include <cstdio>

#include "baselib/containers/dvector.h"
#include "baselib/runtime/tbtable.h"
#include "expr/evaluation/basisfun.h"
#include "graphics/drawing.h"
#include "plots/meshes/plotmesh.h"

namespace {

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

constexpr int32_t cells_between_polls = 4096;
constexpr int32_t polyline_capacity = 500;
// The lowest neighbour entry that still counts as a material-interface link in the second
// pass; a negative entry below it starts nothing before the last pass.
constexpr int32_t lowest_link = -2000000;

// The point at fraction t of the way from p to q, in the plane.
dpoint between(const dpoint3 &p, const dpoint3 &q, double t) {
    return dpoint{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
}

// Where the linear values va at p and vb at q reach the level: clamped to the side, and the
// middle of a side whose two values are equal.
dpoint level_point(const dpoint3 &p, const dpoint3 &q, double va, double vb, double level) {
    if (va == vb) return between(p, q, 0.5);
    double t = (level - va) / (vb - va);
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    return between(p, q, t);
}

bool separates(double level, double a, double b) {
    return (level > a) != (level > b);
}

bool starts_in_pass(int32_t pass, int32_t nabor) {
    if (pass == 1) return nabor == 0;
    if (pass == 2) return nabor >= lowest_link && nabor <= 0;
    return true;
}

} // namespace

void plotmesh::start_contour(drawing &picture, const dvector &values, double level,
                             dpointvector &labels, const char *label, FILE *debug) {
    traced trace("plotmesh::start_contour");
    if (values.length() < NODES)
        vector_storage::refuse_length(values.length(), NODES, "plotmesh", "start_contour");
    const char letter = label && label[0] ? label[0] : ' ';
    if (debug) fprintf(debug, "CONTOUR %c %g\n", letter, level);
    if (dimension != 2 || nodes_per_cell < 3) return;
    crossed_.resize(NCELLS, NCELLS);
    crossed_.fill(0);
    contour_points_.resize(0, polyline_capacity);
    // Open lines end on the outer boundary or on a material interface: starting there first
    // traces each of them whole from one end, and only closed loops are left for the last
    // pass.
    for (int32_t pass = 1; pass <= 3; ++pass) {
        for (int32_t c = 1; c <= NCELLS; ++c) {
            if (c % cells_between_polls == 0) test_interrupt();
            if (!cell_live(c)) continue;
            for (int32_t s = 1; s <= 3 && !crossed_[c]; ++s) {
                if (!starts_in_pass(pass, NABOR(c, s))) continue;
                const double w1 = values[NODIX(c, rot[s][2])], w2 = values[NODIX(c, rot[s][3])];
                if (!separates(level, w1, w2)) continue;
                trace_contour(c, s, values, level);
                if (contour_points_.length() == 0) continue;
                if (debug) contour_points_.print(debug, "CONTOUR POINTS", 15);
                picture.curve_points(contour_points_, labels, label);
                contour_points_.resize(0, -1);
            }
        }
    }
}

// The line enters cell c through side s; it leaves through the side the level crosses of the
// two others, and goes on in the neighbour there until it reaches the outer boundary, a cell
// already crossed, or an interface whose other side does not reach the level.
void plotmesh::trace_contour(int32_t c, int32_t s, const dvector &values, double level) {
    if (crossed_[c]) return;
    {
        const int32_t a = NODIX(c, rot[s][2]), b = NODIX(c, rot[s][3]);
        contour_points_.append(level_point(POS[a], POS[b], values[a], values[b], level));
    }
    for (;;) {
        crossed_[c] = 1;
        const int32_t a = NODIX(c, rot[s][2]), o = NODIX(c, s);
        const double va = values[a], vo = values[o];
        // Side rot[s][3] joins a and the opposite vertex, side rot[s][2] that vertex and b.
        const int32_t exit = separates(level, va, vo) ? rot[s][3] : rot[s][2];
        const int32_t e1 = NODIX(c, rot[exit][2]), e2 = NODIX(c, rot[exit][3]);
        contour_points_.append(level_point(POS[e1], POS[e2], values[e1], values[e2], level));
        const int32_t n = NABOR(c, exit);
        if (n == 0) return;
        if (n > 0) {
            if (n > NCELLS || !cell_live(n)) return;
            const int32_t entry = nabor_index(n, c);
            if (entry == 0 || crossed_[n]) return;
            c = n;
            s = entry;
            continue;
        }
        // Across a material interface the other material's own values decide: the line goes
        // on only where they reach the level on the shared side.
        const int32_t m = -n;
        if (m > NCELLS || !cell_live(m)) return;
        const int32_t entry = nabor_index(m, -c);
        if (entry == 0) return;
        const int32_t f1 = NODIX(m, rot[entry][2]), f2 = NODIX(m, rot[entry][3]);
        const double v1 = values[f1], v2 = values[f2];
        const double t = v1 == v2 ? 0.5 : (level - v1) / (v2 - v1);
        if (!(t > 0 && t < 1)) return;
        contour_points_.append(between(POS[f1], POS[f2], t));
        if (crossed_[m]) return;
        c = m;
        s = entry;
    }
}
