{ Convection against diffusion along a line: 0.02 u'' - u' = 0 with u = 0 at x = 0 and u = 1
  at x = 1. The flow carries the value 1 back against itself into a layer at the right end:
  u = (exp(50 x) - 1) / (exp(50) - 1), which at x = 0.99 is exp(-0.5) = 0.60653066.
  The run upwinds the convection, as it does by default, and asks for ERRLIM = 1e-6. The
  error measure judges the solution of the upwinded equation, the one with the streamline
  diffusion added, so the run ends with ERRLIM met while u(0.99), which the summary reports,
  is 0.60663009: 1e-4 above the exact value, the error the added diffusion makes. With
  UPWIND = OFF the same run gives 0.60653009, within ERRLIM; with UPFACTOR = 0.1 it is 1e-5
  off. }
TITLE 'Convection into a layer: what upwinding costs'
COORDINATES
  cartesian1
SELECT
  ERRLIM = 1e-6
VARIABLES
  u
EQUATIONS
  u: 0.02*div(grad(u)) - dx(u) = 0
BOUNDARIES
  REGION 'line'
    START(0) POINT VALUE(u) = 0
    LINE TO (1) POINT VALUE(u) = 1
PLOTS
  ELEVATION(u, (exp(50*x) - 1)/(exp(50) - 1)) FROM (0) TO (1)
  SUMMARY PRINT
    REPORT(val(u, 0.99)) AS 'near'
END
