// The companion pieces the effect runs inside the host's general plug-in interface: the idle and
// command hooks global set-up registers, the companion entry that registers the render-queue
// monitor, and the monitor's callbacks. No exception leaves any of them: a host runs hooks
// outside every command, and an escaping exception would end it with the user's project.
#pragma once

#include <vector>

#include "platform/ae/api/aegp_types.h"
#include "platform/ae/api/suite_handler.h"

extern "C" {
A_Err VelmoranIdleHook(AEGP_GlobalRefcon plugin_refcon, AEGP_IdleRefcon refcon, int32_t* max_sleep);
A_Err VelmoranCommandHook(AEGP_GlobalRefcon plugin_refcon, AEGP_CommandRefcon refcon, AEGP_Command command,
                          AEGP_HookPriority priority, A_Boolean already_handled, A_Boolean* handled);
}

namespace velmoran {

// The companion entry, exported by the shared library as VelmoranAEGPMain: registers the
// render-queue monitor. 1 without a basic suite, else 0.
A_Err companionMain(const SPBasicSuite* basic, A_long major_version, A_long minor_version, AEGP_PluginID plugin_id,
                    AEGP_GlobalRefcon* global_refcon);

class EffectRefs;

// Appends this effect's instances in the composition and in the compositions its layers nest,
// each composition once, at most 32 levels deep.
void collectVelmoranEffectsInComp(AEGP_SuiteHandler& suites, AEGP_CompH comp, EffectRefs& effects,
                                  std::vector<AEGP_CompH>& visited, int depth);

// The monitor's callbacks, in the order they are registered.
const AEGP_RQM_FunctionBlock1& queueMonitorCallbacks();

// Whether an auto-bake runs now (tests).
bool autoBakeBusy();

}  // namespace velmoran
