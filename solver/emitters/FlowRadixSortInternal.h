// The sort's dispatch limit, reachable by tests that check the batched path on a small input.
#pragma once

#include "solver/emitters/FlowRadixSort.h"

// A dispatch covers at most this many blocks of 1024 keys in y (the device's per-dimension limit).
inline constexpr FlowUint kFlowRadixSortMaxBatchBlocks = 65535u;

// sort() with a chosen per-dispatch block limit (at least 1).
void FlowRadixSort_sortBatched(FlowContext* context, FlowRadixSort* sort, FlowUint numKeys, FlowUint numKeyBits,
                               FlowUint maxBatchBlocks);
