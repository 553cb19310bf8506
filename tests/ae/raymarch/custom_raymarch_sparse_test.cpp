// The kernels' sparse lookups and block walk against a CPU evaluation on a grid whose table has
// several blocks per bucket and whose atlas has several rows of blocks.
#include <cmath>
#include <cstring>
#include <vector>

#include "src/ae/raymarch/custom_raymarch.h"
#include "tests/ae/raymarch/custom_raymarch_fixture.h"

namespace {

uint32_t pcg(uint32_t v) {
  const uint32_t state = v * 747796405u + 2891336453u;
  const uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

struct CpuRay {
  crtest::Vec3 origin, dir;
  float near = 0, far = 0;
  bool hit = false;
};

class CustomRaymarchSparse : public CustomRaymarchTest {
 protected:
  static constexpr crtest::Vec3 kBallCentre{24.f, 24.f, 24.f};
  static constexpr float kBallRadius = 17.f;

  void SetUp() override {
    CustomRaymarchTest::SetUp();
    voxels = crtest::ballVoxels(kBallCentre, kBallRadius, 1.f);
    grid = crtest::buildGrid(crtest::ballBlocks(kBallCentre, kBallRadius, 6), voxels);
    ASSERT_GT(grid.locations.size(), 96u) << "want several blocks per bucket";
    ASSERT_GT(grid.dim[1], 2u * crtest::kSlotStride) << "want several atlas rows";
    gpu.upload(dev(), grid);
    gpu.makeOutput(24, 24);
    args = {};
    crtest::pinhole({24.f, 24.f, 90.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, -1.f}, 0.3f, 24, 24, args);
    crtest::unitWorld(args, 48.f);
    args.stepSize = 0.7f;
    args.absorption = 0.1f;
    args.exposure = 1.f;
    gpu.bind(args, grid);
  }

  // Renders with a knob of the args off and on: the images are the same bit for bit, and show smoke.
  void expectTheSameBitsEitherWay(bool& knob) {
    knob = false;
    const std::vector<float> off = render();
    knob = true;
    const std::vector<float> on = render();
    ASSERT_EQ(on.size(), off.size());
    EXPECT_EQ(std::memcmp(on.data(), off.data(), off.size() * sizeof(float)), 0);
    float alpha = 0.f;
    for (size_t i = 3; i < on.size(); i += 4) alpha = std::max(alpha, on[i]);
    EXPECT_GT(alpha, 0.05f) << "something was rendered";
  }

  float smokeTrilinear(crtest::Vec3 vf, int channel = 3) const {
    return blendVoxels(vf, [&](const std::array<float, 4>& v) { return v[size_t(channel)]; });
  }

  // The trilinear blend of what `of` makes of each of the eight voxels around vf.
  template <class Of>
  float blendVoxels(crtest::Vec3 vf, Of of) const {
    const float g[3] = {vf[0] - 0.5f, vf[1] - 0.5f, vf[2] - 0.5f};
    const int i0[3] = {int(std::floor(g[0])), int(std::floor(g[1])), int(std::floor(g[2]))};
    const float f[3] = {g[0] - float(i0[0]), g[1] - float(i0[1]), g[2] - float(i0[2])};
    float sum = 0;
    for (int c = 0; c < 8; ++c) {
      const int o[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
      float w = 1;
      for (int a = 0; a < 3; ++a) w *= o[a] ? f[a] : 1 - f[a];
      sum += w * of(voxels(i0[0] + o[0], i0[1] + o[1], i0[2] + o[2]));
    }
    return sum;
  }

  CpuRay cpuRay(uint32_t x, uint32_t y) const {
    smoke::CustomRaymarch::Uniforms u;
    smoke::packCustomRaymarchUniforms(args, u);
    const float uvx = (float(x) + 0.5f) / float(args.width), uvy = (float(y) + 0.5f) / float(args.height);
    const float clip[4] = {2 * uvx - 1, 1 - 2 * uvy, 0.5f, 1};
    float cam[4] = {};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) cam[r] += u.projInv[k * 4 + r] * clip[k];
    for (int r = 0; r < 3; ++r) cam[r] /= std::max(cam[3], 1e-6f);
    CpuRay ray;
    float len = 0;
    for (int r = 0; r < 3; ++r) {
      ray.dir[r] = 0;
      for (int k = 0; k < 3; ++k) ray.dir[r] += u.viewInv[k * 4 + r] * cam[k];
      len += ray.dir[r] * ray.dir[r];
      ray.origin[r] = u.camWorldPos[r];
    }
    for (float& d : ray.dir) d /= std::sqrt(len);
    float tn = -1e30f, tf = 1e30f;
    for (int a = 0; a < 3; ++a) {
      const float t0 = (args.worldMin[a] - ray.origin[a]) / ray.dir[a], t1 = (args.worldMax[a] - ray.origin[a]) / ray.dir[a];
      tn = std::max(tn, std::min(t0, t1));
      tf = std::min(tf, std::max(t0, t1));
    }
    ray.near = std::max(tn, 0.f);
    ray.far = tf;
    ray.hit = tf > ray.near;
    return ray;
  }

  static float rayNoise(uint32_t x, uint32_t y, crtest::Vec3 d) {
    const float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    float u, v;
    if (ax > ay && ax > az) {
      u = d[1] / ax, v = d[2] / ax;
    } else if (ay > ax && ay > az) {
      u = d[0] / ay, v = d[2] / ay;
    } else {
      u = d[0] / az, v = d[1] / az;
    }
    u = u * 0.5f + 0.5f;
    v = v * 0.5f + 0.5f;
    const uint32_t dirHash = uint32_t(65535.f * u) ^ (uint32_t(65535.f * v) << 16);
    return float(pcg(dirHash ^ pcg(x ^ pcg(y))) & 0xFFFFu) / 65535.f;
  }

  // 1 - exp of what the march sums over the ray's lattice: `perSample` maps a sample's
  // trilinear (temperature, smoke) to its optical depth.
  template <class PerSample>
  float cpuMarchAlpha(uint32_t x, uint32_t y, PerSample perSample) const {
    return cpuMarchAlphaAt(x, y, [&](crtest::Vec3 p) { return perSample(smokeTrilinear(p, 0), smokeTrilinear(p, 3)); });
  }

  // The same with `perPoint` mapping a sample's position to its optical depth.
  template <class PerPoint>
  float cpuMarchAlphaAt(uint32_t x, uint32_t y, PerPoint perPoint) const {
    const CpuRay ray = cpuRay(x, y);
    const float step = args.stepSize, r = rayNoise(x, y, ray.dir);
    double depth = 0;
    for (float k = std::ceil(ray.near / step + r); k < std::ceil(ray.far / step + r); k += 1) {
      const float t = step * (k - r);
      const crtest::Vec3 p{ray.origin[0] + ray.dir[0] * t, ray.origin[1] + ray.dir[1] * t, ray.origin[2] + ray.dir[2] * t};
      depth += perPoint(p);
    }
    return float(1.0 - std::exp(-depth));
  }

  // The blocks whose aprons the last render found to hold what the march reads there.
  size_t apronsExact() {
    std::vector<uint32_t> words(grid.locations.size() * 4);
    std::string error;
    EXPECT_TRUE(velmoran::gpu::readBuffer(dev(), pass()->blockFlagsBuffer, 0, words.size() * 4, words.data(), error))
        << error;
    size_t exact = 0;
    for (size_t b = 0; b < grid.locations.size(); ++b) exact += words[4 * b + 3] == 1u;
    return exact;
  }

  crtest::VoxelFn voxels;
};

TEST_F(CustomRaymarchSparse, PointSamplesMatchACpuTrilinearOfTheVoxels) {
  // Debug view 3 samples the smoke at half a step past the ray's entry; the render box starts
  // the rays inside the ball.
  args.volumeMax = {48.f, 48.f, 30.f};
  args.debugMode = 3;
  const auto img = render();
  ASSERT_FALSE(img.empty());
  int covered = 0;
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 24; ++x) {
      CpuRay ray = cpuRay(x, y);
      float tn = ray.near;
      tn = std::max(tn, (args.volumeMax[2] - ray.origin[2]) / ray.dir[2]);
      const float t = tn + 0.5f * args.stepSize;
      const crtest::Vec3 p{ray.origin[0] + ray.dir[0] * t, ray.origin[1] + ray.dir[1] * t, ray.origin[2] + ray.dir[2] * t};
      const float expect = smokeTrilinear(p);
      if (expect > 0.f) ++covered;
      // Filtering hardware blends with limited weight precision.
      EXPECT_NEAR(px(img, x, y)[0], expect, 0.01f) << x << "," << y;
    }
  EXPECT_GT(covered, 100);
}

TEST_F(CustomRaymarchSparse, MarchAccumulatesTheLatticeSamplesOfEveryBlockOnTheRay) {
  lights = {light(3, 1.f, {0, 0, 0})};
  args.lights = lights;
  const auto img = render();
  ASSERT_FALSE(img.empty());
  writeRaymarchPng("sparse_march", img, 24, 24);
  int compared = 0;
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 24; ++x) {
      ASSERT_TRUE(cpuRay(x, y).hit);
      const float expect = cpuMarchAlpha(x, y, [&](float, float d) {
        return d > 0.001f ? double(args.absorption) * d * args.stepSize : 0.0;
      });
      if (expect > 0.05f) ++compared;
      EXPECT_NEAR(px(img, x, y)[3], expect, 0.01f + 0.02f * expect) << x << "," << y;
    }
  EXPECT_GT(compared, 100);
}

