#pragma once
#include "baselib/containers/basicvector.h"

class ServicePool;

// The real members of the vector family (dvector, svector): element-wise arithmetic, the
// scaled sums and the reductions, each in a single-thread form, a form on an index range
// first..last and, for the operations the solvers run on whole vectors, a form that splits the
// index range over a worker pool. Also interval search, interpolation and integration with the
// receiver as knots or values.
//
// Precision: elements are combined in the element type, one rounding per operation, except
// the scaled sums and the reductions, which are carried in Traits::wide_type (extended
// precision for doubles, double for floats) and rounded once per stored or returned value.
//
// A pooled form runs on the pool when it is given one of more than one worker, otherwise on
// the calling thread. Its result does not depend on the timing of the workers; a pooled
// reduction adds one partial sum per worker, so its last bits depend on the worker count.
//
// Operands of another length than the operation needs are refused with "Length Error %d:%d
// in %s" before any element is touched; an index range outside an operand with "Index Error".
//
// Traits add to those of basic_vector: using wide_type.
template <class Traits> class real_vector : public basic_vector<Traits> {
public:
    using T = typename Traits::value_type;
    using wide_type = typename Traits::wide_type;

    // Extremes of one or more vectors with the indices where they were first met.
    struct minmaxrec {
        int32_t min_at;
        int32_t max_at;
        T min;
        T max;
    };

    // ---- element-wise updates of the receiver x ------------------------------------------
    // With a pool of several workers, the two-operand forms first give x the length of y;
    // otherwise they run over x's own length and y must be at least as long.
    void addc(T c, ServicePool *pool = nullptr);
    void subc(T c, ServicePool *pool = nullptr);
    void mulc(T c, ServicePool *pool = nullptr);
    void divc(T c, ServicePool *pool = nullptr);
    void negate(ServicePool *pool = nullptr); // flips the sign bit: 0 becomes -0
    void abs(ServicePool *pool = nullptr);    // negates the values below 0: -0 stays -0
    void add(const real_vector &y, ServicePool *pool = nullptr);
    void sub(const real_vector &y, ServicePool *pool = nullptr);
    void mul(const real_vector &y, ServicePool *pool = nullptr);
    void div(const real_vector &y, ServicePool *pool = nullptr);
    void addw(T c, const real_vector &y, ServicePool *pool = nullptr); // x += c*y
    void subw(T c, const real_vector &y, ServicePool *pool = nullptr); // x -= c*y

    void addc_serial(T c);
    void subc_serial(T c);
    void mulc_serial(T c);
    void divc_serial(T c);
    void negate_serial();
    void abs_serial();
    void add_serial(const real_vector &y);
    void sub_serial(const real_vector &y);
    void mul_serial(const real_vector &y);
    void div_serial(const real_vector &y);
    void addw_serial(T c, const real_vector &y);
    void subw_serial(T c, const real_vector &y);
    void rsubc(T c); // x = c - x

    void addc_range(T c, int32_t first, int32_t last);
    void subc_range(T c, int32_t first, int32_t last);
    void mulc_range(T c, int32_t first, int32_t last);
    void divc_range(T c, int32_t first, int32_t last);
    void negate_range(int32_t first, int32_t last);
    void abs_range(int32_t first, int32_t last);
    void add_range(const real_vector &y, int32_t first, int32_t last);
    void sub_range(const real_vector &y, int32_t first, int32_t last);
    void mul_range(const real_vector &y, int32_t first, int32_t last);
    void div_range(const real_vector &y, int32_t first, int32_t last);
    void addw_range(T c, const real_vector &y, int32_t first, int32_t last);
    void subw_range(T c, const real_vector &y, int32_t first, int32_t last);

    // ---- copies ----------------------------------------------------------------------------
    // The receiver takes x's length and elements; without a pool of several workers this is
    // assign.
    void copy(const real_vector &x, ServicePool *pool = nullptr);
    void copy_range(const real_vector &x, int32_t first, int32_t last);
    // |x[i]|, the receiver taking x's length first.
    void abs_of(const real_vector &x);
    void abs_of_range(const real_vector &x, int32_t first, int32_t last);
    // x[i] with its bytes reversed.
    void copy_swapped_range(const real_vector &x, int32_t first, int32_t last);

    // ---- three operands: the receiver z = x op y, z taking x's length ----------------------
    void sum(const real_vector &x, const real_vector &y, ServicePool *pool = nullptr);
    void diff(const real_vector &x, const real_vector &y, ServicePool *pool = nullptr);
    void prod(const real_vector &x, const real_vector &y, ServicePool *pool = nullptr);
    void quot(const real_vector &x, const real_vector &y, ServicePool *pool = nullptr);
    void sum_serial(const real_vector &x, const real_vector &y);
    void diff_serial(const real_vector &x, const real_vector &y);
    void prod_serial(const real_vector &x, const real_vector &y);
    void quot_serial(const real_vector &x, const real_vector &y);
    static void sum_range(real_vector &z, const real_vector &x, const real_vector &y, int32_t first,
                          int32_t last);
    static void diff_range(real_vector &z, const real_vector &x, const real_vector &y,
                           int32_t first, int32_t last);
    static void prod_range(real_vector &z, const real_vector &x, const real_vector &y,
                           int32_t first, int32_t last);
    static void quot_range(real_vector &z, const real_vector &x, const real_vector &y,
                           int32_t first, int32_t last);

    // ---- scaled sums: the receiver z = a*x + y, z = a*x + b*y ------------------------------
    // x and y must be equally long; z takes their length. z may be x or y.
    void zaxpy(T a, const real_vector &x, const real_vector &y, ServicePool *pool = nullptr);
    void zaxpby(T a, const real_vector &x, T b, const real_vector &y, ServicePool *pool = nullptr);
    void zaxpy_serial(T a, const real_vector &x, const real_vector &y);
    void zaxpby_serial(T a, const real_vector &x, T b, const real_vector &y);
    static void zaxpy_range(real_vector &z, T a, const real_vector &x, const real_vector &y,
                            int32_t first, int32_t last);
    static void zaxpby_range(real_vector &z, T a, const real_vector &x, T b, const real_vector &y,
                             int32_t first, int32_t last);

    // ---- reductions; a count of 0 means the whole length -----------------------------------
    double dot(const real_vector &y, int32_t count = 0, ServicePool *pool = nullptr) const;
    double selfdot(int32_t count = 0, ServicePool *pool = nullptr) const;
    double dot_serial(const real_vector &y, int32_t count = 0) const;
    double selfdot_serial(int32_t count = 0) const;
    static double dot_range(const real_vector &x, const real_vector &y, int32_t first,
                            int32_t last);
    // The range forms of the sums of squares square in the element type, as the pooled
    // selfdot does; the single-thread ones square in the wide type.
    double selfdot_range(int32_t first, int32_t last) const;
    double mean_square_range(int32_t first, int32_t last) const;
    double total() const;
    double mean_abs(int32_t count = 0) const;
    double mean_square(int32_t count = 0) const;
    // 1: mean |x|; 2: mean x^2; 4: mean x^4; any other type: the largest |x| over the length.
    double norm(int16_t type) const;
    // Scans the elements into the record; without keep the record starts from no extremes.
    void minmax_at(minmaxrec &record, bool keep) const;

    // ---- interval search: the receiver is ascending knots ----------------------------------
    // The i of x[i] <= v < x[i+1] between the bounds lo and hi (0: 1 and the length); points
    // at or below the first knot give 1, at or above the last the last interval.
    int32_t bisect(T v, int32_t lo, int32_t hi) const;
    // As bisect over all knots, starting from and updating the caller's hint (0: none).
    int32_t find_interval(T v, int32_t *hint) const;

    // ---- interpolation: the receiver is the values y at the knots x ------------------------
    // Values and knots are equally long and at least two; outside the knots the end values
    // are returned, except by linear_extend and spline_slope.
    double linear_value(T v, const real_vector &x, int32_t *hint) const;
    static double linear_extend(T v, const real_vector &y, const real_vector &x, int32_t *hint);
    // p and q become the quadratic and linear coefficients of the parabola through each
    // three consecutive points; blend_value blends the two parabolas of an interval.
    void blend_setup(real_vector &p, real_vector &q, const real_vector &x) const;
    double blend_value(T v, const real_vector &p, const real_vector &q, const real_vector &x,
                       int32_t *hint) const;
    // y2 becomes the second derivatives of the natural cubic spline (zero at both ends).
    void spline_setup(real_vector &y2, const real_vector &x) const;
    double spline_value(T v, const real_vector &y2, const real_vector &x, int32_t *hint) const;
    double spline_slope(T v, const real_vector &y2, const real_vector &x, int32_t *hint) const;
    // Trapezoid rule over the knots; the running form makes the receiver r[i] the integral of
    // y from the first knot to knot i.
    double integral(const real_vector &x) const;
    void running_integral(const real_vector &y, const real_vector &x);

private:
    template <class Op> void scalar_pooled(T c, ServicePool *pool);
    template <class Op> void scalar_range(T c, int32_t first, int32_t last, const char *range);
    template <class Op> void update_pooled(const real_vector &y, T c, ServicePool *pool);
    template <class Op> void update_serial(const real_vector &y, T c);
    template <class Op>
    void update_range(const real_vector &y, T c, int32_t first, int32_t last, const char *range);
    template <class Op>
    void combine_pooled(const real_vector &x, const real_vector &y, ServicePool *pool);
    template <class Op> void combine_serial(const real_vector &x, const real_vector &y);
    template <class Op>
    static void combine_range(real_vector &z, const real_vector &x, const real_vector &y,
                              int32_t first, int32_t last, const char *range);
    template <class Op>
    void scaled_pooled(T a, const real_vector &x, T b, const real_vector &y, ServicePool *pool);
    template <class Op> void scaled_serial(T a, const real_vector &x, T b, const real_vector &y);
    template <class Op>
    static void scaled_range(real_vector &z, T a, const real_vector &x, T b, const real_vector &y,
                             int32_t first, int32_t last, const char *range);
    template <class Op> void size_scaled(const real_vector &x, const real_vector &y);

    // Refuses a non-empty range first..last that is not within 1..v's length.
    static void check_range(const real_vector &v, int32_t first, int32_t last, const char *range);
    // Refuses a count beyond the length of v.
    static void check_count(const real_vector &v, int32_t count, const char *operation);
    // Refuses knots and values of different lengths or fewer than two knots.
    void check_knots(const real_vector &x, const char *operation) const;
};
