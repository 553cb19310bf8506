// Images the host owns in its three depths, seen by the effect as PF_EffectWorld records.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ae/api/pf_pixels.h"

namespace aehost {

class World {
 public:
  // Zero-filled (transparent black). Throws std::invalid_argument for an unknown format or a
  // size below 1.
  World(int32_t width, int32_t height, PF_PixelFormat format);

  PF_EffectWorld* effectWorld() { return &world_; }
  const PF_EffectWorld& view() const { return world_; }
  PF_PixelFormat format() const { return world_.pixel_format; }
  int32_t width() const { return world_.width; }
  int32_t height() const { return world_.height; }

  // Pixels as floats in 0..1 (alpha, red, green, blue) whatever the depth.
  PF_PixelFloat get(int32_t x, int32_t y) const;
  void set(int32_t x, int32_t y, const PF_PixelFloat& p);
  void fill(const PF_PixelFloat& p);

 private:
  uint8_t* pixel(int32_t x, int32_t y) const;
  std::vector<uint8_t> bytes_;
  PF_EffectWorld world_{};
};

}  // namespace aehost
