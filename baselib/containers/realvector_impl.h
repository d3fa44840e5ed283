/*
 * Does arithmetic on 1-based real vectors: updates in place, combinations of two vectors into a
 * third, scaled sums, reductions, interval search and interpolation over knots. The named
 * arithmetic methods are thin wrappers that pick an element operation for a shared helper, which
 * settles lengths or ranges and then runs a bare loop over first..last. Without a pool of several
 * workers the pooled helpers take a single-thread path; otherwise they put pointers and scalars
 * into a job on the stack, and chunk bodies run the same loops from it. The loops check nothing,
 * so sizes must be right before they start. For the curves, blend_setup or spline_setup must fill
 * its coefficient vectors before the value and slope methods read them with the same knots.
 */
#pragma once
// The bodies of the real vector operations. Only a member's own module includes this file,
// and instantiates the template there once for its traits:
//     template class real_vector<dvector_traits>;

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "baselib/containers/basicvector_impl.h"
#include "baselib/containers/fastsum.h"
#include "baselib/containers/realvector.h"
#include "baselib/runtime/servicepool.h"

namespace real_detail {

// "module::verb" as a constant, so that a dispatch names its work without building text.
struct op_name {
    // The zero fill supplies the end of the string: the constructor writes no terminator itself.
    char text[40] = {};
    // Module and verb together may take 37 characters, since two colons and the closing zero use
    // the rest of the 40. For module "m" and verb "addc", n goes 1, 3, 7 and the text is
    // "m::addc".
    constexpr op_name(const char *module, const char *verb) {
        int n = 0;
        for (const char *s = module; *s; ++s)
            text[n++] = *s;
        text[n++] = ':';
        text[n++] = ':';
        for (const char *s = verb; *s; ++s)
            text[n++] = *s;
    }
};

// The job of one pooled operation, on the caller's stack for the length of the dispatch.
// Arrays point at element 1. A scalar travels as a double, which holds a float exactly.
// Each worker writes only its own chunk of z and its own partial sum.
template <class T> struct job {
    // The target, and for updates in place also the left operand. Reductions leave it null, as
    // they write only to partial.
    T *z = nullptr;
    const T *x = nullptr;
    const T *y = nullptr;
    double a = 0;
    double b = 0;
    // Indexed by worker number from 1, so add_partials never reads slot 0. The zeros matter: a
    // slot that no chunk writes adds nothing to the total.
    double partial[ServicePool::max_workers + 1] = {};
};

// A pool with a single worker counts as none, because splitting the work could gain nothing. The
// pooled methods ask this first and otherwise take their single-thread path.
inline bool pooled(const ServicePool *pool) {
    return pool && pool->count > 1;
}

// Where a pooled operation's chunks run. Below a few thousand elements the whole operation
// takes a few microseconds, about what handing chunks to the workers costs on an idle machine,
// and on a busy one a worker the system deschedules with a chunk in hand holds it up far
// longer: the dispatcher runs those chunks itself, with the same bounds and so the same bits.
constexpr int32_t spread_length = 4096;
// Decides only where chunks run, not how they are cut: 4095 elements stay on the calling thread,
// 4096 may go to any.
inline chunk_placement placement(int32_t n) {
    return n < spread_length ? chunk_placement::this_thread : chunk_placement::any_thread;
}

// Element operations, each with the verb that names its work and its length errors.
#define TERVANE_ELEMENT_OP(name, parameters, result)                                               \
    struct name##_op {                                                                             \
        static constexpr const char *verb = #name;                                                 \
        template <class T> static T apply parameters { return result; }                            \
    };
// x op= c
TERVANE_ELEMENT_OP(addc, (T e, T c), e + c)
TERVANE_ELEMENT_OP(subc, (T e, T c), e - c)
TERVANE_ELEMENT_OP(mulc, (T e, T c), (e * c))
TERVANE_ELEMENT_OP(divc, (T e, T c), e / c)
TERVANE_ELEMENT_OP(rsubc, (T e, T c), c - e)
TERVANE_ELEMENT_OP(negate, (T e, T), -e)
TERVANE_ELEMENT_OP(abs, (T e, T), e < 0 ? -e : e)
// x op= y, x op= c*y
TERVANE_ELEMENT_OP(add, (T e, T y, T), e + y)
TERVANE_ELEMENT_OP(sub, (T e, T y, T), e - y)
TERVANE_ELEMENT_OP(mul, (T e, T y, T), (e * y))
TERVANE_ELEMENT_OP(div, (T e, T y, T), e / y)
TERVANE_ELEMENT_OP(addw, (T e, T y, T c), e + c * y)
TERVANE_ELEMENT_OP(subw, (T e, T y, T c), e - c * y)
// z = x op y
TERVANE_ELEMENT_OP(sum, (T x, T y), x + y)
TERVANE_ELEMENT_OP(diff, (T x, T y), x - y)
TERVANE_ELEMENT_OP(prod, (T x, T y), (x * y))
TERVANE_ELEMENT_OP(quot, (T x, T y), x / y)
TERVANE_ELEMENT_OP(copy, (T x, T), x)
#undef TERVANE_ELEMENT_OP

// The scaled sums, formed in the wide type W and rounded once when stored.
struct zaxpy_op {
    static constexpr const char *verb = "zaxpy";
    // The fourth argument is there so that scaled_span can call both scaled operations alike. It
    // is ignored, not multiplied in: with a = 2, x = 3, y = 4 the result is 10, whatever is passed
    // for it.
    template <class W, class T> static T apply(T x, T y, T a, T) {
        return static_cast<T>(static_cast<W>(a) * static_cast<W>(x) + static_cast<W>(y));
    }
};
struct zaxpby_op {
    static constexpr const char *verb = "zaxpby";
    // Both products and their sum stay in W, so the only rounding to T is the final cast.
    template <class W, class T> static T apply(T x, T y, T a, T b) {
        return static_cast<T>(static_cast<W>(a) * static_cast<W>(x) +
                              static_cast<W>(b) * static_cast<W>(y));
    }
};

