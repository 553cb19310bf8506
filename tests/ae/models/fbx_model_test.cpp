/*
 * Checks that an opened FBX model, sampled at a time in seconds, gives the mesh that the file's
 * animation calls for. The tests build small scenes with FbxWriter, write them to a scratch
 * folder, open them and compare the sampled frames with positions worked out by hand or by
 * formula; the last test reads packaged models instead. The frame at time 0 often serves as the
 * reference pose for later ones. The expected numbers rest on 120 ticks per second and on
 * velocities taken over 4 ticks, which is 1/30 s.
 */
#include "src/ae/models/fbx_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/support/ae/fbx_fixtures.h"
#include "tests/support/ae/model_fixtures.h"

namespace {

using model_tests::bendingStrip;
using model_tests::FbxWriter;
using model_tests::movingCube;
using model_tests::ScratchDir;
using smoke::alembic::MeshFrame;
using ::testing::EndsWith;
using ::testing::FloatNear;
using ::testing::Pointwise;
using ::testing::StartsWith;

// A failed sample is recorded with EXPECT because ASSERT cannot be used in a function that returns
// a value. The caller still gets the frame and goes on to its own checks.
MeshFrame sampleAt(const smoke::fbx::Model& model, double time) {
  MeshFrame frame;
  EXPECT_TRUE(model.sample(time, frame)) << "time " << time;
  return frame;
}

// Applies `expected` to every vertex of the bind frame and compares with `frame`.
void expectMoved(const MeshFrame& bind, const MeshFrame& frame,
                 const std::function<std::array<double, 3>(const float*)>& expected, float tolerance = 1e-4f) {
  // Keeps the indexing below in range. ASSERT leaves this helper alone, so the calling test
  // continues after a mismatch.
  ASSERT_EQ(frame.positions.size(), bind.positions.size());
  for (std::size_t i = 0; i < bind.positions.size(); i += 3) {
    const auto want = expected(&bind.positions[i]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(frame.positions[i + k], want[k], tolerance) << "vertex " << i / 3 << " axis " << k;
    }
  }
}


TEST(FbxModel, NodeAnimationMovesTheMeshAndGivesVelocities) {
  ScratchDir dir;
  FbxWriter w;
  smoke::fbx::Model model;
  ASSERT_TRUE(model.open(dir.write("cube.fbx", movingCube(w)))) << model.last_error();
  EXPECT_TRUE(model.is_open());

  const MeshFrame start = sampleAt(model, 0.0);
  EXPECT_EQ(start.vertexCount, 8u);  // one vertex per cube corner, however many faces share it
  EXPECT_EQ(start.triangleCount, 12u);
  EXPECT_EQ(start.vertexTotal, 8u);
  EXPECT_TRUE(start.valid);
  EXPECT_EQ(start.normals.size(), 24u);
  for (const std::uint32_t i : start.indices) EXPECT_LT(i, 8u);
  const auto bounds = model_tests::boundsOf(start.positions);
  // A cube of edge 2 centred on (0, 0, 5).
  EXPECT_THAT(bounds.min, Pointwise(FloatNear(1e-5f), {-1, -1, 4}));
  EXPECT_THAT(bounds.max, Pointwise(FloatNear(1e-5f), {1, 1, 6}));
  // At tick 0 the earlier tick is evaluated at time 0 too: no motion.
  ASSERT_EQ(start.velocities.size(), 24u);
  for (const float v : start.velocities) EXPECT_FLOAT_EQ(v, 0.0f);

  // Time in seconds and the expected shift along x: 10 units over the first second, held before
  // and after it. 1/240 s is half a tick and must land on tick 1, so its shift is 10/120 rather
  // than 10/240.
  struct Case {
    double time, shift;
  };
  for (const Case& c : {Case{0.5, 5.0}, Case{0.25, 2.5}, Case{1.0 / 240.0, 10.0 / 120.0},
                        Case{2.0, 10.0}, Case{-0.02, 0.0}}) {
    const MeshFrame f = sampleAt(model, c.time);
    // With equal indices and sizes, vertex i of one frame can be compared with vertex i of the
    // other.
    EXPECT_EQ(f.indices, start.indices) << "topology is fixed at the first tick";
    expectMoved(start, f, [&](const float* p) { return std::array<double, 3>{p[0] + c.shift, p[1], p[2]}; });
  }
  // Velocity over the last 4 ticks: 10 units per second along x, inside the motion.
  const MeshFrame mid = sampleAt(model, 0.5);
  // At 0.5 s the current tick is 60 and the earlier one 56: x goes from 4.667 to 5, and 0.333 over
  // 4/120 s is 10.
  for (std::size_t i = 0; i < mid.velocities.size(); i += 3) {
    EXPECT_NEAR(mid.velocities[i], 10.0f, 1e-3f);
    EXPECT_NEAR(mid.velocities[i + 1], 0.0f, 1e-4f);
    EXPECT_NEAR(mid.velocities[i + 2], 0.0f, 1e-4f);
  }
}


// The strip's expected pose, computed independently of the model. For (0.5, 2, 0) at 90° the
// offset from the tip's origin is (0.5, 1), which turns to (-1, 0.5), so the result is (-1, 1.5,
// 0).
std::array<double, 3> bent(const float* p, double degrees) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  // The tip bone turns about its own origin at (0, 1, 0).
  const double x = p[0], y = p[1] - 1.0;
  const std::array<double, 3> byTip{c * x - s * y, s * x + c * y + 1.0, p[2]};
  // The strip has vertices at heights 0, 1 and 2, which get tip weights 0, 0.5 and 1. The
  // thresholds lie between the rows, so rounding cannot move a vertex to another weight.
  const double tipWeight = p[1] > 1.5 ? 1.0 : p[1] > 0.5 ? 0.5 : 0.0;
  std::array<double, 3> out;
  // The other bone does not move, so its share of the blend is the bind position itself. At 90°
  // the middle vertex (0.5, 1, 0) is half of (0, 1.5, 0) plus half of itself: (0.25, 1.25, 0).
  for (int k = 0; k < 3; ++k) out[k] = tipWeight * byTip[k] + (1.0 - tipWeight) * p[k];
  return out;
}

