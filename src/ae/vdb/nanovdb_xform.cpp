// World boxes of grid buffers and the rewrite of their index-to-world maps.
#include "src/ae/vdb/nanovdb_xform.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "src/ae/vdb/nanovdb_bytes.h"
#include "src/ae/vdb/nanovdb_log.h"

using namespace nvdb_layout;
using nvdb_detail::rd;
using nvdb_detail::wr;

namespace {

// Counts rewrites over the whole process; the first four get a log entry, tagged 0 to 3.
std::atomic<int> g_prePatchPrinted{0};
std::atomic<bool> g_badMatrixPrinted{false};

// Row-major matrix, its inverse and the translation, with world = m * index + t. Whoever changes m
// must change inv to match, since both are stored in the buffer.
template <typename T>
struct Map {
  T m[9], inv[9], t[3];
};

// T sets both the value type and the stride, so float must be paired with the F offsets and double
// with the D offsets.
template <typename T>
Map<T> readMap(const uint8_t* p, uint64_t mat, uint64_t inv, uint64_t vec) {
  Map<T> map;
  for (int i = 0; i < 9; ++i) map.m[i] = rd<T>(p, mat + sizeof(T) * i);
  for (int i = 0; i < 9; ++i) map.inv[i] = rd<T>(p, inv + sizeof(T) * i);
  for (int i = 0; i < 3; ++i) map.t[i] = rd<T>(p, vec + sizeof(T) * i);
  return map;
}

template <typename T>
void writeMap(uint8_t* p, const Map<T>& map, uint64_t mat, uint64_t inv, uint64_t vec) {
  for (int i = 0; i < 9; ++i) wr<T>(p, mat + sizeof(T) * i, map.m[i]);
  for (int i = 0; i < 9; ++i) wr<T>(p, inv + sizeof(T) * i, map.inv[i]);
  for (int i = 0; i < 3; ++i) wr<T>(p, vec + sizeof(T) * i, map.t[i]);
}

template <typename T>
void mul(const T* a, const T* b, T* out) { // out = a * b, row-major 3x3
  // The product is built in a local first, so out may be the same array as a or b; rewrite and
  // rotation both rely on that.
  T r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  for (int i = 0; i < 9; ++i) out[i] = r[i];
}

template <typename T>
void mulVec(const T* a, const T* v, T* out) {
  // The local result lets out alias v, as in mulVec(U, tc, tc).
  T r[3];
  for (int i = 0; i < 3; ++i) r[i] = a[3 * i] * v[0] + a[3 * i + 1] * v[1] + a[3 * i + 2] * v[2];
  for (int i = 0; i < 3; ++i) out[i] = r[i];
}

// Writes straight into out, so out must not overlap a. For the axis changes and rotations passed
// here the transpose is also the inverse, which spares a general matrix inversion.
template <typename T>
void transpose(const double* a, T* out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[3 * i + j] = T(a[3 * j + i]);
}

// R = Rx * Ry * Rz: a point turns about z first, then y, then x.
void rotation(const float* deg, double* r) {
  // Degrees to radians: 90 becomes about 1.5708.
  const double k = 0.017453292;
  const double cx = std::cos(deg[0] * k), sx = std::sin(deg[0] * k);
  const double cy = std::cos(deg[1] * k), sy = std::sin(deg[1] * k);
  const double cz = std::cos(deg[2] * k), sz = std::sin(deg[2] * k);
  const double rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
  const double ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
  const double rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
  mul(rx, ry, r);
  mul(r, rz, r);
}

// One precision's rewrite: scale about c, axis change U, move c to p, then turn R about p.
template <typename T>
void rewrite(Map<T>& map, double s, const float* c, const float* p, const double* u, const double* r) {
  // The point map applied is x -> p + s * U * (x - c), followed by x -> p + R * (x - p). Matrix,
  // inverse and translation are each updated in step with it.
  T U[9], Ut[9], tc[3];
  for (int i = 0; i < 9; ++i) U[i] = T(u[i]);
  transpose(u, Ut);
  // The new matrix is U * m, so its inverse is inv * Ut: factors swap sides when a product is
  // inverted.
  mul(U, map.m, map.m);
  mul(map.inv, Ut, map.inv);
  for (int i = 0; i < 9; ++i) {
    map.m[i] = T(s) * map.m[i];
    // The inverse shrinks by the factor the matrix grows by, which is why s must not be zero.
    map.inv[i] = map.inv[i] / T(s);
  }
  // On one axis with m = 1, t = 4, c = 10, p = 0, s = 2 and no axis change: tc is -6 and t becomes
  // -12. Index 6, formerly at world 10, now lands at 2 * 6 - 12 = 0, which is p.
  for (int i = 0; i < 3; ++i) tc[i] = map.t[i] - T(c[i]);
  mulVec(U, tc, tc);
  for (int i = 0; i < 3; ++i) map.t[i] = T(p[i]) + T(s) * tc[i];
  if (!r) return;
  T R[9], Rt[9], tp[3];
  for (int i = 0; i < 9; ++i) R[i] = T(r[i]);
  transpose(r, Rt);
  mul(R, map.m, map.m);
  mul(map.inv, Rt, map.inv);
  // The offset from p is taken after the move above, so the point that was c already sits at p and
  // the turn leaves it there.
  for (int i = 0; i < 3; ++i) tp[i] = map.t[i] - T(p[i]);
  mulVec(R, tp, tp);
  for (int i = 0; i < 3; ++i) map.t[i] = T(p[i]) + tp[i];
}

void printPrePatch(const Map<float>& f) {
  // fetch_add hands concurrent callers different numbers, so no two of the four entries share a
  // tag.
  const int n = g_prePatchPrinted.fetch_add(1);
  if (n >= 4) return;
  smoke::nvdb::logLine(logger::lvl::debug, "[nvdb-patch%d] pre-patch matf=(%g %g %g; %g %g %g; %g %g %g)\n"
               "                          invmatf=(%g %g %g; %g %g %g; %g %g %g)\n"
               "                          vecf=(%g %g %g)\n",
               n, f.m[0], f.m[1], f.m[2], f.m[3], f.m[4], f.m[5], f.m[6], f.m[7], f.m[8], f.inv[0], f.inv[1], f.inv[2],
               f.inv[3], f.inv[4], f.inv[5], f.inv[6], f.inv[7], f.inv[8], f.t[0], f.t[1], f.t[2]);
}

// Only reports: the map has already been written when this runs, and patch_grid_xform still
// returns true. Just the f32 copy is examined.
void checkFinite(const Map<float>& f, float s) {
  bool finite = true;
  for (int i = 0; i < 9; ++i) finite = finite && std::isfinite(f.m[i]) && std::isfinite(f.inv[i]);
  for (int i = 0; i < 3; ++i) finite = finite && std::isfinite(f.t[i]);
  // The latch is touched only for a non-finite map, because the || stops early on a finite one.
  // The first bad map is logged and later ones stay quiet.
  if (finite || g_badMatrixPrinted.exchange(true)) return;
  smoke::nvdb::logLine(logger::lvl::info, "[nvdb-patch] BAD MATRIX after patch: matf=(%g %g %g; %g %g %g; %g %g %g)\n"
               "                                    invmatf=(%g %g %g; %g %g %g; %g %g %g)\n"
               "                                    vecf=(%g %g %g)\n"
               "                                    scale=%g invScale=%g\n",
               f.m[0], f.m[1], f.m[2], f.m[3], f.m[4], f.m[5], f.m[6], f.m[7], f.m[8], f.inv[0], f.inv[1], f.inv[2],
               f.inv[3], f.inv[4], f.inv[5], f.inv[6], f.inv[7], f.inv[8], f.t[0], f.t[1], f.t[2], double(s),
               1.0 / double(s));
}

// Null and three zero angles both mean no turn, letting callers skip the rotation step altogether.
bool hasRotation(const float* r) { return r && (r[0] != 0.0f || r[1] != 0.0f || r[2] != 0.0f); }

// Leaves centre unwritten on failure, so a caller must test the result before reading it.
bool boxCentre(const std::vector<uint32_t>& words, float* centre) {
  float lo[3], hi[3];
  if (!probe_words_world_bbox(words, lo, hi)) return false;
  for (int i = 0; i < 3; ++i) centre[i] = 0.5f * (lo[i] + hi[i]);
  return true;
}

// Scale and axis change of a secondary grid about its own pivot.
void placeSecondary(std::vector<uint32_t>& words, float s, const float* given, const float* fallback,
                    const float* position, int up) {
  float own[3];
  // The given pivot wins, then the centre of the grid's own box, then the fallback. own is read
  // only when boxCentre has filled it.
  const float* pivot = given ? given : boxCentre(words, own) ? own : fallback;
  // No rotation is passed, since nanovdb_apply_world_xform turns the grids together afterwards.
  patch_grid_xform(words, s, pivot, position, up, nullptr);
}

} // namespace

