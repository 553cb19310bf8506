// Reflection records of the sparse grid's table, layout views and NanoVDB export records.
#include "solver/sparse/FlowSparse.h"
#include "solver/sparse/FlowSparseNanoVdbExport.h"

// Describes the sparse grid's function table and its parameter, texture and export structs as
// field lists, so that generic code can handle them by field name. Each block defines
// FLOW_REFLECT_TYPE, lists the fields between BEGIN and END, and undefines the macro again,
// because the next block defines it with another type. FlowSparseTexture holds a FlowSparseParams
// by value, so the block for FlowSparseParams has to stay above it. Array entries name a pointer
// together with its count field, and the two must be kept paired. The three export structs hand
// END a default instance; the other blocks hand it null.
#define FLOW_REFLECT_TYPE FlowSparseInterface
// These entries name the table's function pointers, and each name must match a member of
// FlowSparseInterface. A function added to the struct but not listed here stays unknown to code
// that walks the record, so a change to the struct needs the same change in this list. The
// pointers are described by name alone: the record carries no signature, so it cannot reveal that
// a function's parameters have changed. The closing null means that the table has no default
// instance, so whoever creates one has to fill in the pointers.
FLOW_REFLECT_BEGIN(FlowSparseInterface)
FLOW_REFLECT_FUNCTION_POINTER(create, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(destroy, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(reset, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(updateLayers, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(testUpdateLocations, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(updateLocations, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(updateLayerDeltaTimes, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getParams, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getSimParams, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(addPasses, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(addPassesNanoVdb, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(addPassesNanoVdbComputeStats, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(addPassesMigrate, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getSparseBuffer, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(addPassesNanoVdbPruneLeaves, 0u, nullptr)
FLOW_REFLECT_END(FlowSparseInterface, nullptr)
#undef FLOW_REFLECT_TYPE

// Only the counts are reflected; the pointers travel in the leading byte copy.
#define FLOW_REFLECT_TYPE FlowSparseParams
FLOW_REFLECT_BEGIN(FlowSparseParams)
FLOW_REFLECT_VALUE(FlowUint, layerCount, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, levelCount, 0u, nullptr)
FLOW_REFLECT_END(FlowSparseParams, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowSparseSimParams
FLOW_REFLECT_BEGIN(FlowSparseSimParams)
FLOW_REFLECT_VALUE(FlowUint, layerCount, 0u, nullptr)
FLOW_REFLECT_END(FlowSparseSimParams, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowSparseTexture
FLOW_REFLECT_BEGIN(FlowSparseTexture)
FLOW_REFLECT_POINTER(FlowTextureTransient, textureTransient, 0u, nullptr)
FLOW_REFLECT_POINTER(FlowBufferTransient, sparseBuffer, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowSparseParams, sparseParams, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, levelIdx, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint, format, 0u, nullptr)
FLOW_REFLECT_END(FlowSparseTexture, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowSparseNanoVdbExportParams
FLOW_REFLECT_BEGIN(FlowSparseNanoVdbExportParams)
FLOW_REFLECT_VALUE(FlowBool32, enabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, statisticsEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, readbackEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, interopEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, temperatureEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, fuelEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, burnEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, smokeEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, velocityEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, divergenceEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, rgbaEnabled, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, enableLowPrecisionRgba, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, rgbEnabled, 0u, nullptr)
FLOW_REFLECT_END(FlowSparseNanoVdbExportParams, &FlowSparseNanoVdbExportParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowSparseNanoVdbExportReadback
FLOW_REFLECT_BEGIN(FlowSparseNanoVdbExportReadback)
FLOW_REFLECT_VALUE(FlowUint64, globalFrameCompleted, 0u, nullptr)
FLOW_REFLECT_VALUE(double, absoluteSimTimeCompleted, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowUint, temperatureNanoVdbReadback, temperatureNanoVdbReadbackCount, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowUint, fuelNanoVdbReadback, fuelNanoVdbReadbackCount, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowUint, burnNanoVdbReadback, burnNanoVdbReadbackCount, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowUint, smokeNanoVdbReadback, smokeNanoVdbReadbackCount, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowUint, velocityNanoVdbReadback, velocityNanoVdbReadbackCount, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowUint, divergenceNanoVdbReadback, divergenceNanoVdbReadbackCount, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowUint, rgbaNanoVdbReadback, rgbaNanoVdbReadbackCount, 0u, nullptr)
FLOW_REFLECT_ARRAY(FlowUint, rgbNanoVdbReadback, rgbNanoVdbReadbackCount, 0u, nullptr)
FLOW_REFLECT_END(FlowSparseNanoVdbExportReadback, &FlowSparseNanoVdbExportReadback_default)
#undef FLOW_REFLECT_TYPE

// The handles are opaque (element size 0): by-name copies move them in the leading byte copy.
#define FLOW_REFLECT_TYPE FlowSparseNanoVdbExportInterop
FLOW_REFLECT_BEGIN(FlowSparseNanoVdbExportInterop)
FLOW_REFLECT_VALUE(FlowUint64, globalFrameCompleted, 0u, nullptr)
FLOW_REFLECT_VALUE(double, absoluteSimTimeCompleted, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowInteropHandle, temperatureInteropHandle, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowInteropHandle, fuelInteropHandle, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowInteropHandle, burnInteropHandle, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowInteropHandle, smokeInteropHandle, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowInteropHandle, velocityInteropHandle, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowInteropHandle, divergenceInteropHandle, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowInteropHandle, rgbaInteropHandle, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowInteropHandle, rgbInteropHandle, 0u, nullptr)
FLOW_REFLECT_END(FlowSparseNanoVdbExportInterop, &FlowSparseNanoVdbExportInterop_default)
#undef FLOW_REFLECT_TYPE
