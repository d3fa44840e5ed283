#pragma once
#include <cstdint>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/dmatrixpool.h"
#include "baselib/containers/dmatrixv.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dtensor.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/dvectorv.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvectorpool.h"
#include "baselib/containers/nvector.h"
#include "expr/evaluation/element.h"
#include "expr/evaluation/quadrature.h"
#include "expr/evaluation/scalarops.h"

class problem_view;
class formulas;
class paramtable;
class problemdata;
class coremesh;
class tree;

// Turns expression trees into numbers at one evaluation point: a place inside an element of
// the mesh, at the problem's current time and with its current solution. Every thread owns
// four (in its trvnTLS); an evaluator is never shared between threads, so none of its work
// storage is locked, and it writes nothing into the trees it evaluates.
class evaluator {
public:
    int32_t depth = 0;    // nesting of scalar and basis-array evaluations
    uint8_t warnings = 0; // scalarops::divide_warning, scalarops::sqrt_warning
    int32_t history = 0;  // branch history: IF, MIN and MAX shift it and set bit 0
    dvector2 frames;      // argument values of each active function call
    nvector function_ids; // ids of the active function calls, innermost last
    lvector element_ids;  // the arrays and matrices whose elements are being read, innermost last
    problem_view *problem = nullptr;
    formulas *formulation = nullptr;
    paramtable *params = nullptr;
    quadrature cell_rule;
    quadrature face_rule;
    locvector cell_points;
    locvector face_points[5]; // 1-4 by face; 0 unused
    locator *point = nullptr; // the current evaluation point
    uint8_t basis_size = 0;
    uint8_t cell_point_count = 0;
    uint8_t point_index = 0;
    uint8_t face_point_count = 0;
    uint8_t upwind = 0;
    element *current = nullptr; // the element of the evaluation point
    double time = 0;
    dvector2 *solution = nullptr;        // per variable nodal values
    dvector2 *time_deriv = nullptr;      // per variable nodal time derivatives
    const bitvector *coupling = nullptr; // region set of basis-array integrals
    dvectorv work_vectors;
    int32_t work_vector_top = 0;
    dmatrixv work_matrices;
    int32_t work_matrix_top = 0;
    dvector cse_values;
    dvector sum_indices;
    dpoint3vector cse_vectors;
    dvector2 cse_arrays;
    dtensor surface_tensor;
    dvectorpool vector_pool{0, 8};
    lvectorpool int_pool{0, 8};
    dmatrixpool matrix_pool{0, 8};
    tree *root = nullptr;         // the top-level expression, for error reports
    tree *current_node = nullptr; // the node being evaluated
    // The call (EVAL, VAL) whose expression this evaluator computes apart from the tree that
    // holds the call, which it cannot read (a SUM's index); null otherwise.
    const char *apart_for = nullptr;

    // The problem's view, which the evaluator reads throughout.
    problemdata *data = nullptr;

    // A global record computed for this evaluator alone (by a pool worker, or one that reads
    // the arguments of a function call), read in place of the problem's shared results:
    // its number (0: none), value, time and place.
    struct own_record {
        int32_t index = 0;
        double value = 0;
        double time = 0;
        dpoint3 where;
    } own_fit;

    evaluator();
    ~evaluator();
    evaluator(const evaluator &) = delete;
    evaluator &operator=(const evaluator &) = delete;

    // Binds the evaluator to a run's problem record.
    void bind_problem(problem_view *problem_record);
    // The same with the problem's view given directly.
    void bind_data(problemdata &view);
    // Binds the locator to the element and both to this evaluator, with the mesh's basis.
    void setup(element &e, locator &at, coremesh &mesh);

    // ---- scalars ----------------------------------------------------------------------
    double eval_scalar(tree *node);
    // Top level: records the tree as root for error reports.
    double value(tree *node);
    double param_value(int32_t number);
    double eval_leaf(tree *node);
    double table_value(tree *node);
    double table_argument(int32_t selector);
    double power(double a, double b, tree *at) { return scalarops::power(a, b, at); }

