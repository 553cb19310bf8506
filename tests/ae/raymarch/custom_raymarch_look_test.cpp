// Colour of the pass: every tone-map operator against a CPU evaluation of its formula, gradient
// stops and the frustum view. The tone-map scene makes the colour known exactly: the pass writes
// straight colour, and an ambient light on smoke of one constant albedo gives intensity x albedo
// at every covered pixel, whatever its coverage and whatever the march sampled.
#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/ae/raymarch/custom_raymarch_fixture.h"

namespace {

float smoothstepRef(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.f, 1.f);
  return t * t * (3.f - 2.f * t);
}

float uchimura(float x) {
  const float P = 1, a = 1, m = 0.22f, l = 0.4f, c = 1.33f, b = 0;
  const float l0 = (P - m) * l / a, S0 = m + l0, S1 = m + a * l0, C2 = a * P / (P - S1), CP = -C2 / P;
  const float w0 = 1 - smoothstepRef(0, m, x), w2 = x >= m + l0 ? 1.f : 0.f, w1 = 1 - w0 - w2;
  const float T = m * std::pow(std::max(x / std::max(m, 1e-6f), 1e-6f), c) + b;
  const float S = P - (P - S1) * std::exp(CP * (x - S0));
  const float L = m + a * (x - m);
  return T * w0 + L * w1 + S * w2;
}

float hable(float y) {
  const float A = 0.15f, B = 0.5f, C = 0.1f, D = 0.2f, E = 0.02f, F = 0.3f;
  return (y * (A * y + C * B) + D * E) / (y * (A * y + B) + D * F) - E / F;
}

float lottes(float x) {
  const float a = 1.6f, d = 0.977f, H = 8, i = 0.18f, o = 0.267f;
  const float Ha = std::pow(H, a), ia = std::pow(i, a);
  const float b = (Ha * std::pow(i, d) - std::pow(o, d) * i) / ((Ha - ia) * o);
  const float k = (std::pow(H, a * d) * std::pow(i, d) - Ha * ia * o) / ((Ha - ia) * o);
  const float p = std::pow(x, a);
  return p / (p * b + k);
}

float toneMapRef(int op, float x) {
  if (op == 0) return x;
  x = std::max(x, 0.f);
  switch (op) {
    case 1: return x / (1 + x);
    case 2: return std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.f, 1.f);
    case 3: return uchimura(x);
    case 4: return hable(2 * x) / hable(11.2f);
    case 5: return x * (1 + x / 16) / (1 + x);
    case 6: {
      const float y = std::max(x - 0.004f, 0.f);
      return y * (6.2f * y + 0.5f) / (y * (6.2f * y + 1.7f) + 0.06f);
    }
    case 7: return lottes(x);
    default: return std::clamp(x, 0.f, 1.f);
  }
}

TEST_F(CustomRaymarchTest, EachToneMapMatchesItsFormula) {
  setUpBall(9, 9, 4.f);
  // Two stops of one colour: the albedo is that colour at every density.
  const crtest::Vec3 albedo{0.05f, 0.6f, 2.5f};
  args.emGradCount = {2, 2, 2, 2};
  for (int e = 0; e < 4; ++e)
    for (int s = 0; s < 2; ++s) {
      float* stop = &args.emGradStops[size_t((16 * e + s) * 4)];
      stop[0] = albedo[0];
      stop[1] = albedo[1];
      stop[2] = albedo[2];
      stop[3] = float(s);
    }
  lights = {light(3, 1.5f, {0, 0, 0})};
  args.lights = lights;
  for (float exposure : {1.f, 3.f}) {
    for (int op : {0, 1, 2, 3, 4, 5, 6, 7, 9}) {
      args.exposure = exposure;
      args.toneMap = op;
      const auto img = render();
      ASSERT_FALSE(img.empty());
      const float* p = px(img, 4, 4);
      ASSERT_GT(p[3], 0.5f);
      for (int c = 0; c < 3; ++c) {
        const float expect = toneMapRef(op, exposure * 1.5f * albedo[c]);
        EXPECT_NEAR(p[c], expect, 2e-4f + 2e-4f * std::fabs(expect))
            << "operator " << op << " exposure " << exposure << " channel " << c;
      }
    }
  }
}

}  // namespace

namespace {

TEST_F(CustomRaymarchTest, SmokeThinnerThanTheFirstGradientStopTakesItsColour) {
  // Every sample of a ball of density 0.25 lies below the first stop at 0.3.
  setUpBall(9, 9, 0.25f);
  const float stops[2][4] = {{0.2f, 0.5f, 0.9f, 0.3f}, {1.f, 0.1f, 0.f, 0.7f}};
  args.emGradCount = {2, 2, 2, 2};
  for (int e = 0; e < 4; ++e)
    for (int s = 0; s < 2; ++s) std::copy(stops[s], stops[s] + 4, &args.emGradStops[size_t((16 * e + s) * 4)]);
  lights = {light(3, 1.f, {0, 0, 0})};
  args.lights = lights;
  const auto img = render();
  ASSERT_FALSE(img.empty());
  const float* p = px(img, 4, 4);
  ASSERT_GT(p[3], 0.05f);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], stops[0][c], 1e-4f) << "channel " << c;
}

}  // namespace

namespace {

TEST_F(CustomRaymarchTest, FrustumViewColoursSmokeInsideGreenAndOutsideRed) {
  setUpBall(16, 16, 0.5f);
  lights = {light(3, 1.f, {0, 0, 0})};
  args.lights = lights;
  args.debugMode = 6;
  // One plane keeps x >= 14 (with the margin of 2: x >= 16 - 2); the other five keep everything.
  std::vector<float> planes = {1, 0, 0, -16};
  for (int i = 0; i < 5; ++i) planes.insert(planes.end(), {0, 0, 0, 1000});
  args.frustumPlanes = planes.data();
  args.frustumMargin = 2.f;
  const auto img = render();
  ASSERT_FALSE(img.empty());
  // Pixel columns 3 and 12 see the ball well left and right of x = 14.
  const float* left = px(img, 3, 8);
  const float* right = px(img, 12, 8);
  ASSERT_GT(left[3], 0.05f);
  ASSERT_GT(right[3], 0.05f);
  const float red[3] = {0.90f, 0.06f, 0.06f}, green[3] = {0.06f, 0.90f, 0.10f};
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(left[c], red[c], 1e-3f) << "channel " << c;
    EXPECT_NEAR(right[c], green[c], 1e-3f) << "channel " << c;
  }
}

}  // namespace
