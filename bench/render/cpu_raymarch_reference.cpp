// The plain CPU reference march (see the header).
#include "bench/render/cpu_raymarch_reference.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "src/helpers/vec3.h"

namespace crbench {
namespace {

using V3 = velmoran::Vec3;
using velmoran::dot;
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 mul(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
// Any index other than 0 or 1 gives z.
float comp(V3 a, int i) { return i == 0 ? a.x : i == 1 ? a.y : a.z; }
V3 vec(const float* f) { return {f[0], f[1], f[2]}; }
float mix(float a, float b, float t) { return a + (b - a) * t; }
V3 mix(V3 a, V3 b, float t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t), mix(a.z, b.z, t)}; }

// Integer hash built on wrapping 32-bit arithmetic; the top four bits of the state choose a shift
// between 4 and 19.
uint32_t pcg(uint32_t v) {
  const uint32_t state = v * 747796405u + 2891336453u;
  const uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

// Jitter in [0, 1) from a point's float bits.
float pointJitter(V3 p) {
  // Hashing the bits makes the jitter depend on the point alone, so the result is the same
  // whichever thread marches the pixel.
  uint32_t h = 0x9E3779B9u;
  h ^= std::bit_cast<uint32_t>(p.x) * 0x8DA6B343u;
  h ^= std::bit_cast<uint32_t>(p.y) * 0xD8163841u;
  h ^= std::bit_cast<uint32_t>(p.z) * 0xCB1AB31Fu;
  h ^= h >> 13u;
  h *= 0x5BD1E995u;
  h ^= h >> 15u;
  // 24 bits fit a float exactly, so the largest result is 16777215 / 16777216, still below 1.
  return float(h & 0xFFFFFFu) / 16777216.f;
}

// Lattice offset in [0, 1] from the pixel and the ray direction.
float rayNoise(uint32_t x, uint32_t y, V3 d) {
  const V3 a{std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
  float u, v;
  if (a.x > a.y && a.x > a.z) {
    u = d.y / a.x, v = d.z / a.x;
  } else if (a.y > a.x && a.y > a.z) {
    u = d.x / a.y, v = d.z / a.y;
  } else {
    u = d.x / a.z, v = d.y / a.z;
  }
  const uint32_t dirHash = uint32_t(65535.f * (u * 0.5f + 0.5f)) ^ (uint32_t(65535.f * (v * 0.5f + 0.5f)) << 16u);
  // Dividing by 65535 rather than 65536 is what lets the offset reach 1 itself.
  return float(pcg(dirHash ^ pcg(x ^ pcg(y))) & 0xFFFFu) / 65535.f;
}

// Distances along a ray; near and far mean something only when hit is true.
struct Interval {
  float near, far;
  bool hit;
};

// Slab test: the latest entry and the earliest exit over the three axes. Near is clamped to 0, so
// an origin inside the box starts at 0, and a box behind the origin or merely touched is a miss.
// The inverse must come from safeInverse(), since an infinite one times a zero distance would give
// NaN. On one axis, origin -2, direction 1 and box 0 to 4 give 2 to 6.
Interval intersect(V3 o, V3 inv, V3 lo, V3 hi) {
  float tn = -1e30f, tf = 1e30f;
  for (int a = 0; a < 3; ++a) {
    const float t0 = (comp(lo, a) - comp(o, a)) * comp(inv, a), t1 = (comp(hi, a) - comp(o, a)) * comp(inv, a);
    tn = std::max(tn, std::min(t0, t1));
    tf = std::min(tf, std::max(t0, t1));
  }
  return {std::max(tn, 0.f), tf, tf > std::max(tn, 0.f)};
}

// Components too close to zero are replaced by 1e-30 with their sign, so the inverse stays finite
// at 1e30.
V3 safeInverse(V3 d) {
  auto one = [](float v) { return 1.f / (std::fabs(v) < 1e-30f ? (v < 0.f ? -1e-30f : 1e-30f) : v); };
  return {one(d.x), one(d.y), one(d.z)};
}

// Halves go up (2.5 gives 3). The result stays a float, for flags and kinds that are stored as
// floats.
float roundToInt(float v) { return std::floor(v + 0.5f); }

// Refuses the looks this reference does not render, so that a ratio is never taken against a
// march that computes something else.
void requireCovered(const smoke::CustomRaymarch::RunArgs& a, const smoke::CustomRaymarch::Uniforms& u) {
  auto refuse = [](const std::string& what) { throw std::invalid_argument("cpu reference march: " + what); };
  if (a.renderEngine == 1) refuse("the path tracer is not covered");
  if (u.debugMode != 0) refuse("debug views are not covered");
  if (u.fireParams[0] > 0.5f) refuse("fire is not covered");
  if (u.volNoise[0] > 0.f) refuse("volume noise is not covered");
  if (u.dissipFade[0] > u.dissipFade[1]) refuse("the dissipation fade is not covered");
  if (u.gatePreview[0] > 0.5f) refuse("the preview gate is not covered");
  if (u.depthCutoff[2] > 0.5f) refuse("the hold-out is not covered");
  for (float n : u.emGradInfo)
    if (roundToInt(n) >= 2.f) refuse("smoke gradients with stops are not covered");
  const float op = roundToInt(u.grade[1]);
  if (op != 0.f && op != 2.f) refuse("tone maps other than off and ACES are not covered");
  // The same cut at 16 lights as in Frame: later lights are neither checked nor rendered.
  for (const smoke::GpuLight& l : a.lights.first(std::min<size_t>(a.lights.size(), 16))) {
    const float kind = roundToInt(l.ti_fs_fd[0]);
    if (kind != 0.f && kind != 3.f && kind != 4.f) refuse("point and spot lights are not covered");
  }
}

// Boxes of block locations (inclusive), empty when lo > hi.
struct BlockBox {
  // Starts inverted, so the first grow() sets both ends. The limits stay at 2^30 so that adding 1
  // to an end cannot overflow an int.
  std::array<int, 3> lo{1 << 30, 1 << 30, 1 << 30}, hi{-(1 << 30), -(1 << 30), -(1 << 30)};
  void grow(const std::array<int, 3>& l) {
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], l[a]), hi[a] = std::max(hi[a], l[a]);
  }
  // One axis is enough, because grow() changes all three together.
  bool empty() const { return lo[0] > hi[0]; }
  bool holds(const int l[3]) const {
    for (int a = 0; a < 3; ++a)
      if (l[a] < lo[a] || l[a] > hi[a]) return false;
    return true;
  }
};

// What the frame's per-block maxima say: which blocks the walk marches, and the boxes of the
// blocks it marches and of the blocks whose samples can read any smoke.
struct Skip {
  // Indexed like DenseGrid::allocated, x fastest, then y, then z.
  std::vector<uint8_t> marched;
  BlockBox marchBox, smokeBox;
};

// Holds references to the grid, arguments and uniforms, which must outlive it. The calls have a
// fixed order: blockMax() for each block, skip() on the results, setSmokeBox(), then pixel().
// After that nothing in the object changes, which is why many threads can call pixel() at once.
class Frame {
 public:
  Frame(const DenseGrid& g, const smoke::CustomRaymarch::RunArgs& a, const smoke::CustomRaymarch::Uniforms& u)
      : g_(g), a_(a), u_(u), cellInv_(vec(u.cellSizeInv)), worldMin_(vec(u.worldMin)), worldMax_(vec(u.worldMax)),
        lights_(a.lights.first(std::min<size_t>(a.lights.size(), 16))) {
    // World size of a block: 8 voxels at 4 cells per unit make 2 units. Block location 0 starts at
    // world coordinate 0.
    const float b = float(g.blockDim);
    blockWorld_ = {b / cellInv_.x, b / cellInv_.y, b / cellInv_.z};
  }

