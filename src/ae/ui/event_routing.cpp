// Routing a custom-UI event to its handler, after applying a commit a closed viewer left.
#include "src/ae/ui/event_routing.h"

#include <exception>

#include "src/ae/bridge/commit_apply.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/ui/control_routing.h"
#include "src/ae/ui/gizmos.h"
#include "src/ae/ui/status_panel.h"
#include "src/ae/ui/update_banner.h"

namespace smoke {

namespace {

// A commit left by a closed viewer comes back on the next draw in any window; a failure there
// is logged and the draw goes on.
void applyWaitingCommit(PF_InData* in_data) {
  try {
    pollAndAutoApplyCommit(in_data);
  } catch (const std::exception& e) {
    VELMORAN_LOG(err) << "[RealtimeSim] applying the viewer's commit failed: " << e.what();
  } catch (...) {
    VELMORAN_LOG(err) << "[RealtimeSim] applying the viewer's commit failed";
  }
}

}  // namespace

PF_Err HandleEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef*,
                   PF_EventExtra* extra) {
  if (!extra || !extra->contextH) return PF_Err_NONE;
  if (extra->e_type == PF_Event_DRAW) applyWaitingCommit(in_data);
  if (extra->contextH->w_type == PF_Window_COMP) return gizmoEvent(in_data, out_data, params, extra);
  if (extra->contextH->w_type != PF_Window_EFFECT) return PF_Err_NONE;
  if (const std::optional<PF_Err> routed = routeControlEvent(in_data, out_data, params, extra)) return *routed;
  if (extra->e_type == PF_Event_DO_CLICK) {
    if (extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
    const brennacott::ae::UpdateInfo info = brennacott::ae::updateInfo();
    if (brennacott::ae::handle_update_banner_click(s_updateButtonRect, extra->u.do_click.screen_point,
                                                   info.downloadUrl.c_str()))
      extra->evt_out_flags = PF_EO_HANDLED_EVENT;
    return PF_Err_NONE;
  }
  if (extra->e_type == PF_Event_DRAW) return drawCuiPanel(in_data, out_data, extra);
  return PF_Err_NONE;
}

}  // namespace smoke
