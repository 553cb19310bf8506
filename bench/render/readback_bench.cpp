// A 1920x1080 RGBA32Float frame read back and converted into each host depth, against the same
// read-back followed by a plain copy of the same bytes; and the conversion alone from host memory,
// against a plain copy of the rows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "src/ae/render/pixel_convert.h"
#include "src/ae/render/renderer.h"
#include "tests/support/ae/texture_upload.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// The frame's texels: none carries light beyond its coverage, or every row does (an eighth of it
// is fire glow in thin smoke, a band that moves along the rows).
std::vector<float> texels(bool glowing) {
  std::vector<float> t(size_t(kWidth) * kHeight * 4);
  for (size_t i = 0; i < t.size(); ++i) t[i] = float(i % 1279) / 1000.0f - 0.1f;
  if (!glowing) return t;
  for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
    const size_t x = p % kWidth;
    if ((x + p / kWidth) % 64 >= 8) continue;
    float* texel = &t[4 * p];
    texel[0] = 4.0f + float(x % 13);  // straight colour well above full scale
    texel[1] = 2.0f;
    texel[2] = 0.5f;
    texel[3] = 0.01f + float(x % 50) / 100.0f;
  }
  return t;
}

struct Frame {
  std::unique_ptr<Renderer> renderer;
  WGPUTexture texture = nullptr;
  WGPUTexture glowing = nullptr;
};

WGPUTexture upload(Renderer& r, const std::vector<float>& texels) {
  WGPUTexture t = rendertest::makeTexture(r.device, r.queue, WGPUTextureFormat_RGBA32Float, kWidth, kHeight,
                                          texels.data(), 16);
  Renderer::MappedFrame warm = r.mapSceneColor(t);
  r.finishReadBack(warm);
  return t;
}

// One renderer and both textures for the whole run; each texture's first use is paid here.
Frame& frame() {
  static Frame f = [] {
    Frame made;
    made.renderer = std::make_unique<Renderer>();
    made.texture = upload(*made.renderer, texels(false));
    made.glowing = upload(*made.renderer, texels(true));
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

void convertEach(benchmark::State& state, WGPUTexture texture, const char* image) {
  Frame& f = frame();
  const PF_PixelFormat format = PF_PixelFormat(state.range(0));
  World out(PF_BytesPerPixel(format));
  for (auto _ : state) {
    if (f.renderer->readBackInto(texture, out.world, int(format), 0) != RenderStatus::Rendered) {
      state.SkipWithError("read-back failed");
      break;
    }
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetLabel(std::string("ref=Ref_ReadBackMemcpy/real_time ") + image +
                 (format == PF_PixelFormat_ARGB32   ? "8-bit"
                  : format == PF_PixelFormat_ARGB64 ? "16-bit"
                                                    : "float"));
}

void ReadBackConvert(benchmark::State& state) { convertEach(state, frame().texture, ""); }
BENCHMARK(ReadBackConvert)
    ->Arg(int64_t(PF_PixelFormat_ARGB32))
    ->Arg(int64_t(PF_PixelFormat_ARGB64))
    ->Arg(int64_t(PF_PixelFormat_ARGB128))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every row carries light, so the integer depths raise alpha where the glow is.
void ReadBackConvertGlow(benchmark::State& state) { convertEach(state, frame().glowing, "rows with light, "); }
BENCHMARK(ReadBackConvertGlow)
    ->Arg(int64_t(PF_PixelFormat_ARGB32))
    ->Arg(int64_t(PF_PixelFormat_ARGB64))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

namespace {

// The conversion alone, from rows in host memory (no read-back): against a plain copy of the rows.
const std::vector<float>& hostTexels(bool glowing) {
  static const std::vector<float> plain = texels(false), glow = texels(true);
  return glowing ? glow : plain;
}

void Ref_RowsMemcpy(benchmark::State& state) {
  const std::vector<float>& src = hostTexels(false);
  World out(16);
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y)
      std::memcpy(out.bytes.data() + size_t(y) * out.world.rowbytes, src.data() + size_t(y) * kWidth * 4,
                  size_t(kWidth) * 16);
    benchmark::DoNotOptimize(out.bytes.data());
  }
}
BENCHMARK(Ref_RowsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void ConvertRows(benchmark::State& state) {
  const PF_PixelFormat format = PF_PixelFormat(state.range(0));
  const bool glowing = state.range(1) != 0;
  const std::vector<float>& src = hostTexels(glowing);
  const smoke::TexelImage image{reinterpret_cast<const unsigned char*>(src.data()), size_t(kWidth) * 16, int(kWidth),
                                int(kHeight), true};
  World out(PF_BytesPerPixel(format));
  const smoke::CastKind kind = *smoke::castKindFor(int(format));
  for (auto _ : state) {
    smoke::convertIntoWorld(kind, image, out.world);
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetLabel(std::string("ref=Ref_RowsMemcpy/real_time ") + (glowing ? "rows with light, " : "") +
                 (format == PF_PixelFormat_ARGB32 ? "8-bit" : format == PF_PixelFormat_ARGB64 ? "16-bit" : "float"));
}
BENCHMARK(ConvertRows)
    ->Args({int64_t(PF_PixelFormat_ARGB32), 0})
    ->Args({int64_t(PF_PixelFormat_ARGB64), 0})
    ->Args({int64_t(PF_PixelFormat_ARGB128), 0})
    ->Args({int64_t(PF_PixelFormat_ARGB32), 1})
    ->Args({int64_t(PF_PixelFormat_ARGB64), 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
