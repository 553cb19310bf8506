// Scene inputs driving a running session on the software device: a model-file mesh emitter and
// a NanoVDB series emitter fill their records and the engine steps; the blocks gather where the
// model or the volume was placed, and the plume is drawn there.
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "src/ae/models/mesh_transforms.h"
#include "src/ae/scene/mesh_emit.h"
#include "src/ae/scene/model_sample.h"
#include "src/ae/scene/vdb_feed.h"
#include "src/ae/vdb/nanovdb_xform.h"
#include "tests/support/ae/engine_fixture.h"
#include "tests/support/ae/model_fixtures.h"

namespace {

using enginetest::EngineTest;
using model_tests::ScratchDir;

// A unit cube as glTF, corners 0 and 1 on every axis.
std::string cubeGltf() {
  std::string bin;
  for (int i = 0; i < 8; ++i) model_tests::appendFloats(bin, {float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
  const std::vector<std::uint16_t> corners = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                              2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  for (const std::uint16_t c : corners) model_tests::appendInts<std::uint16_t>(bin, {c});
  using nlohmann::json;
  const json doc = {
      {"asset", {{"version", "2.0"}}},
      {"nodes", {{{"mesh", 0}}}},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 8}, {"type", "VEC3"}, {"min", {0, 0, 0}}, {"max", {1, 1, 1}}},
        {{"bufferView", 1}, {"componentType", 5123}, {"count", corners.size()}, {"type", "SCALAR"}}}},
      {"bufferViews", {{{"buffer", 0}, {"byteLength", 96}}, {{"buffer", 0}, {"byteOffset", 96}, {"byteLength", 72}}}},
      {"buffers",
       {{{"byteLength", bin.size()}, {"uri", "data:application/gltf-buffer;base64," + model_tests::base64(bin)}}}}};
  return doc.dump();
}

// Emitter slot 0 marked as a mesh or volume slot, so that no shape emits beside it.
smoke::SmokeParams sceneRecord(int type) {
  smoke::SmokeParams p = enginetest::defaultRecord();
  for (auto& e : p.emitters) e.enabled = 0;
  p.emitters[0].enabled = 1;
  p.emitters[0].type = type;
  return p;
}

struct Box {
  double lo[3] = {1e30, 1e30, 1e30};
  double hi[3] = {-1e30, -1e30, -1e30};
};

class SceneSession : public EngineTest {
 protected:
  // World box of the allocated blocks.
  Box blockBox(size_t& count) {
    FlowGridRenderData data{};
    engine().gridInterface->getRenderData(engine().context, session->grid, &data);
    const FlowSparseParams& sp = data.sparseParams;
    count = sp.layerCount != 0 ? size_t(sp.locationCount) : 0;
    Box b;
    if (count == 0) return b;
    const FlowFloat3 size = sp.layers[0].blockSizeWorld;
    blockSize = {size.x, size.y, size.z};
    for (size_t i = 0; i < count; ++i) {
      const FlowInt4 l = sp.locations[i];
      const double at[3] = {l.x * double(size.x), l.y * double(size.y), l.z * double(size.z)};
      for (int a = 0; a < 3; ++a) {
        b.lo[a] = std::min(b.lo[a], at[a]);
        b.hi[a] = std::max(b.hi[a], at[a] + blockSize[a]);
      }
    }
    return b;
  }

  // The blocks cover the source's box and reach at most two blocks past it on every side.
  void expectBlocksRound(const double centre[3], double halfSize) {
    size_t count = 0;
    const Box b = blockBox(count);
    ASSERT_GT(count, 0u);
    for (int a = 0; a < 3; ++a) {
      EXPECT_LE(b.lo[a], centre[a] - halfSize) << "axis " << a;
      EXPECT_GE(b.hi[a], centre[a] + halfSize) << "axis " << a;
      EXPECT_GE(b.lo[a], centre[a] - halfSize - 2 * blockSize[a]) << "axis " << a;
      EXPECT_LE(b.hi[a], centre[a] + halfSize + 2 * blockSize[a]) << "axis " << a;
    }
  }

  // Alpha-weighted mean column of the frame the session stands at, drawn through the
  // composition camera (x 960 falls on the middle column); -1 when nothing is drawn.
  double drawnColumn(const smoke::FlowEngineParams& p) {
    const std::vector<float> texels = pixels(render(int(session->simFrame), session->simHash, p));
    double weight = 0.0, sum = 0.0;
    for (size_t i = 3; i < texels.size(); i += 4) {
      sum += texels[i] * double((i / 4) % enginetest::kWidth);
      weight += texels[i];
    }
    return weight > 0.0 ? sum / weight : -1.0;
  }

