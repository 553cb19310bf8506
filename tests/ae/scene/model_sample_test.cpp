// Model files through the one sampling entry: reader choice by extension, the caches, baked
// static meshes, dropped bad triangles, the time-0 box and emitters fed from model meshes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "src/ae/scene/mesh_emit.h"
#include "src/ae/scene/model_archive.h"
#include "src/ae/scene/model_sample.h"
#include "tests/support/ae/fbx_fixtures.h"
#include "tests/support/ae/model_fixtures.h"

namespace {

using model_tests::ScratchDir;
using nlohmann::json;
using smoke::alembic::MeshFrame;

// A box from (-1, 0, -2) to (1, 2, 2) as glTF: 8 corners, 12 triangles, placed by `nodes`.
// `extraCorners` are appended to the index list as they stand.
std::string boxGltf(const json& nodes, std::vector<std::uint16_t> extraCorners = {}) {
  // Bits 0, 1 and 2 of the corner number pick x, y and z, so corner 5 is (1, 0, 2). Eight corners
  // of three floats fill 96 bytes, which is the fixed offset of the index view below; a change to
  // the corner count must change both.
  std::string bin;
  for (int i = 0; i < 8; ++i)
    model_tests::appendFloats(bin, {i & 1 ? 1.0f : -1.0f, i & 2 ? 2.0f : 0.0f, i & 4 ? 2.0f : -2.0f});
  // Two triangles for each of the six sides, 36 indices in all.
  std::vector<std::uint16_t> corners = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                        2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  // Nothing checks the extra indices against the eight corners, so a caller can build a file with
  // bad triangles. The accessor count and the view length both follow the final list size.
  corners.insert(corners.end(), extraCorners.begin(), extraCorners.end());
  // The indices must go in as 16-bit values, matching component type 5123 and the two bytes per
  // index in the view length. Padding added afterwards counts towards the buffer length but not
  // towards the view.
  for (const std::uint16_t c : corners) model_tests::appendInts<std::uint16_t>(bin, {c});
  while (bin.size() % 4) bin.push_back('\0');
  // Every node becomes a root of the scene, so each one is placed by its own transform alone.
  json roots = json::array();
  for (std::size_t i = 0; i < nodes.size(); ++i) roots.push_back(i);
  // In these initialiser lists a brace list made up only of string-keyed pairs becomes an object,
  // and one more pair of braces wraps it in an array. Dropping a pair changes the JSON without a
  // compile error.
  const json doc = {
      {"asset", {{"version", "2.0"}}},
      {"scene", 0},
      {"scenes", {{{"nodes", roots}}}},
      {"nodes", nodes},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 8}, {"type", "VEC3"},
         {"min", {-1, 0, -2}}, {"max", {1, 2, 2}}},
        {{"bufferView", 1}, {"componentType", 5123}, {"count", corners.size()}, {"type", "SCALAR"}}}},
      {"bufferViews",
       {{{"buffer", 0}, {"byteLength", 96}}, {{"buffer", 0}, {"byteOffset", 96}, {"byteLength", corners.size() * 2}}}},
      {"buffers",
       {{{"byteLength", bin.size()}, {"uri", "data:application/gltf-buffer;base64," + model_tests::base64(bin)}}}}};
  return doc.dump();
}

// An array holding one node without a transform, so the box keeps its own coordinates.
const json kOneBox = {{{"mesh", 0}}};

constexpr const char* kTriangleObj = "v 0 0 0\nv 4 0 0\nv 0 4 0\nf 1 2 3\n";

