/*
 * Checks the 4x4 matrices that place a model in pixel space, by carrying single points through
 * them and comparing the results with worked-out coordinates. Matrices are 16 floats multiplied by
 * row vectors, so the translation sits in elements 12 to 14. Two tables of cases each drive one
 * test body: the first covers units, scale, up axis and flips, the second a box that is recentred,
 * flipped, rotated, scaled and moved. A separate test fixes the order in which the import and
 * layer matrices act.
 */
#include "src/ae/models/mesh_transforms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

namespace {

using ::testing::FloatNear;
using ::testing::Pointwise;

using Vec3 = std::array<float, 3>;
using Mat = std::array<float, 16>;

// The fourth component of the product is dropped, so a wrong fourth column would not show in the
// result. ImportTransform therefore checks m[3], m[7], m[11] and m[15] on their own.
Vec3 carry(const Mat& m, const Vec3& p) {  // row vector times matrix
  return {p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12], p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13],
          p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14]};
}

struct ImportCase {
  const char* name;
  // 0 is a model whose y points up, 1 one whose z does.
  int upAxis;
  bool flipZ, flipY;
  // 1 is centimetres, 2 millimetres, 3 inches, 4 feet; 0 and the out-of-range 7 both give metres.
  int unitIndex;
  float scale;
  Vec3 point, expected;
};

class ImportTransform : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportTransform, MapsModelPointsToPixels) {
  const ImportCase& c = GetParam();
  Mat m;
  smoke::buildImportTransform(c.upAxis, c.flipZ, c.flipY, c.unitIndex, c.scale, m.data());
  EXPECT_THAT(carry(m, c.point), Pointwise(FloatNear(1e-3f), c.expected));
  EXPECT_FLOAT_EQ(m[15], 1.0f);
  EXPECT_FLOAT_EQ(m[3], 0.0f);
  EXPECT_FLOAT_EQ(m[7], 0.0f);
  EXPECT_FLOAT_EQ(m[11], 0.0f);

  // The same choices composed with an identity layer give the same matrix.
  const Mat identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Mat composed;
  // The unit index comes before the up axis here but after the flips in buildImportTransform. Both
  // are int, so swapped arguments would still compile.
  smoke::buildMeshLocalToWorldFromAE(identity.data(), c.unitIndex, c.upAxis, c.flipZ, c.flipY, c.scale,
                                     composed.data());
  EXPECT_EQ(composed, m);
}

