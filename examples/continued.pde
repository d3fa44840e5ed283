TITLE 'Heat flowing into a square, taken up from a transfer file'

{ The run of warmup.pde taken further: its temperature at its end, x^2 + 1, read back from
  the file warmup_1.xfr that it wrote, is the start of this run, whose right side is held at
  2 + 2t: the temperature is x^2 + 1 + 2t. TRANSFER in DEFINITIONS lists the file and a name
  for each of its variables, in the order the file holds them; each name is a definition
  whose value at any point is that variable interpolated on the mesh of the file. At t = 0.5
  the temperature at the centre is 0.25 + 2 = 2.25, which the summary reports. Run
  handoff.pde, which runs warmup.pde first. }

VARIABLES
  u (threshold = 1e-3)

DEFINITIONS
  TRANSFER('warmup_1.xfr', before)

INITIAL VALUES
  u = before

EQUATIONS
  u: dt(u) = div(grad(u))

BOUNDARIES
  REGION 1
    START(0, 0)
    NATURAL(u) = 0 LINE TO (1, 0)
    VALUE(u) = 2 + 2*t LINE TO (1, 1)
    NATURAL(u) = 0 LINE TO (0, 1) TO CLOSE

TIME 0 TO 0.5

PLOTS
  FOR t = 0.5
    CONTOUR(u - before) AS 'the rise since the start'
    SUMMARY PRINT
      REPORT(val(u, 0.5, 0.5)) AS 'centre'

END