  std::array<double, 3> blockSize{0, 0, 0};
};

// The cube, scaled to 120 px round the slot position, emits for two frames at two places.
TEST_F(SceneSession, ModelFileEmitterPlumeSitsOnTheModel) {
  ScratchDir dir;
  const std::string path = dir.write("cube.gltf", cubeGltf());
  smoke::alembic::MeshFrame mesh;
  ASSERT_TRUE(smoke::sampleModelMesh(path, 0.0, mesh));
  float lo[3], hi[3];
  ASSERT_TRUE(smoke::modelRecenterBBox(path, lo, hi));
  const smoke::SmokeParams record = sceneRecord(4);
  const smoke::FlowEngineParams p = params(record);

  std::vector<double> columns;
  for (const float x : {700.0f, 1220.0f}) {
    engine().resetForFreshStart(session);
    const float position[3] = {x, 540.0f, 0.0f};
    const float rotation[3] = {0, 0, 0};
    float M[16];
    smoke::buildMeshLocalToWorld(lo, hi, position, rotation, 120.0f, M);
    smoke::MeshEmitParams e;
    e.emit = 1;
    e.smoke = 1.0f;
    e.temperature = 2.0f;
    e.coupleRateSmoke = e.coupleRateTemperature = e.coupleRateVelocity = 10.0f;
    e.minDistance = -40.0f;
    for (int f = 0; f < 2; ++f) {
      smoke::fillMeshEmitter(session->meshes[0], mesh, M, e);
      ASSERT_TRUE(engine().simulateOneStep(session, p, 1, nullptr));
    }
    const double centre[3] = {x, 540.0, 0.0};
    expectBlocksRound(centre, 60.0);
    columns.push_back(drawnColumn(p));
  }
  // Left of the middle, then right of it (about columns 12 and 20 of 32).
  EXPECT_GT(columns[0], 8.0);
  EXPECT_LT(columns[0], 15.0);
  EXPECT_GT(columns[1], 17.0);
  EXPECT_LT(columns[1], 24.0);
}

// The series, placed at two places, emits for two frames; blocks gather round the volume and its
// smoke (density only, no temperature grid) is drawn there.
TEST_F(SceneSession, VolumeSeriesEmitterPlumeSitsOnTheVolume) {
  ScratchDir dir;
  for (int f = 1; f <= 3; ++f) {
    NanoVdbGrid grid;
    nanovdb_make_test_sphere(grid, 6.0f);
    std::ofstream(dir.file("ball_" + std::to_string(f) + ".nvdb"), std::ios::binary)
        .write(reinterpret_cast<const char*>(grid.densityWords.data()), std::streamsize(grid.densityWords.size() * 4));
  }
  smoke::SmokeParams record = sceneRecord(5);
  smoke::SmokeParams::EmitterSlot& slot = record.emitters[0];
  std::strncpy(slot.vdbPath, dir.file("ball_1.nvdb").c_str(), sizeof slot.vdbPath - 1);
  slot.vdbSmokeScale = 1.0f;
  slot.vdbTemperatureScale = 1.0f;
  slot.vdbPlaybackSpeed = 1.0f;

  std::vector<double> columns;
  for (const float x : {600.0f, 1300.0f}) {
    engine().resetForFreshStart(session);
    slot.position[0] = x;
    slot.position[1] = 540.0f;
    slot.position[2] = 0.0f;
    const smoke::FlowEngineParams p = params(record);
    for (int f = 0; f < 2; ++f) {
      smoke::feedVdbSlot(*session, slot, 0, f);
      ASSERT_TRUE(session->vdbs[0].active);
      ASSERT_TRUE(engine().simulateOneStep(session, p, 1, nullptr));
    }
    // The series fills 500 units along its longest side round the slot position.
    const double centre[3] = {x, 540.0, 0.0};
    expectBlocksRound(centre, 250.0);
    columns.push_back(drawnColumn(p));
  }
  // Left of the middle, then right of it (about columns 10 and 22 of 32).
  EXPECT_GT(columns[0], 6.0);
  EXPECT_LT(columns[0], 14.0);
  EXPECT_GT(columns[1], 18.0);
  EXPECT_LT(columns[1], 26.0);
}

}  // namespace
