TITLE 'Arrays and matrices in a staged run'

{ A strip across the unit square, held at 0 on its left and right sides and insulated above
  and below, heated by a source s: div(grad(temp)) + s = 0 gives temp = s x (1 - x) / 2, and
  s/8 at the centre. The source is made of arrays: three heats, scaled by 1 in the first
  stage and by 2 in the second, are gathered by a matrix into two shares (1 and 5, then 2 and
  10), and s is the sum of the shares, 6 and then 12. The second stage reports 12/8 = 1.5 at
  the centre. The array pulse, a 1 among zeros, shows the rule of an array plot's integral:
  4/3, the area under the parabola through its first three points. }

SELECT
  STAGES = 2

VARIABLES
  temp

DEFINITIONS
  scale = STAGED(1, 2)
  heats = ARRAY(1, 2, 3)
  gather = MATRIX((1, 0, 0), (0, 1, 1))
  scaled = scale*heats                      { element by element: follows the stage }
  each = scaled/heats                       { the scale, three times }
  shares = gather ** scaled                 { the matrix product: two elements }
  source = SUM(i, 1, SIZEOF(shares), shares[i])
  pulse = ARRAY(0, 1, 0, 0, 0)

EQUATIONS
  div(grad(temp)) + source = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    NATURAL(temp) = 0 LINE TO (1, 0)
    VALUE(temp) = 0 LINE TO (1, 1)
    NATURAL(temp) = 0 LINE TO (0, 1)
    VALUE(temp) = 0 LINE TO CLOSE

PLOTS
  ELEVATION(shares) PRINT
  SUMMARY PRINT
    REPORT(each[3]) AS 'scale'
    REPORT(SIZEOF(shares)) AS 'shares'
    REPORT(source) AS 'source'
    REPORT(val(temp, 0.5, 0.5)) AS 'centre'
  ELEVATION(pulse) PRINT

END
