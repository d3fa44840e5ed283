#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/domain/geometryfixture.h"

namespace {

using geometrytest::report;
using geometrytest::shape;

class periodics : public geometrytest::geometry {
protected:
    // The paths are read in a FEATURE, which may stay open; written in the place of
    // "REGION 1 ", so that the columns the tests name stay where they were.
    void region(const std::string &text, const std::string &before = "") {
        parse(before + "VARIABLES u, w\nBOUNDARIES FEATURE  " + text);
    }
    periodrec &record_of(int32_t n) { return dom().periodic_records[n]; }
    std::vector<int32_t> declared_edges(int32_t n) {
        const nvector &list = record_of(n).to_edges;
        return std::vector<int32_t>(list.begin(), list.end());
    }
};

// A periodic statement covers exactly the one segment after it, however many edges that
// segment makes.
TEST_F(periodics, OneSegmentJoinsTheRecord) {
    region("START(0,0) VALUE(u)=0 LINE TO (2,0) PERIODIC(x+2) LINE TO (2,1) TO (2,2) LINE TO "
           "(0,2) TO CLOSE");
    domainspec &d = dom();
    ASSERT_EQ(d.periodic_records.count, 1);
    periodrec &p = record_of(1);
    EXPECT_EQ(p.factor, 1);
    EXPECT_EQ(p.point_flag, 0);
    EXPECT_EQ(p.kind, periodkind::edges);
    EXPECT_EQ(shape(p.map), "vector(addop(X,2),Y)");
    EXPECT_EQ(declared_edges(1), (std::vector<int32_t>{2, 3}));
    for (int32_t e = 1; e <= 5; ++e)
        EXPECT_EQ(d.edge_list[e].periodic, e == 2 || e == 3 ? 1 : 0) << e;
    // The condition given before the periodic segment ends there.
    EXPECT_NE(d.edge_list[1].bctag, 0);
    for (int32_t e = 2; e <= 5; ++e)
        EXPECT_EQ(d.edge_list[e].bctag, 0) << e;
    EXPECT_EQ(p.vmaps.count, 2);
    EXPECT_EQ(p.vmaps[1], nullptr);
}

TEST_F(periodics, MapsOfEveryForm) {
    struct form {
        const char *before;
        const char *statement;
        int32_t factor;
        const char *map;
    } cases[] = {
        {"", "ANTIPERIODIC(x, y-1)", -1, "vector(X,subop(Y,1))"},
        {"", "PERIODIC(x+1, y)", 1, "vector(addop(X,1),Y)"},
        {"COORDINATES cartesian3\nEXTRUSION z = 0, 1\n", "PERIODIC(y, x, 2*z)", 1,
         "vector(Y,X,mulop(2,Z))"},
        {"COORDINATES cartesian3\nEXTRUSION z = 0, 1\n", "PERIODIC(x+1)", 1,
         "vector(addop(X,1),Y,Z)"},
        {"COORDINATES cartesian2('r', 's')\n", "PERIODIC(s, r)", 1, "vector(S,R)"},
    };
    for (const form &c : cases) {
        region("START(0,0) " + std::string(c.statement) + " LINE TO (1,0) TO (1,1) TO CLOSE",
               c.before);
        ASSERT_EQ(dom().periodic_records.count, 1) << c.statement;
        EXPECT_EQ(record_of(1).factor, c.factor) << c.statement;
        EXPECT_EQ(shape(record_of(1).map), c.map) << c.statement;
        EXPECT_EQ(declared_edges(1), (std::vector<int32_t>{1, 2, 3})) << c.statement;
    }
}

// A node and its image share one unknown, carried over with the record's sign: a value map
// is taken only where it is that sign's, and refused at MAP otherwise.
TEST_F(periodics, VariableMaps) {
    region("START(0,0) LINE TO (1,0) ANTIPERIODIC(x-1) MAP(w) = -w MAP(u) = -u LINE TO (1,1) "
           "TO (0,1)");
    periodrec &p = record_of(1);
    EXPECT_EQ(shape(p.vmaps[1]), "negateop(U)");
    EXPECT_EQ(shape(p.vmaps[2]), "negateop(W)");
    region("START(0,0) LINE TO (1,0) PERIODIC(x-1) MAP(w) = w LINE TO (1,1)");
    EXPECT_EQ(shape(record_of(1).vmaps[2]), "W");

    const std::string unsupported = "MAP is not supported: a periodic boundary carries every "
                                    "value unchanged\n(PERIODIC) or with its sign reversed "
                                    "(ANTIPERIODIC).\nWrite PERIODIC for MAP(U) = U, "
                                    "ANTIPERIODIC for MAP(U) = -U of every variable.";
    struct refused {
        const char *flag, *maps;
        std::string error;
    } cases[] = {
        {"PERIODIC", "MAP(u) = u MAP(u) = u", "Duplicate Periodic Map @2:76"},
        {"PERIODIC", "MAP(k) = 1", "The name of a VARIABLE is required @2:65"},
        {"PERIODIC", "MAP(u) = 2*u", unsupported + " @2:63"},
        {"PERIODIC", "MAP(u) = -u", unsupported + " @2:63"},
        {"PERIODIC", "MAP(u) = u + 1", unsupported + " @2:63"},
        {"PERIODIC", "MAP(u) = w", unsupported + " @2:63"},
        {"ANTIPERIODIC", "MAP(u) = u", unsupported + " @2:67"},
        {"ANTIPERIODIC", "MAP(u) = -w", unsupported + " @2:67"},
    };
    for (const refused &c : cases) {
        SCOPED_TRACE(c.maps);
        rt_exception e = raised([&] {
            region("START(0,0) LINE TO (1,0) " + std::string(c.flag) + "(x-1) " +
                   std::string(c.maps) + " LINE TO (1,1)");
        });
        EXPECT_EQ(report(e), c.error);
    }
}

// In one dimension a single point is declared periodic; the segment after it is not.
TEST_F(periodics, PeriodicPoints) {
    region("START(0) LINE TO (1) POINT ANTIPERIODIC(x - 1) LINE TO (2)",
           "COORDINATES cartesian1\n");
    domainspec &d = dom();
    ASSERT_EQ(d.periodic_records.count, 1);
    periodrec &p = record_of(1);
    EXPECT_EQ(p.point_flag, 1);
    EXPECT_EQ(p.factor, -1);
    EXPECT_EQ(p.point, 2);
    EXPECT_EQ(shape(p.map), "vector(subop(X,1))");
    EXPECT_EQ(d.joints[2].periodic, 1);
    EXPECT_EQ(d.edge_list[2].periodic, 0);
    EXPECT_TRUE(p.to_edges.length() == 0);

    // A node point's.
    region("START(0) LINE TO (2) NODE POINT (1) POINT PERIODIC(x + 1)", "COORDINATES cartesian1\n");
    EXPECT_EQ(record_of(1).point, 3);
    EXPECT_EQ(dom().joints[3].periodic, 1);
}

} // namespace