// A centimetre is 20 pixels at scale 1, so an inch gives 2.54 * 20 = 50.8 and a metre 2000. Flips
// act on the model's own axes, before the up axis is turned: with y up, model y lands on -z, so
// flipY sends (0, 1, 0) to z = +20. Each name becomes part of a test name, so it must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportTransform,
    ::testing::Values(
        ImportCase{"CentimetreCube", 1, false, false, 1, 1.0f, {1, 0, 0}, {20, 0, 0}},
        ImportCase{"Millimetre", 1, false, false, 2, 1.0f, {1, 0, 0}, {2, 0, 0}},
        ImportCase{"Inch", 1, false, false, 3, 1.0f, {1, 0, 0}, {50.8f, 0, 0}},
        ImportCase{"Foot", 1, false, false, 4, 1.0f, {1, 0, 0}, {609.6f, 0, 0}},
        ImportCase{"MetreByIndex", 1, false, false, 0, 1.0f, {1, 0, 0}, {2000, 0, 0}},
        ImportCase{"UnknownUnitIsMetre", 1, false, false, 7, 1.0f, {1, 0, 0}, {2000, 0, 0}},
        ImportCase{"ZeroScaleCountsAsOne", 1, false, false, 1, 0.0f, {1, 0, 0}, {20, 0, 0}},
        ImportCase{"NegativeScaleCountsAsOne", 1, false, false, 1, -3.0f, {1, 0, 0}, {20, 0, 0}},
        ImportCase{"ScaleMultiplies", 1, false, false, 1, 2.5f, {1, 0, 0}, {50, 0, 0}},
        ImportCase{"YUpModelYGoesToMinusZ", 0, false, false, 1, 1.0f, {0, 1, 0}, {0, 0, -20}},
        ImportCase{"YUpModelZGoesToY", 0, false, false, 1, 1.0f, {0, 0, 1}, {0, 20, 0}},
        ImportCase{"ZUpKeepsY", 1, false, false, 1, 1.0f, {0, 1, 0}, {0, 20, 0}},
        ImportCase{"ZUpKeepsZ", 1, false, false, 1, 1.0f, {0, 0, 1}, {0, 0, 20}},
        ImportCase{"FlipYOnZUp", 1, false, true, 1, 1.0f, {0, 1, 0}, {0, -20, 0}},
        ImportCase{"FlipZOnZUp", 1, true, false, 1, 1.0f, {0, 0, 1}, {0, 0, -20}},
        ImportCase{"FlipYOnYUp", 0, false, true, 1, 1.0f, {0, 1, 0}, {0, 0, 20}},
        ImportCase{"FlipZOnYUp", 0, true, false, 1, 1.0f, {0, 0, 1}, {0, -20, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeshTransforms, LayerMatrixActsAfterTheImport) {
  // Layer: scale x by 2 and move by (100, 50, 7); its translation row survives unchanged.
  const Mat layer{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 50, 7, 1};
  Mat m;
  // Centimetres and y up take (1, 0, 0) to (20, 0, 0), and the layer then gives 2 * 20 + 100 =
  // 140. In the reverse order x would be (2 + 100) * 20 = 2040.
  smoke::buildMeshLocalToWorldFromAE(layer.data(), 1, 0, false, false, 1.0f, m.data());
  EXPECT_THAT(carry(m, {1, 0, 0}), Pointwise(FloatNear(1e-4f), Vec3{140, 50, 7}));
  EXPECT_THAT(carry(m, {0, 0, 1}), Pointwise(FloatNear(1e-4f), Vec3{100, 70, 7}));
  EXPECT_FLOAT_EQ(m[12], 100.0f);
  EXPECT_FLOAT_EQ(m[13], 50.0f);
  EXPECT_FLOAT_EQ(m[14], 7.0f);
}

struct LocalCase {
  const char* name;
  Vec3 rotationDeg;
  float scale;
  Vec3 point, expected;
};

class LocalToWorld : public ::testing::TestWithParam<LocalCase> {};

// Box (−1, 0, −1)..(1, 2, 1), centre (0, 1, 0), placed at (100, 200, 0).
TEST_P(LocalToWorld, RecentresFlipsRotatesAndScales) {
  const LocalCase& c = GetParam();
  const float bmin[3] = {-1, 0, -1}, bmax[3] = {1, 2, 1}, pos[3] = {100, 200, 0};
  Mat m;
  smoke::buildMeshLocalToWorld(bmin, bmax, pos, c.rotationDeg.data(), c.scale, m.data());
  EXPECT_THAT(carry(m, c.point), Pointwise(FloatNear(1e-3f), c.expected));
  EXPECT_FLOAT_EQ(m[15], 1.0f);
}

// The first case takes the centre from (0, 2, 0), leaving (0, 1, 0), negates y and adds the
// position: 200 - 1 = 199. XThenY depends on the rotation order: with y first it would end at
// (100, 200, -1).
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalToWorld,
    ::testing::Values(LocalCase{"TopCentreGoesUp", {0, 0, 0}, 1, {0, 2, 0}, {100, 199, 0}},
                      LocalCase{"BottomCentreGoesDown", {0, 0, 0}, 1, {0, 0, 0}, {100, 201, 0}},
                      LocalCase{"CentreLandsOnPosition", {30, 40, 50}, 3, {0, 1, 0}, {100, 200, 0}},
                      LocalCase{"ZIsNegated", {0, 0, 0}, 1, {0, 1, 1}, {100, 200, -1}},
                      LocalCase{"ScaleIsUniform", {0, 0, 0}, 10, {1, 2, 0}, {110, 190, 0}},
                      // After the flip, (1, 0, 0) from the centre turns 90° about z to (0, 1, 0).
                      LocalCase{"RotationAboutZ", {0, 0, 90}, 1, {1, 1, 0}, {100, 201, 0}},
                      // x first: (0, −1, 0) after the flip turns about x to (0, 0, −1), then
                      // about y by 90° to (−1, 0, 0).
                      LocalCase{"XThenY", {90, 90, 0}, 1, {0, 2, 0}, {99, 200, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
