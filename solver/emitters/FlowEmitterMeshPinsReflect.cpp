// Reflection records of the mesh emitter pins. The feedback travels as an opaque 8-byte value
// (the grid copies it by name without opening it).
#include "solver/emitters/FlowEmitterMeshPins.h"

namespace
{
// Hint sets are single-bit flags joined with |, so the two sets below also carry the plain pin
// bit. This one marks the fields that have no further hint: the emitter arrays, collision layers,
// isPostPressure, locations and feedback.
constexpr FlowUint kPin = eFlowReflectHint_pin;
// Used for the context pair, deltaTime and baseBlockDimBits.
constexpr FlowUint kGlobal = eFlowReflectHint_pin | eFlowReflectHint_pinGlobal;
// The value pin carries this in both the input and the output record. valueTemp has it on the
// input side only, as the output record has no such field.
constexpr FlowUint kInPlace = eFlowReflectHint_pin | eFlowReflectHint_pinInPlace;
} // namespace

// Each block defines this name for its own record and undefines it at the end; without the #undef
// the next block would redefine the macro with a different body.
#define FLOW_REFLECT_TYPE FlowEmitterMeshPinsIn
// Entries must spell the struct's member names exactly, counts included, because the grid converts
// its views by field name: renaming velocityParamCount means changing the struct, this entry and
// the grid's view together. The nullptr at the end means that the pins have no default instance.
FLOW_REFLECT_BEGIN(FlowEmitterMeshPinsIn)
FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, kGlobal, nullptr)
FLOW_REFLECT_POINTER(FlowContext, context, kGlobal, nullptr)
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterMeshParams, velocityParams, velocityParamCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterMeshParams, densityParams, densityParamCount, kPin, nullptr)
FLOW_REFLECT_ARRAY(int, physicsCollisionLayers, physicsCollisionLayerCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, valueTemp, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isPostPressure, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowEmitterMeshFeedback, feedback, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterMeshPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterMeshPinsOut
FLOW_REFLECT_BEGIN(FlowEmitterMeshPinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_END(FlowEmitterMeshPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterMeshAllocatePinsIn
FLOW_REFLECT_BEGIN(FlowEmitterMeshAllocatePinsIn)
FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, kGlobal, nullptr)
FLOW_REFLECT_POINTER(FlowContext, context, kGlobal, nullptr)
FLOW_REFLECT_VALUE(FlowSparseParams, sparseParams, kPin, nullptr)
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterMeshParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_ARRAY(int, physicsCollisionLayers, physicsCollisionLayerCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint3, baseBlockDimBits, kGlobal, nullptr)
FLOW_REFLECT_END(FlowEmitterMeshAllocatePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterMeshAllocatePinsOut
FLOW_REFLECT_BEGIN(FlowEmitterMeshAllocatePinsOut)
FLOW_REFLECT_ARRAY(FlowInt4, locations, locationCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowEmitterMeshFeedback, feedback, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterMeshAllocatePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE
