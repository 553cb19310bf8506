// Wire-frame handles of the emitters, colliders and forces over the composition viewer, and
// the move and radius drags of the first emitter.
#pragma once

#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/api/pf_effect.h"

// The draw event of the composition window.
PF_Err drawGizmos(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);

namespace smoke {

// Drag modes carried in continue_refcon[0].
enum GizmoDrag : int32_t { kGizmoDragNone = 0, kGizmoDragMove = 1, kGizmoDragRadius = 2 };

PF_Err gizmoClick(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);
PF_Err gizmoDrag(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);

// Every event of the composition window: draws, clicks and drags reach the gizmos, others 0.
PF_Err gizmoEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_EventExtra* extra);

}  // namespace smoke
