// The debug-volume operator: velocity views, channel scale and offset and a slice plane on a
// copy of the density the renderer sees, before or after the self-shadow.
#include "solver/render/FlowRenderPins.h"
#include "solver/render/RenderOpCommon.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace FlowRender;

namespace
{
// Applies per-layer debug edits to the density texture by running a compute pass into a new
// texture, and passes the input through when no layer asks for a change at the current stage.
// Execution first decides whether there is work, then allocates outputs, splits the blocks into
// batches, uploads one record per layer and dispatches. Before the self-shadow, a second pass can
// rebuild the coarse density from the first pass's result. Create and destroy own the pipelines,
// sampler and upload buffers that executions share.
struct DebugVolumeLayerParams
{
    FlowFloat3 velocityScale;
    FlowUint enableDivergenceAsSmoke;
    FlowUint enabled;
    FlowUint enableSpeedAsTemperature;
    FlowUint enableVelocityAsDensity;
    FlowUint outputScaleBySmoke;
    float outputScale[4];
    float outputOffset[4];
    FlowFloat4 slicePlane;
    FlowFloat3 vidxToWorld;
    float slicePlaneThickness;
};
// The shader reads these records as a structured buffer with this stride, so members must keep
// their order and pack into six 16-byte rows: each three-component vector shares its row with one
// scalar.
static_assert(sizeof(DebugVolumeLayerParams) == 96);

// Tells whether a layer would alter anything at this stage. applyPreShadow picks one of the two
// stages, and neutral settings (scales of 1, offsets of 0, no views, zero slice thickness) count
// as inactive, so the pass costs nothing by default.
bool isActive(const FlowDebugVolumeParams* p, FlowBool32 isPreShadow)
{
    // Both flags are reduced to true or false before they are compared, so differing nonzero
    // values still match.
    if (p == nullptr || !p->enabled || (p->applyPreShadow != 0u) != (isPreShadow != 0u))
    {
        return false;
    }
    return p->enableSpeedAsTemperature || p->enableVelocityAsDensity || p->enableDivergenceAsSmoke ||
           p->outputScaleBySmoke || p->outputTemperatureScale != 1.f || p->outputFuelScale != 1.f ||
           p->outputBurnScale != 1.f || p->outputSmokeScale != 1.f || p->outputTemperatureOffset != 0.f ||
           p->outputFuelOffset != 0.f || p->outputBurnOffset != 0.f || p->outputSmokeOffset != 0.f ||
           p->slicePlaneThickness != 0.f;
}

void fillLayer(DebugVolumeLayerParams* r, const FlowDebugVolumeParams* p, FlowBool32 isPreShadow, FlowUint i,
               const FlowSparseParams& velocityLayout, const FlowSparseLevelParams& densityLevel)
{
    // A null parameter pointer leaves an all-zero record, which has enabled at 0.
    std::memset(r, 0, sizeof(*r));
    if (p == nullptr)
    {
        return;
    }
    r->velocityScale = p->velocityScale;
    r->enableDivergenceAsSmoke = p->enableDivergenceAsSmoke;
    // The stage is tested again per layer: the pass runs when one layer is active, and a layer
    // meant for the other stage must then be marked disabled in its record.
    r->enabled = (p->enabled && (p->applyPreShadow != 0u) == (isPreShadow != 0u)) ? 1u : 0u;
    r->enableSpeedAsTemperature = p->enableSpeedAsTemperature;
    r->enableVelocityAsDensity = p->enableVelocityAsDensity;
    r->outputScaleBySmoke = p->outputScaleBySmoke;
    // The channel order is temperature, fuel, burn, smoke for both arrays, and the shader sees
    // them as four-component values.
    const float scales[4] = {p->outputTemperatureScale, p->outputFuelScale, p->outputBurnScale, p->outputSmokeScale};
    const float offsets[4] = {p->outputTemperatureOffset, p->outputFuelOffset, p->outputBurnOffset,
                              p->outputSmokeOffset};
    std::memcpy(r->outputScale, scales, sizeof(scales));
    std::memcpy(r->outputOffset, offsets, sizeof(offsets));
    r->slicePlane = p->slicePlane;
    // The world size of a block comes from the velocity layout; a layer index beyond that layout
    // falls back to half a unit per axis.
    const FlowFloat3 b = i < velocityLayout.layerCount ? velocityLayout.layers[i].blockSizeWorld
                                                       : FlowFloat3{0.5f, 0.5f, 0.5f};
    const FlowUint3 d = blockDim(densityLevel);
    // World size of one density voxel: a block 0.5 wide with 32 voxels along x gives 0.015625.
    r->vidxToWorld = {b.x / float(d.x), b.y / float(d.y), b.z / float(d.z)};
    r->slicePlaneThickness = p->slicePlaneThickness;
}
} // namespace

