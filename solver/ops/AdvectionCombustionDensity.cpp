// Density advection with a MacCormack correction, damping and fade, then the burn chemistry.
#include "solver/ops/AdvectionRecords.h"
#include "solver/ops/FlowAdvection.h"
#include "solver/ops/AdvectionOp.h"

#include <cstring>

namespace
{
// Each execute first forwards its inputs to the outputs, then lets the layer flags choose between
// a two-pass advection and a single fade pass over the density level. Before a pass is added,
// uploadLayers writes one record per layer and the globals are split into batches that the passes
// of that call share. The first advection pass fills a scratch texture, which the second reads
// beside the original density. The enum values index both kDensityKernels and the pipelines built
// from it, so the two orders must agree.
enum DensityPipeline : FlowUint
{
    eDensity1,
    eDensity2,
    eFadeDensity,
    eDensityPipelineCount
};

constexpr FlowUint kC = eFlowDescriptorType_constantBuffer;
constexpr FlowUint kS = eFlowDescriptorType_structuredBuffer;
constexpr FlowUint kT = eFlowDescriptorType_texture;
constexpr FlowUint kSm = eFlowDescriptorType_sampler;
constexpr FlowUint kW = eFlowDescriptorType_rwTexture;

// The position in each list is the binding slot: entry 6 here is kW, and execute binds the scratch
// texture at slot 6. A change to a list needs the same change in the counts below and in the
// binding arrays in execute.
const FlowUint kDensity1Bindings[] = {kC, kS, kS, kT, kT, kSm, kW};
const FlowUint kDensity2Bindings[] = {kC, kS, kS, kT, kT, kT, kSm, kW};
const FlowUint kFadeBindings[] = {kC, kS, kS, kT, kW};

const AdvectionKernel kDensityKernels[eDensityPipelineCount] = {{"AdvectionDensity1CS", kDensity1Bindings, 7u, 4u},
                                                          {"AdvectionDensity2CS", kDensity2Bindings, 8u, 4u},
                                                          {"AdvectionFadeDensityCS", kFadeBindings, 5u}};

// The detail-turbulence knobs: strength, scale inverse, animation time.
struct DetailTurb
{
    float strength = 0.f;
    float scaleInv = 0.1f;
    float animTime = 0.f;
};
// One copy for the whole process, shared by every density operator; strength stays 0 until the
// setter is called.
DetailTurb gDetailTurb;

// Copies the bit pattern instead of converting the value, so 1.0f becomes 0x3F800000 and not 1.
// The globals carry these floats in unsigned fields, and memcpy avoids an aliasing violation.
FlowUint floatBits(float f)
{
    FlowUint u = 0u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}
} // namespace

// Only stores the values; they reach the kernels with the next execute that gets as far as filling
// its globals.
extern "C" void FlowAdvection_setDetailTurb(float strength, float scaleInv, float animTime)
{
    gDetailTurb.strength = strength;
    gDetailTurb.scaleInv = scaleInv;
    gDetailTurb.animTime = animTime;
}

struct AdvectionCombustionDensity : AdvectionOp
{
};

namespace
{
// Writes one record per sparse layer, not per params entry; a layer without params gets the
// default record. The null return comes before any write, when mapping gave no memory.
FlowBufferTransient* uploadLayers(FlowContext* context, AdvectionCombustionDensity* op,
                                  const FlowAdvectionCombustionDensityPinsIn* in, const FlowSparseLevelParams& dlevel,
                                  const FlowSparseLevelParams& vlevel)
{
    const FlowSparseParams& sp = in->density.sparseParams;
    auto* records = static_cast<AdvectionDensityCS_LayerParams*>(
        flowOpMapRecords(context, &op->layerUpload, sp.layerCount, sizeof(AdvectionDensityCS_LayerParams)));
    if (records == nullptr)
    {
        return nullptr;
    }
    const FlowUint3 ddim = flowOpBlockDim(dlevel);
    const FlowUint3 vdim = flowOpBlockDim(vlevel);
    // The casts come before the division because integer division would truncate: velocity blocks
    // of 16 cells against density blocks of 32 give 0.5, not 0.
    const FlowFloat3 toVelocity = {float(vdim.x) / float(ddim.x), float(vdim.y) / float(ddim.y),
                                   float(vdim.z) / float(ddim.z)};
    for (FlowUint i = 0u; i < sp.layerCount; i++)
    {
        const FlowAdvectionCombustionParams& p = advectionParamsAt(in->params, in->paramCount, i);
        const SemiLagrangianParams base =
            advectionSemiLagrangian(toVelocity, p.globalFetch, ddim, sp.layers[i].blockSizeWorld, in->deltaTime);
        // The argument order fixes the channel layout: x temperature, y fuel, z burn, w smoke.
        records[i].advectParams = advectionMacCormack(base, &p.temperature, &p.fuel, &p.burn, &p.smoke);
        records[i].combustParams = advectionCombustion(p);
    }
    return FlowUploadBuffer_unmap(context, &op->layerUpload);
}

} // namespace

