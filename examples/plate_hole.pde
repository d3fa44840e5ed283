TITLE 'Steady heat in a round plate with a hole'

{ A plate of radius 1 with a hole of radius 0.25 in its middle, the rim of the hole held at
  temperature 1 and the outer rim at 0. The exact temperature is ln(1/r) / ln(4): at r = 0.5
  it is 0.5 exactly, which the summary reports. }

VARIABLES
  temp

DEFINITIONS
  k = 1

EQUATIONS
  div(k * grad(temp)) = 0

BOUNDARIES
  REGION 'plate'
    START(1, 0)
    VALUE(temp) = 0
    ARC(CENTER = 0, 0) ANGLE = 360
  EXCLUDE 'hole'
    START(0.25, 0)
    VALUE(temp) = 1
    ARC(CENTER = 0, 0) ANGLE = 360

PLOTS
  CONTOUR(temp) PAINTED PNG(640)
  VECTOR(-k * grad(temp))
  SUMMARY PRINT
    REPORT(val(temp, 0.5, 0)) AS 'midway'

END
