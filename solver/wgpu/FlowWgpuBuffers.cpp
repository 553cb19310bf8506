// Persistent buffers of the WebGPU backend: creation, upload mapping through a CPU shadow,
// blocking readback mapping, and the upload and readback diagnostics.
#include "solver/runtime/EnvSwitch.h"
#include "solver/wgpu/FlowWgpuAsync.h"
#include "solver/wgpu/FlowWgpuContext.h"

#include "platform/webgpu/webgpu_ext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FlowWgpu
{
namespace
{

// Creates, maps, unmaps and destroys persistent WebGPU buffers behind a map/unmap interface. An
// upload buffer's first map is its mapped-at-creation range; later maps either map a pure
// copy-source buffer again and wait, or hand out a CPU shadow that unmapBuffer sends with a queue
// write. A readback map flushes the recorded work and then polls until the map callback answers or
// the poll budget runs out. The mapped pointer and its flags in Buffer carry the state between map
// and unmap, and unmapBuffer uses them to choose how to finish.
int gReadbackPollBudget = 1000;

// An upload buffer that is only ever a copy source is a staging buffer the CPU writes in place:
// after its mapped-at-creation range it is mapped for writing again, so that large uploads go
// through no shadow and no staging of the library's own (fresh memory for each of them).
bool isWriteMapped(FlowMemoryType memoryType, FlowUint bits)
{
    // Tests for equality, not for a single bit: WebGPU lets map-write be combined with copy-source
    // only, so a buffer with one more usage must take the shadow path instead.
    return memoryType == eFlowMemoryType_upload && bits == eFlowBufferUsage_bufferCopySrc;
}

// Translates the memory type and usage bits into WebGPU usage. An upload constant buffer, for
// example, becomes Uniform | CopyDst.
WGPUBufferUsage bufferUsage(FlowMemoryType memoryType, FlowUint bits)
{
    // WebGPU allows map-read only together with copy-destination, so the requested bits are
    // ignored for readback buffers.
    if (memoryType == eFlowMemoryType_readback)
    {
        return WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    }
    if (isWriteMapped(memoryType, bits))
    {
        return WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
    }
    WGPUBufferUsage usage = WGPUBufferUsage_None;
    if (bits & eFlowBufferUsage_constantBuffer)
    {
        usage |= WGPUBufferUsage_Uniform;
    }
    // WebGPU has no separate typed buffers, so the typed and structured kinds, read-only or
    // writable, all become storage buffers.
    if (bits & (eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_buffer | eFlowBufferUsage_rwStructuredBuffer |
                eFlowBufferUsage_rwBuffer))
    {
        usage |= WGPUBufferUsage_Storage;
    }
    if (bits & eFlowBufferUsage_indirectBuffer)
    {
        usage |= WGPUBufferUsage_Indirect;
    }
    if (bits & eFlowBufferUsage_bufferCopySrc)
    {
        usage |= WGPUBufferUsage_CopySrc;
    }
    if (memoryType == eFlowMemoryType_upload && usage == WGPUBufferUsage_None)
    {
        // A plain staging buffer. Map-write may only be combined with copy-source, and upload
        // buffers are written through the mapped-at-creation range and queue writes (which need
        // copy-destination), never through a write mapping: so no map-write at all.
        usage = WGPUBufferUsage_CopySrc;
    }
    return usage | WGPUBufferUsage_CopyDst;
}

// ---- upload dump (FLOW_DUMP_UPLOADS) ----

long readDumpBudget()
{
    // The value is the number of dumps allowed. Unset, empty, non-numeric and negative values give
    // 0, which turns dumping off.
    const char* value = std::getenv("FLOW_DUMP_UPLOADS");
    if (value == nullptr || value[0] == '\0')
    {
        return 0;
    }
    long count = std::strtol(value, nullptr, 10);
    return count > 0 ? count : 0;
}

// Copies the bytes instead of casting the pointer, so neither alignment nor aliasing rules matter;
// the two readers below do the same.
float f32At(const unsigned char* bytes, std::size_t offset)
{
    float v;
    std::memcpy(&v, bytes + offset, 4u);
    return v;
}

std::int32_t i32At(const unsigned char* bytes, std::size_t offset)
{
    std::int32_t v;
    std::memcpy(&v, bytes + offset, 4u);
    return v;
}

std::uint32_t u32At(const unsigned char* bytes, std::size_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, bytes + offset, 4u);
    return v;
}

// Reads fixed offsets up to byte 271, so the caller must make sure that at least 272 bytes are
// there. Bytes 160 to 191 and 208 to 267 are not printed.
void dumpLayerRecord(const unsigned char* b)
{
    std::fprintf(stderr, "  [decode as LayerParams]\n");
    std::fprintf(stderr, "    blockSizeWorld = (%f %f %f)  minBlockSize=%f\n", f32At(b, 0), f32At(b, 4), f32At(b, 8),
                 f32At(b, 12));
    std::fprintf(stderr, "    blockSizeWorldInv = (%f %f %f)  maxBlockSize=%f\n", f32At(b, 16), f32At(b, 20),
                 f32At(b, 24), f32At(b, 28));
    std::fprintf(stderr, "    cellSize = (%f %f %f)  stepSize=%f\n", f32At(b, 32), f32At(b, 36), f32At(b, 40),
                 f32At(b, 44));
    std::fprintf(stderr, "    cellSizeInv = (%f %f %f)  stepSizeInv=%f\n", f32At(b, 48), f32At(b, 52), f32At(b, 56),
                 f32At(b, 60));
    std::fprintf(stderr, "    locationMin = (%d %d %d %d)\n", i32At(b, 64), i32At(b, 68), i32At(b, 72), i32At(b, 76));
    std::fprintf(stderr, "    locationMax = (%d %d %d %d)\n", i32At(b, 80), i32At(b, 84), i32At(b, 88), i32At(b, 92));
    std::fprintf(stderr, "    worldMin=(%f %f %f) enableBlockWireframe=%u\n", f32At(b, 96), f32At(b, 100),
                 f32At(b, 104), u32At(b, 108));
    std::fprintf(stderr, "    worldMax=(%f %f %f) enableRawMode=%u\n", f32At(b, 112), f32At(b, 116), f32At(b, 120),
                 u32At(b, 124));
    std::fprintf(stderr, "    velocityCellSizeInv=(%f %f %f) deltaTime=%f\n", f32At(b, 128), f32At(b, 132),
                 f32At(b, 136), f32At(b, 140));
    std::fprintf(stderr, "    layerAndLevel=%d colormapV=%f alphaScale=%f colorScale=%f\n", i32At(b, 144),
                 f32At(b, 148), f32At(b, 152), f32At(b, 156));
    std::fprintf(stderr, "    cloud.densityMult=%f enableCloud=%u pad=%f,%f\n", f32At(b, 192), u32At(b, 196),
                 f32At(b, 200), f32At(b, 204));
    std::fprintf(stderr, "    cloud.numShadowSteps=%d (at +268)\n", i32At(b, 268));
}

// Must run while the buffer is still mapped, because it reads through b->mapped; unmapBuffer
// therefore calls it before it ends the mapping.
void uploadDump(Context* ctx, const Buffer* b)
{
    // The environment is read once, at the first call, and the budget is then shared by all
    // buffers and contexts.
    static long budget = readDumpBudget();
    if (budget <= 0 || b->mapped == nullptr)
    {
        return;
    }
    const char* kind = nullptr;
    // Buffers are recognised by their stride, as they carry no name here. Those that match neither
    // test return without using up the budget.
    if (b->desc.structureStride == 272u)
    {
        kind = "LAYER";
    }
    else if (b->desc.structureStride == 4u && (b->desc.usageFlags & eFlowBufferUsage_structuredBuffer))
    {
        kind = "GTABLE";
    }
    if (kind == nullptr)
    {
        return;
    }
    // At most 800 bytes are printed, which makes 25 rows of 32; the last row of a smaller buffer
    // may be shorter.
    std::size_t dumping = b->allocatedSize < 800u ? std::size_t(b->allocatedSize) : 800u;
    std::fprintf(stderr, "[flow/dump] %s frame=%llu alloc=%llu stride=%u dumping=%zu flags=0x%x\n", kind,
                 ctx != nullptr ? (unsigned long long)ctx->currentFrame : 0ull, (unsigned long long)b->allocatedSize,
                 b->desc.structureStride, dumping, b->desc.usageFlags);
    const auto* bytes = static_cast<const unsigned char*>(b->mapped);
    for (std::size_t row = 0u; row < dumping; row += 32u)
    {
        std::fprintf(stderr, "  %04zx:", row);
        for (std::size_t i = row; i < row + 32u && i < dumping; i++)
        {
            std::fprintf(stderr, " %02x", bytes[i]);
        }
        std::fprintf(stderr, "\n");
    }
    // The stride alone does not prove that a whole record is there, so the size is checked before
    // the decode. Only the first record is decoded.
    if (std::strcmp(kind, "LAYER") == 0 && b->allocatedSize >= 272u)
    {
        dumpLayerRecord(bytes);
    }
    budget--;
    if (budget == 0)
    {
        std::fprintf(stderr, "[flow/dump] dump budget exhausted\n");
    }
}

// ---- readback ----

void readbackLog(Context* ctx, const Buffer* b)
{
    // Limits the log to 40 lines for the whole process, whichever buffers they describe.
    static int budget = 40;
    if (!velmoran::envSet("FLOW_LOG_READBACK") || budget <= 0)
    {
        return;
    }
    budget--;
    const auto* words = static_cast<const std::uint32_t*>(b->mapped);
    std::size_t wordCount = std::size_t(b->allocatedSize / 4u);
    std::uint32_t layerCount = wordCount > 0u ? words[0] : 0u;
    std::uint32_t numLoc = wordCount > 1u ? words[1] : 0u;
    // Counted in words. With a layer count of 2 the locations start at word 12, and at five words
    // each, location 1 fills words 17 to 21.
    std::size_t locOffset = 4u * std::size_t(layerCount) + 4u;
    char line[1024];
    int used = std::snprintf(line, sizeof(line), "[flow/readback] frame=%llu layerCount=%u numLoc=%u locOffset=%zu",
                             (unsigned long long)ctx->currentFrame, layerCount, numLoc, locOffset);
    for (std::size_t k = 0u; k < numLoc && k < 6u; k++)
    {
        std::size_t w = locOffset + 5u * k;
        // Stops at the end of the buffer and when the line is full. snprintf returns the length it
        // wanted to write, so used can pass the size of line, and the subtraction below would then
        // wrap around.
        if (w + 5u > wordCount || used < 0 || std::size_t(used) >= sizeof(line))
        {
            break;
        }
        used += std::snprintf(line + used, sizeof(line) - std::size_t(used), " L%zu=(%d,%d,%d,%d,m=%x)", k,
                              int(words[w]), int(words[w + 1u]), int(words[w + 2u]), int(words[w + 3u]),
                              words[w + 4u]);
    }
    std::fprintf(stderr, "%s\n", line);
}

struct MapRequest : AsyncState
{
    // Starts as an error, so that a request counts as successful only after the callback has said
    // so.
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
};

void onMapped(WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*)
{
    auto* request = static_cast<MapRequest*>(userdata1);
    // The status must be stored before asyncResolve: after that call the waiter may read or delete
    // the request, or the call itself may have freed it.
    request->status = status;
    asyncResolve(request);
}

// Maps the whole buffer in `mode` and waits for it; false (with a log line) when it fails.
bool mapAndWait(Context* ctx, Buffer* b, WGPUMapMode mode)
{
    // On the heap, because the callback can still arrive after this function has given up and
    // returned.
    auto* request = new MapRequest();
    WGPUBufferMapCallbackInfo info{};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = onMapped;
    info.userdata1 = request;
    wgpuBufferMapAsync(b->buffer, mode, 0u, std::size_t(b->allocatedSize), info);
    int spins = 0;
    // The limit counts polls, not time, so how long a wait lasts depends on how long each poll
    // takes.
    while (!request->resolved() && spins < gReadbackPollBudget)
    {
        wgpuExtDevicePoll(ctx->device, 1u);
        spins++;
    }
    // This exchange decides who owns the request. It also catches a callback that came in after
    // the loop's last check, in which case the result is still used.
    if (!asyncFinishWait(request))
    {
        // Give up: cancel the pending map so the buffer stays usable; the callback then
        // reports the cancellation and frees the request.
        wgpuBufferUnmap(b->buffer);
        pumpEvents(ctx);
        std::fprintf(stderr, "[flow/readback] map failed status=%d spins=%d size=%zu\n", 0, spins,
                     std::size_t(b->allocatedSize));
        return false;
    }
    // Copied out first, since the request is deleted before the status is tested.
    WGPUMapAsyncStatus status = request->status;
    delete request;
    if (status != WGPUMapAsyncStatus_Success)
    {
        std::fprintf(stderr, "[flow/readback] map failed status=%d spins=%d size=%zu\n", int(status), spins,
                     std::size_t(b->allocatedSize));
        return false;
    }
    return true;
}

void* mapReadback(Context* ctx, Buffer* b)
{
    // Everything recorded so far must reach the GPU before its results can be read.
    flush(ctx);
    if (b->writtenByDroppedFrame)
    {
        // The copy that was to fill this buffer never ran: its contents are stale.
        std::fprintf(stderr, "[flow/readback] map failed: the frame that wrote this buffer was dropped (size=%zu)\n",
                     std::size_t(b->allocatedSize));
        return nullptr;
    }
    if (!mapAndWait(ctx, b, WGPUMapMode_Read))
    {
        return nullptr;
    }
    // A read mapping has to be fetched through the const call; WebGPU gives no writable range for
    // it.
    const void* range = wgpuBufferGetConstMappedRange(b->buffer, 0u, std::size_t(b->allocatedSize));
    if (range == nullptr)
    {
        // Ends the mapping that did succeed, so that a later attempt does not find the buffer
        // still mapped.
        wgpuBufferUnmap(b->buffer);
        std::fprintf(stderr, "[flow/readback] map failed: no mapped range (size=%zu)\n", std::size_t(b->allocatedSize));
        return nullptr;
    }
    // The const is dropped only because uploads and readbacks share this field; callers must not
    // write through a readback pointer.
    b->mapped = const_cast<void*>(range);
    b->mappedReadback = 1u;
    readbackLog(ctx, b);
    return b->mapped;
}

// A write-mapped staging buffer mapped again: the map resolves once the copies that read it
// have run, which is why the recorded work is submitted first.
void* mapWriteStaging(Context* ctx, Buffer* b, FlowUint64 numBytes)
{
    flush(ctx);
    if (!mapAndWait(ctx, b, WGPUMapMode_Write))
    {
        return nullptr;
    }
    void* range = wgpuBufferGetMappedRange(b->buffer, 0u, std::size_t(b->allocatedSize));
    if (range == nullptr)
    {
        wgpuBufferUnmap(b->buffer);
        return nullptr;
    }
    b->mapped = range;
    b->mappedUpload = 1u;
    // Limited to the allocation, so a request that is too large is cut down and the caller gets no
    // more than the buffer holds.
    b->mappedBytes = numBytes < b->allocatedSize ? numBytes : b->allocatedSize;
    return b->mapped;
}

// Hands out CPU memory without waiting for the GPU; the bytes reach the buffer in unmapBuffer. The
// shadow is allocated at the first map that needs it, so a buffer filled once through its creation
// range never gets one here.
void* mapUpload(Buffer* b, FlowUint64 numBytes)
{
    b->mappedBytes = numBytes < b->allocatedSize ? numBytes : b->allocatedSize;
    if (b->shadow == nullptr || b->shadowCapacity < b->allocatedSize)
    {
        std::free(b->shadow);
        b->shadow = std::calloc(1u, std::size_t(b->allocatedSize));
        // A failed allocation leaves capacity 0 and a null shadow, so the next map tries again.
        b->shadowCapacity = b->shadow != nullptr ? b->allocatedSize : 0u;
        if (b->shadow == nullptr)
        {
            return nullptr;
        }
    }
    // The shadow keeps the bytes of the previous map; only a new shadow starts zeroed.
    b->mapped = b->shadow;
    b->mappedUpload = 1u;
    return b->mapped;
}

} // namespace

