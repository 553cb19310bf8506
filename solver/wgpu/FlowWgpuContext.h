// Records behind the WebGPU backend's solver handles, shared by the backend's source files.
#pragma once

#include <string_view>

#include "solver/runtime/FlowArray.h"
#include "solver/wgpu/flow_wgpu.h"

#include <cstdint>
#include <vector>

namespace FlowWgpu
{

struct MapRequest;
struct ScopeRequest;
struct BindGroupCache;
struct PipelineCache;

// Diagnostic switches of the dispatch path, read once when the context is created.
struct Switches
{
    bool logTexBind;
    bool logPasses;
    bool logTex;
};

struct Buffer
{
    FlowBufferDesc desc;
    FlowMemoryType memoryType;
    WGPUBuffer buffer;
    void* mapped;
    std::uint8_t mappedUpload;
    std::uint8_t mappedReadback;
    FlowUint64 allocatedSize;
    void* shadow;
    FlowUint64 shadowCapacity;
    // Beyond the contract: bytes the current upload mapping hands out (the unmap transfers
    // these), and whether the last frame that copied into this readback buffer was dropped.
    FlowUint64 mappedBytes;
    std::uint8_t writtenByDroppedFrame;
    FlowUint64 serial; // never reused: names the buffer in the bind-group cache
    std::uint8_t writeMapped; // an upload staging buffer mapped for writing after its creation range
};

struct Texture
{
    FlowTextureDesc desc;
    WGPUTexture texture;
    WGPUTextureView view;
    FlowUint wgpuFormat;
    FlowUint wgpuDimension; // 1, 2, 3
    FlowUint64 byteSize;    // width x height x depth x texel bytes; mips not counted
    FlowUint64 serial;
};

struct Sampler
{
    WGPUSampler sampler;
    FlowUint64 serial;
};

struct PipelinePrefetch;

struct ComputePipeline
{
    WGPUShaderModule module;
    WGPUComputePipeline pipeline;
    char* label;
    FlowUint64 serial;
    // Creations of the same text share one compiled pipeline: the callers' and the context
    // cache's references; the last release frees it.
    FlowUint64 references;
    // A prefetched pipeline still compiling (null once settled): only the cache holds it then.
    PipelinePrefetch* prefetch = nullptr;
};

struct BufferTransient
{
    FlowBuffer* buffer;
    FlowBufferDesc desc;
};

struct TextureTransient
{
    FlowTexture* texture;
    FlowTextureDesc desc;
};

struct BufferAcquire
{
    FlowBuffer* buffer;
};

struct TextureAcquire
{
    FlowTexture* texture;
};

struct Context
{
    WGPUDevice device;
    WGPUQueue queue;
    FlowUint64 currentFrame;
    FlowUint64 lastFrameCompleted;

    FlowArray<BufferTransient*> frameBufferTransients;
    FlowArray<TextureTransient*> frameTextureTransients;
    FlowArray<BufferTransient*> freeBufferTransients;
    FlowArray<TextureTransient*> freeTextureTransients;

    struct PooledBuffer
    {
        FlowBuffer* resource;
        FlowUint64 sizeInBytes;
        FlowUint64 lastUsedFrame;
        FlowUint transientCount;
        std::uint8_t poolOwned;
    };
    struct PooledTexture
    {
        FlowTexture* resource;
        FlowUint64 sizeInBytes;
        FlowUint64 lastUsedFrame;
        FlowUint transientCount;
        std::uint8_t poolOwned;
    };
    FlowArray<PooledBuffer> bufferPool;
    FlowArray<PooledTexture> texturePool;
    FlowArray<FlowBuffer*> poolCreatedBuffers;
    FlowArray<FlowTexture*> poolCreatedTextures;
    FlowUint64 bufferPoolBytes;
    FlowUint64 texturePoolBytes;
    FlowUint64 bufferPoolBudget;
    FlowUint64 texturePoolBudget;

    FlowSampler* defaultSampler;
    WGPUCommandEncoder frameEncoder;
    FlowArray<WGPUBindGroup> pendingBindGroups; // recorded into the open frame; owned by the cache
    FlowArray<WGPUBindGroupLayout> pendingBindGroupLayouts;

