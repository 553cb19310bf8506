// Reflection records of the point emitter pins: contextInterface, context, deltaTime and
// baseBlockDimBits are global pins, the textures are written in place, the feedback is an
// opaque pointer value, the rest plain pins.
#include "solver/emitters/FlowEmitterPoint.h"

namespace
{
// Covers the parameter arrays, isPostPressure, feedback and the streaming versions, and in the
// allocate records sparseSimParams and locations.
constexpr FlowUint kPin = eFlowReflectHint_pin;
// Both input records use this for contextInterface, context and deltaTime; baseBlockDimBits has it
// too but exists only on the allocate input.
constexpr FlowUint kGlobal = eFlowReflectHint_pin | eFlowReflectHint_pinGlobal;
// Marks value, voxelWeight and coarseDensity on input, and value and voxelWeight again on output.
// coarseDensity is not handed back as a pin.
constexpr FlowUint kInPlace = eFlowReflectHint_pin | eFlowReflectHint_pinInPlace;
} // namespace

// Used by both input records and expanded under the FLOW_REFLECT_TYPE of each. deltaTime stays
// outside because the allocate input has sparseSimParams before it.
#define FLOW_POINT_PINS_CONTEXT                                                                                \
    FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, kGlobal, nullptr)                             \
    FLOW_REFLECT_POINTER(FlowContext, context, kGlobal, nullptr)

// Gives the member entries their struct, so it must name the same type as BEGIN and END and be
// undefined before the next record defines it anew.
#define FLOW_REFLECT_TYPE FlowEmitterPointPinsIn
// The table lists pointsParams although the emit operator does not read it, so the record still
// mirrors the whole struct. Of the streaming versions, streamingVersion, streamingFinishedVersion
// and streamingPointsVersion return through FlowEmitterPointPinsOut, while streamingNanoVdbVersion
// is input only. A new member needs an entry here as well as in the struct, since the grid's pins
// are converted by field name.
FLOW_REFLECT_BEGIN(FlowEmitterPointPinsIn)
FLOW_POINT_PINS_CONTEXT
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterPointParams, velocityParams, velocityParamCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterPointParams, densityParams, densityParamCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowPointsParams, pointsParams, pointsParamCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, coarseDensity, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isPostPressure, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowEmitterPointFeedback, feedback, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingFinishedVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingPointsVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingNanoVdbVersion, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterPointPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterPointPinsOut
FLOW_REFLECT_BEGIN(FlowEmitterPointPinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingFinishedVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingPointsVersion, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterPointPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterPointAllocatePinsIn
FLOW_REFLECT_BEGIN(FlowEmitterPointAllocatePinsIn)
FLOW_POINT_PINS_CONTEXT
FLOW_REFLECT_VALUE(FlowSparseSimParams, sparseSimParams, kPin, nullptr)
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterPointParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowPointsParams, pointsParams, pointsParamCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint3, baseBlockDimBits, kGlobal, nullptr)
FLOW_REFLECT_END(FlowEmitterPointAllocatePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterPointAllocatePinsOut
FLOW_REFLECT_BEGIN(FlowEmitterPointAllocatePinsOut)
FLOW_REFLECT_ARRAY(FlowInt4, locations, locationCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowEmitterPointFeedback, feedback, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterPointAllocatePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE
