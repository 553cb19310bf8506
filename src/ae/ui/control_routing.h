// The effect-controls rows with a handler of their own: the gradient editors (every event) and
// the preview images (draws). Everything else stays with the panel and its banner.
#pragma once

#include <optional>

#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/api/pf_effect.h"

namespace smoke {

// The handler's result when the event's parameter has one, else none.
std::optional<PF_Err> routeControlEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                                        PF_EventExtra* extra);

}  // namespace smoke
