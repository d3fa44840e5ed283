#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "baselib/containers/dvectorref.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

struct vector_words {
    const double *data;
    int32_t length, capacity, reference;
    explicit vector_words(const dvector &v)
        : data(v.begin()), length(v.length()), capacity(v.capacity()), reference(v.reference()) {}
    bool operator==(const vector_words &) const = default;
};

// The vector 1, 2, ..., n.
dvector counting(int32_t n) {
    dvector v;
    v.resize(n, n);
    for (int32_t i = 1; i <= n; ++i)
        v[i] = i;
    return v;
}

TEST(Dvectorref, ViewsForeignDoublesInPlace) {
    double array[3] = {1.5, 2.5, 3.5};
    uint64_t bytes = bytes_now();
    {
        dvectorref view(array, 3);
        EXPECT_EQ(view.length(), 3);
        EXPECT_EQ(view.capacity(), 3);
        EXPECT_EQ(view.reference(), 1);
        EXPECT_EQ(view[1], 1.5);
        EXPECT_EQ(view[3], 3.5);
        view.fill(-1);
        view.assign(counting(3)); // same length: copied into the array
    }
    EXPECT_EQ(bytes_now(), bytes);
    EXPECT_EQ(array[0], 1);
    EXPECT_EQ(array[2], 3);

    double single = 0;
    {
        dvectorref one(&single, 1);
        one[1] = 42;
    }
    EXPECT_EQ(single, 42);
}

TEST(Dvectorref, ViewsTheFirstElementsOfAVector) {
    dvector v = counting(5);
    dvectorref view(v, 2);
    EXPECT_EQ(view.length(), 2);
    EXPECT_EQ(view[2], 2);
    view[2] = 20;
    EXPECT_EQ(v[2], 20);
    EXPECT_EQ(v.length(), 5);
}

// Release, resize and every operation that has to resize the view refuse, with the view
// unchanged; a resize first reports the header on the debug stream.
TEST(Dvectorref, RefusesToFreeOrMoveForeignStorage) {
    double array[3] = {1, 2, 3};
    dvectorref view(array, 3);
    dvector longer = counting(4);
    char line[96];
    snprintf(line, sizeof line, "%p (3,3,%p) REF=1\n", static_cast<void *>(&view),
             static_cast<void *>(array));
    struct refusal {
        const char *what;
        std::function<void()> call;
        const char *message;
        std::string debug;
    };
    const refusal cases[] = {
        {"release", [&] { view.release(); }, "Illegal dvector Reference Release", ""},
        {"resize", [&] { view.resize(5, 5); }, "Illegal dvector Reference Resize", line},
        {"assign of a longer vector", [&] { view.assign(longer); },
         "Illegal dvector Reference Resize", line},
        {"append", [&] { view.append(4); }, "Illegal dvector Reference Resize", line},
    };
    for (const refusal &r : cases) {
        SCOPED_TRACE(r.what);
        vector_words before(view);
        std::string message;
        std::string debug = debug_text([&] { message = error_of(r.call); });
        EXPECT_EQ(debug.substr(0, r.debug.size()), r.debug); // the REF line comes first
        EXPECT_EQ(debug.find("REF=") != std::string::npos, !r.debug.empty());
        EXPECT_EQ(message, r.message);
        EXPECT_TRUE(vector_words(view) == before);
        EXPECT_EQ(array[2], 3);
    }
}

// A moved view stays a view in its new header; the header it left is an empty owner.
TEST(Dvectorref, AMovedViewStaysAView) {
    double array[2] = {4, 5};
    dvectorref view(array, 2);
    dvector taker;
    taker.move(view);
    EXPECT_EQ(taker.reference(), 1);
    EXPECT_EQ(taker[2], 5);
    EXPECT_EQ(error_of([&] { taker.release(); }), "Illegal dvector Reference Release");
    EXPECT_EQ(view.length(), 0);
    EXPECT_EQ(view.reference(), 0);
    view.release();

    // A receiver that is itself a view with capacity refuses, because move releases it first.
    double other[2] = {6, 7};
    dvectorref receiver(other, 2);
    EXPECT_EQ(error_of([&] { receiver.move(taker); }), "Illegal dvector Reference Release");
    EXPECT_EQ(receiver[1], 6);
    EXPECT_EQ(taker[1], 4);
    view.move(taker); // into the emptied header, which owns nothing to free
    EXPECT_EQ(view.reference(), 1);
}

TEST(Dvectorref, AnUnboundHeaderIsAnOrdinaryVector) {
    uint64_t bytes = bytes_now();
    {
        dvectorref v(0, 0);
        EXPECT_EQ(v.reference(), 0);
        v.release();
        v.resize(4, 10);
        v[4] = 1;
        EXPECT_EQ(bytes_now() - bytes, 11 * sizeof(double));
    }
    EXPECT_EQ(bytes_now(), bytes);
}

TEST(Dvectorref, APointedViewWalksThroughABlock) {
    double block[6] = {1, 2, 3, 4, 5, 6};
    dvectorref view(block, 2);
    view.point_at(block + 2, 4);
    EXPECT_EQ(view.length(), 4);
    EXPECT_EQ(view.capacity(), 2);
    EXPECT_EQ(view[1], 3);
    EXPECT_EQ(view[4], 6);
}

} // namespace
