// Pins of the box, sphere and texture emitter operators and their getters. The grid fills its own views
// and converts them into these records by field name.
#pragma once

#include "solver/emitters/FlowEmitterBoxParams.h"
#include "solver/emitters/FlowEmitterSphereParams.h"
#include "solver/emitters/FlowEmitterTextureParams.h"
#include "solver/ops/FlowOp.h"

// Velocity and density emitters arrive as two separate lists of the same record type, each with
// its own count.
struct FlowEmitterBoxPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    // A pointer to an array of record pointers, so the records themselves need not be contiguous;
    // velocityParamCount counts the pointers, not bytes.
    const FlowEmitterBoxParams* const* velocityParams;
    FlowUint64 velocityParamCount;
    const FlowEmitterBoxParams* const* densityParams;
    FlowUint64 densityParamCount;
    // Only the box pins have this list, here and in FlowEmitterBoxAllocatePinsIn; the sphere and
    // texture pins have no counterpart.
    const int* physicsCollisionLayers;
    FlowUint64 physicsCollisionLayerCount;
    FlowSparseTexture value;
    FlowSparseTexture valueTemp; // its texture may be null
    FlowBool32 isPostPressure;
};

// Hands back value alone. valueTemp is reflected as in place on input too, but has no output pin.
struct FlowEmitterBoxPinsOut
{
    FlowSparseTexture value;
};

struct FlowEmitterSpherePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    const FlowEmitterSphereParams* const* velocityParams;
    FlowUint64 velocityParamCount;
    const FlowEmitterSphereParams* const* densityParams;
    FlowUint64 densityParamCount;
    FlowSparseTexture value;
    FlowSparseTexture valueTemp;
    // Reflected as a plain pin, unlike value and valueTemp, so it is an input only. The number and
    // length of the trace steps come from numTraceSamples and traceDeltaTime in each sphere
    // record.
    FlowSparseTexture velocity; // read by the velocity back-trace
    FlowBool32 isPostPressure;
};

struct FlowEmitterSpherePinsOut
{
    FlowSparseTexture value;
};

// The same layout as the box pins without the collision layers; a pin added to one emitter is not
// picked up by the others.
struct FlowEmitterTexturePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    const FlowEmitterTextureParams* const* velocityParams;
    FlowUint64 velocityParamCount;
    const FlowEmitterTextureParams* const* densityParams;
    FlowUint64 densityParamCount;
    FlowSparseTexture value;
    FlowSparseTexture valueTemp;
    FlowBool32 isPostPressure;
};

struct FlowEmitterTexturePinsOut
{
    FlowSparseTexture value;
};

// Allocation takes one params list instead of the velocity and density pair, and no textures; its
// result is a list of locations.
struct FlowEmitterTextureAllocatePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    // Stands between context and deltaTime in all three allocate inputs, which is why the shared
    // context macro of the reflection tables stops before deltaTime.
    FlowSparseParams sparseParams;
    float deltaTime;
    const FlowEmitterTextureParams* const* params;
    FlowUint64 paramCount;
};

struct FlowEmitterBoxAllocatePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowSparseParams sparseParams;
    float deltaTime;
    const FlowEmitterBoxParams* const* params;
    FlowUint64 paramCount;
    const int* physicsCollisionLayers;
    FlowUint64 physicsCollisionLayerCount;
};

struct FlowEmitterSphereAllocatePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowSparseParams sparseParams;
    float deltaTime;
    const FlowEmitterSphereParams* const* params;
    FlowUint64 paramCount;
};

// Owned by the operator; valid until its next execute.
struct FlowEmitterAllocatePinsOut
{
    const FlowInt4* locations;
    FlowUint64 locationCount;
};
// These are aliases, not distinct types: a member added to the shared struct reaches all three
// allocators, and overloads or template specialisations on two of the names would collide.
typedef FlowEmitterAllocatePinsOut FlowEmitterBoxAllocatePinsOut;
typedef FlowEmitterAllocatePinsOut FlowEmitterSphereAllocatePinsOut;
typedef FlowEmitterAllocatePinsOut FlowEmitterTextureAllocatePinsOut;

FLOW_REFLECT_DECLARE(FlowEmitterBoxPinsIn);
FLOW_REFLECT_DECLARE(FlowEmitterBoxPinsOut);
FLOW_REFLECT_DECLARE(FlowEmitterSpherePinsIn);
FLOW_REFLECT_DECLARE(FlowEmitterSpherePinsOut);
FLOW_REFLECT_DECLARE(FlowEmitterBoxAllocatePinsIn);
// Declared under the alias name; its table is made as a twin of the FlowEmitterAllocatePinsOut
// record, as for the sphere and texture aliases.
FLOW_REFLECT_DECLARE(FlowEmitterBoxAllocatePinsOut);
FLOW_REFLECT_DECLARE(FlowEmitterSphereAllocatePinsIn);
FLOW_REFLECT_DECLARE(FlowEmitterSphereAllocatePinsOut);
FLOW_REFLECT_DECLARE(FlowEmitterTexturePinsIn);
FLOW_REFLECT_DECLARE(FlowEmitterTexturePinsOut);
FLOW_REFLECT_DECLARE(FlowEmitterTextureAllocatePinsIn);
FLOW_REFLECT_DECLARE(FlowEmitterTextureAllocatePinsOut);

// Each emitter has two operators, one that emits and one that allocates, each reached through its
// own getter and using its own pair of pin records.
FlowOpInterface* FlowOp_EmitterBox_getOpInterface();
FlowOpInterface* FlowOp_EmitterBoxAllocate_getOpInterface();
FlowOpInterface* FlowOp_EmitterSphere_getOpInterface();
FlowOpInterface* FlowOp_EmitterSphereAllocate_getOpInterface();
FlowOpInterface* FlowOp_EmitterTexture_getOpInterface();
FlowOpInterface* FlowOp_EmitterTextureAllocate_getOpInterface();