// The budget is shared by the whole process and applies to readback maps and to repeated write
// maps alike. At 0 or below, mapAndWait does not poll at all.
void setReadbackPollBudget(int polls)
{
    gReadbackPollBudget = polls;
}

// Rounds up to whole words, as WebGPU requires for buffers mapped at creation and for queue
// writes: 5 becomes 8, 8 stays 8. Zero becomes 4, so there is always something to map.
FlowUint64 allocatedBufferSize(FlowUint64 sizeInBytes)
{
    if (sizeInBytes == 0u)
    {
        return 4u;
    }
    return (sizeInBytes + 3u) & ~FlowUint64(3u);
}

// Returns null for a null argument or when the device refuses the buffer. An upload buffer comes
// back already mapped, so its contents can be written before any wait.
FlowBuffer* createBuffer(FlowContext* context, FlowMemoryType memoryType, const FlowBufferDesc* desc)
{
    if (context == nullptr || desc == nullptr)
    {
        return nullptr;
    }
    Context* ctx = cast(context);
    FlowUint64 allocated = allocatedBufferSize(desc->sizeInBytes);

    WGPUBufferDescriptor bufferDesc{};
    bufferDesc.label = wgpuStr("flow buffer");
    bufferDesc.usage = bufferUsage(memoryType, desc->usageFlags);
    bufferDesc.size = allocated;
    // Mapping at creation needs no map-write usage, so it works for uniform and storage upload
    // buffers too.
    bufferDesc.mappedAtCreation = memoryType == eFlowMemoryType_upload ? 1u : 0u;
    char message[1024] = {};
    pushErrorScope(ctx);
    WGPUBuffer wgpuBuffer = wgpuDeviceCreateBuffer(ctx->device, &bufferDesc);
    bool valid = popErrorScope(ctx, message, sizeof(message));
    // WebGPU can return a non-null handle for an invalid buffer, so the error scope's answer is
    // needed besides the null test. Such a handle still has to be released.
    if (wgpuBuffer == nullptr || !valid)
    {
        std::fprintf(stderr, "[flow/error] createBuffer: the device refused %llu bytes (usage 0x%x): %s\n",
                     (unsigned long long)allocated, desc->usageFlags, valid ? "null buffer" : message);
        if (wgpuBuffer != nullptr)
        {
            wgpuBufferRelease(wgpuBuffer);
        }
        return nullptr;
    }

    Buffer* b = new Buffer();
    b->serial = nextSerial();
    b->desc = *desc;
    b->memoryType = memoryType;
    b->buffer = wgpuBuffer;
    b->allocatedSize = allocated;
    b->writeMapped = isWriteMapped(memoryType, desc->usageFlags) ? 1u : 0u;
    if (memoryType == eFlowMemoryType_upload)
    {
        // The first map of an upload buffer writes straight into the buffer.
        b->mapped = wgpuBufferGetMappedRange(wgpuBuffer, 0u, std::size_t(allocated));
        // Without a range the buffer counts as unmapped, and the first mapBuffer call takes one of
        // the later paths.
        b->mappedUpload = b->mapped != nullptr ? 1u : 0u;
        b->mappedBytes = allocated;
    }
    return handle<FlowBuffer>(b);
}

