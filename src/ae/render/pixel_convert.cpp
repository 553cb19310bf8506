// Half-float decoding by table, premultiplied texels straightened, and rows cast into 8-, 16-
// and 32-bit worlds with light beyond coverage carried into alpha.
#include "src/ae/render/pixel_convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace smoke {
namespace {

uint32_t halfBitsToFloatBits(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1Fu;
  uint32_t mantissa = h & 0x3FFu;
  if (exponent == 0x1Fu) return sign | 0x7F800000u | (mantissa << 13);  // infinity, NaN with its payload
  if (exponent != 0) return sign | ((exponent + 112u) << 23) | (mantissa << 13);
  if (mantissa == 0) return sign;
  // Subnormal half: shift the leading one into the implicit bit.
  uint32_t e = 113u;
  while ((mantissa & 0x400u) == 0) {
    mantissa <<= 1;
    --e;
  }
  return sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
}

const std::array<float, 65536>& halfArray() {
  static const std::array<float, 65536> table = [] {
    std::array<float, 65536> t{};
    for (uint32_t h = 0; h < 65536u; ++h) {
      const uint32_t bits = halfBitsToFloatBits(uint16_t(h));
      std::memcpy(&t[h], &bits, sizeof(float));
    }
    return t;
  }();
  return table;
}

using detail::lightIntoAlpha;
using detail::load;
using detail::Rgba;

template <class Src, class Dst, template <class, class> class Caster = PixelCaster>
void castRow(const void* src, void* dst, int width) {
  iterateParallelRaw<Src, Dst, &Caster<Src, Dst>::convertRow>(nullptr, src, 0, dst, 0, width, 1);
}

// Straight colour of a premultiplied texel, as the custom pass divides its own: colour over alpha
// (at least 1e-4, so a vanishing coverage cannot blow the colour up), 0 where alpha is not
// positive or NaN; alpha passes as it is.
Rgba straightened(const Rgba& c) {
  const float inv = c.a > 0.0f ? 1.0f / std::max(c.a, 1e-4f) : 0.0f;
  return {c.r * inv, c.g * inv, c.b * inv, c.a};
}

// A premultiplied row as straight float texels for `kind`, with light beyond coverage carried into
// alpha for the integer depths.
template <class Src>
void straightRow(CastKind kind, const void* src, int width, kq::dv::Pix32* out) {
  const Src* s = static_cast<const Src*>(src);
  for (int x = 0; x < width; ++x) {
    Rgba c = straightened(load(s[x]));
    if (kind != CastKind::Float32) c = lightIntoAlpha(c);
    out[x] = {c.r, c.g, c.b, c.a};
  }
}

// A straight row into an 8- or 16-bit world with its light carried into alpha, in one pass.
void castRowCarryingLight(CastKind kind, bool floatSource, const void* src, void* dst, int width) {
  using namespace kq;
  if (floatSource) {
    if (kind == CastKind::Bits8) castRow<dv::Pix32, ae::Pix8, LightCaster>(src, dst, width);
    else castRow<dv::Pix32, ae::Pix16, LightCaster>(src, dst, width);
  } else {
    if (kind == CastKind::Bits8) castRow<dv::PixHalf, ae::Pix8, LightCaster>(src, dst, width);
    else castRow<dv::PixHalf, ae::Pix16, LightCaster>(src, dst, width);
  }
}

// One source row of the image into `width` host pixels at `dst`.
void convertImageRow(CastKind kind, const TexelImage& image, int y, void* dst, size_t dstBytes,
                     std::vector<kq::dv::Pix32>& scratch) {
  const unsigned char* row = image.data + size_t(y) * image.pitch;
  const size_t texel = image.floatSource ? sizeof(kq::dv::Pix32) : sizeof(kq::dv::PixHalf);
  if (!image.premultiplied) {
    if (kind == CastKind::Float32) {
      castRowToAe(kind, image.floatSource, row, size_t(image.width) * texel, dst, dstBytes, image.width);
    } else if (dstBytes >= size_t(image.width) * bytesPerPixel(kind)) {
      castRowCarryingLight(kind, image.floatSource, row, dst, image.width);
    }
    return;
  }
  scratch.resize(size_t(image.width));
  if (image.floatSource) straightRow<kq::dv::Pix32>(kind, row, image.width, scratch.data());
  else straightRow<kq::dv::PixHalf>(kind, row, image.width, scratch.data());
  castRowToAe(kind, true, scratch.data(), scratch.size() * sizeof(kq::dv::Pix32), dst, dstBytes, image.width);
}

}  // namespace

const float* detail::halfTable() { return halfArray().data(); }