AdvectionCombustionDensity* AdvectionCombustionDensity_create(const FlowAdvectionCombustionDensityPinsIn* in,
                                                              FlowAdvectionCombustionDensityPinsOut*)
{
    auto* op = new AdvectionCombustionDensity{};
    advectionOpCreate(op, in->contextInterface, in->context, kDensityKernels, eDensityPipelineCount, sizeof(AdvectionDensityCS_LayerParams));
    return op;
}

void AdvectionCombustionDensity_destroy(AdvectionCombustionDensity* op, const FlowAdvectionCombustionDensityPinsIn* in,
                                        FlowAdvectionCombustionDensityPinsOut*)
{
    advectionOpRelease(op, in->context);
    delete op;
}

void AdvectionCombustionDensity_execute(AdvectionCombustionDensity* op, const FlowAdvectionCombustionDensityPinsIn* in,
                                        FlowAdvectionCombustionDensityPinsOut* out)
{
    // Set before the early returns, so a call with no blocks or no work hands the input density on
    // unchanged.
    out->density = in->density;
    out->voxelWeight = in->voxelWeight;
    const FlowSparseLevelParams* dlevel = flowOpLevelOf(in->density);
    if (dlevel == nullptr || dlevel->numLocations == 0u)
    {
        return;
    }
    const AdvectionGate gate = advectionGate(in->density.sparseParams, in->params, in->paramCount);
    // There is no downsample pass here, so a layer that asks only for downsampling leaves the
    // density as it is.
    if (!gate.run && !gate.fade)
    {
        return;
    }
    FlowContext* context = in->context;
    const FlowContextInterface* ci = &op->contextInterface;
    const FlowSparseLevelParams* found = flowOpLevelOf(in->velocity);
    // Without a velocity level the density level stands in, which makes the block scale 1 on each
    // axis.
    const FlowSparseLevelParams vlevel = found != nullptr ? *found : *dlevel;

    FlowBufferTransient* layers = uploadLayers(context, op, in, *dlevel, vlevel);
    AdvectionDensityCS_GlobalParams globals{};
    globals.pad1 = floatBits(gDetailTurb.strength);
    globals.pad2 = floatBits(gDetailTurb.scaleInv);
    globals.pad3 = floatBits(gDetailTurb.animTime);
    globals.table = *dlevel;
    globals.tableVelocity = vlevel;
    flowOpMakeBatches(context, &op->globalsUpload, dlevel->numLocations, &globals, sizeof(globals), &op->batches);

    const FlowUint format = in->density.format;
    FlowTextureTransient* densityIn = in->density.textureTransient;
    const FlowOpBinding layerBinding = flowOpBindBuffer(kS, 1u, layers);
    const FlowOpBinding tableBinding = flowOpBindBuffer(kS, 2u, in->density.sparseBuffer);
    FlowTextureTransient* densityOut = flowOpLevelTexture(context, ci, format, *dlevel);
    if (gate.run)
    {
        // A texture supplied on the densityTemp pin is used as scratch; otherwise one is allocated
        // with the density's format and level.
        FlowTextureTransient* scratch = in->densityTemp.textureTransient != nullptr
                                            ? in->densityTemp.textureTransient
                                            : flowOpLevelTexture(context, ci, format, *dlevel);
        FlowOpBinding b1[] = {{},
                              layerBinding,
                              tableBinding,
                              flowOpBindTexture(kT, 3u, densityIn),
                              flowOpBindTexture(kT, 4u, in->velocity.textureTransient),
                              flowOpBindSampler(5u, op->sampler),
                              flowOpBindTexture(kW, 6u, scratch)};
        advectionOpAddPasses(context, op, eDensity1, *dlevel, b1, 7u);
        // Slot 3 is still the unadvected input and slot 4 the first pass's result, so this pass
        // must follow the first and write to a third texture.
        FlowOpBinding b2[] = {{},
                              layerBinding,
                              tableBinding,
                              flowOpBindTexture(kT, 3u, densityIn),
                              flowOpBindTexture(kT, 4u, scratch),
                              flowOpBindTexture(kT, 5u, in->velocity.textureTransient),
                              flowOpBindSampler(6u, op->sampler),
                              flowOpBindTexture(kW, 7u, densityOut)};
        advectionOpAddPasses(context, op, eDensity2, *dlevel, b2, 8u);
    }
    else
    {
        // Core advection is off: damping and fade alone, nothing moves.
        FlowOpBinding b[] = {{}, layerBinding, tableBinding, flowOpBindTexture(kT, 3u, densityIn),
                             flowOpBindTexture(kW, 4u, densityOut)};
        advectionOpAddPasses(context, op, eFadeDensity, *dlevel, b, 5u);
    }
    out->density = flowOpWithTexture(in->density, densityOut);
}

FLOW_OP_IMPLEMENT(AdvectionCombustionDensity)