TEST_F(CustomRaymarchSparse, IndependentFireWithoutSmokeCoversByItsTemperature) {
  // A hot ball with no smoke: only fire independent of smoke shows, alpha from bbT x coverage.
  voxels = [](int x, int y, int z) {
    const float dx = float(x) + 0.5f - kBallCentre[0], dy = float(y) + 0.5f - kBallCentre[1],
                dz = float(z) + 0.5f - kBallCentre[2];
    const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
    return std::array<float, 4>{std::clamp((kBallRadius - r) * 0.25f, 0.f, 1.f) * 900.f, 0.f, 0.f, 0.f};
  };
  grid = crtest::buildGrid(crtest::ballBlocks(kBallCentre, kBallRadius, 6), voxels);
  crtest::GridResources hot;
  hot.upload(dev(), grid);
  hot.makeOutput(24, 24);
  hot.bind(args, grid);
  args.fireEnabled = 1;
  args.fireIndependent = true;
  args.ignitionTemperature = 300.f;
  args.fullGlowTemperature = 800.f;
  args.fireIntensity = 1.f;
  args.fireCoverage = 0.05f;
  EXPECT_EQ(crtest::renderOnce(*pass(), dev(), args), smoke::CustomRaymarchStatus::Recorded);
  std::string error;
  const auto img = hot.readOutput(error);
  ASSERT_FALSE(img.empty()) << error;
  writeRaymarchPng("sparse_fire", img, 24, 24);
  int lit = 0;
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 24; ++x) {
      // Each voxel's own bbT, blended: the fire of a sample comes from its voxels' fire.
      const float expect = cpuMarchAlphaAt(x, y, [&](crtest::Vec3 p) {
        const float bbT = blendVoxels(p, [](const std::array<float, 4>& v) {
          return std::clamp((v[0] - 300.f) / 500.f, 0.f, 1.f);
        });
        return double(bbT) * args.fireCoverage * args.stepSize;
      });
      const float* p = &img[(size_t(y) * 24 + x) * 4];
      EXPECT_NEAR(p[3], expect, 0.01f + 0.02f * expect) << x << "," << y;
      if (expect > 0.2f) {
        ++lit;
        EXPECT_GT(p[0], p[2]) << "fire glows warm at " << x << "," << y;
      }
    }
  EXPECT_GT(lit, 50);
}


