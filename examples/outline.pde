TITLE 'An L-shaped plate drawn with a gap'
VARIABLES
  u
EQUATIONS
  div(grad(u)) + 1 = 0
BOUNDARIES
{ Left out of the regions of this script:
    1 line or curve on layer '0', where LINEs alone make no region:
      layer 0 becomes one only when a polyline, circle, arc or ellipse lies on it
  To make a region, draw its outline on a layer of its own, other than 0, and list
  that layer in the drawing's LAYER table (its TABLES section). }
  REGION 1 'PLATE'
    start(0,0)
    VALUE(u) = 0
    line to (3,0)
    line to (3,1)
    line to (1,1)
    line to (1,2)
    line to (0,2)
    line to close
PLOTS
  CONTOUR(u) PAINTED
  SUMMARY PRINT
    REPORT(integral(1)) AS 'area'
END
