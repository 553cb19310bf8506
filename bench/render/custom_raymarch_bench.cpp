// 1920 x 1080 frames of the custom ray-march pass ("main" and "mainPT") on one fixed sparse
// ball, against a plain copy of a texture of the same size as the reference (the solver's own
// ray march is not part of this build yet).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/webgpu/webgpu_ext.h"
#include "tests/ae/render/custom_raymarch_grid.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

struct Scene {
  velmoran::gpu::ComputeDevice dev;
  std::string error;
  crtest::SyntheticGrid grid;
  crtest::GridResources gpu;
  std::unique_ptr<smoke::CustomRaymarch> pass;
  smoke::CustomRaymarch::RunArgs args;
  std::vector<smoke::GpuLight> lights;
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
    args.stepSize = 1.f;
    args.absorption = 0.3f;
    args.shadowSteps = 8;
    args.shadowDarkness = 1.f;
    args.exposure = 1.f;
    args.toneMap = 2;
    for (auto& c : args.emMid) c = {0.8f, 0.8f, 0.8f};
    smoke::GpuLight sun{};
    sun.ti_fs_fd[1] = 2.f;
    sun.dir_ci[0] = 0.6f;
    sun.dir_ci[1] = -0.8f;
    sun.col_co[0] = sun.col_co[1] = sun.col_co[2] = 1.f;
    smoke::GpuLight ambient{};
    ambient.ti_fs_fd[0] = 3.f;
    ambient.ti_fs_fd[1] = 0.2f;
    ambient.col_co[0] = ambient.col_co[1] = ambient.col_co[2] = 1.f;
    lights = {sun, ambient};
    args.lights = lights;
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

void CustomRaymarch_Main1080p(benchmark::State& state) { renderFrames(state, 0); }
void CustomRaymarch_PathTrace1080p(benchmark::State& state) { renderFrames(state, 1); }

BENCHMARK(Ref_TextureCopy1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(CustomRaymarch_Main1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(CustomRaymarch_PathTrace1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
