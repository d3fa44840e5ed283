TITLE 'Heat through a block of two layers'

{ A unit cube built of two layers, a good conductor (k = 1) below z = 0.5 and a poor one
  (k = 0.25) above it. The bottom is held at 0 and the top at 1, the sides are insulated: the
  heat flows straight up through the two layers in series. The flux is
  1 / (0.5/1 + 0.5/0.25) = 0.4, so the temperature of the interface is 0.4 * 0.5 = 0.2. }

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
  REGION 1
    LAYER 'upper' k = 0.25
    START(0, 0)
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  CONTOUR(temp) ON y = 0.5
  ELEVATION(temp) FROM (0.5, 0.5, 0) TO (0.5, 0.5, 1)
  SUMMARY PRINT
    REPORT(val(temp, 0.5, 0.5, 0.5)) AS 'interface'

END