TEST_F(CustomRaymarchSparse, MarchReadsEveryTapFromItsOwnBlockWhateverTheAprons) {
  // Samples by a block's edge or corner take their eight voxels from each block they touch, or
  // from the marched block's apron only where the apron holds just those: with every apron texel
  // overwritten the image is the same bit for bit (one unshadowed light, so nothing reads the
  // atlas filtered). The grid's aprons hold their voxels, so the first image reads them.
  lights = {light(3, 1.f, {0, 0, 0})};
  args.lights = lights;
  // A slanted view, so that rays cross faces of all three axes and pass many edges and corners.
  const crtest::Vec3 eye{84.f, 74.f, 94.f};
  crtest::Vec3 f{kBallCentre[0] - eye[0], kBallCentre[1] - eye[1], kBallCentre[2] - eye[2]};
  auto normalise = [](crtest::Vec3 v) {
    const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return crtest::Vec3{v[0] / n, v[1] / n, v[2] / n};
  };
  auto cross = [](crtest::Vec3 a, crtest::Vec3 b) {
    return crtest::Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  f = normalise(f);
  const crtest::Vec3 right = normalise(cross(f, {0.f, 1.f, 0.f}));
  crtest::pinhole(eye, right, cross(right, f), f, 0.3f, 24, 24, args);
  const std::vector<float> clean = render();
  ASSERT_FALSE(clean.empty());
  EXPECT_EQ(apronsExact(), grid.locations.size());
  int covered = 0;
  for (size_t i = 3; i < clean.size(); i += 4) covered += clean[i] > 0.05f;
  EXPECT_GT(covered, 100);

  std::vector<float> atlas = grid.atlas;
  const uint32_t side = crtest::kSlotStride;
  auto apron = [&](uint32_t c) { return c % side == 0 || c % side == side - 1; };
  for (uint32_t z = 0; z < grid.dim[2]; ++z)
    for (uint32_t y = 0; y < grid.dim[1]; ++y)
      for (uint32_t x = 0; x < grid.dim[0]; ++x)
        if (apron(x) || apron(y) || apron(z)) {
          float* t = &atlas[((size_t(z) * grid.dim[1] + y) * grid.dim[0] + x) * 4];
          t[0] = 3.f;
          t[3] = 4.f;
        }
  WGPUTexelCopyTextureInfo dst{};
  dst.texture = gpu.density;
  dst.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.bytesPerRow = grid.dim[0] * 16;
  layout.rowsPerImage = grid.dim[1];
  const WGPUExtent3D extent{grid.dim[0], grid.dim[1], grid.dim[2]};
  wgpuQueueWriteTexture(dev().queue, &dst, atlas.data(), atlas.size() * 4, &layout, &extent);
  const std::vector<float> poisoned = render();
  EXPECT_EQ(apronsExact(), 0u);
  ASSERT_EQ(poisoned.size(), clean.size());
  EXPECT_EQ(std::memcmp(poisoned.data(), clean.data(), clean.size() * sizeof(float)), 0);
}

TEST_F(CustomRaymarchSparse, ImagesAreTheSameBitForBitWithTheLocationMapOrTheTable) {
  // The ball's blocks leave the corners of their box empty: the map holds entries with no block.
  const auto header = smoke::customRaymarchLocationMapHeader(args.levelParams);
  ASSERT_EQ(header[0], 1u);
  ASSERT_LT(grid.locations.size(), size_t(header[1]) * header[2] * header[3]);
  lights = {light(0, 1.2f, {-0.6f, -0.3f, -0.74f}), light(2, 30.f, {40.f, 10.f, 30.f}), light(3, 0.2f, {0, 0, 0})};
  args.lights = lights;
  args.shadowSteps = 10;
  args.shadowDarkness = 1.f;
  // Temperature in the ball's outer shell, so that fire and smoke change within a block.
  voxels = [](int x, int y, int z) {
    const float dx = float(x) + 0.5f - kBallCentre[0], dy = float(y) + 0.5f - kBallCentre[1],
                dz = float(z) + 0.5f - kBallCentre[2];
    const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
    return std::array<float, 4>{std::clamp(r - 10.f, 0.f, 6.f) * 150.f, 0.f, 0.3f,
                                std::clamp((kBallRadius - r) * 0.2f, 0.f, 1.f)};
  };
  grid = crtest::buildGrid(crtest::ballBlocks(kBallCentre, kBallRadius, 6), voxels);
  gpu.upload(dev(), grid);
  gpu.bind(args, grid);
  struct Case {
    const char* name;
    int engine, fire, debug;
  };
  const Case cases[] = {
      {"march, three lights", 0, 0, 0},
      {"march, fire with smoke", 0, 1, 0},
      {"march, independent fire", 0, 2, 0},
      {"path tracer, fire", 1, 1, 0},
      {"point samples", 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    args.renderEngine = c.engine;
    args.samplesPerPixel = 2;
    args.maxBounces = 2;
    args.debugMode = c.debug;
    args.fireEnabled = c.fire != 0;
    args.fireIndependent = c.fire == 2;
    args.ignitionTemperature = 200.f;
    args.fullGlowTemperature = 800.f;
    args.fireIntensity = 2.f;
    args.fireCoverage = 0.5f;
    expectTheSameBitsEitherWay(args.locationMap);
  }
}

TEST_F(CustomRaymarchSparse, ImagesAreTheSameBitForBitWhetherInertCellsArePassedOverOrNot) {
  // A dense core inside a shell of smoke too faint to be active, with heat rising through the
  // shell and beyond it: cells without smoke, with faint smoke, cold and hot.
  voxels = [](int x, int y, int z) {
    const float dx = float(x) + 0.5f - kBallCentre[0], dy = float(y) + 0.5f - kBallCentre[1],
                dz = float(z) + 0.5f - kBallCentre[2];
    const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float smoke = r < 11.f ? 0.6f : r < 15.f ? 3e-4f : 0.f;
    return std::array<float, 4>{std::clamp(r - 8.f, 0.f, 8.f) * 100.f, 0.f, 0.f, smoke};
  };
  grid = crtest::buildGrid(crtest::ballBlocks(kBallCentre, kBallRadius, 6), voxels);
  gpu.upload(dev(), grid);
  gpu.bind(args, grid);
  // Seen from above and aside, so that rays leave cells through every kind of face.
  const float yaw = 0.6f, pitch = 0.45f;
  const crtest::Vec3 flat{-std::sin(yaw), 0.f, -std::cos(yaw)};
  const crtest::Vec3 right{std::cos(yaw), 0.f, -std::sin(yaw)};
  const crtest::Vec3 forward{flat[0] * std::cos(pitch), -std::sin(pitch), flat[2] * std::cos(pitch)};
  const crtest::Vec3 up{flat[0] * std::sin(pitch), std::cos(pitch), flat[2] * std::sin(pitch)};
  const crtest::Vec3 eye{kBallCentre[0] - 70.f * forward[0], kBallCentre[1] - 70.f * forward[1],
                         kBallCentre[2] - 70.f * forward[2]};
  crtest::pinhole(eye, right, up, forward, 0.3f, 24, 24, args);
  args.stepSize = 0.2f;
  lights = {light(0, 1.2f, {-0.6f, -0.3f, -0.74f}), light(2, 30.f, {40.f, 10.f, 30.f})};
  args.lights = lights;
  args.shadowSteps = 6;
  args.shadowDarkness = 1.f;
  args.fullGlowTemperature = 800.f;
  args.fireIntensity = 2.f;
  args.fireCoverage = 0.5f;
  struct Case {
    const char* name;
    int fire;  // 0 none, 1 with smoke, 2 independent of it
    float ignition, noise;
  };
  const Case cases[] = {
      {"smoke", 0, 200.f, 0.f},
      {"smoke with volume noise", 0, 200.f, 0.5f},
      {"fire with smoke", 1, 200.f, 0.f},
      {"independent fire", 2, 200.f, 0.f},
      {"independent fire glowing when cold", 2, -100.f, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    args.fireEnabled = c.fire != 0;
    args.fireIndependent = c.fire == 2;
    args.ignitionTemperature = c.ignition;
    args.volNoise = {c.noise, 0.3f, 2.f, 0.f};
    expectTheSameBitsEitherWay(args.passInertCells);
  }
}

}  // namespace