// The loops, over the 1-based indices first..last of arrays that start at element 1. These
// are the solver's inner loops: nothing in them traces, locks or allocates.
template <class Op, class T> void scalar_span(T *x, T c, int32_t first, int32_t last) {
    // The indices first..last become offsets first-1..last-1: 3..5 touches x[2], x[3] and x[4].
    // With first > last the loop does not run at all, which is why check_range may let such ranges
    // through.
    for (int32_t i = first - 1; i < last; ++i)
        x[i] = Op::apply(x[i], c);
}
// The scalar c reaches every update operation, though only addw and subw use it; the wrappers of
// the others pass T(0).
template <class Op, class T> void update_span(T *x, const T *y, T c, int32_t first, int32_t last) {
    for (int32_t i = first - 1; i < last; ++i)
        x[i] = Op::apply(x[i], y[i], c);
}
// z may be x or y itself, since element i is read before it is written and no other index is
// touched. Copy and abs run here too, as operations that ignore their second argument; y[i] is
// still read for them, so y must point at real elements.
template <class Op, class T>
void combine_span(T *z, const T *x, const T *y, int32_t first, int32_t last) {
    for (int32_t i = first - 1; i < last; ++i)
        z[i] = Op::apply(x[i], y[i]);
}
template <class Op, class W, class T>
void scaled_span(T *z, const T *x, const T *y, T a, T b, int32_t first, int32_t last) {
    // W appears in no argument of apply, so it cannot be deduced and has to be named in the call.
    for (int32_t i = first - 1; i < last; ++i)
        z[i] = Op::template apply<W>(x[i], y[i], a, b);
}
// Long double vectors with an extended accumulator sum compensated instead: as accurate as
// the 80-bit sum or more, at memory speed. Short ones keep the 80-bit loop, whose time does
// not matter there, so that their sums keep their accustomed last bits.
template <class W, class T> constexpr bool compensated() {
    // True only for double elements with an accumulator of another type. Float vectors, and double
    // vectors that accumulate in double, keep the plain loops at every length.
    return std::is_same_v<T, double> && !std::is_same_v<W, double>;
}
inline bool long_enough(int32_t first, int32_t last) {
    // The subtraction is done in 64 bits, so no pair of 32-bit bounds can overflow the count.
    return static_cast<int64_t>(last) - first + 1 >= fastsum::min_length;
}
template <class W> W widen(fastsum::dd sum) {
    // Adding the halves in W keeps bits of lo that a double hi has no room for, as far as W can
    // hold them. Callers that need a mean divide this value in W and round to double last.
    return static_cast<W>(sum.hi) + static_cast<W>(sum.lo);
}
// Translates the 1-based bounds of the loops into the start pointer and element count that fastsum
// takes.
inline fastsum::dd sum_of(fastsum::term kind, const double *x, const double *y, int32_t first,
                          int32_t last) {
    if (first > last) return fastsum::dd{};
    // Indices 5000..9000 become offset 4999 and count 4001. Kinds with one operand pass a null y,
    // which must stay null, as an offset may not be added to it.
    return fastsum::accumulate(kind, x + (first - 1), y ? y + (first - 1) : nullptr,
                               static_cast<int64_t>(last) - first + 1);
}

template <class W, class T> W dot_span(const T *x, const T *y, int32_t first, int32_t last) {
    // The constexpr test is needed for more than speed: sum_of takes double pointers, so this
    // branch would not compile for float elements and has to be discarded there.
    if constexpr (compensated<W, T>())
        if (long_enough(first, last))
            return widen<W>(sum_of(fastsum::term::product, x, y, first, last));
    W sum = 0;
    // Each factor is widened before the multiplication, so the product is not rounded to T first.
    for (int32_t i = first - 1; i < last; ++i)
        sum += static_cast<W>(x[i]) * static_cast<W>(y[i]);
    return sum;
}
// Squares in the element type, adds in the wide type.
template <class W, class T> W square_span(const T *x, int32_t first, int32_t last) {
    // The rounded_square term goes with the loop below, which also rounds each square to T, so the
    // length of the range does not change which terms are summed.
    if constexpr (compensated<W, T>())
        if (long_enough(first, last))
            return widen<W>(sum_of(fastsum::term::rounded_square, x, nullptr, first, last));
    W sum = 0;
    for (int32_t i = first - 1; i < last; ++i)
        sum += static_cast<W>(x[i] * x[i]);
    return sum;
}
// Squares in the wide type.
template <class W, class T> W wide_square_span(const T *x, int32_t first, int32_t last) {
    // Widening first also widens the range: the square of a float 1e30 is beyond float, but 1e60
    // fits a W of double or wider.
    if constexpr (compensated<W, T>())
        if (long_enough(first, last))
            return widen<W>(sum_of(fastsum::term::square, x, nullptr, first, last));
    W sum = 0;
    for (int32_t i = first - 1; i < last; ++i)
        sum += static_cast<W>(x[i]) * static_cast<W>(x[i]);
    return sum;
}

// The chunk bodies: the same loops over a worker's chunk.
template <class T> job<T> &job_of(void *argument) {
    // The cast is unchecked: T must be the type the job was built with. The dispatching methods
    // ensure it by naming the chunk body and the job with the same T.
    return *static_cast<job<T> *>(argument);
}
// The signature is the one dispatch calls: job, bounds of the chunk, worker number. Operations on
// elements have no use for the worker number and leave it unnamed; the reductions use it to find
// their slot.
template <class Op, class T>
void scalar_chunk(void *argument, int32_t first, int32_t last, int32_t) {
    job<T> &j = job_of<T>(argument);
    scalar_span<Op>(j.z, static_cast<T>(j.a), first, last);
}
template <class Op, class T>
void update_chunk(void *argument, int32_t first, int32_t last, int32_t) {
    job<T> &j = job_of<T>(argument);
    // The right operand y of an update travels in the job's x, because z is already both target
    // and left operand.
    update_span<Op>(j.z, j.x, static_cast<T>(j.a), first, last);
}
template <class Op, class T>
void combine_chunk(void *argument, int32_t first, int32_t last, int32_t) {
    job<T> &j = job_of<T>(argument);
    combine_span<Op>(j.z, j.x, j.y, first, last);
}
template <class Op, class W, class T>
void scaled_chunk(void *argument, int32_t first, int32_t last, int32_t) {
    job<T> &j = job_of<T>(argument);
    // The scalars return from double to T before the loop, so a chunk computes with exactly the
    // values the single-thread form is given.
    scaled_span<Op, W>(j.z, j.x, j.y, static_cast<T>(j.a), static_cast<T>(j.b), first, last);
}
// A worker's partial sum is rounded to double once, also when its chunk is empty (0).
template <class W, class T>
void dot_chunk(void *argument, int32_t first, int32_t last, int32_t worker) {
    job<T> &j = job_of<T>(argument);
    // The sum is assigned, not added, so a worker number may receive only one chunk in a dispatch.
    // Rounding each partial to double also means that a pooled dot can differ from dot_serial in
    // its last bits.
    j.partial[worker] = static_cast<double>(dot_span<W>(j.x, j.y, first, last));
}
template <class W, class T>
void square_chunk(void *argument, int32_t first, int32_t last, int32_t worker) {
    job<T> &j = job_of<T>(argument);
    // Uses the squares rounded to the element type, as selfdot_range does, while selfdot_serial
    // squares in the wide type; the last bits of the two can differ.
    j.partial[worker] = static_cast<double>(square_span<W>(j.x, first, last));
}

// The partial sums of workers 1..count, added in worker order in the wide type.
template <class W, class T> double add_partials(const job<T> &j, int32_t count) {
    W total = 0;
    // The fixed order matters because floating-point addition is not associative: adding the slots
    // as workers finish would let the result change from run to run.
    for (int32_t i = 1; i <= count; ++i)
        total += static_cast<W>(j.partial[i]);
    return static_cast<double>(total);
}

} // namespace real_detail

// ---- checks -------------------------------------------------------------------------------

template <class Traits>
void real_vector<Traits>::check_range(const real_vector &v, int32_t first, int32_t last,
                                      const char *range) {
    // An empty range passes whatever its bounds are, even outside the vector, because the loops
    // then touch nothing. Otherwise both ends must lie in 1..length, and first is tested before
    // last: on a vector of 10, the range 0..12 is refused for 0.
    if (first > last) return;
    if (first < 1) vector_storage::refuse_index(first, v.length_, Traits::name, range);
    if (last > v.length_) vector_storage::refuse_index(last, v.length_, Traits::name, range);
}

template <class Traits>
void real_vector<Traits>::check_count(const real_vector &v, int32_t count, const char *operation) {
    // Tests the upper limit only. Callers turn a count of 0 into the whole length before they come
    // here.
    if (count > v.length_) vector_storage::refuse_length(count, v.length_, Traits::name, operation);
}

// ---- x op= c ------------------------------------------------------------------------------

template <class Traits>
template <class Op>
void real_vector<Traits>::scalar_pooled(T c, ServicePool *pool) {
    // The common path of the operations with a scalar. The length of the vector does not change,
    // so there is nothing to check on either branch.
    if (!real_detail::pooled(pool)) {
        real_detail::scalar_span<Op>(this->first_, c, 1, this->length_);
        return;
    }
    // Static, so the text handed to dispatch stays valid beyond this call, and one constant exists
    // for each pairing of traits and operation.
    static constexpr real_detail::op_name work{Traits::name, Op::verb};
    real_detail::job<T> j;
    j.z = this->first_;
    j.a = c;
    // The job lives in this stack frame, so dispatch must not return before the last chunk is
    // finished.
    pool->dispatch(real_detail::scalar_chunk<Op, T>, &j, this->length_, work.text,
                   real_detail::placement(this->length_));
}

template <class Traits>
template <class Op>
void real_vector<Traits>::scalar_range(T c, int32_t first, int32_t last, const char *range) {
    // The check comes first because scalar_span would write outside the array without complaint.
    check_range(*this, first, last, range);
    real_detail::scalar_span<Op>(this->first_, c, first, last);
}

template <class Traits> void real_vector<Traits>::addc(T c, ServicePool *pool) {
    scalar_pooled<real_detail::addc_op>(c, pool);
}
template <class Traits> void real_vector<Traits>::subc(T c, ServicePool *pool) {
    scalar_pooled<real_detail::subc_op>(c, pool);
}
template <class Traits> void real_vector<Traits>::mulc(T c, ServicePool *pool) {
    scalar_pooled<real_detail::mulc_op>(c, pool);
}
template <class Traits> void real_vector<Traits>::divc(T c, ServicePool *pool) {
    scalar_pooled<real_detail::divc_op>(c, pool);
}
// The T(0) only fills the scalar parameter, which negate_op ignores. The sign is flipped rather
// than the value subtracted from zero, so 0 becomes -0.
template <class Traits> void real_vector<Traits>::negate(ServicePool *pool) {
    scalar_pooled<real_detail::negate_op>(T(0), pool);
}
// The operation flips only elements below zero, so -0 stays -0 and a NaN passes through unchanged.
template <class Traits> void real_vector<Traits>::abs(ServicePool *pool) {
    scalar_pooled<real_detail::abs_op>(T(0), pool);
}

// The serial forms run the same loop as scalar_pooled does without a pool, and so give the same
// bits.
template <class Traits> void real_vector<Traits>::addc_serial(T c) {
    real_detail::scalar_span<real_detail::addc_op>(this->first_, c, 1, this->length_);
}
template <class Traits> void real_vector<Traits>::subc_serial(T c) {
    real_detail::scalar_span<real_detail::subc_op>(this->first_, c, 1, this->length_);
}
template <class Traits> void real_vector<Traits>::mulc_serial(T c) {
    real_detail::scalar_span<real_detail::mulc_op>(this->first_, c, 1, this->length_);
}
template <class Traits> void real_vector<Traits>::divc_serial(T c) {
    real_detail::scalar_span<real_detail::divc_op>(this->first_, c, 1, this->length_);
}
template <class Traits> void real_vector<Traits>::negate_serial() {
    real_detail::scalar_span<real_detail::negate_op>(this->first_, T(0), 1, this->length_);
}
template <class Traits> void real_vector<Traits>::abs_serial() {
    real_detail::scalar_span<real_detail::abs_op>(this->first_, T(0), 1, this->length_);
}
// The reversed difference, c minus the element: with c = 10 an element of 3 becomes 7.
template <class Traits> void real_vector<Traits>::rsubc(T c) {
    real_detail::scalar_span<real_detail::rsubc_op>(this->first_, c, 1, this->length_);
}

// The range forms pass their own name along, so that a refused index is reported under the method
// that was called.
template <class Traits> void real_vector<Traits>::addc_range(T c, int32_t first, int32_t last) {
    scalar_range<real_detail::addc_op>(c, first, last, "addc_range");
}
template <class Traits> void real_vector<Traits>::subc_range(T c, int32_t first, int32_t last) {
    scalar_range<real_detail::subc_op>(c, first, last, "subc_range");
}
template <class Traits> void real_vector<Traits>::mulc_range(T c, int32_t first, int32_t last) {
    scalar_range<real_detail::mulc_op>(c, first, last, "mulc_range");
}
template <class Traits> void real_vector<Traits>::divc_range(T c, int32_t first, int32_t last) {
    scalar_range<real_detail::divc_op>(c, first, last, "divc_range");
}
template <class Traits> void real_vector<Traits>::negate_range(int32_t first, int32_t last) {
    scalar_range<real_detail::negate_op>(T(0), first, last, "negate_range");
}
template <class Traits> void real_vector<Traits>::abs_range(int32_t first, int32_t last) {
    scalar_range<real_detail::abs_op>(T(0), first, last, "abs_range");
}

// ---- x op= y ------------------------------------------------------------------------------

// With several workers x first takes y's length, so the pool never reads past y.
template <class Traits>
template <class Op>
void real_vector<Traits>::update_pooled(const real_vector &y, T c, ServicePool *pool) {
    // The two paths treat unequal lengths differently. Without workers x keeps its length and may
    // be shorter than y; with workers x takes y's length, whether that is longer or shorter.
    if (!real_detail::pooled(pool)) {
        update_serial<Op>(y, c);
        return;
    }
    static constexpr real_detail::op_name work{Traits::name, Op::verb};
    if (this->length_ != y.length_) this->resize(y.length_, -1);
    real_detail::job<T> j;
    // The pointers are taken after the resize, so they belong to the array that the chunks will
    // write.
    j.z = this->first_;
    j.x = y.first_;
    j.a = c;
    pool->dispatch(real_detail::update_chunk<Op, T>, &j, this->length_, work.text,
                   real_detail::placement(this->length_));
}

template <class Traits>
template <class Op>
void real_vector<Traits>::update_serial(const real_vector &y, T c) {
    // Only a y shorter than x is refused, since the loop runs to x's length. With x of 5 and y of
    // 8 the last three elements of y are not used.
    if (y.length_ < this->length_)
        vector_storage::refuse_length(this->length_, y.length_, Traits::name, Op::verb);
    real_detail::update_span<Op>(this->first_, y.first_, c, 1, this->length_);
}

