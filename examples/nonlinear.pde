TITLE 'Nonlinear diffusion: a conductivity that grows with the temperature'

{ The conductivity 1 + u makes the equation nonlinear; the run solves it by Newton steps.
  With w = u + u^2/2 the equation becomes div(grad(w)) = 0, so the boundary values
  u = sqrt(1 + 2x) - 1 (w = x) give the exact solution u = sqrt(1 + 2x) - 1 everywhere.
  At the centre of the square u = sqrt(2) - 1 = 0.41421356. }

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
  CONTOUR(u) PAINTED
  ELEVATION(u, exact) FROM (0, 0.5) TO (1, 0.5)
  SUMMARY PRINT
    REPORT(val(u, 0.5, 0.5)) AS 'centre'

END
