// The array upload buffer: dirty tracking per array, range copies, device-buffer reuse.
#include "solver/emitters/FlowArrayBuffer.h"

#include <cstring>

namespace
{
// Only the number of arrays and their lengths are compared, since these alone fix where each array
// sits; versions and pointers are left to the update. The size test must come first, because it
// keeps the loop from indexing past the end of states.
bool needsReset(const FlowArrayBuffer* ab, const FlowArrayBufferData* datas, FlowUint64 n)
{
    if (n != ab->states.size)
    {
        return true;
    }
    for (FlowUint64 i = 0u; i < n; i++)
    {
        if (datas[i].elementCount != ab->states[i].elementCount)
        {
            return true;
        }
    }
    return false;
}

} // namespace

FlowBuffer* FlowArrayBuffer_createBuffer(FlowContext* context, FlowMemoryType memoryType, const FlowBufferDesc* desc,
                                         void* userdata)
{
    return FlowUploadBuffer_createBuffer(context, memoryType, desc, userdata);
}

void FlowArrayBuffer_addPassCopyBuffer(FlowContext* context, const FlowPassCopyBufferParams* params, void* userdata)
{
    FlowUploadBuffer_addPassCopyBuffer(context, params, userdata);
}

void FlowArrayBuffer_init(FlowArrayBuffer* ab, const FlowContextInterface* contextInterface, FlowUint flags,
                          FlowUint format, FlowUint elementSize, FlowUploadBufferCreateBuffer_t createBuffer,
                          FlowUploadBufferAddPassCopyBuffer_t addPassCopyBuffer, void* userdata)
{
    FlowUploadBuffer_init(&ab->uploadBuffer, contextInterface, flags, format, elementSize);
    // Each argument falls back on its own. A caller that passes its own userdata but a null hook
    // hands that userdata to the forwarding hook, so it must be something that hook can read.
    ab->uploadBuffer.createBuffer = createBuffer != nullptr ? createBuffer : FlowArrayBuffer_createBuffer;
    ab->uploadBuffer.addPassCopyBuffer = addPassCopyBuffer != nullptr ? addPassCopyBuffer
                                                                      : FlowArrayBuffer_addPassCopyBuffer;
    ab->uploadBuffer.userdata = userdata != nullptr ? userdata : &ab->uploadBuffer;
    ab->elementSize = elementSize;
    ab->states.clear();
    ab->updateId = 0u;
    ab->copyRanges.clear();
    ab->totalSizeInBytes = 0u;
}

// Works in two passes, because the total must be known before the buffer is mapped: the first
// marks dirty arrays and sums sizes, the second assigns offsets and copies. datas, and
// outFirstElements when given, must hold n entries.
FlowBufferTransient* FlowArrayBuffer_update(FlowContext* context, FlowArrayBuffer* ab, FlowUint64 updateId,
                                            const FlowArrayBufferData* datas, FlowUint64* outFirstElements,
                                            FlowUint64 n, FlowUint64* outTotalSizeInBytes, const char* debugName)
{
    const FlowUint64 e = ab->elementSize;
    if (needsReset(ab, datas, n))
    {
        // A changed length shifts every later array: with 4-byte elements, counts {4, 2} becoming
        // {5, 2} move the second array from byte 16 to 20. Fresh states start dirty, so all arrays
        // are copied again.
        ab->states.clear();
        for (FlowUint64 i = 0u; i < n; i++)
        {
            ab->states.pushBack(FlowArrayBufferState{});
        }
        ab->updateId = 0u;
    }
    FlowUint64 total = 0u;
    bool anyDirty = false;
    for (FlowUint64 i = 0u; i < n; i++)
    {
        FlowArrayBufferState& s = ab->states[i];
        const FlowArrayBufferData& d = datas[i];
        // An array that stays empty is not marked again, even at version 0, so it forces no upload
        // on each call.
        if (d.elementCount != 0u || s.elementCount != 0u)
        {
            // The old flag is kept, so an array whose mapping failed is retried on the next call.
            // A new pointer under the same update id and version does not count as a change.
            s.dirty = s.dirty || d.version == 0u || d.version != s.version ||
                      (updateId != ab->updateId && d.data != s.data);
        }
        anyDirty = anyDirty || s.dirty;
        // Clean arrays count too, as the total covers the whole layout and not just the bytes to
        // copy.
        total += e * d.elementCount;
    }
    ab->copyRanges.clear();
    FlowBufferTransient* result = nullptr;
    unsigned char* mapped = nullptr;
    if (n != 0u && anyDirty)
    {
        mapped = static_cast<unsigned char*>(FlowUploadBuffer_map(context, &ab->uploadBuffer, total));
    }
    FlowUint64 first = 0u;
    // Runs even when nothing is mapped, since the states must still record this call's pointers,
    // versions and offsets. Counts {4, 2, 3} give first elements 0, 4 and 6.
    for (FlowUint64 i = 0u; i < n; i++)
    {
        FlowArrayBufferState& s = ab->states[i];
        s.data = datas[i].data;
        s.elementCount = datas[i].elementCount;
        s.version = datas[i].version;
        s.firstElement = first;
        first += s.elementCount;
        if (mapped != nullptr && s.dirty)
        {
            const FlowUint64 bytes = e * s.elementCount;
            if (bytes != 0u && s.data != nullptr)
            {
                std::memcpy(mapped + e * s.firstElement, s.data, bytes);
            }
            ab->copyRanges.pushBack({e * s.firstElement, bytes});
        }
    }
    // Stored only now because the dirty test above needs the previous call's id.
    ab->updateId = updateId;
    if (mapped != nullptr)
    {
        result = FlowUploadBuffer_unmapDeviceN(context, &ab->uploadBuffer, ab->copyRanges.data, ab->copyRanges.size,
                                               debugName);
        // Flags are cleared only on this path, after the copy ranges were handed over.
        for (FlowArrayBufferState& s : ab->states)
        {
            s.dirty = false;
        }
    }
    else
    {
        if (n == 0u)
        {
            total = 0u;
        }
        // The size asked for is compared, not what the owner's hook made (the half-float
        // buffer is half as large), so arrays left unchanged are kept.
        result = FlowUploadBuffer_deviceTransient(context, &ab->uploadBuffer, FlowUploadBuffer_sizeFor(total));
    }
    for (FlowUint64 i = 0u; outFirstElements != nullptr && i < n; i++)
    {
        outFirstElements[i] = ab->states[i].firstElement;
    }
    if (outTotalSizeInBytes != nullptr)
    {
        *outTotalSizeInBytes = total;
    }
    ab->totalSizeInBytes = total;
    return result;
}

void FlowArrayBuffer_destroy(FlowContext* context, FlowArrayBuffer* ab)
{
    FlowUploadBuffer_destroyBuffers(context, &ab->uploadBuffer);
    // With no states left, the next update that has arrays sees a count mismatch and uploads them
    // all.
    ab->states.clear();
    ab->copyRanges.clear();
    ab->updateId = 0u;
    ab->totalSizeInBytes = 0u;
}
