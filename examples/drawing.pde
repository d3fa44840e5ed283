TITLE 'A sheet drawn in a DXF file'
VARIABLES
  u
EQUATIONS
  div(grad(u)) + 1 = 0
BOUNDARIES
  REGION 1 'SHEET'
    start(0,0)
    NATURAL(u) = 0
    line to (4,0)
    VALUE(u) = 0
    line to (4,2)
    NATURAL(u) = 0
    line to (0,2)
    VALUE(u) = 0
    line to close
PLOTS
  CONTOUR(u) PAINTED
  SUMMARY PRINT
    REPORT(val(u, 2, 1)) AS 'centre'
END
