#include <gtest/gtest.h>

#include "baselib/runtime/threadcontext.h"
#include "graphics/drawing.h"
#include "problem/pderec.h"

namespace {

// The record's two drawings are parts it owns: freeing the record frees them, and the
// thread's byte total is back where it started.
TEST(ProblemParts, TheRecordFreesItsDrawings) {
    const uint64_t before = current_context()->bytes_in_use;
    {
        pderec p(nullptr, bstring("job"), bstring(""), 1, false);
        const uint64_t bare = current_context()->bytes_in_use;
        for (part_ptr<fdrawing> &d : p.drawings)
            d.reset(new fdrawing());
        EXPECT_GE(current_context()->bytes_in_use, bare + 2 * sizeof(drawing));
        // A new drawing in a slot frees the one before.
        p.drawings[1].reset(new fdrawing());
        EXPECT_GE(current_context()->bytes_in_use, bare + 2 * sizeof(drawing));
        EXPECT_LT(current_context()->bytes_in_use, bare + 3 * sizeof(drawing));
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

} // namespace
