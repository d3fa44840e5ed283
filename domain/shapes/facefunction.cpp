// The implicit surfaces of the side walls of a layered domain, built as expression trees
// from the shape of the base edge each wall stands on.

#include "domain/shapes/facefunction.h"

#include <cstdint>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/edges.h"
#include "domain/records/facevec.h"
#include "expr/evaluation/splinesegment.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"

namespace {

tree *num(double v) {
    return new tree(v);
}
tree *x_leaf() {
    return new tree(1);
}
tree *y_leaf() {
    return new tree(2);
}
tree *add(tree *a, tree *b) {
    return compose(treeops::addop, tree_ptr(a), tree_ptr(b)).release();
}
tree *sub(tree *a, tree *b) {
    return compose(treeops::subop, tree_ptr(a), tree_ptr(b)).release();
}
tree *mul(tree *a, tree *b) {
    return compose(treeops::mulop, tree_ptr(a), tree_ptr(b)).release();
}
tree *vector_of(tree *a, tree *b, tree *c) {
    tree *v = new tree(treeops::vector, int16_t(0));
    v->arity = 3;
    v->child(1) = a;
    v->child(2) = b;
    v->child(3) = c;
    return v;
}

// (a x + b y) + c and (a, b, 0), with (a, b) the unit normal right of the direction of travel.
void line_surface(const edgerec &edge, tree *&f, tree *&g) {
    const double a = edge.line[0], b = edge.line[1], c = edge.line[2];
    f = add(add(mul(num(a), x_leaf()), mul(num(b), y_leaf())), num(c));
    g = vector_of(num(a), num(b), num(0));
}

// (N/2M) u^2 + (M/2N) v^2 - M N / 2, which is (M N / 2)(u^2/M^2 + v^2/N^2 - 1), with (u, v)
// the offset from the centre in the ellipse's frame and M, N its semi-axes along u and v.
void arc_surface(const arc_spec &arc, tree *&f, tree *&g) {
    const double m = arc.rx, n = arc.ry;
    tree *dx = sub(x_leaf(), num(arc.cx));
    tree *dy = sub(y_leaf(), num(arc.cy));
    if (!arc.tilted) {
        f = sub(add(mul(num(n / (2 * m)), compose(treeops::square, tree_ptr(dx)).release()),
                    mul(num(m / (2 * n)), compose(treeops::square, tree_ptr(dy)).release())),
                num(m * n / 2));
        g = vector_of(mul(num(n / m), trees::copy_tree(dx).release()),
                      mul(num(m / n), trees::copy_tree(dy).release()), num(0));
        return;
    }
    // A tilted ellipse: u = c dx + s dy, v = c dy - s dx, so that
    // dF/dx = (N/M) u c - (M/N) v s and dF/dy = (N/M) u s + (M/N) v c.
    const double c = arc.tilt_cos, s = arc.tilt_sin;
    auto u = [&] {
        return add(mul(num(c), trees::copy_tree(dx).release()),
                   mul(num(s), trees::copy_tree(dy).release()));
    };
    auto v = [&] {
        return sub(mul(num(c), trees::copy_tree(dy).release()),
                   mul(num(s), trees::copy_tree(dx).release()));
    };
    f = sub(add(mul(num(n / (2 * m)), compose(treeops::square, tree_ptr(u())).release()),
                mul(num(m / (2 * n)), compose(treeops::square, tree_ptr(v())).release())),
            num(m * n / 2));
    g = vector_of(sub(mul(num(n * c / m), u()), mul(num(m * s / n), v())),
                  add(mul(num(n * s / m), u()), mul(num(m * c / n), v())), num(0));
    trees::destroy_tree(dx);
    trees::destroy_tree(dy);
}

// A leaf that the evaluator answers from the edge's spline segment.
tree *spline_leaf(treeops code, const edgerec &edge) {
    tree *leaf = new tree(code, int16_t(0));
    const spline_segment *segment = &edge.spline;
    leaf->words[0] = reinterpret_cast<intptr_t>(segment);
    return leaf;
}

// Simplified in the context, then classified with the context's mode word cleared.
void finish(modifier &context, tree_ptr &slot) {
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, slot, &changed);
    context.mode = 0;
    treeclas::classify_value(context, slot.get(), 0);
}

} // namespace

namespace mesher3 {

void face_function(facerec &face, const edgerec &edge, modifier &context) {
    traced trace("mesher3::face_function");
    tree *f = nullptr, *g = nullptr;
    switch (edge.shape) {
    case edgeshape::line:
        line_surface(edge, f, g);
        break;
    case edgeshape::arc:
    case edgeshape::erc:
        arc_surface(edge.arc, f, g);
        // A clockwise arc has its outside on the left of travel.
        if (edge.arc.sweep < 0) {
            f = compose(treeops::negateop, tree_ptr(f)).release();
            g = compose(treeops::negateop, tree_ptr(g)).release();
        }
        break;
    case edgeshape::cubic:
        // The segment's distance is positive on the left of travel and its normal points to
        // the right, the side on which the walls' functions are positive: the distance is
        // turned to agree with its gradient, or the pushes onto the wall would run away from it.
        f = compose(treeops::negateop, tree_ptr(spline_leaf(treeops::cubicf, edge))).release();
        g = spline_leaf(treeops::cubicg, edge);
        break;
    default:
        Thrower::internal_error("Illegal Boundary Shape");
    }
    tree_ptr function(f), gradient(g);
    finish(context, function);
    finish(context, gradient);
    trees::destroy_tree(face.function);
    trees::destroy_tree(face.gradient);
    face.function = function.release();
    face.gradient = gradient.release();
}

} // namespace mesher3
