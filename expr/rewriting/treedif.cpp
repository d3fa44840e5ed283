/*
 * Builds symbolic derivatives of expression trees. differ sends a tree through rule, which picks a
 * rule by operator group; the rules differentiate copies of the operands through d, which calls
 * differ again, and every result is simplified on the way out. One selector says what to
 * differentiate by: 1 to 3 for the directions, 4 for time, and -k for variable k.
 * differ_tree_in_place works the other way round and carries out the derivative nodes already
 * written in a tree. Because script errors can be thrown at any depth, partial results stay in
 * owning pointers until they are attached.
 */
#include "expr/rewriting/treedif.h"

#include <cmath>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/formulation/formulas.h"
#include "expr/records/evalrec.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/evaluation/fitservices.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treesimp.h"
#include "expr/rewriting/vecops.h"

namespace {

// log10(f) is ln(f) / ln(10), so its derivative is the logarithm's times this; the constant after
// it is the factor in the derivative of erf.
const double inverse_ln10 = 1 / std::log(10.0);
const double two_over_root_pi = 2 / std::sqrt(M_PI);
// The slope factor of the smooth fuzz function, as evaluation uses it.
constexpr double fuzz_slope = 3.00864232;

// Gives a built node the source place of the node it derives from, so that later errors point into
// the script. Without an origin it keeps the place it was made with.
tree *placed(tree *node, const tree *origin) {
    if (origin) node->where = origin->where;
    return node;
}
tree *constant(double v, const tree *origin) {
    return placed(new tree(v), origin);
}
tree *copy(const tree *node) {
    return trees::copy_tree(node).release();
}
// The builders take their operands over. A subtree that is still in use elsewhere must therefore
// be passed as a copy, while the origin is only read.
tree *op1(treeops op, tree *a, const tree *origin) {
    return placed(compose(op, tree_ptr(a)).release(), origin);
}
tree *op2(treeops op, tree *a, tree *b, const tree *origin) {
    return placed(compose(op, tree_ptr(a), tree_ptr(b)).release(), origin);
}
tree *mul(tree *a, tree *b, const tree *o) {
    return op2(treeops::mulop, a, b, o);
}
tree *quot(tree *a, tree *b, const tree *o) {
    return op2(treeops::divop, a, b, o);
}
tree *plus(tree *a, tree *b, const tree *o) {
    return op2(treeops::addop, a, b, o);
}
tree *minus(tree *a, tree *b, const tree *o) {
    return op2(treeops::subop, a, b, o);
}
tree *conditional(tree *condition, tree *then, tree *otherwise, const tree *o) {
    tree *n = placed(new tree(treeops::ifthen, int16_t(0)), o);
    // The condition sits in slot 3, behind the two values.
    n->child(3) = condition;
    n->child(1) = then;
    n->child(2) = otherwise;
    return n;
}
// A node like the given one (operator, index, slots, classes) over new children.
tree *like(const tree *node, tree *a, tree *b = nullptr, tree *c = nullptr) {
    tree *n = trees::clone_node(node).release();
    // Only slots the operator has are filled, so the operands passed must fit its arity. Slots not
    // given are set to empty.
    if (n->arity >= 1) n->child(1) = a;
    if (n->arity >= 2) n->child(2) = b;
    if (n->arity >= 3) n->child(3) = c;
    return n;
}

// The EVAL record of the derivative of record `record`; 0 (the derivative computed as it
// stands) where the expression has none or the analysis takes no records.
int32_t derivative_record(modifier &context, int32_t record, int32_t selector) {
    if (!context.formulation || !context.formulation->evals.open) return 0;
    evalvector &records = context.formulation->evals;
    // Records count from 1, so the 0 returned for an unrecorded expression leads to 0 again when
    // it is differentiated once more.
    if (record < 1 || record > records.count()) return 0;
    return records.derivative(record, selector);
}

[[noreturn]] void cannot(tree *node) {
    Thrower::reader_error(node, "Can't Differentiate This Function");
}

// The derivative of a subtree, built from a copy; an empty operand counts as zero.
tree *d(modifier &context, const tree *f, int32_t selector, const tree *origin) {
    // An explicit zero lets the rules combine results without testing for empty ones. The copy is
    // needed because differ consumes what it is given.
    if (!f) return constant(0, origin);
    return treedif::differ(context, tree_ptr(copy(f)), selector).release();
}

bool global_variable(modifier &context, int32_t v) {
    return context.problem && context.problem->global_variable(v);
}
uint8_t basis_selector(modifier &context) {
    return context.problem ? context.problem->basis_selector() : uint8_t(0);
}

tree *basis_leaf(modifier &context, const tree *origin) {
    tree *b = placed(new tree(treeops::febasis, int16_t(basis_selector(context))), origin);
    return b;
}

tree *recorded(const tree *node, int32_t selector) {
    // The copy is owned while the derivative is entered, since add_derivative throws when no slot
    // is free.
    tree_ptr r(copy(node));
    treedif::add_derivative(r.get(), selector);
    return r.release();
}

// The derivative of a variable leaf. By a direction or time it is the same leaf with the selector
// entered in its slots; by a variable's values it is that variable's basis function, or zero if
// the leaf belongs to another variable.
tree *variable_leaf(modifier &context, tree *node, int32_t selector) {
    if (selector == 0) return constant(0, node);
    if (selector > 0) {
        // A global variable has no spatial variation, so only its time derivative remains.
        if (global_variable(context, node->index) && selector != 4) return constant(0, node);
        return recorded(node, selector);
    }
    const int32_t k = -selector;
    if (node->index != k) return constant(0, node);
    // A global variable is a single value without a basis function, so its derivative by itself is
    // 1.
    if (global_variable(context, k)) return constant(1, node);
    // The clone keeps the derivative slots, so the x derivative of a variable turns into the x
    // derivative of its basis function.
    tree *b = trees::clone_node(node).release();
    trees::set_op(b, treeops::febasis);
    b->index = basis_selector(context);
    b->name = node->name;
    // The leaf was a rate or a jump and not the plain value, so the basis function gets a matching
    // extra factor.
    if (node->is(treeops::vardot))
        return mul(b, placed(new tree(treeops::dotwate, int16_t(0)), node), node);
    if (node->is(treeops::jump))
        return mul(b, placed(new tree(treeops::jump1, int16_t(k)), node), node);
    return b;
}

bool integrals_differentiable(modifier &context, int32_t record) {
    if (!context.problem) return false;
    fit_services &fits = context.problem->fitting();
    return fits.differentiate_integrals() && fits.fit_applies(record, context.compartment);
}

// Only a derivative by a variable is allowed. Besides returning a leaf it has a side effect: the
// derivative of the VAL's definition is built, RHS-classified and handed to the fitting services
// under the same index and variable.
tree *val_rule(modifier &context, tree *node, int32_t selector) {
    if (selector >= 0)
        Thrower::reader_error(node, "VAL cannot be differentiated.\nUse EVAL or embed the "
                                    "derivative in the VAL argument.");
    const int32_t k = -selector;
    if (const tree *definition = context.fit_tree(node->index, 0)) {
        tree_ptr derivative(treedif::differ(context, tree_ptr(copy(definition)), selector));
        treeclas::classify_rhs(context, derivative.get());
        if (context.problem)
            context.problem->fitting().store_val_derivative(node->index, context.compartment, k,
                                                            derivative.release());
    }
    // The leaf stays a VAL; slot 4 marks by which variable it was differentiated.
    tree *r = copy(node);
    r->slot(4) = static_cast<uint8_t>(k);
    return r;
}

tree *leaf_rule(modifier &context, tree *node, int32_t selector) {
    switch (node->code()) {
    case treeops::undef:
    case treeops::realzero:
    case treeops::realval:
    case treeops::stageval:
    case treeops::voljac:
    case treeops::lambda:
    case treeops::treestring:
    case treeops::jelem:
    case treeops::cellsize:
    case treeops::unormx:
    case treeops::unormy:
    case treeops::unormz:
    case treeops::arrayref:
    case treeops::matrixref:
    case treeops::globalmin:
    case treeops::globalmax:
    case treeops::minspot:
    case treeops::maxspot:
    case treeops::sumvar:
        return constant(0, node);
    case treeops::xcoord:
    case treeops::ycoord:
    case treeops::zcoord:
    case treeops::tcoord:
        // Relies on the four coordinate opcodes following one another: ycoord is one past xcoord,
        // so it matches selector 1 + 1 = 2, and tcoord matches 4.
        return constant(selector == node->op - opcode(treeops::xcoord) + 1 ? 1 : 0, node);
    case treeops::varble:
    case treeops::vardot:
    case treeops::jump:
    case treeops::eigvec:
        return variable_leaf(context, node, selector);
    case treeops::febasis:
        // A basis function appears only after a derivative by a variable, and a second one of that
        // kind has no rule.
        if (selector <= 0) Thrower::internal_error("BASIS.U");
        return recorded(node, selector);
    case treeops::param:
    case treeops::stageparam:
        trees::illegal_operator(node);
    case treeops::tableval:
        return treedif::differ_table(context, node, selector).release();
    case treeops::xferval:
        // These values can be differentiated in space only; by time or by a variable they count as
        // constants.
        if (selector <= 0 || selector == 4) return constant(0, node);
        return recorded(node, selector);
    case treeops::fitfun:
    case treeops::SAVE:
    case treeops::LUMP:
        // Unlike the transferred values above, these accept time as well; by a variable they are
        // constants.
        if (selector <= 0) return constant(0, node);
        return recorded(node, selector);
    case treeops::valop:
        return val_rule(context, node, selector);
    case treeops::volint:
    case treeops::surfint:
    case treeops::bdryint: {
        // The derivative moves under the integral sign: the leaf becomes an integral node over the
        // derivative of its definition. Where the fitting services do not allow that, or there is
        // no definition, the integral counts as a constant.
        const tree *definition = integrals_differentiable(context, node->index)
                                     ? context.fit_tree(node->index, 0)
                                     : nullptr;
        if (!definition) return constant(0, node);
        tree_ptr inner(d(context, definition, selector, node));
        tree *r =
            placed(new tree(node->is(treeops::volint) ? treeops::integral : treeops::bintegral,
                            int16_t(node->index)),
                   node);
        r->child(1) = inner.release();
        return r;
    }
    case treeops::timeint: {
        // The time derivative of a time integral is its integrand; by anything else the integral
        // is constant.
        const tree *integrand = selector == 4 ? context.fit_tree(node->index, 0) : nullptr;
        return integrand ? copy(integrand) : constant(0, node);
    }
    default:
        cannot(node);
    }
}

// One-operand rules.
tree *unary_rule(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    // Called by the rules that need it and not once at the top. The delegated rules differentiate
    // f themselves, and the piecewise constant ones then accept an operand that has no derivative
    // of its own.
    auto derivative = [&] { return d(context, f, selector, node); };
    switch (node->code()) {
    case treeops::negateop:
        return op1(treeops::negateop, derivative(), node);
    case treeops::intpower:
        return treedif::differ_intpower(context, node, selector).release();
    case treeops::square: {
        // The derivative is built before the copy of f, so that nothing is left without an owner
        // if it fails. The other rules keep the same order.
        tree_ptr fd(derivative());
        return mul(constant(2, node), mul(copy(f), fd.release(), node), node);
    }
    case treeops::sqrt:
        return treedif::differ_sqrt(context, node, selector).release();
    case treeops::abs: {
        tree_ptr fd(derivative());
        // sign(f) * f', which takes the slope of the side f is on.
        return mul(op1(treeops::signop, copy(f), node), fd.release(), node);
    }
    case treeops::asinop:
        return treedif::differ_asin(context, node, selector).release();
    case treeops::acosop:
        // differ_asin reads only the operand and not the operator, so it serves the arccosine with
        // the sign reversed.
        return op1(treeops::negateop, treedif::differ_asin(context, node, selector).release(),
                   node);
    case treeops::atanop: {
        tree_ptr fd(derivative());
        return quot(fd.release(),
                    plus(constant(1, node), op1(treeops::square, copy(f), node), node), node);
    }
    case treeops::besjop:
    case treeops::besyop:
    case treeops::besiop:
    case treeops::beskop:
        return treedif::differ_bes(context, node, selector).release();
    case treeops::cosop: {
        tree_ptr fd(derivative());
        return mul(op1(treeops::negateop, op1(treeops::sinop, copy(f), node), node), fd.release(),
                   node);
    }
    case treeops::coshop:
    case treeops::sinop:
    case treeops::sinhop:
    case treeops::expop: {
        tree_ptr fd(derivative());
        // These four have derivatives without a change of sign; the cosine above has its own case
        // because of the minus.
        const treeops outer = node->is(treeops::coshop)   ? treeops::sinhop
                              : node->is(treeops::sinop)  ? treeops::cosop
                              : node->is(treeops::sinhop) ? treeops::coshop
                                                          : treeops::expop;
        return mul(op1(outer, copy(f), node), fd.release(), node);
    }
    case treeops::tanop:
    case treeops::tanhop:
        return treedif::differ_tan(context, node, selector).release();
    case treeops::erfop:
        return treedif::differ_erf(context, node, selector).release();
    case treeops::erfcop:
        return op1(treeops::negateop, treedif::differ_erf(context, node, selector).release(), node);
    case treeops::logop:
        return treedif::differ_ln(context, node, selector).release();
    case treeops::log10op:
        // differ_ln looks only at the operand, so it returns the natural logarithm's derivative
        // here, which is then rescaled.
        return mul(constant(inverse_ln10, node),
                   treedif::differ_ln(context, node, selector).release(), node);
    case treeops::recipop: {
        tree_ptr fd(derivative());
        return op1(treeops::negateop, quot(fd.release(), op1(treeops::square, copy(f), node), node),
                   node);
    }
    // Piecewise constant: a logical negation too, whose value is 0 or 1 whatever the slope of
    // its operand.
    case treeops::signop:
    case treeops::ustepf:
    case treeops::arrayix:
    case treeops::bxposop:
    case treeops::byposop:
    case treeops::bzposop:
    case treeops::lognot:
        return constant(0, node);
    case treeops::passive:
        // By a variable a passive expression counts as constant, so its dependence on the unknowns
        // does not enter the derivative. By space or time it is differentiated as usual and stays
        // passive.
        if (selector <= 0) return constant(0, node);
        return like(node, derivative());
    case treeops::gamma:
    case treeops::eifun:
    case treeops::expint: {
        // An operand without a class is classified on the spot. There is no rule for these
        // functions, so only a constant argument is accepted, with derivative 0.
        const uint8_t c = f ? (f->rhs_class ? f->rhs_class : treeclas::classify_rhs(context, f))
                            : uint8_t(Constex);
        if (c == Constex) return constant(0, node);
        cannot(node);
    }
    case treeops::fuzzop:
        return treedif::differ_fuzz(context, node, selector).release();
    default:
        cannot(node);
    }
}

tree *binary_rule(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    tree *g = node->child(2);
    switch (node->code()) {
    case treeops::addop:
    case treeops::subop: {
        // The first derivative is held by its owner while the second is built, because either can
        // end in a script error.
        tree_ptr fd(d(context, f, selector, node));
        tree_ptr gd(d(context, g, selector, node));
        return op2(node->code(), fd.release(), gd.release(), node);
    }
    case treeops::mulop: {
        tree_ptr fd(d(context, f, selector, node));
        tree_ptr gd(d(context, g, selector, node));
        // f g' + f' g, with the operands on their original sides.
        tree *left = mul(copy(f), gd.release(), node);
        return plus(left, mul(fd.release(), copy(g), node), node);
    }
    case treeops::divop: {
        tree_ptr fd(d(context, f, selector, node));
        tree_ptr gd(d(context, g, selector, node));
        tree *left = quot(fd.release(), copy(g), node);
        // f'/g - g' (f / g^2): for 1/x this gives 0/x - 1 * (1 / x^2).
        tree *right =
            mul(gd.release(), quot(copy(f), op1(treeops::square, copy(g), node), node), node);
        return minus(left, right, node);
    }
    case treeops::modop:
        return d(context, f, selector, node);
    case treeops::powerop:
        return treedif::differ_power(context, node, selector).release();
    case treeops::atan2op: {
        tree_ptr fd(d(context, f, selector, node));
        tree_ptr gd(d(context, g, selector, node));
        // (f' g - f g') / (f^2 + g^2), the derivative of the angle whose sine side is f and whose
        // cosine side is g.
        tree *top = minus(mul(fd.release(), copy(g), node), mul(copy(f), gd.release(), node), node);
        return quot(
            top,
            plus(op1(treeops::square, copy(f), node), op1(treeops::square, copy(g), node), node),
            node);
    }
    case treeops::minop:
    case treeops::maxop: {
        tree_ptr fd(d(context, f, selector, node));
        tree_ptr gd(d(context, g, selector, node));
        // The result follows the operand that is in force: min(f, g) gives f' where f < g and g'
        // elsewhere. The tests are strict, so at equality the slope of g is taken.
        const treeops test = node->is(treeops::minop) ? treeops::ltnop : treeops::gtrop;
        return conditional(op2(test, copy(f), copy(g), node), fd.release(), gd.release(), node);
    }
    case treeops::urampf: {
        // 0 left of the ramp, f / (f - g) on it, 1 beyond
        tree *ramp = quot(copy(f), minus(copy(f), copy(g), node), node);
        tree_ptr slope(treedif::differ(context, tree_ptr(ramp), selector));
        tree *inner = conditional(op2(treeops::ltnop, copy(g), constant(0, node), node),
                                  slope.release(), constant(0, node), node);
        return conditional(op2(treeops::ltnop, copy(f), constant(0, node), node), constant(0, node),
                           inner, node);
    }
    case treeops::upulsef:
        return constant(0, node);
    default:
        cannot(node);
    }
}

// The derivative by a variable's nodal values leaves the variable's basis function where the
// variable stood. DIFF(f, u) asks for the derivative by u's value at the point instead, in
// which that basis function stands for 1 (the value's own derivative) and its spatial
// derivatives for 0 (those of u vary independently of u's value).
void basis_by_value(tree *&slot) {
    if (!slot) return;
    if (slot->is(treeops::febasis)) {
        // Slots 1 to 3 hold directions. In u * dx(u) the derivative is u * dx(b) + b * dx(u) with
        // basis function b; putting 0 for dx(b) and 1 for b leaves dx(u).
        const bool spatial = slot->slot(1) || slot->slot(2) || slot->slot(3);
        // Built before the leaf is destroyed, because it copies the leaf's place.
        tree *unit = constant(spatial ? 0 : 1, slot);
        trees::destroy_tree(slot);
        slot = unit;
        return;
    }
    for (int i = 1; i <= slot->arity && i <= 3; ++i)
        basis_by_value(slot->child(i));
}

// Differentiates an operand by the directions and variable a deriv node carries, then by the
// selector (0 for none).
tree *along_slots(modifier &context, const tree *node, int32_t selector) {
    tree *t = copy(node->child(1));
    if (!t) return constant(0, node);
    // Each differ consumes t and returns its replacement, so t is the only tree to look after.
    // Directions come first, then the variable, then the caller's selector.
    for (int s = 3; s >= 1; --s)
        if (node->slot(s)) t = treedif::differ(context, tree_ptr(t), node->slot(s)).release();
    if (node->slot(4)) {
        // Slot 4 holds a positive variable number, which becomes the negative selector that differ
        // expects.
        tree_ptr by_value = treedif::differ(context, tree_ptr(t), -int32_t(node->slot(4)));
        rewrite_owned(by_value, [](tree *&root) { basis_by_value(root); });
        // Replacing basis functions by 0 and 1 leaves products and sums with constants, which are
        // folded here before the next step.
        uint8_t changed = 0;
        treesimp::simplify_in_place(context, by_value, &changed);
        t = by_value.release();
    }
    if (selector) t = treedif::differ(context, tree_ptr(t), selector).release();
    return t;
}

tree *complex_rule(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    switch (node->code()) {
    case treeops::complex0:
        return copy(node);
    case treeops::complexval: {
        tree_ptr fd(d(context, f, selector, node));
        tree_ptr gd(d(context, node->child(2), selector, node));
        // Real and imaginary part are differentiated separately and go into a node of the same
        // kind.
        return like(node, fd.release(), gd.release());
    }
    case treeops::realpart:
    case treeops::imagpart:
    case treeops::conjg:
        return like(node, d(context, f, selector, node));
    case treeops::cexpf2:
        return treedif::differ_cexp(context, node, selector).release();
    case treeops::cabsf:
        return treedif::differ_vlength(context, node, selector).release();
    case treeops::cabs2: {
        // |a + ib| of the two parts a and b: (a a' + b b') / |a + ib|
        tree *a = f;
        tree *b = node->child(2);
        // The copy of the node in the denominator is the absolute value itself, so no root has to
        // be built.
        tree_ptr ad(d(context, a, selector, node));
        tree_ptr bd(d(context, b, selector, node));
        tree *first = mul(copy(a), ad.release(), node);
        tree *sum = plus(first, mul(copy(b), bd.release(), node), node);
        return quot(sum, copy(node), node);
    }
    case treeops::cargf: {
        if (!f || !f->is(treeops::complexval)) cannot(node);
        // The angle of a + ib is atan2(b, a), so the imaginary part, child 2, goes first. This
        // needs both parts in view; other operands are refused.
        tree *angle = op2(treeops::atan2op, copy(f->child(2)), copy(f->child(1)), node);
        return treedif::differ(context, tree_ptr(angle), selector).release();
    }
    case treeops::csqrtf: {
        if (!f || !f->is(treeops::complexval)) cannot(node);
        tree_ptr root(copy(node));
        uint8_t changed = 0;
        // The root has no rule of its own. Simplifying a copy has to turn it into an explicit
        // complex value, whose two parts can then be differentiated; if it does not, the function
        // is refused.
        treesimp::simplify_in_place(context, root, &changed);
        if (!changed || !root.get()->is(treeops::complexval)) cannot(node);
        tree_ptr re(d(context, root.get()->child(1), selector, node));
        tree_ptr im(d(context, root.get()->child(2), selector, node));
        return like(root.get(), re.release(), im.release());
    }
    default:
        cannot(node);
    }
}

tree *vector_rule(modifier &context, tree *node, int32_t selector) {
    switch (node->code()) {
    case treeops::nullvector:
        return copy(node);
    case treeops::vector: {
        // By a variable the components are independent of the coordinate system and are handled
        // one at a time, with missing ones left missing. By a direction the metric adds terms, so
        // dervec does the work.
        if (selector < 1) {
            tree_ptr r(like(node, nullptr));
            r.get()->arity = node->arity;
            for (int i = 1; i <= node->arity && i <= 3; ++i)
                if (node->child(i)) r.get()->child(i) = d(context, node->child(i), selector, node);
            return r.release();
        }
        // The metric's derivative of a vector leaves derivatives of its components behind.
        tree_ptr r = treesimp::dervec(context, tree_ptr(copy(node)), selector);
        treedif::differ_tree_in_place(context, r);
        return r.release();
    }
    case treeops::vdot:
    case treeops::vcross: {
        tree *u = node->child(1);
        tree *v = node->child(2);
        tree_ptr ud(d(context, u, selector, node));
        tree_ptr vd(d(context, v, selector, node));
        // The product rule keeps u on the left in both terms, because a cross product changes sign
        // when its operands are exchanged.
        tree *left = like(node, copy(u), vd.release());
        return plus(left, like(node, ud.release(), copy(v)), node);
    }
    case treeops::vlength:
    case treeops::vlength2:
        return treedif::differ_vlength(context, node, selector).release();
    case treeops::vxcomp:
    case treeops::vycomp:
    case treeops::vzcomp:
    case treeops::vncomp:
    case treeops::vtcomp:
        return like(node, d(context, node->child(1), selector, node));
    case treeops::unormop:
        // The unit normal is treated as constant, so its derivative is the zero vector.
        return placed(new tree(treeops::nullvector, int16_t(0)), node);
    default:
        cannot(node);
    }
}

tree *weird_rule(modifier &context, tree *node, int32_t selector) {
    switch (node->code()) {
    case treeops::ifthen: {
        tree_ptr fd(d(context, node->child(1), selector, node));
        tree_ptr gd(d(context, node->child(2), selector, node));
        // Both branches are differentiated and the condition is copied as it stands; a step at the
        // switching point leaves no term.
        return like(node, fd.release(), gd.release(), copy(node->child(3)));
    }
    case treeops::swageif:
    case treeops::rampif:
        return treedif::differ_switch(context, node, selector).release();
    case treeops::pointval:
    case treeops::nodexyz:
        return constant(0, node);
    case treeops::evalop: {
        // the derivative first: a copy made before it would be lost when it fails
        if (selector <= 0) return constant(0, node);
        tree_ptr fd(d(context, node->child(1), selector, node));
        // Only the first operand is differentiated; the second is carried over, and the index is
        // replaced by the record that belongs to the derivative.
        tree *r = like(node, fd.release(), copy(node->child(2)));
        r->index = derivative_record(context, node->index, selector);
        return r;
    }
    case treeops::sumop: {
        // Child 3 is the term being summed. Children 1 and 2 are copied unchanged, and the
        // derivative of the sum is the sum of the derivatives.
        tree_ptr fd(d(context, node->child(3), selector, node));
        return like(node, copy(node->child(1)), copy(node->child(2)), fd.release());
    }
    case treeops::kkkxyz: {
        tree_ptr r(like(node, nullptr));
        // The three directional parts are differentiated separately, and an empty one stays empty,
        // meaning zero.
        for (int i = 1; i <= 3; ++i)
            if (node->child(i)) r.get()->child(i) = d(context, node->child(i), selector, node);
        return r.release();
    }
    default:
        cannot(node);
    }
}

// Chooses the rule by operator group. The node is only read by the caller's side of the bargain:
// results are built from copies and new nodes, so differ can free the given tree afterwards.
tree *rule(modifier &context, tree *node, int32_t selector) {
    switch (node->group) {
    case leafop:
        return leaf_rule(context, node, selector);
    case unop:
        return unary_rule(context, node, selector);
    case binop:
        return binary_rule(context, node, selector);
    case integrop:
        // Integration is linear, so the derivative goes under the integral and the node itself is
        // repeated.
        return like(node, d(context, node->child(1), selector, node));
    case derivop:
        if (!node->is(treeops::deriv)) cannot(node);
        // The derivative already written in the node is carried out first, then the new one is
        // taken of the result.
        return along_slots(context, node, selector);
    case complexop:
        return complex_rule(context, node, selector);
    case vectorop:
        return vector_rule(context, node, selector);
    case weirdop:
        return weird_rule(context, node, selector);
    default:
        cannot(node);
    }
}

} // namespace