template <class Traits>
template <class Op>
void real_vector<Traits>::update_range(const real_vector &y, T c, int32_t first, int32_t last,
                                       const char *range) {
    // Both vectors are checked against the same range, as they may differ in length and the loop
    // indexes both.
    check_range(*this, first, last, range);
    check_range(y, first, last, range);
    real_detail::update_span<Op>(this->first_, y.first_, c, first, last);
}

template <class Traits> void real_vector<Traits>::add(const real_vector &y, ServicePool *pool) {
    update_pooled<real_detail::add_op>(y, T(0), pool);
}
template <class Traits> void real_vector<Traits>::sub(const real_vector &y, ServicePool *pool) {
    update_pooled<real_detail::sub_op>(y, T(0), pool);
}
template <class Traits> void real_vector<Traits>::mul(const real_vector &y, ServicePool *pool) {
    update_pooled<real_detail::mul_op>(y, T(0), pool);
}
template <class Traits> void real_vector<Traits>::div(const real_vector &y, ServicePool *pool) {
    update_pooled<real_detail::div_op>(y, T(0), pool);
}
// The wrapper takes c before y but the helper takes it after; the operation adds c*y to each
// element, so with c = 2 an element 1 and y = 3 give 7.
template <class Traits>
void real_vector<Traits>::addw(T c, const real_vector &y, ServicePool *pool) {
    update_pooled<real_detail::addw_op>(y, c, pool);
}
template <class Traits>
void real_vector<Traits>::subw(T c, const real_vector &y, ServicePool *pool) {
    update_pooled<real_detail::subw_op>(y, c, pool);
}

template <class Traits> void real_vector<Traits>::add_serial(const real_vector &y) {
    update_serial<real_detail::add_op>(y, T(0));
}
template <class Traits> void real_vector<Traits>::sub_serial(const real_vector &y) {
    update_serial<real_detail::sub_op>(y, T(0));
}
template <class Traits> void real_vector<Traits>::mul_serial(const real_vector &y) {
    update_serial<real_detail::mul_op>(y, T(0));
}
template <class Traits> void real_vector<Traits>::div_serial(const real_vector &y) {
    update_serial<real_detail::div_op>(y, T(0));
}
template <class Traits> void real_vector<Traits>::addw_serial(T c, const real_vector &y) {
    update_serial<real_detail::addw_op>(y, c);
}
template <class Traits> void real_vector<Traits>::subw_serial(T c, const real_vector &y) {
    update_serial<real_detail::subw_op>(y, c);
}

template <class Traits>
void real_vector<Traits>::add_range(const real_vector &y, int32_t first, int32_t last) {
    update_range<real_detail::add_op>(y, T(0), first, last, "add_range");
}
template <class Traits>
void real_vector<Traits>::sub_range(const real_vector &y, int32_t first, int32_t last) {
    update_range<real_detail::sub_op>(y, T(0), first, last, "sub_range");
}
template <class Traits>
void real_vector<Traits>::mul_range(const real_vector &y, int32_t first, int32_t last) {
    update_range<real_detail::mul_op>(y, T(0), first, last, "mul_range");
}
template <class Traits>
void real_vector<Traits>::div_range(const real_vector &y, int32_t first, int32_t last) {
    update_range<real_detail::div_op>(y, T(0), first, last, "div_range");
}
template <class Traits>
void real_vector<Traits>::addw_range(T c, const real_vector &y, int32_t first, int32_t last) {
    update_range<real_detail::addw_op>(y, c, first, last, "addw_range");
}
template <class Traits>
void real_vector<Traits>::subw_range(T c, const real_vector &y, int32_t first, int32_t last) {
    update_range<real_detail::subw_op>(y, c, first, last, "subw_range");
}

// ---- copies -------------------------------------------------------------------------------

template <class Traits> void real_vector<Traits>::copy(const real_vector &x, ServicePool *pool) {
    if (!real_detail::pooled(pool)) {
        this->assign(x);
        return;
    }
    static constexpr real_detail::op_name work{Traits::name, "copy"};
    // The target takes the source's length before its pointer is read. When x is this same vector
    // the lengths agree and nothing is resized.
    if (this->length_ != x.length_) this->resize(x.length_, -1);
    real_detail::job<T> j;
    j.z = this->first_;
    j.x = x.first_;
    // copy_op ignores its second argument, but combine_span still reads y[i] to pass it. A null y
    // would be read through, so x stands in for it.
    j.y = x.first_;
    pool->dispatch(real_detail::combine_chunk<real_detail::copy_op, T>, &j, this->length_,
                   work.text, real_detail::placement(this->length_));
}

template <class Traits>
void real_vector<Traits>::copy_range(const real_vector &x, int32_t first, int32_t last) {
    // Does not resize: the target must already contain the whole range, and its elements outside
    // the range are left alone.
    combine_range<real_detail::copy_op>(*this, x, x, first, last, "copy_range");
}

template <class Traits> void real_vector<Traits>::abs_of(const real_vector &x) {
    if (this->length_ != x.length_) this->resize(x.length_, -1);
    // abs_op is written for updates with a scalar, yet it fits here: combine_span passes x[i]
    // twice and the second value is ignored.
    real_detail::combine_span<real_detail::abs_op>(this->first_, x.first_, x.first_, 1,
                                                   this->length_);
}

template <class Traits>
void real_vector<Traits>::abs_of_range(const real_vector &x, int32_t first, int32_t last) {
    // Takes the full length of x even when the range is short. After that the checks on target and
    // source in combine_range amount to the same test.
    if (this->length_ != x.length_) this->resize(x.length_, -1);
    combine_range<real_detail::abs_op>(*this, x, x, first, last, "abs_of_range");
}

template <class Traits>
void real_vector<Traits>::copy_swapped_range(const real_vector &x, int32_t first, int32_t last) {
    check_range(*this, first, last, "copy_swapped_range");
    check_range(x, first, last, "copy_swapped_range");
    // Reads and writes the same index in each step, so x may be this vector, which swaps the bytes
    // of the range in place.
    for (int32_t i = first; i <= last; ++i)
        (*this)[i] = vector_detail::byte_swapped(x[i]);
}

// ---- z = x op y ---------------------------------------------------------------------------

template <class Traits>
template <class Op>
void real_vector<Traits>::combine_pooled(const real_vector &x, const real_vector &y,
                                         ServicePool *pool) {
    if (!real_detail::pooled(pool)) {
        combine_serial<Op>(x, y);
        return;
    }
    static constexpr real_detail::op_name work{Traits::name, Op::verb};
    // y may be longer than x but not shorter, as the result gets x's length and every chunk reads
    // y that far. The test comes before the target is resized.
    if (y.length_ < x.length_)
        vector_storage::refuse_length(x.length_, y.length_, Traits::name, Op::verb);
    if (this->length_ != x.length_) this->resize(x.length_, -1);
    real_detail::job<T> j;
    // All three pointers are read after the resize. That matters when the target is also y: its
    // array is then the one that was just resized.
    j.z = this->first_;
    j.x = x.first_;
    j.y = y.first_;
    pool->dispatch(real_detail::combine_chunk<Op, T>, &j, this->length_, work.text,
                   real_detail::placement(this->length_));
}

