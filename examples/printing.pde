TITLE 'Printed pages of a plane field'

{ u = x + 2y solves div(grad(u)) = 0 with its own values held on the sides of the plate
  [0, 2] x [0, 1]: each printed value is x + 2y at its point, to some 1e-8. Region 2 is the
  right half of the plate. Each plot writes its numbers into a page of its own,
  printing.p01 to printing.p08, and the summary is printing.p09. }

VARIABLES
  u

EQUATIONS
  div(grad(u)) = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    VALUE(u) = x + 2*y
    LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE
  REGION 2
    START(1, 0) LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE

PLOTS
  CONTOUR(u) PRINT(3)
  CONTOUR(u) POINTS = (5, 3) EXPORT NOHEADER
  ELEVATION(u) FROM (0, 0.5) TO (2, 0.5) PRINT(5) NOHEADER
  ELEVATION(u, dx(u), dy(u)) FROM (0, 0) TO (2, 1) PRINT(3) FORMAT '#d#r#b#i#e' NOHEADER
  ELEVATION(u) FROM (0, 1) TO (2, 0) PRINT(2) FORMAT 'at (#P, #Q, #z), t = #t:#nu =#1 (#U)' NOHEADER
  CONTOUR(u) ON REGION 2 PRINT(5, 3) FORMAT '#x#,#y#,#1' NOHEADER
  CONTOUR(1) ZOOM(0, 0, 1, 0.5) PRINT(3)
  CONTOUR(1) FRAME(0, 0, 1, 0.5) PRINT(3) NOHEADER
  SUMMARY PRINT
    REPORT(val(u, 1.5, 0.5)) AS 'middle of region 2'

END
