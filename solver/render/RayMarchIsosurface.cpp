// The isosurface drawing operator. The surface march is not part of this system: the pass
// copies the background, but the records are uploaded as a full pass would need them.
#include "solver/render/RayMarchPass.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace FlowRender;

namespace
{
// The layer geometry and the surface look, 208 bytes.
struct IsosurfaceLayerShaderParams
{
    // Each three-component vector is followed by one scalar that fills its 16-byte slot, and the
    // records are uploaded as raw bytes. Reordering or inserting a field moves all those after it,
    // so the kernel's declaration has to change with it.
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
// Thirteen slots of 16 bytes. The check catches a change of size but not two swapped fields of
// equal size.
static_assert(sizeof(IsosurfaceLayerShaderParams) == 208);

// Fills one layer's record from two sources: the geometry comes out of the shared ray march
// populate function, the look straight from the isosurface parameters.
void fillLayer(IsosurfaceLayerShaderParams* r, const FlowSparseParams& sp, FlowUint levelIdx, FlowUint i,
               const FlowRayMarchIsosurfaceParams* p)
{
    std::memset(r, 0, sizeof(*r));
    // A null entry, or more parameter entries than the sparse grid has layers, gives an all-zero
    // record.
    if (p == nullptr || i >= sp.layerCount)
    {
        return;
    }
    // Only the step size scale is taken over. The other defaults feed fields of the temporary
    // record that are not copied below.
    FlowRayMarchParams march = FlowRayMarchParams_default;
    march.stepSizeScale = p->stepSizeScale;
    FlowRayMarchLayerShaderParams geometry{};
    // The same level stands for velocity and density, because this operator has no velocity input
    // and the velocity cell size is not copied.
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

// Adds no state to MarchPass. It gives the operator its own type, and its pointer converts to the
// MarchPass pointer that the shared functions take.
struct RayMarchIsosurface : MarchPass
{
};

// Returns null when the allocation fails. The layer buffer gets the record size as its element
// size.
RayMarchIsosurface* RayMarchIsosurface_create(const FlowRayMarchIsosurfacePinsIn* in, FlowRayMarchIsosurfacePinsOut*)
{
    RayMarchIsosurface* op = new (std::nothrow) RayMarchIsosurface();
    if (op == nullptr)
    {
        return nullptr;
    }
    MarchPass_init(op, in->contextInterface, in->context, "RayMarchBlockIsosurfaceCS",
                   sizeof(IsosurfaceLayerShaderParams));
    return op;
}

// Accepts a null operator. The GPU objects go first, since releasing them needs the interface copy
// held inside the operator.
void RayMarchIsosurface_destroy(RayMarchIsosurface* op, const FlowRayMarchIsosurfacePinsIn* in,
                                FlowRayMarchIsosurfacePinsOut*)
{
    if (op == nullptr)
    {
        return;
    }
    MarchPass_release(op, in->context);
    delete op;
}

void RayMarchIsosurface_execute(RayMarchIsosurface* op, const FlowRayMarchIsosurfacePinsIn* in,
                                FlowRayMarchIsosurfacePinsOut*)
{
    const FlowSparseParams& sp = in->density.sparseParams;
    const FlowUint level = in->density.levelIdx;
    // At least one record is reserved, so the layer buffer is not empty when there are no
    // parameters. The loop below runs to paramCount, not n, and that single record then stays
    // zero.
    const FlowUint n = std::max(FlowUint(in->paramCount), 1u);
    MarchRecords records{};
    if (!MarchPass_begin(op, in->context, in->target, in->density, level, sizeof(IsosurfaceLayerShaderParams) * n,
                         in->compositeColorScale, &records))
    {
        return;
    }
    auto* layers = static_cast<IsosurfaceLayerShaderParams*>(records.layers);
    std::memset(layers, 0, sizeof(IsosurfaceLayerShaderParams) * n);
    for (FlowUint i = 0u; i < in->paramCount; i++)
    {
        fillLayer(&layers[i], sp, level, i, in->params[i]);
    }
    // Unmaps both buffers, so the layer records must be complete by here.
    const MarchFrame f = MarchPass_end(op, in->context, in->target);
    const FlowRayMarchTargetTexture* target = in->target;
    addPass(&op->contextInterface, in->context, op->pipeline, f.gridDim,
            {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, f.global),
             bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, f.layers),
             bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, in->density.sparseBuffer),
             bindTexture(eFlowDescriptorType_texture, 3u, in->density.textureTransient),
             bindSampler(4u, op->volumeSampler),
             bindTexture(eFlowDescriptorType_texture, 5u, target->sceneDepthIn),
             bindTexture(eFlowDescriptorType_texture, 6u, target->sceneColorIn),
             bindTexture(eFlowDescriptorType_rwTexture, 7u, f.out)},
            "RayMarchBlockIsosurfaceCS");
}

FLOW_OP_IMPLEMENT(RayMarchIsosurface)