TEST(FbxModel, SkinnedVerticesBlendTheirBones) {
  ScratchDir dir;
  FbxWriter w;
  smoke::fbx::Model model;
  ASSERT_TRUE(model.open(dir.write("strip.fbx", bendingStrip(w)))) << model.last_error();
  const MeshFrame bind = sampleAt(model, 0.0);
  ASSERT_EQ(bind.vertexCount, 6u);
  EXPECT_EQ(bind.triangleCount, 4u);
  const auto bounds = model_tests::boundsOf(bind.positions);
  EXPECT_THAT(bounds.min, Pointwise(FloatNear(1e-5f), {-0.5f, 0.0f, 0.0f}));
  EXPECT_THAT(bounds.max, Pointwise(FloatNear(1e-5f), {0.5f, 2.0f, 0.0f}));

  expectMoved(bind, sampleAt(model, 0.5), [](const float* p) { return bent(p, 45.0); });
  const MeshFrame end = sampleAt(model, 1.0);
  expectMoved(bind, end, [](const float* p) { return bent(p, 90.0); });
  // Velocities from the frame 4 ticks earlier: the tip had turned 87° then.
  ASSERT_EQ(end.velocities.size(), end.positions.size());
  for (std::size_t i = 0; i < bind.positions.size(); i += 3) {
    // The tip turns 90° per second, so 4/120 s earlier it stood 3° behind. Multiplying by 30
    // divides by that interval; the velocity is this straight difference, not the tangent of the
    // turn.
    const auto now = bent(&bind.positions[i], 90.0), before = bent(&bind.positions[i], 87.0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(end.velocities[i + k], (now[k] - before[k]) * 30.0, 1e-3);
  }
}

TEST(FbxModel, FileAxesBecomeYUpAndUnitsStay) {
  ScratchDir dir;
  FbxWriter w;
  w.upAxis = 2, w.frontAxis = 1, w.frontSign = -1;  // z up, as many modelling tools write
  w.unitScale = 2.54;                              // inches: no scaling may be applied
  // FBX marks the last corner of a polygon by storing its bitwise complement, so -3 is corner 2
  // and the list is one triangle.
  const auto geometry = w.geometry({0, 0, 3, 1, 0, 0, 0, 1, 0}, {0, 1, -3});
  w.connect(geometry, w.model("Tri", "Mesh", 0));
  smoke::fbx::Model model;
  ASSERT_TRUE(model.open(dir.write("zup.fbx", w.text()))) << model.last_error();
  const MeshFrame f = sampleAt(model, 0.0);
  ASSERT_EQ(f.vertexCount, 3u);
  // File up (z) becomes y; file front (−y) becomes z.
  std::vector<std::array<float, 3>> got;
  // Gathered as points because the test does not fix the order in which the model emits its
  // vertices.
  for (std::size_t i = 0; i < 9; i += 3) got.push_back({f.positions[i], f.positions[i + 1], f.positions[i + 2]});
  EXPECT_THAT(got, ::testing::UnorderedElementsAre(
                       Pointwise(FloatNear(1e-5f), std::array<float, 3>{0, 3, 0}),
                       Pointwise(FloatNear(1e-5f), std::array<float, 3>{1, 0, 0}),
                       Pointwise(FloatNear(1e-5f), std::array<float, 3>{0, 0, -1})));
  // Normals turn with the axes: they still face along the converted triangle's own normal.
  const float* a = &f.positions[f.indices[0] * 3];
  const float* b = &f.positions[f.indices[1] * 3];
  const float* c = &f.positions[f.indices[2] * 3];
  const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  double face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double len = std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]);
  // The converted face normal is (3, 1, -3) / √19. A normal left in file axes, (3, 3, 1) / √19,
  // would give 9/19, about 0.47, and a flipped one -1.
  for (std::size_t v = 0; v < 3; ++v) {
    const float* n = &f.normals[v * 3];
    EXPECT_NEAR((n[0] * face[0] + n[1] * face[1] + n[2] * face[2]) / len, 1.0, 1e-4) << "vertex " << v;
  }
}

