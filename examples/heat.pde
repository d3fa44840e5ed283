TITLE 'Heat flow in a square plate'

VARIABLES
  temp

DEFINITIONS
  k = 1
  source = 4

EQUATIONS
  div(k * grad(temp)) + source = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    VALUE(temp) = 0
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  CONTOUR(temp) PAINTED PNG(800)
  ELEVATION(temp) FROM (0, 0.5) TO (1, 0.5)
  VECTOR(-k * grad(temp))
  TABLE(temp)
  TRANSFER(temp)
  VTK(temp)
  CDF(temp)

END
