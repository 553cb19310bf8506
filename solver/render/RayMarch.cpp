// The ray-march operator: every pixel's camera ray through the allocated blocks, composited
// over the background colour.
#include "solver/render/FlowRayMarch.h"
#include "solver/render/FlowRenderPins.h"
#include "solver/render/RenderOpCommon.h"

#include <new>

using namespace FlowRender;

struct RayMarch
{
    FlowContextInterface contextInterface{};
    FlowComputePipeline* pipeline = nullptr;
    FlowSampler* volumeSampler = nullptr;
    FlowSampler* colormapSampler = nullptr;
    FlowUploadBuffer constants;
    FlowUploadBuffer layers;
};

RayMarch* RayMarch_create(const FlowRayMarchPinsIn* in, FlowRayMarchPinsOut*)
{
    RayMarch* op = new (std::nothrow) RayMarch();
    if (op == nullptr)
    {
        return nullptr;
    }
    copyContextInterface(&op->contextInterface, in->contextInterface);
    const FlowContextInterface* ci = &op->contextInterface;
    op->pipeline = createPipeline(ci, in->context, "RayMarchBlockCS");
    op->volumeSampler = createVolumeSampler(ci, in->context);
    op->colormapSampler = createColormapSampler(ci, in->context);
    FlowUploadBuffer_init(&op->constants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&op->layers, ci, eFlowBufferUsage_structuredBuffer, 0u,
                          sizeof(FlowRayMarchLayerShaderParams));
    return op;
}

void RayMarch_destroy(RayMarch* op, const FlowRayMarchPinsIn* in, FlowRayMarchPinsOut*)
{
    if (op == nullptr)
    {
        return;
    }
    releaseUploadBuffer(in->context, &op->constants);
    releaseUploadBuffer(in->context, &op->layers);
    op->contextInterface.destroySampler(in->context, op->volumeSampler);
    op->contextInterface.destroySampler(in->context, op->colormapSampler);
    op->contextInterface.destroyComputePipeline(in->context, op->pipeline);
    delete op;
}

void RayMarch_execute(RayMarch* op, const FlowRayMarchPinsIn* in, FlowRayMarchPinsOut*)
{
    const FlowRayMarchTargetTexture* target = in->target;
    if (target == nullptr || target->pSceneColorOut == nullptr)
    {
        return;
    }
    const FlowSparseParams& sp = in->density.sparseParams;
    const bool hasLevel = in->density.levelIdx < sp.levelCount && sp.levels != nullptr;
    if (!hasLevel || sp.levels[in->density.levelIdx].numLocations == 0u || in->density.textureTransient == nullptr)
    {
        *target->pSceneColorOut = target->sceneColorIn;
        return;
    }
    const FlowContextInterface* ci = &op->contextInterface;
    FlowContext* context = in->context;
    const FlowUint n = sp.layerCount;

    auto* global = static_cast<FlowRayMarchShaderParams*>(
        FlowUploadBuffer_map(context, &op->constants, sizeof(FlowRayMarchShaderParams)));
    auto* layers = static_cast<FlowRayMarchLayerShaderParams*>(
        FlowUploadBuffer_map(context, &op->layers, sizeof(FlowRayMarchLayerShaderParams) * (n > 0u ? n : 1u)));
    if (global == nullptr || layers == nullptr)
    {
        *target->pSceneColorOut = target->sceneColorIn;
        return;
    }
    FlowRayMarchShaderParams_populate(global, in->velocity.levelIdx, in->density.levelIdx, &sp, target->view,
                                      target->projection, target->projectionJittered, target->textureWidth,
                                      target->textureHeight, target->sceneDepthWidth, target->sceneDepthHeight,
                                      in->compositeColorScale);
    for (FlowUint i = 0u; i < n; i++)
    {
        const FlowRayMarchParams* p = (in->params != nullptr && i < in->paramCount) ? in->params[i] : nullptr;
        FlowRayMarchLayerShaderParams_populate(&layers[i], in->velocity.levelIdx, in->density.levelIdx, i, &sp,
                                               p != nullptr ? p : &FlowRayMarchParams_default);
    }
    FlowBufferTransient* globalT = FlowUploadBuffer_unmap(context, &op->constants);
    FlowBufferTransient* layerT = FlowUploadBuffer_unmap(context, &op->layers);

    FlowTextureTransient* outTexture =
        texture2D(ci, context, target->sceneColorFormat, target->textureWidth, target->textureHeight);
    *target->pSceneColorOut = outTexture;

    // Without a velocity texture the density stands in for the unused velocity binding.
    FlowTextureTransient* velocity =
        in->velocity.textureTransient != nullptr ? in->velocity.textureTransient : in->density.textureTransient;
    addPass(ci, context, op->pipeline, {(target->textureWidth + 7u) / 8u, (target->textureHeight + 3u) / 4u, 1u},
            {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, globalT),
             bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layerT),
             bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, in->density.sparseBuffer),
             bindTexture(eFlowDescriptorType_texture, 3u, velocity),
             bindSampler(4u, op->volumeSampler),
             bindTexture(eFlowDescriptorType_texture, 5u, in->density.textureTransient),
             bindSampler(6u, op->volumeSampler),
             bindTexture(eFlowDescriptorType_texture, 7u, in->colormap),
             bindSampler(8u, op->colormapSampler),
             bindTexture(eFlowDescriptorType_texture, 9u, target->sceneDepthIn),
             bindTexture(eFlowDescriptorType_texture, 10u, target->sceneColorIn),
             bindTexture(eFlowDescriptorType_rwTexture, 11u, outTexture)},
            "RayMarchBlockCS");
}

FLOW_OP_IMPLEMENT(RayMarch)
