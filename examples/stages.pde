TITLE 'A staged sweep of the conductivity'

{ Steady heat with a source of 4 in the unit square, sides held at 0, solved three times
  with the conductivity k = 1, 2 and 4: one stage each. The temperature falls as 1/k. For
  k = 1 the integral of the temperature over the square is 0.14057701 (from the series
  solution of the torsion problem of a square bar); the last stage, k = 4, gives a quarter
  of it, 0.03514425. }

SELECT
  STAGES = 3

VARIABLES
  temp

DEFINITIONS
  k = STAGED(1, 2, 4)

EQUATIONS
  div(k * grad(temp)) + 4 = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    VALUE(temp) = 0
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  CONTOUR(temp) PAINTED
  SUMMARY PRINT
    REPORT(k) AS 'k'
    REPORT(integral(temp)) AS 'integral'

HISTORIES
  HISTORY(k, integral(temp)) PRINT FORMAT '#t#b#1#b#2' NOHEADER

END
