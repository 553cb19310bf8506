// 1920 x 1080 frames of the custom ray-march pass ("main" and "mainPT") on one fixed sparse
// ball, against a plain copy of a texture of the same size as the reference (the solver's own
// ray march is not part of this build yet); and three volumes against a plain CPU march of the
// same rules on a dense array, on as many threads as the device has: a small sunlit smoke ball
// inside a wide allocated region, a dense box of 8^3 blocks all holding smoke, and a ball filling
// a cube of 8^3 blocks. The pass either skips the blocks its summary finds empty or marches every
// allocated block; its reference does the same in each case. Before either is timed, both marches
// render a small frame of it both ways and must agree, or the reference is not run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/render/cpu_raymarch_reference.h"

#include "platform/webgpu/webgpu_ext.h"
#include "tests/support/ae/custom_raymarch_grid.h"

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

// The software device's thread count: LP_NUM_THREADS when set, else every core.
unsigned deviceThreads() {
  const char* v = std::getenv("LP_NUM_THREADS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? unsigned(n) : std::max(1u, std::thread::hardware_concurrency());
}

// A scene the plain CPU march renders too: its dense copy of the grid, and whether the two
// marches agree on a small frame of it (empty when they do).
struct ReferencedScene : SceneBase {
  std::unique_ptr<crbench::DenseGrid> dense;
  std::string disagreement;
  double largestDifference = 0.0;
  double meanDifference = 0.0;

  // Makes the pass and the dense copy, then renders a frame of width / `shrink` on both, skipping
  // empty blocks and marching every block, and compares them; leaves the full-size output bound.
  void prepare(uint32_t shrink) {
    gpu.upload(dev, grid);
    pass = std::make_unique<smoke::CustomRaymarch>(dev.device, dev.queue);
    dense = std::make_unique<crbench::DenseGrid>(grid);
    const uint32_t width = args.width, height = args.height;
    smoke::CustomRaymarch::RunArgs small = args;
    small.width = width / shrink;
    small.height = height / shrink;
    gpu.makeOutput(small.width, small.height);
    gpu.bind(small, grid);
    for (const bool skip : {true, false}) {
      small.skipEmptyBlocks = skip;
      compare(small);
      if (!disagreement.empty()) break;
    }
    gpu.makeOutput(width, height);
    gpu.bind(args, grid);
  }

  // A smoke ball in `blocks`, seen down -z through its centre from z = eyeZ, 1920 x 1080.
  void ballFromFront(std::vector<std::array<int, 4>> blocks, crtest::Vec3 centre, float radius, float density,
                     float eyeZ) {
    grid = crtest::buildGrid(std::move(blocks), crtest::ballVoxels(centre, radius, density), 4);
    crtest::pinhole({centre[0], centre[1], eyeZ}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, -1.f}, 0.4f, kWidth,
                    kHeight, args);
  }

  // Renders the small frame on both and compares every channel of every pixel.
  void compare(const smoke::CustomRaymarch::RunArgs& small) {
    crtest::renderOnce(*pass, dev, small);
    std::string error;
    const std::vector<float> gpuImage = gpu.readOutput(error);
    if (gpuImage.empty()) {
      disagreement = "no read-back of the pass: " + error;
      return;
    }
    std::vector<float> cpuImage;
    try {
      cpuImage = crbench::cpuRaymarch(*dense, small, deviceThreads());
    } catch (const std::invalid_argument& e) {
      disagreement = e.what();
      return;
    }
    size_t worst = 0;
    double sum = 0.0;
    // Colours are compared times their alpha: both hand over straight colour, which a thin edge
    // divides by a small alpha, so a tiny difference in coverage there would read as a large one.
    auto covered = [](const std::vector<float>& image, size_t i) {
      const size_t alpha = i - i % 4 + 3;
      return i % 4 == 3 ? double(image[i]) : double(image[i]) * double(image[alpha]);
    };
    for (size_t i = 0; i < gpuImage.size(); ++i) {
      const double d = std::fabs(covered(gpuImage, i) - covered(cpuImage, i));
      sum += d;
      if (!(d <= largestDifference)) largestDifference = d, worst = i;
    }
    meanDifference = std::max(meanDifference, sum / double(gpuImage.size()));
    // Shadow jitter hashes the float bits of each sample point, so the two marches may place a
    // few shadow samples differently: a few values differ by some hundredths, the mean hardly.
    if (!(largestDifference <= kLargestDifference) || !(meanDifference <= kMeanDifference)) {
      char buf[200];
      std::snprintf(buf, sizeof buf,
                    "the CPU march disagrees with the pass (%s): by %.4f at pixel (%zu, %zu) channel %zu, by %.2g on average",
                    small.skipEmptyBlocks ? "summary" : "every block", largestDifference, worst / 4 % small.width,
                    worst / 4 / small.width, worst % 4, meanDifference);
      disagreement = buf;
    }
  }

  static constexpr double kLargestDifference = 0.03;
  static constexpr double kMeanDifference = 2e-4;
};

