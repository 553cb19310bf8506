// Versioned upload buffers over any compute-context interface.
#include "solver/runtime/FlowUploadBuffer.h"

namespace
{

// Cycles CPU-written data through several buffer versions so that the GPU never reads one being
// rewritten. A map picks a version whose fence frame has completed, or adds one, and creates or
// enlarges its buffer; the following unmap makes it the front and stamps the version it replaces
// with the current frame. The front is then bound directly, or unmapDeviceN records copies from it
// into a single device buffer. The versioning fences, buffers and bufferSizes share one index.
// This all-ones value marks a version in use, a failed search and a device transient not yet
// registered.
constexpr FlowUint64 kNoFrame = ~FlowUint64(0u);

// The map bookkeeping's unmap half, shared by unmap in place and unmapDeviceN: a version
// becomes reusable once the frame of the unmap that replaced it has completed.
void unmapBookkeeping(FlowContext* context, FlowUploadBuffer* ub)
{
    FlowBufferVersioning& v = ub->versioning;
    if (v.mappedIdx < ub->buffers.size && ub->buffers[v.mappedIdx] != nullptr)
    {
        ub->contextInterface->unmapBuffer(context, ub->buffers[v.mappedIdx]);
    }
    // A front replaced in frame 7 is stamped 7 and waits for that frame to complete. On the first
    // unmap, front and mapped are both version 0, which is stamped while current; the search in
    // FlowBufferVersioning_map skips the front by index, so it is still not reused.
    if (v.frontIdx < v.recycleFenceValues.size)
    {
        v.recycleFenceValues[v.frontIdx] = ub->contextInterface->getCurrentFrame(context);
    }
    v.frontIdx = v.mappedIdx;
}

// The frame being recorded is never complete, whatever the counters say: a fresh WebGPU
// context reports frame 0 as both current and completed, and taking that at its word would
// rewrite a record of this frame before the GPU has read it.
FlowUint64 mapIndex(FlowContext* context, FlowUploadBuffer* ub)
{
    const FlowContextInterface* ci = ub->contextInterface;
    FlowUint64 completed = ci->getLastFrameCompleted(context);
    FlowUint64 current = ci->getCurrentFrame(context);
    if (completed < current)
    {
        return FlowBufferVersioning_map(&ub->versioning, completed);
    }
    // If both counters say 7, the search gets 6: a version replaced in frame 7 has to wait, one
    // replaced in frame 6 is free.
    if (current > 0u)
    {
        return FlowBufferVersioning_map(&ub->versioning, current - 1u);
    }
    FlowBufferVersioning& v = ub->versioning;
    // In frame 0 there is no earlier frame to pass, and a fence of 0 would meet even a limit of 0,
    // so a version is appended without a search.
    v.recycleFenceValues.pushBack(kNoFrame);
    v.mappedIdx = v.recycleFenceValues.size - 1u;
    return v.mappedIdx;
}

// The unmap that follows transfers the numBytes the caller writes, not the whole version.
void* mapVersion(FlowContext* context, FlowUploadBuffer* ub, FlowUint64 index, FlowUint64 numBytes)
{
    const FlowContextInterface* ci = ub->contextInterface;
    if (ci->mapBufferBytes != nullptr)
    {
        return ci->mapBufferBytes(context, ub->buffers[index], numBytes);
    }
    return ci->mapBuffer(context, ub->buffers[index]);
}

FlowBuffer* frontBuffer(const FlowUploadBuffer* ub)
{
    FlowUint64 front = ub->versioning.frontIdx;
    return front < ub->buffers.size ? ub->buffers[front] : nullptr;
}

} // namespace

// Doubling from 65536 turns 65537 into 131072. numBytes must not exceed 2^63, the largest power of
// two the type holds.
FlowUint64 FlowUploadBuffer_sizeFor(FlowUint64 numBytes)
{
    FlowUint64 size = 65536u;
    while (size < numBytes)
    {
        size *= 2u;
    }
    return size;
}

FlowUint64 FlowUploadBuffer_versionSizeFor(FlowUint64 numBytes)
{
    FlowUint64 size = kFlowUploadVersionMinBytes;
    while (size < numBytes)
    {
        size *= 2u;
    }
    return size;
}

