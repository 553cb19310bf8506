// 1920 x 1080 frames of the custom ray-march pass ("main" and "mainPT") on one fixed sparse
// ball, against a plain copy of a texture of the same size as the reference (the solver's own
// ray march is not part of this build yet); and a frame like the sample composition's (its step
// and shadow rules, a small smoke ball inside a large allocated region) against a plain
// multithreaded CPU march of the same volume.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/render/cpu_raymarch_reference.h"

#include "platform/webgpu/webgpu_ext.h"
#include "tests/ae/render/custom_raymarch_grid.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

smoke::GpuLight sunLight() {
  smoke::GpuLight sun{};
  sun.ti_fs_fd[1] = 2.f;
  sun.dir_ci[0] = 0.6f;
  sun.dir_ci[1] = -0.8f;
  sun.col_co[0] = sun.col_co[1] = sun.col_co[2] = 1.f;
  return sun;
}

smoke::GpuLight ambientLight() {
  smoke::GpuLight ambient{};
  ambient.ti_fs_fd[0] = 3.f;
  ambient.ti_fs_fd[1] = 0.2f;
  ambient.col_co[0] = ambient.col_co[1] = ambient.col_co[2] = 1.f;
  return ambient;
}

// A grid on the device, the pass and its arguments.
struct SceneBase {
  velmoran::gpu::ComputeDevice dev;
  std::string error;
  crtest::SyntheticGrid grid;
  crtest::GridResources gpu;
  std::unique_ptr<smoke::CustomRaymarch> pass;
  smoke::CustomRaymarch::RunArgs args;
  std::vector<smoke::GpuLight> lights;

  // The look both scenes share: a sun and an ambient light, ACES, grey smoke.
  void setLook(float stepSize, int32_t shadowSteps) {
    args.stepSize = stepSize;
    args.absorption = 0.3f;
    args.shadowSteps = shadowSteps;
    args.shadowDarkness = 1.f;
    args.exposure = 1.f;
    args.toneMap = 2;
    for (auto& c : args.emMid) c = {0.8f, 0.8f, 0.8f};
    lights = {sunLight(), ambientLight()};
    args.lights = lights;
  }
};

struct Scene : SceneBase {
  WGPUTexture copyTarget = nullptr;

  Scene() {
    if (!velmoran::gpu::createComputeDevice(dev, error)) return;
    // A 64^3-voxel world holding a ball of radius 26 (some hundreds of 8^3 blocks).
    const crtest::Vec3 centre{32.f, 32.f, 32.f};
    grid = crtest::buildGrid(crtest::ballBlocks(centre, 26.f, 8), crtest::ballVoxels(centre, 26.f, 1.f, 0.5f), 3);
    gpu.upload(dev, grid);
    gpu.makeOutput(kWidth, kHeight);
    pass = std::make_unique<smoke::CustomRaymarch>(dev.device, dev.queue);
    crtest::pinhole({32.f, 32.f, 120.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, -1.f}, 0.4f, kWidth, kHeight,
                    args);
    crtest::unitWorld(args, 64.f);
    setLook(1.f, 8);
    args.samplesPerPixel = 4;
    args.maxBounces = 2;
    gpu.bind(args, grid);

    WGPUTextureDescriptor td{};
    td.usage = WGPUTextureUsage_CopyDst;
    td.dimension = WGPUTextureDimension_2D;
    td.size = {kWidth, kHeight, 1};
    td.format = WGPUTextureFormat_RGBA32Float;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    copyTarget = wgpuDeviceCreateTexture(dev.device, &td);
  }

