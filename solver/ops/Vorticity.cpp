// Vorticity confinement: the curl and a low-pass of the velocity (pass 1), then a push along the
// normalised gradient of the curl's magnitude, weighted per layer by masks and the field gate
// (pass 2), an optional per-block centroid trace, and the added-force chain on the result.
#include "solver/ops/VorticityInternal.h"

#include "solver/ops/FlowOpKernels.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr FlowUint kPin = eFlowReflectHint_pin;
constexpr FlowUint kGlobal = eFlowReflectHint_pin | eFlowReflectHint_pinGlobal;
} // namespace

// The velocity pin supplies more than a texture: its sparse parameters give the layer list and the
// block table that the passes run on. coarseDensity feeds the second confinement pass, the
// centroid trace and the force chain.
#define FLOW_REFLECT_TYPE FlowVorticityPinsIn
FLOW_REFLECT_BEGIN(FlowVorticityPinsIn)
FLOW_REFLECT_POINTER(FlowContextInterface, contextInterface, kGlobal, nullptr)
FLOW_REFLECT_POINTER(FlowContext, context, kGlobal, nullptr)
FLOW_REFLECT_VALUE(float, deltaTime, kGlobal, nullptr)
FLOW_REFLECT_POINTER_ARRAY(FlowVorticityParams, params, paramCount, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_VALUE(FlowSparseTexture, coarseDensity, kPin, nullptr)
FLOW_REFLECT_END(FlowVorticityPinsIn, nullptr)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowVorticityPinsOut
FLOW_REFLECT_BEGIN(FlowVorticityPinsOut)
FLOW_REFLECT_VALUE(FlowSparseTexture, velocity, kPin, nullptr)
FLOW_REFLECT_END(FlowVorticityPinsOut, nullptr)
#undef FLOW_REFLECT_TYPE

namespace
{
// Vorticity2CS uses all eight slots. Vorticity_addBlockPass drops bindings past this count, so a
// shader with more needs it raised first.
constexpr FlowUint kMaxBindings = 8u;

// Describes one compute pipeline. kPipelineSpecs is indexed by VorticityPipeline, so its rows must
// follow the enum's order, or a pass would run another shader with the wrong layout. Passes number
// their bindings by array position, so each bindings array must follow the order in types.
struct PipelineSpec
{
    const char* name;
    FlowUint bindingCount;
    FlowUint types[kMaxBindings];
};

// Descriptor types in binding order, as each shader declares them.
const PipelineSpec kPipelineSpecs[eVorticityPipelineCount] = {
    {"Vorticity1CS",
     6u,
     {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_structuredBuffer,
      eFlowDescriptorType_texture, eFlowDescriptorType_rwTexture, eFlowDescriptorType_rwTexture}},
    {"Vorticity2CS",
     8u,
     {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_structuredBuffer,
      eFlowDescriptorType_texture, eFlowDescriptorType_texture, eFlowDescriptorType_texture,
      eFlowDescriptorType_texture, eFlowDescriptorType_rwTexture}},
    {"VorticityMaskCentroidsCS",
     5u,
     {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
      eFlowDescriptorType_texture, eFlowDescriptorType_rwStructuredBuffer}},
    {"NoiseForceCS",
     5u,
     {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
      eFlowDescriptorType_texture, eFlowDescriptorType_rwTexture}},
    {"ForcesCS",
     5u,
     {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
      eFlowDescriptorType_texture, eFlowDescriptorType_rwTexture}},
    {"WindForceCS",
     4u,
     {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
      eFlowDescriptorType_rwTexture}},
    {"GeometricForceCS",
     5u,
     {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
      eFlowDescriptorType_texture, eFlowDescriptorType_rwTexture}},
    {"ShreddingForceCS",
     5u,
     {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
      eFlowDescriptorType_texture, eFlowDescriptorType_rwTexture}},
    {"VelocityDragCS",
     5u,
     {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
      eFlowDescriptorType_texture, eFlowDescriptorType_rwTexture}},
};

// Usage flags and structure stride of each upload buffer.
const FlowUint kUploadFlags[eVorticityUploadCount] = {
    eFlowBufferUsage_constantBuffer,
    eFlowBufferUsage_constantBuffer | eFlowBufferUsage_structuredBuffer,
    eFlowBufferUsage_constantBuffer,
    eFlowBufferUsage_constantBuffer,
    eFlowBufferUsage_constantBuffer,
    eFlowBufferUsage_constantBuffer,
    eFlowBufferUsage_constantBuffer,
    eFlowBufferUsage_constantBuffer,
    eFlowBufferUsage_constantBuffer,
    eFlowBufferUsage_constantBuffer,
};

// Null means the layer has no record: no array at all, an index past paramCount, or a null entry
// in the array. There may be fewer records than layers, so callers must check the result.
const FlowVorticityParams* paramsOf(const FlowVorticityPinsIn* in, FlowUint layer)
{
    if (in->params == nullptr || layer >= in->paramCount)
    {
        return nullptr;
    }
    return in->params[layer];
}

// A layer takes part when its record is enabled and its core simulation is not switched off.
bool layerActive(const FlowVorticityPinsIn* in, FlowUint layer)
{
    const FlowVorticityParams* p = paramsOf(in, layer);
    const FlowSparseParams& sp = in->velocity.sparseParams;
    // The parameter record and the sparse layer share one index. It is checked against paramCount
    // only, so callers must pass a layer below layerCount.
    return p != nullptr && p->enabled != 0u && sp.layers != nullptr && sp.layers[layer].forceDisableCoreSimulation == 0u;
}

// Builds the shader's record for one layer. The strength becomes an amount per step here: a
// forceScale of 2 with a deltaTime of 0.02 stores 0.04. The masks are copied whether or not the
// layer is active; only the strength depends on it.
VorticityCS_LayerParams packLayer(const FlowVorticityParams& p, float deltaTime, bool active)
{
    VorticityCS_LayerParams r{};
    // A layer that does not take part keeps its velocity: no confinement strength.
    r.forceScale = active ? p.forceScale * deltaTime : 0.f;
    r.velocityLogScale = std::max(p.velocityLogScale, 0.f);
    r.velocityLogMask = p.velocityMask;
    r.velocityLinearMask = p.velocityLinearMask;
    r.constantMask = p.constantMask;
    r.densityMask = p.densityMask;
    r.temperatureMask = p.temperatureMask;
    r.fuelMask = p.fuelMask;
    r.burnMask = p.burnMask;
    r.smokeMask = p.smokeMask;
    return r;
}

// Writes one record for each layer of the velocity texture, including layers without parameters,
// so that record i belongs to layer i. Returns null when the upload buffer cannot be mapped.
FlowBufferTransient* uploadLayers(Vorticity* op, FlowContext* context, const FlowVorticityPinsIn* in)
{
    const FlowUint layerCount = in->velocity.sparseParams.layerCount;
    // The count is widened before the multiply, so the product is 64-bit even where size_t has 32
    // bits.
    const FlowUint64 size = FlowUint64(layerCount) * sizeof(VorticityCS_LayerParams);
    FlowUploadBuffer* upload = &op->uploads[eUploadLayers];
    auto* mapped = static_cast<VorticityCS_LayerParams*>(FlowUploadBuffer_map(context, upload, size));
    if (mapped == nullptr)
    {
        return nullptr;
    }
    for (FlowUint i = 0u; i < layerCount; i++)
    {
        const FlowVorticityParams* p = paramsOf(in, i);
        // A missing record falls back to the defaults, but layerActive is false for it, so its
        // strength is still 0.
        mapped[i] = packLayer(p != nullptr ? *p : FlowVorticityParams_default, in->deltaTime, layerActive(in, i));
    }
    return FlowUploadBuffer_unmap(context, upload);
}

// Records the optional trace. It reads the incoming velocity, not the confined one, and its only
// writable binding is the context's debug buffer, so the operator's output does not depend on it.
void addCentroidPasses(Vorticity* op, FlowContext* context, const FlowSparseLevelParams& level,
                       const FlowVorticityPinsIn* in)
{
    FlowUint capacity = 0u;
    FlowBuffer* debug = FlowContextWgpu_getVorticityDebugBuffer(context, &capacity);
    // The trace is skipped whole when there is no buffer or it is too small: 1000 locations with a
    // capacity of 999 record no pass rather than a partial trace.
    if (debug == nullptr || capacity < level.numLocations)
    {
        return;
    }
    FlowBufferTransient* debugTransient = op->contextInterface.registerBufferAsTransient(context, debug);
    // Batched like every per-block pass: a single row of numLocations workgroups would pass the
    // 65535 workgroup limit on large grids and fail without an error.
    VorticityUniformPrefix globals{};
    globals.table = level;
    FlowDispatchBatches batches;
    flowOpMakeBatches(context, &op->uploads[eUploadCentroids], level.numLocations, &globals, sizeof(globals), &batches);
    for (const FlowDispatchBatch& b : batches)
    {
        const VorticityBinding bindings[] = {
            Vorticity_bindBuffer(eFlowDescriptorType_constantBuffer, b.globalsTransient),
            Vorticity_bindBuffer(eFlowDescriptorType_structuredBuffer, in->velocity.sparseBuffer),
            Vorticity_bindTexture(eFlowDescriptorType_texture, in->velocity.textureTransient),
            Vorticity_bindTexture(eFlowDescriptorType_texture, in->coarseDensity.textureTransient),
            Vorticity_bindBuffer(eFlowDescriptorType_rwStructuredBuffer, debugTransient),
        };
        // The grid is a single column of blockCount, unlike the confinement passes, which take
        // theirs from Vorticity_blockGrid.
        Vorticity_addBlockPass(op, context, eVorticityMaskCentroids, {1u, b.blockCount, 1u}, bindings, 5u);
    }
}

// The two confinement passes; returns the confined velocity texture.
FlowTextureTransient* addConfinementPasses(Vorticity* op, FlowContext* context, const FlowSparseLevelParams& level,
                                           const FlowVorticityPinsIn* in)
{
    const FlowUint format = in->velocity.format;
    FlowTextureTransient* curl = Vorticity_levelTexture(op, context, format, level);
    FlowTextureTransient* lowpass = Vorticity_levelTexture(op, context, format, level);

    const FlowVorticityGate* setGate = FlowContextWgpu_getVorticityGate(context);
    // When the context has no gate set, these fixed values stand in, so the constants are defined
    // either way.
    const FlowVorticityGate gate = setGate != nullptr ? *setGate : FlowVorticityGate{0.f, 0.f, 0.f, 1.f};
    FlowBufferTransient* layers = uploadLayers(op, context, in);

    VorticityCS_GlobalParams globals{};
    globals.prefix.table = level;
    globals.gate = gate;
    FlowDispatchBatches list;
    // One upload serves both passes: each loop below walks this same list, so a block falls into
    // the same batch, with the same constants, in pass 1 and in pass 2.
    flowOpMakeBatches(context, &op->uploads[eUploadVorticity], level.numLocations, &globals, sizeof(globals), &list);
    // Pass 1 is recorded for all batches before pass 2 starts. The gradient in pass 2 needs curl
    // values around a cell, and these can lie in a block of another batch, so merging the two
    // loops could read curl that is not yet written.
    for (const FlowDispatchBatch& b : list)
    {
        const VorticityBinding bindings[] = {
            Vorticity_bindBuffer(eFlowDescriptorType_constantBuffer, b.globalsTransient),
            Vorticity_bindBuffer(eFlowDescriptorType_structuredBuffer, layers),
            Vorticity_bindBuffer(eFlowDescriptorType_structuredBuffer, in->velocity.sparseBuffer),
            Vorticity_bindTexture(eFlowDescriptorType_texture, in->velocity.textureTransient),
            Vorticity_bindTexture(eFlowDescriptorType_rwTexture, curl),
            Vorticity_bindTexture(eFlowDescriptorType_rwTexture, lowpass),
        };
        Vorticity_addBlockPass(op, context, eVorticity1, Vorticity_blockGrid(level, b.blockCount), bindings, 6u);
    }
    // The result needs a texture of its own, since pass 2 reads the input velocity while it
    // writes. The input texture stays unchanged.
    FlowTextureTransient* confined = Vorticity_levelTexture(op, context, format, level);
    for (const FlowDispatchBatch& b : list)
    {
        const VorticityBinding bindings[] = {
            Vorticity_bindBuffer(eFlowDescriptorType_constantBuffer, b.globalsTransient),
            Vorticity_bindBuffer(eFlowDescriptorType_structuredBuffer, layers),
            Vorticity_bindBuffer(eFlowDescriptorType_structuredBuffer, in->velocity.sparseBuffer),
            Vorticity_bindTexture(eFlowDescriptorType_texture, in->velocity.textureTransient),
            Vorticity_bindTexture(eFlowDescriptorType_texture, curl),
            Vorticity_bindTexture(eFlowDescriptorType_texture, lowpass),
            Vorticity_bindTexture(eFlowDescriptorType_texture, in->coarseDensity.textureTransient),
            Vorticity_bindTexture(eFlowDescriptorType_rwTexture, confined),
        };
        Vorticity_addBlockPass(op, context, eVorticity2, Vorticity_blockGrid(level, b.blockCount), bindings, 8u);
    }
    return confined;
}
} // namespace

// Copies the context interface into the operator by field name, then creates the pipelines and
// upload buffers through that copy. in->contextInterface is read without a check, so it must be
// set.
Vorticity* Vorticity_create(const FlowVorticityPinsIn* in, FlowVorticityPinsOut*)
{
    Vorticity* op = new Vorticity();
    FlowReflectCopyByName(&op->contextInterface, &FlowContextInterface_FlowReflectDataType, in->contextInterface,
                          in->contextInterface->interfaceReflectDataType);
    for (FlowUint i = 0u; i < eVorticityPipelineCount; i++)
    {
        const PipelineSpec& spec = kPipelineSpecs[i];
        op->pipelines[i] =
            flowOpCreatePipeline(in->context, &op->contextInterface, spec.name, spec.types, spec.bindingCount);
    }
    for (FlowUint i = 0u; i < eVorticityUploadCount; i++)
    {
        // Only the layer upload is bound as a structured buffer, so it alone gets an element
        // stride; the others pass 0.
        const FlowUint stride = i == eUploadLayers ? FlowUint(sizeof(VorticityCS_LayerParams)) : 0u;
        FlowUploadBuffer_init(&op->uploads[i], &op->contextInterface, kUploadFlags[i], 0u, stride);
    }
    return op;
}

// Accepts a null op. Buffers and pipelines are released before the delete, because their handles
// and the interface that destroys the pipelines are stored in the operator.
void Vorticity_destroy(Vorticity* op, const FlowVorticityPinsIn* in, FlowVorticityPinsOut*)
{
    if (op == nullptr)
    {
        return;
    }
    for (FlowUploadBuffer& upload : op->uploads)
    {
        FlowUploadBuffer_destroyBuffers(in->context, &upload);
    }
    for (FlowComputePipeline* pipeline : op->pipelines)
    {
        // Null slots are skipped, so an operator that lacks some pipelines can still be destroyed.
        if (pipeline != nullptr)
        {
            op->contextInterface.destroyComputePipeline(in->context, pipeline);
        }
    }
    delete op;
}

// With no blocks, no layers or no active layer, nothing is recorded and the input texture passes
// through; the trace and the force chain are skipped too. One active layer is enough to run the
// passes over the blocks of all layers, and the inactive ones then rely on the zero strength from
// packLayer.
void Vorticity_execute(Vorticity* op, const FlowVorticityPinsIn* in, FlowVorticityPinsOut* out)
{
    // Until a pass runs, the output is the input (the same texture).
    out->velocity = in->velocity;
    const FlowSparseLevelParams* level = flowOpLevelOf(in->velocity);
    const FlowUint layerCount = in->velocity.sparseParams.layerCount;
    if (level == nullptr || level->numLocations == 0u || layerCount == 0u)
    {
        return;
    }
    bool active = false;
    for (FlowUint i = 0u; i < layerCount && !active; i++)
    {
        active = layerActive(in, i);
    }
    if (!active)
    {
        return;
    }
    FlowContext* context = in->context;
    FlowTextureTransient* confined = addConfinementPasses(op, context, *level, in);
    addCentroidPasses(op, context, *level, in);
    // Must come before the force chain, which takes out->velocity and so starts from the confined
    // texture. Only the texture is replaced here; the format, sparse buffer and sparse parameters
    // remain those of the input.
    out->velocity.textureTransient = confined;
    Vorticity_addForcePasses(op, context, *level, in->coarseDensity, &out->velocity);
}

FLOW_OP_IMPLEMENT(Vorticity)

// ---- per-block pass helpers ----

VorticityBatch Vorticity_batch(FlowUint numLocations, FlowUint k)
{
    // With a batch size of B and 2B + 5 locations, k = 2 gives a first block of 2B and a count of
    // 5. The batch must not start past numLocations: the unsigned difference would wrap, and the
    // result would claim a full batch of blocks that do not exist. The leading pointer is left
    // null.
    const FlowUint first = k * kVorticityBatchBlocks;
    return {nullptr, first, std::min(numLocations - first, kVorticityBatchBlocks)};
}

FlowUint3 Vorticity_blockGrid(const FlowSparseLevelParams& level, FlowUint blockCount)
{
    return flowOpBlockGrid(level, blockCount);
}

const char* Vorticity_pipelineName(VorticityPipeline pipeline)
{
    // There is no range check, so pipeline must be below eVorticityPipelineCount. The name is a
    // string literal and stays valid for the whole run.
    return kPipelineSpecs[pipeline].name;
}

void Vorticity_addBlockPass(Vorticity* op, FlowContext* context, VorticityPipeline pipeline, FlowUint3 gridDim,
                            const VorticityBinding* bindings, FlowUint bindingCount)
{
    FlowOpBinding list[kMaxBindings] = {};
    // Cutting the count here keeps the loop inside list, and the same count goes on to
    // flowOpAddPass.
    const FlowUint count = std::min(bindingCount, kMaxBindings);
    for (FlowUint i = 0u; i < count; i++)
    {
        // A binding's slot is its position in the array. The texture route is taken only when a
        // texture is set and the buffer is null; a binding with neither goes the buffer route with
        // a null buffer, as the layer records do when uploadLayers fails.
        list[i] = bindings[i].buffer != nullptr || bindings[i].texture == nullptr
                      ? flowOpBindBuffer(bindings[i].type, i, bindings[i].buffer)
                      : flowOpBindTexture(bindings[i].type, i, bindings[i].texture);
    }
    flowOpAddPass(context, &op->contextInterface, op->pipelines[pipeline], kPipelineSpecs[pipeline].name, gridDim,
                  list, count);
}

FlowTextureTransient* Vorticity_levelTexture(Vorticity* op, FlowContext* context, FlowUint format,
                                             const FlowSparseLevelParams& level)
{
    return flowOpLevelTexture(context, &op->contextInterface, format, level);
}
