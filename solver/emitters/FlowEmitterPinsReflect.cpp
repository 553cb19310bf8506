// Reflection records of the box, sphere and texture emitter pins: contextInterface, context and
// deltaTime are global pins, value and valueTemp are written in place, the rest plain pins.
#include "solver/emitters/FlowEmitterPins.h"

namespace
{
// Hint for members that are neither global nor written in place: the parameter arrays,
// physicsCollisionLayers, isPostPressure, sparseParams, the locations output and the sphere's
// velocity texture, which is only read.
constexpr FlowUint kPin = eFlowReflectHint_pin;
// Includes the pin bit, so code that looks for pins by that bit sees global pins as well. All six
// input records give this hint to contextInterface, context and deltaTime, and no output record
// uses it.
constexpr FlowUint kGlobal = eFlowReflectHint_pin | eFlowReflectHint_pinGlobal;
// On the emit inputs this marks value and valueTemp; on the emit outputs it marks value, the one
// texture that is handed back. A texture that an operator only reads should stay with kPin, as
// velocity does in the sphere record.
constexpr FlowUint kInPlace = eFlowReflectHint_pin | eFlowReflectHint_pinInPlace;
} // namespace

// The two leading entries shared by the six input records. The body is expanded where it is used,
// so it takes whatever FLOW_REFLECT_TYPE is defined at that point and can serve different structs.
// deltaTime is left out because the allocate records place sparseParams between context and
// deltaTime, and the tables follow the member order of the structs. Every line of the body except
// the last needs its trailing backslash, so an entry added at the end also needs one on the line
// before it.
#define FLOW_EMITTER_PINS_CONTEXT                                                                              \
    FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, kGlobal, nullptr)                             \
    FLOW_REFLECT_POINTER(FlowContext, context, kGlobal, nullptr)

// Names the struct for the entries below, which give only member names. It has to be set before
// BEGIN and the shared context macro, match the name given to BEGIN and END, and be undefined
// before the next record sets it to another struct. A block copied for a new record therefore
// needs the struct name changed in three places.
#define FLOW_REFLECT_TYPE FlowEmitterBoxPinsIn
// Members are matched with the grid's views by field name, so renaming one means changing the
// struct, this table and the grid's view together. The array entries name the pointer and its
// count as a pair, for example physicsCollisionLayers with physicsCollisionLayerCount.
// POINTER_ARRAY is used where the elements are themselves pointers to records, and ARRAY where
// they are plain values such as int or FlowInt4.
FLOW_REFLECT_BEGIN(FlowEmitterBoxPinsIn)
FLOW_EMITTER_PINS_CONTEXT
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterBoxParams, velocityParams, velocityParamCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterBoxParams, densityParams, densityParamCount, kPin, nullptr)
FLOW_REFLECT_ARRAY(int, physicsCollisionLayers, physicsCollisionLayerCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, valueTemp, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isPostPressure, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterBoxPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterBoxPinsOut
FLOW_REFLECT_BEGIN(FlowEmitterBoxPinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_END(FlowEmitterBoxPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterSpherePinsIn
FLOW_REFLECT_BEGIN(FlowEmitterSpherePinsIn)
FLOW_EMITTER_PINS_CONTEXT
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterSphereParams, velocityParams, velocityParamCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterSphereParams, densityParams, densityParamCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, valueTemp, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isPostPressure, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterSpherePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterSpherePinsOut
FLOW_REFLECT_BEGIN(FlowEmitterSpherePinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_END(FlowEmitterSpherePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterBoxAllocatePinsIn
FLOW_REFLECT_BEGIN(FlowEmitterBoxAllocatePinsIn)
FLOW_EMITTER_PINS_CONTEXT
FLOW_REFLECT_VALUE(FlowSparseParams, sparseParams, kPin, nullptr)
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterBoxParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_ARRAY(int, physicsCollisionLayers, physicsCollisionLayerCount, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterBoxAllocatePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterSphereAllocatePinsIn
FLOW_REFLECT_BEGIN(FlowEmitterSphereAllocatePinsIn)
FLOW_EMITTER_PINS_CONTEXT
FLOW_REFLECT_VALUE(FlowSparseParams, sparseParams, kPin, nullptr)
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterSphereParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterSphereAllocatePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterTexturePinsIn
FLOW_REFLECT_BEGIN(FlowEmitterTexturePinsIn)
FLOW_EMITTER_PINS_CONTEXT
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterTextureParams, velocityParams, velocityParamCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterTextureParams, densityParams, densityParamCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, valueTemp, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isPostPressure, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterTexturePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterTexturePinsOut
FLOW_REFLECT_BEGIN(FlowEmitterTexturePinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_END(FlowEmitterTexturePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterTextureAllocatePinsIn
FLOW_REFLECT_BEGIN(FlowEmitterTextureAllocatePinsIn)
FLOW_EMITTER_PINS_CONTEXT
FLOW_REFLECT_VALUE(FlowSparseParams, sparseParams, kPin, nullptr)
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterTextureParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterTextureAllocatePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

// Both allocators share one output layout; each table names it under its own type.
#define FLOW_REFLECT_TYPE FlowEmitterAllocatePinsOut
FLOW_REFLECT_BEGIN(FlowEmitterAllocatePinsOut)
FLOW_REFLECT_ARRAY(FlowInt4, locations, locationCount, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterAllocatePinsOut, nullptr)
FLOW_REFLECT_TWIN(FlowEmitterBoxAllocatePinsOut, FlowEmitterAllocatePinsOut, nullptr)
FLOW_REFLECT_TWIN(FlowEmitterSphereAllocatePinsOut, FlowEmitterAllocatePinsOut, nullptr)
FLOW_REFLECT_TWIN(FlowEmitterTextureAllocatePinsOut, FlowEmitterAllocatePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE
