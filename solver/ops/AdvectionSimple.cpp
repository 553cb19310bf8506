// Single-pass semi-Lagrangian self-advection with fixed constants and a fixed per-step decay.
#include "solver/ops/AdvectionOp.h"
#include "solver/ops/AdvectionRecords.h"
#include "solver/ops/FlowAdvection.h"

namespace
{
// Registers one six-binding kernel and, on execute, records passes that read the velocity level
// and write a new texture. Create hands the kernel table to the shared AdvectionOp code, execute
// builds layer records, globals and batches before adding the passes, and destroy releases what
// the operator holds. The uploads and the sampler live in the operator between calls, so create
// must come before execute.
const FlowUint kSimpleBindings[] = {eFlowDescriptorType_constantBuffer,   eFlowDescriptorType_structuredBuffer,
                                    eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
                                    eFlowDescriptorType_sampler,          eFlowDescriptorType_rwTexture};
const AdvectionKernel kSimpleKernels[] = {{"AdvectionSimpleCS", kSimpleBindings, 6u}};

// The same record for every layer, whatever its settings: one cell per unit of velocity per step.
AdvectionSimpleCS_LayerParams simpleLayer()
{
    AdvectionSimpleCS_LayerParams r{};
    r.advectParams.valueToVelocityBlockScale = {1.f, 1.f, 1.f};
    r.advectParams.globalFetch = 0u;
    r.advectParams.cellSizeInv = {1.f, 1.f, 1.f};
    r.advectParams.deltaTime = 1.f;
    r.advectParams.maxDisplacement = {15.f, 15.f, 15.f};
    // Set directly rather than derived from a time step, so the decay depends on the number of
    // steps and not on the frame time.
    r.dampingRate = {0.998f, 0.998f, 0.998f, 0.998f};
    return r;
}
} // namespace

struct AdvectionSimple : AdvectionOp
{
};

AdvectionSimple* AdvectionSimple_create(const FlowAdvectionSimplePinsIn* in, FlowAdvectionSimplePinsOut*)
{
    auto* op = new AdvectionSimple{};
    advectionOpCreate(op, in->contextInterface, in->context, kSimpleKernels, 1u,
                      sizeof(AdvectionSimpleCS_LayerParams));
    return op;
}

void AdvectionSimple_destroy(AdvectionSimple* op, const FlowAdvectionSimplePinsIn* in, FlowAdvectionSimplePinsOut*)
{
    // Must precede the delete, because the resources to release are reached through op.
    advectionOpRelease(op, in->context);
    delete op;
}

void AdvectionSimple_execute(AdvectionSimple* op, const FlowAdvectionSimplePinsIn* in, FlowAdvectionSimplePinsOut* out)
{
    // Set first so that the early return below passes the input velocity through unchanged.
    out->velocity = in->velocity;
    const FlowSparseLevelParams* level = flowOpLevelOf(in->velocity);
    if (level == nullptr || level->numLocations == 0u)
    {
        return;
    }
    FlowContext* context = in->context;
    const FlowUint layerCount = in->velocity.sparseParams.layerCount;
    // Layers are counted from the velocity's sparse parameters. If mapping fails, layers stays
    // null and the passes are still recorded with that null buffer.
    auto* records = static_cast<AdvectionSimpleCS_LayerParams*>(
        flowOpMapRecords(context, &op->layerUpload, layerCount, sizeof(AdvectionSimpleCS_LayerParams)));
    FlowBufferTransient* layers = nullptr;
    if (records != nullptr)
    {
        for (FlowUint i = 0u; i < layerCount; i++)
        {
            records[i] = simpleLayer();
        }
        layers = FlowUploadBuffer_unmap(context, &op->layerUpload);
    }
    // Only the level table is filled here; flowOpMakeBatches writes each batch's block offset over
    // the start of its own copy.
    AdvectionSimpleCS_GlobalParams globals{};
    globals.table = *level;
    flowOpMakeBatches(context, &op->globalsUpload, level->numLocations, &globals, sizeof(globals), &op->batches);
    FlowTextureTransient* valueOut = flowOpLevelTexture(context, &op->contextInterface, in->velocity.format, *level);
    // Slot 0 stays empty because the constant buffer differs per batch and travels in op->batches.
    // Slots 1 to 5 must keep the types and order of kSimpleBindings.
    FlowOpBinding b[] = {{},
                         flowOpBindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layers),
                         flowOpBindBuffer(eFlowDescriptorType_structuredBuffer, 2u, in->velocity.sparseBuffer),
                         flowOpBindTexture(eFlowDescriptorType_texture, 3u, in->velocity.textureTransient),
                         flowOpBindSampler(4u, op->sampler),
                         flowOpBindTexture(eFlowDescriptorType_rwTexture, 5u, valueOut)};
    advectionOpAddPasses(context, op, 0u, *level, b, 6u);
    out->velocity = flowOpWithTexture(in->velocity, valueOut);
}

FLOW_OP_IMPLEMENT(AdvectionSimple)