// The search starts behind the front and wraps round to the versions before it. With front 2,
// fences {5, 5, in use} and frame 5 completed, version 0 is taken; with only frame 4 completed,
// version 3 is appended. Either way the result is marked in use until a later unmap replaces it as
// front.
FlowUint64 FlowBufferVersioning_map(FlowBufferVersioning* v, FlowUint64 lastFrameCompleted)
{
    FlowUint64 count = v->recycleFenceValues.size;
    FlowUint64 found = kNoFrame;
    // The current front is never rewritten: its fence stays ~0 until the next unmap.
    for (FlowUint64 i = v->frontIdx + 1u; i < count && found == kNoFrame; i++)
    {
        if (v->recycleFenceValues[i] <= lastFrameCompleted)
        {
            found = i;
        }
    }
    for (FlowUint64 i = 0u; i < v->frontIdx && i < count && found == kNoFrame; i++)
    {
        if (v->recycleFenceValues[i] <= lastFrameCompleted)
        {
            found = i;
        }
    }
    if (found == kNoFrame)
    {
        found = count;
        v->recycleFenceValues.pushBack(kNoFrame);
    }
    v->recycleFenceValues[found] = kNoFrame;
    v->mappedIdx = found;
    return found;
}

FlowBuffer* FlowUploadBuffer_createBuffer(FlowContext* context, FlowMemoryType memoryType, const FlowBufferDesc* desc,
                                          void* userdata)
{
    // The default hooks read the interface through the first word of userdata. When that is the
    // upload buffer itself, contextInterface must remain its first member.
    auto* contextInterface = *static_cast<const FlowContextInterface* const*>(userdata);
    return contextInterface->createBuffer(context, memoryType, desc);
}

void FlowUploadBuffer_addPassCopyBuffer(FlowContext* context, const FlowPassCopyBufferParams* params, void* userdata)
{
    auto* contextInterface = *static_cast<const FlowContextInterface* const*>(userdata);
    contextInterface->addPassCopyBuffer(context, params);
}

void FlowUploadBuffer_init(FlowUploadBuffer* ub, const FlowContextInterface* contextInterface, FlowUint flags,
                           FlowUint format, FlowUint structureStride)
{
    ub->contextInterface = contextInterface;
    ub->createBuffer = FlowUploadBuffer_createBuffer;
    ub->addPassCopyBuffer = FlowUploadBuffer_addPassCopyBuffer;
    // userdata points back at this object, so moving or copying it afterwards leaves the hooks
    // with the old address. Versions and the device buffer are not touched here, so init is meant
    // for a fresh upload buffer.
    ub->userdata = ub;
    ub->flags = flags;
    ub->format = format;
    ub->structureStride = structureStride;
}

void* FlowUploadBuffer_map(FlowContext* context, FlowUploadBuffer* ub, FlowUint64 numBytes)
{
    const FlowContextInterface* ci = ub->contextInterface;
    FlowUint64 index = mapIndex(context, ub);
    while (ub->buffers.size <= index)
    {
        ub->buffers.pushBack(nullptr);
        ub->bufferSizes.pushBack(0u);
    }
    if (ub->buffers[index] != nullptr)
    {
        if (ub->bufferSizes[index] >= numBytes)
        {
            return mapVersion(context, ub, index, numBytes);
        }
        // The version was chosen because its last frame has completed, so its buffer can be
        // destroyed at once. Version numbers stay the same, as only the buffer behind the index
        // changes.
        ci->destroyBuffer(context, ub->buffers[index]);
        ub->buffers[index] = nullptr;
        ub->bufferSizes[index] = 0u;
    }
    // A new version is as large as the largest one so far, so that records of mixed sizes do
    // not keep replacing versions that are a little too small.
    FlowUint64 size = FlowUploadBuffer_versionSizeFor(numBytes);
    // With existing sizes 256 and 4096, a request for 300 bytes rounds to 512 and is then raised
    // to 4096.
    for (FlowUint64 existing : ub->bufferSizes)
    {
        size = existing > size ? existing : size;
    }
    FlowBufferDesc desc{ub->flags, ub->format, ub->structureStride, size};
    ub->buffers[index] = ci->createBuffer(context, eFlowMemoryType_upload, &desc);
    // The slot stays null and its recorded size 0. An unmap after this failure makes the empty
    // version the front and returns null.
    if (ub->buffers[index] == nullptr)
    {
        return nullptr;
    }
    ub->bufferSizes[index] = desc.sizeInBytes;
    return mapVersion(context, ub, index, numBytes);
}

FlowBufferTransient* FlowUploadBuffer_unmap(FlowContext* context, FlowUploadBuffer* ub)
{
    unmapBookkeeping(context, ub);
    FlowBuffer* buffer = frontBuffer(ub);
    return buffer != nullptr ? ub->contextInterface->registerBufferAsTransient(context, buffer) : nullptr;
}

