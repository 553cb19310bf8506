/*
 * Exercises a decimator that lays a grid over a mesh, merges the vertices of each occupied cell
 * into one averaged vertex and drops triangles that collapse. The helpers build spheres and flat
 * sheets, recompute the expected cells independently and check that a result is well formed.
 * decimateMeshFrame changes the frame in place and returns false when it leaves it alone, so tests
 * copy the source first. It remembers a plan under the caller's key, which makes keys part of a
 * test's setup, and a [MESHDECIM] line on stderr tells a newly built plan from a reused one.
 */
#include "src/ae/scene/mesh_decimate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

#include "tests/ae/scene/preview_support.h"
#include "tests/support/output_capture.h"

namespace {

using smoke::alembic::MeshFrame;
using smoke::decimateMeshFrame;
using scene_test::countOf;

// A latitude-longitude sphere of rings x segments vertices (poles repeated per segment).
MeshFrame sphere(int rings, int segments, float radius) {
  MeshFrame f;
  for (int r = 0; r < rings; ++r) {
    // Dividing by rings - 1 puts the first ring on one pole and the last on the other; it needs at
    // least two rings.
    const float theta = 3.14159265f * float(r) / float(rings - 1);
    for (int s = 0; s < segments; ++s) {
      const float phi = 2.0f * 3.14159265f * float(s) / float(segments);
      const float n[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
      for (int k = 0; k < 3; ++k) {
        f.positions.push_back(radius * n[k]);
        // The normal is stored without the radius, so it stays unit length even for a sphere of
        // radius 0.
        f.normals.push_back(n[k]);
      }
    }
  }
  for (int r = 0; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      // The modulo closes the seam: with 7 segments, column 6 joins back to column 0 and no column
      // is duplicated.
      const uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
      const uint32_t c = a + segments, d = b + segments;
      f.indices.insert(f.indices.end(), {a, c, b, b, c, d});
    }
  f.vertexCount = uint32_t(rings * segments);
  f.triangleCount = uint32_t(f.indices.size() / 3);
  f.valid = true;
  return f;
}

// A flat n x n sheet in the x-y plane, each quad split along the diagonal chosen by `flip`.
MeshFrame sheet(int n, float spacing, bool flip) {
  MeshFrame f;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) f.positions.insert(f.positions.end(), {x * spacing, y * spacing, 0.0f});
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      const uint32_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
      // The flipped quad is cut from b to c, the other from a to d. Positions and counts are the
      // same either way, so two such sheets differ in their indices alone.
      if (flip) f.indices.insert(f.indices.end(), {a, b, c, b, d, c});
      else f.indices.insert(f.indices.end(), {a, b, d, a, d, c});
    }
  f.vertexCount = uint32_t(n * n);
  f.triangleCount = uint32_t(f.indices.size() / 3);
  return f;
}

// The occupied cells of the positions on a grid of gridN cells across the longest extent.
std::set<std::tuple<long, long, long>> occupiedCells(const MeshFrame& f, int gridN) {
  float lo[3], hi[3];
  // Starts from the first vertex, so the frame must not be empty.
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = f.positions[a];
  for (uint32_t i = 0; i < f.vertexCount; ++i)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], f.positions[3 * i + a]);
      hi[a] = std::max(hi[a], f.positions[3 * i + a]);
    }
  // The longest extent must be above zero, or this divides by zero. Cells are cubes: the shorter
  // axes use the same size and get fewer of them.
  const float inv = 1.0f / (std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) / float(gridN));
  std::set<std::tuple<long, long, long>> cells;
  for (uint32_t i = 0; i < f.vertexCount; ++i) {
    const float* p = &f.positions[3 * i];
    // The farthest vertex lands on index gridN, not gridN - 1, so an axis can hold gridN + 1
    // cells.
    cells.insert({long(std::floor((p[0] - lo[0]) * inv)), long(std::floor((p[1] - lo[1]) * inv)),
                  long(std::floor((p[2] - lo[2]) * inv))});
  }
  return cells;
}

// Returns void because the fatal ASSERT macros require it. A failure leaves this helper only; the
// calling test goes on.
void expectWellFormed(const MeshFrame& f) {
  ASSERT_EQ(f.positions.size(), 3u * f.vertexCount);
  ASSERT_EQ(f.indices.size(), 3u * f.triangleCount);
  for (std::size_t t = 0; t < f.indices.size(); t += 3) {
    const uint32_t a = f.indices[t], b = f.indices[t + 1], c = f.indices[t + 2];
    ASSERT_LT(std::max({a, b, c}), f.vertexCount);
    ASSERT_TRUE(a != b && b != c && a != c) << "collapsed triangle " << t / 3;
  }
}

