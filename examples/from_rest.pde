TITLE 'A complex and a vector field that start from rest'

{ Two fields that start at 0 in an insulated unit square and grow with uniform sources: the
  complex Z = zr + i zi with the source 1 + 2i, so that zr = t and zi = 2t, and the vector
  V = (vx, vy) fed by Z's parts, so that vx = t^2/2 and vy = t^2. A field whose range is 0 at
  the start needs a threshold, which is written after the name of the complex or vector
  variable, before its parts, and holds for each part. At t = 1, vy = 1, which the summary
  reports. }

VARIABLES
  Z (threshold = 1e-3) = COMPLEX(zr, zi)
  V (threshold = 1e-3) = VECTOR(vx, vy)

EQUATIONS
  Z: dt(Z) = div(grad(Z)) + COMPLEX(1, 2)
  V: dt(V) = div(grad(V)) + VECTOR(zr, zi)

BOUNDARIES
  REGION 1
    START(0, 0)
    NATURAL(Z) = COMPLEX(0, 0) NATURAL(V) = VECTOR(0, 0)
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

TIME 0 TO 1

PLOTS
  FOR t = 1
    SUMMARY PRINT
      REPORT(val(zr, 0.5, 0.5)) AS 'zr'
      REPORT(val(zi, 0.5, 0.5)) AS 'zi'
      REPORT(val(vx, 0.5, 0.5)) AS 'vx'
      REPORT(val(vy, 0.5, 0.5)) AS 'vy'

END
