/*
 * Computes operator values on plain doubles through two switches on the operator code, unary and
 * binary, with helpers for the cases that need range checks. Warnings and the MIN and MAX history
 * go out through the caller's scalarstate, while errors leave by a call that does not return.
 * fold_unary and fold_binary run the same switches on throwaway state. The folds_ lists must name
 * the operators the switches handle, and the plain_ tests must repeat the limits used in the
 * rules, so a change to a rule usually touches several functions.
 */
#include "expr/evaluation/scalarops.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/numutil.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/tree.h"

namespace scalarops {

namespace {

constexpr double ln10 = 2.302585092994046;
constexpr double two_pi = 6.283185307179586;

// The format may use one or both values, as doubles; an unused v2 is ignored. Text beyond 159
// characters is cut off.
[[noreturn]] void raise(tree *at, const char *format, double v1, double v2 = 0) {
    char text[160];
    snprintf(text, sizeof text, format, v1, v2);
    Thrower::reader_error(at, text);
}

[[noreturn]] void illegal_argument(const scalarpolicy &policy, tree *at) {
    // A trap never returns, so the plain script error below is reached only when none is set.
    if (policy.trap) policy.trap(policy.owner, at, "Illegal Function Argument");
    Thrower::reader_error(at, "Illegal Function Argument");
}

bool is_integer(double b) {
    // The range tests come first because converting a double outside the int32_t range is
    // undefined. They also reject NaN, and whole numbers that do not fit, such as 3e9.
    return b >= double(INT32_MIN) && b <= double(INT32_MAX) && b == double(int32_t(b));
}

double logarithm(double x, tree *at, const char *message) {
    if (!(x <= 1e-300)) return std::log(x); // NaN passes through
    if (x < 0) raise(at, message, x);
    // Zero and tiny positive arguments share this floor of about -690.78, so LOG of 0 is finite
    // and LOG10 of 0 comes out near -300.
    return std::log(1e-300);
}

} // namespace

// Lists the same operators as the cases of unary. One named here without a case there would end in
// illegal_operator.
bool folds_unary(int32_t op) {
    switch (static_cast<treeops>(op)) {
    case treeops::negateop:
    case treeops::intpower:
    case treeops::square:
    case treeops::sqrt:
    case treeops::abs:
    case treeops::acosop:
    case treeops::asinop:
    case treeops::atanop:
    case treeops::besjop:
    case treeops::besyop:
    case treeops::besiop:
    case treeops::beskop:
    case treeops::cosop:
    case treeops::coshop:
    case treeops::erfcop:
    case treeops::erfop:
    case treeops::expop:
    case treeops::log10op:
    case treeops::logop:
    case treeops::recipop:
    case treeops::signop:
    case treeops::sinop:
    case treeops::sinhop:
    case treeops::tanop:
    case treeops::tanhop:
    case treeops::ustepf:
    case treeops::passive:
    case treeops::gamma:
    case treeops::eifun:
    case treeops::expint:
    case treeops::fuzzop:
    case treeops::lognot:
        return true;
    default:
        return false;
    }
}

// The counterpart for binary, to be kept in step with its cases.
bool folds_binary(int32_t op) {
    switch (static_cast<treeops>(op)) {
    case treeops::addop:
    case treeops::subop:
    case treeops::mulop:
    case treeops::divop:
    case treeops::modop:
    case treeops::powerop:
    case treeops::atan2op:
    case treeops::minop:
    case treeops::maxop:
    case treeops::urampf:
    case treeops::upulsef:
    case treeops::ltnop:
    case treeops::leqop:
    case treeops::equop:
    case treeops::neqop:
    case treeops::geqop:
    case treeops::gtrop:
    case treeops::logor:
    case treeops::logand:
    case treeops::gammai:
        return true;
    default:
        return false;
    }
}

double unary(int32_t op, double x, int32_t n, scalarstate &state, tree *at) {
    switch (static_cast<treeops>(op)) {
    case treeops::negateop:
        return -x;
    case treeops::square:
        return x * x;
    case treeops::abs:
        return std::fabs(x);
    case treeops::passive:
        return x;
    case treeops::intpower:
        return ipower(x, n);
    case treeops::sqrt:
        // The result keeps the sign of the operand: -4 gives -2, with the warning bit set and the
        // callback told of -4.
        if (x < 0) {
            state.warnings |= sqrt_warning;
            if (state.policy.negative_root) state.policy.negative_root(state.policy.owner, at, x);
            return -std::sqrt(std::fabs(x));
        }
        return std::sqrt(x);
    case treeops::acosop:
    case treeops::asinop: {
        bool is_acos = op == opcode(treeops::acosop);
        // Rounding just past 1 is tolerated: 1.000005 is clamped to 1 and ACOS gives 0, while 1.1
        // is an error. NaN passes both tests and comes out as NaN.
        if (std::fabs(x) > 1.00001)
            Thrower::reader_error(at, is_acos ? "ACOS Argument Out of Range"
                                              : "ASIN Argument Out of Range");
        double c = x < -1 ? -1 : (x > 1 ? 1 : x);
        return is_acos ? std::acos(c) : std::asin(c);
    }
    case treeops::atanop:
        return std::atan(x);
    case treeops::cosop:
        return std::cos(x);
    case treeops::coshop:
        return std::cosh(x);
    case treeops::sinop:
        return std::sin(x);
    case treeops::sinhop:
        return std::sinh(x);
    case treeops::tanop:
        return std::tan(x);
    case treeops::tanhop:
        return std::tanh(x);
    case treeops::besjop:
        return n == 0 ? bessel_j0(x) : n == 1 ? bessel_j1(x) : bessel_jn(n, x);
    case treeops::besyop:
        return n == 0 ? bessel_y0(x) : n == 1 ? bessel_y1(x) : bessel_yn(n, x);
    case treeops::besiop:
        return n == 0 ? bessel_i0(x) : n == 1 ? bessel_i1(x) : bessel_in(n, x);
    case treeops::beskop:
        return n == 0 ? bessel_k0(x) : n == 1 ? bessel_k1(x) : bessel_kn(n, x);
    case treeops::erfcop:
        return erfc_fn(x);
    case treeops::erfop:
        return 1 - erfc_fn(x);
    case treeops::expop:
        return exponential(x, at);
    case treeops::logop:
        return logarithm(x, at, "Log of negative number (%g)");
    case treeops::log10op:
        return logarithm(x, at, "Log10 of negative number (%g)") / ln10;
    case treeops::recipop:
        if (x == 0) Thrower::reader_error(at, "Reciprocal of Zero");
        return 1 / x;
    case treeops::signop:
        // There is no zero result: the sign of 0 is 1.
        return x < 0 ? -1 : 1;
    case treeops::ustepf:
        return x < 0 ? 0 : 1;
    // A condition holds where it is positive, as AND and OR read it.
    case treeops::lognot:
        return x > 0 ? 0 : 1;
    case treeops::gamma:
        // Written as a negation so that NaN is refused along with zero and negative values.
        if (!(x > 0)) illegal_argument(state.policy, at);
        return gamma_fn(x);
    case treeops::eifun:
        if (!(x > 0)) illegal_argument(state.policy, at);
        return expint_ei(x);
    case treeops::expint:
        if (!(x > 0)) illegal_argument(state.policy, at);
        return expint_en(static_cast<uint16_t>(n), x);
    case treeops::fuzzop:
        // Index 0 clamps x to -0.5..0.5, the ends at which blend switches to a single operand.
        // Index 1 is a smooth curve of slope 1 at zero that levels off near 0.522 and passes 0.5
        // at about x = 5. Other indexes give 0.
        if (n == 0) {
            if (std::isnan(x)) return 0.5;
            return x < -0.5 ? -0.5 : (x > 0.5 ? 0.5 : x);
        }
        if (n == 1) return 0.332375833 * std::atan(3.00864232 * x);
        return 0;
    default:
        trees::illegal_operator(at);
    }
}

// The negated comparisons let NaN count as plain where the rule passes it through. LOG of 0 and
// EXP of a very negative x are plain too, since the rules return a value for them without a
// warning.
bool plain_unary(int32_t op, double x) {
    switch (static_cast<treeops>(op)) {
    case treeops::sqrt:
    case treeops::logop:
    case treeops::log10op:
        return !(x < 0);
    case treeops::expop:
        return !(x > exp_limit);
    case treeops::recipop:
        return x != 0;
    case treeops::gamma:
    case treeops::eifun:
    case treeops::expint:
        return x > 0;
    default:
        return true;
    }
}

bool plain_binary(int32_t op, double a, double b) {
    switch (static_cast<treeops>(op)) {
    case treeops::divop:
        // Must stay the same test as in divide, including the early result for a zero numerator.
        return a == 0 || !(std::fabs(a) * 1e-300 >= std::fabs(b));
    case treeops::powerop:
        // Follows the order of power and power_general: square, positive base, zero base, then
        // negative base.
        if (b == 2 || a > 0) return true;
        if (a == 0) return !(b < 0);
        return is_integer(b);
    case treeops::gammai:
        return a > 0;
    default:
        return true;
    }
}

double fold_unary(int32_t op, double x, int32_t n, tree *at) {
    uint8_t warnings = 0;
    int32_t history = 0;
    scalarpolicy policy;
    // A default policy has no trap, no callback and no divide error, so an illegal argument
    // becomes a plain script error. The warning bits set in the locals are dropped.
    scalarstate state{warnings, history, policy};
    return unary(op, x, n, state, at);
}

double fold_binary(int32_t op, double a, double b, tree *at) {
    uint8_t warnings = 0;
    int32_t history = 0;
    scalarpolicy policy;
    scalarstate state{warnings, history, policy};
    return binary(op, a, b, state, at);
}

double exponential_limit(double x, tree *at) {
    if (x < -exp_limit) return 0;
    if (x > exp_limit)
        raise(at, "Argument of EXP is too large(%g)\nMaximum allowed is %g", x, exp_limit);
    // Within the limits the inline exponential has already answered, so only NaN gets this far.
    return std::exp(x);
}

double divide(double a, double b, scalarstate &state, tree *at) {
    // Must precede the size test, which 0 / 0 would also meet; as it stands 0 / 0 is 0 without a
    // warning.
    if (a == 0) return 0;
    // The divisor is judged relative to a: 1 / 1e-301 is caught, 1e-10 / 1e-301 is not. For 5 / 0
    // the result is about 5e37. The sign comes from a * b, which keeps it even when the product
    // underflows to a signed zero.
    if (std::fabs(a) * 1e-300 >= std::fabs(b)) {
        if (state.policy.divtrap) Thrower::reader_error(at, "Divide by Zero");
        state.warnings |= divide_warning;
        return std::copysign(std::fabs(a) * overflow_value, a * b);
    }
    return a / b;
}

double power_general(double a, double b, tree *at) {
    if (a > 0) return std::pow(a, b);
    if (a == 0) {
        if (b < 0) Thrower::reader_error(at, "Negative Power of Zero");
        // pow supplies 0^0 = 1 and 0 for positive whole powers; a fractional power of zero is 0.
        return is_integer(b) ? std::pow(0.0, b) : 0.0;
    }
    // (-2)^3 gives -8, while (-2)^0.5 goes on to the error.
    if (is_integer(b)) return std::pow(a, b);
    raise(at, "Fractional Power(%g)\nof Negative Number(%g)", b, a);
}

double blend(double left, double right, double s) {
    // At and beyond the ends one side is returned alone, so an infinity or NaN in the other cannot
    // spoil the result. Between them the weights sum to 1: 10 and 20 with s = 0.25 give 10 * 0.25
    // + 20 * 0.75 = 17.5.
    if (s <= -0.5) return left;
    if (s >= 0.5) return right;
    return left * (0.5 - s) + right * (0.5 + s);
}

double binary(int32_t op, double a, double b, scalarstate &state, tree *at) {
    switch (static_cast<treeops>(op)) {
    case treeops::addop:
        return a + b;
    case treeops::subop:
        return a - b;
    case treeops::mulop:
        return a * b;
    case treeops::modop:
        // The result takes the sign of a, so -7 mod 3 is -1; a zero b gives NaN without a warning.
        return std::fmod(a, b);
    case treeops::divop:
        return divide(a, b, state, at);
    case treeops::powerop:
        return power(a, b, at);
    case treeops::atan2op: {
        double r = std::atan2(a, b);
        // Moves negative angles up a full turn: atan2(-1, 0) is -1.571 and becomes 4.712.
        return r < 0 ? r + two_pi : r;
    }
    case treeops::minop:
        // Each MIN or MAX adds one low bit, which is 1 unless b > a. The same bit therefore means
        // opposite operands: for 5 and 3 both set it, MIN returning b and MAX returning a. Ties
        // set it too.
        state.history <<= 1;
        if (b > a) return a;
        state.history |= 1;
        return b;
    case treeops::maxop:
        state.history <<= 1;
        if (b > a) return b;
        state.history |= 1;
        return a;
    case treeops::urampf:
        if (a < 0) return 0;
        // Here a >= 0 and b < 0, so the divisor is positive: a = 1 and b = -3 give 0.25.
        if (b < 0) return a / (a - b);
        return 1;
    case treeops::upulsef: {
        // The pulse is 1 where a is clearly positive and b clearly negative, with edges smoothed
        // over e, a hundredth of a - b. For a = 2, b = -3, e is 0.05 and the result 1; for a =
        // 0.01, b = -4.99 the first edge applies with argument -0.8. If a < b the result is 0, and
        // both divisions by e are reached only when e is positive.
        double e = 0.01 * (a - b);
        if (-e > a || b > e) return 0;
        if (a < e) return half_erfc(-4 * a / e);
        if (b <= -e) return 1;
        return half_erfc(4 * b / e);
    }
    case treeops::ltnop:
        return a < b ? 1 : 0;
    case treeops::leqop:
        return a <= b ? 1 : 0;
    case treeops::equop:
        return a == b ? 1 : 0;
    case treeops::neqop:
        return a != b ? 1 : 0;
    case treeops::geqop:
        return a >= b ? 1 : 0;
    case treeops::gtrop:
        return a > b ? 1 : 0;
    case treeops::logor:
        return a > 0 || b > 0 ? 1 : 0;
    case treeops::logand:
        return a > 0 && b > 0 ? 1 : 0;
    case treeops::gammai:
        if (!(a > 0)) illegal_argument(state.policy, at);
        // A negative or NaN b is taken as 0.
        return gammaq1(a, b > 0 ? b : 0);
    default:
        // No value follows this call, so it must not return.
        trees::illegal_operator(at);
    }
}

} // namespace scalarops