  // The box of blocks whose samples can read smoke, in world units; shadow rays read inside it.
  void setSmokeBox(const BlockBox& b) {
    smokeMin_ = {float(b.lo[0]) * blockWorld_.x, float(b.lo[1]) * blockWorld_.y, float(b.lo[2]) * blockWorld_.z};
    smokeMax_ = {float(b.hi[0] + 1) * blockWorld_.x, float(b.hi[1] + 1) * blockWorld_.y,
                 float(b.hi[2] + 1) * blockWorld_.z};
  }

  // The largest smoke over everything a sample in block `b` reaches: its voxels and the shell of
  // one voxel around them (the zero shell of the array covers the box's rim).
  float blockMax(size_t b) const {
    // Unpacks the index with x fastest: in a grid 3 blocks wide and 2 high, block 5 is (2, 1, 0).
    const int bx = int(b % size_t(g_.blocks[0])), by = int(b / size_t(g_.blocks[0]) % size_t(g_.blocks[1]));
    const int bz = int(b / (size_t(g_.blocks[0]) * size_t(g_.blocks[1])));
    const int d = g_.blockDim;
    float m = 0.f;
    // The array's own shell shifts voxels by one, so with d = 8 block 1 owns 9 to 16 and the loop
    // reads 8 to 17. For the last block the upper end is exactly the last array index.
    for (int z = bz * d; z <= bz * d + d + 1; ++z)
      for (int y = by * d; y <= by * d + d + 1; ++y)
        for (int x = bx * d; x <= bx * d + d + 1; ++x) m = std::max(m, std::fabs(voxel(x, y, z)[3]));
    return m;
  }

