// The gradient editors of the effect controls (the fire colour and each emitter's smoke
// colour): a ramp with a marker per stop. A click adds a stop or selects one and starts its
// drag, Alt-click removes one, a double click opens the host's colour dialog; a drag moves the
// stop between its neighbours or, pulled below the control, removes it.
#pragma once

#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/api/pf_effect.h"
#include "src/ae/params/arb_values.h"

namespace smoke {

PF_Err fireGradEditorEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);
// Works on the parameter whose index the event carries.
PF_Err smokeGradEditorEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);

// The editor's layout for a control whose frame starts at (x0, y0).
struct GradientEditorGeometry {
  float left, top, bottom;  // the ramp: 256 wide from left, top to bottom (26 high)
  explicit GradientEditorGeometry(const PF_Rect& frame)
      : left(static_cast<float>(frame.left) + 6.5f), top(static_cast<float>(frame.top) + 6.5f), bottom(top + 26) {}
  float stopX(float pos) const { return left + 256 * pos; }
  bool inRamp(float x, float y) const { return x >= left && x <= left + 256 && y >= top && y <= bottom; }
  // The stop whose marker the point hits (the nearest, the earlier on a tie), or -1.
  int hitStop(const FireGradientArb& g, float x, float y) const;
};

}  // namespace smoke