TEST(MeshDecimateLevels, DetailChoicesGiveTheirCellCounts) {
  // Levels 2 to 5 halve the cell count from 96 down to 12. Level 1 and values out of range give 0,
  // which decimateMeshFrame treats as no decimation.
  const std::pair<int, int> table[] = {{1, 0}, {2, 96}, {3, 48}, {4, 24}, {5, 12}, {0, 0}, {6, 0}, {-1, 0}};
  for (const auto& [level, gridN] : table) EXPECT_EQ(smoke::meshDecimateGridNForLevel(level), gridN) << level;
}

// Each case runs in a forked child, so every one sees the override read for the first time.
TEST(MeshDecimateLevels, EnvironmentOverrideIsReadOncePerProcess) {
  struct Case {
    const char* value;  // null: unset
    int expected;
  };
  // Leading space is skipped and trailing text ignored, so " 24cells" reads as 24; text without a
  // leading number and negative values give 0.
  const Case cases[] = {{nullptr, 0}, {"", 0}, {"abc", 0}, {"-5", 0}, {"48", 48}, {" 24cells", 24}, {"0", 0}};
  for (const Case& c : cases) {
    // The child changes the variable to 7 after the first read and exits with 0 only if the second
    // read still returns the first value. A fork inherits the parent's memory, so the parent must
    // not have read the override before.
    EXPECT_EXIT(
        {
          if (c.value) setenv("VELMORAN_MESH_DECIMATE", c.value, 1);
          else unsetenv("VELMORAN_MESH_DECIMATE");
          const int first = smoke::meshDecimateGridN();
          setenv("VELMORAN_MESH_DECIMATE", "7", 1);
          // _exit: the forked child has none of the parent's device threads for exit-time teardown to wait for.
          ::_exit(first == c.expected && smoke::meshDecimateGridN() == first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (c.value ? c.value : "(unset)");
  }
}

TEST(MeshDecimate, SphereShrinksWithEachLevelAndKeepsOneVertexPerCell) {
  const MeshFrame source = sphere(100, 100, 480.0f);  // 10000 vertices, diameter 960
  uint32_t previous = source.vertexCount;
  for (int level = 2; level <= 5; ++level) {
    const int gridN = smoke::meshDecimateGridNForLevel(level);
    MeshFrame f = source;
    testsupport::OutputCapture stderrCapture;
    // The key stays the same while the grid changes; the log line expected below for each level
    // shows that a new grid size gets a new plan.
    ASSERT_TRUE(decimateMeshFrame("sphere-levels", gridN, f)) << level;
    const std::string log = stderrCapture.take();
    SCOPED_TRACE(level);
    expectWellFormed(f);
    // One vertex per occupied cell. The recount must agree with the decimator's own cell
    // assignment, so a change in how either rounds can shift a border vertex and break the
    // equality.
    EXPECT_EQ(f.vertexCount, occupiedCells(source, gridN).size());
    EXPECT_LT(f.vertexCount, previous);
    previous = f.vertexCount;
    EXPECT_EQ(countOf(log, "[MESHDECIM] sphere-levels gridN=" + std::to_string(gridN) + "  verts 10000 -> " +
                               std::to_string(f.vertexCount) + "  tris " + std::to_string(source.triangleCount) +
                               " -> " + std::to_string(f.triangleCount)),
              1u)
        << log;
    // Averaged vertices stay inside the sphere; averaged normals are unit length again.
    ASSERT_EQ(f.normals.size(), f.positions.size());
    for (uint32_t v = 0; v < f.vertexCount; ++v) {
      const float* p = &f.positions[3 * v];
      const float* n = &f.normals[3 * v];
      EXPECT_LE(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 480.01f);
      EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-4f);
    }
  }
  // At level 2 the cell is 10 px: about 96 cells across the sphere.
  MeshFrame f = source;
  ASSERT_TRUE(decimateMeshFrame("sphere-level2", 96, f));
  float lo = 1e9f, hi = -1e9f;
  for (uint32_t v = 0; v < f.vertexCount; ++v) lo = std::min(lo, f.positions[3 * v]), hi = std::max(hi, f.positions[3 * v]);
  // 960 px in cells of 10 px is 96 cells, but the outermost vertices are averages lying inside
  // their cells, which shortens the span by about one cell.
  EXPECT_NEAR((hi - lo) / 10.0f, 95.0f, 1.5f);
}

TEST(MeshDecimate, SmallDegenerateOrUnreducibleMeshesAreLeftAlone) {
  // Refused for its size: a grid of 4 would otherwise merge many of these vertices.
  MeshFrame small = sphere(9, 7, 100.0f);  // 63 vertices
  const MeshFrame before = small;
  EXPECT_FALSE(decimateMeshFrame("small", 4, small));
  EXPECT_EQ(small.positions, before.positions);
  EXPECT_EQ(small.indices, before.indices);

  MeshFrame big = sphere(20, 20, 100.0f);
  EXPECT_FALSE(decimateMeshFrame("big", 0, big));
  EXPECT_FALSE(decimateMeshFrame("big", -3, big));

  // All extents are zero here, so no cell size can be derived.
  MeshFrame point = sphere(20, 20, 0.0f);  // every vertex at the origin
  EXPECT_FALSE(decimateMeshFrame("point", 8, point));
  EXPECT_EQ(point.vertexCount, 400u);

  // The sheet spans 9 units, so a cell measures 0.009 and all 100 vertices keep their own.
  MeshFrame fine = sheet(10, 1.0f, false);  // a cell per vertex: nothing merges
  EXPECT_FALSE(decimateMeshFrame("fine", 1000, fine));
  EXPECT_EQ(fine.vertexCount, 100u);

  MeshFrame shortPositions = sphere(20, 20, 100.0f);
  // The frame still claims 400 vertices but holds positions for 399; accepting it would read past
  // the array.
  shortPositions.positions.resize(shortPositions.positions.size() - 3);
  EXPECT_FALSE(decimateMeshFrame("short", 4, shortPositions));
}

TEST(MeshDecimate, FlatMeshClustersAlongItsLongestAxis) {
  // The y and z extents are zero, so the cell size must come from x alone: 99 / 10 = 9.9. Vertex
  // 99 falls on the border of an eleventh cell, hence 10 or 11. Three neighbouring vertices never
  // span three such cells, so the triangles collapse, and the call still succeeds.
  MeshFrame line;
  for (int i = 0; i < 100; ++i) line.positions.insert(line.positions.end(), {float(i), 0.0f, 0.0f});
  for (uint32_t i = 0; i + 2 < 100; ++i) line.indices.insert(line.indices.end(), {i, i + 1, i + 2});
  line.vertexCount = 100;
  line.triangleCount = 98;
  ASSERT_TRUE(decimateMeshFrame("line", 10, line));
  EXPECT_GE(line.vertexCount, 10u);
  EXPECT_LE(line.vertexCount, 11u);
  expectWellFormed(line);
}

TEST(MeshDecimate, OneCellAcrossLeavesAtMostEightClusters) {
  // With one cell across, an axis has the indices 0 and 1, the latter for its far end, so at most
  // 2 x 2 x 2 clusters exist.
  MeshFrame f = sphere(30, 30, 50.0f);
  ASSERT_TRUE(decimateMeshFrame("coarse", 1, f));
  EXPECT_LE(f.vertexCount, 8u);
  EXPECT_GE(f.vertexCount, 2u);
  expectWellFormed(f);
}

TEST(MeshDecimate, AttributesAreAveragedPerClusterAndShortOnesDropped) {
  MeshFrame f = sheet(16, 1.0f, false);
  const uint32_t v = f.vertexCount;
  for (uint32_t i = 0; i < v; ++i) {
    f.uvs.insert(f.uvs.end(), {f.positions[3 * i] / 15.0f, f.positions[3 * i + 1] / 15.0f});
    f.velocities.insert(f.velocities.end(), {2.0f * f.positions[3 * i], 0.0f, 1.0f});
  }
  // An array whose length does not match the vertex count must be dropped, not averaged, as it
  // would be read out of bounds.
  f.normals.assign(3 * v - 3, 0.0f);  // one vertex short
  ASSERT_TRUE(decimateMeshFrame("attributes", 4, f));
  EXPECT_TRUE(f.normals.empty());
  ASSERT_EQ(f.uvs.size(), 2u * f.vertexCount);
  ASSERT_EQ(f.velocities.size(), 3u * f.vertexCount);
  // Every attribute here is linear in position, so each average follows its averaged position.
  for (uint32_t c = 0; c < f.vertexCount; ++c) {
    EXPECT_NEAR(f.uvs[2 * c], f.positions[3 * c] / 15.0f, 1e-5f);
    EXPECT_NEAR(f.uvs[2 * c + 1], f.positions[3 * c + 1] / 15.0f, 1e-5f);
    EXPECT_NEAR(f.velocities[3 * c], 2.0f * f.positions[3 * c], 1e-4f);
    EXPECT_FLOAT_EQ(f.velocities[3 * c + 2], 1.0f);
  }
}

TEST(MeshDecimatePlans, SameTopologyReusesThePlanAndOnlyReaverages) {
  const MeshFrame first = sphere(40, 40, 200.0f);
  MeshFrame a = first;
  ASSERT_TRUE(decimateMeshFrame("animated", 12, a));
  MeshFrame moved = first;
  // Shifts x alone, leaving the indices untouched; that keeps the topology the same while the
  // positions change.
  for (std::size_t i = 0; i < moved.positions.size(); i += 3) moved.positions[i] += 5.0f;
  // Starts after the first call, whose own log line must not count.
  testsupport::OutputCapture stderrCapture;
  ASSERT_TRUE(decimateMeshFrame("animated", 12, moved));
  EXPECT_EQ(countOf(stderrCapture.take(), "[MESHDECIM]"), 0u);
  EXPECT_EQ(moved.indices, a.indices);
  for (std::size_t i = 0; i < a.positions.size(); ++i)
    EXPECT_NEAR(moved.positions[i], a.positions[i] + (i % 3 == 0 ? 5.0f : 0.0f), 1e-3f);
}

TEST(MeshDecimatePlans, NewVertexCountOrTopologyGetsItsOwnPlan) {
  MeshFrame a = sheet(20, 1.0f, false);
  MeshFrame b = sheet(20, 1.0f, true);  // same vertices, the other diagonal
  MeshFrame aAlone = a, bAlone = b;
  ASSERT_TRUE(decimateMeshFrame("sheet-a-alone", 5, aAlone));
  ASSERT_TRUE(decimateMeshFrame("sheet-b-alone", 5, bAlone));
  // Guards the checks below: if both diagonals decimated to the same indices, a wrongly reused
  // plan could not be noticed.
  ASSERT_NE(aAlone.indices, bAlone.indices);

  ASSERT_TRUE(decimateMeshFrame("sheet", 5, a));
  EXPECT_EQ(a.indices, aAlone.indices);
  testsupport::OutputCapture stderrCapture;
  // Key, grid and vertex count match the previous call, so the indices are what must force a new
  // plan.
  ASSERT_TRUE(decimateMeshFrame("sheet", 5, b));
  EXPECT_EQ(countOf(stderrCapture.take(), "[MESHDECIM] sheet gridN=5"), 1u);
  EXPECT_EQ(b.indices, bAlone.indices);

  // 441 vertices instead of 400; the old plan's vertex map would not fit.
  MeshFrame c = sheet(21, 1.0f, false);  // another vertex count under the same key
  MeshFrame cAlone = c;
  ASSERT_TRUE(decimateMeshFrame("sheet-c-alone", 5, cAlone));
  ASSERT_TRUE(decimateMeshFrame("sheet", 5, c));
  EXPECT_EQ(c.vertexCount, cAlone.vertexCount);
  EXPECT_EQ(c.indices, cAlone.indices);

  // Out-of-range index triples never survive into a plan.
  MeshFrame d = sheet(20, 1.0f, false);
  // 400 is one past the last vertex, 399, and 0xffffffff is the largest index there is.
  d.indices.insert(d.indices.end(), {0, 400, 7, 1, 2, 0xffffffffu});
  ASSERT_TRUE(decimateMeshFrame("sheet-bad-indices", 5, d));
  expectWellFormed(d);
  EXPECT_EQ(d.indices, aAlone.indices);
}

TEST(MeshDecimatePlans, NonFinitePositionsAreRejectedWithoutBlockingLaterFrames) {
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    // Separate keys, because the message is expected once per key and the second value would
    // otherwise stay silent.
    const std::string key = std::isnan(bad) ? "nan-frame" : "inf-frame";
    MeshFrame f = sphere(20, 20, 100.0f);
    f.positions[3 * 17 + 1] = bad;
    const MeshFrame before = f;
    testsupport::OutputCapture stderrCapture;
    EXPECT_FALSE(decimateMeshFrame(key, 8, f));
    // The repeat is rejected again but adds no second message, so a run of bad frames does not
    // flood the log.
    EXPECT_FALSE(decimateMeshFrame(key, 8, f));
    EXPECT_EQ(countOf(stderrCapture.take(), "non-finite positions"), 1u);
    EXPECT_EQ(f.vertexCount, before.vertexCount);
    EXPECT_EQ(f.indices, before.indices);

    // A rejected frame must leave nothing under the key that stops a later finite one.
    MeshFrame clean = sphere(20, 20, 100.0f);
    EXPECT_TRUE(decimateMeshFrame(key, 8, clean));
    expectWellFormed(clean);
  }
}

}  // namespace
