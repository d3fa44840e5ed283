// Surface faces: points shared through the node map and found by tolerance, faces painted
// from the farthest to the nearest, back faces left out, edges drawn as flagged, and the
// whole picture over its box frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "baselib/containers/lvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "fakegui.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"
#include "graphics/palette.h"
#include "graphics/surfplot.h"
#include "graphics/viewpoint.h"

namespace {

using namespace fakegui;

// The thread's log while it lives, to read the messages written there.
class captured_log {
public:
    captured_log() : context_(current_context()), saved_(context_->log), file_(tmpfile()) {
        context_->log = file_;
    }
    ~captured_log() {
        context_->log = saved_;
        fclose(file_);
    }
    std::string text() const {
        fflush(file_);
        rewind(file_);
        std::string out;
        for (int c; (c = fgetc(file_)) != EOF;)
            out.push_back(char(c));
        return out;
    }

private:
    ThreadContext *context_;
    FILE *saved_;
    FILE *file_;
};

// A drawing whose view looks along +y: screen (x, z), depth y; the frame is the unit square.
struct side_view : drawing {
    side_view() {
        set_window_xy(0, 0, 1, 1, false);
        view.set_identity();
    }
    std::vector<item> items() const { return items_of(load_words(*current)); }
    // The fill colour of every face painted, in order.
    std::vector<uint32_t> fills() const {
        std::vector<uint32_t> out;
        uint32_t color = 0;
        for (const item &it : items()) {
            if (it.opcode == DLcolorop) color = it.args[0] & 0xff;
            if (it.opcode == DLpolyfill) out.push_back(color);
        }
        return out;
    }
};

// A triangle standing in the plane y = depth.
void add_upright(surfplot &s, double depth, double x, uint8_t fill) {
    int32_t a = s.append_point({x, depth, 0});
    int32_t b = s.append_point({x + 0.1, depth, 0});
    int32_t c = s.append_point({x, depth, 0.1});
    s.add_face_points(a, b, c, fill, 0);
}

TEST(Surfplot, NodesShareTheirPoint) {
    surfplot s;
    s.set_nodecount(3);
    EXPECT_EQ(s.add_point(2, {1, 2, 3}), 1);
    EXPECT_EQ(s.add_point(2, {9, 9, 9}), 1);
    EXPECT_EQ(s.add_point(1, {0, 0, 0}), 2);
    ASSERT_EQ(s.points.length(), 2);
    EXPECT_EQ(s.points[1].x, 1); // the second add left the point as it was
    EXPECT_EQ(s.bounds.BOX.max.x, 1);

    s.set_point(2, {4, 5, 6}); // moves the node's point and widens the box
    EXPECT_EQ(s.points[1].x, 4);
    EXPECT_EQ(s.bounds.BOX.max.z, 6);
    s.set_point(3, {50, 50, 50}); // a node without a point: nothing
    s.set_point(7, {50, 50, 50});
    EXPECT_EQ(s.points.length(), 2);
    EXPECT_EQ(s.bounds.BOX.max.x, 4);

    s.add_face(1, 2, 3, 5, 7);
    ASSERT_EQ(s.faces.length(), 1);
    EXPECT_EQ(s.faces[1].x, 2);
    EXPECT_EQ(s.faces[1].y, 1);
    EXPECT_EQ(s.faces[1].z, 0); // node 3 has no point; the face is never drawn

    try {
        s.add_point(4, {0, 0, 0});
        ADD_FAILURE() << "a node beyond the count was taken";
    } catch (const rt_exception &e) {
        EXPECT_STREQ(e.message, "Index Error [4] of 3 in surfplot::add_point");
    }
}

TEST(Surfplot, PointsWithinTheToleranceAreOne) {
    surfplot s;
    s.append_point({0, 0, 0});
    s.append_point({10, 20, 30});
    s.set_tolerance(0.01); // 0.1, 0.2, 0.3
    EXPECT_EQ(s.find_point({0.09, -0.19, 0.29}), 1);
    EXPECT_EQ(s.find_point({0.1, 0, 0}), 3); // the tolerance itself is too far
    EXPECT_EQ(s.points.length(), 3);
    EXPECT_EQ(s.find_point({9.95, 20, 30}), 2);

    lvector candidates;
    candidates.create(0, 3);
    candidates.append(99); // not a point: passed over
    candidates.append(2);
    EXPECT_EQ(s.find_point({10, 20, 30.1}, candidates, 0), 2);
    // The candidates first, then only the points after start.
    EXPECT_EQ(s.find_point({0, 0, 0}, candidates, 0), 1);
    EXPECT_EQ(s.find_point({0, 0, 0}, candidates, 1), 4);
}

TEST(Surfplot, EnlistedFacesTakeTheirLastColour) {
    surfplot s;
    for (int32_t i = 0; i < 4; ++i)
        s.append_point({double(i), 0, 0});
    s.enlist_face_points(1, 2, 3, 10, 1);
    s.enlist_face_points(2, 3, 4, 20, 2);
    s.enlist_face_points(1, 2, 3, 30, 4);
    s.enlist_face_points(3, 2, 1, 40, 0); // another order is another face
    ASSERT_EQ(s.faces.length(), 3);
    ASSERT_EQ(s.fill_colors.length(), 3);
    ASSERT_EQ(s.edge_flags.length(), 3);
    EXPECT_EQ(s.fill_colors[1], 30);
    EXPECT_EQ(s.edge_flags[1], 4);
    EXPECT_EQ(s.fill_colors[2], 20);
    EXPECT_EQ(s.fill_colors[3], 40);
}

TEST(Surfplot, AColourListOutOfStepIsReported) {
    captured_log log;
    surfplot s;
    s.set_nodecount(3);
    for (int32_t n = 1; n <= 3; ++n)
        s.add_point(n, {double(n), 0, 0});
    s.add_face(1, 2, 3, 1, 0);
    EXPECT_EQ(log.text(), "");
    s.fill_colors.append(9);
    s.add_face(1, 2, 3, 2, 0);
    EXPECT_EQ(log.text(), ": Face color mismatch\n");
    EXPECT_EQ(s.faces.length(), 2); // the face is kept
}

TEST(Surfplot, FacesArePaintedFromTheFarthest) {
    side_view d;
    surfplot s;
    add_upright(s, 1, 0.1, 11);
    add_upright(s, 3, 0.2, 33);
    add_upright(s, 2, 0.3, 22);
    add_upright(s, -1, 0.4, 44);
    s.draw_faces(d, false);
    EXPECT_EQ(d.fills(), (std::vector<uint32_t>{33, 22, 11, 44}));
    ASSERT_EQ(s.order.length(), 4);
    EXPECT_EQ(s.order[1], 4);
    EXPECT_EQ(s.order[4], 2);
}

TEST(Surfplot, FacesOfEqualDepthArePaintedInReverseSortOrder) {
    side_view d;
    surfplot s;
    for (int32_t i = 1; i <= 7; ++i)
        add_upright(s, i % 3 == 0 ? 2 : 5, 0.1 * i, uint8_t(i));
    s.draw_faces(d, false);
    lvector order;
    s.face_depths.sort_index(order);
    std::vector<uint32_t> expected;
    for (int32_t k = order.length(); k >= 1; --k)
        expected.push_back(uint32_t(order[k]));
    EXPECT_EQ(d.fills(), expected);
}

TEST(Surfplot, BackFacesAndFacesSeenEdgeOnAreCulled) {
    // The face's normal by the order of its points is -y.
    surfplot s;
    int32_t a = s.append_point({0, 0, 0});
    int32_t b = s.append_point({1, 0, 0});
    int32_t c = s.append_point({0, 0, 1});
    s.add_face_points(a, b, c, 5, 0);
    const dpoint3 centre{1.0 / 3, 0, 1.0 / 3};
    struct {
        const char *name;
        double elevation; // degrees of the eye above the face's plane, on the normal's side
        bool back;
    } cases[] = {
        {"facing", 90, false}, {"6 degrees", 6, false}, {"5 degrees", 5, true},
        {"edge-on", 0, true},  {"behind", -30, true},   {"from behind", -90, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const double t = k.elevation * 3.141592653589793 / 180;
        // 10 away from the centre, turned from the x axis towards -y.
        s.eye = {centre.x + 10 * std::cos(t), centre.y - 10 * std::sin(t), centre.z};
        EXPECT_EQ(s.is_back_face(1), k.back);
        side_view d;
        s.draw_faces(d, true);
        EXPECT_EQ(d.fills().size(), k.back ? 0u : 1u);
        side_view all;
        s.draw_faces(all, false);
        EXPECT_EQ(all.fills().size(), 1u);
    }
}

TEST(Surfplot, EdgeFlagsChooseTheEdgesDrawn) {
    const uint8_t black = default_palette().black;
    struct {
        uint8_t flags;
        int32_t lines;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {4, 1}, {7, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.flags));
        side_view d;
        surfplot s;
        int32_t a = s.append_point({0.1, 0, 0.1});
        int32_t b = s.append_point({0.9, 0, 0.1});
        int32_t e = s.append_point({0.1, 0, 0.9});
        s.add_face_points(a, b, e, 17, c.flags);
        s.draw_faces(d, false);
        std::vector<item> items = d.items();
        std::vector<uint32_t> codes = opcodes_of(items);
        int32_t lines = 0;
        for (uint32_t code : codes)
            lines += code == DLline;
        EXPECT_EQ(lines, c.lines);
        ASSERT_GE(items.size(), 2u);
        EXPECT_EQ(items[0].args[0] & 0xff, 17u);
        EXPECT_EQ(codes[1], uint32_t(DLpolyfill));
        if (c.flags == 0) {
            EXPECT_EQ(items.size(), 2u); // filled only
        } else {
            EXPECT_EQ(items[2].args[0] & 0xff, uint32_t(black));
        }
        if (c.flags == 1) {
            // The edge from the first point to the second.
            EXPECT_EQ(items.back().args, (std::vector<uint32_t>{f(0.1), f(0.1), f(0.9), f(0.1)}));
        }
    }
}

TEST(Surfplot, ASurfaceOverItsBoxFrame) {
    surfplot s;
    s.set_labels("x", "y", "u");
    s.set_nodecount(4);
    s.add_point(1, {0, 0, 0});
    s.add_point(2, {1, 0, 0.5});
    s.add_point(3, {1, 1, 1});
    s.add_point(4, {0, 1, 0.5});
    s.add_face(1, 2, 3, 3, 7);
    s.add_face(1, 3, 4, 4, 7);
    drawing d;
    d.set_box3d(s.bounds, 0, true, false, 1.2);
    viewpoint vp;
    s.show_3d_surface(d, vp, false);
    EXPECT_EQ(s.eye.x, vp.x);
    EXPECT_EQ(s.eye.y, vp.y);
    EXPECT_EQ(s.eye.z, vp.z);
    EXPECT_EQ(s.projected.length(), 4);
    EXPECT_EQ(s.point_depths.length(), 4);
    std::vector<item> items = items_of(load_words(*d.current));
    int32_t fills = 0, frame_lines = 0;
    bool faces_started = false;
    for (const item &it : items) {
        if (it.opcode == DLpolyfill) {
            ++fills;
            faces_started = true;
        }
        if (it.opcode == DLline && !faces_started) ++frame_lines;
    }
    EXPECT_EQ(fills, 2);
    EXPECT_EQ(frame_lines, 9);
    // The corners went through the drawing's view: each face's first point is where the
    // view puts it.
    dpoint p;
    d.view.project(p, s.points[1]);
    EXPECT_EQ(s.projected[1].x, p.x);
    EXPECT_EQ(s.projected[1].y, p.y);
}

TEST(Surfplot, CountsItsOwnSize) {
    const int64_t before = current_context()->bytes_in_use;
    {
        surfplot s;
        EXPECT_GE(current_context()->bytes_in_use - before, int64_t(sizeof(surfplot)));
        s.set_nodecount(100);
        s.append_point({1, 2, 3});
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

} // namespace
