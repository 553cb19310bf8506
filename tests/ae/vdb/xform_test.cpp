// World boxes and map rewrites of grid buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "src/ae/vdb/nanovdb_xform.h"
#include "tests/support/nvdb_writer.h"

using namespace nvdb_layout;
using namespace nvdbw;

namespace {

// These tests cover two operations on grid buffers held as 32-bit words: finding the world box by
// sending the root's index box through the map, and rewriting that map in place. The map is stored
// twice, as f32 and as f64, each with a matrix, its inverse and a translation. mapF and mapD read
// the two copies and expectConsistent checks them against each other after a rewrite. boxGrid
// supplies grids whose box is known beforehand, and centreOf measures where a box ended up. The
// apply tests then move density, temperature and flames together.
template <typename T>
struct MapOf {
  // Matrices are row-major and act on column vectors: row r of the world point is m[3r]*x +
  // m[3r+1]*y + m[3r+2]*z + t[r].
  T m[9], inv[9], t[3];
};

MapOf<float> mapF(const std::vector<uint32_t>& w) {
  const auto b = toBytes(w);
  MapOf<float> r;
  for (int i = 0; i < 9; ++i) r.m[i] = get<float>(b, kMapMatF + 4 * i), r.inv[i] = get<float>(b, kMapInvMatF + 4 * i);
  for (int i = 0; i < 3; ++i) r.t[i] = get<float>(b, kMapVecF + 4 * i);
  return r;
}

MapOf<double> mapD(const std::vector<uint32_t>& w) {
  const auto b = toBytes(w);
  MapOf<double> r;
  for (int i = 0; i < 9; ++i) r.m[i] = get<double>(b, kMapMatD + 8 * i), r.inv[i] = get<double>(b, kMapInvMatD + 8 * i);
  for (int i = 0; i < 3; ++i) r.t[i] = get<double>(b, kMapVecD + 8 * i);
  return r;
}

// M * N must stay the identity, and the f64 copy must say what the f32 copy says.
void expectConsistent(const std::vector<uint32_t>& w) {
  const MapOf<float> f = mapF(w);
  const MapOf<double> d = mapD(w);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double p = 0;
      // Row i of the matrix times column j of its inverse. Only the f64 copy is held to 1e-9; the
      // f32 copy is then compared with it.
      for (int k = 0; k < 3; ++k) p += d.m[3 * i + k] * d.inv[3 * k + j];
      EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-9) << i << "," << j;
    }
  for (int i = 0; i < 9; ++i) {
    // The tolerance grows with the value but never reaches zero: 1e-4 for an entry of 0, about
    // 1e-2 for one of 100.
    EXPECT_NEAR(f.m[i], d.m[i], 1e-4 * (1 + std::fabs(d.m[i])));
    EXPECT_NEAR(f.inv[i], d.inv[i], 1e-4 * (1 + std::fabs(d.inv[i])));
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.t[i], d.t[i], 1e-3 * (1 + std::fabs(d.t[i])));
}

std::vector<uint32_t> boxGrid(int x0, int x1, int y0, int y1, int z0, int z1, double scale = 1, double tx = 0) {
  GridSpec s;
  // Two active voxels at opposite corners are enough to set the root box. Both corners are
  // inclusive, so 0..9 spans 0..10 in world units at scale 1.
  s.voxels = {{x0, y0, z0, 1.0f}, {x1, y1, z1, 1.0f}};
  s.mat[0] = s.mat[4] = s.mat[8] = scale;
  s.vec[0] = tx;
  return toWords(buildGrid(s));
}

// ASSERT_TRUE needs a function returning void, so the centre goes out through c. If the probe
// fails, c is left unwritten and the caller carries on.
void centreOf(const std::vector<uint32_t>& w, float* c) {
  float lo[3], hi[3];
  ASSERT_TRUE(probe_words_world_bbox(w, lo, hi));
  for (int i = 0; i < 3; ++i) c[i] = 0.5f * (lo[i] + hi[i]);
}

}  // namespace

TEST(NanoVdbBox, WorldBoxOfTheRootBoxThroughTheMap) {
  const auto w = boxGrid(2, 5, 0, 1, -3, -3, 0.5, 10.0);
  float lo[3], hi[3];
  ASSERT_TRUE(probe_words_world_bbox(w, lo, hi));
  // The upper index gets one added before the map: x gives 2 * 0.5 + 10 = 11 and (5 + 1) * 0.5 +
  // 10 = 13. The single z layer -3 still has thickness, from -1.5 to -1.
  const float wantLo[3] = {11.0f, 0.0f, -1.5f}, wantHi[3] = {13.0f, 1.0f, -1.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(lo[i], wantLo[i]);
    EXPECT_FLOAT_EQ(hi[i], wantHi[i]);
  }
}

