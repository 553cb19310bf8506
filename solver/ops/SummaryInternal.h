// The summary operator's state, shared with the allocation operator that reads its readbacks,
// and the CPU steps of the allocation.
#pragma once

#include "solver/ops/FlowOpKernels.h"
#include "solver/ops/FlowSummary.h"

struct Summary
{
    FlowContextInterface contextInterface;
    FlowComputePipeline* pipeline;
    FlowUploadBuffer constantsUpload;
    FlowUploadBuffer layerUpload;
    FlowOpBufferRecord summaryBuffer;
    FlowReadbackBuffer readback;
    FlowUint64 minVersion;
    // Layers cleared since the summary at the head was made: layerAndLevel and ring version.
    FlowArray<FlowUint> clearKeys;
    FlowArray<FlowUint64> clearVersions;
    FlowArray<FlowInt4> locations;
    FlowArray<FlowFloat3> rescaleFactors;
};

// Words of the summary result: header, then 4 per layer, then 5 per block.
inline constexpr FlowUint64 kSummaryHeaderWords = 4u;
inline constexpr FlowUint64 kSummaryLayerWords = 4u;
inline constexpr FlowUint64 kSummaryBlockWords = 5u;

// Force-clear bookkeeping of step 5: every cleared layer gets the ring's version; keys older than
// the summary at the head are dropped.
void summaryUpdateClearList(Summary* s, const FlowSparseSimParams& sim, FlowUint64 ringVersion, FlowUint64 headVersion);

// Turns one summary (validNumBytes of words) into block requests in s->locations. Counts read
// from the words are bounded by validNumBytes before they index anything.
void summaryParse(Summary* s, const FlowUint* words, FlowUint64 validNumBytes, const FlowSparseSimParams& sim);
