#include "src/ae/scene/mesh_overlay.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "src/ae/scene/overlay_target.h"
#include "tests/ae/scene/preview_buffer.h"
#include "tests/ae/scene/preview_support.h"
#include "tests/support/output_capture.h"

namespace {

using scene_test::Argb;
using scene_test::kIdentity;
using scene_test::PreviewBuffer;

const PF_PixelFormat kFormats[] = {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128};
constexpr float kGrey[3] = {0.8f, 0.82f, 0.88f};
constexpr float kBlue[3] = {0.25f, 0.55f, 1.0f};

// Shade of a face turned straight to the viewer: 0.15 + 0.7·|n·L| + 0.3·|n·H|^32 with n = +z.
float facingShade() { return std::min(0.15f + 0.7f * 0.94072086f + 0.3f * std::pow(0.9850688f, 32.0f), 1.0f); }

TEST(OverlayBlend, ChannelsFollowEachDepthsFullScale) {
  // Stored integers after one blend: black at 0.85 over a 16-bit pixel of 32768 everywhere, and
  // 8-bit results truncated toward zero.
  struct Case {
    PF_PixelFormat format;
    Argb background;
    Argb colourAlpha;  // red, green, blue, alpha
    std::array<int, 4> stored;
  };
  const Case cases[] = {{PF_PixelFormat_ARGB64, {1, 1, 1, 1}, {0, 0, 0, 0.85f}, {32768, 4915, 4915, 4915}},
                        {PF_PixelFormat_ARGB32, {0, 0, 0, 0}, {1.0f, 0.5f, 0.25f, 0.5f}, {127, 127, 63, 31}}};
  smoke::overlay::Target t;
  for (const Case& c : cases) {
    PreviewBuffer buf(2, 1, c.format, c.background);
    ASSERT_TRUE(smoke::overlay::makeTarget(&buf.world, c.format, t));
    t.blend(0, 0, c.colourAlpha[0], c.colourAlpha[1], c.colourAlpha[2], c.colourAlpha[3]);
    const float full = c.format == PF_PixelFormat_ARGB64 ? 32768.0f : 255.0f;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(int(std::lround(buf.get(0, 0)[k] * full)), c.stored[k]) << k;
  }

  // Float is stored unclamped; alpha above 1 counts as 1.
  PreviewBuffer flt(1, 1, PF_PixelFormat_ARGB128, {0.5f, 2.0f, 0.0f, 0.0f});
  ASSERT_TRUE(smoke::overlay::makeTarget(&flt.world, PF_PixelFormat_ARGB128, t));
  t.blend(0, 0, 3.0f, 0.0f, 0.0f, 0.5f);
  EXPECT_FLOAT_EQ(flt.get(0, 0)[0], 0.75f);
  EXPECT_FLOAT_EQ(flt.get(0, 0)[1], 2.5f);
  t.blend(0, 0, 0.0f, 1.0f, 0.0f, 7.0f);
  EXPECT_FLOAT_EQ(flt.get(0, 0)[0], 1.0f);
  EXPECT_FLOAT_EQ(flt.get(0, 0)[2], 1.0f);

  // Outside the buffer or at no alpha nothing is written.
  const Argb before = flt.get(0, 0);
  for (const auto& [x, y, a] : std::vector<std::tuple<int, int, float>>{{-1, 0, 1}, {0, -1, 1}, {1, 0, 1}, {0, 1, 1},
                                                                        {0, 0, 0}, {0, 0, -1}})
    t.blend(x, y, 0.3f, 0.3f, 0.3f, a);
  EXPECT_EQ(flt.get(0, 0), before);
  EXPECT_TRUE(flt.guardsIntact());
}

// The golden image of the triangle (2.25,2.25) (8.25,2.25) (2.25,8.25) on a 12 x 10 buffer with the
// screen equal to world x, y (quarter-pixel corners keep clear of ties in the projection's rounding). s: covered by the raster; l: one edge pixel; two digits: edges that meet there.
// Shaded and edge pixels combine: A = shaded + one edge, B = shaded + two edges, M = two edges.
const std::vector<float> kGoldenTriangle = {2.25f, 2.25f, 0, 8.25f, 2.25f, 0, 2.25f, 8.25f, 0};
const char* const kTriangleGolden[10] = {
    "............",  //
    "............",  //
    "..BAAAAAM...",  //
    "..AssssL....",  //
    "..AsssL.....",  //
    "..AssL......",  //
    "..AsL.......",  //
    "..AL........",  //
    "..M.........",  //
    "............",  //
};

// What a golden class becomes in a mode: shaded coats and edge coats, in drawing order.
void coatsOf(char cls, int mode, int& shaded, int& edges) {
  shaded = (cls == 's' || cls == 'A' || cls == 'B') ? 1 : 0;
  edges = cls == 'A' || cls == 'L' ? 1 : cls == 'B' || cls == 'M' ? 2 : 0;
  if (mode == smoke::kMeshDisplayWire) shaded = 0;
  if (mode == smoke::kMeshDisplayShaded) edges = 0;
}

TEST(MeshOverlay, TriangleMatchesGoldenInEveryDepthAndMode) {
  const std::vector<float> positions = kGoldenTriangle;
  const std::vector<int32_t> indices = {0, 1, 2};
  const CamData cam = scene_test::orthoCamera(12, 10);
  const float shade = facingShade();
  for (PF_PixelFormat format : kFormats)
    for (int mode : {smoke::kMeshDisplayWire, smoke::kMeshDisplayShaded, smoke::kMeshDisplayShadedWire}) {
      SCOPED_TRACE("format " + std::to_string(format) + " mode " + std::to_string(mode));
      PreviewBuffer buf(12, 10, format);
      const PreviewBuffer background(12, 10, format);
      smoke::drawMeshOverlay(&buf.world, format, cam, 12, 10, positions, indices, kIdentity, kGrey[0], kGrey[1],
                             kGrey[2], mode);
      const float line[3] = {mode == smoke::kMeshDisplayWire ? kGrey[0] : 0.0f,
                             mode == smoke::kMeshDisplayWire ? kGrey[1] : 1.0f,
                             mode == smoke::kMeshDisplayWire ? kGrey[2] : 0.0f};
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
          int shaded = 0, edges = 0;
          coatsOf(kTriangleGolden[y][x], mode, shaded, edges);
          Argb want = background.get(x, y);
          if (shaded) want = buf.blended(want, kGrey[0] * shade, kGrey[1] * shade, kGrey[2] * shade, 0.85f);
          for (int e = 0; e < edges; ++e) want = buf.blended(want, line[0], line[1], line[2], 0.9f);
          scene_test::expectPixel(buf, x, y, want, "golden");
        }
      EXPECT_TRUE(buf.guardsIntact());
    }
}

