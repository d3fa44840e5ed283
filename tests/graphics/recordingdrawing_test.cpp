// The recording drawing that tests of pictures read back.
#include <gtest/gtest.h>

#include "graphics/recordingdrawing.h"

namespace {

// What a front view draws through the interface: a caption, a grid line, a 3D frame.
void draw_sample(fdrawing &d) {
    // color_index only looks up a number and leaves no entry of its own; red gives the 2 in the
    // entry set_color 2.
    d.select_list(drawing::grid_list);
    d.set_color(d.color_index(palette_color::red));
    d.set_font(0, 40, 0, -90);
    d.set_textcenter(0.5, 0.5);
    d.line_points(dpoint{0, 0}, dpoint{1, 0.5});
    // An empty text must leave no entry: the expected list goes straight from line_points to the
    // text A.
    d.text_at_point(dpoint{1, 2}, "");
    d.text_at_point(dpoint{1, 2}, "A");
    d.line3(dpoint3{0, 0, 0}, dpoint3{1, 2, 3});
    d.text3_at(dpoint3{1, 2, 3}, "B");
    d.put_move(dpoint{0.25, 4});
    d.put_text("caption");
    d.swap();
    d.explode();
}

} // namespace

TEST(RecordingDrawing, WritesDownEveryCallInOrder) {
    recording_drawing d;
    draw_sample(d);
    // An entry is the call's name followed by its arguments, with points in parentheses, so one
    // comparison checks names, arguments and order together.
    const std::vector<std::string> expected = {"select_list 1",
                                               "set_color 2",
                                               "set_font 0 40 0 -90",
                                               "set_textcenter 0.5 0.5",
                                               "line_points (0,0) (1,0.5)",
                                               "text_at_point (1,2) A",
                                               "line3 (0,0,0) (1,2,3)",
                                               "text3_at (1,2,3) B",
                                               "put_move (0.25,4)",
                                               "put_text caption",
                                               "swap",
                                               "explode"};
    EXPECT_EQ(d.calls, expected);
    EXPECT_EQ(d.count("line3"), 1);
    // Two recorded calls begin with text, text_at_point and text3_at, yet the count is 0, because
    // count compares the whole call name and not a prefix.
    EXPECT_EQ(d.count("text"), 0);
    EXPECT_EQ(d.count("swap"), 1);
    EXPECT_EQ(d.color_index(palette_color::gray75), 11);
}
