// The summary operator: per-block smoke and speed maxima reduced on the GPU into masks, copied
// into the readback ring for a later frame's allocation; and the readback ring itself.
#include "solver/ops/SummaryInternal.h"

#include <algorithm>

namespace
{
// Reduces the velocity and coarse density textures to a small summary buffer on the GPU and brings
// it back to the CPU some frames later. Execute uploads one record per layer, sizes the buffer,
// dispatches one workgroup per block and then queues a copy into a ring of readback buffers. A
// ring entry is active from its copy until a newer completed copy replaces it, after which its
// buffer is reused. The entries hold the buffers, while a queue of entry indices keeps the copies
// in frame order.
const FlowUint kSummaryBindings[] = {eFlowDescriptorType_constantBuffer,   eFlowDescriptorType_structuredBuffer,
                                     eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
                                     eFlowDescriptorType_texture,          eFlowDescriptorType_rwStructuredBuffer};

// Returns null for a missing array, an index past paramCount or a null entry, so the caller has
// one case to handle.
const FlowSummaryAllocateParams* paramsAt(const FlowSummaryPinsIn* in, FlowUint64 i)
{
    return in->params != nullptr && i < in->paramCount ? in->params[i] : nullptr;
}

// Writes the layer records; returns whether any layer takes part / asks for neighbours.
FlowBufferTransient* uploadLayers(FlowContext* context, Summary* s, const FlowSummaryPinsIn* in, FlowUint layerCount,
                                  bool* anyEnabled, bool* anyNeighbor)
{
    *anyEnabled = false;
    *anyNeighbor = false;
    auto* records = static_cast<SummaryCS_LayerParams*>(
        flowOpMapRecords(context, &s->layerUpload, layerCount, sizeof(SummaryCS_LayerParams)));
    if (records == nullptr)
    {
        return nullptr;
    }
    if (layerCount == 0u)
    {
        // With no layers the loop below does not run, yet record 0 is still written, so the
        // mapping must have room for one record even at a count of zero.
        records[0].forceClear = 1u;
    }
    const FlowSparseParams& sp = in->velocity.sparseParams;
    for (FlowUint i = 0u; i < layerCount; i++)
    {
        // The layer buffer holds one record per layer: params past the layer count are ignored.
        const FlowSummaryAllocateParams* p = paramsAt(in, i);
        SummaryCS_LayerParams& r = records[i];
        if (p != nullptr)
        {
            r.smokeThreshold = p->smokeThreshold;
            r.speedThresholdMinSmoke = p->speedThresholdMinSmoke;
            r.speedThreshold = p->speedThreshold;
            r.enableNeighborAllocation = p->enableNeighborAllocation;
            r.enabled = p->enabled;
            *anyEnabled = *anyEnabled || p->enabled != 0u;
            *anyNeighbor = *anyNeighbor || p->enableNeighborAllocation != 0u;
        }
        // These three come from the sparse layer and not from the parameters, so they are filled
        // in even for a layer that has no parameters.
        r.forceClear = sp.layers[i].forceClear;
        r.layerAndLevel = sp.layers[i].layerAndLevel;
        r.blockSizeWorld = sp.layers[i].blockSizeWorld;
    }
    return FlowUploadBuffer_unmap(context, &s->layerUpload);
}
} // namespace

Summary* Summary_create(const FlowSummaryPinsIn* in, FlowSummaryPinsOut*)
{
    auto* s = new Summary{};
    FlowReflectCopyByName(&s->contextInterface, &FlowContextInterface_FlowReflectDataType, in->contextInterface,
                          in->contextInterface->interfaceReflectDataType);
    // This pointer refers to a member of the instance and is stored in the buffers below. The
    // instance must therefore keep its address and outlive them.
    const FlowContextInterface* ci = &s->contextInterface;
    s->pipeline = flowOpCreatePipeline(in->context, ci, "SummaryCS", kSummaryBindings, 6u);
    FlowUploadBuffer_init(&s->constantsUpload, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&s->layerUpload, ci, eFlowBufferUsage_structuredBuffer, 0u, sizeof(SummaryCS_LayerParams));
    s->summaryBuffer.contextInterface = ci;
    // The shader writes the buffer and the readback copy then reads it, hence both flags.
    s->summaryBuffer.usageFlags = eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc;
    s->summaryBuffer.structureStride = 4u;
    s->readback.contextInterface = ci;
    s->readback.holdCount = 0u;
    return s;
}

// The buffers point at the instance's contextInterface, so they have to be destroyed before the
// delete.
void Summary_destroy(Summary* s, const FlowSummaryPinsIn* in, FlowSummaryPinsOut*)
{
    flowOpDestroyUpload(in->context, &s->constantsUpload);
    flowOpDestroyUpload(in->context, &s->layerUpload);
    flowOpDestroyBuffer(in->context, &s->summaryBuffer);
    FlowReadbackBuffer_destroyBuffers(in->context, &s->readback);
    flowOpDestroyPipeline(in->context, &s->contextInterface, &s->pipeline);
    delete s;
}