TEST(MeshOverlay, NothingIsDrawnWithoutMeshModeOrBuffer) {
  const std::vector<float> positions = kGoldenTriangle;
  const std::vector<int32_t> indices = {0, 1, 2};
  const CamData cam = scene_test::orthoCamera(12, 10);
  PreviewBuffer buf(12, 10, PF_PixelFormat_ARGB32);
  const PreviewBuffer untouched(12, 10, PF_PixelFormat_ARGB32);
  smoke::drawMeshOverlay(&buf.world, PF_PixelFormat_ARGB32, cam, 12, 10, positions, indices, kIdentity, 1, 1, 1,
                         smoke::kMeshDisplayOff);
  smoke::drawMeshOverlay(&buf.world, PF_PixelFormat_ARGB32, cam, 12, 10, {}, indices, kIdentity, 1, 1, 1, 3);
  smoke::drawMeshOverlay(&buf.world, PF_PixelFormat_ARGB32, cam, 12, 10, positions, {}, kIdentity, 1, 1, 1, 3);
  smoke::drawMeshOverlay(&buf.world, PF_PixelFormat_ARGB32, cam, 12, 10, positions, {0, 1, 3}, kIdentity, 1, 1, 1, 3);
  smoke::drawMeshOverlay(nullptr, PF_PixelFormat_ARGB32, cam, 12, 10, positions, indices, kIdentity, 1, 1, 1, 3);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(buf.get(x, y), untouched.get(x, y));
}

