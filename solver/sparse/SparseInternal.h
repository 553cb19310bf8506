// The state behind FlowSparse*: the CPU layout plus the GPU objects of the table upload, the
// clear / rescale passes and the NanoVDB export.
#pragma once

#include "solver/runtime/FlowContext.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/sparse/FlowSparse.h"
#include "solver/sparse/SparseLayout.h"
#include "solver/sparse/SparseNanoVdb.h"

namespace FlowSparseDefault
{

// Order of creation, and of the shader names below.
enum SparsePipelineId : FlowUint
{
    eSparseCS,
    eSparseUploadCS,
    eSparseClearNew1CS,
    eSparseClearNew2CS,
    eSparseClearNew4CS,
    eSparseClearTexture1CS,
    eSparseClearTexture2CS,
    eSparseClearTexture4CS,
    eSparseRescale1CS,
    eSparseRescale2CS,
    eSparseRescale4CS,
    eSparseInplaceRescale4aCS,
    eSparseInplaceRescale4bCS,
    eSparseInplaceRescale4cCS,
    eSparseInplaceRescale4dCS,
    eSparseClearLayers1CS,
    eSparseClearLayers2CS,
    eSparseClearLayers4CS,
    eSparseNanoVdbPruneLeavesCS,
    eSparseNanoVdbComputeStats0CS,
    eSparseNanoVdbComputeStats1CS,
    eSparseNanoVdbComputeStats2CS,
    eSparseNanoVdbComputeStats3CS,
    eSparseMove1CS,
    eSparseMove2CS,
    eSparseMove4CS,
    eSparsePipelineCount
};

extern const char* const kSparsePipelineNames[eSparsePipelineCount];

struct SparsePipeline
{
    const FlowContextInterface* contextInterface = nullptr;
    FlowComputePipeline* pipeline = nullptr;
};

// A device buffer that grows in powers of two and is registered once per frame.
struct SparseBufferRecord
{
    const FlowContextInterface* contextInterface = nullptr;
    FlowUint usageFlags = 0u;
    FlowUint format = 0u;
    FlowUint structureStride = 0u;
    FlowBuffer* buffer = nullptr;
    FlowUint64 sizeInBytes = 0u;
    FlowBufferTransient* transient = nullptr;
    FlowUint64 transientFrame = ~FlowUint64(0u);
};

struct SparseNanoVdb
{
    SparseNanoVdbBuild build;
    FlowUploadBuffer gridUpload;
    FlowUploadBuffer cacheUpload;
};

// The block moves of a layout change, worked out once for every field that migrates.
struct SparseMovePlan
{
    FlowUint64 layoutVersion = 0u;
    FlowUint64 frameStartLayoutVersion = 0u;
    bool known = false;
    FlowArray<FlowUint3> runs; // see layoutMoveRuns
    FlowArray<SparseMoveFace> faces;
    FlowLocationHashTable lookup;
};

struct Sparse
{
    FlowContextInterface contextInterface{};
    SparseLayout layout;

    FlowUploadBuffer tableUpload;
    FlowUploadBuffer constantsUpload;
    FlowUploadBuffer rescaleUpload;

    const FlowContextInterface* samplerInterface = nullptr;
    FlowSampler* sampler = nullptr;
    SparsePipeline pipelines[eSparsePipelineCount];

    SparseBufferRecord tableStaging;
    SparseBufferRecord sparseBuffers[2];
    FlowUint sparseBufferIdx = 0u;
    // Layout version whose table each of the two buffers holds (0: none yet), so that a texture
    // is resampled through the table it was written with.
    FlowUint64 sparseBufferVersions[2] = {0u, 0u};

    FlowArrayPointer<SparseNanoVdb> nanoVdbs;
    FlowUint formatChannelCount[256] = {};

    // The clip filter's output, kept so that a location update allocates nothing once warm.
    FlowArray<FlowInt4> clipFiltered;

