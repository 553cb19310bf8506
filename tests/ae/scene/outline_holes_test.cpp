// Outlines with several holes: every face present whatever the holes' order and placement, the
// outlines that triangulated completely before keep their triangles and hashes, the indexed ear
// test answers as the whole-list walk, and an outline at the point cap is cut completely.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mesh_check.h"
#include "src/ae/scene/layer_rings.h"
#include "src/ae/scene/outline_mesh.h"

namespace {

using scene_test::capArea;
using smoke::Ring;
using smoke::V2;

using scene_test::kIdentity;

Ring box(double x0, double y0, double w, double h) { return {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}}; }

double ringArea(const Ring& r) {
  double a = 0;
  for (std::size_t k = 0; k < r.size(); ++k) {
    const V2& p = r[k];
    const V2& q = r[(k + 1) % r.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return std::abs(a) / 2;
}

// A ring as a mask gives it: cubic segments between the corners sampled, points snapped.
Ring maskPath(const std::vector<V2>& corners) {
  Ring r;
  for (std::size_t k = 0; k < corners.size(); ++k) {
    const V2 a = corners[k], b = corners[(k + 1) % corners.size()];
    smoke::layer_rings::appendBezier(r, a, a, b, b);
  }
  smoke::layer_rings::Dropped dropped;
  return smoke::layer_rings::snapAndBound({r}, dropped).front();
}

struct Cut {
  smoke::RingSet rings;
  std::vector<uint32_t> triangles;
  smoke::alembic::MeshFrame frame;
  uint64_t hash = 0;
};

Cut cut(std::vector<Ring> rings, smoke::EarSearch search = smoke::EarSearch::kIndexed) {
  Cut c;
  c.rings = smoke::flattenRings(std::move(rings));
  c.triangles = smoke::triangulateRings(c.rings, search);
  c.hash = smoke::extrudeRings(c.rings, c.triangles, 10, kIdentity, c.frame);
  return c;
}

// An outline with holes is cut completely when its front cap covers the outer ring less the
// holes, both caps alike, and it has two triangles fewer than its nodes (points and bridge
// copies); no cap triangle lies inside a box hole.
void expectWhole(const std::vector<Ring>& rings, const std::string& name) {
  const Cut c = cut(rings);
  double area = ringArea(rings.front());
  std::size_t points = 0;
  for (std::size_t k = 1; k < rings.size(); ++k) area -= ringArea(rings[k]);
  for (const Ring& r : rings) points += r.size();
  std::size_t front = 0;
  EXPECT_NEAR(capArea(c.frame, 5, &front), area, 1e-6 * area) << name;
  EXPECT_NEAR(-capArea(c.frame, -5), area, 1e-6 * area) << name;
  EXPECT_EQ(front, points + 2 * (rings.size() - 1) - 2) << name;
  for (std::size_t k = 1; k < rings.size(); ++k) {
    const Ring& h = rings[k];
    if (h.size() != 4) continue;  // only boxes are checked for stray triangles inside
    EXPECT_FALSE(scene_test::capCentroidIn(c.frame, h[0].x, h[0].y, h[2].x, h[2].y)) << name << ": hole " << k;
  }
  EXPECT_TRUE(scene_test::consistentlyWound(c.frame)) << name;
}

struct HoleCase {
  const char* name;
  std::vector<Ring> rings;  // the outer ring first
};

void PrintTo(const HoleCase& c, std::ostream* os) { *os << c.name; }

class Holes : public ::testing::TestWithParam<HoleCase> {};

TEST_P(Holes, FaceCoversTheOutlineLessItsHoles) { expectWhole(GetParam().rings, GetParam().name); }

INSTANTIATE_TEST_SUITE_P(
    Outlines, Holes,
    ::testing::Values(
        HoleCase{"OneHole", {box(0, 0, 100, 100), box(30, 30, 40, 40)}},
        HoleCase{"TwoOnOneRow", {box(0, 0, 100, 100), box(20, 40, 20, 20), box(60, 40, 20, 20)}},
        HoleCase{"TwoStacked", {box(0, 0, 100, 100), box(40, 10, 20, 20), box(40, 60, 20, 20)}},
        HoleCase{"TwoSideBySideSecondFiveLower", {box(0, 0, 100, 100), box(20, 40, 20, 20), box(60, 45, 20, 20)}},
        HoleCase{"ThreeInARow",
                 {box(0, 0, 130, 60), box(10, 20, 20, 20), box(55, 20, 20, 20), box(100, 20, 20, 20)}},
        HoleCase{"Diagonal", {box(0, 0, 100, 100), box(10, 10, 20, 20), box(40, 40, 20, 20), box(70, 70, 20, 20)}},
        HoleCase{"ListedRightToLeft",
                 {box(0, 0, 130, 60), box(100, 20, 20, 20), box(55, 25, 20, 20), box(10, 15, 20, 20)}},
        HoleCase{"InsideAnothersBoundingBox",
                 {box(0, 0, 100, 100), {{40, 20}, {80, 20}, {80, 80}, {65, 80}, {65, 35}, {40, 35}},
                  box(45, 50, 15, 20)}},
        HoleCase{"SampledMaskPaths",
                 {maskPath({{0.3, 0.7}, {200.2, 0}, {210, 150.6}, {-5, 140}}),
                  maskPath({{130.1, 40}, {170, 40.5}, {170, 90}, {130, 90}}),
                  maskPath({{20.5, 60}, {70, 60}, {70.25, 100}, {20, 100.125}})}}),
    [](const auto& info) { return std::string(info.param.name); });

// A second 20 x 20 hole moved over the whole of a 100 x 100 outline that has a hole already.
TEST(OutlineHoles, ASecondHoleAnywhereKeepsEveryFace) {
  const Ring first = box(35, 50, 20, 20);
  int tried = 0;
  for (double y = 2; y <= 78; y += 3)
    for (double x = 2; x <= 78; x += 3) {
      const bool apart = x + 20 < first[0].x - 1 || x > first[1].x + 1 || y + 20 < first[0].y - 1 || y > first[2].y + 1;
      if (!apart) continue;
      ++tried;
      expectWhole({box(0, 0, 100, 100), first, box(x, y, 20, 20)}, "at " + std::to_string(x) + "," + std::to_string(y));
      if (::testing::Test::HasFailure()) return;
    }
  EXPECT_GT(tried, 400);
}

// FNV-1a over the triangle indices: a compact record of what the ear clipper cut.
uint64_t triangleHash(const std::vector<uint32_t>& t) { return scene_test::fnvBytes(0xcbf29ce484222325ull, t.data(), t.size() * 4); }

TEST(OutlineHoles, OutlinesThatWereCutCompletelyKeepTheirTrianglesAndHashes) {
  struct Kept {
    const char* name;
    std::vector<Ring> rings;
    uint64_t triangles, content;
  };
  // Recorded from the ring-order bridging: the square with a hole, sampled mask paths with one
  // hole, and two stacked holes whose ring-order bridges were clear.
  const std::vector<Kept> kept = {
      {"square with a hole", {box(0, 0, 100, 100), box(30, 30, 40, 40)}, 0xd06a5f0991c33b45ull, 0x42c28f4d32b921d3ull},
      {"sampled path with a hole",
       {maskPath({{0, 0}, {120, 0}, {120, 90}, {0, 90}}), maskPath({{30.5, 20}, {60, 20}, {60, 50.25}, {30, 50}})},
       0x715dbf7e7eea5a38ull,
       0x6ac583212abe0bb3ull},
      {"two stacked holes, the right one first",
       {box(0, 0, 100, 100), box(50, 10, 20, 20), box(20, 60, 20, 20)},
       0xbd7968ce0a1fe6d7ull,
       0x5af2f0b5b8644d03ull},
  };
  for (const Kept& k : kept) {
    const Cut c = cut(k.rings);
    EXPECT_EQ(triangleHash(c.triangles), k.triangles) << k.name;
    EXPECT_EQ(c.hash, k.content) << k.name;
  }
}

// Star-shaped rings with random radii and holes placed on a lattice inside: the indexed ear test
// and the whole-list walk cut the same triangles in the same order.
TEST(OutlineHoles, IndexedEarTestCutsWhatTheWalkCuts) {
  std::mt19937 rng(47);
  std::uniform_real_distribution<double> radius(0.55, 1.0);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 64 + trial * 7;
    Ring outer;
    for (int k = 0; k < n; ++k) {
      const double a = 6.283185307179586 * k / n, r = 400 * radius(rng);
      outer.push_back({std::round(256 * r * std::cos(a)) / 256, std::round(256 * r * std::sin(a)) / 256});
    }
    std::vector<Ring> rings{outer};
    for (int h = 0; h < trial % 6; ++h) rings.push_back(box(-150 + 60 * h, -20 + 7 * (h % 3), 30, 25));
    const Cut walked = cut(rings, smoke::EarSearch::kWalk);
    const Cut indexed = cut(rings, smoke::EarSearch::kIndexed);
    ASSERT_EQ(indexed.triangles, walked.triangles) << "trial " << trial;
  }
  // Long collinear runs and a region the clipper cannot finish (a self-crossing ring).
  Ring bowTie;
  for (int k = 0; k < 100; ++k) bowTie.push_back({double(k), double(k)});
  for (int k = 0; k < 100; ++k) bowTie.push_back({100.0, double(99 - k)});
  for (int k = 0; k < 100; ++k) bowTie.push_back({double(99 - k), 100.0});
  for (const std::vector<Ring>& rings : {std::vector<Ring>{maskPath({{0, 0}, {900, 0}, {900, 700}, {0, 700}})},
                                         std::vector<Ring>{bowTie}})
    EXPECT_EQ(cut(rings, smoke::EarSearch::kIndexed).triangles, cut(rings, smoke::EarSearch::kWalk).triangles);
}

// The most holes the host limits allow: one outer ring and 4095 square holes, 16384 points.
TEST(OutlineHoles, AnOutlineAtThePointCapIsCutCompletely) {
  std::vector<Ring> rings{box(0, 0, 64 * 10, 64 * 10)};
  for (int k = 0; k < 4095; ++k) rings.push_back(box(10 * (k % 64) + 3, 10 * (k / 64) + 3, 4, 4));
  std::size_t points = 0;
  for (const Ring& r : rings) points += r.size();
  ASSERT_EQ(points, smoke::layer_rings::kMaxRingPoints);
  const Cut c = cut(rings);
  EXPECT_EQ(c.triangles.size() / 3, points + 2 * 4095 - 2);
  EXPECT_NEAR(capArea(c.frame, 5), 640.0 * 640 - 4095 * 16, 1e-3);
}

}  // namespace
