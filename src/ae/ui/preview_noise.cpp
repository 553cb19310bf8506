// Value noise, its fractal sum and the vector noise, drawn into the small preview images.
#include "src/ae/ui/preview_noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace smoke::preview {
namespace {

// Builds repeatable noise from hashed lattice corners and draws it into small RGB images. Each
// corner hashes to a value from -1 to 1, the eight corners around a point are blended, octaves of
// that are summed, and three shifted and reseeded sums form the vector noise. The fill functions
// sample at pixel centres, with time as the third coordinate, and write three bytes per pixel
// without row padding. The curl and divergence images take two passes, since their brightness is
// relative to the largest value in the same image.
float cornerValue(int32_t cx, int32_t cy, int32_t cz, uint32_t seed) {
  uint32_t h = seed ^ (static_cast<uint32_t>(cx) * 0x8DA6B343u) ^ (static_cast<uint32_t>(cy) * 0xD8163841u) ^
               (static_cast<uint32_t>(cz) * 0xCB1AB31Fu);
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return static_cast<float>(static_cast<double>(h) * (1.0 / 2147483648.0) - 1.0);
}

// Slope and curvature are zero at 0 and 1, so neighbouring cells join without visible creases; a
// plain linear weight would show the lattice.
float quintic(float f) { return f * f * f * (f * (6 * f - 15) + 10); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The clamp keeps the cast within a byte, and adding 0.5 rounds to nearest: 0.5 becomes 128.
uint8_t toByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// The sample point of pixel (row i, column j).
struct Grid {
  // `step` comes from the span over the width and serves both axes, so pixels stay square and a
  // taller image shows more noise instead of stretching it.
  float step, frequency;
  // The half moves to the pixel's centre: with span 4, width 64 and frequency 2, column 0 samples
  // at 0.0625.
  float x(int j) const { return frequency * step * (static_cast<float>(j) + 0.5f); }
  float y(int i) const { return frequency * step * (static_cast<float>(i) + 0.5f); }
};

// Distinct offsets and seeds keep the three components from repeating one another; component 0 is
// the plain sum with seed 0.
constexpr float kOffsets[3][3] = {{0, 0, 0}, {31.17f, 73.19f, 17.23f}, {11.13f, 29.31f, 97.41f}};
constexpr uint32_t kSeeds[3] = {0, 1123, 4561};

// One component of npNoiseVec3.
float component(int k, float x, float y, float z, int octaves) {
  return npFbm(x + kOffsets[k][0], y + kOffsets[k][1], z + kOffsets[k][2], kSeeds[k], octaves);
}

}  // namespace

float npValueNoise(float x, float y, float z, uint32_t seed) {
  // Rounds down, not towards zero, so negative points work: -0.25 lies in cell -1 at fraction
  // 0.75.
  const float fx0 = std::floor(x), fy0 = std::floor(y), fz0 = std::floor(z);
  const auto ix = static_cast<int32_t>(fx0), iy = static_cast<int32_t>(fy0), iz = static_cast<int32_t>(fz0);
  const float wx = quintic(x - fx0), wy = quintic(y - fy0), wz = quintic(z - fz0);
  float plane[2];
  // Blends along x and then y in the two z planes around the point; the planes are blended last.
  for (int dz = 0; dz < 2; ++dz) {
    const float a = lerp(cornerValue(ix, iy, iz + dz, seed), cornerValue(ix + 1, iy, iz + dz, seed), wx);
    const float b = lerp(cornerValue(ix, iy + 1, iz + dz, seed), cornerValue(ix + 1, iy + 1, iz + dz, seed), wx);
    plane[dz] = lerp(a, b, wy);
  }
  return lerp(plane[0], plane[1], wz);
}

// Each octave doubles the frequency, halves the amplitude and takes another seed. Dividing by the
// summed amplitudes, 1.75 for three octaves, keeps the result within -1 to 1 whatever the count.
float npFbm(float x, float y, float z, uint32_t seed, int octaves) {
  // At least one octave always runs, so `norm` cannot be zero.
  const int n = std::clamp(octaves, 1, 8);
  float sum = 0, norm = 0, amp = 1, scale = 1;
  for (int k = 0; k < n; ++k) {
    sum += amp * npValueNoise(scale * x, scale * y, scale * z, seed + 13u * static_cast<uint32_t>(k));
    norm += amp;
    amp *= 0.5f;
    scale *= 2;
  }
  return sum / norm;
}

void npNoiseVec3(float x, float y, float z, int octaves, float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = component(k, x, y, z, octaves);
}

void fillCurlMagPreview(uint8_t* rgb, int width, int height, float span, float frequency, float gain, int octaves,
                        float time) {
  if (!rgb || width < 1 || height < 1) return;
  const Grid g{span / static_cast<float>(width), frequency};
  // Central differences reach 0.1 to each side, in noise units after the frequency is applied,
  // hence the division by 0.2.
  constexpr float e = 0.1f, inv = 1 / 0.2f;
  std::vector<float> mag(static_cast<size_t>(width) * height);
  // Starting above zero keeps the division in the second pass valid when the field is flat.
  float largest = 1e-6f;
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) {
      const float x = g.x(j), y = g.y(i), z = time;
      // Only the components the two in-plane curl terms need.
      const float dN2dy = (component(2, x, y + e, z, octaves) - component(2, x, y - e, z, octaves)) * inv;
      const float dN1dz = (component(1, x, y, z + e, octaves) - component(1, x, y, z - e, octaves)) * inv;
      const float dN0dz = (component(0, x, y, z + e, octaves) - component(0, x, y, z - e, octaves)) * inv;
      const float dN2dx = (component(2, x + e, y, z, octaves) - component(2, x - e, y, z, octaves)) * inv;
      const float cx = dN2dy - dN1dz, cy = dN0dz - dN2dx;
      const float m = std::sqrt(cx * cx + cy * cy);
      mag[static_cast<size_t>(i) * width + j] = m;
      largest = std::max(largest, m);
    }
  for (size_t p = 0; p < mag.size(); ++p) {
    // The power below 1 lifts the weak areas: a quarter of the largest magnitude gives about 0.38,
    // or byte 97 at a gain of 1.
    const uint8_t b = toByte(gain * std::pow(mag[p] / largest, 0.7f));
    rgb[3 * p] = rgb[3 * p + 1] = rgb[3 * p + 2] = b;
  }
}

