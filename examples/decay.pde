TITLE 'Decay of a heat mode, with automatic time steps'

{ The unit square starts with the temperature sin(pi x) sin(pi y) and its sides are held at 0.
  The mode keeps its shape and decays as exp(-2 pi^2 t): at t = 0.1 the temperature at the
  centre is exp(-0.2 pi^2) = 0.13891113. The run chooses its own time steps so that the
  estimated error of each step stays below ERRLIM. }

SELECT
  ERRLIM = 1e-4

VARIABLES
  u (threshold = 1e-4)

INITIAL VALUES
  u = sin(pi*x) * sin(pi*y)

EQUATIONS
  u: dt(u) = div(grad(u))

BOUNDARIES
  REGION 1
    START(0, 0)
    VALUE(u) = 0
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

TIME 0 TO 0.1

MONITORS
  FOR cycle = 10
    CONTOUR(u)

PLOTS
  FOR t = 0.05 BY 0.05 TO 0.1
    CONTOUR(u) PAINTED
  FOR t = 0.1
    SUMMARY PRINT
      REPORT(val(u, 0.5, 0.5)) AS 'centre'

HISTORIES
  HISTORY(val(u, 0.5, 0.5)) AS 'centre'

END