    // ---- arrays and matrices -------------------------------------------------------------
    // Each returns the value class of what it evaluated: 0 a scalar (a one-element array, a
    // 1 x 1 matrix), 3 an array, 4 a matrix, 7 a binary node without an array operand.
    uint8_t eval_array(dvector &out, tree *node);
    uint8_t eval_matrix(dmatrix &out, tree *node);
    uint8_t array_unop(dvector &out, tree *node);
    uint8_t array_binop(dvector &out, tree *node);
    uint8_t matrix_unop(dmatrix &out, tree *node);
    uint8_t matrix_binop(dmatrix &out, tree *node);
    uint8_t array_at_point3(dvector &out, tree *node, const dpoint3 &p);
    uint8_t matrix_at_point3(dmatrix &out, tree *node, const dpoint3 &p);

    // ---- quadrature and integrals ----------------------------------------------------------
    // The cell and face rules for a dimension and a basis order.
    void quadrate(int32_t d, int32_t order);
    // Places the cell points of the element (with the alternate basis when selector differs
    // from the element's own).
    void cell_quadrature(element &e, uint8_t selector);
    void face_quadrature(element &e);
    double cell_integral(tree *node);
    // The cell integral of node times factor; measure gets the cell integral of the factor.
    double cell_integral(tree *node, tree *factor, double &measure);
    double face_integral(tree *node, int32_t f);
    // The cell integrals of node's value less `about`, and of its square.
    void cell_moments(tree *node, double &sum, double &sum_squares, double about = 0);
    void upwind_weights(tree *coefficient, tree *velocity, double factor);
    double upwind_factor(double k, const dpoint3 &v, double h);

    // ---- basis arrays ---------------------------------------------------------------------
    // A basis array has one entry (the same value for every basis function) or one per basis
    // function; an empty one takes the other operand's shape.
    // The basis values, or their derivatives along the node's slots 1 and 2, at the point.
    void basis_values(dvector &out, tree *node);
    // The test functions: values (c = 0) or derivatives along c.
    void basis_array(dvector &out, int32_t c, bool high_order);
    void eval_basis_array(dvector &out, tree *node);
    void basis_binop(dvector &out, int32_t op, tree *node, double s);
    void basis_integral_op(dvector &out, tree *node);
    void basis_vector_op(dvector &out, tree *node);
    // Top level: the coupling's region set limits the cell integrals (null: no limit).
    void basis_array_value(dvector &out, tree *node, const bitvector *coupling_regions);
    void eval_source_array(dvector &out, tree *node);

    // ---- element vectors and matrices -------------------------------------------------------
    void cell_basis_integral(dvector &out, tree *node);
    void vol_source(dmatrix &out, tree *node);
    void vol_jacobian(dmatrix &out, tree *node);
    void vol_gradient_terms(dmatrix &mx, bool fx, dmatrix &my, bool fy, dmatrix &mz, bool fz,
                            tree *node);
    void eval_basis_matrix(dmatrix &m, tree *node);
    void face_basis_integral(dvector &out, tree *node, int32_t f);
    double face_integrand(tree *node);
    void face_matrix_integral(dmatrix &out, tree *node, int32_t f);
    void eval_face_array(dvector &out, tree *node);
    void cell_vector_basis_integral(dvector2 &out, tree *node);
    static void outer_product(dmatrix &m, const dvector &a, const dvector &b);
    static void add_outer_product(dmatrix &m, const dvector &a, const dvector &b, double c);
    // out = out + b (add) or out - b, a one-element side standing for a constant; b may be
    // used up.
    void combine_arrays(dvector &out, dvector &b, bool add, tree *node);
    [[noreturn]] void vector_mismatch(tree *node, const dvector &a, const dvector &b);
    [[noreturn]] void vector_test_mismatch(tree *node, const dvector &a, int32_t expected);