// Every block location of layer 0 from the origin to (nx, ny, nz), exclusive.
std::vector<std::array<int, 4>> blockBox(int nx, int ny, int nz) {
  std::vector<std::array<int, 4>> blocks;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) blocks.push_back({x, y, z, 0});
  return blocks;
}

// A small ball in a wide grid: 96 x 56 x 64 voxels of allocated blocks filling about 72 % of the
// frame, a smoke ball of radius 11 covering about 5 %, steps of 0.2 voxels, a sun and an ambient
// light, 16 shadow steps, no fire and no noise. (The sample composition has a point light, 24
// shadow steps, fire and render detail, which the CPU march does not cover.)
struct SmallBallInWideGridScene : ReferencedScene {
  SmallBallInWideGridScene() {
    if (!velmoran::gpu::createComputeDevice(dev, error)) return;
    ballFromFront(blockBox(12, 7, 8), {48.f, 28.f, 32.f}, 11.f, 1.f, 146.f);
    args.worldMin = {0.f, 0.f, 0.f};
    args.worldMax = {96.f, 56.f, 64.f};
    args.volumeMin = args.worldMin;
    args.volumeMax = args.worldMax;
    args.cellSizeInv = {1.f, 1.f, 1.f};
    setLook(0.2f, 16);
    prepare(8);
  }
};

// A dense box: 8 x 8 x 8 blocks (64^3 voxels) all holding smoke that varies smoothly, seen
// from the front and above so that it fills most of a 480 x 270 frame; steps of 0.5 voxels and 8
// shadow steps. No block can be passed over: the figure is the cost of marching.
constexpr uint32_t kBoxWidth = 480;
constexpr uint32_t kBoxHeight = 270;

struct DenseBoxScene : ReferencedScene {
  DenseBoxScene() {
    if (!velmoran::gpu::createComputeDevice(dev, error)) return;
    // Smoke only inside the box, so that nothing outside it is read by either march.
    grid = crtest::buildGrid(blockBox(8, 8, 8), [](int x, int y, int z) {
      const bool inside = std::min({x, y, z}) >= 0 && std::max({x, y, z}) < 64;
      const float s = 0.12f + 0.06f * std::sin(float(x) * 0.21f) * std::cos(float(y) * 0.17f + float(z) * 0.13f);
      return std::array<float, 4>{0.f, 0.f, 0.f, inside ? s : 0.f};
    }, 4);
    const float c = 0.8f, sn = 0.6f;  // looking down by about 37 degrees
    crtest::pinhole({32.f, 32.f + 70.f * sn, 32.f + 70.f * c}, {1.f, 0.f, 0.f}, {0.f, c, -sn}, {0.f, -sn, -c}, 0.5f,
                    kBoxWidth, kBoxHeight, args);
    crtest::unitWorld(args, 64.f);
    setLook(0.5f, 8);
    prepare(2);
  }
};

// A dense ball: 8 x 8 x 8 allocated blocks (64^3 voxels) holding a ball of smoke of radius 28,
// seen from the front so that it fills most of a 1920 x 1080 frame; steps of one voxel and 8
// shadow steps. Only the blocks in the cube's corners hold no smoke.
struct DenseBallScene : ReferencedScene {
  DenseBallScene() {
    if (!velmoran::gpu::createComputeDevice(dev, error)) return;
    ballFromFront(blockBox(8, 8, 8), {32.f, 32.f, 32.f}, 28.f, 0.2f, 120.f);
    crtest::unitWorld(args, 64.f);
    setLook(1.f, 8);
    prepare(8);
  }
};

