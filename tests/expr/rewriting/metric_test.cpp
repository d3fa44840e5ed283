/*
 * Tests how a coordinate keyword becomes a system number, axis names, scale factors and entries in
 * the name table. The helper calls get_metric to choose the system and coords to build its factors
 * and enter the names; timecoord adds the time coordinate afterwards. Factor trees are compared as
 * text, in which the first and second coordinates print as x and y whatever their names are.
 */
#include <cmath>

#include "baselib/text/bstringvector.h"
#include "expr/trees/idtable.h"
#include "expr/rewriting/metric.h"
#include "expr/exprtest.h"
#include "expr/infix.h"

using namespace exprtest;

namespace {

// Keeps the record, names and table that the metric calls share. Call choose before set_up;
// without it set_up builds two-dimensional Cartesian coordinates.
struct coordinate_system {
    metricrec record;
    bstringvector names;
    idtable table;

    // A full turn. The integral factor of a system with an unmodelled angle is multiplied by it.
    coordinate_system() { record.angle = 2 * M_PI; }
    int32_t choose(const char *keyword, int32_t dimension) {
        return metrics::get_metric(record, keyword, dimension, names);
    }
    void set_up() { metrics::coords(record, &table, names); }
    // Names count from 1, and a slot may hold a null text, which std::string must not be given.
    std::string name(int i) const { return names.data[i].text ? names.data[i].text : ""; }
};

TEST(Metric, KeywordsChooseSystemDimensionAndNames) {
    // A requested dimension of 0 leaves the choice to the digit in the keyword or, without one, to
    // the default of 2. Thus XCYLINDER with 1 and CYLINDER1 with 0 both give system 4.
    struct row {
        const char *keyword;
        int32_t requested, dimension, system, family;
        const char *names;
    } rows[] = {
        {"CARTESIAN", 0, 2, 2, 1, "X Y Z T"},     {"CARTESIAN", 3, 3, 3, 1, "X Y Z T"},
        {"CARTESIAN1", 0, 1, 1, 1, "X Y Z T"},    {"CYLINDER1", 0, 1, 4, 2, "R PHI Z T"},
        {"XCYLINDER", 2, 2, 5, 2, "Z R PHI T"},   {"CYLINDER", 0, 2, 5, 2, "Z R PHI T"},
        {"YCYLINDER", 2, 2, 6, 2, "R Z PHI T"},   {"YCYLINDER2", 0, 2, 6, 2, "R Z PHI T"},
        {"XCYLINDER", 1, 1, 4, 2, "R PHI Z T"},   {"CYLINDER", 3, 3, 7, 2, "R PHI Z T"},
        {"SPHERE2", 0, 2, 9, 3, "R THETA PHI T"}, {"SPHERE", 3, 3, 10, 3, "R THETA PHI T"},
    };
    for (const row &r : rows) {
        coordinate_system c;
        EXPECT_EQ(c.choose(r.keyword, r.requested), r.dimension) << r.keyword;
        EXPECT_EQ(c.record.system, r.system) << r.keyword;
        EXPECT_EQ(c.record.family, r.family) << r.keyword;
        EXPECT_EQ(c.name(1) + " " + c.name(2) + " " + c.name(3) + " " + c.name(4), r.names);
    }
    coordinate_system unknown;
    // Keywords are matched in capitals, and a digit beyond 3 is refused; both return dimension 0.
    EXPECT_EQ(unknown.choose("cartesian2", 2), 0);
    EXPECT_EQ(unknown.choose("CARTESIAN4", 2), 0);
    coordinate_system special;
    EXPECT_EQ(special.choose("SPECIAL", 3), 3);
    EXPECT_EQ(special.record.system, 13);
    // Captures what the failing call prints. The capture must be ended afterwards, as GoogleTest
    // allows only one at a time.
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { special.set_up(); });
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string(e.message).find("USER METRIC UNIMPLEMENTED"), std::string::npos);
}

TEST(Metric, DefaultIsTwoDimensionalCartesian) {
    coordinate_system c;
    c.set_up();
    EXPECT_EQ(c.record.dimension, 2);
    EXPECT_TRUE(c.record.coords_set);
    EXPECT_FALSE(c.record.time_set);
    // For a coordinate the code is its axis number. Derivative operators share one code and keep
    // their axes in the two attributes, with 0 for no second axis, so DXY has 1, 2 and DYX has 2,
    // 1. Time is axis 4.
    struct row {
        const char *name;
        int kind, code, axis1, axis2;
    } rows[] = {
        {"X", idkind::Coordinate, 1, 0, 0},         {"Y", idkind::Coordinate, 2, 0, 0},
        {"DX", idkind::DifferentialOp, 120, 1, 0},  {"DXX", idkind::DifferentialOp, 120, 1, 1},
        {"DY", idkind::DifferentialOp, 120, 2, 0},  {"DYY", idkind::DifferentialOp, 120, 2, 2},
        {"DXY", idkind::DifferentialOp, 120, 1, 2}, {"DYX", idkind::DifferentialOp, 120, 2, 1},
        {"DT", idkind::DifferentialOp, 120, 4, 0},
    };
    for (const row &r : rows) {
        idrec *entry = c.table.find_name(r.name);
        // Stops here when the name is missing, because the checks below read through the pointer.
        ASSERT_NE(entry, nullptr) << r.name;
        EXPECT_EQ(entry->kind, r.kind) << r.name;
        EXPECT_EQ(entry->code, r.code) << r.name;
        EXPECT_EQ(entry->attribute1, r.axis1) << r.name;
        EXPECT_EQ(entry->attribute2, r.axis2) << r.name;
    }
    EXPECT_EQ(c.table.find_name("Z"), nullptr);
    EXPECT_EQ(c.table.find_name("DZ"), nullptr);
    EXPECT_EQ(c.table.find_name("T"), nullptr); // entered when the problem becomes timed
    metrics::timecoord(c.record, &c.table, c.names);
    ASSERT_NE(c.table.find_name("T"), nullptr);
    EXPECT_EQ(c.table.find_name("T")->code, 4);
    EXPECT_TRUE(c.record.time_set);
    for (tree *t : {c.record.h1, c.record.h2, c.record.h3, c.record.volume, c.record.integral})
        EXPECT_EQ(show(t), "1");
    // The sum is 0 only if no direction changes the basis vectors, provided the flags are 0 or 1.
    EXPECT_EQ(c.record.basis_varies[1] + c.record.basis_varies[2] + c.record.basis_varies[3], 0);
}

TEST(Metric, ThreeDimensionalCartesianNames) {
    coordinate_system c;
    c.choose("CARTESIAN", 3);
    c.set_up();
    // Mixed derivatives are entered in both orders, so each spelling has its own name.
    for (const char *name : {"Z", "DZ", "DZZ", "DXZ", "DZX", "DYZ", "DZY"})
        EXPECT_NE(c.table.find_name(name), nullptr) << name;
}

TEST(Metric, CylindricalFactors) {
    coordinate_system x;
    x.choose("XCYLINDER", 2);
    x.set_up();
    // R is the vertical coordinate, named R
    EXPECT_TRUE(x.record.h3->is(treeops::ycoord));
    EXPECT_STREQ(x.record.h3->name->text, "R");
    EXPECT_EQ(show(x.record.volume), "y");
    EXPECT_EQ(show(x.record.div1), "y");
    EXPECT_EQ(show(x.record.div3), "1");
    EXPECT_TRUE(x.record.integral->is(treeops::mulop));
    // The integral factor is the full angle times the volume factor, that is 2 * pi * y.
    EXPECT_DOUBLE_EQ(x.record.integral->child(1)->value, 2 * M_PI);
    // The first index picks the basis vector, the second the coordinate it is differentiated by.
    // Turning by PHI carries the R vector into the PHI vector, and the PHI vector into minus the R
    // vector.
    EXPECT_EQ(show(x.record.dbase[2][3]), "vector(0,0,1)");
    EXPECT_EQ(show(x.record.dbase[3][3]), "vector(0,-1,0)");
    EXPECT_EQ(show(x.record.dbase[1][1]), "nullvec");
    EXPECT_EQ(show(x.record.dbase[2][1]), "nullvec");
    // The divergence of the unit vector along R is 1/R, and R prints as y here.
    EXPECT_EQ(show(x.record.divbase[2]), "(1/y)");
    EXPECT_EQ(show(x.record.divbase[1]), "0");
    EXPECT_EQ(x.record.basis_varies[1], 0);
    EXPECT_EQ(x.record.basis_varies[2], 0);
    // Indexed by coordinate, not by vector: only PHI, the third, turns the basis.
    EXPECT_EQ(x.record.basis_varies[3], 1);

    coordinate_system y;
    y.choose("YCYLINDER", 2);
    y.set_up();
    EXPECT_TRUE(y.record.h3->is(treeops::xcoord));
    EXPECT_EQ(show(y.record.volume), "x");
    EXPECT_NE(y.table.find_name("DR"), nullptr);
    EXPECT_NE(y.table.find_name("DRZ"), nullptr);
}

TEST(Metric, SphericalFactors) {
    coordinate_system two;
    two.choose("SPHERE2", 0);
    two.set_up();
    EXPECT_EQ(show(two.record.h3), "(x*sin(y))");
    EXPECT_EQ(show(two.record.volume), "(sqr(x)*sin(y))");
    EXPECT_EQ(show(two.record.div2), "(x*sin(y))");
    EXPECT_EQ(show(two.record.dbase[1][2]), "vector(0,1,0)");

    coordinate_system one;
    one.choose("SPHERE1", 0);
    one.set_up();
    // In one dimension h2 carries the whole angular factor, the square of the radius, and h3 stays
    // 1.
    EXPECT_EQ(show(one.record.h2), "sqr(x)");
    EXPECT_EQ(show(one.record.h3), "1");
    EXPECT_EQ(show(one.record.volume), "sqr(x)");
    // the simplifier differentiates coordinates and constants only
    EXPECT_EQ(show(one.record.dbase[1][2]), "vector(0,dx(sqr(x)),0)");
}

TEST(Metric, FactorsOfEverySystem) {
    // Each div factor is the product of the other two scale factors, and the volume is the product
    // of all three. For SPHERE3, with 1, x and x*sin(y), div2 is x*sin(y), div3 is x, and the
    // volume is sqr(x)*sin(y).
    struct row {
        const char *keyword;
        const char *h1, *h2, *h3, *div1, *div2, *div3, *volume;
    } rows[] = {
        {"CARTESIAN3", "1", "1", "1", "1", "1", "1", "1"},
        {"CYLINDER1", "1", "x", "1", "x", "1", "x", "x"},
        {"XCYLINDER2", "1", "1", "y", "y", "y", "1", "y"},
        {"YCYLINDER2", "1", "1", "x", "x", "x", "1", "x"},
        {"SPHERE1", "1", "sqr(x)", "1", "sqr(x)", "1", "sqr(x)", "sqr(x)"},
        {"SPHERE3", "1", "x", "(x*sin(y))", "(sqr(x)*sin(y))", "(x*sin(y))", "x",
         "(sqr(x)*sin(y))"},
    };
    for (const row &r : rows) {
        coordinate_system c;
        c.choose(r.keyword, 0);
        c.set_up();
        const metricrec &m = c.record;
        EXPECT_EQ(show(m.h1) + " " + show(m.h2) + " " + show(m.h3),
                  std::string(r.h1) + " " + r.h2 + " " + r.h3)
            << r.keyword;
        EXPECT_EQ(show(m.div1) + " " + show(m.div2) + " " + show(m.div3),
                  std::string(r.div1) + " " + r.div2 + " " + r.div3)
            << r.keyword;
        EXPECT_EQ(show(m.volume), r.volume) << r.keyword;
    }
}

TEST(Metric, CylindricalThreeDimensionsIsRefused) {
    // it has no scale factors, which would make every residual zero without a word
    coordinate_system c;
    // The keyword itself is accepted; the refusal comes only when the factors are to be built.
    EXPECT_EQ(c.choose("CYLINDER3", 0), 3);
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { c.set_up(); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.kind, rt_script);
    // The refusal must come before any factor is stored.
    EXPECT_EQ(c.record.h1, nullptr);
}

TEST(Metric, DerivativeLabels) {
    coordinate_system c;
    c.choose("XCYLINDER", 2);
    bstring label;
    // The axis numbers are turned into names, so 1 and 2 give Z and R. The names come from choose,
    // and set_up is not needed.
    metrics::dlabel(c.record, label, "D", 1, 2, 0, 0, c.names, nullptr);
    EXPECT_STREQ(label.text, "DZR");
    // A zero axis ends the label, so the 2 after it is ignored. The new text replaces the earlier
    // label.
    metrics::dlabel(c.record, label, "D", 0, 2, 0, 0, c.names, nullptr);
    EXPECT_STREQ(label.text, "D");
}

} // namespace
