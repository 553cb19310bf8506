// Which part of the custom UI answers an event: the status panel and its update banner in the
// effect controls, the gizmos of the composition window; previews and gradient editors join here.
#pragma once

#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/api/pf_effect.h"

namespace smoke {

PF_Err HandleEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                   PF_EventExtra* extra);

}  // namespace smoke
