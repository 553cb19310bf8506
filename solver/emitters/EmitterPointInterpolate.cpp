// Voxel interpolation of the point emitter's density pass: a pyramid over the levels of the
// layout fills voxels between splatted ones (prepass, downsample, propagation at the coarsest
// level, upsample back into the value texture).
//
// Without any emission nothing is dispatched: the pyramid's textures are transients of this
// call, so no pass of the frame needs them declared.
#include "solver/emitters/EmitterPointInternal.h"


namespace FlowEmitters
{
namespace
{
// Fills gaps between splatted voxels by carrying density and weight down to coarse levels and back
// up. The set a receives the prepass and the downsampled levels, while the set b receives the
// results on the way up. At the coarsest level the two sets alternate as source and target of the
// propagation. The density of b at level 0 is the value texture itself, so the last write of the
// way up lands in place. The passes depend on each other's output and must keep their order.
constexpr FlowUint kMaxLevels = 8u;
// A round is two passes, from a to b and back, so 4 rounds dispatch the propagation kernel over
// the blocks 8 times.
constexpr FlowUint kPropagateRounds = 4u;

// Uploaded as raw bytes: a 16-byte head and two level records of 160 bytes make the asserted 336.
// The padding keeps the first table at offset 16.
struct VoxelInterpolateCS_GlobalParams
{
    FlowUint blockIdxOffset;
    FlowUint levelIdx;
    FlowUint pad2, pad3;
    FlowSparseLevelParams table;
    FlowSparseLevelParams sampleTable;
};
static_assert(sizeof(VoxelInterpolateCS_GlobalParams) == 336);

// Padded to 16 bytes, the stride of the structured buffer that holds one entry per layer.
struct VoxelInterpolateCS_LayerParams
{
    FlowUint enabled;
    float threshold;
    float pad1, pad2;
};
static_assert(sizeof(VoxelInterpolateCS_LayerParams) == 16);

struct LevelTextures
{
    FlowTextureTransient* density;
    FlowTextureTransient* weight;
};

// Lives on the stack for one call. It borrows the sparse parameters and holds transient textures
// that are requested anew each time.
struct Pyramid
{
    const FlowSparseParams* sp;
    FlowUint levelCount;
    LevelTextures a[kMaxLevels];
    // Entry 0 holds the value texture as its density, not a texture of the pyramid's own.
    LevelTextures b[kMaxLevels];
    FlowBufferTransient* layers;
};

// A pyramid level is a separate texture with one mip, because its size comes from the sparse
// layout of that level.
FlowTextureTransient* levelTexture(EmitterPoint* op, FlowContext* context, const FlowSparseLevelParams& level,
                                   FlowUint format)
{
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_3d;
    // Both usages are needed: a pass writes the texture and a later one samples it.
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = FlowFormat(format);
    desc.width = level.dim.x;
    desc.height = level.dim.y;
    desc.depth = level.dim.z;
    desc.mipLevels = 1u;
    return op->contextInterface.getTextureTransient(context, &desc);
}

// One pass at level `levelIdx` reading through level `sampleIdx`: record, layer records and
// block table, then `tail` bindings; batches over the value level's blocks.
void pass(EmitterPoint* op, const FlowEmitterPointPinsIn* in, const Pyramid& pyr, EmitterPointPipeline pipeline,
          FlowUint levelIdx, FlowUint sampleIdx, const Binding* tail, FlowUint tailCount, const char* label)
{
    FlowContext* context = in->context;
    const FlowSparseLevelParams& level = pyr.sp->levels[levelIdx];
    // The block count comes from the value level even when the pass works on another one; `level`
    // supplies the thread layout for the dispatch.
    const FlowUint blocks = pyr.sp->levels[in->value.levelIdx].numLocations;
    // Three fixed slots and the longest tail, 7 bindings for the upsample, use 10 of the 16. A
    // longer tail must still fit.
    Binding bindings[16] = {};
    bindings[1] = bindBuffer(eFlowDescriptorType_structuredBuffer, pyr.layers);
    bindings[2] = bindBuffer(eFlowDescriptorType_structuredBuffer, in->value.sparseBuffer);
    for (FlowUint i = 0u; i < tailCount; i++)
    {
        bindings[3u + i] = tail[i];
    }
    for (FlowUint first = 0u; first < blocks; first += kBatchBlocks)
    {
        VoxelInterpolateCS_GlobalParams g{};
        g.blockIdxOffset = first;
        g.levelIdx = levelIdx;
        g.table = level;
        g.sampleTable = pyr.sp->levels[sampleIdx];
        // A batch needs its own upload because blockIdxOffset differs, so slot 0 is replaced
        // before each dispatch while the other slots stay.
        bindings[0] = bindBuffer(eFlowDescriptorType_constantBuffer,
                                 uploadBytes(context, &op->interpolationConstants, &g, sizeof(g)));
        // The last batch takes the remainder: 70000 blocks in batches of 32768 give 32768, 32768
        // and 4464 rows.
        const FlowUint rows = blocks - first < kBatchBlocks ? blocks - first : kBatchBlocks;
        dispatch(&op->contextInterface, context, op->pipelines[pipeline], level, rows, bindings, 3u + tailCount, label);
    }
}

Binding tex(FlowTextureTransient* t)
{
    return bindTexture(eFlowDescriptorType_texture, t);
}

Binding out(FlowTextureTransient* t)
{
    return bindTexture(eFlowDescriptorType_rwTexture, t);
}

FlowBufferTransient* uploadLayers(EmitterPoint* op, FlowContext* context, const FlowEmitterPointFeedback& f)
{
    // At least one entry is uploaded, so the buffer is not empty when the feedback names no layer.
    const FlowUint64 n = f.layerInterpolationCount != 0u ? f.layerInterpolationCount : 1u;
    auto* mapped = static_cast<VoxelInterpolateCS_LayerParams*>(
        FlowUploadBuffer_map(context, &op->layerBuffer, n * sizeof(VoxelInterpolateCS_LayerParams)));
    if (mapped == nullptr)
    {
        return nullptr;
    }
    for (FlowUint64 i = 0u; i < n; i++)
    {
        // With a count of 0 the single entry is written as disabled and the layerInterpolation
        // array is not read.
        const FlowUint enabled = i < f.layerInterpolationCount ? f.layerInterpolation[i] : 0u;
        mapped[i] = {enabled, 0.5f, 0.f, 0.f};
    }
    return FlowUploadBuffer_unmap(context, &op->layerBuffer);
}
} // namespace

void EmitterPoint_interpolate(EmitterPoint* op, const FlowEmitterPointPinsIn* in,
                              const FlowEmitterPointFeedback& feedback, bool anyEmitted)
{
    const FlowSparseParams& sp = in->value.sparseParams;
    // A level count of 0 has to stop here, since the coarsest index below is the count minus one
    // in unsigned arithmetic and would wrap.
    if (!anyEmitted || sp.levelCount == 0u || sp.levels == nullptr)
    {
        return;
    }
    FlowContext* context = in->context;
    Pyramid pyr{};
    pyr.sp = &sp;
    // Limits the count to the fixed arrays of the pyramid; with 10 levels, the first 8 are used
    // and index 7 becomes the coarsest.
    pyr.levelCount = sp.levelCount < kMaxLevels ? sp.levelCount : kMaxLevels;
    pyr.layers = uploadLayers(op, context, feedback);
    for (FlowUint l = 0u; l < pyr.levelCount; l++)
    {
        const FlowSparseLevelParams& level = sp.levels[l];
        pyr.a[l] = {levelTexture(op, context, level, in->value.format), levelTexture(op, context, level, 40u)};
        pyr.b[l] = {l == 0u ? in->value.textureTransient : levelTexture(op, context, level, in->value.format),
                    levelTexture(op, context, level, 40u)};
    }
    // With a single level this is 0: the downsample and upsample loops do not run, and the
    // propagation writes straight into the value texture.
    const FlowUint C = pyr.levelCount - 1u;
    {
        // Level 0 gets its own copy in a, because the upsample reads that level while it writes
        // the value texture.
        const Binding t[] = {tex(in->value.textureTransient), tex(in->voxelWeight.textureTransient),
                             out(pyr.a[0].density), out(pyr.a[0].weight)};
        pass(op, in, pyr, eInterpolatePrepass, 0u, 0u, t, 4u, "VoxelInterpolatePrepassCS");
    }
    // Ascending order is required, since level l reads what the previous turn wrote to level l -
    // 1.
    for (FlowUint l = 1u; l < pyr.levelCount; l++)
    {
        const Binding t[] = {tex(pyr.a[l - 1u].density), tex(pyr.a[l - 1u].weight), bindSampler(op->sampler),
                             out(pyr.a[l].density), out(pyr.a[l].weight)};
        pass(op, in, pyr, eInterpolateDownsample, l, l - 1u, t, 5u, "VoxelInterpolateDownsampleCS");
    }
    for (FlowUint round = 0u; round < kPropagateRounds; round++)
    {
        // Source and target swap between the two passes of a round, so no pass reads a texture
        // that it is writing.
        const LevelTextures* from[2] = {&pyr.a[C], &pyr.b[C]};
        const LevelTextures* to[2] = {&pyr.b[C], &pyr.a[C]};
        for (int k = 0; k < 2; k++)
        {
            const Binding t[] = {tex(from[k]->density), tex(from[k]->weight), bindSampler(op->sampler),
                                 out(to[k]->density), out(to[k]->weight)};
            pass(op, in, pyr, eInterpolatePropagate, C, C, t, 5u, "VoxelInterpolatePropagateCS");
        }
    }
    // Counts down without wrapping the unsigned index: C = 2 visits 1 and then 0, and C = 0 visits
    // nothing. Level l needs b at l + 1 to be finished.
    for (FlowUint l = C; l-- > 0u;)
    {
        const Binding t[] = {tex(pyr.a[l].density),      tex(pyr.a[l].weight), tex(pyr.b[l + 1u].density),
                             tex(pyr.b[l + 1u].weight), bindSampler(op->sampler), out(pyr.b[l].density),
                             out(pyr.b[l].weight)};
        pass(op, in, pyr, eInterpolateUpsample, l, l + 1u, t, 7u, "VoxelInterpolateUpsampleCS");
    }
}
} // namespace FlowEmitters
