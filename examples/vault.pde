TITLE 'A hall with a sloping floor under a barrel vault'

{ A hall over the unit square: its floor slopes up from z = 0 at y = 0 to z = 0.2 at y = 1,
  a plane through three points; its walls rise to the eaves at z = 1; above them a barrel
  vault of radius 0.5 runs along x, the upper half of a cylinder about the line y = 0.5,
  z = 1. The hall holds 1 - 0.1 = 0.9 below the eaves and the vault pi/8 above them: the
  whole volume is 0.9 + pi/8 = 1.2926991, which the summary reports. The variable, held at
  u = z on the floor and the vault, is u = z everywhere. }

COORDINATES
  cartesian3

VARIABLES
  u

EQUATIONS
  div(grad(u)) = 0

EXTRUSION
  SURFACE 'floor' z = PLANE((0, 0, 0), (1, 0, 0), (0, 1, 0.2))
    LAYER 'hall'
  SURFACE 'eaves' z = 1
    LAYER 'vault'
  SURFACE 'roof' z = CYLINDER((0, 0.5, 1), (1, 0.5, 1), 0.5)

BOUNDARIES
  SURFACE 'floor' VALUE(u) = z
  SURFACE 'roof' VALUE(u) = z
  REGION 'plan'
    START(0, 0)
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  CONTOUR(u) ON x = 0.5
  SUMMARY PRINT
    REPORT(integral(1, 'plan', 'hall')) AS 'hall'
    REPORT(integral(1, 'plan', 'vault')) AS 'vault'
    REPORT(integral(1)) AS 'volume'

END
