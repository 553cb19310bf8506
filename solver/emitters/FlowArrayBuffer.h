// Versioned upload of host arrays into one device buffer, shared by the emitters that carry
// per-cell, per-point or per-triangle arrays. Arrays are concatenated in the order given; only
// arrays whose version (or, for a new update id, whose pointer) changed are copied, each as
// one range; version 0 counts as changed on every call. The owner chooses the element size and
// the device-buffer callbacks (the texture emitter converts to halves on the way).
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/runtime/FlowUploadBuffer.h"

struct FlowArrayBufferData
{
    const void* data;
    FlowUint64 elementCount; // in elements of the buffer's element size
    FlowUint64 version;      // 0: changed on every call
};

struct FlowArrayBufferState
{
    bool dirty = true;
    const void* data = nullptr;
    FlowUint64 elementCount = 0u;
    FlowUint64 version = 0u;
    FlowUint64 firstElement = 0u;
};

struct FlowArrayBuffer
{
    FlowUploadBuffer uploadBuffer; // first: the default callbacks read its interface through userdata
    FlowUint elementSize = 4u;
    FlowArray<FlowArrayBufferState> states;
    FlowUint64 updateId = 0u;
    FlowArray<FlowUploadBufferCopyRange> copyRanges;
    FlowUint64 totalSizeInBytes = 0u;
};

// Forward unchanged to the context's createBuffer and addPassCopyBuffer.
FlowBuffer* FlowArrayBuffer_createBuffer(FlowContext* context, FlowMemoryType memoryType, const FlowBufferDesc* desc,
                                         void* userdata);
void FlowArrayBuffer_addPassCopyBuffer(FlowContext* context, const FlowPassCopyBufferParams* params, void* userdata);

// Sets up a fresh array buffer: structured upload of elementSize-byte elements with these
// callbacks (null: the forwarding ones above) and user data (null: the array buffer itself).
void FlowArrayBuffer_init(FlowArrayBuffer* arrayBuffer, const FlowContextInterface* contextInterface, FlowUint flags,
                          FlowUint format, FlowUint elementSize, FlowUploadBufferCreateBuffer_t createBuffer,
                          FlowUploadBufferAddPassCopyBuffer_t addPassCopyBuffer, void* userdata);

// Uploads what changed and returns this frame's transient of the device buffer holding every
// array; the arrays' first elements and the total size go to the out pointers when given.
FlowBufferTransient* FlowArrayBuffer_update(FlowContext* context, FlowArrayBuffer* arrayBuffer, FlowUint64 updateId,
                                            const FlowArrayBufferData* arrayDatas, FlowUint64* outFirstElements,
                                            FlowUint64 arrayCount, FlowUint64* outTotalSizeInBytes,
                                            const char* debugName);

// Destroys the upload and device buffers and clears the states.
void FlowArrayBuffer_destroy(FlowContext* context, FlowArrayBuffer* arrayBuffer);