bool probe_words_world_bbox(const std::vector<uint32_t>& words, float* worldMin, float* worldMax) {
  if (words.empty() || !worldMin || !worldMax) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(words.data());
  const uint64_t size = uint64_t(words.size()) * 4;
  const nvdb_detail::BufferScope buffer(p, size);
  const uint64_t root = nvdb_detail::rootStart(p, size);
  if (root == 0) return false;
  int64_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = rd<int32_t>(p, root + kRootBBox + 4 * a);
    // Widened to 64 bits before adding one, so the largest int32 cannot overflow. An index range
    // of 0 to 7 becomes 0 to 8.
    hi[a] = int64_t(rd<int32_t>(p, root + kRootBBox + 12 + 4 * a)) + 1; // a voxel spans one unit
    // An empty or inverted index box on one axis is enough to reject the grid.
    if (hi[a] <= lo[a]) return false;
  }
  const Map<float> f = readMap<float>(p, kMapMatF, kMapInvMatF, kMapVecF);
  // The outputs are overwritten from here on, even if the finite test below then fails; they are a
  // box only when the result is true.
  for (int i = 0; i < 3; ++i) {
    worldMin[i] = INFINITY;
    worldMax[i] = -INFINITY;
  }
  // Bits 0, 1 and 2 of corner choose the high end on x, y and z: corner 5 is high x, low y, high
  // z. All eight are needed because a turned or mirrored map can put any of them at an extreme.
  for (int corner = 0; corner < 8; ++corner) {
    const double idx[3] = {double((corner & 1) ? hi[0] : lo[0]), double((corner & 2) ? hi[1] : lo[1]),
                           double((corner & 4) ? hi[2] : lo[2])};
    for (int i = 0; i < 3; ++i) {
      // Summed in double and rounded to float once, which limits the error for large indices.
      const float w = float(double(f.m[3 * i]) * idx[0] + double(f.m[3 * i + 1]) * idx[1] +
                            double(f.m[3 * i + 2]) * idx[2] + double(f.t[i]));
      worldMin[i] = std::fmin(worldMin[i], w);
      worldMax[i] = std::fmax(worldMax[i], w);
    }
  }
  // A damaged map (NaN or overflowing entries) gives no usable box; fmin and fmax skip NaN, so
  // an all-NaN axis would otherwise come back as +inf..-inf and pass for a box.
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(worldMin[i]) || !std::isfinite(worldMax[i])) return false;
  }
  return true;
}

