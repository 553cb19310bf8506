// The NanoVDB emitter's streaming state (internal to solver/emitters): which slice of the
// allocation's instances this run of the allocation streams, and when a streaming version
// starts (mark pass), completes, and may be finished (clear passes, once the point emitter has
// finished the same version too).
#pragma once

#include "solver/emitters/FlowEmitterNanoVdbPins.h"

namespace FlowEmitters
{
inline constexpr FlowUint kMaxStreamingEmittersPerBatch = 8u;

struct NanoVdbStreamingState
{
    FlowUint64 lastUpdateCount = 0u;
    FlowUint64 completedVersion = 0u;
    FlowUint64 pendingVersion = 0u;
    FlowUint64 streamingVersion = 0u;
    FlowUint64 batchBegin = 0u;
    FlowUint64 batchEnd = 0u;
    FlowUint64 batchCursor = 0u;
    bool clearPending = false;
    bool finishPending = false;
};

// On a feedback of a new allocation run: starts a new streaming version when the allocation
// changed, picks the next batch (at most eight streaming emitters, bounded by their summed smoke
// words against the batch size), completes and finishes versions, and reports the pair to the
// allocation. Later passes of the same run keep the batch and flags. `out` carries the input
// versions on entry.
void advanceNanoVdbStreaming(NanoVdbStreamingState* state, const FlowEmitterNanoVdbFeedback& feedback,
                             const FlowEmitterNanoVdbPinsIn& in, FlowEmitterNanoVdbPinsOut* out);
} // namespace FlowEmitters
