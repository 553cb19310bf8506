// The block summary that lets the march pass over blocks whose samples cannot change a pixel and
// skip fetches in blocks holding zeros: its maxima against a CPU evaluation, and images with and
// without it identical bit for bit.
#include <algorithm>
#include <array>
#include <cstring>

#include "src/ae/raymarch/custom_raymarch.h"
#include "tests/ae/raymarch/custom_raymarch_fixture.h"

namespace {

// 4 x 4 x 4 blocks of 8^3, all allocated, mostly empty: a small ball of smoke, one smoke voxel
// on a block's face (its neighbour reaches it only through the shell), one voxel holding only
// temperature, a faint haze of smoke and one of heat that stay below what a pixel shows at the
// default density, and smoke in the apron of an edge block where no neighbour is (stale atlas
// data that a filtered sample still reads).
constexpr int kBlocks = 4;

std::array<float, 4> contents(int x, int y, int z) {
  const float dx = float(x) + 0.5f - 10.f, dy = float(y) + 0.5f - 10.f, dz = float(z) + 0.5f - 12.f;
  const float s = std::clamp((4.f - std::sqrt(dx * dx + dy * dy + dz * dz)) * 0.5f, 0.f, 1.f);
  if (s > 0.f) return {0.3f, 0.f, 0.2f * s, s};
  if (x == 24 && y == 20 && z == 20) return {0.f, 0.f, 0.f, 0.8f};
  if (x == 5 && y == 28 && z == 5) return {0.9f, 0.f, 0.f, 0.f};
  if (x >= 8 && x < 16 && y >= 16 && y < 24) return {0.f, 0.f, 0.f, 2e-5f};  // smoke haze
  if (x >= 16 && x < 24 && y < 8) return {1e-3f, 0.f, 0.f, 0.f};            // heat haze
  return {0.f, 0.f, 0.f, 0.f};
}

class CustomRaymarchSummary : public CustomRaymarchTest {
 protected:
  void SetUp() override {
    CustomRaymarchTest::SetUp();
    std::vector<std::array<int, 4>> blocks;
    for (int z = 0; z < kBlocks; ++z)
      for (int y = 0; y < kBlocks; ++y)
        for (int x = 0; x < kBlocks; ++x) blocks.push_back({x, y, z, 0});
    grid = crtest::buildGrid(blocks, contents);
    // The stale apron: block (0, 2, 2) holds smoke at its x = -1 apron texel.
    staleBlock = blockAt({0, 2, 2});
    atlasTexel(staleBlock, {-1, 3, 3})[3] = 0.7f;
    gpu.upload(dev(), grid);
    gpu.makeOutput(40, 40);
    args = {};
    crtest::pinhole({13.f, 15.f, 70.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, -1.f}, 0.45f, 40, 40, args);
    crtest::unitWorld(args, 32.f);
    args.stepSize = 0.5f;
    args.absorption = 2.f;
    args.exposure = 1.f;
    args.shadowSteps = 12;
    args.shadowDarkness = 1.f;
    for (auto& c : args.emMid) c = {0.8f, 0.7f, 0.6f};
    lights = {light(0, 1.5f, {-0.7f, -0.2f, -0.68f}), light(2, 40.f, {30.f, 4.f, 20.f}), light(3, 0.2f, {0, 0, 0})};
    args.lights = lights;
    gpu.bind(args, grid);
  }

  uint32_t blockAt(std::array<int, 3> l) const {
    for (uint32_t b = 0; b < grid.locations.size(); ++b)
      if (grid.locations[b][0] == l[0] && grid.locations[b][1] == l[1] && grid.locations[b][2] == l[2]) return b;
    return ~0u;
  }

  // The atlas texel of a block's local cell (-1 to 8 per axis: the apron included).
  float* atlasTexel(uint32_t b, std::array<int, 3> q) {
    const size_t x = (b % crtest::kSlotsPerRow) * crtest::kSlotStride + size_t(q[0] + 1);
    const size_t y = (b / crtest::kSlotsPerRow) * crtest::kSlotStride + size_t(q[1] + 1);
    return &grid.atlas[((size_t(q[2] + 1) * grid.dim[1] + y) * grid.dim[0] + x) * 4];
  }

  // What the summary must say of a block: the largest |smoke|, |temperature| and |emitter index|
  // over its texels with their apron and over the voxels of its neighbours that border it.
  std::array<float, 3> expectedMaxima(uint32_t b) {
    const auto& l = grid.locations[b];
    const int d = int(crtest::kBlockDim);
    std::array<float, 3> m{0.f, 0.f, 0.f};
    auto add = [&](const float* t) {
      m = {std::max(m[0], std::fabs(t[3])), std::max(m[1], std::fabs(t[0])), std::max(m[2], std::fabs(t[2]))};
    };
    for (int z = -1; z <= d; ++z)
      for (int y = -1; y <= d; ++y)
        for (int x = -1; x <= d; ++x) {
          add(atlasTexel(b, {x, y, z}));
          const int v[3] = {l[0] * d + x, l[1] * d + y, l[2] * d + z};
          const bool inGrid = v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && v[0] < kBlocks * d && v[1] < kBlocks * d &&
                              v[2] < kBlocks * d;
          if (inGrid) add(contents(v[0], v[1], v[2]).data());
        }
    return m;
  }

  std::vector<uint32_t> summaryWords() {
    std::vector<uint32_t> words(grid.locations.size() * 4);
    std::string error;
    EXPECT_TRUE(velmoran::gpu::readBuffer(dev(), pass()->blockFlagsBuffer, 0, words.size() * 4, words.data(), error))
        << error;
    return words;
  }

