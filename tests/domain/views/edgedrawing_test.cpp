#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "domain/domaintest.h"
#include "graphics/recordingdrawing.h"

using namespace domaintest;

namespace {

// A recording drawing that keeps the exact ends of every 3D line as well.
struct line_catcher : recording_drawing {
    std::vector<std::pair<dpoint3, dpoint3>> lines;
    void line3(const dpoint3 &p, const dpoint3 &q) override {
        recording_drawing::line3(p, q);
        lines.push_back({p, q});
    }
};

// The polyline runs from the first joint in steps of a 20.01th of the length, at the first
// joint's height, each line starting where the one before ended.
TEST(EdgeDrawing, PolylineAlongTheEdge) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(20.01, 0), c = p.joint(0, 1), d = p.joint(1, 0);
    int32_t line = p.line(a, b);
    int32_t quarter = p.centre_arc(c, d, {0, 0});
    p.d.joints[a].position.z = 3;
    p.d.joints[c].position.z = -2;
    for (int32_t e : {line, quarter}) {
        const edgerec &edge = p.edge(e);
        const dpoint3 first = p.d.joints[edge.first].position;
        line_catcher picture;
        edges::show_3d_edge(edge, picture, p.joints());
        ASSERT_EQ(21u, picture.lines.size()) << e;
        EXPECT_EQ(21, picture.count("line3"));
        dpoint3 at = first;
        for (size_t i = 0; i < picture.lines.size(); ++i) {
            const auto &[from, to] = picture.lines[i];
            EXPECT_EQ(at.x, from.x);
            EXPECT_EQ(at.y, from.y);
            EXPECT_EQ(first.z, to.z);
            dpoint expected;
            edges::move_dist(edge, p.joints(), edge.length / 20.01 * double(i), expected);
            EXPECT_EQ(expected.x, to.x) << e << " " << i;
            EXPECT_EQ(expected.y, to.y) << e << " " << i;
            at = to;
        }
        // It stops short of the second joint by a two-thousandth of the length.
        const dpoint end = p.d.joints[edge.second].xy();
        EXPECT_NEAR(edge.length * 0.01 / 20.01, end.distance({at.x, at.y}), 1e-9) << e;
    }
    EXPECT_EQ("line3 (0,0,3) (0,0,3)", [&] {
        line_catcher picture;
        edges::show_3d_edge(p.edge(line), picture, p.joints());
        return picture.calls[0];
    }());
}

TEST(EdgeDrawing, AnEdgeWithoutLengthDrawsNothing) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(1, 0);
    edgerec &edge = p.edge(p.line(a, b));
    edge.length = 0;
    recording_drawing picture;
    edges::show_3d_edge(edge, picture, p.joints());
    EXPECT_TRUE(picture.calls.empty());
}

} // namespace
