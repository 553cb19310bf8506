// The warning plate: failures the user must see, drawn into the output frame with a built-in
// 5 x 7 bitmap font. Works on the host's 8-bit, 16-bit and float ARGB worlds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ae/api/pf_pixels.h"

struct WarningPlateRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

namespace kq::ae {
using Pix8 = PF_Pixel8;
using Pix16 = PF_Pixel16;
using Pix32 = PF_PixelFloat;
}  // namespace kq::ae

// Where the plate stands in a frame of the given size.
WarningPlateRect warningPlateRect(int32_t width, int32_t height);

// The text of a plate as it is drawn: the lines prepared (capitals, unknown characters as
// spaces, empty lines dropped), the glyph scale, and the width the lines are centred in. Lines
// too wide for the part of the plate the frame shows are wrapped at spaces.
struct WarningTextLayout {
  std::vector<std::string> lines;
  int32_t scale = 0;
  int32_t usableWidth = 0;
};
WarningTextLayout warningTextLayout(const WarningPlateRect& plate, int32_t frameWidth,
                                    const std::vector<std::string>& lines);

// The 5 x 7 glyph of a character (seven row bytes, bit 4 leftmost); null for a blank.
const uint8_t* glyph5x7(char c);

// Darkens the frame, draws the plate and writes the lines; any format other than 'argb', 'ae16'
// and 'ae32', a null world or one without pixels leaves the frame as it is.
void applyWarningOverlay(PF_EffectWorld* world, PF_PixelFormat format, const std::vector<std::string>& lines);

template <class Pix>
void drawGlyph5x7Typed(PF_EffectWorld* world, char c, int32_t left, int32_t top, int32_t scale, const Pix& colour);
template <class Pix>
void drawWarningTextTyped(PF_EffectWorld* world, const WarningPlateRect& plate, const std::vector<std::string>& lines,
                          const Pix& text, const Pix& shadow);
