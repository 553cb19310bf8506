// Velocity self-advection with a MacCormack correction, resampling of the density onto the
// velocity grid, buoyancy and burn expansion.
#include "solver/ops/AdvectionRecords.h"
#include "solver/ops/FlowAdvection.h"
#include "solver/ops/AdvectionOp.h"

namespace
{
// Chooses between a full advection of the velocity and the reduced work that layers may still ask
// for when core advection is off. The full path takes two passes, and the second also writes the
// density resampled onto the velocity grid, so one dispatch yields both outputs. The reduced path
// runs the downsample and fade passes independently, and an output whose pass is skipped keeps the
// input forwarded at the start. Layer records and batches are built once per execute and shared by
// the passes added there. The enum order must match kVelocityKernels, since its values index the
// kernels and pipelines.
enum VelocityPipeline : FlowUint
{
    eVelocity1,
    eVelocity2,
    eDownsample,
    eFadeVelocity,
    eVelocityPipelineCount
};

constexpr FlowUint kC = eFlowDescriptorType_constantBuffer;
constexpr FlowUint kS = eFlowDescriptorType_structuredBuffer;
constexpr FlowUint kT = eFlowDescriptorType_texture;
constexpr FlowUint kSm = eFlowDescriptorType_sampler;
constexpr FlowUint kW = eFlowDescriptorType_rwTexture;

const FlowUint kVelocity1Bindings[] = {kC, kS, kS, kT, kSm, kW};
// The only list with two writable textures: slot 7 takes the velocity and slot 8 the coarse
// density.
const FlowUint kVelocity2Bindings[] = {kC, kS, kS, kT, kT, kT, kSm, kW, kW};
const FlowUint kDownsampleBindings[] = {kC, kS, kS, kT, kSm, kW};
const FlowUint kFadeBindings[] = {kC, kS, kS, kT, kW};

// Four kernels fill every slot kAdvectionMaxPipelines allows. A fifth needs that limit raised,
// because advectionOpCreate cuts the count to it and would build no pipeline for the extra entry.
const AdvectionKernel kVelocityKernels[eVelocityPipelineCount] = {{"AdvectionVelocity1CS", kVelocity1Bindings, 6u, 4u},
                                                           {"AdvectionVelocity2CS", kVelocity2Bindings, 9u, 4u},
                                                           {"AdvectionDownsampleCS", kDownsampleBindings, 6u},
                                                           {"AdvectionFadeVelocityCS", kFadeBindings, 5u}};
} // namespace

struct AdvectionCombustionVelocity : AdvectionOp
{
};

namespace
{
// Takes the velocity level first and the density level second, the reverse of its namesake in the
// density operator. Both have the same type, so the compiler won't catch swapped arguments.
FlowBufferTransient* uploadLayers(FlowContext* context, AdvectionCombustionVelocity* op,
                                  const FlowAdvectionCombustionVelocityPinsIn* in, const FlowSparseLevelParams& vlevel,
                                  const FlowSparseLevelParams& dlevel)
{
    const FlowSparseParams& sp = in->velocity.sparseParams;
    auto* records = static_cast<AdvectionVelocityCS_LayerParams*>(
        flowOpMapRecords(context, &op->layerUpload, sp.layerCount, sizeof(AdvectionVelocityCS_LayerParams)));
    if (records == nullptr)
    {
        return nullptr;
    }
    const FlowUint3 vdim = flowOpBlockDim(vlevel);
    const FlowUint3 ddim = flowOpBlockDim(dlevel);
    for (FlowUint i = 0u; i < sp.layerCount; i++)
    {
        const FlowAdvectionCombustionParams& p = advectionParamsAt(in->params, in->paramCount, i);
        // Velocity is advected by itself on its own grid, hence a scale of 1 on each axis and the
        // velocity block size as the cell count.
        const SemiLagrangianParams base = advectionSemiLagrangian({1.f, 1.f, 1.f}, p.globalFetch, vdim,
                                                                  sp.layers[i].blockSizeWorld, in->deltaTime);
        // The three velocity components share one set of controls, while w, the divergence
        // channel, has its own.
        records[i].advectParams = advectionMacCormack(base, &p.velocity, &p.velocity, &p.velocity, &p.divergence);
        records[i].combustParams = advectionCombustion(p);
        // The inverse of the ratio in the density operator: density blocks of 32 cells over
        // velocity blocks of 16 give 2. It is the same for each layer, since it depends only on
        // the two levels.
        records[i].velocityToDensityBlockScale = {float(ddim.x) / float(vdim.x), float(ddim.y) / float(vdim.y),
                                                  float(ddim.z) / float(vdim.z)};
    }
    return FlowUploadBuffer_unmap(context, &op->layerUpload);
}

} // namespace

AdvectionCombustionVelocity* AdvectionCombustionVelocity_create(const FlowAdvectionCombustionVelocityPinsIn* in,
                                                                FlowAdvectionCombustionVelocityPinsOut*)
{
    // The braces zero the handles, so the record holds no stray pointers before advectionOpCreate
    // fills it.
    auto* op = new AdvectionCombustionVelocity{};
    advectionOpCreate(op, in->contextInterface, in->context, kVelocityKernels, eVelocityPipelineCount, sizeof(AdvectionVelocityCS_LayerParams));
    return op;
}

void AdvectionCombustionVelocity_destroy(AdvectionCombustionVelocity* op,
                                         const FlowAdvectionCombustionVelocityPinsIn* in,
                                         FlowAdvectionCombustionVelocityPinsOut*)
{
    // Must come before the delete, because the release goes through the interface copy stored
    // inside the operator.
    advectionOpRelease(op, in->context);
    delete op;
}