  Skip skip(const std::vector<float>& maxima) const {
    Skip s;
    s.marched.assign(maxima.size(), 0);
    for (size_t b = 0; b < maxima.size(); ++b) {
      if (!g_.allocated[b]) continue;
      const std::array<int, 3> l{int(b % size_t(g_.blocks[0])) + g_.firstBlock[0],
                                 int(b / size_t(g_.blocks[0]) % size_t(g_.blocks[1])) + g_.firstBlock[1],
                                 int(b / (size_t(g_.blocks[0]) * size_t(g_.blocks[1]))) + g_.firstBlock[2]};
      // Tests for any smoke, not for the activity threshold, because shadow rays also add up smoke
      // too thin to be marched.
      if (maxima[b] != 0.f) s.smokeBox.grow(l);
      // Samples below the activity threshold change nothing (the bound allows for rounding).
      s.marched[b] = !(maxima[b] * std::fabs(u_.densityMultiplier) * 1.01f < 0.001f);
      if (s.marched[b]) s.marchBox.grow(l);
    }
    return s;
  }

  void pixel(uint32_t x, uint32_t y, const Skip& skip, float* out) const {
    std::fill(out, out + 4, 0.f);
    const Ray ray = setupRay(x, y);
    if (!ray.hit) return;
    State m;
    // marchBlock() divides by the step, so a zero step must not get past here.
    if (u_.stepSize > 0.f && !skip.marchBox.empty()) walk(ray, rayNoise(x, y, ray.dir), skip, m);
    const float alpha = 1.f - m.transmittance;
    out[3] = alpha;
    if (!(alpha > 0.f)) return;  // no colour where nothing covers the pixel
    // The pass hands the host straight (un-premultiplied) colour.
    V3 c = m.radiance * (1.f / std::max(alpha, 0.0001f)) * u_.grade[0];
    // The tone curve comes last, after the division by alpha and the grade factor, because it is
    // not linear.
    if (roundToInt(u_.grade[1]) == 2.f) c = {aces(c.x), aces(c.y), aces(c.z)};
    out[0] = c.x, out[1] = c.y, out[2] = c.z;
  }

 private:
  struct Ray {
    V3 origin, dir, inv;
    float near, far;
    bool hit;
  };
  // Radiance is already weighted by coverage; transmittance is the share of light still passing,
  // and `done` ends both the sample loop and the block walk.
  struct State {
    V3 radiance{0, 0, 0};
    float transmittance = 1.f;
    bool done = false;
  };

  // No bounds check: the indices count the shell, so 0 is the shell and 1 the first real voxel.
  const std::array<float, 4>& voxel(int x, int y, int z) const {
    return g_.voxels[(size_t(z) * size_t(g_.size[1]) + size_t(y)) * size_t(g_.size[0]) + size_t(x)];
  }

  // Trilinear blend of the eight voxels around a virtual voxel coordinate (voxel centres at +0.5);
  // outside the array it reads 0.
  std::array<float, 4> trilinear(V3 vf) const {
    // With the first block at 0, coordinate 0.25 gives -0.25, hence index 0 and fraction 0.75: a
    // quarter of the zero shell and three quarters of the first voxel. This fades the smoke out at
    // the rim.
    const float g[3] = {vf.x - 0.5f, vf.y - 0.5f, vf.z - 0.5f};
    int i[3];
    float f[3];
    for (int a = 0; a < 3; ++a) {
      const float fl = std::floor(g[a]);
      i[a] = int(fl) - g_.firstBlock[a] * g_.blockDim + 1;
      f[a] = g[a] - fl;
      // The upper neighbour is read as well, so index + 1 has to lie inside the array.
      if (i[a] < 0 || i[a] + 1 >= g_.size[a]) return {0.f, 0.f, 0.f, 0.f};
    }
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c) {
      auto at = [&](int dx, int dy, int dz) { return voxel(i[0] + dx, i[1] + dy, i[2] + dz)[c]; };
      const float x00 = mix(at(0, 0, 0), at(1, 0, 0), f[0]), x10 = mix(at(0, 1, 0), at(1, 1, 0), f[0]);
      const float x01 = mix(at(0, 0, 1), at(1, 0, 1), f[0]), x11 = mix(at(0, 1, 1), at(1, 1, 1), f[0]);
      out[size_t(c)] = mix(mix(x00, x10, f[1]), mix(x01, x11, f[1]), f[2]);
    }
    return out;
  }

  Ray setupRay(uint32_t x, uint32_t y) const {
    const float uvx = (float(x) + 0.5f) / float(u_.width), uvy = (float(y) + 0.5f) / float(u_.height);
    // Rows count downwards while clip y points up, hence the flip. Depth 0.5 just picks one point
    // on the pixel's ray.
    const float clip[4] = {2.f * uvx - 1.f, 1.f - 2.f * uvy, 0.5f, 1.f};
    float cam[4] = {0, 0, 0, 0};
    // Matrices are stored by column: element (r, k) is at k * 4 + r.
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) cam[r] += u_.projInv[k * 4 + r] * clip[k];
    for (int r = 0; r < 3; ++r) cam[r] /= std::max(cam[3], 1e-6f);
    float d[3] = {0, 0, 0};
    // Only the 3 x 3 part is applied, because this is a direction and must not pick up the
    // camera's translation.
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) d[r] += u_.viewInv[k * 4 + r] * cam[k];
    Ray ray;
    ray.origin = vec(u_.camWorldPos);
    // With unit length, every t along the ray is a distance in world units, as the step and the
    // depth limits require.
    ray.dir = V3{d[0], d[1], d[2]} * (1.f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    ray.inv = safeInverse(ray.dir);
    const Interval w = intersect(ray.origin, ray.inv, worldMin_, worldMax_);
    const Interval v = intersect(ray.origin, ray.inv, vec(u_.volumeMin), vec(u_.volumeMax));
    // The ray is kept only where the world box, the volume box and the depth limits overlap.
    ray.near = std::max(std::max(w.near, v.near), u_.depthCutoff[0]);
    ray.far = std::min(std::min(w.far, v.far), u_.depthCutoff[1]);
    ray.hit = w.hit && v.hit && ray.far > ray.near;
    return ray;
  }

  // The block walk: from the block of the entry point through the nearest faces (ties to x, then
  // y, then z), at most 512 blocks, marching the marched blocks and ending past the march box.
  void walk(const Ray& ray, float r, const Skip& skip, State& m) const {
    const V3 start = ray.origin + ray.dir * ray.near;
    int loc[3], last[3], lastActive[3], stepDir[3];
    float tMax[3], tDelta[3];
    for (int a = 0; a < 3; ++a) {
      const float bw = comp(blockWorld_, a), d = comp(ray.dir, a);
      loc[a] = int(std::floor(comp(start, a) / bw));
      const bool positive = d > 0.f;
      const auto& lo = a_.levelParams.globalLocationMin;
      const auto& hi = a_.levelParams.globalLocationMax;
      const int gmin = a == 0 ? lo.x : a == 1 ? lo.y : lo.z, gmax = a == 0 ? hi.x : a == 1 ? hi.y : hi.z;
      // First location past the grid in the direction of travel. The walk stops on equality, so a
      // start already beyond it is taken as the end itself; otherwise the test would never match.
      last[a] = positive ? std::max(loc[a], gmax) : std::min(loc[a], gmin - 1);
      // The same end for the box of marched blocks, whose upper bound is inclusive, hence the 1.
      lastActive[a] = positive ? std::max(loc[a], skip.marchBox.hi[size_t(a)] + 1)
                               : std::min(loc[a], skip.marchBox.lo[size_t(a)] - 1);
      stepDir[a] = positive ? 1 : -1;
      tDelta[a] = std::fabs(bw * comp(ray.inv, a));
      const float face = float(loc[a] + (positive ? 1 : 0)) * bw;
      // Distance to the next face on this axis; 1e30 keeps an axis the ray doesn't move along from
      // being chosen. With blocks 4 wide, origin 1 and direction 1, the crossings fall at 3, 7 and
      // 11.
      tMax[a] = d == 0.f ? 1e30f : (face - comp(ray.origin, a)) * comp(ray.inv, a);
    }
    float entry = ray.near;
    for (int i = 0; i < 512; ++i) {
      bool stop = m.done || entry > ray.far;
      for (int a = 0; a < 3; ++a) stop = stop || loc[a] == last[a] || loc[a] == lastActive[a];
      if (stop) break;
      if (skip.marchBox.holds(loc) && marched(loc, skip)) marchBlock(ray, loc, r, m);
      const int axis = tMax[0] <= tMax[1] && tMax[0] <= tMax[2] ? 0 : tMax[1] <= tMax[2] ? 1 : 2;
      // Has to be read before tMax advances: the face just crossed is where the next block begins.
      entry = tMax[axis];
      loc[axis] += stepDir[axis];
      tMax[axis] += tDelta[axis];
    }
  }

  // Folds z, y and x into the index used by `marched`; a location outside the grid counts as not
  // marched.
  bool marched(const int loc[3], const Skip& skip) const {
    size_t b = 0;
    for (int a = 2; a >= 0; --a) {
      const int rel = loc[a] - g_.firstBlock[size_t(a)];
      if (rel < 0 || rel >= g_.blocks[size_t(a)]) return false;
      b = b * size_t(g_.blocks[size_t(a)]) + size_t(rel);
    }
    return skip.marched[b] != 0;
  }

  // Samples of one block on the ray's lattice t = step * (k - r).
  void marchBlock(const Ray& ray, const int loc[3], float r, State& m) const {
    const V3 bmin{float(loc[0]) * blockWorld_.x, float(loc[1]) * blockWorld_.y, float(loc[2]) * blockWorld_.z};
    const Interval box = intersect(ray.origin, ray.inv, bmin, bmin + blockWorld_);
    const float nb = std::max(box.near, ray.near), fb = std::min(box.far, ray.far), step = u_.stepSize;
    // The ray only grazes the block, or the block lies outside the ray's range.
    if (fb <= nb) return;
    // The end is exclusive, so a sample on a shared face belongs to the next block only. Because k
    // counts from the camera and not from the block, spacing stays even across blocks. With step
    // 0.5, r 0.25 and a block from 1 to 2, k runs over 3 and 4, at t = 1.375 and 1.875.
    const int k1 = int(std::ceil(fb / step + r));
    for (int k = int(std::ceil(nb / step + r)); k < k1 && !m.done; ++k)
      sample(ray.origin + ray.dir * (step * (float(k) - r)), ray.dir, m);
  }

  void sample(V3 p, V3 v, State& m) const {
    const std::array<float, 4> s = trilinear(mul(p, cellInv_));
    const float d = s[3] != 0.f ? s[3] * u_.densityMultiplier : 0.f;
    // skip() relies on this threshold; raising or lowering it here alone would make the two
    // disagree.
    if (!(d > 0.001f)) return;
    V3 light{0, 0, 0};
    for (const smoke::GpuLight& l : lights_) light = light + evaluate(l, p, v);
    const float tau = std::exp(-u_.absorption * d * u_.stepSize);
    // Must use the transmittance from before this sample. With tau 0.75 the first sample adds 0.25
    // of its colour and an equal second one 0.1875.
    m.radiance = m.radiance + mul(light, albedo(d, s)) * (m.transmittance * (1.f - tau));
    m.transmittance *= tau;
    // Under 0.2 percent of the light is left, so later samples are dropped.
    m.done = m.transmittance < 0.002f;
  }

  // Two straight pieces that meet at mid: dt 0.25 is halfway from low to mid, dt 0.75 halfway from
  // mid to high.
  V3 ramp(int i, float dt) const {
    const V3 lo = vec(u_.emLow[i]), mid = vec(u_.emMid[i]), hi = vec(u_.emHigh[i]);
    return dt < 0.5f ? mix(lo, mid, 2.f * dt) : mix(mid, hi, 2.f * (dt - 0.5f));
  }

  V3 albedo(float d, const std::array<float, 4>& s) const {
    // The third channel over the smoke gives a position among the four ramps: 0.75 over 0.5 is
    // 1.5, an even mix of ramps 1 and 2. At 3 the upper index is held at 3, so no fifth ramp is
    // read.
    const float dt = std::clamp(d, 0.f, 1.f), id = std::clamp(s[2] / std::max(s[3], 1e-4f), 0.f, 3.f);
    const float i0 = std::floor(id);
    return mix(ramp(int(i0), dt), ramp(int(std::min(i0 + 1.f, 3.f)), dt), id - i0);
  }

  V3 evaluate(const smoke::GpuLight& l, V3 p, V3 v) const {
    const V3 c = vec(l.col_co) * l.ti_fs_fd[1];
    if (roundToInt(l.ti_fs_fd[0]) != 0.f) return c;  // ambient and environment
    const V3 dir = vec(l.dir_ci);
    // `dir` is the way the light travels, so the shadow ray goes against it. The distance of 1e9
    // leaves the world box to end the ray.
    const float t = shadow(p, dir * -1.f, 1e9f), g = u_.hgAnisotropy, cosT = dot(dir, v * -1.f);
    // Henyey-Greenstein phase without the 1 / (4 pi) factor, so g = 0 gives exactly 1. The floor
    // keeps the division finite when g is near 1 or -1.
    const float hg = (1.f - g * g) / std::pow(std::max(1.f + g * g - 2.f * g * cosT, 1e-6f), 1.5f);
    // The fourth component is the shadow's strength: at 0.5 with transmittance 0.2, keep is 0.6,
    // and the light is tinted 40 percent towards the shadow colour.
    const float keep = 1.f - u_.shadowColor[3] * (1.f - t);
    return mul(c * hg, mix(vec(u_.shadowColor), V3{1.f, 1.f, 1.f}, keep));
  }

  // Raw smoke transmittance from p along dir over at most dist, clipped to the world box; only
  // the samples inside the box of blocks holding smoke are read (the others read 0).
  float shadow(V3 p, V3 dir, float dist) const {
    if (u_.shadowSteps <= 0) return 1.f;
    const V3 inv = safeInverse(dir);
    const Interval box = intersect(p, inv, worldMin_, worldMax_);
    const float t0 = std::max(box.near, 0.f), span = std::min(box.far, dist) - t0;
    // Also keeps dt from being zero or negative in the divisions below.
    if (span <= 0.001f) return 1.f;
    const int steps = u_.shadowSteps;
    // Lead lies in [0.5, 1), so sample i falls in the second half of its interval.
    const float dt = span / float(steps), jitter = pointJitter(p), lead = 0.5f + 0.5f * jitter;
    const Interval smoky = intersect(p, inv, smokeMin_, smokeMax_);
    if (!smoky.hit) return 1.f;
    // One sample of margin on each side: a sample outside the box reads 0 anyway.
    const int first = std::max(0, int(std::floor((smoky.near - t0) / dt - lead)) - 1);
    // Solves t0 + (i + lead) * dt for i at the box's ends. With t0 0, dt 1, lead 0.5 and smoke
    // from 3.2 to 5, the loop covers 1 to 6, while the samples inside are 3 and 4. The step length
    // still comes from the full span, so trimming doesn't move a sample.
    const int end = std::min(steps, int(std::ceil((smoky.far - t0) / dt - lead)) + 2);
    float sum = 0.f;
    for (int i = first; i < end; ++i) sum += trilinear(mul(p + dir * (t0 + (float(i) + lead) * dt), cellInv_))[3];
    return std::exp(-u_.absorption * sum * dt);
  }

  // With negative input raised to 0, the denominator is at least 0.14. An input of 1 gives about
  // 0.80.
  static float aces(float x) {
    x = std::max(x, 0.f);
    return std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.f, 1.f);
  }

  const DenseGrid& g_;
  const smoke::CustomRaymarch::RunArgs& a_;
  const smoke::CustomRaymarch::Uniforms& u_;
  V3 cellInv_, worldMin_, worldMax_, blockWorld_{}, smokeMin_{0, 0, 0}, smokeMax_{0, 0, 0};
  std::span<const smoke::GpuLight> lights_;
};