    SparseMovePlan movePlan;
};

inline Sparse* sparseOf(FlowSparse* sparse)
{
    return reinterpret_cast<Sparse*>(sparse);
}

// ---- buffer records ----
FlowBufferTransient* registerBufferRecord(FlowContext* context, SparseBufferRecord& record);
void ensureBufferRecord(FlowContext* context, SparseBufferRecord& record, FlowUint64 numBytes);
void destroyBufferRecord(FlowContext* context, SparseBufferRecord& record);

// ---- the GPU table ----
void addPasses(FlowContext* context, FlowSparse* sparse, FlowBufferTransient** pBufferTransient);
FlowBufferTransient* getSparseBuffer(FlowContext* context, FlowSparse* sparse);
FlowBufferTransient* getSparseBufferOld(FlowContext* context, FlowSparse* sparse);
// The table that last frame's textures were written with: the current one when this frame
// committed no new layout, else the previous one.
FlowBufferTransient* getSparseBufferOfPreviousFrame(FlowContext* context, FlowSparse* sparse);

// ---- clearing and rescaling ----
FlowUint getFormatChannelCount(FlowSparse* sparse, FlowUint format);
void addPassesClearNew(FlowContext* context, FlowSparse* sparse, const FlowSparseTexture* texture);
void addPassesClearTexture(FlowContext* context, FlowSparse* sparse, FlowFormat format, FlowInt3 clearOffset,
                           FlowInt3 clearExtent, FlowTextureTransient* texture);
// Zeroes every live block of the texture's level with its aprons; slots no block holds are left
// as they are (nothing reads them).
void addPassesClearLive(FlowContext* context, FlowSparse* sparse, const FlowSparseTexture* texture);
// False when the layout has no previous level to resample from (nothing recorded).
bool addPassesRescale(FlowContext* context, FlowSparse* sparse, FlowTextureTransient* oldTexture,
                      const FlowSparseTexture* texture, FlowUint inplace);

// Moves every live block of the texture's level, aprons included, from an old texture of the
// same format, for a layout whose cell sizes and block dimension are the previous frame's:
// texture copies of the blocks' slots and of the apron faces that show a block live in both
// layouts where the old slots are known, and a pass that writes the other apron texels and
// everything else. Gives what a resample gives. False, recording nothing, when the
// formats differ or there is no previous level.
bool addPassesMove(FlowContext* context, FlowSparse* sparse, FlowTextureTransient* oldTexture, FlowUint oldFormat,
                   const FlowSparseTexture* texture);

// ---- migration ----
void addPassesMigrate(FlowContext* context, FlowSparse* sparse, FlowBool32 lowPrecisionRescale,
                      FlowTextureTransient* oldTexture, const FlowTextureDesc* oldDesc, FlowFormat format,
                      FlowUint targetLevel, FlowSparseTexture* valueOut, FlowTextureDesc* descOut);

// ---- NanoVDB export ----
void addPassesNanoVdb(FlowContext* context, FlowSparse* sparse, FlowUint gridType, FlowUint levelIdx,
                      FlowSparseNanoVdbParams* params, FlowBufferTransient** pNanoVdbBuffer,
                      FlowBufferTransient** pCacheBuffer);
void addPassesNanoVdbComputeStats(FlowContext* context, FlowSparse* sparse, const FlowSparseNanoVdbParams* params,
                                  FlowBufferTransient* nanoVdbBuffer, FlowBufferTransient* cacheBuffer,
                                  FlowBufferTransient* targetNanoVdbBuffer);
void addPassesNanoVdbPruneLeaves(FlowContext* context, FlowSparse* sparse, const FlowSparseNanoVdbParams* params,
                                 FlowBufferTransient* nanoVdbBuffer, FlowBufferTransient* cacheBuffer,
                                 FlowBufferTransient* srcNanoVdbBuffer, FlowBufferTransient* targetNanoVdbBuffer);
void destroyNanoVdbStates(FlowContext* context, Sparse* s);

// ---- small pass helpers ----

// One dispatch batch: constants transient, first block, block count.
struct SparseBatch
{
    FlowBufferTransient* constants;
    FlowUint blockIdxOffset;
    FlowUint blockCount;
};

// Writes the record through constantsUpload and returns its transient (null without memory).
FlowBufferTransient* uploadConstants(FlowContext* context, Sparse* s, const void* data, FlowUint64 numBytes);

struct SparseBinding
{
    FlowUint type; // FlowDescriptorType
    FlowUint binding;
    FlowDescriptorResource resource;
};

void addComputePass(FlowContext* context, Sparse* s, SparsePipelineId id, FlowUint3 gridDim,
                    const SparseBinding* bindings, FlowUint bindingCount);

inline SparseBinding bindBuffer(FlowUint type, FlowUint binding, FlowBufferTransient* buffer)
{
    return {type, binding, {buffer, nullptr, nullptr}};
}

inline SparseBinding bindTexture(FlowUint type, FlowUint binding, FlowTextureTransient* texture)
{
    return {type, binding, {nullptr, texture, nullptr}};
}

inline SparseBinding bindSampler(FlowUint binding, FlowSampler* sampler)
{
    return {eFlowDescriptorType_sampler, binding, {nullptr, nullptr, sampler}};
}

} // namespace FlowSparseDefault
