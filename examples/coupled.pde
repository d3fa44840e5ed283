TITLE 'A coupled pair: the plate equation split into two Poisson equations'

{ The fourth-order equation del2(del2(u)) = 4 pi^4 sin(pi x) sin(pi y) on the unit square,
  simply supported (u = 0 and del2(u) = 0 on the sides), written as two coupled second-order
  equations in u and v = -del2(u). The exact solution is u = sin(pi x) sin(pi y), whose
  integral over the square is 4 / pi^2 = 0.40528473. }

VARIABLES
  u
  v

DEFINITIONS
  source = 4 * pi^4 * sin(pi*x) * sin(pi*y)

EQUATIONS
  u: div(grad(u)) + v = 0
  v: div(grad(v)) + source = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    VALUE(u) = 0
    VALUE(v) = 0
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  CONTOUR(u) PAINTED
  CONTOUR(v) PAINTED
  SUMMARY PRINT
    REPORT(integral(u)) AS 'integral'

END