// Accepts a null buffer, and a null context too, in which case the flush and the context's
// bookkeeping are skipped.
void destroyBuffer(FlowContext* context, FlowBuffer* buffer)
{
    if (buffer == nullptr)
    {
        return;
    }
    if (context != nullptr)
    {
        Context* ctx = cast(context);
        // Recorded work may still use the buffer, and WebGPU rejects a submission that refers to a
        // destroyed one, so that work is submitted first.
        flush(ctx);
        forgetPooledBuffer(ctx, buffer);
        ctx->destroyedBytes += cast(buffer)->allocatedSize;
    }
    Buffer* b = cast(buffer);
    // A mapped pointer equal to the shadow is plain CPU memory; only a real mapping has to be
    // ended.
    if (b->mapped != nullptr && b->mapped != b->shadow)
    {
        wgpuBufferUnmap(b->buffer);
    }
    // Destroy gives up the GPU memory without waiting for other references; release then drops
    // this handle.
    wgpuBufferDestroy(b->buffer);
    wgpuBufferRelease(b->buffer);
    std::free(b->shadow);
    delete b;
}

void* mapBuffer(FlowContext* context, FlowBuffer* buffer)
{
    return buffer != nullptr ? mapBufferBytes(context, buffer, cast(buffer)->allocatedSize) : nullptr;
}

