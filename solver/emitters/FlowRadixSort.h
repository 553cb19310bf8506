// GPU radix sort of 32-bit keys carrying 32-bit values, recorded into the current solver frame.
//
// The sort owns its key, value and counter buffers. One sort, all within one frame on the
// recording thread:
//   1. reserve(context, sort, n)               n at least the number of keys to sort
//   2. getInputBuffers(context, sort, &k, &v)  record passes that write keys and values 0..n-1
//   3. sort(context, sort, n, numKeyBits)      records the sort passes
//   4. getOutputBuffers(context, sort, &k, &v) elements 0..n-1 hold the keys ascending in their
//                                              low numKeyBits bits (stable) and their values
// Nothing comes back to the host. Slots behind the n keys (up to the next multiple of 1024)
// are overwritten with sentinel keys 0xFFFFFFFF and unspecified values. numKeyBits above 32
// counts as 32. Callers copy the table by name into their own instance:
//
//   FlowReflectCopyByName(&op->sortInterface, &FlowRadixSortInterface_FlowReflectDataType,
//                         FlowGetRadixSortInterface(), &FlowRadixSortInterface_FlowReflectDataType);
//   op->sort = op->sortInterface.create(contextInterface, context);   // destroy in the op's destroy
//
// Kernels: RadixSortPadCS, RadixSortBlockCS (at most 1024 keys), RadixSort1CS, RadixSort2CS and
// RadixSort3CS (one digit of 4 bits per pass; ceil(numKeyBits / 4) passes for more keys).
#pragma once

#include "solver/runtime/FlowContext.h"
#include "solver/runtime/FlowReflect.h"

struct FlowRadixSort; // opaque

struct FlowRadixSortInterface
{
    const FlowReflectDataType* interfaceReflectDataType;

    FlowRadixSort* (*create)(const FlowContextInterface* contextInterface, FlowContext* context);
    void (*destroy)(FlowContext* context, FlowRadixSort* sort);
    // Grows the buffers (never shrinks them) to hold numKeys keys.
    void (*reserve)(FlowContext* context, FlowRadixSort* sort, FlowUint numKeys);
    // The buffers the caller writes before sort; null before the first reserve.
    void (*getInputBuffers)(FlowContext* context, FlowRadixSort* sort, FlowBufferTransient** pKeyBuffer,
                            FlowBufferTransient** pValueBuffer);
    // Records the sort; 0 keys records nothing, numKeyBits 0 leaves the input as the output.
    void (*sort)(FlowContext* context, FlowRadixSort* sort, FlowUint numKeys, FlowUint numKeyBits);
    // The buffers holding the sorted keys and values after sort.
    void (*getOutputBuffers)(FlowContext* context, FlowRadixSort* sort, FlowBufferTransient** pKeyBuffer,
                             FlowBufferTransient** pValueBuffer);
};

FLOW_REFLECT_DECLARE(FlowRadixSortInterface);

// The process-wide table; every call refills it and returns the same address.
FlowRadixSortInterface* FlowGetRadixSortInterface();
