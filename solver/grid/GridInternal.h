// The simulation grid's record and the helpers its operations share (internal to solver/grid).
#pragma once

#include "solver/grid/FlowGrid.h"
#include "solver/grid/GridPins.h"
#include "solver/render/FlowRenderParams.h"
#include "solver/runtime/FlowArray.h"

#include <cstddef>

// One texture kept across frames: a transient of the frame it was set in, else the persistent
// texture obtained through its acquisition.
struct FlowTextureVariable
{
    FlowContextInterface* contextInterface = nullptr;
    FlowTextureTransient* transientTexture = nullptr;
    FlowUint64 transientFrame = ~FlowUint64(0u);
    FlowFormat transientFormat = eFlowFormat_unknown;
    FlowTexture* texture = nullptr;
    FlowArray<FlowTextureAcquire*, 4u> acquires;
    FlowTextureDesc desc{};
};

struct FlowBufferVariable
{
    FlowContextInterface* contextInterface = nullptr;
    FlowBufferTransient* transientBuffer = nullptr;
    FlowUint64 transientFrame = ~FlowUint64(0u);
    FlowBuffer* buffer = nullptr;
    FlowArray<FlowBufferAcquire*, 4u> acquires;
};

void FlowTextureVariable_set(FlowContext* context, FlowTextureVariable* variable, FlowTextureTransient* transient,
                             FlowFormat format);
void FlowBufferVariable_set(FlowContext* context, FlowBufferVariable* variable, FlowBufferTransient* transient);
// The value for the current frame (null with format 0 when none).
FlowTextureTransient* FlowTextureVariable_get(FlowContext* context, FlowTextureVariable* variable,
                                              FlowFormat* pFormat);
FlowBufferTransient* FlowBufferVariable_get(FlowContext* context, FlowBufferVariable* variable);

namespace FlowGridSimple
{
// Operator slots in creation order.
enum GridOpSlot : FlowUint
{
    eOp_SparseNanoVdbExport = 0,
    eOp_AdvectionCombustionDensity,
    eOp_AdvectionCombustionVelocity,
    eOp_EmitterSphere,
    eOp_EmitterSphereAllocate,
    eOp_EmitterBox,
    eOp_EmitterBoxAllocate,
    eOp_EmitterPoint,
    eOp_EmitterPointAllocate,
    eOp_EmitterMesh,
    eOp_EmitterMeshAllocate,
    eOp_EmitterTexture,
    eOp_EmitterTextureAllocate,
    eOp_EmitterNanoVdb,
    eOp_EmitterNanoVdbAllocate,
    eOp_EllipsoidRaster,
    eOp_EllipsoidRasterAllocate,
    eOp_Pressure,
    eOp_Vorticity,
    eOp_Summary,
    eOp_SummaryAllocate,
    eOp_Shadow,
    eOp_DebugVolume,
    eOp_RayMarch,
    eOp_RayMarchUpdateColormap,
    eOp_RayMarchIsosurface,
    eOp_RayMarchCopyTexture,
    eOpCount
};
static_assert(eOpCount == 27);

extern const char* const kGridOpTypenames[eOpCount];

// One operator slot: the copied table, then the instance made for this grid. A slot whose
// list lacked the operator (or named another type) has every function and op null.
struct GridOp
{
    FlowOpInterface opInterface;
    FlowOp* op;
};

// The frame's working set, handed to every substep and updated by it.
struct SimulateStepResources
{
    FlowSparseTexture velocity;
    FlowSparseTexture density;
    FlowSparseTexture coarseDensity;
    FlowSparseTexture voxelWeightFine;
    FlowSparseTexture voxelWeightCoarse;
};

// One published frame of a readback channel and the objects its type snapshots point into.
struct GridNanoVdbReadback
{
    FlowSparseNanoVdbExportReadback readback;
    FlowArray<FlowUint> arrays[8];
};

struct GridReadbackTypeSnapshot
{
    FlowArray<void*> instances;
    FlowArrayPointer<GridNanoVdbReadback> nanoVdbReadbacks;
    FlowArrayPointer<FlowSparseNanoVdbExportInterop> interops;
    FlowArrayPointer<FlowGridReadbackData> readbackDatas;
};

void GridReadbackTypeSnapshot_reset(GridReadbackTypeSnapshot* typeSnapshot);

struct GridReadbackSnapshot
{
    FlowGridParamsDescSnapshot desc{};
    FlowArray<FlowGridParamsTypeSnapshot> typeSnapshots;
    FlowArrayPointer<GridReadbackTypeSnapshot> typeSnapshotObjects;
};

struct GridGridParamsReadback
{
    FlowArray<char> name; // NUL-terminated
    FlowGridParamsNamed* gridParamsNamed = nullptr;
    FlowArrayPointer<GridReadbackSnapshot> snapshots;
};

// Automatic cell-size search: (step, needed location count).
struct AutoCellSizeEntry
{
    FlowUint step;
    FlowUint locationCount;
};

struct Grid
{
    FlowGridDesc desc{};
    FlowContextInterface contextInterface{};
    FlowSparseInterface sparseInterface{};
    FlowSparse* sparse = nullptr;
    FlowSparse* sparseIsosurface = nullptr;
    GridOp ops[eOpCount]{};

    FlowTextureVariable velocity;
    FlowTextureVariable density;
    FlowTextureVariable densityInterpolated;
    FlowTextureVariable coarseDensity;
    FlowTextureVariable voxelWeightFine;
    FlowTextureVariable voxelWeightCoarse;
    FlowTextureVariable densityShadow;
    FlowTextureVariable colormap;
    FlowBufferVariable temperatureNanoVdb;
    FlowBufferVariable fuelNanoVdb;
    FlowBufferVariable burnNanoVdb;
    FlowBufferVariable smokeNanoVdb;
    FlowBufferVariable velocityNanoVdb;
    FlowBufferVariable divergenceNanoVdb;
    FlowGridRenderDataNanoVdb renderDataNanoVdb{};
    FlowArray<FlowGridRenderDataNanoVdbReadback> nanoVdbReadbacks;
    FlowTextureVariable densityIsosurface;
    FlowUint activeBlockCount = 0u;
    FlowUint activeBlockCountIsosurface = 0u;

    FlowArray<FlowGridSimulateLayerParams*> simulateLayers;
    FlowArrayPointer<FlowGridSimulateLayerParams> derivedLayerParams;
    FlowArray<int> simulateLayerSourceLevels;
    FlowArray<const void*> offscreenLayerParams;
    FlowArray<const void*> renderLayerParams;
    FlowArray<FlowSparseUpdateLayerParams> sparseUpdateLayerParams;
    FlowArray<const FlowSummaryAllocateParams*> summaryAllocateParams;
    FlowArray<const FlowSparseNanoVdbExportParams*> nanoVdbExportParams;
    FlowArray<const FlowAdvectionCombustionParams*> advectionParams;
    FlowArray<const FlowVorticityParams*> vorticityParams;
    FlowArray<const FlowPressureParams*> pressureParams;
    FlowArray<const void*> colormapParams;
    FlowArray<const void*> shadowParams;
    FlowArray<const void*> debugVolumeParams;
    FlowArray<const void*> rayMarchParams;
    // Drawing state (solver/render): the layer keys whose z the last offscreen's shadow wrote,
    // the render's adjusted ray-march records, and the isosurface layer lists.
    FlowArray<int> shadowedLayerKeys;
    FlowArray<FlowRayMarchParams> rayMarchParamsLocal;
    FlowArray<const FlowGridIsosurfaceLayerParams*> isosurfaceLayerParams;
    FlowArray<const void*> ellipsoidRasterParams;
    FlowArray<const void*> rayMarchIsosurfaceParams;
    FlowArray<int> physicsCollisionLayers;
    FlowArray<FlowInt4> allocationLocations;
    FlowArray<FlowInt4> isosurfaceLocations;
    FlowUint64 layerParamsVersion = 1u;
    FlowUint64 isosurfaceLayerParamsVersion = 1u;
    FlowArray<FlowUint> cellSizeKeys;
    FlowArray<float> cellSizeValues;
    FlowUint lastMaxLocations = 0u;
    FlowUint autoCellSizeStep = 0u;
    FlowUint autoCellSizeShrinkCounter = 0u;
    FlowArray<AutoCellSizeEntry> autoCellSizeHistory;
    FlowUint64 streamingVersion = 0u;
    FlowUint64 streamingFinishedVersion = 0u;
    FlowUint64 streamingPointsVersion = 0u;
    FlowUint64 streamingNanoVdbVersion = 0u;
    float timeAccumulator = 0.f;
    FlowArray<float> layerDeltaTimes;
    FlowArrayPointer<GridGridParamsReadback> gridParamsReadbacks;

    // Pins in the layout of an operator whose own pins records differ from the grid's views.
    FlowArray<std::max_align_t> pinsInScratch;
    FlowArray<std::max_align_t> pinsOutScratch;

    // The context the grid was created under (its recording context); a snapshot capture
    // resolves the variables' acquisitions through it.
    FlowContext* createContext = nullptr;
};

inline Grid* cast(FlowGrid* grid)
{
    return reinterpret_cast<Grid*>(grid);
}

FlowGrid* createGrid(FlowContextInterface* contextInterface, FlowContext* context, FlowOpList* opList,
                     FlowExtOpList* extOpList, const FlowGridDesc* desc);
void destroyGrid(FlowContext* context, FlowGrid* grid);
void resetGrid(FlowContext* context, FlowGrid* grid, const FlowGridDesc* desc);
void simulate(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc,
              FlowUint globalForceClear);
FlowUint getActiveBlockCount(FlowGrid* grid);
FlowUint getActiveBlockCountIsosurface(FlowGrid* grid);
void setResourceMinLifetime(FlowContext* context, FlowGrid* grid, FlowUint64 minLifetime);

// Fills a slot from a list getter when its table has the expected type name (else the slot
// stays absent), creating the operator; and destroys it again.
void takeOperator(Grid* grid, FlowContext* context, GridOp* slot, FlowOpGetter_t getter, const char* typeName);
void releaseOperator(Grid* grid, FlowContext* context, GridOp* slot);

// Runs the operator of a slot with pins laid out as the grid's view records inType / outType;
// they are converted by name when the operator's own pins records differ. False (nothing run,
// out untouched) when the slot is absent.
bool executeOp(Grid* grid, GridOpSlot slot, const FlowReflectDataType* inType, const void* in,
               const FlowReflectDataType* outType, void* out);

// The instances of the wanted type in the last snapshot of the descriptor: the grid's own
// record first, else element size and name. Empty when none.
struct ParamArray
{
    void** instances;
    FlowUint64 count;
};
ParamArray findParamArray(const FlowGridParamsDesc* paramsDesc, const FlowReflectDataType* ownType,
                          FlowUint64 elementSize, const char* typeName);

void simulateStep(FlowContext* context, Grid* grid, const FlowGridParamsDesc* paramsDesc, float deltaTime,
                  FlowSparseParams sparseParams, FlowBufferTransient* sparseBuffer, SimulateStepResources* resources,
                  FlowGridOpFeedback pointFeedback, FlowGridOpFeedback meshFeedback,
                  FlowGridOpFeedback nanoVdbFeedback);

// End of a frame: NanoVDB export, render-data readbacks and readback publication.
void exportAndPublish(FlowContext* context, Grid* grid, const ParamArray& readbackRecords,
                      const FlowSparseParams& sparseParams, const SimulateStepResources& resources,
                      double frameTime, float summedDeltaTime);
void destroyReadbackChannels(Grid* grid);

// A temporary texture of a channel: a transient of the level's dimensions in the channel's
// format, carried with the channel's sparse buffer, layout, level and format.
FlowSparseTexture makeTemporary(FlowContext* context, Grid* grid, const FlowSparseTexture& channel);
} // namespace FlowGridSimple
