// The per-substep parameter commit: one frame's solver parameters turned into the session's
// layer and emitter records and the compute context's process-wide extension settings, for the
// substep that ends at absoluteSimTime.
#pragma once

#include "src/ae/engine/flow_params.h"
#include "src/ae/engine/flow_session.h"

namespace smoke {

void commitLayerParams(FlowSession& session, const FlowEngineParams& params, bool forceClear, double absoluteSimTime);

// The parts of the commit, in the order commitLayerParams runs them.
void commitPrimitiveEmitters(FlowSession& session, const FlowEngineParams& params, double t);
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
