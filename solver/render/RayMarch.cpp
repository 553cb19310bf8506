// The ray-march operator: every pixel's camera ray through the allocated blocks, composited
// over the background colour.
#include "solver/render/RayMarchPass.h"

#include <new>

using namespace FlowRender;

// Draws the sparse density volume over the background with one compute dispatch. The operator adds
// no state to MarchPass, which holds the pipeline, samplers and interface from create to destroy.
// Execute fills one record per density layer between MarchPass_begin and MarchPass_end, then binds
// what the latter returns.
struct RayMarch : MarchPass
{
};

RayMarch* RayMarch_create(const FlowRayMarchPinsIn* in, FlowRayMarchPinsOut*)
{
    RayMarch* op = new (std::nothrow) RayMarch();
    // Allocation does not throw, so failure reaches the caller as null, which destroy accepts.
    if (op == nullptr)
    {
        return nullptr;
    }
    MarchPass_init(op, in->contextInterface, in->context, "RayMarchBlockCS", sizeof(FlowRayMarchLayerShaderParams));
    return op;
}

void RayMarch_destroy(RayMarch* op, const FlowRayMarchPinsIn* in, FlowRayMarchPinsOut*)
{
    if (op == nullptr)
    {
        return;
    }
    MarchPass_release(op, in->context);
    delete op;
}

void RayMarch_execute(RayMarch* op, const FlowRayMarchPinsIn* in, FlowRayMarchPinsOut*)
{
    const FlowSparseParams& sp = in->density.sparseParams;
    const FlowUint n = sp.layerCount;
    // Room for one record is requested even with no layers, so the size is never zero: no layers
    // give 272 bytes, three give 816.
    const FlowUint64 layerBytes = sizeof(FlowRayMarchLayerShaderParams) * (n > 0u ? n : 1u);
    MarchRecords records{};
    // On failure there are no records to fill, so the function leaves before MarchPass_end and
    // adds no pass.
    if (!MarchPass_begin(op, in->context, in->target, in->density, in->velocity.levelIdx, layerBytes,
                         in->compositeColorScale, &records))
    {
        return;
    }
    auto* layers = static_cast<FlowRayMarchLayerShaderParams*>(records.layers);
    for (FlowUint i = 0u; i < n; i++)
    {
        // The loop follows the density's layer count, not paramCount. With three layers and two
        // parameters, the third layer gets the defaults.
        const FlowRayMarchParams* p = (in->params != nullptr && i < in->paramCount) ? in->params[i] : nullptr;
        FlowRayMarchLayerShaderParams_populate(&layers[i], in->velocity.levelIdx, in->density.levelIdx, i, &sp,
                                               p != nullptr ? p : &FlowRayMarchParams_default);
    }
    // Must come after the loop, since it returns the buffers, grid size and output texture that
    // the pass binds.
    const MarchFrame f = MarchPass_end(op, in->context, in->target);
    const FlowRayMarchTargetTexture* target = in->target;

    // Without a velocity texture the density stands in for the unused velocity binding.
    FlowTextureTransient* velocity =
        in->velocity.textureTransient != nullptr ? in->velocity.textureTransient : in->density.textureTransient;
    // The slot numbers must agree with the kernel's bindings. The background is read at slot 10
    // and the result written at slot 11.
    addPass(&op->contextInterface, in->context, op->pipeline, f.gridDim,
            {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, f.global),
             bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, f.layers),
             bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, in->density.sparseBuffer),
             bindTexture(eFlowDescriptorType_texture, 3u, velocity),
             bindSampler(4u, op->volumeSampler),
             bindTexture(eFlowDescriptorType_texture, 5u, in->density.textureTransient),
             bindSampler(6u, op->volumeSampler),
             bindTexture(eFlowDescriptorType_texture, 7u, in->colormap),
             bindSampler(8u, op->colormapSampler),
             bindTexture(eFlowDescriptorType_texture, 9u, target->sceneDepthIn),
             bindTexture(eFlowDescriptorType_texture, 10u, target->sceneColorIn),
             bindTexture(eFlowDescriptorType_rwTexture, 11u, f.out)},
            "RayMarchBlockCS");
}

FLOW_OP_IMPLEMENT(RayMarch)
