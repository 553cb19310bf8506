// Reflection records of the grid's parameter and readback records, its function table and its
// views of operator pins.
#include "solver/grid/GridInternal.h"

// Builds the tables that let generic code walk the grid's records field by field without knowing
// their C++ layout. A table is written as a block: FLOW_REFLECT_TYPE names the struct, the begin
// macro opens the list, the field entries follow, the end macro closes it with a default object or
// nullptr, and the name is undefined again. The first blocks cover layer parameters, readback
// records and the function table; the later ones cover operator inputs and outputs, whose fields
// carry pin hints. To run an operator, the grid passes tables of this kind beside pointers to the
// matching input and output records.
#define FLOW_REFLECT_TYPE FlowGridSimulateLayerParams
// An entry gives the field's type, its name, a hint and a last argument that is nullptr
// throughout. A field added to the struct needs an entry here too, otherwise code that walks the
// table does not see it; a renamed or retyped field has to change in both places. Only luid
// carries the identity hint, the others pass 0u. The parameter structs from advection to
// nanoVdbExport are held by value, so they are entered as values under their own type names. The
// defaults come from the object named at the end of the block, so a changed default belongs there
// and not in this list.
FLOW_REFLECT_BEGIN(FlowGridSimulateLayerParams)
FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(int, layer, 0u, nullptr)
FLOW_REFLECT_VALUE(int, level, 0u, nullptr)
FLOW_REFLECT_VALUE(int, levelCount, 0u, nullptr)
FLOW_REFLECT_VALUE(float, densityCellSize, 0u, nullptr)
FLOW_REFLECT_VALUE(float, levelCellSizeMultiplier, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, autoCellSize, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableSmallBlocks, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableLowPrecisionVelocity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableLowPrecisionDensity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableLowPrecisionRescale, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableHighPrecisionVelocity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableHighPrecisionDensity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, forceClear, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, forceDisableEmitters, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, forceDisableCoreSimulation, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, clearOnRescale, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, simulateWhenPaused, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, blockMinLifetime, 0u, nullptr)
FLOW_REFLECT_VALUE(float, stepsPerSecond, 0u, nullptr)
FLOW_REFLECT_VALUE(float, timeScale, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, maxStepsPerSimulate, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, physicsCollisionEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, physicsConvexCollision, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableVariableTimeStep, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, interpolateTimeSteps, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, velocitySubSteps, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowAdvectionCombustionParams, advection, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowVorticityParams, vorticity, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowPressureParams, pressure, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSummaryAllocateParams, summaryAllocate, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseNanoVdbExportParams, nanoVdbExport, 0u, nullptr)
FLOW_REFLECT_END(FlowGridSimulateLayerParams, &FlowGridSimulateLayerParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridReadbackParams
FLOW_REFLECT_BEGIN(FlowGridReadbackParams)
FLOW_REFLECT_POINTER(char, gridParamsName, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableGridRenderDataNanoVdb, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, onlyLatest, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, readbackRingBufferCount, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, interopRingBufferCount, 0u, nullptr)
FLOW_REFLECT_END(FlowGridReadbackParams, &FlowGridReadbackParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridReadbackData
FLOW_REFLECT_BEGIN(FlowGridReadbackData)
FLOW_REFLECT_VALUE(FlowUint, numLocations, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, maxLocations, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, lastGlobalFrameCompleted, 0u, nullptr)
FLOW_REFLECT_VALUE(double, lastAbsoluteSimTimeCompleted, 0u, nullptr)
FLOW_REFLECT_END(FlowGridReadbackData, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridInterface
FLOW_REFLECT_BEGIN(FlowGridInterface)
FLOW_REFLECT_FUNCTION_POINTER(createGrid, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(destroyGrid, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(resetGrid, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(simulate, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(offscreen, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getRenderData, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(render, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(updateIsosurface, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getIsosurfaceData, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(renderIsosurface, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(copyTexture, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getActiveBlockCount, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getActiveBlockCountIsosurface, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(setResourceMinLifetime, 0u, nullptr)
FLOW_REFLECT_END(FlowGridInterface, nullptr)
#undef FLOW_REFLECT_TYPE

// ---- pins views ----

namespace
{
// Marks a field as an operator pin without a further qualifier. The hint does not tell the
// direction; that follows from the record the field stands in. For example, density is an input in
// FlowGridPinsAdvectionDensityIn and a result in FlowGridPinsAdvectionDensityOut, with kPin in
// both. The constants are typed FlowUint because combining two flag enumerators with | gives an
// integer and not a value of the enum, and the unnamed namespace keeps these short names out of
// other translation units.
constexpr FlowUint kPin = eFlowReflectHint_pin;
// Keeps the pin bit and adds the global one, so a test for the pin bit alone also matches these
// fields. It stands on the context pair, deltaTime and baseBlockDimBits; parameter lists and
// textures use the other two constants. A field that recurs in several records should keep one
// hint: deltaTime is kGlobal in both advection inputs, the vorticity input and both emitter
// inputs. The test is not whether a field is a plain number, since absoluteSimTime and the ring
// buffer counts of the export input are ordinary pins.
constexpr FlowUint kGlobal = eFlowReflectHint_pin | eFlowReflectHint_pinGlobal;
// Adds the in-place bit to the pin bit and is used on FlowSparseTexture fields alone. Where such a
// texture is both taken and handed back, both records carry the hint: voxelWeight in the two
// advection pairs, value and voxelWeight in the emitter pair. Change the two sides together, or
// the records disagree about the same texture. Scratch-like fields such as densityTemp,
// velocityTemp and valueTemp have it on the input side without a matching output. Note that
// densityCoarse of the velocity advection is a plain pin, while coarseDensity of the vorticity and
// emitter inputs is in place.
constexpr FlowUint kInPlace = eFlowReflectHint_pin | eFlowReflectHint_pinInPlace;
} // namespace

// The pins records name the context interface as a pointer to the interface's record.
#define FLOW_GRID_PINS_CONTEXT                                                                                 \
    FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, kGlobal, nullptr)                             \
    FLOW_REFLECT_POINTER(FlowContext, context, kGlobal, nullptr)

// From here on the blocks describe operator pins, mostly as an In and an Out record. The input
// records start with FLOW_GRID_PINS_CONTEXT, which stands for two entries; the output records have
// no context. That macro can be defined once, ahead of the blocks, because the preprocessor
// expands the entries inside it at the place of use, where FLOW_REFLECT_TYPE already names the
// current record. This is also why the #undef at the end of a block matters: defining the name
// again with a different body while the old one still stands is an error in C++.
#define FLOW_REFLECT_TYPE FlowGridPinsAdvectionDensityIn
// Two kinds of list entry occur in the pins. FLOW_REFLECT_POINTER_ARRAY describes an array of
// pointers to records, as with params, while FLOW_REFLECT_ARRAY describes elements stored one
// after another, as with physicsCollisionLayers or locations. Mixing them up would make a reader
// take record bytes for addresses, or the reverse. Both name the count field as their third
// argument, so paramCount and its like get no value entry of their own. The emitter records give
// void as the element type for their main parameter lists, so the table does not tell what those
// pointers lead to.
FLOW_REFLECT_BEGIN(FlowGridPinsAdvectionDensityIn)
FLOW_GRID_PINS_CONTEXT
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowAdvectionCombustionParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityTemp, kInPlace, nullptr)
FLOW_REFLECT_END(FlowGridPinsAdvectionDensityIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsAdvectionDensityOut
FLOW_REFLECT_BEGIN(FlowGridPinsAdvectionDensityOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_END(FlowGridPinsAdvectionDensityOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsAdvectionVelocityIn
FLOW_REFLECT_BEGIN(FlowGridPinsAdvectionVelocityIn)
FLOW_GRID_PINS_CONTEXT
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowAdvectionCombustionParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocityTemp, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityCoarse, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsAdvectionVelocityIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsAdvectionVelocityOut
FLOW_REFLECT_BEGIN(FlowGridPinsAdvectionVelocityOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityCoarse, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsAdvectionVelocityOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsVorticityIn
FLOW_REFLECT_BEGIN(FlowGridPinsVorticityIn)
FLOW_GRID_PINS_CONTEXT
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowVorticityParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, coarseDensity, kInPlace, nullptr)
FLOW_REFLECT_END(FlowGridPinsVorticityIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsPressureIn
FLOW_REFLECT_BEGIN(FlowGridPinsPressureIn)
FLOW_GRID_PINS_CONTEXT
FLOW_REFLECT_POINTER_ARRAY(FlowPressureParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsPressureIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsVelocityOut
FLOW_REFLECT_BEGIN(FlowGridPinsVelocityOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsVelocityOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsSummaryIn
FLOW_REFLECT_BEGIN(FlowGridPinsSummaryIn)
FLOW_GRID_PINS_CONTEXT
FLOW_REFLECT_VALUE(FlowSummaryFeedback, feedback, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, densityCoarse, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowSummaryAllocateParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsSummaryIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsSummaryOut
FLOW_REFLECT_BEGIN(FlowGridPinsSummaryOut)
FLOW_REFLECT_VALUE(FlowUint, unused, 0u, nullptr)
FLOW_REFLECT_END(FlowGridPinsSummaryOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsSummaryAllocateIn
FLOW_REFLECT_BEGIN(FlowGridPinsSummaryAllocateIn)
FLOW_GRID_PINS_CONTEXT
FLOW_REFLECT_VALUE(FlowSparseSimParams, sparseSimParams, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowSummaryAllocateParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsSummaryAllocateIn, nullptr)
#undef FLOW_REFLECT_TYPE

// The feedback travels as an opaque 8-byte value; the conversion copies it by name explicitly.
#define FLOW_REFLECT_TYPE FlowGridPinsAllocateOut
FLOW_REFLECT_BEGIN(FlowGridPinsAllocateOut)
FLOW_REFLECT_VALUE(FlowSummaryFeedback, feedback, kPin, nullptr)
FLOW_REFLECT_ARRAY(FlowInt4, locations, locationCount, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsAllocateOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsEmitterAllocateIn
FLOW_REFLECT_BEGIN(FlowGridPinsEmitterAllocateIn)
FLOW_GRID_PINS_CONTEXT
FLOW_REFLECT_VALUE(FlowSparseParams, sparseParams, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseSimParams, sparseSimParams, kPin, nullptr)
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(void, params, paramCount, kPin, nullptr)
FLOW_REFLECT_ARRAY(int, physicsCollisionLayers, physicsCollisionLayerCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowPointsParams, pointsParams, pointsParamCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint3, baseBlockDimBits, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowVolumeParams, volumeParams, volumeParamCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowNanoVdbAssetParams, nanoVdbAssetParams, nanoVdbAssetParamCount, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsEmitterAllocateIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsEmitterIn
FLOW_REFLECT_BEGIN(FlowGridPinsEmitterIn)
FLOW_GRID_PINS_CONTEXT
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(void, velocityParams, velocityParamCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(void, densityParams, densityParamCount, kPin, nullptr)
FLOW_REFLECT_ARRAY(int, physicsCollisionLayers, physicsCollisionLayerCount, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowPointsParams, pointsParams, pointsParamCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, valueTemp, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, coarseDensity, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isPostPressure, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowEmitterPointFeedback, feedback, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingFinishedVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingPointsVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingNanoVdbVersion, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsEmitterIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsEmitterOut
FLOW_REFLECT_BEGIN(FlowGridPinsEmitterOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, value, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, voxelWeight, kInPlace, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingFinishedVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingPointsVersion, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, streamingNanoVdbVersion, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsEmitterOut, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsNanoVdbExportIn
FLOW_REFLECT_BEGIN(FlowGridPinsNanoVdbExportIn)
FLOW_GRID_PINS_CONTEXT
FLOW_REFLECT_POINTER(FlowSparseInterface, sparseInterface, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowSparse, sparse, kPin, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowSparseNanoVdbExportParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_VALUE(double, absoluteSimTime, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint, readbackRingBufferCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowUint, interopRingBufferCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, density, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsNanoVdbExportIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowGridPinsNanoVdbExportOut
FLOW_REFLECT_BEGIN(FlowGridPinsNanoVdbExportOut)
FLOW_REFLECT_POINTER(FlowBufferTransient, temperatureNanoVdb, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowBufferTransient, fuelNanoVdb, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowBufferTransient, burnNanoVdb, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowBufferTransient, smokeNanoVdb, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowBufferTransient, velocityNanoVdb, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowBufferTransient, divergenceNanoVdb, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowBufferTransient, rgbaNanoVdb, kPin, nullptr)
FLOW_REFLECT_POINTER(FlowBufferTransient, rgbNanoVdb, kPin, nullptr)
FLOW_REFLECT_ARRAY(FlowSparseNanoVdbExportReadback, readbacks, readbackCount, kPin, nullptr)
FLOW_REFLECT_ARRAY(FlowSparseNanoVdbExportInterop, interops, interopCount, kPin, nullptr)
FLOW_REFLECT_VALUE(double, absoluteSimTimeCompleted, kPin, nullptr)
FLOW_REFLECT_END(FlowGridPinsNanoVdbExportOut, nullptr)
#undef FLOW_REFLECT_TYPE