  ~Scene() {
    pass.reset();
    if (copyTarget) wgpuTextureRelease(copyTarget);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void finishAndWait(Scene& s, WGPUCommandEncoder enc) {
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  wgpuQueueSubmit(s.dev.queue, 1, &cmd);
  wgpuCommandBufferRelease(cmd);
  wgpuCommandEncoderRelease(enc);
  wgpuExtDevicePoll(s.dev.device, 1);
}

void renderFrames(benchmark::State& state, int engine) {
  Scene& s = scene();
  if (!s.pass) {
    state.SkipWithError(("no WebGPU device: " + s.error).c_str());
    return;
  }
  s.args.renderEngine = engine;
  crtest::renderOnce(*s.pass, s.dev, s.args);  // the first dispatch pays the JIT
  wgpuExtDevicePoll(s.dev.device, 1);
  for (auto _ : state) {
    WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(s.dev.device, nullptr);
    if (s.pass->run(enc, s.args) != smoke::CustomRaymarchStatus::Recorded) {
      state.SkipWithError("pass not recorded");
      wgpuCommandEncoderRelease(enc);
      return;
    }
    finishAndWait(s, enc);
  }
  state.SetLabel("ref=Ref_TextureCopy1080p blocks=" + std::to_string(s.grid.locations.size()));
}

void Ref_TextureCopy1080p(benchmark::State& state) {
  Scene& s = scene();
  if (!s.pass) {
    state.SkipWithError(("no WebGPU device: " + s.error).c_str());
    return;
  }
  for (auto _ : state) {
    WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(s.dev.device, nullptr);
    WGPUTexelCopyTextureInfo src{};
    src.texture = s.gpu.output;
    src.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo dst = src;
    dst.texture = s.copyTarget;
    const WGPUExtent3D extent{kWidth, kHeight, 1};
    wgpuCommandEncoderCopyTextureToTexture(enc, &src, &dst, &extent);
    finishAndWait(s, enc);
  }
}

// The sample's look: 96 x 56 x 64 voxels of allocated blocks filling about 72 % of the frame, a
// smoke ball of radius 11 covering about 5 %, steps of 0.2 voxels and 16 shadow steps.
struct SampleLikeScene : SceneBase {

  SampleLikeScene() {
    if (!velmoran::gpu::createComputeDevice(dev, error)) return;
    std::vector<std::array<int, 4>> blocks;
    for (int z = 0; z < 8; ++z)
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x) blocks.push_back({x, y, z, 0});
    const crtest::Vec3 centre{48.f, 28.f, 32.f};
    grid = crtest::buildGrid(blocks, crtest::ballVoxels(centre, 11.f, 1.f), 4);
    gpu.upload(dev, grid);
    gpu.makeOutput(kWidth, kHeight);
    pass = std::make_unique<smoke::CustomRaymarch>(dev.device, dev.queue);
    crtest::pinhole({48.f, 28.f, 146.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, -1.f}, 0.4f, kWidth, kHeight,
                    args);
    args.worldMin = {0.f, 0.f, 0.f};
    args.worldMax = {96.f, 56.f, 64.f};
    args.volumeMin = args.worldMin;
    args.volumeMax = args.worldMax;
    args.cellSizeInv = {1.f, 1.f, 1.f};
    setLook(0.2f, 16);
    gpu.bind(args, grid);
  }
};

SampleLikeScene& sampleLike() {
  static SampleLikeScene s;
  return s;
}

// The software device's thread count: LP_NUM_THREADS when set, else every core.
unsigned deviceThreads() {
  const char* v = std::getenv("LP_NUM_THREADS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? unsigned(n) : std::max(1u, std::thread::hardware_concurrency());
}

void Ref_CpuMarchSampleLike1080p(benchmark::State& state) {
  SampleLikeScene& s = sampleLike();
  if (!s.pass) {
    state.SkipWithError(("no WebGPU device: " + s.error).c_str());
    return;
  }
  const unsigned threads = deviceThreads();
  std::vector<float> img;
  for (auto _ : state) {
    img = crbench::cpuRaymarch(s.grid, s.args, threads);
    benchmark::DoNotOptimize(img.data());
  }
  size_t smoky = 0;
  for (size_t i = 3; i < img.size(); i += 4) smoky += img[i] > 0.01f;
  char label[96];
  std::snprintf(label, sizeof(label), "threads=%u smoke in %.1f%% of the frame", threads,
                100.0 * double(smoky) / double(std::max<size_t>(img.size() / 4, 1)));
  state.SetLabel(label);
}

void CustomRaymarch_SampleLike1080p(benchmark::State& state) {
  SampleLikeScene& s = sampleLike();
  if (!s.pass) {
    state.SkipWithError(("no WebGPU device: " + s.error).c_str());
    return;
  }
  s.args.skipEmptyBlocks = state.range(0) != 0;
  crtest::renderOnce(*s.pass, s.dev, s.args);
  wgpuExtDevicePoll(s.dev.device, 1);
  for (auto _ : state) {
    crtest::renderOnce(*s.pass, s.dev, s.args);
    wgpuExtDevicePoll(s.dev.device, 1);
  }
  state.SetLabel(std::string("ref=Ref_CpuMarchSampleLike1080p/real_time ") +
                 (s.args.skipEmptyBlocks ? "summary" : "every block"));
}

BENCHMARK(Ref_CpuMarchSampleLike1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CustomRaymarch_SampleLike1080p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void CustomRaymarch_Main1080p(benchmark::State& state) { renderFrames(state, 0); }
void CustomRaymarch_PathTrace1080p(benchmark::State& state) { renderFrames(state, 1); }

BENCHMARK(Ref_TextureCopy1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(CustomRaymarch_Main1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(CustomRaymarch_PathTrace1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
