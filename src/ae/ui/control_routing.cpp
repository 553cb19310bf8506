// Which control index routes to a gradient editor or a preview, and the routing itself.
#include "src/ae/ui/control_routing.h"

#include "src/ae/params/params_indices.h"
#include "src/ae/ui/gradient_editor.h"
#include "src/ae/ui/previews.h"

namespace smoke {

namespace {

// Sends an effect-controls event to the handler that owns its row, judged by the parameter index
// alone. Gradient editors are matched first and get every event type, while previews are
// considered only for draws: first the fixed table, then the per-slot force previews. An empty
// optional tells the caller that no handler here took the event, which differs from a handler that
// ran and returned no error.
bool isSmokeGradient(int index) {
  for (int k = 0; k < 4; ++k)
    if (index == emitterParam(k, EmitterField::SmokeGradient)) return true;
  return false;
}

using Preview = PF_Err (*)(PF_InData*, PF_OutData*, PF_ParamDef**, PF_EventExtra*);

// A null result is not an error: it lets the router go on to the force previews.
Preview previewOf(int index) {
  switch (index) {
    case kParamTurbPreview: return &drawNoisePreview;
    case kParamMotionFieldPreview: return &drawMotionFieldTurb;
    case kParamDetailTurbPreview: return &drawDetailTurb;
    case kParamMaskPreview: return &drawNoiseMaskPreview;
    case kParamDivergencePreview: return &drawPressureDivergence;
    case kParamFirePalettePreview: return &drawFireGradient;
    case kParamWindChaosPreview: return &drawWindChaos;
    default: return nullptr;
  }
}

}  // namespace

std::optional<PF_Err> routeControlEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                                        PF_EventExtra* extra) {
  const int index = extra->effect_win.index;
  if (isSmokeGradient(index)) return smokeGradEditorEvent(in_data, out_data, params, extra);
  if (index == kParamFireGradient) return fireGradEditorEvent(in_data, out_data, params, extra);
  // This must stay below the gradient editors, which would otherwise lose their non-draw events.
  if (extra->e_type != PF_Event_DRAW) return std::nullopt;
  if (Preview p = previewOf(index)) return p(in_data, out_data, params, extra);
  // A negative value means the index is no force preview; slot 0 is valid, hence the >= 0 test.
  if (const int force = forcePreviewSlot(index); force >= 0)
    return drawForcePreview(in_data, out_data, params, extra, force);
  return std::nullopt;
}

}  // namespace smoke