template <class Traits>
template <class Op>
void real_vector<Traits>::combine_serial(const real_vector &x, const real_vector &y) {
    // The target has to be sized before the loop, whose upper bound is the target's own length.
    this->size_for(x, y, Op::verb);
    real_detail::combine_span<Op>(this->first_, x.first_, y.first_, 1, this->length_);
}

template <class Traits>
template <class Op>
void real_vector<Traits>::combine_range(real_vector &z, const real_vector &x, const real_vector &y,
                                        int32_t first, int32_t last, const char *range) {
    // A static form with an explicit target z, which is not resized: z, x and y must each contain
    // the range already.
    check_range(z, first, last, range);
    check_range(x, first, last, range);
    check_range(y, first, last, range);
    real_detail::combine_span<Op>(z.first_, x.first_, y.first_, first, last);
}

template <class Traits>
void real_vector<Traits>::sum(const real_vector &x, const real_vector &y, ServicePool *pool) {
    combine_pooled<real_detail::sum_op>(x, y, pool);
}
template <class Traits>
void real_vector<Traits>::diff(const real_vector &x, const real_vector &y, ServicePool *pool) {
    combine_pooled<real_detail::diff_op>(x, y, pool);
}
template <class Traits>
void real_vector<Traits>::prod(const real_vector &x, const real_vector &y, ServicePool *pool) {
    combine_pooled<real_detail::prod_op>(x, y, pool);
}
template <class Traits>
void real_vector<Traits>::quot(const real_vector &x, const real_vector &y, ServicePool *pool) {
    combine_pooled<real_detail::quot_op>(x, y, pool);
}

template <class Traits>
void real_vector<Traits>::sum_serial(const real_vector &x, const real_vector &y) {
    combine_serial<real_detail::sum_op>(x, y);
}
template <class Traits>
void real_vector<Traits>::diff_serial(const real_vector &x, const real_vector &y) {
    combine_serial<real_detail::diff_op>(x, y);
}
template <class Traits>
void real_vector<Traits>::prod_serial(const real_vector &x, const real_vector &y) {
    combine_serial<real_detail::prod_op>(x, y);
}
template <class Traits>
void real_vector<Traits>::quot_serial(const real_vector &x, const real_vector &y) {
    combine_serial<real_detail::quot_op>(x, y);
}

template <class Traits>
void real_vector<Traits>::sum_range(real_vector &z, const real_vector &x, const real_vector &y,
                                    int32_t first, int32_t last) {
    combine_range<real_detail::sum_op>(z, x, y, first, last, "sum_range");
}
template <class Traits>
void real_vector<Traits>::diff_range(real_vector &z, const real_vector &x, const real_vector &y,
                                     int32_t first, int32_t last) {
    combine_range<real_detail::diff_op>(z, x, y, first, last, "diff_range");
}
template <class Traits>
void real_vector<Traits>::prod_range(real_vector &z, const real_vector &x, const real_vector &y,
                                     int32_t first, int32_t last) {
    combine_range<real_detail::prod_op>(z, x, y, first, last, "prod_range");
}
template <class Traits>
void real_vector<Traits>::quot_range(real_vector &z, const real_vector &x, const real_vector &y,
                                     int32_t first, int32_t last) {
    combine_range<real_detail::quot_op>(z, x, y, first, last, "quot_range");
}

// ---- scaled sums --------------------------------------------------------------------------

// x and y must agree; z then takes x's length, growing to the smaller of their capacities.
template <class Traits>
template <class Op>
void real_vector<Traits>::size_scaled(const real_vector &x, const real_vector &y) {
    if (x.length_ != y.length_)
        vector_storage::refuse_length(x.length_, y.length_, Traits::name, Op::verb);
    int32_t k = std::min(x.capacity(), y.capacity());
    // When z is also x or y nothing is resized: the lengths agree by then, and k, the smaller
    // capacity, cannot exceed z's own. So a scaled sum in place keeps its operands. Otherwise,
    // with capacities of 100 and 80, a z that holds only 50 is resized with k = 80 even if its
    // length already fits.
    if (this->length_ != x.length_ || this->capacity() < k) this->resize(x.length_, k);
}

// The pool sizes z as the single-thread form does, so the result never depends on whether or
// how the work was split.
template <class Traits>
template <class Op>
void real_vector<Traits>::scaled_pooled(T a, const real_vector &x, T b, const real_vector &y,
                                        ServicePool *pool) {
    if (!real_detail::pooled(pool)) {
        scaled_serial<Op>(a, x, b, y);
        return;
    }
    static constexpr real_detail::op_name work{Traits::name, Op::verb};
    // Must come before the job is filled, since it can resize the array that j.z points to.
    size_scaled<Op>(x, y);
    real_detail::job<T> j;
    j.z = this->first_;
    j.x = x.first_;
    j.y = y.first_;
    j.a = a;
    j.b = b;
    pool->dispatch(real_detail::scaled_chunk<Op, wide_type, T>, &j, this->length_, work.text,
                   real_detail::placement(this->length_));
}

template <class Traits>
template <class Op>
void real_vector<Traits>::scaled_serial(T a, const real_vector &x, T b, const real_vector &y) {
    size_scaled<Op>(x, y);
    real_detail::scaled_span<Op, wide_type>(this->first_, x.first_, y.first_, a, b, 1,
                                            this->length_);
}

template <class Traits>
template <class Op>
void real_vector<Traits>::scaled_range(real_vector &z, T a, const real_vector &x, T b,
                                       const real_vector &y, int32_t first, int32_t last,
                                       const char *range) {
    // Unlike the whole-vector forms this never resizes z; the range must fit all three vectors,
    // whose lengths may otherwise differ.
    check_range(z, first, last, range);
    check_range(x, first, last, range);
    check_range(y, first, last, range);
    real_detail::scaled_span<Op, wide_type>(z.first_, x.first_, y.first_, a, b, first, last);
}

template <class Traits>
void real_vector<Traits>::zaxpy(T a, const real_vector &x, const real_vector &y,
                                ServicePool *pool) {
    // The T(0) in b's place has no effect, because zaxpy_op ignores it and adds y as it is.
    scaled_pooled<real_detail::zaxpy_op>(a, x, T(0), y, pool);
}
template <class Traits>
void real_vector<Traits>::zaxpby(T a, const real_vector &x, T b, const real_vector &y,
                                 ServicePool *pool) {
    scaled_pooled<real_detail::zaxpby_op>(a, x, b, y, pool);
}
template <class Traits>
void real_vector<Traits>::zaxpy_serial(T a, const real_vector &x, const real_vector &y) {
    scaled_serial<real_detail::zaxpy_op>(a, x, T(0), y);
}
template <class Traits>
void real_vector<Traits>::zaxpby_serial(T a, const real_vector &x, T b, const real_vector &y) {
    scaled_serial<real_detail::zaxpby_op>(a, x, b, y);
}
template <class Traits>
void real_vector<Traits>::zaxpy_range(real_vector &z, T a, const real_vector &x,
                                      const real_vector &y, int32_t first, int32_t last) {
    scaled_range<real_detail::zaxpy_op>(z, a, x, T(0), y, first, last, "zaxpy_range");
}
template <class Traits>
void real_vector<Traits>::zaxpby_range(real_vector &z, T a, const real_vector &x, T b,
                                       const real_vector &y, int32_t first, int32_t last) {
    scaled_range<real_detail::zaxpby_op>(z, a, x, b, y, first, last, "zaxpby_range");
}

