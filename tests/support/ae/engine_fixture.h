// One renderer with this engine on the software device, shared by the tests that drive the
// engine (engine, scene, VDB): the live session, a camera on the composition, frame renders read
// back as floats, and a grid table whose simulate and offscreen calls are counted and whose
// creates and destroys are watched.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "solver/grid/FlowGridSnapshot.h"
#include "solver/wgpu/flow_wgpu.h"
#include "src/ae/engine/engine_hooks.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/render/flow_camera.h"
#include "src/ae/render/renderer.h"
#include "tests/support/after_all_tests.h"

namespace enginetest {

struct Counts {
  int simulate = 0;
  int offscreen = 0;
  // What the last simulate call was given.
  uint64_t volumeRecords = 0;
  bool vorticityOn = false;
  // Bytes the device may still hold of destroyed resources when the last grid was made, and the
  // bytes the last grid destroy gave up.
  uint64_t heldAtCreate = 0;
  uint64_t destroyedByGrid = 0;
};
inline Counts& counts() {
  static Counts c;
  return c;
}

// The grid table with its simulate and offscreen calls counted and its creates and destroys
// watched.
inline FlowGridInterface* countingGrid() {
  static FlowGridInterface table = [] {
    FlowGridInterface t = *FlowGetGridInterface();
    t.createGrid = [](FlowContextInterface* ci, FlowContext* c, FlowOpList* ops, FlowExtOpList* ext,
                      const FlowGridDesc* d) {
      counts().heldAtCreate = FlowContextWgpu_getDestroyedBytes(c);
      return FlowGetGridInterface()->createGrid(ci, c, ops, ext, d);
    };
    t.destroyGrid = [](FlowContext* c, FlowGrid* g) {
      const uint64_t before = FlowContextWgpu_getDestroyedBytes(c);
      FlowGetGridInterface()->destroyGrid(c, g);
      counts().destroyedByGrid = FlowContextWgpu_getDestroyedBytes(c) - before;
    };
    t.simulate = [](FlowContext* c, FlowGrid* g, const FlowGridParamsDesc* d, FlowUint f) {
      counts().simulate++;
      const FlowGridParamsDescSnapshot& last = d->snapshots[d->snapshotCount - 1];
      for (uint64_t i = 0; i < last.typeSnapshotCount; ++i) {
        const FlowGridParamsTypeSnapshot& t = last.typeSnapshots[i];
        if (t.dataType == &FlowGridEmitterNanoVdbParams_FlowReflectDataType) counts().volumeRecords = t.instanceCount;
        if (t.dataType == &FlowGridSimulateLayerParams_FlowReflectDataType && t.instanceCount == 1)
          counts().vorticityOn = static_cast<const FlowGridSimulateLayerParams*>(t.instanceDatas[0])->vorticity.enabled;
      }
      FlowGetGridInterface()->simulate(c, g, d, f);
    };
    t.offscreen = [](FlowContext* c, FlowGrid* g, const FlowGridParamsDesc* d) {
      counts().offscreen++;
      FlowGetGridInterface()->offscreen(c, g, d);
    };
    return t;
  }();
  return &table;
}

// The store table whose mapping can be made to fail.
inline bool& failMapping() {
  static bool fail = false;
  return fail;
}
inline FlowGridParamsInterface* failingStore() {
  static FlowGridParamsInterface table = [] {
    FlowGridParamsInterface t = *FlowGetGridParamsInterface();
    t.mapParamsDesc = [](FlowGridParams* p, FlowGridParamsSnapshot* s, FlowGridParamsDesc* d) -> FlowBool32 {
      if (failMapping()) return 0u;
      return FlowGetGridParamsInterface()->mapParamsDesc(p, s, d);
    };
    return t;
  }();
  return &table;
}

// Block budget of the test grids: a session's first grid holds 4096 blocks, whose atlases take
// gigabytes on the software device.
constexpr int kTestBlockBudget = 256;

// The default effect parameters, two substeps per frame, the test block budget.
inline smoke::SmokeParams defaultRecord() {
  smoke::SmokeParams p = smoke::defaultParams();
  p.stepsPerSecond = 48;
  p.maxBlocks = kTestBlockBudget;
  return p;
}

// Perspective camera 2000 px in front of the composition centre, looking along +z.
inline CamData compositionCamera() {
  CamData c{};
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 960, 540, -2000, 1};
  std::memcpy(c.camToWorld, m, sizeof m);
  c.fovY = 0.6f;
  return c;
}

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 18;

