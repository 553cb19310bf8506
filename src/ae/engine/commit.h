// The per-substep parameter commit: one frame's solver parameters turned into the session's
// layer and emitter records and the compute context's process-wide extension settings, for the
// substep that ends at absoluteSimTime.
#pragma once

#include "src/ae/engine/flow_params.h"
#include "src/ae/engine/flow_session.h"

namespace smoke {

// The share of a frame's emitter motion that one substep sweeps, from `from` to `to`: 0 is the
// emitter's pose one frame earlier, 1 its pose at the frame. The default stands at the frame's
// pose (the pre-roll, and frames stepped with another frame's parameters).
struct MotionSpan {
  float from = 1.0f;
  float to = 1.0f;
};
// Substep i of n sweeps from i / n to (i + 1) / n.
MotionSpan substepMotion(int substepIndex, int substepCount);

void commitLayerParams(FlowSession& session, const FlowEngineParams& params, bool forceClear, double absoluteSimTime,
                       MotionSpan motion);

// The parts of the commit, in the order commitLayerParams runs them.
void commitPrimitiveEmitters(FlowSession& session, const FlowEngineParams& params, double t, MotionSpan motion);
void commitPointEmitters(FlowSession& session, const FlowEngineParams& params, double absoluteSimTime);
void commitSimulateLayer(FlowSession& session, const FlowEngineParams& params, bool forceClear, double t);
void commitExtensionSettings(FlowSession& session, const FlowEngineParams& params, float simTime);

// Whether an emitter block's burst window is open at time t (seconds); always open without a burst.
bool burstOpen(const FlowEngineParams::Emitter& block, double t);
// The velocity level of the grid for the two cell sizes: 0 .. 3.
unsigned velocityLevelIndex(float densityCellSize, float velocityCellSize);
// A typed force's strength as the force pass reads it: clamped and scaled by type.
float typedForceStrength(int type, float strength);

// The environment gains, read once per process: unset or not positive gives the default.
float blastGain();
float pressureGain();
float pressureCoherentMax();

}  // namespace smoke
