// The engine's costs on the software device:
// - one simulation substep over N active blocks against the device cost model of the same run:
//   the substep's dispatches times an empty dispatch, plus its full-resolution voxel passes times
//   a plain copy pass over the same voxels (Ref_SubstepModel replays exactly that workload);
// - snapshot capture and restore of the engine's state against one substep (Ref_EngineSubstep);
// - a whole 1920 x 1080 frame of the default sphere split into simulate, offscreen and render,
//   against reading back an empty frame of that size (Ref_FrameReadBack).
#include <benchmark/benchmark.h>

#include <algorithm>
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
struct PassCounts {
  int dispatches = 0;
  int voxelPasses = 0;
  uint64_t voxelWorkgroups = 0;  // a pass with at least this many workgroups covers the voxels
};
PassCounts gCounts;

void countPass(FlowContext* context, const FlowPassComputeParams* params) {
  gCounts.dispatches++;
  const uint64_t groups = uint64_t(params->gridDim.x) * params->gridDim.y * params->gridDim.z;
  if (gCounts.voxelWorkgroups != 0 && groups >= gCounts.voxelWorkgroups) gCounts.voxelPasses++;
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
  void step() { engine().simulateStepInternal(session, params, false, false, frame++, 0); }
};

// Dispatch and voxel-pass counts of one substep over n blocks, measured once per n.
PassCounts substepCounts(int n) {
  static std::map<int, PassCounts> measured;
  auto it = measured.find(n);
  if (it != measured.end()) return it->second;
  EngineScene scene(n);
  gCounts = PassCounts{};
  // Full-resolution voxel passes dispatch one 128-thread group per 128 voxels of every block.
  gCounts.voxelWorkgroups = uint64_t(scene.blocks) * (32 * 16 * 16 / 128) / 2;
  scene.step();
  waitIdle();
  PassCounts c = gCounts;
  gCounts.voxelWorkgroups = 0;
  return measured[n] = c;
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
  state.counters["dispatches"] = c.dispatches;
  state.counters["voxel_passes"] = c.voxelPasses;
  if (!reference) state.SetLabel("ref=Ref_SubstepModel/" + std::to_string(n) + "/real_time");
}

void BM_EngineSubstep(benchmark::State& state) { substepBody(state, false); }
void Ref_EngineSubstep(benchmark::State& state) { substepBody(state, true); }

// The cost model's workload over the same n blocks: the substep's dispatch count of empty
// one-group dispatches and its voxel-pass count of plain load-and-store copies.
void Ref_SubstepModel(benchmark::State& state) {
  const int n = int(state.range(0));
  const PassCounts c = substepCounts(n);
  EngineScene scene(n);
  smoke::FlowEngine& e = engine();
  const std::string copySource = sparseCopyKernelSource("ModelCopyCS");
  const std::string emptySource = "@compute @workgroup_size(1) fn main() {}\n";
  FlowComputePipelineDesc copyDesc{};
  copyDesc.bytecode = copySource.c_str();
  copyDesc.bytecodeSizeInBytes = copySource.size() + 1u;
  FlowComputePipelineDesc emptyDesc{};
  emptyDesc.bytecode = emptySource.c_str();
  emptyDesc.bytecodeSizeInBytes = emptySource.size() + 1u;
  FlowComputePipeline* copy = gBackend->createComputePipeline(e.context, &copyDesc);
  FlowComputePipeline* empty = gBackend->createComputePipeline(e.context, &emptyDesc);
  FlowBufferDesc udesc{eFlowBufferUsage_constantBuffer, 0u, 0u, sizeof(FlowSparseLevelParams)};
  FlowBuffer* uniform = gBackend->createBuffer(e.context, eFlowMemoryType_upload, &udesc);
  auto model = [&] {
    FlowContextWgpu_beginFrame(e.context);
    FlowGridRenderData data{};
    e.gridInterface->getRenderData(e.context, scene.session->grid, &data);
    const FlowSparseLevelParams& level = data.sparseParams.levels[0];
    std::memcpy(gBackend->mapBuffer(e.context, uniform), &level, sizeof(level));
    gBackend->unmapBuffer(e.context, uniform);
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
    resources[0].bufferTransient = gBackend->registerBufferAsTransient(e.context, uniform);
    resources[1].bufferTransient = data.sparseBuffer;
    resources[2].textureTransient = gBackend->getTextureTransient(e.context, &tdesc);
    resources[3].textureTransient = gBackend->getTextureTransient(e.context, &tdesc);
    const FlowPassComputeParams copyPass{copy, {(level.threadsPerBlock + 127u) / 128u, level.numLocations, 1u}, 4u,
                                         writes, resources, "ModelCopyCS"};
    const FlowPassComputeParams emptyPass{empty, {1u, 1u, 1u}, 0u, nullptr, nullptr, "ModelEmptyCS"};
    for (int i = 0; i < c.dispatches; ++i) gBackend->addPassCompute(e.context, &emptyPass);
    for (int i = 0; i < c.voxelPasses; ++i) gBackend->addPassCompute(e.context, &copyPass);
    waitIdle();
  };
  model();
  for (auto _ : state) model();
  gBackend->destroyBuffer(e.context, uniform);
  gBackend->destroyComputePipeline(e.context, copy);
  gBackend->destroyComputePipeline(e.context, empty);
  state.counters["blocks"] = double(scene.blocks);
}

void BM_SnapshotCapture(benchmark::State& state) {
  const int n = int(state.range(0));
  EngineScene scene(n);
  for (auto _ : state) {
    FlowSimSnapshotCPU* snapshot = engine().snapshotAfterRender(scene.session);
    state.PauseTiming();
    FlowGrid_destroySimSnapshotCPU(snapshot);
    state.ResumeTiming();
  }
  state.counters["blocks"] = double(scene.blocks);
  state.SetLabel("ref=Ref_EngineSubstep/" + std::to_string(n) + "/real_time");
}

void BM_SnapshotRestore(benchmark::State& state) {
  const int n = int(state.range(0));
  EngineScene scene(n);
  FlowSimSnapshotCPU* snapshot = engine().snapshotAfterRender(scene.session);
  for (auto _ : state) {
    engine().injectSimStateFromSnapshot(scene.session, snapshot, 1, 0);
    waitIdle();
  }
  FlowGrid_destroySimSnapshotCPU(snapshot);
  state.counters["blocks"] = double(scene.blocks);
  state.SetLabel("ref=Ref_EngineSubstep/" + std::to_string(n) + "/real_time");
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
  int frame = 0;
  auto one = [&] {
    perf::frame().begin();
    const RenderResult r = renderer().Render(session, nullptr, world.effectWorld(), PF_PixelFormat_ARGB128,
                                             frameCamera(), record, {}, frame++, 1, 1, 24, nullptr, nullptr, 0.0f);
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
BENCHMARK(BM_SnapshotCapture)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotRestore)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ref_FrameReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultSphereFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

BENCHMARK_MAIN();
