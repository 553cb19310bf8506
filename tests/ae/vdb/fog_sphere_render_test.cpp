// A smooth fog sphere in a volume file, fed to an emitter slot and rendered by the engine as a
// user sees it: its shading and its rim are smooth. The file's voxels (about 7.8 px) do not line
// up with the simulation's cells (10 px), as is usual; a read of the nearest voxel skips one now
// and then, which draws a lattice of lighter and darker seams and a stair-stepped rim.
#include "tests/support/ae/engine_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "src/ae/scene/lights_fetch.h"
#include "src/ae/scene/vdb_feed.h"
#include "tests/support/nvdb_writer.h"
#include "tests/support/scratch_folder.h"

namespace {

using enginetest::EngineTest;

constexpr int kSide = 64;  // voxels across the file's sphere
constexpr uint32_t kW = 192;
constexpr uint32_t kH = 108;

// Density 1 at the centre falling smoothly to 0 at the sphere's surface, `shift` voxels along x.
nvdbw::GridSpec fogSphere(int shift = 0, int side = kSide) {
  nvdbw::GridSpec spec;
  const float c = 0.5f * float(side - 1);
  for (int z = 0; z < side; ++z)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const float r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c)) / (0.5f * side);
        const float d = std::clamp(1.0f - r, 0.0f, 1.0f);
        if (d > 0.0f) spec.voxels.push_back({x + shift, y, z, d * d * (3.0f - 2.0f * d)});
      }
  return spec;
}

struct Image {
  std::vector<float> rgba;
  float lum(int x, int y) const {
    const float* p = &rgba[4 * (size_t(y) * kW + size_t(x))];
    return (p[0] + p[1] + p[2]) / 3.0f;
  }
  float alpha(int x, int y) const { return rgba[4 * (size_t(y) * kW + size_t(x)) + 3]; }
  bool opaque(int x, int y) const { return alpha(x, y) > 0.99f; }
};

// The mean step of brightness from each column to the next (or row, `across` false) over the
// pixels where the volume is opaque on both; only lines with at least half the most pixels.
std::vector<float> meanSteps(const Image& im, bool across) {
  const int n = across ? int(kW) : int(kH), m = across ? int(kH) : int(kW);
  std::vector<float> sums(size_t(n - 1), 0.0f);
  std::vector<int> counts(size_t(n - 1), 0);
  for (int i = 0; i + 1 < n; ++i)
    for (int j = 0; j < m; ++j) {
      const int x0 = across ? i : j, y0 = across ? j : i, x1 = across ? i + 1 : j, y1 = across ? j : i + 1;
      if (!im.opaque(x0, y0) || !im.opaque(x1, y1)) continue;
      sums[size_t(i)] += im.lum(x1, y1) - im.lum(x0, y0);
      counts[size_t(i)]++;
    }
  const int most = *std::max_element(counts.begin(), counts.end());
  std::vector<float> steps;
  for (size_t i = 0; i < sums.size(); ++i)
    if (2 * counts[i] >= most && most > 0) steps.push_back(sums[i] / float(counts[i]));
  return steps;
}

// How far a line's step stands out from the median of the seven around it, as a fraction of
// the largest step.
float largestStepOut(const std::vector<float>& steps) {
  float largest = 0.0f, out = 0.0f;
  for (float s : steps) largest = std::max(largest, std::fabs(s));
  for (size_t i = 3; i + 3 < steps.size(); ++i) {
    std::vector<float> window(steps.begin() + long(i) - 3, steps.begin() + long(i) + 4);
    std::nth_element(window.begin(), window.begin() + 3, window.end());
    out = std::max(out, std::fabs(steps[i] - window[3]));
  }
  return largest > 0.0f ? out / largest : 1.0f;
}

// Where the alpha first reaches 0.5 along line i, from the side `side` (0 left, 1 right, 2 top,
// 3 bottom), to a fraction of a pixel.
std::optional<float> rimAt(const Image& im, int side, int i) {
  const bool rows = side < 2;
  const int m = rows ? int(kW) : int(kH);
  const auto a = [&](int j) {
    const int k = side % 2 == 0 ? j : m - 1 - j;
    return rows ? im.alpha(k, i) : im.alpha(i, k);
  };
  for (int j = 0; j + 1 < m; ++j)
    if (a(j) < 0.5f && a(j + 1) >= 0.5f) return float(j) + (0.5f - a(j)) / (a(j + 1) - a(j));
  return std::nullopt;
}

