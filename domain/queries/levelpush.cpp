// Moving points onto level surfaces of a function, as the layered domain puts nodes onto its
// surfaces.

#include <cmath>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/evaluator.h"

namespace {

// Perturbed starts tried when the gradient cannot be evaluated at the point: the step grows
// by a thousandth of the scale with every try, so the last ones reach a tenth of it.
constexpr int32_t gradient_tries = 100;
// Doublings of the bracketing step: 2^50 times the start step is far beyond any geometry, so a
// function that has not changed sign by then never will along this line.
constexpr int32_t bracket_tries = 50;
constexpr int32_t bisections = 10;
constexpr int32_t secant_steps = 10;

dpoint3 along(const dpoint3 &p, double step, const dpoint3 &d) {
    return {p.x + step * d.x, p.y + step * d.y, p.z + step * d.z};
}

} // namespace

double tree_level_field::value(const dpoint3 &p) {
    return ev_.value_at_point3(function_, p);
}

bool tree_level_field::gradient(const dpoint3 &p, dpoint3 &out) {
    ev_.vector_at_point3(out, gradient_, p);
    return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

void domain::push_to_level(dpoint3 &p, level_field &field, double scale) {
    traced trace("domain::push_to_level");
    // Where the gradient cannot be evaluated, try points scattered ever wider around.
    const dpoint3 p0 = p;
    dpoint3 g;
    double step = 0.001 * scale;
    bool have_gradient = field.gradient(p0, g);
    for (int32_t tries = 0; !have_gradient; ++tries) {
        if (tries == gradient_tries) Thrower::internal_error("PUSH_TO_LEVEL: NO GRADIENT");
        double r1 = ranf(), r2 = ranf(), r3 = ranf();
        p = {p0.x + step * r3, p0.y + step * r2, p0.z + step * r1};
        have_gradient = field.gradient(p, g);
        step += 0.001 * scale;
    }
    // A start on the level (or with no value at all) stays where it is.
    dpoint3 n = g;
    n.normalize();
    double v = field.value(p0);
    if (!(v > 0) && !(v < 0)) {
        p = p0;
        return;
    }
    // Bracket the zero, trying both sides with a doubling step.
    dpoint3 positive = p0, negative = p0;
    for (int32_t tries = 0;; ++tries) {
        if (tries == bracket_tries) Thrower::internal_error("PUSH_TO_LEVEL: NO SIGN CHANGE");
        p = along(p0, step, n);
        double e = field.value(p);
        if (e == 0) return;
        step = -2 * step;
        if (v > 0 && e < 0) {
            negative = p;
            break;
        }
        if (v < 0 && e > 0) {
            positive = p;
            break;
        }
    }
    // Bisect between the two sides of the level.
    for (int32_t i = 0; i < bisections; ++i) {
        p = {(positive.x + negative.x) * 0.5, (positive.y + negative.y) * 0.5,
             (positive.z + negative.z) * 0.5};
        double e = field.value(p);
        if (e == 0) return;
        if (e < 0) negative = p;
        if (e > 0) positive = p;
        if (positive.distance(negative) <= 1e-7 * scale) return;
    }
}

void domain::push_to_surface(dpoint3 &p, level_field &field, const dpoint3 &direction,
                             double scale) {
    traced trace("domain::push_to_surface");
    // A gradient that cannot be evaluated, or that vanishes, is taken as of length 1.
    dpoint3 g;
    double size = field.gradient(p, g) ? g.magnitude() : 1;
    if (!(size > 0)) size = 1;
    double f0 = field.value(p);
    double c = -0.999999999 * f0 / size;
    // Secant steps from the start along the direction.
    dpoint3 q = p;
    for (int32_t i = 0; i < secant_steps; ++i) {
        q = along(p, c, direction);
        double e = field.value(q);
        if (f0 != e) {
            double factor = f0 / (f0 - e);
            if (!(factor >= 0.4)) factor = 0.4;
            if (factor > 1.5) factor = 1.5;
            c *= factor;
        }
        if (std::fabs(e) <= 1e-8 * scale) break;
    }
    p = q;
}