TEST(NanoVdbBox, NoBoxForEmptyShortOrMissing) {
  float lo[3], hi[3];
  NanoVdbGrid empty;
  nanovdb_make_test_sphere(empty, 0.0f);  // no active voxel: the box's maximum is below its minimum
  EXPECT_FALSE(probe_words_world_bbox(empty.densityWords, lo, hi));
  EXPECT_FALSE(probe_words_world_bbox({}, lo, hi));
  auto w = boxGrid(0, 1, 0, 1, 0, 1);
  EXPECT_FALSE(probe_words_world_bbox(w, nullptr, hi));
  EXPECT_FALSE(probe_words_world_bbox(w, lo, nullptr));
  std::vector<uint32_t> header(w.begin(), w.begin() + 700 / 4);  // ends inside the tree header
  EXPECT_FALSE(probe_words_world_bbox(header, lo, hi));
  auto farRoot = w;
  // An offset as large as the whole buffer leaves no room for a root.
  farRoot[kTreeRootOffsetAbs / 4] = uint32_t(w.size() * 4);
  EXPECT_FALSE(probe_words_world_bbox(farRoot, lo, hi));
  // A map that is not a number, or that overflows, gives no box rather than +inf..-inf.
  for (const float bad : {NAN, INFINITY, 3e38f}) {
    auto broken = w;
    // Only the f32 matrix is spoiled, so the box must come from that copy. 3e38 is itself finite,
    // but times the upper index 2 it exceeds the float range.
    for (int k = 0; k < 9; ++k) std::memcpy(&broken[(kMapMatF + 4 * k) / 4], &bad, 4);
    EXPECT_FALSE(probe_words_world_bbox(broken, lo, hi)) << bad;
  }

  NanoVdbGrid g;
  nanovdb_make_test_sphere(g, 3.0f);
  EXPECT_TRUE(nanovdb_probe_world_bbox(g, lo, hi));
  // The test sphere fills density alone, so the other two probes have nothing to read yet.
  EXPECT_FALSE(nanovdb_probe_temp_world_bbox(g, lo, hi));
  EXPECT_FALSE(nanovdb_probe_flames_world_bbox(g, lo, hi));
  g.temperatureWords = g.flamesWords = g.densityWords;
  g.hasTemperature = g.hasFlames = true;
  EXPECT_TRUE(nanovdb_probe_temp_world_bbox(g, lo, hi));
  EXPECT_TRUE(nanovdb_probe_flames_world_bbox(g, lo, hi));
  // The words and flags are still there; clearing loaded alone must be enough to refuse.
  g.loaded = false;
  EXPECT_FALSE(nanovdb_probe_world_bbox(g, lo, hi));
  EXPECT_FALSE(nanovdb_probe_temp_world_bbox(g, lo, hi));
}