template <class S>
S& referenced() {
  static S s;
  return s;
}

// The plain CPU march of a referenced scene, skipped when it disagrees with the pass;
// state.range(0) = 0 marches every allocated block, as the pass then does.
template <class S>
void cpuMarch(benchmark::State& state) {
  S& s = referenced<S>();
  if (!s.pass) {
    state.SkipWithError(("no WebGPU device: " + s.error).c_str());
    return;
  }
  if (!s.disagreement.empty()) {
    state.SkipWithError(s.disagreement.c_str());
    return;
  }
  s.args.skipEmptyBlocks = state.range(0) != 0;
  const unsigned threads = deviceThreads();
  std::vector<float> img;
  for (auto _ : state) {
    img = crbench::cpuRaymarch(*s.dense, s.args, threads);
    benchmark::DoNotOptimize(img.data());
  }
  size_t smoky = 0;
  for (size_t i = 3; i < img.size(); i += 4) smoky += img[i] > 0.01f;
  char label[160];
  std::snprintf(label, sizeof(label),
                "threads=%u %s smoke in %.1f%% of the frame, agrees with the pass within %.4f (mean %.1g)", threads,
                s.args.skipEmptyBlocks ? "summary" : "every block",
                100.0 * double(smoky) / double(std::max<size_t>(img.size() / 4, 1)), s.largestDifference,
                s.meanDifference);
  state.SetLabel(label);
}

// The pass on a referenced scene; state.range(0) = 0 marches every allocated block. Its reference
// is the CPU march `reference` with the same argument.
template <class S>
void passMarch(benchmark::State& state, const char* reference) {
  S& s = referenced<S>();
  if (!s.pass) {
    state.SkipWithError(("no WebGPU device: " + s.error).c_str());
    return;
  }
  s.args.skipEmptyBlocks = state.range(0) != 0;
  crtest::renderOnce(*s.pass, s.dev, s.args);  // the first dispatch pays the JIT
  wgpuExtDevicePoll(s.dev.device, 1);
  for (auto _ : state) {
    crtest::renderOnce(*s.pass, s.dev, s.args);
    wgpuExtDevicePoll(s.dev.device, 1);
  }
  state.SetLabel(std::string("ref=") + reference + "/" + std::to_string(state.range(0)) + "/real_time " +
                 (s.args.skipEmptyBlocks ? "summary" : "every block") +
                 " blocks=" + std::to_string(s.grid.locations.size()));
}

void Ref_CpuMarchSmallBallInWideGrid1080p(benchmark::State& state) { cpuMarch<SmallBallInWideGridScene>(state); }
void CustomRaymarch_SmallBallInWideGrid1080p(benchmark::State& state) {
  passMarch<SmallBallInWideGridScene>(state, "Ref_CpuMarchSmallBallInWideGrid1080p");
}
void Ref_CpuMarchDenseBox270p(benchmark::State& state) { cpuMarch<DenseBoxScene>(state); }
void CustomRaymarch_DenseBox270p(benchmark::State& state) {
  passMarch<DenseBoxScene>(state, "Ref_CpuMarchDenseBox270p");
}

void Ref_CpuMarchDenseBall1080p(benchmark::State& state) { cpuMarch<DenseBallScene>(state); }
void CustomRaymarch_DenseBall1080p(benchmark::State& state) {
  passMarch<DenseBallScene>(state, "Ref_CpuMarchDenseBall1080p");
}

BENCHMARK(Ref_CpuMarchSmallBallInWideGrid1080p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CustomRaymarch_SmallBallInWideGrid1080p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ref_CpuMarchDenseBox270p)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CustomRaymarch_DenseBox270p)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ref_CpuMarchDenseBall1080p)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CustomRaymarch_DenseBall1080p)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void CustomRaymarch_Main1080p(benchmark::State& state) { renderFrames(state, 0); }
void CustomRaymarch_PathTrace1080p(benchmark::State& state) { renderFrames(state, 1); }

BENCHMARK(Ref_TextureCopy1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(CustomRaymarch_Main1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(CustomRaymarch_PathTrace1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
