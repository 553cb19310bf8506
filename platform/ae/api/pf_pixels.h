// Pixels and worlds (images) in the host's three depths: 8-bit, 16-bit and 32-bit float, all
// with channels in the order alpha, red, green, blue.
#pragma once

#include "platform/ae/api/pf_basic.h"

struct PF_Pixel {
  uint8_t alpha;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};
using PF_Pixel8 = PF_Pixel;

struct PF_Pixel16 {
  uint16_t alpha;
  uint16_t red;
  uint16_t green;
  uint16_t blue;
};

struct PF_PixelFloat {
  float alpha;
  float red;
  float green;
  float blue;
};
using PF_Pixel32 = PF_PixelFloat;

static_assert(sizeof(PF_Pixel) == 4 && sizeof(PF_Pixel16) == 8 && sizeof(PF_PixelFloat) == 16);

constexpr int PF_MAX_CHAN8 = 255;
constexpr int PF_MAX_CHAN16 = 32768;  // full scale of the 16-bit depth

// Pixel formats are the host's four-character codes.
using PF_PixelFormat = uint32_t;
constexpr PF_PixelFormat PF_PixelFormat_ARGB32 = PF_FourCC('a', 'r', 'g', 'b');
constexpr PF_PixelFormat PF_PixelFormat_ARGB64 = PF_FourCC('a', 'e', '1', '6');
constexpr PF_PixelFormat PF_PixelFormat_ARGB128 = PF_FourCC('a', 'e', '3', '2');
constexpr PF_PixelFormat PF_PixelFormat_INVALID = 0;

enum : int32_t {
  PF_WorldFlag_DEEP = 1 << 0,      // 16 bits per channel
  PF_WorldFlag_FLOAT = 1 << 1,     // 32-bit float channels
  PF_WorldFlag_WRITEABLE = 1 << 2,
};

// What a layer parameter holds when the host selects no layer, or the effect's own layer.
enum : int32_t {
  PF_LayerDefault_NONE = 0,
  PF_LayerDefault_MYSELF = -1,
};

// One image. `data` points at the first row; rows are `rowbytes` apart.
struct PF_EffectWorld {
  int32_t world_flags;
  PF_PixelFormat pixel_format;
  void* data;
  int32_t rowbytes;
  int32_t width;
  int32_t height;
  PF_LRect extent_hint;
  PF_RationalScale pix_aspect_ratio;
  int32_t dephault;  // layer parameters: PF_LayerDefault_NONE or _MYSELF
};
using PF_LayerDef = PF_EffectWorld;

constexpr int PF_BytesPerPixel(PF_PixelFormat format) {
  return format == PF_PixelFormat_ARGB128 ? 16 : format == PF_PixelFormat_ARGB64 ? 8
       : format == PF_PixelFormat_ARGB32 ? 4 : 0;
}