TEST(ModelSample, ExtensionChoosesTheReader) {
  struct Case {
    const char* path;
    const char* ext;
  };
  // The extension is lower-cased and runs from the last dot of the whole path, even when that dot
  // sits in a folder name: "/m/run.2/model" gives ".2/model", which selects no reader.
  const Case cases[] = {{"/m/a.FBX", ".fbx"},          {"/m/a.GLTF", ".gltf"}, {"/m/a.Obj", ".obj"},
                        {"/m/a.fbx.bak", ".bak"},      {"/m/model", ""},       {"/m/run.2/model", ".2/model"},
                        {"/m/scene.abc", ".abc"}};
  for (const Case& c : cases) EXPECT_EQ(smoke::modelPathExtension(c.path), c.ext) << c.path;

  ScratchDir dir;
  MeshFrame f;
  EXPECT_TRUE(smoke::sampleModelMesh(dir.write("upper.GLTF", boxGltf(kOneBox)), 0, f));
  f.reset();
  EXPECT_TRUE(smoke::sampleModelMesh(dir.write("upper.Obj", kTriangleObj), 0, f));
  // Each of these files holds a valid glTF box, so only the name can be the cause of the refusal.
  for (const char* name : {"box.gltf.bak", "nodot", "run.2/model", "scene.abc"}) {
    f.reset();
    EXPECT_FALSE(smoke::sampleModelMesh(dir.write(name, boxGltf(kOneBox)), 0, f)) << name;
    EXPECT_EQ(f.vertexCount, 0u);
  }
  EXPECT_FALSE(smoke::sampleModelMesh("", 0, f));
}

TEST(ModelSample, GltfInstancesBakeIntoOneFrameReadOnce) {
  ScratchDir dir;
  const json twoBoxes = {{{"mesh", 0}, {"translation", {10, 0, 0}}}, {{"mesh", 0}, {"translation", {-10, 0, 0}}}};
  const std::string path = dir.write("two.gltf", boxGltf(twoBoxes));
  MeshFrame first;
  ASSERT_TRUE(smoke::sampleModelMesh(path, 0.0, first));
  EXPECT_EQ(first.vertexCount, 16u);
  EXPECT_EQ(first.triangleCount, 24u);
  EXPECT_EQ(first.vertexTotal, 16u);
  EXPECT_TRUE(first.valid);
  EXPECT_TRUE(first.normals.empty());
  EXPECT_TRUE(first.velocities.empty());
  EXPECT_EQ(first.transform, MeshFrame{}.transform);
  // The first 24 floats are the eight vertices of one instance, the rest those of the other.
  const auto lo = model_tests::boundsOf({first.positions.begin(), first.positions.begin() + 24});
  const auto hi = model_tests::boundsOf({first.positions.begin() + 24, first.positions.end()});
  // The minima are 9 and -11 in either order, so the sum of -2 holds whichever instance is baked
  // first.
  EXPECT_EQ(lo.min[0] + hi.min[0], -2.0f);  // one instance at x 9..11, the other at -11..-9
  EXPECT_EQ(std::max(lo.max[0], hi.max[0]), 11.0f);
  EXPECT_EQ(std::min(lo.min[0], hi.min[0]), -11.0f);
  // Each box has 36 indices, so from entry 36 on they belong to the second instance and must be
  // shifted past the first one's eight vertices.
  for (std::size_t i = 36; i < first.indices.size(); ++i) EXPECT_GE(first.indices[i], 8u) << i;

  // Edited, then removed: the first result stays for the rest of the process.
  dir.write("two.gltf", boxGltf(kOneBox));
  MeshFrame later;
  ASSERT_TRUE(smoke::sampleModelMesh(path, 5.0, later));
  EXPECT_EQ(later.positions, first.positions);
  EXPECT_EQ(later.indices, first.indices);
  std::filesystem::remove(path);
  // Clearing the frame makes sure the next success can't rest on data left from the previous call.
  later.reset();
  EXPECT_TRUE(smoke::sampleModelMesh(path, 2.0, later));

  // Another spelling of the same file is another entry and reads the file as it is now.
  dir.write("sub/keep", "");
  // The file was removed above, so it has to exist again; it now holds one box, and eight vertices
  // instead of 16 show a new read.
  dir.write("two.gltf", boxGltf(kOneBox));
  MeshFrame other;
  ASSERT_TRUE(smoke::sampleModelMesh(dir.file("sub/../two.gltf"), 0.0, other));
  EXPECT_EQ(other.vertexCount, 8u);
}

