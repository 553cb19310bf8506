// The pre-render flags, and the two diagnostics switched on by the environment: the order
// of requests and the samples of the host's own state.
#include "src/ae/frames/pre_render_state.h"

#include <pthread.h>

#include <cstdlib>
#include <sstream>

#include "platform/ae/api/suite_handler.h"
#include "solver/runtime/EnvSwitch.h"
#include "src/ae/app/global.h"
#include "src/ae/diagnostics/logger.h"
#include "src/helpers/suite_missing.h"

namespace velmoran {

// Holds process-wide pre-render state and answers whether the render queue is running. The flags
// are plain shared values, while the two diagnostics keep a history under their own locks and
// return the line they log. Callers ask enabled() first, since note and check do not test the
// switch themselves. queueRenderingNow trusts the flag below when it is set and otherwise asks the
// host.
std::atomic<bool> g_queueRendering{false};

namespace {

}  // namespace

PreRenderFlags& PreRenderFlags::Get() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together; the two diagnostics below do the same.
  static PreRenderFlags flags;
  return flags;
}

RequestOrder& RequestOrder::Get() {
  static RequestOrder order;
  return order;
}

bool RequestOrder::enabled() {
  // Read once and kept, so changing the environment later in the process has no effect.
  static const bool on = envSwitchOn("VELMORAN_ORDER_TRACK");
  return on;
}

std::string RequestOrder::note(int32_t frame) {
  // One lock covers the count, the thread set and the last frame, so a line describes a single
  // request even when several arrive at once.
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
  threads_.insert(static_cast<uint64_t>(pthread_self()));
  std::ostringstream line;
  line << "[ORDER] req #" << count_ << " f=" << frame;
  // Frame 8 after 12 is marked; a repeat of 8 is not. A negative last frame is not compared.
  if (lastFrame_ >= 0 && frame < lastFrame_) line << "  <<< BACKWARD jump";
  line << "  distinctThreads=" << threads_.size();
  lastFrame_ = frame;
  VELMORAN_LOG(info) << line.str();
  return line.str();
}

StateSamples& StateSamples::Get() {
  static StateSamples samples;
  return samples;
}

bool StateSamples::enabled() {
  static const bool on = stateValiditySwitch();
  return on;
}

std::string StateSamples::check(PF_InData* in, PF_OutData* out, int32_t frame, int32_t frameStep,
                                uint64_t simParamHash) {
  AEGP_SuiteHandler suites(in->pica_basicP);
  const PF_ParamUtilsSuite3* utils = nullptr;
  try {
    utils = suites.ParamUtilsSuite3();
  } catch (const AEGP_MissingSuiteError&) {
    failSuiteMissing(out);
  }
  const A_Time start{0, in->time_scale};
  // The state covers everything from time 0 to this frame: frame 24 at step 100 spans 2400 units,
  // and frame 0 has no length.
  const A_Time duration{frame * frameStep, in->time_scale};
  PF_State state{};
  std::ostringstream line;
  // On an error the function returns before touching the maps, so the earlier sample of this frame
  // stays for the next comparison.
  if (PF_Err err = utils->PF_GetCurrentState(in->effect_ref, PF_ParamIndex_CHECK_ALL_HONOR_EXCLUDE, &start, &duration,
                                             &state)) {
    line << "[STATEVAL] f=" << frame << "  PF_GetCurrentState err=" << err;
    VELMORAN_LOG(warn) << line.str();
    return line.str();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto stored = states_.find(frame);
  if (stored != states_.end()) {
    // Starts at 0, so if the comparison call writes nothing, the states count as different.
    A_Boolean same = 0;
    utils->PF_AreStatesIdentical(in->effect_ref, &stored->second, &state, &same);
    const bool hostSame = same != 0, ourSame = hashes_[frame] == simParamHash;
    line << "[STATEVAL] f=" << frame << "  AE-same=" << (hostSame ? 1 : 0) << "  ourHash-same=" << (ourSame ? 1 : 0);
    // The dangerous direction: the host sees a change that the hash does not. The other mismatch
    // means only needless recomputation.
    if (ourSame && !hostSame) line << "  <<< AE change our hash MISSED";
    if (hostSame && !ourSame) line << "  <<< our hash OVER-sensitive";
  } else {
    line << "[STATEVAL] f=" << frame << "  (first sample, stored)";
  }
  // Replaced after the comparison, so a frame is judged against its latest sample, not its first.
  // Both maps are written together, because a state found above is taken to have its hash.
  states_[frame] = state;
  hashes_[frame] = simParamHash;
  VELMORAN_LOG(info) << line.str();
  return line.str();
}

bool queueRenderingNow(PF_InData* in) {
  if (g_queueRendering.load()) return true;
  // Off the main thread the answer is false without asking the host, so there only the flag above
  // can report a queue render.
  if (!in || !in->pica_basicP || !onMainThread()) return false;
  try {
    AEGP_SuiteHandler suites(in->pica_basicP);
    A_long projects = 0;
    // A nonzero error code or no open project counts as not rendering; the queue is asked only
    // after this passes.
    if (suites.ProjSuite6()->AEGP_GetNumProjects(&projects) || projects < 1) return false;
    AEGP_RenderQueueState state = AEGP_RenderQueueState_STOPPED;
    if (suites.RenderQueueSuite1()->AEGP_GetRenderQueueState(&state)) return false;
    return state == AEGP_RenderQueueState_RENDERING;
  } catch (const AEGP_MissingSuiteError&) {
    return false;
  }
}

}  // namespace velmoran
