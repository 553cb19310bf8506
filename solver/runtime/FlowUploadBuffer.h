// Versioned upload buffers: every map takes a version whose earlier contents the GPU is done
// with, every unmap makes the written version current. The bytes are then bound in place (a
// read-only storage or constant buffer) or copied into a device buffer (unmapDeviceN).
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/runtime/FlowContext.h"

// Per version, the frame after whose completion it may be rewritten (~0 = in use).
struct FlowBufferVersioning
{
    FlowUint64 mappedIdx = 0u;
    FlowUint64 frontIdx = 0u;
    FlowArray<FlowUint64, 16u> recycleFenceValues;
};

typedef FlowBuffer* (*FlowUploadBufferCreateBuffer_t)(FlowContext* context, FlowMemoryType memoryType,
                                                      const FlowBufferDesc* desc, void* userdata);
typedef void (*FlowUploadBufferAddPassCopyBuffer_t)(FlowContext* context, const FlowPassCopyBufferParams* params,
                                                    void* userdata);

// The owner fills contextInterface, the hooks, userdata, flags, format and structureStride
// and leaves the rest zero. The default hooks read the first word of userdata as the
// interface, so owners usually pass the upload buffer itself.
struct FlowUploadBuffer
{
    const FlowContextInterface* contextInterface = nullptr;
    FlowUploadBufferCreateBuffer_t createBuffer = nullptr;
    FlowUploadBufferAddPassCopyBuffer_t addPassCopyBuffer = nullptr;
    void* userdata = nullptr;
    FlowUint flags = 0u;
    FlowUint format = 0u;
    FlowUint structureStride = 0u;
    FlowBufferVersioning versioning;
    FlowArray<FlowBuffer*, 8u> buffers;
    FlowArray<FlowUint64, 8u> bufferSizes;
    FlowBuffer* deviceBuffer = nullptr;
    FlowUint64 deviceNumBytes = 0u;
    FlowBufferTransient* deviceBufferTransient = nullptr;
    FlowUint64 deviceBufferTransientFrame = ~FlowUint64(0u);
};

struct FlowUploadBufferCopyRange
{
    FlowUint64 srcOffset;
    FlowUint64 numBytes;
};

// The smallest power of two that is at least 65536 and at least numBytes: buffers that grow
// on demand (device buffers).
FlowUint64 FlowUploadBuffer_sizeFor(FlowUint64 numBytes);

// Upload versions start small: a frame may map hundreds of small records, and each version
// holds its size twice (GPU buffer and CPU shadow). 256 bytes is the uniform-offset alignment.
inline constexpr FlowUint64 kFlowUploadVersionMinBytes = 256u;
// The smallest power of two that is at least kFlowUploadVersionMinBytes and at least numBytes.
FlowUint64 FlowUploadBuffer_versionSizeFor(FlowUint64 numBytes);

FlowUint64 FlowBufferVersioning_map(FlowBufferVersioning* versioning, FlowUint64 lastFrameCompleted);

FlowBuffer* FlowUploadBuffer_createBuffer(FlowContext* context, FlowMemoryType memoryType, const FlowBufferDesc* desc,
                                          void* userdata);
void FlowUploadBuffer_addPassCopyBuffer(FlowContext* context, const FlowPassCopyBufferParams* params, void* userdata);

// Fills the owner fields with the default hooks and the upload buffer itself as userdata.
void FlowUploadBuffer_init(FlowUploadBuffer* uploadBuffer, const FlowContextInterface* contextInterface,
                           FlowUint flags, FlowUint format, FlowUint structureStride);

// At least numBytes writable bytes of a version; null when the context gives no memory.
void* FlowUploadBuffer_map(FlowContext* context, FlowUploadBuffer* uploadBuffer, FlowUint64 numBytes);

// Unmap in place: the written version becomes current and is returned as this frame's
// transient, to bind as a read-only storage or constant buffer.
FlowBufferTransient* FlowUploadBuffer_unmap(FlowContext* context, FlowUploadBuffer* uploadBuffer);

// The device buffer, replaced through the creation hook when it was asked for with fewer
// than numBytes (the requested size counts, not what the hook made of it), and registered once
// per frame; null when it cannot be created.
FlowBufferTransient* FlowUploadBuffer_deviceTransient(FlowContext* context, FlowUploadBuffer* uploadBuffer,
                                                      FlowUint64 numBytes);

// Unmaps, then copies the ranges into the device buffer (grown to the version's size) and
// returns that buffer's transient. With no non-empty range one zero-byte copy is recorded, so
// the device buffer still follows the upload in pass order.
FlowBufferTransient* FlowUploadBuffer_unmapDeviceN(FlowContext* context, FlowUploadBuffer* uploadBuffer,
                                                   const FlowUploadBufferCopyRange* ranges, FlowUint64 count,
                                                   const char* debugName);

// Destroys every version buffer and the device buffer through the interface; the owner's part
// of tearing an upload buffer down before its destructor frees the arrays.
void FlowUploadBuffer_destroyBuffers(FlowContext* context, FlowUploadBuffer* uploadBuffer);