TEST(ModelSample, BakedMeshesKeepTheirOwnTriangles) {
  vox::gltf::Document doc;
  vox::gltf::Mesh a;
  a.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Index 3 is past this mesh: offset into the frame it would silently reach the next mesh.
  a.indices = {0, 1, 2, 0, 1, 3, 2, 1, 0, 7, 8, 9};
  // Vertex (1, 0, 0) becomes (2 + 10, 20, 30) = (12, 20, 30), the second position checked below.
  a.matrix = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};  // column-major: scale 2, move
  vox::gltf::Mesh b;
  b.positions = {5, 5, 5, 6, 5, 5, 5, 6, 5, 9, 9, 9};
  // Indices must be checked before they are shifted: 0xFFFFFFFF plus the three vertices of the
  // first mesh wraps to 2 in 32 bits and would look valid.
  b.indices = {0, 1, 2, 1, 2, 3, 0xFFFFFFFFu, 0, 1, 3, 2};  // a trailing partial triangle is no triangle
  doc.meshes = {a, b};
  const MeshFrame f = smoke::bakeModelDocument(doc);
  EXPECT_EQ(f.vertexCount, 7u);
  EXPECT_EQ(f.vertexTotal, 7u);
  EXPECT_EQ(f.triangleCount, 4u);
  // Each mesh keeps two triangles. Those of the second are shifted by 3, so 0, 1, 2 and 1, 2, 3
  // become 3, 4, 5 and 4, 5, 6.
  EXPECT_EQ(f.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 0, 3, 4, 5, 4, 5, 6}));
  EXPECT_EQ(std::vector<float>(f.positions.begin(), f.positions.begin() + 6), (std::vector<float>{10, 20, 30, 12, 20, 30}));
  EXPECT_EQ(std::vector<float>(f.positions.begin() + 9, f.positions.begin() + 12), (std::vector<float>{5, 5, 5}));
  EXPECT_TRUE(f.valid);
  EXPECT_TRUE(f.normals.empty());
}

