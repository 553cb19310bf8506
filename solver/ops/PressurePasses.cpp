// The pressure solver's passes: divergence, Jacobi sweep, residual, restriction, prolongation and
// gradient subtraction, each cut into batches of blocks with one record per batch.
#include "solver/ops/PressureInternal.h"

#include <algorithm>
#include <cstring>

namespace FlowPressureOp
{

// Turns each step of the pressure solver into compute passes over the blocks of one sparse level.
// An add function fills a parameter record and lists its textures; addBatched then splits the
// level's blocks into batches, uploads one record per batch and hands the bindings to dispatch,
// which records the pass. Binding 0 is the record and binding 1 the sparse table, so a pass's own
// resources start at 2. The functions only record work, so the order in which the solver calls
// them is the order of the algorithm.
Binding bindTexture(FlowUint type, FlowUint binding, FlowTextureTransient* texture)
{
    Binding b{type, binding, {}};
    b.resource.textureTransient = texture;
    return b;
}

// A null buffer is passed along unchanged, which happens when uploadRecord could not map memory
// for a batch.
Binding bindBuffer(FlowUint type, FlowUint binding, FlowBufferTransient* buffer)
{
    Binding b{type, binding, {}};
    b.resource.bufferTransient = buffer;
    return b;
}

Binding bindSampler(FlowUint binding, FlowSampler* sampler)
{
    Binding b{eFlowDescriptorType_sampler, binding, {}};
    b.resource.sampler = sampler;
    return b;
}

// The caller's record is copied before returning, so addBatched can change the same record for its
// next batch. A failed map returns null without touching the record.
FlowBufferTransient* uploadRecord(FlowContext* context, FlowUploadBuffer* upload, const void* record, FlowUint64 size)
{
    void* mapped = FlowUploadBuffer_map(context, upload, size);
    if (mapped == nullptr)
    {
        return nullptr;
    }
    std::memcpy(mapped, record, size);
    return FlowUploadBuffer_unmap(context, upload);
}

// Splits the bindings into two parallel arrays, where index i of both describes the same resource.
// Both hold eight entries and anything beyond that is dropped, so a pass can have at most six
// resources besides the record and the table. The arrays live on this stack frame and are valid
// only during the addPassCompute call.
void dispatch(FlowContext* context, Pressure* p, PipelineId id, FlowUint threadsPerBlock, FlowUint blockCount,
              const Binding* bindings, FlowUint bindingCount)
{
    FlowDescriptorWrite writes[8] = {};
    FlowDescriptorResource resources[8] = {};
    for (FlowUint i = 0u; i < bindingCount && i < 8u; i++)
    {
        writes[i].type = bindings[i].type;
        writes[i].binding = bindings[i].binding;
        resources[i] = bindings[i].resource;
    }
    FlowPassComputeParams params{};
    params.pipeline = p->pipelines[id];
    // The x count rounds up to groups of 128 threads: 512 threads per block give 4 groups and 129
    // give 2. Blocks run along y, and the batch limit of 32768 keeps that count under WebGPU's
    // default maximum of 65535 groups per dimension.
    params.gridDim = {(threadsPerBlock + 127u) >> 7u, blockCount, 1u};
    params.descriptorWriteCount = bindingCount < 8u ? bindingCount : 8u;
    params.descriptorWrites = writes;
    params.resources = resources;
    params.debugLabel = kPipelineNames[id];
    p->contextInterface.addPassCompute(context, &params);
}

// The dimensions are stored less one, so 31 on level 0 and 15 on level k give 32 / 16 = 2. Only x
// is compared; the ratio is taken to hold for y and z as well.
float cellRatio(const SolveLevels& s, FlowUint k)
{
    return float(s.levels[0].blockDimLessOne.x + 1u) / float(s.levels[k].blockDimLessOne.x + 1u);
}

namespace
{
// Records every batch of one pass over the blocks of `written`: the record (whose first word is
// the batch's first block) goes to binding 0, the sparse table to 1, then the pass's own bindings.
template <class Record, class BeforeDispatch>
void addBatched(FlowContext* context, Pressure* p, PipelineId id, const FlowSparseLevelParams& written, Record record,
                FlowBufferTransient* sparseBuffer, const Binding* extra, FlowUint extraCount,
                BeforeDispatch beforeDispatch)
{
    Binding bindings[8] = {};
    // The sparse table is the same for the whole level, so it is bound once outside the loop,
    // while binding 0 changes with the batch.
    bindings[1] = bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, sparseBuffer);
    for (FlowUint i = 0u; i < extraCount && i + 2u < 8u; i++)
    {
        bindings[i + 2u] = extra[i];
    }
    // 70000 blocks become batches starting at 0, 32768 and 65536, the last with 4464 blocks. A
    // level without blocks records nothing.
    for (FlowUint first = 0u; first < written.numLocations; first += kBatchBlocks)
    {
        const FlowUint count = std::min(kBatchBlocks, written.numLocations - first);
        // The shader's block index restarts at 0 in each dispatch, so this offset tells the
        // batches apart. The record is a by-value copy and the caller's stays unchanged.
        record.blockIdxOffset = first;
        bindings[0] = bindBuffer(eFlowDescriptorType_constantBuffer, 0u,
                                 uploadRecord(context, &p->constantUpload, &record, sizeof(record)));
        beforeDispatch();
        dispatch(context, p, id, written.threadsPerBlock, count, bindings, extraCount + 2u);
    }
}

// Variant for passes without per-batch tracing; it supplies an empty hook.
template <class Record>
void addBatched(FlowContext* context, Pressure* p, PipelineId id, const FlowSparseLevelParams& written, Record record,
                FlowBufferTransient* sparseBuffer, const Binding* extra, FlowUint extraCount)
{
    addBatched(context, p, id, written, record, sparseBuffer, extra, extraCount, [] {});
}
} // namespace