void fillNoiseMaskPreview(uint8_t* rgb, int width, int height, float span, float frequency, float hole, float softness,
                          int octaves, float time) {
  if (!rgb || width < 1 || height < 1) return;
  const size_t bytes = static_cast<size_t>(width) * height * 3;
  hole = std::clamp(hole, 0.0f, 1.0f);
  // With no hole the formula below would give white everywhere, so the noise is skipped.
  if (hole <= 1e-4f) {
    std::fill(rgb, rgb + bytes, uint8_t{255});
    return;
  }
  const Grid g{span / static_cast<float>(width), frequency};
  // The lower limit keeps the division by 2 * s away from zero.
  const float s = std::clamp(softness, 0.01f, 0.5f);
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) {
      const float t = std::clamp(npFbm(g.x(j), g.y(i), time, 0, octaves) + 0.5f, 0.0f, 1.0f);
      // A smooth step across 0.5 - s to 0.5 + s: with s = 0.1, t = 0.45 gives u = 0.25 and q of
      // about 0.16, so a full hole leaves that pixel at byte 40.
      const float u = std::clamp((t - (0.5f - s)) / (2 * s), 0.0f, 1.0f);
      const float q = u * u * (3 - 2 * u);
      uint8_t* px = rgb + (static_cast<size_t>(i) * width + j) * 3;
      // `hole` sets the depth: at 0.6 the darkest pixels still keep 0.4.
      px[0] = px[1] = px[2] = toByte(1 - hole * (1 - q));
    }
}

void fillDivergencePreview(uint8_t* rgb, int width, int height, float span, float frequency, int octaves,
                           uint32_t seed, float time) {
  if (!rgb || width < 1 || height < 1) return;
  const Grid g{span / static_cast<float>(width), frequency};
  std::vector<float> d(static_cast<size_t>(width) * height);
  float largest = 1e-6f;
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) {
      const float v = npFbm(g.x(j), g.y(i), time, seed, std::clamp(octaves, 1, 8));
      d[static_cast<size_t>(i) * width + j] = v;
      // Scaling by the largest absolute value treats both signs alike, so zero stays at the
      // neutral colour.
      largest = std::max(largest, std::fabs(v));
    }
  for (size_t p = 0; p < d.size(); ++p) {
    // The sign picks the hue and the size its strength: +1 gives an orange red (0.95, 0.30, 0.15),
    // -1 a blue (0.25, 0.45, 0.95), and 0 the dark base.
    const float r = std::clamp(d[p] / largest, -1.0f, 1.0f), a = std::fabs(r);
    const bool up = r >= 0;
    rgb[3 * p] = toByte((up ? 0.87f : 0.17f) * a + 0.08f);
    rgb[3 * p + 1] = toByte((up ? 0.22f : 0.37f) * a + 0.08f);
    rgb[3 * p + 2] = toByte((up ? 0.05f : 0.85f) * a + 0.10f);
  }
}

}  // namespace smoke::preview
