TITLE 'A shape drawn with every kind of arc'

{ A square of side 2 whose right side bulges out on an arc of radius sqrt(2) (a positive
  radius puts the centre on the left of the way the path runs, here at (1, 1)), whose top
  bends in on an arc of radius 2 (a negative radius puts the centre on the right, at
  (1, 2 + sqrt(3))), and whose left side is an arc through three points, bulging out to
  x = -0.5. A hole of radius 0.25 is cut out of its middle by an arc about a centre through
  an angle, closed by an arc about the same centre to a point. The area of the shape is
  4 + (pi/2 - 1) - (2 pi/3 - sqrt(3)) + (25/16 asin(0.8) - 0.75) - pi/16 = 4.7110013,
  which the summary reports. }

SELECT
  ERRLIM = 1e-4

VARIABLES
  u

EQUATIONS
  div(grad(u)) = 4

BOUNDARIES
  REGION 'shape'
    START(0, 0)
    VALUE(u) = x^2 + y^2
    LINE TO (2, 0)
    ARC(RADIUS = sqrt(2)) TO (2, 2)
    ARC(RADIUS = -2) TO (0, 2)
    ARC TO (-0.5, 1) TO (0, 0)
  EXCLUDE 'hole'
    START(1.25, 1)
    VALUE(u) = x^2 + y^2
    ARC(CENTER = 1, 1) ANGLE = 270
    ARC(CENTER = 1, 1) TO (1.25, 1)

PLOTS
  GRID(x, y)
  CONTOUR(u)
  SUMMARY PRINT
    REPORT(integral(1)) AS 'area'

END
