/*
 * Checks that scratch workspaces are made on demand, one per thread, and return their memory when
 * freed, and that band matrix records start zeroed or empty. The current workspace hangs on the
 * thread's context and outlives a test's scope, so the tests that create one free it before they
 * end.
 */
#include <gtest/gtest.h>

#include "baselib/runtime/bthread.h"
#include "baselib/linalg/dbandmx.h"
#include "baselib/linalg/dmworkspace.h"
#include "baselib/functions/dnurbworkspace.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

TEST(Dmworkspace, OnePerThreadUntilFreed) {
    dmworkspace::free_current();
    dmworkspace *w = dmworkspace::current();
    EXPECT_EQ(dmworkspace::current(), w);
    EXPECT_EQ(current_context()->dmwork, w);
    EXPECT_EQ(w->ivec1.length() + w->dvec3.capacity(), 0);
    EXPECT_EQ(w->dmat1.rows() + w->dmat3.cols() + w->dmat2.allocated(), 0);

    // The baseline is taken with the empty workspace in place, so the equality below covers the
    // arrays grown after it.
    uint64_t bytes = bytes_now();
    w->dmat2.Resize(4, 4, 0);
    w->ivec2.resize(4, 4);
    dmworkspace::free_current(); // gives back what the users grew
    EXPECT_EQ(bytes_now(), bytes);
    EXPECT_EQ(current_context()->dmwork, nullptr);
    // Freeing must also be allowed when the thread has no workspace.
    dmworkspace::free_current();

    dmworkspace *fresh = dmworkspace::current();
    EXPECT_EQ(fresh->dmat2.rows(), 0);
    dmworkspace::free_current();
}

// Records the workspaces its own thread is given. It frees them on that thread, since free_current
// acts on the caller's context, so afterwards the pointers serve for comparison only.
class workspace_probe : public BThread {
public:
    workspace_probe() : BThread(stdout, stdout) {}
    dmworkspace *seen = nullptr;
    dnurbworkspace *nurbs = nullptr;

protected:
    void xrun() override {
        seen = dmworkspace::current();
        nurbs = dnurbworkspace::current();
        dmworkspace::free_current();
        dnurbworkspace::free_current();
    }
};

TEST(Dmworkspace, EachThreadHasItsOwn) {
    dmworkspace *mine = dmworkspace::current();
    workspace_probe probe;
    probe.start();
    // The probe's fields may be read only once its thread has finished writing them.
    probe.wait();
    EXPECT_NE(probe.seen, nullptr);
    EXPECT_NE(probe.seen, mine);
    EXPECT_EQ(dmworkspace::current(), mine);
    dmworkspace::free_current();

    dnurbworkspace *n = dnurbworkspace::current();
    EXPECT_EQ(dnurbworkspace::current(), n);
    EXPECT_NE(probe.nurbs, n);
    n->dvalues.resize(3, 3);
    dnurbworkspace::free_current();
    EXPECT_EQ(current_context()->nurbwork, nullptr);
}

TEST(Dbandmx, RecordsAreMadeEmptyOrZero) {
    uint64_t bytes = bytes_now();
    {
        // An upper width of -1 means the same as the lower one: 2 + 2 + 1 diagonals make a width
        // of 5.
        dbandmx band(10, 2, -1);
        EXPECT_EQ(band.lower, 2);
        EXPECT_EQ(band.upper, 2);
        EXPECT_EQ(band.width, 5);
        EXPECT_EQ(band.bandrows.rows(), 10);
        EXPECT_EQ(band.bandrows.cols(), 5);
        for (int32_t k = 0; k < band.bandrows.allocated(); ++k)
            EXPECT_EQ(band.bandrows.data()[k], 0);
        dbandmx skew(3, 1, 0);
        EXPECT_EQ(skew.upper, 0);
        EXPECT_EQ(skew.width, 2);

        dbandmxp factored;
        EXPECT_EQ(factored.width, 1);
        EXPECT_EQ(factored.bandrows.rows(), 0);
        EXPECT_EQ(factored.factor.rows() + factored.factor.cols(), 0);
        EXPECT_EQ(factored.pivots.length(), 0);
        // These give the destructor something to release before the byte count is compared.
        factored.factor.Create(3, 3, 0);
        factored.pivots.resize(3, 3);
    }
    EXPECT_EQ(bytes_now(), bytes);
}

} // namespace
