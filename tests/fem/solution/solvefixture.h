#pragma once
// Steady problems made by hand for the solver: Poisson on the unit square with value
// conditions on its sides, its Jacobian and its initial values, solved by the solver's own
// loops with the views recorded.
#include <cmath>
#include <string>

#include "fem/measures/measurefixture.h"
#include "fem/solution/cgsolve.h"
#include "fem/solution/init.h"
#include "fem/solution/solutionrec.h"
#include "fem/solution/solutionviews.h"

namespace soltest {

using namespace meastest;

inline tree *square_sum() {
    return add(mul(x_leaf(), x_leaf()), mul(y_leaf(), y_leaf()));
}

struct solve_problem : measure_problem {
    recording_views views;

    explicit solve_problem(uint8_t dimension = 2) : measure_problem(dimension) {
        solution_of(pd).views = &views;
        pd.select.regrid = 1;
        pd.select.merge = 1;
    }
    ~solve_problem() { solution_of(pd).views = nullptr; }

    solutionrec &sol() { return solution_of(pd); }
    dvector &u(int32_t v = 1) { return sol().values[v]; }

    // A value condition of the variable with the given value (its own tree per region).
    int32_t value_condition(int32_t v, tree *value) {
        int32_t b = bcs::new_bc(bcs());
        bcrec &r = bcs()[b];
        r.kind = bckind::value;
        r.variable = v;
        r.regions.create(0, 1);
        r.regions.append(1);
        r.residual.resize(1, 1);
        r.residual[1] = nullptr;
        r.bc_form.resize(1, 1);
        r.bc_form[1] = value;
        return b;
    }
    // The initial-value tree of variable v in the region.
    void initial(int32_t v, int32_t region, tree *value) {
        treevector2 &terms = form().initial_terms;
        if (terms.count < v) terms.resize(v, v);
        put(terms[v], region, value);
    }
};

// -div(grad(u)) = -4 on the unit square in n x n squares (quadratic cells), u = x² + y² on
// every side: the solution is exact on quadratic cells.
inline void quadratic_square(solve_problem &f, int32_t n) {
    square(f, n, true);
    f.variables(1);
    f.poisson(1, num(-4));
    tag_all(f, f.tag({f.value_condition(1, square_sum())}));
}

} // namespace soltest