void Summary_execute(Summary* s, const FlowSummaryPinsIn* in, FlowSummaryPinsOut*)
{
    // Register with the allocation operator, so that its next execute finds these readbacks.
    if (in->feedback.data != nullptr)
    {
        *static_cast<Summary**>(in->feedback.data) = s;
    }
    FlowContext* context = in->context;
    const FlowContextInterface* ci = &s->contextInterface;
    const FlowSparseParams& sp = in->velocity.sparseParams;
    const FlowUint layerCount = sp.layers != nullptr ? sp.layerCount : 0u;
    const FlowSparseLevelParams* found = flowOpLevelOf(in->velocity);
    // Without a matching level a zeroed one is used, which makes n zero; the operator still writes
    // and reads back a header.
    const FlowSparseLevelParams level = found != nullptr ? *found : FlowSparseLevelParams{};
    const FlowUint n = level.numLocations;

    bool anyEnabled = false;
    bool anyNeighbor = false;
    FlowBufferTransient* layers = uploadLayers(context, s, in, layerCount, &anyEnabled, &anyNeighbor);

    // The buffer holds the header, then the layer words, then the block words. The block part is
    // left out when no layer is enabled, however many blocks exist.
    const FlowUint64 words = kSummaryHeaderWords + kSummaryLayerWords * layerCount +
                             (anyEnabled ? kSummaryBlockWords * n : 0u);
    const FlowUint64 bytes = 4u * words;
    FlowBufferTransient* summary = flowOpEnsureBuffer(context, &s->summaryBuffer, bytes);

    SummaryCS_GlobalParams globals{};
    // Index of the first block word, counted in 32-bit words and not in bytes. It must follow the
    // same layout as the size computed above.
    globals.locationOffset = FlowUint(kSummaryHeaderWords + kSummaryLayerWords * layerCount);
    globals.layerCount = layerCount;
    globals.anyNeighborAllocation = anyNeighbor ? 1u : 0u;
    globals.anyEnabled = anyEnabled ? 1u : 0u;
    globals.table = level;
    // One workgroup at least, so that block 0 writes the header.
    const FlowUint blocks = (anyEnabled && n > 0u) ? n : 1u;
    FlowDispatchBatches batches;
    flowOpMakeBatches(context, &s->constantsUpload, blocks, &globals, sizeof(globals), &batches);
    for (const FlowDispatchBatch& b : batches)
    {
        // Types and order must match kSummaryBindings, from which the pipeline was created.
        const FlowOpBinding bindings[] = {
            flowOpBindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.globalsTransient),
            flowOpBindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layers),
            flowOpBindBuffer(eFlowDescriptorType_structuredBuffer, 2u, in->velocity.sparseBuffer),
            flowOpBindTexture(eFlowDescriptorType_texture, 3u, in->velocity.textureTransient),
            flowOpBindTexture(eFlowDescriptorType_texture, 4u, in->densityCoarse.textureTransient),
            flowOpBindBuffer(eFlowDescriptorType_rwStructuredBuffer, 5u, summary)};
        flowOpAddPass(context, ci, s->pipeline, "SummaryCS", {1u, b.blockCount, 1u}, bindings, 6u);
    }
    // The whole summary is copied as one range, so offsets in the readback buffer equal those in
    // the GPU buffer.
    const FlowReadbackBufferCopyRange range{0u, bytes};
    FlowReadbackBuffer_copyN(context, &s->readback, bytes, summary, &range, 1u, nullptr);
}

FLOW_OP_IMPLEMENT(Summary)

void FlowSummary_forgetReadbacks(FlowOp* summaryOp)
{
    auto* s = reinterpret_cast<Summary*>(summaryOp);
    if (s == nullptr)
    {
        return;
    }
    // Existing copies carry versions up to this value, and copyN increments before stamping, so
    // the next copy gets a higher one. That lets a reader tell copies made before this call from
    // later ones.
    s->minVersion = s->readback.version;
    s->clearKeys.clear();
    s->clearVersions.clear();
}

// ---- readback ring ----

