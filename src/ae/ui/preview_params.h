// What the previews read of the event's parameter array: numbers and colours by index, with
// the fallback a missing array or entry gets; and the animation clock and refresh requests.
#pragma once

#include <array>
#include <optional>

#include "platform/ae/api/pf_effect.h"

namespace smoke::preview {

struct ParamValues {
  PF_ParamDef** params;
  int count;
  // A slider, angle, popup or checkbox as a number; none when missing or of another kind.
  std::optional<double> number(int index) const;
  double number(int index, double fallback) const { return number(index).value_or(fallback); }
  std::optional<std::array<float, 3>> colour(int index) const;
  // An octave count: the value's whole part when it lies in 1..8, else `fallback`.
  int octaves(int index, int fallback) const;
};

// The handlers that keep their own animation start.
enum class Clock { Turbulence, MotionField, Detail, Mask, Pressure, Force, Wind, Count };

// Seconds since the handler's first draw in this process.
float elapsedSeconds(Clock clock);
// An animated preview is being drawn: it counts as a panel draw, and within 1.5 s of the last
// parameter change it asks for another refresh.
void noteAnimatedDraw();

}  // namespace smoke::preview
