TITLE 'Adaptive refinement at a re-entrant corner'

{ An L-shaped domain: the square from (-1, -1) to (1, 1) without its lower right quarter.
  The harmonic function u = r^(2/3) sin(2 theta / 3), with theta measured from the positive
  x axis into the domain, is held on the whole boundary. Its gradient is infinite at the
  inner corner, so the run refines the mesh there, grid after grid, until the estimated error
  is below ERRLIM (the run log shows one GRID line per grid). At (-0.5, 0.5) the exact value is
  0.5^(1/3) = 0.79370053. }

SELECT
  ERRLIM = 1e-4

VARIABLES
  u

DEFINITIONS
  theta = atan2(y, x)   { from 0 to 2 pi }
  exact = (x^2 + y^2)^(1/3) * sin(2*theta/3)

EQUATIONS
  div(grad(u)) = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    VALUE(u) = exact
    LINE TO (1, 0) TO (1, 1) TO (-1, 1) TO (-1, -1) TO (0, -1) TO CLOSE

PLOTS
  GRID(x, y) AS 'the mesh after refinement'
  CONTOUR(u) PAINTED
  CONTOUR(u - exact) AS 'error'
  SUMMARY PRINT
    REPORT(val(u, -0.5, 0.5)) AS 'value'

END
