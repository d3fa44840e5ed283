// The choice of the iterative method and its preconditioner from the script's switches.
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "fem/assembly/operate.h"
#include "fem/structure/systemrec.h"
#include "problem/pderec.h"

namespace {

// The preconditioner a method takes when no switch chose one: the block inverse where
// several field variables couple at a node (unless BIPRECON is off), else the plain one.
int32_t diagonal_choice(const selectrec &s, int32_t fields, int32_t plain) {
    return s.biprecon == select_off || fields <= 1 ? plain : precondkind::binv;
}

// Rule A, of Orthomin and PCG: the incomplete factor where ICCG asks for it or a steady
// problem leaves it free; otherwise the diagonal choice.
int32_t factor_or_diagonal(const selectrec &s, int32_t fields, bool steady) {
    const bool factor =
        (s.iccg != select_off && s.iccg != select_unset) || (s.iccg == select_unset && steady);
    return factor ? precondkind::ilu : diagonal_choice(s, fields, precondkind::dinv);
}

} // namespace

void operate::set_method(pderec *problem) {
    traced trace("operate::set_method");
    pderec &p = *problem;
    selectrec &s = p.select;
    systemrec &sys = system_of(p);
    const int32_t fields = p.field_vars;
    const bool steady = !p.timedep;

    // The preconditioner asked for, if any.
    int32_t precon = precondkind::unchosen;
    if (s.precondition == select_off) {
        precon = precondkind::none;
    } else if (s.diprecon == select_on) {
        precon = precondkind::dinv;
    } else if (s.iccg == select_on) {
        precon = precondkind::ilu;
        s.reorder = 1;
    } else if (s.bandlu == select_on) {
        // The band factors hold no constraint rows: the script asked for what cannot be.
        if (p.constraints > 0)
            Thrower::parse_error(s.bandlu_where, "BANDLU Cannot Support Constraints");
        precon = precondkind::blu;
        s.reorder = 1;
    } else if (s.ataprecon == select_on) {
        precon = precondkind::ata;
    } else if (s.biprecon == select_on) {
        precon = precondkind::binv;
    }

    // The method asked for, with its fallback.
    const bool unchosen = precon == precondkind::unchosen;
    int32_t method = solvermethod::orthomin;
    int32_t fallback = 0;
    if (s.bicgstab == select_on) {
        method = solvermethod::bicgstab;
        fallback = precondkind::none;
    } else if (s.vandenberg == select_on) {
        method = solvermethod::vandenberg;
        fallback = diagonal_choice(s, fields, precondkind::ata);
    } else if (s.lanczos == select_on) {
        method = solvermethod::lanczos;
        fallback = diagonal_choice(s, fields, precondkind::dinv);
    } else if (s.pcg == select_on) {
        method = solvermethod::pcg;
        fallback = factor_or_diagonal(s, fields, steady);
    } else if (s.lsqr == select_on) {
        method = solvermethod::lsqr;
        fallback = diagonal_choice(s, fields, precondkind::ata);
    } else {
        fallback = factor_or_diagonal(s, fields, steady);
    }
    if (unchosen) precon = fallback;

    sys.method = method;
    sys.preconditioner = precon;
    sys.solver.method = method;
}