namespace treedif {

tree_ptr differ(modifier &context, tree_ptr given, int32_t selector) {
    traced trace("treedif::differ");
    tree *node = given.get();
    // An empty tree means zero, so a zero node comes back and callers can rely on a result.
    if (!node) return tree_ptr(new tree(treeops::realzero, int16_t(0)));
    // The given tree is still owned here and is freed on return or when the rule throws.
    tree_ptr result(rule(context, node, selector));
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, result, &changed);
    return result;
}

void differ_in_place(modifier &context, tree *&slot, int32_t selector) {
    // Works on a copy, so if differentiation fails the slot still holds its tree. It is destroyed
    // only once the result exists.
    tree *result = differ(context, tree_ptr(copy(slot)), selector).release();
    trees::destroy_tree(slot);
    slot = result;
}

void differ_tree_in_place(modifier &context, tree *&slot) {
    tree *node = slot;
    if (!node) return;
    // A derivative whose operand is a fargop is left standing; the other derivative nodes are
    // replaced by their results.
    if (node->is(treeops::deriv) && !(node->child(1) && node->child(1)->is(treeops::fargop))) {
        tree *result = along_slots(context, node, 0);
        trees::destroy_tree(slot);
        // The old node is gone, so node has to follow the slot; the loop below then searches the
        // new tree.
        slot = node = result;
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        differ_tree_in_place(context, node->child(i));
}

void differ_in_place(modifier &context, tree_ptr &slot, int32_t selector) {
    rewrite_owned(slot, [&](tree *&node) { differ_in_place(context, node, selector); });
}

void differ_tree_in_place(modifier &context, tree_ptr &slot) {
    rewrite_owned(slot, [&](tree *&node) { differ_tree_in_place(context, node); });
}

tree_ptr differ_tree(modifier &context, tree_ptr node) {
    traced trace("treedif::differ_tree");
    differ_tree_in_place(context, node);
    return node;
}

// Enters a derivative in a leaf's slots: slot 4 holds one variable, slots 1 to 3 hold directions
// or time in the order taken. A leaf with slots (1, 0, 0) differentiated by 2 gets (1, 2, 0).
void add_derivative(tree *node, int32_t selector) {
    if (selector < 0) {
        // A second derivative by a variable has no slot, and unlike a fourth direction it is
        // reported as an internal error.
        if (node->slot(4)) Thrower::internal_error("TOO MANY DERIVATIVES");
        node->slot(4) = static_cast<uint8_t>(-selector);
        return;
    }
    for (int s = 1; s <= 3; ++s) {
        if (node->slot(s)) continue;
        node->slot(s) = static_cast<uint8_t>(selector);
        return;
    }
    // A fourth direction comes from what the script wrote (a derivative of a definition that
    // already holds three, in an integral or a constraint): an error at the leaf's place.
    Thrower::reader_error(node, "TOO MANY DERIVATIVES");
}

tree_ptr differ_arg(modifier &context, int32_t code, int32_t selector, const textlocator &where) {
    // Lives on the stack only to carry the place into the helpers, which read it and do not keep
    // it.
    tree origin(treeops::undef, where);
    // Codes above 100 name a parameter by its number plus 100. Its definition is differentiated as
    // an expression, after copy_params has worked on the copy.
    if (code > 100) {
        const tree *definition = context.param_tree(code - 100);
        if (!definition) return tree_ptr(constant(0, &origin));
        tree_ptr t(copy(definition));
        t = treemods::copy_params(context, std::move(t));
        t = differ(context, std::move(t), selector);
        uint8_t changed = 0;
        treesimp::simplify_in_place(context, t, &changed);
        // Derivative nodes that remain in the result are carried out too, and a second
        // simplification folds what that leaves.
        differ_tree_in_place(context, t);
        treesimp::simplify_in_place(context, t, &changed);
        return t;
    }
    // Codes 1 to 4 are the coordinates and time, numbered like the selectors, so the derivative is
    // 1 for the matching one.
    if (selector >= 1) return tree_ptr(constant(code == selector ? 1 : 0, &origin));
    // Variables follow the four coordinates: for variable 2 the selector is -2 and the code 4 + 2
    // = 6.
    if (selector < 0 && code == 4 - selector) {
        if (global_variable(context, -selector)) return tree_ptr(constant(1, &origin));
        return tree_ptr(basis_leaf(context, &origin));
    }
    return tree_ptr(constant(0, &origin));
}

tree_ptr differ_table(modifier &context, tree *node, int32_t selector) {
    // Tables interpolate linearly: a second derivative is 0.
    if (node->slot(2)) return tree_ptr(constant(0, node));
    const tablerec *table = context.params ? context.params->table_list.at(node->index) : nullptr;
    // Without arguments a table is a constant.
    if (!table || !table->axes[0]) return tree_ptr(constant(0, node));
    tree_ptr sum;
    // The chain rule: for each argument in use, the table's derivative along that axis times the
    // derivative of the argument.
    for (int k = 1; k <= 3; ++k) {
        const int32_t code = table->axes[k - 1];
        if (!code) continue;
        tree_ptr argument(differ_arg(context, code, selector, node->where));
        tree *partial = copy(node);
        // On a table the slots hold axis numbers and not directions. The first free one is used; a
        // table with slot 2 filled has already returned above.
        partial->slot(partial->slot(1) ? 2 : 1) = static_cast<uint8_t>(k);
        tree *term = mul(partial, argument.release(), node);
        // The first term starts the sum. The first axis is known to be in use from the test above,
        // so the sum is not empty at the end.
        sum.reset(sum.get() ? plus(sum.release(), term, node) : term);
    }
    return sum;
}

// Returns three components whatever the dimension of the problem; an empty f gives zeros.
tree_ptr gradient3(modifier &context, const tree *f) {
    tree_ptr v(placed(new tree(treeops::vector, int16_t(0)), f));
    for (int i = 1; i <= 3; ++i)
        v.get()->child(i) = d(context, f, i, f);
    // The new vector has no classes yet, so both are set here before it is handed out.
    treeclas::classify_rhs(context, v.get());
    treeclas::classify_value(context, v.get(), 0);
    return v;
}

tree_ptr hessian3(modifier &context, const tree *v) {
    // Reads v as a gradient (a, b) and returns the three different second derivatives (da/dx,
    // da/dy, db/dy); db/dx is left out because it equals da/dy for a gradient. Missing components
    // count as zero.
    const tree *a = v ? v->child(1) : nullptr;
    const tree *b = v && v->arity >= 2 ? v->child(2) : nullptr;
    tree_ptr h(placed(new tree(treeops::vector, int16_t(0)), v));
    h.get()->child(1) = d(context, a, 1, v);
    h.get()->child(2) = d(context, a, 2, v);
    h.get()->child(3) = d(context, b, 2, v);
    treeclas::classify_rhs(context, h.get());
    treeclas::classify_value(context, h.get(), 0);
    return h;
}

// g f^(g-1) f', with f^g ln(f) g' when the exponent varies: at f = 0 with a constant g >= 1
// this has a value, where the quotient form f^g (f' g) / f divides by zero.
tree_ptr differ_power(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    tree *g = node->child(2);
    const uint8_t gclass = g ? g->rhs_class : uint8_t(Constex);
    // By space or time any exponent that is not constant can vary, by a variable only one
    // containing unknowns. The exponent's class must be up to date, or the second term is left
    // out; an empty exponent counts as constant.
    const bool varies = selector > 0 ? gclass != Constex : selector < 0 && gclass == Varex;
    tree_ptr fd(d(context, f, selector, node));
    tree_ptr gd(varies ? d(context, g, selector, node) : nullptr);
    tree *lowered = op2(treeops::powerop, copy(f), minus(copy(g), constant(1, node), node), node);
    tree_ptr result(mul(copy(g), mul(lowered, fd.release(), node), node));
    // The term with ln(f) is added only if g' is not zero, so a constant exponent does not bring
    // in a logarithm that is undefined for f <= 0.
    if (gd.get() && !gd.get()->is(treeops::realzero)) {
        tree *term = mul(op2(treeops::powerop, copy(f), copy(g), node),
                         mul(op1(treeops::logop, copy(f), node), gd.release(), node), node);
        result.reset(plus(result.release(), term, node));
    }
    return result;
}

tree_ptr differ_intpower(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    const int32_t n = node->index;
    // Small exponents are built in their simplest form: 0 gives zero, 1 gives f', 2 uses f itself
    // and 3 a square. From there on the power node is repeated with n - 1, so n = 5 gives 5 * (f^4
    // * f').
    if (n == 0) return tree_ptr(constant(0, node));
    tree_ptr fd(d(context, f, selector, node));
    if (n == 1) return fd;
    tree *power;
    if (n == 2) {
        power = copy(f);
    } else if (n == 3) {
        power = op1(treeops::square, copy(f), node);
    } else {
        power = like(node, copy(f));
        power->index = n - 1;
    }
    return tree_ptr(mul(constant(n, node), mul(power, fd.release(), node), node));
}

// Z_n' = (n / x) Z_n - Z_(n+1) for J, Y and K; I_n' = (n / x) I_n + I_(n+1).
tree_ptr differ_bes(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    tree_ptr fd(d(context, f, selector, node));
    const int32_t n = node->index;
    // The order of the function is kept in the index, so a copy with n + 1 is the next function of
    // the same kind.
    tree *next = copy(node);
    next->index = n + 1;
    // At n = 0 this term has the value zero away from f = 0, which leaves -J1(f) f' for J0.
    tree *scaled = mul(quot(constant(n, node), copy(f), node), copy(node), node);
    tree *slope = node->is(treeops::besiop) ? plus(scaled, next, node) : minus(scaled, next, node);
    return tree_ptr(mul(fd.release(), slope, node));
}

tree_ptr differ_cexp(modifier &context, tree *node, int32_t selector) {
    tree_ptr re(d(context, node->child(1), selector, node));
    tree_ptr im(d(context, node->child(2), selector, node));
    tree *inner = placed(new tree(treeops::complexval, int16_t(0)), node);
    inner->child(1) = re.release();
    inner->child(2) = im.release();
    // The exponential is its own derivative, multiplied by the derivative of the exponent, which
    // is put together as a complex value of its two parts.
    return tree_ptr(mul(copy(node), inner, node));
}

tree_ptr differ_erf(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    tree_ptr fd(d(context, f, selector, node));
    // The bell curve exp(-f^2), which the constant and f' complete to the derivative of erf. The
    // operator of the node is not read, so erfc uses this too.
    tree *bell = op1(treeops::expop,
                     op1(treeops::negateop, op1(treeops::square, copy(f), node), node), node);
    return tree_ptr(mul(fd.release(), mul(constant(two_over_root_pi, node), bell, node), node));
}

tree_ptr differ_ln(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    tree_ptr fd(d(context, f, selector, node));
    return tree_ptr(mul(op1(treeops::recipop, copy(f), node), fd.release(), node));
}

tree_ptr differ_asin(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    tree_ptr fd(d(context, f, selector, node));
    // f' / sqrt(1 - f^2), the form for the arcsine.
    tree *root = op1(treeops::sqrt,
                     minus(constant(1, node), op1(treeops::square, copy(f), node), node), node);
    return tree_ptr(quot(fd.release(), root, node));
}

tree_ptr differ_tan(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    tree_ptr fd(d(context, f, selector, node));
    // tan gives f' / cos(f)^2 and tanh f' / cosh(f)^2, so the two differ only in the function
    // under the square.
    const treeops inner = node->is(treeops::tanhop) ? treeops::coshop : treeops::cosop;
    return tree_ptr(
        quot(fd.release(), op1(treeops::square, op1(inner, copy(f), node), node), node));
}

tree_ptr differ_vlength(modifier &context, tree *node, int32_t selector) {
    tree *v = node->child(1);
    // The components have to be visible, so only an explicit vector or complex value can be
    // differentiated here.
    if (!v || !(v->is(treeops::vector) || v->is(treeops::complexval))) cannot(node);
    tree_ptr sum;
    for (int i = 1; i <= v->arity && i <= 3; ++i) {
        tree *c = v->child(i);
        if (!c) continue;
        tree_ptr cd(d(context, c, selector, node));
        // Sums c c' over the components. For (3x, 4x) by x the sum is 9x + 16x = 25x; the squared
        // length gives twice that, 50x, and the length gives 25x / 5x = 5 for positive x.
        tree *term = mul(copy(c), cd.release(), node);
        sum.reset(sum.get() ? plus(sum.release(), term, node) : term);
    }
    if (!sum.get()) return tree_ptr(constant(0, node));
    const bool squared = node->is(treeops::vlength2);
    if (squared) return tree_ptr(mul(sum.release(), constant(2, node), node));
    return tree_ptr(quot(sum.release(), copy(node), node));
}

tree_ptr differ_sqrt(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    tree_ptr fd(d(context, f, selector, node));
    // 0.5 * (f' / sqrt(f)).
    return tree_ptr(mul(constant(0.5, node),
                        quot(fd.release(), op1(treeops::sqrt, copy(f), node), node), node));
}

// Fuzz 0 clamps to +-0.5, fuzz 1 is a scaled arctangent cut off at |f| = 5; the other
// variants evaluate to 0.
tree_ptr differ_fuzz(modifier &context, tree *node, int32_t selector) {
    tree *f = node->child(1);
    const int32_t n = node->index;
    if (n != 0 && n != 1) return tree_ptr(constant(0, node));
    tree_ptr fd(d(context, f, selector, node));
    tree *then = fd.release();
    // Fuzz 0 keeps the plain slope f' inside its limits. Fuzz 1 divides it by 1 + (fuzz_slope *
    // f)^2, which is 1 at f = 0 and flattens the curve further out.
    if (n == 1)
        then = quot(then,
                    plus(constant(1, node),
                         op1(treeops::square, mul(constant(fuzz_slope, node), copy(f), node), node),
                         node),
                    node);
    // Outside the limit, 0.5 or 5 in absolute value, the function is flat and the derivative 0.
    // The test is strict, so the limit itself counts as outside.
    tree *test = op2(treeops::ltnop, op1(treeops::abs, copy(f), node),
                     constant(n == 0 ? 0.5 : 5, node), node);
    return tree_ptr(conditional(test, then, constant(0, node), node));
}

tree_ptr differ_switch(modifier &context, tree *node, int32_t selector) {
    tree *b1 = node->child(1);
    tree *b2 = node->child(2);
    tree *c3 = node->child(3);
    tree_ptr d1(d(context, b1, selector, node));
    tree_ptr d2(d(context, b2, selector, node));
    tree_ptr d3(d(context, c3, selector, node));
    // The third operand acts as the weight that leads from b1 to b2, so unlike the condition of an
    // ifthen it is differentiated too. The first term blends the two slopes at the same weight.
    tree *blend = like(node, d1.release(), d2.release(), copy(c3));
    // What the moving weight adds, (b2 - b1) times its derivative: with b1 = 0, b2 = 1 and weight
    // w, the blend is zero and the result is w'.
    tree *jump = mul(minus(copy(b2), copy(b1), node), d3.release(), node);
    return tree_ptr(plus(blend, jump, node));
}

} // namespace treedif