TEST(FbxModel, FirstStackThatMovesDrivesSampling) {
  ScratchDir dir;
  FbxWriter w;
  const auto geometry = w.geometry(model_tests::cubeCorners(), model_tests::cubeQuads());
  const auto mover = w.model("Mover", "Mesh", 0);
  w.connect(geometry, mover);
  // Moves, but stands at its start pose at the stack's midpoint: not counted as motion.
  w.curve(w.stack("Return", 0.0, 1.0), mover, "Lcl Translation", 'X', {0, 0.25, 0.5, 0.75, 1.0}, {0, 5, 0, 5, 0});
  // Constant at 3, away from the origin: an offset without change must not count as motion either.
  w.curve(w.stack("Still", 0.0, 1.0), mover, "Lcl Translation", 'X', {0, 1.0}, {3, 3});
  w.curve(w.stack("Go", 0.0, 1.0), mover, "Lcl Translation", 'X', {0, 1.0}, {0, 4});
  smoke::fbx::Model model;
  ASSERT_TRUE(model.open(dir.write("stacks.fbx", w.text()))) << model.last_error();
  const auto at = [&](double t) { return model_tests::boundsOf(sampleAt(model, t).positions).min[0]; };
  // The cube's lowest x is -1 plus the shift. "Go" gives 1 at 0.25 s, where "Return" would give 5
  // and "Still" 3, so the result tells which stack was chosen.
  EXPECT_NEAR(at(0.25), -1.0f + 1.0f, 1e-4f);
  EXPECT_NEAR(at(1.0), -1.0f + 4.0f, 1e-4f);
}

TEST(FbxModel, OpenFailuresNameTheFile) {
  ScratchDir dir;
  smoke::fbx::Model model;
  const std::string missing = dir.file("missing.fbx");
  EXPECT_FALSE(model.open(missing));
  EXPECT_FALSE(model.is_open());
  EXPECT_THAT(model.last_error(), StartsWith("ufbx_load_file failed: "));
  EXPECT_THAT(model.last_error(), EndsWith(" (" + missing + ")"));
  MeshFrame frame;
  // A nonzero count put in beforehand makes the reset visible.
  frame.vertexCount = 5;
  EXPECT_FALSE(model.sample(0.0, frame));
  EXPECT_EQ(frame.vertexCount, 0u);  // reset even on failure

  // Another format under an FBX name is not an FBX model.
  const std::string disguised = dir.write("mesh.fbx", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // The same Model is opened again after a failure, and its error must now name the second file.
  EXPECT_FALSE(model.open(disguised));
  EXPECT_THAT(model.last_error(), EndsWith(" (" + disguised + ")"));
}

TEST(FbxModel, ReadsPackagedSampleModels) {
  const std::string root = model_tests::sampleModels();
  ASSERT_FALSE(root.empty()) << "sample models missing: scripts/setup installs assimp-testmodels";
  {
    // A plain cube: eight corners, twelve triangles.
    smoke::fbx::Model model;
    ASSERT_TRUE(model.open(root + "/FBX/box.fbx")) << model.last_error();
    const MeshFrame f = sampleAt(model, 0.0);
    EXPECT_EQ(f.vertexCount, 8u);
    EXPECT_EQ(f.triangleCount, 12u);
  }
  for (const char* file : {"huesitos.fbx", "animation_with_skeleton.fbx"}) {
    // Skinned and animated: the topology holds while the bones move the surface.
    smoke::fbx::Model model;
    ASSERT_TRUE(model.open(root + "/FBX/" + file)) << model.last_error();
    const MeshFrame a = sampleAt(model, 0.0);
    const MeshFrame b = sampleAt(model, 0.5);
    // An empty mesh would pass the loops below without checking anything.
    ASSERT_GT(a.vertexCount, 0u) << file;
    EXPECT_EQ(a.indices, b.indices) << file;
    EXPECT_EQ(a.positions.size(), b.positions.size()) << file;
    EXPECT_NE(a.positions, b.positions) << file;
    // ASSERT stops at the first bad value, where EXPECT could print a line for thousands of them.
    for (const std::uint32_t i : a.indices) ASSERT_LT(i, a.vertexCount) << file;
    for (const float p : b.positions) ASSERT_TRUE(std::isfinite(p)) << file;
    ASSERT_EQ(b.velocities.size(), b.positions.size()) << file;
  }
}

}  // namespace
