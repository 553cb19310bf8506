// The point emit operator: pipelines and buffers of the instance, the streaming window that
// moves once per allocate run, the streaming-clear passes, and the records of the feedback on
// the direct and streaming paths.
#include "solver/emitters/EmitterPointInternal.h"


using namespace FlowEmitters;

namespace
{
constexpr FlowUint kU = eFlowDescriptorType_constantBuffer;
constexpr FlowUint kRO = eFlowDescriptorType_structuredBuffer;
constexpr FlowUint kRW = eFlowDescriptorType_rwStructuredBuffer;
constexpr FlowUint kTex = eFlowDescriptorType_texture;
constexpr FlowUint kSmp = eFlowDescriptorType_sampler;
constexpr FlowUint kRWTex = eFlowDescriptorType_rwTexture;
// Counts every record in the window, including null ones and those that do not stream.
constexpr FlowUint kMaxWindowRecords = 8u;

// One compute shader and the descriptor kinds it binds. Entries of kinds past count are
// zero-filled by the initializer, so count must equal the number of kinds listed and cannot exceed
// 14.
struct KernelDesc
{
    const char* name;
    FlowUint kinds[14];
    FlowUint count;
};

// Row i is built into op->pipelines[i], so the rows must stay in the order of the pipeline enum.
// EmitterPoint1CS, for example, lists two constant buffers, two structured buffers, a texture and
// four writable buffers, hence 9.
const KernelDesc kKernels[ePipelineCount] = {
    {"EmitterPoint1CS", {kU, kU, kRO, kRO, kTex, kRW, kRW, kRW, kRW}, 9u},
    {"EmitterPoint2CS", {kU, kU, kRO, kRO, kRW, kRW, kRW}, 7u},
    {"EmitterPoint3CS", {kU, kU, kRO, kRO, kRO, kRO, kRO, kRO, kRO, kRO, kRO, kRWTex, kRWTex}, 13u},
    {"EmitterPoint4CS", {kU, kU, kRO, kRO, kRO, kRO, kRO, kTex, kSmp, kRWTex}, 10u},
    {"EmitterPointReduce1CS", {kU, kU, kRO, kRO, kRO, kRO, kRO, kRW, kRW, kRW}, 10u},
    {"EmitterPointReduce2CS", {kU, kU, kRO, kRO, kRO, kRW, kRW, kRW}, 8u},
    {"EmitterPointReduce3CS", {kU, kU, kRO, kRO, kRO, kRW, kRW, kRW}, 8u},
    {"EmitterPointScan1CS", {kU, kU, kRO, kRO, kRO, kRO, kRO, kRO, kRW, kRW}, 10u},
    {"EmitterPointScan2CS", {kU, kU, kRO, kRO, kRO, kRO, kRO, kRO, kRW, kRW}, 10u},
    {"EmitterPointScan3CS", {kU, kU, kRO, kRO, kRO, kRW, kRW}, 7u},
    {"VoxelInterpolatePrepassCS", {kU, kRO, kRO, kTex, kTex, kRWTex, kRWTex}, 7u},
    {"VoxelInterpolateDownsampleCS", {kU, kRO, kRO, kTex, kTex, kSmp, kRWTex, kRWTex}, 8u},
    {"VoxelInterpolatePropagateCS", {kU, kRO, kRO, kTex, kTex, kSmp, kRWTex, kRWTex}, 8u},
    {"VoxelInterpolateUpsampleCS", {kU, kRO, kRO, kTex, kTex, kTex, kTex, kSmp, kRWTex, kRWTex}, 10u},
};

// ---- streaming window ----

bool streams(const FlowEmitterPointParams* r)
{
    // A null or disabled record adds nothing to the window's point sum, but it still takes up a
    // place in the window.
    return r != nullptr && r->enabled && r->enableStreaming;
}

// The window of records that this allocate run streams: the record at begin, then following
// ones while the window holds fewer than 8, the list goes on and the points so far stay below
// the streaming batch size.
void takeWindow(EmitterPointStreaming& st, const FlowEmitterPointFeedback& f)
{
    const FlowUint64 count = f.instanceParamCount;
    st.windowBegin = st.nextWindowStart;
    // Once the whole list has been streamed, later runs land here and get an empty window. The
    // start stays put until moveWindow rewinds it.
    if (st.windowBegin >= count)
    {
        st.windowEnd = st.windowBegin;
        return;
    }
    const FlowEmitterPointParams* first = f.instanceParams[st.windowBegin];
    FlowUint64 h = streams(first) ? first->pointPositionsCount : 0u;
    FlowUint64 b = streams(first) ? first->streamingBatchSize : 0u;
    FlowUint64 end = st.windowBegin + 1u;
    // The h == 0 case lets the window run on past records without points. The sum is tested before
    // a record is added, so it may overshoot: with a batch size of 1000 and counts 600, 500 and
    // 200 starting at record 0, h goes 600, 1100 and the window is records 0 and 1.
    while (end - st.windowBegin < kMaxWindowRecords && end < count && (h == 0u || h < b))
    {
        const FlowEmitterPointParams* r = f.instanceParams[end];
        if (streams(r))
        {
            h += r->pointPositionsCount;
            b = r->streamingBatchSize;
        }
        end++;
    }
    st.windowEnd = end;
    st.nextWindowStart = end;
}

// Advances the streaming state once per updateCount. Further passes with the same count skip the
// body and so reuse the same window and flags; their output versions are the ones execute copied
// from the input.
void moveWindow(EmitterPoint* op, const FlowEmitterPointPinsIn* in, FlowEmitterPointPinsOut* out,
                const FlowEmitterPointFeedback& f)
{
    EmitterPointStreaming& st = op->streaming;
    if (f.updateCount != st.lastUpdateCount)
    {
        st.lastUpdateCount = f.updateCount;
        st.newStream = false;
        // A stream may need many runs. startedIdentity remembers the allocation it was started
        // for, so those runs continue it instead of raising the version again; committedIdentity
        // follows only when the last window is reached.
        if (f.allocationVersion != st.committedIdentity && f.allocationVersion != st.startedIdentity)
        {
            st.startedIdentity = f.allocationVersion;
            out->streamingVersion = in->streamingVersion + 1u;
            st.newStream = true;
            st.nextWindowStart = 0u;
        }
        const FlowUint64 V = out->streamingVersion;
        // The NanoVDB emitter raises streamingVersion too, so it can change while this allocation
        // has not. The window then rewinds as well, because the points must be streamed again
        // under the new version.
        if (V != st.lastStreamingVersion)
        {
            st.lastStreamingVersion = V;
            st.nextWindowStart = 0u;
        }
        takeWindow(st, f);
        // Skipped when this allocation is already published under V. With an input version of 4, a
        // new allocation gives V = 5; streamingPointsVersion stays behind while windows remain and
        // becomes 5 with the last one.
        if (!(st.committedIdentity == f.allocationVersion && in->streamingPointsVersion == V) &&
            st.windowEnd >= f.instanceLuidCount)
        {
            st.committedIdentity = st.startedIdentity;
            out->streamingPointsVersion = V;
        }
        st.streamFinished = false;
        // Finishing waits until the points and the NanoVDB emitter have both reached V. Raising
        // the finished version makes this hold for one run per version, provided the outputs come
        // back as the next inputs.
        if (in->streamingFinishedVersion != V && out->streamingPointsVersion == V &&
            in->streamingNanoVdbVersion == V)
        {
            out->streamingFinishedVersion = V;
            st.streamFinished = true;
        }
        if (f.reportUpdate != nullptr)
        {
            f.reportUpdate(f.userdata, st.committedIdentity, st.startedIdentity);
        }
    }
}

// The first record with updateCoarseDensity decides whether the coarse density is rebuilt.
bool anyUpdatesCoarse(const FlowEmitterPointFeedback& f)
{
    for (FlowUint64 i = 0u; i < f.instanceParamCount; i++)
    {
        if (f.instanceParams[i] != nullptr && f.instanceParams[i]->updateCoarseDensity)
        {
            return true;
        }
    }
    return false;
}

// Runs once both emitters have completed the version. The mark records are uploaded once and serve
// both passes; the coarse pass takes the value texture, so it has to follow the pass that clears
// it.
void clearAtStreamEnd(EmitterPoint* op, const FlowEmitterPointPinsIn* in, const EmitterPointCall& call,
                      const FlowEmitterPointFeedback& f)
{
    const FlowContextInterface* ci = &op->contextInterface;
    uploadMarkRecords(in->context, &op->batchConstants, *call.valueLevel, *call.coarseLevel, &op->markRecords);
    dispatchClearMarked(ci, in->context, op->clear, op->markRecords, *call.valueLevel, in->value.sparseBuffer,
                        in->voxelWeight.textureTransient, in->value.textureTransient);
    if (anyUpdatesCoarse(f) && in->coarseDensity.textureTransient != nullptr && op->markRecords.size != 0u)
    {
        dispatchClearDownsample(ci, in->context, op->clear, op->markRecords, *call.valueLevel, *call.coarseLevel,
                                in->value.sparseBuffer, in->value.textureTransient, op->sampler,
                                in->coarseDensity.textureTransient);
    }
}
} // namespace