// Works on level 0 only and writes into the texture from which the solver starts. The binding
// numbers in the list must agree with the shader's declarations, as in the other passes here.
void addDivergence(FlowContext* context, Pressure* p, const SolveLevels& s, FlowTextureTransient* velocityIn,
                   FlowTextureTransient* pressureOut, FlowTextureTransient* mask)
{
    const bool trace = traceCollider();
    if (trace)
    {
        static int budget = 20;
        traceLine(&budget, "[trace] addDivergence   colliderMask=%p velIn=%p pressureOut=%p\n",
                  static_cast<void*>(mask), static_cast<void*>(velocityIn), static_cast<void*>(pressureOut));
    }
    PressureDivergenceParams record{};
    record.dextScale = 1.f;
    record.table = s.levels[0];
    const Binding extra[] = {bindTexture(eFlowDescriptorType_texture, 2u, velocityIn),
                             bindTexture(eFlowDescriptorType_rwTexture, 3u, pressureOut),
                             bindTexture(eFlowDescriptorType_texture, 4u, mask)};
    addBatched(context, p, ePressureDivergenceCS, s.levels[0], record, s.sparseBuffer, extra, 3u, [&] {
        if (trace)
        {
            // This budget is static, so it spans the whole process: ten dispatch lines are printed
            // across frames, counted apart from the twenty call lines above.
            static int budget = 10;
            traceLine(&budget, "[trace] DivergenceCS dispatch maskIn=%p velIn=%p\n", static_cast<void*>(mask),
                      static_cast<void*>(velocityIn));
        }
    });
}

// Takes dx2 and the level directly instead of a level index, which lets the single-level loop pass
// a constant. Input and output must be different textures, because a Jacobi sweep reads
// neighbours' old values while new ones are written.
void addSmooth(FlowContext* context, Pressure* p, float dx2, const FlowSparseLevelParams& level,
               FlowBufferTransient* sparseBuffer, FlowTextureTransient* pressureIn, FlowTextureTransient* pressureOut,
               FlowTextureTransient* mask, FlowUint enableMask)
{
    PressureJacobiParams record{};
    record.dx2 = dx2;
    record.enableMask = enableMask;
    record.table = level;
    const Binding extra[] = {bindTexture(eFlowDescriptorType_texture, 2u, pressureIn),
                             bindTexture(eFlowDescriptorType_rwTexture, 3u, pressureOut),
                             bindTexture(eFlowDescriptorType_texture, 4u, mask)};
    addBatched(context, p, ePressureJacobiCS, level, record, sparseBuffer, extra, 3u);
}

