// Reflection records of the NanoVDB emitter and allocation pins: contextInterface, context and
// deltaTime are global pins, value and voxelWeight are written in place, the rest plain pins.
#include "solver/emitters/FlowEmitterNanoVdbPins.h"

namespace
{
// Plain pins carry this bit alone: the parameter arrays, isPostPressure, feedback and the
// streaming versions, and on the allocator side sparseSimParams and the locations output.
constexpr FlowUint kPin = eFlowReflectHint_pin;
// The hints are flags joined with OR, so a global pin still has the plain pin bit set and a test
// for that bit finds it too. Both input records mark the same three members this way; neither
// output record has a global pin.
constexpr FlowUint kGlobal = eFlowReflectHint_pin | eFlowReflectHint_pinGlobal;
// Used on input for value, voxelWeight and also coarseDensity. Only value and voxelWeight come
// back in FlowEmitterNanoVdbPinsOut, with the same hint, so keep the two sides alike;
// coarseDensity has no output entry.
constexpr FlowUint kInPlace = eFlowReflectHint_pin | eFlowReflectHint_pinInPlace;
} // namespace

// The entries between BEGIN and END name a member but not its struct, so the struct is given here
// and has to agree with the name passed to BEGIN and END. The #undef after each record is needed
// because a macro may not be redefined with a different body.
#define FLOW_REFLECT_TYPE FlowEmitterNanoVdbPinsIn
// An array entry covers two members: velocityParams brings velocityParamCount with it, so the
// count gets no entry of its own. Four streaming versions go in and three come out;
// streamingPointsVersion is input only.
FLOW_REFLECT_BEGIN(FlowEmitterNanoVdbPinsIn)
FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, kGlobal, nullptr)
FLOW_REFLECT_POINTER(FlowContext, context, kGlobal, nullptr)
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterNanoVdbParams, velocityParams, velocityParamCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterNanoVdbParams, densityParams, densityParamCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, coarseDensity, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isPostPressure, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowEmitterNanoVdbFeedback, feedback, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingFinishedVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingPointsVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingNanoVdbVersion, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterNanoVdbPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterNanoVdbPinsOut
FLOW_REFLECT_BEGIN(FlowEmitterNanoVdbPinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingFinishedVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingNanoVdbVersion, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterNanoVdbPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterNanoVdbAllocatePinsIn
FLOW_REFLECT_BEGIN(FlowEmitterNanoVdbAllocatePinsIn)
FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, kGlobal, nullptr)
FLOW_REFLECT_POINTER(FlowContext, context, kGlobal, nullptr)
FLOW_REFLECT_VALUE(FlowSparseSimParams, sparseSimParams, kPin, nullptr)
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowEmitterNanoVdbParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowVolumeParams, volumeParams, volumeParamCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowNanoVdbAssetParams, nanoVdbAssetParams, nanoVdbAssetParamCount, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterNanoVdbAllocatePinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowEmitterNanoVdbAllocatePinsOut
FLOW_REFLECT_BEGIN(FlowEmitterNanoVdbAllocatePinsOut)
FLOW_REFLECT_ARRAY(FlowInt4, locations, locationCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowEmitterNanoVdbFeedback, feedback, kPin, nullptr)
FLOW_REFLECT_END(FlowEmitterNanoVdbAllocatePinsOut, nullptr)
#undef FLOW_REFLECT_TYPE