EmitterPoint* EmitterPoint_create(const FlowEmitterPointPinsIn* in, FlowEmitterPointPinsOut*)
{
    auto* op = new EmitterPoint();
    // Fields are matched by name, so the caller's interface struct may have a different layout
    // from the one compiled here.
    FlowReflectCopyByName(&op->contextInterface, &FlowContextInterface_FlowReflectDataType, in->contextInterface,
                          in->contextInterface->interfaceReflectDataType);
    // The copy has the local layout, whatever type description the caller's struct carried.
    op->contextInterface.interfaceReflectDataType = &FlowContextInterface_FlowReflectDataType;
    // Points into op rather than at the caller's struct, so it stays valid for as long as op does.
    const FlowContextInterface* ci = &op->contextInterface;
    for (FlowUint i = 0u; i < ePipelineCount; i++)
    {
        op->pipelines[i] = createPipeline(ci, in->context, kKernels[i].name, kKernels[i].kinds, kKernels[i].count);
    }
    StreamingClearKernels_create(&op->clear, ci, in->context);
    // Border addressing keeps samples outside the texture from repeating its edge texels.
    const FlowSamplerDesc samplerDesc = {eFlowSamplerAddressMode_border, eFlowSamplerAddressMode_border,
                                         eFlowSamplerAddressMode_border, eFlowSamplerFilterMode_linear};
    op->sampler = ci->createSampler(in->context, &samplerDesc);
    FlowUploadBuffer_init(&op->batchConstants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&op->substepConstants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&op->interpolationConstants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    FlowUploadBuffer_init(&op->layerBuffer, ci, eFlowBufferUsage_structuredBuffer, 0u, 16u);
    FlowArrayBuffer_init(&op->arrayBuffer, ci, eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_bufferCopySrc,
                         0u, 4u, nullptr, nullptr, nullptr);
    FlowReflectCopyByName(&op->sortInterface, &FlowRadixSortInterface_FlowReflectDataType,
                          FlowGetRadixSortInterface(), &FlowRadixSortInterface_FlowReflectDataType);
    op->sortInterface.interfaceReflectDataType = &FlowRadixSortInterface_FlowReflectDataType;
    op->sort = op->sortInterface.create(ci, in->context);
    return op;
}

void EmitterPoint_destroy(EmitterPoint* op, const FlowEmitterPointPinsIn* in, FlowEmitterPointPinsOut*)
{
    const FlowContextInterface* ci = &op->contextInterface;
    for (EmitterPointDeviceBuffer& d : op->buffers)
    {
        if (d.buffer != nullptr)
        {
            ci->destroyBuffer(in->context, d.buffer);
        }
    }
    // An upload buffer added to the operator must join this list, or its buffers leak.
    for (FlowUploadBuffer* u : {&op->batchConstants, &op->substepConstants, &op->interpolationConstants,
                                &op->layerBuffer})
    {
        FlowUploadBuffer_destroyBuffers(in->context, u);
    }
    FlowArrayBuffer_destroy(in->context, &op->arrayBuffer);
    if (op->sort != nullptr)
    {
        op->sortInterface.destroy(in->context, op->sort);
    }
    for (FlowComputePipeline* p : op->pipelines)
    {
        if (p != nullptr)
        {
            ci->destroyComputePipeline(in->context, p);
        }
    }
    StreamingClearKernels_destroy(&op->clear, ci, in->context);
    if (op->sampler != nullptr)
    {
        ci->destroySampler(in->context, op->sampler);
    }
    // Comes last, since the interface copies that the calls above go through live inside op.
    delete op;
}

void EmitterPoint_execute(EmitterPoint* op, const FlowEmitterPointPinsIn* in, FlowEmitterPointPinsOut* out)
{
    // The outputs are filled before any early return, so textures and versions pass through even
    // when nothing is emitted. moveWindow relies on this as well: it reads the output versions and
    // changes them only when a stream starts, completes or finishes.
    out->value = in->value;
    out->voxelWeight = in->voxelWeight;
    out->streamingVersion = in->streamingVersion;
    out->streamingFinishedVersion = in->streamingFinishedVersion;
    out->streamingPointsVersion = in->streamingPointsVersion;
    if (in->feedback == nullptr)
    {
        return;
    }
    const FlowEmitterPointFeedback& f = *in->feedback;
    const FlowSparseLevelParams* valueLevel = levelOf(in->value);
    // Returning before moveWindow leaves this updateCount unconsumed, so no window is lost and a
    // later pass of the same run can still take it.
    if (valueLevel == nullptr)
    {
        return;
    }
    const FlowSparseLevelParams* coarseLevel =
        in->coarseDensity.textureTransient != nullptr ? levelOf(in->coarseDensity) : nullptr;
    // Without a coarse level the value level stands in, so call.coarseLevel is never null and
    // clearAtStreamEnd can dereference it untested.
    const EmitterPointCall call{in, valueLevel, coarseLevel != nullptr ? coarseLevel : valueLevel,
                                in->velocityParamCount != 0u, f.anyStreamingClear != 0u};
    moveWindow(op, in, out, f);
    const EmitterPointStreaming& st = op->streaming;
    const FlowContextInterface* ci = &op->contextInterface;

    // A new stream: every voxel starts unmarked.
    if (f.anyStreamingClear && st.newStream)
    {
        uploadMarkRecords(in->context, &op->batchConstants, *valueLevel, *valueLevel, &op->markRecords);
        dispatchMark(ci, in->context, op->clear, op->markRecords, *valueLevel, in->value.sparseBuffer,
                     in->voxelWeight.textureTransient);
    }
    bool anyCalled = false;
    if (f.anyStreaming)
    {
        // The window may have been taken by an earlier pass of the same run, so the loop is also
        // bounded by the list at hand.
        for (FlowUint64 i = st.windowBegin; i < st.windowEnd && i < f.instanceParamCount; i++)
        {
            if (f.instanceParams[i] != nullptr && f.instanceParams[i]->enableStreaming)
            {
                EmitterPoint_executeSingleEmitter(op, call, *f.instanceParams[i]);
                anyCalled = true;
            }
        }
    }
    // The place between the two emit loops matters: the last window has to be emitted before the
    // clear, and what the non-streaming emitters write below comes after it and is not wiped in
    // this pass.
    if (f.anyStreamingClear && st.streamFinished)
    {
        clearAtStreamEnd(op, in, call, f);
    }
    if (f.anyNonStreaming)
    {
        for (FlowUint64 i = 0u; i < f.instanceParamCount; i++)
        {
            if (f.instanceParams[i] != nullptr && !f.instanceParams[i]->enableStreaming)
            {
                EmitterPoint_executeSingleEmitter(op, call, *f.instanceParams[i]);
                anyCalled = true;
            }
        }
    }
    // Follows both loops so that it works on what they emitted; anyCalled tells it whether an
    // emitter ran in this pass. Velocity passes skip it.
    if (!call.isVelocity && f.anyInterpolation)
    {
        EmitterPoint_interpolate(op, in, f, anyCalled);
    }
}

FLOW_OP_IMPLEMENT(EmitterPoint)
