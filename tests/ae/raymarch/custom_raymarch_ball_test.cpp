// A ball of smoke rendered by both kernels: lit on the light's side, clear around it, and the
// path tracer's noise falling with the sample count.
#include <algorithm>
#include <cmath>
#include <complex>

#include "tests/ae/raymarch/custom_raymarch_fixture.h"

namespace {

struct Halves {
  double left = 0, right = 0;
  int leftCount = 0, rightCount = 0;
};

// Mean straight luminance of the covered pixels in the left and right image halves.
Halves litHalves(const std::vector<float>& img, uint32_t w, uint32_t h) {
  Halves r;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const float* p = &img[(size_t(y) * w + x) * 4];
      if (p[3] < 0.3f) continue;
      const double lum = (p[0] + p[1] + p[2]) / 3.0;
      if (x < w / 2) {
        r.left += lum;
        ++r.leftCount;
      } else {
        r.right += lum;
        ++r.rightCount;
      }
    }
  if (r.leftCount) r.left /= r.leftCount;
  if (r.rightCount) r.right /= r.rightCount;
  return r;
}

// Over the light the pixels add (straight colour times coverage, the tracer's estimate) and
// their coverage.
double rmsDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0;
  for (size_t i = 0; i + 3 < a.size(); i += 4)
    for (size_t c = 0; c < 4; ++c) {
      const double va = c == 3 ? a[i + 3] : double(a[i + c]) * a[i + 3];
      const double vb = c == 3 ? b[i + 3] : double(b[i + c]) * b[i + 3];
      sum += (va - vb) * (va - vb);
    }
  return std::sqrt(sum / double(a.size()));
}

class CustomRaymarchBall : public CustomRaymarchTest {
 protected:
  void SetUp() override {
    CustomRaymarchTest::SetUp();
    setUpBall(32, 32, 2.f);
    // Sunlight travelling along +x: the ball's -x side faces it.
    lights = {light(0, 2.f, {1.f, 0.f, 0.f})};
    args.lights = lights;
    args.shadowSteps = 24;
    args.shadowDarkness = 1.f;
    args.samplesPerPixel = 8;
    args.maxBounces = 2;
  }

  void expectLitFromTheLeftAndClearOutside(const std::vector<float>& img, const char* name) {
    ASSERT_EQ(img.size(), size_t(32 * 32 * 4));
    writeRaymarchPng(name, img, 32, 32);
    for (uint32_t corner : {0u, 31u}) {
      for (uint32_t y : {0u, 31u}) {
        const float* p = px(img, corner, y);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(p[c], 0.f) << name << " corner " << corner << "," << y;
      }
    }
    EXPECT_GT(px(img, 16, 16)[3], 0.9f) << name;
    const Halves h = litHalves(img, 32, 32);
    ASSERT_GT(h.leftCount, 20) << name;
    ASSERT_GT(h.rightCount, 20) << name;
    EXPECT_GT(h.left, 1.5 * h.right) << name << ": left " << h.left << " right " << h.right;
    for (float v : img) ASSERT_TRUE(std::isfinite(v)) << name;
  }
};

TEST_F(CustomRaymarchBall, RayMarchLightsTheSunSide) {
  args.renderEngine = 0;
  expectLitFromTheLeftAndClearOutside(render(), "ball_main");
}

TEST_F(CustomRaymarchBall, PathTracerLightsTheSunSide) {
  args.renderEngine = 1;
  expectLitFromTheLeftAndClearOutside(render(), "ball_mainPT");
}

TEST_F(CustomRaymarchBall, PathTracerNoiseFallsWithMoreSamples) {
  args.renderEngine = 1;
  auto pair = [&](int samples) {
    args.samplesPerPixel = samples;
    args.frameSeed = 1;
    const auto a = render();
    args.frameSeed = 2;
    const auto b = render();
    return rmsDifference(a, b);
  };
  const double at4 = pair(4);
  const double at16 = pair(16);
  // Independent estimates differ by about 1 / sqrt(samples): half as much at four times the samples.
  EXPECT_GT(at4, 0.0);
  EXPECT_LT(at16, 0.75 * at4) << "rms difference at 4 samples " << at4 << ", at 16 " << at16;
}

TEST_F(CustomRaymarchBall, PathTracerCoverageFollowsDensityAboveTheDefaultMajorant) {
  // Smoke of 16 through the centre: the chord holds 18 x 16 units of smoke (two 8-voxel runs of
  // full density plus two 2-voxel rims at half), so coverage is 1 - exp(-sigma x 288).
  setUpBall(33, 33, 16.f);
  args.lights = {};
  args.absorption = 0.01f;
  args.renderEngine = 1;
  args.samplesPerPixel = 512;
  args.maxBounces = 1;
  const float sigma = 0.01f;
  struct Case {
    float maxDensity;
    float smokeSeen;  // what the tracer's medium holds at full density
  };
  for (const Case& c : {Case{16.f, 16.f}, Case{0.f, 8.f}}) {
    args.maxDensity = c.maxDensity;
    const auto img = render();
    ASSERT_FALSE(img.empty());
    const float expect = 1.f - std::exp(-sigma * 18.f * c.smokeSeen);
    EXPECT_NEAR(px(img, 16, 16)[3], expect, 0.04f) << "max density " << c.maxDensity;
  }
}

