// A linear problem's answer and verdict do not depend on where its solve starts, on the unit
// of a threshold or on the unit of a variable: each statement of one problem ends with exit 0
// and the exact answer.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "program_fixture.h"

namespace {

class LinearVerdict : public ::testing::Test, protected run_test::job_home {};

std::string number(double value) {
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

// A quarter of an aluminium plate, 0.1 square and 0.005 thick in two layers, held at 300 K
// below and 350 K above and free to bow (its cut faces are planes of symmetry): the
// temperature is linear through the thickness, the thermal strain alpha (T - Tref) with it,
// and the plate bows free of stress into the quadratic field
//   U = theta(z) x, V = theta(z) y, W = alpha (Tb - Tref) z + kappa (z^2 - x^2 - y^2) / 2,
// theta(z) = alpha (Tb - Tref) + kappa z, kappa = alpha (Tt - Tb) / h, which the quadratic
// cells hold exactly. Started at 300 K, with thresholds of 1e-7 or with U, V, W in
// micrometres, the quick first solve was scaled by the start's guesses, the linear method
// broke down on it and its slower fallback, kept for every pass, ran out of passes ("Linear
// solution did not converge: residual norm 0.02069 after 5 passes"); from 0 K or 400 K the
// same problem ended right. With SCALING = 11 from 0 K, or from 400 K in micrometres, the
// linear solver's passes each cut the residual hundreds to thousands of times less than they
// asked, and the run ended "Linear solution did not converge: residual norm 1.1e-6 after 5
// passes (tolerance 1.e-6)" (0.00147 in micrometres) where from 300 K it passed.
TEST_F(LinearVerdict, APlatesFreeThermalBowFromAnyStartInAnyUnit) {
    const struct {
        const char *name;
        const char *start;     // the initial temperature, "" for none (0)
        const char *scaling;   // SCALING, "" for the default
        const char *threshold; // the displacements' threshold in metres
        double unit;           // the displacements' unit in metres
    } cases[] = {
        {"from 0 K", "", "", "1e-8", 1},
        {"from 300 K", "300", "", "1e-8", 1},
        {"from 400 K", "400", "", "1e-8", 1},
        {"from 300 K, thresholds of 1e-7", "300", "", "1e-7", 1},
        {"from 300 K, in micrometres", "300", "", "1e-8", 1e-6},
        {"from 300 K, SCALING = 11", "300", "11", "1e-8", 1},
        {"from 400 K, SCALING = 11", "400", "11", "1e-8", 1},
        {"from 0 K, SCALING = 11", "", "11", "1e-8", 1},
        {"from 0 K, SCALING = 11, in micrometres", "", "11", "1e-8", 1e-6},
        {"from 400 K, SCALING = 11, in micrometres", "400", "11", "1e-8", 1e-6},
    };
    const double a = 0.05, h = 0.005, alpha = 23e-6, Tb = 300, Tt = 350, Tref = 300;
    const double kappa = alpha * (Tt - Tb) / h;
    const double corner = alpha * (Tb - Tref) * h + kappa * (h * h - 2 * a * a) / 2;
    const double edge = (alpha * (Tb - Tref) + kappa * h) * a;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string S = number(1 / c.unit);
        const std::string threshold = number(std::stod(c.threshold) / c.unit);
        std::string script =
            "TITLE 'Plate heated from above'\nCOORDINATES cartesian3\nSELECT\n  NGRID = 8\n"
            "  REGRID = OFF\n";
        if (*c.scaling) script += std::string("  SCALING = ") + c.scaling + "\n";
        script += "VARIABLES\n  Temp\n";
        for (const char *d : {"U", "V", "W"})
            script += std::string("  ") + d + " (threshold = " + threshold + ")\n";
        script += "DEFINITIONS\n  a = 0.05\n  h = 0.005\n  S = " + S +
                  "\n  Tb = 300\n  Tt = 350\n  Tref = 300\n  k = 237\n  E = 70e9\n"
                  "  nu = 0.33\n  alpha = 23e-6\n  G = E/(2*(1 + nu))\n"
                  "  lam = E*nu/((1 + nu)*(1 - 2*nu))\n  th = alpha*(Temp - Tref)\n"
                  "  ev = (dx(U) + dy(V) + dz(W))/S\n"
                  "  Sx = 2*G*dx(U)/S + lam*ev - (3*lam + 2*G)*th\n"
                  "  Sy = 2*G*dy(V)/S + lam*ev - (3*lam + 2*G)*th\n"
                  "  Sz = 2*G*dz(W)/S + lam*ev - (3*lam + 2*G)*th\n"
                  "  Txy = G*(dy(U) + dx(V))/S\n  Txz = G*(dz(U) + dx(W))/S\n"
                  "  Tyz = G*(dz(V) + dy(W))/S\n";
        if (*c.start) script += std::string("INITIAL VALUES\n  Temp = ") + c.start + "\n";
        script += "EQUATIONS\n  Temp: div(k*grad(Temp)) = 0\n"
                  "  U: dx(Sx) + dy(Txy) + dz(Txz) = 0\n  V: dx(Txy) + dy(Sy) + dz(Tyz) = 0\n"
                  "  W: dx(Txz) + dy(Tyz) + dz(Sz) = 0\n"
                  "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n"
                  "  SURFACE 'middle' z = h/2\n    LAYER 'upper'\n  SURFACE 'top' z = h\n"
                  "BOUNDARIES\n  SURFACE 'bottom' VALUE(Temp) = Tb\n"
                  "  SURFACE 'top' VALUE(Temp) = Tt\n  REGION 1\n    START(0, 0)\n"
                  "    VALUE(V) = 0 LINE TO (a, 0)\n"
                  "    NATURAL(V) = 0 LINE TO (a, a) TO (0, a)\n"
                  "    VALUE(U) = 0 LINE TO CLOSE\n"
                  "    NODE POINT (0, 0, 0) POINT VALUE(W) = 0\n"
                  "PLOTS\n  SUMMARY PRINT\n    REPORT(val(W, a, a, h)/S) AS 'corner'\n"
                  "    REPORT(val(U, a, a/2, h)/S) AS 'edge'\n"
                  "    REPORT(val(Temp, a/2, a/2, h/2)) AS 'middle'\nEND\n";
        const int status = run(script);
        EXPECT_EQ(status, 0) << log();
        if (status != 0) continue;
        EXPECT_NEAR(printed("job.p01", "corner"), corner, 1e-5 * std::fabs(corner)) << log();
        EXPECT_NEAR(printed("job.p01", "edge"), edge, 1e-5 * std::fabs(edge)) << log();
        EXPECT_NEAR(printed("job.p01", "middle"), (Tb + Tt) / 2, 1e-6) << log();
    }
}

// A strip of aluminium below and steel above, a millimetre each, held at 420 K below and 380 K
// above, free but for its planes of symmetry: the joint lies at the temperature that carries
// one flux through both layers, and the strip bends to the curvature that balances the two
// layers' thermal strains (a beam's balance, which the cells meet to a few parts in 1e6 with a
// Poisson ratio of 0). Each statement, from any start, with either threshold, in micrometres
// or in the kept scaling mode, ends with the same verdict and answer.
TEST_F(LinearVerdict, ABimetalStripBendsToItsBalanceFromAnyStartInAnyUnit) {
    const struct {
        const char *name;
        const char *start, *scaling, *threshold;
        double unit;
    } cases[] = {
        {"from 0 K", "", "", "1e-8", 1},
        {"from 300 K", "300", "", "1e-8", 1},
        {"from 400 K", "400", "", "1e-8", 1},
        {"from 400 K, thresholds of 1e-7", "400", "", "1e-7", 1},
        {"from 400 K, in micrometres", "400", "", "1e-8", 1e-6},
        {"from 0 K, SCALING = 11", "", "11", "1e-8", 1},
        {"from 400 K, SCALING = 11", "400", "11", "1e-8", 1},
    };
    // The beam's balance: the joint's temperature from one flux, the strain at the bottom e0
    // and the curvature kappa from the layers' moments (each layer's temperature is linear).
    const double h = 0.001, k1 = 237, k2 = 50, E1 = 70e9, E2 = 200e9, a1 = 23e-6, a2 = 12e-6;
    const double Tb = 420, Tt = 380, Tref = 300;
    const double joint = Tb - (Tb - Tt) * (h / k1) / (h / k1 + h / k2);
    double sums[5] = {0, 0, 0, 0, 0};
    const struct {
        double z0, z1, E, alpha, T0, T1;
    } layers[] = {{0, h, E1, a1, Tb, joint}, {h, 2 * h, E2, a2, joint, Tt}};
    for (const auto &l : layers) {
        // Simpson's rule is exact for the quadratics summed here.
        const double zm = (l.z0 + l.z1) / 2, Tm = (l.T0 + l.T1) / 2, w = (l.z1 - l.z0) / 6;
        auto simpson = [&](auto f) { return w * (f(l.z0, l.T0) + 4 * f(zm, Tm) + f(l.z1, l.T1)); };
        sums[0] += simpson([&](double, double) { return l.E; });
        sums[1] += simpson([&](double z, double) { return l.E * z; });
        sums[2] += simpson([&](double z, double) { return l.E * z * z; });
        sums[3] += simpson([&](double, double T) { return l.E * l.alpha * (T - Tref); });
        sums[4] += simpson([&](double z, double T) { return l.E * l.alpha * (T - Tref) * z; });
    }
    const double kappa =
        (sums[0] * sums[4] - sums[1] * sums[3]) / (sums[0] * sums[2] - sums[1] * sums[1]);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string S = number(1 / c.unit);
        const std::string threshold = number(std::stod(c.threshold) / c.unit);
        std::string script = "TITLE 'Bimetal strip'\nCOORDINATES cartesian3\nSELECT\n"
                             "  NGRID = 20\n  REGRID = OFF\n";
        if (*c.scaling) script += std::string("  SCALING = ") + c.scaling + "\n";
        script += "VARIABLES\n  Temp\n";
        for (const char *d : {"u", "v", "w"})
            script += std::string("  ") + d + " (threshold = " + threshold + ")\n";
        script += "DEFINITIONS\n  L = 0.02\n  B = 0.004\n  h = 0.001\n  S = " + S +
                  "\n  Tref = 300\n  k = 237\n  E = 70e9\n  alpha = 23e-6\n  nu = 0\n"
                  "  G = E/(2*(1 + nu))\n  lam = E*nu/((1 + nu)*(1 - 2*nu))\n"
                  "  th = alpha*(Temp - Tref)\n  ev = (dx(u) + dy(v) + dz(w))/S\n"
                  "  Sx = 2*G*dx(u)/S + lam*ev - (3*lam + 2*G)*th\n"
                  "  Sy = 2*G*dy(v)/S + lam*ev - (3*lam + 2*G)*th\n"
                  "  Sz = 2*G*dz(w)/S + lam*ev - (3*lam + 2*G)*th\n"
                  "  Txy = G*(dy(u) + dx(v))/S\n  Txz = G*(dz(u) + dx(w))/S\n"
                  "  Tyz = G*(dz(v) + dy(w))/S\n";
        if (*c.start) script += std::string("INITIAL VALUES\n  Temp = ") + c.start + "\n";
        script += "EQUATIONS\n  Temp: div(k*grad(Temp)) = 0\n"
                  "  u: dx(Sx) + dy(Txy) + dz(Txz) = 0\n  v: dx(Txy) + dy(Sy) + dz(Tyz) = 0\n"
                  "  w: dx(Txz) + dy(Tyz) + dz(Sz) = 0\n"
                  "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'aluminium'\n"
                  "  SURFACE 'joint' z = h\n    LAYER 'steel'\n  SURFACE 'top' z = 2*h\n"
                  "BOUNDARIES\n  SURFACE 'bottom' VALUE(Temp) = 420\n"
                  "  SURFACE 'top' VALUE(Temp) = 380\n  REGION 1\n"
                  "    LAYER 'steel' k = 50 E = 200e9 alpha = 12e-6 nu = 0\n    START(0, 0)\n"
                  "    VALUE(v) = 0 LINE TO (L, 0)\n"
                  "    NATURAL(v) = 0 LINE TO (L, B) TO (0, B)\n"
                  "    VALUE(u) = 0 LINE TO CLOSE\n"
                  "    NODE POINT (0, 0, 0) POINT VALUE(w) = 0\n"
                  "PLOTS\n  SUMMARY PRINT\n    REPORT(val(Temp, L/2, B/2, h)) AS 'joint'\n"
                  "    REPORT(-2*(val(w, L/2, 0, h) - val(w, 0, 0, h))/(L/2)^2/S) AS 'kappa'\n"
                  "END\n";
        const int status = run(script);
        EXPECT_EQ(status, 0) << log();
        if (status != 0) continue;
        EXPECT_NEAR(printed("job.p01", "joint"), joint, 1e-4) << log();
        EXPECT_NEAR(printed("job.p01", "kappa"), kappa, 1e-5 * std::fabs(kappa)) << log();
    }
}

} // namespace