// ---- reductions ---------------------------------------------------------------------------

template <class Traits>
double real_vector<Traits>::dot(const real_vector &y, int32_t count, ServicePool *pool) const {
    // The single-thread form does its own length checks, so nothing needs testing before this
    // return.
    if (!real_detail::pooled(pool)) return dot_serial(y, count);
    static constexpr real_detail::op_name work{Traits::name, "dot"};
    // A count of 0 stands for the whole vector: on a length of 10, count 0 gives n = 10 and count
    // 4 sums the first four products.
    int32_t n = count ? count : this->length_;
    check_count(*this, n, "dot");
    check_count(y, n, "dot");
    real_detail::job<T> j;
    j.x = this->first_;
    j.y = y.first_;
    // Dispatches n elements, not the vector's length, and placement goes by n too: a short prefix
    // of a long vector stays on this thread.
    pool->dispatch(real_detail::dot_chunk<wide_type, T>, &j, n, work.text,
                   real_detail::placement(n));
    // The slots may be read only now that dispatch has returned. The pool's count is the highest
    // worker number there can be, and partial has room for it.
    return real_detail::add_partials<wide_type>(j, pool->count);
}

template <class Traits>
double real_vector<Traits>::selfdot(int32_t count, ServicePool *pool) const {
    if (!real_detail::pooled(pool)) return selfdot_serial(count);
    static constexpr real_detail::op_name work{Traits::name, "selfdot"};
    int32_t n = count ? count : this->length_;
    // One check is enough, as the vector is both factors.
    check_count(*this, n, "selfdot");
    real_detail::job<T> j;
    j.x = this->first_;
    pool->dispatch(real_detail::square_chunk<wide_type, T>, &j, n, work.text,
                   real_detail::placement(n));
    return real_detail::add_partials<wide_type>(j, pool->count);
}

template <class Traits>
double real_vector<Traits>::dot_serial(const real_vector &y, int32_t count) const {
    int32_t n = count ? count : this->length_;
    check_count(*this, n, "dot");
    check_count(y, n, "dot");
    return static_cast<double>(real_detail::dot_span<wide_type>(this->first_, y.first_, 1, n));
}

template <class Traits> double real_vector<Traits>::selfdot_serial(int32_t count) const {
    int32_t n = count ? count : this->length_;
    check_count(*this, n, "selfdot");
    // Squares in the wide type, which the pooled form and selfdot_range do not, so their last bits
    // may differ from these.
    return static_cast<double>(real_detail::wide_square_span<wide_type>(this->first_, 1, n));
}

template <class Traits>
double real_vector<Traits>::dot_range(const real_vector &x, const real_vector &y, int32_t first,
                                      int32_t last) {
    // The two vectors may differ in length as long as both contain the range; an empty range gives
    // 0.
    check_range(x, first, last, "dot_range");
    check_range(y, first, last, "dot_range");
    return static_cast<double>(real_detail::dot_span<wide_type>(x.first_, y.first_, first, last));
}

template <class Traits>
double real_vector<Traits>::selfdot_range(int32_t first, int32_t last) const {
    check_range(*this, first, last, "selfdot_range");
    return static_cast<double>(real_detail::square_span<wide_type>(this->first_, first, last));
}

template <class Traits>
double real_vector<Traits>::mean_square_range(int32_t first, int32_t last) const {
    check_range(*this, first, last, "mean_square_range");
    // The divisor is the number of elements in the range, so 3..6 divides by 4. With last just
    // below first the sum and the divisor are both 0 and the result is not a number.
    wide_type sum = real_detail::square_span<wide_type>(this->first_, first, last);
    return static_cast<double>(sum / static_cast<wide_type>(last - first + 1));
}

template <class Traits> double real_vector<Traits>::total() const {
    // A plain sum needs no division afterwards, so the two-part result goes straight to
    // fastsum::round instead of passing through the wide type as the means do.
    if constexpr (real_detail::compensated<wide_type, T>())
        if (real_detail::long_enough(1, this->length_))
            return fastsum::round(
                real_detail::sum_of(fastsum::term::value, this->first_, nullptr, 1, this->length_));
    wide_type sum = 0;
    for (T e : *this)
        sum += static_cast<wide_type>(e);
    return static_cast<double>(sum);
}

// An empty count divides 0 by 0: the mean of nothing is not a number.
template <class Traits> double real_vector<Traits>::mean_abs(int32_t count) const {
    int32_t n = count ? count : this->length_;
    check_count(*this, n, "mean_abs");
    if constexpr (real_detail::compensated<wide_type, T>()) {
        // long_enough counts 1..n, the prefix asked for and not the whole vector, so a short count
        // on a long vector takes the plain loop.
        if (real_detail::long_enough(1, n)) {
            const wide_type sum = real_detail::widen<wide_type>(
                real_detail::sum_of(fastsum::term::magnitude, this->first_, nullptr, 1, n));
            return static_cast<double>(sum / static_cast<wide_type>(n));
        }
    }
    wide_type sum = 0;
    for (int32_t i = 1; i <= n; ++i)
        sum += static_cast<wide_type>(std::fabs((*this)[i]));
    return static_cast<double>(sum / static_cast<wide_type>(n));
}

template <class Traits> double real_vector<Traits>::mean_square(int32_t count) const {
    int32_t n = count ? count : this->length_;
    check_count(*this, n, "mean_square");
    // No length test is needed here, because wide_square_span chooses between the compensated sum
    // and the loop itself.
    wide_type sum = real_detail::wide_square_span<wide_type>(this->first_, 1, n);
    return static_cast<double>(sum / static_cast<wide_type>(n));
}

template <class Traits> double real_vector<Traits>::norm(int16_t type) const {
    if constexpr (real_detail::compensated<wide_type, T>()) {
        // Only types 1 and 2 have a matching fastsum term. The fourth powers of type 4 are summed
        // in the plain loop at every length.
        if ((type == 1 || type == 2) && real_detail::long_enough(1, this->length_)) {
            const wide_type sum = real_detail::widen<wide_type>(
                real_detail::sum_of(type == 1 ? fastsum::term::magnitude : fastsum::term::square,
                                    this->first_, nullptr, 1, this->length_));
            return static_cast<double>(sum / static_cast<wide_type>(this->length_));
        }
    }
    // For types 1, 2 and 4 this gathers the sum of |e|, e squared or e to the fourth, and the
    // division below makes it a mean; no root is taken. An empty vector divides 0 by 0 and gives a
    // NaN.
    wide_type sum = 0;
    for (T e : *this) {
        wide_type w = static_cast<wide_type>(e);
        switch (type) {
        case 1:
            sum += static_cast<wide_type>(std::fabs(e));
            break;
        case 2:
            sum += w * w;
            break;
        case 4:
            sum += (w * w) * (w * w);
            break;
        default:
            if (static_cast<wide_type>(std::fabs(e)) > sum)
                sum = static_cast<wide_type>(std::fabs(e));
        }
    }
    return static_cast<double>(sum / static_cast<wide_type>(this->length_));
}

