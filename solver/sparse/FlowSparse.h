// The sparse block grid: the set of active blocks, their pool slots and the GPU table through
// which every shader turns a block coordinate into a texel of the pool.
//
// A block location is a FlowInt4: x, y, z block coordinates and w = layerAndLevel,
// (layer & 0xFFFFFF) | (level << 24). The grid reaches the implementation through the table
// returned by FlowGetSparseInterface() and keeps its own copy made with FlowReflectCopyByName.
#pragma once

#include "solver/runtime/FlowReflect.h"
#include "solver/runtime/FlowTypes.h"

#include <cstddef>

struct FlowContext;
struct FlowContextInterface;
struct FlowBufferTransient;
struct FlowTextureTransient;
struct FlowTextureDesc;
struct FlowSparse;

inline int FlowSparse_layerAndLevel(int layer, int level)
{
    return int((FlowUint(layer) & 0xFFFFFFu) | (FlowUint(level) << 24u));
}

// Addressing of one block level; the same 160-byte layout in every shader (ten 16-byte rows).
struct FlowSparseLevelParams
{
    FlowUint3 blockDimLessOne;
    FlowUint threadsPerBlock;
    FlowUint3 blockDimBits;
    FlowUint numLocations;
    FlowUint3 tableDimLessOne;
    FlowUint tableDim3;
    FlowUint tableDimBits_x;
    FlowUint tableDimBits_xy;
    FlowUint tableDimBits_z;
    FlowUint locationOffset;
    FlowUint allocationOffset;
    FlowUint newListOffset;
    FlowUint blockLevelOffsetGlobal;
    FlowUint blockLevelOffsetLocal;
    FlowUint layerParamIdxOffset;
    FlowUint numLayers;
    FlowUint pad0;
    FlowUint pad1;
    FlowUint3 dim;
    FlowUint maxLocations;
    FlowFloat3 dimInv;
    FlowUint numNewLocations;
    FlowInt4 globalLocationMin;
    FlowInt4 globalLocationMax;
};
static_assert(sizeof(FlowSparseLevelParams) == 160);
static_assert(offsetof(FlowSparseLevelParams, tableDimLessOne) == 32);
static_assert(offsetof(FlowSparseLevelParams, locationOffset) == 60);
static_assert(offsetof(FlowSparseLevelParams, layerParamIdxOffset) == 80);
static_assert(offsetof(FlowSparseLevelParams, dim) == 96);
static_assert(offsetof(FlowSparseLevelParams, dimInv) == 112);
static_assert(offsetof(FlowSparseLevelParams, globalLocationMin) == 128);

// Layer settings passed to updateLayers, one per layer and level.
struct FlowSparseUpdateLayerParams
{
    FlowFloat3 blockSizeWorld;
    int layer;
    int level;
    FlowUint forceClear;
    FlowUint forceDisableEmitters;
    FlowUint forceDisableCoreSimulation;
    FlowUint clearOnRescale;
    float densityCellSize;
};
static_assert(sizeof(FlowSparseUpdateLayerParams) == 40);

struct FlowSparseLayerParams
{
    FlowFloat3 blockSizeWorld;
    float blockVolumeWorld;
    FlowFloat3 blockSizeWorldInv;
    int layerAndLevel;
    FlowInt4 locationMin; // inclusive
    FlowInt4 locationMax; // exclusive
    FlowFloat3 worldMin;
    FlowUint forceClear;
    FlowFloat3 worldMax;
    FlowUint forceDisableEmitters;
    FlowUint numLocations;
    float deltaTime;
    FlowUint forceDisableCoreSimulation;
    FlowUint gridReset;
};
static_assert(sizeof(FlowSparseLayerParams) == 112);
static_assert(offsetof(FlowSparseLayerParams, locationMin) == 32);
static_assert(offsetof(FlowSparseLayerParams, worldMin) == 64);
static_assert(offsetof(FlowSparseLayerParams, worldMax) == 80);
static_assert(offsetof(FlowSparseLayerParams, numLocations) == 96);
static_assert(offsetof(FlowSparseLayerParams, gridReset) == 108);

struct FlowSparseSimLayerParams
{
    FlowUint clearOnRescale;
    float densityCellSize;
};
static_assert(sizeof(FlowSparseSimLayerParams) == 8);

// The layout view handed to every operator; valid until the next updateLayers or updateLocations.
struct FlowSparseParams
{
    FlowSparseLayerParams* layers;
    FlowUint layerCount;
    FlowSparseLevelParams* levels;
    FlowUint levelCount;
    const FlowInt4* locations;
    FlowUint64 locationCount;
    const FlowUint2* bucketRanges; // per bucket: first and one-past-last block index
    FlowUint64 bucketRangeCount;
};

struct FlowSparseSimParams
{
    FlowSparseParams sparseParams;
    FlowSparseSimLayerParams* simLayers;
    FlowUint layerCount;
};

// A grid texture as operators pass it in their pins.
struct FlowSparseTexture
{
    FlowTextureTransient* textureTransient;
    FlowBufferTransient* sparseBuffer;
    FlowSparseParams sparseParams;
    FlowUint levelIdx;
    FlowUint format; // FlowFormat
};

