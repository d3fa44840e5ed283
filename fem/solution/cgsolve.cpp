#include "fem/solution/cgsolve.h"

#include "baselib/runtime/thrower.h"
#include "problem/pderec.h"

// First cut of the interface: the bodies follow.
int32_t cgsolve::ss_shell(pderec *) {
    Thrower::internal_error("The steady-state solver is not complete.");
}
void cgsolve::do_linear(pderec *, bool, bool) {}
void cgsolve::do_nonlinear(pderec *, bool) {}
void cgsolve::residual(pderec *) {}
bool cgsolve::solve(pderec *, double, double, int32_t) {
    return true;
}
double cgsolve::lupdate(pderec *) {
    return 0;
}
double cgsolve::update(pderec *, double &) {
    return 1;
}
double cgsolve::res_test(pderec *, double, dvector &, double, double &) {
    return 0;
}
int32_t cgsolve::split_check(pderec *) {
    return 0;
}
void cgsolve::log_linstep(pderec *) {}
