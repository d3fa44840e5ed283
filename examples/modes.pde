TITLE 'Vibration modes of a square membrane'

{ The eigenvalue problem div(grad(u)) + lambda u = 0 on the unit square with u = 0 on its
  sides. The exact eigenvalues are (m^2 + n^2) pi^2: the lowest is 2 pi^2 = 19.7392088,
  the next two are both 5 pi^2. The eigenvalue list (modes.eig) holds them in order. }

SELECT
  MODES = 4

VARIABLES
  u

EQUATIONS
  div(grad(u)) + lambda * u = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    VALUE(u) = 0
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  CONTOUR(u) PAINTED

END