void FlowReadbackBuffer_copyN(FlowContext* context, FlowReadbackBuffer* rb, FlowUint64 numBytes,
                              FlowBufferTransient* src, const FlowReadbackBufferCopyRange* ranges,
                              FlowUint64 rangeCount, FlowUint64* outVersion)
{
    const FlowContextInterface* ci = rb->contextInterface;
    FlowUint64 idx = 0u;
    // The first inactive entry is reused. A new one is appended only when the whole ring is still
    // active, so the ring grows to the number of copies in flight.
    while (idx < rb->entries.size && rb->entries[idx].isActive != 0u)
    {
        idx++;
    }
    if (idx == rb->entries.size)
    {
        rb->entries.pushBack({nullptr, 0u, 0u, ~FlowUint64(0u), ~FlowUint64(0u), ~FlowUint64(0u), 0u});
    }
    // The reference is taken after the possible pushBack, which could have moved the entries.
    FlowReadbackBufferEntry& e = rb->entries[idx];
    if (e.buffer != nullptr && e.bufferSizeInBytes < numBytes)
    {
        // While holdCount is non-zero an outgrown buffer is parked, not destroyed, and it stays in
        // deferredBuffers until destroyBuffers runs.
        if (rb->holdCount != 0u)
        {
            rb->deferredBuffers.pushBack(e.buffer);
        }
        else
        {
            ci->destroyBuffer(context, e.buffer);
        }
        e.buffer = nullptr;
        e.bufferSizeInBytes = 0u;
    }
    if (e.buffer == nullptr)
    {
        FlowBufferDesc desc{};
        desc.usageFlags = eFlowBufferUsage_bufferCopyDst;
        desc.sizeInBytes = FlowUploadBuffer_sizeFor(numBytes);
        e.buffer = ci->createBuffer(context, eFlowMemoryType_readback, &desc);
        // A failed creation records size 0, so validNumBytes becomes 0 as well. The null buffer
        // makes a later use of this entry try again.
        e.bufferSizeInBytes = e.buffer != nullptr ? desc.sizeInBytes : 0u;
    }
    rb->version++;
    e.isActive = 1u;
    // The copy counts as finished once the last completed frame reaches the frame in which it was
    // recorded; retire compares against this value.
    e.completedFrame = ci->getCurrentFrame(context);
    e.completedGlobalFrame = ci->getCurrentGlobalFrame(context);
    e.version = rb->version;
    // Never more valid bytes than the buffer holds: the reader trusts this bound.
    e.validNumBytes = std::min(numBytes, e.bufferSizeInBytes);
    if (outVersion != nullptr)
    {
        *outVersion = rb->version;
    }
    FlowBufferTransient* dst = e.buffer != nullptr ? ci->registerBufferAsTransient(context, e.buffer) : nullptr;
    FlowPassCopyBufferParams copy{};
    copy.src = src;
    copy.dst = dst;
    copy.debugLabel = "ReadbackBufferCopy";
    if (rangeCount == 0u)
    {
        ci->addPassCopyBuffer(context, &copy);
    }
    for (FlowUint64 i = 0u; i < rangeCount; i++)
    {
        copy.srcOffset = ranges[i].srcOffset;
        // The source offset is used on both sides, so data keeps its position and the reader can
        // apply the source buffer's layout.
        copy.dstOffset = ranges[i].srcOffset;
        copy.numBytes = ranges[i].numBytes;
        ci->addPassCopyBuffer(context, &copy);
    }
    // The queue stores an index because entries may move when the array grows. Appending keeps it
    // ordered by frame, which retire depends on.
    rb->activeQueue.pushBack(idx);
}

// Frees finished copies except the newest and returns that one. With queued frames 5, 6, 7 and 9
// and lastCompleted 7, three are completed, 5 and 6 are released and the entry of frame 7 is
// returned. The pointer refers into entries, so a later copyN that appends can invalidate it.
FlowReadbackBufferEntry* FlowReadbackBuffer_retire(FlowReadbackBuffer* rb, FlowUint64 lastCompleted)
{
    FlowUint64 completed = 0u;
    while (completed < rb->activeQueue.size && rb->entries[rb->activeQueue[completed]].completedFrame <= lastCompleted)
    {
        completed++;
    }
    // Keep the newest completed copy; with none completed there is nothing to drop.
    const FlowUint64 drop = std::max<FlowUint64>(completed, 1u) - 1u;
    for (FlowUint64 i = 0u; i < drop; i++)
    {
        rb->entries[rb->activeQueue[i]].isActive = 0u;
    }
    for (FlowUint64 i = drop; i < rb->activeQueue.size; i++)
    {
        // Moving the rest forward in ascending order is sound in place, because a slot is read
        // before it can be overwritten.
        rb->activeQueue[i - drop] = rb->activeQueue[i];
    }
    rb->activeQueue.size -= drop;
    if (rb->activeQueue.size == 0u)
    {
        return nullptr;
    }
    FlowReadbackBufferEntry* head = &rb->entries[rb->activeQueue[0]];
    // The head may still be pending: with only frame 9 queued and lastCompleted 7 the result is
    // null and the entry stays active.
    return head->completedFrame <= lastCompleted ? head : nullptr;
}

// Frees the entries' buffers and the parked ones whatever their state, so the GPU must be done
// with them. The version counter is left alone, so copies made afterwards continue the numbering.
void FlowReadbackBuffer_destroyBuffers(FlowContext* context, FlowReadbackBuffer* rb)
{
    const FlowContextInterface* ci = rb->contextInterface;
    for (FlowReadbackBufferEntry& e : rb->entries)
    {
        if (e.buffer != nullptr)
        {
            ci->destroyBuffer(context, e.buffer);
        }
        e.buffer = nullptr;
        e.bufferSizeInBytes = 0u;
    }
    for (FlowBuffer* b : rb->deferredBuffers)
    {
        ci->destroyBuffer(context, b);
    }
    rb->deferredBuffers.clear();
    rb->entries.clear();
    rb->activeQueue.clear();
}
