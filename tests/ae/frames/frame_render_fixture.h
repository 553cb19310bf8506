// Frames of a small composition rendered through the stand-in host and the effect's command
// entry on the software WebGPU device, from a purged engine: no live session, no cached snapshot.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/ae/host/composition.h"
#include "platform/ae/host/smart_render.h"
#include "src/ae/app/global.h"
#include "src/ae/engine/engine_hooks.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/frames/camera_draft.h"
#include "src/ae/render/renderer.h"
#include "src/backend/cache/sim_state_cache.h"
#include "tests/support/ae/spot_mask_comp.h"
#include "tests/support/ae/velmoran_host.h"

namespace frames_test {

using Pixels = std::vector<uint8_t>;

// The rows of a 32-bit output, without the row padding.
inline Pixels pixelsOf(const aehost::FrameRender& r) {
  const PF_EffectWorld& w = r.output->view();
  Pixels p;
  for (int32_t y = 0; y < w.height; ++y) {
    const auto* row = static_cast<const uint8_t*>(w.data) + std::ptrdiff_t(y) * w.rowbytes;
    p.insert(p.end(), row, row + std::size_t(w.width) * PF_BytesPerPixel(aehost::formatForDepth(32)));
  }
  return p;
}

class FrameRendering : public ::testing::Test {
 protected:
  void load(const char* json, const aehost::EffectModule& module = velmoranModule()) {
    smoke::registerFlowEngineHooks();
    comp = aehost::parseComposition(json, "comp.json");
    fx = &aehost::instantiateEffect(host, module, comp, 0);
    ASSERT_TRUE(Global::get().engineReady()) << Global::get().initError;
    purge();
    // The camera of an earlier test's render at the same frame would make the first render here
    // a camera-move draft, at a smaller size.
    velmoran::CameraDraftState::Get().forget();
  }
  void TearDown() override { purge(); }

  // Back to nothing: no live session and no cached snapshot, as after the purge button.
  static void purge() {
    kq::SimStateCache::GetInstance().releaseAnchors();
    if (Global::instance && Global::get().renderer && Global::get().renderer->flowEngine)
      Global::get().renderer->flowEngine->destroyLiveSession();
  }

  static smoke::FlowEngine& engine() { return *Global::get().renderer->flowEngine; }

  aehost::FrameRender render(int32_t frame) {
    aehost::FrameRender r = aehost::renderFrame(*fx, frame * host.comp.timeStep, 32);
    EXPECT_EQ(r.err, PF_Err_NONE) << "frame " << frame << ": " << r.failedStep;
    return r;
  }

  std::map<int32_t, Pixels> renderInOrder(const std::vector<int32_t>& order) {
    std::map<int32_t, Pixels> frames;
    for (int32_t f : order) frames[f] = pixelsOf(render(f));
    return frames;
  }

  aehost::Host host;
  aehost::Composition comp;
  aehost::EffectInstance* fx = nullptr;
};

// The grid's simulate calls (one per substep) and grid creations (the first grid and every
// rebuild), counted on their way through the engine's grid table.
struct GridCalls {
  int simulate = 0;
  int create = 0;
};
inline GridCalls& gridCalls() {
  static GridCalls calls;
  return calls;
}
inline FlowGridInterface*& realGridInterface() {
  static FlowGridInterface* real = nullptr;
  return real;
}
inline void countedSimulate(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* desc, FlowUint clear) {
  ++gridCalls().simulate;
  realGridInterface()->simulate(context, grid, desc, clear);
}
inline FlowGrid* countedCreateGrid(FlowContextInterface* ci, FlowContext* context, FlowOpList* ops,
                                   FlowExtOpList* extOps, const FlowGridDesc* desc) {
  ++gridCalls().create;
  return realGridInterface()->createGrid(ci, context, ops, extOps, desc);
}

// A FrameRendering whose engine counts the grid's calls from the first render on.
class CountedFrameRendering : public FrameRendering {
 protected:
  void load(const char* json, const aehost::EffectModule& module = velmoranModule()) {
    FrameRendering::load(json, module);
    if (::testing::Test::HasFatalFailure()) return;
    realGridInterface() = engine().gridInterface;
    counted_ = *engine().gridInterface;
    counted_.simulate = &countedSimulate;
    counted_.createGrid = &countedCreateGrid;
    engine().gridInterface = &counted_;
    gridCalls() = {};
  }
  void TearDown() override {
    // The purge destroys the session's grid through the real table.
    if (realGridInterface()) engine().gridInterface = realGridInterface();
    realGridInterface() = nullptr;
    FrameRendering::TearDown();
  }
  smoke::FlowSession& live() { return *engine().liveSession; }

  FlowGridInterface counted_{};
};

}  // namespace frames_test