TEST(MeshOverlay, CompositionPixelsScaleToTheBuffer) {
  // A half-resolution buffer: the composition triangle at twice the golden one's size lands on it.
  PreviewBuffer half(12, 10, PF_PixelFormat_ARGB128);
  PreviewBuffer full(12, 10, PF_PixelFormat_ARGB128);
  smoke::drawMeshOverlay(&half.world, PF_PixelFormat_ARGB128, scene_test::orthoCamera(24, 20), 24, 20,
                         {4.5f, 4.5f, 0, 16.5f, 4.5f, 0, 4.5f, 16.5f, 0}, {0, 1, 2}, kIdentity, 1, 0, 0, 3);
  smoke::drawMeshOverlay(&full.world, PF_PixelFormat_ARGB128, scene_test::orthoCamera(12, 10), 12, 10,
                         kGoldenTriangle, {0, 1, 2}, kIdentity, 1, 0, 0, 3);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(half.get(x, y), full.get(x, y)) << x << "," << y;
}

// A front square at depth 0 and a triangle behind it whose right part sticks out.
TEST(MeshOverlay, LinesBehindTheMeshAreHiddenWithinTheTolerance) {
  for (const auto& [backDepth, hidden] : std::vector<std::pair<float, bool>>{{50.0f, true}, {0.3f, false}}) {
    for (int mode : {smoke::kMeshDisplayWire, smoke::kMeshDisplayShadedWire}) {
      SCOPED_TRACE("back depth " + std::to_string(backDepth) + " mode " + std::to_string(mode));
      const std::vector<float> positions = {0.25f, 0.25f, 0, 10.25f, 0.25f, 0, 10.25f, 20.25f, 0, 0.25f, 20.25f, 0,
                                            4.25f, 6.25f, backDepth, 18.25f, 6.25f, backDepth, 4.25f, 12.25f, backDepth};
      const std::vector<int32_t> indices = {0, 1, 2, 0, 2, 3, 4, 5, 6};
      PreviewBuffer buf(20, 20, PF_PixelFormat_ARGB128, {0, 0, 0, 0});
      smoke::drawMeshOverlay(&buf.world, PF_PixelFormat_ARGB128, scene_test::orthoCamera(20, 20), 20, 20, positions,
                             indices, kIdentity, kBlue[0], kBlue[1], kBlue[2], mode);
      // Its top edge at y = 6: x = 15 lies outside the square, x = 6 behind it.
      // Alpha over a transparent buffer: shaded faces leave 0.85, an edge over them 0.985.
      const float face = mode == smoke::kMeshDisplayWire ? 0.0f : 0.85f;
      const float edge = face + (1.0f - face) * 0.9f;
      EXPECT_NEAR(buf.get(15, 6)[0], edge, 1e-5f);
      EXPECT_NEAR(buf.get(6, 6)[0], hidden ? face : edge, 1e-5f);
    }
  }
}

TEST(MeshOverlay, DegenerateAndOversizedTrianglesKeepOnlyTheirEdges) {
  // A zero-area sliver along y = 3.
  for (int mode : {smoke::kMeshDisplayShaded, smoke::kMeshDisplayWire}) {
    PreviewBuffer buf(12, 8, PF_PixelFormat_ARGB128, {0, 0, 0, 0});
    smoke::drawMeshOverlay(&buf.world, PF_PixelFormat_ARGB128, scene_test::orthoCamera(12, 8), 12, 8,
                           {1.25f, 3.25f, 0, 6.25f, 3.25f, 0, 10.25f, 3.25f, 0}, {0, 1, 2}, kIdentity, 1, 1, 1, mode);
    EXPECT_FLOAT_EQ(buf.get(5, 3)[0], mode == smoke::kMeshDisplayWire ? 1.0f - 0.1f * 0.1f : 0.0f) << mode;
  }
  // Columns 0 to 4050 exceed the 4000-pixel box limit; columns 0 to 3990 do not.
  for (const auto& [right, shaded] : std::vector<std::pair<float, bool>>{{4050.5f, false}, {3990.5f, true}}) {
    PreviewBuffer buf(4100, 4, PF_PixelFormat_ARGB32, {0, 0, 0, 0});
    smoke::drawMeshOverlay(&buf.world, PF_PixelFormat_ARGB32, scene_test::orthoCamera(4100, 4), 4100, 4,
                           {0.25f, 0.25f, 0, right, 0.25f, 0, 0.25f, 4.25f, 0}, {0, 1, 2}, kIdentity, 1, 1, 1, 3);
    const Argb top = buf.get(1000, 0);  // on the top edge, pure green over the face if shaded
    EXPECT_NEAR(top[2], shaded ? 0.9f + 0.1f * 0.85f * facingShade() : 0.9f, 2.0f / 255) << right;
    EXPECT_EQ(top[1] > 0.0f, shaded) << right;
    EXPECT_EQ(buf.get(10, 1)[0] > 0.0f, shaded) << right;
  }
}

