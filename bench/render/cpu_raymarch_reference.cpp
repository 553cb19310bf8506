// The CPU reference march (see the header).
#include "bench/render/cpu_raymarch_reference.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace crbench {
namespace {

struct V3 {
  float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 mul(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float comp(V3 a, int i) { return i == 0 ? a.x : i == 1 ? a.y : a.z; }

uint32_t pcg(uint32_t v) {
  const uint32_t state = v * 747796405u + 2891336453u;
  const uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

struct Interval {
  float near, far;
  bool hit;
};

Interval intersect(V3 o, V3 inv, V3 lo, V3 hi) {
  float tn = -1e30f, tf = 1e30f;
  for (int a = 0; a < 3; ++a) {
    const float t0 = (comp(lo, a) - comp(o, a)) * comp(inv, a), t1 = (comp(hi, a) - comp(o, a)) * comp(inv, a);
    tn = std::max(tn, std::min(t0, t1));
    tf = std::min(tf, std::max(t0, t1));
  }
  return {std::max(tn, 0.f), tf, tf > std::max(tn, 0.f)};
}

V3 safeInverse(V3 d) {
  auto one = [](float v) { return std::fabs(v) < 1e-30f ? (v < 0 ? -1e30f : 1e30f) : 1.f / v; };
  return {one(d.x), one(d.y), one(d.z)};
}

// The grid as the pass reads it: bucket search, atlas offsets, a one-block cache.
class Volume {
 public:
  explicit Volume(const crtest::SyntheticGrid& g) : g_(g), p_(g.level) {}

  uint32_t blockOf(int x, int y, int z, int w) const {
    const uint32_t bucket = (uint32_t(x) & p_.tableDimLessOne.x) | ((uint32_t(y) & p_.tableDimLessOne.y) << p_.tableDimBits_x) |
                            ((uint32_t(z) & p_.tableDimLessOne.z) << p_.tableDimBits_xy);
    for (uint32_t b = g_.table[2 * bucket]; b < g_.table[2 * bucket + 1]; ++b) {
      const uint32_t* l = &g_.table[p_.locationOffset + 4 * b];
      if (int(l[0]) == x && int(l[1]) == y && int(l[2]) == z && int(l[3]) == w) return b;
    }
    return 0xFFFFFFFFu;
  }

  struct Cache {
    int loc[3] = {1 << 30, 1 << 30, 1 << 30};
    int offset[3] = {0, 0, 0};
    bool valid = false;
  };

  // The texel of a virtual voxel, or false where no block is.
  bool texelOf(const int v[3], Cache& c, int real[3]) const {
    const int loc[3] = {v[0] >> int(p_.blockDimBits.x), v[1] >> int(p_.blockDimBits.y), v[2] >> int(p_.blockDimBits.z)};
    if (loc[0] != c.loc[0] || loc[1] != c.loc[1] || loc[2] != c.loc[2]) {
      const uint32_t b = blockOf(loc[0], loc[1], loc[2], 0);
      std::copy(loc, loc + 3, c.loc);
      c.valid = b != 0xFFFFFFFFu;
      if (c.valid) {
        const uint32_t w = g_.table[p_.blockLevelOffsetGlobal + b];
        const int h[3] = {int(w & 0x7FFu), int((w >> 11) & 0x3FFu), int((w >> 21) & 0x3FFu)};
        const int bits[3] = {int(p_.blockDimBits.x), int(p_.blockDimBits.y), int(p_.blockDimBits.z)};
        for (int a = 0; a < 3; ++a) c.offset[a] = 2 * h[a] + 1 - (loc[a] << bits[a]);
      }
    }
    for (int a = 0; a < 3; ++a) real[a] = v[a] + c.offset[a];
    return c.valid;
  }

  const float* texel(const int r[3]) const {
    return &g_.atlas[((size_t(r[2]) * g_.dim[1] + size_t(r[1])) * g_.dim[0] + size_t(r[0])) * 4];
  }

  // Trilinear sample of the smoke channel over the eight voxels, each through the lookup.
  float trilinear(V3 vf, Cache& c) const {
    const float g[3] = {vf.x - 0.5f, vf.y - 0.5f, vf.z - 0.5f};
    int i0[3];
    float f[3];
    for (int a = 0; a < 3; ++a) {
      const float fl = std::floor(g[a]);
      i0[a] = int(fl);
      f[a] = g[a] - fl;
    }
    float s = 0.f;
    for (int k = 0; k < 8; ++k) {
      const int o[3] = {k & 1, (k >> 1) & 1, (k >> 2) & 1};
      const int v[3] = {i0[0] + o[0], i0[1] + o[1], i0[2] + o[2]};
      int r[3];
      if (!texelOf(v, c, r)) continue;
      float w = 1.f;
      for (int a = 0; a < 3; ++a) w *= o[a] ? f[a] : 1.f - f[a];
      s += texel(r)[3] * w;
    }
    return s;
  }

  // The filtered point sample: the block of the voxel, then a blend of its atlas texels.
  float point(V3 vf, Cache& c) const {
    const int v[3] = {int(std::floor(vf.x)), int(std::floor(vf.y)), int(std::floor(vf.z))};
    int r[3];
    if (!texelOf(v, c, r)) return 0.f;
    const float u[3] = {float(r[0]) + (vf.x - float(v[0])) - 0.5f, float(r[1]) + (vf.y - float(v[1])) - 0.5f,
                        float(r[2]) + (vf.z - float(v[2])) - 0.5f};
    int b[3];
    float f[3];
    for (int a = 0; a < 3; ++a) {
      const float fl = std::floor(u[a]);
      b[a] = std::clamp(int(fl), 0, int(g_.dim[a]) - 2);
      f[a] = u[a] - fl;
    }
    float s = 0.f;
    for (int k = 0; k < 8; ++k) {
      const int t[3] = {b[0] + (k & 1), b[1] + ((k >> 1) & 1), b[2] + ((k >> 2) & 1)};
      float w = 1.f;
      for (int a = 0; a < 3; ++a) w *= (k >> a) & 1 ? f[a] : 1.f - f[a];
      s += texel(t)[3] * w;
    }
    return s;
  }

  const FlowSparseLevelParams& level() const { return p_; }

 private:
  const crtest::SyntheticGrid& g_;
  const FlowSparseLevelParams& p_;
};

struct Frame {
  const Volume& vol;
  const smoke::CustomRaymarch::Uniforms& u;
  const smoke::CustomRaymarch::RunArgs& a;
  V3 worldMin, worldMax, cellInv;

  float shadow(V3 p, V3 dir, float dist) const {
    if (u.shadowSteps <= 0) return 1.f;
    const Interval box = intersect(p, safeInverse(dir), worldMin, worldMax);
    const float t0 = std::max(box.near, 0.f), span = std::min(box.far, dist) - t0;
    if (span <= 0.001f) return 1.f;
    const float dt = span / float(u.shadowSteps);
    const uint32_t bits = uint32_t(std::fabs(p.x) * 4096.f) ^ uint32_t(std::fabs(p.y) * 8192.f);
    const float jitter = float(pcg(bits) & 0xFFFFFFu) / 16777216.f;
    Volume::Cache c;
    float sum = 0.f;
    for (int i = 0; i < u.shadowSteps; ++i) sum += vol.point(mul(p + dir * (t0 + (float(i) + 0.5f + 0.5f * jitter) * dt), cellInv), c);
    return std::exp(-u.absorption * sum * dt);
  }

  V3 light(V3 p, V3 v) const {
    V3 sum{0, 0, 0};
    for (const smoke::GpuLight& l : a.lights) {
      const V3 c = V3{l.col_co[0], l.col_co[1], l.col_co[2]} * l.ti_fs_fd[1];
      const int kind = int(std::floor(l.ti_fs_fd[0] + 0.5f));
      if (kind == 3 || kind == 4) {
        sum = sum + c;
        continue;
      }
      V3 to{-l.dir_ci[0], -l.dir_ci[1], -l.dir_ci[2]};
      float dist = 1e9f;
      if (kind != 0) {
        to = V3{l.pos_ft[0], l.pos_ft[1], l.pos_ft[2]} - p;
        dist = std::sqrt(dot(to, to));
        to = to * (1.f / std::max(dist, 1e-6f));
      }
      const float g = u.hgAnisotropy, cosT = dot(to, v * -1.f);
      const float hg = (1.f - g * g) / std::pow(std::max(1.f + g * g - 2.f * g * cosT, 1e-6f), 1.5f);
      sum = sum + c * (hg * shadow(p, to, dist));
    }
    return sum;
  }

  // One pixel: premultiplied rgba.
  void pixel(uint32_t x, uint32_t y, float* out) const {
    const float uvx = (float(x) + 0.5f) / float(u.width), uvy = (float(y) + 0.5f) / float(u.height);
    const float clip[4] = {2.f * uvx - 1.f, 1.f - 2.f * uvy, 0.5f, 1.f};
    float cam[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) cam[r] += u.projInv[k * 4 + r] * clip[k];
    for (int r = 0; r < 3; ++r) cam[r] /= std::max(cam[3], 1e-6f);
    V3 d{0, 0, 0};
    for (int r = 0; r < 3; ++r) {
      float s = 0.f;
      for (int k = 0; k < 3; ++k) s += u.viewInv[k * 4 + r] * cam[k];
      (r == 0 ? d.x : r == 1 ? d.y : d.z) = s;
    }
    d = d * (1.f / std::sqrt(dot(d, d)));
    const V3 o{u.camWorldPos[0], u.camWorldPos[1], u.camWorldPos[2]};
    const V3 inv = safeInverse(d);
    const Interval box = intersect(o, inv, worldMin, worldMax);
    std::fill(out, out + 4, 0.f);
    if (!box.hit || u.stepSize <= 0.f) return;
    const float near = box.near, far = box.far, step = u.stepSize;
    const float r = float(pcg(x ^ pcg(y ^ pcg(uint32_t(d.x * 65535.f)))) & 0xFFFFu) / 65535.f;
    const FlowSparseLevelParams& p = vol.level();
    const V3 blockWorld{float(p.blockDimLessOne.x + 1) / cellInv.x, float(p.blockDimLessOne.y + 1) / cellInv.y,
                        float(p.blockDimLessOne.z + 1) / cellInv.z};
    const V3 start = o + d * near;
    int loc[3] = {int(std::floor(start.x / blockWorld.x)), int(std::floor(start.y / blockWorld.y)),
                  int(std::floor(start.z / blockWorld.z))};
    int last[3], stepDir[3];
    float tMax[3], tDelta[3];
    const int gmin[3] = {p.globalLocationMin.x, p.globalLocationMin.y, p.globalLocationMin.z};
    const int gmax[3] = {p.globalLocationMax.x, p.globalLocationMax.y, p.globalLocationMax.z};
    for (int a = 0; a < 3; ++a) {
      const bool pos = comp(d, a) > 0.f;
      last[a] = pos ? std::max(loc[a], gmax[a]) : std::min(loc[a], gmin[a] - 1);
      stepDir[a] = pos ? 1 : -1;
      tDelta[a] = std::fabs(comp(blockWorld, a) * comp(inv, a));
      const float face = float(loc[a] + (pos ? 1 : 0)) * comp(blockWorld, a);
      tMax[a] = comp(d, a) == 0.f ? 1e30f : (face - comp(o, a)) * comp(inv, a);
    }
    float T = 1.f, entry = near;
    V3 radiance{0, 0, 0};
    const V3 albedo{a.emMid[0][0], a.emMid[0][1], a.emMid[0][2]};
    Volume::Cache c;
    bool done = false;
    for (int i = 0; i < 512 && !done; ++i) {
      if (loc[0] == last[0] || loc[1] == last[1] || loc[2] == last[2] || entry > far) break;
      if (vol.blockOf(loc[0], loc[1], loc[2], 0) != 0xFFFFFFFFu) {
        const V3 bmin{float(loc[0]) * blockWorld.x, float(loc[1]) * blockWorld.y, float(loc[2]) * blockWorld.z};
        const Interval b = intersect(o, inv, bmin, bmin + blockWorld);
        const float nb = std::max(b.near, near), fb = std::min(b.far, far);
        for (int k = int(std::ceil(nb / step + r)); fb > nb && k < int(std::ceil(fb / step + r)); ++k) {
          const V3 q = o + d * (step * (float(k) - r));
          const float dens = vol.trilinear(mul(q, cellInv), c) * u.densityMultiplier;
          if (dens <= 0.001f) continue;
          const float tau = std::exp(-u.absorption * dens * step);
          radiance = radiance + mul(light(q, d), albedo) * (T * (1.f - tau));
          T *= tau;
          if (T < 0.002f) {
            done = true;
            break;
          }
        }
      }
      const int axis = tMax[0] <= tMax[1] && tMax[0] <= tMax[2] ? 0 : tMax[1] <= tMax[2] ? 1 : 2;
      entry = tMax[axis];
      loc[axis] += stepDir[axis];
      tMax[axis] += tDelta[axis];
    }
    out[0] = radiance.x;
    out[1] = radiance.y;
    out[2] = radiance.z;
    out[3] = 1.f - T;
  }
};

}  // namespace

std::vector<float> cpuRaymarch(const crtest::SyntheticGrid& grid, const smoke::CustomRaymarch::RunArgs& args,
                               unsigned threads) {
  smoke::CustomRaymarch::Uniforms u;
  std::vector<float> out(size_t(args.width) * args.height * 4, 0.f);
  if (smoke::packCustomRaymarchUniforms(args, u) != smoke::CustomRaymarchStatus::Recorded) return out;
  const Volume vol(grid);
  const Frame f{vol, u, args, {u.worldMin[0], u.worldMin[1], u.worldMin[2]}, {u.worldMax[0], u.worldMax[1], u.worldMax[2]},
                {u.cellSizeInv[0], u.cellSizeInv[1], u.cellSizeInv[2]}};
  std::atomic<uint32_t> nextRow{0};
  auto work = [&] {
    for (uint32_t y = nextRow++; y < args.height; y = nextRow++)
      for (uint32_t x = 0; x < args.width; ++x) f.pixel(x, y, &out[(size_t(y) * args.width + x) * 4]);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < std::max(threads, 1u); ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return out;
}

}  // namespace crbench