void* mapBufferBytes(FlowContext* context, FlowBuffer* buffer, FlowUint64 numBytes)
{
    if (buffer == nullptr)
    {
        return nullptr;
    }
    Buffer* b = cast(buffer);
    if (b->mapped != nullptr)
    {
        // A second map before the unmap returns the same pointer and can only widen the range to
        // be sent: 64 bytes and then 256 leave 256, while 256 and then 64 also leave 256.
        if (b->mappedUpload && numBytes > b->mappedBytes)
        {
            b->mappedBytes = numBytes < b->allocatedSize ? numBytes : b->allocatedSize;
        }
        return b->mapped;
    }
    // Tested before the general upload case, because write-mapped buffers have the upload memory
    // type as well.
    if (b->writeMapped && context != nullptr)
    {
        return mapWriteStaging(cast(context), b, numBytes);
    }
    if (b->memoryType == eFlowMemoryType_upload)
    {
        return mapUpload(b, numBytes);
    }
    if (b->memoryType == eFlowMemoryType_readback && context != nullptr)
    {
        return mapReadback(cast(context), b);
    }
    // Other memory types cannot be mapped, nor can a readback buffer without a context, as its map
    // needs a flush and polling.
    return nullptr;
}

void unmapBuffer(FlowContext* context, FlowBuffer* buffer)
{
    if (buffer == nullptr)
    {
        return;
    }
    Buffer* b = cast(buffer);
    if (b->mapped == nullptr)
    {
        return;
    }
    Context* ctx = context != nullptr ? cast(context) : nullptr;
    if (b->mappedReadback)
    {
        wgpuBufferUnmap(b->buffer);
    }
    else
    {
        uploadDump(ctx, b);
        if (b->shadow == nullptr)
        {
            wgpuBufferUnmap(b->buffer); // the mapped-at-creation range
        }
        else if (b->mapped == b->shadow && ctx != nullptr)
        {
            // Only the bytes the map handed out travel (queue writes come in whole words); the
            // rest of the buffer keeps what earlier unmaps wrote. Ordered before any later
            // submission.
            FlowUint64 bytes = allocatedBufferSize(b->mappedBytes);
            if (bytes > b->allocatedSize)
            {
                bytes = b->allocatedSize;
            }
            // The rounding turns 0 into 4, so without this test a map of zero bytes would still
            // send one word.
            if (b->mappedBytes != 0u)
            {
                wgpuQueueWriteBuffer(ctx->queue, b->buffer, 0u, b->shadow, std::size_t(bytes));
                ctx->queuedUploadBytes += bytes;
            }
        }
        else
        {
            wgpuBufferUnmap(b->buffer);
        }
    }
    // Clearing the pointer is what makes the next mapBuffer call start a new map, and a second
    // unmap return at once.
    b->mapped = nullptr;
    b->mappedUpload = 0u;
    b->mappedReadback = 0u;
    b->mappedBytes = 0u;
}

// unmapBuffer adds to this total when it sends a shadow, in rounded bytes; data written through a
// direct mapping is not added there.
FlowUint64 queuedUploadBytes(FlowContext* context)
{
    return context != nullptr ? cast(context)->queuedUploadBytes : 0u;
}

// Lists a readback buffer once, however many recorded copies write to it; buffers of other memory
// types are ignored. The pointers are stored without ownership.
void noteReadbackWrite(Context* ctx, Buffer* buffer)
{
    if (buffer->memoryType != eFlowMemoryType_readback)
    {
        return;
    }
    for (Buffer* b : ctx->encoderReadbacks)
    {
        if (b == buffer)
        {
            return;
        }
    }
    ctx->encoderReadbacks.pushBack(buffer);
}

} // namespace FlowWgpu
