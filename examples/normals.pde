TITLE 'Which normal an elevation takes'

{ u = x^2 + y^2 + x + 2y solves div(grad(u)) = 4, held at its own values on the sides of the
  unit square and of a square hole in it. Its gradient is (2x + 1, 2y + 2): across the
  bottom side it is 2 upward, across the top 4, across the left side 1 to the right, across
  the right side 3. Outward flux: 4 times the area of the square through its sides, 4 times
  the area of the hole through the hole's. }

VARIABLES
  u

EQUATIONS
  div(grad(u)) = 4

BOUNDARIES
  REGION 1
    START 'outer' (0, 0)
    VALUE(u) = x^2 + y^2 + x + 2*y
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
    START 'hole' (0.4, 0.4)
    VALUE(u) = x^2 + y^2 + x + 2*y
    LINE TO (0.4, 0.6) TO (0.6, 0.6) TO (0.6, 0.4) TO CLOSE

PLOTS
  ELEVATION(normal(grad(u))) FROM (0, 0) TO (1, 0) PRINT(3) FORMAT '#x#b#y#b#1' NOHEADER
  ELEVATION(normal(grad(u))) FROM (1, 0) TO (0, 0) PRINT(3) FORMAT '#x#b#y#b#1' NOHEADER
  ELEVATION(normal(grad(u))) FROM (0.2, 0) TO (0.2, 1) PRINT(3) FORMAT '#x#b#y#b#1' NOHEADER
  ELEVATION(normal(grad(u))) ON 'outer' PRINT(9) FORMAT '#d#b#1' NOHEADER
  ELEVATION(normal(grad(u))) ON 'outer' PRINT(5) NOHEADER
  ELEVATION(normal(grad(u))) ON 'outer' ON REGION 1 PRINT(5) NOHEADER
  ELEVATION(normal(grad(u))) ON 'hole' PRINT(5) NOHEADER
  ELEVATION(normal(grad(u))) ON 'hole' ON REGION 1 PRINT(5) NOHEADER
  SUMMARY PRINT
    REPORT(bintegral(normal(grad(u)), 'outer')) AS 'outer'
    REPORT(bintegral(normal(grad(u)), 'hole')) AS 'hole'

END
