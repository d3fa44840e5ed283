TITLE 'Plane stress: a plate pulled at one end'

{ A plate 2 long and 1 high of a material with Young's modulus E and Poisson's ratio nu.
  Its left side cannot move along the plate and its bottom cannot move across it (each may
  slide along itself); its right side is pulled with the traction sigma. The exact
  displacement is U = sigma x / E, V = -nu sigma y / E: the top of the plate moves down by
  nu sigma / E = 0.003, which the summary reports. }

VARIABLES
  U
  V

DEFINITIONS
  E = 100
  nu = 0.3
  sigma = 1
  C11 = E / (1 - nu^2)
  C12 = nu * E / (1 - nu^2)
  G = E / (2 * (1 + nu))
  Sx = C11 * dx(U) + C12 * dy(V)
  Sy = C12 * dx(U) + C11 * dy(V)
  Txy = G * (dy(U) + dx(V))

EQUATIONS
  U: dx(Sx) + dy(Txy) = 0
  V: dx(Txy) + dy(Sy) = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    NATURAL(U) = 0 VALUE(V) = 0
    LINE TO (2, 0)
    NATURAL(U) = sigma NATURAL(V) = 0
    LINE TO (2, 1)
    NATURAL(U) = 0 NATURAL(V) = 0
    LINE TO (0, 1)
    VALUE(U) = 0 NATURAL(V) = 0
    LINE TO CLOSE

PLOTS
  GRID(x + 20*U, y + 20*V) AS 'shape, displacement 20 times'
  CONTOUR(Sx) AS 'stress along the plate'
  SUMMARY PRINT
    REPORT(-val(V, 1, 1)) AS 'drop'

END
