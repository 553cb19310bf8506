// Pins of the mesh emit and mesh allocate operators, and the feedback record through which the
// allocate operator hands each emitter its block range. The grid fills its own views and
// converts them into these records by field name.
#pragma once

#include "solver/emitters/FlowEmitterMeshParams.h"
#include "solver/ops/FlowOp.h"

struct FlowEmitterMeshFeedback
{
    void* userdata; // the allocate operator
    void (*notifyUpdate)(void* userdata);
    // Half-open block range of the emitter's blocks (w of min is the packed layer id); all zeros
    // for an emitter the operator does not know.
    void (*getLocationRange)(void* userdata, FlowUint64 luid, FlowInt4* min, FlowInt4* max);
};

struct FlowEmitterMeshPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    const FlowEmitterMeshParams* const* velocityParams;
    FlowUint64 velocityParamCount;
    const FlowEmitterMeshParams* const* densityParams;
    FlowUint64 densityParamCount;
    const int* physicsCollisionLayers;
    FlowUint64 physicsCollisionLayerCount;
    FlowSparseTexture value;
    FlowSparseTexture valueTemp; // its texture may be null
    FlowBool32 isPostPressure;
    const FlowEmitterMeshFeedback* feedback; // may be null
};

struct FlowEmitterMeshPinsOut
{
    FlowSparseTexture value;
};

struct FlowEmitterMeshAllocatePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowSparseParams sparseParams;
    float deltaTime;
    const FlowEmitterMeshParams* const* params;
    FlowUint64 paramCount;
    const int* physicsCollisionLayers;
    FlowUint64 physicsCollisionLayerCount;
    FlowUint3 baseBlockDimBits;
};

// Owned by the operator; valid until its next execute.
struct FlowEmitterMeshAllocatePinsOut
{
    const FlowInt4* locations;
    FlowUint64 locationCount;
    const FlowEmitterMeshFeedback* feedback;
};

FLOW_REFLECT_DECLARE(FlowEmitterMeshPinsIn);
FLOW_REFLECT_DECLARE(FlowEmitterMeshPinsOut);
FLOW_REFLECT_DECLARE(FlowEmitterMeshAllocatePinsIn);
FLOW_REFLECT_DECLARE(FlowEmitterMeshAllocatePinsOut);

FlowOpInterface* FlowOp_EmitterMesh_getOpInterface();
FlowOpInterface* FlowOp_EmitterMeshAllocate_getOpInterface();
