// The simulation grid as its users see it: creation sizes, the per-layer simulate record, the
// readback records, the render data records and the grid's function table FlowGridInterface.
//
// FlowGetGridInterface() returns the grid over a recording context (every call complete on the
// backend when it returns); FlowGetGridInterfaceNoOpt() the inner grid that records into a
// context it is given. Both tables have the same 14 operations.
#pragma once

#include "solver/ops/FlowAdvectionParams.h"
#include "solver/ops/FlowOp.h"
#include "solver/ops/FlowPressureParams.h"
#include "solver/ops/FlowSummaryParams.h"
#include "solver/ops/FlowVorticityParams.h"
#include "solver/params/FlowGridParams.h"
#include "solver/runtime/FlowContextOpt.h"
#include "solver/sparse/FlowSparseNanoVdbExport.h"

struct FlowGrid; // opaque handle of either grid

struct FlowGridDesc
{
    FlowUint maxLocations;           // block capacity of the main sparse grid
    FlowUint maxLocationsIsosurface; // block capacity of the isosurface sparse grid
};

// One simulation layer and level (levelCount > 1 stands for level .. level + levelCount - 1).
struct FlowGridSimulateLayerParams
{
    FlowUint64 luid;
    int layer;
    int level;
    int levelCount;
    float densityCellSize;
    float levelCellSizeMultiplier;
    FlowBool32 autoCellSize;
    FlowBool32 enableSmallBlocks;
    FlowBool32 enableLowPrecisionVelocity;
    FlowBool32 enableLowPrecisionDensity;
    FlowBool32 enableLowPrecisionRescale;
    FlowBool32 enableHighPrecisionVelocity;
    FlowBool32 enableHighPrecisionDensity;
    FlowBool32 forceClear;
    FlowBool32 forceDisableEmitters;
    FlowBool32 forceDisableCoreSimulation;
    FlowBool32 clearOnRescale;
    FlowBool32 simulateWhenPaused;
    FlowUint blockMinLifetime;
    float stepsPerSecond;
    float timeScale;
    FlowUint maxStepsPerSimulate;
    FlowBool32 physicsCollisionEnabled;
    FlowBool32 physicsConvexCollision;
    FlowBool32 enableVariableTimeStep;
    FlowBool32 interpolateTimeSteps;
    FlowUint velocitySubSteps;
    FlowAdvectionCombustionParams advection;
    FlowVorticityParams vorticity;
    FlowPressureParams pressure;
    FlowSummaryAllocateParams summaryAllocate;
    FlowSparseNanoVdbExportParams nanoVdbExport;
};
// The parameter store recognises the record by this size and reads layer, level and levelCount.
FLOW_GRID_ASSERT_RECORD_SIZE(FlowGridSimulateLayerParams);
FLOW_GRID_ASSERT_LAYER_FIELDS(FlowGridSimulateLayerParams);
FLOW_GRID_ASSERT_LEVEL_COUNT_FIELD(FlowGridSimulateLayerParams);

// clang-format off
inline constexpr FlowGridSimulateLayerParams FlowGridSimulateLayerParams_default = {
    0u, 0, 0, 1,                                // luid, layer, level, levelCount
    0.5f, 0.5f,                                 // densityCellSize, levelCellSizeMultiplier
    0u, 0u, 0u, 0u, 0u, 0u, 0u,                 // autoCellSize .. enableHighPrecisionDensity
    0u, 0u, 0u, 0u, 0u,                         // forceClear .. simulateWhenPaused
    4u, 60.f, 1.f, 1u,                          // blockMinLifetime, stepsPerSecond, timeScale, maxStepsPerSimulate
    0u, 1u, 0u, 0u, 1u,                         // physics flags, time-step flags, velocitySubSteps
    FlowAdvectionCombustionParams_default,
    FlowVorticityParams_default,
    FlowPressureParams_default,
    FlowSummaryAllocateParams_default,
    FlowSparseNanoVdbExportParams_default};
// clang-format on

// One readback channel the host wants; gridParamsName names the parameter store it is
// published into.
struct FlowGridReadbackParams
{
    const char* gridParamsName;
    FlowBool32 enableGridRenderDataNanoVdb;
    FlowBool32 onlyLatest;
    FlowUint readbackRingBufferCount;
    FlowUint interopRingBufferCount;
};
static_assert(sizeof(FlowGridReadbackParams) == 24);

inline constexpr FlowGridReadbackParams FlowGridReadbackParams_default = {"flowReadback", 0u, 0u, 0u, 0u};

// Published every simulated frame through each readback channel's store.
struct FlowGridReadbackData
{
    FlowUint numLocations;
    FlowUint maxLocations;
    FlowUint64 lastGlobalFrameCompleted;
    double lastAbsoluteSimTimeCompleted;
};

FLOW_REFLECT_DECLARE(FlowGridSimulateLayerParams);
FLOW_REFLECT_DECLARE(FlowGridReadbackParams);
FLOW_REFLECT_DECLARE(FlowGridReadbackData);