class EngineTest : public ::testing::Test {
 protected:
  static std::unique_ptr<Renderer>& held() {
    static std::unique_ptr<Renderer> r;
    return r;
  }
  static Renderer& renderer() {
    if (!held()) {
      smoke::registerFlowEngineHooks();
      held() = std::make_unique<Renderer>();
      smoke::setEngineHooks({});
      testsupport::runAfterAllTests(endRenderer);
    }
    return *held();
  }
  // The device goes before the process ends, with every kernel it still runs or compiles.
  static void endRenderer() { held().reset(); }
  static smoke::FlowEngine& engine() { return *renderer().flowEngine; }

  void SetUp() override {
    ASSERT_NE(renderer().flowEngine, nullptr);
    engine().destroyLiveSession();
    engine().gridInterface = countingGrid();
    engine().gridParamsInterface = failingStore();
    failMapping() = false;
    session = engine().acquireLiveSession();
    ASSERT_NE(session, nullptr);
    session->maxBlocks = kTestBlockBudget;
    engine().rebuildGrid(session);
    ASSERT_NE(session->grid, nullptr);
    counts() = {};
  }
  void TearDown() override {
    engine().destroyLiveSession();
    engine().gridInterface = FlowGetGridInterface();
    engine().gridParamsInterface = FlowGetGridParamsInterface();
  }

  smoke::FlowEngineParams params(const smoke::SmokeParams& record = defaultRecord()) const {
    return smoke::buildFlowParams(record, 1, 24);
  }

  // The engine's render of `frame` as the renderer asks for it, with `restore` (when given) as the
  // state the frame starts from.
  WGPUTexture renderView(const smoke::FlowEngineParams& p, const smoke::FlowCamera& cam, unsigned width,
                         unsigned height, int frame, uint64_t hash, const std::vector<smoke::GpuLight>& lights = {},
                         const FlowSimSnapshotCPU* restore = nullptr) {
    smoke::FrameRequest request;
    request.session = session;
    request.lights = &lights;
    request.frame = frame;
    request.simHash = hash;
    request.snapshot.restore = restore;
    return engine().render({&request, &cam, width, height, uint32_t(frame)}, p);
  }
  WGPUTexture render(int frame, uint64_t hash, const smoke::FlowEngineParams& p,
                     const FlowSimSnapshotCPU* restore = nullptr) {
    const smoke::FlowCamera cam = smoke::buildFlowCamera(compositionCamera(), kWidth, kHeight, 1.0f, 20000.0f);
    return renderView(p, cam, kWidth, kHeight, frame, hash, {}, restore);
  }

  // The texture's texels as floats, row by row (empty when the read-back failed).
  std::vector<float> pixels(WGPUTexture texture) {
    std::vector<float> out;
    Renderer::MappedFrame mapped = renderer().mapSceneColor(texture);
    if (mapped.status != RenderStatus::Rendered || !mapped.image.floatSource) {
      renderer().finishReadBack(mapped);
      return out;
    }
    for (int y = 0; y < mapped.image.height; ++y) {
      const auto* row = reinterpret_cast<const float*>(mapped.image.data + size_t(y) * mapped.image.pitch);
      out.insert(out.end(), row, row + size_t(mapped.image.width) * 4);
    }
    renderer().finishReadBack(mapped);
    return out;
  }

  // Mean block location and count of the grid's last state.
  struct Layout {
    size_t blocks = 0;
    double meanY = 0.0;
  };
  Layout layout() {
    FlowGridRenderData data{};
    engine().gridInterface->getRenderData(engine().context, session->grid, &data);
    Layout l;
    l.blocks = data.sparseParams.locationCount;
    for (size_t i = 0; i < l.blocks; ++i) l.meanY += data.sparseParams.locations[i].y;
    if (l.blocks != 0) l.meanY /= double(l.blocks);
    return l;
  }

  smoke::FlowSession* session = nullptr;
};

}  // namespace enginetest
