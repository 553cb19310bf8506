// Pixel access on host worlds in 8, 16 and 32 bits, as floats in 0..1.
#include "platform/ae/host/world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace aehost {

World::World(int32_t width, int32_t height, PF_PixelFormat format) {
  // A size of 0 is how an unknown format shows itself here; it is checked before the size is used
  // for the row length.
  const int bpp = PF_BytesPerPixel(format);
  if (bpp == 0) throw std::invalid_argument("unknown pixel format");
  if (width < 1 || height < 1) throw std::invalid_argument("world size must be at least 1 x 1");
  // Rows padded to 16 bytes, so effects cannot assume rowbytes == width * bytes per pixel.
  const int32_t rowbytes = (width * bpp + 15) / 16 * 16;
  // Both factors are widened first, so a large image does not overflow 32 bits in this product.
  // For the row length, 5 pixels of 4 bytes are 20 bytes, padded to (20 + 15) / 16 * 16 = 32.
  bytes_.assign(static_cast<std::size_t>(rowbytes) * static_cast<std::size_t>(height), 0);
  world_.world_flags = PF_WorldFlag_WRITEABLE | (format == PF_PixelFormat_ARGB64 ? PF_WorldFlag_DEEP : 0) |
                       (format == PF_PixelFormat_ARGB128 ? PF_WorldFlag_FLOAT : 0);
  world_.pixel_format = format;
  // The record points into bytes_, so that vector must not be resized afterwards.
  world_.data = bytes_.data();
  world_.rowbytes = rowbytes;
  world_.width = width;
  world_.height = height;
  world_.extent_hint = {0, 0, width, height};
  world_.pix_aspect_ratio = {1, 1};
}

uint8_t* World::pixel(int32_t x, int32_t y) const {
  // get and set both rely on this check, as they do none themselves.
  if (x < 0 || y < 0 || x >= world_.width || y >= world_.height) throw std::out_of_range("pixel outside the world");
  // Rows are stepped by rowbytes, not by width: with 4-byte pixels and 32-byte rows, pixel (2, 1)
  // lies at 32 + 8 = 40.
  return static_cast<uint8_t*>(world_.data) + static_cast<std::size_t>(y) * world_.rowbytes +
         static_cast<std::size_t>(x) * PF_BytesPerPixel(world_.pixel_format);
}

PF_PixelFloat World::get(int32_t x, int32_t y) const {
  const uint8_t* p = pixel(x, y);
  if (world_.pixel_format == PF_PixelFormat_ARGB128) {
    PF_PixelFloat f;
    // Copied out bytewise, so no float object is assumed to live in the byte buffer. The values
    // come back unscaled.
    std::memcpy(&f, p, sizeof f);
    return f;
  }
  if (world_.pixel_format == PF_PixelFormat_ARGB64) {
    PF_Pixel16 q;
    std::memcpy(&q, p, sizeof q);
    const float s = 1.0f / PF_MAX_CHAN16;
    return {q.alpha * s, q.red * s, q.green * s, q.blue * s};
  }
  const float s = 1.0f / PF_MAX_CHAN8;
  return {p[0] * s, p[1] * s, p[2] * s, p[3] * s};
}

void World::set(int32_t x, int32_t y, const PF_PixelFloat& f) {
  uint8_t* p = pixel(x, y);
  // Clamps first, then rounds to nearest: with a full value of 255, 0.5 becomes 127.5 and is
  // stored as 128.
  auto q = [](float v, int full) {
    return static_cast<long>(std::lround(std::clamp(v, 0.0f, 1.0f) * static_cast<float>(full)));
  };
  if (world_.pixel_format == PF_PixelFormat_ARGB128) {
    // Floats are stored as given, without the clamp, so values outside 0..1 survive in this depth.
    std::memcpy(p, &f, sizeof f);
  } else if (world_.pixel_format == PF_PixelFormat_ARGB64) {
    PF_Pixel16 v{static_cast<uint16_t>(q(f.alpha, PF_MAX_CHAN16)), static_cast<uint16_t>(q(f.red, PF_MAX_CHAN16)),
                 static_cast<uint16_t>(q(f.green, PF_MAX_CHAN16)), static_cast<uint16_t>(q(f.blue, PF_MAX_CHAN16))};
    std::memcpy(p, &v, sizeof v);
  } else {
    p[0] = static_cast<uint8_t>(q(f.alpha, PF_MAX_CHAN8));
    p[1] = static_cast<uint8_t>(q(f.red, PF_MAX_CHAN8));
    p[2] = static_cast<uint8_t>(q(f.green, PF_MAX_CHAN8));
    p[3] = static_cast<uint8_t>(q(f.blue, PF_MAX_CHAN8));
  }
}

void World::fill(const PF_PixelFloat& p) {
  // Goes through set for each pixel, so the row padding keeps its bytes.
  for (int32_t y = 0; y < world_.height; ++y)
    for (int32_t x = 0; x < world_.width; ++x) set(x, y, p);
}

}  // namespace aehost
