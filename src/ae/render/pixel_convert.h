// Rows of the rendered texture (RGBA, 32-bit or 16-bit float) converted into the host's worlds
// (alpha first: 8-bit, 16-bit with full scale 32768, or 32-bit float).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/ae/api/pf_pixels.h"
#include "src/ae/render/dispatch_queue.h"

namespace kq::dv {
struct Pix32 {  // an RGBA32Float texel
  float r, g, b, a;
};
struct PixHalf {  // an RGBA16Float texel, IEEE 754 binary16 bits
  uint16_t r, g, b, a;
};
static_assert(sizeof(Pix32) == 16 && sizeof(PixHalf) == 8);
}  // namespace kq::dv

namespace kq::ae {
using Pix8 = PF_Pixel8;
using Pix16 = PF_Pixel16;
using Pix32 = PF_Pixel32;
}  // namespace kq::ae

namespace smoke {

enum class CastKind : int { Bits8 = 0, Bits16 = 1, Float32 = 2 };

// The kind for one of the host's three pixel-format codes; nothing for any other value.
std::optional<CastKind> castKindFor(int pixelFormat);
size_t bytesPerPixel(CastKind kind);

// Exact IEEE 754 binary16 -> binary32 (subnormals, infinities and NaN included).
float halfToFloat(uint16_t h);

namespace detail {
const float* halfTable();
// Clamped to 0..1 with NaN giving 0: a comparison with NaN is false, so both selects drop it.
inline float unit(float v) {
  const float low = v > 0.0f ? v : 0.0f;
  return low < 1.0f ? low : 1.0f;
}
struct Rgba {
  float r, g, b, a;
};
inline Rgba load(const kq::dv::Pix32& s) { return {s.r, s.g, s.b, s.a}; }
inline Rgba load(const kq::dv::PixHalf& s) {
  const float* t = halfTable();
  return {t[s.r], t[s.g], t[s.b], t[s.a]};
}
inline uint8_t to8(float v) { return uint8_t(int32_t(unit(v) * 255.0f + 0.5f)); }
inline uint16_t to16(float v) { return uint16_t(int32_t(unit(v) * 32768.0f + 0.5f)); }
inline void store(const Rgba& c, kq::ae::Pix8& d) { d = {to8(c.a), to8(c.r), to8(c.g), to8(c.b)}; }
inline void store(const Rgba& c, kq::ae::Pix16& d) { d = {to16(c.a), to16(c.r), to16(c.g), to16(c.b)}; }
// Float worlds take the values as they are: no clamping, NaN and negatives pass.
inline void store(const Rgba& c, kq::ae::Pix32& d) { d = {c.a, c.r, c.g, c.b}; }

// The largest colour channel as a running maximum from red: a NaN red hides the others, a later
// NaN is passed over.
inline float brightest(const Rgba& c) {
  float top = c.r;
  if (top < c.g) top = c.g;
  if (top < c.b) top = c.b;
  return top;
}

// Light beyond coverage: straight colour above full scale where alpha is below 1, as fire glow in
// thin smoke gives. 8 and 16 bits cannot hold it.
inline bool carriesLight(const Rgba& c) { return brightest(c) > 1.0f && c.a > 0.0f && c.a < 1.0f; }

// Such a texel keeps its light (colour times alpha) in an integer world by raising its alpha, up
// to 1, until the colour fits. Clipped channel by channel instead, it lost the light of every thin
// edge (the glow ended in a hard line where the smoke thins) and turned orange into yellow.
inline Rgba lightIntoAlpha(const Rgba& c) {
  if (!carriesLight(c)) return c;
  const float a = std::min(1.0f, c.a * brightest(c));
  const float k = c.a / a;
  return {c.r * k, c.g * k, c.b * k, a};
}
}  // namespace detail

namespace detail {
// Leading pixels of a row converted four at a time with vector instructions where the target has
// them (the same arithmetic as the per-pixel path); returns how many were done.
int convertBlocks(const kq::dv::Pix32* src, kq::ae::Pix8* dst, int width);
int convertBlocks(const kq::dv::Pix32* src, kq::ae::Pix16* dst, int width);
int convertBlocks(const kq::dv::Pix32* src, kq::ae::Pix32* dst, int width);
int convertBlocks(const kq::dv::PixHalf* src, kq::ae::Pix8* dst, int width);
int convertBlocks(const kq::dv::PixHalf* src, kq::ae::Pix16* dst, int width);
int convertBlocks(const kq::dv::PixHalf* src, kq::ae::Pix32* dst, int width);
// The same into 8 and 16 bits with light beyond coverage carried into alpha in the same pass: a
// block whose colour exceeds full scale anywhere has its texels passed through `lightIntoAlpha`
// before it is converted.
int convertBlocksCarrying(const kq::dv::Pix32* src, kq::ae::Pix8* dst, int width);
int convertBlocksCarrying(const kq::dv::Pix32* src, kq::ae::Pix16* dst, int width);
int convertBlocksCarrying(const kq::dv::PixHalf* src, kq::ae::Pix8* dst, int width);
int convertBlocksCarrying(const kq::dv::PixHalf* src, kq::ae::Pix16* dst, int width);
}  // namespace detail

// One texel into one host pixel (alpha first): 8 and 16 bits clamp to 0..1 (NaN is 0) and round
// half up; float copies bit for bit. `convertRow` does a whole row.
template <class Src, class Dst>
struct PixelCaster {
  static bool convert(void*, int, int, const Src* source, Dst* destination) {
    detail::store(detail::load(*source), *destination);
    return true;
  }
  static void convertRow(void* context, int y, const Src* source, Dst* destination, int width) {
    for (int x = detail::convertBlocks(source, destination, width); x < width; ++x)
      convert(context, x, y, source + x, destination + x);
  }
};

// The conversion into an 8- or 16-bit world of a straight row: each texel through
// `lightIntoAlpha`, then as `PixelCaster` converts it.
template <class Src, class Dst>
struct LightCaster {
  static void convertRow(void*, int, const Src* source, Dst* destination, int width) {
    for (int x = detail::convertBlocksCarrying(source, destination, width); x < width; ++x)
      detail::store(detail::lightIntoAlpha(detail::load(source[x])), destination[x]);
  }
};

// Runs `ConvertRow` over `rows` rows, one row per iteration of the global queue.
template <class Src, class Dst, void (*ConvertRow)(void*, int, const Src*, Dst*, int)>
bool iterateParallelRaw(void* context, const void* src, size_t srcRowBytes, void* dst, size_t dstRowBytes, int width,
                        int rows) {
  if (src == nullptr || dst == nullptr || width <= 0 || rows <= 0) return false;
  struct Job {
    void* context;
    const unsigned char* src;
    size_t srcRowBytes;
    unsigned char* dst;
    size_t dstRowBytes;
    int width;
  } job{context, static_cast<const unsigned char*>(src), srcRowBytes, static_cast<unsigned char*>(dst), dstRowBytes,
        width};
  dispatchApply(size_t(rows), &job, [](void* j, size_t row) {
    const Job& r = *static_cast<const Job*>(j);
    const Src* s = reinterpret_cast<const Src*>(r.src + row * r.srcRowBytes);
    Dst* d = reinterpret_cast<Dst*>(r.dst + row * r.dstRowBytes);
    ConvertRow(r.context, int(row), s, d, r.width);
  });
  return true;
}

// One row of `width` pixels; nothing happens when a pointer is null, the width is not positive or
// either byte count is too small for the row.
void castRowToAe(CastKind kind, bool floatSource, const void* src, size_t srcBytes, void* dst, size_t dstBytes,
                 int width);

// A mapped read-back of `width` x `height` texels, rows `pitch` bytes apart.
struct TexelImage {
  const unsigned char* data;
  size_t pitch;
  int width;
  int height;
  bool floatSource;  // RGBA32Float; RGBA16Float otherwise
  bool premultiplied = false;  // colour scaled by alpha (the solver's own ray march writes it so)
};

// Converts the image into the world: row by row at the same size, else by nearest-neighbour
// scaling with each source row converted once. The world takes straight colour: a premultiplied
// image is divided by its alpha first (colour 0 where alpha is 0), and rounded only once. An 8-
// or 16-bit world cannot hold straight colour above full scale: where alpha is below 1, such a
// texel's alpha is raised (up to 1) until its colour fits, so that it keeps its light (colour
// times alpha) and its hue; float worlds take the colour as it is.
void convertIntoWorld(CastKind kind, const TexelImage& image, PF_EffectWorld& world);

// Diagnostics of a read-back: a 64-bit hash of each row's texel bytes and the mean of r + g + b.
struct FrameDigest {
  uint64_t hash;
  double meanLum;
};
FrameDigest digestFrame(const TexelImage& image);

}  // namespace smoke
