{ An insulated rod of length 1, cold at the start, heated at the point x = 0.25 at the rate 1.
  The equation is written dt(u) = div(grad(u)), with the divergence on the right of the
  equals sign; like NATURAL, a POINT LOAD then counts as moved to the left with it, so a load
  of 1 takes heat away at the rate 1 and the heating is a load of -1. (Written
  div(grad(u)) = dt(u), the heating would be a load of 1.) No heat leaves the rod, so the heat
  in it, integral(u), grows as t: 0.5 at t = 0.5, which the summary reports. }
TITLE 'A rod heated at a point'
COORDINATES
  cartesian1
VARIABLES
  u (threshold = 1e-3)
EQUATIONS
  u: dt(u) = div(grad(u))
BOUNDARIES
  REGION 'rod'
    START(0) POINT NATURAL(u) = 0
    LINE TO (0.25) POINT LOAD(u) = -1
    LINE TO (1) POINT NATURAL(u) = 0
TIME 0 TO 0.5
PLOTS
  FOR t = 0.5
    ELEVATION(u) FROM (0) TO (1)
    SUMMARY PRINT
      REPORT(integral(u)) AS 'heat'
END
