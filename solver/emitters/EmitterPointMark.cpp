// The streaming-clear passes over the value level's blocks.
#include "solver/emitters/EmitterPointMark.h"

#include <iterator>

namespace FlowEmitters
{
namespace
{
// Runs the three streaming-clear kernels over the value level's blocks in batches.
// uploadMarkRecords comes first and makes one constant record per batch; the dispatch functions
// then take that list and bind one record after another at slot 0. The number of records decides
// how many batches run, so the list must come from the same value level that is passed to the
// dispatch. The binding type lists here must match, slot by slot, the binding arrays that the
// dispatch functions build.
const FlowUint kMarkBindings[] = {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
                                  eFlowDescriptorType_rwTexture};
// The coverage weight is a plain texture here, where the mark pass has it writable; the writable
// slot is the value texture.
const FlowUint kClearMarkedBindings[] = {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
                                         eFlowDescriptorType_texture, eFlowDescriptorType_rwTexture};
const FlowUint kClearDownsampleBindings[] = {eFlowDescriptorType_constantBuffer,
                                             eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
                                             eFlowDescriptorType_sampler, eFlowDescriptorType_rwTexture};

// Every batch with its own record bound first, then the pass's other bindings.
void dispatchBatches(const FlowContextInterface* ci, FlowContext* context, FlowComputePipeline* pipeline,
                     const FlowArray<FlowBufferTransient*>& records, const FlowSparseLevelParams& threadLevel,
                     FlowUint numBlocks, Binding* bindings, FlowUint count, const char* label)
{
    // The loop follows the records, not numBlocks. A list made for a larger level would push
    // `first` past numBlocks and make the unsigned subtraction wrap.
    for (FlowUint64 k = 0u; k < records.size; k++)
    {
        const FlowUint first = FlowUint(k) * kBatchBlocks;
        // For 40000 blocks in batches of 32768 the second batch starts at 32768 and has 7232 rows.
        const FlowUint rows = numBlocks - first < kBatchBlocks ? numBlocks - first : kBatchBlocks;
        // Replaces slot 0 of the caller's array, which the callers leave empty for this purpose.
        bindings[0] = bindBuffer(eFlowDescriptorType_constantBuffer, records[k]);
        dispatch(ci, context, pipeline, threadLevel, rows, bindings, count, label);
    }
}
} // namespace

void StreamingClearKernels_create(StreamingClearKernels* kernels, const FlowContextInterface* ci,
                                  FlowContext* context)
{
    kernels->mark = createPipeline(ci, context, "EmitterPointMarkCS", kMarkBindings, FlowUint(std::size(kMarkBindings)));
    kernels->clearMarked = createPipeline(ci, context, "EmitterPointClearMarkedCS", kClearMarkedBindings,
                                          FlowUint(std::size(kClearMarkedBindings)));
    kernels->clearDownsample = createPipeline(ci, context, "EmitterPointClearDownsampleCS", kClearDownsampleBindings,
                                              FlowUint(std::size(kClearDownsampleBindings)));
}

// Accepts a partly created set by skipping null kernels. The struct is reset afterwards, so a
// second call finds nothing to destroy.
void StreamingClearKernels_destroy(StreamingClearKernels* kernels, const FlowContextInterface* ci,
                                   FlowContext* context)
{
    for (FlowComputePipeline* p : {kernels->mark, kernels->clearMarked, kernels->clearDownsample})
    {
        if (p != nullptr)
        {
            ci->destroyComputePipeline(context, p);
        }
    }
    *kernels = StreamingClearKernels{};
}

// The level stores its block dimension minus one, so 31 over 15 becomes 32 / 16 = 2. The
// conversion to float comes before the division, which keeps ratios below 1 from truncating to 0.
FlowFloat3 blockScale(const FlowSparseLevelParams& value, const FlowSparseLevelParams& coarse)
{
    return {float(value.blockDimLessOne.x + 1u) / float(coarse.blockDimLessOne.x + 1u),
            float(value.blockDimLessOne.y + 1u) / float(coarse.blockDimLessOne.y + 1u),
            float(value.blockDimLessOne.z + 1u) / float(coarse.blockDimLessOne.z + 1u)};
}

void uploadMarkRecords(FlowContext* context, FlowUploadBuffer* constants, const FlowSparseLevelParams& value,
                       const FlowSparseLevelParams& coarse, FlowArray<FlowBufferTransient*>* out)
{
    // Entries left from an earlier call would run as extra batches.
    out->clear();
    // A level without blocks yields an empty list, and the dispatch functions then do nothing.
    for (FlowUint first = 0u; first < value.numLocations; first += kBatchBlocks)
    {
        EmitterPointMarkCS_Params r{};
        r.table = value;
        r.tableCoarse = coarse;
        r.velocityToDensityBlockScale = blockScale(value, coarse);
        // Must equal k * kBatchBlocks for entry k, because dispatchBatches derives the row count
        // from that same start.
        r.blockIdxOffset = first;
        out->pushBack(uploadBytes(context, constants, &r, sizeof(r)));
    }
}

// The weight has to be zeroed before the stream's splats write to it, since their coverage would
// be lost otherwise.
void dispatchMark(const FlowContextInterface* ci, FlowContext* context, const StreamingClearKernels& kernels,
                  const FlowArray<FlowBufferTransient*>& records, const FlowSparseLevelParams& value,
                  FlowBufferTransient* blockTable, FlowTextureTransient* voxelWeight)
{
    Binding b[] = {{}, bindBuffer(eFlowDescriptorType_structuredBuffer, blockTable),
                   bindTexture(eFlowDescriptorType_rwTexture, voxelWeight)};
    dispatchBatches(ci, context, kernels.mark, records, value, value.numLocations, b, FlowUint(std::size(b)),
                    "EmitterPointMarkCS");
}

// Runs after the splats of the stream, while the weight still tells covered voxels from the rest;
// marking again first would make the whole channel count as uncovered.
void dispatchClearMarked(const FlowContextInterface* ci, FlowContext* context, const StreamingClearKernels& kernels,
                         const FlowArray<FlowBufferTransient*>& records, const FlowSparseLevelParams& value,
                         FlowBufferTransient* blockTable, FlowTextureTransient* voxelWeight,
                         FlowTextureTransient* valueTexture)
{
    Binding b[] = {{}, bindBuffer(eFlowDescriptorType_structuredBuffer, blockTable),
                   bindTexture(eFlowDescriptorType_texture, voxelWeight),
                   bindTexture(eFlowDescriptorType_rwTexture, valueTexture)};
    dispatchBatches(ci, context, kernels.clearMarked, records, value, value.numLocations, b, FlowUint(std::size(b)),
                    "EmitterPointClearMarkedCS");
}

// Belongs after dispatchClearMarked, so that the coarse texture is built from cleared values.
void dispatchClearDownsample(const FlowContextInterface* ci, FlowContext* context,
                             const StreamingClearKernels& kernels, const FlowArray<FlowBufferTransient*>& records,
                             const FlowSparseLevelParams& value, const FlowSparseLevelParams& coarse,
                             FlowBufferTransient* blockTable,
                             FlowTextureTransient* valueTexture, FlowSampler* sampler,
                             FlowTextureTransient* coarseTexture)
{
    Binding b[] = {{}, bindBuffer(eFlowDescriptorType_structuredBuffer, blockTable),
                   bindTexture(eFlowDescriptorType_texture, valueTexture), bindSampler(sampler),
                   bindTexture(eFlowDescriptorType_rwTexture, coarseTexture)};
    // The thread layout is the coarse level's but the rows are counted on the value level, the
    // same count from which the records were cut.
    dispatchBatches(ci, context, kernels.clearDownsample, records, coarse, value.numLocations, b,
                    FlowUint(std::size(b)), "EmitterPointClearDownsampleCS");
}
} // namespace FlowEmitters
