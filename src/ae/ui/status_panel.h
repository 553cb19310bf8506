// The status panel at the top of the effect controls: header picture, replay progress or the
// update banner, gauges of snapshot memory, video memory and blocks, and the GPU's name.
#pragma once

#include <string>

#include "platform/ae/api/drawbot.h"
#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/api/pf_effect.h"

namespace smoke {

enum class MemKind { Ram = 0, Vram = 1 };

struct Tier {
  DRAWBOT_ColorRGBA rowBackground;
  DRAWBOT_ColorRGBA barTrack;
  DRAWBOT_ColorRGBA accent;
  DRAWBOT_ColorRGBA text;
};

Tier tierFor(unsigned long long bytes, MemKind kind);
DRAWBOT_ColorRGBA interpolatedBarFill(unsigned long long bytes, MemKind kind);
// The bar colour rule for a fraction f in 0..1 with its amber point g.
DRAWBOT_ColorRGBA barFill(double fraction, double amberPoint);
std::string formatBytes(unsigned long long bytes);

// The update button of the last panel draw (zero when none), tested by the click routing.
extern DRAWBOT_RectF32 s_updateButtonRect;

// The panel's own version, compared with the update source's latest.
inline constexpr const char* kPanelVersion = "0.5.1";

}  // namespace smoke

PF_Err drawCuiPanel(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* extra);