TEST(NanoVdbPatch, ZUpTurnsToYUp) {
  NanoVdbGrid g;
  nanovdb_make_test_sphere(g, 4.0f);
  const float zero[3] = {0, 0, 0};
  ASSERT_TRUE(patch_grid_xform(g.densityWords, 1.0f, zero, zero, 1, nullptr));
  const MapOf<float> f = mapF(g.densityWords);
  // Read by rows, (x, y, z) becomes (x, z, -y), so the old up axis (0, 0, 1) lands on (0, 1, 0).
  const float want[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(f.m[i], want[i]) << i;
  expectConsistent(g.densityWords);
}

TEST(NanoVdbPatch, ScaleAboutCentreMovesCentreToPosition) {
  auto w = boxGrid(0, 3, 0, 3, 0, 3, 1.0, 3.0);
  {
    // boxGrid sets only the x translation. y and z are written to both copies here, so that they
    // agree before the patch.
    auto b = toBytes(w);
    put<float>(b, kMapVecF + 4, 4.0f);
    put<float>(b, kMapVecF + 8, 5.0f);
    put<double>(b, kMapVecD + 8, 4.0);
    put<double>(b, kMapVecD + 16, 5.0);
    w = toWords(b);
  }
  const float c[3] = {1, 1, 1}, p[3] = {0, 0, 0};
  ASSERT_TRUE(patch_grid_xform(w, 2.0f, c, p, 0, nullptr));
  const MapOf<float> f = mapF(w);
  EXPECT_FLOAT_EQ(f.t[0], 4.0f);  // 2 * (3 - 1)
  // By the same rule y is 2 * (4 - 1) and z is 2 * (5 - 1).
  EXPECT_FLOAT_EQ(f.t[1], 6.0f);
  EXPECT_FLOAT_EQ(f.t[2], 8.0f);
  EXPECT_FLOAT_EQ(f.m[0], 2.0f);
  // The inverse has to be rewritten along with the matrix: 1 / 2.
  EXPECT_FLOAT_EQ(f.inv[0], 0.5f);
  expectConsistent(w);

  // The world point that was the centre now sits at the position.
  const float c2[3] = {7, -2, 3}, p2[3] = {100, 50, -20};
  auto v = boxGrid(0, 3, 0, 3, 0, 3, 0.5, 1.0);
  ASSERT_TRUE(patch_grid_xform(v, 3.0f, c2, p2, 1, nullptr));
  const MapOf<float> g = mapF(v);
  // index i with M_old i + t_old = c2 must map to p2: i = (c2 - t_old) / 0.5
  const float idx[3] = {(7 - 1.0f) / 0.5f, -2 / 0.5f, 3 / 0.5f};
  // The index is (12, -4, 6). The new matrix scales by 3 * 0.5 = 1.5 and the new x translation is
  // 3 * (1 - 7) + 100 = 82, so x gives 1.5 * 12 + 82 = 100. The axis turn cannot move this point,
  // as its offset from the centre is zero.
  for (int r = 0; r < 3; ++r) {
    const float w2 = g.m[3 * r] * idx[0] + g.m[3 * r + 1] * idx[1] + g.m[3 * r + 2] * idx[2] + g.t[r];
    EXPECT_NEAR(w2, p2[r], 1e-3f);
  }
  expectConsistent(v);
}

TEST(NanoVdbPatch, RotationAboutXTurnsYIntoZ) {
  NanoVdbGrid g;
  nanovdb_make_test_sphere(g, 4.0f);
  // Angles are in degrees. Using one point as both centre and position leaves only the turn.
  const float p[3] = {5, 6, 7}, rot[3] = {90, 0, 0};
  ASSERT_TRUE(patch_grid_xform(g.densityWords, 1.0f, p, p, 0, rot));
  const MapOf<float> f = mapF(g.densityWords);
  // The image of the index y axis is column 1 of M.
  EXPECT_NEAR(f.m[1], 0.0f, 1e-6f);
  // Near, not equal, because the cosine of 90 degrees need not come out as exactly 0 in floating
  // point.
  EXPECT_NEAR(f.m[4], 0.0f, 1e-6f);
  EXPECT_NEAR(f.m[7], 1.0f, 1e-6f);
  expectConsistent(g.densityWords);

  // Rotations compose as Rx * Ry * Rz: z first.
  NanoVdbGrid h;
  nanovdb_make_test_sphere(h, 4.0f);
  const float zero[3] = {0, 0, 0}, rxz[3] = {90, 0, 90};
  ASSERT_TRUE(patch_grid_xform(h.densityWords, 1.0f, zero, zero, 0, rxz));
  const MapOf<float> k = mapF(h.densityWords);
  // x -> (Rz) y -> (Rx) z
  EXPECT_NEAR(k.m[0], 0.0f, 1e-6f);
  // In the opposite order x would stay put under Rx and then turn to y, making this entry 1.
  EXPECT_NEAR(k.m[3], 0.0f, 1e-6f);
  EXPECT_NEAR(k.m[6], 1.0f, 1e-6f);
}

TEST(NanoVdbPatch, RefusesWithoutChange) {
  NanoVdbGrid g;
  nanovdb_make_test_sphere(g, 4.0f);
  const auto before = g.densityWords;
  const float c[3] = {1, 2, 3};
  // A scale of 0 would leave a matrix without an inverse.
  EXPECT_FALSE(patch_grid_xform(g.densityWords, 0.0f, c, c, 1, nullptr));
  EXPECT_FALSE(patch_grid_xform(g.densityWords, 1.0f, nullptr, c, 1, nullptr));
  EXPECT_FALSE(patch_grid_xform(g.densityWords, 1.0f, c, nullptr, 1, nullptr));
  EXPECT_EQ(g.densityWords, before);
  // Integer division gives 139 words, 556 bytes, which is one word short of the 560 used below.
  std::vector<uint32_t> shortBuf(before.begin(), before.begin() + 559 / 4);
  const auto shortBefore = shortBuf;
  EXPECT_FALSE(patch_grid_xform(shortBuf, 2.0f, c, c, 1, nullptr));
  EXPECT_EQ(shortBuf, shortBefore);
  // 140 words hold the map but no tree, so patching must not depend on anything after it.
  std::vector<uint32_t> exact(before.begin(), before.begin() + 560 / 4);
  EXPECT_TRUE(patch_grid_xform(exact, 2.0f, c, c, 0, nullptr));  // the map fits: rewritten
}

TEST(NanoVdbApply, EveryGridScaledAboutItsPivotThenTurnedTogether) {
  NanoVdbGrid g;
  g.densityWords = boxGrid(0, 9, 0, 9, 0, 9);        // world box 0..10, centre 5
  g.temperatureWords = boxGrid(20, 23, 0, 1, 0, 1);  // centre (22, 1, 1)
  g.flamesWords = boxGrid(-4, -1, 0, 1, 0, 1);       // centre (-2, 1, 1)
  g.loaded = g.hasTemperature = g.hasFlames = true;
  // c is the true density centre, whereas tc is deliberately not the temperature centre, so the
  // two pivots can be told apart.
  const float c[3] = {5, 5, 5}, p[3] = {100, 0, 0}, tc[3] = {0, 0, 0};

  NanoVdbGrid a = g;
  ASSERT_TRUE(nanovdb_apply_world_xform(a, 2.0f, c, p, tc, nullptr, 0, nullptr));
  float q[3];
  centreOf(a.densityWords, q);
  EXPECT_FLOAT_EQ(q[0], 100.0f);
  centreOf(a.flamesWords, q);  // no flame centre given: its own box's centre lands on p
  // The centre -2 is its own pivot: 100 + 2 * (-2 - -2) = 100.
  EXPECT_FLOAT_EQ(q[0], 100.0f);
  EXPECT_FLOAT_EQ(q[1], 0.0f);
  centreOf(a.temperatureWords, q);  // given centre 0: box centre 22 -> 100 + 2 * 22
  EXPECT_FLOAT_EQ(q[0], 144.0f);

  // A zero rotation changes nothing beyond the scaling step.
  NanoVdbGrid b = g;
  const float none[3] = {0, 0, 0};
  ASSERT_TRUE(nanovdb_apply_world_xform(b, 2.0f, c, p, tc, nullptr, 0, none));
  // Exact equality, so a zero turn may not even add rounding.
  EXPECT_EQ(b.densityWords, a.densityWords);
  EXPECT_EQ(b.temperatureWords, a.temperatureWords);
  EXPECT_EQ(b.flamesWords, a.flamesWords);

  // A turn of 90 degrees about z moves the temperature grid about the density centre.
  NanoVdbGrid r = g;
  const float rz[3] = {0, 0, 90};
  ASSERT_TRUE(nanovdb_apply_world_xform(r, 2.0f, c, p, tc, nullptr, 0, rz));
  centreOf(r.densityWords, q);
  EXPECT_NEAR(q[0], 100.0f, 1e-3f);
  EXPECT_NEAR(q[1], 0.0f, 1e-3f);
  centreOf(r.temperatureWords, q);  // (144, 2, 2) about (100, 0, 0): x offset 44 becomes y
  // The offset (44, 2, 2) turns to (-2, 44, 2), which puts the centre at (98, 44, 2).
  EXPECT_NEAR(q[0], 100.0f - 2.0f, 1e-3f);
  EXPECT_NEAR(q[1], 44.0f, 1e-3f);
  expectConsistent(r.temperatureWords);
}

TEST(NanoVdbApply, NothingHappensWithoutLoadScaleOrCentres) {
  NanoVdbGrid g;
  nanovdb_make_test_sphere(g, 4.0f);
  const auto before = g.densityWords;
  const float c[3] = {1, 1, 1};
  EXPECT_FALSE(nanovdb_apply_world_xform(g, 0.0f, c, c, nullptr, nullptr, 0, nullptr));
  EXPECT_FALSE(nanovdb_apply_world_xform(g, -1.0f, c, c, nullptr, nullptr, 0, nullptr));
  // The density centre and the position are required, unlike the flame centre, which may be null
  // as shown above.
  EXPECT_FALSE(nanovdb_apply_world_xform(g, 1.0f, nullptr, c, nullptr, nullptr, 0, nullptr));
  EXPECT_FALSE(nanovdb_apply_world_xform(g, 1.0f, c, nullptr, nullptr, nullptr, 0, nullptr));
  g.loaded = false;
  EXPECT_FALSE(nanovdb_apply_world_xform(g, 1.0f, c, c, nullptr, nullptr, 0, nullptr));
  // One comparison at the end covers all five refused calls.
  EXPECT_EQ(g.densityWords, before);
}
