// The self-shadow operator: light transmittance towards one light stored in the density's z,
// marched per density voxel (fine path) or per coarse voxel and spread by trilinear lookup.
#include "solver/render/FlowRayMarch.h"
#include "solver/render/FlowRenderPins.h"
#include "solver/render/FlowShadow.h"
#include "solver/render/RenderOpCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using namespace FlowRender;

// Builds, for each frame, a copy of the density texture with fresh light transmittance, leaving
// the input texture itself unwritten. Shadow_execute checks that there is work, chooses the level
// to march on, cuts the blocks into batches, uploads one parameter record per layer and then
// records the compute passes. The populate function below fills those records, deriving an
// ordinary ray-march record and adding the light and step settings. Pipelines, samplers and upload
// buffers live in Shadow from create to destroy, while the textures made during execute are
// transients of the current frame.
void FlowSelfShadowLayerShaderParams_populate(FlowSelfShadowLayerShaderParams* dst, FlowUint levelIdx,
                                              FlowUint otherLevelIdx, FlowUint layerParamIdx,
                                              const FlowSparseParams* sparseParams, const FlowShadowParams* params)
{
    // Zeroing comes before the null test, so a layer without parameters still gets a defined
    // record whose enabled is 0.
    std::memset(dst, 0, sizeof(*dst));
    if (params == nullptr)
    {
        return;
    }
    // The march sees no phase, fade or directional term and no shadow of its own.
    FlowRayMarchParams march = FlowRayMarchParams_default;
    march.enableBlockWireframe = 0u;
    march.enableRawMode = params->enableRawMode;
    march.rawModeIsosurface = params->rawModeIsosurface;
    march.rawModeNormalize = params->rawModeNormalize;
    march.colorScale = 1.f;
    march.attenuation = params->attenuation;
    march.stepSizeScale = params->stepSizeScale;
    march.shadowFactor = 0.f;
    march.colormapXMin = params->colormapXMin;
    march.colormapXMax = params->colormapXMax;
    march.cloud = {0u, {1.f, 1.f, 1.f}, {0.4f, 0.55f, 0.9f}, 1.f, 0.5f, {1.1f, 1.f, 0.9f}, 1.f, 1.f, 10, {1.f, 1.f, 1.f}};
    // The march level is passed for both level arguments; otherLevelIdx affects only the step
    // count below.
    FlowRayMarchLayerShaderParams_populate(&dst->base, levelIdx, levelIdx, layerParamIdx, sparseParams, &march);

    FlowUint numSteps = params->numSteps;
    // Both indices address the same level table, that of the marched texture. If either is out of
    // range, the requested step count is kept unscaled.
    if (levelIdx != otherLevelIdx && levelIdx < sparseParams->levelCount && otherLevelIdx < sparseParams->levelCount)
    {
        // The same world length on the coarser level: fewer steps by the level ratio.
        const FlowFloat3 r = levelRatio(sparseParams->levels[otherLevelIdx], sparseParams->levels[levelIdx]);
        // Adding 0.5 before the cast rounds to nearest, and the floor of 1 keeps the march from
        // vanishing. With a largest ratio of 2, 16 steps become 8; with a ratio of 4, a single
        // step gives 0.75, truncates to 0 and is raised to 1.
        numSteps = std::max(1u, FlowUint(float(numSteps) / std::max({r.x, r.y, r.z}) + 0.5f));
    }
    const FlowFloat3 c = dst->base.cellSize;
    dst->minIntensity = params->minIntensity;
    dst->numSteps = numSteps;
    dst->isPointLight = params->isPointLight;
    // The offset is measured in the shortest cell edge: a scale of 0.5 with cells of 2 x 1 x 4
    // gives 0.5. The record was zeroed above, so cellSize has a value only after the base populate
    // has run.
    dst->stepOffset = params->stepOffsetScale * std::min({c.x, c.y, c.z});
    dst->lightDirection = params->lightDirection;
    dst->enabled = params->enabled;
    dst->lightPosition = params->lightPosition;
    dst->pad3 = 0.f;
}

struct Shadow
{
    // Own copy of the function table; execute and destroy call through it, not through the table
    // in their input pins.
    FlowContextInterface contextInterface{};
    FlowComputePipeline* update = nullptr;
    FlowComputePipeline* coarseUpdate = nullptr;
    FlowComputePipeline* coarseApply = nullptr;
    FlowSampler* volumeSampler = nullptr;
    FlowSampler* colormapSampler = nullptr;
    FlowUploadBuffer constants;
    FlowUploadBuffer layers;
    DispatchBatches batches;
};

