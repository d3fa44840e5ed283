TITLE 'Steady heat in a square plate, checked against its exact solution'

{ A heat source of 4 in the unit square with the temperature x^2 + y^2 held on its sides:
  the exact solution is x^2 + y^2 everywhere, which the quadratic cells represent exactly. }

SELECT
  ERRLIM = 1e-4

VARIABLES
  temp

DEFINITIONS
  exact = x^2 + y^2

EQUATIONS
  div(grad(temp)) = 4

BOUNDARIES
  REGION 1
    START(0, 0)
    VALUE(temp) = exact
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

END
