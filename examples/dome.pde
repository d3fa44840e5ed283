TITLE 'A dome on a block'

{ A unit cube with a hemispherical dome of radius 0.5 on its top, centred over the middle.
  The dome's surface is the upper half of a sphere: over the circle it covers it rises from
  z = 1, and elsewhere the sphere's formula gives z = 1, so the layer between the top of the
  cube and the dome has no thickness outside the circle. That layer is made VOID in the
  region 'plan', the square, and exists only in the region 'base', the circle drawn after it.
  The dome's volume is 2/3 pi 0.5^3 = pi/12 = 0.26179939, which the summary reports. The
  variable, held at u = z on the bottom, the top of the cube and the dome, is u = z
  everywhere. }

COORDINATES
  cartesian3

VARIABLES
  u

EQUATIONS
  div(grad(u)) = 0

EXTRUSION
  SURFACE 'bottom' z = 0
    LAYER 'block'
  SURFACE 'top' z = 1
    LAYER 'dome'
  SURFACE 'dome' z = SPHERE((0.5, 0.5, 1), 0.5)

BOUNDARIES
  SURFACE 'bottom' VALUE(u) = z
  SURFACE 'top' VALUE(u) = z
  SURFACE 'dome' VALUE(u) = z
  REGION 'plan'
    LAYER 'dome' VOID
    START(0, 0)
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
  REGION 'base'
    START(1, 0.5)
    ARC(CENTER = 0.5, 0.5) ANGLE = 360

PLOTS
  CONTOUR(u) ON y = 0.5
  SUMMARY PRINT
    REPORT(integral(1, 'base', 'dome')) AS 'dome'
    REPORT(integral(1)) AS 'volume'

END
