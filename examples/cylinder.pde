TITLE 'Axisymmetric heat: a cylinder warmed from within'

{ A solid cylinder of radius 1 and height 1, described by its cross-section in the (r, z)
  plane. A heat source of 4 is spread through it, its curved side is held at 0 and its ends
  are insulated. The exact temperature is 1 - r^2. The integral over the cylinder's volume
  takes in the factor 2 pi r of the rotation: it is pi / 2 = 1.5707963. }

COORDINATES
  ycylinder('r', 'z')

VARIABLES
  temp

EQUATIONS
  div(grad(temp)) + 4 = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    NATURAL(temp) = 0
    LINE TO (1, 0)
    VALUE(temp) = 0
    LINE TO (1, 1)
    NATURAL(temp) = 0
    LINE TO (0, 1) TO CLOSE

PLOTS
  CONTOUR(temp) PAINTED
  ELEVATION(temp, 1 - r^2) FROM (0, 0.5) TO (1, 0.5)
  SUMMARY PRINT
    REPORT(val(temp, 0.5, 0.5)) AS 'halfway'
    REPORT(integral(temp)) AS 'volume'

END
