// The command dispatch, the arbitrary-data callback, and the entry points that log any escaped
// exception with its command before answering the host with an error.
#include "src/ae/plugin/effect_main.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/ae/api/pf_smart.h"
#include "solver/runtime/EnvSwitch.h"
#include "src/ae/app/global.h"
#include "src/ae/bridge/realtime_session.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/frames/bake_run.h"
#include "src/ae/frames/render_entry.h"
#include "src/ae/params/arb_values.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/params/params_setup.h"
#include "src/ae/plugin/global_setup.h"
#include "src/ae/plugin/plugin_info.h"
#include "src/ae/ui/event_routing.h"
#include "src/ae/ui/gradient_value.h"
#include "src/ae/ui/param_reactions.h"
#include "src/ae/ui/visibility.h"

#ifndef VELMORAN_SUPPORT_URL
// Routes each host command to its handler and turns whatever a handler throws into an error code
// the host can take. effectMain is the outer guard around dispatch, which picks the handler by
// command number and casts the untyped extra pointer to the type that command carries.
// Arbitrary-data calls branch once more, on the tag stored with the parameter. COMPLETELY_GENERAL
// is the effect's private channel: the command hook sends a VlmrCommand through the host, and it
// comes back here to start the bake.
#define VELMORAN_SUPPORT_URL ""
#endif