bool nanovdb_probe_world_bbox(const NanoVdbGrid& grid, float* worldMin, float* worldMax) {
  return grid.loaded && probe_words_world_bbox(grid.densityWords, worldMin, worldMax);
}

bool nanovdb_probe_temp_world_bbox(const NanoVdbGrid& grid, float* worldMin, float* worldMax) {
  return grid.loaded && grid.hasTemperature && probe_words_world_bbox(grid.temperatureWords, worldMin, worldMax);
}

bool nanovdb_probe_flames_world_bbox(const NanoVdbGrid& grid, float* worldMin, float* worldMax) {
  return grid.loaded && grid.hasFlames && probe_words_world_bbox(grid.flamesWords, worldMin, worldMax);
}

bool patch_grid_xform(std::vector<uint32_t>& words, float scale, const float* center, const float* position,
                      int upAxisZ, const float* rotationDeg) {
  // A zero scale would divide the inverse by zero. A negative one passes here, though
  // nanovdb_apply_world_xform turns it away.
  if (scale == 0.0f || !center || !position || uint64_t(words.size()) * 4 < kMapEnd) return false;
  uint8_t* p = reinterpret_cast<uint8_t*>(words.data());
  const nvdb_detail::BufferScope buffer(p, uint64_t(words.size()) * 4);
  Map<float> f = readMap<float>(p, kMapMatF, kMapInvMatF, kMapVecF);
  printPrePatch(f);

  static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // A proper rotation (determinant 1), so handedness is kept and its transpose inverts it. Up, (0,
  // 0, 1), becomes (0, 1, 0).
  static const double kZUpToYUp[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0}; // (x, y, z) -> (x, z, -y)
  // Any value other than 1 leaves the axes as they are.
  const double* u = upAxisZ == 1 ? kZUpToYUp : kIdentity;
  double r[9];
  const double* rot = nullptr;
  if (hasRotation(rotationDeg)) {
    rotation(rotationDeg, r);
    rot = r;
  }
  rewrite(f, double(scale), center, position, u, rot);
  writeMap(p, f, kMapMatF, kMapInvMatF, kMapVecF);
  // The f64 map is rewritten from its own stored values, not widened from the f32 result, so it
  // keeps its precision.
  Map<double> d = readMap<double>(p, kMapMatD, kMapInvMatD, kMapVecD);
  rewrite(d, double(scale), center, position, u, rot);
  writeMap(p, d, kMapMatD, kMapInvMatD, kMapVecD);
  checkFinite(f, scale);
  return true;
}

bool nanovdb_apply_world_xform(NanoVdbGrid& grid, float scale, const float* densityCenter, const float* position,
                               const float* temperatureCenter, const float* flameCenter, int upAxisZ,
                               const float* rotationDeg) {
  // Written as a negated comparison so that a NaN scale is refused along with zero and negative
  // ones.
  if (!grid.loaded || !(scale > 0.0f) || !densityCenter || !position) return false;
  // Scale, axis change and move come first without the turn, because the common pivot can only be
  // measured once the density grid is in place.
  const bool ok = patch_grid_xform(grid.densityWords, scale, densityCenter, position, upAxisZ, nullptr);
  if (grid.hasFlames) placeSecondary(grid.flamesWords, scale, flameCenter, densityCenter, position, upAxisZ);
  if (grid.hasTemperature)
    placeSecondary(grid.temperatureWords, scale, temperatureCenter, densityCenter, position, upAxisZ);
  if (!hasRotation(rotationDeg)) return ok;
  // All grids turn together about the density volume's centre.
  float q[3];
  // Measured through the density map just rewritten, and once, before any grid turns. When there
  // is no usable box the turn is skipped for all grids and the placement stands.
  if (!boxCentre(grid.densityWords, q)) return ok;
  // With scale 1, no axis change and q as both centre and position, the first half of the rewrite
  // cancels out up to rounding, leaving a pure turn about q.
  patch_grid_xform(grid.densityWords, 1.0f, q, q, 0, rotationDeg);
  if (grid.hasFlames) patch_grid_xform(grid.flamesWords, 1.0f, q, q, 0, rotationDeg);
  if (grid.hasTemperature) patch_grid_xform(grid.temperatureWords, 1.0f, q, q, 0, rotationDeg);
  return ok;
}