TEST(MeshOverlay, VerticesBehindTheCameraDropTheirTriangles) {
  const CamData cam = scene_test::defaultCamera(40, 30, 100);
  struct Case {
    std::vector<float> positions;
    const char* log;
  };
  const Case cases[] = {
      {{10, 10, -300, 30, 10, -300, 10, 20, -300}, "nv=3 vis=0 drawTris=0 out=40x30 mode=3 screenBBox=[1e+30,1e+30 .. -1e+30,-1e+30]"},
      {{10, 10, 0, 30, 10, 0, 10, 20, -100}, "nv=3 vis=2 drawTris=0 out=40x30 mode=3 screenBBox=[10,10 .. 30,10]"},
  };
  for (const Case& c : cases) {
    PreviewBuffer buf(40, 30, PF_PixelFormat_ARGB32);
    const PreviewBuffer untouched(40, 30, PF_PixelFormat_ARGB32);
    testsupport::OutputCapture stderrCapture;
    smoke::drawMeshOverlay(&buf.world, PF_PixelFormat_ARGB32, cam, 40, 30, c.positions, {0, 1, 2}, kIdentity, 1, 1, 1,
                           3);
    const std::string log = stderrCapture.take();
    EXPECT_NE(log.find(std::string("[OVERLAY] ") + c.log), std::string::npos) << log;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(buf.get(x, y), untouched.get(x, y));
  }
}

// A vertex a hair in front of the camera projects billions of pixels away: its edges are clipped
// to the buffer, the triangle's box is clamped, and drawing stays inside the buffer.
TEST(MeshOverlay, VertexAtTheCameraDrawsInsideTheBuffer) {
  const CamData cam = scene_test::defaultCamera(64, 48, 500);
  const std::vector<float> positions = {20.25f, 24.25f, 0, 40.25f, 24.25f, 0, 32 + 8000, 24 + 3000, -500 + 2e-4f};
  for (PF_PixelFormat format : kFormats)
    for (int mode : {smoke::kMeshDisplayWire, smoke::kMeshDisplayShaded, smoke::kMeshDisplayShadedWire}) {
      PreviewBuffer buf(64, 48, format, {0, 0, 0, 0});
      smoke::drawMeshOverlay(&buf.world, format, cam, 64, 48, positions, {0, 1, 2}, kIdentity, 1, 1, 1, mode);
      EXPECT_TRUE(buf.guardsIntact()) << format << " mode " << mode;
      if (mode != smoke::kMeshDisplayShaded) {
        // The edge 0 -> 1 along y = 24 and the first pixels of the edges towards the near vertex.
        EXPECT_GT(buf.get(30, 24)[0], 0.0f);
        EXPECT_GT(buf.get(20, 24)[0], 0.0f);
        EXPECT_GT(buf.get(41, 24)[0] + buf.get(41, 25)[0] + buf.get(40, 25)[0], 0.0f);
      }
    }
  // NaN and infinite positions are not visible.
  PreviewBuffer buf(64, 48, PF_PixelFormat_ARGB32, {0, 0, 0, 0});
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  smoke::drawMeshOverlay(&buf.world, PF_PixelFormat_ARGB32, cam, 64, 48, {20, 24, 0, nan, 24, 0, 20, inf, 0, 40, 30, 0},
                         {0, 1, 3, 0, 2, 3}, kIdentity, 1, 1, 1, 3);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(buf.get(x, y)[0], 0.0f);
}

