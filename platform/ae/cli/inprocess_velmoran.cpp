/*
 * Makes the effect usable without loading a library: velmoranInProcess gives the host a module
 * whose entry is a function linked into this program. That entry sends parameter set-up to
 * AddParams and arbitrary-parameter callbacks to the path handler, and answers every other command
 * with success. readVelmoranRecord bypasses the entry and runs the effect's own reader on the
 * instance's PF_InData.
 */
#include "platform/ae/cli/inprocess_velmoran.h"

#include "platform/ae/host/host.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_fetch.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/params/params_setup.h"

namespace aehost {

namespace {

PF_Err arbitraryCallback(PF_InData* in, PF_OutData* out, PF_ArbParamsExtra* extra) {
  if (!extra) return PF_Err_NONE;
  const auto tag = reinterpret_cast<uintptr_t>(extra->refconPV);
  // The gradient values' callbacks belong to the effect-controls code, not linked here yet.
  if (tag == smoke::kFireGradArbRefcon || tag == smoke::kSmokeGradArbRefcon) return PF_Err_INVALID_CALLBACK;
  return smoke::vdbHandlePathArbitrary(in, out, extra);
}

PF_Err entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* /*params*/[], PF_LayerDef* /*output*/,
             void* extra) {
  try {
    switch (cmd) {
      case PF_Cmd_PARAMS_SETUP: {
        PF_Err err = smoke::AddParams(in);
        // The count is set only once AddParams has succeeded; on failure its error is returned and
        // num_params stays as it was.
        if (err == PF_Err_NONE) out->num_params = smoke::kParamCount;
        return err;
      }
      case PF_Cmd_ARBITRARY_CALLBACK: return arbitraryCallback(in, out, static_cast<PF_ArbParamsExtra*>(extra));
      default: return PF_Err_NONE;
    }
  } catch (...) {
    // Exceptions stop here and become an error code, so none leaves through the entry's function
    // pointer.
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

}  // namespace

EffectModule velmoranInProcess() {
  EffectModule m;
  m.name = "Velmoran";
  m.matchName = "QuorbaltVelmoran";
  m.category = "Quorbalt";
  m.entry = &entry;
  return m;
}

smoke::SmokeParams readVelmoranRecord(EffectInstance& fx, int32_t time, PF_RationalScale downsampleX,
                                      PF_RationalScale downsampleY) {
  PF_InData in = fx.inData(time, fx.host().comp.timeStep);
  in.downsample_x = downsampleX;
  in.downsample_y = downsampleY;
  return smoke::FetchAtTime(&in, time, in.time_step);
}

}  // namespace aehost