// State kept between executions. The buffers and pipelines were made through contextInterface, so
// that copy must live until they are released.
struct DebugVolume
{
    FlowContextInterface contextInterface{};
    FlowComputePipeline* pipeline = nullptr;
    FlowComputePipeline* pipeline2 = nullptr;
    FlowSampler* sampler = nullptr;
    FlowUploadBuffer constants;
    FlowUploadBuffer layers;
    DispatchBatches batches;
};

DebugVolume* DebugVolume_create(const FlowDebugVolumePinsIn* in, FlowDebugVolumePinsOut*)
{
    DebugVolume* op = new (std::nothrow) DebugVolume();
    if (op == nullptr)
    {
        return nullptr;
    }
    // The interface is copied first, because every creation call below goes through the operator's
    // own copy.
    copyContextInterface(&op->contextInterface, in->contextInterface);
    const FlowContextInterface* ci = &op->contextInterface;
    op->pipeline = createPipeline(ci, in->context, "DebugVolumeCS");
    op->pipeline2 = createPipeline(ci, in->context, "DebugVolume2CS");
    op->sampler = createVolumeSampler(ci, in->context);
    FlowUploadBuffer_init(&op->constants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&op->layers, ci, eFlowBufferUsage_structuredBuffer, 0u, sizeof(DebugVolumeLayerParams));
    return op;
}

void DebugVolume_destroy(DebugVolume* op, const FlowDebugVolumePinsIn* in, FlowDebugVolumePinsOut*)
{
    if (op == nullptr)
    {
        return;
    }
    // This points into op itself, so op can be deleted only after the last release call.
    const FlowContextInterface* ci = &op->contextInterface;
    releaseUploadBuffer(in->context, &op->constants);
    releaseUploadBuffer(in->context, &op->layers);
    ci->destroySampler(in->context, op->sampler);
    ci->destroyComputePipeline(in->context, op->pipeline);
    ci->destroyComputePipeline(in->context, op->pipeline2);
    delete op;
}