// Describes the NanoVDB grid buffer and the node lists / caches built by addPassesNanoVdb.
// Mirrored by the WGSL struct of the same name (64-bit values as two u32 words).
struct FlowSparseNanoVdbParams
{
    FlowUint64 nanovdb_size_without_leaves;
    FlowUint64 nanovdb_size_with_leaves;
    FlowUint64 list_tile_offset;
    FlowUint64 list_upper_offset;
    FlowUint64 list_lower_offset;
    FlowUint64 list_leaf_offset;
    FlowUint64 cache_tile_offset;
    FlowUint64 cache_upper_offset;
    FlowUint64 cache_lower_offset;
    FlowUint64 cache_leaf_offset;
    FlowUint list_tile_count;
    FlowUint list_upper_count;
    FlowUint list_lower_count;
    FlowUint list_leaf_count;
    FlowUint cache_tile_count;
    FlowUint cache_upper_count;
    FlowUint cache_lower_count;
    FlowUint cache_leaf_count;
    FlowUint64 cache_size;
    FlowUint grid_count;
    FlowUint grid_type;
    FlowUint3 subGridDimLessOne;
    FlowUint pad3;
    FlowUint3 subGridDimBits;
    FlowUint pad4;
};
static_assert(sizeof(FlowSparseNanoVdbParams) == 160);
static_assert(offsetof(FlowSparseNanoVdbParams, cache_size) == 112);
static_assert(offsetof(FlowSparseNanoVdbParams, subGridDimLessOne) == 128);

struct FlowSparseInterface
{
    const FlowReflectDataType* interfaceReflectDataType;

    FlowSparse*(*create)(const FlowContextInterface* contextInterface, FlowContext* context, FlowUint maxLocations);
    void (*destroy)(FlowContext* context, FlowSparse* sparse);
    void (*reset)(FlowContext* context, FlowSparse* sparse, FlowUint maxLocations);
    void (*updateLayers)(FlowSparse* sparse, FlowUint64 updateId, FlowSparseUpdateLayerParams* layers,
                         FlowUint numLayers);
    void (*testUpdateLocations)(FlowContext* context, FlowSparse* sparse, FlowUint64 updateId, FlowInt4* locations,
                                FlowUint numLocations, FlowUint3 baseBlockDimBits, FlowUint minLifetime,
                                FlowUint* outNumLocations, FlowUint* outMaxLocations);
    void (*updateLocations)(FlowContext* context, FlowSparse* sparse, FlowUint64 updateId, FlowInt4* locations,
                            FlowUint numLocations, FlowUint3 baseBlockDimBits, FlowUint minLifetime);
    void (*updateLayerDeltaTimes)(FlowSparse* sparse, float* layerDeltaTimes, FlowUint64 layerDeltaTimeCount);
    FlowBool32 (*getParams)(FlowSparse* sparse, FlowSparseParams* out);
    FlowBool32 (*getSimParams)(FlowSparse* sparse, FlowSparseSimParams* out);
    void (*addPasses)(FlowContext* context, FlowSparse* sparse, FlowBufferTransient** pBufferTransient);
    void (*addPassesNanoVdb)(FlowContext* context, FlowSparse* sparse, FlowUint gridType, FlowUint levelIdx,
                             FlowSparseNanoVdbParams* params, FlowBufferTransient** pNanoVdbBuffer,
                             FlowBufferTransient** pCacheBuffer);
    void (*addPassesNanoVdbComputeStats)(FlowContext* context, FlowSparse* sparse,
                                         const FlowSparseNanoVdbParams* params, FlowBufferTransient* nanoVdbBuffer,
                                         FlowBufferTransient* cacheBuffer, FlowBufferTransient* targetNanoVdbBuffer);
    void (*addPassesMigrate)(FlowContext* context, FlowSparse* sparse, FlowBool32 lowPrecisionRescale,
                             FlowTextureTransient* oldTexture, const FlowTextureDesc* oldDesc, FlowFormat format,
                             FlowUint targetLevel, FlowSparseTexture* valueOut, FlowTextureDesc* descOut);
    FlowBufferTransient* (*getSparseBuffer)(FlowContext* context, FlowSparse* sparse);
    void (*addPassesNanoVdbPruneLeaves)(FlowContext* context, FlowSparse* sparse,
                                        const FlowSparseNanoVdbParams* params, FlowBufferTransient* nanoVdbBuffer,
                                        FlowBufferTransient* cacheBuffer, FlowBufferTransient* srcNanoVdbBuffer,
                                        FlowBufferTransient* targetNanoVdbBuffer);
};

FLOW_REFLECT_DECLARE(FlowSparseInterface);
FLOW_REFLECT_DECLARE(FlowSparseParams);
FLOW_REFLECT_DECLARE(FlowSparseSimParams);
FLOW_REFLECT_DECLARE(FlowSparseTexture);

// The process-wide table of the default implementation.
FlowSparseInterface* FlowGetSparseInterface();
