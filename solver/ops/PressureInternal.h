// The pressure operator's instance, its GPU records and the passes it records; shared by the
// operator (Pressure.cpp), its passes (PressurePasses.cpp) and the collider mask (ColliderMask.cpp).
#pragma once

#include "solver/ops/FlowPressure.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/wgpu/flow_wgpu.h"

#include <cstddef>

namespace FlowPressureOp
{

enum PipelineId : FlowUint
{
    ePressureDivergenceCS,
    ePressureJacobiCS,
    ePressureProlongCS,
    ePressureResidualCS,
    ePressureRestrictCS,
    ePressureSubtractCS,
    eColliderMaskCS,
    ePipelineCount
};

extern const char* const kPipelineNames[ePipelineCount];

// Blocks per dispatch batch of every per-block pass.
inline constexpr FlowUint kBatchBlocks = 32768u;

struct PressureDivergenceParams
{
    FlowUint blockIdxOffset;
    float dextScale;
    FlowUint pad1, pad2;
    FlowSparseLevelParams table;
};

struct PressureJacobiParams
{
    FlowUint blockIdxOffset;
    float dx2;
    FlowUint enableMask;
    FlowUint pad2;
    FlowSparseLevelParams table;
};

struct PressureResidualParams
{
    FlowUint blockIdxOffset;
    float dx2Inv;
    FlowUint pad1, pad2;
    FlowSparseLevelParams table;
};

// Restriction and prolongation: the fine level k and the coarse level k + 1.
struct PressureTwoLevelParams
{
    FlowUint blockIdxOffset;
    FlowUint pad1, pad2, pad3;
    FlowSparseLevelParams tableFine;
    FlowSparseLevelParams tableCoarse;
};

struct PressureSubtractParams
{
    FlowUint blockIdxOffset;
    FlowUint pad1, pad2, pad3;
    FlowSparseLevelParams table;
};

static_assert(sizeof(PressureDivergenceParams) == 176 && offsetof(PressureDivergenceParams, table) == 16);
static_assert(sizeof(PressureJacobiParams) == 176 && offsetof(PressureJacobiParams, enableMask) == 8);
static_assert(sizeof(PressureResidualParams) == 176);
static_assert(sizeof(PressureTwoLevelParams) == 336 && offsetof(PressureTwoLevelParams, tableCoarse) == 176);
static_assert(sizeof(PressureSubtractParams) == 176);

// One collider slot of the mask record.
struct ColliderGpu
{
    FlowUint flags[4]; // shape type, active slot, velocity inherit, kills density
    FlowFloat4 positionBoost;
    FlowFloat4 halfSizePad;
    FlowFloat4 velocityPad;
};
static_assert(sizeof(ColliderGpu) == 64);

struct ColliderMaskParams
{
    FlowUint blockIdxOffset;
    FlowUint pad0, pad1, pad2;
    FlowSparseLevelParams table;
    FlowUint count;
    FlowUint pad3, pad4, pad5;
    FlowFloat4 cellSizePad; // layer 0's voxel size; each block uses its own layer's (layer cell buffer)
    ColliderGpu colliders[FLOW_MAX_COLLIDERS];
};
static_assert(sizeof(ColliderMaskParams) == 720);
static_assert(offsetof(ColliderMaskParams, count) == 176 && offsetof(ColliderMaskParams, cellSizePad) == 192);
static_assert(offsetof(ColliderMaskParams, colliders) == 208);

struct Pressure
{
    FlowContextInterface contextInterface;
    FlowComputePipeline* pipelines[ePipelineCount];
    FlowSampler* sampler;
    FlowUploadBuffer constantUpload;
    FlowUploadBuffer colliderUpload;
    FlowUploadBuffer layerCellUpload; // per-layer voxel sizes read by the mask shader
    FlowArray<FlowTextureDesc> levelDescs;
    FlowArray<FlowTextureTransient*> levelTextures;
};

// One pass binding after the batch record (0) and the sparse table (1).
struct Binding
{
    FlowUint type;
    FlowUint binding;
    FlowDescriptorResource resource;
};

Binding bindTexture(FlowUint type, FlowUint binding, FlowTextureTransient* texture);
Binding bindBuffer(FlowUint type, FlowUint binding, FlowBufferTransient* buffer);
Binding bindSampler(FlowUint binding, FlowSampler* sampler);

// Copies a batch record into a fresh version of the upload buffer; null when none is mapped.
FlowBufferTransient* uploadRecord(FlowContext* context, FlowUploadBuffer* upload, const void* record,
                                  FlowUint64 size);

// Records one dispatch of `id` over `blockCount` blocks of a level with `threadsPerBlock` threads.
void dispatch(FlowContext* context, Pressure* p, PipelineId id, FlowUint threadsPerBlock, FlowUint blockCount,
              const Binding* bindings, FlowUint bindingCount);

// What every pressure pass works on: the velocity's sparse table and the solver's levels.
struct SolveLevels
{
    FlowBufferTransient* sparseBuffer;
    const FlowSparseLevelParams* levels; // level k of the solver is levels[k]
    FlowUint count;
};

// The cell size of level k in level-0 cells, from the block dimensions.
float cellRatio(const SolveLevels& s, FlowUint k);

void addDivergence(FlowContext* context, Pressure* p, const SolveLevels& s, FlowTextureTransient* velocityIn,
                   FlowTextureTransient* pressureOut, FlowTextureTransient* mask);
void addSmooth(FlowContext* context, Pressure* p, float dx2, const FlowSparseLevelParams& level,
               FlowBufferTransient* sparseBuffer, FlowTextureTransient* pressureIn, FlowTextureTransient* pressureOut,
               FlowTextureTransient* mask, FlowUint enableMask);
void addResidual(FlowContext* context, Pressure* p, const SolveLevels& s, FlowUint k, FlowTextureTransient* pressureIn,
                 FlowTextureTransient* residualOut);
void addRestrict(FlowContext* context, Pressure* p, const SolveLevels& s, FlowUint k, FlowTextureTransient* residualIn,
                 FlowTextureTransient* coarseOut);
void addProlong(FlowContext* context, Pressure* p, const SolveLevels& s, FlowUint k, FlowTextureTransient* fineIn,
                FlowTextureTransient* coarseIn, FlowTextureTransient* fineOut);
void addSubtract(FlowContext* context, Pressure* p, const SolveLevels& s, FlowTextureTransient* pressureIn,
                 FlowTextureTransient* velocityIn, FlowTextureTransient* velocityOut, FlowTextureTransient* mask);

// ---- collider mask ----

// Packs the valid records (shape type and active slot non-zero, a half-space only with a non-zero
// normal) in order into the record's slots, at most eight; returns the packed count. Records
// skipped for a zero half-space normal are counted in *zeroNormals.
FlowUint packColliders(const FlowCollider* colliders, FlowUint count, ColliderMaskParams* record,
                       FlowUint* zeroNormals);

// The voxel size of each layer at the velocity level: blockSizeWorld / blockDim per axis.
FlowFloat3 layerCellSize(const FlowSparseLayerParams& layer, const FlowSparseLevelParams& level);

// Rasterises the colliders into `mask` over the velocity level (level 0 of the solver).
void addColliderMask(FlowContext* context, Pressure* p, const FlowSparseParams& sparseParams, const SolveLevels& s,
                     FlowTextureTransient* mask);

// The block trace of FLOW_TRACE_COLLIDER_BLOCKS, evaluated on every call with locations.
void traceColliderBlocks(FlowContext* context, const FlowSparseTexture& velocity, FlowUint levelIdx);

// FLOW_TRACE_COLLIDER switch, read once per process.
bool traceCollider();

// Prints one "[trace] ..." line to standard error when *budget is above 0, counting it down.
void traceLine(int* budget, const char* format, ...);

} // namespace FlowPressureOp
