/*
 * Edits expression trees in place for the rewrite rules: it folds nodes to constants, lifts
 * children out, distributes operators over vectors and normalises time derivatives. The time
 * functions and select_derivative share one pattern: a recursive walk reports whether a subtree
 * holds the part looked for, and a sum zeroes the operand that lacks it when the other has it.
 * make_constant does the zeroing and frees the children, so pointers into a subtree must not be
 * kept across these calls.
 */
#include "expr/trees/treesurgery.h"

#include <cstdio>
#include <utility>

#include "baselib/containers/nvector.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/tree.h"

namespace {

// The direction code that marks a time derivative in a derivative slot.
constexpr uint8_t time_direction = 4;

[[noreturn]] void invalid_address(const tree *node) {
    char text[64];
    snprintf(text, sizeof text, "Invalid Tree Address %p", static_cast<const void *>(node));
    Thrower::internal_error(text);
}

bool is_variable_leaf(const tree *node) {
    return node->is(treeops::varble) || node->is(treeops::eigvec);
}

// Which of the three normalisations a walk performs.
enum class time_walk { keep_time, keep_space, drop_time };

bool walk(tree *node, time_walk mode);

// Both operands of a sum are walked; when only one of them holds the part looked for, the
// other one is dropped (becomes 0).
bool walk_sum(tree *node, time_walk mode) {
    // Both walks must run before the results are compared, since each also normalises its own
    // operand.
    bool left = walk(node->child(1), mode);
    bool right = walk(node->child(2), mode);
    // The node stays a sum or difference, so the sign survives: a - b with only b reporting
    // becomes 0 - b. When neither side reports, nothing is zeroed.
    if (left && !right && node->child(2)) trees::make_constant(node->child(2), 0);
    if (right && !left && node->child(1)) trees::make_constant(node->child(1), 0);
    return left || right;
}

// The first child that reports ends the walk.
bool walk_children(tree *node, time_walk mode) {
    // Children after the reporting one are not visited, unlike in sums and products, where both
    // operands are.
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (walk(node->child(i), mode)) return true;
    return false;
}

// Takes the time direction out of the first two slots. drop_time leaves a plain variable and
// reports true; the other modes record the derivative by turning the node into a vardot and report
// false. Slot 2 moves down, so derivatives (4, 1) become (1, 0).
bool walk_variable(tree *node, time_walk mode) {
    if (node->slot(1) == time_direction) {
        if (mode == time_walk::drop_time) {
            if (node->slot(2) == time_direction)
                Thrower::reader_error(node, "Illegal Second Time Derivative");
            node->slot(1) = node->slot(2);
            node->slot(2) = 0;
            return true;
        }
        trees::set_op(node, treeops::vardot);
        node->slot(1) = node->slot(2);
        node->slot(2) = 0;
        if (node->slot(1) == time_direction)
            Thrower::reader_error(node, "Illegal Second Time Derivative");
        return false;
    }
    if (node->slot(2) == time_direction) {
        node->slot(2) = 0;
        if (mode == time_walk::drop_time) return true;
        trees::set_op(node, treeops::vardot);
        return false;
    }
    return false;
}

// The basis decides which terms of a sum survive. keep_space changes nothing and rejects only a
// basis with time in slot 1; the other modes strip the time direction and report true only if
// there was one.
bool walk_basis(tree *node, time_walk mode) {
    if (node->slot(1) == time_direction) {
        if (mode == time_walk::keep_space) return false;
        node->slot(1) = node->slot(2);
        node->slot(2) = 0;
        return true;
    }
    if (node->slot(2) == time_direction) {
        if (mode == time_walk::keep_space) return true;
        node->slot(2) = 0;
        return true;
    }
    return mode == time_walk::keep_space;
}

bool walk(tree *node, time_walk mode) {
    if (!node) return false;
    switch (node->code()) {
    case treeops::negateop:
        return walk(node->child(1), mode);
    case treeops::addop:
    case treeops::subop:
        return walk_sum(node, mode);
    case treeops::varble:
    case treeops::eigvec:
        return walk_variable(node, mode);
    case treeops::vardot:
        if (mode == time_walk::drop_time) trees::set_op(node, treeops::varble);
        return false;
    case treeops::febasis:
        return walk_basis(node, mode);
    case treeops::mulop: {
        // No short circuit here: the right factor must be normalised even when the left one has
        // reported.
        bool left = walk(node->child(1), mode);
        bool right = walk(node->child(2), mode);
        if (mode == time_walk::drop_time && left && right)
            Thrower::reader_error(node, "Illegal Product of Time Derivatives");
        return left || right;
    }
    default:
        return walk_children(node, mode);
    }
}

// Replaces matching leaves by 1 and zeroes sum operands without a match: selecting u with (1, 0)
// in 3*u_x + 5*u leaves 3*1 + 0. A false result means the tree is unchanged. Quotients are
// searched in the numerator only, and operators not listed here are not entered.
bool select_walk(tree *node, int32_t k, int32_t d1, int32_t d2) {
    if (!node) return false;
    switch (node->code()) {
    case treeops::varble:
    case treeops::eigvec:
        if (node->index != k || node->slot(1) != d1 || node->slot(2) != d2) return false;
        trees::make_constant(node, 1);
        return true;
    case treeops::negateop:
    case treeops::divop:
        return select_walk(node->child(1), k, d1, d2);
    case treeops::addop:
    case treeops::subop: {
        bool left = select_walk(node->child(1), k, d1, d2);
        bool right = select_walk(node->child(2), k, d1, d2);
        if (left && !right && node->child(2)) trees::make_constant(node->child(2), 0);
        if (right && !left && node->child(1)) trees::make_constant(node->child(1), 0);
        return left || right;
    }
    case treeops::mulop: {
        bool left = select_walk(node->child(1), k, d1, d2);
        bool right = select_walk(node->child(2), k, d1, d2);
        return left || right;
    }
    default:
        return false;
    }
}

bool is_product_or_quotient(const tree *node) {
    return node && (node->is(treeops::mulop) || node->is(treeops::divop));
}

bool is_deriv(const tree *node) {
    return node && node->is(treeops::deriv);
}

// Distributes N = A op B (or A op B mirrored) over the components of the vector side.
tree *distribute(tree *node, int vector_side) {
    if (!node) invalid_address(node);
    const int other_side = 3 - vector_side;
    tree *components = node->child(vector_side);
    tree *operand = node->child(other_side);
    // The node itself becomes the first component's operation and keeps the original operand; the
    // vector node moves up to be the result.
    node->child(vector_side) = components->child(1);
    components->child(1) = node;
    const int count = components->arity >= 3 && components->child(3) ? 3 : 2;
    for (int i = 2; i <= count; ++i) {
        tree *c = components->child(i);
        // unary_node puts c in child 1, which is cleared before c goes to the vector side;
        // otherwise c would sit in two slots when that side is 2. Each further component gets its
        // own copy of the operand, so no subtree has two owners.
        tree *combined = trees::unary_node(tree_ptr(c), node->code()).release();
        combined->child(1) = nullptr;
        combined->child(vector_side) = c;
        combined->child(other_side) = trees::copy_tree(operand).release();
        components->child(i) = combined;
    }
    return components;
}

} // namespace

