// The engine's costs on the software device:
// - one simulation substep over N active blocks against the device cost model of the same run:
//   every dispatch of the substep as a plain copy pass over the voxels it covers (a pass over the
//   velocity or a pressure level covers that level's share of the voxels), or as an empty
//   dispatch when it covers none (Ref_SubstepModel replays exactly that workload);
// - snapshot capture, restore, and the two together of the engine's state against one substep
//   (Ref_EngineSubstep), in steady state, and the first capture and restore apart;
// - a whole 1920 x 1080 frame of the default sphere split into simulate, offscreen and render,
//   against reading back an empty frame of that size (Ref_FrameReadBack).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sparse_copy_kernel.h"
#include "platform/ae/host/world.h"
#include "platform/webgpu/webgpu_ext.h"
#include "solver/grid/FlowGridSnapshot.h"
#include "solver/wgpu/flow_wgpu.h"
#include "src/ae/diagnostics/perf.h"
#include "src/ae/engine/engine_hooks.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/render/flow_camera.h"
#include "src/ae/render/renderer.h"

namespace {

// The phase split needs the engine to wait after each phase; read once, so set first.
[[maybe_unused]] const bool kPerfSplit = [] {
  ::setenv("VELMORAN_PERF_SPLIT", "1", 1);
  ::setenv("XDG_DATA_HOME", "/tmp", 0);
  return true;
}();

const FlowContextInterface* gBackend = nullptr;
// The substep's passes as the model replays them: per dispatch, the sparse level whose voxels it
// covers (-1: none, an empty dispatch).
struct PassCounts {
  std::vector<int> passLevels;
  int voxelPasses = 0;
  double fullResolutionPasses = 0.0;  // voxel passes weighted by their share of level 0's voxels
};
PassCounts gCounts;
bool gCounting = false;
std::vector<FlowSparseLevelParams> gLevels;  // the levels before the counted substep

// The level of a texture, matched by its extent; -1 when no level has it.
int levelOfTexture(FlowTextureTransient* transient) {
  if (transient == nullptr) return -1;
  const FlowUint w = FlowContextWgpu_getTransientTextureWidth(transient);
  const FlowUint h = FlowContextWgpu_getTransientTextureHeight(transient);
  for (size_t k = 0; k < gLevels.size(); ++k)
    if (gLevels[k].dim.x == w && gLevels[k].dim.y == h) return int(k);
  return -1;
}

// A pass covers the voxels of the level it writes; one that writes no texture (a reduction)
// covers those of the finest level it reads.
int passLevel(const FlowPassComputeParams* params) {
  int written = -1;
  int read = -1;
  for (FlowUint i = 0; i < params->descriptorWriteCount && params->resources != nullptr; ++i) {
    const FlowUint type = params->descriptorWrites[i].type;
    if (type != eFlowDescriptorType_texture && type != eFlowDescriptorType_rwTexture) continue;
    const int k = levelOfTexture(params->resources[i].textureTransient);
    if (k < 0) continue;
    int& slot = type == eFlowDescriptorType_rwTexture ? written : read;
    slot = slot < 0 ? k : std::min(slot, k);
  }
  return written >= 0 ? written : read;
}

// A pass run alone between two waits; its wall time.
void waitIdle();

double timedPass(FlowContext* context, const FlowPassComputeParams* params) {
  waitIdle();
  const auto start = std::chrono::steady_clock::now();
  gBackend->addPassCompute(context, params);
  waitIdle();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void splitPass(FlowContext* context, const FlowPassComputeParams* params);
bool gSplitting = false;  // the pass-split benchmark times each pass alone

void countPass(FlowContext* context, const FlowPassComputeParams* params) {
  if (gSplitting) {
    splitPass(context, params);
    return;
  }
  if (gCounting) {
    const int k = passLevel(params);
    gCounts.passLevels.push_back(k);
    if (k >= 0) {
      const FlowSparseLevelParams& level = gLevels[size_t(k)];
      const FlowSparseLevelParams& full = gLevels[0];
      gCounts.voxelPasses++;
      gCounts.fullResolutionPasses +=
          double(level.threadsPerBlock) * level.numLocations / (double(full.threadsPerBlock) * full.numLocations);
    }
  }
  gBackend->addPassCompute(context, params);
}

Renderer& renderer() {
  static std::unique_ptr<Renderer> r = [] {
    smoke::registerFlowEngineHooks();
    auto made = std::make_unique<Renderer>();
    smoke::setEngineHooks({});
    return made;
  }();
  return *r;
}

smoke::FlowEngine& engine() { return *renderer().flowEngine; }

void waitIdle() {
  FlowContextWgpu_flush(engine().context);
  wgpuExtDevicePoll(renderer().device, 1u);
}

// A box of temperature 0 and smoke 0 that allocates n = k^3 blocks of 32 x 16 x 16 cells and
// keeps exactly those: nothing in it makes the summary keep or add a block.
smoke::FlowEngineParams blockParams(int n) {
  int k = 1;
  while (k * k * k < n) ++k;
  smoke::SmokeParams p = smoke::defaultParams();
  p.densityCellSize = 1.0f;
  p.velocityCellSize = 2.0f;
  p.stepsPerSecond = 60;
  smoke::SmokeParams::EmitterSlot& e = p.emitters[0];
  e.type = 1;
  e.position[0] = e.position[1] = e.position[2] = 0.0f;
  // Just inside k blocks per axis, centred on a block corner.
  e.halfSize[0] = 16.0f * float(k) - 0.5f;
  e.halfSize[1] = e.halfSize[2] = 8.0f * float(k) - 0.5f;
  e.smoke = 0.0f;
  e.temperature = 0.0f;
  e.velocity[0] = e.velocity[1] = e.velocity[2] = 0.0f;
  p.heatRise = p.gravity = p.smokeWeight = 0.0f;
  p.maxBlocks = std::max(2 * n, 64);
  return smoke::buildFlowParams(p, 1, 60);
}

// A copy pass: timed alone while the split runs, else recorded as it comes.
std::map<std::string, std::pair<double, int>> gCopySplit;  // seconds and passes per kind, all iterations
template <class Record>
void timedCopy(FlowContext*, const char* kind, Record record) {
  if (!gSplitting) {
    record();
    return;
  }
  waitIdle();
  const auto start = std::chrono::steady_clock::now();
  record();
  waitIdle();
  auto& [seconds, passes] = gCopySplit[kind];
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  passes++;
}

// The live session made through the counting context table.
struct EngineScene {
  smoke::FlowSession* session = nullptr;
  smoke::FlowEngineParams params;  // its block budget matches the session's
  FlowContextInterface counting{};
  int frame = 0;
  size_t blocks = 0;

  explicit EngineScene(int n) : params(blockParams(n)) {
    smoke::FlowEngine& e = engine();
    e.destroyLiveSession();
    gBackend = FlowGetContextInterface_wgpu();
    counting = *gBackend;
    counting.addPassCompute = countPass;
    // The split times the copies too, each under its kind; they are no part of the model.
    counting.addPassCopyBuffer = [](FlowContext* c, const FlowPassCopyBufferParams* p) {
      timedCopy(c, "copy buffer", [&] { gBackend->addPassCopyBuffer(c, p); });
    };
    counting.addPassCopyBufferToTexture = [](FlowContext* c, const FlowPassCopyBufferToTextureParams* p) {
      timedCopy(c, "copy buffer to texture", [&] { gBackend->addPassCopyBufferToTexture(c, p); });
    };
    counting.addPassCopyTextureToBuffer = [](FlowContext* c, const FlowPassCopyTextureToBufferParams* p) {
      timedCopy(c, "copy texture to buffer", [&] { gBackend->addPassCopyTextureToBuffer(c, p); });
    };
    counting.addPassCopyTexture = [](FlowContext* c, const FlowPassCopyTextureParams* p) {
      timedCopy(c, "copy texture", [&] { gBackend->addPassCopyTexture(c, p); });
    };
    e.contextInterface = &counting;
    session = e.acquireLiveSession();
    // A block budget near the scene's size keeps the atlas, and every pass over it, that size.
    session->maxBlocks = uint32_t(std::max(2 * n, 64));
    e.rebuildGrid(session);
    // Two frames settle the layout and pay the pipelines' first use.
    for (int i = 0; i < 2; ++i) step();
    waitIdle();
    FlowGridRenderData data{};
    e.gridInterface->getRenderData(e.context, session->grid, &data);
    blocks = data.sparseParams.locationCount;
  }
  ~EngineScene() {
    engine().destroyLiveSession();
    engine().contextInterface = FlowGetContextInterface_wgpu();
  }
  void step() { engine().simulateStepInternal(session, params, false, false, frame++, 0, smoke::MotionSpan{}); }
};

// A figure at n blocks is read against the substep at the same size.
void againstSubstep(benchmark::State& state, const EngineScene& scene, int n) {
  state.counters["blocks"] = double(scene.blocks);
  state.SetLabel("ref=Ref_EngineSubstep/" + std::to_string(n) + "/real_time");
}

// The passes of one substep over n blocks, measured once per n.
PassCounts substepCounts(int n) {
  static std::map<int, PassCounts> measured;
  auto it = measured.find(n);
  if (it != measured.end()) return it->second;
  EngineScene scene(n);
  smoke::FlowEngine& e = engine();
  FlowGridRenderData data{};
  e.gridInterface->getRenderData(e.context, scene.session->grid, &data);
  gLevels.assign(data.sparseParams.levels, data.sparseParams.levels + data.sparseParams.levelCount);
  gCounts = PassCounts{};
  gCounting = true;
  scene.step();
  waitIdle();
  gCounting = false;
  gLevels.clear();
  return measured[n] = gCounts;
}

void substepBody(benchmark::State& state, bool reference) {
  const int n = int(state.range(0));
  const PassCounts c = substepCounts(n);
  EngineScene scene(n);
  for (auto _ : state) {
    scene.step();
    waitIdle();
  }
  state.counters["blocks"] = double(scene.blocks);
  state.counters["dispatches"] = double(c.passLevels.size());
  state.counters["voxel_passes"] = c.voxelPasses;
  state.counters["full_res_passes"] = c.fullResolutionPasses;
  if (!reference) state.SetLabel("ref=Ref_SubstepModel/" + std::to_string(n) + "/real_time");
}

void BM_EngineSubstep(benchmark::State& state) { substepBody(state, false); }
void Ref_EngineSubstep(benchmark::State& state) { substepBody(state, true); }

// The cost model's workload over the same n blocks, pass for pass: a plain load-and-store copy
// over the voxels of the level each pass covers, an empty one-group dispatch for each pass that
// covers none. Every pass thus costs at least an empty dispatch, and a pass over a level with a
// fraction f of the voxels costs a copy over that fraction.
struct ModelPasses {
  void (*sink)(FlowContext*, const FlowPassComputeParams*) = nullptr;  // the backend's, or a timer
  FlowComputePipeline* copy = nullptr;
  FlowComputePipeline* empty = nullptr;
  std::vector<FlowBuffer*> uniforms;  // one level record per level

  explicit ModelPasses(smoke::FlowEngine& e) : sink(gBackend->addPassCompute) {
    const std::string copySource = sparseCopyKernelSource("ModelCopyCS");
    const std::string emptySource = "@compute @workgroup_size(1) fn main() {}\n";
    FlowComputePipelineDesc copyDesc{};
    copyDesc.bytecode = copySource.c_str();
    copyDesc.bytecodeSizeInBytes = copySource.size() + 1u;
    FlowComputePipelineDesc emptyDesc{};
    emptyDesc.bytecode = emptySource.c_str();
    emptyDesc.bytecodeSizeInBytes = emptySource.size() + 1u;
    copy = gBackend->createComputePipeline(e.context, &copyDesc);
    empty = gBackend->createComputePipeline(e.context, &emptyDesc);
  }
  ~ModelPasses() {
    smoke::FlowEngine& e = engine();
    for (FlowBuffer* b : uniforms) gBackend->destroyBuffer(e.context, b);
    gBackend->destroyComputePipeline(e.context, copy);
    gBackend->destroyComputePipeline(e.context, empty);
  }

  void addCopy(smoke::FlowEngine& e, const FlowGridRenderData& data, FlowUint k) {
    const FlowSparseLevelParams& level = data.sparseParams.levels[k];
    while (uniforms.size() <= k) {
      FlowBufferDesc udesc{eFlowBufferUsage_constantBuffer, 0u, 0u, sizeof(FlowSparseLevelParams)};
      uniforms.push_back(gBackend->createBuffer(e.context, eFlowMemoryType_upload, &udesc));
    }
    std::memcpy(gBackend->mapBuffer(e.context, uniforms[k]), &level, sizeof(level));
    gBackend->unmapBuffer(e.context, uniforms[k]);
    const FlowTextureDesc tdesc{eFlowTextureType_3d, 3u, eFlowFormat_rgba32float, level.dim.x, level.dim.y,
                                level.dim.z, 1u, {}};
    FlowDescriptorWrite writes[4] = {};
    const FlowUint types[4] = {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
                               eFlowDescriptorType_texture, eFlowDescriptorType_rwTexture};
    for (FlowUint i = 0; i < 4u; i++) {
      writes[i].type = types[i];
      writes[i].binding = i;
    }
    FlowDescriptorResource resources[4] = {};
    resources[0].bufferTransient = gBackend->registerBufferAsTransient(e.context, uniforms[k]);
    resources[1].bufferTransient = data.sparseBuffer;
    resources[2].textureTransient = gBackend->getTextureTransient(e.context, &tdesc);
    resources[3].textureTransient = gBackend->getTextureTransient(e.context, &tdesc);
    const FlowPassComputeParams pass{copy, {(level.threadsPerBlock + 127u) / 128u, level.numLocations, 1u}, 4u,
                                     writes, resources, "ModelCopyCS"};
    sink(e.context, &pass);
  }

  void replay(smoke::FlowEngine& e, const FlowGridRenderData& data, const std::vector<int>& passLevels) {
    const FlowPassComputeParams emptyPass{empty, {1u, 1u, 1u}, 0u, nullptr, nullptr, "ModelEmptyCS"};
    for (int k : passLevels) {
      if (k < 0)
        sink(e.context, &emptyPass);
      else
        addCopy(e, data, FlowUint(k));
    }
  }
};

void Ref_SubstepModel(benchmark::State& state) {
  const int n = int(state.range(0));
  const PassCounts c = substepCounts(n);
  EngineScene scene(n);
  smoke::FlowEngine& e = engine();
  ModelPasses passes(e);
  auto model = [&] {
    FlowContextWgpu_beginFrame(e.context);
    FlowGridRenderData data{};
    e.gridInterface->getRenderData(e.context, scene.session->grid, &data);
    passes.replay(e, data, c.passLevels);
    waitIdle();
  };
  model();
  for (auto _ : state) model();
  state.counters["blocks"] = double(scene.blocks);
}

// Where the substep's time goes: each pass timed alone (a wait before and after it). Per kernel,
// the time above an empty dispatch timed the same way, and its ratio to the model's copy over the
// voxels of the same passes; the copies are timed after every substep so both see the same load
// of the machine, and each figure is the smallest of its iterations. Printed largest first.
struct SplitEntry {
  double seconds = 0.0;      // this iteration
  double best = 1e30;        // smallest iteration
  int dispatches = 0;        // per substep
  std::map<int, int> levels;  // dispatches per covered level (-1: none), per substep
};
std::map<std::string, SplitEntry> gSplit;
bool gSplitFirst = true;  // the first timed substep counts the dispatches

void splitPass(FlowContext* context, const FlowPassComputeParams* params) {
  SplitEntry& entry = gSplit[params->debugLabel != nullptr ? params->debugLabel : "?"];
  if (gSplitFirst) {
    entry.levels[passLevel(params)]++;
    entry.dispatches++;
  }
  entry.seconds += timedPass(context, params);
}

double gModelSeconds = 0.0;
void splitModelPass(FlowContext* context, const FlowPassComputeParams* params) {
  gModelSeconds += timedPass(context, params);
}

void BM_SubstepPassSplit(benchmark::State& state) {
  const int n = int(state.range(0));
  EngineScene scene(n);
  smoke::FlowEngine& e = engine();
  FlowGridRenderData data{};
  e.gridInterface->getRenderData(e.context, scene.session->grid, &data);
  gLevels.assign(data.sparseParams.levels, data.sparseParams.levels + data.sparseParams.levelCount);
  ModelPasses passes(e);
  passes.sink = splitModelPass;
  std::vector<double> copySeconds(gLevels.size(), 1e30);  // index k: level k
  double emptySeconds = 1e30;
  auto modelRound = [&] {
    FlowContextWgpu_beginFrame(e.context);
    e.gridInterface->getRenderData(e.context, scene.session->grid, &data);
    for (int k = -1; k < int(gLevels.size()); ++k) {
      gModelSeconds = 0.0;
      passes.replay(e, data, {k});
      double& best = k < 0 ? emptySeconds : copySeconds[size_t(k)];
      best = std::min(best, gModelSeconds);
    }
  };
  modelRound();  // pays the textures' first use
  gSplit.clear();
  gCopySplit.clear();
  gSplitFirst = true;
  double stepSeconds = 0.0;  // whole substeps with their waits, all iterations
  for (auto _ : state) {
    for (auto& [label, entry] : gSplit) entry.seconds = 0.0;
    gSplitting = true;
    const auto start = std::chrono::steady_clock::now();
    scene.step();
    waitIdle();
    stepSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gSplitting = false;
    gSplitFirst = false;
    for (auto& [label, entry] : gSplit) entry.best = std::min(entry.best, entry.seconds);
    modelRound();
  }
  std::vector<std::pair<double, std::string>> rows;
  double total = 0.0;
  std::map<std::string, double> copyOf;
  for (auto& [label, entry] : gSplit) {
    const double net = entry.best - entry.dispatches * emptySeconds;
    double copy = 0.0;
    for (auto [k, count] : entry.levels)
      if (k >= 0) copy += count * (copySeconds[size_t(k)] - emptySeconds);
    copyOf[label] = copy;
    total += net;
    rows.emplace_back(net, label);
    state.counters[label + "_ms"] = net * 1e3;
    if (copy > 0.0) state.counters[label + "_xcopy"] = net / copy;
  }
  // The whole substep against the model, both as the sum of their passes timed alone.
  double substepSum = 0.0;
  double modelSum = 0.0;
  for (auto& [label, entry] : gSplit) {
    substepSum += entry.best;
    for (auto [k, count] : entry.levels) modelSum += count * (k >= 0 ? copySeconds[size_t(k)] : emptySeconds);
  }
  state.counters["passes_vs_model"] = substepSum / modelSum;
  std::sort(rows.rbegin(), rows.rend());
  std::fprintf(stderr, "substep over %d blocks: empty pass %.3f ms, copy over level 0 %.3f ms\n", n,
               emptySeconds * 1e3, copySeconds.empty() ? 0.0 : copySeconds[0] * 1e3);
  std::fprintf(stderr, "  passes timed alone: substep %.3f ms, model %.3f ms, ratio %.2f\n", substepSum * 1e3,
               modelSum * 1e3, substepSum / modelSum);
  const double iterations = double(std::max<int64_t>(state.iterations(), 1));
  for (auto& [kind, timed] : gCopySplit)
    std::fprintf(stderr, "  %-24s %8.3f ms %3.0f passes (not in the model)\n", kind.c_str(),
                 timed.first / iterations * 1e3, timed.second / iterations);
  std::fprintf(stderr, "  whole substep with the waits %.3f ms\n", stepSeconds / iterations * 1e3);
  for (auto& [net, label] : rows) {
    const double copy = copyOf[label];
    std::fprintf(stderr, "  %-24s %8.3f ms %6.1f%% %3d dispatches", label.c_str(), net * 1e3, 100.0 * net / total,
                 gSplit[label].dispatches);
    if (copy > 0.0) std::fprintf(stderr, "  %5.2fx copy", net / copy);
    std::fprintf(stderr, "\n");
  }
  gLevels.clear();
  againstSubstep(state, scene, n);
}

// Captures and restores in steady state, as a render makes them once its first frame stored a
// snapshot: the staging buffers and the CPU slabs are in place (a new scene starts without).
void BM_SnapshotCapture(benchmark::State& state) {
  const int n = int(state.range(0));
  EngineScene scene(n);
  FlowGrid_destroySimSnapshotCPU(engine().snapshotAfterRender(scene.session));
  for (auto _ : state) {
    FlowSimSnapshotCPU* snapshot = engine().snapshotAfterRender(scene.session);
    state.PauseTiming();
    FlowGrid_destroySimSnapshotCPU(snapshot);
    state.ResumeTiming();
  }
  againstSubstep(state, scene, n);
}

void BM_SnapshotRestore(benchmark::State& state) {
  const int n = int(state.range(0));
  EngineScene scene(n);
  FlowSimSnapshotCPU* snapshot = engine().snapshotAfterRender(scene.session);
  engine().injectSimStateFromSnapshot(scene.session, snapshot, 1, 0);
  waitIdle();
  for (auto _ : state) {
    engine().injectSimStateFromSnapshot(scene.session, snapshot, 1, 0);
    waitIdle();
  }
  FlowGrid_destroySimSnapshotCPU(snapshot);
  againstSubstep(state, scene, n);
}

// A capture followed by the restore of what it captured: what a frame that stores its state and
// a later scrub back to it cost together. The snapshot is the caller's to destroy.
FlowSimSnapshotCPU* captureRestore(EngineScene& scene) {
  FlowSimSnapshotCPU* snapshot = engine().snapshotAfterRender(scene.session);
  engine().injectSimStateFromSnapshot(scene.session, snapshot, 1, 0);
  waitIdle();
  return snapshot;
}

// One timed capture and restore; the snapshot is destroyed outside the timing.
void timedCaptureRestore(benchmark::State& state, EngineScene& scene) {
  FlowSimSnapshotCPU* snapshot = captureRestore(scene);
  state.PauseTiming();
  FlowGrid_destroySimSnapshotCPU(snapshot);
  state.ResumeTiming();
}

void BM_SnapshotCaptureRestore(benchmark::State& state) {
  const int n = int(state.range(0));
  EngineScene scene(n);
  // One round first: the staging and the slabs are in place in steady state.
  FlowGrid_destroySimSnapshotCPU(captureRestore(scene));
  for (auto _ : state) timedCaptureRestore(state, scene);
  againstSubstep(state, scene, n);
}

// The first capture and restore of a render, apart from the steady figures: nothing kept yet,
// so the staging buffers and the CPU slabs are new memory.
void BM_SnapshotFirstCaptureRestore(benchmark::State& state) {
  const int n = int(state.range(0));
  EngineScene scene(n);
  for (auto _ : state) {
    state.PauseTiming();
    FlowGrid_drainSnapshotBufferPool(engine().context);
    state.ResumeTiming();
    timedCaptureRestore(state, scene);
  }
  againstSubstep(state, scene, n);
}

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

CamData frameCamera() {
  CamData c{};
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 960, 540, -2666, 1};
  std::memcpy(c.camToWorld, m, sizeof m);
  c.fovY = 0.4f;
  return c;
}

// One frame of the default sphere at full HD into a float world, frame after frame.
void BM_DefaultSphereFrame(benchmark::State& state) {
  engine().destroyLiveSession();
  smoke::FlowSession* session = engine().acquireLiveSession();
  const smoke::SmokeParams record = smoke::defaultParams();
  aehost::World world(kFrameWidth, kFrameHeight, PF_PixelFormat_ARGB128);
  std::map<std::string, double> buckets;
  RenderTimings sum{};
  const CamData camera = frameCamera();
  const std::vector<smoke::GpuLight> lights;
  smoke::FrameRequest request{session, &record, &camera, &lights, 0, 1, 1, 24, {}, {}};
  auto one = [&] {
    perf::frame().begin();
    const RenderResult r = renderer().Render(request, world.effectWorld(), PF_PixelFormat_ARGB128);
    ++request.frame;
    return r;
  };
  one();  // pipelines' first use
  for (auto _ : state) {
    const RenderResult r = one();
    if (r.status != RenderStatus::Rendered) {
      state.SkipWithError("frame not rendered");
      break;
    }
    sum.setupMs += r.timings.setupMs;
    sum.dispatchMs += r.timings.dispatchMs;
    sum.gpuMs += r.timings.gpuMs;
    sum.cpuCopyMs += r.timings.cpuCopyMs;
    for (const auto& [name, bucket] : perf::frame().buckets) buckets[name] += bucket.total;
  }
  const double n = double(std::max<int64_t>(state.iterations(), 1));
  state.counters["setup_ms"] = sum.setupMs / n;
  state.counters["dispatch_ms"] = sum.dispatchMs / n;
  state.counters["gpu_ms"] = sum.gpuMs / n;
  state.counters["copy_ms"] = sum.cpuCopyMs / n;
  for (const char* name : {"gpu-simulate", "gpu-simstep-solve", "gpu-offscreen", "gpu-raymarch"})
    state.counters[name] = buckets[name] / n;
  state.counters["blocks"] = session->activeBlocks;
  engine().destroyLiveSession();
  state.SetLabel("ref=Ref_FrameReadBack/real_time");
}

// Reading back and converting an empty full-HD frame: the floor of any rendered frame.
void Ref_FrameReadBack(benchmark::State& state) {
  WGPUTextureDescriptor desc{};
  desc.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_StorageBinding;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {uint32_t(kFrameWidth), uint32_t(kFrameHeight), 1};
  desc.format = WGPUTextureFormat_RGBA32Float;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  WGPUTexture texture = wgpuDeviceCreateTexture(renderer().device, &desc);
  aehost::World world(kFrameWidth, kFrameHeight, PF_PixelFormat_ARGB128);
  renderer().readBackInto(texture, *world.effectWorld(), PF_PixelFormat_ARGB128, 0);
  for (auto _ : state) renderer().readBackInto(texture, *world.effectWorld(), PF_PixelFormat_ARGB128, 0);
  wgpuTextureRelease(texture);
}

}  // namespace

BENCHMARK(Ref_SubstepModel)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineSubstep)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ref_EngineSubstep)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SubstepPassSplit)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotCapture)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotRestore)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotCaptureRestore)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotFirstCaptureRestore)
    ->Arg(8)
    ->Arg(64)
    ->Arg(512)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Ref_FrameReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultSphereFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

BENCHMARK_MAIN();
