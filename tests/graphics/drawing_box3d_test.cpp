// The frame of a 3D box: the edges seen from the eye, and the captions and end values along
// three edges on its outline, for views from every side.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "baselib/geometry/boundsrec.h"
#include "fakegui.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"
#include "graphics/viewpoint.h"
#include "placedtexts.h"

namespace {

using namespace fakegui;
using namespace placedtexts;
using strings = std::vector<std::string>;

// The box 0..1 by 0..2 by 0..3 seen from a direction.
struct boxed : drawing {
    boundsrec bounds;
    boxed(double polar, double azimuth) {
        bounds.BOX.min = {0, 0, 0};
        bounds.BOX.max = {1, 2, 3};
        adjust_bounds(bounds);
        set_box3d(bounds, 0, false, false, 1.2);
        set_window(plot_range, true);
        viewpoint vp;
        vp.set_angles(3, polar, azimuth);
        set_view(vp);
    }
    std::vector<item> items() const { return items_of(load_words(*current)); }
    // The corner nearest to the eye.
    int32_t nearest() const {
        int32_t best = 0;
        double least = 0;
        for (int32_t c = 0; c < 8; ++c) {
            dpoint screen;
            double depth = view.project(screen, corners[c]);
            if (c == 0 || depth < least) {
                least = depth;
                best = c + 1;
            }
        }
        return best;
    }
    bool same_point(float u, float v, const dpoint &p) const {
        spoint s = to_page(p);
        return std::fabs(u - s.x) < 1e-6 && std::fabs(v - s.y) < 1e-6;
    }
    // Where a caption of the edge from corner i to corner j goes.
    dpoint caption_point(int32_t i, int32_t j, bool side) const {
        const dpoint &a = projected[i - 1], &b = projected[j - 1];
        dpoint d{b.x - a.x, b.y - a.y};
        dpoint o = side ? dpoint{-0.05 * d.y, 0.05 * d.x} : dpoint{0.05 * d.y, -0.05 * d.x};
        return {a.x + d.x / 2 + o.x, a.y + d.y / 2 + o.y};
    }
};

// The corners' coordinates: x1 at corners 2, 3, 6, 7; y1 at 3, 4, 7, 8; z1 at 5 .. 8.
int32_t bit_x(int32_t c) {
    int32_t k = (c - 1) % 4;
    return k == 1 || k == 2;
}
int32_t bit_y(int32_t c) {
    return (c - 1) % 4 >= 2;
}
int32_t bit_z(int32_t c) {
    return c >= 5;
}

const int32_t box_edges[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {1, 5}, {2, 6},
                                  {3, 7}, {4, 8}, {5, 6}, {6, 7}, {7, 8}, {8, 5}};

TEST(DrawingBox3d, SeenFromBelowTheFrontLeftCornerHidesCornerOne) {
    boxed d(120, 225);
    ASSERT_EQ(d.nearest(), 1);
    d.draw_box3d(d.bounds, 0, 3, "X", "Y", "Z");
    std::vector<item> items = d.items();
    // The nine edges that do not touch corner 1, in their order.
    std::vector<std::vector<float>> lines;
    for (const item &it : items)
        if (it.opcode == DLline) lines.push_back({it.arg(0), it.arg(1), it.arg(2), it.arg(3)});
    ASSERT_EQ(lines.size(), 9u);
    size_t k = 0;
    for (const auto &e : box_edges) {
        if (e[0] == 1 || e[1] == 1) continue;
        EXPECT_TRUE(d.same_point(lines[k][0], lines[k][1], d.projected[e[0] - 1])) << k;
        EXPECT_TRUE(d.same_point(lines[k][2], lines[k][3], d.projected[e[1] - 1])) << k;
        ++k;
    }
    // Captions on 4-3 (x), 3-2 (y) and 4-8 (z), with the end values of each edge.
    std::vector<placed> t = texts_of(items);
    ASSERT_EQ(strings_of(t), (strings{"X", "0.", "1.", "Y", "2.", "0.", "Z", "0.", "3."}));
    EXPECT_TRUE(d.same_point(t[0].u, t[0].v, d.caption_point(4, 3, false)));
    EXPECT_TRUE(d.same_point(t[3].u, t[3].v, d.caption_point(3, 2, false)));
    EXPECT_TRUE(d.same_point(t[6].u, t[6].v, d.caption_point(4, 8, true)));
    // The colours: the frame, then the texts.
    EXPECT_EQ(items[0].opcode, uint32_t(DLcolorop));
    EXPECT_EQ(opcodes_of(items)[10], uint32_t(DLtxcolor));
}

TEST(DrawingBox3d, FromEverySideTheCaptionsSitOnVisibleEdgesOfTheirAxis) {
    for (double polar : {60.0, 120.0})
        for (double azimuth : {45.0, 135.0, 225.0, 315.0}) {
            SCOPED_TRACE(testing::Message() << polar << " " << azimuth);
            boxed d(polar, azimuth);
            const int32_t hidden = d.nearest();
            d.draw_box3d(d.bounds, -1, 3, "X", "Y", "Z");
            std::vector<item> items = d.items();
            int32_t lines = 0;
            for (const item &it : items) {
                if (it.opcode != DLline) continue;
                ++lines;
                EXPECT_FALSE(d.same_point(it.arg(0), it.arg(1), d.projected[hidden - 1]));
                EXPECT_FALSE(d.same_point(it.arg(2), it.arg(3), d.projected[hidden - 1]));
            }
            EXPECT_EQ(lines, 9);
            std::vector<placed> t = texts_of(items);
            ASSERT_EQ(t.size(), 9u);
            // Which edge each caption labels, found by where it stands.
            for (int32_t axis = 0; axis < 3; ++axis) {
                const placed &caption = t[3 * axis];
                int32_t from = 0, to = 0;
                for (int32_t i = 1; i <= 8; ++i)
                    for (int32_t j = 1; j <= 8; ++j) {
                        if (i == j) continue;
                        dpoint p = d.caption_point(i, j, axis == 2);
                        if (d.same_point(caption.u, caption.v, p)) {
                            from = i;
                            to = j;
                        }
                    }
                ASSERT_NE(from, 0) << caption.text;
                EXPECT_NE(from, hidden);
                EXPECT_NE(to, hidden);
                const int32_t dx = bit_x(from) != bit_x(to), dy = bit_y(from) != bit_y(to),
                              dz = bit_z(from) != bit_z(to);
                EXPECT_EQ(dx + dy + dz, 1) << from << "-" << to;
                EXPECT_EQ(axis == 0 ? dx : axis == 1 ? dy : dz, 1) << from << "-" << to;
                // The end values are the box's values at the two corners; z runs upwards
                // from z low to z high.
                auto value = [&](int32_t c) {
                    if (axis == 0) return bit_x(c) ? "1." : "0.";
                    if (axis == 1) return bit_y(c) ? "2." : "0.";
                    return bit_z(c) ? "3." : "-1.";
                };
                EXPECT_EQ(t[3 * axis + 1].text, value(from));
                EXPECT_EQ(t[3 * axis + 2].text, value(to));
                if (axis == 2) {
                    EXPECT_EQ(bit_z(from), 0);
                }
            }
        }
}

// The end values read as the axis ticks do: six significant digits, and more where six
// cannot tell one end from the other. In a field of six characters the point and a fraction's
// leading zero took the places of digits: a surface from 0.3 to 0.30002 was framed 0.3 .. 0.3.
TEST(DrawingBox3d, EndValuesKeepTheDigitsThatTellTheEndsApart) {
    struct row {
        double low, high;
        std::string low_text, high_text;
    };
    const row rows[] = {
        {0.3, 0.30002, "0.3", "0.30002"},    {-0.012345, 0.0123456, "-0.012345", "0.0123456"},
        {1000, 1000.01, "1000.", "1000.01"}, {0.1234567, 2.5, "0.123457", "2.5"},
        {0, 125000, "0.", "125000."},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.high_text);
        boxed d(120, 225);
        ASSERT_EQ(d.nearest(), 1);
        d.draw_box3d(d.bounds, c.low, c.high, nullptr, nullptr, "Z");
        const strings t = strings_of(texts_of(d.items()));
        ASSERT_EQ(t.size(), 7u) << testing::PrintToString(t);
        // The z edge, 4-8, runs upwards from the low value.
        EXPECT_EQ(t[5], c.low_text);
        EXPECT_EQ(t[6], c.high_text);
    }
}

TEST(DrawingBox3d, CaptionsAloneAndTheTextsTurnAlongTheirEdge) {
    boxed d(120, 225);
    d.draw_box3d_captions("X", nullptr, "Z");
    std::vector<item> items = d.items();
    EXPECT_EQ(strings_of(texts_of(items)), (strings{"X", "Z"}));
    // Each caption's font turns it along its edge, in whole degrees from 0 to 359.
    std::vector<uint32_t> angles;
    for (const item &it : items)
        if (it.opcode == DLtxfont) angles.push_back(it.args[0] & 0xfff);
    ASSERT_EQ(angles.size(), 2u);
    const int32_t edges[2][2] = {{4, 3}, {4, 8}};
    for (int32_t k = 0; k < 2; ++k) {
        const dpoint &a = d.projected[edges[k][0] - 1], &b = d.projected[edges[k][1] - 1];
        double degrees = std::atan2(b.y - a.y, b.x - a.x) * 180 / 3.141592653589793;
        int32_t expected = int32_t(degrees);
        if (expected < 0) expected += 360;
        EXPECT_EQ(angles[k], uint32_t(expected));
        EXPECT_LT(angles[k], 360u);
    }
}

} // namespace
