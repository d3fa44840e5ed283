TITLE 'A boundary layer resolved by mesh spacing'

{ The equation div(grad(u)) = u / d^2 in the unit square, with u = 1 on the left side and
  the other sides insulated, has the solution cosh((1 - x)/d) / cosh(1/d): a layer of width
  d = 0.02 along the left side, outside which u is nearly 0. One width in, at x = d, u is
  cosh(49) / cosh(50) = 0.36787944, which the summary reports. The run keeps its first mesh
  (REGRID = OFF), so the mesh controls alone must resolve the layer: a spacing for the whole
  domain in DEFINITIONS, a density for the strip 'layer' along the left side, and a fine
  spacing along the left side itself, given in its path. Without them the first mesh puts u
  at x = d 0.017 too high. }

SELECT
  REGRID = OFF

VARIABLES
  u

DEFINITIONS
  d = 0.02
  MESH_SPACING = 0.05

EQUATIONS
  div(grad(u)) = u / d^2

BOUNDARIES
  REGION 'bulk'
    START(0.1, 0)
    NATURAL(u) = 0
    LINE TO (1, 0) TO (1, 1) TO (0.1, 1) TO CLOSE
  REGION 'layer'
    MESH_DENSITY = 50
    START(0, 0)
    NATURAL(u) = 0
    LINE TO (0.1, 0) TO (0.1, 1) TO (0, 1)
    VALUE(u) = 1 MESH_SPACING = 0.004
    LINE TO CLOSE

PLOTS
  GRID(x, y)
  ELEVATION(u, cosh((1 - x)/d) / cosh(1/d)) FROM (0, 0.5) TO (0.2, 0.5)
  SUMMARY PRINT
    REPORT(val(u, d, 0.5)) AS 'one width in'

END
