{ Two unit squares side by side, joined along x = 1 by a contact resistance: the heat flux
  through the joint is the contact conductance h times the jump of the temperature across
  it, CONTACT(u) = h * JUMP(u). With u = 0 at x = 0, u = 1 at x = 2 and h = 1 the flux q is
  the same in both squares and across the joint: q = u1, q = h * (u2 - u1), q = 1 - u2, so
  the temperature rises linearly from 0 to 1/3 in the left square, jumps to 2/3 across the
  joint and rises to 1 in the right square. Its integrals over the two squares, which the
  summary reports, are 1/6 and 5/6. }
TITLE 'Two plates with a contact resistance between them'
VARIABLES
  u
DEFINITIONS
  h = 1
EQUATIONS
  u: div(grad(u)) = 0
BOUNDARIES
  REGION 'left'
    START(0, 0)
    NATURAL(u) = 0 LINE TO (1, 0)
    CONTACT(u) = h * JUMP(u) LINE TO (1, 1)
    NATURAL(u) = 0 LINE TO (0, 1)
    VALUE(u) = 0 LINE TO CLOSE
  REGION 'right'
    START(1, 0)
    NATURAL(u) = 0 LINE TO (2, 0)
    VALUE(u) = 1 LINE TO (2, 1)
    NATURAL(u) = 0 LINE TO (1, 1)
    CONTACT(u) = h * JUMP(u) LINE TO CLOSE
PLOTS
  ELEVATION(u) FROM (0, 0.5) TO (2, 0.5)
  SUMMARY PRINT
    REPORT(integral(u, 'left')) AS 'left'
    REPORT(integral(u, 'right')) AS 'right'
END
