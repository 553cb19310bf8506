/*
 * Checks the CPU preview that draws each particle as a red dot with a streak behind it, along with
 * the clearing of the output and the switching off of one emitter slot. The drawing tests turn a
 * few points into a cloud, draw it into a padded buffer through its world record, and compare the
 * result with an untouched buffer of the same size and format. Counting changed pixels shows the
 * shape, single pixels show the alpha, and the guard bytes show writes outside the image.
 */
#include "src/ae/scene/particle_preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "src/ae/particles/particle_feed.h"
#include "tests/ae/scene/preview_buffer.h"

namespace {

using scene_test::Argb;
using scene_test::PreviewBuffer;

struct Point {
  particle::Vec3 position;
  particle::Vec3 velocity;
  float opacity;
};

// The cloud's arrays run in parallel, so each point adds one entry to all four. Opacity travels as
// the density, and the size is fixed at 1.
particle::PointCloud cloudOf(const std::vector<Point>& points) {
  particle::PointCloud c;
  for (const Point& p : points) {
    c.positions.push_back(p.position);
    c.velocities.push_back(p.velocity);
    c.densities.push_back(p.opacity);
    c.sizes.push_back(1.0f);
  }
  return c;
}

PreviewBuffer transparent(int w, int h, PF_PixelFormat f = PF_PixelFormat_ARGB128) { return {w, h, f, {0, 0, 0, 0}}; }

TEST(ParticlePreview, DotRadiusRoundsToWholePixels) {
  const CamData cam = scene_test::orthoCamera(20, 20);
  // The radius is rounded and never falls below 0, which still draws the centre pixel. A radius of
  // 1 gives a plus of 5 pixels; 2.6 becomes 3, and 29 pixels satisfy dx*dx + dy*dy <= 9.
  const std::pair<float, int> table[] = {{0.4f, 1}, {0.0f, 1}, {-3.0f, 1}, {1.0f, 5}, {2.6f, 29}};
  for (const auto& [radius, pixels] : table) {
    PreviewBuffer buf = transparent(20, 20);
    smoke::drawParticlePreview(&buf.world, PF_PixelFormat_ARGB128, cam, 20, 20,
                               cloudOf({{{10.25f, 10.25f, 0}, {0, 0, 0}, 1.0f}}), 0.0f, radius);
    EXPECT_EQ(buf.changedPixels(transparent(20, 20)), pixels) << radius;
    EXPECT_EQ(buf.get(10, 10), (Argb{1, 1, 0, 0})) << radius;
  }
  // A radius far beyond the buffer covers all of it at once, and nothing around it.
  PreviewBuffer buf = transparent(20, 20);
  // A radius of 1e12 does not fit an int, so it must be limited before any conversion. The opacity
  // of 0.1 is raised to the dot's floor of 0.55, and blending a pixel twice would give more than
  // that.
  smoke::drawParticlePreview(&buf.world, PF_PixelFormat_ARGB128, cam, 20, 20,
                             cloudOf({{{10.25f, 10.25f, 0}, {0, 0, 0}, 0.1f}}), 0.0f, 1e12f);
  EXPECT_EQ(buf.changedPixels(transparent(20, 20)), 400);
  EXPECT_FLOAT_EQ(buf.get(0, 19)[0], 0.55f);
  EXPECT_TRUE(buf.guardsIntact());
}

TEST(ParticlePreview, StreakFadesInFromTailToHeadAndTheDotHasAFloor) {
  const CamData cam = scene_test::orthoCamera(32, 20);
  for (PF_PixelFormat format : {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128})
    for (const auto& [opacity, a] : std::vector<std::pair<float, float>>{{0.01f, 0.08f}, {0.5f, 0.5f}, {3.0f, 1.0f}}) {
      SCOPED_TRACE("format " + std::to_string(format) + " opacity " + std::to_string(opacity));
      // Head at (20.25, 10.25), tail 10 px to the left: steps k = 0 .. 10 land on x = 10 + k.
      PreviewBuffer buf = transparent(32, 20, format);
      const PreviewBuffer blank = transparent(32, 20, format);
      smoke::drawParticlePreview(&buf.world, format, cam, 32, 20,
                                 cloudOf({{{20.25f, 10.25f, 0}, {1, 0, 0}, opacity}}), 10.0f, 0.4f);
      EXPECT_EQ(buf.changedPixels(blank), 10);  // the tail step has alpha 0
      // Step k has alpha a * k / 10, where a is the opacity held to 0.08 .. 1. The faintest,
      // 0.008, is still 2 of 255 in 8 bits, so it counts as changed. The head is left out because
      // the dot covers it as well.
      for (int k = 1; k < 10; ++k)
        scene_test::expectPixel(buf, 10 + k, 10, buf.blended(blank.get(0, 0), 1, 0, 0, a * float(k) / 10.0f), "streak");
      // The streak's last step and the dot both land here, in that order. For a = 0.5 the alpha is
      // 0.5, then 0.55 + 0.45 * 0.5 = 0.775.
      const Argb head = buf.blended(buf.blended(blank.get(0, 0), 1, 0, 0, a), 1, 0, 0, std::max(a, 0.55f));
      scene_test::expectPixel(buf, 20, 10, head, "head");
      EXPECT_TRUE(buf.guardsIntact());
    }
  // No streak at length 0 or below: the dot alone.
  for (float length : {0.0f, -4.0f}) {
    // A negative length must not turn the streak round to run ahead of the point.
    PreviewBuffer buf = transparent(32, 20);
    smoke::drawParticlePreview(&buf.world, PF_PixelFormat_ARGB128, cam, 32, 20,
                               cloudOf({{{20.25f, 10.25f, 0}, {1, 0, 0}, 1.0f}}), length, 0.0f);
    EXPECT_EQ(buf.changedPixels(transparent(32, 20)), 1) << length;
  }
}

TEST(ParticlePreview, StreaksReachingOutsideAreClippedOrSkipped) {
  // A 50000-step streak from far right: only its visible steps are drawn, each at its own alpha.
  {
    const CamData cam = scene_test::orthoCamera(20, 20);
    PreviewBuffer buf = transparent(20, 20);
    smoke::drawParticlePreview(&buf.world, PF_PixelFormat_ARGB128, cam, 20, 20,
                               cloudOf({{{5.25f, 5.25f, 0}, {-1, 0, 0}, 1.0f}}), 50000.0f, 0.0f);
    EXPECT_EQ(buf.changedPixels(transparent(20, 20)), 15);
    // The fade is measured over the full 50000 steps: at x = 19 it is 1 - 14 / 50000. Restarting
    // it over the 15 visible pixels would leave that end almost transparent.
    for (int x = 6; x < 20; ++x) EXPECT_NEAR(buf.get(x, 5)[0], 1.0f - float(x - 5) / 50000.0f, 2e-4f) << x;
    EXPECT_TRUE(buf.guardsIntact());
  }
  // Perspective: a point a hair in front of the camera lands about 2e10 px away.
  const CamData cam = scene_test::defaultCamera(64, 48, 500);
  // Projects to about 8000 * 500 / 2e-4 = 2e10 px from the centre, beyond the range of a 32-bit
  // int.
  const particle::Vec3 nearCamera{32 + 8000, 24, -500 + 2e-4f};
  const particle::Vec3 onPlane{32.25f, 24.25f, 0};
  // The tail is the position less velocity times length, so at length 1 this velocity puts the
  // tail of onPlane at nearCamera. Negated, it puts the tail of nearCamera at onPlane.
  const particle::Vec3 towardsCamera{onPlane.x - nearCamera.x, onPlane.y - nearCamera.y, onPlane.z - nearCamera.z};
  struct Case {
    Point point;
    int changed;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A streak with an unusable end is dropped whole, even when its tail is in view. The dot needs
  // only the position, so a NaN velocity still leaves one pixel.
  const Case cases[] = {
      {{onPlane, towardsCamera, 1.0f}, 1},                                          // tail far away: dot only
      {{nearCamera, {-towardsCamera.x, -towardsCamera.y, -towardsCamera.z}, 1.0f}, 0},  // head far away
      {{{nan, 24, 0}, {0, 0, 0}, 1.0f}, 0},
      {{onPlane, {nan, 0, 0}, 1.0f}, 1},
  };
  for (const Case& c : cases) {
    PreviewBuffer buf = transparent(64, 48);
    smoke::drawParticlePreview(&buf.world, PF_PixelFormat_ARGB128, cam, 64, 48, cloudOf({c.point}), 1.0f, 0.0f);
    EXPECT_EQ(buf.changedPixels(transparent(64, 48)), c.changed);
    EXPECT_TRUE(buf.guardsIntact());
  }
}

TEST(ParticlePreview, CompositionPixelsScaleToTheBufferAndEmptyInputsDrawNothing) {
  PreviewBuffer buf = transparent(40, 40);
  smoke::drawParticlePreview(&buf.world, PF_PixelFormat_ARGB128, scene_test::orthoCamera(20, 20), 20, 20,
                             cloudOf({{{5.25f, 7.25f, 0}, {0, 0, 0}, 1.0f}}), 0.0f, 0.0f);
  // The scale of 2 comes before the rounding: 5.25 and 7.25 become 10.5 and 14.5, then 11 and 15.
  // Rounding first would give 10 and 14.
  EXPECT_EQ(buf.get(11, 15), (Argb{1, 1, 0, 0}));
  EXPECT_EQ(buf.changedPixels(transparent(40, 40)), 1);

  PreviewBuffer empty = transparent(20, 20);
  smoke::drawParticlePreview(&empty.world, PF_PixelFormat_ARGB128, scene_test::orthoCamera(20, 20), 20, 20, {}, 1.0f,
                             1.0f);
  smoke::drawParticlePreview(nullptr, PF_PixelFormat_ARGB128, scene_test::orthoCamera(20, 20), 20, 20,
                             cloudOf({{{5.25f, 7.25f, 0}, {0, 0, 0}, 1.0f}}), 1.0f, 1.0f);
  EXPECT_EQ(empty.changedPixels(transparent(20, 20)), 0);
}

TEST(ClearOutputTransparent, ZeroesEveryRowOverItsRowBytes) {
  for (PF_PixelFormat format : {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128}) {
    PreviewBuffer buf(7, 5, format, {1, 0.5f, 0.25f, 0.75f});
    smoke::clearOutputTransparent(&buf.world);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) ASSERT_EQ(buf.get(x, y), (Argb{0, 0, 0, 0})) << format;
    // Row padding goes too; nothing before the first row or past the last row's bytes.
    EXPECT_FALSE(buf.guardIntact(7, 0));
    // The data starts one pixel into the stored row, so a row's bytes run on into the left guard
    // of the next. Only row 0's left guard lies before them all, and below the image x = -1 is
    // left out for the same reason.
    EXPECT_TRUE(buf.guardIntact(-1, 0));
    for (int x = 0; x <= 8; ++x) EXPECT_TRUE(buf.guardIntact(x, 5)) << x;
    for (int x = -1; x <= 8; ++x) EXPECT_TRUE(buf.guardIntact(x, -1)) << x;
  }
  smoke::clearOutputTransparent(nullptr);
  // Height and row bytes are set, so only the null data pointer can stop the clearing.
  PF_EffectWorld noData{};
  noData.height = 3;
  noData.rowbytes = 16;
  smoke::clearOutputTransparent(&noData);
}

TEST(ClearParticleEmitter, SwitchesOffOnlyTheNamedSlot) {
  struct Session {
    smoke::PointInstance points[4];
  } session;
  // Slots 4 and -1 lie outside the four records and must leave all of them active.
  for (int slot : {4, -1, 2}) {
    for (auto& p : session.points) p.active = true;
    smoke::clearParticleEmitter(session, slot);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(session.points[k].active, k != slot) << "slot " << slot << " record " << k;
  }
}

}  // namespace
