/*
 * Gives the nodes of an expression tree their four classes (value, RHS, time and order), with one
 * recursive walk per class. Each walk dispatches on the node's group, usually derives the class
 * from the children's classes, stores it in the node and returns it. The walks can be called
 * separately, but the order walk reads the RHS class of a derivative's operand, so classify_rhs
 * has to come before classify_order there. A call of a user function is followed into its
 * definition by all four walks, with the arguments' classes held in frames on the shared modifier.
 * An operator or operand pair that a walk rejects goes to an error raiser that does not return.
 */
#include "expr/trees/treeclas.h"

#include <cstdio>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeprint.h"

namespace {

// The same number as BADVALUE, so a table cell of 7 and the class of a missing operand both mean
// that the operation has no result.
constexpr uint8_t undefined = 7;

// VALUE of binary arithmetic: row = class of child 1, column = class of child 2.
constexpr uint8_t add_table[7][7] = {
    {0, 1, 2, 3, 4, 7, 7}, {1, 1, 7, 7, 7, 7, 7}, {2, 7, 2, 7, 7, 7, 7}, {3, 7, 7, 3, 7, 7, 7},
    {4, 7, 7, 7, 4, 7, 7}, {7, 7, 7, 7, 5, 5, 7}, {7, 7, 7, 7, 7, 7, 7},
};
// Operand order matters here: Matrix (4) by Array (3) reads cell [4][3] = 3, an Array, while Array
// by Matrix reads [3][4] = 7 and is rejected. Vector by Vector gives 5, a Tensor.
constexpr uint8_t mul_table[7][7] = {
    {0, 1, 2, 3, 4, 5, 7}, {1, 5, 7, 7, 7, 7, 7}, {2, 7, 2, 7, 4, 5, 7}, {3, 7, 7, 3, 7, 7, 7},
    {4, 7, 7, 3, 4, 7, 7}, {5, 7, 5, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7, 7},
};
// An array by an array divides element by element, as arrays add, subtract and multiply; a
// matrix divides only by a scalar (// solves with one).
constexpr uint8_t div_table[7][7] = {
    {0, 7, 2, 3, 7, 7, 7}, {1, 7, 1, 7, 1, 7, 7}, {2, 7, 2, 7, 7, 7, 7}, {3, 7, 3, 3, 3, 7, 7},
    {4, 7, 7, 7, 7, 7, 7}, {5, 7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7, 7},
};

// RHS merge: row = the class so far, column = the class of the next child.
constexpr uint8_t rhs_general[5][5] = {
    {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, {0, 2, 2, 3, 4}, {0, 3, 3, 3, 3}, {0, 4, 4, 3, 4},
};
// Differs from rhs_general only where Varex (3) meets Lamdex (4): a sum of the two stays Varex, a
// product becomes Lamdex. In both tables row 0 and column 0 are all 0, so one unclassified operand
// leaves the whole result unclassified.
constexpr uint8_t rhs_product[5][5] = {
    {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, {0, 2, 2, 3, 4}, {0, 3, 3, 3, 4}, {0, 4, 4, 4, 4},
};

// A missing operand arrives as BADVALUE (7), one past the last row, so the bounds test must come
// before the table is indexed.
uint8_t lookup7(const uint8_t (&table)[7][7], uint8_t a, uint8_t b) {
    if (a > 6 || b > 6) return undefined;
    return table[a][b];
}

// The listing goes out only when the thread has a debug stream; the error itself is raised by the
// caller in either case.
void print_rejected(tree *node, const char *caption) {
    FILE *debug = current_context()->debug;
    if (debug) trees::print_tree(node, debug, caption);
}

// The classes are passed in rather than read from the children, so the message names exactly the
// pair that the rule refused.
[[noreturn]] void pair_error(tree *node, uint8_t a, uint8_t b) {
    print_rejected(node, "CLASSIFY VALUE REJECTS TREE");
    char text[200];
    snprintf(text, sizeof text, "The %s Operation is undefined for the pair (%s,%s)\n",
             treeop_description(node->op), value_class_name(a), value_class_name(b));
    Thrower::reader_error(node, text);
}

[[noreturn]] void not_scalar(tree *node) {
    print_rejected(node, "RESULT IS NOT SCALAR");
    Thrower::reader_error(node, "RESULT IS NOT SCALAR");
}

// Tests the operator and not the number: a realval node that holds 0.0 does not count as the zero
// leaf.
bool is_zero_leaf(const tree *node) {
    return node && node->is(treeops::realzero);
}

// The frame list of the innermost call with the given identifier, or -1.
int32_t frame_of(const modifier &context, int32_t id) {
    // Searches from the newest frame down, so with nested calls of one function the inner call's
    // arguments win. The identifier is cut to 16 bits because classify_call stores it that way.
    for (int32_t depth = context.call_ids.length(); depth >= 1; --depth)
        if (context.call_ids[depth] == static_cast<uint16_t>(id)) return depth;
    return -1;
}

// The class byte stored for a function argument leaf, or the fallback when no frame holds it.
uint8_t argument_class(const modifier &context, const tree *node, uint8_t fallback) {
    // The index packs the function's identifier above a four-bit argument position. For example,
    // 37 is 2 * 16 + 5: argument 5 of function 2.
    const int32_t id = node->index >> 4;
    const int32_t position = node->index & 15;
    const int32_t depth = frame_of(context, id);
    if (depth < 0) return fallback;
    const bvector &frame = context.call_arg_orders[depth];
    // Positions count from 1. The frame fills while the arguments are being classified, so a
    // position beyond what has been appended so far also takes the fallback.
    if (position < 1 || position > frame.length()) return fallback;
    return frame[position];
}

// The call rule shared by the four classifications: the arguments' classes go into a new
// frame, the function's definition is classified with that frame in force.
template <typename Classify> uint8_t classify_call(modifier &context, tree *node, Classify walk) {
    tree *body = context.param_tree(node->index);
    if (!body) Thrower::internal_error("Missing FPARAM definition");
    // The position in call_ids is also the index of the frame in call_arg_orders, which is how
    // argument_class gets from one to the other. The two lists must therefore grow and shrink
    // together.
    const int32_t depth = context.call_ids.append(static_cast<uint16_t>(node->index));
    context.call_arg_orders.Resize(depth, -1);
    // The frame starts empty, so that the first append below lands at position 1.
    context.call_arg_orders[depth].resize(0, -1);
    // Removes the frame in a destructor, so that it also goes when an error unwinds out of an
    // argument or the body. A frame left behind would be found by later lookups of the same
    // function.
    struct pop_frame {
        modifier &c;
        ~pop_frame() {
            c.call_ids.pop();
            c.call_arg_orders[c.call_arg_orders.count()].resize(0, -1);
            c.call_arg_orders.Resize(c.call_arg_orders.count() - 1, -1);
        }
    } pop{context};
    // Each argchain link holds one argument in child 1 and the next link in child 2. They are
    // appended in that order, so the position in the frame equals the argument number.
    for (tree *link = node->child(1); link && link->is(treeops::argchain); link = link->child(2)) {
        // The class is computed before the frame is indexed, because a nested call inside the
        // argument resizes call_arg_orders. Keep no reference to the frame across the walk.
        uint8_t c = walk(link->child(1));
        context.call_arg_orders[depth].append(c);
    }
    // Arguments may call the same function (f(f(x))); only its body may not.
    definition_guard guard(context, node, node->index);
    // The body's nodes are shared by all calls of the function, so the classes stored in them are
    // those of the latest call. The body has to be walked again for each call: with a body that is
    // just its argument, f(1) and f(u) get different RHS classes.
    return walk(body);
}

// Classifies the definition of a parameter reference with the same classification.
template <typename Classify>
uint8_t classify_definition(modifier &context, tree *node, int32_t index, uint8_t fallback,
                            Classify walk) {
    // With no parameter table, or no definition under this index, the reference takes the fallback
    // class and no error is raised.
    tree *definition = context.params ? context.param_tree(index) : nullptr;
    if (!definition) return fallback;
    definition_guard guard(context, node, index);
    return walk(definition);
}

int32_t staged_index(const modifier &context, const tree *node) {
    // A staged parameter takes consecutive indices, one for each stage: with index 12, mode 1
    // reads 12 and mode 3 reads 14. With a mode below 1 the node's own index is used.
    if (node->is(treeops::stageparam) && context.mode >= 1) return node->index + context.mode - 1;
    return node->index;
}

void check_trace_owner() {
    TBtable *trace = current_context()->trace;
    // A trace table that belongs to another thread slot is only reported; classification goes on
    // afterwards.
    if (!trace || trace->slot == thread_slot()) return;
    Dialog::infomsg("classify_value", "TBTable error in classify_value!");
}

uint8_t value_walk(modifier &context, tree *node, uint8_t basis);

uint8_t value_leaf(modifier &context, tree *node, uint8_t basis) {
    // Passes the basis on into parameter definitions, so that a febasis leaf inside a definition
    // gets the same class as one in the tree itself.
    auto walk = [&](tree *t) { return value_walk(context, t, basis); };
    switch (node->code()) {
    case treeops::varrayref:
    case treeops::arrayref:
        return Array;
    case treeops::matrixref:
        return Matrix;
    case treeops::param:
    case treeops::stageparam:
        return classify_definition(context, node, staged_index(context, node), Scalar, walk);
    case treeops::fargop:
        return argument_class(context, node, Scalar);
    case treeops::febasis:
        return basis;
    default:
        return Scalar;
    }
}

// Both operands are classified before any rule is applied. Cases that break without setting a
// result leave it undefined and end in pair_error, which names the two classes.
uint8_t value_binary(modifier &context, tree *node, uint8_t basis) {
    const uint8_t a = value_walk(context, node->child(1), basis);
    const uint8_t b = value_walk(context, node->child(2), basis);
    uint8_t result = undefined;
    switch (node->code()) {
    case treeops::addop:
    case treeops::subop:
        result = lookup7(add_table, a, b);
        break;
    case treeops::mulop:
        result = lookup7(mul_table, a, b);
        break;
    case treeops::divop:
        result = lookup7(div_table, a, b);
        break;
    case treeops::mulmulop:
        if (a == Matrix && b == Matrix) return Matrix;
        if (a == Matrix && b == Array) return Array;
        if (a == Array && b == Array) return Scalar;
        if (a == Tensor && b == Tensor) return Tensor;
        // Two scalars get a message of their own, as this is an exponentiation written with the
        // wrong operator and not a mismatch of matrix shapes.
        if (a == Scalar && b == Scalar)
            Thrower::reader_error(node, "Version 6 allows only ^ as the exponentiation operator.");
        break;
    case treeops::divdivop:
        if (a == Array && b == Matrix) return Array;
        if (a == Matrix && b == Matrix) return Matrix;
        break;
    case treeops::modop:
    case treeops::powerop:
        if (a != Scalar || b != Scalar) not_scalar(node);
        return Scalar;
    default:
        // Relies on the numeric order of treeops: the codes from atan2op (103) to matrixix (117)
        // all take two scalars and give one. An operator inserted in that range gets this rule
        // without further notice.
        if (node->op >= opcode(treeops::atan2op) && node->op <= opcode(treeops::matrixix)) {
            if (a != Scalar || b != Scalar) not_scalar(node);
            return Scalar;
        }
        trees::illegal_operator(node);
    }
    if (result == undefined) pair_error(node, a, b);
    return result;
}

uint8_t value_complex(modifier &context, tree *node, uint8_t basis) {
    // Has to come before the walk of child 1, since this operator returns without looking at an
    // operand.
    if (node->is(treeops::complex0)) return Complex;
    const uint8_t c = value_walk(context, node->child(1), basis);
    switch (node->code()) {
    case treeops::complexval: {
        const uint8_t e = value_walk(context, node->child(2), basis);
        // Vector parts are accepted as well as scalar ones, and the result is Complex in both
        // cases; the vector shape is not kept in the class.
        if ((c == Scalar || c == Vector) && (e == Scalar || e == Vector)) return Complex;
        break;
    }
    case treeops::cexpf2:
    case treeops::clog2:
    case treeops::csqrtf2:
    case treeops::cargf2:
    case treeops::cabs2: {
        const uint8_t e = value_walk(context, node->child(2), basis);
        if (c != Scalar || e != Scalar) break;
        // These operators take the real and imaginary parts as two separate scalars. Argument and
        // absolute value give a real number, the others a complex one.
        const bool scalar = node->is(treeops::cargf2) || node->is(treeops::cabs2);
        return scalar ? Scalar : Complex;
    }
    case treeops::realpart:
    case treeops::imagpart:
    case treeops::cargf:
    case treeops::cabsf:
        if (c == Complex) return Scalar;
        break;
    case treeops::cexpf:
    case treeops::conjg:
    case treeops::clogf:
    case treeops::csqrtf:
        if (c == Complex) return Complex;
        break;
    default:
        break;
    }
    // Every case that breaks out of the switch because its operand classes do not fit ends here.
    trees::illegal_operator(node);
}

uint8_t value_vector(modifier &context, tree *node, uint8_t basis) {
    if (node->is(treeops::nullvector)) return Vector;
    if (node->is(treeops::unormop)) return Vector;
    const uint8_t c = value_walk(context, node->child(1), basis);
    switch (node->code()) {
    case treeops::vector:
    case treeops::tensor:
        // The components are walked only so that their own value classes get stored; the result
        // depends on the operator alone.
        if (node->arity > 1 && node->child(2)) value_walk(context, node->child(2), basis);
        if (node->arity > 2 && node->child(3)) value_walk(context, node->child(3), basis);
        return node->is(treeops::vector) ? Vector : Tensor;
    case treeops::vdot: {
        const uint8_t e = value_walk(context, node->child(2), basis);
        // A zero leaf classifies as Scalar but may stand for a zero vector as the second operand,
        // so it is tested apart from its class. Vector with zero gives Scalar, Tensor with zero
        // gives Vector.
        const bool zero = is_zero_leaf(node->child(2));
        if (c == Vector && (e == Vector || zero)) return Scalar;
        if (c == Vector && e == Tensor) return Vector;
        if (c == Tensor && e == Tensor) return Tensor;
        if (c == Tensor && (e == Vector || zero)) return Vector;
        if (c != Vector && c != Tensor && zero) return Scalar;
        trees::illegal_operator(node);
    }
    case treeops::vcross: {
        const uint8_t e = value_walk(context, node->child(2), basis);
        // A literal zero on either side is let through with an operand of any class.
        const bool allowed = (c == Vector && e == Vector) || is_zero_leaf(node->child(1)) ||
                             is_zero_leaf(node->child(2));
        if (!allowed) trees::illegal_operator(node);
        // In one or two dimensions the cross product is a single number, the component out of the
        // plane, so it is a Vector only from three dimensions up.
        return context.dimension() > 2 ? Vector : Scalar;
    }
    default:
        // Another range over treeops codes, from vlength (144) to tzzcomp (159): lengths and
        // components are scalars. The operand has been walked, but its class is not tested here.
        if (node->op >= opcode(treeops::vlength) && node->op <= opcode(treeops::tzzcomp))
            return Scalar;
        trees::illegal_operator(node);
    }
}

uint8_t value_weird(modifier &context, tree *node, uint8_t basis) {
    switch (node->code()) {
    case treeops::ifthen:
    case treeops::swageif:
    case treeops::rampif: {
        // Child 3 is the condition and children 1 and 2 are the branches. The condition must be
        // scalar, and the branches must agree exactly: a Scalar beside a Vector is rejected,
        // although the two could be added.
        if (value_walk(context, node->child(3), basis) != Scalar) not_scalar(node);
        const uint8_t a = value_walk(context, node->child(1), basis);
        const uint8_t b = value_walk(context, node->child(2), basis);
        if (a != b) pair_error(node, a, b);
        return a;
    }
    case treeops::pointval:
    case treeops::nodexyz:
    case treeops::cubicf:
        return Scalar;
    case treeops::cubicg:
        return Vector;
    case treeops::sumop:
        // Only child 3 is walked, so this walk leaves the value classes of children 1 and 2 as
        // they were.
        if (value_walk(context, node->child(3), basis) != Scalar) not_scalar(node);
        return Scalar;
    case treeops::evalop:
        if (value_walk(context, node->child(1), basis) != Scalar) not_scalar(node);
        return Scalar;
    case treeops::function:
        // The basis is not handed into a call: a febasis leaf in the arguments or the body counts
        // as Scalar.
        return classify_call(context, node, [&](tree *t) { return value_walk(context, t, 0); });
    default:
        trees::illegal_operator(node);
    }
}

uint8_t value_derivative(modifier &context, tree *node, uint8_t basis) {
    const uint8_t c = value_walk(context, node->child(1), basis);
    switch (node->code()) {
    case treeops::grad:
        // A gradient raises the rank by one, Scalar to Vector and Vector to Tensor; vdiv below
        // lowers it again, Tensor to Vector and Vector to Scalar.
        if (c == Scalar) return Vector;
        if (c == Vector) return Tensor;
        return c;
    case treeops::vcurl:
        return Vector;
    case treeops::vdiv:
        if (c == Vector) return Scalar;
        // In one dimension a divergence is a single number whatever the class of its operand, so
        // this test stands before the Tensor rule.
        if (context.dimension() == 1) return Scalar;
        if (c == Tensor) return Vector;
        return c;
    default:
        return c;
    }
}

uint8_t value_walk(modifier &context, tree *node, uint8_t basis) {
    // There is no node to store a class in. BADVALUE makes a binary parent fail its table lookup
    // and raise.
    if (!node) return BADVALUE;
    uint8_t result;
    switch (node->group) {
    case leafop:
        result = value_leaf(context, node, basis);
        break;
    case unop: {
        const uint8_t c = value_walk(context, node->child(1), basis);
        // An indexed array yields one element, and the square of a vector is its product with
        // itself, so both are Scalar. Other unary operators keep the operand's class.
        if (node->is(treeops::arrayix) || (node->is(treeops::square) && c == Vector))
            result = Scalar;
        else
            result = c;
        break;
    }
    case binop:
        result = value_binary(context, node, basis);
        break;
    case integrop:
        // The operand is walked for the classes stored inside it, while the integral keeps the
        // value class it already carries. Whoever builds the node must set that class; new_node
        // leaves it 0, which is Scalar.
        value_walk(context, node->child(1), basis);
        result = node->value_class;
        break;
    case derivop:
        result = value_derivative(context, node, basis);
        break;
    case complexop:
        result = value_complex(context, node, basis);
        break;
    case vectorop:
        result = value_vector(context, node, basis);
        break;
    case weirdop:
        result = value_weird(context, node, basis);
        break;
    default:
        trees::illegal_operator(node);
    }
    node->value_class = result;
    return result;
}

// ---- RHS

uint8_t rhs_walk(modifier &context, tree *node);

// Reuses a class that is already stored and walks only when it is 0. After a change to a shared
// tree its rhs_class must be cleared, or the old class is returned here.
uint8_t rhs_of(modifier &context, tree *node) {
    if (!node) return NoRHSclass;
    return node->rhs_class ? node->rhs_class : rhs_walk(context, node);
}

// The class of a referenced global record's tree, seen through the coordinates it is
// evaluated at.
uint8_t rhs_record(modifier &context, tree *node, int32_t column) {
    tree *definition = context.fit_tree(node->index, column);
    const uint8_t c = definition ? rhs_of(context, definition) : uint8_t(Constex);
    // The merge makes the result at least Coordex: a constant record (1) merged with 2 gives 2,
    // while Varex (3) and Lamdex (4) stay as they are.
    return treeclas::merge_rhs(c, Coordex);
}

uint8_t rhs_leaf(modifier &context, tree *node) {
    switch (node->code()) {
    // Class 0 spreads through every merge above this leaf, and order_derivative raises when it
    // finds it on an operand.
    case treeops::undef:
        return NoRHSclass;
    case treeops::realzero:
    case treeops::realval:
    case treeops::jump1:
    case treeops::stageval:
    case treeops::treestring:
    case treeops::sumvar:
        return Constex;
    case treeops::xcoord:
    case treeops::ycoord:
    case treeops::zcoord:
    case treeops::tcoord:
    case treeops::febasis:
    case treeops::mode:
    case treeops::deltat:
    case treeops::dotwate:
    case treeops::cellsize:
    case treeops::unormx:
    case treeops::unormy:
    case treeops::unormz:
    case treeops::xferval:
        return Coordex;
    case treeops::varble:
    case treeops::vardot:
    case treeops::jump:
    case treeops::varrayref:
    case treeops::eigvec:
    case treeops::error:
        return Varex;
    case treeops::lambda:
        return Lamdex;
    case treeops::voljac:
        return context.voljac_varies() ? Varex : Coordex;
    case treeops::arrayref:
    case treeops::matrixref:
    case treeops::param:
    case treeops::stageparam: {
        const int32_t index = staged_index(context, node);
        tree *definition = context.params ? context.param_tree(index) : nullptr;
        if (!definition) return Constex;
        // A definition classified earlier is not walked again, so many references to one parameter
        // cost one walk. The guard is needed only when the definition is entered.
        if (definition->rhs_class) return definition->rhs_class;
        definition_guard guard(context, node, index);
        return rhs_walk(context, definition);
    }
    case treeops::fargop:
        return argument_class(context, node, NoRHSclass);
    case treeops::tableval: {
        const tablerec *table =
            context.params ? context.params->table_list.at(node->index) : nullptr;
        uint8_t result = Constex;
        if (!table) return result;
        // The table is as variable as its most variable axis: one Varex axis settles the answer at
        // once, and a Coordex axis lifts it above Constex.
        for (uint16_t code : table->axes) {
            const uint8_t c = treeclas::tableclass(context, code);
            if (c == Varex) return Varex;
            if (c == Coordex) result = Coordex;
        }
        return result;
    }
    case treeops::fitfun:
    case treeops::SAVE:
    case treeops::LUMP:
    case treeops::globalmin:
    case treeops::globalmax:
    case treeops::timemin:
    case treeops::timemax:
    case treeops::volint:
    case treeops::surfint:
    case treeops::bdryint:
    case treeops::timeint:
    case treeops::minspot:
    case treeops::maxspot:
    case treeops::jelem:
        return rhs_record(context, node, 0);
    case treeops::valop:
        // Slot 4 holds a variable number here and not a direction, and it picks the column of the
        // record.
        return rhs_record(context, node, node->slot(4));
    default:
        trees::illegal_operator(node);
    }
}

// Children 1..3 as present, merged into the node.
uint8_t rhs_merge_children(modifier &context, tree *node) {
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (node->child(i)) rhs_walk(context, node->child(i));
    // Reads the classes the loop has just stored in the children, so the walk must come first. It
    // writes the node's class, which is then returned.
    treeclas::classmerge_rhs(node);
    return node->rhs_class;
}

uint8_t rhs_child(modifier &context, tree *node) {
    return node->child(1) ? rhs_walk(context, node->child(1)) : uint8_t(Constex);
}

uint8_t rhs_weird(modifier &context, tree *node) {
    switch (node->code()) {
    case treeops::ifthen:
    case treeops::swageif:
    case treeops::rampif:
    case treeops::sumop:
        // The condition, or the summand of a sum, takes part in the merge like the other two
        // children: a condition that depends on a variable makes the whole node Varex even when
        // both branches are constant.
        rhs_walk(context, node->child(3));
        rhs_walk(context, node->child(1));
        rhs_walk(context, node->child(2));
        treeclas::classmerge_rhs(node);
        return node->rhs_class;
    case treeops::pointval:
    case treeops::nodexyz:
        return Coordex;
    case treeops::evalop:
    case treeops::subdef:
        return rhs_child(context, node);
    case treeops::subref:
        // Takes the class its target already has, so a shared subexpression is not walked again
        // for each reference to it.
        return node->child(1) ? rhs_of(context, node->child(1)) : uint8_t(Constex);
    case treeops::function:
        return classify_call(context, node, [&](tree *t) { return rhs_walk(context, t); });
    default:
        trees::illegal_operator(node);
    }
}

uint8_t rhs_walk(modifier &context, tree *node) {
    if (!node) return NoRHSclass;
    uint8_t result;
    switch (node->group) {
    case leafop:
        result = rhs_leaf(context, node);
        break;
    case unop:
    case derivop:
        result = rhs_child(context, node);
        break;
    case binop:
        result = rhs_merge_children(context, node);
        break;
    case integrop:
        // An integral is never less than Coordex once its operand is classified: the integral of a
        // constant merges 1 with 2 and gives 2.
        result = treeclas::merge_rhs(rhs_child(context, node), Coordex);
        break;
    case complexop:
        if (node->is(treeops::complex0))
            result = Constex;
        else if (node->arity >= 2)
            result = rhs_merge_children(context, node);
        else
            result = rhs_child(context, node);
        break;
    case vectorop:
        if (node->is(treeops::nullvector))
            result = Constex;
        else if (node->is(treeops::unormop))
            result = Coordex;
        else if (node->op >= opcode(treeops::vxcomp) && node->op <= opcode(treeops::vzcomp))
            result = treeclas::vcompclass(context, node);
        else if (node->op >= opcode(treeops::txxcomp) && node->op <= opcode(treeops::tzzcomp))
            result = treeclas::tcompclass(context, node);
        else
            result = rhs_merge_children(context, node);
        break;
    case weirdop:
        result = rhs_weird(context, node);
        break;
    default:
        trees::illegal_operator(node);
    }
    node->rhs_class = result;
    return result;
}

// ---- TIME

uint8_t time_walk(modifier &context, tree *node, bool time);

// Stops at the arity as well as at count, because child slots beyond the arity may hold numbers or
// references that are not trees to walk.
uint8_t time_children(modifier &context, tree *node, int count) {
    for (int i = 1; i <= count && i <= node->arity; ++i)
        if (node->child(i)) time_walk(context, node->child(i), false);
    treeclas::classmerge_time(node);
    return node->time_class;
}

uint8_t time_child(modifier &context, tree *node) {
    return node->child(1) ? time_walk(context, node->child(1), false) : uint8_t(Spacex);
}

// The flag reaches only the node the caller passes in; the recursive calls give false. A tcoord is
// therefore Timex only when it is the whole tree and the caller asked for it, while a lambda is
// Timex at any depth.
uint8_t time_walk(modifier &context, tree *node, bool time) {
    if (!node) return Spacex;
    uint8_t result;
    switch (node->group) {
    case leafop:
        if (node->is(treeops::tcoord))
            result = time ? Timex : Spacex;
        else if (node->is(treeops::lambda))
            result = Timex;
        else
            result = Spacex;
        break;
    case unop:
        result = time_child(context, node);
        break;
    case derivop:
        result = time_child(context, node);
        // Direction 4 is t, so a time derivative is Timex whatever its operand is.
        if (node->slot(1) == 4) result = Timex;
        break;
    case binop:
        result = time_children(context, node, 2);
        break;
    case complexop:
        if (node->is(treeops::complex0))
            result = Spacex;
        else if (node->arity >= 2)
            result = time_children(context, node, 2);
        else
            result = time_child(context, node);
        break;
    case vectorop:
        if (node->arity == 0)
            result = Spacex; // the null vector and the unit normal have no operand
        else
            result = time_children(context, node, 3);
        break;
    case weirdop:
        switch (node->code()) {
        case treeops::ifthen:
        case treeops::swageif:
        case treeops::rampif:
            // Only the two branches are walked. For the condition the merge sees the time class
            // already stored in its node, where 0 counts as not Timex.
            time_walk(context, node->child(1), false);
            time_walk(context, node->child(2), false);
            treeclas::classmerge_time(node);
            result = node->time_class;
            break;
        case treeops::sumop:
            result = time_children(context, node, 3);
            break;
        case treeops::pointval:
        case treeops::nodexyz:
        // A value taken at given points counts as Spacex without a look at the operands, whose
        // time classes are left untouched.
        case treeops::evalop:
            result = Spacex;
            break;
        case treeops::function:
            result =
                classify_call(context, node, [&](tree *t) { return time_walk(context, t, false); });
            break;
        default:
            trees::illegal_operator(node);
        }
        break;
    default: // integrals included
        trees::illegal_operator(node);
    }
    node->time_class = result;
    return result;
}

// ---- ORDER

uint8_t order_walk(modifier &context, tree *node);

// The highest filled slot gives the order, so the slots must be filled from 1 upwards. A variable
// with slots 1 and 2 set is Order2.
uint8_t order_of_slots(const tree *node) {
    if (node->slot(3)) return Order3;
    if (node->slot(2)) return Order2;
    if (node->slot(1)) return Order1;
    return Order0;
}

uint8_t order_children(modifier &context, tree *node) {
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (node->child(i)) order_walk(context, node->child(i));
    treeclas::classmerge_order(node);
    return node->order_class;
}

uint8_t order_child(modifier &context, tree *node) {
    return node->child(1) ? order_walk(context, node->child(1)) : uint8_t(Order0);
}

uint8_t order_derivative(modifier &context, tree *node) {
    tree *operand = node->child(1);
    const uint8_t c = order_child(context, node);
    const uint8_t rhs = operand ? operand->rhs_class : uint8_t(Constex);
    // Class 0 means that the operand has had no RHS classification, or that it contains something
    // unclassifiable. Without that class it is not known whether the derivative counts, so this
    // raises.
    if (rhs == NoRHSclass) Thrower::reader_error(node, "UNCLASSIFIABLE EXPRESSION");
    // Only derivatives of expressions in the variables raise the order; a derivative of a constant
    // or of a coordinate function keeps its operand's order.
    if (rhs != Varex) return c;
    // Adds the number of directions to the operand's class, and 1 when the slots are empty, as the
    // operator then still differentiates. An Order1 operand (2) with slots 1 and 2 filled gives 4,
    // Order3; an Order2 operand (3) gives 5 and is held at 4.
    int32_t raised = c + 1;
    if (node->slot(3))
        raised = c + 3;
    else if (node->slot(1) && node->slot(2))
        raised = c + 2;
    // Third order and above are one class: a fourth derivative is no order the merges know,
    // and beside a lower-order term it would pass for no derivative at all.
    return static_cast<uint8_t>(raised > Order3 ? Order3 : raised);
}

uint8_t order_walk(modifier &context, tree *node) {
    if (!node) return Order0;
    uint8_t result;
    switch (node->group) {
    case leafop:
        switch (node->code()) {
        case treeops::varble:
        case treeops::vardot:
        case treeops::varrayref:
        case treeops::eigvec:
        case treeops::param:
        case treeops::stageparam:
            result = order_of_slots(node);
            break;
        case treeops::jump:
            result = Order1;
            break;
        case treeops::fargop:
            // Without a frame the argument's order is unknown. The merges treat NoORDERclass like
            // Order0.
            result = argument_class(context, node, NoORDERclass);
            break;
        default:
            result = Order0;
            break;
        }
        break;
    case unop:
        result = order_child(context, node);
        break;
    case derivop:
        result = order_derivative(context, node);
        break;
    case binop:
        result = order_children(context, node);
        break;
    case complexop:
        if (node->is(treeops::complex0))
            result = Order0;
        else if (node->arity >= 2)
            result = order_children(context, node);
        else
            result = order_child(context, node);
        break;
    case vectorop:
        if (node->arity == 0)
            result = Order0; // the null vector and the unit normal have no operand to read
        else if (node->arity == 1)
            result = order_child(context, node);
        else
            result = order_children(context, node);
        break;
    case weirdop:
        switch (node->code()) {
        case treeops::ifthen:
        case treeops::swageif:
        case treeops::rampif:
            order_walk(context, node->child(3));
            order_walk(context, node->child(1));
            order_walk(context, node->child(2));
            treeclas::classmerge_order(node);
            result = node->order_class;
            break;
        case treeops::sumop:
            // The order of a sum is that of its summand; children 1 and 2 are not walked for
            // order.
            result = order_walk(context, node->child(3));
            break;
        case treeops::evalop:
            result = Order0;
            break;
        case treeops::function:
            result = classify_call(context, node, [&](tree *t) { return order_walk(context, t); });
            break;
        default:
            trees::illegal_operator(node);
        }
        break;
    default: // integrals included
        trees::illegal_operator(node);
    }
    node->order_class = result;
    return result;
}

// Compares from the top down. Any class other than Order1 to Order3, which includes NoORDERclass
// and BADORDER, falls through to Order0, so a merge never returns an unclassified order.
uint8_t highest_order(uint8_t a, uint8_t b) {
    for (uint8_t o : {uint8_t(Order3), uint8_t(Order2), uint8_t(Order1)})
        if (a == o || b == o) return o;
    return Order0;
}

} // namespace

namespace treeclas {

// BADRHS (5) lies outside the table and comes back as NoRHSclass, which then spreads through
// further merges.
uint8_t merge_rhs(uint8_t a, uint8_t b) {
    if (a > 4 || b > 4) return NoRHSclass;
    return rhs_general[a][b];
}

uint8_t merge_rhs_product(uint8_t a, uint8_t b) {
    if (a > 4 || b > 4) return NoRHSclass;
    return rhs_product[a][b];
}

// basis is the value class that febasis leaves take, so the caller chooses whether basis functions
// count as scalars or, for example, vectors.
uint8_t classify_value(modifier &context, tree *node, uint8_t basis) {
    traced trace("treeclas::classify_value");
    check_trace_owner();
    return value_walk(context, node, basis);
}

uint8_t classify_rhs(modifier &context, tree *node) {
    return rhs_walk(context, node);
}

uint8_t classify_time(modifier &context, tree *node, bool time) {
    return time_walk(context, node, time);
}

// Run classify_rhs on the same tree first if it contains derivative operators; order_derivative
// raises when the operand has no RHS class.
uint8_t classify_order(modifier &context, tree *node) {
    return order_walk(context, node);
}

void classmerge_rhs(tree *node) {
    // An empty operand counts as zero, a constant.
    uint8_t c = node->child(1) ? node->child(1)->rhs_class : uint8_t(Constex);
    if (node->arity > 1 && node->child(2)) {
        const uint8_t next = node->child(2)->rhs_class;
        // Only mulop uses the product table: u * lambda gives Lamdex, while u + lambda gives
        // Varex.
        c = node->is(treeops::mulop) ? merge_rhs_product(c, next) : merge_rhs(c, next);
    }
    if (node->arity > 2 && node->child(3)) c = merge_rhs(c, node->child(3)->rhs_class);
    node->rhs_class = c;
}

// With two or three operands one Timex is enough, and anything else, unclassified children
// included, becomes Spacex. With a single operand its class is copied unchanged, even when it is
// 0.
void classmerge_time(tree *node) {
    auto time_of = [](const tree *t) { return t ? t->time_class : uint8_t(Spacex); };
    uint8_t c = time_of(node->child(1));
    if (node->arity > 1) c = (c == Timex || time_of(node->child(2)) == Timex) ? Timex : Spacex;
    if (node->arity == 3) c = (c == Timex || time_of(node->child(3)) == Timex) ? Timex : Spacex;
    node->time_class = c;
}

// Slot 2 is read whatever the arity, so it must hold a tree or null. This is why the order walk
// sends nodes with one operand through order_child instead.
void classmerge_order(tree *node) {
    auto order_of = [](const tree *t) { return t ? t->order_class : uint8_t(NoORDERclass); };
    uint8_t c = highest_order(order_of(node->child(1)), order_of(node->child(2)));
    if (node->arity > 2) c = highest_order(c, order_of(node->child(3)));
    node->order_class = c;
}

// Axis codes share one number range: 0 is a constant, 1 to 3 are coordinates, 4 to 100 are
// variables, and anything above 100 is a parameter.
uint8_t tableclass(modifier &context, int32_t code) {
    if (code == 0) return Constex;
    if (code <= 3) return Coordex;
    if (code <= 100) return Varex;
    // Code 105 means parameter 5. An index beyond the parameter count, or one without a
    // definition, counts as a constant.
    const int32_t index = code - 100;
    tree *definition =
        context.params && index <= context.params->count ? context.param_tree(index) : nullptr;
    return definition ? rhs_of(context, definition) : uint8_t(Constex);
}

uint8_t vcompclass(modifier &context, tree *node) {
    tree *operand = node->child(1);
    if (operand && operand->is(treeops::vector) &&
        (node->is(treeops::vycomp) || node->is(treeops::vzcomp))) {
        // For a literal vector only the component asked for decides the class: the y component of
        // a vector (u, 1) is Constex although the vector holds a variable. The other components
        // are not walked here.
        const int i = node->is(treeops::vycomp) ? 2 : 3;
        tree *component = operand->arity >= i ? operand->child(i) : nullptr;
        if (!component)
            Thrower::reader_error(operand, i == 2 ? "Illegal Y-Component" : "Illegal Z-Component");
        const uint8_t c = rhs_walk(context, component);
        // The vector node takes the class of this one component, so its stored class reflects the
        // latest component asked for and not the merge of all of them.
        operand->rhs_class = c;
        return c;
    }
    return operand ? rhs_walk(context, operand) : uint8_t(Constex);
}

uint8_t tcompclass(modifier &context, tree *node) {
    tree *operand = node->child(1);
    if (!operand) return Constex;
    // The whole tensor is walked first, which also stores the class of each entry read below. That
    // merged class remains the answer when the operand is no literal tensor or the entry is
    // missing.
    uint8_t c = rhs_walk(context, operand);
    if (!operand->is(treeops::tensor)) return c;
    // The nine component codes run row by row. tyzcomp is 156 - 151 = 5, which gives row 5 / 3 + 1
    // = 2 and column 5 % 3 + 1 = 3.
    const int k = node->op - opcode(treeops::txxcomp); // 0..8: XX XY XZ YX .. ZZ
    const int row = k / 3 + 1, column = k % 3 + 1;
    tree *line = operand->arity >= row ? operand->child(row) : nullptr;
    tree *entry = line && line->arity >= column ? line->child(column) : nullptr;
    if (entry) c = entry->rhs_class;
    return c;
}

} // namespace treeclas
