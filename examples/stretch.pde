{ A square that stretches: its right side moves out as x = 1 + t while its left side stays
  at x = 0, and the mesh moves with it. The variable xm = MOVE(x) is the x position of the
  nodes; held at 0 and 1 + t on the two sides and free on the others, it follows
  div(grad(xm)) = 0 in between, so that the nodes spread evenly: each moves as the uniform
  stretch x (1 + t) moves it, with the velocity dt(xm) = x / (1 + t). At t = 0.5 the node
  velocity at (1.2, 0.5) is 1.2 / 1.5 = 0.8, which the summary reports. On the moving mesh
  the temperature u = x^2 + 2 t solves dt(u) = div(grad(u)), with dt(u) taken at a fixed
  place: at (1.2, 0.5) it is 2.44 at the end. }
TITLE 'A stretching square'
VARIABLES
  u (threshold = 1e-3)
  xm = MOVE(x)
INITIAL VALUES
  u = x^2
  xm = x
EQUATIONS
  u: dt(u) = div(grad(u))
  xm: div(grad(xm)) = 0
BOUNDARIES
  REGION 1
    START(0, 0)
    NATURAL(u) = 0 NATURAL(xm) = 0 LINE TO (1, 0)
    VALUE(u) = x^2 + 2*t VALUE(xm) = 1 + t LINE TO (1, 1)
    NATURAL(u) = 0 NATURAL(xm) = 0 LINE TO (0, 1)
    VALUE(u) = x^2 + 2*t VALUE(xm) = 0 LINE TO CLOSE
TIME 0 TO 0.5
PLOTS
  FOR t = 0.5
    GRID(x, y)
    CONTOUR(u)
    SUMMARY PRINT
      REPORT(val(dt(xm), 1.2, 0.5)) AS 'velocity'
      REPORT(val(u, 1.2, 0.5)) AS 'temperature'
END