Shadow* Shadow_create(const FlowShadowPinsIn* in, FlowShadowPinsOut*)
{
    Shadow* op = new (std::nothrow) Shadow();
    if (op == nullptr)
    {
        return nullptr;
    }
    copyContextInterface(&op->contextInterface, in->contextInterface);
    const FlowContextInterface* ci = &op->contextInterface;
    op->update = createPipeline(ci, in->context, "ShadowUpdateCS");
    op->coarseUpdate = createPipeline(ci, in->context, "ShadowCoarseUpdateCS");
    op->coarseApply = createPipeline(ci, in->context, "ShadowCoarseApplyCS");
    op->volumeSampler = createVolumeSampler(ci, in->context);
    op->colormapSampler = createColormapSampler(ci, in->context);
    FlowUploadBuffer_init(&op->constants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    // The stride must stay equal to the record size, because uploadLayers writes a tightly packed
    // array indexed by layer.
    FlowUploadBuffer_init(&op->layers, ci, eFlowBufferUsage_structuredBuffer, 0u,
                          sizeof(FlowSelfShadowLayerShaderParams));
    return op;
}

// The context comes from the pins, so it has to be the one the resources were created in. The
// function table lives inside op, which is why op is deleted last.
void Shadow_destroy(Shadow* op, const FlowShadowPinsIn* in, FlowShadowPinsOut*)
{
    if (op == nullptr)
    {
        return;
    }
    const FlowContextInterface* ci = &op->contextInterface;
    releaseUploadBuffer(in->context, &op->constants);
    releaseUploadBuffer(in->context, &op->layers);
    ci->destroySampler(in->context, op->volumeSampler);
    ci->destroySampler(in->context, op->colormapSampler);
    ci->destroyComputePipeline(in->context, op->update);
    ci->destroyComputePipeline(in->context, op->coarseUpdate);
    ci->destroyComputePipeline(in->context, op->coarseApply);
    delete op;
}

namespace
{
// A null parameter array counts as nothing enabled, as does a null entry.
bool anyEnabled(const FlowShadowPinsIn* in)
{
    for (FlowUint64 i = 0u; in->params != nullptr && i < in->paramCount; i++)
    {
        if (in->params[i] != nullptr && in->params[i]->enabled)
        {
            return true;
        }
    }
    return false;
}

// One layer that refuses coarse propagation puts all layers on the fine path, even if that layer
// is disabled; null entries have no say. The array is read without a null test, so anyEnabled must
// have returned true first.
bool allowCoarse(const FlowShadowPinsIn* in)
{
    for (FlowUint64 i = 0u; i < in->paramCount; i++)
    {
        if (in->params[i] != nullptr && !in->params[i]->coarsePropagate)
        {
            return false;
        }
    }
    return true;
}

// Layer records of march level M (second level S) for every layer of M's layout.
FlowBufferTransient* uploadLayers(Shadow* op, const FlowShadowPinsIn* in, const FlowSparseTexture& m,
                                  const FlowSparseTexture& s)
{
    const FlowSparseParams& sp = m.sparseParams;
    // At least one record is mapped, so a layout with no layers still yields a buffer to bind.
    const FlowUint n = std::max(sp.layerCount, 1u);
    auto* records = static_cast<FlowSelfShadowLayerShaderParams*>(
        FlowUploadBuffer_map(in->context, &op->layers, sizeof(FlowSelfShadowLayerShaderParams) * n));
    if (records == nullptr)
    {
        return nullptr;
    }
    // Layers beyond paramCount are never populated and must read as disabled. With 4 layers and 2
    // parameter entries, records 2 and 3 stay zero.
    std::memset(records, 0, sizeof(FlowSelfShadowLayerShaderParams) * n);
    for (FlowUint i = 0u; i < sp.layerCount && i < in->paramCount; i++)
    {
        FlowSelfShadowLayerShaderParams_populate(&records[i], m.levelIdx, s.levelIdx, i, &sp, in->params[i]);
    }
    return FlowUploadBuffer_unmap(in->context, &op->layers);
}
} // namespace

void Shadow_execute(Shadow* op, const FlowShadowPinsIn* in, FlowShadowPinsOut* out)
{
    // The input is passed through first, so the early return below hands on the unchanged density.
    out->densityShadow = in->density;
    const FlowSparseParams& sp = in->density.sparseParams;
    // The level index and table are tested before the table is indexed, so their order in this
    // condition matters.
    if (!anyEnabled(in) || in->density.levelIdx >= sp.levelCount || sp.levels == nullptr ||
        sp.levels[in->density.levelIdx].numLocations == 0u || in->density.textureTransient == nullptr ||
        in->colormap == nullptr)
    {
        return;
    }
    const FlowContextInterface* ci = &op->contextInterface;
    FlowContext* context = in->context;
    const FlowSparseLevelParams& fine = sp.levels[in->density.levelIdx];
    // Only the texture is replaced; the level, layout and sparse buffer remain those of the input
    // density.
    out->densityShadow.textureTransient = levelTexture(ci, context, fine, in->density.format);

    // Without a usable coarse texture and level, the march falls back to the fine density, even if
    // all layers allow coarse.
    const bool coarse = allowCoarse(in) && in->coarseDensity.textureTransient != nullptr &&
                        in->coarseDensity.levelIdx < in->coarseDensity.sparseParams.levelCount;
    const FlowSparseTexture& m = coarse ? in->coarseDensity : in->density;
    const FlowSparseLevelParams& marchLevel = m.sparseParams.levels[m.levelIdx];
    // The block count is the fine level's on either path, and both coarse passes dispatch these
    // same batches.
    makeBatches(context, &op->constants, fine.numLocations, marchLevel, fine, levelRatio(fine, marchLevel),
                op->batches);
    // On the fine path both arguments are the same level, so the step count is not rescaled.
    FlowBufferTransient* layers = uploadLayers(op, in, m, in->density);
    if (layers == nullptr)
    {
        return;
    }
    FlowTextureTransient* output = out->densityShadow.textureTransient;
    if (!coarse)
    {
        for (const DispatchBatch& b : op->batches)
        {
            // The x count is threadsPerBlock divided by 128, rounded up: 512 gives 4 groups and
            // 513 gives 5. The y count covers the batch's blocks.
            addPass(ci, context, op->update, {(fine.threadsPerBlock + 127u) >> 7u, b.blockCount, 1u},
                    {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.constants),
                     bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layers),
                     bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, in->density.sparseBuffer),
                     bindTexture(eFlowDescriptorType_texture, 3u, in->density.textureTransient),
                     bindSampler(4u, op->volumeSampler), bindTexture(eFlowDescriptorType_texture, 5u, in->colormap),
                     bindSampler(6u, op->colormapSampler), bindTexture(eFlowDescriptorType_rwTexture, 7u, output)},
                    "ShadowUpdateCS");
        }
        return;
    }
    // Single-channel intermediate laid out for the coarse level; the first pass writes it and the
    // second reads it.
    FlowTextureTransient* alpha = levelTexture(ci, context, marchLevel, eFlowFormat_r16float);
    for (const DispatchBatch& b : op->batches)
    {
        addPass(ci, context, op->coarseUpdate, {(marchLevel.threadsPerBlock + 127u) >> 7u, b.blockCount, 1u},
                {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.constants),
                 bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layers),
                 bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, in->coarseDensity.sparseBuffer),
                 bindTexture(eFlowDescriptorType_texture, 3u, in->coarseDensity.textureTransient),
                 bindSampler(4u, op->volumeSampler), bindTexture(eFlowDescriptorType_texture, 5u, in->colormap),
                 bindSampler(6u, op->colormapSampler), bindTexture(eFlowDescriptorType_rwTexture, 7u, alpha)},
                "ShadowCoarseUpdateCS");
    }
    // A separate loop keeps every coarse update ahead of the first apply. Merged into one loop, an
    // apply could sample coarse values that a later batch has yet to write.
    for (const DispatchBatch& b : op->batches)
    {
        // Groups are counted from the fine level here, since this pass writes the fine output.
        // Slot 7 now holds the coarse result as a read-only texture, which moves the output to
        // slot 8.
        addPass(ci, context, op->coarseApply, {(fine.threadsPerBlock + 127u) >> 7u, b.blockCount, 1u},
                {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.constants),
                 bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layers),
                 bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, in->density.sparseBuffer),
                 bindTexture(eFlowDescriptorType_texture, 3u, in->density.textureTransient),
                 bindSampler(4u, op->volumeSampler), bindTexture(eFlowDescriptorType_texture, 5u, in->colormap),
                 bindSampler(6u, op->colormapSampler), bindTexture(eFlowDescriptorType_texture, 7u, alpha),
                 bindTexture(eFlowDescriptorType_rwTexture, 8u, output)},
                "ShadowCoarseApplyCS");
    }
}

FLOW_OP_IMPLEMENT(Shadow)
