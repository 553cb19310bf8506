// The frame path's costs through the stand-in host and the effect's command entry, on the software
// device, for a small composition whose emitter is a mask on a moving layer:
// - scrubbing back: a frame one step after a cached snapshot, requested while the grid stands
//   ahead of it, against a bare restore of that snapshot followed by the request of the frame,
//   which then takes its one step and renders (Ref_RestoreStepRender);
// - the shot rendered forward, 48 frames, against 48 bare simulation steps (Ref_ShotSteps).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include "bench/effect_stage.h"
#include "platform/ae/host/composition.h"
#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"
#include "platform/ae/host/smart_render.h"
#include "src/ae/app/global.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/frames/pre_render_state.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/render/renderer.h"
#include "src/backend/cache/sim_state_cache.h"
#include "tests/support/ae/spot_mask_comp.h"

namespace {

[[maybe_unused]] const bool kLogsAway = [] { return ::setenv("XDG_DATA_HOME", "/tmp", 0) == 0; }();

constexpr int32_t kShotFrames = 48;

// A square on a layer that slides 24 px to the right over the first two seconds.
const std::string kShot = frames_test::spotMaskComp(
    R"({"closed": true, "vertices": [[30, 20], [38, 20], [38, 28], [30, 28]]})",
    R"(, "transform": {"position": {"keyframes": [{"time": 0, "value": [28, 24, 0]},
                                                 {"time": 2, "value": [52, 24, 0]}]}})",
    3);

struct Stage {
  aehost::Host host;
  aehost::Composition comp;
  aehost::EffectInstance* fx = nullptr;

  Stage() {
    comp = aehost::parseComposition(kShot, "bench.json");
    fx = &bench::stageVelmoran(host, comp);
  }
  smoke::FlowEngine& engine() { return *Global::get().renderer->flowEngine; }
  smoke::FlowSession& live() { return *engine().liveSession; }
  void purge() {
    kq::SimStateCache::GetInstance().releaseAnchors();
    engine().destroyLiveSession();
  }
  void render(int32_t frame) {
    const aehost::FrameRender r = aehost::renderFrame(*fx, frame * host.comp.timeStep, 32);
    if (r.err != PF_Err_NONE) throw std::runtime_error("frame " + std::to_string(frame) + ": " + r.failedStep);
  }
};

Stage& stage() {
  static Stage s;
  return s;
}

// Frames 0..15 forward (each keeps its snapshot), then 20 (16..19 keep none): the grid stands at
// 20 and 16 is one step after the cached 15. Later requests keep no snapshot, so 16 stays uncached.
uint64_t prepareScrub(Stage& s) {
  velmoran::g_queueRendering.store(false);
  s.purge();
  for (int32_t f = 0; f <= 15; ++f) s.render(f);
  const uint64_t hash15 = s.live().simHash;
  s.render(20);
  velmoran::g_queueRendering.store(true);
  return hash15;
}

void BM_ScrubBack(benchmark::State& state) {
  Stage& s = stage();
  prepareScrub(s);
  for (auto _ : state) {
    state.PauseTiming();
    s.render(20);  // the grid runs ahead again: a restore of 20
    state.ResumeTiming();
    s.render(16);
  }
  velmoran::g_queueRendering.store(false);
  state.SetLabel("ref=Ref_RestoreStepRender/iterations:4");
}
BENCHMARK(BM_ScrubBack)->Unit(benchmark::kMillisecond)->Iterations(4);

void Ref_RestoreStepRender(benchmark::State& state) {
  Stage& s = stage();
  const uint64_t hash15 = prepareScrub(s);
  const auto snap15 = kq::SimStateCache::GetInstance().lookup(nullptr, 15, hash15);
  if (!snap15) {
    state.SkipWithError("no snapshot of frame 15");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    s.render(20);
    state.ResumeTiming();
    {
      std::lock_guard<std::recursive_mutex> lock(s.engine().engineMutex);
      s.engine().injectSimStateFromSnapshot(&s.live(), snap15->snap, 15, hash15);
    }
    s.render(16);  // the live state lies on the chain: one step and the render
  }
  velmoran::g_queueRendering.store(false);
}
BENCHMARK(Ref_RestoreStepRender)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_LayerShotForward(benchmark::State& state) {
  Stage& s = stage();
  for (auto _ : state) {
    state.PauseTiming();
    s.purge();
    s.render(0);  // the grid, its pre-roll and the first frame
    state.ResumeTiming();
    for (int32_t f = 1; f <= kShotFrames; ++f) s.render(f);
  }
  state.SetLabel("ref=Ref_ShotSteps/iterations:1");
}
BENCHMARK(BM_LayerShotForward)->Unit(benchmark::kMillisecond)->Iterations(1);

void Ref_ShotSteps(benchmark::State& state) {
  Stage& s = stage();
  const int32_t step = s.host.comp.timeStep;
  for (auto _ : state) {
    state.PauseTiming();
    s.purge();
    s.render(0);
    PF_InData in = s.fx->inData(step, step);
    const smoke::FlowEngine::Params flow =
        smoke::buildFlowParams(smoke::FetchAtTime(&in, step, step), in.time_step, int(in.time_scale));
    state.ResumeTiming();
    std::lock_guard<std::recursive_mutex> lock(s.engine().engineMutex);
    for (int32_t f = 1; f <= kShotFrames; ++f) s.engine().simulateOneStep(&s.live(), flow, uint64_t(f), nullptr);
  }
}
BENCHMARK(Ref_ShotSteps)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
