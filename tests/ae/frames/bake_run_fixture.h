// The whole-composition bake driven through the effect's private command in the stand-in host,
// on the software GPU device: a small composition, the live session rebuilt to the test block
// budget, the frame files' headers and the log lines, each test under a fresh data folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ae/host/composition.h"
#include "src/ae/app/global.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/engine/engine_hooks.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/frames/bake_cache.h"
#include "src/ae/frames/bake_id.h"
#include "src/ae/frames/camera_draft.h"
#include "src/ae/frames/pre_render.h"
#include "src/ae/plugin/plugin_info.h"
#include "src/ae/render/renderer.h"
#include "src/backend/cache/sim_state_cache.h"
#include "tests/ae/frames/bake_fixture.h"
#include "tests/support/ae/velmoran_host.h"

namespace baketest {

// `frames` frames of a 32 x 18 composition with the emitter moving across it, on the test block
// budget; `layers` (JSON objects, each followed by a comma) go above the effect's plate and
// `params` (each preceded by a comma) after the effect's own.
inline std::string composition(int bitDepth, int frames, const std::string& layers = "", const std::string& params = "") {
  std::ostringstream s;
  s << R"({"project": {"bit_depth": )" << bitDepth << R"(},
  "composition": {"name": "Bake", "width": 32, "height": 18, "frame_rate": 24, "duration": )" << frames / 24.0
    << R"(, "id": 77},
  "layers": [)" << layers << R"({"id": 5, "name": "Plate", "kind": "solid", "source": {"color": [0, 0, 0], "size": [32, 18]}}],
  "effects": [{"effect": "Velmoran", "layer": "Plate", "params": {
    "Block Budget": 256,
    "Emitter 1 > Position": {"keyframes": [{"time": 0, "value": [16, 9, 0]}, {"time": 1, "value": [24, 9, 0]}]})"
    << params << R"(
  }}]})";
  return s.str();
}

inline constexpr uint32_t kSmallBudget = 256;

class BakeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = velmoranModule();  // moves the logs once; this test's folder comes after
    xdg_.set("XDG_DATA_HOME", data_.c_str());
    // Named anew under this test's data folder, the log follows it there: a file of this test's
    // own lines, whatever the tests before it logged.
    logger::set_folder(logger::detail::settings_copy().folder);
  }
  // No live session and no cached snapshot outlive the test, so nothing of the device is freed
  // after the device itself at exit.
  void TearDown() override {
    kq::SimStateCache::GetInstance().releaseAnchors();
    if (Global::instance && Global::get().renderer && Global::get().renderer->flowEngine)
      Global::get().renderer->flowEngine->destroyLiveSession();
  }

  // Loads the composition and sets the effect up; the live session is rebuilt to a small grid.
  void load(int bitDepth = 8, int frames = 4, const std::string& layers = "", const std::string& params = "") {
    smoke::registerFlowEngineHooks();
    comp_ = aehost::parseComposition(composition(bitDepth, frames, layers, params), "bake.json");
    fx = &aehost::instantiateEffect(host, module_, comp_, 0);
    ASSERT_TRUE(Global::get().engineReady()) << Global::get().initError;
    smoke::FlowEngine& engine = *Global::get().renderer->flowEngine;
    smoke::FlowSession* session = engine.acquireLiveSession();
    ASSERT_NE(session, nullptr);
    session->maxBlocks = kSmallBudget;
    engine.rebuildGrid(session);
    // Every test's effect sits on the same layer of the same composition, so an earlier test's
    // camera at the same frame would make the first render here a camera move, which the bake
    // does not serve.
    velmoran::CameraDraftState::Get().forget();
    host.services.scriptResult = "ram_ok|path=";
    PF_InData in = fx->inData(0, host.comp.timeStep);
    bakeId = computeBakeId(&in);
    ASSERT_NE(bakeId, 0u);
  }

  // `out`, when given, receives what the bake returned to the host (an error it asks to show).
  PF_Err bake(PF_OutData* out = nullptr) {
    velmoran::VlmrCommand command{velmoran::kVlmrCode, 1};
    PF_InData in = fx->inData(0, host.comp.timeStep);
    PF_OutData own{};
    return fx->call(PF_Cmd_COMPLETELY_GENERAL, &in, out ? out : &own, &command);
  }

  // The frame's inputs as a live render gathers them, and the key its bake read compares.
  uint64_t liveKey(int32_t frame) {
    PF_InData in = fx->inData(frame * host.comp.timeStep, host.comp.timeStep);
    PreRenderData d;
    velmoran::gatherFrameInputs(&in, nullptr, d);
    return smoke::bake::frameKey({d.renderHash, d.camHash, d.lightsHash, d.simHash, d.meshContentHash});
  }

  struct StoredHeader {
    uint32_t magic = 0, version = 0;
    int32_t width = 0, height = 0, bpp = 0, frame = 0;
    uint64_t key = 0;
    std::size_t size = 0;
  };
  StoredHeader header(int32_t frame) {
    const std::vector<uint8_t> b = readBytes(smoke::bake::framePath(bakeId, frame));
    StoredHeader h;
    h.size = b.size();
    if (b.size() < 32) return h;
    auto le = [&](std::size_t at, int n) {
      uint64_t v = 0;
      for (int i = 0; i < n; ++i) v |= uint64_t{b[at + i]} << (8 * i);
      return v;
    };
    h.magic = uint32_t(le(0, 4));
    h.version = uint32_t(le(4, 4));
    h.width = int32_t(le(8, 4));
    h.height = int32_t(le(12, 4));
    h.bpp = int32_t(le(16, 4));
    h.frame = int32_t(le(20, 4));
    h.key = le(24, 8);
    return h;
  }

  // The log lines of this test so far that contain `text`, from it on.
  std::vector<std::string> logLines(const std::string& text) {
    std::vector<std::string> out;
    std::ifstream f(logger::detail::log_path());
    for (std::string line; std::getline(f, line);)
      if (const auto at = line.find(text); at != std::string::npos) out.push_back(line.substr(at));
    return out;
  }

  testsupport::ScratchFolder scratch_{"velmoran_bake_host"};
  fs::path data_ = scratch_ / "data";
  ScopedEnvironment xdg_;
  aehost::EffectModule module_;
  aehost::Composition comp_;
  aehost::Host host;
  aehost::EffectInstance* fx = nullptr;
  uint64_t bakeId = 0;
  std::string idText() const {
    char b[17];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(bakeId));
    return b;
  }
};

}  // namespace baketest
