// Basis arrays: one value per basis function of the element at the current point, and the
// element vectors and matrices summed from them over the quadrature points.
#include <climits>
#include <cmath>
#include <cstdio>

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/scalarops.h"
#include "expr/evaluation/fitservices.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/problemview.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/tree.h"

namespace {

// Hands back the work vectors and matrices a routine took, also when an error passes.
struct work_scope {
    // Work vectors and matrices are handed out as from a stack. Restoring the two tops frees
    // whatever was taken since the scope began, so a reference from work_vector or work_matrix
    // must not be used after the scope that covers it has ended.
    evaluator &e;
    int32_t vectors;
    int32_t matrices;
    explicit work_scope(evaluator &owner)
        : e(owner), vectors(owner.work_vector_top), matrices(owner.work_matrix_top) {}
    ~work_scope() {
        e.work_vector_top = vectors;
        e.work_matrix_top = matrices;
    }
};

// Keeps the evaluation point of the caller while a routine walks other points.
struct point_scope {
    // The pointer and the index describe the same point and are saved and restored together;
    // putting back only one would leave later evaluation with a mixed pair.
    evaluator &e;
    locator *saved;
    uint8_t index;
    explicit point_scope(evaluator &owner)
        : e(owner), saved(owner.point), index(owner.point_index) {}
    ~point_scope() {
        e.point = saved;
        e.point_index = index;
    }
};

// Counts how deeply eval_basis_array is nested and remembers the node being evaluated. The entry
// methods test depth against zero to decide whether root is cleared or put back, so the count must
// come down again when an error passes, which the destructor sees to.
struct depth_scope {
    evaluator &e;
    tree *saved;
    depth_scope(evaluator &owner, tree *node) : e(owner), saved(owner.current_node) {
        ++e.depth;
        e.current_node = node;
    }
    ~depth_scope() {
        --e.depth;
        e.current_node = saved;
    }
};

// Rounds toward zero and holds the result in range, because an out-of-range conversion is
// undefined: 2.9 gives 2, -2.9 gives -2, 1e12 gives INT32_MAX. A NaN fails the first test and
// gives INT32_MIN.
int32_t truncated(double v) {
    if (!(v >= double(INT32_MIN))) return v > 0 ? INT32_MAX : INT32_MIN;
    if (v >= double(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Gives the one-element form, which throughout these methods stands for a value that is the same
// for each basis function. Code that receives such an array spreads it when it meets a longer one.
void set_single(dvector &out, double v) {
    if (out.length() != 1) out.resize(1, 1);
    out[1] = v;
}

bool is_blend(int32_t op) {
    return op == opcode(treeops::swageif) || op == opcode(treeops::rampif);
}

// Element integrands divide without the overflow value: a negligible divisor is an error.
double basis_divide(double a, double b, tree *at) {
    // A zero numerator gives 0 whatever the divisor, 0 / 0 included. Otherwise the test is
    // relative to the numerator: 1 / 1e-299 passes, while 1 / 1e-301 is an error because 1e-300
    // exceeds the divisor.
    if (a == 0) return 0;
    if (std::fabs(a) * 1e-300 > std::fabs(b)) {
        if (FILE *debug = current_context()->debug)
            fprintf(debug, "DIVIDE %g / %g : %g\n", std::fabs(a), std::fabs(b), 1e-300);
        Thrower::reader_error(at, "DIVIDE BY ZERO");
    }
    return a / b;
}

// Accumulates w * item into out (the element's node count long).
void accumulate(dvector &out, const dvector &item, double w) {
    // A one-element item is spread over the nodes: with w = 0.5 and an item of 2, each entry of
    // out grows by 1. Any other length must equal that of out.
    if (item.length() == 1) {
        for (int32_t j = 1; j <= out.length(); ++j)
            out[j] += w * item[1];
        return;
    }
    if (item.length() != out.length()) Thrower::internal_error("MATRIX MISMATCH");
    for (int32_t j = 1; j <= out.length(); ++j)
        out[j] += w * item[j];
}

// The factor of a boundary integrand at a face point: the weight, or a component of the
// scaled normal, by the node's first derivative slot.
double face_factor(const locator &at, int32_t slot) {
    switch (slot) {
    case 0:
        // The callers multiply by this factor alone, so a normal component takes the place of the
        // weight and is not applied on top of it.
        return at.weight;
    case 1:
        return at.scaled_normal.x;
    case 2:
        return at.scaled_normal.y;
    case 3:
        return at.scaled_normal.z;
    default:
        return 0;
    }
}

void zero_vector(dvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, n);
    // The fill is needed even when the length already fits, since a reused vector still holds its
    // earlier values.
    v.fill(0.0);
}

void zero_matrix(dmatrix &m, int32_t rows, int32_t cols) {
    if (m.rows() != rows || m.cols() != cols) m.Resize(rows, cols, 0);
    m.Fill(0.0);
}

} // namespace

// ---- basis values and test functions --------------------------------------------------------

void evaluator::basis_values(dvector &out, tree *node) {
    int32_t d1 = node->slot(1);
    int32_t d2 = node->slot(2);
    int32_t n = current->nodes;
    // A direction above 3 leaves out as the caller prepared it, which is a single 0 when the call
    // comes from eval_basis_array. Direction 0 means the function itself and 1 to 3 a derivative;
    // two nonzero directions ask the point for a second derivative.
    if (d1 > 3) return;
    if (d1 != 0 && d2 != 0) {
        point->basis_derivative(out, d1, d2);
        return;
    }
    const double *source = point->values;
    if (d1 == 0) {
        // Values and gradients are computed at a point only when first needed, and the flags tell
        // whether that has happened. Reading the arrays without this test could pick up numbers
        // that were not yet computed.
        if (!point->values_valid) point->eval_basis();
    } else {
        if (!point->gradients_valid) point->eval_gradients();
        source = point->gradients[d1 - 1];
    }
    if (out.length() != n) out.resize(n, n);
    for (int32_t j = 1; j <= n; ++j)
        out[j] = source[j];
}

void evaluator::basis_array(dvector &out, int32_t c, bool high_order) {
    if (c > 3) Thrower::internal_error("Illegal Coord");
    if (c != 0 && high_order) Thrower::internal_error("HIGH-ORDER BASIS");
    int32_t own = current->nodes;
    const double *source;
    int32_t n;
    // When basis_size differs from the cell's own node count and the point carries an alternative
    // basis, that basis is used instead. Its values are taken as they stand, with no validity flag
    // tested here, so they must be filled in beforehand. Upwinding affects only the values of the
    // cell's own basis, not its gradients.
    if (basis_size == own || point->alt_nodes == 0) {
        n = own;
        if (c == 0) {
            if (!point->values_valid) point->eval_basis();
            source = upwind ? point->upwinded : point->values;
        } else {
            if (!point->gradients_valid) point->eval_gradients();
            source = point->gradients[c - 1];
        }
    } else {
        n = point->alt_nodes;
        source = c == 0 ? point->alt_values : point->alt_gradients[c - 1];
    }
    if (out.length() != n) out.resize(n, n);
    for (int32_t j = 1; j <= n; ++j)
        out[j] = source[j];
}

// ---- basis arrays -------------------------------------------------------------------------

void evaluator::eval_basis_array(dvector &out, tree *node) {
    // The result has either one element, the same for each basis function, or one element per
    // basis function. Starting from a single 0 gives a null node and the early returns below a
    // defined result.
    set_single(out, 0);
    if (!node) return;
    depth_scope scope(*this, node);
    switch (node->group) {
    case leafop:
        if (node->is(treeops::febasis)) {
            basis_values(out, node);
            return;
        }
        if (node->is(treeops::valop) && (node->slot(1) || node->slot(4))) {
            // A fitted value contributes its stored derivative vector, chosen by slot 4 counting
            // from 1. If there is no fit, the fit holds no derivatives or belongs to another cell,
            // or the slot is out of range, the single 0 set at the start remains.
            fitview view;
            if (!problem || !problem->fitting().fit_view(node->index, view)) return;
            if (!view.derivatives || view.cell != current->cell) return;
            int32_t v = node->slot(4);
            if (v >= 1 && v <= view.derivatives->count()) out.assign((*view.derivatives)[v]);
            return;
        }
        set_single(out, eval_leaf(node));
        return;
    case unop:
        eval_basis_array(out, node->child(1));
        // A one-element operand takes the full scalar rule. A longer one may only be negated or
        // passed through; any other unary operator on it is an internal error.
        if (out.length() == 1) {
            out[1] = apply_unary(node, out[1]);
            return;
        }
        if (node->is(treeops::negateop)) {
            out.negate_serial();
            return;
        }
        if (node->is(treeops::passive)) return;
        Thrower::internal_error("Illegal Unary Operator in Basis Array");
    case binop:
        basis_binop(out, node->op, node, 0);
        return;
    case integrop:
        basis_integral_op(out, node);
        return;
    case vectorop:
        basis_vector_op(out, node);
        return;
    case weirdop:
        break;
    default:
        illegal_operator(node);
    }
    switch (node->code()) {
    case treeops::ifthen:
        // The shift opens a bit for this conditional, and the line after the second branch sets
        // the low bit. The branch not chosen is not evaluated, so subexpressions defined only
        // there stay undefined.
        history <<= 1;
        if (eval_scalar(node->child(3)) != 0) {
            eval_basis_array(out, node->child(1));
            return;
        }
        eval_basis_array(out, node->child(2));
        history |= 1;
        return;
    case treeops::swageif:
    case treeops::rampif: {
        double s = eval_scalar(node->child(3));
        // Outside the transition only one branch is evaluated. Between -0.5 and 0.5 both are, and
        // basis_binop mixes them with weights 0.5 - s and 0.5 + s: s = 0.25 takes 0.25 of child 1
        // and 0.75 of child 2.
        if (s <= -0.5) return eval_basis_array(out, node->child(1));
        if (s >= 0.5) return eval_basis_array(out, node->child(2));
        basis_binop(out, node->op, node, s);
        return;
    }
    case treeops::sumop: {
        int32_t low = truncated(eval_scalar(node->child(1)));
        int32_t high = truncated(eval_scalar(node->child(2)));
        int32_t n = node->index;
        if (n < 1) illegal_operator(node);
        // The node's index chooses the slot in which the running value of the sum is kept, so
        // nested sums with different indices do not disturb each other. The capacity is rounded up
        // to a multiple of 8: n = 3 reserves 8 and n = 9 reserves 16.
        if (sum_indices.length() < n) sum_indices.resize(n, (n + 7) / 8 * 8);
        if (high < low) return; // an empty range adds nothing
        work_scope work(*this);
        dvector &term = work_vector();
        // The first term is evaluated straight into out, so the sum starts with that term's
        // length; the loop adds the remaining terms from the work vector.
        sum_indices[n] = low;
        eval_basis_array(out, node->child(3));
        // A 64-bit counter is needed because high can be INT32_MAX after truncated, and the loop
        // ends only when the counter has passed it.
        for (int64_t j = int64_t(low) + 1; j <= high; ++j) {
            sum_indices[n] = double(j);
            eval_basis_array(term, node->child(3));
            // A constant sum that meets its first longer term takes that term's length: a sum of 3
            // and a term of 1 and 2 give 4 and 5.
            if (out.length() == 1 && term.length() > 1) {
                double a = out[1];
                out.assign(term);
                out.addc_serial(a);
            } else if (term.length() == 1) {
                out.addc_serial(term[1]);
            } else {
                if (term.length() != out.length()) vector_mismatch(node, out, term);
                out.add_serial(term);
            }
        }
        return;
    }
    case treeops::evalop:
        set_single(out, treeval::evalat(*this, node));
        return;
    case treeops::subdef: {
        eval_basis_array(out, node->child(1));
        int32_t n = node->index;
        if (n < 1) illegal_operator(node);
        if (cse_arrays.count() < n) cse_arrays.Resize(n, (n + 7) / 8 * 8);
        // A one-element result is stored in cse_values and the array slot is emptied. The
        // reference looks at the array slot first, so a vector left there by an earlier evaluation
        // would otherwise hide the new value.
        if (out.length() == 1) {
            if (cse_values.length() < n) cse_values.resize(n, (n + 15) / 16 * 16);
            cse_values[n] = out[1];
            cse_arrays[n].resize(0, cse_arrays[n].capacity());
        } else {
            cse_arrays[n].assign(out);
        }
        return;
    }
    case treeops::subref: {
        int32_t n = node->index;
        // A filled array slot means that the last definition was a vector; an empty one sends the
        // reference to the scalar store. The definition therefore has to be evaluated before its
        // references.
        if (n >= 1 && n <= cse_arrays.count() && cse_arrays[n].length() > 0) {
            out.assign(cse_arrays[n]);
            return;
        }
        if (n < 1 || n > cse_values.length())
            Thrower::internal_error("CSE reference before its definition");
        set_single(out, cse_values[n]);
        return;
    }
    default:
        illegal_operator(node);
    }
}

void evaluator::basis_binop(dvector &out, int32_t op, tree *node, double s) {
    // Both operands are evaluated in the basis form and combined element by element into out. The
    // right operand lives in a work vector that is released on return; s is used only by the
    // blending operators.
    work_scope work(*this);
    eval_basis_array(out, node->child(1));
    dvector &b = work_vector();
    eval_basis_array(b, node->child(2));
    bool blend = is_blend(op);
    bool divide = op == opcode(treeops::divop);
    bool simple = op == opcode(treeops::addop) || op == opcode(treeops::subop) ||
                  op == opcode(treeops::mulop) || divide || blend;
    auto rule = [&](double x, double y) {
        if (blend) return (0.5 - s) * x + (0.5 + s) * y;
        if (divide) return basis_divide(x, y, node);
        if (op == opcode(treeops::addop)) return x + y;
        if (op == opcode(treeops::subop)) return x - y;
        return x * y;
    };
    int32_t na = out.length();
    int32_t nb = b.length();
    if (na == 1 && nb == 1) {
        // Blending and division keep the rule above even for two single values, so that a
        // negligible divisor is reported in the same way here as for longer arrays. The other
        // operators go to the scalar rule.
        if (blend || divide) {
            out[1] = rule(out[1], b[1]);
            return;
        }
        // a one-element pair is a scalar operation: any scalar rule but GAMMAI
        if (!scalarops::folds_binary(op) || op == opcode(treeops::gammai)) illegal_operator(node);
        out[1] = apply_binary(node, out[1], b[1]);
        return;
    }
    if (!simple) illegal_operator(node);
    if (na == 1) {
        // The constant is read before out is resized and overwritten. Operand order is kept, so 3
        // minus the array 1, 2 gives 2, 1.
        double a = out[1];
        out.resize(nb, nb);
        for (int32_t i = 1; i <= nb; ++i)
            out[i] = rule(a, b[i]);
        return;
    }
    if (nb == 1) {
        for (int32_t i = 1; i <= na; ++i)
            out[i] = rule(out[i], b[1]);
        return;
    }
    if (na != nb) {
        // Two nonempty arrays of different lengths are an error. An empty operand counts as zeros:
        // with na = 0 and nb = 3, out becomes three zeros before the rule is applied.
        if (na != 0 && nb != 0) vector_mismatch(node, out, b);
        if (na == 0)
            zero_vector(out, nb);
        else
            zero_vector(b, na);
    }
    for (int32_t i = 1; i <= out.length(); ++i)
        out[i] = rule(out[i], b[i]);
}

void evaluator::basis_integral_op(dvector &out, tree *node) {
    int32_t n = current->nodes;
    // The cleared result is also the answer for the early returns below, such as a region outside
    // the coupling set. The caller's point is kept because the loops step through the quadrature
    // points of the cell or its faces.
    zero_vector(out, n);
    work_scope work(*this);
    point_scope keep(*this);
    if (node->is(treeops::integral)) {
        if (coupling && !coupling->test(current->region)) return;
        dvector &item = work_vector();
        for (int32_t i = 1; i <= cell_point_count; ++i) {
            point = &cell_points[i];
            point_index = static_cast<uint8_t>(i);
            eval_basis_array(item, node->child(1));
            accumulate(out, item, point->weight);
        }
        return;
    }
    if (!node->is(treeops::bintegral)) illegal_operator(node);
    fitview view;
    if (!problem || !problem->fitting().fit_view(node->index, view)) return;
    coremesh *mesh = data ? data->mesh : nullptr;
    if (!mesh || !view.boundaries) return;
    // The sides the integral itself sums: those of the record's cells whose boundary id it
    // selects, a side between two of its cells counting half from each.
    auto selected = [&](int32_t region) {
        // A missing or empty region set selects all regions.
        return !view.regions || view.regions->length() == 0 || view.regions->test(region);
    };
    if (!selected(current->region)) return;
    dvector &item = work_vector();
    // A cell has one side more than its dimension, 3 for a triangle and 4 for a tetrahedron. Sides
    // without a boundary number, or with one the integral does not select, add nothing.
    for (int32_t f = 1; f <= current->dimension + 1 && f <= 4; ++f) {
        int32_t b = mesh->face_boundary(current->cell, f);
        if (b <= 0 || !view.boundaries->test(b)) continue;
        const int32_t n = mesh->NABOR(current->cell, f);
        const bool half =
            n > 0 && n <= mesh->NCELLS && mesh->cell_live(n) && selected(mesh->CELLREG[n]);
        for (int32_t j = 1; j <= face_point_count && j <= face_points[f].length(); ++j) {
            point = &face_points[f][j];
            point_index = static_cast<uint8_t>(j);
            double factor = face_factor(*point, node->slot(1));
            eval_basis_array(item, node->child(1));
            if (half) item.mulc_serial(0.5);
            accumulate(out, item, factor);
        }
    }
}

void evaluator::basis_vector_op(dvector &out, tree *node) {
    // Empties out but keeps its storage for reuse by the components evaluated below.
    out.resize(0, out.capacity());
    work_scope work(*this);
    int32_t d = current ? current->dimension : 0;
    treeops op = node->code();
    tree *operand = node->child(1);
    auto child_array = [&](dvector &into, tree *vector_node, int32_t k) {
        // A component that the vector node lacks, or an operand that is not a vector node, is
        // passed on as null, which eval_basis_array turns into a single 0.
        tree *c = vector_node && vector_node->is(treeops::vector) && vector_node->arity >= k
                      ? vector_node->child(k)
                      : nullptr;
        eval_basis_array(into, c);
    };
    // A line's vector is its first component; the others are evaluated too, for the
    // subexpressions shared with the rest of the tree that they may define.
    auto first_array = [&](dvector &into, tree *vector_node) {
        child_array(into, vector_node, 1);
        if (!vector_node || !vector_node->is(treeops::vector)) return;
        dvector &skipped = work_vector();
        for (int32_t k = 2; k <= vector_node->arity && k <= 3; ++k)
            child_array(skipped, vector_node, k);
    };
    if (d == 1) {
        switch (op) {
        case treeops::vdot: {
            first_array(out, operand);
            dvector &w = work_vector();
            first_array(w, node->child(2));
            // On a line the two factors must have the same length; a one-element factor is not
            // spread over a longer one here.
            if (out.length() != w.length()) vector_mismatch(node, out, w);
            out.mul_serial(w);
            return;
        }
        case treeops::vlength:
        case treeops::vxcomp:
            first_array(out, operand);
            return;
        case treeops::vncomp: {
            first_array(out, operand);
            const double outward = line_outward();
            for (int32_t i = 1; i <= out.length(); ++i)
                out[i] *= outward;
            return;
        }
        case treeops::vlength2:
            first_array(out, operand);
            out.mul_serial(out);
            return;
        default:
            illegal_operator(node);
        }
    }
    if (d != 2 && d != 3) Thrower::internal_error("Illegal");
    bool plane = d == 2;
    if (op == treeops::vdot) {
        dpoint3 v;
        dpoint3 w;
        eval_vector(v, operand);
        eval_vector(w, node->child(2));
        set_single(out, plane ? v.x * w.x + v.y * w.y : v.x * w.x + v.y * w.y + v.z * w.z);
        return;
    }
    // The third component exists only in space. In the plane a request for it falls through to the
    // operator test below and is refused.
    if (op == treeops::vxcomp || op == treeops::vycomp || (op == treeops::vzcomp && !plane)) {
        child_array(out, operand, op == treeops::vxcomp ? 1 : op == treeops::vycomp ? 2 : 3);
        return;
    }
    bool magnitude = op == treeops::vlength || op == treeops::vlength2;
    if (!magnitude && op != treeops::vncomp && op != treeops::vtcomp) illegal_operator(node);
    if (!operand || !operand->is(treeops::vector)) {
        if (plane) tree_trap(node, "A Vector Value is required.");
        illegal_operator(operand);
    }
    int32_t k = plane ? 2 : 3;
    // The first component is built in out itself, so the final loop has to read all components at
    // i before it writes out[i]. The plane case takes no third work vector, and z is read as 0.
    dvector *parts[3] = {&out, &work_vector(), plane ? nullptr : &work_vector()};
    int32_t n = 1;
    for (int32_t c = 0; c < k; ++c) {
        child_array(*parts[c], operand, c + 1);
        if (parts[c]->length() > n) n = parts[c]->length();
    }
    for (int32_t c = 0; c < k; ++c) {
        dvector &p = *parts[c];
        // Components are brought to the longest length found. A single value is spread, so
        // components of lengths 1 and 3 both end with 3 values; any other length is an error.
        if (p.length() == n) continue;
        if (p.length() != 1) {
            if (plane) vector_mismatch(node, *parts[0], *parts[1]);
            vector_test_mismatch(node, p, n);
        }
        double v = p[1];
        p.resize(n, n);
        p.fill(v);
    }
    // Lengths need no normal. The normal and tangential components do, and it is computed now if
    // the point does not hold one yet; a point with no face to take it from raises the error.
    if (!magnitude && (!point || (!point->normal_valid && !point->face_normal())))
        tree_trap(node, "NORMAL must be Evaluated on a Boundary.");
    const dpoint3 nrm = point ? point->unit_normal : dpoint3();
    for (int32_t i = 1; i <= n; ++i) {
        double x = (*parts[0])[i];
        double y = (*parts[1])[i];
        double z = plane ? 0 : (*parts[2])[i];
        double r;
        switch (op) {
        case treeops::vlength:
            r = std::sqrt(x * x + y * y + z * z);
            break;
        case treeops::vlength2:
            r = x * x + y * y + z * z;
            break;
        case treeops::vncomp:
            r = nrm.x * x + nrm.y * y + nrm.z * z;
            break;
        default:
            // In the plane the tangential part carries a sign: normal (1, 0) and vector (3, 4)
            // give 0 * 3 - 1 * 4 = -4. In space the normal part is removed and the length of the
            // rest is taken, so (3, 4, 0) with normal (1, 0, 0) gives 4.
            if (plane) {
                r = nrm.y * x - nrm.x * y;
            } else {
                double vn = nrm.x * x + nrm.y * y + nrm.z * z;
                dpoint3 t{x - vn * nrm.x, y - vn * nrm.y, z - vn * nrm.z};
                r = t.magnitude();
            }
            break;
        }
        out[i] = r;
    }
}

void evaluator::basis_array_value(dvector &out, tree *node, const bitvector *coupling_regions) {
    // The coupling set is stored by pointer for basis_integral_op and stays in place after the
    // return. Setting the work vector top to 0 releases all work vectors, so a caller must not
    // hold one across this call.
    coupling = coupling_regions;
    work_vector_top = 0;
    tree *saved = depth == 0 ? nullptr : root;
    root = node;
    eval_basis_array(out, node);
    work_vector_top = 0;
    root = saved;
}

void evaluator::eval_source_array(dvector &out, tree *node) {
    set_single(out, 0);
    if (!node) return;
    work_scope work(*this);
    switch (node->code()) {
    case treeops::realzero:
        return;
    case treeops::realval:
        out[1] = node->value;
        return;
    case treeops::negateop:
        eval_source_array(out, node->child(1));
        out.negate_serial();
        return;
    case treeops::passive:
        eval_source_array(out, node->child(1));
        return;
    case treeops::square:
        eval_source_array(out, node->child(1));
        out.mul_serial(out);
        return;
    case treeops::addop:
    case treeops::subop: {
        bool add = node->is(treeops::addop);
        eval_source_array(out, node->child(1));
        dvector &b = work_vector();
        eval_source_array(b, node->child(2));
        combine_arrays(out, b, add, node);
        return;
    }
    case treeops::integral: {
        // The coefficient is evaluated as a plain scalar, then out is filled with the test
        // function chosen by slots 1 and 2 and scaled by it. Slot 1 selects the value or a
        // derivative direction.
        double v = eval_scalar(node->child(1));
        basis_array(out, node->slot(1), node->slot(2) != 0);
        out.mulc_serial(v);
        return;
    }
    default:
        illegal_operator(node);
    }
}

// ---- element vectors and matrices ---------------------------------------------------------

void evaluator::outer_product(dmatrix &m, const dvector &a, const dvector &b) {
    // Rows follow b and columns follow a: with a of length 3 and b of length 2, m is 2 by 3 and
    // m(i, j) is b[i] * a[j].
    if (m.rows() != b.length() || m.cols() != a.length()) m.Resize(b.length(), a.length(), 0);
    for (int32_t i = 1; i <= b.length(); ++i)
        for (int32_t j = 1; j <= a.length(); ++j)
            m(i, j) = b[i] * a[j];
}

void evaluator::add_outer_product(dmatrix &m, const dvector &a, const dvector &b, double c) {
    // The matrix is not resized or cleared; terms outside its present shape are dropped, so the
    // caller sizes it first.
    for (int32_t i = 1; i <= b.length() && i <= m.rows(); ++i)
        for (int32_t j = 1; j <= a.length() && j <= m.cols(); ++j)
            m(i, j) += c * a[j] * b[i];
}

void evaluator::cell_basis_integral(dvector &out, tree *node) {
    // The result is as long as the test basis, basis_size, which may differ from the cell's node
    // count. Each quadrature point adds its weight times the source array; a one-element array
    // adds the same amount to each entry.
    zero_vector(out, basis_size);
    work_vector_top = 0;
    work_scope work(*this);
    dvector &a = work_vector();
    for (int32_t i = 1; i <= cell_point_count; ++i) {
        point = &cell_points[i];
        point_index = static_cast<uint8_t>(i);
        eval_source_array(a, node);
        if (a.length() == 1) {
            out.addc_serial(point->weight * a[1]);
            continue;
        }
        if (a.length() != out.length()) vector_test_mismatch(node, a, out.length());
        out.addw_serial(point->weight, a);
    }
}

void evaluator::eval_basis_matrix(dmatrix &m, tree *node) {
    if (!node) return;
    work_scope work(*this);
    switch (node->code()) {
    case treeops::realzero:
    case treeops::realval:
        zero_matrix(m, 1, 1);
        m(1, 1) = node->is(treeops::realval) ? node->value : 0;
        return;
    case treeops::negateop:
        eval_basis_matrix(m, node->child(1));
        m.Negate();
        return;
    case treeops::passive:
        eval_basis_matrix(m, node->child(1));
        return;
    case treeops::addop:
    case treeops::subop: {
        eval_basis_matrix(m, node->child(1));
        dmatrix &b = work_matrix();
        eval_basis_matrix(b, node->child(2));
        if (node->is(treeops::addop))
            m.AddAssign(b);
        else
            m.SubAssign(b);
        return;
    }
    case treeops::integral: {
        // The integrand's values per basis function form the columns and the test function the
        // rows. Both vectors are taken before the evaluation, and the recursion releases only what
        // it took itself, so they stay valid.
        dvector &a = work_vector();
        dvector &t = work_vector();
        eval_basis_array(a, node->child(1));
        basis_array(t, node->slot(1), node->slot(2) != 0);
        outer_product(m, a, t);
        return;
    }
    case treeops::bintegral:
        // A boundary term adds nothing to a volume matrix and is represented by a single zero.
        // eval_face_array does the reverse and gives zero for a volume term.
        zero_matrix(m, 1, 1);
        return;
    default:
        illegal_operator(node);
    }
}

void evaluator::vol_source(dmatrix &out, tree *node) {
    tree *saved = root;
    root = node;
    // The result is a single column with one row per test function. A missing tree or a literal
    // zero leaves it cleared without visiting the quadrature points.
    zero_matrix(out, basis_size, 1);
    work_vector_top = 0;
    if (node && !node->is(treeops::realzero)) {
        work_scope work(*this);
        dmatrix &m = work_matrix();
        for (int32_t i = 1; i <= cell_point_count; ++i) {
            point = &cell_points[i];
            point_index = static_cast<uint8_t>(i);
            eval_basis_matrix(m, node);
            out.AddScaled(point->weight, m);
        }
    }
    // At the outermost level root is cleared; inside another evaluation the caller's tree is put
    // back, since that evaluation is still running on it.
    root = depth == 0 ? nullptr : saved;
}

void evaluator::vol_jacobian(dmatrix &out, tree *node) {
    tree *saved = root;
    root = node;
    int32_t ne = current->nodes;
    zero_matrix(out, basis_size, ne);
    work_vector_top = 0;
    if (node && !node->is(treeops::realzero)) {
        work_scope work(*this);
        dmatrix &m = work_matrix();
        for (int32_t i = 1; i <= cell_point_count; ++i) {
            point = &cell_points[i];
            point_index = static_cast<uint8_t>(i);
            eval_basis_matrix(m, node);
            // A matrix with one column per node is added with the point's weight. Another width is
            // accepted only if all its entries are zero, as for an integrand that does not depend
            // on the basis functions; a nonzero one could not be assigned to columns.
            if (m.cols() == ne) {
                out.AddScaled(point->weight, m);
                continue;
            }
            const double *x = m.data();
            bool zero = true;
            for (int32_t k = 0; k < m.rows() * m.cols(); ++k)
                zero = zero && x[k] == 0; // NaN is not zero
            if (zero) continue;
            if (FILE *debug = current_context()->debug) {
                trees::print_tree(node, debug, "VOL_JACOBIAN");
                fprintf(debug, "VOL_JACOBIAN Array size mismatch\n");
                out.Print(debug, "JM", 10, 10);
                m.Print(debug, "JW", 10, 10);
            }
            Thrower::reader_error(node, "VOL_JACOBIAN Array size mismatch");
        }
    }
    root = depth == 0 ? nullptr : saved;
}

void evaluator::vol_gradient_terms(dmatrix &mx, bool fx, dmatrix &my, bool fy, dmatrix &mz, bool fz,
                                   tree *node) {
    tree *saved = root;
    root = node;
    int32_t ne = current->nodes;
    // The flags choose which matrices are wanted. Only those are cleared and filled; the others
    // keep their shape and contents.
    dmatrix *out[3] = {fx ? &mx : nullptr, fy ? &my : nullptr, fz ? &mz : nullptr};
    for (dmatrix *m : out)
        if (m) zero_matrix(*m, basis_size, ne);
    work_vector_top = 0;
    if (node && !node->is(treeops::realzero)) {
        work_scope work(*this);
        dvector &a = work_vector();
        for (int32_t i = 1; i <= cell_point_count; ++i) {
            point = &cell_points[i];
            point_index = static_cast<uint8_t>(i);
            eval_source_array(a, node);
            if (!point->gradients_valid) point->eval_gradients();
            for (int32_t d = 0; d < 3; ++d) {
                if (!out[d]) continue;
                dmatrix &m = *out[d];
                for (int32_t r = 1; r <= m.rows(); ++r) {
                    // Row r takes its own source value, or the common one if the array has a
                    // single element; rows beyond the array's end get 0. Each entry sums weight
                    // times this value times the derivative of basis function c in direction d.
                    double ar = a.length() == 1 ? a[1] : r <= a.length() ? a[r] : 0;
                    for (int32_t c = 1; c <= ne; ++c)
                        m(r, c) += point->weight * ar * point->gradients[d][c];
                }
            }
        }
    }
    root = depth == 0 ? nullptr : saved;
}

// Reduces a boundary tree to one number at the current face point. The boundary integral node
// brings in the weight or normal component through face_factor, so the caller multiplies by the
// basis value only. A volume integral node is refused here, whereas eval_face_array takes it as
// zero.
double evaluator::face_integrand(tree *node) {
    if (!node) return 0;
    switch (node->code()) {
    case treeops::realzero:
        return 0;
    case treeops::realval:
        return node->value;
    case treeops::negateop:
        return -face_integrand(node->child(1));
    case treeops::passive:
        return face_integrand(node->child(1));
    case treeops::addop:
        return face_integrand(node->child(1)) + face_integrand(node->child(2));
    case treeops::subop:
        return face_integrand(node->child(1)) - face_integrand(node->child(2));
    case treeops::bintegral:
        return eval_scalar(node->child(1)) * face_factor(*point, node->slot(1));
    default:
        illegal_operator(node);
    }
}

void evaluator::face_basis_integral(dvector &out, tree *node, int32_t f) {
    int32_t ne = current->nodes;
    zero_vector(out, ne);
    // A face number outside 1 to 4 leaves the cleared vector as the result.
    if (f < 1 || f > 4) return;
    for (int32_t j = 1; j <= face_point_count && j <= face_points[f].length(); ++j) {
        point = &face_points[f][j];
        point_index = static_cast<uint8_t>(j);
        double v = face_integrand(node);
        if (!point->values_valid) point->eval_basis();
        for (int32_t k = 1; k <= ne; ++k)
            out[k] += v * point->values[k];
    }
}

void evaluator::face_matrix_integral(dmatrix &out, tree *node, int32_t f) {
    tree *saved = root;
    root = node;
    int32_t ne = current->nodes;
    zero_matrix(out, ne, ne);
    work_vector_top = 0;
    if (f >= 1 && f <= 4) {
        work_scope work(*this);
        dvector &a = work_vector();
        for (int32_t j = 1; j <= face_point_count && j <= face_points[f].length(); ++j) {
            point = &face_points[f][j];
            point_index = static_cast<uint8_t>(j);
            eval_face_array(a, node);
            if (!point->values_valid) point->eval_basis();
            // Row r belongs to the test function and column k to the integrand's value for basis
            // function k. The weight is already in a, applied by face_factor during
            // eval_face_array.
            for (int32_t r = 1; r <= ne; ++r)
                for (int32_t k = 1; k <= a.length() && k <= ne; ++k)
                    out(r, k) += a[k] * point->values[r];
        }
    }
    root = depth == 0 ? nullptr : saved;
}

void evaluator::eval_face_array(dvector &out, tree *node) {
    set_single(out, 0);
    if (!node) return;
    // This method calls itself for each operand, so root is put back at the end to the tree of the
    // enclosing call.
    tree *saved = root;
    root = node;
    work_scope work(*this);
    switch (node->code()) {
    case treeops::realzero:
        break;
    case treeops::realval:
        out[1] = node->value;
        break;
    case treeops::negateop:
        eval_face_array(out, node->child(1));
        out.negate_serial();
        break;
    case treeops::passive:
        eval_face_array(out, node->child(1));
        break;
    case treeops::addop:
    case treeops::subop: {
        bool add = node->is(treeops::addop);
        eval_face_array(out, node->child(1));
        dvector &b = work_vector();
        eval_face_array(b, node->child(2));
        combine_arrays(out, b, add, node);
        break;
    }
    case treeops::bintegral:
        eval_basis_array(out, node->child(1));
        out.mulc_serial(face_factor(*point, node->slot(1)));
        break;
    case treeops::integral:
        break;
    default:
        illegal_operator(node);
    }
    root = saved;
}

void evaluator::cell_vector_basis_integral(dvector2 &out, tree *node) {
    int32_t n = basis_size;
    if (out.count() < 3) out.Resize(3, 3);
    // The three component vectors are cleared on each call, so results kept in out from an earlier
    // cell do not enter the sums.
    for (int32_t k = 1; k <= 3; ++k)
        zero_vector(out[k], n);
    for (int32_t i = 1; i <= cell_point_count; ++i) {
        point = &cell_points[i];
        point_index = static_cast<uint8_t>(i);
        dpoint3 v;
        eval_vector(v, node);
        if (!point->values_valid) point->eval_basis();
        const double c[3] = {v.x, v.y, v.z};
        for (int32_t k = 1; k <= 3; ++k)
            for (int32_t j = 1; j <= n; ++j)
                out[k][j] += c[k - 1] * point->values[j];
    }
}

void evaluator::combine_arrays(dvector &out, dvector &b, bool add, tree *node) {
    // out is the left operand also when the longer array is b: 5 minus the array 1, 2 gives 4, 3.
    // The work is done in b and then copied, so b no longer holds its own values afterwards and
    // must be scratch space of the caller.
    if (out.length() == 1 && b.length() > 1) {
        double a = out[1];
        if (add)
            b.addc_serial(a);
        else
            b.rsubc(a);
        out.assign(b);
        return;
    }
    if (b.length() == 1) {
        if (add)
            out.addc_serial(b[1]);
        else
            out.subc_serial(b[1]);
        return;
    }
    if (b.length() != out.length()) vector_mismatch(node, out, b);
    if (add)
        out.add_serial(b);
    else
        out.sub_serial(b);
}

void evaluator::vector_mismatch(tree *node, const dvector &a, const dvector &b) {
    // The details go to the debug stream only if one is open; the error is raised either way. The
    // callers rely on that, because the code after a mismatch assumes equal lengths.
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, "VECTOR MISMATCH LEFT=%d, RIGHT=%d\n", a.length(), b.length());
        trees::print_tree(node, debug, "SIZE MISMATCH");
        a.print(debug, "V1", 6, 8);
        b.print(debug, "V2", 6, 8);
    }
    tree_trap(node, "Vector Size Mismatch.");
}

// Used when only one array exists and its length is compared with an expected count, so the report
// shows that number in place of a second array.
void evaluator::vector_test_mismatch(tree *node, const dvector &a, int32_t expected) {
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, "VECTOR MISMATCH LEFT=%d, TEST=%d\n", a.length(), expected);
        trees::print_tree(node, debug, "SIZE MISMATCH");
        a.print(debug, "V1", 6, 8);
    }
    tree_trap(node, "Vector Size Mismatch.");
}