TEST_F(CustomRaymarchBall, ShadowsOffLightsBothSidesAlike) {
  args.renderEngine = 0;
  args.shadowSteps = 0;
  const auto img = render();
  const Halves h = litHalves(img, 32, 32);
  ASSERT_GT(h.leftCount, 20);
  EXPECT_NEAR(h.left, h.right, 0.05 * (h.left + h.right));
}

// Each light's share of the march is its own, shadow ray included: with n lights of every kind
// (two suns, a point light, an ambient light) every pixel is the sum of the n lights rendered
// one at a time, whatever place a light takes in the list.
TEST_F(CustomRaymarchBall, EveryLightOfTheListAddsItsOwnLight) {
  args.renderEngine = 0;
  args.shadowSteps = 8;
  const std::vector<smoke::GpuLight> all = {
      light(0, 0.3f, {1.f, 0.f, 0.f}, {1.f, 0.2f, 0.2f}), light(0, 0.3f, {0.f, -1.f, 0.f}, {0.2f, 1.f, 0.2f}),
      light(2, 0.3f, {16.f, 40.f, 30.f}, {0.2f, 0.2f, 1.f}), light(3, 0.1f, {0.f, 0.f, 0.f}, {0.6f, 0.5f, 0.4f})};
  std::vector<std::vector<float>> alone;
  for (const smoke::GpuLight& l : all) {
    lights = {l};
    args.lights = lights;
    alone.push_back(render());
  }
  for (size_t n = 1; n <= all.size(); ++n) {
    lights.assign(all.begin(), all.begin() + long(n));
    args.lights = lights;
    const std::vector<float> img = render();
    ASSERT_EQ(img.size(), alone[0].size());
    double largest = 0, worst = 0;
    for (size_t i = 0; i < img.size(); ++i) {
      if (i % 4 == 3) {
        ASSERT_EQ(img[i], alone[0][i]) << "coverage does not depend on the lights";
        continue;
      }
      double sum = 0;
      for (size_t k = 0; k < n; ++k) sum += alone[k][i];
      largest = std::max(largest, sum);
      worst = std::max(worst, std::fabs(img[i] - sum));
    }
    EXPECT_GT(largest, 0.05) << n << " lights light the ball";
    EXPECT_LT(worst, 1e-4 * largest) << "with " << n << " lights";
  }
}

// The strongest high-frequency peak of the 2-D spectrum of a window of straight luminance, over
// the median of that band: about 3 for noise, more for a regular grid of brighter and
// darker pixels.
double periodicPeak(const std::vector<float>& img, uint32_t w, uint32_t x0, uint32_t y0, int n) {
  std::vector<double> lum(size_t(n) * n);
  double mean = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float* p = &img[(size_t(y0 + y) * w + x0 + x) * 4];
      lum[size_t(y) * n + x] = (p[0] + p[1] + p[2]) / 3.0;
      mean += lum[size_t(y) * n + x] / (n * n);
    }
  const double pi = 3.14159265358979;
  // The shading's slope taken out and a Hann window applied, so the window's edges add no
  // frequencies of their own.
  double sx = 0, sy = 0, c = (n - 1) / 2.0, var = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      sx += (lum[size_t(y) * n + x] - mean) * (x - c);
      sy += (lum[size_t(y) * n + x] - mean) * (y - c);
      var += (x - c) * (x - c) / n;
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double& v = lum[size_t(y) * n + x];
      v -= mean + sx / (var * n) * (x - c) + sy / (var * n) * (y - c);
      v *= (0.5 - 0.5 * std::cos(2 * pi * x / (n - 1))) * (0.5 - 0.5 * std::cos(2 * pi * y / (n - 1)));
    }
  std::vector<double> band;
  for (int ky = 0; ky < n; ++ky)
    for (int kx = 0; kx < n; ++kx) {
      const int fx = std::min(kx, n - kx), fy = std::min(ky, n - ky);
      if (fx * fx + fy * fy < (n / 4) * (n / 4)) continue;  // the ball's own shading
      std::complex<double> sum = 0;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          sum += lum[size_t(y) * n + x] * std::polar(1.0, -2 * pi * (double(kx) * x + double(ky) * y) / n);
      band.push_back(std::abs(sum));
    }
  std::vector<double> sorted = band;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  return *std::max_element(band.begin(), band.end()) / std::max(median, 1e-12);
}

TEST_F(CustomRaymarchBall, LitSmoothSmokeShowsNoPeriodicPattern) {
  // The ray lattice's jitter, the shadow rays' jitter and the block walk all leave noise at
  // most: a point light beside the camera, shadowed, over a ball of even density.
  setUpBall(128, 128, 1.f);
  lights = {light(2, 0.5f, {-20.f, 40.f, 50.f})};
  args.lights = lights;
  args.shadowSteps = 16;
  args.shadowDarkness = 1.f;
  args.stepSize = 0.25f;
  gpu.bind(args, grid);
  const std::vector<float> img = render();
  writeRaymarchPng("ball_lit_pattern", img, 128, 128);
  ASSERT_GT(px(img, 64, 64)[3], 0.9f) << "the window lies inside the ball";
  EXPECT_LT(periodicPeak(img, 128, 48, 48, 32), 5.0);
}

}  // namespace