void addResidual(FlowContext* context, Pressure* p, const SolveLevels& s, FlowUint k, FlowTextureTransient* pressureIn,
                 FlowTextureTransient* residualOut)
{
    PressureResidualParams record{};
    const float c = cellRatio(s, k);
    // The inverse of the factor the sweeps use on the same level: a cell ratio of 2 gives 0.25
    // here and 4 there. The two must stay in step, or the residual would belong to another
    // equation than the one being smoothed.
    record.dx2Inv = 1.f / (c * c);
    record.table = s.levels[k];
    const Binding extra[] = {bindTexture(eFlowDescriptorType_texture, 2u, pressureIn),
                             bindTexture(eFlowDescriptorType_rwTexture, 3u, residualOut)};
    addBatched(context, p, ePressureResidualCS, s.levels[k], record, s.sparseBuffer, extra, 2u);
}

// Needs a level k + 1, so k must be below the last level.
void addRestrict(FlowContext* context, Pressure* p, const SolveLevels& s, FlowUint k, FlowTextureTransient* residualIn,
                 FlowTextureTransient* coarseOut)
{
    PressureTwoLevelParams record{};
    record.tableFine = s.levels[k];
    record.tableCoarse = s.levels[k + 1u];
    const Binding extra[] = {bindTexture(eFlowDescriptorType_texture, 2u, residualIn), bindSampler(3u, p->sampler),
                             bindTexture(eFlowDescriptorType_rwTexture, 4u, coarseOut)};
    // The batches run over the coarse level because its blocks are the ones written; using the
    // fine level's block count would dispatch for the wrong table.
    addBatched(context, p, ePressureRestrictCS, s.levels[k + 1u], record, s.sparseBuffer, extra, 3u);
}

// Combines the fine pressure with the coarser level's result into a third texture. Unlike
// restriction it runs over level k, since the fine blocks are the ones written.
void addProlong(FlowContext* context, Pressure* p, const SolveLevels& s, FlowUint k, FlowTextureTransient* fineIn,
                FlowTextureTransient* coarseIn, FlowTextureTransient* fineOut)
{
    PressureTwoLevelParams record{};
    record.tableFine = s.levels[k];
    record.tableCoarse = s.levels[k + 1u];
    const Binding extra[] = {bindTexture(eFlowDescriptorType_texture, 2u, fineIn),
                             bindTexture(eFlowDescriptorType_texture, 3u, coarseIn), bindSampler(4u, p->sampler),
                             bindTexture(eFlowDescriptorType_rwTexture, 5u, fineOut)};
    addBatched(context, p, ePressureProlongCS, s.levels[k], record, s.sparseBuffer, extra, 4u);
}

// Last pass of the solve, on level 0 only. It reads the old velocity and writes the new one to
// another texture, so the two velocity arguments must differ.
void addSubtract(FlowContext* context, Pressure* p, const SolveLevels& s, FlowTextureTransient* pressureIn,
                 FlowTextureTransient* velocityIn, FlowTextureTransient* velocityOut, FlowTextureTransient* mask)
{
    const bool trace = traceCollider();
    if (trace)
    {
        static int budget = 20;
        traceLine(&budget, "[trace] addSubtract     colliderMask=%p velIn=%p velOut=%p\n", static_cast<void*>(mask),
                  static_cast<void*>(velocityIn), static_cast<void*>(velocityOut));
    }
    PressureSubtractParams record{};
    record.table = s.levels[0];
    const Binding extra[] = {bindTexture(eFlowDescriptorType_texture, 2u, pressureIn),
                             bindTexture(eFlowDescriptorType_texture, 3u, velocityIn),
                             bindTexture(eFlowDescriptorType_rwTexture, 4u, velocityOut),
                             bindTexture(eFlowDescriptorType_texture, 5u, mask)};
    addBatched(context, p, ePressureSubtractCS, s.levels[0], record, s.sparseBuffer, extra, 4u, [&] {
        if (trace)
        {
            static int budget = 10;
            traceLine(&budget, "[trace] SubtractCS   dispatch maskIn=%p velIn=%p velOut=%p\n",
                      static_cast<void*>(mask), static_cast<void*>(velocityIn), static_cast<void*>(velocityOut));
        }
    });
}

} // namespace FlowPressureOp
