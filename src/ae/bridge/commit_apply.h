// Bringing a closed viewer's commit back into the host: automatically on the next draw of the
// launching instance's controls (through the stream interface, a draw may not change values),
// or by the instance's "Open Realtime Editor" button (straight into the command's parameters).
#pragma once

#include <string>

#include "platform/ae/api/pf_effect.h"
#include "platform/ae/api/suite_handler.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

// Every draw event: applies the armed session's binary commit when the drawing instance owns
// the session, deletes the file and disarms the session. Returns the parameters set.
int pollAndAutoApplyCommit(PF_InData* in_data);

// The stream writes of one whole committed record.
int applyCommittedNativeAEGP(AEGP_SuiteHandler& suites, int pluginId, AEGP_EffectRefH effect,
                             const SmokeParams& committed, const SmokeParams& current);

// The button path: a binary commit (or a legacy text commit) written into the parameter array
// of the current command, change flags set. Returns the parameters applied; 0 for a file that
// cannot be read.
int applyCommittedParams(PF_InData* in_data, PF_ParamDef** params, const std::string& commitPath);
// The record's values alone, as applyCommittedParams writes them (tests).
int applyCommittedRecord(PF_InData* in_data, PF_ParamDef** params, const SmokeParams& committed);

// A gradient parameter from stops in the record's order (red, green, blue, position); 1 when
// it changed.
int commitGradArb(PF_InData* in_data, PF_ParamDef** params, int paramIndex, int stopCount, const float stops[][4]);

}  // namespace smoke
