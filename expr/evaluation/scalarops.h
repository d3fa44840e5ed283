#pragma once
#include <cmath>
#include <cstdint>

class tree;

// The arithmetic of scalar expression operators, shared by the evaluator and by constant
// folding so that a folded constant is exactly what evaluation would have given. Only the
// operators whose value depends on their operands alone are here; errors are raised at the
// node given (script errors, or through the trap for "Illegal Function Argument").
namespace scalarops {

// Warning bits.
constexpr uint8_t divide_warning = 1; // a negligible divisor gave the overflow value
constexpr uint8_t sqrt_warning = 2;   // SQRT of a negative number
// The single-precision 1e37 that a division by a negligible divisor yields.
constexpr double overflow_value = 9.999999933815813e36;
constexpr double exp_limit = 690.7755279;

// Raises an evaluator error with its trap listing; never returns.
using trap_function = void (*)(void *owner, tree *node, const char *message);
// Hears of a SQRT of a negative number x at the node; the evaluation goes on.
using warning_function = void (*)(void *owner, tree *node, double x);

// How errors are raised and negligible divisors treated.
struct scalarpolicy {
    bool divtrap = false;                     // a negligible divisor is "Divide by Zero"
    trap_function trap = nullptr;             // null: a plain script error at the node
    warning_function negative_root = nullptr; // null: only the warning bit records it
    void *owner = nullptr;
};

// What an operator application may change besides its value: the warning bits, and the
// branch-history word that MIN and MAX shift to record which operand they chose.
struct scalarstate {
    uint8_t &warnings;
    int32_t &history;
    const scalarpolicy &policy;
};

bool folds_unary(int32_t op);
bool folds_binary(int32_t op);

// The unary rule for op on x; n is the node's index (power, order). op must fold.
double unary(int32_t op, double x, int32_t n, scalarstate &state, tree *at);
// The binary rule for op on a and b. op must fold.
double binary(int32_t op, double a, double b, scalarstate &state, tree *at);

double divide(double a, double b, scalarstate &state, tree *at);

// Constant folding calls the same rules through these. plain_unary and plain_binary tell
// whether evaluation gives a plain value for the operands: false where it would warn (a
// negative square root, a negligible divisor) or raise an error that depends on the values
// (logarithm of a negative, EXP too large, reciprocal or negative power of zero, fractional
// power of a negative, GAMMA arguments), so that folding leaves the node to the evaluator to
// report at run time. The ACOS and ASIN range errors are raised by folding as by evaluation.
bool plain_unary(int32_t op, double x);
bool plain_binary(int32_t op, double a, double b);
// The rule's value with a scratch state: the MIN and MAX history is not recorded.
double fold_unary(int32_t op, double x, int32_t n, tree *at);
double fold_binary(int32_t op, double a, double b, tree *at);

// The slow cases of the two rules below, out of line.
double exponential_limit(double x, tree *at);
double power_general(double a, double b, tree *at);

// exp(x), 0 below -exp_limit; above exp_limit the error naming x.
inline double exponential(double x, tree *at) {
    if (x >= -exp_limit && x <= exp_limit) return std::exp(x);
    return exponential_limit(x, at);
}
// a^b: 0^0 = 1, a fractional power of a negative number is an error. A square is the product,
// as pow gives it.
inline double power(double a, double b, tree *at) {
    if (b == 2) return a * a;
    if (a > 0) return std::pow(a, b);
    return power_general(a, b, at);
}
// SWAGE and RAMP blending of a left and right value by the selector s.
double blend(double left, double right, double s);

} // namespace scalarops
