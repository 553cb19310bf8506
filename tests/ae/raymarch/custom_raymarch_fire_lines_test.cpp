// Fire seen along a grid axis: every ray of a pixel column keeps one fraction between two voxel
// centres through the whole depth of the flame, so anything the march does unevenly within a
// cell adds up into lines one cell apart. Columns through voxel centres and columns half-way
// between them must glow alike on average.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/ae/raymarch/custom_raymarch_fixture.h"

namespace {

class CustomRaymarchFireLines : public CustomRaymarchTest {
 protected:
  static constexpr uint32_t kW = 96, kH = 16;
  static constexpr float kEyeZ = 4000.f;

  // A slab of fire 32 x 8 x 16 voxels, no smoke; each column of voxels along y burns at full
  // glow or sits at the ignition temperature, in a fixed pattern over x and z.
  void setUpSlab() {
    std::vector<std::array<int, 4>> blocks;
    for (int z = 0; z < 2; ++z)
      for (int x = 0; x < 4; ++x) blocks.push_back({x, 0, z, 0});
    grid = crtest::buildGrid(blocks, [](int x, int, int z) {
      const uint32_t h = uint32_t(x + 64) * 73856093u ^ uint32_t(z + 64) * 19349663u;
      const bool hot = ((h >> 7) & 1u) != 0u;
      return std::array<float, 4>{hot ? 900.f : 300.f, 0.f, 0.f, 0.f};
    });
    gpu.upload(dev(), grid);
    gpu.makeOutput(kW, kH);
    args = {};
    // Far away and narrow: nearly parallel rays along -z through x 4..28, y 2..6.
    crtest::pinhole({16.f, 4.f, kEyeZ}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, -1.f}, 2.f / (kEyeZ - 8.f), kW,
                    kH, args);
    crtest::unitWorld(args, 32.f);
    args.stepSize = 0.25f;
    args.absorption = 0.6f;
    args.densityMultiplier = 1.f;
    args.exposure = 1.f;
    args.fireEnabled = 1;
    args.fireIndependent = true;
    args.ignitionTemperature = 300.f;
    args.fullGlowTemperature = 800.f;
    args.fireIntensity = 0.05f;
    args.fireCoverage = 0.05f;
    args.fireBrightnessExponent = 2.f;  // a ramp that rises steeply toward full glow
    gpu.bind(args, grid);
  }

  // The x of the column's rays, in voxels, at the slab's middle depth.
  static float rayX(uint32_t px) { return 16.f + (float(px) + 0.5f - kW / 2.f) * (24.f / kW); }
};

TEST_F(CustomRaymarchFireLines, ColumnsThroughVoxelCentresGlowNoBrighterThanColumnsBetweenThem) {
  setUpSlab();
  const std::vector<float> img = render();
  ASSERT_EQ(img.size(), size_t(kW * kH * 4));
  writeRaymarchPng("fire_lines", img, kW, kH);
  // The light a pixel adds over black: its straight colour times its coverage.
  double atCentres = 0, between = 0;
  int centres = 0, halves = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const float* p = px(img, x, y);
      const double light = (p[0] + p[1] + p[2]) * p[3];
      const float g = rayX(x) - 0.5f;
      const float fraction = g - std::floor(g);
      if (fraction < 0.15f || fraction > 0.85f) atCentres += light, ++centres;
      else if (fraction > 0.35f && fraction < 0.65f) between += light, ++halves;
    }
  ASSERT_GT(centres, 100);
  ASSERT_GT(halves, 100);
  atCentres /= centres;
  between /= halves;
  ASSERT_GT(atCentres, 0.0) << "the slab glows";
  EXPECT_NEAR(between / atCentres, 1.0, 0.05) << "mean light through voxel centres " << atCentres
                                              << ", half-way between them " << between;
}

}  // namespace
