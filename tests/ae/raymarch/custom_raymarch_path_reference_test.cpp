// The path tracer against a plain CPU tracer of the same estimator (delta tracking against the
// majorant, ratio-tracked sun and ambient light at each collision, Henyey-Greenstein bounces,
// Russian roulette from the third bounce) over the same ball: at many samples the kernel's mean
// light and coverage agree with the CPU tracer's within their noise, region by region.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "tests/ae/raymarch/custom_raymarch_fixture.h"

namespace {

using crtest::Vec3;

Vec3 add(Vec3 a, Vec3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scale(Vec3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(Vec3 a, Vec3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
Vec3 normalise(Vec3 a) { return scale(a, 1.f / std::sqrt(dot(a, a))); }

struct RefLight {
  int type;  // 0 sun (vec: direction of travel), 3 ambient, other: a point at vec
  float intensity;
  Vec3 vec;
};

// The medium and lights of a case, seen as the estimator sees them (grey albedo and lights).
struct Medium {
  crtest::VoxelFn voxel;
  float worldSize = 32;
  float sigma = 0, sigmaBar = 0, albedo = 0, g = 0;
  std::vector<RefLight> lights;
  float fireIntensity = 0;  // fire from ignition 0 to full glow 1, "Blackbody" palette
  float fireCoverage = 0;   // fire independent of smoke covers the pixel by this at full glow
  int bounces = 1;

  // Grey fire emission: the palette's mean channel times the brightness (exponent 1, gain 1).
  float emission(float temperature) const {
    static constexpr float kBlackbodyMean[9] = {0.40667f, 0.49800f, 0.60667f, 0.71633f, 0.79333f,
                                                0.85767f, 0.90867f, 0.95167f, 0.98933f};
    if (fireIntensity <= 0) return 0;
    const float b = std::clamp(temperature, 0.f, 1.f), x = b * 8;
    const int i = std::min(int(x), 8);
    const float f = x - float(i);
    return (kBlackbodyMean[i] * (1 - f) + kBlackbodyMean[std::min(i + 1, 8)] * f) * b * fireIntensity;
  }

  // Smoke at a point: voxel i holds the value at i + 0.5, blended trilinearly, as the texture
  // filter gives it.
  float smoke(Vec3 p) const { return channel(p, 3); }
  float temperature(Vec3 p) const { return channel(p, 0); }
  float channel(Vec3 p, int c) const {
    float q[3];
    int i[3];
    for (int a = 0; a < 3; ++a) {
      q[a] = p[a] - 0.5f;
      i[a] = int(std::floor(q[a]));
      q[a] -= float(i[a]);
    }
    float s = 0;
    for (int k = 0; k < 8; ++k) {
      const int dx = k & 1, dy = (k >> 1) & 1, dz = k >> 2;
      const float w = (dx ? q[0] : 1 - q[0]) * (dy ? q[1] : 1 - q[1]) * (dz ? q[2] : 1 - q[2]);
      if (w > 0) s += w * voxel(i[0] + dx, i[1] + dy, i[2] + dz)[size_t(c)];
    }
    return s;
  }

  // Entry and exit distances of the world box, or false.
  bool box(Vec3 o, Vec3 d, float* near, float* far) const {
    float t0 = -1e30f, t1 = 1e30f;
    for (int a = 0; a < 3; ++a) {
      const float inv = std::fabs(d[a]) > 1e-12f ? 1.f / d[a] : (d[a] < 0 ? -1e12f : 1e12f);
      float lo = (0 - o[a]) * inv, hi = (worldSize - o[a]) * inv;
      if (lo > hi) std::swap(lo, hi);
      t0 = std::max(t0, lo), t1 = std::min(t1, hi);
    }
    *near = std::max(t0, 0.f), *far = t1;
    return t1 > std::max(t0, 0.f);
  }
};

float hg(float g, float cosTheta) {
  return (1 - g * g) / std::pow(std::max(1 + g * g - 2 * g * cosTheta, 1e-6f), 1.5f);
}

class PathSampler {
 public:
  PathSampler(const Medium& m, uint64_t seed) : m_(m), rng_(seed) {}

  // One sample of a camera ray: the light it carries (grey: the albedo and lights are) and
  // its coverage (1 when it scattered, else what independent fire gives).
  std::pair<double, float> sample(Vec3 origin, Vec3 dir, float near, float far) {
    Vec3 p = add(origin, scale(dir, near));
    float remaining = far - near;
    double light = 0, throughput = 1;
    bool scattered = false;
    float hottest = 0;
    for (int b = 0; b < m_.bounces; ++b) {
      const float segment = remaining;
      float t = 0;
      bool collided = false;
      for (int k = 0; k < 512 && !collided; ++k) {
        t += -std::log(std::max(next(), 1e-7f)) / m_.sigmaBar;
        if (t >= remaining) break;
        const Vec3 q = add(p, scale(dir, t));
        light += throughput * m_.emission(m_.temperature(q)) / m_.sigmaBar;
        hottest = std::max(hottest, m_.temperature(q));
        const float s = m_.smoke(q);
        if (s < 0.0001f) {
          // The skip passes over empty smoke, never over fire: one point of it stands for its glow.
          if (m_.fireIntensity > 0) {
            const float span = std::min(8.f, remaining - t);
            const float hot = m_.temperature(add(p, scale(dir, t + next() * span)));
            light += throughput * m_.emission(hot) * span;
            hottest = std::max(hottest, hot);
          }
          t += 8;
          continue;
        }
        collided = next() < s * m_.sigma / m_.sigmaBar;
      }
      if (!collided) break;
      p = add(p, scale(dir, t));
      scattered = true;
      for (const RefLight& l : m_.lights) {
        if (l.type == 3) {
          light += throughput * m_.albedo * l.intensity;
          continue;
        }
        Vec3 to = scale(l.vec, -1);
        float dist = 1e30f;
        if (l.type != 0) {
          to = add(l.vec, scale(p, -1));
          dist = std::sqrt(dot(to, to));
          to = scale(to, 1 / std::max(dist, 1e-6f));
        }
        const float tr = ratioTrack(p, to, std::min(dist, segment));
        if (tr > 0) light += throughput * m_.albedo * l.intensity * tr * hg(m_.g, dot(dir, to));
      }
      throughput *= m_.albedo;
      dir = scatter(dir);
      float n = 0;
      m_.box(p, dir, &n, &remaining);
      if (b >= 2) {
        if (next() > throughput) break;
        throughput /= std::max(throughput, 1e-4);
      }
    }
    const float fire = m_.fireCoverage > 0 ? std::clamp(hottest, 0.f, 1.f) * m_.fireCoverage : 0.f;
    return {light, std::max(scattered ? 1.f : 0.f, fire)};
  }

 private:
  float next() { return float(rng_() & 0xFFFFFF) / 16777216.f; }

  float ratioTrack(Vec3 p, Vec3 dir, float dist) {
    float t = 0, tr = 1;
    for (int k = 0; k < 64; ++k) {
      t += -std::log(std::max(next(), 1e-7f)) / m_.sigmaBar;
      if (t >= dist) break;
      tr *= std::max(0.f, 1 - m_.smoke(add(p, scale(dir, t))) * m_.sigma / m_.sigmaBar);
      if (tr < 0.001f) return 0;
    }
    return tr;
  }

  Vec3 scatter(Vec3 d) {
    const float g = m_.g, xi = next();
    const float q = (1 - g * g) / (1 - g + 2 * g * xi);
    const float cosTheta = std::fabs(g) < 0.001f ? 1 - 2 * xi : (1 + g * g - q * q) / (2 * g);
    const float phi = 6.28318530718f * next();
    const float sinTheta = std::sqrt(std::max(0.f, 1 - cosTheta * cosTheta));
    const Vec3 e1 = std::fabs(d[0]) > std::fabs(d[1]) ? scale(Vec3{-d[2], 0, d[0]}, 1 / std::sqrt(d[0] * d[0] + d[2] * d[2]))
                                                      : scale(Vec3{0, d[2], -d[1]}, 1 / std::sqrt(d[1] * d[1] + d[2] * d[2]));
    const Vec3 e2 = cross(d, e1);
    return normalise(add(add(scale(e1, sinTheta * std::cos(phi)), scale(e2, sinTheta * std::sin(phi))), scale(d, cosTheta)));
  }

  const Medium& m_;
  std::mt19937_64 rng_;
};

// Sums over one quarter of the image: the kernel's premultiplied light and coverage per
// pixel, and the CPU tracer's per path with their squares.
struct Region {
  double gpuLight = 0, gpuAlpha = 0, cpuLight = 0, cpuAlpha = 0, cpuLightSq = 0, cpuAlphaSq = 0;
  int pixels = 0;
};

// The kernel's image and the CPU tracer's paths (`samples` per pixel, through the pinhole at
// `eye` looking down -z) summed over the image's four quarters.
std::array<Region, 4> tally(const std::vector<float>& img, uint32_t size, int samples, PathSampler& sampler,
                            const Medium& m, Vec3 eye, float tanHalf) {
  std::array<Region, 4> regions{};
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      Region& r = regions[size_t(x >= size / 2) + 2 * size_t(y >= size / 2)];
      const float cx = 2 * (x + 0.5f) / size - 1, cy = 1 - 2 * (y + 0.5f) / size;
      const Vec3 dir = normalise(Vec3{cx * tanHalf, -cy * tanHalf, -1});
      float near = 0, far = 0;
      if (m.box(eye, dir, &near, &far))
        for (int s = 0; s < samples; ++s) {
          const auto [light, coverage] = sampler.sample(eye, dir, near, far);
          r.cpuLight += light, r.cpuAlpha += coverage;
          r.cpuLightSq += light * light, r.cpuAlphaSq += double(coverage) * coverage;
        }
      const float* p = &img[(size_t(y) * size + x) * 4];
      r.gpuLight += (p[0] + p[1] + p[2]) / 3.0 * p[3], r.gpuAlpha += p[3];
      ++r.pixels;
    }
  return regions;
}

struct Case {
  const char* what;
  float densityMultiplier, g;
  int bounces;
  std::vector<RefLight> lights;
  float smokeRadius, temperature, fireIntensity;
  bool fireIndependent;
};

class CustomRaymarchPathReference : public CustomRaymarchTest {
 protected:
  // Smoke of density 1 in a ball of `smokeRadius`, and fire of `temperature` in the ball of the
  // blocks, both with soft edges.
  static crtest::VoxelFn smokeAndFire(float smokeRadius, float temperature) {
    const crtest::VoxelFn smoke = crtest::ballVoxels(kCentre, smokeRadius, 1.f);
    const crtest::VoxelFn fire = crtest::ballVoxels(kCentre, kRadius, temperature);
    return [=](int x, int y, int z) { return std::array<float, 4>{fire(x, y, z)[3], 0.f, 0.f, smoke(x, y, z)[3]}; };
  }
};

TEST_F(CustomRaymarchPathReference, MeanLightAndCoverageAgreeWithTheEstimatorOnTheCpu) {
  constexpr uint32_t kSize = 16;
  constexpr int kSamples = 256;
  const Case cases[] = {
      {"sun and ambient, forward scattering", 1.f, 0.4f, 3, {{0, 2.f, {1, 0, 0}}, {3, 0.3f, {}}}, 10.f, 0.f, 0.f, false},
      {"denser, a point light, four bounces", 2.f, 0.f, 4, {{2, 1.5f, {-4, 16, 16}}}, 10.f, 0.f, 0.f, false},
      {"fire in the smoke, a point light", 1.f, 0.2f, 2, {{2, 1.f, {16, 40, 30}}}, 10.f, 0.8f, 0.5f, false},
      // Fire reaching past a smaller ball of smoke, where the tracer skips empty smoke.
      {"fire beyond the smoke", 1.f, 0.f, 2, {{0, 1.f, {1, 0, 0}}}, 5.f, 0.9f, 0.5f, true},
  };
  for (const Case& c : cases) {
    const crtest::VoxelFn voxels = smokeAndFire(c.smokeRadius, c.temperature);
    setUpBall(kSize, kSize, voxels);
    // Nearer than the ball's default camera, so that the ball fills the frame.
    const Vec3 eye{16, 16, 40};
    const float tanHalf = 0.3f;
    crtest::pinhole(eye, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, -1.f}, tanHalf, kSize, kSize, args);
    args.absorption = 0.3f;
    args.densityMultiplier = c.densityMultiplier;
    args.hgAnisotropy = c.g;
    args.renderEngine = 1;
    args.samplesPerPixel = kSamples;
    args.maxBounces = c.bounces;
    args.frameSeed = 1;
    args.fireEnabled = c.fireIntensity > 0;
    args.fireIndependent = c.fireIndependent;
    args.fireCoverage = c.fireIndependent ? 0.6f : 0.f;
    args.ignitionTemperature = 0.f;
    args.fullGlowTemperature = 1.f;
    args.fireIntensity = c.fireIntensity;
    lights.clear();
    for (const RefLight& l : c.lights) lights.push_back(light(l.type, l.intensity, l.vec));
    args.lights = lights;
    const std::vector<float> img = render();
    ASSERT_EQ(img.size(), size_t(kSize * kSize * 4));

    Medium m;
    m.voxel = voxels;
    m.sigma = 0.3f * c.densityMultiplier;
    m.sigmaBar = 8 * m.sigma;
    m.albedo = 0.8f;
    m.g = c.g;
    m.lights = c.lights;
    m.fireIntensity = c.fireIntensity;
    m.fireCoverage = args.fireCoverage;
    m.bounces = c.bounces;
    PathSampler sampler(m, 12345);

    for (const Region& r : tally(img, kSize, kSamples, sampler, m, eye, tanHalf)) {
      const double paths = double(r.pixels) * kSamples;
      const double cpuLight = r.cpuLight / paths, cpuAlpha = r.cpuAlpha / paths;
      // The noise of a region's mean, from the spread of the CPU tracer's single paths.
      const double lightVar = r.cpuLightSq / paths - cpuLight * cpuLight;
      const double alphaVar = r.cpuAlphaSq / paths - cpuAlpha * cpuAlpha;
      const double lightTol = 5 * std::sqrt(2 * std::max(lightVar, 0.0) / paths) + 0.02 * cpuLight;
      const double alphaTol = 5 * std::sqrt(2 * std::max(alphaVar, 0.0) / paths) + 0.01;
      EXPECT_NEAR(r.gpuLight / r.pixels, cpuLight, lightTol) << c.what;
      EXPECT_NEAR(r.gpuAlpha / r.pixels, cpuAlpha, alphaTol) << c.what;
      EXPECT_GT(cpuAlpha, 0.3) << c.what << ": every quarter overlaps the ball";
    }
  }
}

}  // namespace
