// The preview images beside the noise, mask, pressure, force, wind and fire parameters, drawn
// on every draw event of their controls from the parameter values the event carries. A preview
// that animates keeps the host redrawing for a short while after the user's last edit.
#pragma once

#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/api/pf_effect.h"

namespace smoke {

PF_Err drawNoisePreview(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);
PF_Err drawMotionFieldTurb(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);
PF_Err drawDetailTurb(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);
PF_Err drawNoiseMaskPreview(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);
PF_Err drawPressureDivergence(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);
PF_Err drawForcePreview(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra,
                        int force);
PF_Err drawWindChaos(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);
PF_Err drawFireGradient(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);

// The force slot whose preview control `index` is (589 + 21 k, k in 0..7), else -1.
int forcePreviewSlot(int index);

}  // namespace smoke
