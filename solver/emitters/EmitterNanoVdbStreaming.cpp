// The NanoVDB emitter's streaming versions and batches.
#include "solver/emitters/EmitterNanoVdbStreaming.h"

namespace FlowEmitters
{
namespace
{
// Takes the next slice of instances, starting at the cursor. Instances that do not stream are
// stepped over but still lie inside the slice.
void pickBatch(NanoVdbStreamingState* s, const FlowEmitterNanoVdbFeedback& f)
{
    s->batchBegin = s->batchCursor;
    FlowUint64 words = 0u;
    FlowUint64 limit = 0u;
    FlowUint emitters = 0u;
    while (s->batchCursor < f.instanceCount && emitters < kMaxStreamingEmittersPerBatch)
    {
        // Tested before the next instance is looked at, so a batch may overshoot: with a batch
        // size of 100 and word counts 60, 60 and 10, the sum goes 60, 120 and the third waits. The
        // limit is that of the last streaming emitter taken.
        if (words != 0u && words >= limit)
        {
            break;
        }
        const FlowEmitterNanoVdbParams* r = f.instanceParams[s->batchCursor];
        if (r != nullptr && r->enabled && r->enableStreaming)
        {
            words += r->nanoVdbSmokesCount;
            limit = r->streamingBatchSize;
            emitters++;
        }
        s->batchCursor++;
    }
    s->batchEnd = s->batchCursor;
}
} // namespace

void advanceNanoVdbStreaming(NanoVdbStreamingState* s, const FlowEmitterNanoVdbFeedback& f,
                             const FlowEmitterNanoVdbPinsIn& in, FlowEmitterNanoVdbPinsOut* out)
{
    if (f.updateCount == s->lastUpdateCount)
    {
        return;
    }
    s->lastUpdateCount = f.updateCount;
    s->clearPending = false;
    // The test against pendingVersion keeps a stream that spans several runs from starting again
    // on each of them.
    if (f.allocationVersion != s->completedVersion && f.allocationVersion != s->pendingVersion)
    {
        s->pendingVersion = f.allocationVersion;
        out->streamingVersion = in.streamingVersion + 1u;
        s->clearPending = true;
        s->batchCursor = 0u;
    }
    // Also catches a version raised elsewhere: the allocation is the same, yet its instances must
    // be streamed again from the first.
    if (s->streamingVersion != out->streamingVersion)
    {
        s->streamingVersion = out->streamingVersion;
        s->batchCursor = 0u;
    }
    pickBatch(s, f);
    if ((s->completedVersion != f.allocationVersion || out->streamingNanoVdbVersion != out->streamingVersion) &&
        s->batchCursor >= f.instanceCount && f.pendingAssetCount == 0u)
    {
        s->completedVersion = s->pendingVersion;
        out->streamingNanoVdbVersion = s->streamingVersion;
    }
    s->finishPending = false;
    // The point version is read from the input because this emitter does not set it.
    if (out->streamingFinishedVersion != out->streamingVersion &&
        out->streamingNanoVdbVersion == out->streamingVersion && in.streamingPointsVersion == out->streamingVersion)
    {
        s->finishPending = true;
        out->streamingFinishedVersion = out->streamingVersion;
    }
    if (f.reportUpdate != nullptr)
    {
        f.reportUpdate(f.userdata, s->completedVersion, s->pendingVersion);
    }
}
} // namespace FlowEmitters