TEST(MeshHoldout, DepthIsTheNearestDistanceFromTheCamera) {
  const float zoom = 100;
  const CamData cam = scene_test::defaultCamera(40, 30, zoom);
  // A square on z = 0 centred on the view axis: its four corners are equally far from the camera,
  // so the interpolated distance is that value everywhere on it.
  const std::vector<float> square = {10, 5, 0, 30, 5, 0, 30, 25, 0, 10, 25, 0};
  const std::vector<int32_t> quad = {0, 1, 2, 0, 2, 3};
  const float corner = std::sqrt(zoom * zoom + 10 * 10 + 10 * 10);
  std::vector<float> depth;
  smoke::rasterizeMeshHoldoutDepth(cam, 40, 30, 40, 30, square, quad, kIdentity, depth);
  ASSERT_EQ(depth.size(), 40u * 30u);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool covered = x >= 10 && x < 30 && y >= 5 && y < 25;
      if (covered) EXPECT_NEAR(depth[y * 40 + x], corner, 1e-3f) << x << "," << y;
      else EXPECT_EQ(depth[y * 40 + x], 1e30f) << x << "," << y;
    }

  // A second, nearer sheet over the left half folds over the first: the nearer distance wins,
  // whichever is drawn first; twice the output size doubles the covered box.
  std::vector<float> folded = square;
  for (float v : {10.0f, 5.0f, -50.0f, 20.0f, 5.0f, -50.0f, 20.0f, 25.0f, -50.0f, 10.0f, 25.0f, -50.0f})
    folded.push_back(v);
  for (const std::vector<int32_t>& order : {std::vector<int32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7},
                                            std::vector<int32_t>{4, 5, 6, 4, 6, 7, 0, 1, 2, 0, 2, 3}}) {
    smoke::rasterizeMeshHoldoutDepth(cam, 40, 30, 80, 60, folded, order, kIdentity, depth);
    ASSERT_EQ(depth.size(), 80u * 60u);
    EXPECT_LT(depth[30 * 80 + 30], 60.0f);   // near sheet, about 50 from the camera
    EXPECT_NEAR(depth[30 * 80 + 50], corner, 1e-3f);
    EXPECT_EQ(depth[30 * 80 + 70], 1e30f);
    EXPECT_EQ(depth[5 * 80 + 40], 1e30f);
  }

  // A later call starts again from 1e30 everywhere.
  smoke::rasterizeMeshHoldoutDepth(cam, 40, 30, 40, 30, {-100, -100, 0, -90, -100, 0, -100, -90, 0}, {0, 1, 2},
                                   kIdentity, depth);
  ASSERT_EQ(depth.size(), 40u * 30u);
  for (float d : depth) ASSERT_EQ(d, 1e30f);
  smoke::rasterizeMeshHoldoutDepth(cam, 40, 30, 0, 100, square, quad, kIdentity, depth);
  EXPECT_TRUE(depth.empty());
  smoke::rasterizeMeshHoldoutDepth(cam, 40, 30, 40, 30, square, {}, kIdentity, depth);
  EXPECT_EQ(depth.size(), 40u * 30u);
}

TEST(MeshHoldout, VertexAtTheCameraStaysWithinTheImage) {
  const CamData cam = scene_test::defaultCamera(64, 48, 500);
  std::vector<float> depth;
  smoke::rasterizeMeshHoldoutDepth(cam, 64, 48, 64, 48, {20, 24, 0, 40, 24, 0, 32 + 8000, 24 + 3000, -500 + 2e-4f},
                                   {0, 1, 2}, kIdentity, depth);
  ASSERT_EQ(depth.size(), 64u * 48u);
  for (float d : depth) ASSERT_TRUE(d == 1e30f || (d > 0.0f && d < 1e4f));
}

}  // namespace