// The largest bend of the rim of one side (second difference, pixels) over the middle half of
// the lines that cross the volume: a stair step bends it by about a pixel, a circle hardly.
float largestRimBend(const Image& im, int side) {
  const int n = side < 2 ? int(kH) : int(kW);
  std::vector<int> lines;
  for (int i = 0; i < n; ++i)
    if (rimAt(im, side, i)) lines.push_back(i);
  if (lines.size() < 8) return 1e9f;
  const int lo = lines.front() + int(lines.size()) / 4, hi = lines.back() - int(lines.size()) / 4;
  float bend = 0.0f;
  for (int i = lo + 1; i < hi; ++i) {
    const auto a = rimAt(im, side, i - 1), b = rimAt(im, side, i), c = rimAt(im, side, i + 1);
    if (!a || !b || !c) return 1e9f;
    bend = std::max(bend, std::fabs(*a - 2.0f * *b + *c));
  }
  return bend;
}

class FogSphereRender : public EngineTest {
 protected:
  // Emitter 1 reads the volume file (or the series it begins) at the composition's centre.
  smoke::SmokeParams volumeRecord(const std::string& path) {
    smoke::SmokeParams record = enginetest::defaultRecord();
    smoke::SmokeParams::EmitterSlot& slot = record.emitters[0];
    slot.enabled = 1;
    slot.type = 5;
    slot.position[0] = 960.0f;
    slot.position[1] = 540.0f;
    slot.position[2] = 0.0f;
    std::strncpy(slot.vdbPath, path.c_str(), sizeof slot.vdbPath - 1);
    return record;
  }

  // Feeds the slot for the frame and renders it; at the default view the camera frames the 500 px
  // volume about 85 px across.
  Image renderFrame(const smoke::SmokeParams& record, int frame, float fovY = 0.3f) {
    smoke::feedVdbSlot(*session, record.emitters[0], 0, frame);
    EXPECT_TRUE(session->vdbs[0].active);
    session->skipCatchUp = true;  // as the frame render sets it for pure volume playback
    CamData c = enginetest::compositionCamera();
    c.fovY = fovY;
    const smoke::FlowCamera cam = smoke::buildFlowCamera(c, kW, kH, 1.0f, 20000.0f);
    const std::vector<smoke::GpuLight> lights = smoke::buildManualLights(
        record.lightDirection, record.lightIntensity, record.lightColor, record.ambientIntensity, record.ambientColor);
    WGPUTexture texture = renderView(params(record), cam, kW, kH, frame, 1, lights);
    EXPECT_NE(texture, nullptr);
    return texture != nullptr ? Image{pixels(texture)} : Image{};
  }

  // No column or row of the volume steps out from its neighbours; the rim has no stair steps on
  // the sides given.
  static void expectSmooth(const Image& image, std::initializer_list<int> roundSides) {
    ASSERT_EQ(image.rgba.size(), size_t(4) * kW * kH);
    int opaque = 0;
    for (int y = 0; y < int(kH); ++y)
      for (int x = 0; x < int(kW); ++x) opaque += image.opaque(x, y) ? 1 : 0;
    ASSERT_GT(opaque, 4000) << "the volume is drawn, 85 px across or more";
    EXPECT_LT(largestStepOut(meanSteps(image, true)), 0.5f) << "a column steps out from its neighbours";
    EXPECT_LT(largestStepOut(meanSteps(image, false)), 0.5f) << "a row steps out from its neighbours";
    for (int side : roundSides) EXPECT_LT(largestRimBend(image, side), 0.25f) << "stair steps on side " << side;
  }
};

TEST_F(FogSphereRender, FogSphereFromAFileRendersWithoutSeamsOrAStairSteppedRim) {
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  nvdbw::writeFile(dir / "fog.nvdb", nvdbw::segment({nvdbw::fileGrid(fogSphere())}));
  expectSmooth(renderFrame(volumeRecord((dir / "fog.nvdb").string()), 3), {0, 1, 2, 3});
}

// A series of 32-voxel spheres, each file's 3 voxels along x from the one before, stepped frame
// after frame on one session (as frames are where the volume shares the grid with emitters that
// simulate) and framed closer: where a new file's sphere has left the
// smoke of the files before, the two meet without a seam. A hard seam there followed the new
// file's voxels, and the shadows drew it as a staircase of rectangles with streaks.
TEST_F(FogSphereRender, AVolumeThatMovesFromFileToFileRendersAsSmoothAsAStillOne) {
  constexpr float kMovingView = 0.27f;
  testsupport::ScratchFolder dir{"velmoran_vdb"};
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "fog_%04d.nvdb", i + 1);
    nvdbw::writeFile(dir / name, nvdbw::segment({nvdbw::fileGrid(fogSphere(3 * i, 32))}));
  }
  const smoke::SmokeParams record = volumeRecord((dir / "fog_0001.nvdb").string());
  // Frames 0 and 1 hold the first file; frames 2 and 3 move to the next ones.
  for (int frame = 0; frame < 3; ++frame) renderFrame(record, frame, kMovingView);
  ASSERT_FALSE(HasFailure());
  // The leading side and the top and bottom stay round; behind, the earlier files' smoke stays.
  expectSmooth(renderFrame(record, 3, kMovingView), {1, 2, 3});
}

}  // namespace
