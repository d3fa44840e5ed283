TITLE 'A pit in the upper layer of a block, over a core'

{ A unit cube of two layers, held at 0 on the bottom and at 1 on the top, its sides insulated.
  A pit is cut into the upper layer only, and its floor is held at 0.5; under it, in the lower
  layer only, lies a core ten times as conductive as the rest. The temperature is z
  everywhere: the walls of the pit and of the core are parallel to the flow, and the floor of
  the pit holds the temperature that z gives it. The heat flowing out through the bottom is
  10 over the core's quarter of the plan and 1 over the rest: 10 * 0.25 + 0.75 = 3.25. }

COORDINATES
  cartesian3

VARIABLES
  temp

DEFINITIONS
  k = 1

EQUATIONS
  div(k * grad(temp)) = 0

EXTRUSION
  SURFACE 'bottom' z = 0
    LAYER 'lower'
  SURFACE 'middle' z = 0.5
    LAYER 'upper'
  SURFACE 'top' z = 1

BOUNDARIES
  SURFACE 'bottom' VALUE(temp) = 0
  SURFACE 'top' VALUE(temp) = 1
  REGION 'block'
    START(0, 0)
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
  LIMITED REGION 'core'
    LAYER 'lower' k = 10
    START(0.25, 0.25)
    LINE TO (0.75, 0.25) TO (0.75, 0.75) TO (0.25, 0.75) TO CLOSE
  LIMITED EXCLUDE 'pit'
    LAYER 'upper'
    SURFACE 'middle' VALUE(temp) = 0.5
    START(0.25, 0.25)
    LINE TO (0.75, 0.25) TO (0.75, 0.75) TO (0.25, 0.75) TO CLOSE

PLOTS
  CONTOUR(temp) ON y = 0.5
  SUMMARY PRINT
    REPORT(integral(1)) AS 'volume'
    REPORT(sintegral(normal(-k * grad(temp)), 'bottom')) AS 'outflow'

END
