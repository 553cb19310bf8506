// Setting up and releasing the march pass, and the begin and end around its full-screen dispatch.
#include "solver/render/RayMarchPass.h"

namespace FlowRender
{
// The interface is copied first because everything after it is created through the operator's own
// copy, not the caller's pointer.
void MarchPass_init(MarchPass* op, const FlowContextInterface* in, FlowContext* context, const char* kernel,
                    FlowUint64 layerSize)
{
    copyContextInterface(&op->contextInterface, in);
    const FlowContextInterface* ci = &op->contextInterface;
    op->pipeline = createPipeline(ci, context, kernel);
    op->volumeSampler = createVolumeSampler(ci, context);
    op->colormapSampler = createColormapSampler(ci, context);
    FlowUploadBuffer_init(&op->constants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&op->layers, ci, eFlowBufferUsage_structuredBuffer, 0u, layerSize);
}

// Destroys what MarchPass_init made, through the same interface copy. The MarchPass memory itself
// stays with the caller.
void MarchPass_release(MarchPass* op, FlowContext* context)
{
    const FlowContextInterface* ci = &op->contextInterface;
    releaseUploadBuffer(context, &op->constants);
    releaseUploadBuffer(context, &op->layers);
    ci->destroySampler(context, op->volumeSampler);
    ci->destroySampler(context, op->colormapSampler);
    ci->destroyComputePipeline(context, op->pipeline);
}

bool MarchPass_begin(MarchPass* op, FlowContext* context, const FlowRayMarchTargetTexture* target,
                     const FlowSparseTexture& density, FlowUint velocityLevel, FlowUint64 layerBytes,
                     float compositeColorScale, MarchRecords* out)
{
    // Tested first, since the later exits write the background through this pointer. Here nothing
    // is written at all.
    if (target == nullptr || target->pSceneColorOut == nullptr)
    {
        return false;
    }
    const FlowSparseParams& sp = density.sparseParams;
    const FlowUint level = density.levelIdx;
    // The order matters: the index and the table pointer are checked before the level is read.
    if (level >= sp.levelCount || sp.levels == nullptr || sp.levels[level].numLocations == 0u ||
        density.textureTransient == nullptr)
    {
        *target->pSceneColorOut = target->sceneColorIn;
        return false;
    }
    out->global = static_cast<FlowRayMarchShaderParams*>(
        FlowUploadBuffer_map(context, &op->constants, sizeof(FlowRayMarchShaderParams)));
    out->layers = FlowUploadBuffer_map(context, &op->layers, layerBytes);
    if (out->global == nullptr || out->layers == nullptr)
    {
        *target->pSceneColorOut = target->sceneColorIn;
        return false;
    }
    // Only the global record is filled here. After a true return the caller writes the layer
    // records and then calls MarchPass_end.
    FlowRayMarchShaderParams_populate(out->global, velocityLevel, level, &sp, target->view, target->projection,
                                      target->projectionJittered, target->textureWidth, target->textureHeight,
                                      target->sceneDepthWidth, target->sceneDepthHeight, compositeColorScale);
    return true;
}

// Follows a MarchPass_begin that returned true, once the layer records are written, because it
// unmaps both buffers. The output texture takes the target's size and colour format and becomes
// the target's colour before the caller has added the pass that writes it.
MarchFrame MarchPass_end(MarchPass* op, FlowContext* context, const FlowRayMarchTargetTexture* target)
{
    MarchFrame f{};
    f.global = FlowUploadBuffer_unmap(context, &op->constants);
    f.layers = FlowUploadBuffer_unmap(context, &op->layers);
    f.out = texture2D(&op->contextInterface, context, target->sceneColorFormat, target->textureWidth,
                      target->textureHeight);
    *target->pSceneColorOut = f.out;
    // Rounds up so that a partial workgroup covers the right and bottom edges: 1920 x 1080 gives
    // 240 x 270 groups, and a width of 1921 gives 241.
    f.gridDim = {(target->textureWidth + 7u) / 8u, (target->textureHeight + 3u) / 4u, 1u};
    return f;
}
} // namespace FlowRender
