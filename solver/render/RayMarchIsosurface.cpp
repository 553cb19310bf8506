// The isosurface drawing operator. The surface march is not part of this system: the pass
// copies the background, but the records are uploaded as a full pass would need them.
#include "solver/render/FlowRayMarch.h"
#include "solver/render/FlowRenderPins.h"
#include "solver/render/RenderOpCommon.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace FlowRender;

namespace
{
// The layer geometry and the surface look, 208 bytes.
struct IsosurfaceLayerShaderParams
{
    FlowFloat3 blockSizeWorld;
    float stepSize;
    FlowFloat3 cellSize;
    float densityThreshold;
    FlowInt4 locationMin;
    FlowInt4 locationMax;
    FlowFloat3 worldMin;
    FlowUint enableBlockWireframe;
    FlowFloat3 worldMax;
    FlowUint refractionMode;
    FlowFloat3 fluidColor;
    float fluidIoR;
    FlowFloat3 fluidSpecularReflectance;
    float fluidAbsorptionCoefficient;
    FlowFloat3 fluidDiffuseReflectance;
    FlowUint visualizeNormals;
    FlowFloat3 fluidRadiance;
    int layerAndLevel;
    FlowFloat3 cellSizeInv;
    float stepSizeInv;
    FlowFloat3 blockSizeWorldInv;
    float pad0;
    float pad1[4];
};
static_assert(sizeof(IsosurfaceLayerShaderParams) == 208);

void fillLayer(IsosurfaceLayerShaderParams* r, const FlowSparseParams& sp, FlowUint levelIdx, FlowUint i,
               const FlowRayMarchIsosurfaceParams* p)
{
    std::memset(r, 0, sizeof(*r));
    if (p == nullptr || i >= sp.layerCount)
    {
        return;
    }
    FlowRayMarchParams march = FlowRayMarchParams_default;
    march.stepSizeScale = p->stepSizeScale;
    FlowRayMarchLayerShaderParams geometry{};
    FlowRayMarchLayerShaderParams_populate(&geometry, levelIdx, levelIdx, i, &sp, &march);
    r->blockSizeWorld = geometry.blockSizeWorld;
    r->stepSize = geometry.stepSize;
    r->cellSize = geometry.cellSize;
    r->densityThreshold = p->densityThreshold;
    r->locationMin = geometry.locationMin;
    r->locationMax = geometry.locationMax;
    r->worldMin = geometry.worldMin;
    r->enableBlockWireframe = p->enableBlockWireframe;
    r->worldMax = geometry.worldMax;
    r->refractionMode = p->refractionMode;
    r->fluidColor = p->fluidColor;
    r->fluidIoR = p->fluidIoR;
    r->fluidSpecularReflectance = p->fluidSpecularReflectance;
    r->fluidAbsorptionCoefficient = p->fluidAbsorptionCoefficient;
    r->fluidDiffuseReflectance = p->fluidDiffuseReflectance;
    r->visualizeNormals = p->visualizeNormals;
    r->fluidRadiance = p->fluidRadiance;
    r->layerAndLevel = geometry.layerAndLevel;
    r->cellSizeInv = geometry.cellSizeInv;
    r->stepSizeInv = geometry.stepSizeInv;
    r->blockSizeWorldInv = geometry.blockSizeWorldInv;
}
} // namespace

struct RayMarchIsosurface
{
    FlowContextInterface contextInterface{};
    FlowComputePipeline* pipeline = nullptr;
    FlowSampler* volumeSampler = nullptr;
    FlowSampler* colormapSampler = nullptr;
    FlowUploadBuffer constants;
    FlowUploadBuffer layers;
};

