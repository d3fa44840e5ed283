TITLE 'A contact that makes heat'

{ Two unit squares side by side, joined along x = 1 by a contact of conductance h = 1 that
  also makes heat, q = 1 per unit of its length (a joint warmed by friction or by its
  electrical resistance). CONTACT(u) is the heat that flows out of the region across the
  contact, -grad(u).n, and JUMP(u) is this side's temperature minus the other's: each side
  passes h * JUMP(u) to the other and takes in half the heat made, CONTACT(u) = h * JUMP(u)
  - q/2. With u = 0 at x = 0 and u = 1 at x = 2 the temperature rises as 5/6 x in the left
  square, jumps from 5/6 to 7/6 across the contact and falls to 1 in the right square: 5/6
  flows out to the left, 1/6 to the right, q in all. The integral of u over the left square,
  which the summary reports, is 5/12 = 0.41666667, over the right one 13/12. }

VARIABLES
  u

DEFINITIONS
  h = 1
  q = 1

EQUATIONS
  u: div(grad(u)) = 0

BOUNDARIES
  REGION 'left'
    START(0, 0)
    NATURAL(u) = 0 LINE TO (1, 0)
    CONTACT(u) = h * JUMP(u) - q/2 LINE TO (1, 1)
    NATURAL(u) = 0 LINE TO (0, 1)
    VALUE(u) = 0 LINE TO CLOSE
  REGION 'right'
    START(1, 0)
    NATURAL(u) = 0 LINE TO (2, 0)
    VALUE(u) = 1 LINE TO (2, 1)
    NATURAL(u) = 0 LINE TO (1, 1)
    CONTACT(u) = h * JUMP(u) - q/2 LINE TO CLOSE

PLOTS
  ELEVATION(u) FROM (0, 0.5) TO (2, 0.5)
  SUMMARY PRINT
    REPORT(integral(u, 'left')) AS 'left'
    REPORT(integral(u, 'right')) AS 'right'

END