// Unlike a successful read, a failed one is not kept, so the same path works once the file has a
// face.
TEST(ModelSample, ObjWithoutFacesIsReadAgain) {
  ScratchDir dir;
  const std::string path = dir.write("late.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
  MeshFrame f;
  EXPECT_FALSE(smoke::sampleModelMesh(path, 0.0, f));
  dir.write("late.obj", kTriangleObj);
  ASSERT_TRUE(smoke::sampleModelMesh(path, 0.0, f));
  EXPECT_EQ(f.vertexCount, 3u);
  EXPECT_EQ(f.triangleCount, 1u);
}

TEST(ModelSample, ArchivesNeverOpen) {
  smoke::alembic::Archive archive;
  EXPECT_FALSE(archive.open("/data/scene.abc"));
  EXPECT_FALSE(archive.is_open());
  EXPECT_EQ(archive.last_error(), "Alembic support disabled in this build");
  EXPECT_TRUE(archive.enumerate().empty());
  // Starting from 1 shows that the call writes zeros to both outputs even though it returns false.
  double start = 1, end = 1;
  EXPECT_FALSE(archive.time_range(start, end));
  EXPECT_EQ(start, 0.0);
  EXPECT_EQ(end, 0.0);
  EXPECT_EQ(archive.inferred_fps(), 0.0);
  MeshFrame f;
  // A marker value: both failing samplers must leave the caller's frame as it was.
  f.vertexCount = 7;
  EXPECT_FALSE(archive.make_sampler().sample_mesh("/mesh", 0.0, f));
  EXPECT_FALSE(archive.sample_mesh("/mesh", 0.0, f));
  EXPECT_EQ(f.vertexCount, 7u);
}

TEST(ModelSample, RecenterBoxAtTimeZero) {
  ScratchDir dir;
  float lo[3], hi[3];
  // The last extension decides, so this name is read as glTF. The node lifts the box's y range
  // from 0..2 to 10..12.
  const std::string box = dir.write("box.glb.gltf", boxGltf({{{"mesh", 0}, {"translation", {0, 10, 0}}}}));
  ASSERT_TRUE(smoke::modelRecenterBBox(box, lo, hi));
  EXPECT_EQ(std::vector<float>(lo, lo + 3), (std::vector<float>{-1, 10, -2}));
  EXPECT_EQ(std::vector<float>(hi, hi + 3), (std::vector<float>{1, 12, 2}));

  model_tests::FbxWriter w;
  const std::string cube = dir.write("cube.fbx", model_tests::movingCube(w));
  ASSERT_TRUE(smoke::modelRecenterBBox(cube, lo, hi));
  EXPECT_NEAR(lo[0], -1.0f, 1e-5f);  // the cube before it moves
  EXPECT_NEAR(hi[0], 1.0f, 1e-5f);
  EXPECT_NEAR(hi[2], 6.0f, 1e-5f);

  const std::string missing = dir.file("missing.obj");
  EXPECT_FALSE(smoke::modelRecenterBBox(missing, lo, hi));
  dir.write("missing.obj", kTriangleObj);
  ASSERT_TRUE(smoke::modelRecenterBBox(missing, lo, hi));  // nothing was cached for the failure
  EXPECT_EQ(hi[0], 4.0f);
  EXPECT_FALSE(smoke::modelRecenterBBox("", lo, hi));
}

smoke::MeshEmitParams modelEmitter() {
  smoke::MeshEmitParams p;
  p.emit = 1;
  p.smoke = 1.0f;
  p.temperature = 2.0f;
  p.coupleRateSmoke = p.coupleRateTemperature = p.coupleRateVelocity = 5.0f;
  p.meshVelocityScale = 1.0f;
  p.minDistance = -3.0f;
  return p;
}

// Emission and collision both start disabled, so an active emission afterwards is the work of
// fillMeshEmitter.
smoke::MeshInstance freshModelInstance() {
  smoke::MeshInstance m;
  m.emission = FlowEmitterMeshParams_default;
  m.emission.enabled = 0;
  m.collision = FlowEmitterMeshParams_default;
  m.collision.enabled = 0;
  return m;
}

// Emitters fed from each model format, as the render path does for a model-file slot.
TEST(ModelSample, ModelMeshesFeedTheEmitter) {
  ScratchDir dir;
  model_tests::FbxWriter w;
  struct Case {
    std::string path;
    std::uint32_t vertices, triangles;
  };
  const Case cases[] = {{dir.write("box.gltf", boxGltf(kOneBox)), 8, 12},
                        {dir.write("tri.obj", kTriangleObj), 3, 1},
                        {dir.write("cube.fbx", model_tests::movingCube(w)), 8, 12}};
  const float scale2[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  for (const Case& c : cases) {
    MeshFrame f;
    ASSERT_TRUE(smoke::sampleModelMesh(c.path, 0.5, f)) << c.path;
    // A new instance for each model, because every fill raises the version; this is why 1 is
    // expected each time.
    smoke::MeshInstance m = freshModelInstance();
    smoke::fillMeshEmitter(m, f, scale2, modelEmitter());
    EXPECT_TRUE(m.emissionActive) << c.path;
    EXPECT_EQ(m.emission.meshPositionsCount, c.vertices) << c.path;
    // One face entry per triangle.
    EXPECT_EQ(m.emission.meshFaceVertexCountsCount, c.triangles) << c.path;
    EXPECT_EQ(m.version, 1u);
  }
  // The animated cube moves 10 units a second along x: its own velocities, carried by the
  // slot's matrix, become the emission velocities.
  MeshFrame f;
  ASSERT_TRUE(smoke::sampleModelMesh(cases[2].path, 0.5, f));
  smoke::MeshInstance m = freshModelInstance();
  smoke::fillMeshEmitter(m, f, scale2, modelEmitter());
  ASSERT_EQ(m.emissionVelocities.size(), 8u);
  for (const FlowFloat3& v : m.emissionVelocities) {
    // 10 units a second times the matrix scale of 2.
    EXPECT_NEAR(v.x, 20.0f, 1e-2f);
    EXPECT_NEAR(v.y, 0.0f, 1e-3f);
  }
  EXPECT_EQ(m.emission.coupleRateVelocity, 5.0f);
  // At rest before the motion starts the mesh has velocities of zero.
  ASSERT_TRUE(smoke::sampleModelMesh(cases[2].path, 0.0, f));
  // Filling the same instance again takes its version to 2 and must replace the velocities of 20
  // left by the first fill.
  smoke::fillMeshEmitter(m, f, scale2, modelEmitter());
  EXPECT_EQ(m.version, 2u);
  for (const FlowFloat3& v : m.emissionVelocities) EXPECT_EQ(v.x, 0.0f);
}

}  // namespace
