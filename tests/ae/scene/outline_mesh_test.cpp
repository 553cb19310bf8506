// Rings into slabs: nesting and holes, both orientations, caps and side walls, the thickness
// rule, normals, the winding against a mirroring matrix and the content hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "mesh_check.h"
#include "src/ae/scene/layer_rings.h"
#include "src/ae/scene/outline_mesh.h"

namespace {

using scene_test::capArea;
using smoke::Ring;
using smoke::V2;

using scene_test::kIdentity;

// Lists the corners counter-clockwise with y up. Reversed, the ring also starts elsewhere, at (x0,
// y0 + size), so its point indices change along with its direction.
Ring square(double x0, double y0, double size, bool reversed = false) {
  Ring r{{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
  if (reversed) std::reverse(r.begin(), r.end());
  return r;
}

struct Slab {
  smoke::RingSet rings;
  std::vector<uint32_t> triangles;
  smoke::alembic::MeshFrame frame;
  uint64_t hash = 0;
};

// Runs the steps in the order they depend on each other: the triangles index the flattened rings,
// and the extrusion needs both. The default thickness of 10 puts the caps at z = 5 and z = -5, the
// heights the tests pass to capArea.
Slab slab(std::vector<Ring> rings, float thickness = 10, const float* m = kIdentity) {
  Slab s;
  s.rings = smoke::flattenRings(std::move(rings));
  s.triangles = smoke::triangulateRings(s.rings);
  s.hash = smoke::extrudeRings(s.rings, s.triangles, thickness, m, s.frame);
  return s;
}

TEST(OutlineMesh, SquareSlabFollowsTheStepsByteForByte) {
  const Slab s = slab({square(0, 0, 100)});
  // The ear clipper starts at the last linked point (0,100) and cuts (2,3,0), then (0,1,2).
  EXPECT_EQ(s.triangles, (std::vector<uint32_t>{2, 3, 0, 0, 1, 2}));
  // The front points come first, then the same points at the back, so the back copy of point i is
  // i + 4.
  const std::vector<float> positions = {0, 0, 5,  100, 0, 5,  100, 100, 5,  0, 100, 5,
                                        0, 0, -5, 100, 0, -5, 100, 100, -5, 0, 100, -5};
  // Each back triple is the front one plus 4 with its last two indices swapped: 2,3,0 gives 6,4,7.
  // A wall edge from i to j gives i, i+4, j+4 and i, j+4, j; the last edge closes the ring from 3
  // to 0.
  const std::vector<uint32_t> indices = {2, 3, 0, 6, 4, 7, 0, 1, 2, 4, 6, 5,  // caps, front then back per triple
                                         0, 4, 5, 0, 5, 1, 1, 5, 6, 1, 6, 2,
                                         2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0};
  EXPECT_EQ(s.frame.positions, positions);
  EXPECT_EQ(s.frame.indices, indices);
  EXPECT_EQ(s.frame.vertexCount, 8u);
  EXPECT_EQ(s.frame.triangleCount, 12u);
  EXPECT_EQ(s.frame.vertexTotal, 8u);
  EXPECT_TRUE(s.frame.valid);
  EXPECT_TRUE(s.frame.uvs.empty());
  EXPECT_TRUE(s.frame.velocities.empty());
  EXPECT_EQ(s.hash, scene_test::slabHash(positions, indices, kIdentity));
  EXPECT_GT(scene_test::tripleSum(s.frame), 0) << "outward winding under a right-handed matrix";
}

TEST(OutlineMesh, NormalsAreUnitAndPointOutOfTheSlab) {
  const Slab s = slab({square(0, 0, 100)});
  ASSERT_EQ(s.frame.normals.size(), s.frame.positions.size());
  for (std::size_t v = 0; v < 8; ++v) {
    const float* n = &s.frame.normals[3 * v];
    const float* p = &s.frame.positions[3 * v];
    EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-6) << v;
    // The slab's centre is (50, 50, 0), so a positive dot product with the offset from it means
    // outwards. Caps and walls share the eight vertices, so no exact face direction is expected.
    EXPECT_GT(n[0] * (p[0] - 50) + n[1] * (p[1] - 50) + n[2] * p[2], 0) << "vertex " << v;
  }
}

// The caps lie at half the thickness: the floor of 2 gives z = 1 and -1, and 40 gives 20. NaN has
// its own case because t < 2 is false for it.
TEST(OutlineMesh, ThicknessBelowTwoOrNotANumberGivesTwo) {
  for (float t : {1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), -4.0f}) {
    const Slab s = slab({square(0, 0, 100)}, t);
    EXPECT_EQ(s.frame.positions[2], 1.0f) << t;
    EXPECT_EQ(s.frame.positions[3 * 4 + 2], -1.0f) << t;
  }
  EXPECT_EQ(slab({square(0, 0, 100)}, 40).frame.positions[2], 20.0f);
}

struct NestCase {
  const char* name;
  std::vector<Ring> rings;
  double area;  // of the front cap
  // Counted for one cap: a hole adds its points and two bridge copies, so a square in a square
  // gives 4 + 4 + 2 - 2 = 8. An island is cut as a region of its own and adds 2.
  std::size_t capTriangles;
  std::vector<std::array<double, 4>> empty;  // boxes with no cap triangle
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the struct
// as raw bytes.
void PrintTo(const NestCase& c, std::ostream* os) { *os << c.name; }

class Nesting : public ::testing::TestWithParam<NestCase> {};

TEST_P(Nesting, CapCoversTheFilledRegionsOnly) {
  const NestCase& k = GetParam();
  const Slab s = slab(k.rings);
  std::size_t front = 0, back = 0;
  // Front caps wind counter-clockwise seen from +z, back caps the other way.
  EXPECT_NEAR(capArea(s.frame, 5, &front), k.area, 1e-6);
  EXPECT_NEAR(-capArea(s.frame, -5, &back), k.area, 1e-6);
  EXPECT_EQ(front, k.capTriangles);
  EXPECT_EQ(back, k.capTriangles);
  // The summed area cannot tell where the triangles lie, so the places that must stay open are
  // checked on their own.
  for (const auto& b : k.empty) EXPECT_FALSE(scene_test::capCentroidIn(s.frame, b[0], b[1], b[2], b[3]));
  std::size_t ringPoints = 0;
  for (const Ring& r : k.rings) ringPoints += r.size();
  // Each ring edge takes two wall triangles: a square with a square hole has 2 * 8 + 2 * 8 = 32 in
  // all.
  EXPECT_EQ(s.frame.triangleCount, 2 * k.capTriangles + 2 * ringPoints) << "side walls run round every ring";
  EXPECT_TRUE(scene_test::consistentlyWound(s.frame)) << "walls turned to agree with the caps";
  EXPECT_GT(scene_test::tripleSum(s.frame), 0);
}

// Nesting decides what is a hole, not the order or direction of the rings: the square with its
// hole is given in four forms, and each expects an area of 8400 and 8 triangles.
INSTANTIATE_TEST_SUITE_P(
    Rings, Nesting,
    ::testing::Values(
        NestCase{"SquareWithHole", {square(0, 0, 100), square(30, 30, 40)}, 10000 - 1600, 8, {{31, 31, 69, 69}}},
        NestCase{"HoleGivenFirst", {square(30, 30, 40), square(0, 0, 100)}, 10000 - 1600, 8, {{31, 31, 69, 69}}},
        NestCase{"IslandInsideHole",
                 {square(0, 0, 100), square(30, 30, 40), square(40, 40, 20)},
                 10000 - 1600 + 400,
                 10,
                 {{31, 31, 39, 69}, {61, 31, 69, 69}}},
        NestCase{"TwoDisjointRings", {square(0, 0, 10), square(50, 0, 20)}, 100 + 400, 4, {{11, 0, 49, 10}}},
        NestCase{"Clockwise", {square(0, 0, 100, true)}, 10000, 2, {}},
        NestCase{"ClockwiseWithCounterClockwiseHole",
                 {square(0, 0, 100, true), square(30, 30, 40)}, 10000 - 1600, 8, {{31, 31, 69, 69}}},
        NestCase{"OppositeHole", {square(0, 0, 100), square(30, 30, 40, true)}, 10000 - 1600, 8, {{31, 31, 69, 69}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutlineMesh, EitherOrientationOfAnOutlineTriangulatesCompletely) {
  // An L shape with a reflex corner, given both ways round.
  Ring l{{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 50}, {0, 50}};
  // Reversing the ring flips the turn at each corner, so a clipper that assumed one direction
  // would take the reflex corner (20,20) for an ear. Six points need four triangles either way.
  for (bool reversed : {false, true}) {
    Ring r = l;
    if (reversed) std::reverse(r.begin(), r.end());
    const Slab s = slab({r});
    EXPECT_EQ(s.triangles.size(), 3u * (r.size() - 2)) << reversed;
    EXPECT_NEAR(capArea(s.frame, 5), 60 * 20 + 20 * 30, 1e-9) << reversed;
    EXPECT_TRUE(scene_test::consistentlyWound(s.frame)) << reversed;
  }
}

// A rectangle as masks give it: its straight edges sampled every 8 px or so.
Ring sampledRectangle(double w, double h) {
  Ring r;
  // The first corner is repeated so that side s runs from c[s] to c[s + 1]. With the control
  // points on the ends, each cubic is a straight line.
  const V2 c[5] = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
  for (int s = 0; s < 4; ++s) smoke::layer_rings::appendBezier(r, c[s], c[s], c[s + 1], c[s + 1]);
  return r;
}

TEST(OutlineMesh, LongStraightRunsOfCollinearPointsAreCutCompletely) {
  for (const auto& [w, h] : {std::pair{50.0, 30.0}, std::pair{80.0, 120.0}, std::pair{400.0, 300.0}}) {
    const Ring r = sampledRectangle(w, h);
    const Slab s = slab({r});
    // Triangles of no area would not be missed by the area check, so the count of n - 2 has to
    // show that no point was left over.
    EXPECT_EQ(s.triangles.size(), 3 * (r.size() - 2)) << w << " x " << h;
    EXPECT_NEAR(capArea(s.frame, 5), w * h, 1e-6) << w << " x " << h;
  }
}

TEST(OutlineMesh, MirroringMatrixSwapsTheWindingAndNegatesNormals) {
  // Sends x to 300 - x. The negative determinant would turn outward triangles inward, so two
  // indices of each change places: 2,3,0 becomes 2,0,3.
  const float mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 300, 0, 0, 1};
  const Slab plain = slab({square(0, 0, 100)});
  const Slab mirrored = slab({square(0, 0, 100)}, 10, mirror);
  ASSERT_EQ(plain.frame.indices.size(), mirrored.frame.indices.size());
  for (std::size_t t = 0; t < plain.frame.indices.size(); t += 3) {
    EXPECT_EQ(mirrored.frame.indices[t], plain.frame.indices[t]);
    EXPECT_EQ(mirrored.frame.indices[t + 1], plain.frame.indices[t + 2]);
    EXPECT_EQ(mirrored.frame.indices[t + 2], plain.frame.indices[t + 1]);
  }
  for (std::size_t i = 0; i < plain.frame.normals.size(); ++i) EXPECT_EQ(mirrored.frame.normals[i], -plain.frame.normals[i]);
  // The positions stay in the slab's own space; the matrix is not applied to them.
  EXPECT_EQ(mirrored.frame.positions, plain.frame.positions);
  EXPECT_EQ(mirrored.hash, scene_test::slabHash(mirrored.frame.positions, mirrored.frame.indices, mirror));
  EXPECT_NE(mirrored.hash, plain.hash);
  // A translation alone changes the hash but not the winding.
  const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
  const Slab shifted = slab({square(0, 0, 100)}, 10, moved);
  EXPECT_EQ(shifted.frame.indices, plain.frame.indices);
  EXPECT_NE(shifted.hash, plain.hash);
}

TEST(OutlineMesh, DegenerateInputEndsWithoutTriangles) {
  // No ring at all: no triangles.
  EXPECT_TRUE(smoke::triangulateRings(smoke::flattenRings({})).empty());
  EXPECT_TRUE(smoke::triangulateRings(smoke::RingSet{}, smoke::EarSearch::kWalk).empty());
  EXPECT_TRUE(smoke::triangulateRings(smoke::flattenRings({Ring{{0, 0}, {50, 0}, {100, 0}}})).empty());
  // Nor does the slab of no ring fail: it has no vertex.
  const Slab none = slab({});
  EXPECT_TRUE(none.frame.positions.empty());
  EXPECT_TRUE(none.frame.indices.empty());
  EXPECT_EQ(none.frame.vertexCount, 0u);
  EXPECT_GE(none.hash, 1u);
  // A bow tie crosses itself: the loop still ends, with what it could cut.
  const auto bowTie = smoke::triangulateRings(smoke::flattenRings({Ring{{0, 0}, {100, 100}, {100, 0}, {0, 100}}}));
  // Four points can give at most two triangles, six indices; how many are cut is left open.
  EXPECT_LE(bowTie.size(), 6u);
}

// Only 0 is moved, to 1; the largest value must come back unchanged rather than wrap.
TEST(OutlineMesh, HashNeverBelowOne) {
  struct Case {
    uint64_t in, out;
  };
  for (const Case k : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{~0ull, ~0ull}}) EXPECT_EQ(smoke::nonZeroMeshHash(k.in), k.out);
}

}  // namespace
