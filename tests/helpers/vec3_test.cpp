// The small 3-vector: the right-handed cross product, its perpendicularity, and exact sums.
#include <gtest/gtest.h>

#include "src/helpers/vec3.h"

namespace {

using velmoran::cross;
using velmoran::length;
using velmoran::Vec3;

// Compares component by component with gtest's float tolerance of four ULPs; `what` names the
// failing case.
void expectVec(Vec3 got, Vec3 want, const char* what) {
  EXPECT_FLOAT_EQ(got.x, want.x) << what;
  EXPECT_FLOAT_EQ(got.y, want.y) << what;
  EXPECT_FLOAT_EQ(got.z, want.z) << what;
}

TEST(Vec3, CrossIsRightHandedAndPerpendicular) {
  expectVec(cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1}, "x × y = z");
  expectVec(cross({0, 1, 0}, {0, 0, 1}), {1, 0, 0}, "y × z = x");
  expectVec(cross({0, 0, 1}, {1, 0, 0}), {0, 1, 0}, "z × x = y");
  expectVec(cross({0, 1, 0}, {1, 0, 0}), {0, 0, -1}, "y × x = -z");
  const Vec3 a{1.5f, -2.0f, 0.25f}, b{-3.0f, 0.5f, 4.0f};
  const Vec3 c = cross(a, b);
  // c is (-8.125, -6.75, -5.25). With a the products are -12.1875, 13.5 and -1.3125, which add up
  // to exactly 0. Close to zero the tolerance is next to nothing, so new inputs need products that
  // floats hold exactly.
  EXPECT_FLOAT_EQ(dot(c, a), 0.0f);
  EXPECT_FLOAT_EQ(dot(c, b), 0.0f);
}

TEST(Vec3, SumsScalesAndLengths) {
  const Vec3 a{1.0f, 2.0f, 3.0f}, b{-4.0f, 0.5f, 8.0f};
  expectVec(add(a, b), {-3.0f, 2.5f, 11.0f}, "add");
  expectVec(sub(a, b), {5.0f, 1.5f, -5.0f}, "sub");
  expectVec(scale(a, -2.0f), {-2.0f, -4.0f, -6.0f}, "scale");
  EXPECT_FLOAT_EQ(dot(a, b), 1.0f * -4.0f + 2.0f * 0.5f + 3.0f * 8.0f);
  // 9 + 16 + 144 = 169, whose root is exactly 13.
  EXPECT_FLOAT_EQ(length({3.0f, 4.0f, 12.0f}), 13.0f);
  EXPECT_FLOAT_EQ(length({0.0f, 0.0f, 0.0f}), 0.0f);
}

}  // namespace