RayMarchIsosurface* RayMarchIsosurface_create(const FlowRayMarchIsosurfacePinsIn* in, FlowRayMarchIsosurfacePinsOut*)
{
    RayMarchIsosurface* op = new (std::nothrow) RayMarchIsosurface();
    if (op == nullptr)
    {
        return nullptr;
    }
    copyContextInterface(&op->contextInterface, in->contextInterface);
    const FlowContextInterface* ci = &op->contextInterface;
    op->pipeline = createPipeline(ci, in->context, "RayMarchBlockIsosurfaceCS");
    op->volumeSampler = createVolumeSampler(ci, in->context);
    op->colormapSampler = createColormapSampler(ci, in->context);
    FlowUploadBuffer_init(&op->constants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&op->layers, ci, eFlowBufferUsage_structuredBuffer, 0u, sizeof(IsosurfaceLayerShaderParams));
    return op;
}

void RayMarchIsosurface_destroy(RayMarchIsosurface* op, const FlowRayMarchIsosurfacePinsIn* in,
                                FlowRayMarchIsosurfacePinsOut*)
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
    ci->destroyComputePipeline(in->context, op->pipeline);
    delete op;
}

void RayMarchIsosurface_execute(RayMarchIsosurface* op, const FlowRayMarchIsosurfacePinsIn* in,
                                FlowRayMarchIsosurfacePinsOut*)
{
    const FlowRayMarchTargetTexture* target = in->target;
    if (target == nullptr || target->pSceneColorOut == nullptr)
    {
        return;
    }
    const FlowSparseParams& sp = in->density.sparseParams;
    const FlowUint level = in->density.levelIdx;
    if (level >= sp.levelCount || sp.levels == nullptr || sp.levels[level].numLocations == 0u ||
        in->density.textureTransient == nullptr)
    {
        *target->pSceneColorOut = target->sceneColorIn;
        return;
    }
    const FlowContextInterface* ci = &op->contextInterface;
    FlowContext* context = in->context;
    auto* global = static_cast<FlowRayMarchShaderParams*>(
        FlowUploadBuffer_map(context, &op->constants, sizeof(FlowRayMarchShaderParams)));
    const FlowUint n = std::max(FlowUint(in->paramCount), 1u);
    auto* layers = static_cast<IsosurfaceLayerShaderParams*>(
        FlowUploadBuffer_map(context, &op->layers, sizeof(IsosurfaceLayerShaderParams) * n));
    if (global == nullptr || layers == nullptr)
    {
        *target->pSceneColorOut = target->sceneColorIn;
        return;
    }
    FlowRayMarchShaderParams_populate(global, level, level, &sp, target->view, target->projection,
                                      target->projectionJittered, target->textureWidth, target->textureHeight,
                                      target->sceneDepthWidth, target->sceneDepthHeight, in->compositeColorScale);
    std::memset(layers, 0, sizeof(IsosurfaceLayerShaderParams) * n);
    for (FlowUint i = 0u; i < in->paramCount; i++)
    {
        fillLayer(&layers[i], sp, level, i, in->params[i]);
    }
    FlowBufferTransient* globalT = FlowUploadBuffer_unmap(context, &op->constants);
    FlowBufferTransient* layerT = FlowUploadBuffer_unmap(context, &op->layers);

    FlowTextureTransient* outTexture =
        texture2D(ci, context, target->sceneColorFormat, target->textureWidth, target->textureHeight);
    *target->pSceneColorOut = outTexture;
    addPass(ci, context, op->pipeline, {(target->textureWidth + 7u) / 8u, (target->textureHeight + 3u) / 4u, 1u},
            {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, globalT),
             bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layerT),
             bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, in->density.sparseBuffer),
             bindTexture(eFlowDescriptorType_texture, 3u, in->density.textureTransient),
             bindSampler(4u, op->volumeSampler),
             bindTexture(eFlowDescriptorType_texture, 5u, target->sceneDepthIn),
             bindTexture(eFlowDescriptorType_texture, 6u, target->sceneColorIn),
             bindTexture(eFlowDescriptorType_rwTexture, 7u, outTexture)},
            "RayMarchBlockIsosurfaceCS");
}

FLOW_OP_IMPLEMENT(RayMarchIsosurface)
