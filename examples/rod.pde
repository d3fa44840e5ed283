{ Heat flow along a rod of length 1, a problem in one dimension. The rod starts with the
  temperature sin(pi*x) and its ends are held at 0, so the temperature decays as
  exp(-pi^2*t) * sin(pi*x): at the middle and t = 0.1 it is exp(-pi^2/10) = 0.37270765,
  which the summary reports. }
TITLE 'A cooling rod'
COORDINATES
  cartesian1
VARIABLES
  u (threshold = 1e-3)
SELECT
  ERRLIM = 1e-5
INITIAL VALUES
  u = sin(pi*x)
EQUATIONS
  u: dt(u) = div(grad(u))
BOUNDARIES
  REGION 'rod'
    START(0) POINT VALUE(u) = 0
    LINE TO (1) POINT VALUE(u) = 0
TIME 0 TO 0.1
PLOTS
  FOR t = 0.1
    ELEVATION(u, exp(-pi^2*t)*sin(pi*x)) FROM (0) TO (1)
    SUMMARY PRINT
      REPORT(val(u, 0.5)) AS 'middle'
END