void DebugVolume_execute(DebugVolume* op, const FlowDebugVolumePinsIn* in, FlowDebugVolumePinsOut* out)
{
    // Pass-through is the starting point, so each early return below this line that precedes new
    // textures leaves the input as the result. Later only the texture pointers are replaced;
    // layout, level and format stay those of the input.
    out->densityShadow = in->densityShadow;
    out->coarseDensityShadow = in->coarseDensityShadow;
    bool active = false;
    for (FlowUint64 i = 0u; in->params != nullptr && i < in->paramCount; i++)
    {
        active = active || isActive(in->params[i], in->isPreShadow);
    }
    const FlowSparseParams& sp = in->densityShadow.sparseParams;
    const FlowSparseParams& vp = in->velocity.sparseParams;
    // No active layer, no allocated blocks or a missing texture ends the work here. The level
    // indexes are checked before they are used to pick levels further down.
    if (!active || in->densityShadow.levelIdx >= sp.levelCount || sp.levels == nullptr ||
        sp.levels[in->densityShadow.levelIdx].numLocations == 0u || in->densityShadow.textureTransient == nullptr ||
        in->velocity.textureTransient == nullptr || in->velocity.levelIdx >= vp.levelCount)
    {
        return;
    }
    const FlowContextInterface* ci = &op->contextInterface;
    FlowContext* context = in->context;
    const FlowSparseLevelParams& fine = sp.levels[in->densityShadow.levelIdx];
    const FlowSparseLevelParams& coarse = vp.levels[in->velocity.levelIdx];
    // The coarse copy is rebuilt only before the self-shadow and only when one was supplied;
    // otherwise the input's coarse texture is passed on.
    const bool rebuildCoarse = in->isPreShadow && in->coarseDensityShadow.textureTransient != nullptr;
    out->densityShadow.textureTransient = levelTexture(ci, context, fine, in->densityShadow.format);
    if (rebuildCoarse)
    {
        out->coarseDensityShadow.textureTransient = levelTexture(ci, context, coarse, in->coarseDensityShadow.format);
    }
    // The batches cover the fine level's blocks, and their constants carry both levels and the
    // ratio between them, which lets both passes share one set.
    makeBatches(context, &op->constants, fine.numLocations, fine, coarse, levelRatio(fine, coarse), op->batches);

    // At least one record is mapped, so the buffer bound below has a nonzero size even when the
    // layout has no layers.
    const FlowUint n = std::max(sp.layerCount, 1u);
    auto* records = static_cast<DebugVolumeLayerParams*>(
        FlowUploadBuffer_map(context, &op->layers, sizeof(DebugVolumeLayerParams) * n));
    if (records == nullptr)
    {
        return;
    }
    // Layers beyond paramCount are not filled by the loop, so clearing first leaves them disabled
    // instead of holding old upload memory.
    std::memset(records, 0, sizeof(DebugVolumeLayerParams) * n);
    for (FlowUint i = 0u; i < sp.layerCount && i < in->paramCount; i++)
    {
        fillLayer(&records[i], in->params[i], in->isPreShadow, i, vp, fine);
    }
    FlowBufferTransient* layers = FlowUploadBuffer_unmap(context, &op->layers);

    for (const DispatchBatch& b : op->batches)
    {
        // The group count rounds up to groups of 128 threads: 4096 threads per block give 32
        // groups, and 4097 give 33. The second dimension covers the batch's blocks.
        addPass(ci, context, op->pipeline, {(fine.threadsPerBlock + 127u) >> 7u, b.blockCount, 1u},
                {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.constants),
                 bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layers),
                 bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, in->densityShadow.sparseBuffer),
                 bindTexture(eFlowDescriptorType_texture, 3u, in->densityShadow.textureTransient),
                 bindTexture(eFlowDescriptorType_texture, 4u, in->velocity.textureTransient),
                 bindSampler(5u, op->sampler),
                 bindTexture(eFlowDescriptorType_rwTexture, 6u, out->densityShadow.textureTransient)},
                "DebugVolumeCS");
    }
    if (!rebuildCoarse)
    {
        return;
    }
    // Runs after all fine batches, since it samples the density they have just written; an earlier
    // start would read unfinished blocks. The thread count now comes from the coarse level.
    for (const DispatchBatch& b : op->batches)
    {
        addPass(ci, context, op->pipeline2, {(coarse.threadsPerBlock + 127u) >> 7u, b.blockCount, 1u},
                {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.constants),
                 bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layers),
                 bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, in->densityShadow.sparseBuffer),
                 bindTexture(eFlowDescriptorType_texture, 3u, out->densityShadow.textureTransient),
                 bindSampler(4u, op->sampler),
                 bindTexture(eFlowDescriptorType_rwTexture, 5u, out->coarseDensityShadow.textureTransient)},
                "DebugVolume2CS");
    }
}

FLOW_OP_IMPLEMENT(DebugVolume)
