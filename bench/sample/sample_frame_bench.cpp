// Steady frames of the sample composition (platform/ae/samples/fire_plume.json at its own size)
// through the stand-in host and the effect's command entry, with the engine's timing split on:
// the frames' time (Ref_SampleFrame) and the custom ray march's time within the same frames
// (SampleFrameRaymarch, replayed from what the reference measured), so that the ratio the report
// prints is the ray march's share of a steady frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/effect_stage.h"
#include "platform/ae/host/composition.h"
#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/host.h"
#include "platform/ae/host/smart_render.h"
#include "src/ae/diagnostics/perf.h"

namespace {

// The split times the ray march on its own (it waits for the pass); read once at first use.
[[maybe_unused]] const bool kSplitOn = [] {
  ::setenv("XDG_DATA_HOME", "/tmp", 0);
  return ::setenv("VELMORAN_PERF_SPLIT", "1", 1) == 0;
}();

constexpr int32_t kWarmFrames = 8;  // frame 0 pays the kernels' build and the pre-roll
constexpr int kSteadyFrames = 6;

struct Stage {
  aehost::Host host;
  aehost::Composition comp;
  aehost::EffectInstance* fx = nullptr;

  Stage() {
    comp = aehost::loadComposition(VELMORAN_SAMPLE_PATH);
    fx = &bench::stageVelmoran(host, comp);
  }
  void render(int32_t frame) {
    const aehost::FrameRender r = aehost::renderFrame(*fx, frame * host.comp.timeStep, 8);
    if (r.err != PF_Err_NONE) throw std::runtime_error("frame " + std::to_string(frame) + ": " + r.failedStep);
  }
};

struct Split {
  std::vector<double> frameMs;
  std::vector<double> raymarchMs;
  std::string error;
};

// Frames 0 .. kWarmFrames - 1 forward, then the steady frames, each timed whole and split.
const Split& split() {
  static const Split measured = [] {
    Split s;
    try {
      static Stage stage;
      for (int32_t f = 0; f < kWarmFrames; ++f) stage.render(f);
      for (int k = 0; k < kSteadyFrames; ++k) {
        const auto start = std::chrono::steady_clock::now();
        stage.render(kWarmFrames + k);
        s.frameMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        const auto& buckets = perf::frame().buckets;
        const auto it = buckets.find("gpu-raymarch");
        if (it == buckets.end()) throw std::runtime_error("the frame has no gpu-raymarch timing");
        s.raymarchMs.push_back(it->second.total);
      }
    } catch (const std::exception& e) {
      s.error = e.what();
    }
    return s;
  }();
  return measured;
}

void replay(benchmark::State& state, const std::vector<double>& ms) {
  const Split& s = split();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(ms[i++ % ms.size()] / 1000.0);
}

void Ref_SampleFrame(benchmark::State& state) {
  replay(state, split().frameMs);
  state.SetLabel("frames " + std::to_string(kWarmFrames) + " to " + std::to_string(kWarmFrames + kSteadyFrames - 1));
}
BENCHMARK(Ref_SampleFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kSteadyFrames);

void SampleFrameRaymarch(benchmark::State& state) {
  replay(state, split().raymarchMs);
  state.SetLabel("ref=Ref_SampleFrame/iterations:" + std::to_string(kSteadyFrames) +
                 "/manual_time (the ratio is the ray march's share of the frame)");
}
BENCHMARK(SampleFrameRaymarch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kSteadyFrames);

}  // namespace

BENCHMARK_MAIN();
