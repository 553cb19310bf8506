// A 1920x1080 RGBA32Float frame read back and converted into each host depth, against the same
// read-back followed by a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "src/ae/render/renderer.h"
#include "tests/ae/render/texture_upload.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

struct Frame {
  std::unique_ptr<Renderer> renderer;
  WGPUTexture texture = nullptr;
};

// One renderer and one texture for the whole run; the texture's first use is paid here.
Frame& frame() {
  static Frame f = [] {
    Frame made;
    made.renderer = std::make_unique<Renderer>();
    Renderer& r = *made.renderer;
    std::vector<float> texels(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = float(i % 1279) / 1000.0f - 0.1f;
    made.texture = rendertest::makeTexture(r.device, r.queue, WGPUTextureFormat_RGBA32Float, kWidth, kHeight,
                                           texels.data(), 16);
    Renderer::MappedFrame warm = r.mapSceneColor(made.texture);
    r.finishReadBack(warm);
    return made;
  }();
  return f;
}

struct World {
  std::vector<unsigned char> bytes;
  PF_EffectWorld world{};
  explicit World(int bytesPerPixel) : bytes(size_t(kWidth) * kHeight * bytesPerPixel) {
    world.data = bytes.data();
    world.width = int(kWidth);
    world.height = int(kHeight);
    world.rowbytes = int(kWidth) * bytesPerPixel;
  }
};

void Ref_ReadBackMemcpy(benchmark::State& state) {
  Frame& f = frame();
  World out(16);
  for (auto _ : state) {
    Renderer::MappedFrame mapped = f.renderer->mapSceneColor(f.texture);
    if (mapped.status != RenderStatus::Rendered) {
      state.SkipWithError("read-back failed");
      break;
    }
    for (int y = 0; y < mapped.image.height; ++y)
      std::memcpy(out.bytes.data() + size_t(y) * out.world.rowbytes, mapped.image.data + y * mapped.image.pitch,
                  size_t(mapped.image.width) * 16);
    benchmark::DoNotOptimize(out.bytes.data());
    f.renderer->finishReadBack(mapped);
  }
}
BENCHMARK(Ref_ReadBackMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadBackConvert(benchmark::State& state) {
  Frame& f = frame();
  const PF_PixelFormat format = PF_PixelFormat(state.range(0));
  World out(PF_BytesPerPixel(format));
  for (auto _ : state) {
    if (f.renderer->readBackInto(f.texture, out.world, int(format), 0) != RenderStatus::Rendered) {
      state.SkipWithError("read-back failed");
      break;
    }
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetLabel(std::string("ref=Ref_ReadBackMemcpy/real_time ") + (format == PF_PixelFormat_ARGB32   ? "8-bit"
                                                            : format == PF_PixelFormat_ARGB64 ? "16-bit"
                                                                                              : "float"));
}
BENCHMARK(ReadBackConvert)
    ->Arg(int64_t(PF_PixelFormat_ARGB32))
    ->Arg(int64_t(PF_PixelFormat_ARGB64))
    ->Arg(int64_t(PF_PixelFormat_ARGB128))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
