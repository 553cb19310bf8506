// Counter-based random numbers and the curl-noise field of the particle system.
#include <cmath>

#include "src/ae/particles/particle_sim.h"

namespace particle {

// Supplies the particle system's random numbers and turbulence without any stored generator state.
// A birth number and seed are hashed here, and callers combine that hash with a stream constant,
// scramble it with mixBits and scale it with unitFloat. The noise takes the same last two steps
// from lattice coordinates: corner gives the lattice values, valueNoise blends eight of them, and
// curlNoise differences three such channels. Equal inputs therefore give equal results, whatever
// the order of calls.
uint32_t birthHash(uint64_t n, uint32_t seed) {
  const uint64_t h64 = (n + 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(seed) << 32);
  const uint32_t lo = static_cast<uint32_t>(h64);
  const uint32_t hi = static_cast<uint32_t>(h64 >> 32);
  return (lo * 0x2C9277B5u) ^ (hi * 0xAC564B05u);
}

// Each step can be undone (shifted xors and odd multipliers), so different inputs never collide; 0
// stays 0.
uint32_t mixBits(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// 24 bits fit a float exactly, so the largest result is 16777215/16777216 and never rounds up to
// 1.
float unitFloat(uint32_t x) {
  return static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
}

namespace {

// The slope is zero at 0 and 1, which keeps the noise smooth across cell borders.
float fade(float t) {
  return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

float lerp(float a, float b, float t) {
  return a + (b - a) * t;
}

// Floor of a coordinate as a lattice index; coordinates outside the 32-bit range (or NaN) fold to 0
// instead of overflowing the conversion.
int32_t latticeIndex(float f) {
  return (f >= -2147483648.0f && f < 2147483648.0f) ? static_cast<int32_t>(f) : 0;
}

float corner(uint32_t channel, int32_t i, int32_t j, int32_t k) {
  // Wrapping products of the lattice coordinates, as unsigned to keep the overflow defined.
  const uint32_t h = (static_cast<uint32_t>(i) * 73856093u) ^ (static_cast<uint32_t>(j) * 19349663u) ^
                     (static_cast<uint32_t>(k) * 83492791u) ^ (channel * 0x9E3779B1u);
  return 2.0f * unitFloat(mixBits(h)) - 1.0f;
}

}  // namespace

float valueNoise(uint32_t channel, float x, float y, float z) {
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const float fz = std::floor(z);
  const int32_t i = latticeIndex(fx);
  const int32_t j = latticeIndex(fy);
  const int32_t k = latticeIndex(fz);
  const float u = fade(x - fx);
  const float v = fade(y - fy);
  const float w = fade(z - fz);
  const float x00 = lerp(corner(channel, i, j, k), corner(channel, i + 1, j, k), u);
  const float x10 = lerp(corner(channel, i, j + 1, k), corner(channel, i + 1, j + 1, k), u);
  const float x01 = lerp(corner(channel, i, j, k + 1), corner(channel, i + 1, j, k + 1), u);
  const float x11 = lerp(corner(channel, i, j + 1, k + 1), corner(channel, i + 1, j + 1, k + 1), u);
  return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
}

Vec3 curlNoise(Vec3 p) {
  constexpr float h = 0.6f;
  // This is 1 / (2h), so it has to change together with h.
  constexpr float inv = 1.0f / 1.2f;
  auto d = [&](uint32_t c, float dx, float dy, float dz) {
    return (valueNoise(c, p.x + dx, p.y + dy, p.z + dz) - valueNoise(c, p.x - dx, p.y - dy, p.z - dz)) * inv;
  };
  const float dN2dy = d(2, 0.0f, h, 0.0f);
  const float dN1dz = d(1, 0.0f, 0.0f, h);
  const float dN0dz = d(0, 0.0f, 0.0f, h);
  const float dN2dx = d(2, h, 0.0f, 0.0f);
  const float dN1dx = d(1, h, 0.0f, 0.0f);
  const float dN0dy = d(0, 0.0f, h, 0.0f);
  return {dN2dy - dN1dz, dN0dz - dN2dx, dN1dx - dN0dy};
}

}  // namespace particle