namespace velmoran {

// The base flags are assigned before the optional bits are ORed in, so a repeated call gives the
// same result and nothing from the caller's old values survives. The two wide-time bits are set
// together or not at all.
void reportVersionAndFlags(uint32_t* version, int32_t* outFlags, int32_t* outFlags2) {
  *version = kVersion;
  *outFlags = kOutFlags;
  *outFlags2 = kOutFlags2;
  const bool stateValidity = stateValiditySwitch();
  if (envSet("VELMORAN_WIDETIME") || stateValidity) {
    *outFlags |= PF_OutFlag_WIDE_TIME_INPUT;
    *outFlags2 |= PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT;
    VELMORAN_LOG(info) << "[WIDETIME] AUTOMATIC_WIDE_TIME_INPUT enabled (experiment"
                       << (stateValidity ? " via VELMORAN_STATE_VALIDITY" : "") << ")";
  }
}

namespace {

PF_Err paramsSetup(PF_InData* in, PF_OutData* out) {
  if (PF_Err err = smoke::AddParams(in)) return err;
  out->num_params = smoke::kParamCount;
  PF_CustomUIInfo ui{};
  ui.events = PF_CustomEFlag_COMP | PF_CustomEFlag_LAYER | PF_CustomEFlag_EFFECT;
  // The parameters and their count are already in place here; a host without register_ui still
  // makes the whole command fail, since the event mask could not be delivered.
  if (!in->inter.register_ui) return PF_Err_INVALID_CALLBACK;
  return in->inter.register_ui(in->effect_ref, &ui);
}

// Values of arbitrary-data parameters, by the tag each parameter registered.
PF_Err arbitraryCallback(PF_InData* in, PF_OutData* out, PF_ArbParamsExtra* extra) {
  if (!extra) return PF_Err_NONE;
  // The refcon is an integer tag stored in a pointer, so it is compared and never dereferenced.
  const auto tag = reinterpret_cast<uintptr_t>(extra->refconPV);
  if (tag == smoke::kFireGradArbRefcon) return smoke::fireGradHandleArbitrary(in, out, nullptr, nullptr, extra);
  if (tag == smoke::kSmokeGradArbRefcon) return smoke::smokeGradHandleArbitrary(in, out, nullptr, nullptr, extra);
  // Each tag other than the two gradient ones ends here, so a new arbitrary parameter needs its
  // own test above this line.
  return smoke::vdbHandlePathArbitrary(in, out, extra);
}

void completelyGeneral(PF_InData* in, PF_OutData* out, void* extra) {
  // Instance queries arrive by the same command and get the first look at extra; a payload they
  // answer is never read as a bake request.
  if (!extra || smoke::answerInstanceQuery(in, extra)) return;
  VlmrCommand c;
  // Copied out because extra is untyped and promises no alignment; the sender must supply at least
  // sizeof(VlmrCommand) bytes. A payload with another code, or a value other than 1, is ignored,
  // and dispatch still answers PF_Err_NONE.
  std::memcpy(&c, extra, sizeof c);
  if (c.code != kVlmrCode || c.value != 1) return;
  VELMORAN_LOG(info) << "[AUTOBAKE] COMPLETELY_GENERAL -> runBake (proven path).";
  runBake(in, out);
}

PF_Err dispatch(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], void* extra) {
  switch (cmd) {
    case PF_Cmd_GLOBAL_SETUP:
      reportVersionAndFlags(&out->my_version, &out->out_flags, &out->out_flags2);
      GlobalSetup(in);
      return PF_Err_NONE;
    case PF_Cmd_GLOBAL_SETDOWN: GlobalSetdown(in); return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP: return paramsSetup(in, out);
    case PF_Cmd_USER_CHANGED_PARAM:
      if (extra) userChangedParam(in, out, params, static_cast<const PF_UserChangedParamExtra*>(extra));
      return PF_Err_NONE;
    case PF_Cmd_UPDATE_PARAMS_UI:
      noteParamChange();
      emitterShowHide(in, params);
      return PF_Err_NONE;
    case PF_Cmd_COMPLETELY_GENERAL: completelyGeneral(in, out, extra); return PF_Err_NONE;
    case PF_Cmd_ARBITRARY_CALLBACK: return arbitraryCallback(in, out, static_cast<PF_ArbParamsExtra*>(extra));
    case PF_Cmd_SMART_PRE_RENDER: return PreRender(in, out, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER: return SmartRender(in, out, static_cast<PF_SmartRenderExtra*>(extra));
    case PF_Cmd_EVENT: return smoke::HandleEvent(in, out, params, nullptr, static_cast<PF_EventExtra*>(extra));
    // Commands without a case count as success. A new one needs a case here, and one in
    // commandName if its log line is to carry a name.
    default: return PF_Err_NONE;
  }
}

const char* commandName(PF_Cmd cmd) {
  switch (cmd) {
    case PF_Cmd_GLOBAL_SETUP: return "GLOBAL_SETUP";
    case PF_Cmd_GLOBAL_SETDOWN: return "GLOBAL_SETDOWN";
    case PF_Cmd_PARAMS_SETUP: return "PARAMS_SETUP";
    case PF_Cmd_USER_CHANGED_PARAM: return "USER_CHANGED_PARAM";
    case PF_Cmd_UPDATE_PARAMS_UI: return "UPDATE_PARAMS_UI";
    case PF_Cmd_EVENT: return "EVENT";
    case PF_Cmd_COMPLETELY_GENERAL: return "COMPLETELY_GENERAL";
    case PF_Cmd_ARBITRARY_CALLBACK: return "ARBITRARY_CALLBACK";
    case PF_Cmd_SMART_PRE_RENDER: return "SMART_PRE_RENDER";
    case PF_Cmd_SMART_RENDER: return "SMART_RENDER";
    default: return "command";
  }
}

// The host only learns "internal error"; the log says which command failed and why. Logging
// must not throw out of the entry point, whatever state the failure left behind.
void logEscapedException(PF_Cmd cmd, const char* what) noexcept {
  // The function is noexcept, so a throw from the logger would end the process; the empty catch
  // drops the log line instead.
  try {
    VELMORAN_LOG(err) << "the effect's " << commandName(cmd) << " (" << static_cast<int>(cmd) << ") failed: "
                      << (what ? what : "an exception without a message") << "; the host was told of an internal error";
  } catch (...) {
  }
}

}  // namespace

}  // namespace velmoran

namespace velmoran {

PF_Err pluginDataEntry(void* plugin_ref, PF_RegisterCallback register_cb, const SPBasicSuite*, const char*,
                       const char*) {
  if (!register_cb) return PF_Err_BAD_CALLBACK_PARAM;
  return register_cb(plugin_ref, kPluginName, kMatchName, kCategory, kEntryPointName, kEffectKind, kApiVersion,
                     kApiSubversion, kRegistrationReserved, VELMORAN_SUPPORT_URL);
}

PF_Err effectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef*,
                  void* extra) {
  try {
    // Handler error codes pass through unchanged; only exceptions are replaced by
    // PF_Err_INTERNAL_STRUCT_DAMAGED.
    return dispatch(cmd, in_data, out_data, params, extra);
  } catch (const std::exception& e) {
    logEscapedException(cmd, e.what());
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  } catch (...) {
    logEscapedException(cmd, nullptr);
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

}  // namespace velmoran
