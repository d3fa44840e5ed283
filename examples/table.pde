TITLE 'A conductivity read from a table'

{ A bar from x = 0 to 1 whose conductivity, read from the table file conductivity.tbl beside
  this script, grows from 1 to 2 along it (k = 1 + x). Its left end is held at 0, its right
  end at 1, its long sides are insulated. The heat flux k du/dx is the same all along, so the
  exact temperature is ln(1 + x) / ln(2): at the middle, ln(1.5) / ln(2) = 0.58496250. }

VARIABLES
  u

DEFINITIONS
  k = TABLE('conductivity.tbl')

EQUATIONS
  div(k * grad(u)) = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    NATURAL(u) = 0
    LINE TO (1, 0)
    VALUE(u) = 1
    LINE TO (1, 0.2)
    NATURAL(u) = 0
    LINE TO (0, 0.2)
    VALUE(u) = 0
    LINE TO CLOSE

PLOTS
  ELEVATION(u, ln(1 + x) / ln(2)) FROM (0, 0.1) TO (1, 0.1)
  ELEVATION(k) FROM (0, 0.1) TO (1, 0.1)
  SUMMARY PRINT
    REPORT(val(u, 0.5, 0.1)) AS 'middle'

END