namespace trees {

// Children are freed while the arity still tells how many there are. Zero gets the opcode
// realzero, so it can be recognised without reading the value.
void make_constant(tree *node, double v) {
    if (!node) invalid_address(node);
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (node->child(i)) destroy_tree(node->child(i));
    node->arity = 0;
    node->group = 0;
    for (uint8_t &s : node->deriv)
        s = 0;
    node->op = opcode(v == 0 ? treeops::realzero : treeops::realval);
    node->value = v;
}

// The selector is checked before anything is freed. The node is gone on return, so the caller must
// put the result in its slot.
tree *keep_child(tree *node, int32_t k) {
    if (!node) invalid_address(node);
    if (node->arity < k || k < 1) Thrower::reader_error(node, "Illegal Leaf Selector");
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (i != k) destroy_tree(node->child(i));
    tree *kept = node->child(k);
    delete_node(node);
    return kept;
}

// The slots and the arity still name the freed children; the caller must refill or delete the node
// before anything walks it.
void drop_children(tree *node) {
    if (!node) return;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        destroy_tree(node->child(i));
}

// (a, b, c) becomes (a + b) + c and (a, b) becomes a + b. The third component is detached first,
// so that the reused inner node does not hold it as well.
tree_ptr vector_to_sum(tree_ptr node) {
    if (!node) invalid_address(node.get());
    if (node->arity == 3) {
        tree *third = std::exchange(node->child(3), nullptr);
        set_op(node.get(), treeops::addop);
        tree_ptr outer = unary_node(std::move(node), treeops::addop);
        outer->child(2) = third;
        return outer;
    }
    node->child(3) = nullptr;
    set_op(node.get(), treeops::addop);
    return node;
}

tree *distribute_right(tree *node) {
    return distribute(node, 1);
}

tree *distribute_left(tree *node) {
    return distribute(node, 2);
}

// Searches depth first, left to right. A node of a listed kind settles its branch: if its variable
// is not in the list, its children are not searched.
tree *find_var_ref(tree *node, const nvector &variables) {
    if (!node) return nullptr;
    switch (node->code()) {
    case treeops::varble:
    case treeops::vardot:
    case treeops::jump:
    case treeops::varrayref:
    case treeops::eigvec:
    case treeops::error:
        return variables.find(static_cast<uint16_t>(node->index)) > 0 ? node : nullptr;
    default:
        break;
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (tree *found = find_var_ref(node->child(i), variables)) return found;
    return nullptr;
}

tree *find_deriv_factor(tree *node, int32_t variable) {
    tree *at = node;
    while (at) {
        tree *l = at->child(1);
        tree *r = at->child(2);
        if (at->is(treeops::mulop)) {
            // A derivative beside an Order0 factor wins. Failing that, a right-hand derivative of
            // the wanted variable goes before the left one, so for u_x * v_x and variable v the
            // right factor is returned.
            if (is_deriv(r) && l && l->order_class == Order0) return r;
            if (is_deriv(l) && r && r->order_class == Order0) return l;
            if (is_deriv(r) && r->child(1) && is_variable_leaf(r->child(1)) &&
                r->child(1)->index == variable)
                return r;
            if (is_deriv(l)) return l;
            if (is_deriv(r)) return r;
        } else if (at->is(treeops::divop)) {
            if (is_deriv(l)) return l;
            if (is_deriv(r)) return r;
        } else {
            break;
        }
        // Follows a single path, the left factor before the right one, and does not come back to
        // the other branch.
        if (is_product_or_quotient(l))
            at = l;
        else if (is_product_or_quotient(r))
            at = r;
        else
            break;
    }
    // at is null only when the given node was; each other way out of the loop leaves it on the
    // last node reached.
    if (!at) invalid_address(at);
    make_constant(at, 0);
    return at;
}

// Puts 1 for a basis without derivatives and 0 for a differentiated one. Slot 1 alone decides, as
// walk_basis moves slot 2 down when it empties slot 1.
void basis_constants(tree *node) {
    if (!node) return;
    if (node->is(treeops::febasis)) {
        make_constant(node, node->slot(1) == 0 ? 1 : 0);
        return;
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        basis_constants(node->child(i));
}

void lambda_constants(tree *node) {
    if (!node) return;
    if (node->is(treeops::lambda)) {
        make_constant(node, 1);
        return;
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        lambda_constants(node->child(i));
}

// In basis_t*A + basis_x*B this leaves basis*A + 0, while keep_space leaves 0 + basis_x*B.
bool keep_time(tree *node) {
    return walk(node, time_walk::keep_time);
}

bool keep_space(tree *node) {
    return walk(node, time_walk::keep_space);
}

// Turns u_t*A + u*B into u*A + 0 and a vardot back into a varble. A product with time derivatives
// in both factors raises an error.
bool drop_time(tree *node) {
    return walk(node, time_walk::drop_time);
}

bool select_derivative(tree *node, int32_t variable, int32_t d1, int32_t d2) {
    return select_walk(node, variable, d1, d2);
}

} // namespace trees
