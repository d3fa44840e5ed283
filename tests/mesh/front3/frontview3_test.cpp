#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "graphics/recordingdrawing.h"
#include "mesh/front3/front3fixture.h"

using namespace front3test;

namespace {

// The points of the recorded calls that start with the word.
std::vector<dpoint3> points_of(const recording_drawing &r, const char *word) {
    std::vector<dpoint3> points;
    const std::string head = std::string(word) + " (";
    for (const std::string &call : r.calls) {
        if (call.rfind(head, 0) != 0) continue;
        dpoint3 p;
        if (sscanf(call.c_str() + head.size(), "%lf,%lf,%lf", &p.x, &p.y, &p.z) == 3)
            points.push_back(p);
    }
    return points;
}

} // namespace

// A front without nodes draws nothing and hands nothing to the GUI thread.
TEST(Front3View, AnEmptyFrontDrawsNothing) {
    target_mesh t;
    nodefront3 f;
    f.construct(nullptr, &t.m, nullptr, 1e36, 4.0);
    recording_drawing picture;
    f.debug_picture = &picture;
    f.show_front("", false);
    EXPECT_TRUE(picture.calls.empty());
    EXPECT_FALSE(f.view3.active);
}

// The whole front: its box, every side once, every node numbered, and one swap.
TEST(Front3View, TheFrontDrawsEachSideOnce) {
    surface s;
    add_box(s, {0, 0, 0}, {1, 1, 1}, 1, 1);
    target_mesh t;
    front3 fr(t, s, 1.0, 1);
    recording_drawing picture;
    fr.f.debug_picture = &picture;
    fr.f.show_front("", false);
    EXPECT_EQ(1, picture.count("draw_box3d"));
    EXPECT_EQ(18, picture.count("line3"));
    EXPECT_EQ(8, picture.count("text3_at"));
    EXPECT_EQ(1, picture.count("swap"));
}

// A marked node: the front in grey, the node's edges in red with its neighbours numbered, its
// advance target in green, and only the nodes within three times its cube numbered.
TEST(Front3View, AMarkedNodeNumbersOnlyItsSurroundings) {
    surface s;
    add_box(s, {0, 0, 0}, {4, 4, 4}, 8, 1);
    target_mesh t;
    front3 fr(t, s, 0.5, 1);
    const int32_t n = fr.nodes[size_t(s.point({0, 0, 0}))];
    recording_drawing picture;
    fr.f.debug_picture = &picture;
    fr.f.show_targets = 1;
    fr.f.debug_shell(n, "", false);
    EXPECT_EQ(0, fr.f.mark_node);
    const double reach = 3 * fr.f.front->SCALE[n];
    const std::vector<dpoint3> labels = points_of(picture, "text3_at");
    ASSERT_FALSE(labels.empty());
    for (const dpoint3 &p : labels)
        EXPECT_TRUE(std::fabs(p.x) <= reach && std::fabs(p.y) <= reach && std::fabs(p.z) <= reach)
            << p.x << " " << p.y << " " << p.z;
    const std::string grey = "set_color " + std::to_string(int(palette_color::gray75));
    const std::string green = "set_color " + std::to_string(int(palette_color::green));
    EXPECT_EQ(1, std::count(picture.calls.begin(), picture.calls.end(), grey));
    EXPECT_EQ(1, std::count(picture.calls.begin(), picture.calls.end(), green));
}

// A node set with a dead second node: no lines to it, the magenta line from the first to the
// fourth always.
TEST(Front3View, ADeadNodeOfASetDrawsNoLines) {
    surface s;
    add_box(s, {0, 0, 0}, {1, 1, 1}, 1, 1);
    target_mesh t;
    front3 both(t, s, 1.0, 1), one_dead(t, s, 1.0, 1);
    one_dead.f.front->NODEFLAGS[2] = 0;
    recording_drawing a, b;
    both.f.debug_picture = &a;
    one_dead.f.debug_picture = &b;
    both.f.show_nodes(1, 2, 3, 4, "", false, false);
    one_dead.f.show_nodes(1, 2, 3, 4, "", false, false);
    EXPECT_EQ(a.count("line3") - 2, b.count("line3"));
    const std::string magenta = "set_color " + std::to_string(int(palette_color::magenta));
    EXPECT_EQ(1, std::count(b.calls.begin(), b.calls.end(), magenta));
    EXPECT_EQ(0, one_dead.f.view3.marks[0]);
}

// While a view is active (the solver waits in its pause), the GUI thread redraws the picture
// as it was shown, with its own viewpoint, whatever the solver does to the front meanwhile;
// once the view is over, it draws nothing.
TEST(Front3View, ThePausedViewIsRedrawnFromItsCopy) {
    surface s;
    add_box(s, {0, 0, 0}, {2, 2, 2}, 4, 1);
    target_mesh t;
    front3 fr(t, s, 0.5, 1);
    recording_drawing picture;
    fr.f.view3.active = true;
    fr.f.show_shell(picture);
    viewpoint turned;
    recording_drawing first;
    ASSERT_TRUE(fr.f.redraw_shell(first, turned));
    bool same = true;
    std::thread gui([&] {
        for (int32_t i = 0; i < 50; ++i) {
            recording_drawing again;
            fr.f.redraw_shell(again, turned);
            if (again.calls != first.calls) same = false;
        }
    });
    fr.f.linkup();
    gui.join();
    EXPECT_TRUE(same);
    EXPECT_EQ(0, fr.live_faces());
    fr.f.view3.active = false;
    recording_drawing after;
    EXPECT_FALSE(fr.f.redraw_shell(after, turned));
    EXPECT_TRUE(after.calls.empty());
}