// Runs work(i) for i in [0, n) on `threads` threads, taking items in order.
template <class Work>
void parallelFor(size_t n, unsigned threads, const Work& work) {
  // Each index is handed out once, but calls overlap, so work(i) may write only to what belongs to
  // i.
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i = next++; i < n; i = next++) work(i);
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too; 0 or 1 threads means no extra thread.
  for (unsigned t = 1; t < std::max(threads, 1u); ++t) pool.emplace_back(run);
  run();
  for (std::thread& t : pool) t.join();
}

}  // namespace

DenseGrid::DenseGrid(const crtest::SyntheticGrid& grid) {
  const FlowSparseLevelParams& p = grid.level;
  blockDim = int(p.blockDimLessOne.x + 1);
  if (p.blockDimLessOne.y + 1 != uint32_t(blockDim) || p.blockDimLessOne.z + 1 != uint32_t(blockDim))
    throw std::invalid_argument("cpu reference march: blocks must be cubes");
  BlockBox box;
  for (const auto& l : grid.locations) box.grow({l[0], l[1], l[2]});
  // A grid without blocks becomes a single unallocated block, so the array sizes stay positive and
  // every read gives 0.
  if (box.empty()) box.lo = box.hi = {0, 0, 0};
  layer = grid.locations.empty() ? 0 : grid.locations.front()[3];
  for (size_t a = 0; a < 3; ++a) {
    firstBlock[a] = box.lo[a];
    blocks[a] = box.hi[a] - box.lo[a] + 1;
    // The extra 2 is one voxel of zeros on each side, which trilinear() and blockMax() read
    // without special cases.
    size[a] = blocks[a] * blockDim + 2;
  }
  voxels.assign(size_t(size[0]) * size_t(size[1]) * size_t(size[2]), {0.f, 0.f, 0.f, 0.f});
  allocated.assign(size_t(blocks[0]) * size_t(blocks[1]) * size_t(blocks[2]), 0);
  for (size_t b = 0; b < grid.locations.size(); ++b) {
    const auto& l = grid.locations[b];
    if (l[3] != layer) throw std::invalid_argument("cpu reference march: one layer only");
    const uint32_t w = grid.table[p.blockLevelOffsetGlobal + b];
    // Unpacks the block's first atlas voxel from the table word. Neighbouring fields share a bit,
    // and forcing the lowest bit to 1 hides the neighbour's bit in y and z, so each coordinate is
    // odd. The word 4100 gives (9, 5, 1).
    const int real[3] = {int(((w << 1) | 1u) & 0xFFFu), int(((w >> 10) | 1u) & 0x7FFu), int(((w >> 20) | 1u) & 0x7FFu)};
    const int rel[3] = {l[0] - firstBlock[0], l[1] - firstBlock[1], l[2] - firstBlock[2]};
    allocated[(size_t(rel[2]) * size_t(blocks[1]) + size_t(rel[1])) * size_t(blocks[0]) + size_t(rel[0])] = 1;
    for (int z = 0; z < blockDim; ++z)
      for (int y = 0; y < blockDim; ++y)
        for (int x = 0; x < blockDim; ++x) {
          const size_t src = ((size_t(real[2] + z) * grid.dim[1] + size_t(real[1] + y)) * grid.dim[0] + size_t(real[0] + x)) * 4;
          // Adding 1 on each axis steps over the shell, which therefore keeps the zeros from
          // assign().
          const size_t dst = (size_t(rel[2] * blockDim + z + 1) * size_t(size[1]) + size_t(rel[1] * blockDim + y + 1)) *
                                 size_t(size[0]) +
                             size_t(rel[0] * blockDim + x + 1);
          std::copy_n(&grid.atlas[src], 4, voxels[dst].begin());
        }
  }
}