// Only strictly smaller or larger values replace an extreme, so each keeps its first index.
template <class Traits> void real_vector<Traits>::minmax_at(minmaxrec &record, bool keep) const {
    // The start values lie at the far ends so that ordinary elements replace them; an index still
    // 0 afterwards means that no element did, as in an empty vector. With keep the record carries
    // on from earlier calls, and an index then refers to whichever vector set it.
    if (!keep) record = {0, 0, std::numeric_limits<T>::max(), -std::numeric_limits<T>::max()};
    for (int32_t i = 1; i <= this->length_; ++i) {
        // A NaN fails both comparisons below and is passed over.
        T e = (*this)[i];
        if (record.min > e) {
            record.min_at = i;
            record.min = e;
        }
        if (e > record.max) {
            record.max_at = i;
            record.max = e;
        }
    }
}

// ---- interval search ----------------------------------------------------------------------

// Bounds outside the knots would be read as knots: they are refused.
template <class Traits> int32_t real_vector<Traits>::bisect(T v, int32_t lo, int32_t hi) const {
    int32_t n = this->length_;
    // Zero bounds mean the full range of knots. In an empty vector lo then becomes 1 with n = 0,
    // and the next test refuses it.
    if (lo == 0) lo = 1;
    if (hi == 0) hi = n;
    if (lo < 1 || lo > n) vector_storage::refuse_index(lo, n, Traits::name, "bisect");
    if (hi < 1 || hi > n) vector_storage::refuse_index(hi, n, Traits::name, "bisect");
    const real_vector &x = *this;
    // The knots must ascend. A v at or below x[lo] belongs to the interval before lo, or to
    // interval 1 where there is none before it.
    if (x[lo] >= v) return std::max(lo - 1, 1);
    // The limit n - 1 keeps i + 1 a valid knot for callers: with four knots, a v at or beyond the
    // last one gives interval 3, not 4.
    if (v >= x[hi]) return std::min(hi, n - 1);
    // Keeps x[lo] <= v < x[hi] while the gap halves, so it ends with neighbouring knots around v.
    // For knots 1, 2, 4, 8 and v = 5: mid = 2 moves lo to 2, mid = 3 moves lo to 3, and the result
    // is 3, the interval from 4 to 8.
    while (hi - lo > 1) {
        int32_t mid = (lo + hi) / 2;
        if (v >= x[mid])
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// A hint that is no interval of these knots (a stale one from longer knots) counts as none.
template <class Traits> int32_t real_vector<Traits>::find_interval(T v, int32_t *hint) const {
    if (!hint) return bisect(v, 0, 0);
    int32_t h = *hint;
    int32_t n = this->length_;
    const real_vector &x = *this;
    int32_t i;
    // A good hint costs two comparisons, and a stale one still narrows the search to the side
    // where v lies. A v equal to x[h + 1] stays in interval h, so on a knot the answer can depend
    // on the hint: with knots 1, 2, 4, 8 and v = 4, a hint of 2 stays 2, while a full search gives
    // 3. The interpolants meet at their knots, so either interval serves.
    if (h < 1 || h > n - 1)
        i = bisect(v, 0, 0);
    else if (x[h] > v)
        i = bisect(v, 1, h);
    else if (v > x[h + 1])
        i = bisect(v, h, n);
    else
        i = h;
    *hint = i;
    return i;
}

// ---- interpolation ------------------------------------------------------------------------

template <class Traits>
void real_vector<Traits>::check_knots(const real_vector &x, const char *operation) const {
    if (this->length_ != x.length_)
        vector_storage::refuse_length(this->length_, x.length_, Traits::name, operation);
    // Two knots are the least that form an interval; without them the callers' reads at i + 1
    // would leave the array.
    if (x.length_ < 2) vector_storage::refuse_length(x.length_, 2, Traits::name, operation);
}

template <class Traits>
double real_vector<Traits>::linear_value(T v, const real_vector &x, int32_t *hint) const {
    check_knots(x, "linear_value");
    const real_vector &y = *this;
    int32_t n = y.length_;
    // Outside the knots the end values are held. These returns come before the search, so the hint
    // keeps its earlier value.
    if (v < x[1]) return y[1];
    if (v > x[n]) return y[n];
    int32_t i = x.find_interval(v, hint);
    // The fraction of the interval that lies behind v. Between knots 2 and 4 with values 10 and
    // 20, v = 3.5 gives t = 0.75 and the result 15 + 2.5 = 17.5. Two equal knots would make the
    // divisor zero, so the knots must be distinct.
    T t = (v - x[i]) / (x[i + 1] - x[i]);
    return t * y[i + 1] + (1 - t) * y[i];
}

template <class Traits>
double real_vector<Traits>::linear_extend(T v, const real_vector &y, const real_vector &x,
                                          int32_t *hint) {
    y.check_knots(x, "linear_extend");
    // There is no clamp here: for v outside the knots the search returns the first or last
    // interval, and the line through its two points is continued. Knots 2 and 4 with values 10 and
    // 20 give 25 at v = 5.
    int32_t i = x.find_interval(v, hint);
    T h = x[i + 1] - x[i];
    return (x[i + 1] - v) / h * y[i] + (v - x[i]) / h * y[i + 1];
}

template <class Traits>
void real_vector<Traits>::blend_setup(real_vector &p, real_vector &q, const real_vector &x) const {
    check_knots(x, "blend_setup");
    const real_vector &y = *this;
    // p and q must be separate vectors, and neither may be y or x: the loop writes p[i] and q[i]
    // and then reads y[i] and x[i] again in its next step.
    int32_t n = x.length_;
    if (p.length_ != n) p.resize(n, -1);
    if (q.length_ != n) q.resize(n, -1);
    // The end knots have no neighbour on one side, so no parabola is fitted there. With three or
    // more knots blend_value does not read these entries.
    p[1] = q[1] = 0;
    p[n] = q[n] = 0;
    for (int32_t i = 2; i < n; ++i) {
        T h1 = x[i] - x[i - 1];
        T h2 = x[i + 1] - x[i];
        T d1 = y[i] - y[i - 1];
        T d2 = y[i + 1] - y[i];
        // Fits the parabola through knot i and its neighbours, written as p*d*d + q*d + y[i] with
        // d the distance from x[i]; q is its slope at the knot. For knots 1, 2, 4 with values 1,
        // 4, 16: h1 = 1, h2 = 2, d1 = 3, d2 = 12, so p = 6/6 = 1 and q = 1 + 3 = 4, as for the
        // square function at 2.
        p[i] = (d2 * h1 - h2 * d1) / ((x[i + 1] - x[i - 1]) * h2 * h1);
        q[i] = h1 * p[i] + d1 / h1;
    }
}

// Inside, the parabolas of an interval's two knots are blended linearly across it; the end
// intervals have only the parabola of their inner knot.
template <class Traits>
double real_vector<Traits>::blend_value(T v, const real_vector &p, const real_vector &q,
                                        const real_vector &x, int32_t *hint) const {
    // Called on y, so each call compares one vector's length with that of y: x, p and q must all
    // match it.
    check_knots(x, "blend_value");
    check_knots(p, "blend_value");
    check_knots(q, "blend_value");
    const real_vector &y = *this;
    int32_t n = y.length_;
    if (v < x[1]) return y[1];
    if (v > x[n]) return y[n];
    int32_t a = x.find_interval(v, hint);
    // Knot 1 has no parabola, so that of knot 2 is used, with d negative. With p = 1, q = 4 and y
    // = 4 at knot 2, v = 1.5 gives d = -0.5 and (-0.5 + 4) * -0.5 + 4 = 2.25.
    if (a == 1) {
        T d = v - x[2];
        return (d * p[2] + q[2]) * d + y[2];
    }
    if (a + 1 == n) {
        T d = v - x[a];
        return (d * p[a] + q[a]) * d + y[a];
    }
    T d1 = v - x[a];
    T d2 = v - x[a + 1];
    T qa = (d1 * p[a] + q[a]) * d1 + y[a];
    T qb = (d2 * p[a + 1] + q[a + 1]) * d2 + y[a + 1];
    // Here d1 is at least 0, d2 at most 0, and d1 - d2 is the width of the interval. Each parabola
    // thus weighs most near its own knot: at v = x[a] the result is qa = y[a], at x[a + 1] it is
    // qb = y[a + 1], so neighbouring intervals join without a jump.
    return (qb * d1 - qa * d2) / (d1 - d2);
}

// The tridiagonal system of the natural spline, solved by one sweep down and one back up.
// The constants are doubles, so in a float vector the terms with them are formed in double.
template <class Traits>
void real_vector<Traits>::spline_setup(real_vector &y2, const real_vector &x) const {
    check_knots(x, "spline_setup");
    const real_vector &y = *this;
    int32_t n = x.length_;
    // Working space for the right-hand side of the sweep. y2 must not be y or x, since it is
    // written while both are still being read.
    real_vector u;
    u.create(n, 0);
    if (y2.length_ != n) y2.resize(n, -1);
    // Zero second derivative at the first knot, the natural end condition; y2[n] gets the same
    // below.
    y2[1] = u[1] = 0;
    for (int32_t i = 2; i < n; ++i) {
        T s = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        // The pivot of the elimination. With ascending knots s lies between 0 and 1 and y2[i - 1]
        // between -1 and 0, so w stays above 1 and the divisions by it cannot fail.
        double w = s * y2[i - 1] + 2.0;
        // During the downward sweep y2 holds elimination factors, not second derivatives yet; the
        // upward sweep replaces them.
        y2[i] = (s - 1.0) / w;
        // The change of slope at knot i, right side minus left side, which drives the second
        // derivative there.
        T d = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6.0 * d / (x[i + 1] - x[i - 1]) - s * u[i - 1]) / w;
    }
    y2[n] = 0;
    // Must run from the top down, as each step needs the finished y2[k + 1]. For knots 1, 2, 3
    // with values 0, 1, 0: the factor at knot 2 is -0.25 and u = -3, so y2[2] = -0.25 * 0 - 3 =
    // -3.
    for (int32_t k = n - 1; k >= 2; --k)
        y2[k] = y2[k] * y2[k + 1] + u[k];
}

template <class Traits>
double real_vector<Traits>::spline_value(T v, const real_vector &y2, const real_vector &x,
                                         int32_t *hint) const {
    check_knots(x, "spline_value");
    check_knots(y2, "spline_value");
    const real_vector &y = *this;
    int32_t n = y.length_;
    // The values hold constant beyond the end knots; the cubic is not continued there.
    if (v < x[1]) return y[1];
    if (v > x[n]) return y[n];
    int32_t i = x.find_interval(v, hint);
    T h = x[i + 1] - x[i];
    T a = (x[i + 1] - v) / h;
    T b = (v - x[i]) / h;
    // The first two terms are the straight line, the rest the cubic correction, which vanishes at
    // both knots because a and b are 0 or 1 there. With knots 1, 2, 3, values 0, 1, 0 and y2[2] =
    // -3, v = 1.5 gives 0.5 + (-0.375 * -3) / 6 = 0.6875.
    return a * y[i] + b * y[i + 1] +
           ((a * a * a - a) * y2[i] + (b * b * b - b) * y2[i + 1]) * (h * h) / 6.0;
}

template <class Traits>
double real_vector<Traits>::spline_slope(T v, const real_vector &y2, const real_vector &x,
                                         int32_t *hint) const {
    check_knots(x, "spline_slope");
    check_knots(y2, "spline_slope");
    const real_vector &y = *this;
    // v is not clamped here: beyond the end knots this is the slope of the end interval's cubic,
    // continued outwards.
    int32_t i = x.find_interval(v, hint);
    T h = x[i + 1] - x[i];
    T a = (x[i + 1] - v) / h;
    T b = (v - x[i]) / h;
    // The derivative of the formula in spline_value with respect to v. In the example there, v = 1
    // has a = 1 and b = 0, and the slope is 1 + 3/6 = 1.5.
    return (y[i + 1] - y[i]) / h -
           h / 6.0 * ((3 * a * a - 1) * y2[i] - (3 * b * b - 1) * y2[i + 1]);
}

// Fewer than two knots span nothing: the integral is 0.
template <class Traits> double real_vector<Traits>::integral(const real_vector &x) const {
    const real_vector &y = *this;
    if (y.length_ != x.length_)
        vector_storage::refuse_length(y.length_, x.length_, Traits::name, "integral");
    int32_t n = x.length_;
    if (n < 2) return 0;
    // The trapezoid rule with its terms gathered by knot: each value is weighted by the distance
    // between its neighbours, the end values by their single interval, and the factor one half is
    // applied once at the end. Knots 1, 2, 4 with values 1, 3, 5 give 1 + 10 + 9 = 20, halved to
    // 10.
    wide_type sum = static_cast<wide_type>((x[2] - x[1]) * y[1]);
    sum += static_cast<wide_type>((x[n] - x[n - 1]) * y[n]);
    for (int32_t i = 2; i < n; ++i)
        sum += static_cast<wide_type>((x[i + 1] - x[i - 1]) * y[i]);
    return static_cast<double>(sum * static_cast<wide_type>(0.5));
}

template <class Traits>
void real_vector<Traits>::running_integral(const real_vector &y, const real_vector &x) {
    if (y.length_ != x.length_)
        vector_storage::refuse_length(y.length_, x.length_, Traits::name, "running_integral");
    int32_t n = x.length_;
    // The result must be a vector other than y and x: r[i - 1] is already written when y[i - 1]
    // and x[i - 1] are read.
    if (this->length_ != n) this->resize(n, -1);
    if (n < 1) return;
    real_vector &r = *this;
    // The integral up to the first knot is 0, and each later element adds one trapezoid to the one
    // before. Knots 1, 2, 4 with values 1, 3, 5 give 0, 2, 10, whose last element is what integral
    // returns.
    r[1] = 0;
    for (int32_t i = 2; i <= n; ++i)
        r[i] = r[i - 1] + (y[i] + y[i - 1]) * 0.5 * (x[i] - x[i - 1]);
}
