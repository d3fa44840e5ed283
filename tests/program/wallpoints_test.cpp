// Silent runs of a notched layered block read on its walls: a point on the domain's boundary
// lies in the domain in every layer, for the netCDF and TABLE exports and for VAL alike, and
// a point in the notch is outside.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using run_test::read_file;

class WallPoints : public ::testing::Test, protected run_test::job_home {};

// The lines of a text that hold the words.
std::vector<std::string> lines_with(const std::string &text, const std::string &words) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(words) != std::string::npos) found.push_back(line);
    return found;
}

double exact(double x, double y, double z) {
    return x + 2 * y + 3 * z;
}

// Whether (x, y) lies in the L-shaped outline or on its boundary: the unit square without the
// notch x < 0.5, y > 0.5.
bool in_outline(double x, double y) {
    return x >= 0.5 || y <= 0.5;
}

// The last `count` values of a netCDF file of single-precision numbers, read big-endian: the
// data of the file's last variable when it has no record dimension.
std::vector<double> last_floats(const std::string &bytes, size_t count) {
    std::vector<double> values;
    if (bytes.size() < 4 * count) return values;
    const size_t first = bytes.size() - 4 * count;
    for (size_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4; ++b)
            word = (word << 8) | uint8_t(bytes[first + 4 * i + b]);
        float value;
        std::memcpy(&value, &word, sizeof value);
        values.push_back(value);
    }
    return values;
}

// The `count` values after the TABLE's data heading, in the order written.
std::vector<double> table_values(const std::string &text, const std::string &heading,
                                 size_t count) {
    std::vector<double> values;
    const size_t at = text.find(heading);
    if (at == std::string::npos) return values;
    std::istringstream in(text.substr(at + heading.size()));
    double v;
    while (values.size() < count && in >> v)
        values.push_back(v);
    return values;
}

// The L-shaped block of two layers (the interface at z = 0.4) under u = x + 2y + 3z, held on
// every side: the quadratic cells hold it exactly. The points of the exports' 3 x 4 x 5 grid on
// the notch's wall x = 0.5 held u in the lower layer and the netCDF missing value 1e37 (the
// TABLE 0) in the upper one, and VAL on that wall was noted as outside the domain: the cell
// finder's walk set out from a cell below the notch, came to the notch's floor with the point
// across the notch and stopped there. Each VAL below lies on a wall, the notch's or the
// block's, on the top, the bottom or the interface, at an edge or a corner; only the point in
// the notch is outside. In the netCDF file a grid column in the notch is moved towards the
// domain until it meets a cell, a tenth of a step at a time and at most ten times: the column
// (0, 2/3) meets the notch's floor and holds u there, the column (0, 1) never does.
TEST_F(WallPoints, PointsOnTheWallsAreInTheDomainInEveryLayer) {
    const struct place {
        const char *name;
        double x, y, z;
    } places[] = {
        {"notch wall upper", 0.5, 2.0 / 3, 0.75},
        {"notch wall lower", 0.5, 0.75, 0.2},
        {"notch wall at the interface", 0.5, 0.8, 0.4},
        {"notch wall on top", 0.5, 0.9, 1},
        {"notch wall corner on top", 0.5, 1, 1},
        {"notch wall corner at the bottom", 0.5, 1, 0},
        {"notch floor upper", 0.25, 0.5, 0.9},
        {"notch floor lower", 0.1, 0.5, 0.1},
        {"reentrant edge at the interface", 0.5, 0.5, 0.4},
        {"reentrant edge upper", 0.5, 0.5, 0.7},
        {"outer wall right", 1, 0.3, 0.6},
        {"outer wall front", 0.7, 0, 0.3},
        {"outer wall left", 0, 0.25, 0.8},
        {"outer wall back", 0.75, 1, 0.5},
        {"top", 0.3, 0.2, 1},
        {"bottom", 0.8, 0.8, 0},
        {"interface", 0.1, 0.1, 0.4},
        {"corner at the origin", 0, 0, 0},
        {"far corner", 1, 1, 1},
        {"notch corner at the interface", 0, 0.5, 0.4},
    };
    std::string reports;
    for (const place &p : places) {
        char line[160];
        snprintf(line, sizeof line, "    REPORT val(u, %.17g, %.17g, %.17g) AS '%s'\n", p.x, p.y,
                 p.z, p.name);
        reports += line;
    }
    const std::string script =
        "TITLE 'Notched block'\nCOORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n"
        "  exact = x + 2*y + 3*z\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n"
        "  SURFACE 'bottom' z = 0\n  SURFACE 'middle' z = 0.4\n  SURFACE 'top' z = 1\n"
        "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
        "  REGION 1\n    START(0, 0) VALUE(u) = exact\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0.5, 1) TO (0.5, 0.5) TO (0, 0.5) TO CLOSE\n"
        "PLOTS\n  CDF(u) POINTS = (3, 4, 5)\n  TABLE(u) POINTS = (3, 4, 5)\n"
        "  SUMMARY PRINT\n" +
        reports + "    REPORT val(u, 0.25, 0.75, 0.5) AS 'in the notch'\nEND\n";
    ASSERT_EQ(run(script), 0) << log();

    for (const place &p : places)
        EXPECT_NEAR(printed("job.p01", p.name), exact(p.x, p.y, p.z), 1e-6) << p.name;
    const std::vector<std::string> noted = lines_with(log(), "lies outside the domain");
    ASSERT_EQ(noted.size(), 1u) << log();
    EXPECT_NE(noted[0].find("VAL at (0.25,0.75,0.5) lies outside the domain"), std::string::npos)
        << noted[0];

    const double xs[] = {0, 0.5, 1}, ys[] = {0, 1.0 / 3, 2.0 / 3, 1},
                 zs[] = {0, 0.25, 0.5, 0.75, 1};
    // netCDF: x outermost, z innermost.
    const std::vector<double> cdf = last_floats(read_file(home.path + "/job_01.cdf"), 60);
    ASSERT_EQ(cdf.size(), 60u);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 5; ++k) {
                const double x = xs[i], y = ys[j], z = zs[k];
                const double value = cdf[size_t((i * 4 + j) * 5 + k)];
                SCOPED_TRACE(::testing::Message()
                             << "netCDF (" << x << "," << y << "," << z << ")");
                if (in_outline(x, y))
                    EXPECT_NEAR(value, exact(x, y, z), 1e-5);
                else if (j == 3)
                    EXPECT_EQ(value, 1e37f);
                else
                    EXPECT_NEAR(value, exact(x, 0.5, z), 1e-5);
            }
    // TABLE: z outermost, x innermost; a point outside the domain is written as 0.
    const std::vector<double> table =
        table_values(read_file(home.path + "/job_02.tbl"), "DATA { u }", 60);
    ASSERT_EQ(table.size(), 60u);
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 3; ++i) {
                const double x = xs[i], y = ys[j], z = zs[k];
                const double value = table[size_t((k * 4 + j) * 3 + i)];
                SCOPED_TRACE(::testing::Message() << "TABLE (" << x << "," << y << "," << z << ")");
                EXPECT_NEAR(value, in_outline(x, y) ? exact(x, y, z) : 0, 1e-9);
            }
}

} // namespace
