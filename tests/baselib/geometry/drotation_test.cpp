/*
 * Checks drotation, an affine transform held as three rows of four numbers, the fourth being the
 * offset, together with the eye distance and perspcentre used in projection. Transforms are built
 * by set_identity followed by steps that each act on the result of the earlier ones, so their
 * order matters. Expected values are either worked by hand or found by a second route, such as
 * moving a point through two transforms in turn instead of through their composite. Random views
 * supply the general cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "baselib/containers/dpointvector.h"
#include "baselib/geometry/drotation.h"
#include "baselib/functions/specialfun.h"
#include "baselib/pointcheck.h"
#include "baselib/written.h"

namespace {

// The tolerance covers the twelve row entries only; eye and perspcentre must match exactly
// whatever tol is.
void expect_same(const drotation &a, const drotation &b, double tol) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(a.xrow[i], b.xrow[i], tol) << "xrow " << i;
        EXPECT_NEAR(a.yrow[i], b.yrow[i], tol) << "yrow " << i;
        EXPECT_NEAR(a.zrow[i], b.zrow[i], tol) << "zrow " << i;
    }
    EXPECT_EQ(a.eye, b.eye);
    EXPECT_EQ(a.perspcentre, b.perspcentre);
}

// Returns the point by value so that calls nest: the innermost transform is applied first.
dpoint3 moved(const drotation &r, const dpoint3 &p) {
    dpoint3 out;
    r.apply(out, p);
    return out;
}

struct random_source : random_points {
    random_source() : random_points(99) {}
    // A view as the drawing code builds one, from random numbers.
    drotation view() {
        drotation r;
        r.set_identity();
        r.translate(number(), number(), number());
        r.scale(1 + number() * 0.5, 1 + number() * 0.5, 1 + number() * 0.5);
        r.rotate_z(number() * PI);
        r.rotate_x(number() * PI);
        r.rotate_y(number() * PI);
        // With unequal scales and a skew the rows are no longer perpendicular, so a transposed
        // matrix would not pass for the inverse of a view.
        r.skew_x(number());
        return r;
    }
};

TEST(Drotation, ConstructedZeroIdentityMadeOnRequest) {
    // All rows are zero until set_identity is called, so a transform that is merely constructed
    // sends finite points to the origin.
    drotation r;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0, r.xrow[i] + r.yrow[i] + r.zrow[i]);
    EXPECT_EQ(0, r.eye);
    r.perspcentre = 5;
    r.set_identity();
    EXPECT_EQ(1e6, r.eye);
    EXPECT_EQ(0, r.perspcentre);
    expect_near3({2, -3, 4}, moved(r, {2, -3, 4}), 0);
}

TEST(Drotation, ProjectionWithPerspective) {
    drotation r;
    r.set_identity();
    dpoint out;
    // project returns the depth seen from the eye, eye + y, which is 1e6 + 0 here. The coordinates
    // drawn are x and z, scaled by eye / (eye + y), in this case exactly 1.
    EXPECT_EQ(1e6, r.project(out, {2, 0, 3}));
    EXPECT_EQ(2, out.x);
    EXPECT_EQ(3, out.y);

    // A short eye distance: a point deeper than the origin shrinks toward perspcentre.
    r.eye = 10;
    r.perspcentre = 1;
    // Depth is 10 + 10 = 20 and the factor 10 / 20 = 0.5. So x moves from 3 to 1 + 2 * 0.5 = 2,
    // while z shrinks toward 0, from 4 to 2.
    EXPECT_EQ(20, r.project(out, {3, 10, 4}));
    EXPECT_EQ(1 + (3 - 1) * 0.5, out.x);
    EXPECT_EQ(0.5 * 4, out.y);

    // Behind the eye, and exactly at it: drawn without perspective, and never a division by
    // zero.
    for (double depth : {-20.0, -10.0}) {
        // The depth is still returned as it is, -10 and then 0, so the caller can tell from its
        // sign that no perspective was applied.
        EXPECT_EQ(depth + 10, r.project(out, {3, depth, 4}));
        EXPECT_EQ(3, out.x);
        EXPECT_EQ(4, out.y);
    }
    r.set_identity();
    EXPECT_EQ(-1e6, r.project(out, {2, -2e6, 3}));
    EXPECT_EQ(2, out.x);
    EXPECT_EQ(3, out.y);
    EXPECT_EQ(0, r.project(out, {2, -1e6, 3}));
    EXPECT_EQ(2, out.x);
    EXPECT_EQ(3, out.y);
}

TEST(Drotation, ProjectAllSizesItsOutput) {
    drotation r;
    r.set_identity();
    r.eye = 10;
    dpoint3vector in;
    // Three points with room for five; elements count from 1.
    in.create(3, 5);
    in[1] = {1, 0, 1};
    in[2] = {2, 10, 2};
    in[3] = {3, 5, 3};
    dpointvector out;
    EXPECT_TRUE(r.project_all(out, in));
    EXPECT_EQ(3, out.length());
    EXPECT_GE(out.capacity(), 5);
    for (int32_t i = 1; i <= 3; ++i) {
        dpoint one;
        r.project(one, in[i]);
        EXPECT_EQ(one.x, out[i].x);
        EXPECT_EQ(one.y, out[i].y);
    }
    // One point with depth -10 + 10 = 0 makes the whole call return false, yet that point is still
    // written, without perspective.
    in[2].y = -10; // at the eye
    EXPECT_FALSE(r.project_all(out, in));
    EXPECT_EQ(2, out[2].x);
    in[2].y = -30; // behind it
    EXPECT_FALSE(r.project_all(out, in));
}

TEST(Drotation, Rotations) {
    drotation r;
    r.set_identity();
    // A positive angle takes x toward -y: x' = c * x + s * y and y' = c * y - s * x. The cosine of
    // the rounded HALFPI is not quite zero, hence the tolerance on x.
    r.rotate_z(HALFPI);
    dpoint3 p = moved(r, {1, 0, 0});
    EXPECT_NEAR(0, p.x, 1e-16);
    EXPECT_EQ(-1, p.y);
    EXPECT_EQ(0, p.z);

    // The direction forms take their sine and cosine from (a, b).
    struct {
        void (drotation::*by_direction)(double, double);
        void (drotation::*by_sine_cosine)(double, double);
        // For (3, 4) the hypotenuse is 5. The x and z forms take the sine from b, 4 / 5 = 0.8, and
        // the cosine from a; the y form takes them the other way round, sine 3 / 5 = 0.6.
        double s, c;
    } forms[] = {
        {&drotation::rotate_x_dir, &drotation::rotate_x_sc, 0.8, 0.6},
        {&drotation::rotate_y_dir, &drotation::rotate_y_sc, 0.6, 0.8},
        {&drotation::rotate_z_dir, &drotation::rotate_z_sc, 0.8, 0.6},
    };
    random_source rnd;
    for (const auto &f : forms) {
        drotation a = rnd.view(), b = a;
        (a.*f.by_direction)(3, 4);
        (b.*f.by_sine_cosine)(f.s, f.c);
        expect_same(b, a, 1e-15);
        // A zero direction has no angle: nothing changes.
        drotation c = b;
        (c.*f.by_direction)(0, 0);
        expect_same(b, c, 0);
    }
    // The angle forms are the sine-cosine forms of that angle.
    drotation a = rnd.view(), b = a;
    a.rotate_y(0.3);
    b.rotate_y_sc(std::sin(0.3), std::cos(0.3));
    expect_same(b, a, 0);
}

TEST(Drotation, RotationsPreserveLengths) {
    random_source rnd;
    drotation r;
    r.set_identity();
    // The offset cancels in the distance between two moved points, so it must not affect the
    // comparison below. The rotations pile up over the rounds, and their rounding with them.
    r.translate(0.3, -2, 5);
    for (int i = 0; i < 20; ++i) {
        r.rotate_x(rnd.number() * PI);
        r.rotate_y(rnd.number() * PI);
        r.rotate_z(rnd.number() * PI);
        r.rotate_z_dir(rnd.number(), rnd.number());
        dpoint3 a = rnd.point3(), b = rnd.point3();
        EXPECT_NEAR(a.distance(b), moved(r, a).distance(moved(r, b)), 1e-13);
    }
}

TEST(Drotation, SkewAndScale) {
    drotation r;
    r.set_identity();
    r.scale(2, 3, 4);
    expect_near3({2, 6, 12}, moved(r, {1, 2, 3}), 0);
    // skew_x adds the cosine of the angle times y to x. It sees the scaled y, 6, so x becomes 2 +
    // 0.5 * 6 = 5.
    r.skew_x(PI / 3);
    expect_near3({2 + 0.5 * 6, 6, 12}, moved(r, {1, 2, 3}), 1e-15);
    // The cosine of 0 is 1, so the whole of the already skewed x is added to y: 6 + 5 = 11.
    r.skew_y(0);
    expect_near3({5, 6 + 5, 12}, moved(r, {1, 2, 3}), 1e-15);
}

TEST(Drotation, Compose) {
    drotation shift;
    shift.set_identity();
    shift.xrow[3] = 1;
    // The argument is the object itself, so compose must not read entries it has already replaced.
    // A shift by 1 made twice is a shift by 2.
    shift.compose(shift);
    EXPECT_EQ(2, shift.xrow[3]);

    drotation scale, turn;
    scale.set_identity();
    scale.scale(2, 1, 1);
    turn.set_identity();
    turn.rotate_z(HALFPI);
    // The turn comes first and makes x out of y, row (0, 1, 0); doubling x then gives (0, 2, 0).
    // In the opposite order the 2 would land in the y row and xrow[1] would stay 1.
    scale.compose(turn);
    EXPECT_NEAR(0, scale.xrow[0], 1e-15);
    EXPECT_EQ(2, scale.xrow[1]);
    EXPECT_EQ(0, scale.xrow[2]);
    EXPECT_EQ(0, scale.xrow[3]);

    // In general: the composite applies the other transform first.
    random_source rnd;
    for (int i = 0; i < 50; ++i) {
        drotation first = rnd.view(), second = rnd.view();
        // compose changes its own object, so it works on a copy and second stays usable for the
        // two-step route.
        drotation both = second;
        both.compose(first);
        dpoint3 p = rnd.point3();
        expect_near3(moved(second, moved(first, p)), moved(both, p), 1e-12);
    }
}

TEST(Drotation, InverseUndoesTheTransform) {
    random_source rnd;
    for (int i = 0; i < 50; ++i) {
        drotation r = rnd.view();
        // Values unlike those of set_identity show that invert carries both over from its
        // argument.
        r.eye = 3;
        r.perspcentre = 4;
        drotation inverse;
        ASSERT_TRUE(inverse.invert(r));
        EXPECT_EQ(3, inverse.eye);
        EXPECT_EQ(4, inverse.perspcentre);
        dpoint3 p = rnd.point3();
        expect_near3(p, moved(inverse, moved(r, p)), 1e-12);
        expect_near3(p, moved(r, moved(inverse, p)), 1e-12);
        // Inverting in place.
        drotation same = r;
        ASSERT_TRUE(same.invert(same));
        expect_same(inverse, same, 0);
    }

    // A zero scale has no inverse; the destination stays as it was.
    drotation flat;
    // Scaling y by 0 empties the y row, so points differing only in y coincide and cannot be told
    // apart again.
    flat.set_identity();
    flat.scale(1, 0, 1);
    drotation kept = rnd.view();
    drotation before = kept;
    EXPECT_FALSE(kept.invert(flat));
    expect_same(before, kept, 0);
}

TEST(Drotation, Frames) {
    const dpoint3 p0{1, 2, 3}, p1{2, 2, 3}, p2{1, 4, 3}, p3{1, 2, 7};
    drotation frame;
    // The last two numbers are the local lengths at which p1 and p2 lie, so the edges are divided
    // by them: the first column is (1, 0, 0) / 2, the second (0, 2, 0) / 4.
    frame.set_frame2(p0, p1, p2, 2, 4);
    expect_near3(p0, moved(frame, {0, 0, 0}), 0);
    expect_near3(p1, moved(frame, {2, 0, 0}), 0);
    expect_near3(p2, moved(frame, {0, 4, 0}), 0);
    // The normal is the cross product of the undivided edges, (1, 0, 0) x (0, 2, 0) = (0, 0, 2);
    // it is not made unit length, so z goes from 3 to 5.
    expect_near3({1, 2, 5}, moved(frame, {0, 0, 1}), 0); // the third column: the normal
    EXPECT_EQ(1e6, frame.eye);

    frame.set_frame3(p0, p1, p2, p3, 1, 1, 1);
    expect_near3(p1, moved(frame, {1, 0, 0}), 0);
    expect_near3(p2, moved(frame, {0, 1, 0}), 0);
    expect_near3(p3, moved(frame, {0, 0, 1}), 0);
    // Here the numbers multiply the edges, where set_frame2 divides by them: (1, 1, 1) lands on p0
    // + 2 * (1, 0, 0) + 3 * (0, 2, 0) + 4 * (0, 0, 4) = (3, 8, 19).
    frame.set_frame3(p0, p1, p2, p3, 2, 3, 4);
    expect_near3({1 + 2 * 1, 2 + 3 * 2, 3 + 4 * 4}, moved(frame, {1, 1, 1}), 0);

    drotation inverse;
    ASSERT_TRUE(inverse.set_inverse_frame3(p0, p1, p2, p3, 1, 1, 1));
    expect_near3({0, 0, 0}, moved(inverse, p0), 1e-15);
    expect_near3({1, 0, 0}, moved(inverse, p1), 1e-15);
    expect_near3({0, 1, 0}, moved(inverse, p2), 1e-15);
    expect_near3({0, 0, 1}, moved(inverse, p3), 1e-15);
    // Coplanar corners make no frame.
    drotation kept = inverse;
    // The fourth corner has z = 3 like the first three, so its edge (2, 3, 0) is a mix of the
    // other two.
    EXPECT_FALSE(inverse.set_inverse_frame3(p0, p1, p2, {3, 5, 3}, 1, 1, 1));
    expect_same(kept, inverse, 0);
}

TEST(Drotation, ApplyAll) {
    random_source rnd;
    drotation r = rnd.view();
    dpoint3vector points;
    points.create(4, 4);
    for (int32_t i = 1; i <= 4; ++i)
        points[i] = rnd.point3();
    // Worked out beforehand because apply_all overwrites the points in place. Entry 0 is unused,
    // to match the vector's count from 1.
    dpoint3 expected[5];
    for (int32_t i = 1; i <= 4; ++i)
        expected[i] = moved(r, points[i]);
    r.apply_all(points);
    for (int32_t i = 1; i <= 4; ++i)
        expect_near3(expected[i], points[i], 0);
}

TEST(Drotation, Print) {
    drotation r;
    r.set_identity();
    r.translate(1, 2, 3);
    // translate subtracts its arguments, so the last column shows -1, -2 and -3. The fourth line
    // begins with eye.
    const char *rows = "1.000000e+00 0.000000e+00 0.000000e+00 -1.000000e+00 \n"
                       "0.000000e+00 1.000000e+00 0.000000e+00 -2.000000e+00 \n"
                       "0.000000e+00 0.000000e+00 1.000000e+00 -3.000000e+00 \n"
                       "1.000000e+06 0.000000e+00 0.000000e+00 0.000000e+00 \n";
    EXPECT_EQ(std::string("view\n") + rows, written([&](FILE *f) { r.print(f, "view"); }));
    // A null label still leaves its line, empty, above the rows.
    EXPECT_EQ(std::string("\n") + rows, written([&](FILE *f) { r.print(f, nullptr); }));
}

} // namespace