std::optional<CastKind> castKindFor(int pixelFormat) {
  switch (PF_PixelFormat(pixelFormat)) {
    case PF_PixelFormat_ARGB32: return CastKind::Bits8;
    case PF_PixelFormat_ARGB64: return CastKind::Bits16;
    case PF_PixelFormat_ARGB128: return CastKind::Float32;
    default: return std::nullopt;
  }
}

size_t bytesPerPixel(CastKind kind) {
  switch (kind) {
    case CastKind::Bits8: return 4;
    case CastKind::Bits16: return 8;
    default: return 16;
  }
}

float halfToFloat(uint16_t h) { return halfArray()[h]; }

void castRowToAe(CastKind kind, bool floatSource, const void* src, size_t srcBytes, void* dst, size_t dstBytes,
                 int width) {
  const size_t srcPixel = floatSource ? sizeof(kq::dv::Pix32) : sizeof(kq::dv::PixHalf);
  if (src == nullptr || dst == nullptr || width <= 0) return;
  if (srcBytes < size_t(width) * srcPixel || dstBytes < size_t(width) * bytesPerPixel(kind)) return;
  using namespace kq;
  if (floatSource) {
    if (kind == CastKind::Bits8) castRow<dv::Pix32, ae::Pix8>(src, dst, width);
    else if (kind == CastKind::Bits16) castRow<dv::Pix32, ae::Pix16>(src, dst, width);
    else castRow<dv::Pix32, ae::Pix32>(src, dst, width);
  } else {
    if (kind == CastKind::Bits8) castRow<dv::PixHalf, ae::Pix8>(src, dst, width);
    else if (kind == CastKind::Bits16) castRow<dv::PixHalf, ae::Pix16>(src, dst, width);
    else castRow<dv::PixHalf, ae::Pix32>(src, dst, width);
  }
}

void convertIntoWorld(CastKind kind, const TexelImage& image, PF_EffectWorld& world) {
  if (image.data == nullptr || world.data == nullptr || image.width <= 0 || image.height <= 0) return;
  // A world whose rows cannot hold its width is not written at all.
  if (world.width <= 0 || world.height <= 0 || world.rowbytes <= 0 ||
      size_t(world.rowbytes) < size_t(world.width) * bytesPerPixel(kind))
    return;
  auto* out = static_cast<unsigned char*>(world.data);
  const size_t outRow = size_t(world.rowbytes);
  std::vector<kq::dv::Pix32> scratch;

  if (image.width == world.width && image.height == world.height) {
    for (int y = 0; y < image.height; ++y) convertImageRow(kind, image, y, out + size_t(y) * outRow, outRow, scratch);
    return;
  }

  // Nearest-neighbour scaling through one converted source row.
  const size_t px = bytesPerPixel(kind);
  std::vector<unsigned char> converted(size_t(image.width) * px, 0);
  int convertedRow = -1;
  for (int y = 0; y < world.height; ++y) {
    const int sy = std::min(image.height - 1, int(int64_t(y) * image.height / world.height));
    if (sy != convertedRow) {
      convertImageRow(kind, image, sy, converted.data(), converted.size(), scratch);
      convertedRow = sy;
    }
    unsigned char* row = out + size_t(y) * outRow;
    for (int x = 0; x < world.width; ++x) {
      const int sx = std::min(image.width - 1, int(int64_t(x) * image.width / world.width));
      std::memcpy(row + size_t(x) * px, converted.data() + size_t(sx) * px, px);
    }
  }
}

FrameDigest digestFrame(const TexelImage& image) {
  FrameDigest digest{0x14650fb0739d0383ull, 0.0};
  if (image.data == nullptr || image.width <= 0 || image.height <= 0) {
    digest.meanLum = 0.0;
    return digest;
  }
  const size_t texel = image.floatSource ? sizeof(kq::dv::Pix32) : sizeof(kq::dv::PixHalf);
  const size_t rowBytes = size_t(image.width) * texel;
  double sum = 0.0;
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* row = image.data + size_t(y) * image.pitch;
    for (size_t i = 0; i + 8 <= rowBytes; i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, row + i, 8);  // little-endian host
      digest.hash = (digest.hash ^ word) * 0x100000001b3ull;
    }
    for (int x = 0; x < image.width; ++x) {
      Rgba c{};
      if (image.floatSource)
        c = load(reinterpret_cast<const kq::dv::Pix32*>(row)[x]);
      else
        c = load(reinterpret_cast<const kq::dv::PixHalf*>(row)[x]);
      sum += double(c.r) + double(c.g) + double(c.b);
    }
  }
  digest.meanLum = sum / (double(image.width) * double(image.height) * 3.0);
  return digest;
}

}  // namespace smoke