// One NanoVDB readback offered to a renderer (104 bytes): the frame it completed in, then per
// channel (temperature, fuel, burn, smoke, velocity, divergence) its u32 array and byte size.
struct FlowGridRenderDataNanoVdbReadback
{
    FlowUint64 globalFrameCompleted;
    const FlowUint* temperatureNanoVdbReadback;
    FlowUint64 temperatureNanoVdbReadbackSize;
    const FlowUint* fuelNanoVdbReadback;
    FlowUint64 fuelNanoVdbReadbackSize;
    const FlowUint* burnNanoVdbReadback;
    FlowUint64 burnNanoVdbReadbackSize;
    const FlowUint* smokeNanoVdbReadback;
    FlowUint64 smokeNanoVdbReadbackSize;
    const FlowUint* velocityNanoVdbReadback;
    FlowUint64 velocityNanoVdbReadbackSize;
    const FlowUint* divergenceNanoVdbReadback;
    FlowUint64 divergenceNanoVdbReadbackSize;
};
static_assert(sizeof(FlowGridRenderDataNanoVdbReadback) == 104);

struct FlowGridRenderDataNanoVdb
{
    FlowBufferTransient* temperatureNanoVdb;
    FlowBufferTransient* fuelNanoVdb;
    FlowBufferTransient* burnNanoVdb;
    FlowBufferTransient* smokeNanoVdb;
    FlowBufferTransient* velocityNanoVdb;
    FlowBufferTransient* divergenceNanoVdb;
    const FlowGridRenderDataNanoVdbReadback* readbacks;
    FlowUint64 readbackCount;
};

// Everything a renderer needs to draw the last simulated state; transients of the call's frame.
struct FlowGridRenderData
{
    FlowBufferTransient* sparseBuffer;
    FlowTextureTransient* densityTexture;
    FlowTextureTransient* velocityTexture;
    FlowTextureTransient* colormap;
    FlowSparseParams sparseParams;
    FlowGridRenderDataNanoVdb nanoVdb;
};

struct FlowGridIsosurfaceData
{
    FlowBufferTransient* sparseBuffer;
    FlowTextureTransient* densityTexture;
    FlowSparseParams sparseParams;
};

struct FlowGridInterface
{
    const FlowReflectDataType* interfaceReflectDataType;

    FlowGrid* (*createGrid)(FlowContextInterface* contextInterface, FlowContext* context, FlowOpList* opList,
                            FlowExtOpList* extOpList, const FlowGridDesc* desc);
    void (*destroyGrid)(FlowContext* context, FlowGrid* grid);
    void (*resetGrid)(FlowContext* context, FlowGrid* grid, const FlowGridDesc* desc);
    void (*simulate)(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc,
                     FlowUint globalForceClear);
    void (*offscreen)(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc);
    void (*getRenderData)(FlowContext* context, FlowGrid* grid, FlowGridRenderData* renderData);
    void (*render)(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc,
                   const FlowFloat4x4* view, const FlowFloat4x4* projection, const FlowFloat4x4* projectionJittered,
                   FlowUint width, FlowUint height, FlowUint sceneDepthWidth, FlowUint sceneDepthHeight,
                   float compositeColorScale, FlowTextureTransient* sceneDepthIn, FlowFormat sceneColorFormat,
                   FlowTextureTransient* sceneColorIn, FlowTextureTransient** pSceneColorOut);
    void (*updateIsosurface)(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc);
    void (*getIsosurfaceData)(FlowContext* context, FlowGrid* grid, FlowGridIsosurfaceData* isosurfaceData);
    void (*renderIsosurface)(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc,
                             const FlowFloat4x4* view, const FlowFloat4x4* projection,
                             const FlowFloat4x4* projectionJittered, FlowUint width, FlowUint height,
                             FlowUint sceneDepthWidth, FlowUint sceneDepthHeight, float compositeColorScale,
                             FlowTextureTransient* sceneDepthIn, FlowFormat sceneColorFormat,
                             FlowTextureTransient* sceneColorIn, FlowTextureTransient** pSceneColorOut);
    void (*copyTexture)(FlowContext* context, FlowGrid* grid, FlowUint width, FlowUint height, FlowFormat format,
                        FlowTextureTransient* texture, FlowTextureTransient** pTextureOut);
    FlowUint (*getActiveBlockCount)(FlowGrid* grid);
    FlowUint (*getActiveBlockCountIsosurface)(FlowGrid* grid);
    void (*setResourceMinLifetime)(FlowContext* context, FlowGrid* grid, FlowUint64 minLifetime);
};

FLOW_REFLECT_DECLARE(FlowGridInterface);

FlowGridInterface* FlowGetGridInterface();
FlowGridInterface* FlowGetGridInterfaceNoOpt();

// The level of the sparse grid at which velocity, coarse density and coarse voxel weights live;
// stored as min(value, 3), read at the next frame. Process-wide and unsynchronised: do not set it
// while a frame runs.
void FlowGrid_setVelocityLevelIdx(FlowUint value);
FlowUint FlowGrid_getVelocityLevelIdx();

// Accessors of the grid over a recording context; each accepts a null grid.
void FlowGridOpt_getBackend(FlowGrid* grid, FlowGrid** pGrid, FlowContext** pContext);
void FlowGridOpt_flush(FlowGrid* grid);
FlowContextOpt* FlowGridOpt_getContextOpt(FlowGrid* grid);
void FlowGridOpt_getRawBackend(FlowGrid* grid, FlowContextInterface** pContextInterface, FlowContext** pContext);
