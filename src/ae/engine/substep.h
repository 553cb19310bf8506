// One substep's parameters published to the grid: the compute-context frame begun, the commit,
// the NanoVDB playback override, the emitter lists with phantom collider boxes, box shapes and
// rigid motion, the parameter-description snapshot committed to the session's store and mapped.
// Stepping and the final substep of a render share it, so both see the same lists.
#pragma once

#include <array>
#include <cstdint>

#include "src/ae/engine/commit.h"
#include "src/ae/engine/flow_params.h"
#include "solver/emitters/FlowEmitterPointParams.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/engine/session_records.h"

namespace smoke {

// Every record list of one substep. The store keeps pointers, not copies, so the lists live here
// until the substep is unmapped.
struct SubstepLists {
  FlowEmitterBoxParams* boxes[8] = {};
  uint32_t boxCount = 0;
  FlowEmitterSphereParams* spheres[4] = {};
  uint32_t sphereCount = 0;
  std::array<void*, kMaxMeshRecords> meshes{};
  uint32_t meshCount = 0;
  FlowEmitterPointParams* points[4] = {};
  uint32_t pointCount = 0;
  std::array<void*, 4> vdbs{};
  uint32_t vdbCount = 0;
  void* layer[1] = {};
  void* offscreen[1] = {};
  void* render[1] = {};
  FlowGridParamsTypeSnapshot types[8] = {};
  FlowGridParamsDescSnapshot snapshot{};
};

struct MappedSubstep {
  SubstepLists lists;
  FlowGridParamsSnapshot* snapshot = nullptr;
  FlowGridParamsDesc desc{};
};

// False when the description could not be mapped (nothing to unmap then). `motion` is the share of
// the frame's emitter motion this substep sweeps.
bool beginSubstep(FlowSession& session, const FlowEngineParams& params, bool forceClear, double absoluteSimTime,
                  MotionSpan motion, MappedSubstep& out);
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
