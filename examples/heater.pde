{ A square plate, insulated all round and cold at the start, with a heater in one part of
  it. The heater's power of 1 is spread over its area, which the run measures itself: the
  source there is power / area. No heat leaves the plate, so the heat in it, integral(u),
  grows as t: 1 at t = 1, which the summary reports. Were the area 0, the division would give
  1e37 and the run would go on with it; DEBUG(DIVTRAP) stops the run there instead, with
  "Divide by Zero" at the place where source is used. }
TITLE 'A heater whose power is spread over its area'
SELECT
  DEBUG(DIVTRAP)
VARIABLES
  u (threshold = 1e-3)
DEFINITIONS
  power = 1
  area = integral(1, 'heater')
  source = 0
EQUATIONS
  u: dt(u) = div(grad(u)) + source
BOUNDARIES
  REGION 'plate'
    START(0, 0)
    NATURAL(u) = 0
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
  REGION 'heater'
    source = power / area
    START(0.25, 0.25)
    LINE TO (0.5, 0.25) TO (0.5, 0.5) TO (0.25, 0.5) TO CLOSE
TIME 0 TO 1
PLOTS
  FOR t = 1
    CONTOUR(u) PAINTED
    SUMMARY PRINT
      REPORT(integral(u)) AS 'heat'
      REPORT(area) AS 'area'
END
