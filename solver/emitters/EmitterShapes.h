// Box instance expansion and sphere frames, shared by each shape's emit and allocate operators
// (internal to solver/emitters).
#pragma once

#include "solver/emitters/EmitterCommon.h"
#include "solver/emitters/FlowEmitterBoxParams.h"
#include "solver/emitters/FlowEmitterSphereParams.h"

namespace FlowEmitters
{
// One box instance: its record and the layer number it emits into.
struct BoxInstance
{
    const FlowEmitterBoxParams* params;
    int layer;
};

// allLayers: one instance per layer of the layout; isPhysicsCollision: one per collision layer;
// else one with the record's layer. Null records are skipped.
void expandBoxInstances(const FlowEmitterBoxParams* const* list, FlowUint64 count, const FlowSparseParams& sparseParams,
                        const int* collisionLayers, FlowUint64 collisionLayerCount, FlowArray<BoxInstance>& out);

// The frame a sphere uses: the translation of its centre when radiusIsWorldSpace (position then
// 0), else localToWorld and position as stored.
struct SphereFrame
{
    FlowFloat4x4 frame;
    FlowFloat3 position;
};
SphereFrame sphereFrame(const FlowEmitterSphereParams& r);

// Where a sphere's sweep starts: its own frame moved back to previousPosition when the record
// says so, else the frame remembered from the last call (history entry `index`), else newFrame.
FlowFloat4x4 sphereOldFrame(const FlowEmitterSphereParams& r, const FlowFloat4x4& newFrame,
                            const FlowArray<FlowFloat4x4>& history, FlowUint64 index);

// Rotation of a (f < 0.5) or b, translation (fourth row) interpolated.
FlowFloat4x4 interpolateFrame(const FlowFloat4x4& a, const FlowFloat4x4& b, float f);
FlowUint sphereSubSteps(const FlowEmitterSphereParams& r);

// The sphere's cube (half-size radius, times allocationScale when asked, plus the surface bump
// amplitude) swept over the sub-steps from oldFrame to newFrame. False when not finite.
bool sphereFootprint(const FlowEmitterSphereParams& r, const FlowFloat4x4& oldFrame, const FlowFloat4x4& newFrame,
                     FlowFloat3 blockSize, bool scaleByAllocation, float bumpAmplitude, LocationBox* out);
} // namespace FlowEmitters