    // Beyond the contract: the instance whose events deliver this device's callbacks, the
    // device's limits, and the acquire records not yet consumed (freed with the context).
    WGPUInstance instance;
    WGPULimits limits;
    FlowArray<BufferAcquire*> openBufferAcquires;
    FlowArray<TextureAcquire*> openTextureAcquires;

    // The dispatch path's switches; one error-scope record reused while the device answers;
    // readback buffers that copies of the open frame encoder write (a dropped frame marks
    // them); bytes handed to the queue by upload unmaps (a test hook counts them).
    Switches switches;
    ScopeRequest* scopeRequest;
    // Bind groups of earlier passes, reused while their pipeline and resources are the same.
    BindGroupCache* bindGroups;
    // Compiled pipelines by shader text: a grid rebuilt makes the same pipelines again, and on
    // the software device every compile keeps memory the release does not give back.
    PipelineCache* pipelines;
    FlowArray<Buffer*> encoderReadbacks;
    FlowUint64 queuedUploadBytes;
    // Bytes destroyed since the last release of destroyed resources.
    FlowUint64 destroyedBytes;
};

// ---- handle casts ----
inline Context* cast(FlowContext* p) { return reinterpret_cast<Context*>(p); }
inline Buffer* cast(FlowBuffer* p) { return reinterpret_cast<Buffer*>(p); }
inline Texture* cast(FlowTexture* p) { return reinterpret_cast<Texture*>(p); }
inline Sampler* cast(FlowSampler* p) { return reinterpret_cast<Sampler*>(p); }
inline ComputePipeline* cast(FlowComputePipeline* p) { return reinterpret_cast<ComputePipeline*>(p); }
inline BufferTransient* cast(FlowBufferTransient* p) { return reinterpret_cast<BufferTransient*>(p); }
inline TextureTransient* cast(FlowTextureTransient* p) { return reinterpret_cast<TextureTransient*>(p); }
inline BufferAcquire* cast(FlowBufferAcquire* p) { return reinterpret_cast<BufferAcquire*>(p); }
inline TextureAcquire* cast(FlowTextureAcquire* p) { return reinterpret_cast<TextureAcquire*>(p); }

template <class Handle, class Record>
Handle* handle(Record* p)
{
    return reinterpret_cast<Handle*>(p);
}

// ---- lifecycle and frames (FlowWgpuContext.cpp) ----
void defaultLogPrint(FlowLogLevel level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void flush(Context* ctx);
WGPUCommandEncoder frameEncoder(Context* ctx);

// ---- error capture (FlowWgpuErrors.cpp) ----
// Runs nothing itself: push before a creation, pop after it. The pop waits for the device's
// answer and returns false with the message when the creation failed validation.
void pushErrorScope(Context* ctx);
bool popErrorScope(Context* ctx, char* message, std::size_t messageCapacity);
// Processes the device's pending callbacks once.
void pumpEvents(Context* ctx);
void destroyScopeRequest(Context* ctx);

// ---- resources (FlowWgpuBuffers.cpp, FlowWgpuTextures.cpp) ----
FlowBuffer* createBuffer(FlowContext* context, FlowMemoryType memoryType, const FlowBufferDesc* desc);
void destroyBuffer(FlowContext* context, FlowBuffer* buffer);
void* mapBuffer(FlowContext* context, FlowBuffer* buffer);
void unmapBuffer(FlowContext* context, FlowBuffer* buffer);
FlowTexture* createTexture(FlowContext* context, const FlowTextureDesc* desc);
void destroyTexture(FlowContext* context, FlowTexture* texture);
FlowSampler* createSampler(FlowContext* context, const FlowSamplerDesc* desc);
FlowSampler* getDefaultSampler(FlowContext* context);
void destroySampler(FlowContext* context, FlowSampler* sampler);
FlowUint64 allocatedBufferSize(FlowUint64 sizeInBytes);
// Polls a readback map may wait (1000); tests lower it to reach the give-up path.
void setReadbackPollBudget(int polls);
// WebGPU format of a FlowFormat code, 0 when it has none.
FlowUint textureFormatOf(FlowUint flowFormat);
// The format a storage texture of that WebGPU format is created with.
FlowUint storageSubstitute(FlowUint wgpuFormat);
bool canBeStorage(FlowUint wgpuFormat);
FlowUint texelBytes(FlowUint wgpuFormat);
void* mapBufferBytes(FlowContext* context, FlowBuffer* buffer, FlowUint64 numBytes);
// Test hook: bytes the context's upload unmaps have handed to the queue so far.
FlowUint64 queuedUploadBytes(FlowContext* context);
// Notes that the open frame encoder copies into a readback buffer.
void noteReadbackWrite(Context* ctx, Buffer* buffer);

// ---- pools (FlowWgpuPools.cpp) ----
FlowBufferTransient* getBufferTransient(FlowContext* context, const FlowBufferDesc* desc);
FlowTextureTransient* getTextureTransient(FlowContext* context, const FlowTextureDesc* desc);
FlowBufferTransient* registerBufferAsTransient(FlowContext* context, FlowBuffer* buffer);
FlowTextureTransient* registerTextureAsTransient(FlowContext* context, FlowTexture* texture);
FlowBufferAcquire* enqueueAcquireBuffer(FlowContext* context, FlowBufferTransient* transient);
FlowTextureAcquire* enqueueAcquireTexture(FlowContext* context, FlowTextureTransient* transient);
FlowBool32 getAcquiredBuffer(FlowContext* context, FlowBufferAcquire* acquire, FlowBuffer** outBuffer);
FlowBool32 getAcquiredTexture(FlowContext* context, FlowTextureAcquire* acquire, FlowTexture** outTexture);
// Called by destroyBuffer/destroyTexture with a context: drops the pool entry and detaches this
// frame's transients from the resource.
void forgetPooledBuffer(Context* ctx, FlowBuffer* buffer);
void forgetPooledTexture(Context* ctx, FlowTexture* texture);
void recycleFrame(Context* ctx);
void destroyPools(Context* ctx);

// ---- pipelines and passes (FlowWgpuPipelines.cpp, FlowWgpuPasses.cpp) ----
FlowComputePipeline* createComputePipeline(FlowContext* context, const FlowComputePipelineDesc* desc);
void destroyComputePipeline(FlowContext* context, FlowComputePipeline* pipeline);
// The label of a WGSL text: its first comment line without the slashes, or its first line.
void pipelineLabel(const char* text, FlowUint64 windowBytes, char* label, std::size_t labelCapacity);
void addPassCompute(FlowContext* context, const FlowPassComputeParams* params);
void addPassCopyBuffer(FlowContext* context, const FlowPassCopyBufferParams* params);
void addPassCopyBufferToTexture(FlowContext* context, const FlowPassCopyBufferToTextureParams* params);
void addPassCopyTextureToBuffer(FlowContext* context, const FlowPassCopyTextureToBufferParams* params);
void addPassCopyTexture(FlowContext* context, const FlowPassCopyTextureParams* params);

inline constexpr std::size_t kMaxLabelLength = 159u;

// ---- bind groups (FlowWgpuBindGroups.cpp) ----
// A fresh serial for a new resource or pipeline record.
FlowUint64 nextSerial();
// The bind group of a pass's entries (serials names the resource of each entry), made and
// validated against the pipeline's layout once and then reused; nullptr after the message when
// the entries do not match the layout. The cache owns the group.
WGPUBindGroup cachedBindGroup(Context* ctx, const ComputePipeline* pipeline, const char* label,
                              const std::vector<WGPUBindGroupEntry>& entries, const std::vector<FlowUint64>& serials,
                              char* message, std::size_t messageCapacity);
// Between frames: drops bind groups no pass has used for a few frames (their resources may be
// gone), or all of them once there are too many.
void ageBindGroups(Context* ctx);
void destroyBindGroupCache(Context* ctx);
// Drops the cache's references; pipelines still held stay valid until their last destroy.
void destroyPipelineCache(Context* ctx);
// Starts compiling `text` (a kernel with entry point "main") on the library's workers; the next
// createComputePipeline of the same text takes the result. The compile's record, or null when
// none was started (already known, or not compiling).
PipelinePrefetch* prefetchPipeline(Context* ctx, std::string_view text);

} // namespace FlowWgpu
