// Debug views, misses and pixel coverage of the pass on the software device.
#include <cmath>
#include <filesystem>

#include "tests/ae/raymarch/custom_raymarch_fixture.h"
#include "tests/support/test_run.h"

namespace {

using smoke::CustomRaymarchStatus;

TEST_F(CustomRaymarchTest, DebugFourMarksHitsAndMissesOnEveryPixelOfAnOddSizedImage) {
  // 33 x 17 needs a partial workgroup on both axes; every pixel is written (alpha 1).
  setUpBall(33, 17);
  args.worldMin = {12.f, 12.f, 0.f};
  args.worldMax = {20.f, 20.f, 32.f};
  args.volumeMin = args.worldMin;
  args.volumeMax = args.worldMax;
  args.debugMode = 4;
  const auto img = render();
  ASSERT_EQ(img.size(), size_t(33 * 17 * 4));
  for (uint32_t y = 0; y < 17; ++y)
    for (uint32_t x = 0; x < 33; ++x) ASSERT_EQ(px(img, x, y)[3], 1.f) << x << "," << y;
  const float* corner = px(img, 0, 0);
  EXPECT_EQ(corner[0], 1.f);
  EXPECT_EQ(corner[1], 0.f);
  // The centre ray runs straight down -z from z = 60 and leaves the box at z = 0.
  const float* centre = px(img, 16, 8);
  EXPECT_EQ(centre[0], 0.f);
  EXPECT_EQ(centre[1], 1.f);
  EXPECT_NEAR(centre[2], 60.f * 0.0001f, 1e-5f);
  writeRaymarchPng("debug4", img, 33, 17);
  // The picture goes into the run's temporary folder, not the working folder.
  EXPECT_TRUE(
      std::filesystem::is_regular_file(testsupport::temporaryFolder() / "custom_raymarch_images" / "debug4.png"));
}

TEST_F(CustomRaymarchTest, DebugFiveShowsBoundsCellSizeAndCameraByQuadrant) {
  setUpBall(16, 16);
  args.worldMin = {-40.f, -20.f, -10.f};
  args.worldMax = {72.f, 52.f, 42.f};
  args.cellSizeInv = {0.002f, 0.004f, 0.006f};
  args.debugMode = 5;
  const auto img = render();
  ASSERT_FALSE(img.empty());
  struct Quadrant {
    uint32_t x, y;
    crtest::Vec3 expect;
  };
  const Quadrant quadrants[] = {
      {2, 3, {40.f / 2000, 20.f / 2000, 10.f / 2000}},
      {13, 3, {72.f / 2000, 52.f / 2000, 42.f / 2000}},
      {2, 12, {0.2f, 0.4f, 0.6f}},
      {13, 12, {16.f / 2000, 16.f / 2000, 60.f / 2000}},
  };
  for (const Quadrant& q : quadrants) {
    const float* p = px(img, q.x, q.y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], q.expect[c], 1e-5f) << q.x << "," << q.y << " channel " << c;
    EXPECT_EQ(p[3], 1.f);
  }
}

TEST_F(CustomRaymarchTest, RaysThatMissEveryBlockAreTransparentBlackInBothKernels) {
  setUpBall(16, 16);
  // The world box surrounds the camera, which looks away from every block.
  args.worldMin = {-100.f, -100.f, -100.f};
  args.worldMax = {100.f, 100.f, 100.f};
  args.volumeMin = args.worldMin;
  args.volumeMax = args.worldMax;
  crtest::pinhole({16.f, 16.f, 60.f}, {-1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}, 0.4f, 16, 16, args);
  lights = {light(0, 1.f, {1.f, 0.f, 0.f}), light(3, 0.5f, {0, 0, 0})};
  args.lights = lights;
  args.shadowSteps = 8;
  for (int engine : {0, 1}) {
    args.renderEngine = engine;
    const auto img = render();
    ASSERT_FALSE(img.empty());
    for (float v : img) ASSERT_EQ(v, 0.f) << "engine " << engine;
  }
}

TEST_F(CustomRaymarchTest, HoldoutMeshInFrontHidesTheSmokeAndMakesThePixelOpaque) {
  setUpBall(16, 16, 2.f);
  lights = {light(3, 1.f, {0, 0, 0})};
  args.lights = lights;
  // A mesh 20 units from the camera covers the right half, in front of the world box.
  std::vector<float> depth(16 * 16, 1e30f);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 8; x < 16; ++x) depth[y * 16 + x] = 20.f;
  args.holdoutDepth = depth.data();
  args.holdoutWidth = 16;
  args.holdoutHeight = 16;
  args.holdoutWanted = true;
  auto img = render();
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(pass()->holdoutWidth, 16u);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 8; x < 16; ++x) {
      const float* p = px(img, x, y);
      EXPECT_EQ(p[0], 0.f);
      EXPECT_EQ(p[3], 1.f) << x << "," << y;
    }
  EXPECT_GT(px(img, 7, 8)[3], 0.5f);
  EXPECT_GT(px(img, 7, 8)[0], 0.f);
  EXPECT_EQ(px(img, 0, 0)[3], 0.f);

  // A depth image of another size is not used: the right half shows the smoke again.
  args.holdoutWidth = 15;
  img = render();
  ASSERT_FALSE(img.empty());
  EXPECT_GT(px(img, 8, 8)[0], 0.f);
  EXPECT_EQ(px(img, 15, 0)[3], 0.f);
}

TEST_F(CustomRaymarchTest, SingularViewRecordsNothing) {
  setUpBall(8, 8);
  args.view = {};
  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(dev().device, nullptr);
  EXPECT_EQ(pass()->run(enc, args), CustomRaymarchStatus::ViewInvertFailed);
  args.view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  args.density = nullptr;
  EXPECT_EQ(pass()->run(enc, args), CustomRaymarchStatus::MissingInput);
  wgpuCommandEncoderRelease(enc);
}

TEST_F(CustomRaymarchTest, FailedConstructionThrowsAndTheGuardStillReleases) {
  bool released = false;
  try {
    smoke::ScopeGuard unmap([&] { released = true; });
    smoke::CustomRaymarch broken(nullptr, nullptr);
    FAIL() << "construction without a device succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "CustomRaymarch: createShaderModule failed");
  }
  EXPECT_TRUE(released);
}

}  // namespace
