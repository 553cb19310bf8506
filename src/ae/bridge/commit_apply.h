// Bringing a closed viewer's commit back into the host: automatically on the next draw of the
// launching instance's controls (through the stream interface, a draw may not change values),
// or by the instance's "Open Realtime Editor" button (straight into the command's parameters).
#pragma once

#include <string>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "platform/ae/api/suite_handler.h"
#include "src/ae/bridge/realtime_session.h"
#include "src/ae/bridge/row_values.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

// Every draw event: applies the armed session's binary commit when the drawing instance owns
// the session, deletes the file and disarms the session; and the binary commit of a viewer this
// instance launched before a later launch replaced it, with the same identity and token checks.
// Returns the parameters set.
int pollAndAutoApplyCommit(PF_InData* in_data);

// The stream writes of one whole committed record: what differs from `given`, the record the
// viewer was given (so a row it did not edit never undoes a host edit). Animated parameters are
// left to the keyframes.
// The parameters of edits left because they are animated go to `animated`.
int applyCommittedNativeAEGP(AEGP_SuiteHandler& suites, int pluginId, AEGP_EffectRefH effect,
                             const SmokeParams& committed, const SmokeParams& given, const RowContext& ctx = {},
                             std::vector<int>* animated = nullptr);

// Where a commit comes from: what its viewer was given and sent back, when the commit was
// written (0: unknown), the layer height of its launch (0: the call's) and the keyframes it was
// given.
struct CommitOrigin {
  ViewerHistory history;
  int64_t writtenNs = 0;
  RowContext ctx;
  GivenKeys keys;
};
CommitOrigin commitOrigin(const ViewerHistory& history, int32_t layerHeight, const std::string& path,
                          const GivenKeys& keys = {});

// The button path: a binary commit (or a legacy text commit) written into the parameter array
// of the current command, change flags set. Values are made safe as the stream writers make
// them; animated parameters change only through the commit's keyframes. Returns the parameters
// applied; 0 for a file that cannot be read or is refused. The armed session's commit.
int applyCommittedParams(PF_InData* in_data, PF_ParamDef** params, const std::string& commitPath);

// What the button made of a commit file's bytes: applied (with the parameters written), or
// refused because they are a damaged parameter file (the reason; such a file is never read as
// text). Rows the viewer of `origin` left as it was given them are not written; edits of
// animated parameters that no returned keyframes carry are left, and said once.
struct ButtonCommitOutcome {
  bool applied = false;
  int count = 0;
  std::string refusal;
  std::vector<int> animatedLeft;  // parameters whose edits were left because they are animated
};
ButtonCommitOutcome applyCommittedBytes(PF_InData* in_data, PF_ParamDef** params, const std::vector<uint8_t>& bytes,
                                        const CommitOrigin& origin);

// The record's values alone, as applyCommittedParams writes them. Rows equal to `given` (the
// record the viewer was given), when known, are left alone; derived rows are converted with
// `ctx` (the call's layer height when 0).
int applyCommittedRecord(PF_InData* in_data, PF_ParamDef** params, const SmokeParams& committed,
                         const SmokeParams* given = nullptr, const RowContext& ctx = {},
                         std::vector<int>* animated = nullptr);

// A legacy viewer's text commit written into the command's parameters: the keys it changed from
// the snapshot of `given` (every key found without it), the emitter keys to slot `slot`, each as
// the exact inverse of the snapshot's writer. An animated parameter is left (noted in
// `animated`), a value outside its parameter's range refused and logged. Returns the parameters
// written.
int applyTextCommitText(PF_InData* in_data, PF_ParamDef** params, const std::string& text, const SmokeParams* given,
                        int slot, std::vector<int>* animated = nullptr);

// One line naming the parameters whose edits a commit left because they are animated, those the
// commit's returned keyframes carry aside; nothing when there are none.
void sayAnimatedEditsLeft(const std::vector<int>& animated, const std::vector<uint8_t>& commitBytes);

// A gradient parameter from stops in the record's order (red, green, blue, position), checked
// and mended as the stream writers make a gradient; 1 when it changed.
int commitGradArb(PF_InData* in_data, PF_ParamDef** params, int paramIndex, int stopCount, const float stops[][4]);

}  // namespace smoke
