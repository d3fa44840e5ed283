TITLE 'The forms of arrays and matrices'

{ Every way of writing an array or a matrix, and every operation on them, each reported by
  its value. A strip across the unit square, held at 0 on its left and right sides and
  insulated above and below, is heated by a source made of two of them: the matrix product
  NN and the solution BN give s = NN[2, 2] - 2 BN[1] = 10 - 2 = 8, and div(grad(u)) + s = 0
  gives u = s x (1 - x) / 2, 1 at the centre. }

SELECT
  REGRID = OFF
  NGRID = 2

VARIABLES
  u

DEFINITIONS
  k = 3
  c = 2
  { arrays }
  A = ARRAY(1, 2, 3)
  XY = ARRAY(x, 2*y, k)                      { evaluated where an element is used }
  L = ARRAY(0 BY 0.25 TO 1)                 { 0, 0.25, 0.5, 0.75, 1 }
  G = ARRAY(0, 0.5 BY 0.1 TO 1)             { 0, 0.5, 0.6, 0.7, 0.8, 0.9, 1 }
  S1 = ARRAY[3]
  S1[1] = 5
  S1[2] = 6
  S1[3] = 7
  S3 = ARRAY[3](5, 6, 7)
  F = ARRAY FOR x(0 BY 0.5 TO 1) : x^2      { 0, 0.25, 1 }
  F10 = ARRAY FOR s(1, 2, 3) : 10*s         { 10, 20, 30 }
  F2 = ARRAY FOR x(A) : 2*x                 { 2, 4, 6 }
  KC = CONST ARRAY(1, k)
  AZ = ARRAY[SIZEOF(A)](7, 8, 9)
  { matrices }
  M = MATRIX((1, 2, 3), (4, 5, 6))
  N = MATRIX[2, 2]
  N[1, 1] = 2
  N[1, 2] = 1
  N[2, 1] = 1
  N[2, 2] = 3
  P = MATRIX FOR x(1, 2) FOR y(1, 2, 3) : 10*x + y   { (11, 12, 13), (21, 22, 23) }
  Q = CONST MATRIX((1, 0), (0, k))
  { element by element }
  A2 = 2*A
  Ac = A + c
  Ah = A/2
  Ar = 1/A
  M1 = M - 1
  T = ARRAY(2, 4, 6)
  TA = T/A                                  { 2, 2, 2 }
  MP = M + P
  MmP = M - P
  MxP = M*P
  SA = SIN(A)
  EM = EXP(M)
  AA = A^2
  A1 = A + 1
  AoT = IF x < 0.5 THEN A ELSE T            { chosen at each point }
  MoP = IF x < 0.5 THEN M ELSE P
  { true matrix operations }
  W = ARRAY(1, 1, 1)
  MW = M ** W                               { 6, 15 }
  NN = N ** N                               { (5, 5), (5, 10) }
  B = ARRAY(3, 4)
  BN = B // N                               { 1, 1 }
  NB = NN // N                              { N again }
  MT = TRANSPOSE(M)                         { three rows of two }
  NI = INVERSE(N)                           { (0.6, -0.2), (-0.2, 0.4) }
  { the axes of a matrix plot }
  rows = ARRAY(0, 10)
  cols = ARRAY(0, 1, 3)
  places = ARRAY(0, 0.5, 1)

EQUATIONS
  div(grad(u)) + NN[2, 2] - 2*BN[1] = 0

BOUNDARIES
  REGION 1
    START(0, 0)
    NATURAL(u) = 0 LINE TO (1, 0)
    VALUE(u) = 0 LINE TO (1, 1)
    NATURAL(u) = 0 LINE TO (0, 1)
    VALUE(u) = 0 LINE TO CLOSE

PLOTS
  SUMMARY PRINT
    REPORT(SUM(i, 1, SIZEOF(A), A[i])) AS 'sum of A'
    REPORT(integral(XY[1] + XY[2] + XY[3])) AS 'integral of XY'
    REPORT(SIZEOF(L)) AS 'count of L'
    REPORT(L[4]) AS 'L[4]'
    REPORT(SIZEOF(G)) AS 'count of G'
    REPORT(G[3]) AS 'G[3]'
    REPORT(SUM(i, 1, SIZEOF(S1), S1[i])) AS 'sum of S1'
    REPORT(SUM(i, 1, SIZEOF(S3), S3[i])) AS 'sum of S3'
    REPORT(F[2]) AS 'F[2]'
    REPORT(F10[3]) AS 'F10[3]'
    REPORT(F2[3]) AS 'F2[3]'
    REPORT(KC[2]) AS 'KC[2]'
    REPORT(SIZEOF(AZ)) AS 'count of AZ'
    REPORT(M[2, 3]) AS 'M[2, 3]'
    REPORT(N[2, 1]) AS 'N[2, 1]'
    REPORT(P[2, 3]) AS 'P[2, 3]'
    REPORT(Q[2, 2]) AS 'Q[2, 2]'
    REPORT(A2[3]) AS '2*A, 3'
    REPORT(Ac[3]) AS 'A + c, 3'
    REPORT(Ah[3]) AS 'A/2, 3'
    REPORT(Ar[2]) AS '1/A, 2'
    REPORT(M1[2, 3]) AS 'M - 1, 2, 3'
    REPORT(SUM(i, 1, SIZEOF(TA), TA[i])) AS 'sum of T/A'
    REPORT(MP[2, 3]) AS 'M + P, 2, 3'
    REPORT(MmP[2, 3]) AS 'M - P, 2, 3'
    REPORT(MxP[2, 3]) AS 'M*P, 2, 3'
    REPORT(SA[1]) AS 'SIN(A), 1'
    REPORT(EM[1, 1]) AS 'EXP(M), 1, 1'
    REPORT(AA[3]) AS 'A^2, 3'
    REPORT(SIZEOF(A1)) AS 'count of A + 1'
    REPORT(val(AoT[2], 0.25, 0.5)) AS 'IF, 2, left'
    REPORT(val(AoT[2], 0.75, 0.5)) AS 'IF, 2, right'
    REPORT(val(MoP[2, 3], 0.75, 0.5)) AS 'IF of matrices, 2, 3, right'
    REPORT(MW[2]) AS 'M ** W, 2'
    REPORT(SIZEOF(MW)) AS 'count of M ** W'
    REPORT(NN[2, 2]) AS 'N ** N, 2, 2'
    REPORT(BN[1] + BN[2]) AS 'sum of B // N'
    REPORT(NB[1, 1]) AS 'NN // N, 1, 1'
    REPORT(MT[3, 1]) AS 'TRANSPOSE(M), 3, 1'
    REPORT(SIZEOF(MT)) AS 'rows of TRANSPOSE(M)'
    REPORT(NI[1, 2]) AS 'INVERSE(N), 1, 2'
    REPORT(val(u, 0.5, 0.5)) AS 'centre'
  ELEVATION(A)
  ELEVATION(A, T) VS places
  CONTOUR(M)
  CONTOUR(M) VS rows VS cols PRINT

END
