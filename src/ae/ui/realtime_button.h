// The "Open Realtime Editor" button: brings a waiting commit of this instance's viewer back, or
// launches a new viewer with the shot (parameters, camera, lights, keyframes and meshes).
#pragma once

#include "platform/ae/api/pf_effect.h"

namespace velmoran {

void openRealtimeEditor(PF_InData* in_data, PF_ParamDef* params[]);

}  // namespace velmoran
