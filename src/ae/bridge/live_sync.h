// Live parameter sync with a running native viewer: every parameter change of the instance that
// launched it is pushed to the viewer's parameter file, and edits the viewer saves to its live
// file are pulled back from the idle hook through the host's stream interface. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "platform/ae/api/suite_handler.h"
#include "src/ae/bridge/row_values.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

// Called on every user parameter change, after the change's own write-backs. Only the session's
// own instance is pushed; at most one file per 100 ms, a change inside that window is kept and
// written by the idle hook once the window has passed.
// `params`, when given, is the change command's array: values the reaction wrote back into it
// (flagged changed, not yet stored by the host) are pushed as written.
void pushAeParamsToViewer(PF_InData* in_data, PF_ParamDef** params = nullptr);
// The trailing push of a change the throttle held back (idle hook).
void pushPendingParamsToViewer();

// Applies a rested live file of the session to its instance; returns the values set.
int pollAndApplyLive();

// The viewer's `next` applied over `baseline` (the rule of viewerEditBaseline): every row whose
// value puts back what the host had before its own later edit given to the viewer (the viewer's
// value before that edit, or the host's) is said at warning level with the parameter and both
// values, on every way a viewer's values come back. Parameters in `left` were not written.
void sayHostEditsPutBack(const SmokeParams& next, const SmokeParams& baseline, const ViewerHistory& history,
                         const RowContext& ctx, const std::vector<int>& left);

// Why the session's instance was not found: its composition is not in front; the instances on
// its layer cannot be told apart; or the instance (or its layer) is gone, while the instances
// that remain say which they are.
enum class ArmedEffectMiss { None, NotInFront, InstanceUnknown, InstanceGone };

// The session's effect instance, when its composition is the host's foreground item; the
// caller disposes of the reference. Null otherwise. Of several instances on the layer, the one
// that launched the viewer, which each instance is asked through its general command; when
// they cannot be told apart, none.
AEGP_EffectRefH resolveArmedEffect(AEGP_SuiteHandler& suites, int pluginId, ArmedEffectMiss* miss = nullptr);

// Whether the instance whose key is `effectKey` is among this effect's instances on `layer`:
// gone when every instance there says which it is and none is that one; unknown when one does
// not answer.
enum class InstancePresence { Present, Gone, Unknown };
InstancePresence instanceOnLayer(AEGP_SuiteHandler& suites, int pluginId, AEGP_LayerH layer, uint64_t effectKey);

// Forgets the throttle, rest and log timing (tests).
void resetLiveSyncForTest();

}  // namespace smoke
