/*
 * Answers the host's render call by checking out the input and output worlds, reading the output's
 * pixel format and drawing a warning into the output. With the renderer missing or an
 * initialisation error recorded, the warning goes over a copy of the input; otherwise it reports
 * that no live session exists. Both endings return PF_Err_NONE, so the failure shows in the
 * picture, not as an error code.
 */
#include "src/ae/render/render_entry.h"

#include <cstring>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/plugin/global.h"
#include "src/ae/render/warning_plate.h"
#include "src/helpers/suite_missing.h"

namespace {

// Same size and row layout: the input's rows become the output's.
void copyInput(const PF_EffectWorld* input, PF_EffectWorld* output) {
  if (!input || !output || !input->data || !output->data) return;
  // Equal row strides let one copy span all rows, padding included: 100 rows of 416 bytes move as
  // 41600. On any mismatch the output stays untouched.
  if (input->rowbytes != output->rowbytes || input->width != output->width || input->height != output->height) return;
  std::memcpy(output->data, input->data, static_cast<std::size_t>(output->rowbytes) * output->height);
}

}  // namespace

PF_Err SmartRender(PF_InData* in, PF_OutData* out, PF_SmartRenderExtra* extra) {
  if (!in || !extra || !extra->cb) return PF_Err_BAD_CALLBACK_PARAM;
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  if (PF_Err err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input)) return err;
  if (PF_Err err = extra->cb->checkout_output(in->effect_ref, &output)) return err;
  if (in->inter.abort)
    if (PF_Err err = in->inter.abort(in->effect_ref)) return err;
  // Without an output world there is nothing to draw into, which counts as success.
  if (!output) return PF_Err_NONE;

  const Global& g = Global::get();
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  AEGP_SuiteHandler suites(in->pica_basicP);
  const PF_WorldSuite2* worlds = nullptr;
  try {
    worlds = suites.WorldSuite2();
  } catch (const AEGP_MissingSuiteError&) {
    failSuiteMissing(out);
  }
  if (PF_Err err = worlds->PF_GetPixelFormat(output, &format)) return err;

  if (!g.renderer || !g.initError.empty()) {
    copyInput(input, output);
    // A null renderer with no recorded error text shows as UNKNOWN.
    const std::string text = g.initError.empty() ? "UNKNOWN" : g.initError;
    VELMORAN_LOG(err) << "Rendering warning overlay: " << text;
    applyWarningOverlay(output, format, {"Velmoran ERROR", "WEBGPU INIT FAILED", text});
    return PF_Err_NONE;
  }
  // The live session comes from the simulation engine, which joins the renderer with the
  // frame-rendering work; without it no session can be had.
  VELMORAN_LOG(err) << "[FS-LIVE] live session unavailable — cannot render";
  applyWarningOverlay(output, format, {"Velmoran ERROR", "FlowSession unavailable"});
  return PF_Err_NONE;
}
