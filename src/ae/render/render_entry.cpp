#include "src/ae/render/render_entry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/ae/api/suite_handler.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/plugin/global.h"
#include "src/ae/render/warning_plate.h"

namespace {

void unionInto(PF_LRect& into, const PF_LRect& r) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (into.right <= into.left || into.bottom <= into.top) {
    into = r;
    return;
  }
  into.left = std::min(into.left, r.left);
  into.top = std::min(into.top, r.top);
  into.right = std::max(into.right, r.right);
  into.bottom = std::max(into.bottom, r.bottom);
}

[[noreturn]] void suiteMissing(PF_OutData* out) {
  if (out) {
    std::snprintf(out->return_msg, sizeof out->return_msg, "%s", "Not able to acquire AEFX Suite.");
    out->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  }
  throw std::runtime_error("Not able to acquire AEFX Suite.");
}

// Same size and row layout: the input's rows become the output's.
void copyInput(const PF_EffectWorld* input, PF_EffectWorld* output) {
  if (!input || !output || !input->data || !output->data) return;
  if (input->rowbytes != output->rowbytes || input->width != output->width || input->height != output->height) return;
  std::memcpy(output->data, input->data, static_cast<std::size_t>(output->rowbytes) * output->height);
}

}  // namespace

PF_Err PreRender(PF_InData* in, PF_OutData*, PF_PreRenderExtra* extra) {
  if (!in || !extra || !extra->input || !extra->output || !extra->cb || !extra->cb->checkout_layer)
    return PF_Err_BAD_CALLBACK_PARAM;
  PF_RenderRequest req = extra->input->output_request;
  req.preserve_rgb_of_zero_alpha = 1;
  PF_CheckoutResult result{};
  PF_Err err = extra->cb->checkout_layer(in->effect_ref, 0, 0, &req, in->current_time, in->time_step, in->time_scale,
                                         &result);
  if (err == PF_Err_NONE) {
    unionInto(extra->output->result_rect, result.result_rect);
    unionInto(extra->output->max_result_rect, result.max_result_rect);
  }
  // Declares the dependence on the previous frame.
  if (std::getenv("VELMORAN_WIDETIME") && in->time_step > 0 && in->time_step <= in->current_time) {
    PF_CheckoutResult previous{};
    extra->cb->checkout_layer(in->effect_ref, 0, 9000, &req, in->current_time - in->time_step, in->time_step,
                              in->time_scale, &previous);
  }
  // The camera, the parameters over frames 0..N and their hashes travel to render with the
  // frame-rendering work; render copes without them.
  return err;
}

PF_Err SmartRender(PF_InData* in, PF_OutData* out, PF_SmartRenderExtra* extra) {
  if (!in || !extra || !extra->cb) return PF_Err_BAD_CALLBACK_PARAM;
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  if (PF_Err err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input)) return err;
  if (PF_Err err = extra->cb->checkout_output(in->effect_ref, &output)) return err;
  if (in->inter.abort)
    if (PF_Err err = in->inter.abort(in->effect_ref)) return err;
  if (!output) return PF_Err_NONE;

  const Global& g = Global::get();
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  AEGP_SuiteHandler suites(in->pica_basicP);
  const PF_WorldSuite2* worlds = nullptr;
  try {
    worlds = suites.WorldSuite2();
  } catch (const AEGP_MissingSuiteError&) {
    suiteMissing(out);
  }
  if (PF_Err err = worlds->PF_GetPixelFormat(output, &format)) return err;

  if (!g.renderer || !g.initError.empty()) {
    copyInput(input, output);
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