void AdvectionCombustionVelocity_execute(AdvectionCombustionVelocity* op,
                                         const FlowAdvectionCombustionVelocityPinsIn* in,
                                         FlowAdvectionCombustionVelocityPinsOut* out)
{
    // Forwarding comes first, so whichever path is taken, an output that gets no new texture still
    // carries its input.
    out->velocity = in->velocity;
    out->voxelWeight = in->voxelWeight;
    out->densityCoarse = in->densityCoarse;
    const FlowSparseLevelParams* vlevel = flowOpLevelOf(in->velocity);
    if (vlevel == nullptr || vlevel->numLocations == 0u)
    {
        return;
    }
    const AdvectionGate gate = advectionGate(in->velocity.sparseParams, in->params, in->paramCount);
    // The layer arrays are read only after this check; the gate stays closed when the layer list
    // is null or empty, so uploadLayers never indexes a missing list.
    if (!gate.run && !gate.downsample && !gate.fade)
    {
        return;
    }
    FlowContext* context = in->context;
    const FlowContextInterface* ci = &op->contextInterface;
    const FlowSparseLevelParams* found = flowOpLevelOf(in->density);
    // With no density level the velocity level is used for both, which gives a block scale of 1.
    const FlowSparseLevelParams dlevel = found != nullptr ? *found : *vlevel;

    FlowBufferTransient* layers = uploadLayers(context, op, in, *vlevel, dlevel);
    AdvectionVelocityCS_GlobalParams globals{};
    globals.table = *vlevel;
    globals.tableDensity = dlevel;
    flowOpMakeBatches(context, &op->globalsUpload, vlevel->numLocations, &globals, sizeof(globals), &op->batches);

    const FlowUint format = in->velocity.format;
    FlowTextureTransient* velocityIn = in->velocity.textureTransient;
    FlowBufferTransient* table = in->velocity.sparseBuffer;
    const FlowOpBinding layerBinding = flowOpBindBuffer(kS, 1u, layers);
    const FlowOpBinding tableBinding = flowOpBindBuffer(kS, 2u, table);
    if (gate.run)
    {
        FlowTextureTransient* scratch = in->velocityTemp.textureTransient != nullptr
                                            ? in->velocityTemp.textureTransient
                                            : flowOpLevelTexture(context, ci, format, *vlevel);
        FlowTextureTransient* velocityOut = flowOpLevelTexture(context, ci, format, *vlevel);
        // Allocated on the velocity level in the velocity's format, because the resampled density
        // has one value per velocity cell.
        FlowTextureTransient* coarseOut = flowOpLevelTexture(context, ci, format, *vlevel);
        FlowOpBinding b1[] = {{}, layerBinding, tableBinding, flowOpBindTexture(kT, 3u, velocityIn),
                              flowOpBindSampler(4u, op->sampler), flowOpBindTexture(kW, 5u, scratch)};
        advectionOpAddPasses(context, op, eVelocity1, *vlevel, b1, 6u);
        // The correction needs both the original velocity in slot 3 and the first pass's result in
        // slot 4, so velocityOut has to be a separate texture from both.
        FlowOpBinding b2[] = {{},
                              layerBinding,
                              tableBinding,
                              flowOpBindTexture(kT, 3u, velocityIn),
                              flowOpBindTexture(kT, 4u, scratch),
                              flowOpBindTexture(kT, 5u, in->density.textureTransient),
                              flowOpBindSampler(6u, op->sampler),
                              flowOpBindTexture(kW, 7u, velocityOut),
                              flowOpBindTexture(kW, 8u, coarseOut)};
        advectionOpAddPasses(context, op, eVelocity2, *vlevel, b2, 9u);
        out->velocity = flowOpWithTexture(in->velocity, velocityOut);
        // Built from in->velocity, not in->density, so that the sparse description matches the
        // velocity grid the texture was written on.
        out->densityCoarse = flowOpWithTexture(in->velocity, coarseOut);
        // The second pass has already produced both outputs; falling through would let the passes
        // below replace them with results from the unadvected input.
        return;
    }
    // Core advection is off: still resample the density and still fade, as the layers ask.
    if (gate.downsample)
    {
        FlowTextureTransient* coarseOut = flowOpLevelTexture(context, ci, format, *vlevel);
        FlowOpBinding b[] = {{}, layerBinding, tableBinding, flowOpBindTexture(kT, 3u, in->density.textureTransient),
                             flowOpBindSampler(4u, op->sampler), flowOpBindTexture(kW, 5u, coarseOut)};
        advectionOpAddPasses(context, op, eDownsample, *vlevel, b, 6u);
        out->densityCoarse = flowOpWithTexture(in->velocity, coarseOut);
    }
    if (gate.fade)
    {
        FlowTextureTransient* velocityOut = flowOpLevelTexture(context, ci, format, *vlevel);
        // Reads velocityIn directly and needs no sampler, as each cell keeps its place.
        FlowOpBinding b[] = {{}, layerBinding, tableBinding, flowOpBindTexture(kT, 3u, velocityIn),
                             flowOpBindTexture(kW, 4u, velocityOut)};
        advectionOpAddPasses(context, op, eFadeVelocity, *vlevel, b, 5u);
        out->velocity = flowOpWithTexture(in->velocity, velocityOut);
    }
}

FLOW_OP_IMPLEMENT(AdvectionCombustionVelocity)