std::vector<float> cpuRaymarch(const DenseGrid& grid, const smoke::CustomRaymarch::RunArgs& args, unsigned threads) {
  smoke::CustomRaymarch::Uniforms u;
  std::vector<float> out(size_t(args.width) * args.height * 4, 0.f);
  // Arguments the packer doesn't accept give a fully transparent black image, not an exception.
  if (smoke::packCustomRaymarchUniforms(args, u) != smoke::CustomRaymarchStatus::Recorded) return out;
  requireCovered(args, u);
  if (u.layerAndLevel != grid.layer) throw std::invalid_argument("cpu reference march: the grid holds another layer");
  Frame frame(grid, args, u);

  // The frame's block maxima, as the pass summarises its blocks before it marches; without the
  // summary every allocated block counts as holding smoke, as the pass then marks them.
  std::vector<float> maxima(grid.allocated.size(), 0.f);
  // Each task writes only its own entry. Infinity makes skip() march the block and include it in
  // the smoke box.
  parallelFor(maxima.size(), threads, [&](size_t b) {
    if (grid.allocated[b])
      maxima[b] = args.skipEmptyBlocks ? frame.blockMax(b) : std::numeric_limits<float>::infinity();
  });
  const Skip skip = frame.skip(maxima);
  // Needed before the first pixel, because the shadow rays clip to this box.
  frame.setSmokeBox(skip.smokeBox);

  // Rows are the unit of work; each one fills its own width * 4 floats of the output, so no lock
  // is needed.
  parallelFor(args.height, threads, [&](size_t y) {
    for (uint32_t x = 0; x < args.width; ++x) frame.pixel(x, uint32_t(y), skip, &out[(y * args.width + x) * 4]);
  });
  return out;
}

}  // namespace crbench
