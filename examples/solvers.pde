TITLE 'Nonlinear diffusion solved by sparse LU, with a bound on the Newton steps'

{ The problem of nonlinear.pde: the exact solution is u = sqrt(1 + 2x) - 1, at the centre
  sqrt(2) - 1 = 0.41421356. DIRECT solves each linear system of the Newton steps by a sparse
  LU factorization; NEWTON bounds the Newton steps on each mesh. }

SELECT
  DIRECT
  NEWTON = 8

VARIABLES
  u

DEFINITIONS
  k = 1 + u
  exact = sqrt(1 + 2*x) - 1

EQUATIONS
  div(k * grad(u)) = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    VALUE(u) = exact
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  SUMMARY PRINT
    REPORT(val(u, 0.5, 0.5)) AS 'centre'

END
