TITLE 'Fluxes across lines inside a plate'

{ Steady heat with a source of 4 in the unit square, split at x = 0.5 into the regions
  'left' and 'right', with u = x^2 + y^2 held on the sides: the exact solution is
  u = x^2 + y^2. Its flux grad(u) crosses the line x = 0.5 at 2x = 1 per unit of length, so
  the flux out of 'left' across their border is 1, which the summary reports, and the flux
  out of 'right' across it is -1. The feature 'cut' at x = 0.25 lies inside 'left', which
  is on both of its sides: an integral of normal(grad(u)) along it is 0, while the flux in
  the direction x across it, written out as dx(u), is 2 * 0.25 = 0.5. An integral of
  tangential(grad(u)) along the cut is 0 as well, its two sides running opposite ways, while
  the derivative along it written out, dy(u), integrates to u(0.25, 1) - u(0.25, 0) = 1.
  Along the border on the side of 'left', whose outline runs up it, tangential(grad(u)) is
  dy(u): 1 again. }

VARIABLES
  u

EQUATIONS
  div(grad(u)) = 4

BOUNDARIES
  REGION 'left'
    START(0, 0)
    VALUE(u) = x^2 + y^2
    LINE TO (0.5, 0) TO (0.5, 1) TO (0, 1) TO CLOSE
  REGION 'right'
    START(0.5, 0)
    VALUE(u) = x^2 + y^2
    LINE TO (1, 0) TO (1, 1) TO (0.5, 1) TO CLOSE
  FEATURE
    START 'border' (0.5, 0) LINE TO (0.5, 1)
  FEATURE
    START 'cut' (0.25, 0) LINE TO (0.25, 1)

PLOTS
  CONTOUR(u)
  SUMMARY PRINT
    REPORT(bintegral(normal(grad(u)), 'border', 'left')) AS 'out of left'
    REPORT(bintegral(normal(grad(u)), 'border', 'right')) AS 'out of right'
    REPORT(bintegral(normal(grad(u)), 'cut')) AS 'normal on the cut'
    REPORT(bintegral(dx(u), 'cut')) AS 'across the cut'
    REPORT(bintegral(tangential(grad(u)), 'cut')) AS 'tangential on the cut'
    REPORT(bintegral(dy(u), 'cut')) AS 'along the cut'
    REPORT(bintegral(tangential(grad(u)), 'border', 'left')) AS 'along the border'

END
