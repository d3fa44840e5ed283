// Vector and complex values, point arguments, EVAL at another point and the entries that
// evaluate at a given place without an element.
#include <cmath>
#include <cstdio>
#include <utility>

#include "baselib/functions/dcomplex.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/splinesegment.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"

namespace {

// Keeps a node current for error reports while it is evaluated.
struct current_scope {
    // The evaluator is held by reference and the previous node by pointer, so scopes nest with the
    // recursion: each level puts back the node of the level that called it.
    evaluator &e;
    tree *saved;
    // The initialiser reads the old current_node before the body overwrites it. Because the
    // destructor restores it, early returns from the long switches below need no cleanup of their
    // own.
    current_scope(evaluator &owner, tree *node) : e(owner), saved(owner.current_node) {
        e.current_node = node;
    }
    ~current_scope() { e.current_node = saved; }
};

double dot(const dpoint3 &a, const dpoint3 &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Rounds a positive n up to a multiple of step by integer division: with step 8, n = 9 gives 16 /
// 8 * 8 = 16, while n = 8 gives 15 / 8 * 8 = 8.
int32_t rounded(int32_t n, int32_t step) {
    return (n + step - 1) / step * step;
}

} // namespace

// ---- vectors -------------------------------------------------------------------------------

uint8_t evaluator::eval_vector(dpoint3 &out, tree *node) {
    // A null node returns the scalar class and leaves out as the caller passed it. Callers that
    // insist on a vector must therefore compare the returned class, as need_vector does below.
    if (!node) return 0;
    current_scope scope(*this, node);
    // A scalar expression is accepted and becomes the x component with y and z zero, but the class
    // returned is still Scalar, so the caller can tell it from a true vector.
    if (node->value_class == Scalar) {
        out = dpoint3{eval_scalar(node), 0, 0};
        return Scalar;
    }
    if (node->value_class != Vector) illegal_operator(node);
    switch (node->group) {
    case leafop: {
        int32_t number = node->index;
        // A staged parameter has one definition per stage, numbered consecutively from the node's
        // index: index 10 at stage 3 reads number 12. Below stage 1, or without data, the first
        // one is used.
        if (node->is(treeops::stageparam) && data && data->stage >= 1) number += data->stage - 1;
        if (!node->is(treeops::param) && !node->is(treeops::stageparam)) illegal_operator(node);
        // A parameter has no stored vector here. Its definition for the current element's region
        // is evaluated afresh by recursion, with region 0, the global definition, when there is no
        // element.
        return eval_vector(out, definition_tree(number, current ? current->region : 0));
    }
    case unop: {
        tree *child = node->child(1);
        if (!child || child->value_class != Vector) illegal_operator(node);
        // The operand is evaluated straight into out, so the passive case has nothing left to do
        // and negation works in place.
        eval_vector(out, child);
        if (node->is(treeops::negateop)) {
            out = dpoint3{-out.x, -out.y, -out.z};
            return Vector;
        }
        if (node->is(treeops::passive)) return Vector;
        illegal_operator(node);
    }
    case binop: {
        tree *left = node->child(1);
        tree *right = node->child(2);
        uint8_t lc = left ? left->value_class : uint8_t(Scalar);
        uint8_t rc = right ? right->value_class : uint8_t(Scalar);
        if (node->is(treeops::mulop) && lc == Scalar && rc == Vector) {
            // Operands are evaluated left before right here and in the cases below. A shared
            // subexpression may be defined in the left operand and referenced in the right, so
            // swapping the calls could read a slot before it is filled.
            double s = eval_scalar(left);
            eval_vector(out, right);
            out = dpoint3{s * out.x, s * out.y, s * out.z};
            return Vector;
        }
        if ((node->is(treeops::mulop) || node->is(treeops::divop)) && lc == Vector &&
            rc == Scalar) {
            eval_vector(out, left);
            double s = eval_scalar(right);
            // Division is turned into multiplication by the reciprocal, so one line serves both
            // operators: (2, 4, 6) divided by 4 gives s = 0.25 and the result (0.5, 1, 1.5).
            if (node->is(treeops::divop)) s = 1 / s;
            out = dpoint3{out.x * s, out.y * s, out.z * s};
            return Vector;
        }
        if ((node->is(treeops::addop) || node->is(treeops::subop)) && lc == Vector &&
            rc == Vector) {
            eval_vector(out, left);
            // The right operand needs its own storage, since out already holds the left one.
            dpoint3 w;
            eval_vector(w, right);
            if (node->is(treeops::addop))
                out = dpoint3{out.x + w.x, out.y + w.y, out.z + w.z};
            else
                out = dpoint3{out.x - w.x, out.y - w.y, out.z - w.z};
            return Vector;
        }
        illegal_operator(node);
    }
    case vectorop:
        switch (node->code()) {
        case treeops::vector: {
            double c[3] = {0, 0, 0};
            // At most three components are read, and those the node lacks stay zero: a VECTOR with
            // two children gets z = 0. The values are collected in c first, so out changes only
            // when all of them are known.
            for (int32_t i = 1; i <= node->arity && i <= 3; ++i) {
                tree *child = node->child(i);
                if (child && child->value_class != Scalar)
                    Thrower::reader_error(node, "Vector requires scalar components");
                c[i - 1] = eval_scalar(child);
            }
            out = dpoint3{c[0], c[1], c[2]};
            return Vector;
        }
        case treeops::nullvector:
            out = dpoint3();
            return Vector;
        case treeops::unormop:
            // The normal is computed on demand: face_normal() is called only when normal_valid is
            // not set, and the trap is raised only if that fails too. The order of the tests
            // matters, because point must be non-null before it is read.
            if (!point || (!point->normal_valid && !point->face_normal()))
                tree_trap(node, "NORMAL must be Evaluated on a Boundary.");
            out = point->unit_normal;
            return Vector;
        case treeops::vtcomp: {
            if (!point || (!point->normal_valid && !point->face_normal()))
                tree_trap(node, "TANGENTIAL must be Evaluated on a Boundary.");
            tree *child = node->child(1);
            if (!child || child->arity != 3) illegal_operator(node);
            dpoint3 v;
            eval_vector(v, child);
            const dpoint3 &n = point->unit_normal;
            // Removes the part of v along the unit normal, which leaves the part lying in the
            // surface. With v = (3, 4, 0) and n = (0, 1, 0), vn is 4 and the result is (3, 0, 0).
            double vn = dot(v, n);
            out = dpoint3{v.x - vn * n.x, v.y - vn * n.y, v.z - vn * n.z};
            return Vector;
        }
        default:
            illegal_operator(node);
        }
    case weirdop:
        switch (node->code()) {
        case treeops::ifthen: {
            // The history is shifted before the condition is evaluated, which leaves bit 0 clear
            // for the true branch; the other branch sets it once its value is known. Only the
            // chosen branch is evaluated.
            history <<= 1;
            // The condition is the third child; the first and second are the values for true and
            // false.
            if (eval_scalar(node->child(3)) != 0) return eval_vector(out, node->child(1));
            uint8_t code = eval_vector(out, node->child(2));
            history |= 1;
            return code;
        }
        case treeops::subdef: {
            eval_vector(out, node->child(1));
            int32_t n = node->index;
            if (n < 1) illegal_operator(node);
            // Slots are numbered from 1 and the table grows on demand. The second argument is the
            // size rounded up to a multiple of 8, so a Define numbered 9 asks for length 9 with
            // 16.
            if (cse_vectors.length() < n) cse_vectors.resize(n, rounded(n, 8));
            cse_vectors[n] = out;
            return Vector;
        }
        case treeops::subref: {
            int32_t n = node->index;
            // The test only compares the number with the table's length. That the slot holds the
            // value of this evaluation rests on the tree being walked so that the Define comes
            // before its References.
            if (n < 1 || n > cse_vectors.length())
                Thrower::internal_error("CSE reference before its definition");
            out = cse_vectors[n];
            return Vector;
        }
        case treeops::cubicg: {
            // The node carries the address of its spline segment as an integer in words[0]. The
            // segment must therefore stay alive as long as the tree that refers to it.
            const auto *segment = reinterpret_cast<const spline_segment *>(node->words[0]);
            if (!segment || !point) illegal_operator(node);
            out = segment->normal_at(point->global.x, point->global.y);
            return Vector;
        }
        default:
            illegal_operator(node);
        }
    default:
        illegal_operator(node);
    }
}

uint8_t evaluator::vector_value(dpoint3 &out, tree *node) {
    // At depth 0 no evaluation is in progress, so root goes back to null afterwards. In a nested
    // call the outer expression is restored, so that later errors are reported against it again.
    tree *saved = depth == 0 ? nullptr : root;
    root = node;
    uint8_t code = eval_vector(out, node);
    root = saved;
    return code;
}

uint8_t evaluator::vector_at_point3(dpoint3 &out, tree *node, const dpoint3 &p) {
    // Region 0 makes parameters inside the expression resolve to their global definitions.
    place_point(p, 0);
    return vector_value(out, node);
}

// In a line problem a vector is its first component. Its other components are evaluated as
// well: a subexpression shared with the rest of the tree may be defined in one of them.
static double first_component(evaluator &e, tree *operand) {
    // Checks the component that will be returned before anything is evaluated, so the error is
    // raised at the VECTOR node itself.
    if (operand && operand->is(treeops::vector)) {
        tree *first = operand->child(1);
        if (first && first->value_class != Scalar)
            Thrower::reader_error(operand, "Vector requires scalar components");
    }
    dpoint3 v;
    e.eval_vector(v, operand);
    return v.x;
}

// A line's two ends face opposite ways: the normal at the lower end is -x, at the upper +x, so
// that the normals of a closed line sum to zero and the flux out of it is what the divergence
// inside gives.
double evaluator::line_outward() {
    if (!point || (!point->normal_valid && !point->face_normal())) return 1;
    return point->unit_normal.x < 0 ? -1 : 1;
}

double evaluator::eval_vector_function(tree *node) {
    // Without an element the dimension counts as 0, and the function returns 0 without evaluating
    // its operands.
    int32_t d = current ? current->dimension : 0;
    tree *operand = node->child(1);
    treeops op = node->code();
    if (d == 1) {
        switch (op) {
        case treeops::vector:
            return first_component(*this, node);
        case treeops::vdot:
            return first_component(*this, operand) * first_component(*this, node->child(2));
        case treeops::vlength:
        case treeops::vxcomp:
            return first_component(*this, operand);
        case treeops::vncomp:
            return line_outward() * first_component(*this, operand);
        case treeops::vlength2: {
            double x = first_component(*this, operand);
            return x * x;
        }
        default:
            return 0;
        }
    }
    if (d != 2 && d != 3) return 0;
    bool plane = d == 2;
    dpoint3 v;
    dpoint3 w;
    // An operand that is missing or only scalar is refused here, since eval_vector then returns a
    // class other than Vector. The error is placed at the function in the plane and at its operand
    // in space.
    auto need_vector = [&] {
        if (eval_vector(v, operand) != Vector)
            tree_trap(plane ? node : operand, "A Vector Value is required.");
    };
    switch (op) {
    case treeops::vdot:
        eval_vector(v, operand);
        eval_vector(w, node->child(2));
        // In the plane the z components are left out of the sum, whatever the operands hold there.
        // The lengths below follow the same rule.
        return plane ? v.x * w.x + v.y * w.y : dot(v, w);
    case treeops::vcross:
        // This scalar form of the cross product exists only in the plane, where it is the z
        // component: (1, 0) with (0, 1) gives 1, and the reverse order gives -1.
        if (!plane) illegal_operator(node);
        eval_vector(v, operand);
        eval_vector(w, node->child(2));
        return v.x * w.y - v.y * w.x;
    case treeops::vlength:
        need_vector();
        return plane ? std::sqrt(v.x * v.x + v.y * v.y) : std::sqrt(dot(v, v));
    case treeops::vlength2:
        need_vector();
        return plane ? v.x * v.x + v.y * v.y : dot(v, v);
    case treeops::vncomp:
        if (plane) {
            if (!point || (!point->normal_valid && !point->face_normal()))
                tree_trap(node, "NORMAL must be Evaluated on a Boundary.");
        } else {
            // In space two failures are told apart: with no valid normal and face 0 there is no
            // surface to refer to, while a known face whose normal cannot be computed gets the
            // boundary message below.
            if (!point || (!point->normal_valid && point->face == 0))
                Thrower::reader_error(node, "NORMAL() has been called, but it is unclear\nwhat "
                                            "reference surface is intended.");
            if (!point->normal_valid && !point->face_normal())
                tree_trap(node, "NORMAL must be Evaluated on a Boundary.");
        }
        need_vector();
        return plane ? point->unit_normal.x * v.x + point->unit_normal.y * v.y
                     : dot(point->unit_normal, v);
    case treeops::vtcomp:
        // In the plane the result is signed: the component of v along the unit tangent, which
        // edge_tangent() supplies when it is not yet valid.
        if (plane) {
            if (!point || (!point->tangent_valid && !point->edge_tangent()))
                tree_trap(node, "TANGENTIAL must be Evaluated on a Boundary.");
            need_vector();
            return point->unit_tangent.x * v.x + point->unit_tangent.y * v.y;
        }
        // In space an edge is tried first, because only an edge gives a single tangent direction
        // and so a signed component. On a face the code falls through to the length of the
        // projection, which is never negative.
        if (point && (point->tangent_valid || point->edge_tangent())) {
            need_vector();
            return dot(point->unit_tangent, v);
        }
        if (!point || (!point->normal_valid && !point->face_normal()))
            Thrower::reader_error(node, "Tangential is Ambiguous");
        need_vector();
        {
            const dpoint3 &n = point->unit_normal;
            double vn = dot(v, n);
            dpoint3 t{v.x - vn * n.x, v.y - vn * n.y, v.z - vn * n.z};
            return t.magnitude();
        }
    case treeops::vxcomp:
    case treeops::vycomp:
    case treeops::vzcomp: {
        int32_t k = op == treeops::vxcomp ? 1 : op == treeops::vycomp ? 2 : 3;
        if (k == 3 && plane) illegal_operator(node);
        // The component of a written-out VECTOR is read straight from its child, without building
        // the vector. A component beyond those given is 0, so the third of a two-component VECTOR
        // is 0 in space.
        if (operand && operand->is(treeops::vector))
            return operand->arity >= k ? eval_scalar(operand->child(k)) : 0;
        eval_vector(v, operand);
        return k == 1 ? v.x : k == 2 ? v.y : v.z;
    }
    default:
        illegal_operator(node);
    }
}

// ---- complex values ------------------------------------------------------------------------

uint8_t evaluator::eval_complex(double out[2], tree *node) {
    // Unlike eval_vector, this does not promote a scalar expression. Mixed operations must
    // therefore send their scalar operand to eval_scalar, as the binary cases below do.
    if (!node || node->value_class != Complex) illegal_operator(node);
    current_scope scope(*this, node);
    auto result = [&](dcomplex z) {
        out[0] = z.re;
        out[1] = z.im;
        return uint8_t(Complex);
    };
    // Each operand gets its own buffer, so evaluating the second cannot overwrite the first and
    // out is written only when the result is complete.
    auto complex_of = [&](tree *child) {
        double z[2];
        eval_complex(z, child);
        return dcomplex{z[0], z[1]};
    };
    // The braces matter: C++ evaluates a braced list from left to right, so a subexpression
    // defined in the real part is ready when the imaginary part refers to it. Plain function
    // arguments would give no such order.
    auto pair_of = [&](tree *a, tree *b) { return dcomplex{eval_scalar(a), eval_scalar(b)}; };
    switch (node->group) {
    case unop: {
        tree *child = node->child(1);
        if (!child || child->value_class != Complex) illegal_operator(node);
        dcomplex z = complex_of(child);
        if (node->is(treeops::negateop)) return result({-z.re, -z.im});
        // From (x + iy) squared: 3 + 4i gives 9 - 16 = -7 and 2 * 3 * 4 = 24.
        if (node->is(treeops::square)) return result({z.re * z.re - z.im * z.im, 2 * z.re * z.im});
        if (node->is(treeops::passive)) return result(z);
        illegal_operator(node);
    }
    case binop: {
        tree *left = node->child(1);
        tree *right = node->child(2);
        uint8_t lc = left ? left->value_class : uint8_t(Scalar);
        uint8_t rc = right ? right->value_class : uint8_t(Scalar);
        treeops op = node->code();
        bool arithmetic = op == treeops::addop || op == treeops::subop || op == treeops::mulop ||
                          op == treeops::divop;
        if (!arithmetic) illegal_operator(node);
        if (lc == Complex && rc == Scalar) {
            dcomplex z = complex_of(left);
            double b = eval_scalar(right);
            switch (op) {
            case treeops::addop:
                return result({z.re + b, z.im});
            case treeops::subop:
                return result({z.re - b, z.im});
            case treeops::mulop:
                return result({z.re * b, z.im * b});
            default:
                return result({z.re / b, z.im / b});
            }
        }
        if (lc == Scalar && rc == Complex) {
            double a = eval_scalar(left);
            dcomplex z = complex_of(right);
            switch (op) {
            case treeops::addop:
                return result({a + z.re, z.im});
            case treeops::subop:
                // Subtracting from a real number also flips the sign of the imaginary part, unlike
                // the case with the complex operand on the left.
                return result({a - z.re, -z.im});
            case treeops::mulop:
                return result({a * z.re, a * z.im});
            default: {
                // Dividing a real number by z multiplies by the conjugate over the squared
                // modulus: 10 / (3 + 4i) has m = 25 and gives 1.2 - 1.6i.
                double m = z.re * z.re + z.im * z.im;
                return result({a * z.re / m, -a * z.im / m});
            }
            }
        }
        if (lc == Complex && rc == Complex) {
            dcomplex a = complex_of(left);
            dcomplex b = complex_of(right);
            switch (op) {
            case treeops::addop:
                return result(a += b);
            case treeops::subop:
                return result(a -= b);
            case treeops::mulop:
                return result(a *= b);
            default:
                return result(a /= b);
            }
        }
        illegal_operator(node);
    }
    case complexop:
        switch (node->code()) {
        case treeops::complex0:
            return result({0, 0});
        case treeops::complexval:
            return result(pair_of(node->child(1), node->child(2)));
        case treeops::cexpf:
            return result(dcomplex_exp(complex_of(node->child(1))));
        case treeops::cexpf2:
            // The forms with two children take the real and imaginary parts as separate scalar
            // expressions; the forms with one child take a complex expression. The same holds for
            // the logarithm and the square root below.
            return result(dcomplex_exp(pair_of(node->child(1), node->child(2))));
        case treeops::conjg: {
            dcomplex z = complex_of(node->child(1));
            return result({z.re, -z.im});
        }
        case treeops::clogf:
            return result(dcomplex_log(complex_of(node->child(1))));
        case treeops::clog2:
            return result(dcomplex_log(pair_of(node->child(1), node->child(2))));
        case treeops::csqrtf:
            return result(dcomplex_sqrt(complex_of(node->child(1))));
        case treeops::csqrtf2:
            return result(dcomplex_sqrt(pair_of(node->child(1), node->child(2))));
        default:
            illegal_operator(node);
        }
    case weirdop:
        switch (node->code()) {
        case treeops::ifthen: {
            history <<= 1;
            if (eval_scalar(node->child(3)) != 0) return eval_complex(out, node->child(1));
            eval_complex(out, node->child(2));
            history |= 1;
            return Complex;
        }
        case treeops::subdef: {
            eval_complex(out, node->child(1));
            int32_t n = node->index;
            if (n < 1) illegal_operator(node);
            if (cse_vectors.length() < n) cse_vectors.resize(n, rounded(n, 8));
            // Complex values share the table of the vector subexpressions, with the parts in x and
            // y. A number must therefore belong to one kind only, or one Define would overwrite
            // the other's value.
            cse_vectors[n] = dpoint3{out[0], out[1], 0};
            return Complex;
        }
        case treeops::subref: {
            int32_t n = node->index;
            if (n < 1 || n > cse_vectors.length())
                Thrower::internal_error("CSE reference before its definition");
            out[0] = cse_vectors[n].x;
            out[1] = cse_vectors[n].y;
            return Complex;
        }
        default:
            illegal_operator(node);
        }
    default:
        illegal_operator(node);
    }
}

uint8_t evaluator::complex_value(double out[2], tree *node) {
    tree *saved = depth == 0 ? nullptr : root;
    root = node;
    uint8_t code = eval_complex(out, node);
    root = saved;
    return code;
}

// ---- points --------------------------------------------------------------------------------

void evaluator::eval_point(dpoint3 &out, tree *node, int32_t k) {
    // Only the first k coordinates are evaluated: with k = 2 the third child is not touched and z
    // is 0.
    if (node && node->is(treeops::pointval)) {
        out.x = eval_scalar(node->child(1));
        out.y = k >= 2 ? eval_scalar(node->child(2)) : 0;
        out.z = k == 3 ? eval_scalar(node->child(3)) : 0;
        return;
    }
    if (node && node->is(treeops::param)) {
        // The mesh's own point is preferred to the definition. Point numbers start at 1, so 0
        // stands for no such point and leads on to the definition below.
        int32_t at = data && data->mesh ? point_number(node->index) : 0;
        if (at > 0 && at <= data->mesh->points.length()) {
            out = data->mesh->points[at];
            return;
        }
        // A point named in DEFINITIONS that the mesh does not hold: where its definition says.
        if (tree *definition = point_definition(node->index)) {
            eval_point(out, definition, k);
            return;
        }
    }
    Thrower::reader_error(node, "Coordinate Point Expected");
}

void evaluator::place_point(const dpoint3 &p, int32_t region) {
    // Without a set-up element the evaluator falls back on its private point and element, which
    // then stay bound for later calls. Without data the basis is 0.
    if (!point || !current) {
        own_point_.set_element(own_element_);
        own_element_.set_basis(data ? data->basis : 0);
        point = &own_point_;
        current = &own_element_;
    }
    // When an element was already set up, its point is moved and its region replaced, and nothing
    // here puts them back. A caller that still needs the old place must restore it.
    point->global = p;
    current->region = region;
}

double evaluator::value_at_point(tree *node, double x, double y) {
    place_point(dpoint3{x, y, 0}, 0);
    return value(node);
}

double evaluator::value_at_point3(tree *node, const dpoint3 &p) {
    place_point(p, 0);
    return value(node);
}

double evaluator::value_in_region(tree *node, const dpoint3 &p, int32_t region) {
    place_point(p, region);
    return value(node);
}

void evaluator::eval_errlims() {
    if (!data) return;
    // A parameter number of 0 means that the limit has no parameter. All three values are computed
    // before any is stored in data.
    double limit = data->errlim_param ? param_value(data->errlim_param) : data->default_errlim;
    double spatial = data->xerrlim_param ? param_value(data->xerrlim_param) : 0;
    double temporal = data->terrlim_param ? param_value(data->terrlim_param) : 0;
    data->errlim = limit;
    // A spatial or temporal limit that is zero or negative falls back to the general one: with
    // limit 0.002, spatial 0 and temporal 0.01, xerrlim becomes 0.002 and terrlim 0.01.
    data->xerrlim = spatial > 0 ? spatial : limit;
    data->terrlim = temporal > 0 ? temporal : limit;
}

namespace treeval {

double evalat(evaluator &caller, tree *node) {
    traced trace("treeval::evalat");
    trvnTLS *tls = current_context()->tls;
    if (!tls) Thrower::internal_error("EVAL outside a solver thread");
    evaluator &ev = tls->evaluators[3];
    element &work_element = tls->elements[3];
    locator &work_point = tls->locators[3];
    // The fourth evaluator is reused from call to call, so it is bound again only when the caller
    // works on other data.
    if (caller.data && ev.data != caller.data) ev.bind_data(*caller.data);
    // The values of the caller's moment: its solution (a trial one while the solver iterates,
    // a stored step in a history), its time derivatives and its time.
    ev.solution = caller.solution;
    ev.time_deriv = caller.time_deriv;
    ev.time = caller.time;
    coremesh *mesh = caller.data ? caller.data->mesh : nullptr;
    if (mesh) {
        // The finder must refer to this mesh before find_cell runs below. The relaxed store makes
        // the write itself atomic but orders no other memory accesses around it.
        mesh->finder.mesh.store(mesh, std::memory_order_relaxed);
        work_element.set_basis(mesh->basis);
        ev.setup(work_element, work_point, *mesh);
    } else {
        work_point.set_element(work_element);
        work_element.set_basis(caller.data ? caller.data->basis : 0);
        // With no mesh there is no cell to supply a region, so the global definitions, region 0,
        // apply.
        work_element.region = 0;
        ev.point = &work_point;
        ev.current = &work_element;
    }
    dpoint3 at;
    // The caller evaluates the coordinates, so they may depend on the caller's own place, element
    // and region rather than on the point being set up here.
    caller.eval_point(at, node->child(2), 3);
    // The target must be in place before the search, which is handed only the locator and looks
    // for the cell at its global position.
    work_point.global = at;
    // The search loads the cell that holds the point; for a point outside, the cell where it
    // stopped, whose values are extended to the point: beyond the search's tolerance the user
    // is told.
    if (mesh && mesh->NCELLS > 0 && finder::find_cell(mesh->finder, work_point, 0.1) < 0 &&
        caller.problem)
        caller.problem->note_outside("EVAL", node->where, at.x, at.y, at.z);
    // The expression as formulated in the compartment of the cell found, whose definitions
    // hold at the point; without a cell, or a record, as it was formulated where it stands.
    tree *expression = node->child(1);
    if (const formulas *f = caller.data ? caller.data->formulation : nullptr)
        if (tree *there = f->evals.tree_for(node->index, work_element.region)) expression = there;
    // Restores the earlier apart_for in its destructor, so the mark is removed however the
    // function is left. While it is set, a SUM's index read in the expression is refused with a
    // message for EVAL.
    struct apart {
        evaluator &e;
        const char *before;
        ~apart() { e.apart_for = before; }
    } calling{ev, std::exchange(ev.apart_for, "EVAL")};
    // This calls eval_scalar rather than value, so the expression is not recorded as the root of
    // the fourth evaluator.
    return ev.eval_scalar(expression);
}

} // namespace treeval
