TITLE 'Insulated all round: a constraint fixes the level'

{ Heat sources and sinks that balance, in a unit square whose sides are all insulated. The
  equation and its boundary conditions fix the temperature only up to a constant; the
  constraint that its integral is 0 picks one solution. The source pi^2 cos(pi x) gives the
  exact temperature cos(pi x): 1 on the left side, -1 on the right. }

VARIABLES
  u

DEFINITIONS
  source = pi^2 * cos(pi*x)

EQUATIONS
  div(grad(u)) + source = 0

CONSTRAINTS
  integral(u) = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    NATURAL(u) = 0
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  CONTOUR(u) PAINTED
  SUMMARY PRINT
    REPORT(val(u, 0, 0.5)) AS 'left'
    REPORT(integral(u)) AS 'integral'

END
