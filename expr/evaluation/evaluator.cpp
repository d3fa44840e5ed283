#include "expr/evaluation/evaluator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/fitservices.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/splinesegment.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeprint.h"

namespace {

// Calls nest at most this deep; deeper is taken for runaway recursion.
constexpr int32_t max_call_depth = 10;

void trap_for_ops(void *owner, tree *node, const char *message) {
    static_cast<evaluator *>(owner)->tree_trap(node, message);
}

// A node that the analysis made (a derivative's) may have no place of its own: the place of
// the expression being evaluated stands for it.
void negative_root_for_ops(void *owner, tree *node, double x) {
    evaluator &e = *static_cast<evaluator *>(owner);
    if (!e.data) return;
    const bool placed = node && node->where.line > 0;
    e.data->note_negative_root(placed || !e.root ? node : e.root, x);
}

// Truncation to a 32-bit integer that cannot overflow: out-of-range values saturate.
int32_t truncated(double v) {
    if (!(v >= double(INT32_MIN))) return v > 0 ? INT32_MAX : INT32_MIN;
    if (v >= double(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Capacity rounded up to a multiple of step.
int32_t rounded(int32_t n, int32_t step) {
    return (n + step - 1) / step * step;
}

} // namespace

void problemdata::note_negative_root(const tree *node, double x) {
    if (negative_root.claimed.exchange(1, std::memory_order_relaxed) != 0) return;
    if (node) negative_root.where = node->where;
    negative_root.operand = x;
    negative_root.ready.store(1, std::memory_order_release);
}

bool problemdata::active_in(int32_t v, int32_t region) const {
    if (v < 1 || v > activity.count()) return true;
    const bvector &row = activity[v];
    if (row.length() == 0) return true;
    return region >= 1 && region <= row.length() && row[region] != 0;
}

// ---- life cycle ----------------------------------------------------------------------------

evaluator::evaluator() {
    policy_.trap = trap_for_ops;
    policy_.negative_root = negative_root_for_ops;
    policy_.owner = this;
}

evaluator::~evaluator() {
    work_matrices.release(true);
    work_vectors.release(true);
}

void evaluator::bind_problem(problem_view *problem_record) {
    problemdata *view = problem_record ? problem_record->evaluation_data() : nullptr;
    if (!view) Thrower::internal_error("Evaluator bound to a problem without data");
    bind_data(*view);
    problem = problem_record;
}

void evaluator::bind_data(problemdata &view) {
    depth = 0;
    warnings = 0;
    history = 0;
    data = &view;
    problem = view.problem;
    formulation = view.formulation;
    params = view.params;
    function_ids.resize(0, function_ids.capacity());
    element_ids.resize(0, element_ids.capacity());
    frames.Resize(0, frames.capacity());
    point = nullptr;
    current = nullptr;
    basis_size = 0;
    cell_point_count = point_index = face_point_count = 0;
    upwind = 0;
    solution = view.current_set;
    time_deriv = view.deriv_set;
    time = view.time;
    if (work_vectors.capacity() == 0) work_vectors.extend(50);
    if (work_matrices.capacity() == 0) work_matrices.extend(50);
    coupling = nullptr;
    root = nullptr;
    current_node = nullptr;
    policy_.divtrap = view.divtrap != 0;
    mark_plain_fields();
}

void evaluator::setup(element &e, locator &at, coremesh &mesh) {
    at.set_element(e);
    point = &at;
    current = at.elem;
    e.set_basis(mesh.basis);
}

dvector &evaluator::work_vector() {
    if (work_vector_top + 1 > work_vectors.capacity()) work_vectors.extend(1);
    return *work_vectors[++work_vector_top];
}

dmatrix &evaluator::work_matrix() {
    if (work_matrix_top + 1 > work_matrices.capacity()) work_matrices.extend(1);
    return *work_matrices[++work_matrix_top];
}

// ---- errors --------------------------------------------------------------------------------

void evaluator::tree_trap(tree *node, const char *message) {
    ThreadContext *context = current_context();
    tree *shown = root ? root : node;
    if (FILE *debug = context->debug) {
        fprintf(debug, "TREETRAP ROOT=%p T=%p\n", static_cast<void *>(root),
                static_cast<void *>(node));
        if (context->trace) context->trace->print_traceback(debug);
        trees::print_tree(shown, debug, message);
        fflush(debug);
    }
    Thrower::reader_error(shown, message);
}

void evaluator::illegal_operator(tree *node) {
    char text[160];
    snprintf(text, sizeof text, "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (%s)",
             treeop_description(node ? node->op : opcode(treeops::lastop)));
    tree_trap(node, text);
}

// ---- scalar evaluation ---------------------------------------------------------------------

// A nested top-level entry (a FIT recomputed from inside an evaluation) keeps the outer root.
double evaluator::value(tree *node) {
    tree *saved = depth == 0 ? nullptr : root;
    root = node;
    double v = eval_scalar(node);
    root = saved;
    return v;
}

double evaluator::param_value(int32_t number) {
    if (number < 1) return 0;
    if (data && data->stage > 0 && staged(number)) number += data->stage - 1;
    return eval_scalar(definition_tree(number, 0));
}

namespace {
// Puts back the depth and the current node also when an error passes, so that the next
// evaluation starts from a consistent record.
struct nesting {
    evaluator &e;
    tree *saved;
    nesting(evaluator &owner, tree *node) : e(owner), saved(owner.current_node) {
        ++e.depth;
        e.current_node = node;
    }
    ~nesting() {
        --e.depth;
        e.current_node = saved;
    }
};
} // namespace

void evaluator::mark_plain_fields() {
    int32_t n = solution && data ? solution->count() : 0;
    plain_fields_.resize(n, n);
    for (int32_t v = 1; v <= n; ++v) {
        bool restricted = v <= data->activity.count() && data->activity[v].length() != 0;
        plain_fields_[v] = !data->is_global(v) && !restricted;
    }
}

// The short path. The operators that residual trees are made of have a short rule each,
// reached through one table indexed by the operator code, without the bookkeeping of the
// general path: they raise their errors at their own node and never need the current node.
// What they read of the point, the element and the solution is taken into a record once per
// evaluation, instead of through their containers at every leaf. The short rules change none
// of it; every step outside them may (a leaf may compute the point's basis values, a FIT
// validation may walk other points), so the record is taken again after each.
struct evaluator::shortops {
    struct record {
        evaluator *owner;
        const locator *point;
        const double *weights[4]; // basis values, then their x, y, z derivatives; null: not ready
        const int32_t *nodes;     // the element's node numbers, 1-based
        int32_t node_count;
        uint32_t field_count;  // variables 1..field_count may be read here
        const dvector *fields; // the solution's nodal vectors by variable number
        const uint8_t *plain;  // plain_fields_, from variable 1
    };
    using rule = double (*)(tree *node, record &r);

    [[gnu::always_inline]] static void take(record &r) {
        const evaluator &e = *r.owner;
        const locator *at = e.point;
        const element *cell = e.current;
        r.point = at;
        r.field_count = 0;
        if (!at || !cell || cell->cell == 0 || !e.solution) return;
        int32_t n = std::min(e.plain_fields_.length(), e.solution->count());
        if (n <= 0) return;
        r.field_count = uint32_t(n);
        r.fields = &(*e.solution)[0];
        r.plain = e.plain_fields_.begin();
        r.nodes = cell->node_numbers;
        r.node_count = cell->nodes;
        r.weights[0] = at->values_valid ? at->values : nullptr;
        bool gradients = at->gradients_valid;
        r.weights[1] = gradients ? at->gradients[0] : nullptr;
        r.weights[2] = gradients ? at->gradients[1] : nullptr;
        r.weights[3] = gradients ? at->gradients[2] : nullptr;
    }

    // The steps outside the short path, out of line so that the short rules need no stack
    // frame: the general rules, and the leaf rules for a variable not read here. The other
    // unary and binary operators read their operands on the short path, under the general
    // path's bookkeeping.
    [[gnu::noinline]] static double general(tree *node, record &r) {
        evaluator &e = *r.owner;
        double value;
        if (node->value_class == Scalar && node->group == unop) {
            nesting scope(e, node);
            value = e.apply_unary(node, operand(node->child(1), r));
        } else if (node->value_class == Scalar && node->group == binop) {
            nesting scope(e, node);
            double a = operand(node->child(1), r);
            value = e.apply_binary(node, a, operand(node->child(2), r));
        } else {
            value = e.general_scalar(node);
        }
        take(r);
        return value;
    }
    [[gnu::noinline]] static double leaf(tree *node, record &r) {
        double value = r.owner->eval_leaf(node);
        take(r);
        return value;
    }

    // One node. Fields, constants and coordinates, the most frequent operands, are read in
    // place, without a call.
    [[gnu::always_inline]] static double operand(tree *node, record &r) {
        if (!node) return 0;
        if (node->value_class != Scalar) return general(node, r);
        uint32_t op = uint32_t(node->op);
        if (op > uint32_t(opcode(treeops::varble))) {
            if (op >= uint32_t(treeop_count)) return general(node, r);
            return table[op](node, r);
        }
        if (op == uint32_t(opcode(treeops::varble))) return field(node, r);
        if (op == uint32_t(opcode(treeops::realval))) return node->value;
        if (op == uint32_t(opcode(treeops::xcoord))) return x(node, r);
        if (op == uint32_t(opcode(treeops::ycoord))) return y(node, r);
        return table[op](node, r);
    }

    // A variable at a point with its basis values (and gradients) ready: the common case of
    // assembly, done here without the general leaf's checks.
    [[gnu::always_inline]] static double field(tree *node, record &r) {
        uint32_t v = uint32_t(node->index) - 1; // variable 0 and negatives wrap out of range
        if (v >= r.field_count || !r.plain[v] || node->small_word(1) != 0) return leaf(node, r);
        // Slot 1 the direction, slots 2 and 3 (second and third derivatives) empty: one
        // number from 0 to 3.
        uint32_t direction;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&direction, node->deriv, sizeof direction);
            direction &= 0xffffff;
        } else {
            direction = uint32_t(node->deriv[0]) | uint32_t(node->deriv[1]) << 8 |
                        uint32_t(node->deriv[2]) << 16;
        }
        const double *weights = direction <= 3 ? r.weights[direction] : nullptr;
        if (!weights) return leaf(node, r);
        const dvector &nodal = r.fields[v + 1];
        const int32_t *nodes = r.nodes;
        if (r.node_count == 3) // the linear triangle: three independent products
            return weights[1] * nodal[nodes[1]] + weights[2] * nodal[nodes[2]] +
                   weights[3] * nodal[nodes[3]];
        double sum = 0;
        for (int32_t j = 1; j <= r.node_count; ++j)
            sum += weights[j] * nodal[nodes[j]];
        return sum;
    }

    static double zero(tree *, record &) { return 0; }
    static double constant(tree *node, record &) { return node->value; }
    static double x(tree *, record &r) { return r.point ? r.point->global.x : 0; }
    static double y(tree *, record &r) { return r.point ? r.point->global.y : 0; }
    static double z(tree *, record &r) { return r.point ? r.point->global.z : 0; }
    static double t(tree *, record &r) { return r.owner->time; }
    static double add(tree *node, record &r) {
        double a = operand(node->child(1), r);
        return a + operand(node->child(2), r);
    }
    static double subtract(tree *node, record &r) {
        double a = operand(node->child(1), r);
        return a - operand(node->child(2), r);
    }
    static double multiply(tree *node, record &r) {
        double a = operand(node->child(1), r);
        return a * operand(node->child(2), r);
    }
    static double divide(tree *node, record &r) {
        double a = operand(node->child(1), r);
        double b = operand(node->child(2), r);
        evaluator &e = *r.owner;
        scalarops::scalarstate state{e.warnings, e.history, e.policy_};
        return scalarops::divide(a, b, state, node);
    }
    static double power(tree *node, record &r) {
        double a = operand(node->child(1), r);
        return scalarops::power(a, operand(node->child(2), r), node);
    }
    static double negate(tree *node, record &r) { return -operand(node->child(1), r); }
    static double exponential(tree *node, record &r) {
        return scalarops::exponential(operand(node->child(1), r), node);
    }
    // Shared subexpressions: the Define computes and keeps its value, its References read it.
    static double define(tree *node, record &r) {
        return r.owner->keep_shared(node, operand(node->child(1), r));
    }
    static double reference(tree *node, record &r) { return r.owner->shared_value(node); }

    static constexpr std::array<rule, treeop_count> table = [] {
        std::array<rule, treeop_count> rules{};
        rules.fill(&general);
        rules[opcode(treeops::realzero)] = &zero;
        rules[opcode(treeops::realval)] = &constant;
        rules[opcode(treeops::varble)] = &field;
        rules[opcode(treeops::xcoord)] = &x;
        rules[opcode(treeops::ycoord)] = &y;
        rules[opcode(treeops::zcoord)] = &z;
        rules[opcode(treeops::tcoord)] = &t;
        rules[opcode(treeops::addop)] = &add;
        rules[opcode(treeops::subop)] = &subtract;
        rules[opcode(treeops::mulop)] = &multiply;
        rules[opcode(treeops::divop)] = &divide;
        rules[opcode(treeops::powerop)] = &power;
        rules[opcode(treeops::negateop)] = &negate;
        rules[opcode(treeops::expop)] = &exponential;
        rules[opcode(treeops::subdef)] = &define;
        rules[opcode(treeops::subref)] = &reference;
        return rules;
    }();
};

double evaluator::eval_scalar(tree *node) {
    shortops::record r;
    r.owner = this;
    shortops::take(r);
    return shortops::operand(node, r);
}

double evaluator::general_scalar(tree *node) {
    nesting scope(*this, node);
    if (node->value_class != Scalar) {
        // A 3-vector read as a scalar in a plane problem is its z component.
        if (!(current && current->dimension == 2 && node->arity == 3))
            tree_trap(node, "A Scalar Value is required.");
        return eval_scalar(node->child(3));
    }
    switch (node->group) {
    case leafop:
        return eval_leaf(node);
    case unop:
        return unary_value(node);
    case binop:
        return binary_value(node);
    case integrop:
        return node->slot(1) ? 0 : eval_scalar(node->child(1));
    case complexop:
        return complex_part(node);
    case vectorop:
        return eval_vector_function(node);
    case weirdop:
        return weird_value(node);
    default:
        illegal_operator(node);
    }
}

double evaluator::unary_value(tree *node) {
    return apply_unary(node, eval_scalar(node->child(1)));
}

double evaluator::apply_unary(tree *node, double x) {
    switch (node->code()) {
    case treeops::negateop:
        return -x;
    case treeops::randomf: {
        MutexLock lock(&data->random_lock, "evaluator::eval_scalar");
        return x * data->random.next();
    }
    case treeops::arrayix:
        return array_element(node, x);
    case treeops::bxposop:
    case treeops::byposop:
    case treeops::bzposop:
        if (!problem || !point) return 0;
        return problem->fitting().boundary_value(node->index, *this);
    default:
        break;
    }
    if (!scalarops::folds_unary(node->op)) illegal_operator(node);
    scalarops::scalarstate state{warnings, history, policy_};
    return scalarops::unary(node->op, x, node->index, state, node);
}

double evaluator::binary_value(tree *node) {
    double a = eval_scalar(node->child(1));
    return apply_binary(node, a, eval_scalar(node->child(2)));
}

double evaluator::apply_binary(tree *node, double a, double b) {
    switch (node->code()) {
    case treeops::addop:
        return a + b;
    case treeops::subop:
        return a - b;
    case treeops::mulop:
        return a * b;
    case treeops::matrixix:
        return matrix_element(node, a, b);
    default:
        break;
    }
    if (!scalarops::folds_binary(node->op)) illegal_operator(node);
    scalarops::scalarstate state{warnings, history, policy_};
    return scalarops::binary(node->op, a, b, state, node);
}

double evaluator::weird_value(tree *node) {
    switch (node->code()) {
    case treeops::ifthen: {
        history <<= 1;
        if (eval_scalar(node->child(3)) != 0) return eval_scalar(node->child(1));
        double v = eval_scalar(node->child(2));
        history |= 1;
        return v;
    }
    case treeops::swageif:
    case treeops::rampif: {
        double s = eval_scalar(node->child(3));
        if (s <= -0.5) return eval_scalar(node->child(1));
        if (s >= 0.5) return eval_scalar(node->child(2));
        double left = eval_scalar(node->child(1));
        return left * (0.5 - s) + eval_scalar(node->child(2)) * (0.5 + s);
    }
    case treeops::nodexyz:
        return node_coordinate(node);
    case treeops::cubicf: {
        const auto *segment = reinterpret_cast<const spline_segment *>(node->words[0]);
        if (!segment || !point) illegal_operator(node);
        return segment->signed_distance(point->global.x, point->global.y);
    }
    case treeops::evalop:
        return treeval::evalat(*this, node);
    case treeops::function:
        return call_function(node);
    case treeops::sumop:
        return sum_value(node);
    case treeops::subdef:
        return keep_shared(node, eval_scalar(node->child(1)));
    case treeops::subref:
        return shared_value(node);
    default:
        illegal_operator(node);
    }
}

double evaluator::keep_shared(tree *node, double v) {
    int32_t n = node->index;
    if (n < 1) illegal_operator(node);
    if (cse_values.length() < n) cse_values.resize(n, rounded(n, 16));
    cse_values[n] = v;
    // A basis-array value kept for the same number at an earlier point is out of date.
    if (n <= cse_arrays.count() && cse_arrays[n].length() > 0)
        cse_arrays[n].resize(0, cse_arrays[n].capacity());
    return v;
}

double evaluator::shared_value(tree *node) const {
    int32_t n = node->index;
    if (n < 1 || n > cse_values.length())
        Thrower::internal_error("CSE reference before its definition");
    return cse_values[n];
}

double evaluator::complex_part(tree *node) {
    switch (node->code()) {
    case treeops::cargf2:
        return std::atan2(eval_scalar(node->child(2)), eval_scalar(node->child(1)));
    case treeops::cabs2: {
        double a = eval_scalar(node->child(1));
        double b = eval_scalar(node->child(2));
        return std::sqrt(a * a + b * b);
    }
    case treeops::realpart:
    case treeops::imagpart:
    case treeops::cargf:
    case treeops::cabsf: {
        double z[2];
        eval_complex(z, node->child(1));
        if (node->is(treeops::realpart)) return z[0];
        if (node->is(treeops::imagpart)) return z[1];
        if (node->is(treeops::cargf)) return std::atan2(z[1], z[0]);
        return std::sqrt(z[0] * z[0] + z[1] * z[1]);
    }
    default:
        illegal_operator(node);
    }
}

// Arguments are evaluated in the caller's frames: the new frame is reserved under a blank id
// first, so an argument that names the same function's arguments (a recursive call) reads the
// caller's values, and calls made while evaluating an argument take the frames above it.
double evaluator::call_function(tree *node) {
    int32_t height = function_ids.length() + 1;
    if (height > max_call_depth) Thrower::reader_error(node, "Recursive Evaluation");
    struct frame_scope {
        evaluator &e;
        int32_t below;
        ~frame_scope() {
            e.function_ids.resize(below, e.function_ids.capacity());
            e.frames.Resize(below, e.frames.capacity());
        }
    } scope{*this, height - 1};
    function_ids.append(0);
    if (frames.count() < height)
        frames.Resize(height, rounded(height, 4));
    else
        frames.Resize(height, frames.capacity());
    frames[height].resize(0, frames[height].capacity());
    for (tree *chain = node->child(1); chain; chain = chain->child(2)) {
        if (!chain->is(treeops::argchain)) {
            double v = eval_scalar(chain);
            frames[height].append(v);
            break;
        }
        double v = eval_scalar(chain->child(1));
        frames[height].append(v);
    }
    function_ids[height] = static_cast<uint16_t>(node->index);
    tree *body = definition_tree(node->index, current ? current->region : 0);
    return eval_scalar(body);
}

double evaluator::argument_value(tree *node) {
    int32_t id = node->index / 16;
    int32_t number = node->index % 16;
    for (int32_t i = function_ids.length(); i >= 1; --i) {
        if (function_ids[i] != id) continue;
        const dvector &frame = frames[i];
        if (number >= 1 && number <= frame.length()) return frame[number];
        break;
    }
    if (FILE *debug = current_context()->debug)
        fprintf(debug, "Illegal Argument Reference FID=%d NARG=%d\n", id, number);
    Thrower::internal_error("Illegal Argument Reference");
}

double evaluator::sum_value(tree *node) {
    int32_t low = truncated(eval_scalar(node->child(1)));
    int32_t high = truncated(eval_scalar(node->child(2)));
    int32_t n = node->index;
    if (n < 1) illegal_operator(node);
    if (sum_indices.length() < n) sum_indices.resize(n, rounded(n, 8));
    double total = 0;
    for (int64_t j = low; j <= high; ++j) {
        sum_indices[n] = double(j);
        total += eval_scalar(node->child(3));
    }
    return total;
}
