TITLE 'Each stage reads its own material file'

{ A rod of conductivity k with a heat source of 2, held at temperature 0 at both ends, solved
  in two stages. Each stage includes the file of its own number, material1.inc (k = 1) and
  material2.inc (k = 4): the include's name is made with the stage, so each stage reads the
  script again. The temperature is x (1 - x) / k, at x = 1/3 it is 2/9 in the first stage
  and 1/18 = 0.055555556 in the second. The labels of the report are made with "$" forms:
  the stage's number, and 1/3 with two significant digits. }

COORDINATES
  cartesian1

SELECT
  STAGES = 2

VARIABLES
  temp

DEFINITIONS
  source = 2
#INCLUDE 'material'+ $stage+ '.inc'

EQUATIONS
  div(k * grad(temp)) + source = 0

BOUNDARIES
  REGION 1
    START(0) POINT VALUE(temp) = 0
    LINE TO (1) POINT VALUE(temp) = 0

PLOTS
  SUMMARY PRINT
    REPORT(k) AS 'k in stage ' + $stage
    REPORT(val(temp, 1/3)) AS 'temp at ' + $[2](1/3)

END
