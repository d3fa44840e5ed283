TITLE 'A plate warmed evenly, halted when its centre reaches 0.3'

{ No heat leaves the plate and its source is 1, so it warms evenly: u = t everywhere. The
  steps land on the critical time 0.3, and the centre reaches 0.3 there, where the HALT
  condition stops the run. }

VARIABLES
  u (threshold = 0.1)

INITIAL VALUES
  u = 0

EQUATIONS
  dt(u) = div(grad(u)) + 1

BOUNDARIES
  REGION 1
    START(0, 0)
    NATURAL(u) = 0
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

TIME 0 TO 1 CRITICAL 0.3 HALT val(u, 0.5, 0.5) >= 0.2999

PLOTS
  FOR t = 0.2 BY 0.2 TO 1
    CONTOUR(u) PRINT(2) MERGE
    SUMMARY PRINT
      REPORT(t) AS 'time'
      REPORT(val(u, 0.5, 0.5)) AS 'centre'
  FOR t = 1
    ELEVATION(u) FROM (0, 0.5) TO (1, 0.5) PRINT(3) FORMAT '#t#b#d#b#1' NOHEADER

HISTORIES
  HISTORY(val(u, 0.5, 0.5)) AS 'centre' PRINT FORMAT '#t#b#1' NOHEADER

END
