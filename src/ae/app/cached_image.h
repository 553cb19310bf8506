// A picture held in host memory for drawing: tightly packed 8-bit RGB rows, top row first.
#pragma once

#include <cstdint>

#include "platform/ae/api/pf_basic.h"

namespace velmoran {

struct DrawbotCachedImage {
  PF_Handle pixels = nullptr;  // width * height * 3 bytes; null when nothing is loaded
  int32_t channels = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelLayout = 0;  // 24-bit RGB
};

}  // namespace velmoran
