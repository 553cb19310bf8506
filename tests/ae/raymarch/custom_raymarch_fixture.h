// One custom ray-march pass per test suite on the shared software device, the ball scene, and
// PNG output of rendered images.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/helpers/scope_guard.h"
#include "tests/support/ae/custom_raymarch_grid.h"
#include "tests/support/gpu_fixture.h"

// Writes an rgba float image (straight colour) as an 8-bit PNG into "custom_raymarch_images/" in
// the test run's temporary folder, never into the working folder.
void writeRaymarchPng(const std::string& name, const std::vector<float>& rgba, uint32_t width, uint32_t height);

// With VELMORAN_RAYMARCH_DIGESTS naming a file, appends one line per rendered image (the test's
// name, the image's number within the test and a hash of its float bits), so that a change
// meant to keep every pixel can be checked against the digests of the code before it.
void logRaymarchDigest(const std::vector<float>& rgba);

class CustomRaymarchTest : public GpuTest {
 protected:
  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    if (dev().device && !pass()) pass() = std::make_unique<smoke::CustomRaymarch>(dev().device, dev().queue);
  }
  static void TearDownTestSuite() { pass().reset(); }
  static std::unique_ptr<smoke::CustomRaymarch>& pass() {
    static std::unique_ptr<smoke::CustomRaymarch> p;
    return p;
  }

  static constexpr crtest::Vec3 kCentre{16.f, 16.f, 16.f};
  static constexpr float kRadius = 10.f;

  // A ball of smoke in a 32^3 world (one voxel per unit), seen from +z.
  void setUpBall(uint32_t w, uint32_t h, float density = 1.f, float temperature = 0.f) {
    setUpBall(w, h, crtest::ballVoxels(kCentre, kRadius, density, temperature));
  }
  // The same with voxels of the caller's, inside the blocks of the ball.
  void setUpBall(uint32_t w, uint32_t h, const crtest::VoxelFn& voxels) {
    grid = crtest::buildGrid(crtest::ballBlocks(kCentre, kRadius, 4), voxels);
    gpu.upload(dev(), grid);
    gpu.makeOutput(w, h);
    args = {};
    crtest::pinhole({16.f, 16.f, 60.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, -1.f}, 0.4f, w, h, args);
    crtest::unitWorld(args, 32.f);
    args.stepSize = 0.5f;
    args.absorption = 0.6f;
    args.densityMultiplier = 1.f;
    args.exposure = 1.f;
    for (auto& c : args.emLow) c = {0.8f, 0.8f, 0.8f};
    for (auto& c : args.emMid) c = {0.8f, 0.8f, 0.8f};
    for (auto& c : args.emHigh) c = {0.8f, 0.8f, 0.8f};
    gpu.bind(args, grid);
  }

  std::vector<float> render() {
    EXPECT_EQ(crtest::renderOnce(*pass(), dev(), args), smoke::CustomRaymarchStatus::Recorded);
    std::string error;
    std::vector<float> img = gpu.readOutput(error);
    EXPECT_FALSE(img.empty()) << error;
    logRaymarchDigest(img);
    return img;
  }

  static smoke::GpuLight light(int type, float intensity, crtest::Vec3 dirOrPos, crtest::Vec3 colour = {1, 1, 1}) {
    smoke::GpuLight l{};
    l.ti_fs_fd[0] = float(type);
    l.ti_fs_fd[1] = intensity;
    for (int i = 0; i < 3; ++i) {
      (type == 0 ? l.dir_ci : l.pos_ft)[i] = dirOrPos[i];
      l.col_co[i] = colour[i];
    }
    return l;
  }

  const float* px(const std::vector<float>& img, uint32_t x, uint32_t y) const {
    return &img[(size_t(y) * gpu.width + x) * 4];
  }

  crtest::SyntheticGrid grid;
  crtest::GridResources gpu;
  smoke::CustomRaymarch::RunArgs args;
  std::vector<smoke::GpuLight> lights;
};
