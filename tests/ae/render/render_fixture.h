// Helpers of the renderer tests: counts in log text, textures filled from host memory and host
// worlds of each depth.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ae/api/pf_pixels.h"
#include "platform/webgpu/webgpu.h"
#include "src/ae/diagnostics/logger.h"
#include "tests/support/ae/texture_upload.h"

namespace rendertest {

inline size_t countOf(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A host world of the given depth, filled with a marker byte so untouched pixels show.
struct World {
  std::vector<unsigned char> bytes;
  PF_EffectWorld world{};
  World(int w, int h, int bytesPerPixel, unsigned char marker = 0x5A) : bytes(size_t(w) * h * bytesPerPixel, marker) {
    world.data = bytes.data();
    world.width = w;
    world.height = h;
    world.rowbytes = w * bytesPerPixel;
  }
  bool allBytes(unsigned char v) const {
    for (unsigned char b : bytes)
      if (b != v) return false;
    return true;
  }
};

}  // namespace rendertest
