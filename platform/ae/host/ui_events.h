// Custom-UI events as the host sends them: draws into the drawing surface (a PNG and the call
// log per draw), clicks, drags as a click followed by drag events, and cursor questions, for a
// control of the effect controls (laid out from its registered size) or the composition window.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/host/effect_instance.h"

namespace aehost {

struct UiTarget {
  PF_WindowType window = PF_Window_EFFECT;
  int param = 0;  // effect-controls window: the control's parameter index
};

struct UiEventOutcome {
  PF_Err err = PF_Err_NONE;
  int32_t outFlags = 0;
  PF_CursorType cursor = PF_Cursor_NONE;
  std::vector<nlohmann::json> calls;  // draws: every drawing call, in order
  int leakedObjects = 0;              // draws: objects the effect made and did not release
  std::vector<uint8_t> probe;         // draws: RGBA at the probe point, when asked
  int width = 0, height = 0;
  std::string failure;                // an exception out of the effect
};

// The frame of a control: its registered width and height from the origin (the composition's
// size for the composition window).
PF_Rect controlFrame(EffectInstance& fx, const UiTarget& target);

// A draw; writes the picture to `png` when given.
UiEventOutcome sendDraw(EffectInstance& fx, const UiTarget& target, double seconds, const std::string& png = "");
UiEventOutcome sendClick(EffectInstance& fx, const UiTarget& target, PF_Point at, int32_t modifiers, int clicks,
                         double seconds);
// A click at the first point, then drag events through the others while the effect asks for
// them; the last one carries the button's release.
std::vector<UiEventOutcome> sendDrag(EffectInstance& fx, const UiTarget& target, const std::vector<PF_Point>& points,
                                     int32_t modifiers, double seconds);
UiEventOutcome sendCursor(EffectInstance& fx, const UiTarget& target, PF_Point at, int32_t modifiers, double seconds);

// The same draw kept in memory, for probes of pixels in tests.
struct KeptDraw {
  UiEventOutcome outcome;
  std::vector<uint8_t> rgba;  // straight RGBA rows
};
KeptDraw drawAndKeep(EffectInstance& fx, const UiTarget& target, double seconds);

}  // namespace aehost
