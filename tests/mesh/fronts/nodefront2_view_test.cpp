// The debug picture of the 2D front.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "graphics/recordingdrawing.h"
#include "mesh/fronts/front2fixture.h"

using namespace front2test;

// The front's edges over the region's frame, its label and the marked point with its shadow;
// a front without live edges still gets its frame, its label and the swap.
TEST(NodeFront2View, TheShellWithAndWithoutEdges) {
    plane_front pf({ngon(6, 1.0, 0, 0, false)}, uniform(0.5), 1.0, false);
    nodefront2 &f = pf.front;
    int32_t edges = 0;
    for (int32_t e = 1; e <= f.front->NCELLS; ++e)
        if (f.front->cell_live(e)) ++edges;
    ASSERT_GT(edges, 0);
    for (bool live : {true, false}) {
        SCOPED_TRACE(live);
        if (!live)
            for (int32_t e = 1; e <= f.front->NCELLS; ++e)
                f.front->CELLFLAGS[e] = uint16_t(f.front->CELLFLAGS[e] & ~meshbits::live);
        recording_drawing picture;
        const dpoint3 mark{0.25, 0.5, 0};
        f.show_shell(picture, live ? &mark : nullptr);
        EXPECT_EQ(live ? edges : 0, picture.count("line_points"));
        EXPECT_GE(picture.count("set_scale"), 1);
        EXPECT_EQ(1, std::count(picture.calls.begin(), picture.calls.end(), "put_text FACE 1"));
        const auto marks = std::count_if(picture.calls.begin(), picture.calls.end(), [](auto &c) {
            return c.rfind("text_at_point", 0) == 0 && c.size() > 2 &&
                   c.substr(c.size() - 2) == " X";
        });
        EXPECT_EQ(live ? 2 : 0, marks);
        EXPECT_EQ("swap", picture.calls.back());
    }
}