  // Renders with and without the summary; the two must agree in every bit.
  std::vector<float> renderBothWays() {
    args.skipEmptyBlocks = false;
    const std::vector<float> every = render();
    args.skipEmptyBlocks = true;
    const std::vector<float> skipping = render();
    EXPECT_EQ(every.size(), skipping.size());
    if (every.size() == skipping.size()) {
      size_t differing = 0;
      for (size_t i = 0; i < every.size(); ++i) differing += std::memcmp(&every[i], &skipping[i], sizeof(float)) != 0;
      EXPECT_EQ(differing, 0u);
    }
    return skipping;
  }

  uint32_t staleBlock = 0;
};

TEST_F(CustomRaymarchSummary, MaximaCoverEverythingASampleInTheBlockCanReach) {
  render();
  const std::vector<uint32_t> words = summaryWords();
  ASSERT_EQ(words.size(), grid.locations.size() * 4);
  auto got = [&](uint32_t b, int i) {
    float f;
    std::memcpy(&f, &words[4 * b + size_t(i)], 4);
    return f;
  };
  size_t empty = 0;
  for (uint32_t b = 0; b < grid.locations.size(); ++b) {
    const auto want = expectedMaxima(b);
    SCOPED_TRACE(testing::Message() << "block " << grid.locations[b][0] << "," << grid.locations[b][1] << ","
                                    << grid.locations[b][2]);
    EXPECT_EQ(got(b, 0), want[0]);
    EXPECT_EQ(got(b, 1), want[1]);
    EXPECT_EQ(got(b, 2), want[2]);
    empty += want[0] == 0.f && want[1] == 0.f && want[2] == 0.f;
  }
  EXPECT_GE(empty, 8u) << "blocks holding nothing";
  // The blocks that only a shell voxel, a lone temperature or a stale apron reaches.
  EXPECT_EQ(got(blockAt({2, 2, 2}), 0), 0.8f);
  EXPECT_EQ(got(blockAt({0, 3, 0}), 1), 0.9f);
  EXPECT_EQ(got(staleBlock, 0), 0.7f);
}

TEST_F(CustomRaymarchSummary, ApronCheckFindsTheBlocksWhoseApronsHoldWhatTheMarchReads) {
  // The march reads a voxel outside the grid as 0; the heat haze and the stale texel put other
  // values into some aprons at the grid's edge.
  render();
  const std::vector<uint32_t> words = summaryWords();
  ASSERT_EQ(words.size(), grid.locations.size() * 4);
  const int d = int(crtest::kBlockDim);
  size_t exact = 0;
  for (uint32_t b = 0; b < grid.locations.size(); ++b) {
    const auto& l = grid.locations[b];
    bool same = true;
    for (int z = -1; z <= d; ++z)
      for (int y = -1; y <= d; ++y)
        for (int x = -1; x <= d; ++x) {
          if (x >= 0 && y >= 0 && z >= 0 && x < d && y < d && z < d) continue;
          const int v[3] = {l[0] * d + x, l[1] * d + y, l[2] * d + z};
          const bool inGrid = std::min({v[0], v[1], v[2]}) >= 0 && std::max({v[0], v[1], v[2]}) < kBlocks * d;
          const std::array<float, 4> read = inGrid ? contents(v[0], v[1], v[2]) : std::array<float, 4>{};
          same = same && std::memcmp(atlasTexel(b, {x, y, z}), read.data(), sizeof read) == 0;
        }
    SCOPED_TRACE(testing::Message() << "block " << l[0] << "," << l[1] << "," << l[2]);
    EXPECT_EQ(words[4 * b + 3], same ? 1u : 0u);
    exact += same;
  }
  EXPECT_EQ(words[4 * staleBlock + 3], 0u);
  EXPECT_GE(exact, 16u) << "blocks inside the grid, away from the stale texel";
  EXPECT_LT(exact, grid.locations.size() - 1) << "the heat haze reaches past the grid";
}

TEST_F(CustomRaymarchSummary, ImagesAreTheSameBitForBitWithAndWithoutTheSummary) {
  struct Case {
    const char* name;
    int engine;
    int fire;  // 0 off, 1 with smoke, 2 independent
    float ignition;
    float densityMultiplier;
    float noise;  // volume noise amplitude
  };
  const Case cases[] = {
      {"march, shadows", 0, 0, 0.f, 1.f, 0.f},
      {"march, haze made visible by the density", 0, 0, 0.f, 80.f, 0.f},
      {"march, haze made visible by the noise", 0, 0, 0.f, 20.f, 3.f},
      {"march, fire with smoke", 0, 1, 0.1f, 1.f, 0.f},
      {"march, independent fire above the heat haze", 0, 2, 0.1f, 1.f, 0.f},
      {"march, independent fire igniting the heat haze", 0, 2, 0.0005f, 1.f, 0.f},
      {"march, independent fire glowing at zero", 0, 2, -0.5f, 1.f, 0.f},
      {"path tracer", 1, 0, 0.f, 1.f, 0.f},
      {"path tracer, fire", 1, 1, -0.5f, 1.f, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    args.renderEngine = c.engine;
    args.samplesPerPixel = 2;
    args.maxBounces = 2;
    args.fireEnabled = c.fire != 0;
    args.fireIndependent = c.fire == 2;
    args.fireCoverage = 1.f;
    args.ignitionTemperature = c.ignition;
    args.fullGlowTemperature = 1.f;
    args.fireIntensity = 3.f;
    args.densityMultiplier = c.densityMultiplier;
    args.volNoise = {c.noise, 0.3f, 2.f, 0.f};
    const std::vector<float> img = renderBothWays();
    float alpha = 0.f;
    for (size_t i = 3; i < img.size(); i += 4) alpha = std::max(alpha, img[i]);
    EXPECT_GT(alpha, 0.05f) << "something was rendered";
  }
}

}  // namespace