    // ---- errors -----------------------------------------------------------------------
    // Writes the trap listing to the debug file and raises the message at the root tree.
    [[noreturn]] void tree_trap(tree *node, const char *message);
    // The refusal of a SUM's index read by the expression of the call this evaluator computes
    // apart (apart_for).
    [[noreturn]] void sum_index_apart(tree *node);
    [[noreturn]] void illegal_operator(tree *node);

    // ---- vectors, complex values and points ---------------------------------------------
    // Each returns the value class of what it evaluated (0 scalar, 1 vector, 2 complex).
    uint8_t eval_vector(dpoint3 &out, tree *node);
    uint8_t vector_value(dpoint3 &out, tree *node);
    uint8_t vector_at_point3(dpoint3 &out, tree *node, const dpoint3 &p);
    double eval_vector_function(tree *node);
    uint8_t eval_complex(double out[2], tree *node);
    uint8_t complex_value(double out[2], tree *node);
    // A point expression with k coordinates (the others 0).
    void eval_point(dpoint3 &out, tree *node, int32_t k);
    double value_at_point(tree *node, double x, double y);
    double value_at_point3(tree *node, const dpoint3 &p);
    double value_in_region(tree *node, const dpoint3 &p, int32_t region);
    void eval_errlims();

    // A scratch vector or matrix from the work stacks, above the current top; callers put the
    // top back to where it was when they are done.
    dvector &work_vector();
    dmatrix &work_matrix();

    // The definition tree of a parameter or function for a region (0: global).
    tree *definition_tree(int32_t number, int32_t region);

private:
    scalarops::scalarpolicy policy_;
    // The point and element of evaluations at a place with no element set up.
    element own_element_;
    locator own_point_;

    void place_point(const dpoint3 &p, int32_t region);
    double node_coordinate(tree *node);
    double array_element(tree *node, double index);
    double matrix_element(tree *node, double row, double column);
    // Holds the array or matrix that node names among those being read while its elements
    // are evaluated. An element that reads its own array or matrix again would recurse
    // without end: "Recursive Definition of %s" at that reference.
    struct elements_scope {
        evaluator &e;
        elements_scope(evaluator &owner, tree *node);
        ~elements_scope();
        elements_scope(const elements_scope &) = delete;
        elements_scope &operator=(const elements_scope &) = delete;
    };
    bool staged(int32_t number);
    int32_t point_number(int32_t number);
    // The POINT a parameter is defined as; null for a parameter of another kind.
    tree *point_definition(int32_t number);

    // Per variable: a field of the current solution, active everywhere; read by the short
    // path. Made at binding.
    bvector plain_fields_;
    void mark_plain_fields();
    // The short path of eval_scalar: the frequent operators without the general bookkeeping.
    struct shortops;
    double general_scalar(tree *node);
    double unary_value(tree *node);
    double apply_unary(tree *node, double x);
    double apply_binary(tree *node, double a, double b);
    double binary_value(tree *node);
    double weird_value(tree *node);
    double complex_part(tree *node);
    double call_function(tree *node);
    double argument_value(tree *node);
    double sum_value(tree *node);
    // Keeps the value of a shared subexpression's Define for its References; returns it.
    double keep_shared(tree *node, double v);
    double shared_value(tree *node) const;
    double variable_value(tree *node, const dvector2 *set, bool time_levels);
    double jump_value(tree *node);
    double global_value(tree *node);
    double spot_value(tree *node);
    double val_value(tree *node);
    double fit_value(tree *node);
    double normal_component(tree *node);
    // +1 or -1, the outward direction along a line at the end the point lies on; 1 away from
    // the ends.
    double line_outward();
    void check_location(tree *node);
};

namespace treeval {
// EVAL(expression, point): the expression at another point, on the thread's fourth
// evaluator, so that the caller's point and element stay untouched.
double evalat(evaluator &caller, tree *node);
// A transfer value at the caller's point.
double eval_xfer(evaluator &caller, tree *node);
} // namespace treeval
