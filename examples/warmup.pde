TITLE 'Heat flowing into a square, handed on at its end'

{ A unit square that starts with the temperature x^2 and whose right side is held at
  1 + 2t, the other sides insulated: the temperature is x^2 + 2t. At t = 0.5 the run writes
  it to a transfer file, which the script continued.pde reads back; the batch list
  handoff.pde runs the two one after the other. The file is asked for as 'warmup.xfr', and a
  time-dependent run numbers what it writes at its plot times: the file is warmup_1.xfr. At
  the centre the temperature is then 0.25 + 1 = 1.25, which the summary reports. }

VARIABLES
  u (threshold = 1e-3)

INITIAL VALUES
  u = x^2

EQUATIONS
  u: dt(u) = div(grad(u))

BOUNDARIES
  REGION 1
    START(0, 0)
    NATURAL(u) = 0 LINE TO (1, 0)
    VALUE(u) = 1 + 2*t LINE TO (1, 1)
    NATURAL(u) = 0 LINE TO (0, 1) TO CLOSE

TIME 0 TO 0.5

PLOTS
  FOR t = 0.5
    TRANSFER(u) FILE 'warmup.xfr'
    SUMMARY PRINT
      REPORT(val(u, 0.5, 0.5)) AS 'centre'

END