FlowBufferTransient* FlowUploadBuffer_deviceTransient(FlowContext* context, FlowUploadBuffer* ub, FlowUint64 numBytes)
{
    const FlowContextInterface* ci = ub->contextInterface;
    const FlowUint64 frame = ci->getCurrentFrame(context);
    // The old contents are not carried over to the larger buffer. The cached transient is dropped
    // too, since it refers to the destroyed buffer. The interface destroys what the creation hook
    // made, so a custom hook must return buffers this interface can destroy.
    if (ub->deviceBuffer != nullptr && ub->deviceNumBytes < numBytes)
    {
        ci->destroyBuffer(context, ub->deviceBuffer);
        ub->deviceBuffer = nullptr;
        ub->deviceNumBytes = 0u;
        ub->deviceBufferTransient = nullptr;
        ub->deviceBufferTransientFrame = kNoFrame;
    }
    if (ub->deviceBuffer == nullptr)
    {
        FlowBufferDesc desc{ub->flags | eFlowBufferUsage_bufferCopyDst, ub->format, ub->structureStride, numBytes};
        ub->deviceBuffer = ub->createBuffer(context, eFlowMemoryType_device, &desc, ub->userdata);
        ub->deviceNumBytes = ub->deviceBuffer != nullptr ? numBytes : 0u;
        ub->deviceBufferTransient = nullptr;
        ub->deviceBufferTransientFrame = kNoFrame;
    }
    if (ub->deviceBuffer == nullptr)
    {
        return nullptr;
    }
    // The transient is cached for one frame, so repeated calls within a frame share a single
    // registration.
    if (ub->deviceBufferTransient == nullptr || ub->deviceBufferTransientFrame != frame)
    {
        ub->deviceBufferTransient = ci->registerBufferAsTransient(context, ub->deviceBuffer);
        ub->deviceBufferTransientFrame = frame;
    }
    return ub->deviceBufferTransient;
}

FlowBufferTransient* FlowUploadBuffer_unmapDeviceN(FlowContext* context, FlowUploadBuffer* ub,
                                                   const FlowUploadBufferCopyRange* ranges, FlowUint64 count,
                                                   const char* debugName)
{
    const FlowContextInterface* ci = ub->contextInterface;
    unmapBookkeeping(context, ub);
    FlowBuffer* front = frontBuffer(ub);
    FlowBufferTransient* src = front != nullptr ? ci->registerBufferAsTransient(context, front) : nullptr;
    FlowUint64 frontSize = ub->versioning.frontIdx < ub->bufferSizes.size ? ub->bufferSizes[ub->versioning.frontIdx] : 0u;
    // The whole version size counts here, not the bytes written: a 256-byte version still asks for
    // 65536.
    FlowUint64 need = FlowUploadBuffer_sizeFor(frontSize);

    // On failure the version is already unmapped and current, but no copy has been recorded.
    if (FlowUploadBuffer_deviceTransient(context, ub, need) == nullptr)
    {
        return nullptr;
    }

    const char* label = debugName != nullptr ? debugName : "UploadBufferUnmapDevice";
    bool copied = false;
    for (FlowUint64 i = 0u; i < count; i++)
    {
        if (ranges[i].numBytes == 0u)
        {
            continue;
        }
        // Source and destination offsets are equal, so the device buffer mirrors the version's
        // layout and bytes outside the ranges are left as they were.
        FlowPassCopyBufferParams copy{ranges[i].srcOffset, ranges[i].srcOffset, ranges[i].numBytes,
                                      src, ub->deviceBufferTransient, label};
        ub->addPassCopyBuffer(context, &copy, ub->userdata);
        copied = true;
    }
    if (!copied)
    {
        FlowPassCopyBufferParams copy{0u, 0u, 0u, src, ub->deviceBufferTransient, label};
        ub->addPassCopyBuffer(context, &copy, ub->userdata);
    }
    return ub->deviceBufferTransient;
}

void FlowUploadBuffer_destroyBuffers(FlowContext* context, FlowUploadBuffer* ub)
{
    // Taking the entries by reference lets each be nulled, which makes a second call do nothing.
    // Fences and bufferSizes remain, so a later map recreates a version at no less than the
    // largest former size.
    for (FlowBuffer*& buffer : ub->buffers)
    {
        if (buffer != nullptr)
        {
            ub->contextInterface->destroyBuffer(context, buffer);
            buffer = nullptr;
        }
    }
    if (ub->deviceBuffer != nullptr)
    {
        ub->contextInterface->destroyBuffer(context, ub->deviceBuffer);
        ub->deviceBuffer = nullptr;
        ub->deviceNumBytes = 0u;
        ub->deviceBufferTransient = nullptr;
        ub->deviceBufferTransientFrame = kNoFrame;
    }
}
