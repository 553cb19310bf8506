// One substep's parameters published to the grid: the compute-context frame begun, the commit,
// the NanoVDB playback override, the emitter lists with phantom collider boxes, box shapes and
// rigid motion, the parameter-description snapshot committed to the session's store and mapped.
// Stepping and the final substep of a render share it, so both see the same lists.
#pragma once

#include <cstdint>

#include "src/ae/engine/flow_params.h"
#include "src/ae/engine/flow_session.h"

namespace smoke {

struct MappedSubstep {
  FlowGridParamsSnapshot* snapshot = nullptr;
  FlowGridParamsDesc desc{};
};

// False when the description could not be mapped (nothing to unmap then).
bool beginSubstep(FlowSession& session, const FlowEngineParams& params, bool forceClear, double absoluteSimTime,
                  MappedSubstep& out);
void endSubstep(FlowSession& session, MappedSubstep& mapped);

// Absolute simulation time at the end of substep i of frame f: (i + n·f + 1)·dt.
double substepEndTime(const FlowEngineParams& params, int64_t frameIndex, int32_t substepIndex);
int substepCount(const FlowEngineParams& params);

// The phantom boxes around analytic colliders appended to `list` (which holds `count`); the new count.
uint32_t appendColliderPhantomBoxes(FlowSession& session, const FlowEngineParams& params,
                                    FlowEmitterBoxParams** list, uint32_t count);
// The rigid-motion records of the first `count` emitter blocks, set into the context.
void setEmitterRigidMotion(FlowContext* context, const FlowEngineParams& params, uint32_t count, float frameTime);
// Transports a NanoVDB volume unchanged: no combustion, damping, buoyancy, cooling or vorticity.
void applyVdbPlaybackOverride(FlowGridSimulateLayerParams& layer);

// The switch that makes the engine wait for the GPU after each phase to time it.
bool perfSplitEnabled();

}  // namespace smoke
